// The open-source licence texts that --licenses prints: a heading, then one
// text per component that the program links or embeds, each framed by its
// name between two lines of dashes.
#pragma once

#include <cstddef>
#include <string>

extern const std::string OPENSOURCE_LICENSES[];
extern const std::size_t OPENSOURCE_LICENSES_SIZE;

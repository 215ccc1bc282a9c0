// Reads a configuration through every getter of Configuration and of each
// display's DisplayConfiguration, the generic getters on every given key of
// every section: what the fuzz targets of the configuration readers run on
// what was read.
#pragma once

#include <set>
#include <string>

#include "Configuration.h"

namespace fuzzreads {

// Keys that the program and the readers use, for inputs that name none.
extern const std::set<std::string> kKnownKeys;

void readEverything(const Configuration& configuration, const std::set<std::string>& keys);

}  // namespace fuzzreads

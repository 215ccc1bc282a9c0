// Byte-level surgery on PNG files for tests: a chunk built from its type and
// data (length and checksum added), and a file whose header claims another
// size.
#pragma once

#include <cstdint>
#include <string>

namespace testsupport {

// One PNG chunk: the data's length, the four-letter type, the data and the
// checksum over type and data.
std::string pngChunk(const std::string& type, const std::string& data);
// The PNG with the width and height of its header replaced (and the
// header's checksum made to match), so that it claims another size. A file
// too short to hold a header comes back as it was.
std::string pngWithSize(std::string png, uint32_t width, uint32_t height);

}  // namespace testsupport

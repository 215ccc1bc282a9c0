/*
 * Joins a heading and the embedded licence texts into one string array, built during static
 * initialisation, and exports its element count for printing. Each text passes through frame(),
 * which reads it as a NUL-terminated C string, so each embedded array must end with a zero byte or
 * the copy runs past it.
 */
#include "licenses.h"

#include <cstddef>
#include <string>

// The licence texts (assets/licenses/), embedded at build time.
namespace licenses {
extern const unsigned char kAbsl[];
extern const unsigned char kFreetype2[];
extern const unsigned char kHarfbuzz[];
extern const unsigned char kLibpng[];
extern const unsigned char kSdl2[];
extern const unsigned char kWqyMicroHei[];
extern const unsigned char kOpenh264[];
extern const unsigned char kOpenssl[];
extern const unsigned char kPortaudio[];
extern const unsigned char kProtobuf[];
extern const unsigned char kSdl2Ttf[];
extern const unsigned char kTinyxml2[];
extern const unsigned char kZlib[];
extern const unsigned char kLibyuv[];
extern const unsigned char kLibedit[];
extern const unsigned char kNcurses[];
}  // namespace licenses

namespace {

// An empty line, the name between two lines of 80 dashes, an empty line and
// the text, which ends with a newline.
std::string frame(const char* name, const unsigned char* text) {
  const std::string rule(80, '-');
  return "\n" + rule + "\n" + name + "\n" + rule + "\n\n" +
         std::string(reinterpret_cast<const char*>(text));
}

}  // namespace

// Element 0 is the heading, and the framed texts follow in the order written here, which is the
// order they are printed, not the order of the declarations above.
const std::string OPENSOURCE_LICENSES[] = {
    "This software uses functionality provided by the following open source\n"
    "libraries. Their licenses are listed below.",
    frame("absl", licenses::kAbsl),
    frame("freetype2", licenses::kFreetype2),
    frame("HarfBuzz", licenses::kHarfbuzz),
    frame("libpng", licenses::kLibpng),
    frame("SDL 2.0", licenses::kSdl2),
    frame("LibYuv", licenses::kLibyuv),
    frame("ncurses", licenses::kNcurses),
    frame("WenQuanYi Micro Hei", licenses::kWqyMicroHei),
    frame("OpenH264", licenses::kOpenh264),
    frame("OpenSSL", licenses::kOpenssl),
    frame("PortAudio", licenses::kPortaudio),
    frame("Protocol Buffers", licenses::kProtobuf),
    frame("SDL_ttf", licenses::kSdl2Ttf),
    frame("tinyxml2", licenses::kTinyxml2),
    frame("zlib", licenses::kZlib),
    frame("libedit", licenses::kLibedit),
};

// Taken from the array's own size, so it is 17 (the heading and 16 texts) and needs no edit when
// an entry is added or removed.
const std::size_t OPENSOURCE_LICENSES_SIZE =
    sizeof(OPENSOURCE_LICENSES) / sizeof(OPENSOURCE_LICENSES[0]);

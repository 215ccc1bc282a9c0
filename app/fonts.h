// The font built into the program for all on-screen text: WenQuanYi Micro
// Hei, a CJK sans-serif with Latin glyphs (a TrueType collection; its first
// face is used).
#pragma once

#include <cstddef>

namespace fonts {

extern const unsigned char kWqyMicroHei[];
extern const std::size_t kWqyMicroHeiSize;

}  // namespace fonts

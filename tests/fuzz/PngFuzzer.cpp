// Fuzz target for PNG decoding: the input is an image as the phone sends
// one (an album cover, a turn image), decoded into an SDL surface whose
// pixels are then read.
#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The bytes at the very end of a block of their own, so that a read past
  // them is a heap overflow that the sanitizers report.
  std::unique_ptr<unsigned char[]> copy(new unsigned char[size == 0 ? 1 : size]);
  if (size > 0) memcpy(copy.get(), data, size);
  util::isPng(copy.get(), size);
  SDL_Surface* surface = util::pngToSurface(copy.get(), size);
  if (surface == nullptr) return 0;
  volatile uint32_t sum = 0;
  const auto* pixels = static_cast<const uint8_t*>(surface->pixels);
  const size_t rowBytes = static_cast<size_t>(surface->w) * surface->format->BytesPerPixel;
  for (int y = 0; y < surface->h; ++y) {
    const uint8_t* row = pixels + static_cast<size_t>(y) * surface->pitch;
    for (size_t x = 0; x < rowBytes; ++x) sum = sum + row[x];
  }
  SDL_FreeSurface(surface);
  return 0;
}

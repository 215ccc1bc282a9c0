/*
 * Converts packed I420 pictures to RGB24 and reads a screen's drawn window back as RGB24, so tests
 * can compare the two; windowPixels returns empty when no renderer exists or a read fails.
 */
#include "VideoHeadUnit.h"

#include <cmath>

namespace videotest {

namespace {

uint8_t clampByte(double value) {
  // Saturates before rounding, so 300.2 gives 255 and -4 gives 0.
  return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : std::lround(value));
}

}  // namespace

// A packed I420 picture as RGB24, in limited range with the BT.601 matrix
// (SDL's default conversion of YUV textures).
std::string toRgb(const std::string& i420, int width, int height) {
  const double rv = 1.596, gu = 0.391, gv = 0.813, bu = 2.018;
  // Chroma planes are half size rounded up, so a 5x3 picture has 3x2 chroma samples.
  const int cw = (width + 1) / 2;
  const int ch = (height + 1) / 2;
  const uint8_t* y = reinterpret_cast<const uint8_t*>(i420.data());
  const uint8_t* u = y + static_cast<size_t>(width) * height;
  const uint8_t* v = u + static_cast<size_t>(cw) * ch;
  std::string rgb(static_cast<size_t>(width) * height * 3, '\0');
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      // Limited range: luma 16 maps to 0 and 235 to about 255 (1.164*219 ≈ 254.9).
      const double l = 1.164 * (y[row * width + column] - 16);
      // Each 2x2 block of luma shares one chroma sample.
      const double cb = u[(row / 2) * cw + column / 2] - 128;
      const double cr = v[(row / 2) * cw + column / 2] - 128;
      char* out = &rgb[(static_cast<size_t>(row) * width + column) * 3];
      out[0] = static_cast<char>(clampByte(l + rv * cr));
      out[1] = static_cast<char>(clampByte(l - gu * cb - gv * cr));
      out[2] = static_cast<char>(clampByte(l + bu * cb));
    }
  }
  return rgb;
}

// The window's pixels as RGB24, after the screen drew itself.
std::string windowPixels(Screen& screen, int* width, int* height) {
  screen.drawScreen();
  SDL_Window* window = SDL_GetWindowFromID(static_cast<Uint32>(screen.getWindowID()));
  SDL_Renderer* renderer = window != nullptr ? SDL_GetRenderer(window) : nullptr;
  if (renderer == nullptr || SDL_GetRendererOutputSize(renderer, width, height) != 0) return "";
  std::string pixels(static_cast<size_t>(*width) * *height * 3, '\0');
  // Pitch is width*3 because the buffer holds packed rows without padding.
  if (SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_RGB24, &pixels[0], *width * 3) != 0) {
    return "";
  }
  return pixels;
}

}  // namespace videotest

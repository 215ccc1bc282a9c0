// Debugging aids of the projected screen: the content-inset shading and the
// stable-inset outline painted into each picture, the grid drawn over it,
// and the screenshot of the last picture as a PNG file.
#include <fcntl.h>
#include <libyuv/convert_argb.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "DisplayConfiguration.h"
#include "Log.h"
#include "Screen.h"
#include "SdlMutexGuard.h"
#include "util.h"

namespace {

// Y of a shaded byte: 0-255 onto 32-159.
inline uint8_t shade(uint8_t y) { return static_cast<uint8_t>((y >> 1) + 32); }

// The bands of a set of insets added to the margins.
struct Bands {
  int64_t top;
  int64_t bottom;
  int64_t left;
  int64_t right;
};

Bands bandsOf(const ovra::Insets& margins, const ovra::Insets& insets) {
  return Bands{static_cast<int64_t>(margins.top()) + insets.top(),
               static_cast<int64_t>(margins.bottom()) + insets.bottom(),
               static_cast<int64_t>(margins.left()) + insets.left(),
               static_cast<int64_t>(margins.right()) + insets.right()};
}

// The state of one PNG writing that must survive libpng's long jump.
struct PngWriting {
  png_structp png = nullptr;
  png_infop info = nullptr;
  SDL_RWops* out = nullptr;
  std::string error;
};

void pngError(png_structp png, png_const_charp message) {
  auto* writing = static_cast<PngWriting*>(png_get_error_ptr(png));
  if (writing != nullptr && writing->error.empty()) {
    writing->error = message != nullptr ? message : "libpng error";
  }
  png_longjmp(png, 1);
}

void pngWarning(png_structp /*png*/, png_const_charp /*message*/) {}

void pngWrite(png_structp png, png_bytep data, png_size_t length) {
  auto* writing = static_cast<PngWriting*>(png_get_io_ptr(png));
  if (SDL_RWwrite(writing->out, data, 1, length) != length) {
    writing->error = "short write";
    png_error(png, "short write");
  }
}

// The part of saveArgbAsPng between setjmp and the release of the
// structures; nothing here owns anything that a long jump would leak.
bool writePngRows(PngWriting* writing, const uint8_t* pixels, int width, int height,
                  int stride) {
  if (setjmp(png_jmpbuf(writing->png))) {
    return false;
  }
  png_set_write_fn(writing->png, writing, pngWrite, nullptr);
  png_set_IHDR(writing->png, writing->info, static_cast<png_uint_32>(width),
               static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // The pixels lie in memory as blue, green, red, alpha.
  png_set_bgr(writing->png);
  png_write_info(writing->png, writing->info);
  for (int row = 0; row < height; ++row) {
    png_write_row(writing->png,
                  const_cast<png_bytep>(pixels + static_cast<size_t>(row) * stride));
  }
  png_write_end(writing->png, nullptr);
  return true;
}

// The process's file-creation mask as the kernel reports it; false when it
// cannot be read. Reading it through umask() would mean setting it for a
// moment, and other threads create files too.
bool readUmask(mode_t* mask) {
  std::string status;
  std::string error;
  if (!util::readFileBounded("/proc/self/status", 64 * 1024, &status, &error)) return false;
  const size_t at = status.find("\nUmask:");
  if (at == std::string::npos) return false;
  const char* text = status.c_str() + at + 7;
  char* end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(text, &end, 8);
  if (end == text || errno != 0 || value > 0777 || (*end != '\n' && *end != '\0')) return false;
  *mask = static_cast<mode_t>(value);
  return true;
}

}  // namespace

bool saveArgbAsPng(const uint8_t* pixels, int width, int height, int stride, SDL_RWops* out,
                   std::string* error) {
  PngWriting writing;
  writing.out = out;
  writing.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &writing, pngError, pngWarning);
  if (writing.png != nullptr) {
    writing.info = png_create_info_struct(writing.png);
  }
  bool written = false;
  if (writing.png == nullptr || writing.info == nullptr) {
    writing.error = "cannot create the PNG writer";
  } else if (width <= 0 || height <= 0 || stride < width * 4 || out == nullptr) {
    writing.error = "no picture";
  } else {
    written = writePngRows(&writing, pixels, width, height, stride);
  }
  png_destroy_write_struct(writing.png != nullptr ? &writing.png : nullptr,
                           writing.info != nullptr ? &writing.info : nullptr);
  if (!written && error != nullptr) {
    *error = writing.error.empty() ? "libpng error" : writing.error;
  }
  return written;
}

// ---------------------------------------------------------------------------
// Overlays painted into the picture (decoder thread, drawing mutex held)

void Screen::shadeContentInsets() {
  const int64_t width = mFrameWidth;
  const int64_t height = mFrameHeight;
  if (width <= 0 || height <= 0) return;
  const Bands bands = bandsOf(mCurrentUiConfig.margins(), mCurrentUiConfig.content_insets());
  uint8_t* y = mFrameBuffer.data();
  const int64_t stride = mYStride;
  auto shadeRun = [&](int64_t row, int64_t from, int64_t to) {
    uint8_t* line = y + row * stride;
    for (int64_t column = from; column < to; ++column) line[column] = shade(line[column]);
  };
  const int64_t topEnd = std::min(bands.top, height);
  for (int64_t row = 0; row < topEnd; ++row) shadeRun(row, 0, width);
  const int64_t bottomStart = std::max(height - bands.bottom, topEnd);
  const int64_t leftEnd = std::min(bands.left, width);
  const int64_t rightStart = std::max<int64_t>(0, width - bands.right);
  for (int64_t row = topEnd; row < bottomStart; ++row) {
    shadeRun(row, 0, leftEnd);
    shadeRun(row, rightStart, width);
  }
  for (int64_t row = bottomStart; row < height; ++row) shadeRun(row, 0, width);
}

void Screen::outlineStableInsets() {
  const int64_t width = mFrameWidth;
  const int64_t height = mFrameHeight;
  if (width <= 0 || height <= 0) return;
  const Bands bands =
      bandsOf(mCurrentUiConfig.margins(), mCurrentUiConfig.stable_content_insets());
  const int64_t n = SDL_AtomicGet(&mFrameCounter);
  uint8_t* y = mFrameBuffer.data();
  const int64_t stride = mYStride;
  // Dashes of 8 pixels with gaps of 8 that move by one pixel per picture.
  auto invert = [&](int64_t row, int64_t column) {
    if (((n + row + column) >> 3) & 1) {
      uint8_t& pixel = y[row * stride + column];
      pixel = static_cast<uint8_t>(~pixel);
    }
  };
  const int64_t firstColumn = std::max<int64_t>(bands.left, 1) - 1;
  const int64_t lastColumn = std::min(width - bands.right, width) - 1;
  const int64_t firstRow = std::max<int64_t>(bands.top, 1) - 1;
  const int64_t lastRow = std::min(height - bands.bottom, height) - 1;
  if (bands.top > 0 && bands.top < height) {
    for (int64_t column = firstColumn; column <= lastColumn; ++column) invert(bands.top - 1, column);
  }
  if (bands.bottom > 0 && bands.bottom < height) {
    for (int64_t column = firstColumn; column <= lastColumn; ++column) {
      invert(height - bands.bottom, column);
    }
  }
  if (bands.left > 0 && bands.left < width) {
    for (int64_t row = firstRow; row <= lastRow; ++row) invert(row, bands.left - 1);
  }
  if (bands.right > 0 && bands.right < width) {
    for (int64_t row = firstRow; row <= lastRow; ++row) invert(row, width - bands.right);
  }
}

// ---------------------------------------------------------------------------
// Grid (main thread, drawing mutex held)

void Screen::drawGrid(SDL_Renderer* renderer) {
  if (mDisplayConfiguration == nullptr || renderer == nullptr) return;
  const int64_t spacing = mDisplayConfiguration->GetGridSpacing();
  if (spacing <= 0) return;
  const ovra::Insets& margins = mCurrentUiConfig.margins();
  const int64_t offH = static_cast<int64_t>(margins.left()) + margins.right();
  const int64_t offV = static_cast<int64_t>(margins.top()) + margins.bottom();
  const int64_t width = mFrameWidth;
  const int64_t height = mFrameHeight;
  SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
  SDL_SetRenderDrawColor(renderer, 0, 0, 0, 32);
  for (int64_t x = offH + spacing; x < width - offH; x += spacing) {
    SDL_RenderDrawLine(renderer, static_cast<int>(x), static_cast<int>(offV),
                       static_cast<int>(x), static_cast<int>(height - offV));
  }
  for (int64_t y = offV + spacing; y < height - offV; y += spacing) {
    SDL_RenderDrawLine(renderer, static_cast<int>(offH), static_cast<int>(y),
                       static_cast<int>(width - offH), static_cast<int>(y));
  }
  SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
}

// ---------------------------------------------------------------------------
// Screenshot (the command's thread)

bool Screen::screenshot(const std::string& path) {
  bool havePicture = false;
  {
    SdlMutexGuard guard(mDrawingMutex);
    havePicture = guard.locked() && mHasFrame;
  }
  if (!mVideoFocusManager.isProjected() || !havePicture) {
    utils::Log::E("Don't have video focus - nothing to screenshot.");
    return false;
  }

  // The picture goes to a new file beside the target, which replaces the
  // target only when every byte of it is written.
  std::string temporary = path + ".XXXXXX";
  const int descriptor = mkstemp(&temporary[0]);
  if (descriptor < 0) {
    utils::Log::E("Couldn't open file '%s' for writing: %s", path.c_str(), std::strerror(errno));
    return false;
  }
  // mkstemp makes the file 0600; it gets what a plain create would give,
  // 0666 less the umask. When the umask cannot be read it stays 0600.
  mode_t mask = 0;
  if (readUmask(&mask)) {
    fchmod(descriptor, static_cast<mode_t>(0666) & ~mask);
  }
  FILE* file = fdopen(descriptor, "wb");
  SDL_RWops* out = file != nullptr ? SDL_RWFromFP(file, SDL_TRUE) : nullptr;
  if (out == nullptr) {
    utils::Log::E("Couldn't open file '%s' for writing: %s", path.c_str(),
                  file == nullptr ? std::strerror(errno) : SDL_GetError());
    if (file != nullptr) {
      std::fclose(file);
    } else {
      close(descriptor);
    }
    unlink(temporary.c_str());
    return false;
  }

  std::string error;
  bool written = false;
  {
    std::unique_ptr<uint8_t[]> pixels;
    int width = 0;
    int height = 0;
    {
      SdlMutexGuard guard(mDrawingMutex);
      width = mFrameWidth;
      height = mFrameHeight;
      if (guard.locked() && mHasFrame && width > 0 && height > 0) {
        pixels.reset(new (std::nothrow) uint8_t[static_cast<size_t>(width) * height * 4]);
        if (pixels) {
          const uint8_t* y = mFrameBuffer.data();
          const uint8_t* u = y + static_cast<size_t>(mYStride) * height;
          const uint8_t* v = u + static_cast<size_t>(mUvStride) * ((height + 1) / 2);
          libyuv::I420ToARGB(y, mYStride, u, mUvStride, v, mUvStride, pixels.get(), width * 4,
                             width, height);
        } else {
          error = "out of memory";
        }
      } else {
        error = "no picture";
      }
    }
    if (pixels) {
      written = saveArgbAsPng(pixels.get(), width, height, width * 4, out, &error);
    }
  }
  // Closing flushes what stdio still holds; a failure there is a failed write.
  if (SDL_RWclose(out) != 0 && written) {
    written = false;
    error = SDL_GetError();
  }
  if (written && rename(temporary.c_str(), path.c_str()) != 0) {
    written = false;
    error = std::strerror(errno);
  }
  if (!written) {
    unlink(temporary.c_str());
    utils::Log::E("Failed to write screenshot '%s': %s", path.c_str(), error.c_str());
    return false;
  }
  return true;
}

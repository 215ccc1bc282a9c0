// PNG decoding into SDL surfaces: good images of every colour type, and
// broken, truncated and oversized ones, which must give null and a log line.
#include <SDL.h>
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <sys/resource.h>

#include <cstring>
#include <string>
#include <vector>

#include "PngBytes.h"
#include "util.h"

namespace {

// Describes one image for Encode. pixels holds the packed row bytes. trans holds palette alpha
// values. transColor is the single transparent RGB or grey value, used only when hasTransColor is
// set.
struct PngSpec {
  uint32_t width;
  uint32_t height;
  int bitDepth;
  int colorType;
  std::vector<uint8_t> pixels;  // packed rows, as libpng writes them
  std::vector<png_color> palette;
  std::vector<uint8_t> trans;   // palette alpha values
  bool hasTransColor = false;
  png_color_16 transColor = {};
};

// libpng write callback: appends each block to the std::string passed as the I/O pointer.
void AppendBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char*>(data), length);
}

// Flushing does nothing because the output is held in memory.
void NoFlush(png_structp) {}

// Builds the PNG in memory from the spec. A libpng error jumps back to the setjmp point, where the
// structures are freed and an empty string is returned. Callers check for that empty string.
std::string Encode(const PngSpec& spec) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return std::string();
  }
  png_set_write_fn(png, &out, AppendBytes, NoFlush);
  png_set_IHDR(png, info, spec.width, spec.height, spec.bitDepth, spec.colorType,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!spec.palette.empty()) {
    png_set_PLTE(png, info, spec.palette.data(), static_cast<int>(spec.palette.size()));
  }
  // Palette alpha and a transparent colour share one tRNS call, and either part is passed as null
  // when unused.
  if (!spec.trans.empty() || spec.hasTransColor) {
    png_color_16 color = spec.transColor;
    png_set_tRNS(png, info, spec.trans.empty() ? nullptr : spec.trans.data(),
                 static_cast<int>(spec.trans.size()), spec.hasTransColor ? &color : nullptr);
  }
  png_write_info(png, info);
  // The row size comes from libpng, so it is right for bit depths below 8. For example, 3 pixels
  // at 4 bits take 2 bytes.
  size_t rowBytes = png_get_rowbytes(png, info);
  for (uint32_t row = 0; row < spec.height; ++row) {
    png_write_row(png, spec.pixels.data() + row * rowBytes);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// An 8-bit RGB image of the given size, every pixel (10, 20, 30).
PngSpec Rgb(uint32_t width, uint32_t height) {
  // Brace initialisation leaves hasTransColor false and transColor zero.
  PngSpec spec{width, height, 8, PNG_COLOR_TYPE_RGB, {}, {}, {}};
  for (uint32_t i = 0; i < width * height; ++i) {
    spec.pixels.insert(spec.pixels.end(), {10, 20, 30});
  }
  return spec;
}

SDL_Surface* Decode(const std::string& bytes) {
  return util::pngToSurface(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// Steps down whole rows by pitch, since rows may be padded beyond width times bytes per pixel.
const uint8_t* Pixel(SDL_Surface* surface, int x, int y) {
  return static_cast<const uint8_t*>(surface->pixels) + y * surface->pitch +
         x * surface->format->BytesPerPixel;
}

// The cases fix the output formats. 16-bit samples keep their high byte. Grey images of any depth
// become 8-bit palettised surfaces. Grey with alpha becomes 32-bit RGBA. Palette images stay 8-bit
// indexed unless an entry is partly transparent, and then they become 32-bit RGBA. For "grey 1
// bit", 0x40 holds the bits 0 and 1, which become 0 and 255. For "palette 4 bit", 0x10 0x10 holds
// the indices 1, 0, 1, so the last pixel is 1.
TEST(PngTest, GoodImages) {
  struct Case {
    const char* name;
    PngSpec spec;
    int bitsPerPixel;
    bool hasPalette;
    std::vector<uint8_t> firstPixel;  // bytes of pixel (0, 0)
    std::vector<uint8_t> lastPixel;   // bytes of the last pixel
  };
  std::vector<Case> cases = {
      {"rgb", {2, 1, 8, PNG_COLOR_TYPE_RGB, {1, 2, 3, 4, 5, 6}, {}, {}}, 24, false,
       {1, 2, 3}, {4, 5, 6}},
      {"rgba", {2, 1, 8, PNG_COLOR_TYPE_RGB_ALPHA, {1, 2, 3, 4, 5, 6, 7, 8}, {}, {}}, 32, false,
       {1, 2, 3, 4}, {5, 6, 7, 8}},
      {"rgb 16 bit", {1, 1, 16, PNG_COLOR_TYPE_RGB, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}, {}, {}},
       24, false, {0x12, 0x56, 0x9A}, {0x12, 0x56, 0x9A}},
      {"grey", {2, 1, 8, PNG_COLOR_TYPE_GRAY, {7, 200}, {}, {}}, 8, true, {7}, {200}},
      {"grey 1 bit", {2, 1, 1, PNG_COLOR_TYPE_GRAY, {0x40}, {}, {}}, 8, true, {0}, {255}},
      {"grey alpha", {1, 1, 8, PNG_COLOR_TYPE_GRAY_ALPHA, {90, 128}, {}, {}}, 32, false,
       {90, 90, 90, 128}, {90, 90, 90, 128}},
      {"palette", {2, 1, 8, PNG_COLOR_TYPE_PALETTE, {1, 0}, {{10, 20, 30}, {40, 50, 60}}, {}},
       8, true, {1}, {0}},
      {"palette 4 bit", {3, 1, 4, PNG_COLOR_TYPE_PALETTE, {0x10, 0x10},
                         {{10, 20, 30}, {40, 50, 60}}, {}},
       8, true, {1}, {1}},
      {"palette partly transparent",
       {1, 1, 8, PNG_COLOR_TYPE_PALETTE, {1}, {{10, 20, 30}, {40, 50, 60}}, {255, 128}}, 32,
       false, {40, 50, 60, 128}, {40, 50, 60, 128}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = Encode(c.spec);
    ASSERT_FALSE(bytes.empty());
    ASSERT_TRUE(util::isPng(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
    SDL_Surface* surface = Decode(bytes);
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(surface->w, static_cast<int>(c.spec.width));
    EXPECT_EQ(surface->h, static_cast<int>(c.spec.height));
    EXPECT_EQ(surface->format->BitsPerPixel, c.bitsPerPixel);
    EXPECT_EQ(surface->format->palette != nullptr, c.hasPalette);
    std::vector<uint8_t> first(Pixel(surface, 0, 0),
                               Pixel(surface, 0, 0) + surface->format->BytesPerPixel);
    int lastX = surface->w - 1;
    std::vector<uint8_t> last(Pixel(surface, lastX, 0),
                              Pixel(surface, lastX, 0) + surface->format->BytesPerPixel);
    EXPECT_EQ(first, c.firstPixel);
    EXPECT_EQ(last, c.lastPixel);
    Uint32 key = 0;
    // SDL_GetColorKey returns non-zero when a surface has no key. None of these images has any
    // transparency, so none may get one.
    EXPECT_NE(SDL_GetColorKey(surface, &key), 0) << "no colour key expected";
    SDL_FreeSurface(surface);
  }
}

// The surface's palette holds the PNG's own entries. A grey image gets a 256-entry ramp in which
// entry n is (n, n, n).
TEST(PngTest, PalettesAreCopied) {
  PngSpec spec{2, 1, 8, PNG_COLOR_TYPE_PALETTE, {0, 1}, {{10, 20, 30}, {40, 50, 60}}, {}};
  SDL_Surface* surface = Decode(Encode(spec));
  ASSERT_NE(surface, nullptr);
  SDL_Palette* palette = surface->format->palette;
  ASSERT_NE(palette, nullptr);
  EXPECT_EQ(palette->ncolors, 2);
  EXPECT_EQ(palette->colors[1].r, 40);
  EXPECT_EQ(palette->colors[1].g, 50);
  EXPECT_EQ(palette->colors[1].b, 60);
  SDL_FreeSurface(surface);

  PngSpec grey{1, 1, 8, PNG_COLOR_TYPE_GRAY, {5}, {}, {}};
  surface = Decode(Encode(grey));
  ASSERT_NE(surface, nullptr);
  palette = surface->format->palette;
  ASSERT_NE(palette, nullptr);
  EXPECT_EQ(palette->ncolors, 256);
  EXPECT_EQ(palette->colors[77].r, 77);
  EXPECT_EQ(palette->colors[77].g, 77);
  EXPECT_EQ(palette->colors[77].b, 77);
  SDL_FreeSurface(surface);
}

// A colour key is set only when one colour can stand for the transparency. That means one fully
// transparent palette entry, a transparent RGB colour or a transparent grey level. With two fully
// transparent entries no single key fits, and the image becomes 32-bit with no key.
TEST(PngTest, ColourKeys) {
  struct Case {
    const char* name;
    PngSpec spec;
    bool hasKey;
    int bitsPerPixel;
  };
  PngSpec oneTransparent{2, 1, 8, PNG_COLOR_TYPE_PALETTE, {0, 2},
                         {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}}, {255, 255, 0}};
  PngSpec allOpaque{1, 1, 8, PNG_COLOR_TYPE_PALETTE, {0}, {{1, 1, 1}, {2, 2, 2}}, {255, 255}};
  PngSpec twoTransparent{1, 1, 8, PNG_COLOR_TYPE_PALETTE, {0}, {{1, 1, 1}, {2, 2, 2}}, {0, 0}};
  PngSpec rgbKey{1, 1, 8, PNG_COLOR_TYPE_RGB, {9, 8, 7}, {}, {}};
  rgbKey.hasTransColor = true;
  rgbKey.transColor.red = 200;
  rgbKey.transColor.green = 100;
  rgbKey.transColor.blue = 50;
  PngSpec greyKey{1, 1, 8, PNG_COLOR_TYPE_GRAY, {9}, {}, {}};
  greyKey.hasTransColor = true;
  greyKey.transColor.gray = 77;
  std::vector<Case> cases = {
      {"one transparent palette entry", oneTransparent, true, 8},
      {"all palette entries opaque", allOpaque, false, 8},
      {"two transparent palette entries", twoTransparent, false, 32},
      {"rgb transparency colour", rgbKey, true, 24},
      {"grey transparency level", greyKey, true, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SDL_Surface* surface = Decode(Encode(c.spec));
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(surface->format->BitsPerPixel, c.bitsPerPixel);
    Uint32 key = 0;
    bool hasKey = SDL_GetColorKey(surface, &key) == 0;
    EXPECT_EQ(hasKey, c.hasKey);
    SDL_FreeSurface(surface);
  }

  SDL_Surface* surface = Decode(Encode(oneTransparent));
  ASSERT_NE(surface, nullptr);
  Uint32 key = 0;
  ASSERT_EQ(SDL_GetColorKey(surface, &key), 0);
  // The key is the palette index of the transparent entry.
  EXPECT_EQ(key, 2u);
  SDL_FreeSurface(surface);

  surface = Decode(Encode(rgbKey));
  ASSERT_NE(surface, nullptr);
  ASSERT_EQ(SDL_GetColorKey(surface, &key), 0);
  EXPECT_EQ(key, SDL_MapRGB(surface->format, 200, 100, 50));
  SDL_FreeSurface(surface);

  surface = Decode(Encode(greyKey));
  ASSERT_NE(surface, nullptr);
  ASSERT_EQ(SDL_GetColorKey(surface, &key), 0);
  // For grey, the key is the index into the grey ramp, which equals the transparent level.
  EXPECT_EQ(key, 77u);
  SDL_FreeSurface(surface);
}

// Widths and heights up to kMaxPngDimension decode. Anything larger is refused with a log line,
// whether the pixel data is really that large or only the header claims it.
TEST(PngTest, BoundOnImageSize) {
  struct Case {
    const char* name;
    std::string bytes;
    bool decodes;
  };
  std::string small = Encode(Rgb(2, 2));
  std::vector<Case> cases = {
      {"at the limit", Encode(Rgb(util::kMaxPngDimension, 1)), true},
      {"too wide", Encode(Rgb(util::kMaxPngDimension + 1, 1)), false},
      {"too high", Encode(Rgb(1, util::kMaxPngDimension + 1)), false},
      {"header claims a huge image", testsupport::pngWithSize(small, 100000, 100000), false},
      {"header claims the largest size",
       testsupport::pngWithSize(small, 0x7FFFFFFF, 0x7FFFFFFF), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    SDL_Surface* surface = Decode(c.bytes);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(surface != nullptr, c.decodes);
    if (c.decodes) {
      EXPECT_EQ(log, "");
    } else {
      EXPECT_NE(log.find("[E]: Failed to decode PNG image: "), std::string::npos) << log;
    }
    // SDL_FreeSurface accepts null, so the failed cases need no branch.
    SDL_FreeSurface(surface);
  }
}

// Chunks beside the picture (compressed text, here) are skipped, not
// inflated and kept: forty chunks that each inflate to 8 MB decode to the
// picture without the process growing by their 320 MB.
TEST(PngTest, ChunksBesideThePictureAreSkipped) {
  const std::string plain = Encode(Rgb(4, 4));
  ASSERT_FALSE(plain.empty());
  // Repeated text compresses to a tiny chunk, so the file stays small while inflating each chunk
  // would need megabytes.
  std::string text(7900000, 'a');
  uLongf packedSize = compressBound(text.size());
  std::string packed(packedSize, '\0');
  ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(&packed[0]), &packedSize,
                      reinterpret_cast<const Bytef*>(text.data()), text.size(), 9),
            Z_OK);
  packed.resize(packedSize);
  // After the signature (8) and the IHDR chunk (25).
  std::string png = plain.substr(0, 33);
  for (int i = 0; i < 40; ++i) {
    const std::string keyword = "note" + std::to_string(i);
    // zTXt data is the keyword, its NUL terminator, the compression-method byte 0, and then the
    // zlib stream.
    png += testsupport::pngChunk("zTXt", keyword + std::string("\0\0", 2) + packed);
  }
  png += plain.substr(33);

  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  SDL_Surface* surface =
      util::pngToSurface(reinterpret_cast<const unsigned char*>(png.data()), png.size());
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  ASSERT_NE(surface, nullptr);
  EXPECT_EQ(surface->w, 4);
  EXPECT_EQ(surface->h, 4);
  const auto* pixels = static_cast<const uint8_t*>(surface->pixels);
  EXPECT_EQ(pixels[0], 10);
  EXPECT_EQ(pixels[1], 20);
  EXPECT_EQ(pixels[2], 30);
  SDL_FreeSurface(surface);
  // ru_maxrss is in KiB: the peak grew by far less than one chunk's text.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024);
}

TEST(PngTest, BrokenImages) {
  std::string good = Encode(Rgb(64, 64));
  ASSERT_GT(good.size(), 100u);
  std::string badCrc = good;
  // Byte 29 is the first byte of the IHDR CRC: 8 for the signature + 4 for the length + 4 for the
  // type + 13 for the data.
  badCrc[29] = static_cast<char>(badCrc[29] ^ 0xFF);
  std::string corruptData = good;
  // Overwrites the compressed pixel data but leaves the last 20 bytes, so the file still ends in
  // an intact trailer.
  for (size_t i = 60; i < corruptData.size() - 20; ++i) corruptData[i] = '\x55';
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"signature only", good.substr(0, 8)},
      {"truncated header", good.substr(0, 20)},
      {"truncated in the image data", good.substr(0, good.size() / 2)},
      {"last byte missing", good.substr(0, good.size() - 13)},
      {"header checksum wrong", badCrc},
      {"image data corrupted", corruptData},
      {"not a png", "\x89PNG but then something else entirely"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    SDL_Surface* surface = Decode(c.bytes);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(surface, nullptr);
    EXPECT_NE(log.find("[E]: Failed to decode PNG image: "), std::string::npos) << log;
    SDL_FreeSurface(surface);
  }
  // Null data must give null even with a non-zero length.
  EXPECT_EQ(util::pngToSurface(nullptr, 10), nullptr);
}

}  // namespace

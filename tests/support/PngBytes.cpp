#include "PngBytes.h"

#include <zlib.h>

namespace testsupport {

namespace {

void putBe32(std::string* bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) (*bytes)[at + i] = static_cast<char>(value >> (24 - 8 * i));
}

uint32_t checksum(const char* bytes, size_t length) {
  return static_cast<uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(bytes), static_cast<uInt>(length)));
}

}  // namespace

std::string pngChunk(const std::string& type, const std::string& data) {
  std::string chunk(4, '\0');
  putBe32(&chunk, 0, static_cast<uint32_t>(data.size()));
  chunk += type + data;
  chunk.resize(chunk.size() + 4);
  putBe32(&chunk, chunk.size() - 4, checksum(chunk.data() + 4, chunk.size() - 8));
  return chunk;
}

std::string pngWithSize(std::string png, uint32_t width, uint32_t height) {
  // Signature (8), chunk length (4), "IHDR" (4), then width and height; the
  // chunk's checksum covers its type and its 13 data bytes.
  if (png.size() < 33) return png;
  putBe32(&png, 16, width);
  putBe32(&png, 20, height);
  putBe32(&png, 29, checksum(png.data() + 12, 17));
  return png;
}

}  // namespace testsupport

// A heap byte range shared by the stack, its endpoints and the transport.
#pragma once

#include <cstddef>
#include <memory>

struct IoBuffer {
  // Block obtained with malloc and released with free when the record goes,
  // unless it shares the record's allocation (see makeShared).
  unsigned char* data = nullptr;
  // Size of the block in bytes.
  size_t capacity = 0;
  // Offset of the first valid byte.
  size_t start = 0;
  // Offset one past the last valid byte.
  size_t end = 0;
  // false while the block lies in the record's own allocation: it goes
  // with the record and is never freed on its own.
  bool ownsBlock = true;

  IoBuffer() = default;
  ~IoBuffer();
  IoBuffer(const IoBuffer&) = delete;
  IoBuffer& operator=(const IoBuffer&) = delete;

  // Releases the old block and takes a new one of exactly `size` bytes;
  // start becomes 0, end and capacity `size`. On allocation failure the
  // buffer is left empty and false is returned.
  bool allocate(size_t size);
  // Grows the block to `size` bytes, keeping its bytes, start and end; a
  // block at least that large already is kept. False when the memory cannot
  // be had; the buffer is then unchanged.
  bool reserve(size_t size);
  // Releases the block; the buffer holds nothing afterwards.
  void release();
  // A shared buffer holding a block of exactly `size` bytes (start 0, end
  // and capacity `size`) in one allocation with the record and its count;
  // null when the memory cannot be had. allocate and release on it take or
  // drop a separate block as on any other.
  static std::shared_ptr<IoBuffer> makeShared(size_t size);

  // Number of valid bytes.
  size_t size() const { return end - start; }
  // First valid byte.
  unsigned char* begin() const { return data + start; }
};

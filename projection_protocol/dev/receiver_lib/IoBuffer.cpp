#include "IoBuffer.h"

#include <cstdlib>

IoBuffer::~IoBuffer() { free(data); }

bool IoBuffer::allocate(size_t size) {
  release();
  if (size == 0) return true;
  data = static_cast<unsigned char*>(malloc(size));
  if (data == nullptr) return false;
  capacity = size;
  end = size;
  return true;
}

bool IoBuffer::reserve(size_t size) {
  if (size <= capacity) return true;
  auto* grown = static_cast<unsigned char*>(realloc(data, size));
  if (grown == nullptr) return false;
  data = grown;
  capacity = size;
  return true;
}

void IoBuffer::release() {
  free(data);
  data = nullptr;
  capacity = 0;
  start = 0;
  end = 0;
}

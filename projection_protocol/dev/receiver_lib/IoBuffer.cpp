#include "IoBuffer.h"

#include <cstdlib>

#include "TailAllocator.h"

IoBuffer::~IoBuffer() {
  if (ownsBlock) free(data);
}

bool IoBuffer::allocate(size_t size) {
  release();
  if (size == 0) return true;
  data = static_cast<unsigned char*>(malloc(size));
  if (data == nullptr) return false;
  capacity = size;
  end = size;
  return true;
}

void IoBuffer::release() {
  if (ownsBlock) free(data);
  ownsBlock = true;
  data = nullptr;
  capacity = 0;
  start = 0;
  end = 0;
}

std::shared_ptr<IoBuffer> IoBuffer::makeShared(size_t size) {
  unsigned char* tail = nullptr;
  std::shared_ptr<IoBuffer> buffer;
  try {
    buffer = std::allocate_shared<IoBuffer>(TailAllocator<IoBuffer>(size, &tail));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  if (size > 0) {
    buffer->data = tail;
    buffer->capacity = size;
    buffer->end = size;
    buffer->ownsBlock = false;
  }
  return buffer;
}

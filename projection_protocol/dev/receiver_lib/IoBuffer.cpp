/*
 * Byte buffer whose block is either its own malloc'd block or a tail carved from the same
 * allocation as the object. The ownsBlock flag picks how the block is freed and how it can grow.
 */
#include "IoBuffer.h"

#include <cstdlib>
#include <cstring>

#include "TailAllocator.h"

IoBuffer::~IoBuffer() {
  if (ownsBlock) free(data);
}

bool IoBuffer::allocate(size_t size) {
  release();
  // A size of 0 leaves an empty buffer and still counts as success.
  if (size == 0) return true;
  data = static_cast<unsigned char*>(malloc(size));
  if (data == nullptr) return false;
  capacity = size;
  // The whole new block counts as content, from start 0 to end.
  end = size;
  return true;
}

bool IoBuffer::reserve(size_t size) {
  // reserve only grows; a request of the current capacity or less succeeds without change.
  if (size <= capacity) return true;
  unsigned char* grown;
  if (ownsBlock) {
    grown = static_cast<unsigned char*>(realloc(data, size));
  } else {
    // A block in the record's own allocation cannot grow: its bytes move to
    // a block of their own.
    grown = static_cast<unsigned char*>(malloc(size));
    // All capacity bytes are copied, not only those between start and end.
    if (grown != nullptr && capacity > 0) memcpy(grown, data, capacity);
  }
  if (grown == nullptr) return false;
  data = grown;
  capacity = size;
  ownsBlock = true;
  return true;
}

void IoBuffer::release() {
  if (ownsBlock) free(data);
  // After release the buffer owns no block, so a later allocate or reserve manages its own memory.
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
    // The record and its tail come from one allocation. A bad_alloc comes back as a null result
    // instead of propagating.
    buffer = std::allocate_shared<IoBuffer>(TailAllocator<IoBuffer>(size, &tail));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  if (size > 0) {
    buffer->data = tail;
    buffer->capacity = size;
    buffer->end = size;
    // The tail belongs to the shared allocation, so the destructor must not free it.
    buffer->ownsBlock = false;
  }
  return buffer;
}

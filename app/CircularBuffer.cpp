/*
 * Keeps the ring as a read position plus a fill count and derives the write position from them. A
 * copy in or out is therefore at most two memcpy calls, one up to the end of the array and one
 * from its start.
 */
#include "CircularBuffer.h"

#include <algorithm>
#include <cstring>
#include <new>

CircularBuffer::CircularBuffer(size_t size, size_t unit)
    : mSize(size), mUnit(std::max<size_t>(unit, 1)), mData(new (std::nothrow) unsigned char[size]) {}

size_t CircularBuffer::put(const void* data, size_t length) {
  if (!mData || mSize == 0) return 0;
  std::lock_guard<std::mutex> guard(mLock);
  size_t count = length;
  // Example: size 16, fill 6, unit 4, length 12 gives 10 free bytes, trimmed to 8, so two whole
  // units are stored.
  if (count > mSize - mFill) {
    count = mSize - mFill;
    count -= count % mUnit;
  }
  const size_t writePosition = (mReadPosition + mFill) % mSize;
  const size_t first = std::min(count, mSize - writePosition);
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::memcpy(mData.get() + writePosition, bytes, first);
  // When the copy did not wrap, count equals first and this copies nothing.
  std::memcpy(mData.get(), bytes + first, count - first);
  mFill += count;
  return count;
}

size_t CircularBuffer::get(void* destination, size_t length) {
  if (!mData || mSize == 0) return 0;
  std::lock_guard<std::mutex> guard(mLock);
  const size_t count = std::min(length, mFill);
  const size_t first = std::min(count, mSize - mReadPosition);
  auto* bytes = static_cast<unsigned char*>(destination);
  std::memcpy(bytes, mData.get() + mReadPosition, first);
  std::memcpy(bytes + first, mData.get(), count - first);
  mReadPosition = (mReadPosition + count) % mSize;
  mFill -= count;
  return count;
}

void CircularBuffer::clear() {
  std::lock_guard<std::mutex> guard(mLock);
  // The read position is left where it is; with a fill of zero, the next put writes from there.
  mFill = 0;
}

size_t CircularBuffer::fill() const {
  std::lock_guard<std::mutex> guard(mLock);
  return mFill;
}

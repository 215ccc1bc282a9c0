// A fixed-size byte ring shared by one writer and one reader thread. Every
// operation takes the ring's lock for the length of one copy, so the fill,
// the read position and the bytes are never changed by both at once.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>

class CircularBuffer {
 public:
  // A ring of `size` bytes that stores data in units of `unit` bytes (a
  // sample frame); a ring whose allocation failed holds nothing and every
  // operation on it returns 0.
  explicit CircularBuffer(size_t size, size_t unit = 1);

  // Stores `length` bytes after the bytes already stored, wrapping at the
  // end of the array, when they fit; otherwise as many whole units as fit,
  // so that a part stored now and the rest stored later (or dropped) never
  // splits a unit. Returns how many bytes were stored.
  size_t put(const void* data, size_t length);
  // Takes min(length, fill) bytes in the order they were stored; returns
  // how many.
  size_t get(void* destination, size_t length);
  // Drops every stored byte.
  void clear();

  size_t size() const { return mSize; }
  size_t unit() const { return mUnit; }
  size_t fill() const;

 private:
  const size_t mSize;
  const size_t mUnit;
  std::unique_ptr<unsigned char[]> mData;
  // Guards mFill, mReadPosition and the bytes of mData.
  mutable std::mutex mLock;
  size_t mFill = 0;
  size_t mReadPosition = 0;
};

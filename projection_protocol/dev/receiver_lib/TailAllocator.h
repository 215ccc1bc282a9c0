// An allocator for std::allocate_shared that puts a tail of variable size
// behind the shared record, in the same allocation.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

// Allocates what std::allocate_shared asks for with `extra` bytes behind
// it, aligned for any type, and tells where those begin; so a shared record
// and a tail of variable size take one allocation.
template <typename T>
struct TailAllocator {
  using value_type = T;

  TailAllocator(size_t extra, unsigned char** tail) : extra(extra), tail(tail) {}
  template <typename U>
  TailAllocator(const TailAllocator<U>& other) : extra(other.extra), tail(other.tail) {}

  T* allocate(size_t n) {
    const size_t align = alignof(std::max_align_t);
    const size_t head = (n * sizeof(T) + align - 1) / align * align;
    void* block = std::malloc(head + extra);
    if (block == nullptr) throw std::bad_alloc();
    *tail = static_cast<unsigned char*>(block) + head;
    return static_cast<T*>(block);
  }
  void deallocate(T* block, size_t) { std::free(block); }

  template <typename U>
  bool operator==(const TailAllocator<U>& other) const {
    return extra == other.extra && tail == other.tail;
  }
  template <typename U>
  bool operator!=(const TailAllocator<U>& other) const {
    return !(*this == other);
  }

  size_t extra;
  unsigned char** tail;
};

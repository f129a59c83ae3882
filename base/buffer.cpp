/*
 * Owns one malloc block whose pointer and size change together.
 */
#include "base/buffer.h"

#include <stdlib.h>

CABuffer::CABuffer(unsigned n) : data_(nullptr), size_(0) { allocateEmpty(n); }

// Expects an empty buffer: an old block would leak, and a stale size would make n = 0 report
// failure.
bool CABuffer::allocateEmpty(unsigned n) {
  if (n) {
    data_ = static_cast<unsigned char*>(malloc(n));
    if (data_) size_ = n;
  }
  return size_ == n;
}

bool CABuffer::allocate(unsigned n) {
  free();
  return allocateEmpty(n);
}

bool CABuffer::resize(unsigned n) {
  if (n == 0) {
    free();
    return true;
  }
  void* grown = realloc(data_, n);
  if (!grown) return false;
  data_ = static_cast<unsigned char*>(grown);
  size_ = n;
  return true;
}

void CABuffer::free() {
  ::free(data_);
  data_ = nullptr;
  size_ = 0;
}

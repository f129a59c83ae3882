// CABuffer: an owned heap block of a fixed size in bytes.
#pragma once

#include <stddef.h>

// data is null and size 0 while the buffer is empty or after a failed
// allocation. The block comes from malloc and is freed by the destructor.
// Not copyable.
class CABuffer {
 public:
  // Allocates n bytes (none for 0); size stays 0 when that fails.
  explicit CABuffer(unsigned n = 0);
  ~CABuffer() { free(); }
  CABuffer(const CABuffer&) = delete;
  CABuffer& operator=(const CABuffer&) = delete;

  // Replaces the block by a new one of n bytes (content not kept). True
  // exactly when size is n afterwards, so 0 succeeds with an empty buffer and
  // a failed allocation leaves an empty buffer.
  bool allocate(unsigned n);

  // Changes the size to n bytes keeping the content; 0 empties the buffer.
  // On failure returns false and keeps the old block and size.
  bool resize(unsigned n);

  void free();

  unsigned char* getData() { return data_; }
  const unsigned char* getData() const { return data_; }
  unsigned getSize() const { return size_; }

 private:
  bool allocateEmpty(unsigned n);

  unsigned char* data_;
  unsigned size_;
};

#include "base/allocation.h"

#include <cstdlib>
#include <cstring>

void* memAlloc(size_t bytes) { return malloc(bytes); }

void* memAllocZeroed(size_t bytes) { return calloc(1, bytes); }

void memFree(void* block) { free(block); }

void* reallocZeroed(void* block, size_t newBytes, size_t oldBytes) {
  if (block == nullptr) return memAllocZeroed(newBytes);
  // The runtime frees the block for a size of 0 and returns null, which
  // would read as a failure with the old block still valid.
  void* resized = realloc(block, newBytes != 0 ? newBytes : 1);
  if (resized != nullptr && newBytes > oldBytes) {
    memset(static_cast<char*>(resized) + oldBytes, 0, newBytes - oldBytes);
  }
  return resized;
}

// Heap allocation as the containers use it: the runtime heap, with
// failure reported as a null pointer.
#pragma once

#include <cstddef>

void* memAlloc(size_t bytes);
// A block of bytes set to zero.
void* memAllocZeroed(size_t bytes);
void memFree(void* block);

// Resizes block to newBytes and zero-fills the bytes from oldBytes up to
// newBytes; a null block gets a zero-filled block of newBytes. Returns
// null on failure, leaving the old block valid and unchanged.
void* reallocZeroed(void* block, size_t newBytes, size_t oldBytes);

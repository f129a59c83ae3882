#include "base/dynarray.h"

namespace dynarray_detail {

namespace {

// Sizes in bytes travel as 32-bit values on this target.
const uint64_t kMaxBlockBytes = 0xFFFFFFFFu;

}  // namespace

uint64_t nextCapacity(size_t elementSize, uint64_t capacity, uint64_t needed) {
  const uint64_t doublingLimit = (uint64_t(1) << 20) / elementSize;
  const uint64_t halfLimit = (uint64_t(1) << 30) / elementSize;
  uint64_t candidate;
  if (capacity < doublingLimit)
    candidate = capacity * 2;
  else if (capacity < halfLimit)
    candidate = capacity + capacity / 2;
  else
    candidate = capacity + capacity / 4;
  return candidate > needed ? candidate : needed;
}

bool makeRoom(RawArray& array, size_t elementSize, unsigned position, unsigned n,
              bool reserveOnly) {
  if (n == 0) return true;
  if (position > array.count) return false;
  if (reserveOnly && (array.count != 0 || position != 0)) return false;

  const uint64_t maxCapacity = kMaxBlockBytes / elementSize;
  const uint64_t need = uint64_t(array.count) + n;
  if (need > maxCapacity) return false;

  char* block = static_cast<char*>(array.data);
  const size_t head = size_t(position) * elementSize;
  const size_t tail = size_t(array.count - position) * elementSize;
  const size_t gap = size_t(n) * elementSize;
  const unsigned grownCount = reserveOnly ? array.count : array.count + n;

  if (array.capacity >= need) {
    if (!reserveOnly && tail) memmove(block + head + gap, block + head, tail);
    array.count = grownCount;
    return true;
  }

  // Growth past what 32-bit sizes can describe stops at the largest block
  // that still can; the request itself fits (checked above).
  uint64_t capacity = nextCapacity(elementSize, array.capacity, need);
  if (capacity > maxCapacity) capacity = maxCapacity;
  const size_t bytes = size_t(capacity * elementSize);

  // A gap at the end of a large array lets the heap grow the block in place.
  if (position == array.count && capacity > 256) {
    if (void* grown = realloc(block, bytes)) {
      array.data = grown;
      array.count = grownCount;
      array.capacity = unsigned(capacity);
      return true;
    }
  }

  char* fresh = static_cast<char*>(malloc(bytes));
  if (!fresh) return false;
  if (head) memcpy(fresh, block, head);
  if (tail) memcpy(fresh + head + gap, block + head, tail);
  free(block);
  array.data = fresh;
  array.count = grownCount;
  array.capacity = unsigned(capacity);
  return true;
}

bool insertCopy(RawArray& array, size_t elementSize, const void* source,
                unsigned position, unsigned n) {
  if (n == 0) return true;
  if (!source) return false;

  // A source among the array's own elements is found again after the gap
  // opened: bytes before the gap keep their offset, bytes from the gap on
  // moved up by its size, whether or not the block itself moved.
  const uint64_t length = uint64_t(n) * elementSize;
  const uint64_t from = uintptr_t(source);
  const uint64_t base = uintptr_t(array.data);
  const uint64_t blockEnd = base + uint64_t(array.capacity) * elementSize;
  const uint64_t usedEnd = base + uint64_t(array.count) * elementSize;
  const bool overlapsBlock = array.data && from < blockEnd && from + length > base;
  if (overlapsBlock && (from < base || from + length > usedEnd)) return false;

  if (!makeRoom(array, elementSize, position, n, false)) return false;

  char* block = static_cast<char*>(array.data);
  const size_t gapStart = size_t(position) * elementSize;
  const size_t bytes = size_t(length);
  if (!overlapsBlock) {
    memcpy(block + gapStart, source, bytes);
    return true;
  }
  const size_t offset = size_t(from - base);
  size_t before = 0;
  if (offset < gapStart) before = gapStart - offset < bytes ? gapStart - offset : bytes;
  if (before) memcpy(block + gapStart, block + offset, before);
  if (before < bytes)
    memcpy(block + gapStart + before, block + offset + before + bytes, bytes - before);
  return true;
}

void* allocateElements(size_t elementSize, unsigned n, bool zeroed) {
  const uint64_t bytes = uint64_t(n) * elementSize;
  if (n == 0 || bytes > kMaxBlockBytes) return nullptr;
  void* block = malloc(size_t(bytes));
  if (block && zeroed) memset(block, 0, size_t(bytes));
  return block;
}

void* reallocateElements(void* block, size_t elementSize, unsigned oldCount,
                         unsigned newCount) {
  if (newCount == 0) {
    free(block);
    return nullptr;
  }
  const uint64_t bytes = uint64_t(newCount) * elementSize;
  if (bytes > kMaxBlockBytes) return nullptr;
  char* grown = static_cast<char*>(realloc(block, size_t(bytes)));
  if (grown && newCount > oldCount) {
    const size_t kept = size_t(oldCount) * elementSize;
    memset(grown + kept, 0, size_t(bytes) - kept);
  }
  return grown;
}

}  // namespace dynarray_detail

bool appendByteSink(void* array, int value) {
  if (array)
    static_cast<CADynArray<unsigned char>*>(array)->append(
      static_cast<unsigned char>(value & 0xFF));
  return true;
}

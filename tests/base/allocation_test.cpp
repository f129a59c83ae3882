// The allocation wrappers and reallocZeroed, with malloc and realloc failing
// on demand (support/failing_heap.h).
#include "base/allocation.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/failing_heap.h"

namespace {

using failing_heap::FailingAllocations;

// Compares a half-open byte range [from, to) with one value, so an empty range passes. The tests
// fill a block with a marker byte, run a wrapper on it, then look for the marker in the kept part
// and for zeros in the added part. Call counts are reset first and copied before the checks run.
// Forced failures are confined to a FailingAllocations scope that closes before its results are
// checked.
bool allBytesAre(const void* block, size_t from, size_t to, unsigned char value) {
  const unsigned char* bytes = static_cast<const unsigned char*>(block);
  for (size_t i = from; i < to; ++i) {
    if (bytes[i] != value) return false;
  }
  return true;
}

TEST(Allocation, LibraryCallsReachTheWrappedHeap) {
  failing_heap::resetCounts();
  void* a = memAlloc(16);
  void* b = memAllocZeroed(16);
  // The old size comes last. The result replaces a, so only b and c are freed at the end.
  void* c = reallocZeroed(a, 64, 16);
  const failing_heap::HeapStats seen = failing_heap::counts();
  EXPECT_EQ(seen.mallocCalls, 1);
  EXPECT_EQ(seen.callocCalls, 1);
  EXPECT_EQ(seen.reallocCalls, 1);
  // Declared outside the failing scope so that the checks run once allocation works again.
  void *failedMalloc, *failedZeroed;
  {
    FailingAllocations failing;
    failedMalloc = memAlloc(16);
    failedZeroed = memAllocZeroed(16);
  }
  EXPECT_EQ(failedMalloc, nullptr);
  EXPECT_EQ(failedZeroed, nullptr);
  memFree(b);
  memFree(c);
}

TEST(Allocation, ZeroedBlockIsCleared) {
  // A freed block of the same size is likely handed out again, dirty.
  for (int round = 0; round < 8; ++round) {
    void* dirty = memAlloc(256);
    ASSERT_NE(dirty, nullptr);
    memset(dirty, 0xCD, 256);
    memFree(dirty);
    void* block = memAllocZeroed(256);
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(allBytesAre(block, 0, 256, 0));
    memFree(block);
  }
}

TEST(Allocation, ReallocZeroedFillsOnlyTheAddedBytes) {
  struct Case {
    size_t oldBytes, newBytes;
  } cases[] = {{16, 64}, {64, 16}, {100, 100}, {1, 100000}, {4096, 4097}};
  for (const Case& c : cases) {
    unsigned char* block = static_cast<unsigned char*>(memAlloc(c.oldBytes));
    ASSERT_NE(block, nullptr);
    memset(block, 0xAB, c.oldBytes);
    void* resized = reallocZeroed(block, c.newBytes, c.oldBytes);
    ASSERT_NE(resized, nullptr) << c.oldBytes << " -> " << c.newBytes;
    // For 16 -> 64, bytes 0 to 15 must keep 0xAB and 16 to 63 must be zero. For 64 -> 16 the zero
    // range is empty and passes at once.
    const size_t kept = c.oldBytes < c.newBytes ? c.oldBytes : c.newBytes;
    EXPECT_TRUE(allBytesAre(resized, 0, kept, 0xAB)) << c.oldBytes << " -> " << c.newBytes;
    EXPECT_TRUE(allBytesAre(resized, kept, c.newBytes, 0)) << c.oldBytes << " -> " << c.newBytes;
    memFree(resized);
  }
}

TEST(Allocation, ReallocZeroedOfNullIsZeroedMalloc) {
  failing_heap::resetCounts();
  // With no old block the old size of 50 must not count: the first 50 bytes have to be zero too.
  void* block = reallocZeroed(nullptr, 300, 50);
  const failing_heap::HeapStats seen = failing_heap::counts();
  ASSERT_NE(block, nullptr);
  // The sum accepts either malloc plus clearing or calloc.
  EXPECT_EQ(seen.mallocCalls + seen.callocCalls, 1);
  EXPECT_EQ(seen.reallocCalls, 0);
  EXPECT_TRUE(allBytesAre(block, 0, 300, 0));
  memFree(block);
}

TEST(Allocation, FailedReallocKeepsTheOldBlock) {
  unsigned char* block = static_cast<unsigned char*>(memAlloc(32));
  ASSERT_NE(block, nullptr);
  memset(block, 0x5A, 32);
  void* resized;
  {
    FailingAllocations failing;
    resized = reallocZeroed(block, 1 << 20, 32);
  }
  EXPECT_EQ(resized, nullptr);
  EXPECT_TRUE(allBytesAre(block, 0, 32, 0x5A));
  // The failed call left ownership here, so the old block still has to be freed.
  memFree(block);
}

TEST(Allocation, ShrinkToZeroIsNoFailure) {
  // The runtime's realloc to 0 bytes frees the block and returns null,
  // which a caller would take for a failure with the block still valid.
  void* block = memAlloc(32);
  ASSERT_NE(block, nullptr);
  void* resized = reallocZeroed(block, 0, 32);
  EXPECT_NE(resized, nullptr);
  memFree(resized);
}

}  // namespace

// CABlockPool: block sizes, doubling up to the maximum, the order items are
// handed out, clear(), and allocation failures (support/failing_heap.h).
#include "base/blockpool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "support/failing_heap.h"

namespace {

using failing_heap::FailingAllocations;

// Sums the three allocation counters, so a test can count block allocations whichever function the
// pool uses. The tests drive a pool through setup(), which only fixes sizes, and then alloc(),
// which adds a block when none has room. Each added block doubles the previous size until the
// maximum is reached or passed. Many expected numbers rest on 24-byte items, whose default first
// block is 4104 bytes or 171 items.
int heapCalls() {
  const failing_heap::HeapStats c = failing_heap::counts();
  return c.mallocCalls + c.callocCalls + c.reallocCalls;
}

TEST(BlockPool, FirstBlockSize) {
  struct Case {
    uint32_t itemSize;
    uint32_t expectedItems;
    // The initialisers give the block size, the maximum and a flag. The expected items affect the
    // block size only where the flag is false: 500000 items of 8 bytes still get 4096 by default.
    PoolOptions options;
    // For 24-byte items 17 x 24 = 408 is below 4092, and 4092 rounds up to 171 x 24 = 4104. For
    // 1000-byte items 17 x 1000 wins.
    uint32_t blockBytes;     // after rounding to the item size
    // The maximum is raised to a larger given block size but is not rounded to the item size. With
    // 100000 given it becomes 100000, while the block rounds up to 4167 x 24 = 100008 and so ends
    // slightly above it.
    uint32_t maxBlockBytes;
    uint32_t storedItemSize;
  } cases[] = {
      // Default options: max(17 x size, 4092) rounded up to the item size.
      {24, 0, {}, 4104, 0x100000, 24},
      {12, 0, {}, 4092, 0x100000, 12},
      {16, 0, {}, 4096, 0x100000, 16},
      {8, 0, {}, 4096, 0x100000, 8},
      {8, 500000, {}, 4096, 0x100000, 8},
      {0, 0, {}, 4092, 0x100000, 4},
      {1000, 0, {}, 17000, 0x100000, 1000},
      // Sized for the expected items, bounded by the maximum (at least 1 MiB).
      {24, 1000, {0, 0, false}, 24000, 0x100000, 24},
      {24, 0, {0, 0, false}, 4104, 0x100000, 24},
      {24, 100000, {0, 0, false}, 1048584, 0x100000, 24},
      {24, 100000, {0, 8192, false}, 1048584, 0x100000, 24},
      {16, 200000, {0, 0x200000, false}, 0x200000, 0x200000, 16},
      {0x200000, 3, {0, 0, false}, 17 * 0x200000, 17 * 0x200000, 0x200000},
      // A given size wins when it holds at least one item.
      {24, 0, {5000, 0, true}, 5016, 0x100000, 24},
      {24, 0, {10, 0, true}, 4104, 0x100000, 24},
      {24, 0, {100000, 8192, true}, 100008, 100000, 24},
      {24, 0, {0, 8192, true}, 4104, 8192, 24},
      // Negative values other than -1 count as 0.
      {24, 0, {-7, -7, true}, 4104, 0x100000, 24},
  };
  for (const Case& c : cases) {
    CABlockPool pool;
    pool.setup(c.expectedItems, c.itemSize, c.options);
    EXPECT_EQ(pool.blockBytes(), c.blockBytes) << "item size " << c.itemSize << ", items " << c.expectedItems;
    EXPECT_EQ(pool.maxBlockBytes(), c.maxBlockBytes) << "item size " << c.itemSize;
    EXPECT_EQ(pool.itemSize(), c.storedItemSize);
    EXPECT_EQ(pool.blockCount(), 0u) << "setup allocates nothing";
  }
}

TEST(BlockPool, KeepOptionsKeepTheCurrentSizes) {
  CABlockPool pool;
  pool.setup(0, 24, {5000, 8192, true});
  ASSERT_EQ(pool.blockBytes(), 5016u);
  ASSERT_EQ(pool.maxBlockBytes(), 8192u);
  // -1 keeps a size from the earlier setup(), unlike the other negative values, which count as 0.
  pool.setup(0, 24, {-1, -1, true});
  EXPECT_EQ(pool.blockBytes(), 5016u);
  EXPECT_EQ(pool.maxBlockBytes(), 8192u);
  // The kept size must still hold one item of the new size.
  pool.setup(0, 6000, {-1, -1, true});
  // 5016 bytes cannot hold a 6000-byte item, so the default applies: 17 x 6000.
  EXPECT_EQ(pool.blockBytes(), 102000u);
  // Expected items -1 stands for the items in use (none here).
  pool.setup(CABlockPool::kItemsInUse, 24, {0, 0, false});
  EXPECT_EQ(pool.blockBytes(), 4104u);
}

TEST(BlockPool, BlocksDoubleAndPassTheMaximumOnce) {
  CABlockPool pool;
  pool.setup(0, 24, PoolOptions());
  // 525312 is still below 0x100000 (1048576), so it doubles once more to 1050624. That is past the
  // maximum, and the size stays there.
  const uint32_t expected[] = {4104,   8208,   16416,   32832,   65664,  131328,
                               262656, 525312, 1050624, 1050624, 1050624};
  uint32_t total = 0;
  for (uint32_t block = 0; block < std::size(expected); ++block) {
    // Fill the current block, then the next alloc adds one.
    while (pool.blockCount() == block) ASSERT_NE(pool.alloc(), nullptr);
    total += expected[block];
    EXPECT_EQ(pool.blockBytes(), expected[block]) << "block " << block;
    EXPECT_EQ(pool.totalBytes(), total);
    // The earlier blocks are full and the newest holds one item. For block 1, (12312 - 8208) / 24
    // + 1 = 172.
    EXPECT_EQ(pool.itemsInUse(), (total - expected[block]) / 24 + 1);
  }
}

TEST(BlockPool, BlocksStopDoublingAtAnExactMaximum) {
  CABlockPool pool;
  pool.setup(0, 16, PoolOptions());
  while (pool.blockCount() < 10) ASSERT_NE(pool.alloc(), nullptr);
  // The ninth block already has exactly the maximum size, so the tenth must not double.
  EXPECT_EQ(pool.blockBytes(), 0x100000u) << "4096 doubled eight times";
  while (pool.blockCount() < 11) ASSERT_NE(pool.alloc(), nullptr);
  EXPECT_EQ(pool.blockBytes(), 0x100000u);
}

TEST(BlockPool, ItemsComeFromTheEndOfEachBlockWithoutMalloc) {
  CABlockPool pool;
  pool.setup(0, 24, PoolOptions());
  // 4104 / 24 = 171 items fill the first block. The vector is allocated before the counters are
  // reset, so its own allocation is not counted.
  std::vector<uintptr_t> items(171);
  failing_heap::resetCounts();
  for (uintptr_t& item : items) item = reinterpret_cast<uintptr_t>(pool.alloc());
  // Copied before the checks, which could allocate themselves.
  const int callsForOneBlock = heapCalls();
  EXPECT_EQ(callsForOneBlock, 1) << "one block for 171 items";
  EXPECT_EQ(pool.blockCount(), 1u);
  for (size_t i = 1; i < items.size(); ++i) {
    // Addresses fall by one item size per call, so the last item is the lowest.
    EXPECT_EQ(items[i - 1] - items[i], 24u) << "item " << i;
  }
  // The first block starts right after its header; items keep 8-byte alignment.
  const uintptr_t first = reinterpret_cast<uintptr_t>(pool.firstBlock());
  EXPECT_GT(items.back(), first);
  EXPECT_LE(items.back() - first, 8u);
  // The end of the highest item lies exactly 4104 bytes above the lowest one, so the items fill
  // the block with no gap.
  EXPECT_EQ(items.front() + 24 - first, items.back() - first + 4104);
  for (uintptr_t item : items) EXPECT_EQ(item % 8, 0u);
  failing_heap::resetCounts();
  // Item 172 no longer fits and needs the second block.
  pool.alloc();
  const int callsForTheNext = heapCalls();
  EXPECT_EQ(pool.blockCount(), 2u);
  EXPECT_EQ(callsForTheNext, 1);
}

TEST(BlockPool, ItemsAreDistinct) {
  CABlockPool pool;
  pool.setup(0, 12, PoolOptions());
  std::set<void*> seen;
  // 5000 items of 12 bytes spread over four blocks (341, 682, 1364 and 2728 items), so block
  // changes are covered too.
  for (int i = 0; i < 5000; ++i) {
    void* item = pool.alloc();
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(seen.insert(item).second);
    // Overwriting the whole item would corrupt any pool data still kept inside it, and later calls
    // would then return wrong or repeated addresses.
    memset(item, 0xEE, 12);  // items must not overlap the free list
  }
  EXPECT_EQ(pool.itemsInUse(), 5000u);
}

TEST(BlockPool, ClearKeepsTheBlockSize) {
  CABlockPool pool;
  pool.setup(0, 24, PoolOptions());
  while (pool.blockCount() < 3) pool.alloc();
  ASSERT_EQ(pool.blockBytes(), 16416u);
  pool.clear();
  EXPECT_EQ(pool.blockCount(), 0u);
  EXPECT_EQ(pool.itemsInUse(), 0u);
  EXPECT_EQ(pool.totalBytes(), 0u);
  EXPECT_EQ(pool.firstBlock(), nullptr);
  // The sizes survive clear(), so the alloc() below works without another setup().
  EXPECT_EQ(pool.blockBytes(), 16416u);
  EXPECT_EQ(pool.maxBlockBytes(), 0x100000u);
  EXPECT_EQ(pool.itemSize(), 24u);
  ASSERT_NE(pool.alloc(), nullptr);
  EXPECT_EQ(pool.blockBytes(), 16416u) << "the first block after clear is not doubled";
  EXPECT_EQ(pool.totalBytes(), 16416u);
  EXPECT_EQ(pool.blockCount(), 1u);
}

TEST(BlockPool, FailedBlockLeavesThePoolAsItWas) {
  CABlockPool pool;
  pool.setup(0, 24, PoolOptions());
  void* failed;
  {
    FailingAllocations failing;
    // The first failure hits an empty pool, the second one a pool whose blocks are all full.
    failed = pool.alloc();
  }
  EXPECT_EQ(failed, nullptr);
  EXPECT_EQ(pool.itemsInUse(), 0u);
  EXPECT_EQ(pool.blockCount(), 0u);
  EXPECT_EQ(pool.totalBytes(), 0u);

  while (pool.blockCount() < 2) pool.alloc();
  while (pool.itemsInUse() < 171 + 342) pool.alloc();
  // 171 + 342 items fill both blocks, so the next alloc() has to request a third.
  const uint32_t inUse = pool.itemsInUse();
  {
    FailingAllocations failing;
    failed = pool.alloc();
  }
  EXPECT_EQ(failed, nullptr);
  EXPECT_EQ(pool.itemsInUse(), inUse);
  EXPECT_EQ(pool.blockCount(), 2u);
  EXPECT_EQ(pool.blockBytes(), 8208u) << "no doubling without a block";
  // The same call succeeds once memory is available, and only now does the size double.
  ASSERT_NE(pool.alloc(), nullptr);
  EXPECT_EQ(pool.blockBytes(), 16416u);
}

TEST(BlockPool, PoolNeverSetUpHandsOutNothing) {
  CABlockPool pool;
  // Without setup() there is no item size to work with; alloc() must return null and add no block.
  EXPECT_EQ(pool.alloc(), nullptr);
  EXPECT_EQ(pool.blockCount(), 0u);
}

}  // namespace

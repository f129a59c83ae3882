// The FAT builder's factory on a failing heap: when the builder cannot be
// made it says so and leaves the caller's holder as it was, and once memory
// is back it makes one again. Requests fail by size, so the runtime's own
// smaller blocks (those of the nothrow new's exception) still succeed.
#include <gtest/gtest.h>

#include "fsimage/fatbuilder.h"
#include "support/failing_heap.h"

namespace {

// Below the builder's own object (its label alone is 512 bytes), above what
// the runtime's nothrow new needs to throw and catch its own failure.
constexpr size_t kSmallRequests = 480;

}  // namespace

TEST(FatBuilderHeap, FactoryReportsABuilderItCouldNotMake) {
  struct Case {
    uint32_t width;
    bool floppy;
  };
  const Case cases[] = {{12, true}, {16, false}, {32, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    smart_ptr<CZSimpleFsBuilder> empty;
    bool made = true;
    failing_heap::HeapFaults faults;
    faults.failAbove = kSmallRequests;
    failing_heap::underHeap(faults, [&] {
      made = createSimpleFatBuilder(empty, 0, c.width, c.floppy, 512, L"NOHEAP", 0, 0, 0);
    });
    EXPECT_FALSE(made);
    EXPECT_FALSE(empty);

    // A holder that already holds a builder keeps it.
    smart_ptr<CZSimpleFsBuilder> held;
    ASSERT_TRUE(createSimpleFatBuilder(held, 0, 16, false, 512, L"HELD", 0, 0, 0));
    CZSimpleFsBuilder* before = held.get();
    failing_heap::underHeap(faults, [&] {
      made = createSimpleFatBuilder(held, 0, c.width, c.floppy, 512, L"NOHEAP", 0, 0, 0);
    });
    EXPECT_FALSE(made);
    EXPECT_EQ(held.get(), before);
    EXPECT_EQ(held->getFsType(), uint32_t(kFsFat16));

    // With the heap back the same call makes the builder it asked for.
    ASSERT_TRUE(createSimpleFatBuilder(empty, 0, c.width, c.floppy, 512, L"NOHEAP", 0, 0, 0));
    ASSERT_TRUE(empty);
    const uint32_t expected = c.width == 12 ? kFsFat12 : c.width == 16 ? kFsFat16 : kFsFat32;
    EXPECT_EQ(empty->getFsType(), expected);
  }
}

// The cpio builder on a failing heap: a build either fails and leaves the
// builder unbuilt and able to build again, or gives the same archive; a
// replaced entry reports only its own data copy. While
// armed, every realloc moves its block and freed blocks are overwritten, so a
// header extent that still points into an old buffer shows. Requests fail by
// size: when every request fails, the runtime's nothrow new (which throws
// and catches inside) overflows the stack, a limit of the test heap and not
// of the builder.
#include <gtest/gtest.h>

#include <string>

#include "fsimage/cpiobuilder.h"
#include "support/failing_heap.h"
#include "support/layout_writer.h"

namespace {

std::string zeroContents(const SimpleFsEntry& extent) { return std::string(extent.size, 'z'); }

// Enough headers for the header buffer and the tables to grow many times.
smart_ptr<CZSimpleFsBuilder> makeFilledBuilder() {
  smart_ptr<CZSimpleFsBuilder> builder;
  EXPECT_TRUE(createSimpleCpioBuilder(builder, 0));
  for (int i = 0; i < 120; ++i) {
    wchar_t name[64];
    swprintf(name, 64, L"dir%d/sub%d/file%03d.bin", i % 7, i % 3, i);
    EXPECT_EQ(builder->addEntry(name, uint32_t(i * 13 % 50), 0x12345678, 0x01DA0000, 0, nullptr,
                                CZSimpleFsBuilder::kNone, CZSimpleFsBuilder::kNone),
              i);
  }
  return builder;
}

// The archive with every directory's mtime (the build's own clock) blanked.
std::string archiveWithoutClock(CZSimpleFsBuilder& builder) {
  std::string bytes;
  std::string error;
  EXPECT_TRUE(writeLayoutToBytes(builder, zeroContents, bytes, error)) << error;
  for (size_t at = 0; at + 110 <= bytes.size();) {
    uint32_t mode = std::stoul(bytes.substr(at + 14, 8), nullptr, 16);
    uint32_t fileSize = std::stoul(bytes.substr(at + 54, 8), nullptr, 16);
    uint32_t nameSize = std::stoul(bytes.substr(at + 94, 8), nullptr, 16);
    if ((mode & 0170000) == 040000) bytes.replace(at + 46, 8, 8, '-');
    at = ((at + 110 + nameSize + 3) & ~size_t(3)) + ((fileSize + 3) & ~size_t(3));
  }
  return bytes;
}

}  // namespace

TEST(CpioBuilderHeap, AllocationFailuresLeaveTheBuilderUnbuilt) {
  auto reference = makeFilledBuilder();
  ASSERT_TRUE(reference->build());
  const std::string expected = archiveWithoutClock(*reference);
  ASSERT_GT(expected.size(), 120u * 110u);

  // Every request above a limit fails, the limit doubling until the build
  // succeeds; the tree's small list objects stay below the smallest limit.
  unsigned failures = 0;
  for (size_t limit = 16;; limit *= 2) {
    SCOPED_TRACE(testing::Message() << "requests above " << limit << " bytes fail");
    auto builder = makeFilledBuilder();
    failing_heap::HeapFaults faults;
    faults.failAbove = limit;
    faults.moveOnRealloc = true;
    bool built = false;
    failing_heap::underHeap(faults, [&] { built = builder->build(); });
    if (built) {
      EXPECT_EQ(archiveWithoutClock(*builder), expected);
      break;
    }
    ++failures;
    SimpleFsEntry extent;
    EXPECT_EQ(builder->getNextExtent(0, extent), -2);
    // The builder recovers on a working heap.
    ASSERT_TRUE(builder->build());
    EXPECT_EQ(archiveWithoutClock(*builder), expected);
    ASSERT_LT(limit, size_t(1) << 30);
  }
  EXPECT_GT(failures, 5u);
}

// A replaced entry's file extent carries the new data copy; a replacement
// whose copy cannot be made changes nothing. Freed blocks are overwritten
// here, so a pointer to the old copy would show.
TEST(CpioBuilderHeap, ReplacedEntriesReportTheirOwnData) {
  smart_ptr<CZSimpleFsBuilder> builder;
  ASSERT_TRUE(createSimpleCpioBuilder(builder, 0));
  const uint32_t kNone = CZSimpleFsBuilder::kNone;
  SimpleFsBytes oldBytes = {"old!", 4};
  SimpleFsBytes newBytes = {"new!", 4};
  ASSERT_EQ(builder->addEntry(L"f", 8, 0, 0, 0, &oldBytes, kNone, kNone), 0);

  struct Step {
    const char* what;
    const SimpleFsBytes* bytes;
    bool heapFails;
    int32_t result;
    const char* data;  // the file extent's data after the step, null for none
  };
  const Step steps[] = {
      {"replaced with new data", &newBytes, false, 0, "new!"},
      {"replacement whose copy fails", &oldBytes, true, -1, "new!"},
      {"replaced without data", nullptr, false, 0, nullptr},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    failing_heap::HeapFaults faults;
    faults.failMallocs = step.heapFails ? 1 : 0;
    int32_t result = 0;
    failing_heap::underHeap(
        faults, [&] { result = builder->addEntry(L"f", 8, 0, 0, 0, step.bytes, kNone, 0); });
    EXPECT_EQ(result, step.result);
    ASSERT_TRUE(builder->build());
    SimpleFsEntry extent;
    ASSERT_EQ(builder->getNextExtent(2, extent), 3);  // ., f, f's data
    ASSERT_EQ(extent.kind, uint32_t(kExtentFile));
    if (!step.data) {
      EXPECT_EQ(extent.data, nullptr);
      EXPECT_EQ(extent.dataLength, 0u);
    } else {
      ASSERT_EQ(extent.dataLength, 4u);
      EXPECT_EQ(std::string((const char*)extent.data, 4), step.data);
    }
  }
}

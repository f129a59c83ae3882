// The cpio builder on a failing heap: a build either fails and leaves the
// builder unbuilt and able to build again, or gives the same archive. The
// program is linked with --wrap for malloc, realloc and free: while armed,
// one chosen allocation fails and
// every realloc moves its block, and freed blocks are overwritten, so a
// header extent that still points into an old buffer shows.
#include <gtest/gtest.h>
#include <malloc.h>
#include <string.h>

#include <string>

#include "fsimage/cpiobuilder.h"
#include "support/layout_writer.h"

extern "C" {
void* __real_malloc(size_t n);
void* __real_realloc(void* block, size_t n);
void __real_free(void* block);
}

namespace {

bool g_armed = false;
unsigned g_calls = 0;     // allocations seen while armed
unsigned g_failAt = ~0u;  // the allocation (counted from 0) that fails

void scribbleAndFree(void* block) {
  if (!block) return;
  memset(block, 0xA5, _msize(block));
  __real_free(block);
}

}  // namespace

extern "C" void* __wrap_malloc(size_t n) {
  if (g_armed && g_calls++ == g_failAt) return nullptr;
  return __real_malloc(n);
}

extern "C" void* __wrap_realloc(void* block, size_t n) {
  if (!g_armed || !block || !n) return __real_realloc(block, n);
  if (g_calls++ == g_failAt) return nullptr;
  void* moved = __real_malloc(n);
  if (!moved) return nullptr;
  size_t old = _msize(block);
  memcpy(moved, block, old < n ? old : n);
  scribbleAndFree(block);
  return moved;
}

extern "C" void __wrap_free(void* block) { scribbleAndFree(block); }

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

  unsigned failures = 0;
  for (unsigned failAt = 0;; ++failAt) {
    SCOPED_TRACE(testing::Message() << "allocation " << failAt << " fails");
    auto builder = makeFilledBuilder();
    g_calls = 0;
    g_failAt = failAt;
    g_armed = true;
    bool built = builder->build();
    g_armed = false;
    bool failureHappened = g_calls > failAt;
    if (!failureHappened) {
      // Every allocation of the build has failed once: the moving heap gives
      // the same archive.
      ASSERT_TRUE(built);
      EXPECT_EQ(archiveWithoutClock(*builder), expected);
      break;
    }
    if (built) {
      // The arrays may absorb a failed realloc with a fresh block.
      EXPECT_EQ(archiveWithoutClock(*builder), expected);
      continue;
    }
    ++failures;
    SimpleFsEntry extent;
    EXPECT_EQ(builder->getNextExtent(0, extent), -2);
    // The builder recovers on a working heap.
    ASSERT_TRUE(builder->build());
    EXPECT_EQ(archiveWithoutClock(*builder), expected);
  }
  EXPECT_GT(failures, 5u);
}

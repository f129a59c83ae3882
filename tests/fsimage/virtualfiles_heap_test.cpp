// Component virtual files on a failing heap: a load either gives the whole
// list or fails as a whole (state 1, no files) and loads again after a
// reset; a read whose bytes cannot be cached still delivers them.
#include <gtest/gtest.h>

#include <string>

#include "fsimage/virtualfiles.h"
#include "support/failing_heap.h"
#include "support/fake_datasource.h"

namespace {

// Fills the item with one letter, then overwrites every seventh byte with its offset divided by 8,
// so offset 14 holds 1 and offset 21 holds 2. The bytes then depend on position, and a read from
// the wrong offset shows up.
FakeItem item(const wchar_t* name, uint32_t kind, size_t size, char fill) {
  FakeItem made;
  made.name = name;
  made.kind = kind;
  made.bytes.assign(size, fill);
  for (size_t i = 0; i < size; i += 7) made.bytes[i] = char(i >> 3);
  return made;
}

}  // namespace

TEST(VirtualFilesHeap, LoadIsWholeOrNothing) {
  FakeDataSource source;
  for (int i = 0; i < 40; ++i) source.items.push_back(item(L"plain", 0, 100 + i, 'p'));
  source.items.push_back(item(L"ldlinux.sys", 0x40006, 3000, 'e'));
  source.items.push_back(item(L"stage", 0x60000, 900, 's'));
  source.items.push_back(item(L"own.sys", 0x50000, 700, 'o'));
  source.items.push_back(item(L"ldlinux2.sys", 0x40003, 2000, 'c'));
  // Forty plain files, three loader files and one shared boot-code file. The 0x60000 item adds
  // nothing to the count, because its bytes go into the loader file of own.sys.
  const uint32_t expectedFiles = 40 + 3 + 1;

  unsigned failedLoads = 0;
  // Each round lets one more allocation through before the heap fails, so the failure moves step
  // by step through the load until a round gets the whole list.
  for (int successes = 0;; ++successes) {
    SCOPED_TRACE(successes);
    smart_ptr<CZComponentVirtualFiles> set;
    ASSERT_TRUE(createComponentVirtualFiles(set, 0, &FakeDataSource::callback,
                                            source.context(), 0, 0));
    source.reserveLog(4096);
    uint32_t count = 0;
    {
      // The scope covers the load alone; the checks below, and the reload after the reset, run
      // with a working heap.
      failing_heap::FailingAllocations failing(successes);
      count = set->getFileCount();
    }
    uint32_t state = set->getLoadState();
    if (count == expectedFiles) {
      EXPECT_EQ(state, uint32_t(kLoadLoaded));
      break;
    }
    ++failedLoads;
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(state, uint32_t(kLoadLoadingOrFailed));
    VirtualFileInfo info;
    EXPECT_FALSE(set->getFileInfo(0, info));
    set->reset();
    ASSERT_EQ(set->getFileCount(), expectedFiles);
    ASSERT_TRUE(set->getFileInfo(expectedFiles - 1, info));
    EXPECT_EQ(info.kind, uint32_t(kComponentBootCode));
    // Ends the test if the load never succeeds, since the loop itself has no bound.
    ASSERT_LT(successes, 10000);
  }
  // Shows that the failing heap really hit the load at several points; without it, a load that
  // succeeded in the first round would pass unnoticed.
  EXPECT_GT(failedLoads, 3u);
}

TEST(VirtualFilesHeap, ReadsWithoutRoomForTheCache) {
  FakeDataSource source;
  source.items = {item(L"isolinux.bin", 0x30000, 5000, 'i')};
  smart_ptr<CZComponentVirtualFiles> set;
  ASSERT_TRUE(createComponentVirtualFiles(set, 0, &FakeDataSource::callback, source.context(),
                                          0, 0));
  // The list is loaded while memory is available, so the failing heap below meets only the read
  // and its caching.
  ASSERT_EQ(set->getFileCount(), 1u);
  std::string got(5000, '\0');
  source.reserveLog(16);
  bool read = false;
  {
    failing_heap::FailingAllocations failing(0);
    read = set->readFile(0, got.data(), 0, 5000, kMaskEverything);
  }
  EXPECT_TRUE(read);
  EXPECT_TRUE(got == source.items[0].bytes);
  CADynArray<ByteRange> cached;
  ASSERT_TRUE(set->getFileExtents(0, cached, kPatchCache));
  EXPECT_EQ(cached.getCount(), 0u);
  // With memory again the bytes are kept.
  ASSERT_TRUE(set->readFile(0, got.data(), 0, 5000, kMaskEverything));
  ASSERT_TRUE(set->getFileExtents(0, cached, kPatchCache));
  EXPECT_EQ(cached.getCount(), 1u);
}

// The byte layer when the heap refuses its bounce buffer: partial sectors fail
// with the out-of-memory error and touch nothing, whole sectors need no
// buffer and still go through.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "platform/sectorio.h"
#include "support/failing_heap.h"
#include "support/image_sector_io.h"

namespace {

struct HeapCase {
  const char* name;
  bool write;
  uint64_t offset;
  uint32_t length;
  uint32_t expectedBytes;
  uint32_t expectedError;
};

const HeapCase kCases[] = {
    {"read inside a sector", false, 5, 10, 0, ERROR_NOT_ENOUGH_MEMORY},
    {"write inside a sector", true, 5, 10, 0, ERROR_NOT_ENOUGH_MEMORY},
    {"read of whole sectors and a tail", false, 512, 1024 + 7, 1024, ERROR_NOT_ENOUGH_MEMORY},
    {"write of whole sectors and a tail", true, 512, 1024 + 7, 1024, ERROR_NOT_ENOUGH_MEMORY},
    {"read of whole sectors", false, 1024, 1024, 1024, 0},
    {"write of whole sectors", true, 1024, 1024, 1024, 0},
};

TEST(SectorByteLayerHeap, OnlyPartialSectorsNeedTheBounceBuffer) {
  const std::string path = std::string(SV_TESTDATA_DIR) + "/sectorio_heap.img";
  const std::wstring widePath(path.begin(), path.end());
  std::vector<uint8_t> original(8 * 512);
  for (size_t i = 0; i < original.size(); ++i) original[i] = uint8_t(i * 7 + i / 512);

  for (const HeapCase& c : kCases) {
    SCOPED_TRACE(c.name);
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fwrite(original.data(), 1, original.size(), f), original.size());
    fclose(f);

    std::vector<uint8_t> buffer(c.length, 0xEE);
    uint32_t done = 0;
    uint32_t error = 12345;
    {
      ImageFileSectorIO io(widePath.c_str(), true);
      ASSERT_EQ(io.getState(), kSimpleIoReady);
      failing_heap::HeapFaults faults;
      faults.failAbove = 4096;
      failing_heap::underHeap(faults, [&] {
        done = c.write ? io.writeBytes(buffer.data(), c.offset, c.length, &error)
                       : io.readBytes(buffer.data(), c.offset, c.length, &error);
      });
    }
    EXPECT_EQ(done, c.expectedBytes);
    EXPECT_EQ(error, c.expectedError);

    std::vector<uint8_t> model = original;
    if (c.write) memset(model.data() + c.offset, 0xEE, done);
    std::vector<uint8_t> after(original.size() + 1);
    f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    after.resize(fread(after.data(), 1, after.size(), f));
    fclose(f);
    EXPECT_TRUE(after == model);
    if (!c.write) {
      EXPECT_EQ(memcmp(buffer.data(), original.data() + c.offset, done), 0);
    }
  }
  remove(path.c_str());
}

}  // namespace

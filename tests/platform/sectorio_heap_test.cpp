// The byte layer when the heap refuses its bounce buffers: partial sectors,
// and whole sectors from a caller's buffer off the sector boundary, fail
// with the out-of-memory error and touch nothing; whole sectors of an
// aligned buffer need no bounce buffer and still go through; a heap that
// refuses a bounce buffer of a whole piece but grants one of a sector moves
// the sectors one at a time.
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
  uint32_t misalignment;  // of the caller's buffer from a 512-byte boundary
  size_t failAbove;       // heap requests above this many bytes fail
  uint32_t expectedBytes;
  uint32_t expectedError;
};

// A bounce buffer of n sectors asks for n x 512 + 4095 bytes.
const HeapCase kCases[] = {
    {"read inside a sector", false, 5, 10, 0, 4096, 0, ERROR_NOT_ENOUGH_MEMORY},
    {"write inside a sector", true, 5, 10, 0, 4096, 0, ERROR_NOT_ENOUGH_MEMORY},
    {"read of whole sectors and a tail", false, 512, 1024 + 7, 0, 4096, 1024,
     ERROR_NOT_ENOUGH_MEMORY},
    {"write of whole sectors and a tail", true, 512, 1024 + 7, 0, 4096, 1024,
     ERROR_NOT_ENOUGH_MEMORY},
    {"read of whole sectors", false, 1024, 1024, 0, 4096, 1024, 0},
    {"write of whole sectors", true, 1024, 1024, 0, 4096, 1024, 0},
    {"read of whole sectors, misaligned", false, 1024, 1024, 8, 4096, 0,
     ERROR_NOT_ENOUGH_MEMORY},
    {"write of whole sectors, misaligned", true, 1024, 1024, 8, 4096, 0,
     ERROR_NOT_ENOUGH_MEMORY},
    {"read, misaligned, one sector at a time", false, 1024, 2048, 1, 5000, 2048, 0},
    {"write, misaligned, one sector at a time", true, 1024, 2048, 1, 5000, 2048, 0},
};

TEST(SectorByteLayerHeap, RefusedBounceBuffersFailOnlyTheTransfersThatNeedThem) {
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

    std::vector<uint8_t> storage(c.length + 1024, 0xEE);
    const uintptr_t start = uintptr_t(storage.data());
    uint8_t* buffer = reinterpret_cast<uint8_t*>((start + 511) / 512 * 512 + c.misalignment);
    uint32_t done = 0;
    uint32_t error = 12345;
    {
      ImageFileSectorIO io(widePath.c_str(), true);
      ASSERT_EQ(io.getState(), kSimpleIoReady);
      failing_heap::HeapFaults faults;
      faults.failAbove = c.failAbove;
      failing_heap::underHeap(faults, [&] {
        done = c.write ? io.writeBytes(buffer, c.offset, c.length, &error)
                       : io.readBytes(buffer, c.offset, c.length, &error);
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
      EXPECT_EQ(memcmp(buffer, original.data() + c.offset, done), 0);
    }
  }
  remove(path.c_str());
}

}  // namespace

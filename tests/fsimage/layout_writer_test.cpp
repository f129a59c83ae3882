// The test-side layout writer: it must lay extents out exactly as the image
// stream does, or the peer tools would judge images the program never makes.
#include "support/layout_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fsimage/builder.h"

namespace {

// A builder that reports a fixed list of extents with chosen geometry.
class ListedLayout : public CZSimpleFsBuilderStd {
 public:
  // Takes its own copy of the list, but the bytes the extents point to stay the caller's and must
  // outlive the builder.
  ListedLayout(uint32_t blockSize, uint32_t origin, std::vector<SimpleFsEntry> extents)
      : blockSize_(blockSize), origin_(origin), extents_(std::move(extents)) {}
  uint32_t getFsType() const override { return kFsNone; }
  uint64_t getGeometry(uint32_t selector) const override {
    if (selector == kGeometryBlockSize) return blockSize_;
    if (selector == kGeometryBlockOrigin) return origin_;
    return 0;
  }
  bool build() override { return true; }
  // The position is an index into the list and the result is the next one: two extents give 1, 2,
  // then -1 with out untouched. Only 0 or a returned position may be passed, since the end is
  // tested by equality.
  int64_t getNextExtent(uint64_t position, SimpleFsEntry& out) override {
    if (position == extents_.size()) return -1;
    out = extents_[position];
    return int64_t(position) + 1;
  }

 private:
  uint32_t blockSize_;
  uint32_t origin_;
  std::vector<SimpleFsEntry> extents_;
};

// Start block of an extent that has no fixed place and follows directly on what was written before
// it.
const uint32_t kNoBlock = 0xFFFFFFFFu;

// With bytes given, there must be at least size of them, because dataLength is set to size; the
// pointer is kept, not the contents.
SimpleFsEntry extent(uint32_t kind, uint32_t startBlock, uint32_t size,
                     const char* bytes = nullptr) {
  SimpleFsEntry e;
  e.clear();
  e.kind = kind;
  e.startBlock = startBlock;
  e.size = size;
  e.data = (uint8_t*)bytes;
  e.dataLength = bytes ? size : 0;
  return e;
}

// File contents: the size's worth of 'f'.
std::string fileBytes(const SimpleFsEntry& e) { return std::string(e.size, 'f'); }

std::string zeros(size_t n) { return std::string(n, '\0'); }

}  // namespace

TEST(LayoutWriter, PlacesExtentsAsTheStream) {
  static const char meta[] = "MMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMM";
  struct Case {
    const char* what;
    uint32_t blockSize;
    uint32_t origin;
    std::vector<SimpleFsEntry> extents;
    bool ok;
    // Compared only when ok is true.
    std::string expected;
  };
  // In the second case block 2 starts at byte 8, so 6 zeros follow "MM"; the 5-byte file ends at
  // 13 and is padded to 16. In the third, block 0 is at byte 512: the 600-byte file gets 1024 -
  // 600 = 424 zeros and ends at 1536, where block 1 begins. Padding by stream position would have
  // gone on to 2048. In the last, the first extent ends at byte 8 but block 1 is at byte 4.
  const Case cases[] = {
      {"a 3000-byte file in 2048-byte blocks is followed by 1096 zeros",
       2048,
       0,
       {extent(kExtentFile, 0, 3000), extent(kExtentBytes, kNoBlock, 4, meta)},
       true,
       std::string(3000, 'f') + zeros(1096) + "MMMM"},
      {"gaps before a start block are zero-filled",
       4,
       0,
       {extent(kExtentBytes, 0, 2, meta), extent(kExtentFile, 2, 5),
        extent(kExtentZero, kNoBlock, 3)},
       true,
       "MM" + zeros(6) + "fffff" + zeros(3) + zeros(3)},
      {"block 0 off a block boundary: files pad by their own size",
       1024,
       512,
       {extent(kExtentBytes, kNoBlock, 40, meta), extent(kExtentZero, kNoBlock, 472),
        extent(kExtentFile, 0, 600), extent(kExtentFile, 1, 10)},
       true,
       std::string(40, 'M') + zeros(472) + std::string(600, 'f') + zeros(424) +
           std::string(10, 'f') + zeros(1014)},
      {"a gap of 65536 bytes is filled",
       1,
       0,
       {extent(kExtentBytes, kNoBlock, 1, meta), extent(kExtentBytes, 65537, 1, meta)},
       true,
       "M" + zeros(65536) + "M"},
      {"a gap of 65537 bytes is an error",
       1,
       0,
       {extent(kExtentBytes, kNoBlock, 1, meta), extent(kExtentBytes, 65538, 1, meta)},
       false,
       ""},
      {"an extent behind the stream position is an error",
       4,
       0,
       {extent(kExtentBytes, 0, 8, meta), extent(kExtentBytes, 1, 4, meta)},
       false,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    smart_ptr<ListedLayout> builder;
    builder.adopt(new ListedLayout(c.blockSize, c.origin, c.extents));
    std::string bytes;
    std::string error;
    EXPECT_EQ(writeLayoutToBytes(*builder, fileBytes, bytes, error), c.ok) << error;
    if (c.ok) {
      // A plain comparison, so that a failure prints the size and not up to 65538 bytes of
      // content.
      EXPECT_TRUE(bytes == c.expected) << "got " << bytes.size() << " bytes";
    }
  }
}

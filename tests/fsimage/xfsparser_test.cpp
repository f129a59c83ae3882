// The XFS recognizer.
//
// tools/make-volume-fixtures.py makes volumes with mkfs.xfs before this
// program runs and writes what xfs_db reports of their superblocks; the
// block size and name read here are compared with that. Damaged
// superblocks are made here from those volumes.
#include <gtest/gtest.h>

#include <string>

#include "base/endian.h"
#include "fsimage/xfsparser.h"
#include "volume_fixtures.h"

namespace {

// This is a writable view of the device's own storage, not a copy, so a changed field is what the
// next recognizer over io reads.
uint8_t* bytesOf(BufferSectorIO& io) { return reinterpret_cast<uint8_t*>(&io.bytes[0]); }

TEST(XfsFixtures, BlockSizeAndNameMatchXfsDb) {
  const auto rows = volumeRows("xfs");
  // An empty table would let the loop below pass without checking anything, so too few rows ends
  // the test here.
  ASSERT_GE(rows.size(), 3u) << "no fixture table from make-volume-fixtures.py";
  for (const auto& r : rows) {
    SCOPED_TRACE(r[1]);
    BufferSectorIO io = volumeDevice(r[1], 64 * 1024);
    auto parser = parserOver(createXFSParser, io);
    EXPECT_EQ(parser->getFsType(), kFsXfs);
    EXPECT_EQ(parser->getClusterSize(), fieldNumber(r[2]));
    auto& xfs = static_cast<CZSimpleXFSParser&>(*parser);
    EXPECT_EQ(xfs.info().sectorSize, fieldNumber(r[3]));
    EXPECT_EQ(xfs.info().dataBlocks, fieldNumber(r[4]));
    EXPECT_EQ(labelOf(*parser), fieldLabel(r[5]));
    EXPECT_EQ(parser->getDataOffset(), 0u);
    EXPECT_EQ(parser->getUnitSize(), 512u);
    // The recognizer only reads: renaming is refused, and the write count shows that the refused
    // call did not reach the device.
    EXPECT_FALSE(parser->setLabel("x"));
    EXPECT_EQ(io.writes, 0u);
  }
}

// Groups that cover the data blocks at least once and at most twice pass.
TEST(XfsSuperblock, GroupsMustCoverTheDataBlocks) {
  // Four groups of 300 hold 1200 blocks, between 1000 and 2000, and pass; 249 gives 996 and 501
  // gives 2004, one step outside either end. In the rows with a nonzero group size, groupLog is
  // that size's base-2 logarithm rounded up (300 gives 9, as 2^9 is 512), so the refusal comes
  // from the block count and not from the logarithm.
  struct Case {
    uint64_t dataBlocks;
    uint32_t groupBlocks, groups, groupLog;
    bool accepted;
  } cases[] = {
      {1000, 300, 4, 9, true},   {1000, 600, 4, 10, false}, {1000, 250, 4, 8, true},
      {1000, 249, 4, 8, false},  {1000, 500, 4, 9, true},   {1000, 501, 4, 9, false},
      {1000, 300, 0, 9, false},  {1000, 0, 4, 0, false},
  };
  BufferSectorIO io = volumeDevice("x_4k", 4096);
  uint8_t* s = bytesOf(io);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.groupBlocks * uint64_t(c.groups));
    // The four fields are overwritten on each pass, so one buffer can serve all cases without a
    // value carrying over.
    writeBe64(s + 8, c.dataBlocks);
    writeBe32(s + 84, c.groupBlocks);
    writeBe32(s + 88, c.groups);
    s[124] = uint8_t(c.groupLog);
    XfsVolumeInfo info;
    EXPECT_EQ(readXfsSuperblock(s, info), c.accepted);
  }
}

TEST(XfsSuperblock, DamagedFieldsAreRefused) {
  struct Case {
    const char* what;
    uint32_t offset;
    uint32_t width;  // 1, 2, 4 or 8
    // The value is held in 64 bits and cut to the field's width when it is stored.
    uint64_t value;
  } cases[] = {
      {"magic", 0, 4, 0x58465342 + 1}, {"block size 256", 4, 4, 256},
      {"block size 2 MiB", 4, 4, 0x200000}, {"sector size 256", 102, 2, 256},
      {"sector size 32 KiB", 102, 2, 0x8000}, {"no data blocks", 8, 8, 0},
      {"no inode size", 104, 2, 0},        {"no inodes per block", 106, 2, 0},
      {"group log 0", 124, 1, 0},          {"group log 255", 124, 1, 255},
      {"group log too small", 124, 1, 3},  {"inode log 0", 123, 1, 0},
      {"inode log 200", 123, 1, 200},      {"inode log too large", 123, 1, 9},
      {"no root inode", 56, 8, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BufferSectorIO io = volumeDevice("x_4k", 64 * 1024);
    // The untouched volume has to be recognized first; otherwise the refusal below would not show
    // that the changed field caused it. The device is made anew for each case, so one damage does
    // not hide another.
    ASSERT_EQ(parserOver(createXFSParser, io)->getFsType(), kFsXfs);
    uint8_t* s = bytesOf(io);
    switch (c.width) {
      case 1: s[c.offset] = uint8_t(c.value); break;
      case 2: writeBe16(s + c.offset, uint16_t(c.value)); break;
      case 4: writeBe32(s + c.offset, uint32_t(c.value)); break;
      default: writeBe64(s + c.offset, c.value); break;
    }
    auto parser = parserOver(createXFSParser, io);
    EXPECT_EQ(parser->getFsType(), kFsNone);
    EXPECT_EQ(labelOf(*parser), "<none>");
  }
}

TEST(XfsSuperblock, ShortGivenBytesAreReadThroughTheDevice) {
  BufferSectorIO io = volumeDevice("x_1k", 64 * 1024);
  // 263 bytes are less than a sector, so the recognizer fetches the superblock itself, with a
  // single device read.
  CZSimpleXFSParser read(&io, reinterpret_cast<const uint8_t*>(io.bytes.data()), 263);
  EXPECT_EQ(read.getFsType(), kFsXfs);
  EXPECT_EQ(io.reads, 1u);
  // Six characters and their terminator exactly fill the seven bytes offered.
  EXPECT_EQ(labelOf(read, 7), "twelve");
  // With the limit one byte short of a 512-byte sector and no bytes given, there is nothing to
  // recognize and the type stays kFsNone.
  io.readLimit = 511;
  EXPECT_EQ(CZSimpleXFSParser(&io, nullptr, 0).getFsType(), kFsNone);
}

}  // namespace

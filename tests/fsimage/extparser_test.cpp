// The Ext2/3/4 recognizer.
//
// tools/make-volume-fixtures.py makes volumes with mkfs.ext2/3/4 before this
// program runs (several feature sets, and 1 KiB-block volumes that end just
// past a whole number of groups) and writes what dumpe2fs -h reports of
// them; every type, size and label read here is compared with that.
// Damaged superblocks are made here from those volumes, one field at a time.
#include <gtest/gtest.h>

#include <string>

#include "base/endian.h"
#include "fsimage/extparser.h"
#include "volume_fixtures.h"

namespace {

const uint32_t kSb = 1024;

uint8_t* bytesOf(BufferSectorIO& io) { return reinterpret_cast<uint8_t*>(&io.bytes[0]); }

TEST(ExtFixtures, TypeSizesAndLabelsMatchDumpe2fs) {
  const auto rows = volumeRows("ext");
  ASSERT_GE(rows.size(), 20u) << "no fixture table from make-volume-fixtures.py";
  for (const auto& r : rows) {
    SCOPED_TRACE(r[1]);
    BufferSectorIO io = volumeDevice(r[1], 64 * 1024);
    auto parser = parserOver(createExt2Parser, io);
    const uint32_t want = fieldNumber(r[2]) == 4   ? kFsExt4
                          : fieldNumber(r[2]) == 3 ? kFsExt3
                                                   : kFsExt2;
    EXPECT_EQ(parser->getFsType(), want);
    EXPECT_EQ(parser->getClusterSize(), fieldNumber(r[3]));
    auto& ext = static_cast<CZSimpleExt2Parser&>(*parser);
    EXPECT_EQ(ext.info().blockCount, fieldNumber(r[4]));
    EXPECT_EQ(parser->getDataOffset(), 0u);
    EXPECT_EQ(parser->getUnitSize(), 512u);
    EXPECT_EQ(labelOf(*parser), fieldLabel(r[6]));
    EXPECT_FALSE(parser->setLabel("x"));
    EXPECT_EQ(parser->findRootFileChain(reinterpret_cast<const uint8_t*>("A          "),
                                        nullptr, 0), -1);
    EXPECT_EQ(io.writes, 0u);
  }
}

// With only the first 2048 bytes given the superblock comes through the
// device; a device that ends inside it refuses.
TEST(ExtSuperblock, ReadThroughTheDeviceWhenNotGiven) {
  BufferSectorIO io = volumeDevice("e4_4k", 64 * 1024);
  CZSimpleExt2Parser read(&io, reinterpret_cast<const uint8_t*>(io.bytes.data()), 2047);
  EXPECT_EQ(read.getFsType(), kFsExt4);
  EXPECT_EQ(io.reads, 1u);
  io.readLimit = 2000;
  CZSimpleExt2Parser shortRead(&io, nullptr, 0);
  EXPECT_EQ(shortRead.getFsType(), kFsNone);
}

TEST(ExtSuperblock, LabelIsCutToTheCapacity) {
  BufferSectorIO io = volumeDevice("e2_4k", 64 * 1024);
  auto parser = parserOver(createExt2Parser, io);
  ASSERT_EQ(labelOf(*parser), "backup");
  EXPECT_EQ(labelOf(*parser, 4), "bac");
  EXPECT_EQ(labelOf(*parser, 1), "");
  EXPECT_FALSE(parser->getLabel(nullptr, 10));
  char one = 'x';
  EXPECT_FALSE(parser->getLabel(&one, 0));
  // A name of all 16 bytes has no NUL of its own.
  BufferSectorIO full = volumeDevice("e2_label16", 64 * 1024);
  EXPECT_EQ(labelOf(*parserOver(createExt2Parser, full)), "sixteen-bytes-ok");
}

// The 64bit feature adds the high half of the block count; without it (or
// at revision 0) the high field is not read.
TEST(ExtSuperblock, SixtyFourBitBlockCount) {
  BufferSectorIO io = volumeDevice("e4_64bit", 64 * 1024);
  uint8_t* s = bytesOf(io) + kSb;
  ASSERT_TRUE(readLe32(s + 96) & 0x80);
  const uint32_t low = readLe32(s + 4);
  writeLe32(s + 336, 3);
  // The group count must still agree with the inodes' count of groups.
  const uint64_t blocks = (uint64_t(3) << 32) | low;
  const uint64_t groups = (blocks - readLe32(s + 20) + readLe32(s + 32) - 1) / readLe32(s + 32);
  writeLe32(s + 40, 1);
  writeLe32(s, uint32_t(groups));
  ExtVolumeInfo info;
  ASSERT_TRUE(readExtSuperblock(s, info));
  EXPECT_EQ(info.blockCount, blocks);
  EXPECT_EQ(info.groupCount, groups);
  writeLe32(s + 96, readLe32(s + 96) & ~0x80u);
  EXPECT_FALSE(readExtSuperblock(s, info));
}

TEST(ExtSuperblock, DamagedFieldsAreRefused) {
  struct Case {
    const char* what;
    uint32_t offset;
    uint32_t width;  // 2 or 4
    uint32_t value;
  } cases[] = {
      {"magic", 56, 2, 0xEF54},
      {"huge block shift", 24, 4, 0xFFFFFFFF},
      {"block shift 7", 24, 4, 7},
      {"no blocks", 4, 4, 0},
      {"no inodes", 0, 4, 0},
      {"no blocks per group", 32, 4, 0},
      {"no inodes per group", 40, 4, 0},
      {"group counts disagree", 40, 4, 1},
      {"first data block past the end", 20, 4, 0xFFFFFFF0},
      {"unknown incompatible feature", 96, 4, 0x20000 | 0x2C2},
      {"incompatible bit 0x800", 96, 4, 0x800 | 0x2C2},
      {"no first inode", 84, 4, 0},
      {"no inode size", 88, 2, 0},
      {"group number past the groups", 90, 2, 0xFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BufferSectorIO io = volumeDevice("e4_4k", 64 * 1024);
    uint8_t* s = bytesOf(io) + kSb;
    ASSERT_EQ(parserOver(createExt2Parser, io)->getFsType(), kFsExt4);
    if (c.width == 2) {
      writeLe16(s + c.offset, uint16_t(c.value));
    } else {
      writeLe32(s + c.offset, c.value);
    }
    auto parser = parserOver(createExt2Parser, io);
    EXPECT_EQ(parser->getFsType(), kFsNone);
    EXPECT_EQ(labelOf(*parser), "<none>");
  }
}

TEST(ExtSuperblock, FeaturesChooseTheType) {
  struct Case {
    uint32_t compat;
    uint32_t incompat;
    uint32_t type;
  } cases[] = {
      {0, 0x2, kFsExt2},     {0x4, 0x2, kFsExt3},   {0x4, 0x42, kFsExt4},
      {0, 0x80 | 0x2, kFsExt4}, {0, 0x100, kFsExt4}, {0x4, 0x200, kFsExt4},
      {0, 0x10, kFsExt2},
  };
  BufferSectorIO io = volumeDevice("e2_4k", 64 * 1024);
  uint8_t* s = bytesOf(io) + kSb;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.incompat);
    writeLe32(s + 92, c.compat);
    writeLe32(s + 96, c.incompat);
    // The 64bit feature reads the high half; keep it zero.
    writeLe32(s + 336, 0);
    ExtVolumeInfo info;
    ASSERT_TRUE(readExtSuperblock(s, info));
    EXPECT_EQ(info.type, c.type);
  }
}

// 1 KiB-block volumes count groups from block 1: 8192 k + 1 blocks fill k
// groups of 8192, the count a volume with k groups' inodes has.
TEST(ExtSuperblock, GroupsCountFromTheFirstDataBlock) {
  int full = 0;
  for (const auto& r : volumeRows("ext")) {
    if (r[1].rfind("e1k_full", 0) != 0) continue;
    SCOPED_TRACE(r[1]);
    ++full;
    BufferSectorIO io = volumeDevice(r[1], 64 * 1024);
    uint8_t* s = bytesOf(io) + kSb;
    ASSERT_EQ(readLe32(s + 20), 1u);
    ASSERT_EQ((fieldNumber(r[4]) - 1) % readLe32(s + 32), 0u);
    ExtVolumeInfo info;
    ASSERT_TRUE(readExtSuperblock(s, info));
    EXPECT_EQ(info.groupCount, fieldNumber(r[5]) / readLe32(s + 40));
  }
  EXPECT_GE(full, 10);
}

}  // namespace

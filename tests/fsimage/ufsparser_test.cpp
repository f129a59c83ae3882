// The UFS1/UFS2 recognizer.
//
// tools/make-volume-fixtures.py makes volumes with makefs -t ffs (versions 1
// and 2) before this program runs and writes the geometry makefs reports;
// the type, fragment size and volume size read here are compared with it.
// Moved and damaged superblocks are made here from those volumes.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "base/endian.h"
#include "fsimage/ufsparser.h"
#include "volume_fixtures.h"

namespace {

const uint32_t kSuperblockBytes = 8192;

uint8_t* bytesOf(BufferSectorIO& io) { return reinterpret_cast<uint8_t*>(&io.bytes[0]); }

// The fixture whole, with its superblock found by magic (makefs puts it at
// 8192).
BufferSectorIO wholeVolume(const std::string& name, uint64_t* at) {
  BufferSectorIO io = volumeDevice(name, 64 << 20);
  *at = 0;
  for (uint64_t candidate : {8192u, 65536u}) {
    const uint32_t magic = readLe32(bytesOf(io) + candidate + 1372);
    if (magic == 0x011954 || magic == 0x19540119) *at = candidate;
  }
  return io;
}

TEST(UfsFixtures, GeometryMatchesMakefs) {
  const auto rows = volumeRows("ufs");
  ASSERT_GE(rows.size(), 4u) << "no fixture table from make-volume-fixtures.py";
  for (const auto& r : rows) {
    SCOPED_TRACE(r[1]);
    uint64_t at = 0;
    BufferSectorIO io = wholeVolume(r[1], &at);
    auto parser = parserOver(createUFSParser, io);
    EXPECT_EQ(parser->getFsType(), fieldNumber(r[2]) == 2 ? kFsUfs2 : kFsUfs1);
    EXPECT_EQ(parser->getClusterSize(), fieldNumber(r[3]));
    auto& ufs = static_cast<CZSimpleUFSParser&>(*parser);
    EXPECT_EQ(ufs.info().blockSize, fieldNumber(r[4]));
    EXPECT_EQ(ufs.info().volumeSize, fieldNumber(r[5]));
    EXPECT_EQ(ufs.info().superblockOffset, at);
    EXPECT_EQ(parser->getDataOffset(), 0u);
    EXPECT_EQ(parser->getUnitSize(), 512u);
    // makefs writes no volume name.
    EXPECT_EQ(labelOf(*parser), "");
    EXPECT_FALSE(parser->setLabel("x"));
    EXPECT_EQ(io.writes, 0u);
  }
}

// A UFS2 superblock only at 65536 is found there; a 60 KiB volume cannot
// hold that candidate and finds the one at 8192.
TEST(UfsSuperblock, CandidatesInOrderWithinTheVolume) {
  uint64_t at = 0;
  BufferSectorIO io = wholeVolume("u2_16k", &at);
  ASSERT_EQ(at, 8192u);
  std::string superblock = io.bytes.substr(at, kSuperblockBytes);
  memset(bytesOf(io) + at, 0, kSuperblockBytes);
  ASSERT_EQ(parserOver(createUFSParser, io)->getFsType(), kFsNone);
  io.bytes.replace(65536, kSuperblockBytes, superblock);
  auto moved = parserOver(createUFSParser, io);
  EXPECT_EQ(moved->getFsType(), kFsUfs2);
  EXPECT_EQ(static_cast<CZSimpleUFSParser&>(*moved).info().superblockOffset, 65536u);

  // Both copies, the one at 8192 with another fragment size: 65536 wins.
  std::string other = superblock;
  writeLe32(reinterpret_cast<uint8_t*>(&other[0]) + 52, 4096);
  writeLe32(reinterpret_cast<uint8_t*>(&other[0]) + 56, 4);
  io.bytes.replace(8192, kSuperblockBytes, other);
  EXPECT_EQ(parserOver(createUFSParser, io)->getClusterSize(), 2048u);
  // A 60 KiB volume: 65536 + 8192 lies outside, so 8192 is read.
  io.bytes.resize(60 * 1024);
  const uint32_t before = io.reads;
  auto small = parserOver(createUFSParser, io);
  EXPECT_EQ(small->getClusterSize(), 4096u);
  EXPECT_EQ(static_cast<CZSimpleUFSParser&>(*small).info().superblockOffset, 8192u);
  // The probe's own read, then the one candidate that fits before it.
  EXPECT_EQ(io.reads - before, 2u);
  // A device whose reads end early refuses the candidate and goes on.
  io.readLimit = 8192 + 4096;
  EXPECT_EQ(parserOver(createUFSParser, io)->getFsType(), kFsNone);
}

TEST(UfsSuperblock, Labels) {
  uint64_t at = 0;
  BufferSectorIO io = wholeVolume("u2_16k", &at);
  uint8_t* s = bytesOf(io) + at;
  memcpy(s + 680, "UFS2 NAME", 9);
  EXPECT_EQ(labelOf(*parserOver(createUFSParser, io)), "UFS2 NAME");
  EXPECT_EQ(labelOf(*parserOver(createUFSParser, io), 5), "UFS2");
  memset(s + 680, 'A', 32);
  EXPECT_EQ(labelOf(*parserOver(createUFSParser, io)), std::string(32, 'A'));

  BufferSectorIO one = wholeVolume("u1_8k", &at);
  uint8_t* s1 = bytesOf(one) + at;
  struct Case {
    const char* bytes;
    uint32_t length;
    const char* label;
  } cases[] = {
      {"OLDNAME", 7, "OLDNAME"},
      {"\x01NAME", 5, ""},
      {"TWO\0PARTS", 9, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    memset(s1 + 680, 0, 32);
    memcpy(s1 + 680, c.bytes, c.length);
    EXPECT_EQ(labelOf(*parserOver(createUFSParser, one)), c.label);
  }
}

TEST(UfsSuperblock, DamagedFieldsAreRefused) {
  struct Case {
    const char* what;
    uint32_t offset;
    uint32_t value;
  } cases[] = {
      {"magic", 1372, 0x011955},        {"fragment 64", 52, 64},
      {"fragment 0", 52, 0},            {"block 128 KiB", 48, 0x20000},
      {"block below fragment", 48, 1024}, {"fragments per block", 56, 3},
      {"huge fragment", 52, 0x80000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint64_t at = 0;
    BufferSectorIO io = wholeVolume("u2_16k", &at);
    writeLe32(bytesOf(io) + at + c.offset, c.value);
    EXPECT_EQ(parserOver(createUFSParser, io)->getFsType(), kFsNone);
  }
  // A size in fragments whose bytes do not fit 64 bits.
  uint64_t at = 0;
  BufferSectorIO io = wholeVolume("u2_16k", &at);
  writeLe64(bytesOf(io) + at + 1080, UINT64_MAX / 2);
  EXPECT_EQ(parserOver(createUFSParser, io)->getFsType(), kFsNone);
}

}  // namespace

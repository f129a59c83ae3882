// The HFS recognizer: classic HFS, HFS+ and HFSX, and HFS+ inside a classic
// wrapper.
//
// tools/make-volume-fixtures.py makes classic volumes with hformat (their
// names as hmount reports them) and HFS+ volumes cut out of xorriso
// -hfsplus images at the partition offset xorriso reports, with the block
// size asked of it; the types, sizes and names read here are compared with
// those. Wrappers, HFSX headers and damaged catalogs are made here from
// those volumes.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "base/endian.h"
#include "fsimage/hfsparser.h"
#include "volume_fixtures.h"

namespace {

const uint32_t kHeader = 1024;

uint8_t* bytesOf(BufferSectorIO& io) { return reinterpret_cast<uint8_t*>(&io.bytes[0]); }

// A big-endian field of width 2 or 4.
void writeBeField(uint8_t* at, uint32_t width, uint32_t value) {
  if (width == 2) {
    writeBe16(at, uint16_t(value));
  } else {
    writeBe32(at, value);
  }
}

// The catalog file's first bytes in a plain HFS+ volume (its first extent).
uint8_t* catalogOf(BufferSectorIO& io) {
  const uint8_t* h = bytesOf(io) + kHeader;
  return bytesOf(io) + uint64_t(readBe32(h + 288)) * readBe32(h + 40);
}

TEST(HfsFixtures, ClassicVolumesMatchHformat) {
  const auto rows = volumeRows("hfs");
  ASSERT_GE(rows.size(), 3u) << "no fixture table from make-volume-fixtures.py";
  for (const auto& r : rows) {
    SCOPED_TRACE(r[1]);
    BufferSectorIO io = volumeDevice(r[1], 64 * 1024);
    auto parser = parserOver(createHfsParser, io);
    EXPECT_EQ(parser->getFsType(), kFsHfs);
    EXPECT_EQ(parser->getClusterSize(), fieldNumber(r[2]));
    EXPECT_EQ(parser->getDataOffset(), fieldNumber(r[3]));
    auto& hfs = static_cast<CZSimpleHfsParser&>(*parser);
    EXPECT_EQ(hfs.info().volumeSize, fieldNumber(r[4]));
    // hformat leaves the volume cleanly unmounted and without a wrapper.
    EXPECT_EQ(hfs.info().flags, 0u);
    EXPECT_EQ(labelOf(*parser), fieldLabel(r[5]));
    EXPECT_EQ(labelOf(*parser, 4), fieldLabel(r[5]).substr(0, 3));
    EXPECT_EQ(parser->getUnitSize(), 512u);
    EXPECT_FALSE(parser->setLabel("x"));
    EXPECT_EQ(parser->findRootFileChain(reinterpret_cast<const uint8_t*>("A          "),
                                        nullptr, 0), -1);
    EXPECT_EQ(io.writes, 0u);
  }
}

TEST(HfsFixtures, HfsPlusVolumesMatchXorriso) {
  const auto rows = volumeRows("hfsplus");
  ASSERT_GE(rows.size(), 2u) << "no fixture table from make-volume-fixtures.py";
  for (const auto& r : rows) {
    SCOPED_TRACE(r[1]);
    BufferSectorIO io = volumeDevice(r[1]);
    auto parser = parserOver(createHfsParser, io);
    EXPECT_EQ(parser->getFsType(), kFsHfsPlus);
    EXPECT_EQ(parser->getClusterSize(), fieldNumber(r[2]));
    EXPECT_EQ(parser->getDataOffset(), 0u);
    EXPECT_EQ(parser->getUnitSize(), 1024u);
    auto& hfs = static_cast<CZSimpleHfsParser&>(*parser);
    EXPECT_EQ(hfs.info().flags & (kHfsPlusHeader | kHfsX | kHfsEmbedded), uint32_t(kHfsPlusHeader));
    EXPECT_EQ(hfs.info().volumeSize, io.bytes.size());
    EXPECT_EQ(labelOf(*parser), fieldLabel(r[3]));
    EXPECT_EQ(labelOf(*parser, 5), fieldLabel(r[3]).substr(0, 4));
    EXPECT_EQ(io.writes, 0u);

    // "HX" (HFSX) is the same type.
    bytesOf(io)[kHeader + 1] = 'X';
    auto hfsx = parserOver(createHfsParser, io);
    EXPECT_EQ(hfsx->getFsType(), kFsHfsPlus);
    EXPECT_EQ(static_cast<CZSimpleHfsParser&>(*hfsx).info().flags & 0x11u, 0x11u);
    EXPECT_EQ(labelOf(*hfsx), fieldLabel(r[3]));
  }
}

TEST(HfsPlusHeader, AttributesGiveTheFlags) {
  struct Case {
    uint32_t attributes;
    uint32_t flags;
  } cases[] = {
      {0x100, 0x01}, {0x000, 0x05}, {0x900, 0x05}, {0x2100, 0x21}, {0x2800, 0x25},
  };
  BufferSectorIO io = volumeDevice("hp_512");
  uint8_t* h = bytesOf(io) + kHeader;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attributes);
    writeBe32(h + 4, c.attributes);
    HfsVolumeInfo info;
    ASSERT_TRUE(readHfsPlusHeader(h, info));
    EXPECT_EQ(info.flags, c.flags);
  }
}

TEST(HfsPlusHeader, DamagedFieldsAreRefused) {
  struct Case {
    const char* what;
    uint32_t offset;
    uint32_t width;
    uint32_t value;
  } cases[] = {
      {"signature", 0, 2, 0x482C},        {"version 0", 2, 2, 0},
      {"version 11", 2, 2, 11},           {"block size 255", 40, 4, 255},
      {"block size 1 MiB", 40, 4, 0x100000}, {"more free than total", 48, 4, 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BufferSectorIO io = volumeDevice("hp_512");
    uint8_t* h = bytesOf(io) + kHeader;
    writeBeField(h + c.offset, c.width, c.value);
    EXPECT_EQ(parserOver(createHfsParser, io)->getFsType(), kFsNone);
  }
  // Fewer than 1536 bytes cannot hold the header.
  BufferSectorIO io = volumeDevice("hp_512");
  CZSimpleHfsParser tooShort(&io, reinterpret_cast<const uint8_t*>(io.bytes.data()), 1535);
  EXPECT_EQ(tooShort.getFsType(), kFsNone);
  CZSimpleHfsParser enough(&io, reinterpret_cast<const uint8_t*>(io.bytes.data()), 1536);
  EXPECT_EQ(enough.getFsType(), kFsHfsPlus);
}

TEST(HfsClassic, DamagedFieldsAreRefused) {
  struct Case {
    const char* what;
    uint32_t offset;
    uint32_t width;
    uint32_t value;
  } cases[] = {
      {"signature", 0, 2, 0x4245},           {"block size 255", 20, 4, 255},
      {"block size too large", 20, 4, 34000001}, {"more free than blocks", 34, 2, 0xFFFF},
      {"first block inside the bitmap", 28, 2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BufferSectorIO io = volumeDevice("h_4m", 64 * 1024);
    uint8_t* m = bytesOf(io) + kHeader;
    writeBeField(m + c.offset, c.width, c.value);
    EXPECT_EQ(parserOver(createHfsParser, io)->getFsType(), kFsNone);
  }
  BufferSectorIO io = volumeDevice("h_4m", 64 * 1024);
  uint8_t* m = bytesOf(io) + kHeader;
  m[36] = 28;
  EXPECT_EQ(parserOver(createHfsParser, io)->getFsType(), kFsNone);
  m[36] = 27;
  EXPECT_EQ(parserOver(createHfsParser, io)->getFsType(), kFsHfs);
  writeBe16(m + 10, 0);
  auto dirty = parserOver(createHfsParser, io);
  EXPECT_EQ(static_cast<CZSimpleHfsParser&>(*dirty).info().flags, uint32_t(kHfsNotClean));
}

// A classic wrapper of 50 blocks of 512 bytes, its first block at sector 4,
// holding the HFS+ fixture from block 10 on.
std::string wrapperAround(const std::string& inner, uint16_t start, uint16_t count) {
  std::string volume(14 * 512 + inner.size(), '\0');
  uint8_t* m = reinterpret_cast<uint8_t*>(&volume[0]) + kHeader;
  writeBe16(m, 0x4244);
  writeBe16(m + 10, 0x100);
  writeBe16(m + 14, 3);
  writeBe16(m + 18, 50);
  writeBe32(m + 20, 512);
  writeBe16(m + 28, 4);
  memcpy(m + 36, "\x07Wrapper", 8);
  writeBe16(m + 124, 0x482B);
  writeBe16(m + 126, start);
  writeBe16(m + 128, count);
  volume.replace(14 * 512, inner.size(), inner);
  return volume;
}

TEST(HfsWrapper, EmbeddedVolumeReplacesTheWrapper) {
  const std::string inner = volumeDevice("hp_512").bytes;
  ASSERT_FALSE(inner.empty());
  BufferSectorIO io(wrapperAround(inner, 10, 28));
  auto parser = parserOver(createHfsParser, io);
  EXPECT_EQ(parser->getFsType(), kFsHfsPlus);
  EXPECT_EQ(parser->getDataOffset(), 14u * 512);
  EXPECT_EQ(parser->getClusterSize(), 512u);
  const uint32_t flags = static_cast<CZSimpleHfsParser&>(*parser).info().flags;
  EXPECT_EQ(flags & (kHfsPlusHeader | kHfsEmbedded), uint32_t(kHfsPlusHeader | kHfsEmbedded));
  EXPECT_EQ(labelOf(*parser), "PlusVol");

  // An embedded header that does not check out keeps the wrapper's record.
  BufferSectorIO broken(wrapperAround(std::string(inner.size(), '\0'), 10, 28));
  auto wrapper = parserOver(createHfsParser, broken);
  EXPECT_EQ(wrapper->getFsType(), kFsHfs);
  EXPECT_EQ(wrapper->getDataOffset(), 4u * 512);
  EXPECT_EQ(static_cast<CZSimpleHfsParser&>(*wrapper).info().flags, uint32_t(kHfsEmbedded));
  EXPECT_EQ(labelOf(*wrapper), "Wrapper");
  // A start past the wrapper's blocks, or no blocks, is no embedded volume.
  BufferSectorIO past(wrapperAround(inner, 50, 28));
  EXPECT_EQ(static_cast<CZSimpleHfsParser&>(*parserOver(createHfsParser, past)).info().flags,
            0u);
  BufferSectorIO empty(wrapperAround(inner, 10, 0));
  EXPECT_EQ(parserOver(createHfsParser, empty)->getFsType(), kFsHfs);
  // A read of the embedded header that comes back short keeps the wrapper.
  BufferSectorIO cut(wrapperAround(inner, 10, 28));
  cut.readLimit = 14 * 512 + 1024 + 100;
  EXPECT_EQ(parserOver(createHfsParser, cut)->getFsType(), kFsHfs);
}

// Turns hp_512's root (node 1, 1024 bytes) into an index node whose first
// record has a key of keyLength bytes (parent ID 5, no name) and, when it
// fits, the child pointer after it.
void makeIndexRoot(uint8_t* catalog, uint16_t keyLength, uint32_t child) {
  uint8_t* n = catalog + 1024;
  n[8] = 0;
  writeBe16(n + 14, keyLength);
  writeBe32(n + 16, 5);
  writeBe16(n + 20, 0);
  if (16u + keyLength + 4 <= 1024) writeBe32(n + 16 + keyLength, child);
}

// Catalog damage, made in hp_512's catalog (node size 1024, its root a leaf
// at node 1): each case must end the walk with no label, and none may read
// outside the node or loop.
TEST(HfsCatalog, DamagedTreesGiveNoLabel) {
  struct Case {
    const char* what;
    void (*damage)(uint8_t* catalog, uint8_t* header);
  } cases[] = {
      {"header node kind", [](uint8_t* c, uint8_t*) { c[8] = 0; }},
      {"node size 256", [](uint8_t* c, uint8_t*) { writeBe16(c + 32, 256); }},
      {"node size 32 KiB", [](uint8_t* c, uint8_t*) { writeBe16(c + 32, 0x8000); }},
      {"no root", [](uint8_t* c, uint8_t*) { writeBe32(c + 16, 0); }},
      {"root past the catalog", [](uint8_t* c, uint8_t*) { writeBe32(c + 16, 0xFFFFFFFF); }},
      {"root kind positive", [](uint8_t* c, uint8_t*) { c[1024 + 8] = 2; }},
      {"key length 5", [](uint8_t* c, uint8_t*) { writeBe16(c + 1024 + 14, 5); }},
      {"key longer than the node", [](uint8_t* c, uint8_t*) { writeBe16(c + 1024 + 14, 0xFFFF); }},
      {"name longer than 255", [](uint8_t* c, uint8_t*) { writeBe16(c + 1024 + 20, 256); }},
      {"name longer than its key", [](uint8_t* c, uint8_t*) { writeBe16(c + 1024 + 20, 8); }},
      {"leaf without the root folder",
       [](uint8_t* c, uint8_t*) { writeBe32(c + 1024 + 16, 2); }},
      {"index node pointing at itself", [](uint8_t* c, uint8_t*) { makeIndexRoot(c, 6, 1); }},
      {"index pointer 0", [](uint8_t* c, uint8_t*) { makeIndexRoot(c, 6, 0); }},
      {"index pointer past the node",
       [](uint8_t* c, uint8_t*) { makeIndexRoot(c, 1024 - 16 - 2, 1); }},
      {"no catalog extent", [](uint8_t*, uint8_t* h) { writeBe32(h + 292, 0); }},
      {"catalog extent past the device",
       [](uint8_t*, uint8_t* h) { writeBe32(h + 288, 0x7FFFFFFF); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BufferSectorIO io = volumeDevice("hp_512");
    c.damage(catalogOf(io), bytesOf(io) + kHeader);
    auto parser = parserOver(createHfsParser, io);
    ASSERT_EQ(parser->getFsType(), kFsHfsPlus);
    EXPECT_EQ(labelOf(*parser), "<none>");
    EXPECT_LT(io.reads, 40u);
  }
}

// A two-level tree: with a node size of 512, node 1 becomes an index node
// whose one record leads to node 2, the first half of the original leaf.
TEST(HfsCatalog, IndexNodesLeadToTheLeaf) {
  BufferSectorIO io = volumeDevice("hp_512");
  uint8_t* c = catalogOf(io);
  writeBe16(c + 32, 512);
  writeBe32(c + 16, 1);
  uint8_t* index = c + 512;
  memset(index, 0, 512);
  index[8] = 0;
  writeBe16(index + 10, 1);
  writeBe16(index + 14, 6);
  writeBe32(index + 16, 7);
  writeBe32(index + 22, 2);
  auto parser = parserOver(createHfsParser, io);
  EXPECT_EQ(labelOf(*parser), "PlusVol");
}

}  // namespace

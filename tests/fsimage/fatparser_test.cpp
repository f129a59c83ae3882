// The FAT12/16/32 and exFAT recognizer.
//
// tools/make-recognizer-fixtures.py makes images with mkfs.fat, mtools and
// mkfs.exfat before this program runs and writes what fsck.fat, mshowfat,
// fatlabel, dump.exfat and exfatlabel report about them; every geometry
// value, chain and label read here is compared with that. Relabelled copies
// are left for tools/check-relabeled-images.py, which judges them with
// fsck.fat, fsck.exfat, fatlabel and exfatlabel. Damaged volumes are made
// here from those images, one field at a time.
#include <gtest/gtest.h>
#include <stdio.h>
#include <windows.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/endian.h"
#include "fsimage/fatparser.h"
#include "support/buffer_sector_io.h"
#include "support/fixture_text.h"
#include "support/image_sector_io.h"
#include "support/test_files.h"
#include "volume_fixtures.h"

namespace {

const std::string kFixtures = SV_TESTDATA_DIR "/recognizers/";
const std::string kRelabeled = SV_TESTDATA_DIR "/recognizers-relabel/";

std::wstring widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

std::vector<std::vector<std::string>> expectedLines(const char* kind) {
  return fixtureRows(kFixtures + "expected.txt", kind);
}

uint64_t num(const std::string& text) { return std::stoull(text); }

std::unique_ptr<CZSimpleFatParser> parserOver(CZSimpleDiskIO& io) {
  uint8_t first[kFsProbeBytes] = {};
  uint32_t error = 0;
  io.readBytes(first, 0, sizeof(first), &error);
  return std::make_unique<CZSimpleFatParser>(&io, first, uint32_t(sizeof(first)));
}

std::string rtrim(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::vector<uint32_t> rootChain(CZSimpleFatParser& parser, const char* name83,
                                int32_t* result = nullptr, uint32_t capacity = 64) {
  std::vector<uint32_t> clusters(capacity ? capacity : 1);
  const int32_t n = parser.findRootFileChain(reinterpret_cast<const uint8_t*>(name83),
                                             clusters.data(), capacity);
  if (result) *result = n;
  clusters.resize(n > 0 ? n : 0);
  return clusters;
}

std::string name83(const std::string& file) {
  const size_t dot = file.find('.');
  std::string base = file.substr(0, dot), ext = file.substr(dot + 1);
  base.resize(8, ' ');
  ext.resize(3, ' ');
  return base + ext;
}

std::vector<uint32_t> parseList(const std::string& text) {
  std::vector<uint32_t> out;
  std::istringstream cut(text);
  std::string item;
  while (std::getline(cut, item, ',')) out.push_back(uint32_t(num(item)));
  return out;
}

// --- Images made by mkfs.fat, judged by fsck.fat, mshowfat and fatlabel ---

TEST(FatFixtures, GeometryLabelsAndChainsMatchTheTools) {
  const auto rows = expectedLines("fat");
  ASSERT_GE(rows.size(), 10u) << "no fixture table from make-recognizer-fixtures.py";
  const auto chains = expectedLines("chain");
  for (const auto& r : rows) {
    SCOPED_TRACE(r[1]);
    const uint32_t width = uint32_t(num(r[2])), sector = uint32_t(num(r[3]));
    const uint32_t cluster = uint32_t(num(r[4]));
    ImageFileSectorIO io(widen(kFixtures + r[1] + ".img").c_str(), false, sector);
    ASSERT_EQ(io.getState(), kSimpleIoReady);
    auto parser = parserOver(io);
    const FatVolumeGeometry& g = parser->geometry();
    const uint32_t type = width == 12 ? kFsFat12 : width == 16 ? kFsFat16 : kFsFat32;
    EXPECT_EQ(parser->getFsType(), type);
    EXPECT_EQ(g.type, width);
    EXPECT_EQ(g.sectorSize, sector);
    EXPECT_EQ(parser->getClusterSize(), cluster);
    EXPECT_EQ(g.firstFatOffset, num(r[5]));
    EXPECT_EQ(g.fatSize, num(r[6]));
    EXPECT_EQ(g.fatCount, num(r[7]));
    EXPECT_EQ(parser->getDataOffset() + 2 * uint64_t(cluster), num(r[8]));
    if (width != 32) {
      EXPECT_EQ(g.rootLocation, num(r[9]));
      EXPECT_EQ(g.rootRegionSize, num(r[10]) * 32);
    } else {
      EXPECT_GE(g.rootLocation, 2u);
    }
    EXPECT_EQ(g.volumeSize, num(r[11]));
    EXPECT_EQ(g.fatSelector, 1u);
    EXPECT_EQ(parser->getUnitSize(), 512u);

    char label[64] = {};
    if (r[12] == "-") {
      EXPECT_FALSE(parser->getLabel(label, sizeof(label)));
    } else {
      ASSERT_TRUE(parser->getLabel(label, sizeof(label)));
      EXPECT_EQ(strlen(label), 11u) << "trailing blanks are kept";
      EXPECT_EQ(rtrim(label), unquotePercent(r[12]));
    }
    int checked = 0;
    for (const auto& c : chains) {
      if (c[1] != r[1]) continue;
      SCOPED_TRACE(c[2]);
      int32_t n = 0;
      EXPECT_EQ(rootChain(*parser, name83(c[2]).c_str(), &n), parseList(c[3]));
      EXPECT_EQ(n, int32_t(parseList(c[3]).size()));
      ++checked;
    }
    EXPECT_EQ(checked, 3);
    int32_t n = 0;
    rootChain(*parser, "MISSING BIN", &n);
    EXPECT_EQ(n, -1);
    // A chain longer than the array is a failure, not a cut list.
    rootChain(*parser, "FRAG    BIN", &n, 3);
    EXPECT_EQ(n, -1);
  }
}

TEST(FatFixtures, ExFatGeometryAndLabelsMatchTheTools) {
  const auto rows = expectedLines("exfat");
  ASSERT_GE(rows.size(), 3u);
  for (const auto& r : rows) {
    SCOPED_TRACE(r[1]);
    ImageFileSectorIO io(widen(kFixtures + r[1] + ".img").c_str(), false,
                         uint32_t(num(r[2])));
    ASSERT_EQ(io.getState(), kSimpleIoReady);
    auto parser = parserOver(io);
    const FatVolumeGeometry& g = parser->geometry();
    EXPECT_EQ(parser->getFsType(), uint32_t(kFsExFat));
    EXPECT_EQ(g.type, uint32_t(kFatKindExFat));
    EXPECT_EQ(g.sectorSize, num(r[2]));
    EXPECT_EQ(parser->getClusterSize(), num(r[3]));
    EXPECT_EQ(g.firstFatOffset, num(r[4]));
    EXPECT_EQ(g.fatSize, num(r[5]));
    EXPECT_EQ(parser->getDataOffset() + 2 * num(r[3]), num(r[6]));
    EXPECT_EQ(g.rootLocation, num(r[7]));
    EXPECT_EQ(g.volumeSize, num(r[8]));
    EXPECT_EQ(g.fatCount, 1u);
    EXPECT_EQ(g.fatSelector, 2u);
    char label[64] = {};
    // The 1 MiB clusters of one image are larger than the label's work
    // buffer: the root is read in pieces.
    ASSERT_TRUE(parser->getLabel(label, sizeof(label)));
    EXPECT_EQ(std::string(label), unquotePercent(r[9]));
    uint32_t clusters[8];
    EXPECT_EQ(parser->findRootFileChain(reinterpret_cast<const uint8_t*>("ANY     TXT"),
                                        clusters, 8),
              -1);
    // The root's own chain is in the FAT.
    EXPECT_GE(parser->getClusterChain(uint32_t(g.rootLocation), clusters, 8), 1);
  }
}

// --- setLabel, judged by fsck and the label tools afterwards ---

TEST(FatLabels, SetLabelWritesWhatTheToolsRead) {
  ASSERT_TRUE(makeDirectories(widen(kRelabeled)));
  struct Case {
    const char* image;
    const char* label;
  } cases[] = {
      {"f12_floppy", "NEW LABEL"}, {"f16_32m", "lower Case"},  {"f32_64m", "SHORT"},
      {"f32_s4096", "ELEVEN CHAR"}, {"x_32k", "New exFAT"},    {"x_1m", "Mega Renamed"},
  };
  std::string manifest;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    const std::string target = kRelabeled + c.image + ".img";
    ASSERT_TRUE(CopyFileW(widen(kFixtures + c.image + ".img").c_str(), widen(target).c_str(),
                          FALSE));
    {
      ImageFileSectorIO io(widen(target).c_str(), true, 512);
      ASSERT_EQ(io.getState(), kSimpleIoReady);
      auto parser = parserOver(io);
      ASSERT_NE(parser->getFsType(), 0u);
      ASSERT_TRUE(parser->setLabel(c.label));
      char back[64] = {};
      ASSERT_TRUE(parser->getLabel(back, sizeof(back)));
      const bool exfat = parser->getFsType() == kFsExFat;
      std::string want = c.label;
      if (want.size() > 11) want.resize(11);
      EXPECT_EQ(exfat ? std::string(back) : rtrim(back), want);
    }
    manifest += std::string(c.image) + "\t" + c.label + "\n";
  }
  ASSERT_TRUE(writeTestFile(widen(kRelabeled + "manifest.txt"), manifest, 0));
}

TEST(FatLabels, SetLabelFailsOnARefusedWrite) {
  BufferSectorIO io(readTestFile(kFixtures + "f12_floppy.img"));
  ASSERT_FALSE(io.bytes.empty());
  io.writable = false;
  auto parser = parserOver(io);
  ASSERT_EQ(parser->getFsType(), uint32_t(kFsFat12));
  EXPECT_FALSE(parser->setLabel("NOPE"));
  char label[16];
  ASSERT_TRUE(parser->getLabel(label, sizeof(label)));
  EXPECT_EQ(rtrim(label), "FLOPPY");
}

// exFAT labels are read in the OEM code page, so they are written in it too:
// the unit stored for a byte is what the system's OEM conversion gives.
TEST(FatLabels, ExFatLabelsAreWrittenInTheOemCodePage) {
  BufferSectorIO io(readFilePrefix(kFixtures + "x_4k.img", 4 << 20));
  auto parser = parserOver(io);
  ASSERT_EQ(parser->getFsType(), uint32_t(kFsExFat));
  const char text[] = "A\x82\x9A\xE1";
  wchar_t oem[8] = {}, ansi[8] = {};
  ASSERT_EQ(MultiByteToWideChar(CP_OEMCP, 0, text, 4, oem, 8), 4);
  ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, text, 4, ansi, 8), 4);
  ASSERT_NE(std::wstring(oem, 4), std::wstring(ansi, 4)) << "the prefix's code pages agree";
  const std::string before = io.bytes;
  ASSERT_TRUE(parser->setLabel(text));
  // Find the label entry in the changed bytes.
  size_t at = 0;
  for (size_t i = 0; i < io.bytes.size(); i += 32) {
    if (io.bytes[i] != before[i] || io.bytes.compare(i, 32, before, i, 32) != 0) {
      at = i;
      break;
    }
  }
  ASSERT_NE(at, 0u);
  const uint8_t* entry = reinterpret_cast<const uint8_t*>(io.bytes.data() + at);
  EXPECT_EQ(entry[0], 0x83);
  EXPECT_EQ(entry[1], 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(readLe16(entry + 2 + 2 * i), uint16_t(oem[i])) << i;
  for (int i = 4; i < 11; ++i) EXPECT_EQ(readLe16(entry + 2 + 2 * i), 0u) << i;
  char back[16];
  ASSERT_TRUE(parser->getLabel(back, sizeof(back)));
  EXPECT_EQ(std::string(back), std::string(text));
  // Longer text keeps 11 characters.
  ASSERT_TRUE(parser->setLabel("ABCDEFGHIJKLMNOP"));
  ASSERT_TRUE(parser->getLabel(back, sizeof(back)));
  EXPECT_EQ(std::string(back), "ABCDEFGHIJK");
}

TEST(FatLabels, NoLabelEntryIsNeverCreated) {
  BufferSectorIO io(readFilePrefix(kFixtures + "f32_nolabel.img", 2 << 20));
  auto parser = parserOver(io);
  ASSERT_EQ(parser->getFsType(), uint32_t(kFsFat32));
  const std::string before = io.bytes;
  EXPECT_FALSE(parser->setLabel("ANY"));
  EXPECT_EQ(io.writes, 0u);
  EXPECT_TRUE(io.bytes == before);
}

// --- Label capacity and the root scan ---

TEST(FatLabels, CapacityCutsTheLabel) {
  BufferSectorIO io(readTestFile(kFixtures + "f16_32m.img"));
  auto parser = parserOver(io);
  char label[5] = {'x', 'x', 'x', 'x', 'x'};
  ASSERT_TRUE(parser->getLabel(label, sizeof(label)));
  EXPECT_EQ(std::string(label), "MYDI");
  char none[1] = {'x'};
  EXPECT_FALSE(parser->getLabel(none, 0));
  EXPECT_TRUE(parser->getLabel(none, 1));
  EXPECT_EQ(none[0], '\0');
}

// The floppy's root region, changed in place: byte offsets of its entries.
struct FloppyRoot {
  BufferSectorIO io{readTestFile(kFixtures + "f12_floppy.img")};
  uint64_t root = 0;
  uint32_t labelAt = 0;  // offset of the label entry in the root
  FloppyRoot() {
    auto parser = parserOver(io);
    root = parser->geometry().rootLocation;
    for (uint32_t at = 0; at < 224 * 32; at += 32) {
      if ((uint8_t(io.bytes[root + at + 11]) & 0x0F) == 0x08) {
        labelAt = at;
        break;
      }
    }
  }
  uint8_t* entry(uint32_t at) { return reinterpret_cast<uint8_t*>(&io.bytes[root + at]); }
};

TEST(FatLabels, DeletedLabelEntriesAreSkipped) {
  FloppyRoot f;
  ASSERT_EQ(f.labelAt, 0u) << "mkfs.fat puts the label entry first";
  // Move the label two entries on (past the files' entries), and leave a
  // deleted label with another name in its old place.
  std::string live(reinterpret_cast<char*>(f.entry(0)), 32);
  uint32_t freeAt = 0;
  while (f.entry(freeAt)[0] != 0) freeAt += 32;
  memcpy(f.entry(freeAt), live.data(), 32);
  memcpy(f.entry(0), "\xE5" "ELETED    ", 11);
  auto parser = parserOver(f.io);
  char label[16];
  ASSERT_TRUE(parser->getLabel(label, sizeof(label)));
  EXPECT_EQ(rtrim(label), "FLOPPY");
  // setLabel goes to the live entry, not the deleted one.
  ASSERT_TRUE(parser->setLabel("MOVED"));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(f.entry(freeAt)), 11), "MOVED      ");
  EXPECT_EQ(f.entry(0)[0], 0xE5);
}

TEST(FatLabels, TheEndMarkerEndsTheSearch) {
  FloppyRoot f;
  uint32_t freeAt = 0;
  while (f.entry(freeAt)[0] != 0) freeAt += 32;
  // A label entry after the end marker is not part of the directory.
  memcpy(f.entry(freeAt + 32), f.entry(0), 32);
  memcpy(f.entry(0), "\xE5" "ELETED    ", 11);
  auto parser = parserOver(f.io);
  char label[16];
  EXPECT_FALSE(parser->getLabel(label, sizeof(label)));
  EXPECT_FALSE(parser->setLabel("NEVER"));
  // Files behind the end marker are not found either.
  memcpy(f.entry(freeAt + 64), "HIDDEN  BIN", 11);
  int32_t n = 0;
  rootChain(*parser, "HIDDEN  BIN", &n);
  EXPECT_EQ(n, -1);
}

TEST(FatRoot, SmallBuffersReadTheRootInPieces) {
  BufferSectorIO io(readFilePrefix(kFixtures + "f32_64m.img", 2 << 20));
  auto parser = parserOver(io);
  ASSERT_EQ(parser->getFsType(), uint32_t(kFsFat32));
  // 96 bytes: three entries per piece, the 512-byte cluster in six pieces.
  uint8_t small[96];
  uint64_t piece = 0;
  uint32_t at = 0;
  ASSERT_TRUE(parser->findRootEntry(small, sizeof(small), &piece, &at,
                                    reinterpret_cast<const uint8_t*>("ONE     TXT")));
  EXPECT_EQ(memcmp(io.bytes.data() + piece + at, "ONE     TXT", 11), 0);
  EXPECT_LT(at, sizeof(small));
  // A buffer of less than one entry holds nothing.
  uint8_t tiny[31];
  EXPECT_FALSE(parser->findRootEntry(tiny, sizeof(tiny), &piece, &at, nullptr));
}

TEST(FatRoot, RootRegionLargerThanTheBufferIsRefused) {
  BufferSectorIO io(readTestFile(kFixtures + "f16_small.img"));
  auto parser = parserOver(io);
  ASSERT_EQ(parser->geometry().rootRegionSize, 512u * 32);
  std::vector<uint8_t> buffer(512 * 32 - 32);
  uint64_t piece = 0;
  uint32_t at = 0;
  EXPECT_FALSE(parser->findRootEntry(buffer.data(), uint32_t(buffer.size()), &piece, &at,
                                     nullptr));
  buffer.resize(512 * 32);
  EXPECT_TRUE(parser->findRootEntry(buffer.data(), uint32_t(buffer.size()), &piece, &at,
                                    nullptr));
}

// --- Chains over damaged FATs ---

// The FAT16 image with its first FAT changed in memory.
struct Fat16Volume {
  BufferSectorIO io{readTestFile(kFixtures + "f16_small.img")};
  uint64_t fat = 0;
  Fat16Volume() { fat = parserOver(io)->geometry().firstFatOffset; }
  void set(uint32_t cluster, uint16_t value) {
    writeLe16(reinterpret_cast<uint8_t*>(&io.bytes[fat + 2 * cluster]), value);
  }
};

TEST(FatChains, CyclicChainsEnd) {
  Fat16Volume v;
  v.set(2, 3);
  v.set(3, 5);
  v.set(5, 6);
  v.set(6, 2);  // back to the start
  auto parser = parserOver(v.io);
  std::vector<uint32_t> clusters(100000);
  EXPECT_EQ(parser->getClusterChain(2, clusters.data(), uint32_t(clusters.size())), -1);
  EXPECT_EQ(parser->getClusterChain(2, nullptr, 0), -1);
  v.set(6, 6);  // a cluster pointing at itself
  parser = parserOver(v.io);
  EXPECT_EQ(parser->getClusterChain(6, nullptr, 0), -1);
}

TEST(FatChains, ClustersPastTheFatEndAreNotRead) {
  Fat16Volume v;
  auto parser = parserOver(v.io);
  const uint32_t entries = uint32_t(parser->geometry().fatSize / 2);
  v.set(2, uint16_t(entries));  // the first entry past the FAT
  parser = parserOver(v.io);
  EXPECT_EQ(parser->getClusterChain(2, nullptr, 0), -1);
  EXPECT_EQ(parser->getClusterChain(entries, nullptr, 0), -1);
  EXPECT_EQ(parser->getClusterChain(0xFFFFFFFFu, nullptr, 0), -1);
  // The last entry inside the FAT still counts.
  v.set(2, uint16_t(entries - 1));
  v.set(entries - 1, 0xFFFF);
  parser = parserOver(v.io);
  uint32_t clusters[4];
  ASSERT_EQ(parser->getClusterChain(2, clusters, 4), 2);
  EXPECT_EQ(clusters[1], entries - 1);
}

TEST(FatChains, EmptyFilesAndChainEnds) {
  Fat16Volume v;
  auto parser = parserOver(v.io);
  uint32_t clusters[4];
  EXPECT_EQ(parser->getClusterChain(0, clusters, 4), 0);
  EXPECT_EQ(parser->getClusterChain(1, clusters, 4), 0);
  const uint16_t ends[] = {0, 1, 0xFFF0, 0xFFF8, 0xFFFF};
  for (uint16_t end : ends) {
    v.set(2, 9);
    v.set(9, end);
    parser = parserOver(v.io);
    EXPECT_EQ(parser->getClusterChain(2, clusters, 4), 2) << end;
  }
  v.set(9, 100);
  v.set(100, 0xFFF7);  // a bad-cluster mark ends the chain too
  EXPECT_EQ(parser->getClusterChain(2, clusters, 4), 3);
}

TEST(FatChains, TruncatedDevicesFail) {
  Fat16Volume v;
  v.io.readLimit = kFsProbeBytes;  // the FAT lies past this
  auto parser = parserOver(v.io);
  ASSERT_EQ(parser->getFsType(), uint32_t(kFsFat16));
  uint32_t clusters[8];
  EXPECT_EQ(parser->getClusterChain(2, clusters, 8), -1);
  char label[16];
  EXPECT_FALSE(parser->getLabel(label, sizeof(label)));
  EXPECT_FALSE(parser->setLabel("X"));
  EXPECT_EQ(parser->findRootFileChain(reinterpret_cast<const uint8_t*>("ONE     TXT"),
                                      clusters, 8),
            -1);
}

// A FAT12 volume made by hand, 512-byte sectors and a 6 KiB FAT, with a chain
// that jumps between entries whose two bytes lie in different sectors, so
// that the read window restarts at sector boundaries on the way.
TEST(FatChains, TwelveBitEntriesAcrossSectorEdges) {
  std::string image(3 << 20, '\0');
  uint8_t* b = reinterpret_cast<uint8_t*>(&image[0]);
  memcpy(b + 3, "MSWIN4.1", 8);
  writeLe16(b + 11, 512);
  b[13] = 1;
  writeLe16(b + 14, 1);
  b[16] = 1;
  writeLe16(b + 17, 16);
  writeLe16(b + 19, 4014);
  writeLe16(b + 22, 12);
  b[38] = 0x29;
  memcpy(b + 54, "FAT12   ", 8);
  uint8_t* fat = b + 512;
  auto set = [&](uint32_t index, uint32_t value) {
    uint8_t* p = fat + index + index / 2;
    uint32_t pair = readLe16(p);
    pair = (index & 1) ? (pair & 0x000F) | (value << 4) : (pair & 0xF000) | value;
    writeLe16(p, uint16_t(pair));
  };
  // Entry 341 takes bytes 511-512, 682 bytes 1023-1024, 3754 bytes
  // 5631-5632; 4000 lies in the FAT's last sector.
  const uint32_t want[] = {4000, 341, 3754, 682, 2, 4001};
  for (size_t i = 0; i + 1 < 6; ++i) set(want[i], want[i + 1]);
  set(4001, 0xFFF);
  BufferSectorIO io(image);
  auto parser = parserOver(io);
  ASSERT_EQ(parser->getFsType(), uint32_t(kFsFat12));
  ASSERT_EQ(parser->geometry().fatSize, 12u * 512);
  uint32_t clusters[8];
  ASSERT_EQ(parser->getClusterChain(4000, clusters, 8), 6);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(clusters[i], want[i]) << i;
  ASSERT_EQ(parser->getClusterChain(341, clusters, 8), 5);
  EXPECT_EQ(clusters[4], 4001u);
}

// --- Recognition: the width rules and damaged boot sectors ---

// A FAT12/16 boot sector in 4096 bytes.
std::string fat16Sector(uint16_t sector, uint8_t perCluster, uint16_t fatSectors,
                        uint32_t totalSectors, uint16_t rootEntries = 512) {
  std::string s(kFsProbeBytes, '\0');
  uint8_t* b = reinterpret_cast<uint8_t*>(&s[0]);
  memcpy(b + 3, "MSDOS5.0", 8);
  writeLe16(b + 11, sector);
  b[13] = perCluster;
  writeLe16(b + 14, 1);
  b[16] = 2;
  writeLe16(b + 17, rootEntries);
  if (totalSectors < 0x10000) {
    writeLe16(b + 19, uint16_t(totalSectors));
  } else {
    writeLe32(b + 32, totalSectors);
  }
  writeLe16(b + 22, fatSectors);
  b[38] = 0x29;
  memcpy(b + 54, "FAT16   ", 8);
  return s;
}

FatVolumeGeometry recognise(const std::string& s) {
  FatVolumeGeometry g;
  recognizeFatVolume(reinterpret_cast<const uint8_t*>(s.data()), uint32_t(s.size()), g);
  return g;
}

TEST(FatRecognition, WidthOfTheTwelveSixteenLayout) {
  // 32 MiB, 2 KiB clusters, 32 KiB of FAT: FAT16, with a width estimate of 16.
  const std::string s = fat16Sector(512, 4, 64, 65536);
  EXPECT_EQ(recognise(s).type, 16u);
  EXPECT_EQ(fatWidthEstimate(64 * 512, 2048, 65536ull * 512), 16u);
  // The same with 6 KiB of FAT is taken as FAT12 whatever the clusters.
  EXPECT_EQ(recognise(fat16Sector(512, 4, 12, 65536)).type, 12u);
  // 8 KiB of FAT for 16K clusters holds no FAT16 of them.
  EXPECT_EQ(recognise(fat16Sector(512, 4, 16, 65536)).type, 0u);
  // FATs above 128 KiB are refused.
  EXPECT_EQ(recognise(fat16Sector(512, 64, 257, 8000000)).type, 0u);
}

TEST(FatRecognition, FloppyWithoutFatTextIsRefused) {
  std::string s = fat16Sector(512, 1, 9, 2880, 224);
  EXPECT_EQ(recognise(s).type, 12u);
  memcpy(&s[54], "        ", 8);
  EXPECT_EQ(recognise(s).type, 0u);
}

TEST(FatRecognition, NtfsNameIsNeverFat) {
  BufferSectorIO io(readFilePrefix(kFixtures + "f32_64m.img", 2 << 20));
  ASSERT_EQ(parserOver(io)->getFsType(), uint32_t(kFsFat32));
  memcpy(&io.bytes[3], "NTFS    ", 8);
  EXPECT_EQ(parserOver(io)->getFsType(), 0u);
}

TEST(FatRecognition, BitLockerFat32LayoutsAreRefused) {
  BufferSectorIO io(readFilePrefix(kFixtures + "f32_64m.img", 2 << 20));
  uint8_t* b = reinterpret_cast<uint8_t*>(&io.bytes[0]);
  memcpy(b + 3, "-FVE-FS-", 8);
  for (int i = 0; i < 16; ++i) b[160 + i] = uint8_t(i + 1);
  for (int i = 0; i < 3; ++i) writeLe64(b + 176 + 8 * i, 0x100000ull * (i + 1));
  EXPECT_EQ(parserOver(io)->getFsType(), 0u);
  // Without the metadata block the same name is only an OEM name.
  memset(b + 160, 0, 16);
  EXPECT_EQ(parserOver(io)->getFsType(), uint32_t(kFsFat32));
}

TEST(FatRecognition, DataAreaBeforeTheSecondClusterIsRefused) {
  // FAT12 with 4 KiB sectors and 32 KiB clusters: the data area starts at
  // 28 KiB, so cluster 0 would lie 36 KiB before the volume.
  std::string s = fat16Sector(4096, 8, 1, 2048);
  memcpy(&s[54], "FAT12   ", 8);
  const FatVolumeGeometry g = recognise(s);
  EXPECT_EQ(g.type, 0u);
  EXPECT_EQ(g.clusterZeroOffset, 0u);
  // With 8 KiB clusters the same volume is sound.
  s[13] = 2;
  const FatVolumeGeometry sound = recognise(s);
  EXPECT_EQ(sound.type, 12u);
  EXPECT_EQ(sound.clusterZeroOffset, 28672u - 2 * 8192);
}

// exFAT boot sector fields, from the x_4k image.
struct ExFatSector {
  std::string s = readFilePrefix(kFixtures + "x_4k.img", kFsProbeBytes);
  uint8_t* b() { return reinterpret_cast<uint8_t*>(&s[0]); }
};

TEST(FatRecognition, ExFatShiftsAreBounded) {
  ExFatSector x;
  ASSERT_EQ(recognise(x.s).type, 64u);
  struct Case {
    uint8_t sectorShift, clusterShift;
    bool accepted;
  } cases[] = {
      {9, 3, true},    {32, 0, false},  {9, 32, false},  {255, 255, false},
      {20, 12, false}, {12, 20, false}, {31, 0, false},  {0, 0, false},
      {10, 3, true},   {12, 14, false},
  };
  for (const Case& c : cases) {
    x.b()[108] = c.sectorShift;
    x.b()[109] = c.clusterShift;
    const FatVolumeGeometry g = recognise(x.s);
    EXPECT_EQ(g.type != 0, c.accepted) << int(c.sectorShift) << "/" << int(c.clusterShift);
  }
}

TEST(FatRecognition, ExFatFatCountAndSelector) {
  ExFatSector x;
  x.b()[110] = 2;
  x.b()[106] |= 1;  // the second FAT is active
  // The heap of the fixture starts well after one FAT, room enough for two.
  EXPECT_EQ(recognise(x.s).fatCount, 2u);
  EXPECT_EQ(recognise(x.s).fatSelector, 3u);
  x.b()[110] = 1;
  EXPECT_EQ(recognise(x.s).fatSelector, 2u);
  x.b()[110] = 0;
  EXPECT_EQ(recognise(x.s).fatCount, 1u);
  // A heap that starts before the FAT leaves room for one, never for 2^32.
  x.b()[110] = 2;
  writeLe32(x.b() + 88, readLe32(x.b() + 80) - 1);
  EXPECT_EQ(recognise(x.s).fatCount, 1u);
}

TEST(FatRecognition, DamagedSectorsNeitherCrashNorAccept) {
  struct Case {
    const char* what;
    size_t offset;
    std::string bytes;
  };
  const std::string base16 = fat16Sector(512, 4, 64, 65536);
  const Case cases[] = {
      {"sector size 0", 11, std::string("\0\0", 2)},
      {"sector size 3", 11, std::string("\3\0", 2)},
      {"no sectors per cluster", 13, std::string("\0", 1)},
      {"three sectors per cluster", 13, std::string("\3", 1)},
      {"no sectors", 32, std::string("\0\0\0\0", 4)},
      {"FAT size 0", 22, std::string("\0\0", 2)},
  };
  for (const Case& c : cases) {
    std::string s = base16;
    s.replace(c.offset, c.bytes.size(), c.bytes);
    EXPECT_EQ(recognise(s).type, 0u) << c.what;
  }
  // Short buffers.
  for (uint32_t length : {0u, 35u, 36u, 89u}) {
    FatVolumeGeometry g;
    EXPECT_FALSE(recognizeFatVolume(reinterpret_cast<const uint8_t*>(base16.data()), length, g));
  }
  // FAT32 fields at their maxima: 64-bit sizes, no overflow.
  BufferSectorIO io(readFilePrefix(kFixtures + "f32_64m.img", kFsProbeBytes));
  uint8_t* b = reinterpret_cast<uint8_t*>(&io.bytes[0]);
  writeLe16(b + 11, 4096);
  b[13] = 128;
  writeLe32(b + 32, 0xFFFFFFFF);
  writeLe32(b + 36, 0xFFFFFFFF);
  b[16] = 255;
  auto parser = parserOver(io);
  if (parser->getFsType() != 0) {
    EXPECT_EQ(parser->geometry().fatSize, 0xFFFFFFFFull * 4096);
  }
  uint32_t clusters[4];
  EXPECT_LE(parser->getClusterChain(2, clusters, 4), 0);
  // exFAT counts at their maxima.
  ExFatSector x;
  writeLe64(x.b() + 72, UINT64_MAX);
  x.b()[108] = 12;
  x.b()[109] = 19;
  EXPECT_EQ(recognise(x.s).type, 0u);  // the volume size does not fit 64 bits
  writeLe64(x.b() + 72, 1);
  writeLe32(x.b() + 84, 0xFFFFFFFF);
  recognise(x.s);
}

TEST(FatRecognition, WidthEstimateIsExactAtTheTop) {
  // floor((floor(F x C x 16 / V) + 1) / 2), by hand and in 128 bits.
  EXPECT_EQ(fatWidthEstimate(0xFFFFFFFFull * 4096, 0x10000, 0xFFFFFFFFull * 4096),
            0x10000ull * 8);
  EXPECT_EQ(fatWidthEstimate(3, 1, 16), 2u);   // 3 sixteenths -> 1.5 -> 2
  EXPECT_EQ(fatWidthEstimate(5, 1, 16), 3u);   // 2.5 -> 3
  EXPECT_EQ(fatWidthEstimate(1, 1, 32), 0u);   // 0.25 -> 0
  EXPECT_EQ(fatWidthEstimate(1, 1, 0), UINT64_MAX);
  EXPECT_EQ(fatWidthEstimate(UINT64_MAX, 0xFFFFFFFF, 1), UINT64_MAX);
}

TEST(FatWidths, PerWidthConversions) {
  // Two FAT12 entries share three bytes.
  EXPECT_EQ(fatBytesForEntries(12, 0), 0u);
  EXPECT_EQ(fatBytesForEntries(12, 1), 2u);
  EXPECT_EQ(fatBytesForEntries(12, 2), 3u);
  EXPECT_EQ(fatBytesForEntries(12, 3), 5u);
  EXPECT_EQ(fatEntriesInBytes(12, 3), 2u);
  EXPECT_EQ(fatEntriesInBytes(12, 5), 3u);
  EXPECT_EQ(fatEntriesInBytes(12, 4), 2u);
  EXPECT_EQ(fatBytesForEntries(16, 7), 14u);
  EXPECT_EQ(fatEntriesInBytes(16, 15), 7u);
  EXPECT_EQ(fatBytesForEntries(32, 7), 28u);
  EXPECT_EQ(fatEntriesInBytes(32, 31), 7u);
  for (uint64_t n = 0; n < 100; ++n) {
    EXPECT_EQ(fatEntriesInBytes(12, fatBytesForEntries(12, n)), n);
  }
  const uint8_t packed[] = {0x23, 0x61, 0x45};  // entries 0x123 and 0x456
  EXPECT_EQ(readFatEntryAt(12, packed, 0), 0x123u);
  EXPECT_EQ(readFatEntryAt(12, packed + 1, 1), 0x456u);
  const uint8_t wide[] = {0x78, 0x56, 0x34, 0xF2};
  EXPECT_EQ(readFatEntryAt(32, wide, 0), 0x02345678u);
  EXPECT_EQ(readFatEntryAt(16, wide, 0), 0x5678u);
  EXPECT_TRUE(isFatChainEnd(12, 4080));
  EXPECT_FALSE(isFatChainEnd(12, 4079));
  EXPECT_TRUE(isFatChainEnd(16, 65520));
  EXPECT_FALSE(isFatChainEnd(16, 65519));
  EXPECT_TRUE(isFatChainEnd(32, 0x0FFFFFF0));
  EXPECT_FALSE(isFatChainEnd(32, 0x0FFFFFEF));
  EXPECT_TRUE(isFatChainEnd(32, 1));
}

}  // namespace

// The ISO 9660 recognizer, over images made by xorriso and genisoimage
// (tools/make-recognizer-fixtures.py) whose volume ids carry runs of blanks,
// and over descriptors built here.
#include <gtest/gtest.h>
#include <windows.h>

#include <sstream>
#include <string>
#include <vector>

#include "fsimage/isoparser.h"
#include "support/buffer_sector_io.h"
#include "support/fixture_text.h"
#include "support/image_sector_io.h"
#include "support/test_files.h"

namespace {

const std::string kFixtures = SV_TESTDATA_DIR "/recognizers/";

TEST(IsoFixtures, LabelsMatchIsoinfo) {
  std::istringstream all(readTestFile(kFixtures + "expected.txt"));
  std::string line;
  int checked = 0;
  while (std::getline(all, line)) {
    if (line.rfind("iso\t", 0) != 0) continue;
    // The search starts at 4, just past "iso\t", so it finds the tab between name and label: in
    // "iso\tab\tX" it is at 6, and the name is the 2 characters from 4.
    const size_t tab = line.find('\t', 4);
    const std::string name = line.substr(4, tab - 4), label = unquotePercent(line.substr(tab + 1));
    SCOPED_TRACE(name);
    const std::string path = kFixtures + name + ".iso";
    ImageFileSectorIO io(std::wstring(path.begin(), path.end()).c_str(), false, 2048);
    ASSERT_EQ(io.getState(), kSimpleIoReady);
    uint8_t first[4096];
    uint32_t error = 0;
    ASSERT_EQ(io.readBytes(first, 0, sizeof(first), &error), sizeof(first));
    // These 4096 bytes end far short of the descriptor at 0x8000, so the parser has to fetch it
    // through io.
    CZSimpleIso9660Parser parser(&io, first, sizeof(first));
    EXPECT_EQ(parser.getFsType(), uint32_t(kFsIso9660));
    EXPECT_EQ(parser.getClusterSize(), 2048u);
    EXPECT_EQ(parser.getDataOffset(), 0u);
    EXPECT_EQ(parser.getUnitSize(), 512u);
    char got[64] = {};
    ASSERT_TRUE(parser.getLabel(got, sizeof(got)));
    EXPECT_EQ(std::string(got), label);
    EXPECT_FALSE(parser.setLabel("NEW"));
    uint32_t clusters[4];
    // The name is in the 11-byte, blank-padded form of FAT directories. No chain is reported,
    // though there is room for four clusters.
    EXPECT_EQ(parser.findRootFileChain(reinterpret_cast<const uint8_t*>("README  TXT"), clusters,
                                       4),
              -1);
    ++checked;
  }
  // Without this, a table with no iso rows would pass with nothing checked.
  EXPECT_GE(checked, 3);
}

// The image ends with its only descriptor: 0x8000 bytes of zeros, then 2048 bytes with the type at
// 0, the magic at 1 to 5 and the volume id at 40 to 71. The magic must have at least 5 characters,
// as 5 are copied.
std::string descriptorImage(const std::string& volumeId, uint8_t type = 1,
                            const char* magic = "CD001") {
  std::string image(0x8800, '\0');
  image[0x8000] = char(type);
  memcpy(&image[0x8001], magic, 5);
  std::string id = volumeId;
  // Short ids are padded with spaces and longer ones cut to 32, so an empty id becomes a field of
  // blanks.
  id.resize(32, ' ');
  memcpy(&image[0x8000 + 40], id.data(), 32);
  return image;
}

// Tabs count as blanks too. A run inside the label shrinks to its first character, so "A \tB"
// keeps the space and "A\t\t B" a tab; runs at either end vanish. The 32-character id fills its
// field and leaves no terminator to stop at.
TEST(IsoLabels, BlanksAreTidied) {
  struct Case {
    const char* id;
    const char* label;
  } cases[] = {
      {"TWO   WORDS", "TWO WORDS"},
      {"   LEAD", "LEAD"},
      {"A\t\t B", "A\tB"},
      {"A \tB", "A B"},
      {"X", "X"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123 \t", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123"},
  };
  for (const Case& c : cases) {
    BufferSectorIO io(descriptorImage(c.id));
    CZSimpleIso9660Parser parser(&io, nullptr, 0);
    char got[64];
    ASSERT_TRUE(parser.getLabel(got, sizeof(got))) << c.id;
    EXPECT_EQ(std::string(got), c.label);
  }
  // An all-blank id does not stop recognition; only the label is refused, as tidying leaves
  // nothing of it.
  BufferSectorIO blank(descriptorImage(""));
  CZSimpleIso9660Parser parser(&blank, nullptr, 0);
  EXPECT_EQ(parser.getFsType(), uint32_t(kFsIso9660));
  char got[8];
  EXPECT_FALSE(parser.getLabel(got, sizeof(got)));
}

TEST(IsoLabels, CapacityCutsTheLabel) {
  BufferSectorIO io(descriptorImage("VOLUME"));
  CZSimpleIso9660Parser parser(&io, nullptr, 0);
  // Filled with 'x' so that the terminator has to come from getLabel: a capacity of 4 gives "VOL"
  // and the zero.
  char got[4] = {'x', 'x', 'x', 'x'};
  ASSERT_TRUE(parser.getLabel(got, sizeof(got)));
  EXPECT_EQ(std::string(got), "VOL");
  EXPECT_FALSE(parser.getLabel(got, 0));
  EXPECT_FALSE(parser.getLabel(nullptr, 4));
}

TEST(IsoRecognition, DescriptorFromTheBytesOrTheDevice) {
  const std::string image = descriptorImage("GIVEN");
  // Bytes that reach past 0x87FF are used as they are: the device is not read.
  BufferSectorIO empty(std::string(0x8800, '\0'));
  // The device holds only zeros, so recognition here can come from nothing but the passed bytes,
  // whose last offset is exactly 0x87FF.
  CZSimpleIso9660Parser fromBytes(&empty, reinterpret_cast<const uint8_t*>(image.data()),
                                  uint32_t(image.size()));
  EXPECT_EQ(fromBytes.getFsType(), uint32_t(kFsIso9660));
  EXPECT_EQ(empty.reads, 0u);
  // One byte fewer and the device is asked.
  CZSimpleIso9660Parser fromDevice(&empty, reinterpret_cast<const uint8_t*>(image.data()),
                                   0x87FF);
  EXPECT_EQ(fromDevice.getFsType(), 0u);
  // Both parsers share this counter; it was 0 above, so the one read belongs to fromDevice.
  EXPECT_EQ(empty.reads, 1u);
}

TEST(IsoRecognition, RefusedDescriptors) {
  struct Case {
    const char* what;
    std::string image;
    uint64_t limit;
  } cases[] = {
      {"supplementary descriptor", descriptorImage("X", 2), UINT64_MAX},
      {"terminator", descriptorImage("X", 255), UINT64_MAX},
      {"wrong magic", descriptorImage("X", 1, "CD002"), UINT64_MAX},
      {"device ends inside the descriptor", descriptorImage("X"), 0x8000 + 2047},
      {"device ends before it", descriptorImage("X"), 0x4000},
      {"empty device", std::string(), UINT64_MAX},
  };
  for (const Case& c : cases) {
    BufferSectorIO io(c.image);
    // Set before the parser exists, so that the limit holds for its first read. 0x8000 + 2047 is
    // one byte short of a whole descriptor.
    io.readLimit = c.limit;
    CZSimpleIso9660Parser parser(&io, nullptr, 0);
    EXPECT_EQ(parser.getFsType(), 0u) << c.what;
    char got[8];
    EXPECT_FALSE(parser.getLabel(got, sizeof(got))) << c.what;
  }
}

}  // namespace

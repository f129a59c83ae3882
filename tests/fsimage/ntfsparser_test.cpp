// The NTFS recognizer.
//
// tools/make-volume-fixtures.py makes volumes with mkntfs (cluster sizes
// 512 B to 128 KiB, 512-byte and 4 KiB sectors) before this program runs
// and writes what ntfsinfo -m reports of them; every geometry value and
// volume name read here is compared with that. Relabelled copies are left
// for tools/check-ntfs-relabel.py, which judges them with ntfsfix, ntfslabel,
// ntfsinfo and ntfsls. Damaged boot sectors and MFT records are made here
// from those volumes, one field at a time.
#include <gtest/gtest.h>
#include <string.h>
#include <windows.h>

#include <string>
#include <vector>

#include "base/endian.h"
#include "fsimage/bitlocker.h"
#include "fsimage/ntfsparser.h"
#include "support/image_sector_io.h"
#include "volume_fixtures.h"

namespace {

const std::string kRelabeled = SV_TESTDATA_DIR "/volumes-relabel/";

std::wstring widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

uint8_t* bytesOf(BufferSectorIO& io) { return reinterpret_cast<uint8_t*>(&io.bytes[0]); }

struct NtfsRow {
  std::string name;
  uint32_t sector, cluster, record, index;
  uint64_t mft, mirror, clusters;
  std::string label;
};

std::vector<NtfsRow> ntfsRows() {
  std::vector<NtfsRow> rows;
  for (const auto& r : volumeRows("ntfs")) {
    rows.push_back({r[1], uint32_t(fieldNumber(r[2])), uint32_t(fieldNumber(r[3])),
                    uint32_t(fieldNumber(r[4])), uint32_t(fieldNumber(r[5])), fieldNumber(r[6]),
                    fieldNumber(r[7]), fieldNumber(r[8]), fieldLabel(r[9])});
  }
  return rows;
}

NtfsRow rowNamed(const std::string& name) {
  for (const NtfsRow& r : ntfsRows()) {
    if (r.name == name) return r;
  }
  ADD_FAILURE() << "no fixture " << name;
  return {};
}

TEST(NtfsFixtures, GeometryAndNamesMatchNtfsinfo) {
  const auto rows = ntfsRows();
  ASSERT_GE(rows.size(), 12u) << "no fixture table from make-volume-fixtures.py";
  for (const NtfsRow& r : rows) {
    SCOPED_TRACE(r.name);
    ImageFileSectorIO io(widen(kVolumeFixtures + r.name + ".img").c_str(), false, r.sector);
    ASSERT_EQ(io.getState(), kSimpleIoReady);
    auto parser = parserOver(createNtfsParser, io);
    ASSERT_EQ(parser->getFsType(), kFsNtfs);
    const NtfsVolumeGeometry& g = static_cast<CZSimpleNtfsParser&>(*parser).geometry();
    EXPECT_EQ(g.sectorSize, r.sector);
    EXPECT_EQ(parser->getClusterSize(), r.cluster);
    EXPECT_EQ(g.mftRecordSize, r.record);
    EXPECT_EQ(g.indexRecordSize, r.index);
    EXPECT_EQ(g.mftOffset, r.mft);
    EXPECT_EQ(g.mftMirrorOffset, r.mirror);
    EXPECT_EQ(g.volumeSize / r.cluster, r.clusters);
    EXPECT_EQ(parser->getDataOffset(), 0u);
    EXPECT_EQ(parser->getUnitSize(), 1024u);
    EXPECT_EQ(labelOf(*parser), r.label);
    EXPECT_EQ(parser->findRootFileChain(reinterpret_cast<const uint8_t*>("A          "),
                                        nullptr, 0), -1);
  }
}

TEST(NtfsFixtures, LabelIsCutToTheCapacity) {
  BufferSectorIO io = volumeDevice("n_c4k", 1 << 20);
  auto parser = parserOver(createNtfsParser, io);
  ASSERT_EQ(labelOf(*parser), rowNamed("n_c4k").label);
  EXPECT_EQ(labelOf(*parser, 5), "Donn");
  EXPECT_EQ(labelOf(*parser, 1), "");
  EXPECT_FALSE(parser->getLabel(nullptr, 8));
}

// Boot sectors made from the 4 KiB-cluster fixture, one field changed.
TEST(NtfsBootSector, SizesFromTheirFields) {
  struct Case {
    const char* what;
    uint16_t sector;
    uint8_t perCluster, mftByte, indexByte;
    bool accepted;
    uint32_t cluster, record, index;
  } cases[] = {
      {"2 MiB clusters by shift", 512, 0xF4, 0xF6, 0xF4, true, 0x200000, 1024, 4096},
      {"4 MiB clusters by shift", 512, 0xF3, 0xF6, 0, false, 0, 0, 0},
      {"shift of 127", 512, 0x81, 0xF6, 0, false, 0, 0, 0},
      {"128 sectors per cluster", 512, 128, 0xF6, 0, true, 65536, 1024, 4096},
      {"no sectors per cluster", 512, 0, 0xF6, 0, false, 0, 0, 0},
      {"3 sectors per cluster", 512, 3, 0xF6, 0, false, 0, 0, 0},
      {"128-byte clusters", 128, 1, 0xF6, 0, false, 0, 0, 0},
      {"records of 2 clusters", 4096, 1, 2, 1, true, 4096, 8192, 4096},
      {"records of 8 clusters", 4096, 1, 8, 1, false, 0, 0, 0},
      {"records of 0 mean 1024", 512, 8, 0, 0, true, 4096, 1024, 4096},
      {"record shift of 128", 512, 8, 0x80, 0, false, 0, 0, 0},
      {"record shift of 33", 512, 8, 0xDF, 0, false, 0, 0, 0},
      {"128-byte records", 512, 8, 0xF9, 0, false, 0, 0, 0},
      {"index shift of 128", 512, 8, 0xF6, 0x80, true, 4096, 1024, 0},
      {"index of 127 clusters", 512, 8, 0xF6, 127, true, 4096, 1024, 127 * 4096},
      {"no sector size", 0, 8, 0xF6, 0, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BufferSectorIO io = volumeDevice("n_c4k", 64 * 1024);
    uint8_t* b = bytesOf(io);
    writeLe16(b + 11, c.sector);
    b[13] = c.perCluster;
    b[64] = c.mftByte;
    b[68] = c.indexByte;
    NtfsVolumeGeometry g;
    ASSERT_EQ(isNtfsBootSector(b, 512, g), c.accepted);
    EXPECT_EQ(g.clusterSize, c.cluster);
    EXPECT_EQ(g.mftRecordSize, c.record);
    EXPECT_EQ(g.indexRecordSize, c.index);
    EXPECT_EQ(parserOver(createNtfsParser, io)->getFsType(), c.accepted ? kFsNtfs : kFsNone);
  }
}

TEST(NtfsBootSector, SignaturesAndOffsets) {
  BufferSectorIO io = volumeDevice("n_c4k", 64 * 1024);
  uint8_t* b = bytesOf(io);
  NtfsVolumeGeometry g;
  ASSERT_TRUE(isNtfsBootSector(b, 512, g));
  EXPECT_FALSE(isNtfsBootSector(b, 511, g));
  EXPECT_FALSE(isNtfsBootSector(nullptr, 512, g));
  std::string saved = io.bytes.substr(0, 512);
  b[511] = 0;
  EXPECT_FALSE(isNtfsBootSector(b, 512, g));
  io.bytes.replace(0, 512, saved);
  memcpy(b + 3, "NTFS   X", 8);
  EXPECT_FALSE(isNtfsBootSector(b, 512, g));
  io.bytes.replace(0, 512, saved);
  // Offsets whose bytes do not fit 64 bits.
  for (uint32_t at : {40u, 48u, 56u}) {
    SCOPED_TRACE(at);
    writeLe64(b + at, UINT64_MAX / 256);
    EXPECT_FALSE(isNtfsBootSector(b, 512, g));
    io.bytes.replace(0, 512, saved);
  }
  ASSERT_TRUE(isNtfsBootSector(b, 512, g));
}

// The MFT's record 3 as read from n_c4k, and where it lies.
std::string volumeRecord(BufferSectorIO& io, const NtfsRow& row) {
  return io.bytes.substr(row.mft + 3 * row.record, row.record);
}

TEST(NtfsRecord, UpdateSequenceRoundTrips) {
  const NtfsRow row = rowNamed("n_c4k");
  BufferSectorIO io = volumeDevice("n_c4k", 1 << 20);
  const std::string disk = volumeRecord(io, row);
  std::string record = disk;
  uint8_t* r = reinterpret_cast<uint8_t*>(&record[0]);
  ASSERT_TRUE(undoNtfsFixups(r, row.record));
  EXPECT_NE(record, disk);
  // Undone, the stride ends no longer hold the sequence number.
  const uint16_t usn = readLe16(r + readLe16(r + 4));
  EXPECT_NE(readLe16(r + 510), usn);
  std::string again = record;
  ASSERT_TRUE(redoNtfsFixups(reinterpret_cast<uint8_t*>(&again[0]), row.record));
  EXPECT_EQ(again, disk);
  // A stride that does not end in the number is damage; nothing changes.
  std::string damaged = disk;
  damaged[1022] ^= 1;
  const std::string before = damaged;
  EXPECT_FALSE(undoNtfsFixups(reinterpret_cast<uint8_t*>(&damaged[0]), row.record));
  EXPECT_EQ(damaged, before);
  // An array that does not fit, or counts the wrong number of strides.
  std::string wide = disk;
  writeLe16(reinterpret_cast<uint8_t*>(&wide[0]) + 6, 200);
  EXPECT_FALSE(undoNtfsFixups(reinterpret_cast<uint8_t*>(&wide[0]), row.record));
  writeLe16(reinterpret_cast<uint8_t*>(&wide[0]) + 6, 3);
  writeLe16(reinterpret_cast<uint8_t*>(&wide[0]) + 4, 1020);
  EXPECT_FALSE(undoNtfsFixups(reinterpret_cast<uint8_t*>(&wide[0]), row.record));
}

// Attribute walks over damaged copies of n_c4k's record 3: each ends, and
// none finds a name where the record holds none it can trust.
TEST(NtfsRecord, AttributeWalkStopsOnDamage) {
  const NtfsRow row = rowNamed("n_c4k");
  BufferSectorIO io = volumeDevice("n_c4k", 1 << 20);
  std::string sound = volumeRecord(io, row);
  ASSERT_TRUE(undoNtfsFixups(reinterpret_cast<uint8_t*>(&sound[0]), row.record));
  const uint8_t* s = reinterpret_cast<const uint8_t*>(sound.data());
  NtfsVolumeNameField field;
  ASSERT_TRUE(findNtfsVolumeName(s, row.record, field));
  EXPECT_EQ(readLe32(s + field.attributeOffset), 0x60u);
  EXPECT_EQ(field.valueBytes, 2 * 7u);  // "Données"
  const uint32_t first = readLe16(s + 20);

  struct Case {
    const char* what;
    uint32_t offset;  // from the first attribute, or absolute with absolute set
    bool absolute;
    uint32_t value;
  } cases[] = {
      {"first attribute of length 0", 4, false, 0},
      {"first attribute of length 8", 4, false, 8},
      {"first attribute of length 23", 4, false, 23},
      {"first attribute past the record", 4, false, 0x10000},
      {"end marker first", 0, false, 0xFFFFFFFF},
      {"attributes start past the record", 20, true, 0xFFFF},
      {"no FILE signature", 0, true, 0x454C4946 + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string record = sound;
    uint8_t* r = reinterpret_cast<uint8_t*>(&record[0]);
    const uint32_t at = c.absolute ? c.offset : first + c.offset;
    if (c.absolute && c.offset == 20) {
      writeLe16(r + at, uint16_t(c.value));
    } else {
      writeLe32(r + at, c.value);
    }
    EXPECT_FALSE(findNtfsVolumeName(r, row.record, field));
  }
  // The name attribute itself damaged: length 0, non-resident, a value
  // offset past its end.
  for (int kind = 0; kind < 3; ++kind) {
    SCOPED_TRACE(kind);
    std::string record = sound;
    uint8_t* r = reinterpret_cast<uint8_t*>(&record[0]);
    NtfsVolumeNameField name;
    ASSERT_TRUE(findNtfsVolumeName(r, row.record, name));
    uint8_t* a = r + name.attributeOffset;
    if (kind == 0) writeLe32(a + 4, 0);
    if (kind == 1) a[8] = 1;
    if (kind == 2) writeLe16(a + 20, 0x400);
    EXPECT_FALSE(findNtfsVolumeName(r, row.record, field));
  }
  // A value length beyond the attribute is cut to it.
  std::string record = sound;
  uint8_t* r = reinterpret_cast<uint8_t*>(&record[0]);
  NtfsVolumeNameField name;
  ASSERT_TRUE(findNtfsVolumeName(r, row.record, name));
  writeLe32(r + name.attributeOffset + 16, 0xFFFF);
  ASSERT_TRUE(findNtfsVolumeName(r, row.record, field));
  EXPECT_EQ(field.valueBytes,
            (readLe32(r + name.attributeOffset + 4) - readLe16(r + name.attributeOffset + 20)) /
                2 * 2);

  // Through the recognizer: the zero-length attribute on the device.
  uint8_t* disk = bytesOf(io) + row.mft + 3 * row.record;
  writeLe32(disk + first + 4, 0);
  auto parser = parserOver(createNtfsParser, io);
  ASSERT_EQ(parser->getFsType(), kFsNtfs);
  EXPECT_EQ(labelOf(*parser), "<none>");
  EXPECT_FALSE(parser->setLabel("X"));
}

TEST(NtfsLabels, FailuresAreReported) {
  const NtfsRow row = rowNamed("n_c4k");
  {
    // Read-only device.
    BufferSectorIO io = volumeDevice("n_c4k", 16 << 20);
    io.writable = false;
    EXPECT_FALSE(parserOver(createNtfsParser, io)->setLabel("X"));
  }
  {
    // The device ends before the mirror: the MFT copy is written, the
    // mirror's is short.
    BufferSectorIO io = volumeDevice("n_c4k", 1 << 20);
    ASSERT_LT(io.bytes.size(), row.mirror);
    EXPECT_FALSE(parserOver(createNtfsParser, io)->setLabel("X"));
  }
  {
    // Reads end inside the record.
    BufferSectorIO io = volumeDevice("n_c4k", 1 << 20);
    io.readLimit = row.mft + 3 * row.record + 100;
    auto parser = parserOver(createNtfsParser, io);
    EXPECT_EQ(labelOf(*parser), "<none>");
    EXPECT_FALSE(parser->setLabel("X"));
  }
  {
    // A damaged update sequence: the name is still read as it stands, but
    // the record is not written.
    BufferSectorIO io = volumeDevice("n_c4k", 16 << 20);
    bytesOf(io)[row.mft + 3 * row.record + 1022] ^= 1;
    auto parser = parserOver(createNtfsParser, io);
    EXPECT_EQ(labelOf(*parser), row.label);
    const uint32_t writes = io.writes;
    EXPECT_FALSE(parser->setLabel("X"));
    EXPECT_EQ(io.writes, writes);
  }
  {
    // Records larger than the 4 KiB buffer.
    BufferSectorIO io = volumeDevice("n_c4k", 1 << 20);
    bytesOf(io)[64] = 0xF3;  // 8 KiB
    auto parser = parserOver(createNtfsParser, io);
    ASSERT_EQ(parser->getFsType(), kFsNtfs);
    EXPECT_EQ(labelOf(*parser), "<none>");
  }
  {
    // A volume without a name has no room for one: nothing is written and
    // the call says so; setting the empty name succeeds.
    BufferSectorIO io = volumeDevice("n_nolabel", 8 << 20);
    auto parser = parserOver(createNtfsParser, io);
    ASSERT_EQ(labelOf(*parser), "");
    const uint32_t writes = io.writes;
    EXPECT_FALSE(parser->setLabel("X"));
    EXPECT_EQ(io.writes, writes);
    EXPECT_TRUE(parser->setLabel(""));
    EXPECT_EQ(labelOf(*parser), "");
  }
  // BitLocker's signature is no NTFS boot sector.
  BufferSectorIO io = volumeDevice("n_c4k", 64 * 1024);
  memcpy(bytesOf(io) + 3, "-FVE-FS-", 8);
  EXPECT_EQ(parserOver(createNtfsParser, io)->getFsType(), kFsNone);
}

// --- setLabel, judged by the ntfs-3g tools afterwards ---

TEST(NtfsLabels, SetLabelWritesWhatTheToolsRead) {
  ASSERT_TRUE(makeDirectories(widen(kRelabeled)));
  struct Case {
    const char* image;
    const char* label;
  } cases[] = {
      {"n_c4k", "Neu"},
      {"n_c512", "Much Longer Name"},
      {"n_s4k_c4k", "Ünïcødé 4K"},
      {"n_c128k", "é€😀"},
      {"n_c64k", ""},
      {"n_s4k_c128k", "Mixed 256"},
  };
  std::string manifest;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    const NtfsRow row = rowNamed(c.image);
    const std::string target = kRelabeled + c.image + ".img";
    ASSERT_TRUE(CopyFileW(widen(kVolumeFixtures + c.image + ".img").c_str(),
                          widen(target).c_str(), FALSE));
    {
      ImageFileSectorIO io(widen(target).c_str(), true, row.sector);
      ASSERT_EQ(io.getState(), kSimpleIoReady);
      auto parser = parserOver(createNtfsParser, io);
      ASSERT_EQ(parser->getFsType(), kFsNtfs);
      ASSERT_TRUE(parser->setLabel(c.label));
      const std::string back = labelOf(*parser);
      // Never longer than the old name, and what it kept is the new one's
      // beginning.
      EXPECT_LE(back.size(), std::string(c.label).size());
      EXPECT_EQ(std::string(c.label).substr(0, back.size()), back);
      // The mirror's copy of the record is the MFT's.
      std::string mft(row.record, '\0'), mirror(row.record, '\0');
      uint32_t error = 0;
      ASSERT_EQ(io.readBytes(&mft[0], row.mft + 3 * row.record, row.record, &error), row.record);
      ASSERT_EQ(io.readBytes(&mirror[0], row.mirror + 3 * row.record, row.record, &error),
                row.record);
      EXPECT_EQ(mft, mirror);
    }
    manifest += std::string(c.image) + "\t" + row.label + "\t" + c.label + "\n";
  }
  ASSERT_TRUE(writeTestFile(widen(kRelabeled + "manifest.txt"), manifest, 0));
}

}  // namespace

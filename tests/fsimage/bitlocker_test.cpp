// The BitLocker boot-sector test, on sectors built field by field in each of
// the three layouts and damaged one field at a time.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "base/endian.h"
#include "fsimage/bitlocker.h"

namespace {

// Vista layout: "-FVE-FS-" with its own parameter block.
std::string vistaSector(uint64_t sectors, uint64_t metadata) {
  std::string s(512, '\0');
  uint8_t* b = reinterpret_cast<uint8_t*>(&s[0]);
  memcpy(b + 3, "-FVE-FS-", 8);
  writeLe16(b + 11, 512);
  writeLe64(b + 40, sectors);
  writeLe64(b + 56, metadata);
  b[510] = 0x55;
  b[511] = 0xAA;
  return s;
}

// Windows 7 (kind 2, block at 160) and discovery volume (kind 3, at 424).
std::string fat32Sector(const char* oem, uint32_t at, const uint64_t (&offsets)[3]) {
  std::string s(512, '\0');
  uint8_t* b = reinterpret_cast<uint8_t*>(&s[0]);
  memcpy(b + 3, oem, 8);
  writeLe16(b + 11, 4096);
  b[13] = 8;
  b[66] = 0x29;
  memcpy(b + 82, "FAT32   ", 8);
  for (int i = 0; i < 16; ++i) b[at + i] = uint8_t(0xA0 + i);
  for (int i = 0; i < 3; ++i) writeLe64(b + at + 16 + 8 * i, offsets[i]);
  return s;
}

const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

TEST(BitLocker, VistaLayout) {
  const std::string s = vistaSector(2000000, 0x2100000);
  BitLockerBootInfo info;
  ASSERT_TRUE(readBitLockerBootSector(bytes(s), 512, &info));
  EXPECT_EQ(info.kind, 1u);
  EXPECT_EQ(info.sectorSize, 512u);
  EXPECT_EQ(info.volumeSize, 2000000ull * 512);
  EXPECT_EQ(info.metadataOffsets[0], 0x2100000u);
  EXPECT_EQ(info.metadataOffsets[1], 0u);
  EXPECT_TRUE(isBitLockerVolume(bytes(s), 512));
  EXPECT_FALSE(isBitLockerVolume(bytes(s), 511));
}

TEST(BitLocker, VistaLayoutRefusals) {
  struct Case {
    const char* what;
    uint64_t sectors, metadata;
  } cases[] = {
      {"no sectors", 0, 4096},
      {"sector count high half too large", 0x4000000000000000ull, 4096},
      {"no metadata", 2000000, 0},
      {"metadata at the volume's end", 2000000, 2000000ull * 512},
      {"metadata past the volume", 2000000, 2000000ull * 512 + 1},
  };
  for (const Case& c : cases) {
    BitLockerBootInfo info;
    info.kind = 99;
    EXPECT_FALSE(readBitLockerBootSector(bytes(vistaSector(c.sectors, c.metadata)), 512, &info))
        << c.what;
    EXPECT_EQ(info.kind, 0u) << c.what;
  }
  // The high half at its limit is still a volume; the last byte before the
  // end still holds metadata.
  EXPECT_TRUE(isBitLockerVolume(bytes(vistaSector(0x3FFFFFFF00000000ull, 4096)), 512));
  EXPECT_TRUE(isBitLockerVolume(bytes(vistaSector(2000000, 2000000ull * 512 - 1)), 512));
}

TEST(BitLocker, Fat32Layouts) {
  const uint64_t offsets[3] = {0x2000000, 0x12000000, 0x3FFFFFFF00000000ull};
  struct Case {
    const char* oem;
    uint32_t at, kind;
  } cases[] = {{"-FVE-FS-", 160, 2}, {"MSWIN4.1", 424, 3}};
  for (const Case& c : cases) {
    const std::string s = fat32Sector(c.oem, c.at, offsets);
    BitLockerBootInfo info;
    ASSERT_TRUE(readBitLockerBootSector(bytes(s), 512, &info)) << c.oem;
    EXPECT_EQ(info.kind, c.kind);
    EXPECT_EQ(info.sectorSize, 4096u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(info.metadataOffsets[i], offsets[i]);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(info.identifier[i], 0xA0 + i);
    EXPECT_TRUE(isBitLockerVolume(bytes(s), 512));
  }
}

TEST(BitLocker, Fat32LayoutRefusals) {
  const uint64_t good[3] = {0x2000000, 0x12000000, 0x22000000};
  for (const char* oem : {"-FVE-FS-", "MSWIN4.1"}) {
    const uint32_t at = oem[0] == '-' ? 160 : 424;
    SCOPED_TRACE(oem);
    std::string s = fat32Sector(oem, at, good);
    memset(&s[at], 0, 16);
    EXPECT_FALSE(isBitLockerVolume(bytes(s), 512)) << "zero identifier";
    for (int i = 0; i < 3; ++i) {
      uint64_t offsets[3] = {good[0], good[1], good[2]};
      offsets[i] = 0;
      EXPECT_FALSE(isBitLockerVolume(bytes(fat32Sector(oem, at, offsets)), 512)) << i;
      offsets[i] = 0x4000000000000000ull;
      EXPECT_FALSE(isBitLockerVolume(bytes(fat32Sector(oem, at, offsets)), 512)) << i;
    }
    s = fat32Sector(oem, at, good);
    memcpy(&s[82], "FAT16   ", 8);
    // "-FVE-FS-" without the FAT32 text falls to the Vista layout, whose
    // sector count here is 0.
    EXPECT_FALSE(isBitLockerVolume(bytes(s), 512));
  }
  // An ordinary FAT32 OEM name with a block in place is not BitLocker.
  EXPECT_FALSE(isBitLockerVolume(bytes(fat32Sector("MSDOS5.0", 424, good)), 512));
  EXPECT_FALSE(isBitLockerVolume(nullptr, 512));
}

}  // namespace

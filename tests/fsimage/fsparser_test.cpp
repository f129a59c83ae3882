// The probe: which recognizer it returns for images made by mkfs.fat,
// mkfs.exfat and xorriso (tools/make-recognizer-fixtures.py) and by mkntfs,
// mkfs.ext2/3/4, mkfs.xfs, makefs, hformat and xorriso -hfsplus
// (tools/make-volume-fixtures.py), for BitLocker and empty volumes, and for
// devices that end early.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <set>
#include <string>

#include "base/endian.h"
#include "fsimage/fsparser.h"
#include "support/buffer_sector_io.h"
#include "support/fixture_text.h"

namespace {

// Each device case wraps the start of an image in a BufferSectorIO, passes it to
// probeSimpleFsParser and checks the returned parser, the flag for the first read, or the holder
// that receives the first bytes. A null parser has two meanings that the flag separates: true
// means the volume was read but not recognized, false means the first read failed. The caller owns
// a returned parser, hence the unique_ptr. The last case checks the list of types without a
// device.
const std::string kTestData = SV_TESTDATA_DIR "/";
const std::string kFixtures = kTestData + "recognizers/";

TEST(Probe, FindsEachFileSystem) {
  struct Case {
    const char* image;
    uint32_t type;
  } cases[] = {
      {"recognizers/f12_floppy.img", kFsFat12},    {"recognizers/f16_32m.img", kFsFat16},
      {"recognizers/f32_64m.img", kFsFat32},       {"recognizers/x_4k.img", kFsExFat},
      {"recognizers/iso_xorriso.iso", kFsIso9660}, {"recognizers/iso_genisoimage.iso", kFsIso9660},
      {"volumes/n_c4k.img", kFsNtfs},              {"volumes/n_s4k_c128k.img", kFsNtfs},
      {"volumes/e2_4k.img", kFsExt2},              {"volumes/e3_4k.img", kFsExt3},
      {"volumes/e4_4k.img", kFsExt4},              {"volumes/e1k_full3.img", kFsExt2},
      {"volumes/x_4k.img", kFsXfs},                {"volumes/u1_8k.img", kFsUfs1},
      {"volumes/u2_16k.img", kFsUfs2},             {"volumes/h_4m.img", kFsHfs},
      {"volumes/hp_512.img", kFsHfsPlus},          {"volumes/hp_2k.img", kFsHfsPlus},
  };
  for (const Case& c : cases) {
    BufferSectorIO io(readFilePrefix(kTestData + c.image, 2 << 20));
    // Stops at a missing or cut fixture here, so that it does not show up below as a probe
    // failure.
    ASSERT_GE(io.bytes.size(), 4096u) << c.image;
    // Starts false, so a true afterwards can only come from the probe.
    bool read = false;
    std::unique_ptr<CZSimpleFsParser> parser(probeSimpleFsParser(&io, &read, nullptr));
    EXPECT_TRUE(read) << c.image;
    ASSERT_TRUE(parser) << c.image;
    EXPECT_EQ(parser->getFsType(), c.type) << c.image;
  }
}

TEST(Probe, HolderKeepsTheFirstBytes) {
  BufferSectorIO io(readFilePrefix(kFixtures + "f16_32m.img", 1 << 20));
  AlignedBuffer holder;
  std::unique_ptr<CZSimpleFsParser> parser(probeSimpleFsParser(&io, nullptr, &holder));
  ASSERT_TRUE(parser);
  ASSERT_EQ(holder.size, kFsProbeBytes);
  EXPECT_EQ(uintptr_t(holder.data) % 4096, 0u);
  EXPECT_EQ(memcmp(holder.data, io.bytes.data(), kFsProbeBytes), 0);
}

TEST(Probe, ShortFirstReadGivesNothing) {
  BufferSectorIO io(readFilePrefix(kFixtures + "f16_32m.img", 1 << 20));
  // The device now gives at most 2048 bytes. The flag starts true to show that the probe clears
  // it, and the read count of 1 shows that it does not retry or go on to other recognizers.
  io.readLimit = 2048;
  bool read = true;
  EXPECT_EQ(probeSimpleFsParser(&io, &read, nullptr), nullptr);
  EXPECT_FALSE(read);
  EXPECT_EQ(io.reads, 1u);
  EXPECT_EQ(probeSimpleFsParser(nullptr, &read, nullptr), nullptr);
  EXPECT_FALSE(read);
}

TEST(Probe, UnknownAndBitLockerVolumesGiveNothing) {
  BufferSectorIO zeros(std::string(1 << 20, '\0'));
  bool read = false;
  EXPECT_EQ(probeSimpleFsParser(&zeros, &read, nullptr), nullptr);
  EXPECT_TRUE(read);

  // A Windows 7 BitLocker volume over the FAT32 image: "-FVE-FS-", the
  // FAT32 text at 82, and an identifier with three metadata locations at 160.
  BufferSectorIO locked(readFilePrefix(kFixtures + "f32_64m.img", 2 << 20));
  uint8_t* b = reinterpret_cast<uint8_t*>(&locked.bytes[0]);
  memcpy(b + 3, "-FVE-FS-", 8);
  // The FAT32 text must survive the new signature; otherwise the refusal below could come from a
  // boot sector that no longer looks like FAT.
  ASSERT_EQ(memcmp(b + 82, "FAT32   ", 8), 0);
  // The identifier runs 0x11, 0x22 and so on up to 0xFF; the last product, 0x110, is cut to 0x10,
  // so no byte is zero.
  for (int i = 0; i < 16; ++i) b[160 + i] = uint8_t(0x11 * (i + 1));
  for (int i = 0; i < 3; ++i) writeLe64(b + 176 + 8 * i, 0x2000000ull + 0x1000000ull * i);
  // The zero volume left this true, so it is cleared before the second probe.
  read = false;
  EXPECT_EQ(probeSimpleFsParser(&locked, &read, nullptr), nullptr);
  EXPECT_TRUE(read);
}

TEST(Probe, TypeList) {
  uint32_t count = 0;
  const uint32_t* types = fsTypeList(&count);
  ASSERT_EQ(count, 13u);
  // A set drops repeats, so an equal size proves the 13 types distinct.
  const std::set<uint32_t> unique(types, types + count);
  EXPECT_EQ(unique.size(), 13u);
  for (uint32_t t : {uint32_t(kFsFat12), uint32_t(kFsFat16), uint32_t(kFsFat32),
                     uint32_t(kFsExFat), uint32_t(kFsNtfs), uint32_t(kFsIso9660)}) {
    EXPECT_EQ(unique.count(t), 1u) << t;
  }
  EXPECT_EQ(unique.count(kFsRefs), 0u);
  EXPECT_EQ(unique.count(kFsXfs), 0u);
  EXPECT_EQ(types[count - 1], uint32_t(kFsIso9660));
  EXPECT_EQ(fsTypeList(nullptr), types);
}

}  // namespace

// The ReFS recognizer, over volumes built here from the on-disk layout: a
// boot sector ("ReFS" at 3, "FSRS" at 16, sector count at 24, sector size at
// 32, sectors per cluster at 36, version at 40) and a superblock 30
// clusters in, in its version-1 form (ranges described from byte 48, items
// from 96) or its later form ("SUPB", ranges from byte 80, items from 128).
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "base/endian.h"
#include "fsimage/refsparser.h"
#include "support/buffer_sector_io.h"

namespace {

// Builds synthetic ReFS volumes in memory and checks what the recognizer accepts, refuses and
// reports. A Layout with no changes describes a valid version 3.4 volume, so each case alters just
// the fields it is about. buildVolume turns a Layout into bytes, a BufferSectorIO serves them as a
// device, and parse runs the recognizer over both. The builder and the tests share
// superblockOffset, so patches and read limits land on the page that was written. The last test
// changes random bytes in place and must restore them before its next case.
struct Layout {
  uint8_t major = 3, minor = 4;
  uint32_t sectorSize = 512;
  uint32_t sectorsPerCluster = 128;
  // Written to the boot sector only: the default claims 2^20 sectors of 512 bytes, 512 MiB, while
  // the buffer ends 4096 bytes after the start of the superblock.
  uint64_t sectorCount = 1 << 20;
  // The superblock's checkpoint references and its 32-bit value at 12.
  std::vector<uint64_t> checkpoints = {0x1000, 0x2000};
  uint32_t value = 7;
  uint32_t descriptorKind = 0x8020000;
  // 48 suits the later form only; a version-1 layout has to set 24 or it is refused.
  uint32_t descriptorBytes = 48;
  // Where the table and the descriptor start (0: the first free place).
  uint32_t tableAt = 0, descriptorAt = 0;
  // Version 1: how many of the three fixed fields deviate.
  int deviations = 0;
};

// Version 1 and below use 16 KiB clusters whatever the boot fields say, which puts the superblock
// at 30 x 16384 = 491520. Later versions multiply the two fields, so 512 x 128 gives 65536 and an
// offset of 1966080.
uint64_t superblockOffset(const Layout& l) {
  const uint64_t cluster = l.major <= 1 ? 16384 : uint64_t(l.sectorSize) * l.sectorsPerCluster;
  return cluster * 30;
}

// Writes the layout as given, valid or not, so that refused cases can be built too. Bytes not set
// here stay zero.
std::string buildVolume(const Layout& l) {
  const uint64_t at = superblockOffset(l);
  std::string volume(at + 4096, '\0');
  uint8_t* b = reinterpret_cast<uint8_t*>(&volume[0]);
  memcpy(b + 3, "ReFS", 4);
  memcpy(b + 16, "FSRS", 4);
  writeLe64(b + 24, l.sectorCount);
  writeLe32(b + 32, l.sectorSize);
  writeLe32(b + 36, l.sectorsPerCluster);
  b[40] = l.major;
  b[41] = l.minor;
  uint8_t* p = b + at;
  const bool v1 = l.major <= 1;
  const uint32_t fields = v1 ? 48 : 80;
  const uint32_t start = v1 ? 96 : 128;
  const uint32_t descriptorAt = l.descriptorAt ? l.descriptorAt : start;
  // The 64 bytes after the start of the items leave room for the default 48-byte descriptor, so
  // the table lands at 160 in version 1 and at 192 in the later form.
  const uint32_t tableAt = l.tableAt ? l.tableAt : start + 64;
  // This number survives in version 1 only, where the descriptor repeats it; in the later form the
  // signature overwrites its low four bytes.
  writeLe64(p, 30);
  if (v1) {
    // Deviations add up in order: 1 spoils the field at 16, 2 also the one at 32, 3 also the one
    // at 40. One is tolerated by the recognizer, two are not.
    writeLe64(p + 16, l.deviations > 0 ? 5 : 0);
    writeLe64(p + 32, l.deviations > 1 ? 2 : 1);
    writeLe64(p + 40, l.deviations > 2 ? 9 : 0);
  } else {
    memcpy(p, "SUPB", 4);
    writeLe32(p + 12, l.value);
  }
  writeLe32(p + fields + 32, tableAt);
  writeLe32(p + fields + 36, uint32_t(l.checkpoints.size()));
  writeLe32(p + fields + 40, descriptorAt);
  writeLe32(p + fields + 44, l.descriptorBytes);
  // Offsets and counts above are stored even when they point outside the page; the bounds here and
  // in the loop below only keep the builder from writing past its own buffer.
  if (descriptorAt + 36 <= 4096) {
    if (v1) {
      // A version-1 descriptor starts with the same eight bytes as its superblock and holds its
      // kind at 8, where the later form holds it at 32.
      memcpy(p + descriptorAt, p, 8);
      writeLe32(p + descriptorAt + 8, l.descriptorKind);
    } else {
      writeLe32(p + descriptorAt + 32, l.descriptorKind);
    }
  }
  for (size_t i = 0; i < l.checkpoints.size() && tableAt + 8 * i + 8 <= 4096; ++i) {
    writeLe64(p + tableAt + 8 * i, l.checkpoints[i]);
  }
  return volume;
}

// Only the first 4096 bytes are handed over directly. The superblock lies far beyond them, so the
// recognizer has to fetch it through io, which is why read limits on io can make it fail.
std::unique_ptr<CZSimpleReFSParser> parse(BufferSectorIO& io) {
  return std::make_unique<CZSimpleReFSParser>(
      &io, reinterpret_cast<const uint8_t*>(io.bytes.data()), 4096);
}

// Keeps the parser's own order, so the comparisons also check the order of the references and not
// just the set.
std::vector<uint64_t> checkpointsOf(const CZSimpleReFSParser& parser) {
  std::vector<uint64_t> out;
  for (uint32_t i = 0; i < parser.checkpoints().getCount(); ++i) {
    out.push_back(*parser.checkpoints().at(i));
  }
  return out;
}

TEST(ReFS, AcceptedLayouts) {
  struct Case {
    const char* what;
    Layout layout;
    uint32_t cluster;
    // The expected superblockValue: the stored number when usable, -1 for version 1, whose form
    // has no such field here, and -2 when the stored value is 0 or 0xFFFFFFFF.
    int32_t value;
  } cases[] = {
      {"version 3.4, 64 KiB clusters", Layout{}, 65536, 7},
      {"version 3.4, 4 KiB clusters", [] { Layout l; l.sectorsPerCluster = 8; return l; }(), 4096,
       7},
      {"4 KiB sectors", [] { Layout l; l.sectorSize = 4096; l.sectorsPerCluster = 16; return l; }(),
       65536, 7},
      {"version 1.2",
       [] { Layout l; l.major = 1; l.minor = 2; l.descriptorBytes = 24; return l; }(), 16384, -1},
      {"version 1, one field off",
       [] { Layout l; l.major = 1; l.descriptorBytes = 24; l.deviations = 1; return l; }(), 16384,
       -1},
      {"value 0", [] { Layout l; l.value = 0; return l; }(), 65536, -2},
      {"value -1", [] { Layout l; l.value = 0xFFFFFFFF; return l; }(), 65536, -2},
      {"descriptor kind 0x8000000", [] { Layout l; l.descriptorKind = 0x8000000; return l; }(),
       65536, 7},
      {"descriptor kind 0x8020001", [] { Layout l; l.descriptorKind = 0x8020001; return l; }(),
       65536, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BufferSectorIO io(buildVolume(c.layout));
    auto parser = parse(io);
    ASSERT_EQ(parser->getFsType(), kFsRefs);
    EXPECT_EQ(parser->getClusterSize(), c.cluster);
    EXPECT_EQ(parser->sectorSize(), c.layout.sectorSize);
    EXPECT_EQ(parser->volumeSize(), c.layout.sectorCount * c.layout.sectorSize);
    // The major version sits in the high byte: 3.4 reads as 3 x 256 + 4 = 772, and 1.2 as 258.
    EXPECT_EQ(parser->version(), c.layout.major * 256u + c.layout.minor);
    EXPECT_EQ(parser->superblockValue(), c.value);
    EXPECT_EQ(checkpointsOf(*parser), c.layout.checkpoints);
    EXPECT_EQ(parser->getDataOffset(), 0u);
    EXPECT_EQ(parser->getUnitSize(), 1024u);
    char label[8] = "x";
    // The recognizer offers no label to read or set, and the write count below shows that the
    // refused setLabel left the device untouched.
    EXPECT_FALSE(parser->getLabel(label, sizeof(label)));
    EXPECT_FALSE(parser->setLabel("x"));
    EXPECT_EQ(io.writes, 0u);
  }
}

// A version-3 volume with 64 KiB clusters keeps its superblock at 30 x 64 KiB.
TEST(ReFS, SuperblockThirtyClustersIn) {
  Layout l;
  ASSERT_EQ(superblockOffset(l), 1966080u);
  BufferSectorIO io(buildVolume(l));
  // One byte short of the superblock's first 512 bytes is refused and exactly 512 is enough, so
  // recognition needs that much of the page and no more.
  io.readLimit = 1966080 + 511;
  EXPECT_EQ(parse(io)->getFsType(), kFsNone);
  io.readLimit = 1966080 + 512;
  EXPECT_EQ(parse(io)->getFsType(), kFsRefs);
  // The probe finds it too.
  std::unique_ptr<CZSimpleFsParser> probed(probeSimpleFsParser(&io, nullptr, nullptr));
  ASSERT_TRUE(probed);
  EXPECT_EQ(probed->getFsType(), kFsRefs);
}

TEST(ReFS, DuplicateCheckpointsAreKeptOnce) {
  Layout l;
  l.checkpoints = {0x30, 0x10, 0x30, 0x10, 0x20};
  BufferSectorIO io(buildVolume(l));
  auto parser = parse(io);
  ASSERT_EQ(parser->getFsType(), kFsRefs);
  // The first occurrence of each reference fixes its place; the result is not sorted, or 0x10
  // would come first.
  EXPECT_EQ(checkpointsOf(*parser), (std::vector<uint64_t>{0x30, 0x10, 0x20}));
}

// Each case departs from a valid layout in one respect. The superblock page proves to be judged by
// its first 512 bytes: a table at 500 with two 8-byte references ends at 516, and a descriptor at
// 128 of 400 bytes ends at 528, so both are refused although the buffer holds them.
TEST(ReFS, RefusedLayouts) {
  struct Case {
    const char* what;
    Layout layout;
    uint32_t bootField;  // a 32-bit field of the boot sector to overwrite (0: none)
    uint32_t bootValue;
  } cases[] = {
      {"8 KiB clusters", [] { Layout l; l.sectorsPerCluster = 16; return l; }(), 0, 0},
      {"sector size 0", Layout{}, 32, 0},
      {"sector size 700", Layout{}, 32, 700},
      {"no FSRS", Layout{}, 16, 0x53525347},
      {"no ReFS", Layout{}, 3, 0},
      {"no sectors", [] { Layout l; l.sectorCount = 0; return l; }(), 0, 0},
      {"bytes beyond 64 bits", [] { Layout l; l.sectorCount = UINT64_MAX / 256; return l; }(), 0,
       0},
      {"huge sectors per cluster", Layout{}, 36, 0x80000000},
      {"no checkpoints", [] { Layout l; l.checkpoints.clear(); return l; }(), 0, 0},
      {"table past the page", [] { Layout l; l.tableAt = 500; return l; }(), 0, 0},
      {"table before the items", [] { Layout l; l.tableAt = 120; return l; }(), 0, 0},
      {"table offset huge", [] { Layout l; l.tableAt = 0xFFFFFFF8; return l; }(), 0, 0},
      {"descriptor of 39 bytes", [] { Layout l; l.descriptorBytes = 39; return l; }(), 0, 0},
      {"descriptor past the page", [] { Layout l; l.descriptorBytes = 400; return l; }(), 0, 0},
      {"descriptor kind", [] { Layout l; l.descriptorKind = 0x8030000; return l; }(), 0, 0},
      {"version 1, two fields off",
       [] { Layout l; l.major = 1; l.descriptorBytes = 24; l.deviations = 2; return l; }(), 0, 0},
      {"version 1, descriptor of 48 bytes", [] { Layout l; l.major = 1; return l; }(), 0, 0},
      {"version 1, descriptor kind",
       [] { Layout l; l.major = 1; l.descriptorBytes = 24; l.descriptorKind = 0x8010000;
            return l; }(), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string volume = buildVolume(c.layout);
    // Patched after building, so the superblock stays where the undamaged geometry put it. The
    // value is stored little-endian: 0x53525347 at 16 turns "FSRS" into "GSRS".
    if (c.bootField) writeLe32(reinterpret_cast<uint8_t*>(&volume[0]) + c.bootField, c.bootValue);
    BufferSectorIO io(volume);
    auto parser = parse(io);
    EXPECT_EQ(parser->getFsType(), kFsNone);
    EXPECT_EQ(parser->getClusterSize(), 0u);
  }
  // A later superblock without its signature is no superblock of any form.
  std::string volume = buildVolume(Layout{});
  memset(&volume[superblockOffset(Layout{})], 0, 4);
  BufferSectorIO io(volume);
  EXPECT_EQ(parse(io)->getFsType(), kFsNone);
  // Fewer than 512 bytes given.
  BufferSectorIO whole(buildVolume(Layout{}));
  // The device still holds the whole valid volume, so the length of 511 alone causes the refusal.
  CZSimpleReFSParser shortBytes(&whole, reinterpret_cast<const uint8_t*>(whole.bytes.data()), 511);
  EXPECT_EQ(shortBytes.getFsType(), kFsNone);
}

TEST(ReFS, PagesAreClassified) {
  Layout later;
  std::string volume = buildVolume(later);
  const uint8_t* b = reinterpret_cast<const uint8_t*>(volume.data());
  EXPECT_EQ(classifyReFSPage(b, 512), uint32_t(kReFSPageBoot));
  EXPECT_EQ(classifyReFSPage(b + superblockOffset(later), 512), uint32_t(kReFSPageSuperblock));
  Layout v1;
  v1.major = 1;
  v1.descriptorBytes = 24;
  std::string old = buildVolume(v1);
  const uint8_t* o = reinterpret_cast<const uint8_t*>(old.data());
  EXPECT_EQ(classifyReFSPage(o + superblockOffset(v1), 512), uint32_t(kReFSPageSuperblockV1));
  // The same pages cut short.
  EXPECT_EQ(classifyReFSPage(b, 511), uint32_t(kReFSPageUnknown));
  // One byte less than the offset where the items begin, 128 in this form and 96 in version 1, is
  // too short to classify a superblock.
  EXPECT_EQ(classifyReFSPage(b + superblockOffset(later), 127), uint32_t(kReFSPageUnknown));
  EXPECT_EQ(classifyReFSPage(o + superblockOffset(v1), 95), uint32_t(kReFSPageUnknown));
  EXPECT_EQ(classifyReFSPage(nullptr, 512), uint32_t(kReFSPageUnknown));
  // Checkpoints and tree pages, which a superblock's place must not hold.
  std::string page(512, '\0');
  memcpy(&page[0], "CHKP", 4);
  const uint8_t* g = reinterpret_cast<const uint8_t*>(page.data());
  EXPECT_EQ(classifyReFSPage(g, 512), uint32_t(kReFSPageCheckpoint));
  EXPECT_EQ(classifyReFSPage(g, 127), uint32_t(kReFSPageUnknown));
  // Overwrites the signature inside the same buffer, so g stays valid and now sees a tree page.
  memcpy(&page[0], "MSB+", 4);
  EXPECT_EQ(classifyReFSPage(g, 512), uint32_t(kReFSPageTree));
  std::string placed = buildVolume(later);
  memcpy(&placed[superblockOffset(later)], "CHKP", 4);
  BufferSectorIO io(placed);
  EXPECT_EQ(parse(io)->getFsType(), kFsNone);
  EXPECT_EQ(getReFSClusterSize(b), 65536u);
  // Both boot sectors carry 512 x 128, yet the version-1 one yields 16384: the major version
  // decides before the fields do.
  EXPECT_EQ(getReFSClusterSize(o), 16384u);
}

// Random bytes changed in the boot sector and the superblock of both forms,
// seeded so a failure repeats: every case ends, and an accepted volume
// keeps its table's references inside the page.
TEST(ReFS, DamagedPagesNeitherCrashNorOverrun) {
  Layout v1;
  v1.major = 1;
  v1.descriptorBytes = 24;
  // The state must not be zero, since xorshift would then return zero forever. It is declared
  // outside the layout loop, so the second layout continues the sequence of the first.
  uint64_t state = 0xC0FFEE123ull;
  auto next = [&state] {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return state * 0x2545F4914F6CDD1Dull;
  };
  uint32_t accepted = 0, cases = 0;
  for (const Layout& layout : {Layout{}, v1}) {
    const std::string pristine = buildVolume(layout);
    const uint64_t page = superblockOffset(layout);
    BufferSectorIO io(pristine);
    for (int c = 0; c < 10000; ++c, ++cases) {
      const int changes = 1 + int(next() % 6);
      uint64_t changed[6];
      for (int k = 0; k < changes; ++k) {
        const uint64_t r = next();
        // One random number supplies separate bits for each choice: bit 0 picks the boot sector or
        // the superblock, bits 8 to 16 the offset within 512 bytes, bits 40 and 41 the kind of
        // value, and bits 48 to 55 the random byte.
        const uint64_t at = (r & 1) ? (r >> 8) % 512 : page + (r >> 8) % 512;
        const uint32_t pick = uint32_t(r >> 40) % 4;
        io.bytes[at] = char(pick == 0 ? 0 : pick == 1 ? 0xFF : uint8_t(r >> 48));
        changed[k] = at;
      }
      auto parser = parse(io);
      if (parser->getFsType() == kFsRefs) {
        ++accepted;
        ASSERT_GT(parser->getClusterSize(), 0u);
        ASSERT_GE(parser->checkpoints().getCount(), 1u);
        // References take 8 bytes each, so a 512-byte page cannot hold more than 64; a higher
        // count would mean the table was read past its end.
        ASSERT_LE(parser->checkpoints().getCount(), 512u / 8);
      }
      // Restoring from the pristine copy, not from saved old values, stays correct when one offset
      // was hit twice, and avoids copying the whole volume for each case.
      for (int k = 0; k < changes; ++k) io.bytes[changed[k]] = pristine[changed[k]];
    }
  }
  EXPECT_EQ(cases, 20000u);
  // Guards against a run in which nearly every case is refused early and the checks on accepted
  // volumes hardly execute.
  EXPECT_GT(accepted, 1000u);
}

}  // namespace

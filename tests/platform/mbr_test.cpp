// The master boot record functions on sectors built here, and on partition
// tables made by sfdisk on the Linux side (tools/mbr-fixtures.py): the answers
// for those are written out and judged there against sfdisk's own view, and
// the boot sectors written here are booted under qemu.
#include "platform/mbr.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/endian.h"
#include "support/test_files.h"

namespace {

using Sector = std::vector<uint8_t>;

// A CHS triple for the 255-head, 63-sector geometry, from the textbook
// formula (not from the code under test).
struct Chs3 {
  // Stored in entry order: the head, then the sector in bits 0 to 5 with cylinder bits 8 and 9 in
  // bits 6 and 7, then the low eight cylinder bits.
  uint8_t b[3];
};

// Sectors count from 1, cylinders and heads from 0. LBA 2048 gives cylinder 0, head 2048 / 63 = 32
// and sector 2048 % 63 + 1 = 33, stored as 20 21 00 in hex.
Chs3 chsOf(uint64_t lba) {
  uint64_t c = lba / (255 * 63), h = (lba % (255 * 63)) / 63, s = lba % 63 + 1;
  // The cylinder field has ten bits, so an address past cylinder 1023 is stored as the highest
  // triple, 1023/254/63, which packs to FE FF FF.
  if (c > 1023) c = 1023, h = 254, s = 63;
  return Chs3{{uint8_t(h), uint8_t((s & 0x3F) | ((c >> 2) & 0xC0)), uint8_t(c)}};
}

// The values of one 16-byte table entry before encoding. The CHS bytes are derived from start and
// count, so a test that needs wrong ones patches the finished sector.
struct EntryFields {
  uint8_t status;
  uint8_t type;
  uint32_t start;
  uint32_t count;
  bool chs;  // false: all six CHS bytes zero
};

// Entries start at byte 446, 16 bytes apart, so index must be 0 to 3: an entry 4 would begin on
// the 0xAA55 bytes at 510.
void putEntry(Sector& s, int index, const EntryFields& e) {
  uint8_t* p = s.data() + 446 + 16 * index;
  memset(p, 0, 16);
  p[0] = e.status;
  p[4] = e.type;
  writeLe32(p + 8, e.start);
  writeLe32(p + 12, e.count);
  // An entry without sectors has no last sector to encode, so its CHS bytes stay zero even when
  // chs is true.
  if (e.chs && e.count != 0) {
    // The sum is made in 64 bits, so an entry that runs past 2^32 gets its end clamped by chsOf
    // instead of wrapping to a low address.
    const Chs3 a = chsOf(e.start), b = chsOf(uint64_t(e.start) + e.count - 1);
    memcpy(p + 1, a.b, 3);
    memcpy(p + 5, b.b, 3);
  }
}

// The default disk signature is not zero, which is why most analysis cases below expect flags 3: 1
// for 0xAA55 plus 2 for the disk signature. Passing 0 leaves the second bit out.
Sector makeSector(std::initializer_list<EntryFields> entries, bool signature = true,
                  uint32_t diskSignature = 0x01020304) {
  Sector s(512, 0);
  int i = 0;
  for (const EntryFields& e : entries) putEntry(s, i++, e);
  writeLe32(s.data() + 440, diskSignature);
  if (signature) writeLe16(s.data() + 510, 0xAA55);
  return s;
}

// --- Analysis and acceptance ---

// One entry that scores 9: type 0 with sectors 1, start 0: 3, odd status 1,
// CHS sector fields 0: 2 x 2.
Sector scoreNineSector(bool signature = true) {
  // Start 0 and last sector 4095 encode as 0/0/1 and 0/65/1, so both sector fields hold 1 until
  // the next two lines clear them.
  Sector s = makeSector({{0x01, 0, 0, 4096, true}}, signature);
  // The mask keeps the two high cylinder bits and clears the six sector bits. Sector numbers begin
  // at 1, so 0 is a value no real address has.
  s[446 + 2] &= 0xC0;
  s[446 + 6] &= 0xC0;
  return s;
}

// One sector with the analysis expected for it, and the verdict in both modes. A diskSectors of -1
// means the size is not known, so no entry can be charged with running past the end.
struct AnalysisCase {
  const char* what;
  Sector sector;
  int64_t diskSectors;
  uint32_t flags;
  uint32_t used;
  uint32_t score;
  bool accepted;
  bool acceptedStrict;
};

// Most cases change one thing in a sound entry at LBA 2048 with 4096 sectors, so the expected
// score is the price of that one defect. A new case should keep to this, or its score no longer
// shows which rule fired.
std::vector<AnalysisCase> analysisCases() {
  std::vector<AnalysisCase> cases;
  cases.push_back({"all zero with 0xAA55", makeSector({}, true, 0), -1, 1, 0, 0, true, true});
  cases.push_back({"all zero, no signature", makeSector({}, false, 0), -1, 0, 0, 0, false, false});
  cases.push_back({"disk signature only", makeSector({}, false), -1, 2, 0, 0, false, false});
  cases.push_back(
      {"one sound entry", makeSector({{0x80, 0x0C, 2048, 4096, true}}), -1, 3, 1, 0, true, true});
  // A missing 0xAA55 does not enter the score itself. It counts as one more point when the table
  // is judged, which the case names call c.
  cases.push_back({"one sound entry, no 0xAA55: c = 1",
                   makeSector({{0, 0x0C, 2048, 4096, true}}, false), -1, 2, 1, 0, true, true});
  cases.push_back({"two overlapping entries add 3",
                   makeSector({{0, 0x0C, 2048, 8192, true}, {0, 0x83, 4096, 8192, true}}), -1, 3, 2,
                   3, true, true});
  // The first entry ends before 2048 + 2048 = 4096, where the second begins. Ends are exclusive,
  // so a shared boundary costs nothing.
  cases.push_back({"touching entries do not overlap",
                   makeSector({{0, 0x0C, 2048, 2048, true}, {0, 0x83, 4096, 8192, true}}), -1, 3, 2,
                   0, true, true});
  cases.push_back(
      {"entry at LBA 0", makeSector({{0, 0x0C, 0, 4096, true}}), -1, 3, 1, 3, true, true});
  cases.push_back(
      {"type 0 with sectors", makeSector({{0, 0, 2048, 4096, true}}), -1, 3, 1, 1, true, true});
  cases.push_back(
      {"type without sectors", makeSector({{0, 0x83, 2048, 0, false}}), -1, 3, 1, 1, true, true});
  // A non-zero status is enough to make an entry count as used, although its type, start and count
  // are all zero.
  cases.push_back(
      {"empty entry marked active", makeSector({{0x80, 0, 0, 0, false}}), -1, 3, 1, 1, true, true});
  // One point is for a status on an empty entry, the other for a status that is neither 0 nor
  // 0x80.
  cases.push_back({"empty entry with odd status: both rules", makeSector({{0x12, 0, 0, 0, false}}),
                   -1, 3, 1, 2, true, true});
  cases.push_back({"odd status on a sound entry", makeSector({{0x01, 0x0C, 2048, 4096, true}}), -1,
                   3, 1, 1, true, true});
  // The entry covers sectors 2048 to 6143 and needs a disk of 6144. With 6143 it is one sector too
  // long and costs 3; the next case has the exact size and costs nothing.
  cases.push_back(
      {"end past the disk", makeSector({{0, 0x0C, 2048, 4096, true}}), 6143, 3, 1, 3, true, true});
  cases.push_back({"end exactly at the disk's end", makeSector({{0, 0x0C, 2048, 4096, true}}), 6144,
                   3, 1, 0, true, true});
  // CHS bytes in one entry and none in another cost 2. The case after it shows that leaving them
  // out of every entry is consistent and free.
  cases.push_back({"mixed CHS and none",
                   makeSector({{0, 0x0C, 2048, 2048, true}, {0, 0x83, 4096, 2048, false}}), -1, 3,
                   2, 2, true, true});
  cases.push_back({"no CHS anywhere",
                   makeSector({{0, 0x0C, 2048, 2048, false}, {0, 0x83, 4096, 2048, false}}), -1, 3,
                   2, 0, true, true});
  {
    // Zero start and end sector fields with CHS present: a penalty of 2.
    Sector s = makeSector({{0, 0x0C, 2048, 4096, true}});
    // Bytes 2 and 6 of an entry hold the start and end sector numbers. Each zero field costs 2,
    // which makes the expected 4.
    s[446 + 2] &= 0xC0;
    s[446 + 6] &= 0xC0;
    cases.push_back({"CHS sector fields 0", s, -1, 3, 1, 4, true, true});
  }
  {
    // Start cylinder 5, end cylinder 3.
    Sector s = makeSector({{0, 0x0C, 2048, 4096, true}});
    // Bytes 3 and 7 of an entry are the low cylinder bytes. Both were 0 here, since LBA 2048 and
    // 6143 lie in the first cylinder of 16065 sectors.
    s[446 + 3] = 5;
    s[446 + 7] = 3;
    cases.push_back({"end cylinder below start", s, -1, 3, 1, 2, true, true});
  }
  {
    // Accepted with the signature, refused without it.
    Sector s = scoreNineSector();
    cases.push_back({"score 9 with 0xAA55", s, -1, 3, 1, 9, true, false});
    // The score stays 9 without the signature, but the extra point brings the sum to 10, the first
    // value that is refused.
    Sector unsigned9 = s;
    unsigned9[510] = unsigned9[511] = 0;
    cases.push_back({"score 9 without: c = 10", unsigned9, -1, 2, 1, 9, false, false});
  }
  {
    // Start + count passes 2^32: in 32 bits the end would wrap to 0x100 and
    // hide both the run past the disk and the absence of an overlap.
    Sector s =
        makeSector({{0, 0x0C, 0xFFFFFF00u, 0x200, false}, {0, 0x83, 0xFFFFFF80u, 0x10, false}});
    // The first entry ends at 0x100000100, past a disk of 2^32 sectors, for 3 points. The second,
    // 0xFFFFFF80 to 0xFFFFFF8F, lies inside the first for 3 more. A total of 6 passes the normal
    // limit and fails the strict one.
    cases.push_back(
        {"end beyond 2^32 and an overlap there", s, int64_t(0x100000000), 3, 2, 6, true, false});
    cases.push_back({"overlap beyond 2^32, unknown size", s, -1, 3, 2, 3, true, true});
    // The second entry sits at 0x10 to 0x1F, below the 0x100 a wrapped end would give, and must
    // still not be taken for an overlap.
    Sector apart = makeSector({{0, 0x0C, 0xFFFFFF00u, 0x200, false}, {0, 0x83, 0x10, 0x10, false}});
    cases.push_back({"end beyond 2^32, no overlap", apart, -1, 3, 2, 0, true, true});
  }
  {
    // Only the EFI type byte and byte 504 beside the signature: no table.
    Sector s(512, 0);
    // Byte 450 is the type of the first entry and byte 504 belongs to the start address of the
    // fourth. Flags of 0 are expected although 0xAA55 is there, because this pattern as a whole is
    // read as no table.
    s[450] = 0xEF;
    s[504] = 0x22;
    writeLe16(s.data() + 510, 0xAA55);
    cases.push_back({"EFI fragment", s, -1, 0, 0, 0, false, false});
    Sector more = s;
    // One byte of boot code ends the exception. Now two entries count as used: the first, whose
    // type without sectors costs 1, and the fourth, which has nothing but a start address.
    more[100] = 1;
    cases.push_back({"EFI type with boot code is a table", more, -1, 1, 2, 1, true, true});
  }
  {
    // A FAT boot sector at sector 0 (a superfloppy): code and BPB, no table.
    Sector s(512, 0);
    const uint8_t bpb[] = {0xEB, 0x3C, 0x90, 'M',  'S',  'D',  'O',  'S',  '5',  '.',  '0',
                           0x00, 0x02, 0x01, 0x01, 0x00, 0x02, 0xE0, 0x00, 0x40, 0x0B, 0xF0};
    // The bytes end long before 446, so all four entries are empty and the sector is accepted on
    // its 0xAA55 alone, just as a blank signed one is.
    memcpy(s.data(), bpb, sizeof bpb);
    writeLe16(s.data() + 510, 0xAA55);
    cases.push_back({"superfloppy", s, -1, 1, 0, 0, true, true});
  }
  return cases;
}

TEST(MbrAnalysis, ScoresAndAcceptance) {
  for (const AnalysisCase& c : analysisCases()) {
    SCOPED_TRACE(c.what);
    // Filled with 7s so that a field the analysis fails to write shows up as a mismatch instead of
    // passing as 0.
    MbrAnalysis a{7, 7, 7};
    ASSERT_TRUE(analyzePartitionTable(c.sector.data(), c.sector.size(), c.diskSectors, &a));
    EXPECT_EQ(a.flags, c.flags);
    EXPECT_EQ(a.usedEntries, c.used);
    EXPECT_EQ(a.inconsistencyScore, c.score);
    EXPECT_EQ(isMbrTableAccepted(a, false), c.accepted);
    EXPECT_EQ(isMbrTableAccepted(a, true), c.acceptedStrict);
  }
}

TEST(MbrAnalysis, RefusesMissingOrShortBuffers) {
  Sector s = makeSector({{0x80, 0x0C, 2048, 4096, true}});
  MbrAnalysis a{7, 7, 7};
  EXPECT_FALSE(analyzePartitionTable(nullptr, 512, -1, &a));
  // The 7s must be gone: a refused call clears the result, so a caller who ignores the return
  // value does not see old numbers.
  EXPECT_EQ(a.flags + a.usedEntries + a.inconsistencyScore, 0u);
  EXPECT_FALSE(analyzePartitionTable(s.data(), 511, -1, &a));
  EXPECT_FALSE(analyzePartitionTable(s.data(), 512, -1, nullptr));
  // The vector holds 512 bytes while the call claims 4096, so this also relies on the analysis
  // reading no further than the first sector.
  EXPECT_TRUE(analyzePartitionTable(s.data(), 4096, -1, &a));
}

// With no used entry the 0xAA55 flag alone decides. Otherwise the score, plus 1 if that flag is
// missing, must stay below 10, or below 5 in strict mode: 8 passes without the flag and 9 does
// not. The 0xFFFFFFFF rows would be accepted if that added 1 wrapped the sum to 0.
TEST(MbrAcceptance, Bounds) {
  const struct {
    uint32_t flags, used, score;
    bool strict, accepted;
  } cases[] = {
      {1, 0, 0, false, true},
      {0, 0, 0, false, false},
      {2, 0, 0, true, false},
      {1, 1, 9, false, true},
      {1, 1, 10, false, false},
      {0, 1, 8, false, true},
      {0, 1, 9, false, false},
      {1, 1, 4, true, true},
      {1, 1, 5, true, false},
      {0, 1, 4, true, false},
      {0, 1, 3, true, true},
      {1, 4, 9, false, true},
      {1, 1, 0xFFFFFFFFu, false, false},
      {0, 1, 0xFFFFFFFFu, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "flags " << c.flags << " used " << c.used << " score "
                                    << c.score << " strict " << c.strict);
    EXPECT_EQ(isMbrTableAccepted(MbrAnalysis{c.flags, c.used, c.score}, c.strict), c.accepted);
  }
}

// --- Listing ---

std::vector<MbrPartition> listOf(const Sector& s, bool* ok) {
  CADynArray<MbrPartition> list;
  MbrPartition junk{1, 2, 3, 4};
  // The list goes in with one entry already in it, so each test that uses this helper also checks
  // that old content is dropped, on success and on refusal.
  list.append(junk);
  *ok = listMbrPartitions(s.data(), s.size(), &list);
  return std::vector<MbrPartition>(list.getData(), list.getData() + list.getCount());
}

// The extended entry and the one with no sectors leave no gap: the third table entry becomes list
// element 1. The active field is 0 or 1, not the raw 0x80 of the status byte.
TEST(MbrListing, PrimariesInOrderWithoutExtendedOrEmpty) {
  Sector s = makeSector({{0, 0x0C, 2048, 4096, true},
                         {0, 0x0F, 6144, 20000, true},
                         {0x80, 0x83, 30000, 1000, true},
                         {0, 0x07, 40000, 0, false}});
  bool ok = false;
  std::vector<MbrPartition> list = listOf(s, &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].startLba, 2048u);
  EXPECT_EQ(list[0].sectorCount, 4096u);
  EXPECT_EQ(list[0].active, 0);
  EXPECT_EQ(list[0].type, 0x0C);
  EXPECT_EQ(list[1].startLba, 30000u);
  EXPECT_EQ(list[1].sectorCount, 1000u);
  EXPECT_EQ(list[1].active, 1);
  EXPECT_EQ(list[1].type, 0x83);
}

TEST(MbrListing, ExtendedTypesAreNeverListed) {
  for (uint8_t type : {0x05, 0x0F, 0x85}) {
    SCOPED_TRACE(int(type));
    bool ok = false;
    EXPECT_TRUE(isExtendedPartitionType(type));
    EXPECT_TRUE(listOf(makeSector({{0x80, type, 2048, 4096, true}}), &ok).empty());
    EXPECT_TRUE(ok);
  }
  // These two sit close to 0x0F, so a test for a range of types instead of the three exact values
  // would fail here.
  EXPECT_FALSE(isExtendedPartitionType(0x0E));
  EXPECT_FALSE(isExtendedPartitionType(0x0C));
}

// An empty list has two meanings, and the return value tells them apart: false for a sector that
// is no table, true for a table with no partitions in it.
TEST(MbrListing, RefusedSectorsGiveFalseAndNothing) {
  bool ok = true;
  EXPECT_TRUE(listOf(makeSector({}, false, 0), &ok).empty());
  EXPECT_FALSE(ok);
  Sector bad = scoreNineSector(false);
  EXPECT_TRUE(listOf(bad, &ok).empty());
  EXPECT_FALSE(ok);
  EXPECT_TRUE(listOf(makeSector({}, true, 0), &ok).empty());
  EXPECT_TRUE(ok);
  CADynArray<MbrPartition> list;
  EXPECT_FALSE(listMbrPartitions(bad.data(), 100, &list));
  EXPECT_FALSE(listMbrPartitions(bad.data(), 512, nullptr));
}

// --- Activation ---

TEST(MbrActivation, OnlyTheMatchingEntryIsActive) {
  // The status bytes of the four entries are at 446, 462, 478 and 494. Three start as 0x80, so the
  // call must clear the first, set the second and pass over the last two.
  Sector s = makeSector({{0x80, 0x0C, 2048, 4096, true},
                         {0, 0x83, 6144, 4096, true},
                         {0x80, 0x05, 10240, 4096, true},
                         {0x80, 0x07, 14336, 0, false}});
  ASSERT_TRUE(setActivePartition(s.data(), s.size(), 6144));
  EXPECT_EQ(s[446], 0);
  EXPECT_EQ(s[462], 0x80);
  EXPECT_EQ(s[478], 0x80) << "an extended entry keeps its status";
  EXPECT_EQ(s[494], 0x80) << "an entry without sectors keeps its status";
  // Taken after the first call, so the comparison below covers the move back from the second entry
  // to the first.
  Sector before = s;
  ASSERT_TRUE(setActivePartition(s.data(), s.size(), 2048));
  EXPECT_EQ(s[446], 0x80);
  EXPECT_EQ(s[462], 0);
  before[446] = 0x80;
  before[462] = 0;
  EXPECT_EQ(s, before) << "only status bytes change";
}

TEST(MbrActivation, NoMatchChangesNothing) {
  Sector s = makeSector(
      {{0x80, 0x0C, 2048, 4096, true}, {0, 0x83, 6144, 4096, true}, {0, 0x0F, 10240, 4096, true}});
  const Sector before = s;
  // 2049 lies inside the first partition but is not its start, and 10240 is the start of the
  // extended entry, which never matches. The old active flag must survive, so a match has to be
  // found before anything is cleared.
  for (uint32_t start : {0u, 2049u, 10240u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(start);
    EXPECT_FALSE(setActivePartition(s.data(), s.size(), start));
    EXPECT_EQ(s, before);
  }
  EXPECT_FALSE(setActivePartition(s.data(), 511, 2048));
  EXPECT_FALSE(setActivePartition(nullptr, 512, 2048));
  EXPECT_EQ(s, before);
}

TEST(MbrActivation, RefusedTablesAreNotWritten) {
  // Overlaps (3 x 3) and an odd status give 10: no table to trust, though
  // the first entry starts where asked.
  Sector s = makeSector(
      {{0x33, 0x0C, 2048, 4096, true}, {0, 0x83, 2048, 4096, true}, {0, 0x07, 3000, 100, true}},
      false);
  MbrAnalysis a;
  ASSERT_TRUE(analyzePartitionTable(s.data(), s.size(), -1, &a));
  // All three pairs overlap, as 3000 to 3099 lies inside both 2048 to 6143 ranges. The missing
  // 0xAA55 raises the 10 to 11 when the table is judged.
  ASSERT_EQ(a.inconsistencyScore, 10u);
  const Sector before = s;
  EXPECT_FALSE(setActivePartition(s.data(), s.size(), 2048));
  EXPECT_EQ(s, before);
  // The same entries with the signature and a sound status are a table.
  s = makeSector({{0, 0x0C, 2048, 4096, true}, {0, 0x83, 8192, 4096, true}});
  EXPECT_TRUE(setActivePartition(s.data(), s.size(), 8192));
  EXPECT_EQ(s[462], 0x80);
}

// --- Boot code ---

TEST(MbrBootCode, CopyWritesTheCodeAndKeepsTheRest) {
  Sector s = makeSector({{0x80, 0x0C, 2048, 4096, true}});
  // The factor 7 is odd, so the filler runs through all 256 byte values and old bytes left in the
  // code area would show in the comparison.
  for (int i = 0; i < 440; ++i) s[i] = uint8_t(i * 7);
  const Sector before = s;
  ASSERT_TRUE(copyMbrBootCode(s.data(), s.size()));
  EXPECT_EQ(memcmp(s.data(), mbrBootCode(), 440), 0);
  // From byte 440 on come the disk signature, the table and 0xAA55. Overwriting them would lose
  // the partitions of a disk that only needed new code.
  EXPECT_TRUE(std::equal(s.begin() + 440, s.end(), before.begin() + 440));
  Sector shortBuffer(439, 0x5A);
  EXPECT_FALSE(copyMbrBootCode(shortBuffer.data(), shortBuffer.size()));
  EXPECT_EQ(shortBuffer, Sector(439, 0x5A));
  // A buffer of exactly 440 bytes is enough: the copy does not ask for a whole sector or for a
  // table behind the code.
  Sector exact(440, 0);
  EXPECT_TRUE(copyMbrBootCode(exact.data(), exact.size()));
}

// Ties the bytes compiled into the program to the boot binary named by the build, so that a change
// to one without the other fails here.
TEST(MbrBootCode, IsTheBuiltBinary) {
  const std::string built = readTestFile(SV_MBR_BOOT_BINARY);
  // Must stop the test on a mismatch, since the memcmp below reads 440 bytes from this string.
  ASSERT_EQ(built.size(), 440u) << SV_MBR_BOOT_BINARY;
  EXPECT_EQ(memcmp(built.data(), mbrBootCode(), 440), 0);
  EXPECT_EQ(mbrBootCode()[kMbrForceChsOffset], 0) << "CHS is forced only by the Shift key";
  // Built with an explicit length, because a zero byte in the code would otherwise end the string
  // before the messages.
  const std::string code(reinterpret_cast<const char*>(mbrBootCode()), 440);
  for (const char* text : {"No active partition", "Read error", "No O/S",
                           "MBR on floppy or old BIOS", "Using drive X, partition Y"}) {
    EXPECT_NE(code.find(text), std::string::npos) << text;
  }
  EXPECT_TRUE(hasMbrBootCode(mbrBootCode(), 440));
}

// The limit lies between eight and nine different byte values within the first 440 bytes.
TEST(MbrBootCode, RecognisesCodeByItsVariety) {
  const struct {
    const char* what;
    int distinct;
    bool code;
  } cases[] = {{"all zero", 1, false},
               {"two values", 2, false},
               {"eight values", 8, false},
               {"nine values", 9, true},
               {"all 256", 256, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Sector s(512, 0);
    // Multiplying by 3, an odd number, keeps up to 256 values different after the cut to eight
    // bits, so the number of distinct bytes is exactly c.distinct.
    for (int i = 0; i < 440; ++i) s[i] = uint8_t((i % c.distinct) * 3);
    // Bytes from 440 on never count.
    for (int i = 440; i < 512; ++i) s[i] = uint8_t(i);
    EXPECT_EQ(hasMbrBootCode(s.data(), s.size()), c.code);
  }
  Sector s(439, 0);
  // All 256 values occur here, so the refusal can come from the length alone.
  for (int i = 0; i < 439; ++i) s[i] = uint8_t(i);
  EXPECT_FALSE(hasMbrBootCode(s.data(), s.size()));
  EXPECT_FALSE(hasMbrBootCode(nullptr, 512));
}

// --- Geometry and CHS ---

TEST(MbrGeometry, DefaultGeometry) {
  // A cylinder is 255 x 63 = 16065 sectors and a part of one is dropped: 32129 gives 1, 32130
  // gives 2. Fewer sectors than one cylinder still give 1. With a count of 0 the size comes from
  // the given geometry: 10 x 16 x 63 = 10080 sectors give 1, and 0 cylinders stay 0.
  const struct {
    uint64_t count;
    MbrGeometry from;
    uint64_t cylinders;
    uint32_t bytes;
  } cases[] = {
      {1, {0, 0, 0, 512}, 1, 512},       {16064, {0, 0, 0, 512}, 1, 512},
      {16065, {0, 0, 0, 4096}, 1, 4096}, {32129, {0, 0, 0, 512}, 1, 512},
      {32130, {0, 0, 0, 512}, 2, 512},   {0x200000000ull, {0, 0, 0, 512}, 534698, 512},
      {0, {10, 16, 63, 512}, 1, 512},    {0, {3, 255, 63, 2048}, 3, 2048},
      {0, {0, 255, 63, 512}, 0, 512},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "count " << c.count);
    const MbrGeometry g = getMbrGeometry(c.from, c.count);
    EXPECT_EQ(g.cylinders, c.cylinders);
    EXPECT_EQ(g.heads, 255u);
    EXPECT_EQ(g.sectorsPerTrack, 63u);
    EXPECT_EQ(g.bytesPerSector, c.bytes);
  }
  EXPECT_TRUE(isMbrGeometryValid(getMbrGeometry({0, 0, 0, 512}, 100)));
  EXPECT_EQ(mbrGeometryTotalSectors({2, 16, 63, 512}), 2016u);
  EXPECT_EQ(mbrGeometryTotalSectors({0, 16, 63, 512}), 0u);
  // The product does not fit in 64 bits. The answer is 0, the same as for an empty geometry, and
  // not a wrapped number that looks like a size.
  EXPECT_EQ(mbrGeometryTotalSectors({~0ull, 255, 63, 512}), 0u);
}

TEST(MbrChs, Encoding) {
  // The cylinder count is not a limit for the conversion: cylinder 1023 is no overflow on these
  // 1000 cylinders. It matters only when it is 0, which makes the geometry invalid and gives
  // 0/0/0.
  const MbrGeometry g{1000, 255, 63, 512};
  // 16 x 32 = 512 sectors per cylinder. LBA 1573 is 3 x 512 + 37, so cylinder 3, head 1, sector 6.
  // Clamping ends at 1023/15/32, the last head and sector of this geometry and not 254/63.
  const MbrGeometry small{20, 16, 32, 512};
  const struct {
    MbrGeometry geometry;
    uint64_t lba;
    bool clamped;
    uint32_t c, h, s;
    bool overflow;
  } cases[] = {
      {g, 0, false, 0, 0, 1, false},
      {g, 62, false, 0, 0, 63, false},
      {g, 63, false, 0, 1, 1, false},
      {g, 16064, false, 0, 254, 63, false},
      {g, 16065, false, 1, 0, 1, false},
      {g, 1023ull * 16065 + 16064, false, 1023, 254, 63, false},
      {g, 1024ull * 16065, false, 1024, 0, 1, true},
      {g, 1024ull * 16065 + 70, true, 1023, 254, 63, true},
      {g, 5000ull * 16065 + 64, false, 5000, 1, 2, true},
      {small, 512 * 3 + 16 * 2 + 5, false, 3, 1, 6, false},
      {small, 512ull * 1024, true, 1023, 15, 32, true},
      {MbrGeometry{0, 255, 63, 512}, 100, false, 0, 0, 0, false},
      {MbrGeometry{5, 0, 63, 512}, 100, false, 0, 0, 0, false},
      {MbrGeometry{5, 255, 0, 512}, 100, true, 0, 0, 0, false},
      {MbrGeometry{5, 255, 63, 0}, 100, true, 0, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "lba " << c.lba << " heads " << c.geometry.heads);
    // Starts as the opposite of the expected value, so the call must write the flag in both
    // outcomes.
    bool overflow = !c.overflow;
    const MbrChs chs = lbaToChs(c.geometry, c.lba, c.clamped, &overflow);
    EXPECT_EQ(chs.cylinder, c.c);
    EXPECT_EQ(chs.head, c.h);
    EXPECT_EQ(chs.sector, c.s);
    EXPECT_EQ(overflow, c.overflow);
  }
}

// Cylinder 300 is 0x12C: its high bits 01 become 0x40 beside sector 7, giving 0x47, and 0x2C goes
// in the last byte. Each part is limited on its own, so sector 64 becomes 63 while cylinder 512
// beside it is kept, giving 0xBF and 0x00.
TEST(MbrChs, StoredTriples) {
  const struct {
    MbrChs chs;
    uint8_t bytes[3];
  } cases[] = {
      {{0, 0, 1}, {0x00, 0x01, 0x00}},       {{1023, 254, 63}, {0xFE, 0xFF, 0xFF}},
      {{300, 5, 7}, {0x05, 0x47, 0x2C}},     {{256, 1, 1}, {0x01, 0x41, 0x00}},
      {{5000, 300, 70}, {0xFF, 0xFF, 0xFF}}, {{512, 0, 64}, {0x00, 0xBF, 0x00}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.chs.cylinder << "/" << c.chs.head << "/" << c.chs.sector);
    // The triple goes in the middle, and the 0xAA on each side shows a write of more than three
    // bytes.
    uint8_t field[5] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    setEntryChs(field + 1, c.chs);
    EXPECT_EQ(field[0], 0xAA);
    EXPECT_EQ(field[1], c.bytes[0]);
    EXPECT_EQ(field[2], c.bytes[1]);
    EXPECT_EQ(field[3], c.bytes[2]);
    EXPECT_EQ(field[4], 0xAA);
  }
}

// --- Building ---

TEST(MbrCreate, OneActivePartitionWithCode) {
  // Longer than a sector and filled with 0xCC, so that both leftovers inside the first 512 bytes
  // and writes beyond them can be seen.
  Sector s(600, 0xCC);
  const uint32_t signature = 0xA1B2C3D4;
  ASSERT_TRUE(createMbr(s.data(), s.size(), 0x0C, 2048, 2048, &signature));
  EXPECT_EQ(memcmp(s.data(), mbrBootCode(), 440), 0);
  EXPECT_EQ(readLe32(s.data() + 440), signature);
  EXPECT_EQ(readLe16(s.data() + 510), 0xAA55);
  EXPECT_EQ(s[446], 0x80) << "the one partition is the one to boot";
  EXPECT_EQ(s[450], 0x0C);
  EXPECT_EQ(readLe32(s.data() + 454), 2048u);
  EXPECT_EQ(readLe32(s.data() + 458), 2048u);
  // A 4096-sector disk is below one 255 x 63 cylinder and still gets CHS.
  const Chs3 first = chsOf(2048), last = chsOf(4095);
  EXPECT_EQ(Sector(s.begin() + 447, s.begin() + 450), Sector(first.b, first.b + 3));
  EXPECT_EQ(Sector(s.begin() + 451, s.begin() + 454), Sector(last.b, last.b + 3));
  EXPECT_EQ(Sector(s.begin() + 462, s.begin() + 510), Sector(48, 0));
  EXPECT_EQ(Sector(s.begin() + 512, s.end()), Sector(88, 0xCC)) << "only 512 bytes are cleared";
  MbrAnalysis a;
  // The disk size given is 2048 + 2048 = 4096, exactly where the partition ends, so one sector too
  // many would already cost points.
  ASSERT_TRUE(analyzePartitionTable(s.data(), 512, 4096, &a));
  EXPECT_EQ(a.inconsistencyScore, 0u);
  EXPECT_TRUE(isMbrTableAccepted(a, true));
}

TEST(MbrCreate, LargeAndFailingCases) {
  Sector s(512, 0);
  const uint32_t signature = 1;
  ASSERT_TRUE(createMbr(s.data(), s.size(), 0x07, 2048, 0xFFFFF000u, &signature));
  // The start still fits in CHS as 0/32/33, while the end is far past cylinder 1023 and must be
  // stored as 1023/254/63.
  const Chs3 first = chsOf(2048), last = chsOf(0xFFFFF000ull + 2047);
  EXPECT_EQ(Sector(s.begin() + 447, s.begin() + 450), Sector(first.b, first.b + 3));
  EXPECT_EQ(Sector(s.begin() + 451, s.begin() + 454), Sector(last.b, last.b + 3));
  EXPECT_FALSE(createMbr(s.data(), 511, 0x07, 2048, 4096, &signature));
  EXPECT_FALSE(createMbr(nullptr, 512, 0x07, 2048, 4096, &signature));
}

// A null signature pointer asks for a random one. Seven different values out of eight are enough,
// so a single chance repeat does not fail the test.
TEST(MbrCreate, RandomDiskSignatures) {
  std::set<uint32_t> seen;
  for (int i = 0; i < 8; ++i) {
    Sector s(512, 0);
    ASSERT_TRUE(createMbr(s.data(), s.size(), 0x0C, 2048, 4096, nullptr));
    seen.insert(readLe32(s.data() + 440));
  }
  EXPECT_GE(seen.size(), 7u) << "eight random disk signatures should differ";
}

// --- Fixtures from sfdisk: answers for the Linux side ---

std::string fixtureFolder() {
  const char* folder = getenv("SV_MBR_FIXTURES");
  return folder ? folder : "";
}

// Widens byte by byte, which is right for ASCII paths only.
std::wstring widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

bool writeOut(const std::string& name, const std::string& bytes) {
  return writeTestFile(widen(fixtureFolder() + "/out/" + name), bytes, 0);
}

std::string bytesOf(const Sector& s) { return std::string(s.begin(), s.end()); }

Sector readFixture(const std::string& name) {
  const std::string bytes = readTestFile(fixtureFolder() + "/" + name + ".mbr");
  return Sector(bytes.begin(), bytes.end());
}

// Each line of cases.txt is a kind, a name and arguments that depend on the kind. The answers go
// to the out folder for the other side to judge, so a passing run here shows that they were
// written, not that they are right. A failed ASSERT ends the loop and leaves the later cases
// without answers.
TEST(MbrFixtures, AnswersForSfdisk) {
  ASSERT_FALSE(fixtureFolder().empty()) << "SV_MBR_FIXTURES is not set";
  std::istringstream cases(readTestFile(fixtureFolder() + "/cases.txt"));
  char crc[16];
  snprintf(crc, sizeof crc, "%08x", unsigned(mbrBootCodeCrc()));
  ASSERT_TRUE(writeOut("crc.txt", crc));
  std::string line;
  int count = 0;
  while (std::getline(cases, line)) {
    std::istringstream words(line);
    std::string kind, name;
    words >> kind >> name;
    SCOPED_TRACE(line);
    ++count;
    if (kind == "table") {
      const Sector sector = readFixture(name);
      ASSERT_EQ(sector.size(), 512u);
      CADynArray<MbrPartition> list;
      std::string text;
      if (!listMbrPartitions(sector.data(), sector.size(), &list)) {
        // A refused sector is written as a word, since an empty file already stands for a table
        // without partitions.
        text = "refused\n";
        EXPECT_EQ(list.getCount(), 0u);
      }
      for (unsigned i = 0; i < list.getCount(); ++i) {
        const MbrPartition& p = *list.at(i);
        char row[64];
        // The type is in hexadecimal, the other three numbers in decimal; whatever reads these
        // rows has to follow that.
        snprintf(row, sizeof row, "%u %u %u %x\n", p.startLba, p.sectorCount, p.active, p.type);
        text += row;
      }
      ASSERT_TRUE(writeOut(name + ".list", text));
      Sector code = sector;
      ASSERT_TRUE(copyMbrBootCode(code.data(), code.size()));
      ASSERT_TRUE(writeOut(name + ".code.mbr", bytesOf(code)));
      uint32_t start;
      // Reads start addresses until the line ends. Each one works on a fresh copy of the fixture,
      // so an earlier activation cannot affect a later answer.
      while (words >> start) {
        Sector active = sector;
        const bool found = setActivePartition(active.data(), active.size(), start);
        ASSERT_TRUE(writeOut(name + ".active-" + std::to_string(start) + ".result",
                             found ? "found\n" : "none\n"));
        // Written even when no entry matched, so that the other side can check that the sector
        // came back unchanged.
        ASSERT_TRUE(writeOut(name + ".active-" + std::to_string(start) + ".mbr", bytesOf(active)));
      }
    } else if (kind == "boot") {
      // What the program does to a removable disk: its code in, the
      // volume's partition made active.
      Sector sector = readFixture(name);
      ASSERT_EQ(sector.size(), 512u);
      ASSERT_TRUE(copyMbrBootCode(sector.data(), sector.size()));
      std::string start;
      words >> start;
      // A dash means that no partition is to be made active, and the sector is written with new
      // code alone.
      if (start != "-") {
        ASSERT_TRUE(setActivePartition(sector.data(), sector.size(), uint32_t(std::stoul(start))));
      }
      ASSERT_TRUE(writeOut(name + ".boot.mbr", bytesOf(sector)));
    } else if (kind == "create") {
      unsigned type = 0, start = 0, sectors = 0, signature = 0;
      words >> type >> start >> sectors >> signature;
      // Numbers are read as decimal: for 0x0C the read would stop at the x and the next field
      // would fail. Reaching the end of the line after the last number is not a failure.
      ASSERT_FALSE(words.fail());
      // The 0xEE filler makes any byte that createMbr leaves unwritten visible in the output file.
      Sector sector(512, 0xEE);
      const uint32_t disk = signature;
      ASSERT_TRUE(createMbr(sector.data(), sector.size(), uint8_t(type), start, sectors, &disk));
      ASSERT_TRUE(writeOut(name + ".created.mbr", bytesOf(sector)));
    } else {
      ADD_FAILURE() << "unknown case";
    }
  }
  // Keeps an empty or cut-short case list from passing as a run with nothing wrong in it.
  EXPECT_GT(count, 10);
}

}  // namespace

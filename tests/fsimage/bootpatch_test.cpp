// Boot-loader patching on synthetic loaders laid out as the loaders expect
// (tables, markers and fields placed by the test), with every expected value
// rebuilt here by plain loops; and the Debian SYSLINUX loader patched for the
// placement `syslinux --install` chose, compared with what it installed.
#include <gtest/gtest.h>
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "base/endian.h"
#include "fsimage/bootpatch.h"
#include "fsimage/builder.h"
#include "fsimage/virtualfiles.h"
#include "fsimage/virtualfiles_internal.h"
#include "support/fake_datasource.h"
#include "support/image_sector_io.h"
#include "support/test_files.h"
#include "support/virtualfile_bytes.h"

namespace {

// Patches synthetic and real boot loaders for given places on a volume and checks the bytes that
// result. A test fills the source items of a Loaded, turns them into a file set with makeSet, and
// calls patchFile on file 0 with the byte ranges the file would occupy. The outcome is read back
// with readAll and, where a boot sector belongs to the loader, with bootSectorOver; an expected
// refusal must leave the file pending. The sector-list tests also write volume images to temporary
// files so that the lists can be checked against real sectors.
const uint32_t kMagic = 0x3EB202FEu;

// Fields of images held in strings, through the program's field helpers.
const uint8_t* bytesAt(const std::string& b, size_t at) {
  return reinterpret_cast<const uint8_t*>(b.data()) + at;
}
uint8_t* bytesAt(std::string& b, size_t at) { return reinterpret_cast<uint8_t*>(&b[0]) + at; }
uint32_t le32(const std::string& b, size_t at) { return readLe32(bytesAt(b, at)); }
uint64_t le64(const std::string& b, size_t at) { return readLe64(bytesAt(b, at)); }
uint32_t le16(const std::string& b, size_t at) { return readLe16(bytesAt(b, at)); }
void set32(std::string& b, size_t at, uint32_t v) { writeLe32(bytesAt(b, at), v); }
void set16(std::string& b, size_t at, uint32_t v) { writeLe16(bytesAt(b, at), uint16_t(v)); }

// Sum of the 32-bit words of bytes [from, from + length), zero-padded.
uint32_t wordSum(std::string bytes, size_t from, size_t length) {
  // The string is taken by value so it can be cut and padded here without touching the caller's
  // copy. A length of 1001 is padded to 1004, so the last byte still counts as the low byte of a
  // word. The sum wraps at 32 bits, and an empty range gives 0.
  bytes = bytes.substr(from, length);
  bytes.resize((bytes.size() + 3) / 4 * 4, '\0');
  uint32_t sum = 0;
  for (size_t i = 0; i < bytes.size(); i += 4) sum += le32(bytes, i);
  return sum;
}

// The set is built on a context that comes from source, so source is declared first: members are
// destroyed in reverse order, and the set goes before the data it was given.
struct Loaded {
  FakeDataSource source;
  smart_ptr<CZComponentVirtualFiles> set;
};

// Returns void because ASSERT_TRUE leaves the function with a plain return on failure. The tests
// fill the source items before calling this and ask for the file count afterwards.
void makeSet(Loaded& l, uint32_t fsType, uint32_t blockSize = 0, uint64_t volume = 0) {
  ASSERT_TRUE(createComponentVirtualFiles(l.set, 0, &FakeDataSource::callback,
                                          l.source.context(fsType), blockSize, volume));
}

FakeItem item(uint32_t kind, std::string bytes) {
  FakeItem made;
  made.name = L"loader";
  made.kind = kind;
  made.bytes = std::move(bytes);
  return made;
}

// A failed query gives 0xDEAD, which no test expects as a pending kind, so it shows up as a
// mismatch and cannot pass for 0, the value of a file with nothing left to patch.
uint32_t pending(CZComponentVirtualFiles& set, uint32_t index) {
  VirtualFileInfo info;
  return set.getFileInfo(index, info) ? info.pendingPatch : 0xDEADu;
}

// The boot sector the writers get: the volume's sector with the boot-sector
// patches laid over it.
std::string bootSectorOver(CZComponentVirtualFiles& set, uint32_t index, std::string volume) {
  // The buffer handed to readFile already holds the volume's sector, so bytes without a
  // boot-sector patch keep the volume's value. The failure text is shorter than 512 bytes and so
  // equals no expected sector.
  if (!set.readFile(index, volume.data(), 0, 512, kPatchBootSector)) return "<read failed>";
  return volume;
}

// One contiguous place: the start is given in 512-byte sectors, the length in bytes, so run(100,
// 3001) is the range at 51200 with an odd length of 3001.
std::vector<ByteRange> run(uint64_t sector, uint64_t bytes) { return {{sector * 512, bytes}}; }

// --- Isolinux boot-info table ------------------------------------------------

struct BootInfoCase {
  const char* name;
  uint32_t kind;
  uint32_t fsType;
  size_t size;
  // Where the file lies on the volume, as byte offsets and byte lengths in file order.
  std::vector<ByteRange> places;
  bool patched;
};

// The table fills bytes 8 to 63 of the image: four words at 8, 12, 16 and 20, then 40 zero bytes.
// A file of 64 bytes can therefore just hold it, while 63 is refused. The place must be a single
// range that starts on a 2048-byte block whose number fits 32 bits.
TEST(BootInfoTable, FieldsAndRefusals) {
  const BootInfoCase cases[] = {
      {"odd size at sector 0x21", 0x30000, kFsIso9660, 2103, {{0x21 * 2048ull, 2103}}, true},
      {"several blocks", 0x30000, kFsNone, 9000, {{0x400 * 2048ull, 9000}}, true},
      {"exactly the table's end", 0x30000, kFsIso9660, 64, {{0x30 * 2048ull, 64}}, true},
      {"shorter than the table", 0x30000, kFsIso9660, 63, {{0x30 * 2048ull, 63}}, false},
      {"a few bytes", 0x30000, kFsIso9660, 10, {{0x30 * 2048ull, 10}}, false},
      {"two places", 0x30000, kFsIso9660, 4096, {{0x30 * 2048ull, 2048}, {0x40 * 2048ull, 2048}},
       false},
      {"place off a block boundary", 0x30000, kFsIso9660, 2100, {{0x30 * 2048ull + 512, 2100}},
       false},
      {"sector beyond 32 bits", 0x30000, kFsIso9660, 2100, {{(1ull << 32) * 2048, 2100}}, false},
      {"FAT target", 0x30000, kFsFat16, 2100, {{0x30 * 2048ull, 2100}}, false},
      {"other BIOS image kind", 0x30002, kFsIso9660, 2100, {{0x30 * 2048ull, 2100}}, false},
  };
  // Each case gets its own source and set, so no patch state carries over from one case to the
  // next.
  for (const BootInfoCase& c : cases) {
    SCOPED_TRACE(c.name);
    Loaded l;
    l.source.items = {item(c.kind, patternBytes(c.size, 3))};
    makeSet(l, c.fsType);
    ASSERT_EQ(l.set->getFileCount(), 1u);
    EXPECT_EQ(l.set->patchFile(0, c.places.data(), uint32_t(c.places.size())), c.patched);
    std::string got = readAll(*l.set, 0);
    const std::string& original = l.source.items[0].bytes;
    if (!c.patched) {
      // A refusal must leave both the contents and the pending kind as they were, so that the file
      // does not pass for a patched one.
      EXPECT_TRUE(got == original);
      EXPECT_EQ(pending(*l.set, 0), c.kind);
      continue;
    }
    EXPECT_EQ(pending(*l.set, 0), 0u);
    // ISO 9660 puts the primary volume descriptor at sector 16, whatever the image's own place.
    EXPECT_EQ(le32(got, 8), 16u);
    EXPECT_EQ(le32(got, 12), uint32_t(c.places[0].start / 2048));
    // The length is rounded up to whole 2048-byte blocks: 2103 becomes 4096 and 9000 becomes
    // 10240.
    EXPECT_EQ(le32(got, 16), uint32_t((c.size + 2047) / 2048 * 2048));
    // The sum starts after the table, so writing the table cannot change it. For the 64-byte image
    // nothing is left to add and the sum is 0.
    EXPECT_EQ(le32(got, 20), wordSum(original, 64, c.size - 64));
    EXPECT_TRUE(got.substr(24, 40) == std::string(40, '\0'));
    EXPECT_TRUE(got.substr(0, 8) == original.substr(0, 8));
    EXPECT_TRUE(got.substr(64) == original.substr(64));
    // The image moved one block on: it is patched again for its new place.
    std::vector<ByteRange> moved = c.places;
    // One block is 2048 bytes, so the block number must go up by exactly one while the checksum
    // stays the same, although the file was already patched once.
    moved[0].start += 2048;
    EXPECT_TRUE(l.set->patchFile(0, moved.data(), 1));
    got = readAll(*l.set, 0);
    EXPECT_EQ(le32(got, 12), uint32_t(c.places[0].start / 2048) + 1);
    EXPECT_EQ(le32(got, 20), wordSum(original, 64, c.size - 64));
    EXPECT_EQ(pending(*l.set, 0), 0u);
  }
}

// --- Classic SYSLINUX loader ------------------------------------------------

struct ClassicLoader {
  // Length of the loader alone; classicItem puts 512 bytes of boot code in front of it, and the
  // offsets below do not count those.
  size_t size;
  int64_t area;    // offset of the patch area, -1 none
  int64_t marker;  // offset of the volume marker, -1 none
};

// Builds an item of 512 boot code bytes followed by the loader. The magic at offset 0 is a decoy,
// and any other aligned word that happens to equal the magic or the marker is cleared before the
// real ones are placed. Doing this in the other order would wipe out the ones just placed.
std::string classicItem(const ClassicLoader& shape, unsigned seed) {
  std::string loader = patternBytes(shape.size, seed);
  set32(loader, 0, kMagic);  // never taken for the area
  for (size_t at = 4; at + 4 <= loader.size(); at += 4)
    if (le32(loader, at) == kMagic || le32(loader, at) == 0x17CD8334u) set32(loader, at, 0);
  if (shape.area >= 0) set32(loader, size_t(shape.area), kMagic);
  if (shape.marker >= 0) set32(loader, size_t(shape.marker), 0x17CD8334u);
  return patternBytes(512, seed + 100) + loader;
}

struct ClassicCase {
  const char* name;
  ClassicLoader shape;
  uint32_t fsType;
  uint32_t blockSize;
  uint64_t volume;
  std::vector<ByteRange> places;
  bool patched;
  // The sentinel has two uses: it tells the test that the word after the marker stays as it was,
  // and it is also the value counted for that word in the checksum.
  uint32_t markerValue;  // expected after the marker (0xFFFFFFFF: left as it was)
};

std::vector<ClassicCase> classicCases() {
  // 3001 bytes take six sectors, the last one partly filled.
  const ClassicLoader plain = {3001, 0x200, 0x40};
  // The first of the 64 sectors is named by the boot sector, which leaves 63 for the 64 pointers
  // in the area; the last pointer must be zero.
  const ClassicLoader full = {64 * 512, 0x400, 0x80};
  std::vector<ClassicCase> c;
  c.push_back({"odd size, one place", plain, kFsFat16, 0, 20000, run(100, 3001), true, 20000});
  // The places name sectors 40, 41, 90, 7, 8 and 9 in file order. The last length, 1465, is what
  // remains of 3001 after 1536 and still takes three sectors.
  c.push_back({"fragmented", plain, kFsNone, 0, 0x1234,
               {{40 * 512, 1024}, {90 * 512, 512}, {7 * 512, 1465}}, true, 0x1234});
  c.push_back({"64 sectors: 63 pointers", full, kFsFat32, 0, 99, run(5000, 64 * 512), true, 99});
  c.push_back({"65 sectors", {65 * 512, 0x400, 0x80}, kFsFat32, 0, 99, run(5000, 65 * 512),
               false, 0});
  // A volume size of 0 counts as unknown. The two cases after this one expect the same for 2^32,
  // which does not fit the word, and for 0xFFFFFFFF, which equals the sentinel.
  c.push_back({"unknown volume keeps the marker word", plain, kFsFat12, 0, 0, run(9, 3001), true,
               0xFFFFFFFFu});
  c.push_back({"volume of 2^32 sectors", plain, kFsFat32, 0, 1ull << 32, run(9, 3001), true,
               0xFFFFFFFFu});
  c.push_back({"volume of 0xFFFFFFFF sectors", plain, kFsFat32, 0, 0xFFFFFFFFu, run(9, 3001),
               true, 0xFFFFFFFFu});
  c.push_back({"no marker, unknown volume", {3001, 0x200, -1}, kFsFat16, 0, 0, run(9, 3001), true,
               0xFFFFFFFFu});
  // With a known size there has to be a marker to write it after, so this is refused, while the
  // case before, with no size to write, is patched.
  c.push_back({"no marker, known volume", {3001, 0x200, -1}, kFsFat16, 0, 500, run(9, 3001),
               false, 0});
  // Only the decoy magic is present here, and a match at the very start does not count as the
  // area.
  c.push_back({"area only at offset 0", {3001, -1, 0x40}, kFsFat16, 0, 500, run(9, 3001), false,
               0});
  // The area is 272 bytes long: 16 bytes of fields and 64 pointers of four bytes. Starting at 2732
  // it would end at 3004, beyond the 3001 bytes of the loader.
  c.push_back({"area reaching past the file", {3001, 3000 - 268, 0x40}, kFsFat16, 0, 500,
               run(9, 3001), false, 0});
  // Here the area starts at 2728 and ends exactly at 3000, the size of the loader, which is still
  // accepted.
  c.push_back({"area ending at the file's end", {3000, 3000 - 272, 0x40}, kFsFat16, 0, 500,
               run(9, 3000), true, 500});
  c.push_back({"places too short", plain, kFsFat16, 0, 500, run(9, 2048), false, 0});
  // The first place already covers all six sectors, so the second has no file bytes to hold and
  // the whole list is refused.
  c.push_back({"a place beyond the loader", plain, kFsFat16, 0, 500,
               {{9 * 512, 3072}, {90 * 512, 512}}, false, 0});
  c.push_back({"place off a sector boundary", plain, kFsFat16, 0, 500, {{9 * 512 + 4, 3001}},
               false, 0});
  // The first two sectors could be stored; the second place begins at sector 2^32, which no 32-bit
  // pointer can hold, so nothing at all may be patched.
  c.push_back({"sector beyond 32 bits", plain, kFsFat16, 0, 500,
               {{512, 1024}, {(1ull << 32) * 512, 2048}}, false, 0});
  c.push_back({"NTFS target", plain, kFsNtfs, 0, 500, run(9, 3001), false, 0});
  c.push_back({"ISO target", plain, kFsIso9660, 0, 500, run(9, 3001), false, 0});
  c.push_back({"1024-byte sectors", plain, kFsFat16, 1024, 500, {{9 * 1024, 3001}}, false, 0});
  return c;
}

TEST(ClassicLoader, PatchAreaPointersAndChecksum) {
  for (const ClassicCase& c : classicCases()) {
    SCOPED_TRACE(c.name);
    Loaded l;
    l.source.items = {item(0x40003, classicItem(c.shape, 7))};
    makeSet(l, c.fsType, c.blockSize, c.volume);
    // One item gives two files: file 0 is the loader without its first 512 bytes, and file 1 is
    // the boot sector.
    ASSERT_EQ(l.set->getFileCount(), 2u);
    const std::string original = l.source.items[0].bytes.substr(512);
    const std::string bootCode = l.source.items[0].bytes.substr(0, 512);
    // The volume's sector uses another seed than the boot code, so bytes taken from the wrong one
    // of the two show up in the comparison.
    const std::string volumeSector = patternBytes(512, 55);
    // Patching file 0 settles file 1 as well; both pending kinds are checked below because the
    // boot sector needs the loader's first sector.
    EXPECT_EQ(l.set->patchFile(0, c.places.data(), uint32_t(c.places.size())), c.patched);
    std::string got = readAll(*l.set, 0);
    std::string sector = bootSectorOver(*l.set, 1, volumeSector);
    if (!c.patched) {
      EXPECT_TRUE(got == original);
      EXPECT_EQ(pending(*l.set, 0), 0x40003u);
      EXPECT_EQ(pending(*l.set, 1), 0x40003u);
      EXPECT_TRUE(sector == volumeSector);
      continue;
    }
    EXPECT_EQ(pending(*l.set, 0), 0u);
    EXPECT_EQ(pending(*l.set, 1), 0u);
    // The sectors the places give, in file order.
    std::vector<uint32_t> sectors;
    // Rounds up to whole sectors: 3001 bytes give n = 6.
    size_t n = (c.shape.size + 511) / 512;
    for (const ByteRange& p : c.places)
      for (uint64_t s = 0; s * 512 < p.length && sectors.size() < n; ++s)
        sectors.push_back(uint32_t(p.start / 512 + s));
    ASSERT_EQ(sectors.size(), n);

    const size_t area = size_t(c.shape.area);
    EXPECT_EQ(le32(got, area), kMagic);
    EXPECT_EQ(le32(got, area + 4), le32(original, area + 4));
    // The length is counted in 32-bit words, rounded up: 3001 bytes give 751.
    EXPECT_EQ(le16(got, area + 8), uint32_t((c.shape.size + 3) / 4) & 0xFFFF);
    // Counts the sectors after the first, because the boot sector itself names the first one. The
    // word at area + 12 is not compared by itself; the checksum below and the comparison with a
    // fresh set cover it.
    EXPECT_EQ(le16(got, area + 10), uint32_t(n - 1));
    // Pointer i names sector i + 1 of the file. In the fragmented case the pointers are 41, 90, 7,
    // 8 and 9, and the remaining 59 must be zero.
    for (size_t i = 0; i < 64; ++i)
      EXPECT_EQ(le32(got, area + 16 + 4 * i), i + 1 < n ? sectors[i + 1] : 0u) << i;
    const bool hasMarker = c.shape.marker >= 0;
    const size_t after = size_t(c.shape.marker) + 4;
    if (hasMarker) {
      EXPECT_EQ(le32(got, after),
                c.markerValue == 0xFFFFFFFFu ? le32(original, after) : c.markerValue);
    }
    // Everything else is the loader's own.
    std::string rest = got, expectRest = original;
    // Blanks the area and the marker's word in both copies, so that whatever still differs is a
    // byte the patch had no business changing.
    for (std::string* s : {&rest, &expectRest}) {
      s->replace(area, 272, 272, '\0');
      if (hasMarker) s->replace(after, 4, 4, '\0');
    }
    EXPECT_TRUE(rest == expectRest);
    // The words of the patched loader, the marker's word counted with the
    // value the loader will see there, sum to the magic.
    std::string counted = got;
    // When the size is unknown the file keeps its old word there, but the checksum is made for a
    // word of 0xFFFFFFFF. Summing the file as it stands would miss the magic by the difference;
    // for a known size this line changes nothing.
    if (hasMarker) set32(counted, after, c.markerValue);
    EXPECT_EQ(wordSum(counted, 0, counted.size()), kMagic);

    std::string expectedSector = volumeSector;
    expectedSector.replace(0, 3, bootCode, 0, 3);
    // Bytes 90 to 509 come from the boot code, while 3 to 89 and the last two stay the volume's.
    // The sector pointer at 0x1F8, which is 504, lies inside the copied code, so it has to be set
    // after this copy.
    expectedSector.replace(90, 420, bootCode, 90, 420);
    set32(expectedSector, 0x1F8, sectors[0]);
    EXPECT_TRUE(sector == expectedSector);

    // The loader's clusters moved: patching again for the new places gives
    // what a fresh set patched there gives, with no trace of the first.
    std::vector<ByteRange> moved = c.places;
    // Every place moves by 100 sectors, so each pointer should grow by 100 and the checksum should
    // follow.
    for (ByteRange& p : moved) p.start += 100 * 512;
    EXPECT_TRUE(l.set->patchFile(0, moved.data(), uint32_t(moved.size())));
    Loaded fresh;
    fresh.source.items = l.source.items;
    makeSet(fresh, c.fsType, c.blockSize, c.volume);
    ASSERT_EQ(fresh.set->getFileCount(), 2u);
    ASSERT_TRUE(fresh.set->patchFile(0, moved.data(), uint32_t(moved.size())));
    EXPECT_TRUE(readAll(*l.set, 0) == readAll(*fresh.set, 0));
    EXPECT_TRUE(bootSectorOver(*l.set, 1, volumeSector) ==
                bootSectorOver(*fresh.set, 1, volumeSector));
    // Comparing two sets would not notice if both kept the old places, so one pointer is also
    // checked against a number worked out here.
    EXPECT_EQ(le32(readAll(*l.set, 0), area + 16), n > 1 ? sectors[1] + 100 : 0u);
    EXPECT_EQ(pending(*l.set, 0), 0u);
    EXPECT_EQ(pending(*l.set, 1), 0u);
  }
}

// Checks the order of calls a retry goes through: a refused patch keeps both files pending and a
// later good one succeeds. After a reset and another patch the files must carry the second place
// alone.
TEST(ClassicLoader, FailureLeavesItPendingAndReloadStartsAfresh) {
  Loaded l;
  l.source.items = {item(0x40003, classicItem({3001, 0x200, 0x40}, 9))};
  makeSet(l, kFsFat16, 0, 700);
  ASSERT_EQ(l.set->getFileCount(), 2u);
  // 1024 bytes cannot hold the 3001 of the loader.
  auto bad = run(9, 1024);
  EXPECT_FALSE(l.set->patchFile(0, bad.data(), 1));
  EXPECT_EQ(pending(*l.set, 0), 0x40003u);
  EXPECT_EQ(pending(*l.set, 1), 0x40003u);
  auto first = run(20, 3001), second = run(300, 3001);
  ASSERT_TRUE(l.set->patchFile(0, first.data(), 1));
  // Reloading starts afresh; a patch for other places leaves no trace of
  // the first.
  l.set->reset();
  ASSERT_EQ(l.set->getFileCount(), 2u);
  ASSERT_TRUE(l.set->patchFile(0, second.data(), 1));
  std::string got = readAll(*l.set, 0);
  // The loader now starts at sector 300, so the first pointer in the area names 301. A leftover of
  // the first patch would give 21.
  EXPECT_EQ(le32(got, 0x200 + 16), 301u);
  CADynArray<ByteRange> extents;
  ASSERT_TRUE(l.set->getFileExtents(1, extents, kPatchBootSector));
  // The two extents are bytes 0 to 2 and 90 to 509. The sector pointer lies within the second and
  // must not appear as an extent of its own.
  ASSERT_EQ(extents.getCount(), 2u);
  // 300 is 0x12C, stored low byte first. The length 4 is given because the literal contains zero
  // bytes, which would otherwise cut the string short.
  EXPECT_EQ(bootSectorOver(*l.set, 1, std::string(512, '\0')).substr(0x1F8, 4),
            std::string("\x2C\x01\0\0", 4));
}

// --- Extended SYSLINUX loader ------------------------------------------------

struct ExtendedShape {
  size_t body;           // loader bytes after the 1024-byte head
  // This offset and those down to the table count from the start of the body, after the 1024-byte
  // head.
  uint32_t area;
  uint32_t extension;
  uint32_t advPointers;
  uint32_t directory, directoryLength;
  uint32_t table, tableCount;
  uint32_t lowAt, highAt;  // in the boot sector
  // The largest number of sectors one extent may have; 0 is taken as 1 and anything above 127 as
  // 127.
  uint32_t limit;
};

// Plants the fields as 16-bit offsets that lead from one to the next: the area at + 22 gives the
// extension, and the extension gives the ADV pointers, the directory field, the extent table and
// the two boot-sector offsets. The fields go in last, after accidental copies of the magic are
// cleared.
std::string extendedItem(const ExtendedShape& s, unsigned seed) {
  std::string body = patternBytes(s.body, seed);
  // The clearing starts at 0 because, unlike the classic loader, a magic at the very start is
  // accepted here as the area.
  for (size_t at = 0; at + 4 <= body.size(); at += 4)
    if (le32(body, at) == kMagic) set32(body, at, 0);
  set32(body, s.area, kMagic);
  set16(body, s.area + 20, s.limit);
  set16(body, s.area + 22, s.extension);
  set16(body, s.extension, s.advPointers);
  set16(body, s.extension + 2, s.directory);
  set16(body, s.extension + 4, s.directoryLength);
  set16(body, s.extension + 10, s.table);
  set16(body, s.extension + 12, s.tableCount);
  set16(body, s.extension + 14, s.lowAt);
  set16(body, s.extension + 16, s.highAt);
  return patternBytes(1024, seed + 50) + body;
}

// The first sector has 64 bits because a table entry stores eight bytes of sector followed by two
// bytes of count.
struct Extent {
  uint64_t first;
  uint32_t count;
};

struct ExtendedCase {
  const char* name;
  ExtendedShape shape;
  uint32_t fsType;
  const char* label;
  std::vector<ByteRange> places;
  bool patched;
  uint64_t firstSector;
  std::vector<Extent> extents;
  uint64_t adv0, adv1;
};

std::vector<ExtendedCase> extendedCases() {
  // 7 data sectors once padded, 9 with the ADV sectors.
  const ExtendedShape seven = {7 * 512 - 100, 0x40, 0x100, 0x120, 0x140, 64, 0x200, 8, 100, 104, 4};
  ExtendedShape areaAtZero = seven;
  areaAtZero.area = 0;
  ExtendedShape limitZero = seven;
  limitZero.limit = 0;
  ExtendedShape smallTable = seven;
  // The case needs two extents, and a table of just two entries is refused: one entry has to be
  // left over.
  smallTable.tableCount = 2;
  ExtendedShape pointerPast = seven;
  // A four-byte field at 509 would end at 513, one byte beyond the sector.
  pointerPast.highAt = 509;
  ExtendedShape tablePast = seven;
  // The table starts at 4538 and its eight entries of ten bytes end at 4618, while the padded file
  // with its ADV sectors has 4608 bytes.
  tablePast.table = 7 * 512 + 1024 - 70;
  ExtendedShape big = {300 * 512, 0x40, 0x100, 0x120, 0x140, 64, 0x200, 8, 100, 104, 200};
  const uint64_t s = 1000;
  // Static because the cases keep the pointers from c_str() after this function has returned. With
  // its closing zero the first label takes exactly the 64 bytes of the directory field, the second
  // one byte more.
  static const std::string fills(63, 'x'), overflows(64, 'x');
  std::vector<ExtendedCase> c;
  // Sector 1000 goes to the boot sector, 1001 to 1004 fill the first extent up to the limit, 1005
  // and 1006 make the second, and 1007 and 1008 are the ADV sectors.
  c.push_back({"nine sectors, limit 4", seven, kFsFat16, nullptr, run(s, 9 * 512), true, s,
               {{s + 1, 4}, {s + 5, 2}}, s + 7, s + 8});
  c.push_back({"area at offset 0", areaAtZero, kFsFat32, nullptr, run(s, 9 * 512), true, s,
               {{s + 1, 4}, {s + 5, 2}}, s + 7, s + 8});
  c.push_back({"limit 0 means 1", limitZero, kFsFat16, nullptr, run(s, 9 * 512), true, s,
               {{s + 1, 1}, {s + 2, 1}, {s + 3, 1}, {s + 4, 1}, {s + 5, 1}, {s + 6, 1}},
               s + 7, s + 8});
  // The first two places are adjacent on the volume, sectors 50 to 52 and 53 to 54. Within the
  // limit of 4 a single extent could cover 51 to 54, but a new place has to start a new extent.
  c.push_back({"extents never cross places", seven, kFsNone, nullptr,
               {{50 * 512, 3 * 512}, {51 * 512 + 2 * 512, 1024}, {10 * 512, 4 * 512}}, true, 50,
               {{51, 2}, {53, 2}, {10, 2}}, 12, 13});
  c.push_back({"sectors beyond 32 bits", seven, kFsFat32, nullptr,
               run(0x123456789ull, 9 * 512), true, 0x123456789ull,
               {{0x12345678Aull, 4}, {0x12345678Eull, 2}}, 0x123456790ull, 0x123456791ull});
  // After the first sector 299 remain, which the limit of 127 splits into 127, 127 and 45.
  c.push_back({"limit above 127 means 127", big, kFsFat32, nullptr, run(s, 302 * 512), true, s,
               {{s + 1, 127}, {s + 128, 127}, {s + 255, 45}}, s + 300, s + 301});
  c.push_back({"label in the directory field", seven, kFsFat16, "/boot/syslinux",
               run(s, 9 * 512), true, s, {{s + 1, 4}, {s + 5, 2}}, s + 7, s + 8});
  c.push_back({"label filling the field", seven, kFsFat16, fills.c_str(),
               run(s, 9 * 512), true, s, {{s + 1, 4}, {s + 5, 2}}, s + 7, s + 8});
  c.push_back({"label too long", seven, kFsFat16, overflows.c_str(), run(s, 9 * 512),
               false, 0, {}, 0, 0});
  c.push_back({"too many extents for the table", smallTable, kFsFat16, nullptr, run(s, 9 * 512),
               false, 0, {}, 0, 0});
  c.push_back({"pointer offset past the boot sector", pointerPast, kFsFat16, nullptr,
               run(s, 9 * 512), false, 0, {}, 0, 0});
  c.push_back({"extent table past the file", tablePast, kFsFat16, nullptr, run(s, 9 * 512), false,
               0, {}, 0, 0});
  // Eight sectors hold the seven of data but leave room for only one of the two ADV sectors.
  c.push_back({"places short of the ADV sectors", seven, kFsFat16, nullptr, run(s, 8 * 512),
               false, 0, {}, 0, 0});
  c.push_back({"NTFS target", seven, kFsNtfs, nullptr, run(s, 9 * 512), false, 0, {}, 0, 0});
  return c;
}

TEST(ExtendedLoader, ExtentsAdvAndChecksum) {
  for (const ExtendedCase& c : extendedCases()) {
    SCOPED_TRACE(c.name);
    Loaded l;
    l.source.items = {item(0x40006, extendedItem(c.shape, 11))};
    makeSet(l, c.fsType);
    // The label has to be there before patchFile runs, since the patch writes it into the
    // directory field.
    l.set->setLabel(c.label);
    ASSERT_EQ(l.set->getFileCount(), 2u);
    // Read through the set before patching, so that unpatched fields can be compared at the same
    // offsets as in the patched file.
    const std::string original = readAll(*l.set, 0, kPatchSource);
    const std::string bootCode = l.source.items[0].bytes.substr(0, 512);
    const std::string volumeSector = patternBytes(512, 66);
    EXPECT_EQ(l.set->patchFile(0, c.places.data(), uint32_t(c.places.size())), c.patched);
    std::string got = readAll(*l.set, 0);
    std::string sector = bootSectorOver(*l.set, 1, volumeSector);
    if (!c.patched) {
      EXPECT_EQ(pending(*l.set, 0), 0x40006u);
      EXPECT_TRUE(sector == volumeSector);
      continue;
    }
    const ExtendedShape& sh = c.shape;
    // The last two sectors are the ADV copies, so a file of 4608 bytes has 7 data sectors.
    const size_t data = got.size() / 512 - 2;
    EXPECT_EQ(le32(got, sh.area), kMagic);
    EXPECT_EQ(le32(got, sh.area + 4), le32(original, sh.area + 4));
    EXPECT_EQ(le16(got, sh.area + 8), data);
    EXPECT_EQ(le16(got, sh.area + 10), 2u);
    EXPECT_EQ(le32(got, sh.area + 12), data * 128);
    // The checksum covers the data sectors alone; the ADV sectors behind them are left out of the
    // sum.
    EXPECT_EQ(wordSum(got, 0, data * 512), kMagic);
    // Goes through the whole table, not just the expected extents: the entries behind them must be
    // zero, or the pattern bytes placed there would read as further extents.
    for (size_t i = 0; i < sh.tableCount; ++i) {
      Extent e = i < c.extents.size() ? c.extents[i] : Extent{0, 0};
      EXPECT_EQ(le64(got, sh.table + 10 * i), e.first) << i;
      EXPECT_EQ(le16(got, sh.table + 10 * i + 8), e.count) << i;
    }
    EXPECT_EQ(le64(got, sh.advPointers), c.adv0);
    EXPECT_EQ(le64(got, sh.advPointers + 8), c.adv1);
    // Both copies have the same contents: two words at the start, one in the last four bytes, and
    // zeros between.
    for (size_t adv : {data * 512, data * 512 + 512}) {
      std::string expected(512, '\0');
      set32(expected, 0, 0x5A2D2FA5u);
      set32(expected, 4, 0xA3041767u);
      set32(expected, 508, 0xDD28BF64u);
      EXPECT_TRUE(got.substr(adv, 512) == expected);
    }
    std::string field = got.substr(sh.directory, sh.directoryLength);
    if (c.label) {
      // Compares up to the closing zero, so whatever follows it in the field is left unchecked.
      EXPECT_STREQ(field.c_str(), c.label);
    } else {
      EXPECT_TRUE(field == original.substr(sh.directory, sh.directoryLength));
    }
    std::string expectedSector = volumeSector;
    expectedSector.replace(0, 3, bootCode, 0, 3);
    expectedSector.replace(90, 420, bootCode, 90, 420);
    // The loader itself says where its sector number goes. At 100 and 104 both halves lie in the
    // copied code, so they are set after it; sector 0x123456789 is split into 0x23456789 and 1.
    set32(expectedSector, sh.lowAt, uint32_t(c.firstSector));
    set32(expectedSector, sh.highAt, uint32_t(c.firstSector >> 32));
    EXPECT_TRUE(sector == expectedSector);
    EXPECT_EQ(pending(*l.set, 0), 0u);
    EXPECT_EQ(pending(*l.set, 1), 0u);
  }
}

// --- Sector-extent lists -------------------------------------------------------

struct ListEntry {
  uint32_t count;
  uint32_t first;
};

struct ListCase {
  const char* name;
  std::vector<ByteRange> places;
  uint32_t sectorSize;
  uint64_t offset, length;
  bool written;
  std::vector<ListEntry> entries;
};

// A list is a run of five-byte entries, a count byte and a 32-bit first sector, closed by nine
// bytes: a zero count, the length in words and the checksum.
TEST(SectorExtentList, Written) {
  // In the second case offset 1536 skips three sectors, so the list starts at 13. The length of
  // 2049 bytes needs five sectors: 13, then 90 to 92, then 7. With 1024-byte sectors the numbers
  // still count units of 512, so byte 21 * 1024 is sector 42.
  const ListCase cases[] = {
      {"300 sectors", run(4000, 300 * 512), 512, 0, 300 * 512, true,
       {{127, 4000}, {127, 4127}, {46, 4254}}},
      {"part of a file across places", {{10 * 512, 4 * 512}, {90 * 512, 3 * 512}, {7 * 512, 512}},
       512, 3 * 512, 4 * 512 + 1, true, {{1, 13}, {3, 90}, {1, 7}}},
      {"odd length", run(8, 1001), 512, 0, 1001, true, {{2, 8}}},
      {"1024-byte sectors in 512-byte units", {{20 * 1024, 2048}, {5 * 1024, 1024}}, 1024, 1024,
       2048, true, {{2, 42}, {2, 10}}},
      {"places too short", run(8, 1024), 512, 0, 1025, false, {}},
      {"offset off a sector", run(8, 4096), 512, 100, 1000, false, {}},
      {"place off a sector", {{8 * 512 + 1, 4096}}, 512, 0, 1000, false, {}},
      {"empty range", run(8, 4096), 512, 0, 0, false, {}},
      {"sector size below 512", run(8, 4096), 256, 0, 1000, false, {}},
      {"sector size not a multiple of 512", run(8, 4096), 768, 0, 1000, false, {}},
      {"sector beyond 32 bits", {{0xFFFFFFFFull * 512, 1024}}, 512, 0, 1024, false, {}},
      {"last 32-bit sector", {{0xFFFFFFFFull * 512, 512}}, 512, 0, 512, true, {{1, 0xFFFFFFFFu}}},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.name);
    CADynArray<uint8_t> out;
    bool written = writeSectorExtentList(c.places.data(), uint32_t(c.places.size()),
                                         c.sectorSize, c.offset, c.length, 0xC0FFEE11u, out);
    EXPECT_EQ(written, c.written);
    if (!written) continue;
    std::string bytes(reinterpret_cast<const char*>(out.getData()), out.getCount());
    // Three entries, for example, give 3 * 5 + 9 = 24 bytes.
    ASSERT_EQ(bytes.size(), 5 * c.entries.size() + 9);
    for (size_t i = 0; i < c.entries.size(); ++i) {
      EXPECT_EQ(uint8_t(bytes[5 * i]), c.entries[i].count) << i;
      EXPECT_EQ(le32(bytes, 5 * i + 1), c.entries[i].first) << i;
    }
    size_t end = 5 * c.entries.size();
    EXPECT_EQ(bytes[end], 0);
    // The length in words is rounded up, 251 for 1001 bytes, although the entries name whole
    // sectors.
    EXPECT_EQ(le32(bytes, end + 1), uint32_t((c.length + 3) / 4));
    // The checksum is supplied by the caller and must be stored unchanged.
    EXPECT_EQ(le32(bytes, end + 5), 0xC0FFEE11u);
  }
}

std::wstring scratchImage(const wchar_t* name) {
  // GetTempPathW ends the folder with a backslash, so the name can follow directly. The process id
  // keeps test runs at the same time from sharing an image.
  wchar_t folder[MAX_PATH];
  GetTempPathW(MAX_PATH, folder);
  return std::wstring(folder) + name + std::to_wstring(GetCurrentProcessId()) + L".img";
}

bool writeImage(const std::wstring& path, const std::string& bytes) {
  FILE* f = _wfopen(path.c_str(), L"wb");
  if (!f) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first in the condition so that the file is closed even after a short write. Its
  // result counts too, because buffered bytes may fail to reach the disk at that point.
  return fclose(f) == 0 && ok;
}

// Lays file bytes onto a volume image at places (in file order), the tail of
// the last sector zero as writers leave it.
void layOut(std::string& volume, std::string file, const std::vector<ByteRange>& places) {
  file.resize((file.size() + 511) / 512 * 512, '\0');
  size_t at = 0;
  for (const ByteRange& p : places) {
    // A place of 1465 bytes takes 1536 on the volume. The copy is then limited to what is left of
    // the file, so places longer than the file do no harm, and replacing n bytes with n keeps the
    // volume's size.
    size_t whole = size_t((p.length + 511) / 512 * 512);
    size_t n = whole < file.size() - at ? whole : file.size() - at;
    volume.replace(size_t(p.start), n, file, at, n);
    at += n;
  }
}

TEST(SectorExtentList, ReadBack) {
  std::string volume = patternBytes(600 * 512, 77);
  std::wstring path = scratchImage(L"svlist");
  ASSERT_TRUE(writeImage(path, volume));
  ImageFileSectorIO reader(path.c_str(), false);
  ASSERT_EQ(reader.getState(), kSimpleIoReady);

  // Builds a list by hand, without writeSectorExtentList, so that broken counts, sums and lengths
  // can be made as well.
  auto list = [](std::vector<ListEntry> entries, uint32_t words, uint32_t sum) {
    std::string b;
    for (const ListEntry& e : entries) {
      b += char(e.count);
      b.append(4, '\0');
      set32(b, b.size() - 4, e.first);
    }
    b.append(9, '\0');
    set32(b, b.size() - 8, words);
    set32(b, b.size() - 4, sum);
    return b;
  };
  // Sums just the first words of the sectors named, which is how a list may cover less than its
  // sectors hold.
  auto sumOf = [&](std::vector<ListEntry> entries, uint32_t words) {
    std::string data;
    for (const ListEntry& e : entries) data += volume.substr(e.first * 512ull, e.count * 512ull);
    return wordSum(data, 0, words * 4ull);
  };
  struct ReadCase {
    const char* name;
    std::string bytes;
    size_t available;  // bytes the reader may look at (0: the whole list)
    bool good;
  };
  // Five sectors are 2560 bytes or 640 words, so 641 words ask for more than the entries supply.
  std::vector<ListEntry> two = {{3, 100}, {2, 7}};
  std::vector<ListEntry> many = {{127, 0}, {127, 127}, {127, 254}, {127, 381}, {20, 0}};
  // The refused cases each break one rule, such as a count above 0x7F, a cut at byte 18 of the 19
  // in the list, or sectors 599 and 600 on a volume that ends after 599.
  std::vector<ReadCase> cases = {
      {"two entries", list(two, 640, sumOf(two, 640)), 0, true},
      {"fewer words than read", list(two, 3, sumOf(two, 3)), 0, true},
      {"wrong sum", list(two, 640, sumOf(two, 640) + 1), 0, false},
      {"more words than read", list(two, 641, sumOf(two, 640)), 0, false},
      {"count of 0x80", list({{0x80, 1}}, 1, sumOf({{0x80, 1}}, 1)), 0, false},
      {"count of 0x7F", list({{0x7F, 1}}, 1, sumOf({{0x7F, 1}}, 1)), 0, true},
      {"closing bytes cut", list(two, 640, sumOf(two, 640)), 5 * 2 + 8, false},
      {"entry cut", list(two, 640, sumOf(two, 640)), 5, false},
      {"one MiB exactly", list(many, 10, sumOf(many, 10)), 0, true},
      {"past one MiB", list({{127, 0}, {127, 0}, {127, 0}, {127, 0}, {127, 0}, {127, 0},
                              {127, 0}, {127, 0}, {127, 0}}, 1, 0), 0, false},
      {"read past the volume", list({{2, 599}}, 1, 0), 0, false},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Something follows the list, so the position returned is checked.
    std::string bytes = c.bytes + "tail";
    size_t available = c.available ? c.available : bytes.size();
    const uint8_t* start = reinterpret_cast<const uint8_t*>(bytes.data());
    // On success the result points just past the list, where a following list would start; on
    // failure it is null.
    const uint8_t* end = readSectorExtentList(start, uint32_t(available), &reader);
    if (c.good) {
      EXPECT_EQ(end, start + c.bytes.size());
    } else {
      EXPECT_EQ(end, nullptr);
    }
  }
  // A list with no entries, read without a volume, gives null.
  EXPECT_EQ(readSectorExtentList(reinterpret_cast<const uint8_t*>("\0\0\0\0\0\0\0\0\0"), 9,
                                 nullptr),
            nullptr);
  DeleteFileW(path.c_str());
}

// --- Loader with sector-extent lists ----------------------------------------------

struct ExtentLoaderCase {
  const char* name;
  size_t stageSize;   // of the 0x60000 item, boot sector included
  size_t loaderSize;  // of the 0x50000 item
  // The marker's offset in the boot sector, and the number of bytes from there that the loader
  // offers for its lists.
  uint32_t markerAt, room;
  std::vector<ByteRange> places;
  bool patched;
  uint32_t fsType = kFsFat16;
  uint32_t blockSize = 0;
};

TEST(ExtentLoader, ListsInTheBootCodeVerifyOnTheVolume) {
  // In the one-place cases each list is one entry and nine closing bytes, 14 in all, so the pair
  // takes 28. A room of 28 is refused and 29 accepted: the lists must stay below it. A room of 113
  // from offset 400 would end at 513, outside the sector.
  const ExtentLoaderCase cases[] = {
      {"whole-sector stage, odd loader", 1024, 1001, 200, 300, {{100 * 512, 2 * 512 + 1001}}, true},
      {"padded stage, fragmented", 700, 3000,
       150, 200, {{300 * 512, 1024}, {40 * 512, 2048}, {500 * 512, 512}}, true},
      {"lists too long for the room", 1024, 1001, 200, 23, {{100 * 512, 2 * 512 + 1001}}, false},
      {"lists exactly the room", 1024, 1001, 200, 28, {{100 * 512, 2 * 512 + 1001}}, false},
      {"lists one below the room", 1024, 1001, 200, 29, {{100 * 512, 2 * 512 + 1001}}, true},
      {"room past the boot sector", 1024, 1001, 400, 113, {{100 * 512, 2 * 512 + 1001}}, false},
      {"places too short", 1024, 1001, 200, 300, {{100 * 512, 2 * 512}}, false},
      {"no known target type", 1024, 1001, 200, 300, {{100 * 512, 2 * 512 + 1001}}, true,
       kFsNone},
      {"NTFS target", 1024, 1001, 200, 300, {{100 * 512, 2 * 512 + 1001}}, false, kFsNtfs},
      {"1024-byte sectors", 1024, 1001, 200, 300, {{100 * 1024, 2 * 512 + 1001}}, false,
       kFsFat16, 1024},
  };
  std::wstring path = scratchImage(L"svextent");
  for (const ExtentLoaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string stage = patternBytes(c.stageSize, 21);
    // Looks at every byte offset, not just aligned ones, so that the marker placed next is the
    // first and only one. Clearing one byte is enough to break a match.
    for (size_t at = 0; at + 4 <= 512; ++at)
      if (le32(stage, at) == 0x374B9F34u) stage[at] = 0;
    set32(stage, c.markerAt, 0x374B9F34u);
    set32(stage, c.markerAt + 4, c.room);
    Loaded l;
    l.source.items = {item(0x50000, patternBytes(c.loaderSize, 22)), item(0x60000, stage)};
    makeSet(l, c.fsType, c.blockSize);
    ASSERT_EQ(l.set->getFileCount(), 2u);
    // File 0 holds the stage without its boot sector, followed by the loader. Its contents are
    // kept because the patch must leave them alone: the places go into the boot sector, file 1.
    const std::string file = readAll(*l.set, 0, kPatchSource);
    EXPECT_EQ(l.set->patchFile(0, c.places.data(), uint32_t(c.places.size())), c.patched);
    std::string sector = bootSectorOver(*l.set, 1, std::string(512, '\0'));
    if (!c.patched) {
      EXPECT_EQ(pending(*l.set, 0), 0x50000u);
      EXPECT_TRUE(sector == std::string(512, '\0'));
      continue;
    }
    EXPECT_EQ(pending(*l.set, 0), 0u);
    EXPECT_TRUE(readAll(*l.set, 0) == file);

    // The lists, decoded here, name the sectors where the file's bytes lie.
    std::string laid(600 * 512, '\0');
    layOut(laid, file, c.places);
    std::string code = readAll(*l.set, 1);
    // The lists start at the marker itself, so they overwrite both it and the room behind it.
    size_t at = c.markerAt;
    // What precedes the loader in file 0 is the stage's part; the first list covers it and the
    // second covers the loader.
    const size_t stagePart = file.size() - c.loaderSize;
    for (int listNo = 0; listNo < 2; ++listNo) {
      std::string named;
      while (at < 512 && code[at] != 0) {
        named += laid.substr(le32(code, at + 1) * 512ull, uint8_t(code[at]) * 512ull);
        at += 5;
      }
      // Checked before the closing fields are read, so that a list without an end cannot send the
      // reads below past the sector.
      ASSERT_LT(at + 9, 512u);
      size_t from = listNo ? stagePart : 0;
      size_t length = listNo ? c.loaderSize : stagePart;
      EXPECT_EQ(le32(code, at + 1), uint32_t((length + 3) / 4));
      EXPECT_EQ(le32(code, at + 5), wordSum(file, from, length));
      // The entries name whole sectors, so 1001 bytes of loader come back as 1024; the comparison
      // after this leaves out the tail.
      EXPECT_EQ(named.size(), (length + 511) / 512 * 512);
      EXPECT_TRUE(named.substr(0, length) == file.substr(from, length));
      at += 9;
    }
    EXPECT_TRUE(code.substr(0, 3) == stage.substr(0, 3));
    // From the end of the second list to byte 509 the boot code must be as it was. The last two
    // bytes of the sector are left out.
    EXPECT_TRUE(code.substr(at, 510 - at) == stage.substr(at, 510 - at));

    // Written to a volume at its places, the file verifies; a damaged
    // sector makes it fail.
    std::string volume = patternBytes(600 * 512, 23);
    layOut(volume, file, c.places);
    ASSERT_TRUE(writeImage(path, volume));
    {
      // The reader lives in its own block so that the image is closed before it is written again
      // below.
      ImageFileSectorIO reader(path.c_str(), false);
      EXPECT_TRUE(l.set->verifyFile(0, &reader));
      EXPECT_FALSE(l.set->verifyFile(0, nullptr));
    }
    // Bytes after the two lists are no list of this loader.
    {
      // The cast reaches addPatch and removePatches, which let the test change the recorded list
      // bytes directly.
      CZComponentVirtualFilesImp& set = *static_cast<CZComponentVirtualFilesImp*>(l.set.get());
      VirtualFile& bootFile = *set.file(1);
      CADynArray<ByteRange> lists;
      ASSERT_TRUE(CZComponentVirtualFilesImp::mergedExtents(bootFile, kPatchExtentList, lists));
      // The two lists lie back to back, so they merge into a single extent whose end is the end of
      // the second list.
      ASSERT_EQ(lists.getCount(), 1u);
      const ByteRange written = *lists.at(0);
      ASSERT_TRUE(set.addPatch(bootFile, kPatchExtentList, "\1\2\3",
                               written.start + written.length, 3));
      ImageFileSectorIO reader(path.c_str(), false);
      EXPECT_FALSE(l.set->verifyFile(0, &reader));
      // Removes the added bytes together with the lists, which are then put back from the copy
      // read earlier. Verifying again shows that the three extra bytes alone caused the failure.
      set.removePatches(bootFile, kPatchExtentList);
      ASSERT_TRUE(set.addPatch(bootFile, kPatchExtentList, code.data() + written.start,
                               written.start, written.length));
      EXPECT_TRUE(l.set->verifyFile(0, &reader));
    }
    // One flipped bit changes exactly one word of the file, so the sum of its list cannot stay the
    // same.
    volume[size_t(c.places.back().start) + 3] ^= 0x40;
    ASSERT_TRUE(writeImage(path, volume));
    {
      ImageFileSectorIO reader(path.c_str(), false);
      EXPECT_FALSE(l.set->verifyFile(0, &reader));
    }
  }
  DeleteFileW(path.c_str());
}

// With both items present but no patch made, there are no lists to check, and that must count as a
// failure.
TEST(ExtentLoader, UnpatchedFileDoesNotVerify) {
  Loaded l;
  l.source.items = {item(0x50000, patternBytes(100, 1)), item(0x60000, patternBytes(1024, 2))};
  makeSet(l, kFsFat16);
  std::string volume(64 * 512, '\0');
  std::wstring path = scratchImage(L"svunpatched");
  ASSERT_TRUE(writeImage(path, volume));
  ImageFileSectorIO reader(path.c_str(), false);
  EXPECT_FALSE(l.set->verifyFile(0, &reader));
  DeleteFileW(path.c_str());
}

// --- The Debian SYSLINUX loader against `syslinux --install` -------------------------

std::string readFixture(const std::string& name) {
  // The names are relative to the bootloaders folder, so a caller can reach a neighbouring one
  // with "../".
  std::string path = std::string(SV_TESTDATA_DIR) + "/bootloaders/" + name;
  return readTestFile(path);
}

// The "places" pairs of a placement description: [[offset, length], ...].
std::vector<ByteRange> placesFrom(const std::string& json) {
  std::vector<ByteRange> places;
  // Any missing part gives an empty list, which the caller's check for empty places turns into a
  // test failure.
  size_t at = json.find("\"places\"");
  if (at == std::string::npos) return places;
  at = json.find('[', at);
  // The pairs end at the first two closing brackets with nothing between them.
  size_t end = json.find("]]", at);
  if (at == std::string::npos || end == std::string::npos) return places;
  std::vector<uint64_t> numbers;
  const char* p = json.c_str() + at;
  const char* stop = json.c_str() + end;
  while (p < stop) {
    if (*p >= '0' && *p <= '9') {
      char* next;
      // strtoull moves next behind the digits, so a number is taken whole. [[512, 1024], [4096,
      // 512]] gives four numbers, which are then paired as {512, 1024} and {4096, 512}.
      numbers.push_back(strtoull(p, &next, 10));
      p = next;
    } else {
      ++p;
    }
  }
  // A number without a partner at the end is dropped.
  for (size_t i = 0; i + 1 < numbers.size(); i += 2) places.push_back({numbers[i], numbers[i + 1]});
  return places;
}

struct InstallCase {
  const char* image;
  uint32_t fsType;
  const char* directory;  // what --directory named, null for none
};

TEST(DebianLoader, PatchedAsSyslinuxInstalledIt) {
  const std::string loader = readFixture("loader/ldlinux.sys");
  const std::string bootSector = readFixture("loader/bootsect.bin");
  ASSERT_GT(loader.size(), 1024u);
  ASSERT_EQ(bootSector.size(), 512u);
  const InstallCase cases[] = {
      {"fat12", kFsFat12, nullptr},
      {"fat16", kFsFat16, nullptr},
      {"fat32", kFsFat32, "/boot/syslinux"},
  };
  for (const InstallCase& c : cases) {
    SCOPED_TRACE(c.image);
    const std::string installed = readFixture(std::string("reference/") + c.image + ".ldlinux.sys");
    const std::string image = readFixture(std::string("reference/") + c.image + ".img");
    const std::vector<ByteRange> places =
        placesFrom(readFixture(std::string("reference/") + c.image + ".json"));
    ASSERT_FALSE(installed.empty());
    ASSERT_GE(image.size(), 512u);
    ASSERT_FALSE(places.empty());

    Loaded l;
    // Puts the pieces together in the layout of extendedItem: the boot sector, 512 more bytes to
    // complete the 1024-byte head, then the loader.
    l.source.items = {item(0x40006, bootSector + std::string(512, '\0') + loader)};
    makeSet(l, c.fsType);
    l.set->setLabel(c.directory);
    ASSERT_EQ(l.set->getFileCount(), 2u);
    ASSERT_TRUE(l.set->patchFile(0, places.data(), uint32_t(places.size())));
    std::string got = readAll(*l.set, 0);
    ASSERT_EQ(got.size(), installed.size());
    // Compared byte by byte so that a failure names the first offset that differs.
    for (size_t i = 0; i < got.size(); ++i)
      ASSERT_EQ(uint8_t(got[i]), uint8_t(installed[i])) << "first difference at " << i;

    // The installed boot sector: the volume's BPB and signature with the
    // loader's jump and code, pointing at the loader.
    std::string volume = image.substr(0, 512);
    std::string blanked = volume;
    // The ranges the patch should fill are zeroed first. If they kept the installed bytes, a patch
    // that wrote nothing would still match.
    blanked.replace(0, 3, 3, '\0');
    blanked.replace(90, 420, 420, '\0');
    std::string sector = bootSectorOver(*l.set, 1, blanked);
    for (size_t i = 0; i < 512; ++i)
      ASSERT_EQ(uint8_t(sector[i]), uint8_t(volume[i])) << "boot sector differs at " << i;
  }
}

TEST(BootInfoTable, AsXorrisoWritesIt) {
  const std::string boot = readFixture("../bootinfo/isolinux.bin");
  const std::string expected = readFixture("../bootinfo/isolinux.patched");
  const std::string where = readFixture("../bootinfo/boot-info.txt");
  unsigned long long sector = 0, size = 0;
  // The text gives the image's 2048-byte sector and its size in bytes, in that order.
  ASSERT_EQ(sscanf(where.c_str(), "%llu %llu", &sector, &size), 2);
  ASSERT_EQ(boot.size(), size);
  ASSERT_EQ(expected.size(), size);
  // Whatever the image carried in the table's place is replaced.
  std::string blank = boot;
  // Clears the 56 bytes from 8 to 63. Both inputs must lead to the same output, which shows that
  // no old table byte survives or enters the checksum.
  blank.replace(8, 56, 56, '\0');
  for (const std::string& input : {boot, blank}) {
    Loaded l;
    l.source.items = {item(0x30000, input)};
    makeSet(l, kFsIso9660);
    ByteRange place = {sector * 2048, size};
    ASSERT_TRUE(l.set->patchFile(0, &place, 1));
    std::string got = readAll(*l.set, 0);
    for (size_t i = 0; i < got.size(); ++i)
      ASSERT_EQ(uint8_t(got[i]), uint8_t(expected[i])) << "first difference at " << i;
  }
}

}  // namespace

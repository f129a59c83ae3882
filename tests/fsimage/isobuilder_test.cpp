// The ISO builder's layout, read back from its metadata bytes: descriptors,
// directory records, path tables and the El Torito catalog. The peer tools
// judge whole images in isoimage_test; these cases pin the details.
#include <gtest/gtest.h>
#include <string.h>

#include <ctype.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/endian.h"
#include "fsimage/isobuilder.h"
#include "fsimage/isocodec.h"

namespace {

// Images are built in memory through CZSimpleFsBuilder, and the resulting metadata is decoded
// again at fixed ISO 9660 offsets. Image does both halves: a test adds entries, calls build(),
// which fetches the metadata extent, and then reads sectors, descriptors and directories out of
// it. Entries must be added before build(), because a later addEntry makes the builder unbuilt
// again. Extents come in a fixed order: the zero area, the metadata, the files and the zero
// padding at the end. File contents are not needed, since the cases look at sizes and positions.
const uint32_t kNone = CZSimpleFsBuilder::kNone;

// One decoded directory record. The numbers come from the little-endian copies of the fields, and
// the identifier is kept as raw bytes, so a Joliet name stays in its two-byte form. The offset
// counts from the metadata's first byte, which lies at sector 16 of the session.
struct Record {
  uint32_t offset;  // in the metadata
  uint32_t length;
  uint32_t location;
  uint32_t size;
  uint8_t flags;
  std::string identifier;
  std::vector<uint8_t> systemUse;  // from after the identifier's pad to the end
};

// Owns a builder and gives read access to what it built. The metadata is not copied: meta_ points
// at the bytes the builder handed out, so a test reads them while the builder is still in its
// built state.
class Image {
 public:
  // The creation is checked with EXPECT because gtest's fatal assertions return from the function
  // and cannot be used in a constructor.
  Image(uint32_t options, uint32_t session = 0) : session_(session) {
    EXPECT_TRUE(createSimpleIsoBuilder(builder, 0, L"ZISO", L"App", session, 0, options));
  }

  int32_t add(const std::wstring& name, uint32_t size = 10, uint32_t time = 0) {
    return builder->addEntry(name.c_str(), size, time, time ? 0x01D00000 : 0, 0, nullptr, kNone,
                             kNone);
  }
  // addEntry takes a FILETIME as its low and high 32-bit halves, in that order.
  int32_t addAt(const std::wstring& name, uint64_t fileTime) {
    return builder->addEntry(name.c_str(), 1, uint32_t(fileTime), uint32_t(fileTime >> 32), 0,
                             nullptr, kNone, kNone);
  }

  // Fetches extent 1, the metadata, after a successful build. The builder answers with the
  // position to ask for next, so 2 means that extent 1 was delivered. A length that is not whole
  // sectors counts as a failure, since the readers below step by 2048 bytes.
  bool build() {
    if (!builder->build()) return false;
    SimpleFsEntry extent;
    extent.clear();
    if (builder->getNextExtent(1, extent) != 2) return false;
    meta_ = extent.data;
    metaLength_ = extent.size;
    return meta_ && metaLength_ % 2048 == 0;
  }

  // The metadata sector at an absolute sector number.
  const uint8_t* sector(uint32_t lba) const {
    // Metadata begins 16 sectors into the session. With session 0, sector 18 lies at byte (18 -
    // 16) * 2048 = 4096; a sector before the first or past the end gives null, which ends the scan
    // in descriptor().
    uint32_t first = session_ + 16;
    if (lba < first || (lba - first + 1) * 2048 > metaLength_) return nullptr;
    return meta_ + (lba - first) * 2048;
  }
  uint32_t offsetOf(uint32_t lba) const { return (lba - session_ - 16) * 2048; }
  uint32_t metadataEnd() const { return session_ + 16 + metaLength_ / 2048; }

  // The image from sector 0 up to the end of the metadata, as a reader sees
  // it: what continuation areas are read from.
  std::vector<uint8_t> bytesFromSectorZero() const {
    // Continuation entries name their blocks by absolute sector, so the buffer has to begin at
    // sector 0. The part before the metadata is filled with zeros: 32768 bytes for session 0.
    std::vector<uint8_t> bytes(size_t(session_ + 16) * 2048, 0);
    bytes.insert(bytes.end(), meta_, meta_ + metaLength_);
    return bytes;
  }

  // The Rock Ridge name of a record, continuation areas followed.
  std::wstring rockRidgeName(const Record& r) const {
    std::vector<uint8_t> all = bytesFromSectorZero();
    wchar_t name[300];
    // Passing the image bytes lets the reader follow a continuation entry. Calls elsewhere that
    // leave them out can read just what the record itself holds.
    if (!isoReadRockRidgeName(r.systemUse.data(), uint32_t(r.systemUse.size()), name, 300,
                              all.data(), all.size()))
      return L"<none>";
    return name;
  }

  // The records of a directory extent, sector by sector.
  std::vector<Record> directory(uint32_t location, uint32_t size) const {
    std::vector<Record> records;
    for (uint32_t s = 0; s < size / 2048; ++s) {
      const uint8_t* base = sector(location + s);
      EXPECT_NE(base, nullptr);
      if (!base) break;
      uint32_t at = 0;
      // A length byte of 0 ends the records of this sector, not of the directory. Records may not
      // cross a sector boundary, so the walk goes on at the start of the next sector.
      while (at < 2048 && base[at]) {
        const uint8_t* r = base + at;
        Record rec;
        rec.offset = offsetOf(location + s) + at;
        rec.length = r[0];
        EXPECT_LE(at + rec.length, 2048u) << "record crosses a sector boundary";
        rec.location = readLe32(r + 2);
        rec.size = readLe32(r + 10);
        rec.flags = r[25];
        rec.identifier.assign(reinterpret_cast<const char*>(r + 33), r[32]);
        // The identifier starts at byte 33 and gets a pad byte when its length is even, so that
        // the system use area starts at an even offset. "DIR" gives 33 + 3 = 36, and "README.TXT"
        // gives 33 + 10 + 1 = 44.
        uint32_t su = 33 + r[32] + (r[32] % 2 == 0 ? 1 : 0);
        rec.systemUse.assign(r + su, r + rec.length);
        records.push_back(rec);
        at += rec.length;
      }
      // The rest of the sector must be zero, or a reader could take leftover bytes for another
      // record.
      for (; at < 2048; ++at) EXPECT_EQ(base[at], 0) << "bytes after the last record";
    }
    return records;
  }

  // The root record of the primary (type 1) or supplementary (type 2) descriptor.
  const uint8_t* descriptor(uint8_t type) const {
    // Returns the start of the whole descriptor sector; root() adds 156 to reach the root record
    // inside it. The type is compared before the terminator check, and null means that the set has
    // no such descriptor. Type 0 finds the El Torito boot record.
    for (uint32_t lba = session_ + 16; sector(lba); ++lba) {
      if (sector(lba)[0] == type) return sector(lba);
      if (sector(lba)[0] == 255) break;
    }
    return nullptr;
  }
  std::vector<Record> root(uint8_t type) const {
    const uint8_t* d = descriptor(type);
    if (!d) return {};
    return directory(readLe32(d + 156 + 2), readLe32(d + 156 + 10));
  }

  smart_ptr<CZSimpleFsBuilder> builder;

 private:
  uint32_t session_;
  // Borrowed from the builder, not owned; null until build() has succeeded.
  const uint8_t* meta_ = nullptr;
  uint32_t metaLength_ = 0;
};

std::vector<std::string> identifiers(const std::vector<Record>& records) {
  std::vector<std::string> ids;
  for (const Record& r : records) ids.push_back(r.identifier);
  return ids;
}

// Encodes a name as a Joliet identifier holds it, two bytes a character with the high byte first:
// "efi" becomes 00 65 00 66 00 69.
std::string joliet(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) {
    out += char(uint16_t(c) >> 8);
    out += char(c);
  }
  return out;
}

const Record* find(const std::vector<Record>& records, const std::string& id) {
  for (const Record& r : records)
    if (r.identifier == id) return &r;
  return nullptr;
}

// --- Empty image ---

class IsoEmptyImage : public ::testing::TestWithParam<uint32_t> {};

// Checks the smallest image field by field, with no entries added. The expected length is 5
// sectors for the primary tree alone (2 descriptors, root, two path tables) and 9 with Joliet (3
// descriptors and 3 sectors for each tree).
TEST_P(IsoEmptyImage, Layout) {
  const uint32_t options = GetParam();
  const bool withJoliet = options & kIsoBuildJoliet;
  Image image(options);
  ASSERT_TRUE(image.build());
  SimpleFsEntry e;
  e.clear();
  ASSERT_EQ(image.builder->getNextExtent(0, e), 1);
  EXPECT_EQ(e.kind, uint32_t(kExtentZero));
  EXPECT_EQ(e.startBlock, 0u);
  EXPECT_EQ(e.size, 0x8000u);
  ASSERT_EQ(image.builder->getNextExtent(1, e), 2);
  EXPECT_EQ(e.kind, uint32_t(kExtentBytes));
  EXPECT_EQ(e.startBlock, 16u);
  const uint32_t metaLength = e.size;
  // Descriptors, then per tree the root (one sector) and L and M path tables.
  EXPECT_EQ(metaLength, 2048u * (withJoliet ? 3 + 6 : 2 + 3));
  // The metadata size counts from sector 0 of the image, so the 32 KiB zero area is included in
  // it.
  EXPECT_EQ(image.builder->getGeometry(kGeometryMetadataSize), 0x8000u + metaLength);

  std::vector<uint8_t> types;
  for (uint32_t lba = 16;; ++lba) {
    types.push_back(image.sector(lba)[0]);
    EXPECT_EQ(memcmp(image.sector(lba) + 1, "CD001", 5), 0);
    if (image.sector(lba)[0] == 255) break;
  }
  EXPECT_EQ(types, withJoliet ? (std::vector<uint8_t>{1, 2, 255}) : (std::vector<uint8_t>{1, 255}));

  for (uint8_t type : withJoliet ? std::vector<uint8_t>{1, 2} : std::vector<uint8_t>{1}) {
    const uint8_t* d = image.descriptor(type);
    std::vector<Record> root = image.root(type);
    ASSERT_EQ(root.size(), 2u);
    // A directory names itself with a single 0 byte and its parent with a single 1 byte. The root
    // has no parent, so both records point at the same sector.
    EXPECT_EQ(root[0].identifier, std::string(1, '\0'));
    EXPECT_EQ(root[1].identifier, std::string(1, '\1'));
    EXPECT_EQ(root[0].size, 2048u);
    EXPECT_EQ(root[1].location, root[0].location);
    // 34 bytes is a bare record: 33 fixed bytes and the one-byte identifier. With Rock Ridge the
    // primary tree's records also carry system use entries, so their length is not pinned here.
    if (!(options & kIsoBuildRockRidge) || type == 2) {
      EXPECT_EQ(root[0].length, 34u);
      EXPECT_EQ(root[1].length, 34u);
    }
    // One path-table record of 10 bytes in each table.
    EXPECT_EQ(readLe32(d + 132), 10u);
    // The L table holds little-endian numbers and the M table big-endian ones, and the descriptor
    // stores each table's location in the same byte order. The root record takes 8 + 1 + 1 pad =
    // 10 bytes. Its sector fits one byte because the metadata here ends at sector 25 at the
    // latest.
    const uint8_t* l = image.sector(readLe32(d + 140));
    const uint8_t* m = image.sector(readBe32(d + 148));
    ASSERT_TRUE(l && m);
    EXPECT_EQ(std::vector<uint8_t>(l, l + 10),
              (std::vector<uint8_t>{1, 0, uint8_t(root[0].location), 0, 0, 0, 1, 0, 0, 0}));
    EXPECT_EQ(std::vector<uint8_t>(m, m + 10),
              (std::vector<uint8_t>{1, 0, 0, 0, 0, uint8_t(root[0].location), 0, 1, 0, 0}));
    // Volume space size counts the whole image; dates are UTC.
    EXPECT_EQ(uint64_t(readLe32(d + 80)) * 2048, image.builder->getGeometry(kGeometryTotalSize));
    EXPECT_EQ(d[813 + 16], 0);
    EXPECT_EQ(d[830 + 16], 0);
    // Sixteen '0' digits and a zero offset byte are how ISO 9660 writes a date that is not
    // specified.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d + 847), 17),
              std::string(16, '0') + std::string(1, '\0'));
    EXPECT_EQ(d[881], 1);
  }

  ASSERT_EQ(image.builder->getNextExtent(2, e), 3);
  EXPECT_EQ(e.kind, uint32_t(kExtentZero));
  EXPECT_EQ(e.startBlock, 16 + metaLength / 2048);
  // The tail is at least 16 sectors and then runs on to a multiple of 16. With Joliet the metadata
  // ends at 25; 25 + 16 = 41 goes up to 48, a tail of 23 sectors. Without it, 21 also leads to 48,
  // a tail of 27.
  const uint32_t end = e.startBlock + e.size / 2048;
  EXPECT_GE(e.size / 2048, 16u);
  EXPECT_LE(e.size / 2048, 31u);
  EXPECT_EQ(end % 16, 0u);
  EXPECT_EQ(image.builder->getGeometry(kGeometryTotalSize), uint64_t(end) * 2048);
  // The position just past the last extent gives -1, the normal end, and anything beyond it gives
  // -2. The value 0x100000000 has 32 zero low bits, so a position cut to 32 bits would wrongly
  // return extent 0.
  EXPECT_EQ(image.builder->getNextExtent(3, e), -1);
  EXPECT_EQ(image.builder->getNextExtent(4, e), -2);
  EXPECT_EQ(image.builder->getNextExtent(0xFFFFFFFFull, e), -2);
  EXPECT_EQ(image.builder->getNextExtent(0x100000000ull, e), -2);
}

// The primary tree alone, with Joliet added, and with Joliet, Rock Ridge and short names together.
INSTANTIATE_TEST_SUITE_P(Options, IsoEmptyImage, ::testing::Values(0x00u, 0x01u, 0x13u));

// Follows the builder from unbuilt to built, back to unbuilt through a late entry, and to empty
// through reset(). A session start of 20 shows that the stream offset moves with the session while
// the block origin stays 0, as block numbers count from sector zero.
TEST(IsoBuilder, GeometryAndStates) {
  Image image(0x13, 20);
  SimpleFsEntry e;
  e.clear();
  EXPECT_EQ(image.builder->getFsType(), uint32_t(kFsIso9660));
  EXPECT_EQ(image.builder->getNextExtent(0, e), -2) << "not built";
  image.add(L"a.txt");
  ASSERT_TRUE(image.build());
  EXPECT_EQ(image.builder->getGeometry(kGeometryBlockSize), 2048u);
  EXPECT_EQ(image.builder->getGeometry(kGeometryStreamOffset), 20u * 2048);
  EXPECT_EQ(image.builder->getGeometry(kGeometryBlockOrigin), 0u);
  EXPECT_EQ(image.builder->getGeometry(kGeometryUsedSize),
            image.builder->getGeometry(kGeometryTotalSize));
  // An unknown geometry item gives 0.
  EXPECT_EQ(image.builder->getGeometry(99), 0u);
  image.add(L"b.txt");
  EXPECT_EQ(image.builder->getNextExtent(0, e), -2) << "addEntry after build";
  image.builder->reset();
  EXPECT_EQ(image.builder->getEntryCount(), 0u);
  EXPECT_EQ(image.builder->getNextExtent(0, e), -2);
}

// --- Files and placement ---

TEST(IsoBuilder, PlacesFilesAfterTheMetadata) {
  // 5000 bytes need three sectors, so the file after it starts at firstFree + 3. The empty file
  // takes no sectors and therefore shares its start with dir/last.bin.
  Image image(0x13);
  image.add(L"first.bin", 5000);
  image.add(L"empty.bin", 0);
  image.add(L"dir/last.bin", 1);
  ASSERT_TRUE(image.build());
  SimpleFsEntry metadata, e;
  image.builder->getNextExtent(1, metadata);
  const uint32_t firstFree = 16 + metadata.size / 2048;
  std::vector<uint32_t> starts;
  // Positions 0 and 1 are the zero area and the metadata, so the three files take 2 to 4, in the
  // order they were added here.
  for (uint64_t position = 2; position < 5; ++position) {
    ASSERT_EQ(image.builder->getNextExtent(position, e), int64_t(position + 1));
    EXPECT_EQ(e.kind, uint32_t(kExtentFile));
    starts.push_back(e.startBlock);
  }
  EXPECT_EQ(starts, (std::vector<uint32_t>{firstFree, firstFree + 3, firstFree + 3}));
  // The records point at the files.
  std::vector<Record> root = image.root(1);
  const Record* first = find(root, "FIRST.BIN");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->location, firstFree);
  EXPECT_EQ(first->size, 5000u);
  EXPECT_EQ(first->flags, 0);
  const Record* dir = find(root, "DIR");
  ASSERT_NE(dir, nullptr);
  EXPECT_EQ(dir->flags, 2);
  std::vector<Record> sub = image.directory(dir->location, dir->size);
  // The two standing records for the directory and its parent come first, then the single file.
  ASSERT_EQ(sub.size(), 3u);
  EXPECT_EQ(sub[1].location, root[0].location) << "'..' names the root";
  EXPECT_EQ(sub[2].identifier, "LAST.BIN");
  EXPECT_EQ(sub[2].location, firstFree + 3);
}

// --- Names ---

TEST(IsoBuilder, PrimaryNamesAreUniqueAndInIsoOrder) {
  // Without Joliet, names that differ in case only are Rock Ridge names of
  // their own; the primary tree gives them tails.
  Image image(0x12);
  for (const wchar_t* name : {L"verylongname1.txt", L"Readme.txt", L"README.TXT", L"readme.txt",
                              L"Docs/one.txt", L"DOCS/two.txt", L"verylongname2.txt"})
    image.add(name);
  ASSERT_TRUE(image.build());
  std::vector<Record> root = image.root(1);
  // The records must be sorted by identifier after the tails are given. README has room for a
  // digit, but VERYLONG already fills its eight characters, so the digit replaces the last one;
  // VERYLON1 then sorts before VERYLONG because '1' is below 'G'.
  EXPECT_EQ(identifiers(root),
            (std::vector<std::string>{std::string(1, '\0'), std::string(1, '\1'), "DOCS", "DOCS1",
                                      "README.TXT", "README1.TXT", "README2.TXT", "VERYLON1.TXT",
                                      "VERYLONG.TXT"}));
  // Each primary record keeps its own Rock Ridge name.
  std::set<std::wstring> names;
  // Starts at 2 to skip the directory's own record and its parent's.
  for (size_t i = 2; i < root.size(); ++i) {
    wchar_t name[300];
    ASSERT_TRUE(isoReadRockRidgeName(root[i].systemUse.data(), uint32_t(root[i].systemUse.size()),
                                     name, 300));
    names.insert(name);
    // The first name added keeps the plain cut form, and the second gets the tail.
    if (root[i].identifier == "VERYLONG.TXT") {
      EXPECT_EQ(std::wstring(name), L"verylongname1.txt");
    }
  }
  EXPECT_EQ(names, (std::set<std::wstring>{L"Docs", L"DOCS", L"Readme.txt", L"README.TXT",
                                           L"readme.txt", L"verylongname1.txt",
                                           L"verylongname2.txt"}));
  EXPECT_EQ(image.descriptor(2), nullptr);

  // The path table lists root, DOCS, DOCS1 with the records' locations.
  const uint8_t* d = image.descriptor(1);
  const uint8_t* l = image.sector(readLe32(d + 140));
  ASSERT_NE(l, nullptr);
  // A path-table record is 8 bytes plus the identifier, padded to an even length: 10 for the root,
  // 12 for DOCS and 14 for DOCS1, 36 in all. Each one's parent number is 1, since the root is
  // record 1 and counts as its own parent.
  uint32_t at = 0;
  std::vector<std::string> tableIds;
  std::vector<uint32_t> tableLocations;
  while (at < readLe32(d + 132)) {
    tableIds.emplace_back(reinterpret_cast<const char*>(l + at + 8), l[at]);
    tableLocations.push_back(readLe32(l + at + 2));
    EXPECT_EQ(readLe16(l + at + 6), 1);
    at += 8 + l[at] + (l[at] % 2);
  }
  EXPECT_EQ(tableIds, (std::vector<std::string>{std::string(1, '\0'), "DOCS", "DOCS1"}));
  EXPECT_EQ(tableLocations,
            (std::vector<uint32_t>{root[0].location, find(root, "DOCS")->location,
                                   find(root, "DOCS1")->location}));
}

// --- Names no reader of a tree could tell apart ---

struct ClashCase {
  const char* label;
  uint32_t options;
  std::vector<std::wstring> names;
  bool builds;
};

class IsoNameClash : public ::testing::TestWithParam<ClashCase> {};

TEST_P(IsoNameClash, RefusedOnlyWhereReadersSeeOneName) {
  const ClashCase& c = GetParam();
  Image image(c.options);
  // A clash is not reported when the entry is added; addEntry still returns an index, and the
  // refusal comes from build().
  for (const std::wstring& name : c.names) ASSERT_GE(image.add(name), 0);
  EXPECT_EQ(image.build(), c.builds);
  if (!c.builds) {
    SimpleFsEntry e;
    EXPECT_EQ(image.builder->getNextExtent(0, e), -2) << "left unbuilt";
  }
}

// A path makes its folders implicitly, so "x/y" creates a folder x that clashes with a file x in
// either order. With Joliet on, given names in one folder that differ just in case clash too,
// accented Latin and Cyrillic letters included. Names that become equal through replaced
// characters or a cut are still built.
INSTANTIATE_TEST_SUITE_P(
    Cases, IsoNameClash,
    ::testing::Values(
        ClashCase{"sameFileTwice", 0x13, {L"a.txt", L"a.txt"}, false},
        ClashCase{"sameFileTwicePrimaryOnly", 0x00, {L"dir/a", L"dir/a"}, false},
        ClashCase{"fileAndFolderOfOneName", 0x12, {L"x", L"x/y"}, false},
        ClashCase{"folderAndFileOfOneName", 0x01, {L"x/y", L"x"}, false},
        ClashCase{"caseOnlyWithJoliet", 0x13, {L"Readme.txt", L"README.TXT"}, false},
        ClashCase{"caseOnlyJolietOnly", 0x01, {L"Readme.txt", L"README.TXT"}, false},
        ClashCase{"caseOnlyFolders", 0x13, {L"Dir/a", L"dir/b"}, false},
        ClashCase{"caseOnlyLatin", 0x13, {L"\u00e9t\u00e9.txt", L"\u00c9T\u00c9.txt"}, false},
        ClashCase{"caseOnlyCyrillic", 0x13, {L"\u0444\u0430\u0439\u043b", L"\u0424\u0430\u0439\u043b"},
                  false},
        // Rock Ridge and the primary tree alone tell them apart.
        ClashCase{"caseOnlyWithoutJoliet", 0x12, {L"Readme.txt", L"README.TXT"}, true},
        ClashCase{"caseOnlyFoldersWithoutJoliet", 0x10, {L"Dir/a", L"dir/b"}, true},
        // Only the tree's own rules make these one; they get tails.
        ClashCase{"jolietReplacement", 0x13, {L"a;b", L"a_b", L"a?b", L"A:B"}, true},
        ClashCase{"jolietCut", 0x01, {std::wstring(70, L'n') + L"1", std::wstring(70, L'n') + L"2"},
                  true},
        ClashCase{"sameNameInOtherFolders", 0x13, {L"a/x", L"b/x", L"a/y/x"}, true}),
    [](const ::testing::TestParamInfo<ClashCase>& info) {
      return std::string(info.param.label);
    });

bool sameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  // The cast to uint8_t matters: toupper is undefined for negative values, which a plain char can
  // hold.
  for (size_t i = 0; i < a.size(); ++i)
    if (toupper(uint8_t(a[i])) != toupper(uint8_t(b[i]))) return false;
  return true;
}

// Each file gets its own size, so a record can be matched to its entry after its name was changed.
TEST(IsoBuilder, JolietNamesDifferIgnoringCase) {
  Image image(0x13);
  image.add(L"a;b.txt", 1);
  image.add(L"A?B.txt", 2);
  image.add(L"a_b.txt", 3);
  image.add(L"a;1", 4);
  image.add(L"a", 5);
  ASSERT_TRUE(image.build());
  std::vector<Record> jroot = image.root(2);
  ASSERT_EQ(jroot.size(), 7u);
  std::map<uint32_t, std::string> bySize;
  for (size_t i = 2; i < jroot.size(); ++i) {
    std::string id;
    // Takes the low byte of each two-byte character, which is enough because these names are
    // ASCII.
    for (size_t u = 0; u + 1 < jroot[i].identifier.size(); u += 2) id += jroot[i].identifier[u + 1];
    bySize[jroot[i].size] = id;
    for (size_t j = 2; j < i; ++j)
      EXPECT_FALSE(sameIgnoringCase(bySize[jroot[j].size], id)) << id;
  }
  // The name Joliet takes as given keeps it; the changed ones get tails.
  EXPECT_EQ(bySize[3], "a_b.txt");
  EXPECT_EQ(bySize[2], "A_B1.txt");
  EXPECT_EQ(bySize[1], "a_b2.txt");
  EXPECT_EQ(bySize[4], "a_1");
  EXPECT_EQ(bySize[5], "a");
  // Rock Ridge keeps every name as given.
  std::set<std::wstring> rr;
  for (const Record& r : image.root(1))
    if (r.identifier.size() > 1) rr.insert(image.rockRidgeName(r));
  EXPECT_EQ(rr, (std::set<std::wstring>{L"a;b.txt", L"A?B.txt", L"a_b.txt", L"a;1", L"a"}));
}

TEST(IsoBuilder, RockRidgeNamesOfBrokenPairsStayApart) {
  // Half a surrogate pair is written as '_', which makes "a\xD800" the same
  // Rock Ridge name as "a_"; the changed one gets a tail.
  Image image(0x12);
  image.add(L"a\xD800", 1);
  image.add(L"a_", 2);
  ASSERT_TRUE(image.build());
  std::map<uint32_t, std::wstring> bySize;
  for (const Record& r : image.root(1))
    if (r.identifier.size() > 1) bySize[r.size] = image.rockRidgeName(r);
  EXPECT_EQ(bySize[2], L"a_");
  EXPECT_EQ(bySize[1], L"a_1");
}

// The identifiers expected on the way down, one for each level of the path.
struct TreeNamesCase {
  uint32_t options;
  std::vector<std::string> primary;  // root, its subdirectory, the file
  std::vector<std::string> joliet;
};

class IsoTreeNames : public ::testing::TestWithParam<TreeNamesCase> {};

TEST_P(IsoTreeNames, EfiBootPath) {
  const TreeNamesCase& c = GetParam();
  Image image(c.options);
  image.add(L"efi/boot/bootx64.efi");
  ASSERT_TRUE(image.build());
  for (uint8_t type : {uint8_t(1), uint8_t(2)}) {
    const std::vector<std::string>& want = type == 1 ? c.primary : c.joliet;
    std::vector<Record> level = image.root(type);
    // Each level holds the two standing records and one child, so the child is at index 2. The
    // walk goes down while that child is a directory; the file is the last name in the list.
    for (const std::string& id : want) {
      ASSERT_EQ(level.size(), 3u);
      EXPECT_EQ(level[2].identifier, id);
      if (level[2].flags == 2) level = image.directory(level[2].location, level[2].size);
    }
  }
}

// The options differ in one bit, 0x08, which adds the version ";1" to file names in both trees and
// leaves folder names as they are.
INSTANTIATE_TEST_SUITE_P(
    Options, IsoTreeNames,
    ::testing::Values(TreeNamesCase{0x03, {"EFI", "BOOT", "BOOTX64.EFI"},
                                    {joliet(L"efi"), joliet(L"boot"), joliet(L"bootx64.efi")}},
                      TreeNamesCase{0x0B, {"EFI", "BOOT", "BOOTX64.EFI;1"},
                                    {joliet(L"efi"), joliet(L"boot"), joliet(L"bootx64.efi;1")}}));

TEST(IsoBuilder, LongNamesStayWithinTheirRecords) {
  // The file sizes equal the name lengths, 250 and 100, so that the loop below can tell which name
  // a record should have.
  const std::wstring name250(250, L'q');
  const std::wstring name100 = std::wstring(96, L'w') + L".txt";
  for (uint32_t options : {0x11u, 0x13u}) {
    Image image(options);
    image.add(name250, 250);
    image.add(name100, 100);
    ASSERT_TRUE(image.build()) << options;
    std::vector<Record> root = image.root(1);
    ASSERT_EQ(root.size(), 4u);
    for (size_t i = 2; i < 4; ++i) {
      EXPECT_GT(root[i].identifier.size(), 0u);
      // Short names have at most 8 + 1 + 3 = 12 characters.
      EXPECT_LE(root[i].identifier.size(), (options & kIsoBuildShortNames) ? 12u : 30u);
      // Both names whole: the 250-byte one in a continuation area.
      EXPECT_EQ(image.rockRidgeName(root[i]), root[i].size == 100 ? name100 : name250);
    }
    std::vector<Record> jroot = image.root(2);
    ASSERT_EQ(jroot.size(), 4u);
    // Joliet identifiers are cut to 64 characters. The name without an extension keeps its first
    // 64; the other keeps ".txt" and the first 60 of its stem.
    std::set<std::string> jids = {jroot[2].identifier, jroot[3].identifier};
    EXPECT_EQ(jids, (std::set<std::string>{joliet(name250.substr(0, 64)),
                                           joliet(name100.substr(0, 60) + L".txt")}));
  }
}

TEST(IsoBuilder, JolietNamesCutAlikeGetDistinctTails) {
  const std::wstring common(66, L'j');
  Image image(0x13);
  image.add(common + L"1.txt");
  image.add(common + L"2.txt");
  ASSERT_TRUE(image.build());
  std::vector<Record> jroot = image.root(2);
  ASSERT_EQ(jroot.size(), 4u);
  std::set<std::string> ids = {jroot[2].identifier, jroot[3].identifier};
  // The names differ at their 67th character, which the cut removes. The first becomes 60 letters
  // and ".txt"; the second gives up one more letter for its tail, 59 + 1 + 4 = 64. That 1 is a
  // counter, not the digit of the given name.
  EXPECT_EQ(ids, (std::set<std::string>{joliet(common.substr(0, 60) + L".txt"),
                                        joliet(common.substr(0, 59) + L"1.txt")}));
}

// Rock Ridge names too long for their records continue in areas placed in
// the sectors after their directory: never inside the directory's extent,
// never across a sector boundary, and the next directory follows them.
TEST(IsoBuilder, RockRidgeContinuationAreasFollowTheirDirectory) {
  Image image(0x13);
  std::set<std::wstring> names;
  for (int i = 0; i < 30; ++i) {
    // 77 CJK characters and " NN.dat": 238 bytes.
    wchar_t tail[16];
    _snwprintf(tail, 16, L" %02d.dat", i);
    // Each of these characters takes three bytes in UTF-8, so the name is 77 * 3 + 7 = 238 bytes,
    // which does not fit beside the other entries in a record of at most 255 bytes.
    const std::wstring name = std::wstring(77, L'\u6587') + tail;
    names.insert(name);
    image.add(L"long/" + name, uint32_t(i + 1));
  }
  image.add(L"next/file.txt");
  ASSERT_TRUE(image.build());
  std::vector<Record> root = image.root(1);
  const Record* longDir = find(root, "LONG");
  const Record* nextDir = find(root, "NEXT");
  ASSERT_TRUE(longDir && nextDir);
  std::vector<Record> records = image.directory(longDir->location, longDir->size);
  ASSERT_EQ(records.size(), 32u);
  // The first sector after the directory's extent, and so the lowest one an area may use.
  const uint32_t dirEnd = longDir->location + longDir->size / 2048;
  std::set<std::wstring> seen;
  std::set<uint32_t> areaSectors;
  for (size_t i = 2; i < records.size(); ++i) {
    const std::vector<uint8_t>& su = records[i].systemUse;
    // RR, PX, CE in the record.
    ASSERT_GE(su.size(), 41u + kIsoCeLength);
    // The RR entry takes 5 bytes and PX 36, which puts CE at 41. Its block, offset and length are
    // each stored in both byte orders, so the little-endian copies are 8 bytes apart.
    const uint8_t* ce = su.data() + 41;
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(ce), 2), "CE");
    const uint32_t block = readLe32(ce + 4), offset = readLe32(ce + 12), length = readLe32(ce + 20);
    EXPECT_GE(block, dirEnd) << "area inside the directory";
    EXPECT_LT(block, nextDir->location) << "area after the next directory";
    EXPECT_LE(offset + length, 2048u) << "area crosses a sector boundary";
    // The NM entry has a 5-byte header before the name, 243 bytes in all.
    EXPECT_EQ(length, 5u + 238);  // one NM entry
    areaSectors.insert(block);
    seen.insert(image.rockRidgeName(records[i]));
  }
  EXPECT_EQ(seen, names);
  // 2048 / 243 leaves room for 8 whole areas, so 30 areas need at least 4 sectors.
  EXPECT_GE(areaSectors.size(), 4u);  // about eight areas a sector
  // The next directory starts right after the last area's sector.
  EXPECT_EQ(nextDir->location, *areaSectors.rbegin() + 1);
}

// --- Dates ---

TEST(IsoBuilder, RecordDatesAreClampedToTheYearsTheyHold) {
  // A record stores its year as one byte counted from 1900, which covers 1900 to 2155. The year
  // 2200 becomes the last second of 2155, 1800 becomes the start of 1900, and 2024 is stored as
  // 124.
  Image image(0x13);
  // 2200-07-04 01:02:03 UTC, 1800-01-01 and 2024-03-05 06:07:08 as FILETIMEs
  // (ticks since 1601, from Python's datetime).
  image.addAt(L"late.txt", 189184933230000000ull);
  image.addAt(L"early.txt", 62798112000000000ull);
  image.addAt(L"now.txt", 133540924280000000ull);
  ASSERT_TRUE(image.build());
  std::vector<Record> root = image.root(1);
  std::map<std::string, std::vector<uint8_t>> dates;
  for (const Record& r : root) {
    // Turns the record's metadata offset back into a sector and a position within it; the 16 is
    // the metadata's first sector, as this session starts at 0. The date is the seven bytes from
    // 18.
    const uint8_t* raw = image.sector(r.offset / 2048 + 16) + r.offset % 2048;
    dates[r.identifier] = std::vector<uint8_t>(raw + 18, raw + 25);
  }
  EXPECT_EQ(dates["LATE.TXT"], (std::vector<uint8_t>{255, 12, 31, 23, 59, 59, 0}));
  EXPECT_EQ(dates["EARLY.TXT"], (std::vector<uint8_t>{0, 1, 1, 0, 0, 0, 0}));
  EXPECT_EQ(dates["NOW.TXT"], (std::vector<uint8_t>{124, 3, 5, 6, 7, 8, 0}));
}

// --- Rock Ridge records ---

TEST(IsoBuilder, RockRidgeDirectorySpanningSectors) {
  // The 48-character names take 53 bytes of NM each, which fits in the record but makes the
  // directory fill several sectors. One subdirectory is added so that the link counts differ.
  Image image(0x13);
  std::set<std::wstring> names;
  for (int i = 0; i < 70; ++i) {
    wchar_t name[128];
    _snwprintf(name, 128, L"a long rock ridge name for entry number %03d.data", i);
    image.add(std::wstring(L"big/") + name, 3);
    names.insert(name);
  }
  image.add(L"big/sub/x");
  ASSERT_TRUE(image.build());
  const Record* big = find(image.root(1), "BIG");
  ASSERT_NE(big, nullptr);
  EXPECT_GE(big->size, 3u * 2048);
  std::vector<Record> records = image.directory(big->location, big->size);
  // The two standing records, 70 files and the folder sub.
  ASSERT_EQ(records.size(), 2u + 71);
  std::set<std::wstring> seen;
  for (const Record& r : records) {
    // The system use area is exactly its entries (RR, PX, NM) and at most
    // one pad byte: no zero run taken in from a sector's end.
    const std::vector<uint8_t>& su = r.systemUse;
    uint32_t at = 0;
    bool px = false;
    // Each entry gives its own length in its third byte. A length below 4 could not cover an entry
    // header, so it ends the walk, which also keeps the loop moving forward.
    while (at + 4 <= su.size() && su[at + 2] >= 4) {
      if (su[at] == 'P' && su[at + 1] == 'X') {
        px = true;
        uint32_t mode = readLe32(&su[at + 4]);
        // Modes are octal: a directory readable and searchable by everyone, or a regular file
        // readable by everyone, with no write bits.
        EXPECT_EQ(mode, r.flags == 2 ? 040555u : 0100444u);
        // A directory has 2 links plus one for each subdirectory. sub has none, so 2; big holds
        // sub and the root holds big, so the first two records both show 3. Files have 1.
        EXPECT_EQ(readLe32(&su[at + 12]), r.flags == 2 ? (r.identifier == "SUB" ? 2u : 3u) : 1u);
      }
      at += su[at + 2];
    }
    EXPECT_TRUE(px) << r.identifier;
    EXPECT_TRUE(at == su.size() || (at + 1 == su.size() && su[at] == 0))
        << r.identifier << ": " << su.size() - at << " bytes after the entries";
    wchar_t name[300];
    if (r.identifier.size() > 1 && r.flags == 0 &&
        isoReadRockRidgeName(su.data(), uint32_t(su.size()), name, 300))
      seen.insert(name);
  }
  EXPECT_EQ(seen, names);
  // The root's own record starts with SP and announces the extension.
  std::vector<Record> root = image.root(1);
  ASSERT_GE(root[0].systemUse.size(), kIsoRootSystemUseLength);
  EXPECT_EQ(root[0].systemUse[0], 'S');
  EXPECT_EQ(root[0].systemUse[1], 'P');
  // SP takes 7 bytes and the header of the ER entry after it 8, so the extension's identifier
  // starts at 15.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&root[0].systemUse[15]), 10), "RRIP_1991A");
}

// --- El Torito ---

TEST(IsoBuilder, SetBootEntry) {
  // There is one BIOS and one EFI boot file, held separately. Another file for a role already
  // taken is refused, while the same file may be set again, which replaces its emulation type. A
  // refused call leaves the earlier choice in place.
  Image image(0x13);
  for (int i = 0; i < 6; ++i) image.add(L"f" + std::to_wstring(i));
  EXPECT_FALSE(image.builder->setBootEntry(6, 0)) << "index not below the count";
  EXPECT_TRUE(image.builder->setBootEntry(3, 0));
  EXPECT_FALSE(image.builder->setBootEntry(4, 2));
  EXPECT_TRUE(image.builder->setBootEntry(3, 2));
  EXPECT_TRUE(image.builder->setBootEntry(5, kIsoBootEfi));
  EXPECT_FALSE(image.builder->setBootEntry(4, kIsoBootEfi));
  EXPECT_TRUE(image.builder->setBootEntry(5, kIsoBootEfi));
  ASSERT_TRUE(image.build());
  // The emulation of the second call counts: floppy emulation.
  const uint8_t* boot = image.descriptor(0);
  ASSERT_NE(boot, nullptr);
  const uint8_t* catalog = image.sector(readLe32(boot + 71));
  ASSERT_NE(catalog, nullptr);
  EXPECT_EQ(catalog[33], 2);
  // The boot entry starts at byte 32 of the catalog, after the validation entry: its load segment
  // is at +2 and its sector count at +6.
  EXPECT_EQ(readLe16(catalog + 34), 0x7C0);
  EXPECT_EQ(catalog[36], 6);
  EXPECT_EQ(readLe16(catalog + 38), 1);
}

struct CatalogCase {
  const char* label;
  int32_t biosType;  // -1 none
  uint32_t efiSize;  // 0 none
  bool builds;
};

class IsoBootCatalog : public ::testing::TestWithParam<CatalogCase> {};

// Reads the boot catalog in 32-byte entries: validation at 0, the initial entry at 32, and for an
// EFI image a section header at 64 with its entry at 96.
TEST_P(IsoBootCatalog, Entries) {
  const CatalogCase& c = GetParam();
  Image image(0x13);
  image.add(L"readme.txt", 100);
  int32_t bios = c.biosType >= 0 ? image.add(L"isolinux.bin", 24 * 1024) : -1;
  int32_t efi = c.efiSize ? image.add(L"efi.img", c.efiSize) : -1;
  if (bios >= 0) {
    ASSERT_TRUE(image.builder->setBootEntry(uint32_t(bios), uint32_t(c.biosType)));
  }
  if (efi >= 0) {
    ASSERT_TRUE(image.builder->setBootEntry(uint32_t(efi), kIsoBootEfi));
  }
  ASSERT_EQ(image.build(), c.builds);
  if (!c.builds) return;

  // El Torito fixes the boot record at sector 17, directly after the primary descriptor.
  const uint8_t* record = image.sector(17);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record[0], 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(record + 7), 32),
            std::string("EL TORITO SPECIFICATION") + std::string(9, '\0'));
  const uint8_t* catalog = image.sector(readLe32(record + 71));
  ASSERT_NE(catalog, nullptr);
  // The 16 little-endian words of the validation entry, its checksum word included, must add up to
  // 0 modulo 65536.
  uint32_t sum = 0;
  for (int i = 0; i < 32; i += 2) sum += readLe16(catalog + i);
  EXPECT_EQ(sum % 0x10000, 0u) << "validation entry checksum";
  EXPECT_EQ(catalog[0], 1);
  EXPECT_EQ(catalog[1], bios >= 0 ? 0 : 0xEF);
  EXPECT_EQ(catalog[30], 0x55);
  EXPECT_EQ(catalog[31], 0xAA);

  SimpleFsEntry entry;
  // A count that does not fit 16 bits is written as 0, as xorriso writes it.
  const uint32_t efiCount = (c.efiSize + 511) / 512;
  const uint16_t efiSectors = efiCount > 0xFFFF ? 0 : uint16_t(efiCount);
  EXPECT_EQ(catalog[32], 0x88);
  // A BIOS image takes the initial entry when there is one. Its count does not follow the file's
  // size: 1 sector for the floppy types 1 to 3, otherwise 4, which is one 2048-byte block.
  if (bios >= 0) {
    image.builder->getEntry(uint32_t(bios), entry);
    EXPECT_EQ(catalog[33], c.biosType);
    EXPECT_EQ(readLe16(catalog + 38), c.biosType >= 1 && c.biosType <= 3 ? 1 : 4);
    EXPECT_EQ(readLe32(catalog + 40), entry.startBlock);
  } else {
    // With no BIOS image the EFI image fills the initial entry, and it is still listed in the
    // section checked below.
    image.builder->getEntry(uint32_t(efi), entry);
    EXPECT_EQ(catalog[33], 0);
    EXPECT_EQ(readLe16(catalog + 38), efiSectors);
    EXPECT_EQ(readLe32(catalog + 40), entry.startBlock);
  }
  if (efi >= 0) {
    image.builder->getEntry(uint32_t(efi), entry);
    // 0x91 marks the last section header, so a reader looks for no more sections after this one.
    EXPECT_EQ(catalog[64], 0x91);
    EXPECT_EQ(catalog[65], 0xEF);
    EXPECT_EQ(readLe16(catalog + 66), 1);
    EXPECT_EQ(catalog[96], 0x88);
    EXPECT_EQ(catalog[97], 0);
    EXPECT_EQ(readLe16(catalog + 102), efiSectors);
    EXPECT_EQ(readLe32(catalog + 104), entry.startBlock);
  } else {
    EXPECT_EQ(catalog[64], 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IsoBootCatalog,
    ::testing::Values(CatalogCase{"bios", 0, 0, true},
                      CatalogCase{"bios_floppy", 1, 0, true},
                      CatalogCase{"bios_and_efi", 0, 1474560, true},
                      CatalogCase{"efi_only", -1, 70 * 512 + 1, true},
                      CatalogCase{"efi_largest", -1, 65535 * 512, true},
                      CatalogCase{"efi_past_the_count", -1, 65535 * 512 + 1, true},
                      CatalogCase{"efi_40_mib_with_bios", 0, 40u << 20, true}),
    [](const ::testing::TestParamInfo<CatalogCase>& info) {
      return std::string(info.param.label);
    });

// --- Sessions ---

TEST(IsoBuilder, SessionStartCountsFromSectorZero) {
  // All block numbers stay absolute although the image is written from sector 1000: the zero area
  // takes 1000 to 1015 and the descriptors start at 1016.
  Image image(0x13, 1000);
  image.add(L"data/file.txt", 12345);
  ASSERT_TRUE(image.build());
  SimpleFsEntry e;
  image.builder->getNextExtent(0, e);
  EXPECT_EQ(e.startBlock, 1000u);
  EXPECT_EQ(e.size, 0x8000u);
  image.builder->getNextExtent(1, e);
  EXPECT_EQ(e.startBlock, 1016u);
  const uint32_t firstFree = 1016 + e.size / 2048;
  const uint8_t* pvd = image.sector(1016);
  ASSERT_NE(pvd, nullptr);
  EXPECT_EQ(pvd[0], 1);
  // The volume size also counts from sector zero, so it includes the 1000 sectors before the
  // session.
  EXPECT_EQ(uint64_t(readLe32(pvd + 80)) * 2048, image.builder->getGeometry(kGeometryTotalSize));
  EXPECT_GT(readLe32(pvd + 80), firstFree);
  EXPECT_EQ(readLe32(pvd + 80) % 16, 0u);
  std::vector<Record> root = image.root(1);
  EXPECT_GT(root[0].location, 1016u);
  image.builder->getNextExtent(2, e);
  EXPECT_EQ(e.startBlock, firstFree);
  EXPECT_EQ(image.builder->getGeometry(kGeometryStreamOffset), 1000u * 2048);
}

TEST(IsoBuilder, MinimumSectorCount) {
  smart_ptr<CZSimpleFsBuilder> builder;
  // Created directly because Image passes 0 for the minimum sector count, here 300. The minimum
  // applies to the metadata including the zero area, so the metadata is extended to 614400 bytes
  // and the first file starts at sector 300.
  ASSERT_TRUE(createSimpleIsoBuilder(builder, 0, nullptr, nullptr, 0, 300, 0x13));
  builder->addEntry(L"a", 1, 0, 0, 0, nullptr, kNone, kNone);
  ASSERT_TRUE(builder->build());
  EXPECT_EQ(builder->getGeometry(kGeometryMetadataSize), 300u * 2048);
  SimpleFsEntry e;
  builder->getNextExtent(2, e);
  EXPECT_EQ(e.startBlock, 300u);
}

}  // namespace

// Import of ISO 9660 directory trees and El Torito catalogs.
//
// Images made by genisoimage and xorriso (tools/make-import-fixtures.py, run
// before this program) are imported whole and as their first mebibyte and
// compared with what xorriso and isoinfo list. Damaged images are built here
// by hand, one field at a time. Every image lies at the end of a buffer
// followed by an inaccessible page, so any read past its end crashes the test.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/endian.h"
#include "fsimage/isocodec.h"
#include "fsimage/isoimport.h"
#include "support/test_files.h"

namespace {

const std::string kFixtures = SV_TESTDATA_DIR "/isoimport/";
const uint32_t kSector = 2048;
const uint32_t kMebibyte = 1024 * 1024;
const uint32_t kBoth = kImportJoliet | kImportPrimary;

// --- Buffers ending at an inaccessible page ---

class GuardedBuffer {
 public:
  GuardedBuffer(const void* bytes, size_t size) : size_(size) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    const size_t page = info.dwPageSize;
    const size_t rounded = (size + page - 1) / page * page + page;
    base_ = static_cast<uint8_t*>(
        VirtualAlloc(nullptr, rounded + page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    DWORD old;
    guarded_ = base_ && VirtualProtect(base_ + rounded, page, PAGE_NOACCESS, &old);
    if (guarded_) {
      data_ = base_ + rounded - size;
      if (size) memcpy(data_, bytes, size);
    }
  }
  GuardedBuffer(const std::string& bytes, size_t size) : GuardedBuffer(bytes.data(), size) {}
  ~GuardedBuffer() {
    if (base_) VirtualFree(base_, 0, MEM_RELEASE);
  }
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  bool ready() const { return guarded_; }
  const uint8_t* data() const { return data_; }
  uint64_t size() const { return size_; }

 private:
  uint8_t* base_ = nullptr;
  uint8_t* data_ = nullptr;
  size_t size_;
  bool guarded_ = false;
};

// --- Text ---

std::string narrow(const wchar_t* text, int length) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, &out[0], n, nullptr, nullptr);
  return out;
}

std::string pathOf(const SimpleFsEntry& entry) {
  return narrow(entry.path.text, entry.path.pathLength);
}

std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
    parts.push_back(line.substr(start, tab - start));
  parts.push_back(line.substr(start));
  return parts;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

// --- What every import must hold to ---

// Paths, kinds, data pointers and attributes that any import result must
// have, whatever the image: in-place data lies wholly inside the buffer and
// no path names anything outside the root.
void expectSoundEntries(const CADynArray<SimpleFsEntry>& out, const uint8_t* buffer,
                        uint64_t length) {
  for (uint32_t i = 0; i < out.getCount(); ++i) {
    const SimpleFsEntry& e = *out.at(i);
    const uint64_t end = uint64_t(e.startBlock) * kSector + e.size;
    SCOPED_TRACE(pathOf(e));
    if (e.kind == kExtentBytes) {
      EXPECT_LE(end, length);
      EXPECT_EQ(e.data, buffer + uint64_t(e.startBlock) * kSector);
      EXPECT_EQ(e.dataLength, e.size);
    } else {
      EXPECT_EQ(e.kind, uint32_t(kExtentFile));
      EXPECT_GT(end, length);
      EXPECT_EQ(e.data, nullptr);
    }
    const bool boot = e.attributes == kAttrBootImage;
    EXPECT_TRUE(boot || e.attributes == 0 || e.attributes == kAttrDirectory);
    if (boot) {
      EXPECT_EQ(e.path.pathLength, 0);
      EXPECT_EQ(e.time(), 0u);
      continue;
    }
    ASSERT_GT(e.path.pathLength, 0);
    ASSERT_LE(e.path.pathLength, 255);
    EXPECT_EQ(e.path.text[e.path.pathLength], 0);
    std::wstring path(e.path.text, e.path.pathLength);
    EXPECT_EQ(path.find(L".."), std::wstring::npos);
    EXPECT_EQ(path.find(L'\\'), std::wstring::npos);
    EXPECT_NE(path.front(), L'/');
    EXPECT_NE(path.back(), L'/');
    EXPECT_EQ(path.find(L"//"), std::wstring::npos);
    for (wchar_t c : path) EXPECT_GE(uint32_t(c), 0x20u);
    const size_t slash = path.rfind(L'/');
    EXPECT_EQ(e.path.nameLength,
              int32_t(slash == std::wstring::npos ? path.size() : path.size() - slash - 1));
  }
}

// One line per record: "d" directory, "f" file, "b" boot image, then the
// kind (2 in place, 3 beyond the buffer) and the path, or for boot images
// "start:size". Sorted, so that cases can list them in any order.
std::vector<std::string> describe(const CADynArray<SimpleFsEntry>& out) {
  std::vector<std::string> lines;
  for (uint32_t i = 0; i < out.getCount(); ++i) {
    const SimpleFsEntry& e = *out.at(i);
    std::string kind = std::to_string(e.kind);
    if (e.attributes == kAttrBootImage)
      lines.push_back("b" + kind + " " + std::to_string(e.startBlock) + ":" +
                      std::to_string(e.size));
    else
      lines.push_back(((e.attributes & kAttrDirectory) ? "d" : "f") + kind + " " + pathOf(e));
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::vector<std::string> sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

// ---------------------------------------------------------------------------
// Images made by genisoimage and xorriso
// ---------------------------------------------------------------------------

struct ListedNode {
  bool directory;
  uint32_t lba;
  uint32_t size;
};

// NAME.TREE.list: "f|d <tab> LBA <tab> SIZE <tab> PATH" per node.
std::map<std::string, ListedNode> readListing(const std::string& file) {
  std::map<std::string, ListedNode> nodes;
  for (const std::string& line : linesOf(readTestFile(kFixtures + file))) {
    std::vector<std::string> parts = splitTabs(line);
    if (parts.size() != 4) continue;
    nodes[parts[3]] = {parts[0] == "d", uint32_t(std::stoul(parts[1])),
                       uint32_t(std::stoul(parts[2]))};
  }
  return nodes;
}

struct ListedBoot {
  uint32_t lba;
  uint32_t sectors;  // 512-byte virtual sectors
};

std::vector<ListedBoot> readBootListing(const std::string& file) {
  std::vector<ListedBoot> boots;
  for (const std::string& line : linesOf(readTestFile(kFixtures + file))) {
    std::vector<std::string> parts = splitTabs(line);
    if (parts.size() == 2)
      boots.push_back({uint32_t(std::stoul(parts[0])), uint32_t(std::stoul(parts[1]))});
  }
  return boots;
}

struct FixtureCase {
  const char* image;
  const char* tree;  // the listing the import must match
  uint32_t flags;
};

const FixtureCase kFixtureCases[] = {
    {"jr", "joliet", kBoth},            // genisoimage -J -R: the Joliet names
    {"jr", "joliet", kImportJoliet},
    {"jr", "rockridge", kImportPrimary},  // primary tree asked for: Rock Ridge names
    {"r", "rockridge", kBoth},          // no Joliet tree: the primary one with NM names
    {"plain", "plain", kBoth},          // 8-bit names without version or dots
    {"plain", "plain", kImportPrimary},
    {"boot", "joliet", kBoth},          // xorriso with El Torito BIOS and EFI entries
    {"boot", "rockridge", kImportPrimary},
    // xorriso with names outside every code page: UTF-8 Rock Ridge names of
    // up to 255 bytes, continued in SUSP continuation areas.
    {"utf8", "rockridge", kImportPrimary},
    {"utf8", "joliet", kBoth},
};

void PrintTo(const FixtureCase& c, std::ostream* os) {
  *os << c.image << " " << c.tree << " flags " << c.flags;
}

class FixtureImportTest : public ::testing::TestWithParam<FixtureCase> {
 protected:
  void SetUp() override {
    const FixtureCase& c = GetParam();
    image_ = readTestFile(kFixtures + c.image + ".iso");
    ASSERT_GT(image_.size(), 2 * kMebibyte) << "fixture images missing";
    listing_ = readListing(std::string(c.image) + "." + c.tree + ".list");
    ASSERT_FALSE(listing_.empty());
    if (std::string(c.image) == "boot") {
      boots_ = readBootListing("boot.boot");
      ASSERT_EQ(boots_.size(), 2u);
    }
    time_ = std::stoull(readTestFile(kFixtures + "time"));
  }

  // Imports the first length bytes and compares the result with the listing.
  void importAndCompare(size_t length) {
    GuardedBuffer buffer(image_, length);
    ASSERT_TRUE(buffer.ready());
    CADynArray<SimpleFsEntry> out;
    ASSERT_TRUE(importIsoImage(buffer.data(), length, out, GetParam().flags));
    expectSoundEntries(out, buffer.data(), length);

    std::map<std::string, const SimpleFsEntry*> found;
    std::vector<const SimpleFsEntry*> boots;
    for (uint32_t i = 0; i < out.getCount(); ++i) {
      const SimpleFsEntry* e = out.at(i);
      if (e->attributes == kAttrBootImage) {
        boots.push_back(e);
        continue;
      }
      EXPECT_TRUE(found.emplace(pathOf(*e), e).second) << "twice: " << pathOf(*e);
    }
    for (const auto& [path, node] : listing_) {
      SCOPED_TRACE(path);
      auto it = found.find(path);
      if (it == found.end()) {
        ADD_FAILURE() << "not imported";
        continue;
      }
      const SimpleFsEntry& e = *it->second;
      EXPECT_EQ(e.attributes, node.directory ? uint32_t(kAttrDirectory) : 0u);
      EXPECT_EQ(e.startBlock, node.lba);
      EXPECT_EQ(e.size, node.size);
      EXPECT_EQ(e.time(), time_);
      const bool inside = uint64_t(node.lba) * kSector + node.size <= length;
      EXPECT_EQ(e.kind, inside ? uint32_t(kExtentBytes) : uint32_t(kExtentFile));
    }
    for (const auto& [path, entry] : found)
      EXPECT_TRUE(listing_.count(path)) << "not listed: " << path;

    ASSERT_EQ(boots.size(), boots_.size());
    for (size_t i = 0; i < boots.size(); ++i) {
      EXPECT_EQ(boots[i]->startBlock, boots_[i].lba);
      EXPECT_EQ(boots[i]->size, boots_[i].sectors * 512);
    }
  }

  std::string image_;
  std::map<std::string, ListedNode> listing_;
  std::vector<ListedBoot> boots_;
  uint64_t time_ = 0;
};

TEST_P(FixtureImportTest, WholeImageMatchesTheListing) { importAndCompare(image_.size()); }

TEST_P(FixtureImportTest, FirstMebibyteHoldsTheWholeTree) {
  // The images keep their directories in front of the file data; a file of
  // 1.5 MiB makes sure that some data lies beyond the prefix.
  bool beyond = false;
  for (const auto& [path, node] : listing_) {
    const uint64_t end = uint64_t(node.lba) * kSector + node.size;
    if (node.directory) {
      ASSERT_LE(end, kMebibyte) << path;
    }
    beyond = beyond || end > kMebibyte;
  }
  ASSERT_TRUE(beyond);
  importAndCompare(kMebibyte);
}

INSTANTIATE_TEST_SUITE_P(Images, FixtureImportTest, ::testing::ValuesIn(kFixtureCases),
                         [](const auto& info) {
                           return std::string(info.param.image) + "_" + info.param.tree + "_" +
                                  std::to_string(info.param.flags);
                         });

TEST(FixtureImport, JolietDirectoryOfSeveralSectorsKeepsAllFiles) {
  const std::string image = readTestFile(kFixtures + "jr.iso");
  std::map<std::string, ListedNode> listing = readListing("jr.joliet.list");
  ASSERT_TRUE(listing.count("Many"));
  ASSERT_GT(listing["Many"].size, kSector);
  GuardedBuffer buffer(image, image.size());
  ASSERT_TRUE(buffer.ready());
  CADynArray<SimpleFsEntry> out;
  ASSERT_TRUE(importIsoImage(buffer.data(), buffer.size(), out, kBoth));
  int many = 0;
  for (uint32_t i = 0; i < out.getCount(); ++i)
    many += pathOf(*out.at(i)).rfind("Many/", 0) == 0;
  EXPECT_EQ(many, 80);
}

TEST(FixtureImport, JolietOnlyRequestFailsWithoutJolietTree) {
  const std::string image = readTestFile(kFixtures + "plain.iso");
  ASSERT_FALSE(image.empty());
  GuardedBuffer buffer(image, image.size());
  ASSERT_TRUE(buffer.ready());
  CADynArray<SimpleFsEntry> out;
  EXPECT_FALSE(importIsoImage(buffer.data(), buffer.size(), out, kImportJoliet));
  EXPECT_FALSE(importIsoImage(buffer.data(), buffer.size(), out, 0));
  EXPECT_EQ(out.getCount(), 0u);
}

// Every prefix of a real image imports cleanly: too short is refused, and
// whatever is read lies inside the bytes given.
TEST(FixtureImport, TruncatedImagesStayInsideTheBuffer) {
  const std::string image = readTestFile(kFixtures + "boot.iso");
  ASSERT_GT(image.size(), 200u * kSector);
  std::vector<size_t> lengths = {0, 1, 0x87FF, 0x8800, 0x8801};
  for (size_t sector = 17; sector <= 200; ++sector)
    for (size_t delta : {size_t(0), size_t(1), size_t(1000), size_t(kSector - 1)})
      lengths.push_back(sector * kSector + delta);
  for (size_t length : lengths) {
    SCOPED_TRACE(length);
    GuardedBuffer buffer(image, length);
    ASSERT_TRUE(buffer.ready());
    for (uint32_t flags : {kBoth, uint32_t(kImportPrimary)}) {
      CADynArray<SimpleFsEntry> out;
      const bool ok = importIsoImage(buffer.data(), length, out, flags);
      if (length < 0x8800) {
        EXPECT_FALSE(ok);
      }
      expectSoundEntries(out, buffer.data(), length);
    }
  }
}

// ---------------------------------------------------------------------------
// Images built by hand
// ---------------------------------------------------------------------------

// Numbers are written with the codec's both-endian writers (checked by its
// own tests); everything else is laid out here byte by byte.

// 2024-03-05 06:07:08 at GMT+1.
const uint8_t kDate[7] = {124, 3, 5, 7, 7, 8, 4};

std::string ucs2(const std::wstring& text) {
  std::string bytes;
  for (wchar_t c : text) {
    bytes += char(uint16_t(c) >> 8);
    bytes += char(c & 0xFF);
  }
  return bytes;
}

std::string susp(const char* signature, const std::string& data) {
  return std::string(signature, 2) + char(4 + data.size()) + '\x01' + data;
}
const std::string kSp = susp("SP", std::string("\xBE\xEF\x00", 3));
std::string nm(const std::string& name) { return susp("NM", std::string(1, '\0') + name); }

struct Record {
  std::string id;
  uint32_t location;
  uint32_t size;
  bool directory;
  std::string systemUse;
};

// Lays out sectors, descriptors, directories and a boot catalog; remembers
// where each record went (by label) so that cases can damage one field.
class HandImage {
 public:
  explicit HandImage(uint32_t sectors) : bytes_(size_t(sectors) * kSector, '\0') {}

  uint8_t* at(size_t offset) { return reinterpret_cast<uint8_t*>(&bytes_[offset]); }
  uint8_t* sector(uint32_t s) { return at(size_t(s) * kSector); }
  uint8_t* record(const std::string& label) { return at(records_.at(label)); }
  std::string& bytes() { return bytes_; }

  uint8_t* descriptor(uint32_t s, uint8_t type) {
    uint8_t* d = sector(s);
    d[0] = type;
    memcpy(d + 1, "CD001", 5);
    d[6] = 1;
    if (type == 1 || type == 2) isoPutBoth16(d + 128, kSector);
    return d;
  }
  void volume(uint32_t s, uint8_t type, uint32_t root, uint32_t rootSize) {
    uint8_t* d = descriptor(s, type);
    if (type == 2) memcpy(d + 88, "%/E", 3);
    writeRecord(d + 156, {std::string(1, '\0'), root, rootSize, true, ""});
  }
  void bootRecord(uint32_t s, uint32_t catalog) {
    uint8_t* d = descriptor(s, 0);
    memcpy(d + 7, "EL TORITO SPECIFICATION", 23);
    writeLe32(d + 71, catalog);
  }

  // Writes "." and ".." and then records into directory sector s on.
  void directory(uint32_t s, uint32_t parent, const std::vector<Record>& records,
                 const std::string& label, const std::string& dotSystemUse = "") {
    std::vector<Record> all = {{std::string(1, '\0'), s, kSector, true, dotSystemUse},
                               {std::string(1, '\1'), parent, kSector, true, ""}};
    all.insert(all.end(), records.begin(), records.end());
    place(size_t(s) * kSector, all, label);
  }

  // Writes records from offset on, starting a new sector where a record
  // would cross a boundary (the zero bytes left pad the sector).
  void place(size_t offset, const std::vector<Record>& records, const std::string& label) {
    for (const Record& r : records) {
      const size_t length = recordLength(r);
      if (offset / kSector != (offset + length - 1) / kSector)
        offset = (offset / kSector + 1) * kSector;
      records_[label + "/" + r.id] = offset;
      writeRecord(at(offset), r);
      offset += length;
    }
  }

  static size_t recordLength(const Record& r) {
    size_t length = 33 + r.id.size() + (r.id.size() % 2 == 0) + r.systemUse.size();
    return length + length % 2;
  }
  static void writeRecord(uint8_t* d, const Record& r) {
    d[0] = uint8_t(recordLength(r));
    isoPutBoth32(d + 2, r.location);
    isoPutBoth32(d + 10, r.size);
    memcpy(d + 18, kDate, 7);
    d[25] = r.directory ? 2 : 0;
    isoPutBoth16(d + 28, 1);
    d[32] = uint8_t(r.id.size());
    memcpy(d + 33, r.id.data(), r.id.size());
    const size_t su = 33 + r.id.size() + (r.id.size() % 2 == 0);
    memcpy(d + su, r.systemUse.data(), r.systemUse.size());
  }

 private:
  std::string bytes_;
  std::map<std::string, size_t> records_;
};

// Sectors of the image that every damaged case starts from.
enum : uint32_t {
  kPrimaryRoot = 20,
  kPrimaryDir = 21,  // two sectors
  kJolietRoot = 23,
  kJolietDir = 24,
  kCatalog = 26,
  kFileData = 28,
  kBiosImage = 29,
  kEfiImage = 30,  // two sectors
  kGoodSectors = 32,
};

void writeCatalogEntry(uint8_t* d, uint32_t sectors, uint32_t rba) {
  d[0] = 0x88;
  writeLe16(d + 6, sectors);
  writeLe32(d + 8, rba);
}

// Primary tree: DIR (two sectors; the first ends in zero padding after
// INNER.TXT, LATER.TXT opens the second) and FILE.TXT; the Joliet tree the
// same in lower case without LATER.TXT; a catalog with a BIOS entry of 4
// virtual sectors and an EFI section entry of 8. With rockRidge the root's
// "." carries "SP" and DIR, FILE.TXT and INNER.TXT have NM names.
HandImage goodImage(bool rockRidge = false) {
  HandImage image(kGoodSectors);
  image.volume(16, 1, kPrimaryRoot, kSector);
  image.bootRecord(17, kCatalog);
  image.volume(18, 2, kJolietRoot, kSector);
  image.descriptor(19, 255);
  auto su = [&](const char* name) { return rockRidge ? nm(name) : std::string(); };
  image.directory(kPrimaryRoot, kPrimaryRoot,
                  {{"DIR", kPrimaryDir, 2 * kSector, true, su("Dir")},
                   {"FILE.TXT;1", kFileData, 10, false, su("File.txt")}},
                  "root", rockRidge ? kSp : "");
  image.directory(kPrimaryDir, kPrimaryRoot,
                  {{"INNER.TXT;1", kFileData, 10, false, su("Inner.txt")}}, "dir");
  // The second sector of DIR goes on without "." and "..".
  image.place(size_t(kPrimaryDir + 1) * kSector, {{"LATER.TXT;1", kFileData, 10, false, ""}},
              "dir");
  image.directory(kJolietRoot, kJolietRoot,
                  {{ucs2(L"dir"), kJolietDir, kSector, true, ""},
                   {ucs2(L"file.txt"), kFileData, 10, false, ""}},
                  "jroot");
  image.directory(kJolietDir, kJolietRoot, {{ucs2(L"inner.txt"), kFileData, 10, false, ""}},
                  "jdir");

  uint8_t* catalog = image.sector(kCatalog);
  catalog[0] = 1;
  catalog[30] = 0x55;
  catalog[31] = 0xAA;
  writeCatalogEntry(catalog + 32, 4, kBiosImage);
  catalog[64] = 0x91;
  catalog[65] = 0xEF;
  writeLe16(catalog + 66, 1);
  writeCatalogEntry(catalog + 96, 8, kEfiImage);
  memcpy(image.sector(kFileData), "0123456789", 10);
  return image;
}

const std::vector<std::string> kBootLines = {"b2 29:2048", "b2 30:4096"};
std::vector<std::string> withBoot(std::vector<std::string> lines) {
  lines.insert(lines.end(), kBootLines.begin(), kBootLines.end());
  return sorted(lines);
}
const std::vector<std::string> kPrimaryLines = {"d2 DIR", "f2 DIR/INNER.TXT",
                                                "f2 DIR/LATER.TXT", "f2 FILE.TXT"};

struct HandCase {
  const char* name;
  std::function<void(HandImage&)> damage;
  uint32_t flags;
  bool rockRidge;
  size_t length;  // bytes of the image given; 0 for all
  bool result;
  std::vector<std::string> expected;
  // importBootCatalog's own result on the catalog that sector 17 names:
  // 0 false, 1 true, -1 not looked at.
  int catalog = -1;
};

void setLocation(uint8_t* record, uint32_t location) { isoPutBoth32(record + 2, location); }
void setSize(uint8_t* record, uint32_t size) { isoPutBoth32(record + 10, size); }
void setIdentifier(uint8_t* record, const std::string& id) {
  ASSERT_EQ(id.size(), record[32]);
  memcpy(record + 33, id.data(), id.size());
}
auto damageFileName(const std::string& id) {
  return [id](HandImage& image) { setIdentifier(image.record("root/FILE.TXT;1"), id); };
}
auto damageNmName(const std::string& name) {
  return [name](HandImage& image) {
    uint8_t* r = image.record("root/FILE.TXT;1");
    uint8_t* su = r + 33 + r[32] + (r[32] % 2 == 0);
    ASSERT_EQ(su[2], 5 + name.size());
    memcpy(su + 5, name.data(), name.size());
  };
}

const std::vector<std::string> kDirLines = {"d2 DIR", "f2 DIR/INNER.TXT", "f2 DIR/LATER.TXT"};
auto none = [](HandImage&) {};

const HandCase kHandCases[] = {
    // The undamaged image in each tree.
    {"primary", none, kImportPrimary, false, 0, true, withBoot(kPrimaryLines), 1},
    {"joliet", none, kBoth, false, 0, true,
     withBoot({"d2 dir", "f2 dir/inner.txt", "f2 file.txt"})},
    {"rockRidgeNames", none, kImportPrimary, true, 0, true,
     withBoot({"d2 Dir", "f2 Dir/Inner.txt", "f2 Dir/LATER.TXT", "f2 File.txt"})},
    {"noJolietDescriptor",
     [](HandImage& i) { memset(i.sector(18), 0, kSector); }, kBoth, false, 0, true,
     withBoot(kPrimaryLines)},
    {"jolietLevelOneEscapeIsNotJoliet",
     [](HandImage& i) { i.sector(18)[90] = '@'; }, kBoth, false, 0, true,
     withBoot(kPrimaryLines)},
    {"jolietOnlyWithoutJoliet",
     [](HandImage& i) { memset(i.sector(18), 0, kSector); }, kImportJoliet, false, 0, false, {}},
    {"noPrimaryDescriptor", [](HandImage& i) { i.sector(16)[0] = 3; }, kBoth, false, 0, false,
     {}},
    {"primaryBlockSizeNot2048", [](HandImage& i) { isoPutBoth16(i.sector(16) + 128, 512); },
     kBoth, false, 0, false, {}},
    {"terminatorBeforeJoliet",
     [](HandImage& i) {
       memcpy(i.sector(19), i.sector(18), kSector);
       i.descriptor(18, 255);
     },
     kBoth, false, 0, true, withBoot(kPrimaryLines)},
    {"extraDescriptorSectorsArePassedOver",
     [](HandImage& i) { memcpy(i.sector(17), "garbage", 7); }, kImportPrimary, false, 0, true,
     kPrimaryLines},
    // The zero byte after INNER.TXT pads its sector; a zero length byte in
    // place of INNER.TXT skips the rest of that sector, not the directory.
    {"zeroLengthByteSkipsToNextSector",
     [](HandImage& i) { i.record("dir/INNER.TXT;1")[0] = 0; }, kImportPrimary, false, 0, true,
     withBoot({"d2 DIR", "f2 DIR/LATER.TXT", "f2 FILE.TXT"})},
    {"directoryLoopsToItself",
     [](HandImage& i) {
       uint8_t* r = i.record("dir/INNER.TXT;1");
       setLocation(r, kPrimaryDir);
       setSize(r, 2 * kSector);
       r[25] = 2;
     },
     kImportPrimary, false, 0, true,
     withBoot({"d2 DIR", "d2 DIR/INNER.TXT", "f2 DIR/LATER.TXT", "f2 FILE.TXT"})},
    {"directoryLoopsToRoot",
     [](HandImage& i) {
       uint8_t* r = i.record("dir/INNER.TXT;1");
       setLocation(r, kPrimaryRoot);
       setSize(r, kSector);
       r[25] = 2;
     },
     kImportPrimary, false, 0, true,
     withBoot({"d2 DIR", "d2 DIR/INNER.TXT", "f2 DIR/LATER.TXT", "f2 FILE.TXT"})},
    {"rootLocationHuge", [](HandImage& i) { setLocation(i.sector(16) + 156, 0xFFFFFFFF); },
     kImportPrimary, false, 0, false, {}},
    {"fileLocationHuge",
     [](HandImage& i) { setLocation(i.record("root/FILE.TXT;1"), 0xFFFFFFFF); },
     kImportPrimary, false, 0, true,
     withBoot({"d2 DIR", "f2 DIR/INNER.TXT", "f2 DIR/LATER.TXT", "f3 FILE.TXT"})},
    // 0x200015 sectors are 2^32 + 21 * 2048 bytes: cut to 32 bits, DIR itself.
    {"directoryLocationPast4GiB",
     [](HandImage& i) { setLocation(i.record("root/DIR"), 0x200000 + kPrimaryDir); },
     kImportPrimary, false, 0, true, withBoot({"d3 DIR", "f2 FILE.TXT"})},
    {"fileSizePastBuffer", [](HandImage& i) { setSize(i.record("root/FILE.TXT;1"), 0xFFFFFFFF); },
     kImportPrimary, false, 0, true,
     withBoot({"d2 DIR", "f2 DIR/INNER.TXT", "f2 DIR/LATER.TXT", "f3 FILE.TXT"})},
    // DIR is the last sector given; its end is cut to the buffer's.
    {"directorySizePastBuffer",
     [](HandImage& i) { setSize(i.record("root/DIR"), 0xFFFFF800); }, kImportPrimary, false,
     (kPrimaryDir + 2) * kSector, true,
     {"d3 DIR", "f3 DIR/INNER.TXT", "f3 DIR/LATER.TXT", "f3 FILE.TXT"}},
    {"recordShorterThan33", [](HandImage& i) { i.record("root/FILE.TXT;1")[0] = 32; },
     kImportPrimary, false, 0, false, kDirLines},
    {"identifierPastRecord", [](HandImage& i) { i.record("root/FILE.TXT;1")[32] = 20; },
     kImportPrimary, false, 0, false, kDirLines},
    // FILE.TXT;1 has an even length: without room for its pad byte the
    // system use area would start past the record.
    {"negativeSystemUseLength", [](HandImage& i) { i.record("root/FILE.TXT;1")[0] = 43; },
     kImportPrimary, false, 0, false, kDirLines},
    {"byteOrdersDisagree", [](HandImage& i) { i.record("root/FILE.TXT;1")[9] ^= 1; },
     kImportPrimary, false, 0, false, kDirLines},
    {"dateFarOutOfRange",
     [](HandImage& i) { memset(i.record("root/FILE.TXT;1") + 18, 99, 6); }, kImportPrimary,
     false, 0, false, kDirLines},
    {"allZeroDate", [](HandImage& i) { memset(i.record("root/FILE.TXT;1") + 18, 0, 7); },
     kImportPrimary, false, 0, true, withBoot(kPrimaryLines)},
    {"interleavedFilePassedOver", [](HandImage& i) { i.record("root/FILE.TXT;1")[27] = 1; },
     kImportPrimary, false, 0, true, withBoot(kDirLines)},
    {"nameWithSlash", damageFileName("FILE/TXT;1"), kImportPrimary, false, 0, false, kDirLines},
    {"nameWithBackslash", damageFileName("FILE\\TXT;1"), kImportPrimary, false, 0, false,
     kDirLines},
    {"nameWithDotDot", damageFileName("..LE.TXT;1"), kImportPrimary, false, 0, false, kDirLines},
    // An 8-bit ".." loses its dots like any 8-bit name and is then empty.
    {"eightBitDotDotIsEmpty", damageFileName(std::string("..;1\0\0\0\0\0\0", 10)),
     kImportPrimary, false, 0, true, withBoot(kDirLines)},
    {"nameWithControl", damageFileName("FI\x1F" "E.TXT;1"), kImportPrimary, false, 0, false,
     kDirLines},
    {"nameWithNul", damageFileName(std::string("FI\0E.TXT;1", 10)), kImportPrimary, false, 0,
     false, kDirLines},
    {"badNameInSubdirectoryEndsItsWalk",
     [](HandImage& i) { setIdentifier(i.record("dir/INNER.TXT;1"), "INN/R.TXT;1"); },
     kImportPrimary, false, 0, true, withBoot({"d2 DIR", "f2 FILE.TXT"})},
    {"jolietNameWithSlash",
     [](HandImage& i) { setIdentifier(i.record("jroot/" + ucs2(L"file.txt")), ucs2(L"fil/.txt")); },
     kBoth, false, 0, false, {"d2 dir", "f2 dir/inner.txt"}},
    {"jolietNameDotDot",
     [](HandImage& i) {
       uint8_t* r = i.record("jroot/" + ucs2(L"file.txt"));
       setIdentifier(r, ucs2(std::wstring(L"..\0\0\0\0\0\0", 8)));
     },
     kBoth, false, 0, false, {"d2 dir", "f2 dir/inner.txt"}},
    {"jolietNameWithNulUnit",
     [](HandImage& i) {
       setIdentifier(i.record("jroot/" + ucs2(L"file.txt")), ucs2(std::wstring(L"fi\0e.txt", 8)));
     },
     kBoth, false, 0, false, {"d2 dir", "f2 dir/inner.txt"}},
    {"rockRidgeNameWithDotDot", damageNmName("../x.txt"), kImportPrimary, true, 0, false,
     {"d2 Dir", "f2 Dir/Inner.txt", "f2 Dir/LATER.TXT"}},
    {"rockRidgeNameWithNul", damageNmName(std::string("Fi\0e.txt", 8)), kImportPrimary, true, 0,
     false, {"d2 Dir", "f2 Dir/Inner.txt", "f2 Dir/LATER.TXT"}},
    {"rockRidgeNameWithControl", damageNmName("Fi\ne.txt"), kImportPrimary, true, 0, false,
     {"d2 Dir", "f2 Dir/Inner.txt", "f2 Dir/LATER.TXT"}},
    {"suspIndicatorNotFirstMeansNoRockRidge",
     [](HandImage& i) { i.record("root/" + std::string(1, '\0'))[33 + 1] = 'X'; },
     kImportPrimary, true, 0, true, withBoot(kPrimaryLines)},
    // El Torito catalog: damage costs the boot images, never the tree.
    {"catalogBadHeader", [](HandImage& i) { i.sector(kCatalog)[0] = 0; }, kImportPrimary, false,
     0, true, kPrimaryLines, 0},
    {"catalogBadKey", [](HandImage& i) { i.sector(kCatalog)[31] = 0xAB; }, kImportPrimary, false,
     0, true, kPrimaryLines, 0},
    {"catalogPlatformEfi", [](HandImage& i) { i.sector(kCatalog)[1] = 0xEF; }, kImportPrimary,
     false, 0, true, kPrimaryLines, 0},
    {"catalogSectorPastEnd", [](HandImage& i) { writeLe32(i.sector(17) + 71, 0xFFFFFFFF); },
     kImportPrimary, false, 0, true, kPrimaryLines, 0},
    {"catalogInLastSectorCut",
     none, kImportPrimary, false, kCatalog * kSector + 2047, true,
     {"d2 DIR", "f3 DIR/INNER.TXT", "f3 DIR/LATER.TXT", "f3 FILE.TXT"}, 0},
    {"defaultEntryNotBootable", [](HandImage& i) { i.sector(kCatalog)[32] = 0; },
     kImportPrimary, false, 0, true, kPrimaryLines, 0},
    {"sectionEntryNotBootable", [](HandImage& i) { i.sector(kCatalog)[96] = 0; },
     kImportPrimary, false, 0, true, sorted({"b2 29:2048", "d2 DIR", "f2 DIR/INNER.TXT",
                                             "f2 DIR/LATER.TXT", "f2 FILE.TXT"}), 0},
    {"noSectionHeader", [](HandImage& i) { i.sector(kCatalog)[64] = 0; }, kImportPrimary, false,
     0, true, sorted({"b2 29:2048", "d2 DIR", "f2 DIR/INNER.TXT", "f2 DIR/LATER.TXT",
                      "f2 FILE.TXT"}), 1},
    {"unknownSectionHeader", [](HandImage& i) { i.sector(kCatalog)[64] = 0x55; },
     kImportPrimary, false, 0, true, sorted({"b2 29:2048", "d2 DIR", "f2 DIR/INNER.TXT",
                                             "f2 DIR/LATER.TXT", "f2 FILE.TXT"}), 0},
    {"sectionHeaders90Then91",
     [](HandImage& i) {
       uint8_t* c = i.sector(kCatalog);
       c[64] = 0x90;
       c[128] = 0x91;
       c[129] = 0xEF;
       writeLe16(c + 130, 2);
       writeCatalogEntry(c + 160, 1, kEfiImage + 1);
       writeCatalogEntry(c + 192, 2, 0xFFFFFFFF);
     },
     kImportPrimary, false, 0, true,
     sorted({"b2 29:2048", "b2 30:4096", "b2 31:512", "b3 4294967295:1024", "d2 DIR",
             "f2 DIR/INNER.TXT", "f2 DIR/LATER.TXT", "f2 FILE.TXT"}), 1},
};

void PrintTo(const HandCase& c, std::ostream* os) { *os << c.name; }

class HandImportTest : public ::testing::TestWithParam<HandCase> {};

TEST_P(HandImportTest, ImportsAsExpected) {
  const HandCase& c = GetParam();
  HandImage image = goodImage(c.rockRidge);
  c.damage(image);
  if (HasFatalFailure()) return;
  const size_t length = c.length ? c.length : image.bytes().size();
  GuardedBuffer buffer(image.bytes(), length);
  ASSERT_TRUE(buffer.ready());
  CADynArray<SimpleFsEntry> out;
  EXPECT_EQ(importIsoImage(buffer.data(), length, out, c.flags), c.result);
  expectSoundEntries(out, buffer.data(), length);
  EXPECT_EQ(describe(out), sorted(c.expected));
  if (c.catalog >= 0) {
    const uint32_t sector = readLe32(buffer.data() + 17 * kSector + 71);
    CADynArray<SimpleFsEntry> boots;
    EXPECT_EQ(importBootCatalog(buffer.data(), length, boots, sector), c.catalog == 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, HandImportTest, ::testing::ValuesIn(kHandCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HandImport, RecordFieldsAndDates) {
  HandImage image = goodImage();
  memset(image.record("root/FILE.TXT;1") + 18, 0, 7);
  GuardedBuffer buffer(image.bytes(), image.bytes().size());
  ASSERT_TRUE(buffer.ready());
  CADynArray<SimpleFsEntry> out;
  ASSERT_TRUE(importIsoImage(buffer.data(), buffer.size(), out, kImportPrimary));
  // 2024-03-05 06:07:08 UTC, as Windows counts it.
  SYSTEMTIME utc = {2024, 3, 2, 5, 6, 7, 8, 0};
  FILETIME ft;
  ASSERT_TRUE(SystemTimeToFileTime(&utc, &ft));
  const uint64_t expected = uint64_t(ft.dwHighDateTime) << 32 | ft.dwLowDateTime;
  std::map<std::string, const SimpleFsEntry*> byPath;
  for (uint32_t i = 0; i < out.getCount(); ++i) byPath[pathOf(*out.at(i))] = out.at(i);
  ASSERT_TRUE(byPath.count("FILE.TXT") && byPath.count("DIR"));
  EXPECT_EQ(byPath["FILE.TXT"]->time(), 0u);  // all-zero date: not specified
  EXPECT_EQ(byPath["DIR"]->time(), expected);
  EXPECT_EQ(byPath["DIR"]->startBlock, uint32_t(kPrimaryDir));
  EXPECT_EQ(byPath["DIR"]->size, 2 * kSector);
  EXPECT_EQ(byPath["FILE.TXT"]->data, buffer.data() + kFileData * kSector);
  EXPECT_EQ(memcmp(byPath["FILE.TXT"]->data, "0123456789", 10), 0);
  // Boot images come after the tree, in catalog order.
  ASSERT_EQ(out.getCount(), 6u);
  EXPECT_EQ(out.at(4)->startBlock, uint32_t(kBiosImage));
  EXPECT_EQ(out.at(5)->startBlock, uint32_t(kEfiImage));
}

TEST(HandImport, SmallestImageIs0x8800Bytes) {
  // The root directory lies in the system area, so 17 sectors hold it all.
  HandImage image(17);
  image.volume(16, 1, 1, kSector);
  image.directory(1, 1, {{"A.TXT;1", 2, 5, false, ""}}, "root");
  for (size_t length : {size_t(0x8800), size_t(0x87FF)}) {
    SCOPED_TRACE(length);
    GuardedBuffer buffer(image.bytes(), length);
    ASSERT_TRUE(buffer.ready());
    CADynArray<SimpleFsEntry> out;
    const bool ok = importIsoImage(buffer.data(), length, out, kBoth);
    EXPECT_EQ(ok, length == 0x8800);
    EXPECT_EQ(describe(out), ok ? std::vector<std::string>{"f2 A.TXT"}
                                : std::vector<std::string>{});
  }
  CADynArray<SimpleFsEntry> out;
  EXPECT_FALSE(importIsoImage(nullptr, 0x8800, out, kBoth));
}

TEST(HandImport, EmptiesTheOutputFirst) {
  HandImage image = goodImage();
  GuardedBuffer buffer(image.bytes(), image.bytes().size());
  ASSERT_TRUE(buffer.ready());
  CADynArray<SimpleFsEntry> out;
  ASSERT_TRUE(importIsoImage(buffer.data(), buffer.size(), out, kImportPrimary));
  ASSERT_TRUE(importIsoImage(buffer.data(), buffer.size(), out, kImportPrimary));
  EXPECT_EQ(out.getCount(), 6u);
  EXPECT_FALSE(importIsoImage(buffer.data(), 0x87FF, out, kImportPrimary));
  EXPECT_EQ(out.getCount(), 0u);
}

TEST(HandImport, CatalogEntriesEndAtTheBufferEnd) {
  // The catalog is the last sector given; a final header announcing 0xFFFF
  // entries runs into the end of the buffer after 61 of them.
  HandImage image = goodImage();
  uint8_t* c = image.sector(kCatalog);
  writeLe16(c + 66, 0xFFFF);
  for (uint32_t offset = 96; offset < kSector; offset += 32) writeCatalogEntry(c + offset, 4, 1);
  const size_t length = (kCatalog + 1) * kSector;
  GuardedBuffer buffer(image.bytes(), length);
  ASSERT_TRUE(buffer.ready());
  CADynArray<SimpleFsEntry> out;
  ASSERT_TRUE(importBootCatalog(buffer.data(), length, out, kCatalog));
  EXPECT_EQ(out.getCount(), 62u);
  expectSoundEntries(out, buffer.data(), length);
  // Only the low 24 bits of the catalog's sector are looked at.
  out.clear();
  EXPECT_TRUE(importBootCatalog(buffer.data(), length, out, 0x01000000 | kCatalog));
  EXPECT_EQ(out.getCount(), 62u);
  out.clear();
  EXPECT_FALSE(importBootCatalog(buffer.data(), length, out, kCatalog + 1));
  EXPECT_EQ(out.getCount(), 0u);
}

// ---------------------------------------------------------------------------
// Names: Rock Ridge in UTF-8, continued and in continuation areas; names that
// Win32 would take for a stream or a device
// ---------------------------------------------------------------------------

std::string ceEntry(uint32_t block, uint32_t offset, uint32_t length) {
  std::string data(24, '\0');
  isoPutBoth32(reinterpret_cast<uint8_t*>(&data[0]), block);
  isoPutBoth32(reinterpret_cast<uint8_t*>(&data[8]), offset);
  isoPutBoth32(reinterpret_cast<uint8_t*>(&data[16]), length);
  return susp("CE", data);
}
std::string nmPart(uint8_t flags, const std::string& name) {
  return susp("NM", std::string(1, char(flags)) + name);
}

enum : uint32_t { kNameRoot = 20, kNameData = 21, kNameArea = 22, kNameSectors = 24 };

struct NameCase {
  const char* label;
  bool joliet;             // the record lies in a Joliet tree, else a Rock Ridge one
  std::string identifier;  // the record's identifier
  std::string systemUse;   // its system use area (Rock Ridge only)
  std::string area;        // bytes at sector kNameArea, where CE entries point
  bool result;
  std::vector<std::string> expected;
};

// A root holding "ok" (a file read before the case's record, which stays
// whatever the record does) and the case's record.
HandImage nameImage(const NameCase& c) {
  HandImage image(kNameSectors);
  if (c.joliet) {
    image.volume(16, 1, kNameRoot + 2, kSector);
    image.volume(17, 2, kNameRoot, kSector);
    image.descriptor(18, 255);
    image.directory(kNameRoot + 2, kNameRoot + 2, {}, "primary");
    image.directory(kNameRoot, kNameRoot,
                    {{ucs2(L"ok"), kNameData, 2, false, ""},
                     {c.identifier, kNameData, 3, false, ""}},
                    "root");
  } else {
    image.volume(16, 1, kNameRoot, kSector);
    image.descriptor(17, 255);
    image.directory(kNameRoot, kNameRoot,
                    {{"OK.;1", kNameData, 2, false, nm("ok")},
                     {c.identifier, kNameData, 3, false, c.systemUse}},
                    "root", kSp);
  }
  memcpy(image.sector(kNameArea), c.area.data(), c.area.size());
  return image;
}

class NameImportTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(NameImportTest, ImportsAsExpected) {
  const NameCase& c = GetParam();
  HandImage image = nameImage(c);
  GuardedBuffer buffer(image.bytes(), image.bytes().size());
  ASSERT_TRUE(buffer.ready());
  CADynArray<SimpleFsEntry> out;
  EXPECT_EQ(importIsoImage(buffer.data(), buffer.size(), out, kBoth), c.result);
  expectSoundEntries(out, buffer.data(), buffer.size());
  EXPECT_EQ(describe(out), sorted(c.expected));
}

std::string utf8Of(const std::wstring& text) { return narrow(text.data(), int(text.size())); }

const std::string kLong200 = utf8Of(std::wstring(100, L'\u0436'));  // 200 bytes
const std::string kLong250 = utf8Of(std::wstring(125, L'\u0436'));

NameCase rockRidge(const char* label, const std::string& systemUse, const std::string& area,
                   bool result, std::vector<std::string> expected) {
  return {label, false, "FILE.TXT;1", systemUse, area, result, std::move(expected)};
}
NameCase refusedRockRidge(const char* label, const std::string& name) {
  return rockRidge(label, nm(name), "", false, {"f2 ok"});
}
NameCase refusedJoliet(const char* label, const std::wstring& name) {
  return {label, true, ucs2(name), "", "", false, {"f2 ok"}};
}
NameCase acceptedRockRidge(const char* label, const std::string& name) {
  return rockRidge(label, nm(name), "", true, {"f2 ok", "f2 " + name});
}

const NameCase kNameCases[] = {
    // UTF-8, as Linux writers record Rock Ridge names.
    acceptedRockRidge("latin", "caf\xC3\xA9 \xC3\xBC" "ber.txt"),
    acceptedRockRidge("cyrillic", "\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB"),
    acceptedRockRidge("cjk", "\xE6\x96\x87\xE4\xBB\xB6.txt"),
    acceptedRockRidge("emoji", "smile \xF0\x9F\x98\x80.png"),
    // Not UTF-8 (Latin-1 bytes): the identifier stands.
    rockRidge("notUtf8KeepsTheIdentifier", nm("caf\xE9"), "", true, {"f2 ok", "f2 FILE.TXT"}),
    // NM entries joined while CONTINUE is set, in the record and through CE areas.
    rockRidge("continuedInTheRecord", nmPart(1, "Fi") + nmPart(1, "") + nmPart(0, "le.txt"), "",
              true, {"f2 ok", "f2 File.txt"}),
    rockRidge("inAnArea", ceEntry(kNameArea, 0, 5 + uint32_t(kLong200.size())),
              nmPart(0, kLong200), true, {"f2 ok", "f2 " + kLong200}),
    rockRidge("startedInTheRecordEndedInAnArea",
              nmPart(1, "head ") + ceEntry(kNameArea, 100, 5 + uint32_t(kLong200.size())),
              std::string(100, '\0') + nmPart(0, kLong200), true,
              {"f2 ok", "f2 head " + kLong200}),
    rockRidge("areaChain",
              ceEntry(kNameArea, 0, 28),
              ceEntry(kNameArea, 512, 261) + std::string(512 - 28, '\0') +
                  nmPart(1, kLong250) + nmPart(0, "!"),
              true, {"f2 ok", "f2 " + kLong250 + "!"}),
    rockRidge("areaPastTheImage", ceEntry(kNameSectors, 0, 20), "", true,
              {"f2 ok", "f2 FILE.TXT"}),
    // 3 x 255 bytes cannot be a name of 255 units: passed over, not cut and
    // not taken for the identifier.
    rockRidge("tooLongPassedOver", ceEntry(kNameArea, 0, 3 * 255 + 25),
              nmPart(1, std::string(250, 'x')) + nmPart(1, std::string(250, 'y')) +
                  nmPart(1, std::string(250, 'z')) + nmPart(0, std::string(20, 'w')),
              true, {"f2 ok"}),
    rockRidge("unitsPastAPathPassedOver", ceEntry(kNameArea, 0, 270),
              nmPart(1, std::string(250, 'x')) + nmPart(0, std::string(10, 'y')), true,
              {"f2 ok"}),
    // Names Win32 would take for a stream or a device.
    refusedRockRidge("colon", "file:stream"),
    refusedRockRidge("con", "CON"),
    refusedRockRidge("nulWithExtension", "nul.txt"),
    refusedRockRidge("auxMixedCase", "Aux.tar.gz"),
    refusedRockRidge("prnWithBlank", "prn .txt"),
    refusedRockRidge("com1", "com1"),
    refusedRockRidge("com9", "COM9.log"),
    refusedRockRidge("lpt1", "Lpt1"),
    refusedRockRidge("lpt9WithExtension", "LPT9.DAT"),
    refusedRockRidge("comSuperscript", "COM\xC2\xB9"),
    refusedJoliet("jolietCon", L"con.txt"),
    refusedJoliet("jolietColon", L"a:b"),
    refusedJoliet("jolietLpt", L"lPt3"),
    {"primaryDevice", false, "NUL.;1", "", "", false, {"f2 ok"}},
    {"primaryColon", false, "A:B.;1", "", "", false, {"f2 ok"}},
    // Names that only look alike.
    acceptedRockRidge("console", "CONSOLE.txt"),
    acceptedRockRidge("com10", "com10"),
    acceptedRockRidge("com", "com.txt"),
    acceptedRockRidge("xcon", "xcon"),
    acceptedRockRidge("nulInside", "a.nul"),
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

INSTANTIATE_TEST_SUITE_P(Cases, NameImportTest, ::testing::ValuesIn(kNameCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(HandImport, NamesThatDoNotFitThePathArePassedOver) {
  // A 200-unit folder: a child of 54 units gives a path of exactly 255, one
  // of 60 units would need 261 and is left out rather than cut.
  const std::string folder(200, 'D');
  const std::string fits(54, 'G');
  const std::string tooLong(60, 'E');
  HandImage image(24);
  image.volume(16, 1, 20, kSector);
  image.descriptor(17, 255);
  image.directory(20, 20, {{folder, 21, kSector, true, ""}}, "root");
  image.directory(21, 20,
                  {{tooLong + ";1", 22, 1, false, ""},
                   {fits + ";1", 22, 1, false, ""},
                   {"F;1", 22, 1, false, ""}},
                  "folder");
  GuardedBuffer buffer(image.bytes(), image.bytes().size());
  ASSERT_TRUE(buffer.ready());
  CADynArray<SimpleFsEntry> out;
  ASSERT_TRUE(importIsoImage(buffer.data(), buffer.size(), out, kImportPrimary));
  expectSoundEntries(out, buffer.data(), buffer.size());
  EXPECT_EQ(describe(out),
            sorted({"d2 " + folder, "f2 " + folder + "/" + fits, "f2 " + folder + "/F"}));
}

DWORD WINAPI importOnThread(void* context) {
  auto* args = static_cast<std::pair<const GuardedBuffer*, CADynArray<SimpleFsEntry>*>*>(context);
  return importIsoImage(args->first->data(), args->first->size(), *args->second, kImportPrimary)
             ? 1
             : 0;
}

TEST(HandImport, DeepChainOfDirectoriesStopsAtThePathLimit) {
  // 2000 nested folders named "A": paths of 255 units hold 128 of them. The
  // walk runs on a thread with a 512 KiB stack, which 2000 levels of
  // recursion would overflow.
  const uint32_t depth = 2000;
  const uint32_t first = 20;
  HandImage image(first + depth);
  image.volume(16, 1, first, kSector);
  image.descriptor(17, 255);
  for (uint32_t level = 0; level < depth; ++level) {
    const uint32_t s = first + level;
    std::vector<Record> children;
    if (level + 1 < depth) children.push_back({"A", s + 1, kSector, true, ""});
    image.directory(s, level ? s - 1 : s, children, "level");
  }
  GuardedBuffer buffer(image.bytes(), image.bytes().size());
  ASSERT_TRUE(buffer.ready());
  CADynArray<SimpleFsEntry> out;
  std::pair<const GuardedBuffer*, CADynArray<SimpleFsEntry>*> args(&buffer, &out);
  HANDLE thread = CreateThread(nullptr, 512 * 1024, importOnThread, &args,
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  ASSERT_NE(thread, nullptr);
  ASSERT_EQ(WaitForSingleObject(thread, 60000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeThread(thread, &code);
  CloseHandle(thread);
  EXPECT_EQ(code, 1u);
  ASSERT_EQ(out.getCount(), 128u);
  expectSoundEntries(out, buffer.data(), buffer.size());
  std::wstring path = L"A";
  for (uint32_t i = 0; i < out.getCount(); ++i, path += L"/A") {
    EXPECT_EQ(std::wstring(out.at(i)->path.text), path);
    EXPECT_EQ(out.at(i)->startBlock, first + 1 + i);
  }
  EXPECT_EQ(out.at(127)->path.pathLength, 255);
}

TEST(HandImport, DirectoryWalkChecksItsArguments) {
  HandImage image = goodImage();
  GuardedBuffer buffer(image.bytes(), image.bytes().size());
  ASSERT_TRUE(buffer.ready());
  const uint8_t* root = buffer.data() + 16 * kSector + 156;
  SimpleFsPath empty;
  empty.assign(nullptr);
  CADynArray<uint32_t> visited;
  CADynArray<SimpleFsEntry> out;
  bool rockRidge = false;
  // A record that does not lie inside the buffer is not read.
  uint8_t outside[34] = {34};
  EXPECT_FALSE(importIsoDirectory(buffer.data(), buffer.size(), out, empty, outside, false,
                                  visited, rockRidge));
  EXPECT_FALSE(importIsoDirectory(buffer.data(), buffer.size(), out, empty,
                                  buffer.data() + buffer.size() - 20, false, visited, rockRidge));
  // A location already walked is a loop.
  uint32_t rootLocation = kPrimaryRoot;
  ASSERT_TRUE(visited.append(rootLocation));
  EXPECT_FALSE(importIsoDirectory(buffer.data(), buffer.size(), out, empty, root, false, visited,
                                  rockRidge));
  visited.clear();
  ASSERT_TRUE(importIsoDirectory(buffer.data(), buffer.size(), out, empty, root, false, visited,
                                 rockRidge));
  EXPECT_EQ(describe(out), kPrimaryLines);
  EXPECT_EQ(visited.getCount(), 2u);
}

}  // namespace

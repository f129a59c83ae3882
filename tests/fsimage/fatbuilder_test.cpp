// The FAT builder: geometry, boot area, directories and the image stream.
// The image table writes real images and their source trees under
// SV_TESTDATA_DIR/fat; tools/check-fat-images.py judges them with fsck.fat
// and mtools afterwards.
#include <gtest/gtest.h>
#include <windows.h>

#include <stdio.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/endian.h"
#include "fsimage/fatbuilder.h"
#include "fsimage/fatnames.h"
#include "support/layout_writer.h"
#include "support/test_files.h"

namespace {

const std::string kFolder = std::string(SV_TESTDATA_DIR) + "/fat";
const uint64_t kUnixEpochTicks = 116444736000000000ull;

struct TestFile {
  std::wstring path;
  uint32_t size;
  uint64_t unixTime;  // 0: the builder's creation time
  uint32_t attributes;
};

// Deterministic bytes that differ from file to file.
std::string contentOf(const SimpleFsPath& path, uint32_t size) {
  uint32_t seed = 2166136261u;
  for (int32_t i = 0; i < path.pathLength; ++i) seed = (seed ^ uint16_t(path.text[i])) * 16777619u;
  std::string bytes(size, '\0');
  for (uint32_t i = 0; i < size; ++i) {
    seed = seed * 1103515245u + 12345u;
    bytes[i] = char(seed >> 24);
  }
  return bytes;
}

std::string contentOf(const std::wstring& path, uint32_t size) {
  SimpleFsPath p;
  p.assign(path.c_str());
  return contentOf(p, size);
}

std::string utf8(const std::wstring& text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), nullptr, 0, nullptr,
                              nullptr);
  std::string out(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), &out[0], n, nullptr, nullptr);
  return out;
}

std::wstring wide(const std::string& text) {
  std::wstring out;
  for (char c : text) out += wchar_t(uint8_t(c));
  return out;
}

smart_ptr<CZSimpleFsBuilder> makeBuilder(uint32_t width, bool floppy, uint32_t clusterSize,
                                         const wchar_t* label, uint64_t volumeSize,
                                         uint32_t alignment) {
  smart_ptr<CZSimpleFsBuilder> builder;
  EXPECT_TRUE(createSimpleFatBuilder(builder, 0, width, floppy, clusterSize, label,
                                     uint32_t(volumeSize), uint32_t(volumeSize >> 32), alignment));
  return builder;
}

int32_t addFile(CZSimpleFsBuilder& builder, const TestFile& file,
                uint32_t fixedStart = CZSimpleFsBuilder::kNone) {
  uint64_t ticks = file.unixTime ? file.unixTime * 10000000ull + kUnixEpochTicks : 0;
  return builder.addEntry(file.path.c_str(), file.size, uint32_t(ticks), uint32_t(ticks >> 32),
                          file.attributes, nullptr, fixedStart, CZSimpleFsBuilder::kNone);
}

bool writeImage(CZSimpleFsBuilder& builder, const std::string& path, std::string& error) {
  return writeLayoutToFile(
      builder, [](const SimpleFsEntry& e) { return contentOf(e.path, e.size); }, path, error);
}

// A built image held in memory, for the field checks.
std::string imageBytes(CZSimpleFsBuilder& builder) {
  std::string path = kFolder + "/scratch.img";
  std::string error;
  EXPECT_TRUE(writeImage(builder, path, error)) << error;
  return readTestFile(path);
}

uint32_t get16(const std::string& b, size_t at) {
  return readLe16(reinterpret_cast<const uint8_t*>(b.data()) + at);
}
uint32_t get32(const std::string& b, size_t at) {
  return readLe32(reinterpret_cast<const uint8_t*>(b.data()) + at);
}

// The boot sector fields that decide the layout, read back from an image.
struct Bpb {
  uint32_t clusterSize, reserved, rootEntries, totalSectors, fatSectors, rootCluster;
  uint32_t rootSectors() const { return (rootEntries * 32 + 511) / 512; }
  uint64_t dataStart() const { return (uint64_t(reserved) + 2 * fatSectors + rootSectors()) * 512; }
  uint32_t clusters() const {
    return uint32_t((uint64_t(totalSectors) * 512 - dataStart()) / clusterSize);
  }
};

Bpb readBpb(const std::string& image) {
  Bpb b = {};
  if (image.size() < 512) return b;
  b.clusterSize = uint8_t(image[13]) * 512u;
  b.reserved = get16(image, 14);
  b.rootEntries = get16(image, 17);
  b.totalSectors = get16(image, 19) ? get16(image, 19) : get32(image, 32);
  b.fatSectors = get16(image, 22) ? get16(image, 22) : get32(image, 36);
  b.rootCluster = get16(image, 22) ? 0 : get32(image, 44);
  return b;
}

// The 8.3 entries (no long-name pieces, no end marker) of a directory region.
std::vector<std::string> shortEntries(const std::string& image, uint64_t offset, uint64_t bytes) {
  std::vector<std::string> out;
  for (uint64_t at = offset; at + 32 <= offset + bytes && at + 32 <= image.size(); at += 32) {
    if (image[at] == 0) break;
    if (uint8_t(image[at + 11]) == 0x0F) continue;
    out.push_back(image.substr(at, 32));
  }
  return out;
}

// --- Image table for the peer tools ---

// Whether the volume stores a name other than the one given: a character
// refused in long names, or a component ending in a dot or a blank. Such a
// file cannot be written into the source tree under its name; the checker
// computes the stored name itself.
bool storedUnderAnotherName(const std::wstring& path) {
  for (size_t i = 0; i < path.size(); ++i) {
    wchar_t u = path[i];
    bool componentEnd = i + 1 == path.size() || path[i + 1] == L'/';
    if (u < 0x20 || u == 0x7F || wcschr(L"\"*:<>?\\|", u)) return true;
    if (componentEnd && (u == L'.' || u == L' ')) return true;
  }
  return false;
}

// Entries no directory can list: an empty last component.
bool unnamed(const std::wstring& path) { return path.empty() || path.back() == L'/'; }

// UTF-8 with the controls, blanks and '%' as %XX, for a tab-separated line.
std::string percentEncoded(const std::wstring& text) {
  std::string out;
  static const char kHex[] = "0123456789ABCDEF";
  for (char c : utf8(text)) {
    uint8_t b = uint8_t(c);
    if (b <= 0x20 || b == 0x7F || b == '%') {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      out += c;
    }
  }
  return out;
}

struct ImageSpec {
  const char* name;
  uint32_t width;
  bool floppy;
  uint32_t clusterSize;
  const wchar_t* label;
  uint64_t volumeSize;
  uint32_t alignment;
  std::vector<TestFile> files;
  uint32_t expectClusters;  // 0: not checked
  // Which peer tools extract the tree: mtools cannot name characters beyond
  // the BMP; 7-Zip drops the long name of a short name stored with 0x05.
  const char* extractors = "mcopy,7z";
};

std::wstring sourceRoot(const char* name) {
  std::wstring folder = wide(kFolder) + L"/" + wide(name) + L".src";
  for (wchar_t& c : folder)
    if (c == L'/') c = L'\\';
  return L"\\\\?\\" + folder;
}

// Empties a folder left by an earlier run, so the tree holds only this run's files.
void removeTree(const std::wstring& folder) {
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring path = folder + L"\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        removeTree(path);
      } else {
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path.c_str());
      }
    } while (FindNextFileW(h, &found));
    FindClose(h);
  }
  RemoveDirectoryW(folder.c_str());
}

bool writeSourceFile(const std::wstring& root, std::wstring relative,
                     const std::string& bytes) {
  // The \\?\ form takes no '/' separators.
  for (wchar_t& c : relative)
    if (c == L'/') c = L'\\';
  std::wstring path = root;
  CreateDirectoryW(path.c_str(), nullptr);
  size_t start = 0;
  for (;;) {
    size_t slash = relative.find_first_of(L"/\\", start);
    if (slash == std::wstring::npos) break;
    path = root + L"\\" + relative.substr(0, slash);
    CreateDirectoryW(path.c_str(), nullptr);
    start = slash + 1;
  }
  std::wstring file = root + L"\\" + relative;
  HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = WriteFile(h, bytes.data(), DWORD(bytes.size()), &written, nullptr) &&
            written == bytes.size();
  CloseHandle(h);
  return ok;
}

std::vector<TestFile> floppyFiles() {
  return {{L"KERNEL", 200000, 0, 0},
          {L"boot/ldlinux.c32", 115000, 0, kAttrReadOnly},
          {L"boot/syslinux.cfg", 321, 1626352496, 0},
          {L"docs/Read Me.txt", 4000, 1578643200, kAttrHidden},
          {L"empty.dat", 0, 0, 0}};
}

std::vector<TestFile> smallFat16Files() {
  std::vector<TestFile> files;
  for (int i = 0; i < 12; ++i)
    files.push_back({L"data/part" + std::to_wstring(i) + L".bin", 120000u + i * 777u, 0, 0});
  files.push_back({L"notes.txt", 1000, 0, 0});
  return files;
}

std::vector<TestFile> efiFiles() {
  return {{L"EFI/BOOT/BOOTX64.EFI", 301234, 0, 0},
          {L"EFI/BOOT/BOOTIA32.EFI", 250001, 0, 0},
          {L"EFI/BOOT/syslinux.cfg", 700, 0, 0},
          {L"EFI/BOOT/ldlinux.e64", 4300000, 0, 0},
          {L"zmconfig.bin", 3, 0, 0}};
}

std::vector<TestFile> fat32Files() {
  return {{L"boot/kernel", 3000000, 0, 0},
          {L"boot/initrd.img", 1500000, 0, 0},
          {L"a/b/c/d/e/deep file.txt", 12345, 1626352496, 0},
          {L"EFI/BOOT/BOOTX64.EFI", 100000, 0, 0}};
}

std::vector<TestFile> nameFiles() {
  std::vector<TestFile> files = {
      {std::wstring(251, L'L') + L".txt", 10, 0, 0},
      {L"Long name with spaces and more than thirteen units.txt", 20, 0, 0},
      {L"thirteen_char", 13, 0, 0},
      {L"twenty-six units long name", 26, 0, 0},
      {L"caf\u00e9.txt", 30, 0, 0},
      {L"\u65e5\u672c\u8a9e\u306e\u30d5\u30a1\u30a4\u30eb.txt", 40, 0, 0},
      {L"\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac/\u03c3\u03b7\u03bc\u03b5\u03af\u03c9\u03c3\u03b7.txt", 50, 0, 0},
      {L"\u03c3x.txt", 60, 0, 0},
      {L"archive.tar.gz", 80, 0, 0},
      {L"a.b.c", 90, 0, 0},
      {L"version.1.2.3.txt", 100, 0, 0},
      {L".bashrc", 110, 0, 0},
      {L"..double", 120, 0, 0},
      {L"a+b,c;d=e[f].txt", 130, 0, 0},
      {L"readme.txt", 140, 0, 0},
      {L"MixedCase.Txt", 150, 0, 0},
      {L"deep/l1/l2/l3/l4/l5/file.txt", 160, 0, 0},
      {L"deep/l1/other.txt", 0, 0, 0},
  };
  // Enough entries with long names to span several clusters, and tails
  // well past ~9 and ~Z.
  for (int i = 0; i < 300; ++i)
    files.push_back({L"many/file number " + std::to_wstring(i) + L" with long name.dat",
                     uint32_t(i % 7 * 100), 0, 0});
  return files;
}

std::vector<TestFile> caseFiles() {
  return {{L"Dir/a.txt", 100, 0, 0},
          {L"DIR/b.txt", 200, 0, 0},
          {L"dir/Sub/c.txt", 300, 0, 0},
          {L"DIR/SUB/d.txt", 400, 0, 0},
          {L"one/Read.me", 500, 0, 0},
          {L"two/READ.ME", 600, 0, 0}};
}

// Names that Windows and UEFI refuse, or that end in dots or blanks.
std::vector<TestFile> storedNameFiles() {
  return {{L"what?.txt", 10, 0, 0},
          {L"a<b>c|d", 20, 0, 0},
          {L"say \"hi\"", 30, 0, 0},
          {L"star*.dat", 40, 0, 0},
          {L"colon:stream", 50, 0, 0},
          {L"tab\there", 60, 0, 0},
          {L"ctl\x01\x1f\x7f.bin", 70, 0, 0},
          {L"trailing dots...", 80, 0, 0},
          {L"trailing blanks   ", 90, 0, 0},
          {L"mixed . . ", 100, 0, 0},
          {L".hidden.", 110, 0, 0},
          {L"folder?./inner:file.txt", 120, 0, 0},
          {L"folder?./plain.txt", 130, 0, 0},
          {L"ok/Long name, legal [chars] +;=.txt", 140, 0, 0}};
}

// Entries with an empty name among files: they take no cluster, and the
// volume stays clean.
std::vector<TestFile> unnamedFiles() {
  return {{L"a.txt", 1000, 0, 0},
          {L"", 5000, 0, 0},
          {L"sub/", 7000, 0, 0},
          {L"sub/b.txt", 2000, 0, 0},
          {L"c.txt", 3000, 0, 0}};
}

// FAT32 with files aligned to 4 KiB in 512-byte clusters: the gaps between
// the files are free clusters too.
std::vector<TestFile> alignedFiles() {
  std::vector<TestFile> files;
  for (int i = 0; i < 9; ++i)
    files.push_back({L"EFI/BOOT/f" + std::to_wstring(i) + L".bin", 700u + i * 1900u, 0, 0});
  files.push_back({L"empty.txt", 0, 0, 0});
  return files;
}

// Data area and file sizes from the layout formula: a volume of exactly
// `clusters` clusters of 512 bytes with an empty root.
uint64_t volumeSizeFor(uint32_t width, uint32_t clusters) {
  uint32_t reserved = width == 32 ? 32 : 1;
  uint32_t root = width == 32 ? 0 : 1;
  uint64_t fat = (((uint64_t(clusters) + 2) * width + 7) / 8 + 511) / 512;
  return (reserved + 2 * fat + root + clusters) * 512;
}

std::vector<ImageSpec> imageTable() {
  return {
      {"floppy12", 12, true, 512, nullptr, 1474560, 0, floppyFiles(), 0},
      {"floppy16", 16, true, 512, L"ZBootFloppy", 0, 0, floppyFiles(), 0},
      {"small16", 16, false, 1024, nullptr, 0, 0, smallFat16Files(), 0},
      {"efi16", 16, false, 1024, L"ZBOOTVOL", 0, 2048, efiFiles(), 0},
      {"efi16small", 16, false, 1024, L"ZBOOTVOL", 0, 2048,
       {{L"EFI/BOOT/BOOTX64.EFI", 301234, 0, 0}, {L"EFI/BOOT/x.cfg", 7, 0, 0}}, 0},
      {"fat32", 32, false, 1024, L"ZBOOTVOL", 300ull << 20, 0, fat32Files(), 0},
      {"names16", 16, false, 512, nullptr, 0, 0, nameFiles(), 0, "mcopy"},
      {"nonbmp16", 16, false, 512, nullptr, 0, 0,
       {{L"emoji \U0001F600.txt", 70, 0, 0}, {L"\U00020000/\U0001D11E clef", 80, 0, 0}},
       0, "7z"},
      {"case12", 12, false, 512, nullptr, 0, 0, caseFiles(), 0},
      {"stored16", 16, false, 512, nullptr, 0, 0, storedNameFiles(), 0},
      {"unnamed16", 16, false, 512, nullptr, 0, 0, unnamedFiles(), 0},
      {"aligned32", 32, false, 512, L"ZBOOTVOL", 0, 4096, alignedFiles(), 0},
      {"aligned32sized", 32, false, 1024, L"ZBOOTVOL", 40ull << 20, 8192, alignedFiles(), 0},
      {"empty12", 12, false, 512, nullptr, 0, 0, {}, 0},
      {"empty32", 32, false, 512, L"EMPTY", 0, 0, {}, 0},
      {"edge16", 16, false, 512, nullptr, volumeSizeFor(16, 4085), 0,
       {{L"x.txt", 5, 0, 0}}, 4085},
      {"edge32", 32, false, 512, nullptr, volumeSizeFor(32, 65525), 0,
       {{L"x.txt", 5, 0, 0}}, 65525},
  };
}

}  // namespace

TEST(FatImages, WriteTableForPeerTools) {
  CreateDirectoryA(kFolder.c_str(), nullptr);
  std::string manifest;
  for (const ImageSpec& shape : imageTable()) {
    SCOPED_TRACE(shape.name);
    smart_ptr<CZSimpleFsBuilder> builder = makeBuilder(
        shape.width, shape.floppy, shape.clusterSize, shape.label, shape.volumeSize, shape.alignment);
    for (const TestFile& file : shape.files) ASSERT_GE(addFile(*builder, file), 0);
    ASSERT_TRUE(builder->build());
    std::string error;
    std::string image = kFolder + "/" + shape.name + ".img";
    ASSERT_TRUE(writeImage(*builder, image, error)) << error;
    std::wstring root = sourceRoot(shape.name);
    removeTree(root);
    CreateDirectoryW(root.c_str(), nullptr);
    std::wstring folder = root.substr(0, root.rfind(L'\\'));
    std::wstring named = folder + L"\\" + wide(shape.name) + L".named";
    removeTree(named);
    for (size_t i = 0; i < shape.files.size(); ++i) {
      const TestFile& file = shape.files[i];
      std::string bytes = contentOf(file.path, file.size);
      if (unnamed(file.path)) continue;
      if (storedUnderAnotherName(file.path)) {
        std::wstring sourceName = wide(shape.name) + L".named/" + std::to_wstring(i);
        ASSERT_TRUE(writeSourceFile(folder, sourceName, bytes));
        manifest += "named\t" + std::string(shape.name) + "\t" + percentEncoded(file.path) +
                    "\t" + utf8(sourceName) + "\n";
      } else {
        ASSERT_TRUE(writeSourceFile(root, file.path, bytes)) << utf8(file.path);
      }
      if (file.unixTime)
        manifest += "time\t" + std::string(shape.name) + "\t" + utf8(file.path) + "\t" +
                    std::to_string(file.unixTime) + "\n";
    }
    manifest += "image\t" + std::string(shape.name) + "\t" + std::to_string(shape.width) + "\t" +
                (shape.floppy ? "18\t2" : "63\t255") + "\t" + std::to_string(shape.alignment) +
                "\t" + std::to_string(shape.expectClusters) + "\t" +
                (shape.label ? utf8(shape.label) : std::string("-")) + "\t" + shape.extractors +
                "\n";
  }
  FILE* out = fopen((kFolder + "/manifest.txt").c_str(), "wb");
  ASSERT_NE(out, nullptr);
  fwrite(manifest.data(), 1, manifest.size(), out);
  fclose(out);
}

// Readers take the FAT type from the cluster count alone, so a volume of
// each width must have a count in that width's range.
TEST(FatBuilder, TypeFollowsClusterCountAtTheBoundaries) {
  struct Case {
    uint32_t width;
    uint32_t clusters;  // volume sized for this many 512-byte clusters
    bool builds;
    uint32_t clusterSize;  // after the search
  };
  const Case cases[] = {
      {16, 4084, false, 0},    {16, 4085, true, 512},  {16, 65518, true, 512},
      {16, 65519, true, 1024}, {32, 65524, false, 0}, {32, 65525, true, 512},
      {12, 4078, true, 512},   {12, 4079, true, 1024}, {12, 4085, true, 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "FAT" << c.width << " " << c.clusters);
    smart_ptr<CZSimpleFsBuilder> builder =
        makeBuilder(c.width, false, 512, nullptr, volumeSizeFor(c.width, c.clusters), 0);
    ASSERT_GE(addFile(*builder, {L"f.txt", 1000, 0, 0}), 0);
    ASSERT_EQ(builder->build(), c.builds);
    if (!c.builds) continue;
    EXPECT_EQ(builder->getGeometry(kGeometryBlockSize), c.clusterSize);
    std::string image = imageBytes(*builder);
    Bpb bpb = readBpb(image);
    uint32_t clusters = bpb.clusters();
    if (c.width == 12) {
      EXPECT_LT(clusters, 4085u);
    }
    if (c.width == 16) {
      EXPECT_TRUE(clusters >= 4085 && clusters < 65525) << clusters;
    }
    if (c.width == 32) {
      EXPECT_GE(clusters, 65525u);
    }
    if (c.clusterSize == 512) {
      EXPECT_EQ(clusters, c.clusters);
    }
    EXPECT_LE(image.size(), volumeSizeFor(c.width, c.clusters));
  }
}

// Sized to its contents, a FAT16 volume is raised to the smallest cluster
// count that readers still take for FAT16.
TEST(FatBuilder, SmallFat16HalvesTheClusterSizeAndGetsTheMinimumCount) {
  smart_ptr<CZSimpleFsBuilder> builder = makeBuilder(16, false, 1024, nullptr, 0, 0);
  for (int i = 0; i < 10; ++i)
    ASSERT_GE(addFile(*builder, {L"f" + std::to_wstring(i), 4096, 0, 0}), 0);
  ASSERT_TRUE(builder->build());
  EXPECT_EQ(builder->getGeometry(kGeometryBlockSize), 512u);
  std::string image = imageBytes(*builder);
  EXPECT_EQ(readBpb(image).clusters(), 4085u);
  EXPECT_EQ(builder->getGeometry(kGeometryTotalSize), image.size());
}

// The stream holds every sector the boot sector announces, ending with a
// zero extent after the last file.
TEST(FatBuilder, StreamCoversTheWholeVolume) {
  struct Case {
    uint32_t width;
    uint64_t volumeSize;
    uint32_t fileSize;
  };
  const Case cases[] = {{12, 1474560, 3000}, {16, 8u << 20, 100}, {16, 0, 100},
                        {32, 40u << 20, 100}, {12, 1474560, 1474560 - 20000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " " << c.volumeSize);
    smart_ptr<CZSimpleFsBuilder> builder = makeBuilder(c.width, false, 512, nullptr, c.volumeSize, 0);
    ASSERT_GE(addFile(*builder, {L"file.bin", c.fileSize, 0, 0}), 0);
    ASSERT_TRUE(builder->build());
    int64_t position = 0;
    SimpleFsEntry last;
    last.clear();
    for (;;) {
      SimpleFsEntry extent;
      extent.clear();
      int64_t next = builder->getNextExtent(uint64_t(position), extent);
      if (next == -1) break;
      ASSERT_GT(next, position);
      last = extent;
      position = next;
    }
    EXPECT_EQ(builder->getNextExtent(uint64_t(position) + 1, last), -2);
    std::string image = imageBytes(*builder);
    EXPECT_EQ(uint64_t(readBpb(image).totalSectors) * 512, image.size());
    EXPECT_EQ(builder->getGeometry(kGeometryTotalSize), image.size());
    if (c.volumeSize) {
      EXPECT_LE(image.size(), c.volumeSize);
      EXPECT_GT(image.size() + 512 * 4, c.volumeSize);  // at most a cluster and FAT rounding short
    }
    if (image.size() > builder->getGeometry(kGeometryUsedSize)) {
      EXPECT_EQ(last.kind, kExtentZero);
    }
  }
}

TEST(FatBuilder, RootRegionAndEmptyRoot) {
  struct Case {
    int files;
    uint32_t rootEntries;
  };
  // 8.3 names take one entry each; 16 fill one 512-byte cluster exactly.
  const Case cases[] = {{0, 16}, {16, 16}, {17, 32}};
  for (const Case& c : cases) {
    smart_ptr<CZSimpleFsBuilder> builder = makeBuilder(16, false, 512, nullptr, 0, 0);
    for (int i = 0; i < c.files; ++i)
      ASSERT_GE(addFile(*builder, {L"F" + std::to_wstring(i) + L".BIN", 10, 0, 0}), 0);
    ASSERT_TRUE(builder->build());
    std::string image = imageBytes(*builder);
    EXPECT_EQ(readBpb(image).rootEntries, c.rootEntries) << c.files;
  }
}

TEST(FatBuilder, Fat32BootArea) {
  smart_ptr<CZSimpleFsBuilder> builder = makeBuilder(32, false, 512, L"ZBOOTVOL", 0, 0);
  ASSERT_GE(addFile(*builder, {L"dir/file.txt", 5000, 0, 0}), 0);
  ASSERT_TRUE(builder->build());
  std::string image = imageBytes(*builder);
  Bpb bpb = readBpb(image);
  EXPECT_EQ(bpb.rootCluster, 2u);
  EXPECT_GE(bpb.reserved, 32u);
  EXPECT_EQ(get16(image, 48), 1u);
  EXPECT_EQ(get16(image, 50), 6u);
  EXPECT_EQ(get32(image, 512), 0x41615252u);
  EXPECT_EQ(get32(image, 512 + 484), 0x61417272u);
  EXPECT_EQ(get16(image, 1022), 0xAA55u);
  EXPECT_EQ(image.substr(6 * 512, 512), image.substr(0, 512));
  EXPECT_EQ(image.substr(3, 8), "ZMKFATFS");
  EXPECT_EQ(image.substr(71, 11), "ZBOOTVOL   ");
  EXPECT_EQ(image.substr(82, 8), "FAT32   ");
  // Free clusters in FSInfo: every cluster but the root, the directory and the file.
  EXPECT_EQ(get32(image, 512 + 488), bpb.clusters() - (1 + 1 + 10));
}

TEST(FatBuilder, DataAlignment) {
  struct Case {
    uint32_t width;
    uint32_t clusterSize;
    uint32_t alignment;
    uint32_t fileSize;
  };
  const Case cases[] = {{16, 1024, 2048, 4500000}, {16, 1024, 2048, 1000},
                        {16, 512, 4096, 1000},     {32, 512, 2048, 1000},
                        {12, 512, 2048, 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " " << c.clusterSize << " " << c.fileSize);
    smart_ptr<CZSimpleFsBuilder> builder =
        makeBuilder(c.width, false, c.clusterSize, nullptr, 0, c.alignment);
    for (int i = 0; i < 5; ++i)
      ASSERT_GE(addFile(*builder, {L"d/f" + std::to_wstring(i), c.fileSize + i * 333, 0, 0}), 0);
    ASSERT_TRUE(builder->build());
    std::string image = imageBytes(*builder);
    Bpb bpb = readBpb(image);
    EXPECT_EQ(bpb.dataStart() % c.alignment, 0u);
    uint64_t origin = builder->getGeometry(kGeometryBlockOrigin);
    for (uint32_t i = 0; i < builder->getEntryCount(); ++i) {
      SimpleFsEntry entry;
      ASSERT_TRUE(builder->getEntry(i, entry));
      uint64_t offset = origin + uint64_t(entry.startBlock) * bpb.clusterSize;
      EXPECT_EQ(offset % c.alignment, 0u) << i;
      EXPECT_EQ(image.substr(size_t(offset), entry.size), contentOf(entry.path, entry.size));
    }
  }
}

// Paths that differ only in case name one directory; equal names in
// different directories get their short names each.
TEST(FatBuilder, DirectoriesIgnoreCase) {
  smart_ptr<CZSimpleFsBuilder> builder = makeBuilder(16, false, 512, nullptr, 0, 0);
  for (const TestFile& file : caseFiles()) ASSERT_GE(addFile(*builder, file), 0);
  ASSERT_TRUE(builder->build());
  std::string image = imageBytes(*builder);
  Bpb bpb = readBpb(image);
  uint64_t rootOffset = uint64_t(bpb.reserved + 2 * bpb.fatSectors) * 512;
  std::vector<std::string> root = shortEntries(image, rootOffset, bpb.rootEntries * 32);
  std::vector<std::string> names;
  for (const std::string& e : root) names.push_back(e.substr(0, 11));
  EXPECT_EQ(names, (std::vector<std::string>{"DIR        ", "ONE        ", "TWO        "}));
  auto clusterOf = [&](const std::string& e) {
    return bpb.dataStart() + (uint64_t(get16(e, 26)) - 2) * bpb.clusterSize;
  };
  std::vector<std::string> dir = shortEntries(image, clusterOf(root[0]), bpb.clusterSize);
  ASSERT_EQ(dir.size(), 5u);  // . .. A.TXT B.TXT SUB
  EXPECT_EQ(dir[4].substr(0, 11), "SUB        ");
  EXPECT_EQ(shortEntries(image, clusterOf(dir[4]), bpb.clusterSize).size(), 4u);
  for (size_t i : {1u, 2u}) {
    std::vector<std::string> one = shortEntries(image, clusterOf(root[i]), bpb.clusterSize);
    ASSERT_EQ(one.size(), 3u);
    EXPECT_EQ(one[2].substr(0, 11), "READ    ME ");
  }
}

// Two entries of one directory that a FAT reader takes for one name, or a
// file and a folder of one name, fail the build: writing both would leave
// one unreachable. The same names in different folders are fine.
TEST(FatBuilder, NamesThatReadersTakeForOneAreRefused) {
  struct Case {
    std::vector<std::wstring> paths;
    bool builds;
  };
  const Case cases[] = {
      {{L"Read.me", L"READ.ME"}, false},
      {{L"pair/Read.me", L"PAIR/read.ME"}, false},
      {{L"x", L"X/y"}, false},
      {{L"x/y", L"x"}, false},
      {{L"deep/a/b", L"Deep/A"}, false},
      {{L"a?", L"a*"}, false},
      {{L"a?", L"a_"}, false},
      {{L"name.", L"name"}, false},
      {{L"name  ", L"NAME"}, false},
      {{L"dir. /x", L"dir/y"}, false},
      {{L"\u00e9t\u00e9.txt", L"\u00c9T\u00c9.TXT"}, false},
      {{L"..."}, false},
      {{L"ok", L" . "}, false},
      {{L"long file name number one.txt", L"LONG FILE NAME NUMBER ONE.TXT"}, false},
      {{L"one/Read.me", L"two/READ.ME"}, true},
      {{L"Dir/a", L"DIR/b"}, true},
      {{L"stra\u00dfe", L"STRASSE"}, true},
      {{L"a?", L"b?"}, true},
      {{L"long file name number one.txt", L"long file name number two.txt"}, true},
  };
  for (uint32_t width : {12u, 16u, 32u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "FAT" << width << " " << utf8(c.paths[0]));
      smart_ptr<CZSimpleFsBuilder> builder = makeBuilder(width, false, 512, nullptr, 0, 0);
      for (const std::wstring& path : c.paths) ASSERT_GE(addFile(*builder, {path, 700, 0, 0}), 0);
      EXPECT_EQ(builder->build(), c.builds);
      SimpleFsEntry out;
      EXPECT_EQ(builder->getNextExtent(0, out) > 0, c.builds);
    }
  }
}

// The FAT entries of a volume: index, value (from the first FAT copy).
static std::vector<uint32_t> fatEntries(const std::string& image, uint32_t width) {
  Bpb bpb = readBpb(image);
  uint64_t fat = uint64_t(bpb.reserved) * 512;
  std::vector<uint32_t> out;
  for (uint32_t k = 0; k < bpb.clusters() + 2; ++k) {
    if (width == 12) {
      uint32_t word = get16(image, size_t(fat + k / 2 * 3 + (k & 1)));
      out.push_back((k & 1) ? word >> 4 : word & 0xFFF);
    } else if (width == 16) {
      out.push_back(get16(image, size_t(fat + 2 * k)));
    } else {
      out.push_back(get32(image, size_t(fat + 4 * k)) & 0x0FFFFFFF);
    }
  }
  return out;
}

// Entries with an empty name are in no directory; they take no cluster, so
// the volume holds no cluster that no file owns.
TEST(FatBuilder, UnnamedEntriesTakeNoClusters) {
  for (uint32_t width : {12u, 16u, 32u}) {
    SCOPED_TRACE(width);
    smart_ptr<CZSimpleFsBuilder> builder = makeBuilder(width, false, 512, nullptr, 0, 0);
    for (const TestFile& file : unnamedFiles()) ASSERT_GE(addFile(*builder, file), 0);
    ASSERT_TRUE(builder->build());
    std::string image = imageBytes(*builder);
    std::vector<uint32_t> fat = fatEntries(image, width);
    uint32_t used = 0;
    for (size_t k = 2; k < fat.size(); ++k) used += fat[k] != 0;
    // Directories: sub (one cluster), and on FAT32 the root; files a, b, c.
    uint32_t expected = (width == 32 ? 1 : 0) + 1 + 2 + 4 + 6;
    EXPECT_EQ(used, expected);
    // The walk reports only the named files.
    uint32_t files = 0;
    int64_t position = 0;
    for (;;) {
      SimpleFsEntry extent;
      extent.clear();
      int64_t next = builder->getNextExtent(uint64_t(position), extent);
      if (next < 0) break;
      if (extent.kind == kExtentFile) {
        ++files;
        EXPECT_GT(extent.path.nameLength, 0);
      }
      position = next;
    }
    EXPECT_EQ(files, 3u);
  }
}

// The FSInfo free count is the number of free FAT entries, also where
// aligned files leave free clusters between them.
TEST(FatBuilder, Fat32FreeCountIsTheFreeFatEntries) {
  struct Case {
    uint32_t clusterSize;
    uint32_t alignment;
    uint64_t volumeSize;
  };
  const Case cases[] = {{512, 0, 0},       {512, 2048, 0},         {512, 4096, 0},
                        {1024, 8192, 0},   {1024, 8192, 40u << 20}, {512, 0, 40u << 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.clusterSize << " " << c.alignment << " "
                                    << c.volumeSize);
    smart_ptr<CZSimpleFsBuilder> builder =
        makeBuilder(32, false, c.clusterSize, L"ZBOOTVOL", c.volumeSize, c.alignment);
    for (const TestFile& file : alignedFiles()) ASSERT_GE(addFile(*builder, file), 0);
    ASSERT_TRUE(builder->build());
    std::string image = imageBytes(*builder);
    std::vector<uint32_t> fat = fatEntries(image, 32);
    uint32_t free = 0;
    for (size_t k = 2; k < fat.size(); ++k) free += fat[k] == 0;
    EXPECT_EQ(get32(image, 512 + 488), free);
  }
}

// Directory dates are local time; mtools, run with the same zone, turns them
// back into the UTC times given (checked on the host). Here: the DOS fields
// of a known local time.
TEST(FatBuilder, EntryTimesAreLocal) {
  // 2021-07-15 12:34:56 UTC
  const uint64_t ticks = 1626352496ull * 10000000 + kUnixEpochTicks + 5000000;
  FILETIME utc = {DWORD(ticks), DWORD(ticks >> 32)};
  SYSTEMTIME utcParts;
  SYSTEMTIME st;
  ASSERT_TRUE(FileTimeToSystemTime(&utc, &utcParts));
  // The zone's rule for that date, not today's offset.
  ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &utcParts, &st));
  smart_ptr<CZSimpleFsBuilder> builder = makeBuilder(12, false, 512, nullptr, 0, 0);
  ASSERT_GE(builder->addEntry(L"T.TXT", 1, DWORD(ticks), DWORD(ticks >> 32), 0, nullptr,
                              CZSimpleFsBuilder::kNone, CZSimpleFsBuilder::kNone),
            0);
  ASSERT_TRUE(builder->build());
  std::string image = imageBytes(*builder);
  Bpb bpb = readBpb(image);
  std::string e = shortEntries(image, uint64_t(bpb.reserved + 2 * bpb.fatSectors) * 512, 512)[0];
  uint32_t date = (st.wYear - 1980) * 512 + st.wMonth * 32 + st.wDay;
  uint32_t time = st.wHour * 2048 + st.wMinute * 32 + st.wSecond / 2;
  EXPECT_EQ(get16(e, 24), date);
  EXPECT_EQ(get16(e, 22), time);
  EXPECT_EQ(get16(e, 16), date);
  EXPECT_EQ(get16(e, 14), time);
  EXPECT_EQ(uint8_t(e[13]), (st.wSecond & 1 ? 100 : 0) + st.wMilliseconds / 10);
}

// Chains are checked against the FAT of this volume: a fixed start beyond
// its last cluster, or one that overlaps another file, fails the build.
TEST(FatBuilder, ChainsStayInsideTheFat) {
  struct Case {
    uint32_t fixedStart;
    uint32_t size;
    bool builds;
  };
  // A 1.44 MB FAT12 volume with a one-sector root has 2860 clusters (2-2861).
  const Case cases[] = {{2000, 512, true},  {2840, 512 * 5, true}, {2900, 512, false},
                        {4000, 512, false}, {1, 512, false},       {3, 512, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixedStart);
    smart_ptr<CZSimpleFsBuilder> builder = makeBuilder(12, true, 512, nullptr, 1474560, 0);
    ASSERT_GE(addFile(*builder, {L"movable.bin", 2000, 0, 0}), 0);
    ASSERT_GE(addFile(*builder, {L"fixed.bin", c.size, 0, 0}, c.fixedStart), 0);
    EXPECT_EQ(builder->build(), c.builds);
    SimpleFsEntry out;
    EXPECT_EQ(builder->getNextExtent(0, out), c.builds ? 1 : -2);
  }
}

TEST(FatBuilder, ReplacedEntryIsWhatGetsBuilt) {
  smart_ptr<CZSimpleFsBuilder> builder = makeBuilder(12, false, 512, nullptr, 0, 0);
  const char bytes[] = "first copy";
  SimpleFsBytes data = {bytes, sizeof(bytes)};
  ASSERT_EQ(builder->addEntry(L"OLD.TXT", 600, 0, 0, 0, &data, CZSimpleFsBuilder::kNone,
                              CZSimpleFsBuilder::kNone),
            0);
  ASSERT_TRUE(builder->build());
  EXPECT_EQ(builder->addEntry(L"NEW.TXT", 1500, 0, 0, 0, nullptr, CZSimpleFsBuilder::kNone, 0), 0);
  EXPECT_EQ(builder->addEntry(L"X", 1, 0, 0, 0, nullptr, CZSimpleFsBuilder::kNone, 5), -1);
  SimpleFsEntry out;
  EXPECT_EQ(builder->getNextExtent(0, out), -2);
  ASSERT_TRUE(builder->build());
  ASSERT_EQ(builder->getEntryCount(), 1u);
  ASSERT_TRUE(builder->getEntry(0, out));
  EXPECT_EQ(out.data, nullptr);
  std::string image = imageBytes(*builder);
  Bpb bpb = readBpb(image);
  std::vector<std::string> root =
      shortEntries(image, uint64_t(bpb.reserved + 2 * bpb.fatSectors) * 512, bpb.rootEntries * 32);
  ASSERT_EQ(root.size(), 1u);
  EXPECT_EQ(root[0].substr(0, 11), "NEW     TXT");
  EXPECT_EQ(get32(root[0], 28), 1500u);
}

TEST(FatBuilder, RefusesBadParameters) {
  struct Case {
    uint32_t width;
    uint32_t clusterSize;
    uint64_t volumeSize;
  };
  const Case cases[] = {{8, 512, 0},     {24, 512, 0},   {16, 256, 0},     {16, 0x20000, 0},
                        {16, 1536, 0},   {12, 512, 4096}, {32, 512, 1u << 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " " << c.clusterSize << " " << c.volumeSize);
    smart_ptr<CZSimpleFsBuilder> builder =
        makeBuilder(c.width, false, c.clusterSize, nullptr, c.volumeSize, 0);
    ASSERT_GE(addFile(*builder, {L"f.txt", 100000, 0, 0}), 0);
    EXPECT_FALSE(builder->build());
  }
}

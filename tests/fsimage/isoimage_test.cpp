// Builds a table of ISO images and their source trees for the peer tools.
// Each case writes, under SV_TESTDATA_DIR/iso:
//   NAME.iso        the image stream (from the session start on)
//   NAME.files      the files' paths, NAME.data/ their bytes
//   NAME.expect     what tools/check-iso-images.py checks besides the trees
// and, under SV_TESTDATA_DIR/isoboot, an ISO whose EFI boot image passes what
// the El Torito count can describe (bigefi.iso, its FAT image bigefi.img),
// which xorriso compares with its own image and OVMF boots.
// The checks themselves run on the Linux side after this program.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "fsimage/builderio.h"
#include "fsimage/fatbuilder.h"
#include "fsimage/isobuilder.h"
#include "support/fake_datasource.h"
#include "support/layout_writer.h"
#include "support/test_files.h"

namespace {

const std::wstring kRoot = L"" SV_TESTDATA_DIR L"/iso";

struct IsoFile {
  std::wstring path;
  uint32_t size;
  uint32_t bootType;  // kNone, or the setBootEntry type
};

struct IsoImageCase {
  const char* name;
  uint32_t options;
  uint32_t sessionStart;
  std::vector<IsoFile> files;
};

const uint32_t kNoBoot = CZSimpleFsBuilder::kNone;

std::string narrow(const std::wstring& text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), nullptr, 0, nullptr,
                              nullptr);
  std::string out(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), &out[0], n, nullptr, nullptr);
  return out;
}

// Deterministic contents that differ from file to file and from block to block.
std::string contentsOf(const std::wstring& path, uint32_t size) {
  std::string bytes(size, '\0');
  uint32_t seed = 2166136261u;
  for (wchar_t c : path) seed = (seed ^ uint16_t(c)) * 16777619u;
  for (uint32_t i = 0; i < size; ++i) {
    seed = seed * 1103515245u + 12345u;
    bytes[i] = char(seed >> 16);
  }
  return bytes;
}

std::vector<std::wstring> splitPath(const std::wstring& path) {
  std::vector<std::wstring> parts;
  std::wstring part;
  for (wchar_t c : path) {
    if (c == L'/') {
      parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  parts.push_back(part);
  return parts;
}

// Writes each file's bytes as DATA/INDEX and the list "INDEX<tab>PATH" (UTF-8);
// the host check builds the source trees from them, since the Windows side
// cannot hold names that differ only in case.
bool writeSources(const std::wstring& base, const std::vector<IsoFile>& files) {
  const std::wstring data = base + L".data";
  CreateDirectoryW(data.c_str(), nullptr);
  std::string list;
  for (size_t i = 0; i < files.size(); ++i) {
    std::wstring at = data + L"\\" + std::to_wstring(i);
    HANDLE h = CreateFileW(at.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    std::string bytes = contentsOf(files[i].path, files[i].size);
    DWORD written = 0;
    BOOL ok = WriteFile(h, bytes.data(), DWORD(bytes.size()), &written, nullptr);
    CloseHandle(h);
    if (!ok || written != bytes.size()) return false;
    list += std::to_string(i) + "\t" + narrow(files[i].path) + "\n";
  }
  FILE* out = _wfopen((base + L".files").c_str(), L"wb");
  if (!out) return false;
  bool ok = fwrite(list.data(), 1, list.size(), out) == list.size();
  return fclose(out) == 0 && ok;
}

std::wstring repeat(const wchar_t* unit, int count) {
  std::wstring text;
  for (int i = 0; i < count; ++i) text += unit;
  return text;
}

std::vector<IsoFile> manyFiles() {
  std::vector<IsoFile> files;
  for (int i = 0; i < 70; ++i) {
    wchar_t name[128];
    _snwprintf(name, 128, L"big/long rock ridge name number %03d of the directory.data", i);
    files.push_back({name, uint32_t(i * 37), kNoBoot});
  }
  return files;
}

// Rock Ridge names of 200 bytes and more: whole up to 255 bytes (continued in
// SUSP continuation areas), cut to 255 bytes keeping the extension past it.
std::vector<IsoFile> longRockRidgeNames() {
  const std::wstring cyrillic = repeat(L"\u0436\u0443\u0440\u043d\u0430\u043b", 18);  // 216 bytes
  const std::wstring cjk = repeat(L"\u6587\u4ef6\u540d", 26);                      // 234 bytes
  const std::wstring emoji = repeat(L"\xD83D\xDE00", 60);                           // 240 bytes
  std::vector<IsoFile> files = {
      {repeat(L"a", 230) + L".txt", 11, kNoBoot},
      {cyrillic + L".txt", 12, kNoBoot},
      {cjk + L".doc", 13, kNoBoot},
      {emoji + L".png", 14, kNoBoot},
      // 101 CJK characters and ".txt": 307 bytes.
      {repeat(L"\u9577", 101) + L".txt", 15, kNoBoot},
      // A folder of 216 bytes with a file inside.
      {cyrillic + L"/inner file.txt", 16, kNoBoot},
  };
  // Enough continued names in one folder that their areas fill several
  // sectors.
  for (int i = 0; i < 30; ++i) {
    wchar_t tail[16];
    _snwprintf(tail, 16, L" %02d.dat", i);
    files.push_back({L"many/" + cjk.substr(0, 72) + tail, uint32_t(i + 1), kNoBoot});
  }
  return files;
}

std::vector<IsoImageCase> imageCases() {
  const std::wstring long100 = repeat(L"abcdefghij", 10) + L".txt";
  const std::wstring long70 = L"Seventy " + repeat(L"x", 62) + L".doc";
  return {
      {"empty", 0x13, 0, {}},
      {"boot", 0x13, 0,
       {{L"isolinux/isolinux.bin", 4096, 0},
        {L"efi.img", 70 * 512, kIsoBootEfi},
        {L"isolinux/isolinux.cfg", 100, kNoBoot},
        {L"readme.txt", 5000, kNoBoot}}},
      {"joliet_only", 0x03, 0,
       {{L"efi/boot/bootx64.efi", 3000, kNoBoot},
        {L"Mixed Case Name.txt", 10, kNoBoot},
        {L"docs/a.b.c.d", 2049, kNoBoot}}},
      {"many", 0x13, 0, manyFiles()},
      {"names", 0x13, 0,
       {{long100, 300, kNoBoot},
        {L"dir/" + long70, 200, kNoBoot},
        {L"caf\u00e9 \u00fcber/se\u00f1or \u00c4rger.txt", 50, kNoBoot},
        {L"no extension", 7, kNoBoot},
        {L".hidden", 1, kNoBoot},
        {L"archive.tar.gz", 20, kNoBoot},
        {L"empty file", 0, kNoBoot},
        {L"with.many.dots.in.it", 3, kNoBoot}}},
      {"session", 0x13, 1000,
       {{L"boot/loader.bin", 2048, 0}, {L"data/file.txt", 12345, kNoBoot}}},
      {"nested", 0x13, 0,
       {{L"a/b/c/d/e/f/g/h/deep.txt", 10, kNoBoot},
        {L"a/b/side.txt", 20, kNoBoot},
        {L"a/z/zfile", 30, kNoBoot},
        {L"m/n/o.txt", 40, kNoBoot},
        {L"a/b/c/another.txt", 50, kNoBoot}}},
      // Names outside every OEM code page; two of them in one folder once
      // became the same blank Rock Ridge name.
      {"unicode", 0x13, 0,
       {{L"caf\u00e9 \u00fcber/se\u00f1or \u00c4rger.txt", 10, kNoBoot},
        {L"\u041f\u0440\u0438\u0432\u0435\u0442/\u0444\u0430\u0439\u043b.txt", 11, kNoBoot},
        {L"\u041f\u0440\u0438\u0432\u0435\u0442/\u6587\u4ef6.txt", 12, kNoBoot},
        {L"\u4e2d\u6587\u76ee\u5f55/\u8bf4\u660e.txt", 13, kNoBoot},
        {L"emoji \xD83D\xDE00 smile.txt", 14, kNoBoot},
        {L"\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac.txt", 15, kNoBoot},
        {L"\u65e5\u672c\u8a9e/\u30d5\u30a1\u30a4\u30eb.txt", 16, kNoBoot}}},
      {"long_rock_ridge", 0x13, 0, longRockRidgeNames()},
      // Characters Joliet forbids, Joliet names cut at 64 units and names
      // that become one only in Joliet.
      {"joliet_rules", 0x13, 0,
       {{L"a;1", 1, kNoBoot},
        {L"a", 2, kNoBoot},
        {L"what?.txt", 3, kNoBoot},
        {L"star*.txt", 4, kNoBoot},
        {L"colon:name.txt", 5, kNoBoot},
        {L"tab\tname.txt", 6, kNoBoot},
        {L"semi;colon/inside.txt", 7, kNoBoot},
        {L"a;b.txt", 8, kNoBoot},
        {L"a_b.txt", 9, kNoBoot},
        {L"A?B.txt", 10, kNoBoot},
        {repeat(L"long joliet name ", 5) + L"report.pdf", 11, kNoBoot},
        {repeat(L"x", 66) + L"1.txt", 12, kNoBoot},
        {repeat(L"x", 66) + L"2.txt", 13, kNoBoot},
        // An emoji at the 64-unit cut: kept when it ends there, left out
        // rather than split when it would straddle it.
        {repeat(L"e", 62) + L"\xD83D\xDE00" + L"tail", 14, kNoBoot},
        {repeat(L"f", 63) + L"\xD83D\xDE00" + L"tail", 15, kNoBoot},
        {repeat(L"g", 60) + L".\xD83D\xDE00\xD83D\xDE00\xD83D\xDE00", 16, kNoBoot},
        {L"Case/lower.txt", 17, kNoBoot},
        {L"case2/LOWER.TXT", 18, kNoBoot}}},
      // Names that differ only in case: Rock Ridge keeps them apart, and
      // without Joliet nothing compares them without case.
      {"case", 0x12, 0,
       {{L"Readme.txt", 1, kNoBoot},
        {L"README.TXT", 2, kNoBoot},
        {L"readme.txt", 3, kNoBoot},
        {L"Docs/one.txt", 4, kNoBoot},
        {L"DOCS/two.txt", 5, kNoBoot},
        {L"verylongname1.txt", 6, kNoBoot},
        {L"verylongname2.txt", 7, kNoBoot}}},
      {"floppy", 0x13, 0, {{L"boot.img", 1474560, 2}, {L"other.txt", 9, kNoBoot}}},
      {"long_primary", 0x11, 0,
       {{L"A rather long file name with spaces.text", 10, kNoBoot},
        {L"A rather long file name with spaces.text2", 11, kNoBoot},
        {L"directory with a long name/inner file.bin", 12, kNoBoot}}},
      {"versions", 0x1B, 0,
       {{L"EFI/BOOT/BOOTX64.EFI", 100, kNoBoot}, {L"plain", 5, kNoBoot}}},
  };
}

class IsoImageTable : public ::testing::TestWithParam<IsoImageCase> {};

TEST_P(IsoImageTable, WritesImageTreesAndExpectations) {
  const IsoImageCase& c = GetParam();
  CreateDirectoryW(kRoot.c_str(), nullptr);
  smart_ptr<CZSimpleFsBuilder> builder;
  ASSERT_TRUE(createSimpleIsoBuilder(builder, 0, L"ZISO", L"VEvUzuvir", c.sessionStart, 0,
                                     c.options));
  for (const IsoFile& file : c.files) {
    int32_t index = builder->addEntry(file.path.c_str(), file.size, 0, 0, 0, nullptr,
                                      CZSimpleFsBuilder::kNone, CZSimpleFsBuilder::kNone);
    ASSERT_GE(index, 0);
    if (file.bootType != kNoBoot) {
      ASSERT_TRUE(builder->setBootEntry(uint32_t(index), file.bootType));
    }
  }
  ASSERT_TRUE(builder->build());

  const std::wstring base = kRoot + L"/" + std::wstring(c.name, c.name + strlen(c.name));
  ASSERT_TRUE(writeSources(base, c.files));

  std::string error;
  std::string imagePath = narrow(base + L".iso");
  ASSERT_TRUE(writeLayoutToFile(
      *builder,
      [](const SimpleFsEntry& extent) {
        return contentsOf(std::wstring(extent.path.text, extent.path.pathLength), extent.size);
      },
      imagePath, error))
      << error;

  std::string expect;
  expect += "oemcp " + std::to_string(GetOEMCP()) + "\n";
  expect += "session " + std::to_string(c.sessionStart) + "\n";
  expect += "joliet " + std::to_string(c.options & 1) + "\n";
  expect += "rockridge " + std::to_string((c.options >> 4) & 1) + "\n";
  expect += "shortnames " + std::to_string((c.options >> 1) & 1) + "\n";
  // Every file and directory once in the primary tree.
  std::vector<std::wstring> seen;
  for (const IsoFile& file : c.files) {
    std::wstring prefix;
    for (const std::wstring& part : splitPath(file.path)) {
      prefix += L"/" + part;
      bool known = false;
      for (const std::wstring& s : seen) known = known || s == prefix;
      if (!known) seen.push_back(prefix);
    }
  }
  expect += "primary-count " + std::to_string(seen.size()) + "\n";
  for (uint32_t i = 0; i < c.files.size(); ++i) {
    const IsoFile& file = c.files[i];
    if (file.bootType == kNoBoot) continue;
    SimpleFsEntry entry;
    ASSERT_TRUE(builder->getEntry(i, entry));
    // Load sizes in 512-byte units: the EFI image whole, a floppy image one
    // sector, a BIOS image without emulation four.
    uint32_t sectors = file.bootType == kIsoBootEfi ? (file.size + 511) / 512
                       : file.bootType >= 1 && file.bootType <= 3 ? 1 : 4;
    expect += std::string("boot ") + (file.bootType == kIsoBootEfi ? "UEFI" : "BIOS") + " " +
              std::to_string(entry.startBlock) + " " + std::to_string(sectors) + " " +
              narrow(file.path) + "\n";
  }
  if (!strcmp(c.name, "joliet_only")) expect += "primary-name /EFI/BOOT/BOOTX64.EFI\n";
  FILE* out = _wfopen((base + L".expect").c_str(), L"wb");
  ASSERT_NE(out, nullptr);
  fwrite(expect.data(), 1, expect.size(), out);
  fclose(out);
}

INSTANTIATE_TEST_SUITE_P(Images, IsoImageTable, ::testing::ValuesIn(imageCases()),
                         [](const ::testing::TestParamInfo<IsoImageCase>& info) {
                           return std::string(info.param.name);
                         });

// Names the builder refuses reach the stream that composed them: its attach
// fails rather than a file going missing from the medium.
TEST(IsoNameClash, RefusedNamesFailTheStreamsAttach) {
  struct Case {
    std::vector<std::wstring> names;
    bool attaches;
  } cases[] = {{{L"docs/Readme.txt", L"other/readme.txt"}, true},
               {{L"docs/Readme.txt", L"docs/README.TXT"}, false},
               {{L"docs/Readme.txt", L"DOCS/notes.txt"}, false},  // folders of one name
               {{L"boot", L"boot/loader.bin"}, false},
               {{L"a;1", L"a"}, true}};
  for (const Case& c : cases) {
    FakeDataSource source;
    for (const std::wstring& name : c.names) {
      FakeItem item;
      item.name = name;
      item.bytes = "data";
      source.items.push_back(item);
    }
    smart_ptr<CZSimpleFsBuilderIo> io;
    SimpleFsBuilderIoSource from = {&FakeDataSource::callback, &source, 0};
    ASSERT_TRUE(createSimpleFsBuilderIo(io, 0, from));
    smart_ptr<CZSimpleFsBuilder> iso;
    ASSERT_TRUE(createSimpleIsoBuilder(iso, 0, L"CLASH", L"VEvUzuvir", 0, 0, 0x13));
    EXPECT_EQ(io->attach(iso.get(), 0, 0xFFFFFFFFu), c.attaches) << narrow(c.names[1]);
  }
}

// An EFI boot image of more than 65,535 x 512 bytes, the most the El Torito
// count can describe: a FAT16 volume with the loader and 40 MiB of padding.
// Its entry gets the count 0, as xorriso gives it; the image builds, and
// the host steps compare with xorriso and boot it under OVMF.
TEST(IsoBootImage, EfiImagePastTheCountBuilds) {
  const std::string loader =
      readTestFile(std::string(SV_TESTDATA_DIR) + "/bootloaders/efi64/bootx64.efi");
  ASSERT_GT(loader.size(), 512u) << "boot loader fixture missing";
  const uint32_t padding = 40u << 20;
  smart_ptr<CZSimpleFsBuilder> fat;
  ASSERT_TRUE(createSimpleFatBuilder(fat, 0, 16, false, 512, L"BIGEFI", 0, 0, 0));
  ASSERT_TRUE(fat);
  ASSERT_GE(fat->addEntry(L"EFI/BOOT/BOOTX64.EFI", uint32_t(loader.size()), 0, 0, 0, nullptr,
                          CZSimpleFsBuilder::kNone, CZSimpleFsBuilder::kNone),
            0);
  ASSERT_GE(fat->addEntry(L"padding.bin", padding, 0, 0, 0, nullptr, CZSimpleFsBuilder::kNone,
                          CZSimpleFsBuilder::kNone),
            0);
  ASSERT_TRUE(fat->build());
  std::string efiImage, error;
  ASSERT_TRUE(writeLayoutToBytes(
      *fat,
      [&](const SimpleFsEntry& extent) {
        return std::wstring(extent.path.text) == L"EFI/BOOT/BOOTX64.EFI"
                   ? loader
                   : std::string(extent.size, '\0');
      },
      efiImage, error))
      << error;
  ASSERT_GT(efiImage.size(), 65535u * 512);

  smart_ptr<CZSimpleFsBuilder> iso;
  ASSERT_TRUE(createSimpleIsoBuilder(iso, 0, L"BIGEFI", L"VEvUzuvir", 0, 0, 0x13));
  ASSERT_GE(iso->addEntry(L"readme.txt", 5, 0, 0, 0, nullptr, CZSimpleFsBuilder::kNone,
                          CZSimpleFsBuilder::kNone),
            0);
  const int32_t efi = iso->addEntry(L"boot/efiboot.img", uint32_t(efiImage.size()), 0, 0, 0,
                                    nullptr, CZSimpleFsBuilder::kNone, CZSimpleFsBuilder::kNone);
  ASSERT_GE(efi, 0);
  ASSERT_TRUE(iso->setBootEntry(uint32_t(efi), kIsoBootEfi));
  ASSERT_TRUE(iso->build());

  const std::wstring folder = L"" SV_TESTDATA_DIR L"/isoboot";
  CreateDirectoryW(folder.c_str(), nullptr);
  ASSERT_TRUE(writeTestFile(folder + L"/bigefi.img", efiImage, 0));
  ASSERT_TRUE(writeLayoutToFile(
      *iso,
      [&](const SimpleFsEntry& extent) {
        return std::wstring(extent.path.text) == L"boot/efiboot.img" ? efiImage
                                                                     : std::string("hello");
      },
      narrow(folder + L"/bigefi.iso"), error))
      << error;
}

}  // namespace

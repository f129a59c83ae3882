// Images built in memory, written under SV_TESTDATA_DIR/zmconfig for the
// Linux side (tools/check-memory-images.py): the settings archive
// "zmconfig.bin" as the job builds it, a gzip cpio archive larger than one
// read, FAT12/16/32 and ISO images of a small tree with their source files,
// and settings kernel parameters with their name and data.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "base/format.h"
#include "base/text.h"
#include "fsimage/builder.h"
#include "mediacreator/bootconfig.h"
#include "mediacreator/jobsettings.h"
#include "support/test_files.h"

namespace {

// The empty wide literal in front makes the compiler join all the pieces into one wide string, so
// SV_TESTDATA_DIR must be a string literal, not a variable.
const std::wstring kFolder = L"" SV_TESTDATA_DIR L"/zmconfig";

// Converts char by char with no decoding, which suits the plain ASCII names used here.
std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// The explicit size keeps zero bytes inside binary images and lets an empty file be written.
bool writeBytes(const std::string& name, const void* data, size_t size) {
  return writeTestFile(kFolder + L"/" + wide(name),
                       std::string(static_cast<const char*>(data), size), 0);
}

bool writeArray(const std::string& name, const CADynArray<uint8_t>& bytes) {
  return writeBytes(name, bytes.getData(), bytes.getCount());
}

// The settings archive exactly as the job makes it from the settings text.
void writeSettingsArchive(uint32_t optionFlags, const std::string& fileName) {
  MediaSettings& settings = getMediaSettings();
  // buildMediaSettingsText takes no flags, so they reach it through the shared settings. The
  // earlier value goes back once the text is built, because later tests in the same process use
  // the same object.
  const uint32_t saved = settings.optionFlags;
  settings.optionFlags = optionFlags;
  ComponentBuffer text;
  text.clear();
  ASSERT_TRUE(buildMediaSettingsText(text));
  settings.optionFlags = saved;

  MemoryFile file = {};
  ASSERT_GT(formatPositional1(file.name, sizeof file.name, "etc/%1", FormatArg("solvira.cfg")), 0);
  EXPECT_STREQ(file.name, "etc/solvira.cfg");
  // The entry only points at the text's buffer, so the text is freed last, after the archive has
  // been built from it.
  file.data = text.data;
  file.size = text.size;
  CADynArray<uint8_t> archive;
  ASSERT_TRUE(buildImageInMemory(archive, &file, 1, kFsCpio, true));
  ASSERT_TRUE(writeArray(fileName, archive));
  freeComponentBuffer(text);
}

TEST(MemoryImages, SettingsArchives) {
  writeSettingsArchive(0, "zmconfig.bin");
  writeSettingsArchive(0x30, "zmconfig-raid3.bin");
}

struct TreeFile {
  const char* name;
  std::string bytes;
};

// The sizes cover edge cases: 513 is one byte more than 512, 200000 bytes need four reads of 64
// KiB (three full ones and 3392 bytes), and one file is empty.
std::vector<TreeFile> treeFiles() {
  return {{"etc/solvira.cfg", "lang_ids=en,de,fr,es,pt,ru,zh_CN,zh_HK,ja\n"},
          {"boot/readme.txt", patternBytes(3000, 1)},
          {"boot/deep/folder/leaf.bin", patternBytes(513, 2)},
          {"big.bin", patternBytes(200000, 3)},  // more than one 64 KiB read
          {"empty.dat", ""}};
}

// Each result borrows its data pointer from the strings in tree, so tree must outlive the result
// and stay unchanged; passing a temporary would leave the pointers dangling.
std::vector<MemoryFile> memoryFiles(const std::vector<TreeFile>& tree) {
  std::vector<MemoryFile> files(tree.size());
  for (size_t i = 0; i < tree.size(); ++i) {
    copyText(files[i].name, tree[i].name, sizeof files[i].name);
    files[i].data = tree[i].bytes.data();
    files[i].size = uint32_t(tree[i].bytes.size());
  }
  return files;
}

TEST(MemoryImages, ImagesOfATree) {
  const std::vector<TreeFile> tree = treeFiles();
  for (const TreeFile& file : tree)
    ASSERT_TRUE(writeBytes(std::string("tree.src/") + file.name, file.bytes.data(),
                           file.bytes.size()));
  const std::vector<MemoryFile> files = memoryFiles(tree);

  struct Image {
    const char* name;
    uint32_t type;
    bool gzip;
  };
  const Image images[] = {
      {"tree.cpio.gz", kFsCpio, true}, {"tree.cpio", kFsCpio, false},
      {"fat12.img", kFsFat12, false},  {"fat16.img", kFsFat16, false},
      {"fat32.img", kFsFat32, false},  {"tree.iso", kFsIso9660, false},
  };
  for (const Image& image : images) {
    SCOPED_TRACE(image.name);
    CADynArray<uint8_t> bytes;
    ASSERT_TRUE(buildImageInMemory(bytes, files.data(), uint32_t(files.size()), image.type,
                                   image.gzip));
    // The file big.bin alone has 200000 bytes, so a smaller image has lost contents. For the gzip
    // archive the limit also relies on the pattern bytes hardly compressing.
    ASSERT_GT(bytes.getCount(), 200000u);
    ASSERT_TRUE(writeArray(image.name, bytes));
  }
}

TEST(MemoryImages, ConfigKernelParameters) {
  struct Case {
    const char* name;
    std::string data;
    int32_t number;
  };
  const Case cases[] = {
      {"solvira.cfg", "lang_ids=en,de,fr,es,pt,ru,zh_CN,zh_HK,ja\n", -1},
      {"etc/network.cfg", patternBytes(5000, 4), 3},
      {"empty", "", 0},
      // Bytes that make every Base64 character likely, '-' and '_' among them.
      {"binary", patternBytes(777, 5), 42},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CADynArray<char> parameter;
    ASSERT_TRUE(buildConfigKernelParameter(c.name, c.data.data(), uint32_t(c.data.size()),
                                           c.number, parameter));
    // Files are numbered by case order, param-0 to param-3, because a parameter name may contain a
    // slash, as "etc/network.cfg" does.
    const std::string base = "param-" + std::to_string(index++);
    // The count includes the terminating zero, which is kept out of the file.
    ASSERT_TRUE(writeBytes(base + ".txt", parameter.getData(), parameter.getCount() - 1));
    ASSERT_TRUE(writeBytes(base + ".name", c.name, strlen(c.name)));
    ASSERT_TRUE(writeBytes(base + ".bin", c.data.data(), c.data.size()));
    // A negative number stands for none and gives an empty file, while 0 is a real number and is
    // written as "0".
    const std::string number = c.number >= 0 ? std::to_string(c.number) : "";
    ASSERT_TRUE(writeBytes(base + ".number", number.data(), number.size()));
  }
}

}  // namespace

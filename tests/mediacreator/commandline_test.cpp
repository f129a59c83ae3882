// The command-line scan, the argument list of the media switches and the
// extra files they add, run in-process over files in a scratch folder.
#include "mediacreator/commandline.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/text.h"
#include "mediacreator/jobsettings.h"
#include "platform/scratch_folder.h"

namespace {

// Each test feeds a line to scanCommandLine, or a path to addExtraPath, and then reads what that
// left in process-wide state: the mode, the two off switches, the media settings and the list of
// extra files. Where the outcome of a mode matters, runCommandLineMode follows the scan, since it
// works from the state the scan stored. Because that state outlives a single call, it has to be
// reset before each new line. The path tests add a small tree of real files, as extra files are
// looked up on disk.
std::string narrow(const wchar_t* text) {
  std::string out;
  for (; *text; ++text) out += char(*text);
  return out;
}

// Resets on both sides of a test: other suites in the same process read the same globals, so a
// flag left on here would change their results.
class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override { resetAll(); }
  void TearDown() override { resetAll(); }

  // Static and separate from SetUp, so that tests looping over several lines can also call it
  // between two scans.
  static void resetAll() {
    commandLineMode = kModeWizard;
    recorderSearchOff = false;
    removableListingOff = false;
    getMediaSettings().reset();
    clearExtraFiles();
  }

  // The extra files as "name <- source" lines, in order.
  static std::vector<std::string> extras() {
    std::vector<std::string> out;
    CADynArray<ExtraFile>& files = getExtraFiles();
    for (uint32_t i = 0; i < files.getCount(); ++i) {
      out.push_back(narrow(files.at(i)->targetName) + " <- " + narrow(files.at(i)->sourcePath));
    }
    return out;
  }
};

TEST_F(CommandLineTest, ScanTable) {
  struct Case {
    const char* line;
    uint32_t result;
    uint32_t mode;
    bool searchOff;
    bool listingOff;
    const char* target;
  };
  // 255 characters is the longest target accepted, 256 the first refused. The strings are named
  // locals because the table keeps only their c_str() pointers, which must stay valid through the
  // loop.
  const std::string target255(255, 't');
  const std::string target256(256, 't');
  const std::string line255 = "-mkiso:" + target255;
  const std::string line256 = "-mkiso:" + target256;
  // A media switch takes the rest of the line as its comma-separated list, so "-flash:off" after
  // "-mkiso:x.iso" becomes part of the target. Rows with such a switch expect both off flags set,
  // even after "-cd:on".
  const Case cases[] = {
      {"", 0, kModeWizard, false, false, ""},
      {"-cd:off", 0, kModeWizard, true, false, ""},
      {"/cd:off -cd:on", 0, kModeWizard, false, false, ""},
      {"-cd:offline", 0, kModeWizard, true, false, ""},  // compared by prefix
      {"-CD:OFF -Flash:off", 0, kModeWizard, false, false, ""},  // and case-sensitively
      {"-flash:off", 0, kModeWizard, false, true, ""},
      {"\t-cd:off\xA0-flash:off\x01", 0, kModeWizard, true, true, ""},  // every separator
      {"x-mkiso:a.iso - / -mkiso", 0, kModeWizard, false, false, ""},  // no switch among them
      {"-mkiso:x.iso", 0, kModeMakeIsoHidden, true, true, "x.iso"},
      {"/mkiso:x.iso", 0, kModeMakeIsoHidden, true, true, "x.iso"},
      {"-MKISO:x.iso", 0, kModeWizard, false, false, ""},
      {"-mkuefi:C:\\efi", 0, kModeMakeEfiFolder, true, true, "C:\\efi"},
      {"-makeiso:a b.iso", 0, kModeMakeIsoWizard, true, true, "a b.iso"},
      {"-cd:off -mkiso:x.iso -flash:off", 0, kModeMakeIsoHidden, true, true, "x.iso -flash:off"},
      {"-cd:on -mkiso:,,x.iso,", 0, kModeMakeIsoHidden, true, true, "x.iso"},
      {"-mkiso:", 0, kModeMakeIsoHidden, true, true, ""},
      {"-mkiso:,,,", 0, kModeMakeIsoHidden, true, true, ""},
      {"-mkiso: x.iso ", 0, kModeMakeIsoHidden, true, true, " x.iso "},  // items not trimmed
      {"-mkisomkiso:x.iso", 0, kModeWizard, false, false, ""},
      {line255.c_str(), 0, kModeMakeIsoHidden, true, true, target255.c_str()},
      // A cut target would name another file: refused instead.
      {line256.c_str(), 87, kModeMakeIsoHidden, true, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("line: ") + c.line);
    resetAll();
    EXPECT_EQ(scanCommandLine(c.line), c.result);
    EXPECT_EQ(commandLineMode, c.mode);
    EXPECT_EQ(recorderSearchOff, c.searchOff);
    EXPECT_EQ(removableListingOff, c.listingOff);
    EXPECT_STREQ(getMediaSettings().targetPath, c.target);
    // Empty items are dropped before the target is picked: ",,x.iso," yields the target "x.iso"
    // and no extra file.
    EXPECT_EQ(getExtraFiles().getCount(), 0u);
  }
}

// The scan accepts a media switch without a target and still sets the mode; only the run refuses
// it, with 87 (ERROR_INVALID_PARAMETER). The media type must still be kMediaNone then, so the
// refusal comes before a medium is set.
TEST_F(CommandLineTest, EmptyTargetEndsWithInvalidParameter) {
  for (const char* line : {"-mkiso:", "-mkiso:,,,", "-mkuefi:,"}) {
    resetAll();
    ASSERT_EQ(scanCommandLine(line), 0u) << line;
    EXPECT_EQ(runCommandLineMode(), 87u) << line;
    EXPECT_EQ(getMediaSettings().mediaType, kMediaNone) << line;
  }
}

TEST_F(CommandLineTest, ModesWithoutMediaSwitchGoToTheWizard) {
  ASSERT_EQ(scanCommandLine("-cd:off"), 0u);
  EXPECT_EQ(runCommandLineMode(), kRunWizard);
}

// Builds one file beside a nested tree. The folder "empty" must add nothing to a listing, and "c
// d.txt" has a blank to show that names are not split there.
class ExtraPathTest : public CommandLineTest {
 protected:
  ExtraPathTest() : folder_(L"cmdline") {
    writeFileW(folder_.child(L"readme.txt"), "read me");
    // Parents come before their children, since CreateDirectoryW creates only the last level of a
    // path.
    CreateDirectoryW(folder_.child(L"tree").c_str(), nullptr);
    CreateDirectoryW(folder_.child(L"tree\\sub").c_str(), nullptr);
    CreateDirectoryW(folder_.child(L"tree\\sub\\deeper").c_str(), nullptr);
    CreateDirectoryW(folder_.child(L"tree\\empty").c_str(), nullptr);
    writeFileW(folder_.child(L"tree\\a.txt"), "a");
    writeFileW(folder_.child(L"tree\\sub\\b.txt"), "bb");
    writeFileW(folder_.child(L"tree\\sub\\deeper\\c d.txt"), "ccc");
  }
  std::string path(const char* name) const { return folder_.narrowChild(name); }
  ScratchFolder folder_;
};

// The target name starts at the last separator and includes it, in the style it was typed; the
// source path is stored unchanged.
TEST_F(ExtraPathTest, FileGivenAloneKeepsItsSeparator) {
  const std::string backslashed = path("readme.txt");
  std::string slashed = backslashed;
  for (char& c : slashed) {
    if (c == '\\') c = '/';
  }
  ASSERT_TRUE(addExtraPath(backslashed.c_str(), -1));
  ASSERT_TRUE(addExtraPath(slashed.c_str(), -1));
  EXPECT_EQ(extras(), (std::vector<std::string>{"\\readme.txt <- " + backslashed,
                                                "/readme.txt <- " + slashed}));
  const ExtraFile& file = *getExtraFiles().at(0);
  EXPECT_EQ(file.size, 7u);
  WIN32_FILE_ATTRIBUTE_DATA data;
  ASSERT_TRUE(GetFileAttributesExA(backslashed.c_str(), GetFileExInfoStandard, &data));
  // The expected time is the two 32-bit halves of the FILETIME joined into one 64-bit value, high
  // half on top.
  EXPECT_EQ(file.modificationTime, (uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32) |
                                       data.ftLastWriteTime.dwLowDateTime);
}

TEST_F(ExtraPathTest, PathWithoutSeparatorIsTakenWhole) {
  // A bare name is resolved against the current directory, so the process has to stand in the
  // scratch folder for the file to be found.
  ASSERT_TRUE(SetCurrentDirectoryW(folder_.path().c_str()));
  EXPECT_TRUE(addExtraPath("readme.txt", -1));
  EXPECT_EQ(extras(), std::vector<std::string>{"readme.txt <- readme.txt"});
  // Windows does not delete a folder that is a process's current directory, so the test steps out
  // before the fixture goes away.
  SetCurrentDirectoryW(L"C:\\");
}

TEST_F(ExtraPathTest, FolderFilesAreNamedBelowTheFolder) {
  const std::string tree = path("tree");
  ASSERT_TRUE(addExtraPath(tree.c_str(), -1));
  std::vector<std::string> got = extras();
  // The order in which a folder search returns files is not guaranteed, so both sides are compared
  // sorted. Unlike a file given alone, these names have no leading separator.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{
                     "a.txt <- " + tree + "/a.txt",
                     "sub/b.txt <- " + tree + "/sub/b.txt",
                     "sub/deeper/c d.txt <- " + tree + "/sub/deeper/c d.txt",
                 }));
}

TEST_F(ExtraPathTest, ArgumentListAddsEveryItem) {
  const std::string line =
      "-mkiso:" + path("out.iso") + ",," + path("readme.txt") + "," + path("tree\\sub");
  ASSERT_EQ(scanCommandLine(line.c_str()), 0u);
  EXPECT_STREQ(getMediaSettings().targetPath, path("out.iso").c_str());
  std::vector<std::string> got = extras();
  // One file given by itself plus two found below "sub" make three; the doubled comma adds none.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], "\\readme.txt <- " + path("readme.txt"));
}

TEST_F(ExtraPathTest, MissingOrTooLongItemsEndWithFileNotFound) {
  const std::string missing = "-mkiso:" + path("out.iso") + "," + path("readme.txt") + "," +
                              path("none.txt") + "," + path("tree");
  EXPECT_EQ(scanCommandLine(missing.c_str()), 2u);
  // Items before the missing one stay; nothing after it is looked at.
  EXPECT_EQ(extras(), std::vector<std::string>{"\\readme.txt <- " + path("readme.txt")});

  resetAll();
  // An overlong item ends with the same 2 (ERROR_FILE_NOT_FOUND) as a missing one and leaves the
  // list empty.
  const std::string tooLong = "-mkiso:" + path("out.iso") + "," + std::string(512, 'x');
  EXPECT_EQ(scanCommandLine(tooLong.c_str()), 2u);
  EXPECT_FALSE(addExtraPath(path("none").c_str(), -1));
  EXPECT_FALSE(addExtraPath(nullptr, -1));
  EXPECT_EQ(getExtraFiles().getCount(), 0u);
}

// The scan accepts such a line and the run refuses it. The three spellings show that the
// comparison ignores case and resolves "..", so a plain text match would not be enough.
TEST_F(ExtraPathTest, TargetThatIsAnExtraFileIsRefused) {
  std::string upper = path("readme.txt");
  // toupper is undefined for negative values, which a plain char above 0x7F can be, hence the
  // cast.
  for (char& c : upper) c = char(toupper(static_cast<unsigned char>(c)));
  for (const std::string& target : {path("readme.txt"), upper, path("tree\\..\\readme.txt")}) {
    resetAll();
    const std::string line = "-mkiso:" + target + "," + path("readme.txt");
    ASSERT_EQ(scanCommandLine(line.c_str()), 0u) << line;
    EXPECT_EQ(runCommandLineMode(), 87u) << line;
  }
  // The unchanged content shows that the refusal came before the target was opened for writing.
  EXPECT_EQ(readFileW(folder_.child(L"readme.txt")), "read me");
}

}  // namespace

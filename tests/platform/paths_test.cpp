/*
 * Checks the path helpers, from pure text rules up to real files and links in scratch folders. The
 * text tests run tables of cases, many through both the UTF-16 and the 8-bit overloads, so that
 * the two cannot differ unnoticed. Results are Win32 error numbers: 0 for success, 2 for a missing
 * file, 80 for one that exists, 87 for a bad argument and 122 for a buffer that is too small. The
 * temporary-name tests swap in their own number source, which is process-wide and has to be taken
 * out again when the test ends. The reparse tests check the parser on bytes built by hand before
 * the link tests use the file system.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <condition_variable>
#include <cstring>
#include <cwctype>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "platform/file_internal.h"
#include "platform/scratch_folder.h"

namespace {

std::string narrow(const std::wstring& text) { return ScratchFolder::toNarrow(text); }

// --- Path kinds -----------------------------------------------------------------------------

TEST(PathKind, FormsAreRecognisedExactly) {
  struct Case {
    const wchar_t* path;
    PathKind kind;
  };
  const Case cases[] = {
      {L"", kPathRelative},
      {L"C:", kPathRelative},  // too short
      {L"C:\\", kPathDrive},
      {L"z:x", kPathDrive},
      {L"1:\\", kPathRelative},
      {L"@:\\", kPathRelative},
      {L"folder\\file", kPathRelative},
      {L"\\single", kPathRelative},
      {L"\\\\server\\share", kPathUnc},
      {L"\\\\?\\C:\\x", kPathExtended},
      {L"\\\\?\\UNC\\server\\share", kPathExtendedUnc},
      {L"\\\\?\\unc\\server\\share", kPathExtended},  // prefixes are case-sensitive
      {L"\\\\?\\Volume{01234567-89ab-cdef-0123-456789abcdef}\\", kPathVolumeName},
      {L"\\\\?\\volume{01234567-89ab-cdef-0123-456789abcdef}\\", kPathExtended},
      {L"\\\\.\\C:", kPathUnc},
      {L"//server/share", kPathRelative},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(getPathKind(c.path), c.kind) << narrow(c.path);
    // The temporary string from narrow lives until the end of the full expression, so the pointer
    // stays valid during the call.
    EXPECT_EQ(getPathKind(narrow(c.path).c_str()), c.kind) << narrow(c.path);
    EXPECT_EQ(hasPathKind(c.path), c.kind != kPathRelative);
    EXPECT_EQ(hasPathKind(narrow(c.path).c_str()), c.kind != kPathRelative);
  }
  // The cast picks the overload, as a bare nullptr would fit both the wide and the 8-bit one.
  EXPECT_FALSE(hasPathKind(static_cast<const wchar_t*>(nullptr)));
}

// --- Names ------------------------------------------------------------------------------------

TEST(Names, ReservedDosNames) {
  struct Case {
    const char* name;
    bool reserved;
  };
  // Case is ignored and what counts is the part before the first dot, so "prn.a.b" is reserved
  // while ".aux", with nothing before its dot, is not. com and lpt need exactly one digit after
  // them, and 0 is included: "com0" is reserved, "com", "comA" and "com10" are not.
  const Case cases[] = {
      {"aux", true},       {"CON", true},         {"Nul.txt", true},  {"prn.a.b", true},
      {"COM1.log", true},  {"com0", true},        {"lpt9", true},     {"LPT5.x", true},
      {"clock$", true},    {"CLOCK$.dat", true},  {"com10", false},   {"console", false},
      {"lpt", false},      {"auxx", false},       {"com", false},     {"comA", false},
      {"", false},         {".aux", false},       {"xaux", false},    {"clock", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isReservedDosName(c.name), c.reserved) << c.name;
    // Widening unit by unit is correct here because the names are plain ASCII.
    const std::wstring wide(c.name, c.name + strlen(c.name));
    EXPECT_EQ(isReservedDosName(wide.c_str()), c.reserved) << c.name;
  }
  // A counted name ends where its length says.
  EXPECT_TRUE(isReservedDosName("aux\\more", 3));
  // The first four units are "com7". Read to its terminator, the text would be the ordinary name
  // "com7xyz".
  EXPECT_TRUE(isReservedDosName(L"com7xyz", 4));
  EXPECT_FALSE(isReservedDosName(static_cast<const char*>(nullptr)));
}

// The result is a set of bits. 1 marks a separator, 2 a character that is refused, and 4 a dot or
// blank that needs care by its position; 8 joins the 4 when the posix rules are off. With posix
// on, ext4 refuses just the zero unit and treats just '/' as a separator. File system type 0 still
// refuses '?' under posix, so an unknown type gets no such freedom.
TEST(Names, CharacterClasses) {
  constexpr uint32_t kNtfs = 0x10, kExt4 = 0x32, kFat32 = 0x22;
  struct Case {
    wchar_t unit;
    uint32_t fsType;
    bool posix;
    uint32_t expected;
  };
  const Case cases[] = {
      {0, kNtfs, false, 2},     {0, kExt4, true, 2},       {1, kNtfs, false, 2},
      {31, kNtfs, false, 2},    {'"', kNtfs, false, 2},    {'*', kNtfs, false, 2},
      {'<', kNtfs, false, 2},   {'>', kNtfs, false, 2},    {'?', kNtfs, false, 2},
      {'|', kNtfs, false, 2},   {'.', kNtfs, false, 4 | 8}, {' ', kNtfs, false, 4 | 8},
      {'.', kNtfs, true, 4},    {' ', kFat32, true, 4},    {'/', kNtfs, false, 1},
      {':', kNtfs, false, 1},   {'\\', kNtfs, false, 1},   {'a', kNtfs, false, 0},
      {0xE9, kNtfs, false, 0},  {'/', kExt4, true, 1},     {'\\', kExt4, true, 0},
      {':', kExt4, true, 0},    {'*', kExt4, true, 0},     {'.', kExt4, true, 4},
      {' ', kExt4, true, 0},    {'.', kExt4, false, 4 | 8}, {'?', 0, true, 2},
      {'.', 0, true, 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classifyNameChar(c.unit, c.fsType, c.posix), c.expected)
        << static_cast<int>(c.unit) << " type " << c.fsType << " posix " << c.posix;
  }
  // The 8-bit form refuses every byte above 127 outside the posix rules.
  for (int byte = 128; byte < 256; ++byte) {
    // These bytes are negative where char is signed, so the class must not depend on the sign. The
    // UTF-16 form accepts 0xE9 on the same file system, as the table above shows.
    EXPECT_EQ(classifyNameChar(static_cast<char>(byte), kNtfs, false), 2u) << byte;
    EXPECT_EQ(classifyNameChar(static_cast<char>(byte), kExt4, true), 0u) << byte;
  }
  // 12 is 4 and 8 together, the same answer that the wide form gives for a dot.
  EXPECT_EQ(classifyNameChar('.', kNtfs, false), 12u);
}

// Combines the character classes, the reserved names and the rule about the last character. The
// posix flag lifts the ban on a dot at the end, even on NTFS. Reserved names become valid only
// when the type is also one such as ext3: "nul" on NTFS and "aux" on type 0 stay refused with
// posix on. Names made of nothing but dots and blanks fail, and so does the empty name.
TEST(Names, ValidFileNames) {
  constexpr uint32_t kNtfs = 0x10, kExt3 = 0x31, kIso = 0x60;
  struct Case {
    uint32_t fsType;
    bool posix;
    const char* name;
    bool valid;
  };
  const Case cases[] = {
      {kNtfs, false, "report.txt", true},  {kNtfs, false, "name.", false},
      {kNtfs, false, "name ", false},      {kNtfs, false, "...", false},
      {kNtfs, false, ". .", false},        {kNtfs, false, "what?", false},
      {kNtfs, false, "aux", false},        {kNtfs, false, "aux.txt", false},
      {kNtfs, false, "a/b", false},        {kNtfs, false, "c:d", false},
      {kNtfs, false, "", false},           {kNtfs, false, ".hidden", true},
      {kExt3, true, "name.", true},        {kExt3, true, "aux", true},
      {kExt3, true, "a/b", false},         {kExt3, true, "..", false},
      {kExt3, true, "what?", true},        {kExt3, false, "aux", false},
      {kExt3, false, "name.", false},      {kIso, false, "con", false},
      {0, true, "aux", false},             {0, true, "name.", true},
      {kNtfs, true, "name.", true},        {kNtfs, true, "nul", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isValidFileName(c.fsType, c.posix, c.name), c.valid)
        << c.name << " type " << c.fsType << " posix " << c.posix;
    // The wide form must give the same verdict for each row.
    const std::wstring wide(c.name, c.name + strlen(c.name));
    EXPECT_EQ(isValidFileName(c.fsType, c.posix, wide.c_str()), c.valid) << c.name;
  }
  EXPECT_TRUE(isValidFileName(kNtfs, false, "good.", 4));  // counted: "good"
  const uint32_t windowsTypes[] = {0x10, 0x18, 0x20, 0x21, 0x22, 0x23};
  for (uint32_t type : windowsTypes) EXPECT_TRUE(isWindowsFsType(type)) << type;
  // 0x11, 0x1F and 0x24 lie directly beside accepted values, so a test by range or by the upper
  // digit alone would let them in.
  const uint32_t otherTypes[] = {0, 0x11, 0x1F, 0x24, 0x30, 0x44, 0x51, 0x60, 0x70};
  for (uint32_t type : otherTypes) EXPECT_FALSE(isWindowsFsType(type)) << type;
}

// --- LongPath -------------------------------------------------------------------------------

std::wstring currentFolder() {
  wchar_t buffer[4096];
  GetCurrentDirectoryW(4096, buffer);
  return buffer;
}

TEST(LongPathForm, OnlyPathsThatNeedItGetThePrefix) {
  // Nineteen letters and a backslash, so 20 units. Thirteen of them and "end" make longTail 263
  // units long, which is more than MAX_PATH (260) even before a folder is put in front.
  const std::wstring twenty = L"abcdefghijklmnopqrs\\";
  const std::wstring longTail = twenty + twenty + twenty + twenty + twenty + twenty + twenty +
                                twenty + twenty + twenty + twenty + twenty + twenty + L"end";
  struct Case {
    std::wstring path;
    std::wstring expected;  // empty: borrowed unchanged
  };
  // Relative cases are resolved against the current folder of the process, so their expected text
  // has to be built at run time. A path that starts with a single backslash takes just the drive,
  // the first two units, such as "C:".
  const std::wstring cwd = currentFolder();
  const std::wstring drive = cwd.substr(0, 2);
  // The first path has 100 units and nothing unusual, so it is borrowed. A reserved name, or a dot
  // or blank at the end of a component, calls for the prefix wherever it stands, not just in the
  // last component. Under the prefix the system no longer converts slashes, so they have to become
  // backslashes first. ".." cannot climb above the root: C:\..\.. stays at C:\, and a UNC path
  // stays at its share.
  const Case cases[] = {
      {L"C:\\" + std::wstring(97, L'p'), L""},
      {L"C:/plain/forward/slashes", L""},
      {L"C:\\data\\COM1.txt\\x", L"\\\\?\\C:\\data\\COM1.txt\\x"},
      {L"C:\\data\\aux", L"\\\\?\\C:\\data\\aux"},
      {L"C:\\data\\dot.\\x", L"\\\\?\\C:\\data\\dot.\\x"},
      {L"C:/data/blank /x", L"\\\\?\\C:\\data\\blank \\x"},
      {L"C:\\" + longTail, L"\\\\?\\C:\\" + longTail},
      {L"C:/" + longTail, L"\\\\?\\C:\\" + longTail},
      {L"\\\\server\\share\\" + longTail, L"\\\\?\\UNC\\server\\share\\" + longTail},
      // "." and ".." are resolved before the prefix is put in front.
      {L"C:\\a\\.\\b\\..\\" + longTail, L"\\\\?\\C:\\a\\" + longTail},
      {L"C:\\..\\..\\" + longTail, L"\\\\?\\C:\\" + longTail},
      {L"\\\\server\\share\\..\\" + longTail, L"\\\\?\\UNC\\server\\share\\" + longTail},
      {L"C:\\x\\nul\\", L"\\\\?\\C:\\x\\nul\\"},
      // Relative paths become absolute.
      {longTail, L"\\\\?\\" + cwd + (cwd.back() == L'\\' ? L"" : L"\\") + longTail},
      {L"\\" + longTail, L"\\\\?\\" + drive + L"\\" + longTail},
      {L"name.", L"\\\\?\\" + cwd + (cwd.back() == L'\\' ? L"" : L"\\") + L"name."},
      // Already in the extended form: left alone.
      {L"\\\\?\\C:\\" + longTail + L"\\..", L""},
      // Device paths name devices, not files: left alone, whatever their
      // components look like and however long they are.
      {L"\\\\.\\X:", L""},
      {L"\\\\.\\E:\\", L""},
      {L"\\\\.\\PhysicalDrive0", L""},
      {L"\\\\.\\PhysicalDrive12", L""},
      {L"\\\\.\\COM1", L""},
      {L"//./X:", L""},
      {L"\\\\.\\X:\\" + longTail, L""},
      {L"\\\\?\\X:", L""},
      {L"\\\\?\\Volume{01234567-89ab-cdef-0123-456789abcdef}\\", L""},
      {L"\\\\?\\GLOBALROOT\\Device\\Harddisk0\\Partition1", L""},
      // A server name that begins with a dot makes no device path.
      {L"\\\\.name\\share\\aux", L"\\\\?\\UNC\\.name\\share\\aux"},
  };
  for (const Case& c : cases) {
    // The form may point into c.path, so the case has to outlive it.
    LongPath form(c.path.c_str());
    if (c.expected.empty()) {
      EXPECT_FALSE(form.owned) << narrow(c.path);
      // Compares addresses, not text: a borrowed form is the caller's own string, without a copy.
      EXPECT_EQ(form.text, c.path.c_str());
      EXPECT_EQ(form.length, static_cast<int32_t>(c.path.size()));
    } else {
      EXPECT_TRUE(form.owned) << narrow(c.path);
      // Stops here on null, since building a std::wstring from a null pointer is undefined.
      ASSERT_NE(form.text, nullptr);
      EXPECT_EQ(std::wstring(form.text), c.expected) << narrow(c.path);
      EXPECT_EQ(form.length, static_cast<int32_t>(c.expected.size()));
    }
  }
  // A counted path is judged by its count.
  const std::wstring withTail = L"C:\\ok\\aux";
  // Five units are "C:\ok". The "aux" behind them would call for the prefix, so a form that looked
  // past the count would come back owned.
  LongPath counted(withTail.c_str(), 5);
  EXPECT_FALSE(counted.owned);
  EXPECT_EQ(counted.length, 5);
  // A null path gives an empty form.
  LongPath none(nullptr);
  EXPECT_EQ(none.text, nullptr);
  EXPECT_EQ(none.length, 0);
}

// The server and share take 18 units and each "\folder" adds 7. The loop ends at the first length
// of 300 or more, which is 18 + 41 * 7 = 305.
TEST(LongPathForm, UncPathOfThreeHundredUnitsKeepsServerAndShare) {
  std::wstring path = L"\\\\fileserver\\media";
  while (path.size() < 300) path += L"\\folder";
  LongPath form(path.c_str());
  ASSERT_TRUE(form.owned);
  // The extended form replaces the two leading backslashes, so the comparison drops them with
  // substr(2). Keeping them would give a path with an empty server name.
  EXPECT_EQ(std::wstring(form.text), L"\\\\?\\UNC\\" + path.substr(2));
  EXPECT_EQ(getPathKind(form.text), kPathExtendedUnc);
}

// Without the prefix Windows strips a dot or blank at the end of a name, and may take con.txt for
// the console device. The test creates, examines and deletes such files through the prefixed form.
TEST(LongPathForm, NamesThatNeedThePrefixWorkOnDisk) {
  ScratchFolder folder(L"longpath");
  for (const wchar_t* name : {L"trailing.", L"blank ", L"con.txt"}) {
    const std::wstring path = folder.child(name);
    LongPath form(path.c_str());
    ASSERT_TRUE(form.owned) << narrow(name);
    {
      // The file object ends with this block, before the size is read and the file is deleted.
      OsFile file(form.text, kOpenWrite | kOpenCreate);
      ASSERT_TRUE(file.isOpen()) << narrow(name) << " " << file.lastError();
      EXPECT_EQ(file.write("x", 1), 1u);
    }
    FileInfo info;
    EXPECT_EQ(statPath(form.text, &info), 0u) << narrow(name);
    EXPECT_EQ(info.size, 1u);
    EXPECT_EQ(deleteFile(form.text), 0u);
    // Error 2 shows that the delete reached the file with the odd name and not one with a trimmed
    // name.
    EXPECT_EQ(statPath(form.text), 2u);
  }
}

// The format string is 8-bit while the output is UTF-16. The result counts the units without the
// terminator: \\.\E: has 6. A null format gives 0.
TEST(Formatting, EightBitFormatIntoUtf16) {
  wchar_t buffer[16];
  EXPECT_EQ(formatPositional1(buffer, 16, "\\\\.\\%1:", FormatArg(L'E')), 6);
  EXPECT_STREQ(buffer, L"\\\\.\\E:");
  EXPECT_EQ(formatPositional1(buffer, 16, static_cast<const char*>(nullptr), FormatArg(L'E')), 0);
}

// --- Temporary folder and names ----------------------------------------------------------

template <typename CharT>
bool isHexName(const std::basic_string<CharT>& digits) {
  // Eight digits hold a 32-bit number with its leading zeros, such as 000000ab. Capital digits are
  // refused.
  if (digits.size() != 8) return false;
  for (CharT c : digits) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// True only for an existing file, not a folder. The size comes in two 32-bit halves and both must
// be zero.
bool isEmptyFile(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  return GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) &&
         !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && data.nFileSizeLow == 0 &&
         data.nFileSizeHigh == 0;
}

TEST(TempNames, DefaultNameIsFolderSeparatorHexDigitsAndExtension) {
  ScratchFolder folder(L"tmpname");
  std::set<std::wstring> seen;
  // The three spellings of the folder must give names of the same length: a separator is added
  // when there is none, and one that is there, of either kind, is kept and not doubled.
  for (const std::wstring& base : {folder.path(), folder.path() + L"\\", folder.path() + L"/"}) {
    wchar_t buffer[MAX_PATH];
    ASSERT_TRUE(findFreeTempName(base.c_str(), buffer, MAX_PATH));
    const std::wstring name = buffer;
    const size_t expectedFolder = folder.path().size() + 1;
    // Twelve units follow the separator: 8 digits and the 4 of ".tmp".
    ASSERT_EQ(name.size(), expectedFolder + 12) << narrow(name);
    EXPECT_EQ(name.substr(0, folder.path().size()), folder.path());
    EXPECT_TRUE(name[folder.path().size()] == L'\\' || name[folder.path().size()] == L'/');
    EXPECT_TRUE(isHexName(name.substr(expectedFolder, 8))) << narrow(name);
    EXPECT_EQ(name.substr(expectedFolder + 8), L".tmp");
    // The name is taken: an empty file of that name exists.
    EXPECT_TRUE(isEmptyFile(name)) << narrow(name);
    // Just the part behind the folder goes into the set, so different separators cannot make equal
    // names look distinct.
    seen.insert(name.substr(expectedFolder));
  }
  EXPECT_EQ(seen.size(), 3u);  // random names

  char narrowBuffer[MAX_PATH];
  ASSERT_TRUE(findFreeTempName(folder.narrow().c_str(), narrowBuffer, MAX_PATH, textConvAnsi,
                               ".dmp", "crash"));
  const std::string name = narrowBuffer;
  // Behind the separator come 5 units of prefix, 8 digits and the extension, hence the offsets 5
  // and 13.
  const size_t start = folder.narrow().size() + 1;
  EXPECT_EQ(name.substr(start, 5), "crash");
  EXPECT_TRUE(isHexName(name.substr(start + 5, 8))) << name;
  EXPECT_EQ(name.substr(start + 13), ".dmp");
  EXPECT_TRUE(isEmptyFile(folder.path() + L"\\" + std::wstring(name.begin() + start, name.end())));

  // Without a folder the name stands alone, in the current folder.
  wchar_t previous[MAX_PATH];
  // The current folder belongs to the whole process. It is saved here and put back before the next
  // ASSERT can leave the test, so later tests and the removal of the scratch folder are not
  // affected.
  ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, previous), 0u);
  ASSERT_TRUE(SetCurrentDirectoryW(folder.path().c_str()));
  wchar_t bare[32];
  const bool found = findFreeTempName(static_cast<const wchar_t*>(nullptr), bare, 32);
  SetCurrentDirectoryW(previous);
  ASSERT_TRUE(found);
  EXPECT_EQ(wcslen(bare), 12u);
  EXPECT_TRUE(isHexName(std::wstring(bare, 8)));
  EXPECT_TRUE(isEmptyFile(folder.child(bare)));
}

TEST(TempNames, WholeNameIsCountedBeforeWriting) {
  ScratchFolder scratch(L"tmpcount");
  const std::wstring folder = scratch.path();  // no separator at its end
  // folder + '\' + prefix "ab" + 8 digits + ".ext" + terminator
  const uint32_t needed = static_cast<uint32_t>(folder.size()) + 1 + 2 + 8 + 4 + 1;
  // The sizes run from roomy through the exact fit to one unit too few, and then down to where the
  // extension, the digits and the folder itself no longer fit.
  for (uint32_t capacity : {needed + 3, needed, needed - 1, needed - 4, needed - 8,
                            static_cast<uint32_t>(folder.size()) + 1, 3u, 2u}) {
    // Eight extra units behind the stated capacity serve as a guard; the loop at the end finds any
    // write into them.
    std::vector<wchar_t> buffer(capacity + 8, L'#');
    const bool found = findFreeTempName(folder.c_str(), buffer.data(), capacity, textConvAnsi,
                                        L".ext", L"ab");
    EXPECT_EQ(found, capacity >= needed) << capacity;
    if (found) {
      EXPECT_EQ(wcslen(buffer.data()), needed - 1);
      EXPECT_TRUE(isEmptyFile(buffer.data()));
    } else if (capacity > 2) {
      // After a failure the buffer is either emptied or untouched. Part of a name must not be left
      // in it, as a caller could take that for a path.
      EXPECT_TRUE(buffer[0] == 0 || buffer[0] == L'#') << capacity;
    }
    for (uint32_t i = capacity; i < capacity + 8; ++i) {
      ASSERT_EQ(buffer[i], L'#') << "capacity " << capacity << " overran at " << i;
    }
  }
  char small[4] = {'#', '#', '#', '#'};
  // A capacity of 2 is refused before anything is written, so the first mark survives.
  EXPECT_FALSE(findFreeTempName("C:\\x", small, 2));
  EXPECT_EQ(small[0], '#');
  EXPECT_FALSE(findFreeTempName("", static_cast<char*>(nullptr), 100));
}

// Numbers that a test hands out in place of the random ones.
std::vector<uint32_t> scriptedNumbers;
size_t scriptedCalls = 0;
// Hands out the list in order and starts again at its end, so {1, 2} gives 1, 2, 1, 2 and so on.
// The list must not be empty, since its size is the divisor. scriptedCalls counts the draws, which
// tells the test how many names were tried.
uint32_t nextScriptedNumber() {
  const uint32_t number = scriptedNumbers[scriptedCalls % scriptedNumbers.size()];
  ++scriptedCalls;
  return number;
}

// Installs a number source for one scope.
class TempNumbers {
 public:
  explicit TempNumbers(TempNameNumberSource source) { setTempNameNumberSourceForTest(source); }
  // Runs on an early return from a failed ASSERT too, so the scripted source cannot stay in place
  // for later tests.
  ~TempNumbers() { setTempNameNumberSourceForTest(nullptr); }
  // A copy would take the source out at its own end, while the first object still needed it.
  TempNumbers(const TempNumbers&) = delete;
  TempNumbers& operator=(const TempNumbers&) = delete;
};

// Names already taken, by a file or by a folder, are passed over; a search
// that finds every name taken, or cannot create any, gives up.
TEST(TempNames, TakenNamesArePassedOverAndOtherFailuresEndTheSearch) {
  ScratchFolder folder(L"tmptaken");
  // These two entries occupy the names for the numbers 1 and 2, one as a file and the other as a
  // folder.
  ASSERT_TRUE(writeFileW(folder.child(L"00000001.tmp"), "a file"));
  ASSERT_TRUE(CreateDirectoryW(folder.child(L"00000002.tmp").c_str(), nullptr));
  TempNumbers numbers(nextScriptedNumber);
  struct Case {
    const char* name;
    std::vector<uint32_t> numbers;
    bool folder;
    std::wstring in;
    std::wstring expected;  // empty: the search fails
    // Expected number of draws. A taken name costs one draw and the search goes on, up to 256; any
    // other failure, such as a missing folder, ends it after the first.
    size_t calls;
  };
  const std::wstring missing = folder.child(L"missing");
  // In the first row 1 meets the file, 2 meets the folder and 0xab is free, which makes 3 draws.
  // The second row meets the folder first. Both kinds of search must pass over both kinds of
  // entry.
  const Case cases[] = {
      {"file beyond a file and a folder", {1, 2, 0xab}, false, folder.path(),
       folder.child(L"000000ab.tmp"), 3},
      {"folder beyond a file and a folder", {2, 1, 0xcd}, true, folder.path(),
       folder.child(L"000000cd.tmp"), 3},
      {"every name taken", {1, 2}, false, folder.path(), L"", 256},
      {"every folder name taken", {2}, true, folder.path(), L"", 256},
      {"no such folder", {7}, false, missing, L"", 1},
      {"no such parent", {7}, true, missing, L"", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The list and the counter are global, so each case sets them before its search; otherwise it
    // would start in the middle of the list and count the earlier draws too.
    scriptedNumbers = c.numbers;
    scriptedCalls = 0;
    wchar_t buffer[MAX_PATH];
    const bool found = c.folder ? findFreeTempFolder(c.in.c_str(), buffer, MAX_PATH)
                                : findFreeTempName(c.in.c_str(), buffer, MAX_PATH);
    EXPECT_EQ(found, !c.expected.empty());
    EXPECT_EQ(scriptedCalls, c.calls);
    if (c.expected.empty()) {
      // A failed search leaves an empty string, not the last name it tried.
      EXPECT_EQ(buffer[0], 0);
      continue;
    }
    EXPECT_EQ(std::wstring(buffer), c.expected);
    const DWORD attributes = GetFileAttributesW(c.expected.c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0, c.folder);
  }
  // What was there before is untouched.
  EXPECT_EQ(readFileW(folder.child(L"00000001.tmp")), "a file");
  // A missing parent is reported as a failure and is not created on the way.
  EXPECT_FALSE(existsW(missing));

  // The 8-bit forms alike.
  scriptedNumbers = {1, 0xef};
  scriptedCalls = 0;
  char narrowBuffer[MAX_PATH];
  ASSERT_TRUE(findFreeTempFolder(folder.narrow().c_str(), narrowBuffer, MAX_PATH));
  EXPECT_EQ(std::string(narrowBuffer), folder.narrowChild("000000ef.tmp"));
  EXPECT_TRUE(GetFileAttributesA(narrowBuffer) & FILE_ATTRIBUTE_DIRECTORY);
}

// Where the threads meet between steps. Without a futex, libstdc++ 12's
// std::barrier waits through its shared atomic-wait pool; this run hung
// twice under load with its threads meeting there. A mutex and a condition
// variable wait on the system's own objects.
class MeetingPoint {
 public:
  // count is the number of threads that meet. With fewer arrivals the others would wait forever.
  explicit MeetingPoint(int count) : count_(count) {}
  // The last thread to arrive starts a new generation and wakes the others. With six threads, five
  // wait in generation 0 until the sixth raises it to 1.
  void arriveAndWait() {
    std::unique_lock<std::mutex> lock(mutex_);
    const unsigned generation = generation_;
    if (++arrived_ == count_) {
      // The count goes back to zero under the mutex, before any thread can arrive for the next
      // meeting, so the object can be used again at once.
      arrived_ = 0;
      ++generation_;
      everyone_.notify_all();
      return;
    }
    // Waiting for a change of generation, and not for a count, withstands spurious wakeups. It
    // also holds when a fast thread is already in the next meeting and has raised arrived_ again.
    everyone_.wait(lock, [&] { return generation_ != generation; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable everyone_;
  const int count_;
  int arrived_ = 0;
  unsigned generation_ = 0;
};

// Every thread draws the same numbers in the same order, as two callers
// whose random numbers met would: 0, 1, 2, ...
thread_local uint32_t nextRaceNumber = 0;
// thread_local starts each new thread at 0. All six therefore try 00000000.tmp first; one creates
// it and the others must move on to the next number.
uint32_t sameNumbersInEveryThread() { return nextRaceNumber++; }

// Threads ask for temporary names at once, and only then, all together,
// open them and write them the way callers do. A name handed to two threads
// would have two writers, and one thread would read back another's bytes.
TEST(TempNames, ThreadsAskingAtOnceNeverGetOneName) {
  ScratchFolder folder(L"tmprace");
  TempNumbers numbers(sameNumbersInEveryThread);
  constexpr int kThreads = 6;
  constexpr int kRounds = 12;
  // Each thread writes only to the element with its own index, so no lock is needed. Both vectors
  // have their full size before the first thread starts and do not move.
  std::vector<std::vector<std::wstring>> names(kThreads);
  std::vector<int> failures(kThreads, 0);
  MeetingPoint meet(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        wchar_t buffer[MAX_PATH];
        char narrowBuffer[MAX_PATH];
        bool found;
        std::wstring name;
        // Half the threads use the 8-bit form.
        if (t % 2 == 0) {
          found = findFreeTempName(folder.path().c_str(), buffer, MAX_PATH);
          name = buffer;
        } else {
          found = findFreeTempName(folder.narrow().c_str(), narrowBuffer, MAX_PATH);
          name = std::wstring(narrowBuffer, narrowBuffer + strlen(narrowBuffer));
        }
        // Failures are counted, not asserted. A thread that left early would miss the meetings
        // below, and the others would wait for it forever.
        if (!found) ++failures[t];
        // Nobody opens a name until all threads have theirs. If the function merely looked for a
        // free name without creating it, two threads could hold the same one at this point.
        meet.arriveAndWait();
        const std::string mine = "thread " + std::to_string(t) + " round " +
                                 std::to_string(round);
        // Sharing for writing lets a second writer in, so a name given out twice shows up as wrong
        // contents and not just as a failed open. CREATE_ALWAYS replaces the empty file that the
        // search left.
        HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD written = 0;
        if (file != INVALID_HANDLE_VALUE) {
          WriteFile(file, mine.data(), DWORD(mine.size()), &written, nullptr);
          CloseHandle(file);
        }
        // All threads have written and closed their files before the first one reads.
        meet.arriveAndWait();
        if (readFileW(name) != mine) ++failures[t];
        names[t].push_back(name);
      }
    });
  }
  // The results are read after the join, when no thread can change them any more.
  for (std::thread& thread : threads) thread.join();
  std::set<std::wstring> distinct;
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(failures[t], 0) << "thread " << t;
    distinct.insert(names[t].begin(), names[t].end());
  }
  // Six threads with twelve rounds make 72 names, all different. A thread draws the next number
  // only after the last one was taken, so the numbers stay below 72 and no search comes near its
  // limit of 256 tries.
  EXPECT_EQ(distinct.size(), size_t(kThreads * kRounds));
}

// Goes through the real temporary folder of the system, and removes both the file and the folder
// it made there.
TEST(TempNames, TemporaryFolderCreatedAndRemoved) {
  wchar_t temp[MAX_PATH];
  ASSERT_EQ(getTempDir(temp, MAX_PATH), 0u);
  wchar_t name[MAX_PATH];
  ASSERT_TRUE(findFreeTempFolder(temp, name, MAX_PATH));
  FileInfo info;
  ASSERT_EQ(statPath(name, &info), 0u);
  EXPECT_TRUE(info.flags & kFileInfoDirectory);
  // A name already taken is never offered again.
  wchar_t other[MAX_PATH];
  ASSERT_TRUE(findFreeTempName(temp, other, MAX_PATH));
  EXPECT_STRNE(other, name);
  EXPECT_EQ(deleteFile(other), 0u);
  EXPECT_EQ(removeDirectory(name), 0u);
  EXPECT_EQ(statPath(name), 2u);
}

// The reference comes straight from the system, in both forms, since the two may differ in length.
TEST(TempDir, MatchesTheSystemAndFailsWhenItDoesNotFit) {
  wchar_t reference[MAX_PATH + 1];
  // On success the length leaves out the terminator. For "C:\Temp\" it is 8, so a capacity of 9
  // fits and 8 does not.
  const uint32_t length = GetTempPathW(MAX_PATH + 1, reference);
  ASSERT_GT(length, 0u);
  ASSERT_EQ(reference[length - 1], L'\\');
  char narrowReference[MAX_PATH + 1];
  ASSERT_GT(GetTempPathA(MAX_PATH + 1, narrowReference), 0u);
  for (uint32_t capacity : {length + 4, length + 1, length, length - 1, 3u}) {
    std::vector<wchar_t> buffer(capacity + 8, L'#');
    const uint32_t result = getTempDir(buffer.data(), capacity);
    if (capacity > length) {
      EXPECT_EQ(result, 0u);
      EXPECT_STREQ(buffer.data(), reference);
    } else {
      EXPECT_EQ(result, 122u) << capacity;
      // The buffer is emptied when the path does not fit, so no cut path can be used by mistake.
      EXPECT_EQ(buffer[0], 0);
    }
    for (uint32_t i = capacity; i < capacity + 8; ++i) ASSERT_EQ(buffer[i], L'#') << capacity;

    std::vector<char> narrowBuffer(capacity + 8, '#');
    const uint32_t narrowResult = getTempDir(narrowBuffer.data(), capacity);
    // The 8-bit text is measured by itself, as a character may take a different number of bytes
    // than UTF-16 units.
    EXPECT_EQ(narrowResult == 0, capacity > strlen(narrowReference)) << capacity;
    if (narrowResult == 0) {
      EXPECT_STREQ(narrowBuffer.data(), narrowReference);
    }
    for (uint32_t i = capacity; i < capacity + 8; ++i) ASSERT_EQ(narrowBuffer[i], '#');
  }
  wchar_t tiny[2];
  // A capacity of 2 cannot hold even a drive and counts as a bad argument, 87. The capacity of 3
  // tried above is accepted as an argument and fails with 122.
  EXPECT_EQ(getTempDir(tiny, 2), 87u);
  EXPECT_EQ(getTempDir(static_cast<char*>(nullptr), 100), 87u);
}

TEST(Environment, VariablesThatFitAndThoseThatDoNot) {
  ASSERT_TRUE(SetEnvironmentVariableW(L"SV_PATHS_TEST", L"value-1234"));
  wchar_t buffer[32];
  EXPECT_TRUE(getEnvironmentVariable(L"SV_PATHS_TEST", buffer, 32));
  EXPECT_STREQ(buffer, L"value-1234");
  // The value has 10 units, so 11 is the smallest capacity that holds it with its terminator.
  EXPECT_TRUE(getEnvironmentVariable(L"SV_PATHS_TEST", buffer, 11));
  wmemset(buffer, L'#', 32);
  EXPECT_FALSE(getEnvironmentVariable(L"SV_PATHS_TEST", buffer, 10));
  EXPECT_EQ(buffer[0], 0);
  // Index 10 is the first unit beyond the stated capacity and must keep its mark.
  EXPECT_EQ(buffer[10], L'#');
  char narrowBuffer[32];
  EXPECT_TRUE(getEnvironmentVariable("SV_PATHS_TEST", narrowBuffer, 32));
  EXPECT_STREQ(narrowBuffer, "value-1234");
  EXPECT_FALSE(getEnvironmentVariable("SV_PATHS_TEST", narrowBuffer, 5));
  EXPECT_FALSE(getEnvironmentVariable(L"SV_PATHS_UNSET_VARIABLE", buffer, 32));
  EXPECT_FALSE(getEnvironmentVariable(L"", buffer, 32));
  EXPECT_FALSE(getEnvironmentVariable(L"SV_PATHS_TEST", static_cast<wchar_t*>(nullptr), 32));
  EXPECT_FALSE(getEnvironmentVariable(L"SV_PATHS_TEST", buffer, 0));
  // A null value deletes the variable, so it does not stay in the environment of later tests.
  SetEnvironmentVariableW(L"SV_PATHS_TEST", nullptr);
}

// --- Reparse data ---------------------------------------------------------------------------

// Reparse data laid out as the system returns it, written field by field.
std::vector<uint8_t> reparseData(uint32_t tag, const std::wstring& substitute,
                                 const std::wstring& print, int32_t lengthAdjust = 0) {
  // Symbolic links carry an extra 4-byte flags field that mount points lack, so their names begin
  // at byte 20 and not at byte 16.
  const bool symlink = tag == 0xA000000C;
  std::vector<uint8_t> bytes;
  // Writes the lowest byte first, as Windows stores numbers: put(12, 2) gives the bytes 0C 00.
  auto put = [&bytes](uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
  };
  const uint32_t substituteBytes = static_cast<uint32_t>(substitute.size() * 2);
  const uint32_t printBytes = static_cast<uint32_t>(print.size() * 2);
  put(tag, 4);
  // The length leaves out the 8 bytes of tag, length and reserved field. It counts the 8 or 12
  // bytes of fixed fields, both names and 4 bytes for their two terminators.
  put((symlink ? 12 : 8) + substituteBytes + printBytes + 4, 2);
  put(0, 2);
  put(0, 2);
  // lengthAdjust falsifies just this recorded length; the offsets and the names behind it stay
  // correct.
  put(substituteBytes + lengthAdjust, 2);
  // The second name starts behind the first and its 2-byte terminator.
  put(substituteBytes + 2, 2);
  put(printBytes, 2);
  if (symlink) put(symlink && substitute.rfind(L"\\??\\", 0) != 0 ? 1 : 0, 4);
  for (wchar_t unit : substitute) put(unit, 2);
  put(0, 2);
  for (wchar_t unit : print) put(unit, 2);
  put(0, 2);
  return bytes;
}

TEST(ReparseData, TargetsAndKinds) {
  const uint32_t kSymlink = 0xA000000C, kMount = 0xA0000003;
  const std::wstring volume = L"Volume{01234567-89ab-cdef-0123-456789abcdef}\\";
  struct Case {
    uint32_t tag;
    std::wstring substitute;
    uint32_t result;
    std::wstring target;
    uint32_t kind;
  };
  const Case cases[] = {
      {kSymlink, L"\\??\\C:\\target\\file", 0, L"C:\\target\\file", 1 | 0x40},
      {kSymlink, L"relative\\file", 0, L"relative\\file", 1 | 0x80},
      {kSymlink, L"..\\up", 0, L"..\\up", 1 | 0x80},
      {kSymlink, L"\\??\\UNC\\server\\share\\dir", 0, L"\\\\server\\share\\dir", 1 | 0x40},
      {kMount, L"\\??\\UNC\\server\\share", 0, L"\\\\server\\share", 2 | 0x40},
      {kMount, L"\\??\\C:\\folder", 0, L"C:\\folder", 2 | 0x40},
      {kMount, L"\\??\\" + volume, 0, L"\\\\?\\" + volume, 3 | 0x40},
      {kSymlink, L"\\??\\" + volume, 0, L"\\\\?\\" + volume, 3 | 0x40},
      {kMount, L"\\??\\", 0, L"\\??\\", 2 | 0x40},  // nothing after the prefix: kept
      {kMount, L"\\??\\Volume", 0, L"Volume", 2 | 0x40},  // no more than the word
      {0x80000017, L"\\??\\C:\\x", 87, L"", 0},
  };
  for (const Case& c : cases) {
    const auto bytes = reparseData(c.tag, c.substitute, L"print");
    wchar_t target[128];
    // A value that no case expects, so the test sees that kind is set on failure as well.
    uint32_t kind = 99;
    EXPECT_EQ(parseReparseData(bytes.data(), static_cast<uint32_t>(bytes.size()), target, 128,
                               &kind),
              c.result)
        << narrow(c.substitute);
    EXPECT_EQ(kind, c.kind) << narrow(c.substitute);
    // The target is compared after success alone; for a refused tag just the error and the kind
    // are checked.
    if (c.result == 0) {
      EXPECT_EQ(std::wstring(target), c.target);
    }
  }
}

TEST(ReparseData, DamagedDataAndSmallBuffers) {
  const auto good = reparseData(0xA000000C, L"\\??\\C:\\abc", L"C:\\abc");
  wchar_t target[64];
  uint32_t kind = 0;
  // Cut anywhere inside the name: refused.
  for (uint32_t size : {0u, 7u, 8u, 19u, 21u, 27u}) {
    EXPECT_EQ(parseReparseData(good.data(), size, target, 64, &kind), 87u) << size;
    EXPECT_EQ(kind, 0u);
  }
  // A link without a target is refused, although its layout is correct.
  const auto empty = reparseData(0xA000000C, L"", L"");
  EXPECT_EQ(parseReparseData(empty.data(), static_cast<uint32_t>(empty.size()), target, 64,
                             &kind),
            87u);
  // The recorded length is 20 + 400 = 420 bytes, while the data has 40 in all. Trusting it would
  // read far past the end.
  const auto overlong = reparseData(0xA0000003, L"\\??\\C:\\abc", L"", 400);
  EXPECT_EQ(parseReparseData(overlong.data(), static_cast<uint32_t>(overlong.size()), target, 64,
                             &kind),
            87u);
  // "C:\abc" needs 7 units.
  wchar_t small[8];
  wmemset(small, L'#', 8);
  // Six units would hold the text but not its terminator, and the unit behind them must stay
  // untouched.
  EXPECT_EQ(parseReparseData(good.data(), static_cast<uint32_t>(good.size()), small, 6, &kind),
            122u);
  EXPECT_EQ(small[6], L'#');
  EXPECT_EQ(parseReparseData(good.data(), static_cast<uint32_t>(good.size()), small, 7, &kind),
            0u);
  EXPECT_STREQ(small, L"C:\\abc");
  const auto unc = reparseData(0xA0000003, L"\\??\\UNC\\s\\t", L"");
  EXPECT_EQ(parseReparseData(unc.data(), static_cast<uint32_t>(unc.size()), small, 5, &kind),
            122u);
  EXPECT_EQ(parseReparseData(unc.data(), static_cast<uint32_t>(unc.size()), small, 6, &kind), 0u);
  EXPECT_STREQ(small, L"\\\\s\\t");
}

TEST(ReparseData, MountPointDataMatchesTheSystemLayout) {
  const std::wstring substitute = L"\\??\\C:\\target dir";
  const std::wstring print = L"C:\\target dir";
  const auto expected = reparseData(0xA0000003, substitute, print);
  // Sixteen bytes more than needed, filled with a mark, show whether the function writes past the
  // size it returns.
  std::vector<uint8_t> built(expected.size() + 16, 0xEE);
  EXPECT_EQ(buildMountPointData(substitute.c_str(), print.c_str(), built.data(),
                                static_cast<uint32_t>(built.size())),
            expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), built.begin()));
  EXPECT_EQ(built[expected.size()], 0xEE);
  // Exactly the size fits; one byte less does not.
  EXPECT_EQ(buildMountPointData(substitute.c_str(), print.c_str(), built.data(),
                                static_cast<uint32_t>(expected.size())),
            expected.size());
  EXPECT_EQ(buildMountPointData(substitute.c_str(), print.c_str(), built.data(),
                                static_cast<uint32_t>(expected.size() - 1)),
            0u);
  EXPECT_EQ(buildMountPointData(L"", print.c_str(), built.data(), 1000), 0u);
  // Data beyond 16,384 bytes is refused.
  const std::wstring huge(8200, L'x');
  std::vector<uint8_t> room(40000);
  EXPECT_EQ(buildMountPointData(huge.c_str(), L"", room.data(), 40000), 0u);
}

// --- Links on disk ----------------------------------------------------------------------------

class LinkTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so every link test starts with its own folder
  // holding one file and one subfolder.
  LinkTest() : folder_(L"links") {
    writeFileW(folder_.child(L"file.txt"), "linked content");
    CreateDirectoryW(folder_.child(L"dir").c_str(), nullptr);
  }
  ScratchFolder folder_;
};

TEST_F(LinkTest, ArgumentsAndPlainEntries) {
  wchar_t target[64];
  uint32_t kind = 99;
  // An empty path is refused, and kind is still cleared from 99 to 0.
  EXPECT_EQ(readReparsePoint(L"", target, 64, &kind), 87u);
  EXPECT_EQ(kind, 0u);
  EXPECT_EQ(readReparsePoint(folder_.child(L"file.txt").c_str(), target, 0, &kind), 87u);
  // A plain file or a missing one is no link.
  EXPECT_NE(readReparsePoint(folder_.child(L"file.txt").c_str(), target, 64, &kind), 0u);
  EXPECT_NE(readReparsePoint(folder_.child(L"none").c_str(), target, 64, &kind), 0u);
  char narrowTarget[64];
  EXPECT_NE(readReparsePoint(folder_.narrowChild("dir").c_str(), narrowTarget, 64, &kind), 0u);

  EXPECT_EQ(createLink(L"", folder_.child(L"l").c_str(), 0), 87u);
  EXPECT_EQ(createLink(folder_.child(L"file.txt").c_str(), L"", 0), 87u);
  // A symbolic link whose target type cannot be found.
  EXPECT_EQ(createLink(folder_.child(L"none").c_str(), folder_.child(L"l").c_str(),
                       kLinkSymbolic),
            87u);
  // A junction never points at a file; a volume mount point needs a volume.
  EXPECT_EQ(createLink(folder_.child(L"file.txt").c_str(), folder_.child(L"j").c_str(),
                       kLinkJunction | kLinkTargetFile),
            87u);
  EXPECT_EQ(createLink(folder_.child(L"dir").c_str(), folder_.child(L"v").c_str(),
                       kLinkVolumeMountPoint),
            87u);
  // The refused calls must not leave a half-made folder where the junction or the mount point
  // would have been.
  EXPECT_FALSE(existsW(folder_.child(L"j")));
  EXPECT_FALSE(existsW(folder_.child(L"v")));
  EXPECT_EQ(removeReparsePoint(L""), 87u);

  wchar_t resolved[MAX_PATH];
  const std::wstring plain = folder_.child(L"file.txt");
  // A path that is no link resolves to itself.
  EXPECT_TRUE(resolveLinkChain(plain.c_str(), resolved, MAX_PATH));
  EXPECT_EQ(std::wstring(resolved), plain);
  // The capacity equals the length of the path, which leaves no room for the terminator.
  EXPECT_FALSE(resolveLinkChain(plain.c_str(), resolved, static_cast<uint32_t>(plain.size())));
  EXPECT_FALSE(resolveLinkChain(nullptr, resolved, MAX_PATH));
}

TEST_F(LinkTest, JunctionIsMadeOrLeavesNothingBehind) {
  const std::wstring junction = folder_.child(L"junction");
  const std::wstring target = folder_.child(L"dir");
  // No flags are given, and for a folder as target the result is a junction.
  const uint32_t result = createLink(target.c_str(), junction.c_str(), 0);
  // Not every system can make the reparse point, so both outcomes pass. What is not allowed is a
  // failure that leaves the new folder behind.
  if (result == 0) {
    wchar_t read[MAX_PATH];
    uint32_t kind = 0;
    ASSERT_EQ(readReparsePoint(junction.c_str(), read, MAX_PATH, &kind), 0u);
    EXPECT_EQ(kind, static_cast<uint32_t>(kLinkJunction | kLinkAbsolute));
    EXPECT_EQ(std::wstring(read), target);
    wchar_t resolved[MAX_PATH];
    EXPECT_TRUE(resolveLinkChain(junction.c_str(), resolved, MAX_PATH));
    EXPECT_EQ(std::wstring(resolved), target);
    // Removing the junction takes away the link itself; the check at the end makes sure that the
    // target folder is still there.
    EXPECT_EQ(removeReparsePoint(junction.c_str()), 0u);
    EXPECT_FALSE(existsW(junction));
  } else {
    // The system could not make the reparse point: the new folder is gone again.
    EXPECT_FALSE(existsW(junction)) << result;
  }
  EXPECT_TRUE(existsW(target));
}

TEST_F(LinkTest, HardLinks) {
  const std::wstring original = folder_.child(L"file.txt");
  const std::wstring second = folder_.child(L"second.txt");
  uint64_t index = 99;
  // A file with a single name gives 87 and sets the index to 0, so a caller does not treat it as
  // one of several hard links.
  EXPECT_EQ(getHardLinkFileIndex(original.c_str(), &index), 87u);  // one name only
  EXPECT_EQ(index, 0u);
  // The new name has to be a full path; a relative one is a bad argument.
  EXPECT_EQ(createHardLink(original.c_str(), L"relative.txt"), 87u);
  EXPECT_EQ(createHardLink(L"", second.c_str()), 87u);
  // Something by that name exists, and a folder blocks the link just as a file does.
  EXPECT_EQ(createHardLink(original.c_str(), folder_.child(L"dir").c_str()), 80u);
  ASSERT_EQ(createHardLink(original.c_str(), second.c_str()), 0u);
  EXPECT_EQ(readFileW(second), "linked content");
  uint64_t first = 0, other = 0;
  EXPECT_EQ(getHardLinkFileIndex(original.c_str(), &first), 0u);
  EXPECT_EQ(getHardLinkFileIndex(second.c_str(), &other), 0u);
  // Both names lead to one file, so the index is the same whichever of them is asked.
  EXPECT_EQ(first, other);
  // A change through one name shows through the other.
  {
    // Opened without the create flag, the file keeps its contents. Six bytes are written over the
    // start and " content" stays behind them.
    OsFile file(second.c_str(), kOpenWrite);
    ASSERT_TRUE(file.isOpen());
    EXPECT_EQ(file.write("LINKED", 6), 6u);
  }
  EXPECT_EQ(readFileW(original), "LINKED content");
  EXPECT_EQ(createLink(original.c_str(), folder_.child(L"third.txt").c_str(), kLinkHard), 0u);
  EXPECT_EQ(readFileW(folder_.child(L"third.txt")), "LINKED content");
  // The name is refused as existing even though it is already a link to this very file.
  EXPECT_EQ(createHardLink(original.c_str(), second.c_str()), 80u);
  EXPECT_EQ(getHardLinkFileIndex(folder_.child(L"none").c_str(), &index), 2u);
}

TEST_F(LinkTest, SameFileThroughOtherNames) {
  const std::wstring original = folder_.child(L"file.txt");
  const std::wstring second = folder_.child(L"second.txt");
  ASSERT_EQ(createHardLink(original.c_str(), second.c_str()), 0u);
  // Same bytes as file.txt but a file of its own, so a comparison by contents would give the wrong
  // answer.
  writeFileW(folder_.child(L"other.txt"), "linked content");
  std::wstring upper = original;
  for (wchar_t& unit : upper) unit = towupper(unit);
  // Goes down into dir and back up, so the text differs while the file is the same.
  const std::wstring dotted = folder_.child(L"dir") + L"\\..\\file.txt";
  struct Case {
    std::wstring a;
    std::wstring b;
    bool same;
  };
  // The answer depends on the file reached, not on the text of the names. A separator at the end
  // of a folder name does not matter. Two equal names of something missing are not the same file,
  // because there is nothing to reach.
  const Case cases[] = {
      {original, original, true},
      {original, upper, true},    // the name differs only in case
      {original, dotted, true},   // through a folder and back
      {original, second, true},   // a second name of the same file
      {original, folder_.child(L"other.txt"), false},  // equal bytes, another file
      {original, folder_.child(L"dir"), false},
      {folder_.child(L"dir"), folder_.child(L"dir\\"), true},
      {original, folder_.child(L"none"), false},
      {folder_.child(L"none"), folder_.child(L"none"), false},  // nothing to compare
      {original, L"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(namesSameFile(c.a.c_str(), c.b.c_str()), c.same) << std::string(c.a.begin(), c.a.end())
        << " / " << std::string(c.b.begin(), c.b.end());
  }
  EXPECT_FALSE(namesSameFile(nullptr, original.c_str()));
}

TEST_F(LinkTest, CaseSensitivityProbe) {
  // Wine's file systems look names up without regard to case.
  writeFileW(folder_.child(L"MixedCase.txt"), "m");
  // 2 means that case is ignored, and 0 that nothing could be decided. The fixture's own entries
  // have no capitals, so MixedCase.txt supplies the evidence for the verdict.
  EXPECT_EQ(probeCaseSensitivity(folder_.path().c_str()), 2u);
  EXPECT_EQ(probeCaseSensitivity(folder_.narrow().c_str()), 2u);
  ScratchFolder empty(L"emptyprobe");
  // An empty folder offers no name to try, and a missing one cannot be listed, so both stay
  // undecided.
  EXPECT_EQ(probeCaseSensitivity(empty.path().c_str()), 0u);
  EXPECT_EQ(probeCaseSensitivity(folder_.child(L"missing").c_str()), 0u);
  // Names without capitals decide nothing on such a file system.
  ScratchFolder lower(L"lowerprobe");
  writeFileW(lower.child(L"lower.txt"), "l");
  EXPECT_EQ(probeCaseSensitivity(lower.path().c_str()), 0u);
}

}  // namespace

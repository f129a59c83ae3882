// The program itself, run the way a user runs it: svmediacreator.exe
// started with CreateProcess beside a sample core image, its whole exit
// code read back (codes above 255 reach only a Windows parent). The program
// to run is named by SV_PROGRAM; this test program lies beside the core
// image "zlincore.iso" (see core_variant.h) and copies the program there.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/scratch_folder.h"
#include "support/own_paths.h"
#include "support/test_files.h"

namespace {

const std::string kJobs = std::string(SV_TESTDATA_DIR) + "/program";


// Wine makes windows only with an X display; without one a message box
// ends at once and no window can be seen.
bool displayPresent() {
  char display[256];
  return GetEnvironmentVariableA("DISPLAY", display, sizeof display) > 0;
}

bool exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// What a run showed: its exit code and the visible top-level windows its
// process had while it ran.
struct ProgramRun {
  DWORD exitCode;
  int visibleWindows;
  bool finished;
};

struct WindowSearch {
  DWORD process;
  HWND found;
};

BOOL CALLBACK findVisibleWindow(HWND window, LPARAM parameter) {
  WindowSearch* search = reinterpret_cast<WindowSearch*>(parameter);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == search->process && IsWindowVisible(window)) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

// Closes a window the program shows.
using WindowCloser = std::function<void(HWND)>;

class ProgramTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char source[MAX_PATH];
    ASSERT_GT(GetEnvironmentVariableA("SV_PROGRAM", source, MAX_PATH), 0u)
        << "SV_PROGRAM names the program under test";
    program_ = new std::wstring(ownFolder() + L"\\svmediacreator.exe");
    ASSERT_TRUE(CopyFileW(widen(source).c_str(), program_->c_str(), FALSE)) << source;
    ASSERT_GT(GetEnvironmentVariableA("SV_CRASHING_PROGRAM", source, MAX_PATH), 0u)
        << "SV_CRASHING_PROGRAM names the build whose file opens wait or crash";
    crashing_ = new std::wstring(ownFolder() + L"\\svmediacreator_crashing.exe");
    ASSERT_TRUE(CopyFileW(widen(source).c_str(), crashing_->c_str(), FALSE)) << source;
  }
  static void TearDownTestSuite() {
    if (program_) DeleteFileW(program_->c_str());
    if (crashing_) DeleteFileW(crashing_->c_str());
    delete program_;
    delete crashing_;
    program_ = nullptr;
    crashing_ = nullptr;
  }

  ProgramTest() : scratch_(L"program") {}

  // Runs the program with arguments (the text after the program name) in
  // the scratch folder. A visible window is closed as a user would (Enter
  // on its default button, or what closer does), so a run that shows one
  // still ends.
  ProgramRun run(const std::wstring& arguments, const std::wstring& program = std::wstring(),
                 const WindowCloser& closer = WindowCloser()) {
    std::wstring exe = program.empty() ? *program_ : program;
    std::wstring line = L"\"" + exe + L"\" " + arguments;
    std::vector<wchar_t> buffer(line.begin(), line.end());
    buffer.push_back(0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    ProgramRun result = {0xFFFFFFFFu, 0, false};
    if (!CreateProcessW(exe.c_str(), buffer.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        scratch_.path().c_str(), &startup, &process)) {
      ADD_FAILURE() << "CreateProcess: " << GetLastError();
      return result;
    }
    const DWORD limit = GetTickCount() + 300000;
    HWND seen = nullptr;
    while (WaitForSingleObject(process.hProcess, 20) == WAIT_TIMEOUT) {
      if (GetTickCount() > limit) {
        TerminateProcess(process.hProcess, 9999);
        break;
      }
      WindowSearch search = {process.dwProcessId, nullptr};
      EnumWindows(&findVisibleWindow, reinterpret_cast<LPARAM>(&search));
      if (search.found && search.found != seen) {
        ++result.visibleWindows;
        seen = search.found;
        if (closer) {
          closer(search.found);
        } else {
          PostMessageW(search.found, WM_KEYDOWN, VK_RETURN, 0);
          PostMessageW(search.found, WM_COMMAND, IDOK, 0);
        }
      }
    }
    result.finished = GetExitCodeProcess(process.hProcess, &result.exitCode) != 0;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return result;
  }

  // The exit code of a run that shows a message box exactly when box is set
  // (and a display lets it appear), and no other window.
  DWORD exitCodeOf(const std::wstring& arguments, bool box = false) {
    ProgramRun result = run(arguments);
    EXPECT_TRUE(result.finished);
    EXPECT_EQ(result.visibleWindows, box && displayPresent() ? 1 : 0)
        << std::string(arguments.begin(), arguments.end());
    return result.exitCode;
  }

  std::wstring path(const std::wstring& name) const { return scratch_.child(name); }

  static std::wstring* program_;
  static std::wstring* crashing_;
  ScratchFolder scratch_;
};

std::wstring* ProgramTest::program_ = nullptr;
std::wstring* ProgramTest::crashing_ = nullptr;

// Sets an environment variable of this process (and so of the programs it
// starts) for one scope.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    SetEnvironmentVariableA(name, value.c_str());
  }
  ~ScopedVariable() { SetEnvironmentVariableA(name_, nullptr); }

 private:
  const char* name_;
};

// Points the user's documents folder at folder for one scope. The prefix's
// own documents folder may be a link to the home folder, which other
// prefixes share: their runs would see each other's crash folders.
class ScopedDocumentsFolder {
 public:
  explicit ScopedDocumentsFolder(const std::wstring& folder) {
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                        nullptr, &key_, nullptr) != ERROR_SUCCESS) {
      key_ = nullptr;
      return;
    }
    DWORD size = sizeof old_;
    had_ = RegQueryValueExW(key_, L"Personal", nullptr, &type_, reinterpret_cast<BYTE*>(old_),
                            &size) == ERROR_SUCCESS;
    oldSize_ = size;
    set_ = RegSetValueExW(key_, L"Personal", 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(folder.c_str()),
                          DWORD((folder.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
  }
  ~ScopedDocumentsFolder() {
    if (!key_) return;
    if (had_) {
      RegSetValueExW(key_, L"Personal", 0, type_, reinterpret_cast<const BYTE*>(old_), oldSize_);
    } else {
      RegDeleteValueW(key_, L"Personal");
    }
    RegCloseKey(key_);
  }
  bool set() const { return set_; }

 private:
  static constexpr const wchar_t* kKey =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  HKEY key_ = nullptr;
  bool had_ = false;
  bool set_ = false;
  DWORD type_ = REG_SZ;
  wchar_t old_[1024] = {};
  DWORD oldSize_ = 0;
};

const char kFamilyMutex[] = "sv_family_running_mutex.10";

bool familyMutexPresent() {
  HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, kFamilyMutex);
  if (!mutex) return false;
  CloseHandle(mutex);
  return true;
}

// A text of the program's string table, read from the file itself.
std::string programText(const std::wstring& program, UINT id) {
  HMODULE module = LoadLibraryExW(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!module) return std::string();
  char text[256] = "";
  LoadStringA(module, id, text, sizeof text);
  FreeLibrary(module);
  return text;
}

// The names of the files in folder.
std::set<std::wstring> filesIn(const std::wstring& folder) {
  std::set<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.insert(found.cFileName);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

// The text after prefix on the report line that starts with it.
std::string reportLine(const std::string& report, const std::string& prefix) {
  size_t start = report.find("\n" + prefix);
  if (start == std::string::npos) return "<no line " + prefix + ">";
  start += 1 + prefix.size();
  size_t end = report.find_first_of("\r\n", start);
  return report.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// --- The exit codes --------------------------------------------------------------------------

TEST_F(ProgramTest, ExitCodes) {
  writeFileW(path(L"extra.txt"), "extra");
  writeFileW(path(L"isolinux.cfg"), "not the loader's configuration");
  CreateDirectoryW(path(L"tree").c_str(), nullptr);
  writeFileW(path(L"tree\\ZMCONFIG.BIN"), "not the settings archive");
  const std::wstring core = ownFolder() + L"\\zlincore.iso";
  const std::wstring longTarget = path(std::wstring(300, L't') + L".iso");
  const std::wstring longItem = path(std::wstring(600, L'i'));
  struct Case {
    const char* what;
    std::wstring arguments;
    DWORD exitCode;
    std::wstring absent;  // a file that must not exist afterwards
    bool box = false;     // "makeiso:" tells the user why
  };
  const std::vector<Case> cases = {
      {"empty target", L"-mkiso:", 87, L""},
      {"only commas", L"-mkiso:,,,", 87, L""},
      {"empty target, other media switch", L"/mkuefi:", 87, L""},
      {"missing item", L"-mkiso:" + path(L"a.iso") + L"," + path(L"none.txt"), 2, path(L"a.iso")},
      {"missing item, makeiso", L"/makeiso:" + path(L"b.iso") + L"," + path(L"none"), 2,
       path(L"b.iso"), true},
      {"empty target, makeiso", L"/makeiso:,", 87, L"", true},
      {"target in a folder that does not exist", L"-mkiso:" + path(L"no\\such\\c.iso"), 14, L""},
      {"extra file named as a loader configuration",
       L"-mkiso:" + path(L"d.iso") + L"," + path(L"isolinux.cfg"), 13, path(L"d.iso")},
      {"folder whose file is named as the settings archive",
       L"-mkiso:" + path(L"e.iso") + L"," + path(L"tree"), 13, path(L"e.iso")},
      {"extra file given twice", L"-mkiso:" + path(L"f.iso") + L"," + path(L"extra.txt") + L"," +
                                    path(L"extra.txt"),
       13, path(L"f.iso")},
      {"target is the core image", L"-mkiso:" + core, 87, L""},
      {"target is an extra file", L"-mkiso:" + path(L"extra.txt") + L"," + path(L"extra.txt"), 87,
       L""},
      {"target longer than the program keeps", L"-mkiso:" + longTarget, 87, L""},
      {"item longer than the program keeps", L"-mkiso:" + path(L"g.iso") + L"," + longItem, 2,
       path(L"g.iso")},
      {"EFI folder with a missing item", L"-mkuefi:" + path(L"efi") + L"," + path(L"none"), 2,
       path(L"efi")},
      {"EFI folder below a file", L"-mkuefi:" + path(L"extra.txt\\efi"), 14, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(exitCodeOf(c.arguments, c.box), c.exitCode);
    if (!c.absent.empty()) {
      EXPECT_FALSE(exists(c.absent));
    }
  }
  // Nothing was written over the files the image is made from.
  EXPECT_EQ(readTestFile(ScratchFolder::toNarrow(path(L"extra.txt"))), "extra");
  std::string coreBytes = readTestFile(ScratchFolder::toNarrow(core));
  EXPECT_GT(coreBytes.size(), 100000u);
}

TEST_F(ProgramTest, SwitchesAreCaseSensitiveAndPrefixes) {
  // Not recognised in capitals: the wizard runs. Without a display its
  // sheet cannot be shown and the run says so by its exit code; with one,
  // the wizard's own tests walk it.
  if (!displayPresent()) {
    EXPECT_EQ(exitCodeOf(L"-MKISO:" + path(L"x.iso")), 50u);
    EXPECT_FALSE(exists(path(L"x.iso")));
    EXPECT_EQ(exitCodeOf(L""), 50u);
  }

  // The media switch takes the rest of the line: the target is the single
  // item "x.iso -flash:off", made in the working folder.
  EXPECT_EQ(exitCodeOf(L"-cd:offline -mkiso:x.iso -flash:off"), 0u);
  EXPECT_TRUE(exists(path(L"x.iso -flash:off")));
  EXPECT_FALSE(exists(path(L"x.iso")));
}

TEST_F(ProgramTest, MissingCoreImage) {
  ScratchFolder alone(L"alone");
  const std::wstring copy = alone.child(L"svmediacreator.exe");
  ASSERT_TRUE(CopyFileW(program_->c_str(), copy.c_str(), FALSE));
  ProgramRun result = run(L"-mkiso:" + path(L"h.iso"), copy);
  EXPECT_EQ(result.exitCode, 13u);
  EXPECT_EQ(result.visibleWindows, 0);
  EXPECT_FALSE(exists(path(L"h.iso")));
}

// --- The running program ---------------------------------------------------------------------

// While a windowless job runs (held at the open of its target) the family
// mutex exists; a second instance is not turned away, and the mutex goes
// with the process that made it.
TEST_F(ProgramTest, FamilyMutexWhileRunning) {
  const std::string eventName = "sv-program-hold-" + std::to_string(GetCurrentProcessId());
  HANDLE release = CreateEventA(nullptr, TRUE, FALSE, eventName.c_str());
  ASSERT_NE(release, nullptr);
  ScopedVariable hold("SV_HOLD_AT_OPEN", "held.iso");
  ScopedVariable event("SV_HOLD_EVENT", eventName);
  ProgramRun held = {};
  std::thread runner([&] { held = run(L"-mkiso:" + path(L"held.iso"), *crashing_); });
  bool seen = false;
  for (int tries = 0; tries < 3000 && !seen; ++tries) {
    seen = familyMutexPresent();
    if (!seen) Sleep(20);
  }
  EXPECT_TRUE(seen) << "no " << kFamilyMutex << " while the program runs";
  EXPECT_FALSE(exists(path(L"held.iso")));

  EXPECT_EQ(exitCodeOf(L"-mkiso:" + path(L"second.iso")), 0u);
  EXPECT_TRUE(exists(path(L"second.iso")));

  SetEvent(release);
  runner.join();
  CloseHandle(release);
  EXPECT_TRUE(held.finished);
  EXPECT_EQ(held.exitCode, 0u);
  EXPECT_TRUE(exists(path(L"held.iso")));
  EXPECT_FALSE(familyMutexPresent());
}

// The wizard holds the mutex as well: it is there while the sheet is up,
// and the sheet cancelled on its first page ends the run with 0.
TEST_F(ProgramTest, FamilyMutexWhileTheWizardRuns) {
  if (!displayPresent()) GTEST_SKIP() << "the wizard needs a display";
  int sheets = 0;
  bool held = false;
  ProgramRun result = run(L"", std::wstring(), [&](HWND window) {
    if (sheets++ == 0) {
      held = familyMutexPresent();
      PostMessageW(window, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
    } else {
      PostMessageW(window, WM_COMMAND, IDOK, 0);
    }
  });
  EXPECT_TRUE(result.finished);
  EXPECT_EQ(result.exitCode, 0u);
  EXPECT_EQ(result.visibleWindows, 1);
  EXPECT_TRUE(held) << "no " << kFamilyMutex << " while the wizard runs";
  EXPECT_FALSE(familyMutexPresent());
}

// A crash after the start-up is caught by the installed reporter: the
// process ends with 1067, a minidump is kept below the documents folder in
// QFSW\<appName>\Crashes, no temporary dump is left, and the report names
// the program's title and version and the system it ran on. The report is
// read where the launcher puts it: a file, or the crash dialog's report box.
class CrashRunTest : public ProgramTest {
 protected:
  // Runs the crashing build; with recorded set its launcher writes the
  // report to a file instead of showing the dialog. closer sees the
  // program's windows (the dialog). Returns the report the launcher wrote.
  void crashRun(bool recorded, const WindowCloser& closer, int windows) {
    name_ = programText(*crashing_, 16);
    title_ = programText(*crashing_, 33);
    ASSERT_FALSE(name_.empty());
    ASSERT_FALSE(title_.empty());
    const std::wstring ownDocuments = path(L"documents");
    ASSERT_TRUE(CreateDirectoryW(ownDocuments.c_str(), nullptr));
    ScopedDocumentsFolder redirected(ownDocuments);
    ASSERT_TRUE(redirected.set());
    wchar_t documents[MAX_PATH] = L"";
    ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, documents, CSIDL_PERSONAL, FALSE));
    ASSERT_EQ(lstrcmpiW(documents, ownDocuments.c_str()), 0) << ScratchFolder::toNarrow(documents);
    const std::wstring maker = std::wstring(documents) + L"\\QFSW";
    const std::wstring named = maker + L"\\" + widen(name_);
    const std::wstring crashes = named + L"\\Crashes";
    const bool makerExisted = exists(maker);
    const bool namedExisted = exists(named);
    const bool crashesExisted = exists(crashes);
    const std::set<std::wstring> before = filesIn(crashes);

    const std::wstring temp = path(L"tmp");
    ASSERT_TRUE(CreateDirectoryW(temp.c_str(), nullptr));
    const std::string report = ScratchFolder::toNarrow(path(L"report.txt"));
    ProgramRun result;
    {
      ScopedVariable tmp("TMP", ScratchFolder::toNarrow(temp));
      ScopedVariable tempVariable("TEMP", ScratchFolder::toNarrow(temp));
      ScopedVariable crash("SV_CRASH_AT_OPEN", "crashed.iso");
      std::unique_ptr<ScopedVariable> reportFile;
      if (recorded) reportFile.reset(new ScopedVariable("SV_CRASH_REPORT_FILE", report));
      result = run(L"-mkiso:" + path(L"crashed.iso"), *crashing_, closer);
    }
    EXPECT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 1067u);
    EXPECT_EQ(result.visibleWindows, windows);
    EXPECT_FALSE(exists(path(L"crashed.iso")));
    EXPECT_TRUE(filesIn(temp).empty()) << "a temporary dump was left";
    if (recorded) report_ = readTestFile(report);

    std::vector<std::wstring> kept;
    for (const std::wstring& file : filesIn(crashes)) {
      if (!before.count(file)) kept.push_back(crashes + L"\\" + file);
    }
    EXPECT_EQ(kept.size(), 1u) << "kept dumps in " << ScratchFolder::toNarrow(crashes);
    if (!kept.empty()) {
      EXPECT_EQ(readTestFile(ScratchFolder::toNarrow(kept[0])).substr(0, 4), "MDMP");
    }
    for (const std::wstring& file : kept) DeleteFileW(file.c_str());
    if (!crashesExisted) RemoveDirectoryW(crashes.c_str());
    if (!namedExisted) RemoveDirectoryW(named.c_str());
    if (!makerExisted) RemoveDirectoryW(maker.c_str());
  }

  void expectEnvironmentLines() {
    EXPECT_EQ(reportLine(report_, " Application: "), title_ + " v9.4 Build 794");
    EXPECT_NE(reportLine(report_, " OS:          ").find("Windows"), std::string::npos)
        << report_;
    EXPECT_FALSE(reportLine(report_, " System:      ").empty());
  }

  std::string name_;
  std::string title_;
  std::string report_;
};

TEST_F(CrashRunTest, CrashAfterStartUpIsReported) {
  crashRun(true, WindowCloser(), 0);
  expectEnvironmentLines();
}

// With the program's own launcher: under a display the crash dialog shows
// the report and Close ends the process; without one the dialog cannot
// appear and the process still ends with 1067.
TEST_F(CrashRunTest, CrashDialogOfTheProgram) {
  std::string shown;
  WindowCloser pressClose = [&shown](HWND dialog) {
    HWND box = GetDlgItem(dialog, 1001);
    if (box) {
      std::vector<char> text(size_t(SendMessageA(box, WM_GETTEXTLENGTH, 0, 0)) + 1);
      SendMessageA(box, WM_GETTEXT, WPARAM(text.size()), LPARAM(text.data()));
      shown = text.data();
    }
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(8, BN_CLICKED), LPARAM(GetDlgItem(dialog, 8)));
  };
  crashRun(false, pressClose, displayPresent() ? 1 : 0);
  if (displayPresent()) {
    report_ = shown;
    expectEnvironmentLines();
  }
}

// The image that the host side checks with xorriso, mtools and fsck.fat
// and boots in qemu: the core's files and extra files, one given alone
// (named from its last separator; "readme.txt" would collide with the core image's own), one with blanks and non-ASCII letters,
// and a folder whose files keep their paths below it.
TEST_F(ProgramTest, IsoImageWithExtraFiles) {
  const std::wstring folder(kJobs.begin(), kJobs.end());
  ASSERT_TRUE(makeDirectories(folder));
  const std::wstring extras = folder + L"\\extras";
  removeTreeW(extras);
  ASSERT_TRUE(writeTestFile(extras + L"\\notes.txt", patternBytes(3000, 1), 0));
  ASSERT_TRUE(writeTestFile(extras + L"\\Caf\u00e9 r\u00e9sum\u00e9 notes.txt", patternBytes(70000, 2), 0));
  ASSERT_TRUE(writeTestFile(extras + L"\\tools\\bin\\big tool.bin", patternBytes(1500000, 3), 0));
  ASSERT_TRUE(writeTestFile(extras + L"\\tools\\doc\\a.txt", "tool notes", 0));
  CreateDirectoryW((extras + L"\\tools\\empty").c_str(), nullptr);
  const std::wstring iso = folder + L"\\program.iso";
  DeleteFileW(iso.c_str());
  DWORD code = exitCodeOf(L"-mkiso:" + iso + L"," + extras + L"\\notes.txt," + extras +
                          L"\\Caf\u00e9 r\u00e9sum\u00e9 notes.txt," + extras + L"\\tools");
  EXPECT_EQ(code, 0u);
  EXPECT_TRUE(exists(iso));
}

// The EFI folder that the host side copies into a FAT image and boots
// under OVMF. Items after the folder are checked, not written.
TEST_F(ProgramTest, EfiFolder) {
  const std::wstring folder(kJobs.begin(), kJobs.end());
  ASSERT_TRUE(makeDirectories(folder));
  const std::wstring efi = folder + L"\\efi-folder";
  removeTreeW(efi);
  const std::wstring item = folder + L"\\efi-item.txt";
  ASSERT_TRUE(writeTestFile(item, "checked, not written", 0));
  EXPECT_EQ(exitCodeOf(L"-mkuefi:" + efi + L"," + item), 0u);
  EXPECT_TRUE(exists(efi + L"\\efi\\boot\\bootx64.efi"));
  EXPECT_TRUE(exists(efi + L"\\efi\\boot\\syslinux.cfg"));
  EXPECT_FALSE(exists(efi + L"\\efi-item.txt"));
  // A second run replaces what the first one left.
  EXPECT_EQ(exitCodeOf(L"-mkuefi:" + efi), 0u);
  EXPECT_TRUE(exists(efi + L"\\efi\\boot\\bootx64.efi"));
}

}  // namespace

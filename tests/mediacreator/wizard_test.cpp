// The wizard as a user walks it: svmediacreator.exe started beside a small
// sample core image under a virtual X server, its sheet driven from here by
// the messages its buttons and controls send, its window texts read back,
// and a screenshot of every page taken with ImageMagick's import (a Linux
// program, which Wine starts like any other). The program to run is named
// by SV_PROGRAM; the images the walks make are judged on the host side.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>
#include <tlhelp32.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "support/own_paths.h"
#include "support/test_files.h"

namespace {

const std::string kFolder = std::string(SV_TESTDATA_DIR) + "/wizard";

// The sheet's own buttons.
const int kBackButton = 0x3023;
const int kNextButton = 0x3024;
const int kFinishButton = 0x3025;

// A control that only one page has tells the pages apart.
struct PageMark {
  int page;
  int control;
};
const PageMark kPageMarks[] = {
    {111, 1001}, {139, 1048}, {134, 1040}, {141, 1014},
    {129, 1046}, {109, 1042}, {112, 1008}, {110, 1019},
};


bool exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Asked of the window itself: for another process's edit control
// GetWindowText gives nothing.
std::string windowText(HWND window) {
  char text[1024];
  text[0] = 0;
  if (window) SendMessageA(window, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text));
  return text;
}

// A PNG file that ends with its IEND chunk: written whole.
bool pictureComplete(const std::string& path) {
  const std::string bytes = readTestFile(path);
  static const char kEnd[] = "IEND\xAE\x42\x60\x82";
  return bytes.size() > 8 && bytes.compare(bytes.size() - 8, 8, kEnd, 8) == 0;
}

bool waitUntil(const std::function<bool()>& done, DWORD milliseconds) {
  const DWORD start = GetTickCount();
  while (!done()) {
    if (GetTickCount() - start > milliseconds) return false;
    Sleep(50);
  }
  return true;
}

struct WindowSearch {
  DWORD process;
  std::string title;  // empty: any
  HWND found;
};

BOOL CALLBACK findDialog(HWND window, LPARAM parameter) {
  WindowSearch* search = reinterpret_cast<WindowSearch*>(parameter);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  char className[64];
  GetClassNameA(window, className, sizeof className);
  if (owner != search->process || !IsWindowVisible(window) ||
      std::string(className) != "#32770") {
    return TRUE;
  }
  if (!search->title.empty() && windowText(window) != search->title) return TRUE;
  search->found = window;
  return FALSE;
}

struct ChildSearch {
  int id;
  const char* className;
  HWND found;
};

BOOL CALLBACK findChild(HWND window, LPARAM parameter) {
  ChildSearch* search = reinterpret_cast<ChildSearch*>(parameter);
  char className[64];
  GetClassNameA(window, className, sizeof className);
  if (GetDlgCtrlID(window) != search->id || lstrcmpiA(className, search->className) != 0) {
    return TRUE;
  }
  search->found = window;
  return FALSE;
}

// A control of a class anywhere below window (inside combo boxes and child
// dialogs too).
HWND findDescendant(HWND window, int id, const char* className) {
  ChildSearch search = {id, className, nullptr};
  EnumChildWindows(window, &findChild, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

class WizardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char source[MAX_PATH];
    ASSERT_GT(GetEnvironmentVariableA("SV_PROGRAM", source, MAX_PATH), 0u)
        << "SV_PROGRAM names the program under test";
    program_ = new std::wstring(ownFolder() + L"\\svmediacreator.exe");
    ASSERT_TRUE(CopyFileW(widen(source).c_str(), program_->c_str(), FALSE)) << source;
    ASSERT_TRUE(makeDirectories(widen(kFolder)));
  }
  static void TearDownTestSuite() {
    if (program_) DeleteFileW(program_->c_str());
    delete program_;
    program_ = nullptr;
  }

  void TearDown() override {
    if (process_.hProcess) {
      if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
        ADD_FAILURE() << "the program was still running";
        TerminateProcess(process_.hProcess, 9999);
      }
      CloseHandle(process_.hProcess);
      CloseHandle(process_.hThread);
    }
  }

  void start(const std::wstring& arguments) {
    std::wstring line = L"\"" + *program_ + L"\" " + arguments;
    std::vector<wchar_t> buffer(line.begin(), line.end());
    buffer.push_back(0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    // The Save-As dialog opens in the folder it last saved in, or else in the
    // program's current folder: here always an empty one, so that its
    // picture does not depend on what earlier runs left.
    RegDeleteKeyA(HKEY_CURRENT_USER,
                  "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ComDlg32\\"
                  "LastVisitedMRU");
    const std::wstring current = widen(kFolder) + L"\\start";
    ASSERT_TRUE(makeDirectories(current));
    ASSERT_TRUE(CreateProcessW(program_->c_str(), buffer.data(), nullptr, nullptr, FALSE, 0,
                               nullptr, current.c_str(), &startup, &process_))
        << GetLastError();
    ASSERT_TRUE(waitUntil([this] { return (sheet_ = findWindow("")) != nullptr; }, 60000))
        << "no sheet appeared";
  }

  HWND findWindow(const std::string& title) {
    WindowSearch search = {process_.dwProcessId, title, nullptr};
    EnumWindows(&findDialog, reinterpret_cast<LPARAM>(&search));
    return search.found;
  }

  HWND currentPage() {
    return reinterpret_cast<HWND>(SendMessageA(sheet_, PSM_GETCURRENTPAGEHWND, 0, 0));
  }

  // The dialog id of the page shown, 0 when none is recognised.
  int pageId() {
    HWND page = currentPage();
    if (!page) return 0;
    for (const PageMark& mark : kPageMarks) {
      if (GetDlgItem(page, mark.control)) return mark.page;
    }
    return 0;
  }

  bool waitForPage(int id, DWORD milliseconds = 20000) {
    return waitUntil([this, id] { return pageId() == id; }, milliseconds);
  }

  bool buttonEnabled(int id) {
    HWND button = GetDlgItem(sheet_, id);
    return button && IsWindowVisible(button) && IsWindowEnabled(button);
  }

  void press(int button) { PostMessageA(sheet_, PSM_PRESSBUTTON, button, 0); }

  void click(int control) {
    HWND window = GetDlgItem(currentPage(), control);
    ASSERT_NE(window, nullptr) << control;
    SendMessageA(window, BM_CLICK, 0, 0);
  }

  std::string pageText(int control) { return windowText(GetDlgItem(currentPage(), control)); }

  // The text of a list view item's column, read through a block in the
  // program's memory (the list view's messages carry pointers).
  std::string itemText(HWND list, int item, int column) {
    HANDLE process = process_.hProcess;
    const SIZE_T size = sizeof(LVITEMA) + 512;
    char* remote = static_cast<char*>(
        VirtualAllocEx(process, nullptr, size, MEM_COMMIT, PAGE_READWRITE));
    if (!remote) return "<no memory>";
    LVITEMA request = {};
    request.iSubItem = column;
    request.pszText = remote + sizeof(LVITEMA);
    request.cchTextMax = 512;
    SIZE_T moved = 0;
    WriteProcessMemory(process, remote, &request, sizeof request, &moved);
    SendMessageA(list, LVM_GETITEMTEXTA, item, reinterpret_cast<LPARAM>(remote));
    char text[512] = {};
    ReadProcessMemory(process, remote + sizeof(LVITEMA), text, sizeof text - 1, &moved);
    VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    return text;
  }

  // LVM_SETITEMSTATE through a block in the program's memory.
  void setItemState(HWND list, int item, UINT mask, UINT state) {
    HANDLE process = process_.hProcess;
    void* remote = VirtualAllocEx(process, nullptr, sizeof(LVITEMA), MEM_COMMIT, PAGE_READWRITE);
    ASSERT_NE(remote, nullptr);
    LVITEMA change = {};
    change.stateMask = mask;
    change.state = state;
    SIZE_T moved = 0;
    WriteProcessMemory(process, remote, &change, sizeof change, &moved);
    SendMessageA(list, LVM_SETITEMSTATE, item, reinterpret_cast<LPARAM>(remote));
    VirtualFreeEx(process, remote, 0, MEM_RELEASE);
  }

  // The media page's list: each item's name and description.
  std::vector<std::string> mediaList() {
    HWND list = GetDlgItem(currentPage(), 1040);
    std::vector<std::string> items;
    int count = int(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
      items.push_back(itemText(list, i, 0) + " | " + itemText(list, i, 1));
    }
    return items;
  }

  // A screenshot of the screen into the test data folder, by the host's
  // ImageMagick: the file is there when import has ended.
  void screenshot(const std::string& name) {
    std::string unixFolder = kFolder.substr(2);
    std::string file = unixFolder + "/" + name + ".png";
    std::string line = "/usr/bin/import -window root " + file;
    std::vector<char> buffer(line.begin(), line.end());
    buffer.push_back(0);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION shot = {};
    // A picture of an earlier run must not pass for this one.
    DeleteFileA((kFolder + "/" + name + ".png").c_str());
    // Let the page paint itself first: a page just made visible may not have
    // painted its controls yet, so the sheet is asked to repaint whole.
    if (sheet_) {
      RedrawWindow(sheet_, nullptr, nullptr,
                   RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    }
    Sleep(800);
    if (!CreateProcessA("Z:\\usr\\bin\\import", buffer.data(), nullptr, nullptr, FALSE, 0,
                        nullptr, nullptr, &startup, &shot)) {
      ADD_FAILURE() << "import: " << GetLastError();
      return;
    }
    WaitForSingleObject(shot.hProcess, 30000);
    CloseHandle(shot.hProcess);
    CloseHandle(shot.hThread);
    // The handle of a Linux program may be signalled before it has run:
    // the page stays until import has written the whole picture, which it
    // does only after grabbing the screen.
    EXPECT_TRUE(waitUntil([&] { return pictureComplete(kFolder + "/" + name + ".png"); }, 30000))
        << name;
  }

  // Names the file in the Save-As dialog and confirms it; picture names
  // the dialog's screenshot (none when empty).
  void saveAs(const std::string& path, const std::string& picture = "") {
    HWND dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = findWindow("Save ISO Image File")) != nullptr; },
                          20000))
        << "no Save-As dialog";
    if (!picture.empty()) screenshot(picture);
    // The file name box: the edit of the file-name combo box, or an edit
    // of its own.
    HWND name = findDescendant(dialog, 0x47C, "Edit");
    if (!name) name = findDescendant(dialog, 0x480, "Edit");
    ASSERT_NE(name, nullptr);
    std::string windowsPath = path;
    for (char& c : windowsPath) {
      if (c == '/') c = '\\';
    }
    SendMessageA(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(windowsPath.c_str()));
    HWND save = findDescendant(dialog, IDOK, "Button");
    ASSERT_NE(save, nullptr);
    PostMessageA(save, BM_CLICK, 0, 0);
    bool closed = waitUntil([&] { return !IsWindow(dialog); }, 10000);
    if (!closed) screenshot("refused-save-as");
    ASSERT_TRUE(closed) << "the Save-As dialog refused " << windowsPath;
  }

  // From the welcome page to the licence page with the ISO image chosen.
  void walkToLicence(bool troubleshooting) {
    ASSERT_TRUE(waitForPage(111));
    screenshot("wizard-welcome");
    press(PSBTN_NEXT);
    ASSERT_TRUE(waitForPage(134));
    HWND list = GetDlgItem(currentPage(), 1040);
    ASSERT_TRUE(waitUntil([&] { return SendMessageA(list, LVM_GETITEMCOUNT, 0, 0) > 0; }, 5000));
    EXPECT_EQ(SendMessageA(list, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED), 0);
    EXPECT_TRUE(buttonEnabled(kNextButton));
    screenshot("wizard-media-type");
    if (troubleshooting) click(1015);
    press(PSBTN_NEXT);
  }

  void acceptLicence() {
    ASSERT_TRUE(waitForPage(129));
    // Not before the agreement is accepted.
    Sleep(300);
    EXPECT_FALSE(buttonEnabled(kNextButton));
    click(1098);
    EXPECT_TRUE(waitUntil([this] { return buttonEnabled(kNextButton); }, 5000));
    screenshot("wizard-licence");
    press(PSBTN_NEXT);
  }

  DWORD waitForExit() {
    DWORD code = 9999;
    EXPECT_EQ(WaitForSingleObject(process_.hProcess, 30000), WAIT_OBJECT_0);
    GetExitCodeProcess(process_.hProcess, &code);
    return code;
  }

  static std::wstring* program_;
  PROCESS_INFORMATION process_ = {};
  HWND sheet_ = nullptr;
};

std::wstring* WizardTest::program_ = nullptr;

// welcome, media type, troubleshooting options, licence, Save As with a new
// file's name, progress, finish: the image the host side then checks, with
// the options chosen in its loader configuration.
TEST_F(WizardTest, IsoImageWalk) {
  const std::string iso = kFolder + "/walk.iso";
  DeleteFileA(iso.c_str());
  start(L"");
  ASSERT_NO_FATAL_FAILURE(walkToLicence(true));
  ASSERT_TRUE(waitForPage(141));
  click(1014);
  click(1049);
  HWND skip = GetDlgItem(currentPage(), 1097);
  SendMessageA(skip, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(" a, ,b  c,"));
  screenshot("wizard-troubleshooting");
  press(PSBTN_NEXT);
  ASSERT_NO_FATAL_FAILURE(acceptLicence());
  // The first Save-As of a run: it opens in the program's empty folder.
  ASSERT_NO_FATAL_FAILURE(saveAs(iso, "wizard-save-as"));
  ASSERT_TRUE(waitForPage(110, 180000)) << "no finish page";
  screenshot("wizard-finish");
  EXPECT_EQ(pageText(1019),
            "The startup ISO image has been created successfully. Now you may write a startup CD "
            "using your favorite CD writing software.");
  EXPECT_TRUE(buttonEnabled(kBackButton));
  EXPECT_TRUE(buttonEnabled(kFinishButton));
  EXPECT_FALSE(IsWindowVisible(GetDlgItem(sheet_, IDCANCEL)));
  press(PSBTN_FINISH);
  EXPECT_EQ(waitForExit(), 0u);
  EXPECT_TRUE(exists(iso));
}

// Back from the finish page leads to the welcome page; choosing again keeps
// the options ticked on the first pass.
TEST_F(WizardTest, BackAndChooseAgainKeepsOptions) {
  const std::string first = kFolder + "/again-1.iso";
  const std::string second = kFolder + "/again-2.iso";
  DeleteFileA(first.c_str());
  DeleteFileA(second.c_str());
  start(L"-cd:off");
  ASSERT_NO_FATAL_FAILURE(walkToLicence(true));
  ASSERT_TRUE(waitForPage(141));
  click(1050);
  press(PSBTN_NEXT);
  ASSERT_NO_FATAL_FAILURE(acceptLicence());
  ASSERT_NO_FATAL_FAILURE(saveAs(first));
  ASSERT_TRUE(waitForPage(110, 180000));
  press(PSBTN_BACK);
  ASSERT_TRUE(waitForPage(111));
  press(PSBTN_NEXT);
  ASSERT_TRUE(waitForPage(134));
  EXPECT_EQ(IsDlgButtonChecked(currentPage(), 1015), BST_CHECKED);
  press(PSBTN_NEXT);
  ASSERT_TRUE(waitForPage(141));
  EXPECT_EQ(IsDlgButtonChecked(currentPage(), 1050), BST_CHECKED);
  EXPECT_EQ(IsDlgButtonChecked(currentPage(), 1014), BST_UNCHECKED);
  press(PSBTN_NEXT);
  ASSERT_TRUE(waitForPage(129));
  press(PSBTN_NEXT);
  ASSERT_NO_FATAL_FAILURE(saveAs(second));
  ASSERT_TRUE(waitForPage(110, 180000));
  press(PSBTN_FINISH);
  EXPECT_EQ(waitForExit(), 0u);
  EXPECT_TRUE(exists(first));
  EXPECT_TRUE(exists(second));
}

// Cancel while the image is written (a large extra file keeps the write
// going): the finish page says the user stopped it, no image is left, and
// "makeiso:" ends with that result.
TEST_F(WizardTest, CancelOnTheProgressPage) {
  const std::string iso = kFolder + "/cancelled.iso";
  const std::string extra = kFolder + "/large-extra.bin";
  DeleteFileA(iso.c_str());
  HANDLE file = CreateFileA(extra.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  LARGE_INTEGER size;
  size.QuadPart = 1536ll << 20;
  EXPECT_TRUE(SetFilePointerEx(file, size, nullptr, FILE_BEGIN) && SetEndOfFile(file));
  CloseHandle(file);
  start(L"/makeiso:" + widen(iso) + L"," + widen(extra));
  ASSERT_TRUE(waitForPage(112));
  EXPECT_TRUE(waitUntil([this] { return !buttonEnabled(kNextButton); }, 2000));
  // The bar has moved on before the picture is taken.
  HWND bar = GetDlgItem(currentPage(), 1008);
  EXPECT_TRUE(waitUntil([&] { return SendMessageA(bar, PBM_GETPOS, 0, 0) > 0; }, 60000));
  screenshot("wizard-progress");
  press(PSBTN_CANCEL);
  ASSERT_TRUE(waitForPage(110, 180000));
  screenshot("wizard-cancelled");
  EXPECT_EQ(pageText(1019), "Startup media process was terminated by user");
  press(PSBTN_FINISH);
  EXPECT_EQ(waitForExit(), 10u);
  EXPECT_FALSE(exists(iso));
  DeleteFileA(extra.c_str());
}

// "makeiso:" opens at the progress page, offers Finish alone and ends with
// the job's result: 0 for a made image, the failure's text id otherwise.
TEST_F(WizardTest, MakeIsoStartsAtTheProgressPage) {
  struct Case {
    const char* what;
    std::string target;
    DWORD exitCode;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"image made", kFolder + "/makeiso.iso", 0,
       "The startup ISO image has been created successfully. Now you may write a startup CD "
       "using your favorite CD writing software."},
      {"folder missing", kFolder + "/no/such/folder/x.iso", 14,
       "Startup media creation process failed due to an I/O error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeleteFileA(c.target.c_str());
    start(L"/makeiso:" + widen(c.target));
    int first = pageId();
    EXPECT_TRUE(first == 112 || first == 110) << first;
    ASSERT_TRUE(waitForPage(110, 180000));
    if (c.exitCode == 0) screenshot("wizard-makeiso-finish");
    EXPECT_EQ(pageText(1019).rfind(c.text, 0), 0u) << pageText(1019);
    EXPECT_TRUE(buttonEnabled(kFinishButton));
    EXPECT_FALSE(buttonEnabled(kBackButton));
    press(PSBTN_FINISH);
    EXPECT_EQ(waitForExit(), c.exitCode);
    EXPECT_EQ(exists(c.target), c.exitCode == 0);
    CloseHandle(process_.hProcess);
    CloseHandle(process_.hThread);
    process_ = {};
  }
}

std::set<std::string> tempFolders() {
  char temp[MAX_PATH];
  std::set<std::string> names;
  DWORD length = GetTempPathA(sizeof temp, temp);
  if (length == 0 || length >= sizeof temp) return names;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((std::string(temp) + "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      names.insert(std::string(temp) + found.cFileName);
    }
  } while (FindNextFileA(search, &found));
  FindClose(search);
  return names;
}

// The program carries the stand-in recorder: the search writes it out,
// finds its writer (not its reader, which writes nothing) and lists it
// after the ISO image; the written program is gone when the wizard ends.
TEST_F(WizardTest, RecorderFoundAndListed) {
  std::set<std::string> before = tempFolders();
  start(L"");
  ASSERT_TRUE(waitForPage(111));
  press(PSBTN_NEXT);
  bool searchShown = waitForPage(139, 3000);
  if (searchShown) screenshot("wizard-recorder-search-found");
  ASSERT_TRUE(waitForPage(134, 60000));
  std::vector<std::string> items = mediaList();
  screenshot("wizard-media-with-recorder");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0], "ISO image | ISO image file for a startup CD/DVD/BD");
  EXPECT_EQ(items[1].rfind("CD/DVD-RW (", 0), 0u) << items[1];
  EXPECT_NE(items[1].find("SVTEST"), std::string::npos) << items[1];
  EXPECT_NE(items[1].find("Stand-in Writer"), std::string::npos) << items[1];
  EXPECT_NE(items[1].find("1.00"), std::string::npos) << items[1];
  // The focus moving alone leaves Next offered; taking the selection away
  // withdraws it, choosing an item offers it again.
  struct Change {
    const char* what;
    int item;
    UINT mask, state;
    bool next;
  };
  const Change changes[] = {
      {"focus to the recorder", 1, LVIS_FOCUSED, LVIS_FOCUSED, true},
      {"focus back to the image", 0, LVIS_FOCUSED, LVIS_FOCUSED, true},
      {"image deselected", 0, LVIS_SELECTED, 0, false},
      {"focus alone without a selection", 1, LVIS_FOCUSED, LVIS_FOCUSED, false},
      {"recorder selected", 1, LVIS_SELECTED, LVIS_SELECTED, true},
  };
  HWND list = GetDlgItem(currentPage(), 1040);
  for (const Change& change : changes) {
    setItemState(list, change.item, change.mask, change.state);
    Sleep(300);
    EXPECT_EQ(buttonEnabled(kNextButton), change.next) << change.what;
  }
  // Cancel on the media page closes the wizard; the clean-up follows.
  press(PSBTN_CANCEL);
  EXPECT_EQ(waitForExit(), 0u);
  for (const std::string& folder : tempFolders()) {
    if (before.count(folder)) continue;
    EXPECT_FALSE(exists(folder + "\\cdrecord.exe")) << folder;
  }
}

// "cd:off" passes the recorder search over (the carried recorder is never
// found), "flash:off" leaves the note about removable disks out.
TEST_F(WizardTest, MediaSwitchesOfTheList) {
  struct Case {
    const wchar_t* arguments;
    size_t items;
    bool note;
  };
  const Case cases[] = {
      {L"-cd:off", 1, true},
      {L"-cd:off -flash:off", 1, false},
      {L"-flash:off", 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.arguments, c.arguments + wcslen(c.arguments)));
    start(c.arguments);
    ASSERT_TRUE(waitForPage(111));
    press(PSBTN_NEXT);
    ASSERT_TRUE(waitForPage(134, 60000));
    EXPECT_EQ(mediaList().size(), c.items);
    EXPECT_EQ(pageText(1003).empty(), !c.note) << pageText(1003);
    press(PSBTN_CANCEL);
    EXPECT_EQ(waitForExit(), 0u);
    CloseHandle(process_.hProcess);
    CloseHandle(process_.hThread);
    process_ = {};
  }
}

// The licence page's link opens the notices over the page, OK closes them;
// Cancel in the Save-As dialog goes back to the welcome page and makes no
// file, and the next pass offers the name the first one did (the system
// hands no name back from a cancelled dialog: the target path is kept).
TEST_F(WizardTest, NoticesAndSaveAsCancel) {
  start(L"-cd:off");
  ASSERT_NO_FATAL_FAILURE(walkToLicence(false));
  ASSERT_TRUE(waitForPage(129));
  PostMessageA(currentPage(), WM_COMMAND, MAKEWPARAM(1093, STN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(currentPage(), 1093)));
  HWND notices = nullptr;
  ASSERT_TRUE(waitUntil(
      [&] { return (notices = findWindow("Notices of third-party software")) != nullptr; }, 10000));
  EXPECT_GT(SendMessageA(GetDlgItem(notices, 1094), WM_GETTEXTLENGTH, 0, 0), 1000);
  screenshot("wizard-notices");
  PostMessageA(notices, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  EXPECT_TRUE(waitUntil([&] { return !IsWindow(notices); }, 10000));
  click(1098);
  press(PSBTN_NEXT);

  const std::string typed = kFolder + "\\typed-name.iso";
  HWND dialog = nullptr;
  ASSERT_TRUE(
      waitUntil([&] { return (dialog = findWindow("Save ISO Image File")) != nullptr; }, 20000));
  HWND name = findDescendant(dialog, 0x47C, "Edit");
  if (!name) name = findDescendant(dialog, 0x480, "Edit");
  ASSERT_NE(name, nullptr);
  const std::string offered = windowText(name);
  EXPECT_EQ(offered, "SolviraEmgTUI9.iso");
  std::string windowsPath = typed;
  for (char& c : windowsPath) {
    if (c == '/') c = '\\';
  }
  SendMessageA(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(windowsPath.c_str()));
  PostMessageA(findDescendant(dialog, IDCANCEL, "Button"), BM_CLICK, 0, 0);
  ASSERT_TRUE(waitForPage(111));
  EXPECT_FALSE(exists(typed));

  press(PSBTN_NEXT);
  ASSERT_TRUE(waitForPage(134));
  press(PSBTN_NEXT);
  ASSERT_TRUE(waitForPage(129));
  press(PSBTN_NEXT);
  ASSERT_TRUE(
      waitUntil([&] { return (dialog = findWindow("Save ISO Image File")) != nullptr; }, 20000));
  name = findDescendant(dialog, 0x47C, "Edit");
  if (!name) name = findDescendant(dialog, 0x480, "Edit");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(windowText(name), offered);
  PostMessageA(findDescendant(dialog, IDCANCEL, "Button"), BM_CLICK, 0, 0);
  ASSERT_TRUE(waitForPage(111));
  press(PSBTN_CANCEL);
  EXPECT_EQ(waitForExit(), 0u);
}

// A FAT-formatted removable disk (drive R: of this case's prefix, a floppy
// drive of Wine's whose device is a FAT image) is listed after the image;
// chosen, it leads past the licence to the ready page, which names it and
// asks the user to confirm it. Cancel there writes nothing.
TEST_F(WizardTest, RemovableDiskReadyPage) {
  start(L"-cd:off");
  ASSERT_TRUE(waitForPage(111));
  press(PSBTN_NEXT);
  ASSERT_TRUE(waitForPage(134, 60000));
  // The page fills its list after it is shown.
  HWND list = GetDlgItem(currentPage(), 1040);
  EXPECT_TRUE(waitUntil([&] { return SendMessageA(list, LVM_GETITEMCOUNT, 0, 0) >= 2; }, 10000));
  const std::vector<std::string> items = mediaList();
  EXPECT_EQ(items, std::vector<std::string>({"ISO image | ISO image file for a startup CD/DVD/BD",
                                             "Removable (R:) | Removable Disk"}));
  ASSERT_EQ(items.size(), 2u);
  setItemState(list, 1, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  EXPECT_TRUE(waitUntil([this] { return buttonEnabled(kNextButton); }, 5000));
  press(PSBTN_NEXT);
  ASSERT_NO_FATAL_FAILURE(acceptLicence());
  ASSERT_TRUE(waitForPage(109));
  EXPECT_EQ(pageText(1042),
            "Please confirm that R:\\ is a correct USB disk to create the emergency startup "
            "disk.");
  EXPECT_TRUE(buttonEnabled(kNextButton));
  screenshot("wizard-ready");
  press(PSBTN_CANCEL);
  EXPECT_EQ(waitForExit(), 0u);
}

// Ends the recorder programs left running in the prefix (the wizard's
// own search started them); how many there were.
int endRecorderPrograms() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  PROCESSENTRY32 entry = {};
  entry.dwSize = sizeof entry;
  int ended = 0;
  for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
    if (lstrcmpiA(entry.szExeFile, "cdrecord.exe") != 0) continue;
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, entry.th32ProcessID);
    if (!process) continue;
    if (TerminateProcess(process, 1)) ++ended;
    WaitForSingleObject(process, 5000);
    CloseHandle(process);
  }
  CloseHandle(snapshot);
  return ended;
}

// A recorder program that never answers holds the search page only until
// the search's time limit: the wizard then goes on to the media page
// without a recorder, and Cancel stays refused while the search runs.
TEST_F(WizardTest, SearchTimeLimit) {
  start(L"");
  ASSERT_TRUE(waitForPage(111));
  press(PSBTN_NEXT);
  ASSERT_TRUE(waitForPage(139, 10000));
  screenshot("wizard-recorder-search");
  EXPECT_FALSE(buttonEnabled(IDCANCEL));
  EXPECT_FALSE(buttonEnabled(kNextButton));
  press(PSBTN_CANCEL);
  Sleep(1000);
  EXPECT_EQ(pageId(), 139);
  const DWORD start = GetTickCount();
  ASSERT_TRUE(waitForPage(134, 120000)) << "the search held the wizard";
  EXPECT_GE(GetTickCount() - start, 30000u);
  EXPECT_EQ(mediaList(), std::vector<std::string>({"ISO image | ISO image file for a startup CD/DVD/BD"}));
  EXPECT_TRUE(buttonEnabled(IDCANCEL));
  press(PSBTN_CANCEL);
  EXPECT_EQ(waitForExit(), 0u);
  EXPECT_GE(endRecorderPrograms(), 1);
}

}  // namespace

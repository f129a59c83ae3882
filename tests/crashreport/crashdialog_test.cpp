// The crash dialog: its template read back by a reader of the published
// template layout, the report file that Save writes, and the real dialog of
// a crashing program (crashdialog_victim) found, measured and driven from
// outside under a virtual display: its geometry, Copy to the clipboard, the
// process's other windows disabled, Escape ending the process with the
// crash exit code, and a screenshot kept for the host-side check.
#include "crashreport/crashdialog.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../misclib/template_reader.h"
#include "crashreport/crashrecord.h"

namespace {

// Class ordinals of the predefined controls (Win32 template layout).
constexpr uint16_t kButton = 0x0080;
constexpr uint16_t kEdit = 0x0081;
constexpr uint16_t kStatic = 0x0082;

struct ExpectedItem {
  uint32_t id;
  uint16_t itemClass;
  uint32_t style;
  int16_t cx, cy;
};

// The controls in order, with the style words spelled from their flags.
constexpr uint32_t kChildVisible = WS_CHILD | WS_VISIBLE;
const ExpectedItem kIcon = {1003, kStatic, kChildVisible | SS_ICON, 0, 0};
const ExpectedItem kProblem = {1000, kStatic, kChildVisible, 0, 0};
const ExpectedItem kReport = {
    1001, kEdit,
    kChildVisible | WS_BORDER | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE | ES_AUTOHSCROLL |
        ES_READONLY | ES_WANTRETURN,
    0, 0};
const ExpectedItem kHint = {1002, kStatic, kChildVisible, 0, 0};
const ExpectedItem kSave = {7, kButton, kChildVisible | BS_DEFPUSHBUTTON, 50, 14};
const ExpectedItem kCompose = {1, kButton, kChildVisible | BS_DEFPUSHBUTTON, 50, 14};
const ExpectedItem kCopy = {6, kButton, kChildVisible | BS_DEFPUSHBUTTON, 50, 14};
const ExpectedItem kClose = {8, kButton, kChildVisible | BS_PUSHBUTTON, 50, 14};

struct TemplateCase {
  const char* name;
  bool noMail;
  bool windowsPe;
  std::vector<ExpectedItem> items;
};

const TemplateCase kTemplateCases[] = {
    {"mail", false, false, {kIcon, kProblem, kReport, kHint, kCompose, kCopy, kClose}},
    {"windows pe", false, true, {kIcon, kProblem, kReport, kHint, kSave, kClose}},
    {"no mail", true, false, {kIcon, kProblem, kReport, kClose}},
    {"no mail under windows pe", true, true, {kIcon, kProblem, kReport, kClose}},
};

TEST(CrashDialogTemplate, ItemsInOrderWithTheirClassesAndStyles) {
  for (const TemplateCase& c : kTemplateCases) {
    SCOPED_TRACE(c.name);
    alignas(4) static uint8_t block[10240];
    memset(block, 0xCC, sizeof block);
    CCrashDialog dialog(block, sizeof block, c.noMail, c.windowsPe);
    ASSERT_EQ(dialog.getTemplate(), static_cast<const void*>(block));
    template_reader::Template t =
        template_reader::Reader(block, dialog.builder().length()).read();
    ASSERT_TRUE(t.complete);
    EXPECT_FALSE(t.extended);
    EXPECT_EQ(t.style, uint32_t(WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU |
                                DS_MODALFRAME | DS_SETFONT));
    EXPECT_EQ(t.extendedStyle, 0u);
    EXPECT_EQ(t.x, 0);
    EXPECT_EQ(t.y, 0);
    EXPECT_EQ(t.cx, 400);
    EXPECT_EQ(t.cy, 240);
    EXPECT_FALSE(t.menu.isOrdinal);
    EXPECT_EQ(t.menu.text, L"");
    EXPECT_EQ(t.windowClass.text, L"");
    EXPECT_TRUE(t.hasFont);
    EXPECT_EQ(t.pointSize, 8);
    EXPECT_EQ(t.faceName, L"MS Shell Dlg");
    EXPECT_EQ(t.end, dialog.builder().length());
    ASSERT_EQ(t.items.size(), c.items.size());
    for (size_t i = 0; i < c.items.size(); ++i) {
      SCOPED_TRACE(i);
      const template_reader::Item& item = t.items[i];
      EXPECT_EQ(item.id, c.items[i].id);
      EXPECT_TRUE(item.itemClass.isOrdinal);
      EXPECT_EQ(item.itemClass.ordinal, c.items[i].itemClass);
      EXPECT_EQ(item.style, c.items[i].style);
      EXPECT_EQ(item.extendedStyle, 0u);
      EXPECT_EQ(item.x, 0);
      EXPECT_EQ(item.y, 0);
      EXPECT_EQ(item.cx, c.items[i].cx);
      EXPECT_EQ(item.cy, c.items[i].cy);
      EXPECT_TRUE(item.creationData.empty());
    }
  }
}

// ---------------------------------------------------------------------------
// The report file.

std::wstring tempPath(const wchar_t* name) {
  wchar_t folder[MAX_PATH];
  GetTempPathW(MAX_PATH, folder);
  return std::wstring(folder) + name;
}

std::string readWhole(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "<missing>";
  std::string text(GetFileSize(file, nullptr), '\0');
  DWORD got = 0;
  if (!text.empty()) ReadFile(file, text.data(), DWORD(text.size()), &got, nullptr);
  CloseHandle(file);
  text.resize(got);
  return text;
}

TEST(CrashReportFile, WritesTheReportWholeAndReplacesAnOlderFile) {
  std::wstring path = tempPath(L"crashdialog report \x00e9.txt");
  std::string longer(200000, 'x');
  ASSERT_TRUE(writeCrashReportFile(path.c_str(), longer.c_str()));
  EXPECT_EQ(readWhole(path), longer);
  const char* report = "[Exception information]\r\n Code: 0xC0000005\r\n";
  ASSERT_TRUE(writeCrashReportFile(path.c_str(), report));
  EXPECT_EQ(readWhole(path), report);
  ASSERT_TRUE(writeCrashReportFile(path.c_str(), ""));
  EXPECT_EQ(readWhole(path), "");
  DeleteFileW(path.c_str());
}

TEST(CrashReportFile, FailsWhereNoFileCanBeMade) {
  std::wstring path = tempPath(L"no such folder\\report.txt");
  EXPECT_FALSE(writeCrashReportFile(path.c_str(), "report"));
  EXPECT_FALSE(writeCrashReportFile(nullptr, "report"));
  std::wstring good = tempPath(L"crashdialog null.txt");
  EXPECT_FALSE(writeCrashReportFile(good.c_str(), nullptr));
}

// ---------------------------------------------------------------------------
// The dialog of a crashing program.

const std::string kFolder = std::string(SV_TESTDATA_DIR) + "/crashdialog";

std::string victimPath() {
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  std::string path(self);
  return path.substr(0, path.find_last_of('\\') + 1) + "crashdialog_victim.exe";
}

struct Found {
  DWORD processId;
  HWND dialog;
};

BOOL CALLBACK findDialogOf(HWND window, LPARAM parameter) {
  Found* found = reinterpret_cast<Found*>(parameter);
  DWORD processId = 0;
  GetWindowThreadProcessId(window, &processId);
  char className[64] = {};
  GetClassNameA(window, className, sizeof className);
  if (processId == found->processId && strcmp(className, "#32770") == 0 &&
      IsWindowVisible(window)) {
    found->dialog = window;
    return FALSE;
  }
  return TRUE;
}

// A control's rectangle in the dialog's client coordinates.
RECT controlRect(HWND dialog, int id) {
  RECT rect = {};
  HWND control = GetDlgItem(dialog, id);
  if (control == nullptr) return {-1, -1, -1, -1};
  GetWindowRect(control, &rect);
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

int width(const RECT& r) { return r.right - r.left; }
int height(const RECT& r) { return r.bottom - r.top; }

std::string windowTextA(HWND window) {
  LRESULT length = SendMessageA(window, WM_GETTEXTLENGTH, 0, 0);
  std::string text(size_t(length) + 1, '\0');
  LRESULT got = SendMessageA(window, WM_GETTEXT, WPARAM(text.size()), LPARAM(text.data()));
  text.resize(size_t(got));
  return text;
}

std::string clipboardText() {
  std::string text = "<none>";
  if (!OpenClipboard(nullptr)) return "<not opened>";
  HANDLE block = GetClipboardData(CF_TEXT);
  if (block != nullptr) {
    const char* bytes = static_cast<const char*>(GlobalLock(block));
    if (bytes != nullptr) text = bytes;
    GlobalUnlock(block);
  }
  CloseClipboard();
  return text;
}

void emptyClipboard() {
  if (!OpenClipboard(nullptr)) return;
  EmptyClipboard();
  CloseClipboard();
}

// A screenshot of the whole screen by the host's ImageMagick, kept in the
// test data folder; the file is complete once import has ended.
void screenshot(const std::string& name) {
  CreateDirectoryA(kFolder.c_str(), nullptr);
  std::string file = kFolder.substr(2) + "/" + name + ".png";
  // A picture of an earlier run must not pass for this one.
  DeleteFileA((kFolder + "/" + name + ".png").c_str());
  Sleep(800);
  std::string line = "/usr/bin/import -window root " + file;
  std::vector<char> buffer(line.begin(), line.end());
  buffer.push_back(0);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION shot = {};
  if (!CreateProcessA("Z:\\usr\\bin\\import", buffer.data(), nullptr, nullptr, FALSE, 0,
                      nullptr, nullptr, &startup, &shot)) {
    ADD_FAILURE() << "import: " << GetLastError();
    return;
  }
  // Wine hands out a handle of a Unix program that cannot be waited on
  // (the wait fails at once), so the picture is complete when the file
  // ends with the PNG's closing chunk.
  CloseHandle(shot.hProcess);
  CloseHandle(shot.hThread);
  std::wstring path(kFolder.begin(), kFolder.end());
  path += L"/" + std::wstring(name.begin(), name.end()) + L".png";
  bool complete = false;
  for (int i = 0; i < 300 && !complete; ++i) {
    Sleep(100);
    std::string bytes = readWhole(path);
    complete = bytes.size() > 16 && bytes.compare(bytes.size() - 8, 4, "IEND") == 0;
  }
  EXPECT_TRUE(complete) << "no complete screenshot " << name;
}

class CrashDialogWindow : public ::testing::Test {
 protected:
  void TearDown() override {
    if (process_.hProcess != nullptr) {
      DWORD code = 0;
      if (GetExitCodeProcess(process_.hProcess, &code) && code == STILL_ACTIVE) {
        TerminateProcess(process_.hProcess, 99);
      }
      CloseHandle(process_.hProcess);
      CloseHandle(process_.hThread);
    }
  }

  // Starts the victim in mode and waits for its crash dialog.
  HWND start(const char* mode) {
    CreateDirectoryA(kFolder.c_str(), nullptr);
    std::string folder = kFolder + "/" + mode;
    CreateDirectoryA(folder.c_str(), nullptr);
    std::string line = "\"" + victimPath() + "\" " + mode + " \"" + folder + "\"";
    std::vector<char> buffer(line.begin(), line.end());
    buffer.push_back(0);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    if (!CreateProcessA(nullptr, buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process_)) {
      ADD_FAILURE() << "victim: " << GetLastError();
      return nullptr;
    }
    Found found = {process_.dwProcessId, nullptr};
    for (int i = 0; i < 300 && found.dialog == nullptr; ++i) {
      Sleep(100);
      EnumWindows(findDialogOf, reinterpret_cast<LPARAM>(&found));
    }
    // Let the dialog finish its layout.
    Sleep(300);
    return found.dialog;
  }

  // Waits for the victim to end and answers its whole exit code.
  DWORD exitCode() {
    if (WaitForSingleObject(process_.hProcess, 30000) != WAIT_OBJECT_0) return STILL_ACTIVE;
    DWORD code = 0;
    GetExitCodeProcess(process_.hProcess, &code);
    return code;
  }

  // Presses Escape where the dialog has its keyboard focus.
  void pressEscape(HWND dialog) {
    GUITHREADINFO info = {};
    info.cbSize = sizeof info;
    HWND target = dialog;
    if (GetGUIThreadInfo(GetWindowThreadProcessId(dialog, nullptr), &info) &&
        info.hwndFocus != nullptr) {
      target = info.hwndFocus;
    }
    PostMessageW(target, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
    PostMessageW(target, WM_KEYUP, VK_ESCAPE, 0xC0010001);
  }

  HWND findTopLevel(const char* title) {
    HWND window = FindWindowA("STATIC", title);
    DWORD processId = 0;
    if (window != nullptr) GetWindowThreadProcessId(window, &processId);
    return processId == process_.dwProcessId ? window : nullptr;
  }

  PROCESS_INFORMATION process_ = {};
};

// The shared checks of a dialog with mail: where the report and the
// buttons are, and that the three buttons share one size.
void checkMailLayout(HWND dialog, RECT* buttonOut) {
  RECT client;
  GetClientRect(dialog, &client);
  RECT report = controlRect(dialog, 1001);
  RECT compose = controlRect(dialog, 1);
  RECT copy = controlRect(dialog, 6);
  RECT close = controlRect(dialog, 8);
  RECT hint = controlRect(dialog, 1002);
  EXPECT_EQ(height(report), 306);
  EXPECT_EQ(report.left, 10);
  EXPECT_EQ(client.right - report.right, 10);
  EXPECT_EQ(client.right - compose.right, 10);
  EXPECT_EQ(compose.left - copy.right, 20);
  EXPECT_EQ(close.left, 10);
  EXPECT_EQ(compose.top, copy.top);
  EXPECT_EQ(compose.top, close.top);
  EXPECT_EQ(width(compose), width(copy));
  EXPECT_EQ(width(compose), width(close));
  EXPECT_EQ(height(compose), height(close));
  EXPECT_LE(height(compose), 100);
  // The hint sits 5 pixels below the report and the buttons 5 below it.
  EXPECT_EQ(hint.top, report.bottom + 5);
  EXPECT_EQ(compose.top, hint.bottom + 5);
  EXPECT_EQ(client.bottom - close.bottom, 10);
  EXPECT_EQ(GetDlgItem(dialog, 7), nullptr);
  *buttonOut = compose;
}

TEST_F(CrashDialogWindow, MailDialogLayoutCopyAndEscape) {
  HWND dialog = start("mail");
  ASSERT_NE(dialog, nullptr);
  RECT button;
  checkMailLayout(dialog, &button);
  RECT client;
  GetClientRect(dialog, &client);
  // Short texts: the dialog keeps its width, which is wider than needed.
  EXPECT_GT(width(client), width(button) + 340);

  char title[64] = {};
  GetWindowTextA(dialog, title, sizeof title);
  EXPECT_STREQ(title, "Victim - Error");
  EXPECT_EQ(windowTextA(GetDlgItem(dialog, 1)), "Compose");
  EXPECT_EQ(windowTextA(GetDlgItem(dialog, 6)), "Copy");
  EXPECT_EQ(windowTextA(GetDlgItem(dialog, 8)), "Close");

  // The dialog has no owner; the program's own windows, on this thread and
  // on another, take no input while it is open.
  EXPECT_EQ(GetWindow(dialog, GW_OWNER), nullptr);
  HWND main = findTopLevel("crash dialog victim main");
  HWND side = findTopLevel("crash dialog victim side");
  ASSERT_NE(main, nullptr);
  ASSERT_NE(side, nullptr);
  EXPECT_FALSE(IsWindowEnabled(main));
  EXPECT_FALSE(IsWindowEnabled(side));
  EXPECT_TRUE(IsWindowEnabled(dialog));

  std::string report = windowTextA(GetDlgItem(dialog, 1001));
  EXPECT_NE(report.find("[Exception information]"), std::string::npos) << report;
  EXPECT_NE(report.find("0xc0000005"), std::string::npos) << report.substr(0, 400);

  emptyClipboard();
  ASSERT_EQ(clipboardText(), "<none>");
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(6, BN_CLICKED), LPARAM(GetDlgItem(dialog, 6)));
  std::string copied;
  for (int i = 0; i < 100; ++i) {
    Sleep(100);
    copied = clipboardText();
    if (copied != "<none>" && copied != "<not opened>") break;
  }
  EXPECT_EQ(copied, report);

  screenshot("crash-dialog");

  pressEscape(dialog);
  EXPECT_EQ(exitCode(), 1067u);
}

TEST_F(CrashDialogWindow, LongButtonTextsWidenTheDialog) {
  HWND dialog = start("long");
  ASSERT_NE(dialog, nullptr);
  RECT button;
  checkMailLayout(dialog, &button);
  RECT client;
  GetClientRect(dialog, &client);
  // A button this wide asks for more than the template's width gives (a
  // dialog that keeps its width is wider than that, as the mail case
  // shows), and the client area is widened to exactly what it asks.
  // MapDialogRect cannot be asked from outside under Wine: it fails for
  // another process's dialog.
  EXPECT_EQ(width(client), width(button) + 340);
  EXPECT_GT(width(button), 300);
  // The height does not grow with the text's length.
  EXPECT_LE(height(button), 100);
  EXPECT_LT(height(button), 60);

  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(8, BN_CLICKED), LPARAM(GetDlgItem(dialog, 8)));
  EXPECT_EQ(exitCode(), 1067u);
}

TEST_F(CrashDialogWindow, WithoutMailOnlyCloseCentred) {
  HWND dialog = start("nomail");
  ASSERT_NE(dialog, nullptr);
  RECT client;
  GetClientRect(dialog, &client);
  RECT report = controlRect(dialog, 1001);
  RECT close = controlRect(dialog, 8);
  EXPECT_EQ(GetDlgItem(dialog, 1), nullptr);
  EXPECT_EQ(GetDlgItem(dialog, 6), nullptr);
  EXPECT_EQ(GetDlgItem(dialog, 7), nullptr);
  EXPECT_EQ(GetDlgItem(dialog, 1002), nullptr);
  EXPECT_EQ(height(report), 306);
  EXPECT_EQ(close.top, report.bottom + 5);
  EXPECT_LE(abs((close.left + close.right) / 2 - client.right / 2), 1);
  EXPECT_EQ(client.bottom - close.bottom, 10);

  // The close box ends the dialog as Escape does.
  PostMessageW(dialog, WM_CLOSE, 0, 0);
  EXPECT_EQ(exitCode(), 1067u);
}

}  // namespace

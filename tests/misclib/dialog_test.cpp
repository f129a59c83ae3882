// Dialogs from in-memory templates as the system shows them, under a
// virtual X server: the system finds every control of a template by its id
// with the class, text and rectangle the template gave; modal dialogs run
// through CDialog, with a screenshot of one kept in the test data folder;
// centring on owners, parents and the work area; the dialog procedure's
// routing; the text operations through both system interfaces.
#include "misclib/dialog.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assertion_capture.h"
#include "misclib/dialogtemplate.h"
#include "misclib/dialogtext.h"

namespace {

using direct_api::CDialog;
using direct_api::DialogTemplateBuilder;
using direct_api::DialogTemplateExBuilder;

const std::string kFolder = std::string(SV_TESTDATA_DIR) + "/misclib";

HINSTANCE ownModule() { return GetModuleHandleW(nullptr); }

INT_PTR CALLBACK quietProcedure(HWND, UINT message, WPARAM, LPARAM) {
  return message == WM_INITDIALOG ? TRUE : FALSE;
}

enum class Kind { kButton, kEdit, kStatic, kListBox, kScrollBar, kComboBox };

struct Control {
  Kind kind;
  const wchar_t* className;  // as the system names the predefined class
  const wchar_t* title;
  uint32_t style;
  int16_t x, y, cx, cy;
  uint16_t id;
  bool textIsTitle;  // a combo box shows its selection, not its title
  bool heightIsTemplate;  // a drop-down combo box sizes its own field
};

const uint32_t kChild = WS_CHILD | WS_VISIBLE;
const Control kControls[] = {
    {Kind::kStatic, L"Static", L"In-memory dialog with every control class", kChild | SS_LEFT, 7,
     7, 200, 10, 1001, true, true},
    {Kind::kEdit, L"Edit", L"Editable text", kChild | WS_BORDER | ES_AUTOHSCROLL, 7, 20, 150, 14,
     1002, true, true},
    {Kind::kListBox, L"ListBox", nullptr, kChild | WS_BORDER | LBS_NOINTEGRALHEIGHT, 7, 38, 90, 40,
     1003, true, true},
    {Kind::kScrollBar, L"ScrollBar", L"", kChild | SBS_VERT, 100, 38, 10, 40, 1004, true, true},
    {Kind::kComboBox, L"ComboBox", L"", kChild | CBS_DROPDOWNLIST | WS_VSCROLL, 115, 38, 92, 60,
     1005, false, false},
    {Kind::kButton, L"Button", L"Copy", kChild | BS_PUSHBUTTON | WS_TABSTOP, 100, 84, 50, 14,
     1006, true, true},
    {Kind::kButton, L"Button", L"OK", kChild | BS_DEFPUSHBUTTON | WS_TABSTOP, 157, 84, 50, 14,
     IDOK, true, true},
};

template <class Builder>
bool addControl(Builder& b, const Control& c) {
  switch (c.kind) {
    case Kind::kButton:
      return b.addButton(c.title, c.style, 0, c.x, c.y, c.cx, c.cy, c.id);
    case Kind::kEdit:
      return b.addEdit(c.title, c.style, WS_EX_CLIENTEDGE, c.x, c.y, c.cx, c.cy, c.id);
    case Kind::kStatic:
      return b.addStatic(c.title, c.style, 0, c.x, c.y, c.cx, c.cy, c.id);
    case Kind::kListBox:
      return b.addListBox(c.title, c.style, 0, c.x, c.y, c.cx, c.cy, c.id);
    case Kind::kScrollBar:
      return b.addScrollBar(c.title, c.style, 0, c.x, c.y, c.cx, c.cy, c.id);
    case Kind::kComboBox:
      return b.addComboBox(c.title, c.style, 0, c.x, c.y, c.cx, c.cy, c.id);
  }
  return false;
}

const uint32_t kDialogStyle = DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU;
const wchar_t kFace[] = L"Tahoma";

template <class Builder>
void buildEveryControl(Builder& b, const wchar_t* title);

template <>
void buildEveryControl(DialogTemplateBuilder& b, const wchar_t* title) {
  ASSERT_TRUE(b.setHeader(title, kDialogStyle, 0, 0, 0, 214, 105));
  ASSERT_TRUE(b.setFont(8, kFace));
  for (const Control& c : kControls) ASSERT_TRUE(addControl(b, c));
}

template <>
void buildEveryControl(DialogTemplateExBuilder& b, const wchar_t* title) {
  ASSERT_TRUE(b.setHeader(title, kDialogStyle, 0, 0, 0, 214, 105));
  ASSERT_TRUE(b.setFont(8, FW_NORMAL, false, DEFAULT_CHARSET, kFace));
  for (const Control& c : kControls) ASSERT_TRUE(addControl(b, c));
}

std::wstring windowText(HWND window) {
  wchar_t text[512] = {};
  GetWindowTextW(window, text, 512);
  return text;
}

std::wstring className(HWND window) {
  wchar_t name[128] = {};
  GetClassNameW(window, name, 128);
  return name;
}

std::wstring faceOf(HFONT font) {
  LOGFONTW logFont = {};
  if (font == nullptr || GetObjectW(font, sizeof logFont, &logFont) == 0) return L"";
  return logFont.lfFaceName;
}

// The rectangle of a control in its dialog's client coordinates.
RECT clientRectOf(HWND dialog, HWND control) {
  RECT r;
  GetWindowRect(control, &r);
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// What the system makes of every control of the dialog: found by id, of the
// predefined class, with the title and the template's rectangle in dialog
// units.
void expectEveryControl(HWND dialog) {
  for (const Control& c : kControls) {
    SCOPED_TRACE(c.id);
    HWND control = GetDlgItem(dialog, c.id);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(GetDlgCtrlID(control), c.id);
    EXPECT_EQ(_wcsicmp(className(control).c_str(), c.className), 0) << className(control).c_str();
    if (c.textIsTitle) {
      EXPECT_EQ(windowText(control), c.title ? c.title : L"");
    }
    // Borders and scroll bars are the controls' own to draw: the system
    // may move them into extended styles.
    const uint32_t kept = c.style & ~uint32_t(WS_BORDER | WS_VSCROLL);
    EXPECT_EQ(uint32_t(GetWindowLongW(control, GWL_STYLE)) & kept, kept);
    // The system scales position and size each on its own, as the fields
    // of the template lie; MapDialogRect scales the four values alike.
    RECT expected = {c.x, c.y, c.cx, c.cy};
    ASSERT_TRUE(MapDialogRect(dialog, &expected));
    RECT actual = clientRectOf(dialog, control);
    EXPECT_EQ(actual.left, expected.left);
    EXPECT_EQ(actual.top, expected.top);
    EXPECT_EQ(actual.right - actual.left, expected.right);
    if (c.heightIsTemplate) {
      EXPECT_EQ(actual.bottom - actual.top, expected.bottom);
    }
  }
}

template <class Builder>
void expectTheSystemFindsEveryControl(const wchar_t* title) {
  Builder builder;
  buildEveryControl(builder, title);
  HWND dialog = CreateDialogIndirectParamW(
      ownModule(), static_cast<LPCDLGTEMPLATEW>(builder.data()), nullptr, quietProcedure, 0);
  ASSERT_NE(dialog, nullptr) << GetLastError();
  EXPECT_EQ(windowText(dialog), title);
  EXPECT_EQ(faceOf(reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0))), kFace);
  expectEveryControl(dialog);
  DestroyWindow(dialog);
}

TEST(DialogShownTest, TheSystemFindsEveryControlOfAClassicTemplate) {
  expectTheSystemFindsEveryControl<DialogTemplateBuilder>(L"Classic template");
}

TEST(DialogShownTest, TheSystemFindsEveryControlOfAnExtendedTemplate) {
  expectTheSystemFindsEveryControl<DialogTemplateExBuilder>(L"Extended template");
}

// A control class of the test's own that keeps the creation data the
// system hands to WM_CREATE.
std::vector<uint8_t>& creationSeen() {
  static std::vector<uint8_t> seen;
  return seen;
}

LRESULT CALLBACK probeProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    const auto* data = static_cast<const uint8_t*>(create->lpCreateParams);
    creationSeen().clear();
    if (data != nullptr) {
      // The data start with their 16-bit count.
      uint16_t count = uint16_t(data[0] | data[1] << 8);
      creationSeen().assign(data, data + 2 + count);
    }
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

template <class Builder, class Fields>
void expectCreationDataReachesTheControl(Fields fields) {
  WNDCLASSW probe = {};
  probe.lpfnWndProc = probeProcedure;
  probe.hInstance = ownModule();
  probe.lpszClassName = L"SvCreationProbe";
  RegisterClassW(&probe);
  Builder builder;
  ASSERT_TRUE(builder.setHeader(L"Creation data", WS_POPUP, 0, 0, 0, 100, 50));
  ASSERT_TRUE(builder.addStatic(L"before", kChild, 0, 1, 1, 20, 8, 1));
  // An even count: Wine steps over an odd one a byte short, so the item
  // after it would be read from the wrong place.
  const uint8_t data[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  ASSERT_TRUE(builder.addItem(fields, direct_api::SzOrOrd(L"SvCreationProbe"),
                              direct_api::SzOrOrd(L"probe"), data, sizeof data));
  ASSERT_TRUE(builder.addButton(L"after", kChild, 0, 1, 30, 20, 8, 3));
  creationSeen().clear();
  HWND dialog = CreateDialogIndirectParamW(
      ownModule(), static_cast<LPCDLGTEMPLATEW>(builder.data()), nullptr, quietProcedure, 0);
  ASSERT_NE(dialog, nullptr) << GetLastError() << " seen " << creationSeen().size();
  EXPECT_EQ(creationSeen(), std::vector<uint8_t>({6, 0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}));
  EXPECT_EQ(windowText(GetDlgItem(dialog, 2)), L"probe");
  // The item after the data was found where the count said the data end.
  EXPECT_EQ(windowText(GetDlgItem(dialog, 3)), L"after");
  DestroyWindow(dialog);
}

TEST(DialogShownTest, CreationDataReachTheControlInBothForms) {
  expectCreationDataReachesTheControl<DialogTemplateBuilder>(
      direct_api::DialogItemFields{kChild, 0, 1, 12, 20, 8, 2});
  expectCreationDataReachesTheControl<DialogTemplateExBuilder>(
      direct_api::DialogItemExFields{0, 0, kChild, 1, 12, 20, 8, 2});
}

// --- Centring -------------------------------------------------------------------------------

const wchar_t kPlainClass[] = L"SvPlainWindow";

void registerPlainClass() {
  WNDCLASSW plain = {};
  plain.lpfnWndProc = DefWindowProcW;
  plain.hInstance = ownModule();
  plain.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  plain.lpszClassName = kPlainClass;
  RegisterClassW(&plain);
}

HWND popup(int x, int y, int w, int h, HWND owner, bool visible = true) {
  registerPlainClass();
  return CreateWindowExW(0, kPlainClass, L"", WS_POPUP | (visible ? WS_VISIBLE : 0), x, y, w, h,
                         owner, nullptr, ownModule(), nullptr);
}

HWND child(HWND parent, int x, int y, int w, int h) {
  registerPlainClass();
  return CreateWindowExW(0, kPlainClass, L"", WS_CHILD | WS_VISIBLE, x, y, w, h, parent, nullptr,
                         ownModule(), nullptr);
}

RECT windowRect(HWND window) {
  RECT r;
  GetWindowRect(window, &r);
  return r;
}

RECT workArea() {
  RECT area;
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  return area;
}

// Where a window of the given size lands when centred on `on` and kept in
// `area`, worked out here from the rectangles the system reports.
POINT centredIn(const RECT& on, const RECT& area, int w, int h) {
  int x = (on.left + on.right) / 2 - w / 2;
  int y = (on.top + on.bottom) / 2 - h / 2;
  if (x < area.left) {
    x = area.left;
  } else if (x + w > area.right) {
    x = area.right - w;
  }
  if (y < area.top) {
    y = area.top;
  } else if (y + h > area.bottom) {
    y = area.bottom - h;
  }
  return {x, y};
}

void expectAt(HWND window, POINT where) {
  RECT r = windowRect(window);
  EXPECT_EQ(r.left, where.x);
  EXPECT_EQ(r.top, where.y);
}

class CentreTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (auto it = windows_.rbegin(); it != windows_.rend(); ++it) DestroyWindow(*it);
  }
  HWND keep(HWND window) {
    EXPECT_NE(window, nullptr);
    windows_.push_back(window);
    return window;
  }
  std::vector<HWND> windows_;
};

// The virtual screen is 1024 x 768 without a task bar: the work area is
// the whole screen. Worked by hand: the owner's centre is (300, 230), the
// halves of 200 x 101 are 100 and 50.
TEST_F(CentreTest, OnAVisibleOwner) {
  RECT area = workArea();
  ASSERT_EQ(area.left, 0);
  ASSERT_EQ(area.top, 0);
  ASSERT_EQ(area.right, 1024);
  ASSERT_EQ(area.bottom, 768);
  HWND owner = keep(popup(100, 80, 401, 301, nullptr));
  HWND window = keep(popup(0, 0, 200, 101, owner));
  CDialog::centerWindow(window);
  expectAt(window, {200, 180});
}

// The work area's centre is (512, 384); halves of 181 x 91 are 90 and 45.
TEST_F(CentreTest, AHiddenOwnerGivesTheWorkAreaWorkedByHand) {
  HWND owner = keep(popup(10, 10, 200, 150, nullptr, false));
  HWND window = keep(popup(0, 0, 181, 91, owner));
  CDialog::centerWindow(window);
  expectAt(window, {422, 339});
}

TEST_F(CentreTest, OnAnExplicitWindowRatherThanTheOwner) {
  RECT area = workArea();
  HWND owner = keep(popup(area.left, area.top, 200, 200, nullptr));
  HWND other = keep(popup(area.left + 300, area.top + 200, 300, 200, nullptr));
  HWND window = keep(popup(0, 0, 100, 50, owner));
  CDialog::centerWindow(window, other);
  expectAt(window, centredIn(windowRect(other), area, 100, 50));
}

TEST_F(CentreTest, AHiddenOwnerGivesTheWorkArea) {
  RECT area = workArea();
  HWND owner = keep(popup(area.left + 10, area.top + 10, 200, 150, nullptr, false));
  HWND window = keep(popup(0, 0, 180, 90, owner));
  CDialog::centerWindow(window);
  expectAt(window, centredIn(area, area, 180, 90));
}

TEST_F(CentreTest, AMinimisedOwnerGivesTheWorkArea) {
  RECT area = workArea();
  HWND owner = keep(popup(area.left + 10, area.top + 10, 200, 150, nullptr));
  ShowWindow(owner, SW_MINIMIZE);
  ASSERT_TRUE(IsIconic(owner));
  HWND window = keep(popup(0, 0, 180, 90, owner));
  CDialog::centerWindow(window);
  expectAt(window, centredIn(area, area, 180, 90));
}

TEST_F(CentreTest, WithoutOwnerOnTheDesktop) {
  RECT area = workArea();
  HWND window = keep(popup(3, 4, 250, 120, nullptr));
  CDialog::centerWindow(window);
  expectAt(window, centredIn(windowRect(GetDesktopWindow()), area, 250, 120));
}

TEST_F(CentreTest, AWindowWiderThanTheAreaSitsAtItsLeftEdge) {
  RECT area = workArea();
  int wide = (area.right - area.left) + 300;
  HWND owner = keep(popup(area.left + 50, area.top + 50, 300, 200, nullptr));
  HWND window = keep(popup(0, 0, wide, 100, owner));
  ASSERT_EQ(windowRect(window).right - windowRect(window).left, wide);
  CDialog::centerWindow(window);
  EXPECT_EQ(windowRect(window).left, area.left);
  expectAt(window, centredIn(windowRect(owner), area, wide, 100));
}

TEST_F(CentreTest, AnOwnerAtTheRightEdgeKeepsTheWindowInside) {
  RECT area = workArea();
  HWND owner = keep(popup(area.right - 120, area.bottom - 60, 300, 200, nullptr));
  HWND window = keep(popup(0, 0, 200, 100, owner));
  CDialog::centerWindow(window);
  EXPECT_EQ(windowRect(window).right, area.right);
  EXPECT_EQ(windowRect(window).bottom, area.bottom);
}

TEST_F(CentreTest, AChildWithinItsParentAndOnASibling) {
  HWND parent = keep(popup(40, 30, 420, 320, nullptr));
  HWND sibling = child(parent, 10, 20, 100, 60);
  HWND window = child(parent, 0, 0, 60, 30);
  RECT client;
  GetClientRect(parent, &client);
  CDialog::centerWindow(window);
  RECT inParent = clientRectOf(parent, window);
  EXPECT_EQ(inParent.left, client.right / 2 - 30);
  EXPECT_EQ(inParent.top, client.bottom / 2 - 15);
  CDialog::centerWindow(window, sibling);
  inParent = clientRectOf(parent, window);
  EXPECT_EQ(inParent.left, (10 + 110) / 2 - 30);
  EXPECT_EQ(inParent.top, (20 + 80) / 2 - 15);
}

TEST_F(CentreTest, WindowsThatDoNotExistAreReportedAndNothingMoves) {
  AssertionCapture capture;
  HWND gone = popup(0, 0, 10, 10, nullptr);
  DestroyWindow(gone);
  CDialog::centerWindow(gone);
  EXPECT_EQ(capture.expressions(), std::vector<std::string>({"::IsWindow(m_hWnd)"}));
  HWND parent = keep(popup(40, 30, 420, 320, nullptr));
  HWND window = child(parent, 5, 6, 60, 30);
  capture.clear();
  CDialog::centerWindow(window, gone);
  EXPECT_EQ(capture.expressions(), std::vector<std::string>({"::IsWindow(hWndCenter)"}));
  RECT inParent = clientRectOf(parent, window);
  EXPECT_EQ(inParent.left, 5);
  EXPECT_EQ(inParent.top, 6);
}

// --- Modal dialogs --------------------------------------------------------------------------

// A dialog whose template lies in a block of the caller's, as the crash
// dialog's does.
class ProblemDialog : public CDialog {
 public:
  ProblemDialog() : builder_(block_, sizeof block_) {
    buildEveryControl(builder_, L"svmediacreator - Error");
  }
  const void* getTemplate() override { return builder_.data(); }
  INT_PTR handleMessage(HWND window, UINT message, WPARAM wParam, LPARAM) override {
    switch (message) {
      case WM_INITDIALOG:
        initWindow = window;
        initObject = direct_api::currentDialog();
        initHandle = m_hWnd;
        centerWindow(window);
        setItemText(1002, L"Set at WM_INITDIALOG");
        return TRUE;
      case WM_COMMAND:
        if (HIWORD(wParam) == BN_CLICKED) commands.push_back(LOWORD(wParam));
        if (LOWORD(wParam) == IDOK) EndDialog(window, 77);
        return TRUE;
    }
    return FALSE;
  }

  HWND initWindow = nullptr;
  HWND initHandle = nullptr;
  CDialog* initObject = nullptr;
  std::vector<int> commands;

 private:
  alignas(4) uint8_t block_[2048];
  DialogTemplateBuilder builder_;
};

struct Observation {
  HWND dialog = nullptr;
  RECT rect = {};
  std::wstring editText;
  std::vector<HWND> controls;
  bool shot = false;
  DWORD shotError = 0;
};

bool exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A screenshot of the whole virtual screen by the host's ImageMagick, which
// Wine starts like any Windows program.
bool screenshot(const std::string& name, DWORD* error) {
  CreateDirectoryA(kFolder.c_str(), nullptr);
  std::string file = kFolder + "/" + name + ".png";
  DeleteFileA(file.c_str());
  std::string line = "/usr/bin/import -window root " + kFolder.substr(2) + "/" + name + ".png";
  std::vector<char> buffer(line.begin(), line.end());
  buffer.push_back(0);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION shot = {};
  if (!CreateProcessA("Z:\\usr\\bin\\import", buffer.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &shot)) {
    *error = GetLastError();
    return false;
  }
  WaitForSingleObject(shot.hProcess, 30000);
  CloseHandle(shot.hProcess);
  CloseHandle(shot.hThread);
  for (int i = 0; i < 100 && !exists(file); ++i) Sleep(100);
  return exists(file);
}

// Runs beside the modal loop: finds the dialog, looks at its controls,
// takes the picture and presses OK as a user would.
DWORD WINAPI watchDialog(void* parameter) {
  Observation& seen = *static_cast<Observation*>(parameter);
  for (int i = 0; i < 200 && seen.dialog == nullptr; ++i) {
    seen.dialog = FindWindowW(nullptr, L"svmediacreator - Error");
    if (seen.dialog == nullptr) Sleep(50);
  }
  if (seen.dialog == nullptr) return 1;
  // The window has its title before its controls are made and WM_INITDIALOG
  // has placed it; it is shown only after that.
  for (int i = 0; i < 200 && !IsWindowVisible(seen.dialog); ++i) Sleep(50);
  GetWindowRect(seen.dialog, &seen.rect);
  for (const Control& c : kControls) seen.controls.push_back(GetDlgItem(seen.dialog, c.id));
  wchar_t text[128] = {};
  SendMessageW(GetDlgItem(seen.dialog, 1002), WM_GETTEXT, 128, reinterpret_cast<LPARAM>(text));
  seen.editText = text;
  RedrawWindow(seen.dialog, nullptr, nullptr,
               RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  Sleep(800);
  seen.shot = screenshot("dialog-in-memory", &seen.shotError);
  SendMessageW(GetDlgItem(seen.dialog, 1006), BM_CLICK, 0, 0);
  SendMessageW(GetDlgItem(seen.dialog, IDOK), BM_CLICK, 0, 0);
  return 0;
}

TEST(ModalDialogTest, ShownFromACallerBlockFoundByIdPicturedAndClosedWithOk) {
  ProblemDialog dialog;
  ASSERT_NE(dialog.getTemplate(), nullptr);
  Observation seen;
  HANDLE watcher = CreateThread(nullptr, 0, watchDialog, &seen, 0, nullptr);
  ASSERT_NE(watcher, nullptr);
  int result = dialog.doModal(nullptr);
  WaitForSingleObject(watcher, 60000);
  CloseHandle(watcher);

  EXPECT_EQ(result, 77);
  ASSERT_NE(seen.dialog, nullptr) << "the dialog never appeared";
  EXPECT_EQ(dialog.initWindow, seen.dialog);
  EXPECT_EQ(dialog.initHandle, seen.dialog);
  EXPECT_EQ(dialog.m_hWnd, seen.dialog);
  EXPECT_EQ(dialog.initObject, &dialog);
  for (size_t i = 0; i < seen.controls.size(); ++i) {
    EXPECT_NE(seen.controls[i], nullptr) << kControls[i].id;
  }
  EXPECT_EQ(seen.editText, L"Set at WM_INITDIALOG");
  EXPECT_EQ(dialog.commands, std::vector<int>({1006, IDOK}));
  // Centred in the work area: no owner, so on the desktop.
  RECT area = workArea();
  POINT where = centredIn(windowRect(GetDesktopWindow()), area, seen.rect.right - seen.rect.left,
                          seen.rect.bottom - seen.rect.top);
  EXPECT_EQ(seen.rect.left, where.x);
  EXPECT_EQ(seen.rect.top, where.y);
  EXPECT_TRUE(seen.shot) << "import: " << seen.shotError;
}

class NoTemplateDialog : public CDialog {
 public:
  const void* getTemplate() override { return nullptr; }
};

TEST(ModalDialogTest, WithoutTemplateTheAnswerIsMinusOneAfterTheReport) {
  AssertionCapture capture;
  NoTemplateDialog dialog;
  EXPECT_EQ(dialog.doModal(nullptr), -1);
  EXPECT_EQ(capture.expressions(), std::vector<std::string>({"getTemplate()!=0"}));
}

// Answers each message with its number plus 1000, and counts them.
class Recorder : public CDialog {
 public:
  const void* getTemplate() override { return nullptr; }
  INT_PTR handleMessage(HWND, UINT message, WPARAM, LPARAM) override {
    ++calls;
    return 1000 + message;
  }
  int calls = 0;
};

TEST(DialogProcedureTest, MessagesReachTheObjectOfTheirOwnDialogOnly) {
  AssertionCapture capture;
  Recorder first;
  HWND one = reinterpret_cast<HWND>(0x1230);
  HWND two = reinterpret_cast<HWND>(0x4560);
  EXPECT_EQ(direct_api::dialogProcedure(one, WM_INITDIALOG, 0, reinterpret_cast<LPARAM>(&first)),
            1000 + WM_INITDIALOG);
  EXPECT_EQ(first.m_hWnd, one);
  EXPECT_EQ(direct_api::currentDialog(), &first);
  EXPECT_EQ(direct_api::dialogProcedure(one, WM_COMMAND, IDOK, 0), 1000 + WM_COMMAND);
  EXPECT_EQ(first.calls, 2);
  // A second dialog's messages before its WM_INITDIALOG do not reach the
  // first dialog's object.
  EXPECT_EQ(direct_api::dialogProcedure(two, WM_SETFONT, 0, 0), 0);
  EXPECT_EQ(first.calls, 2);
  EXPECT_TRUE(capture.all().empty());
  // A WM_INITDIALOG without object is reported and answered with 0.
  EXPECT_EQ(direct_api::dialogProcedure(two, WM_INITDIALOG, 0, 0), 0);
  EXPECT_EQ(capture.expressions(), std::vector<std::string>({"pThis!=0"}));
  EXPECT_EQ(direct_api::currentDialog(), nullptr);
  EXPECT_EQ(direct_api::dialogProcedure(one, WM_COMMAND, IDOK, 0), 0);
  EXPECT_EQ(first.calls, 2);
}

// --- Dialog operations and text -------------------------------------------------------------

// A modeless dialog of every control, run through dialogProcedure so that
// the object knows its window.
class OpenDialog : public CDialog {
 public:
  OpenDialog() { buildEveryControl(builder_, L"Texts"); }
  const void* getTemplate() override { return builder_.data(); }
  INT_PTR handleMessage(HWND, UINT message, WPARAM, LPARAM) override {
    return message == WM_INITDIALOG ? TRUE : FALSE;
  }
  bool open() {
    HWND window = CreateDialogIndirectParamW(ownModule(),
                                             static_cast<LPCDLGTEMPLATEW>(getTemplate()),
                                             nullptr, direct_api::dialogProcedure,
                                             reinterpret_cast<LPARAM>(this));
    return window != nullptr && window == m_hWnd;
  }
  ~OpenDialog() {
    if (m_hWnd) DestroyWindow(m_hWnd);
  }

 private:
  DialogTemplateBuilder builder_;
};

// A text as the ANSI code page carries it there and back, by the system.
std::wstring throughAnsiCodePage(const std::wstring& text) {
  char narrow[256];
  int n = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, narrow, 256, nullptr, nullptr);
  if (n <= 0) return L"(conversion failed)";
  wchar_t wide[256];
  MultiByteToWideChar(CP_ACP, 0, narrow, -1, wide, 256);
  return wide;
}

TEST(DialogTextTest, TheInterfaceFollowsTheVersionsHighBit) {
  EXPECT_EQ(direct_api::isUnicodeApiAvailable(), (GetVersion() & 0x80000000u) == 0);
  EXPECT_EQ(direct_api::automaticTextInterface(), direct_api::isUnicodeApiAvailable()
                                                      ? direct_api::TextInterface::kUtf16
                                                      : direct_api::TextInterface::kAnsi);
}

TEST(DialogTextTest, TextsThroughBothInterfaces) {
  OpenDialog dialog;
  ASSERT_TRUE(dialog.open());
  HWND edit = GetDlgItem(dialog.m_hWnd, 1002);
  // U+03A9 is outside the Western code pages, U+00FC and U+00DF inside.
  const std::wstring text = L"Gr\u00FC\u00DFe \u03A9";
  using direct_api::TextInterface;
  ASSERT_TRUE(direct_api::setWindowTextVia(TextInterface::kUtf16, edit, text.c_str()));
  EXPECT_EQ(windowText(edit), text);
  ASSERT_TRUE(direct_api::setWindowTextVia(TextInterface::kAnsi, edit, text.c_str()));
  EXPECT_EQ(windowText(edit), throughAnsiCodePage(text)) << "code page " << GetACP();
  // Where the code page cannot hold every character the text changed on
  // the way, which only the 8-bit interface does.
  if (throughAnsiCodePage(text) != text) {
    EXPECT_NE(windowText(edit), text);
  }

  ASSERT_TRUE(direct_api::setItemTextVia(TextInterface::kAnsi, dialog.m_hWnd, 1001, text.c_str()));
  EXPECT_EQ(windowText(GetDlgItem(dialog.m_hWnd, 1001)), throughAnsiCodePage(text));
  ASSERT_TRUE(direct_api::setItemTextAuto(dialog.m_hWnd, 1001, text.c_str()));
  EXPECT_EQ(windowText(GetDlgItem(dialog.m_hWnd, 1001)), text);
  ASSERT_TRUE(direct_api::setItemTextAuto(dialog.m_hWnd, 1001, "eight-bit"));
  EXPECT_EQ(windowText(GetDlgItem(dialog.m_hWnd, 1001)), L"eight-bit");

  ASSERT_TRUE(dialog.setText(L"Title \u03A9"));
  EXPECT_EQ(windowText(dialog.m_hWnd), L"Title \u03A9");
  ASSERT_TRUE(dialog.setText("Plain title"));
  EXPECT_EQ(windowText(dialog.m_hWnd), L"Plain title");
  ASSERT_TRUE(dialog.setItemText(1006, L"Copy \u00FC"));
  EXPECT_EQ(windowText(GetDlgItem(dialog.m_hWnd, 1006)), L"Copy \u00FC");
  ASSERT_TRUE(dialog.setItemText(1006, "Copy"));
  EXPECT_EQ(windowText(GetDlgItem(dialog.m_hWnd, 1006)), L"Copy");
  EXPECT_FALSE(dialog.setItemText(4242, L"no such item"));

  direct_api::NarrowText none(nullptr);
  EXPECT_EQ(none.get(), nullptr);
  direct_api::NarrowText plain(L"abc");
  EXPECT_STREQ(plain.get(), "abc");
}

TEST(DialogTextTest, FontAndScreenToClientOfTheDialog) {
  OpenDialog dialog;
  ASSERT_TRUE(dialog.open());
  EXPECT_EQ(faceOf(dialog.getFont()), kFace);
  HWND list = GetDlgItem(dialog.m_hWnd, 1003);
  RECT r = windowRect(list);
  ASSERT_TRUE(dialog.screenToClient(&r));
  RECT expected = {7, 38, 97, 78};
  MapDialogRect(dialog.m_hWnd, &expected);
  EXPECT_EQ(r.left, expected.left);
  EXPECT_EQ(r.top, expected.top);
  EXPECT_EQ(r.right, expected.right);
  EXPECT_EQ(r.bottom, expected.bottom);
  EXPECT_FALSE(dialog.screenToClient(nullptr));
}

// The extent of one line of text in a font, by the system's own measure.
SIZE extentIn(HFONT font, const std::wstring& text) {
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  SIZE size = {};
  GetTextExtentPoint32W(dc, text.c_str(), int(text.size()), &size);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return size;
}

int lineHeightOf(HFONT font) {
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  TEXTMETRICW metrics = {};
  GetTextMetricsW(dc, &metrics);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return metrics.tmHeight;
}

TEST(DialogTextTest, MeasuringUsesTheParentsFontAndWrapsWithinTheWidth) {
  OpenDialog dialog;
  ASSERT_TRUE(dialog.open());
  HWND label = GetDlgItem(dialog.m_hWnd, 1001);
  HFONT font = dialog.getFont();
  const std::wstring line = L"Hello, measured world";
  RECT r = {0, 0, 1000, 0};
  ASSERT_TRUE(direct_api::measureText(label, line.c_str(), &r, true));
  SIZE size = extentIn(font, line);
  EXPECT_EQ(r.right - r.left, size.cx);
  EXPECT_EQ(r.bottom - r.top, size.cy);
  RECT narrow8 = {0, 0, 1000, 0};
  ASSERT_TRUE(direct_api::measureText(label, "Hello, measured world", &narrow8, true));
  EXPECT_EQ(narrow8.right, r.right);

  // Word-wrapped within a narrow width: several whole lines, none wider.
  const std::wstring words = L"one two three four five six seven eight nine ten";
  RECT wrapped = {0, 0, 60, 0};
  ASSERT_TRUE(direct_api::measureText(label, words.c_str(), &wrapped, false));
  int lineHeight = lineHeightOf(font);
  EXPECT_GT(wrapped.bottom - wrapped.top, lineHeight);
  EXPECT_EQ((wrapped.bottom - wrapped.top) % lineHeight, 0);
  EXPECT_LE(wrapped.right, 60);
  // The same words on one line are as wide as the system measures them.
  RECT single = {0, 0, 60, 0};
  ASSERT_TRUE(direct_api::measureText(label, words.c_str(), &single, true));
  EXPECT_EQ(single.bottom - single.top, lineHeight);
  EXPECT_EQ(single.right - single.left, extentIn(font, words).cx);
}

TEST(DialogTextTest, WithoutAParentFontTheDefaultGuiFontMeasures) {
  HWND parent = popup(10, 10, 300, 100, nullptr);
  ASSERT_NE(parent, nullptr);
  ASSERT_EQ(SendMessageW(parent, WM_GETFONT, 0, 0), 0);
  HWND label = CreateWindowExW(0, L"Static", L"", WS_CHILD | WS_VISIBLE, 0, 0, 200, 20, parent,
                               nullptr, ownModule(), nullptr);
  ASSERT_NE(label, nullptr);
  const std::wstring text = L"Default GUI font text";
  RECT r = {0, 0, 1000, 0};
  ASSERT_TRUE(direct_api::measureText(label, text.c_str(), &r, true));
  HFONT gui = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  EXPECT_EQ(r.right - r.left, extentIn(gui, text).cx);
  EXPECT_EQ(r.bottom - r.top, extentIn(gui, text).cy);
  EXPECT_FALSE(direct_api::measureText(label, text.c_str(), nullptr, true));
  DestroyWindow(parent);
}

}  // namespace

/*
 * Shows the crash report in a modal dialog and lets the user mail, copy or save it.
 * showCrashDialog disables the process's windows and builds a CCrashDialog over the record's
 * template block; the constructor writes the template, and WM_INITDIALOG makes layout measure the
 * texts, place the controls from top to bottom and resize the window. Button presses pass through
 * handleMessage to onCommand. The report text is fetched from the shared crash record at each use.
 * buildTemplate and layout both branch on noMail_ and windowsPe_, so a change to the set of
 * buttons has to be made in both.
 */
#include "crashreport/crashdialog.h"

#include <commdlg.h>
#include <string.h>

#include "crashreport/crashmail.h"
#include "crashreport/crashrecord.h"
#include "misclib/dialogtext.h"
#include "platform/osinfo.h"

namespace {

using direct_api::measureText;
using direct_api::setWindowTextAuto;

// Without a record this gives an empty string, so callers can pass the result to strlen without a
// check for a missing reporter.
const char* reportText() {
  CrashRecord* record = getCrashRecord();
  return record != nullptr ? record->reportText : "";
}

// Takes over the handle and closes it on every path. The check for an invalid handle sits here so
// that both callers can pass the result of CreateFile straight in.
bool writeAll(HANDLE file, const char* report) {
  if (file == INVALID_HANDLE_VALUE) return false;
  size_t length = strlen(report);
  DWORD written = 0;
  // WriteFile can succeed with fewer bytes than asked for, so the count is compared as well.
  bool whole = WriteFile(file, report, DWORD(length), &written, nullptr) && written == length;
  // CloseHandle stands first in the condition: with the operands swapped, a failed write would
  // skip it and leak the handle.
  return CloseHandle(file) && whole;
}

bool writeCrashReportFileA(const char* path, const char* report) {
  // Checked before the file is opened, because CREATE_ALWAYS would already have emptied an
  // existing file by the time a null report was noticed.
  if (path == nullptr || report == nullptr) return false;
  return writeAll(CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr),
                  report);
}

// How long a thread that owns one of the windows gets to answer before its
// windows are left as they are: EnableWindow waits for the owning thread.
constexpr UINT kWindowAnswerLimit = 500;

// Returns TRUE in every case, since FALSE would end the enumeration and leave the remaining
// windows enabled. parameter carries the address of the caller's counter.
BOOL CALLBACK disableWindowOfProcess(HWND window, LPARAM parameter) {
  DWORD processId = 0;
  DWORD threadId = GetWindowThreadProcessId(window, &processId);
  // A window that is already disabled is passed over and not counted.
  if (processId != GetCurrentProcessId() || !IsWindowEnabled(window)) return TRUE;
  // Windows of the calling thread need no probe, as their messages are handled directly on this
  // thread. For others WM_NULL, which does nothing, tests whether the owner still answers; a
  // result of 0 means timeout or failure. The limit applies to each window, so three windows of a
  // silent thread can cost up to 1.5 seconds.
  if (threadId != GetCurrentThreadId()) {
    DWORD_PTR answer = 0;
    if (SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK,
                            kWindowAnswerLimit, &answer) == 0) {
      return TRUE;
    }
  }
  EnableWindow(window, FALSE);
  ++*reinterpret_cast<uint32_t*>(parameter);
  return TRUE;
}

}  // namespace

// The flags are initialized before the body runs because buildTemplate reads them. Its result is
// not needed here: getTemplate goes by the length written.
CCrashDialog::CCrashDialog(void* block, uint32_t size, bool noMail, bool windowsPe)
    : builder_(block, size),
      iconWidth_(GetSystemMetrics(SM_CXICON)),
      iconHeight_(GetSystemMetrics(SM_CYICON)),
      noMail_(noMail),
      windowsPe_(windowsPe) {
  buildTemplate();
}

const void* CCrashDialog::getTemplate() {
  return builder_.length() != 0 ? builder_.data() : nullptr;
}

// Each step runs only if the ones before it succeeded, so a full block cuts the template off at
// the first item that does not fit. A complete template holds 4 controls with noMail_ (icon,
// problem, report, Close), 6 with windowsPe_ (plus hint and Save) and 7 otherwise (plus hint,
// Compose and Copy).
bool CCrashDialog::buildTemplate() {
  // Items start at 0,0 with no size and are placed in pixels once the
  // dialog's font is known; only the buttons get their usual size.
  bool ok = builder_.setHeader(getCrashTextW(kCrashTextTitle), kCrashDialogStyle, 0, 0, 0, 400,
                               240) &&
            builder_.setFont(8, L"MS Shell Dlg") &&
            builder_.addStatic(nullptr, kCrashIconStyle, 0, 0, 0, 0, 0, kCrashDialogIcon) &&
            builder_.addStatic(nullptr, kCrashStaticStyle, 0, 0, 0, 0, 0, kCrashDialogProblem) &&
            builder_.addEdit(nullptr, kCrashReportStyle, 0, 0, 0, 0, 0, kCrashDialogReport);
  if (ok && !noMail_) {
    ok = builder_.addStatic(nullptr, kCrashStaticStyle, 0, 0, 0, 0, 0,
                            kCrashDialogComposeHint);
    if (ok && windowsPe_) {
      ok = builder_.addButton(nullptr, kCrashDefaultButtonStyle, 0, 0, 0, 50, 14,
                              kCrashDialogSave);
    } else if (ok) {
      ok = builder_.addButton(nullptr, kCrashDefaultButtonStyle, 0, 0, 0, 50, 14,
                              kCrashDialogCompose) &&
           builder_.addButton(nullptr, kCrashDefaultButtonStyle, 0, 0, 0, 50, 14,
                              kCrashDialogCopy);
    }
  }
  return ok &&
         builder_.addButton(nullptr, kCrashButtonStyle, 0, 0, 0, 50, 14, kCrashDialogClose);
}

// layout has to come before centerWindow, because it changes the window's size but keeps its
// position. TRUE for WM_INITDIALOG lets the system choose the first focus; 0 for the rest leaves
// the message to the default dialog handling.
INT_PTR CCrashDialog::handleMessage(HWND window, UINT message, WPARAM wParam, LPARAM) {
  if (message == WM_INITDIALOG) {
    HDC dc = GetWindowDC(window);
    layout(dc);
    if (dc != nullptr) ReleaseDC(window, dc);
    centerWindow(window);
    return TRUE;
  }
  if (message == WM_COMMAND) onCommand(LOWORD(wParam));
  return 0;
}

// Starts from the usual 50 by 14 dialog units, turned into pixels for the dialog's font, and lets
// measureText adjust that rectangle to the text. Padding follows: a measured 80 by 16 becomes 116
// by 26, while a height of 95 would become 105 and is cut to 100.
CCrashDialog::Size CCrashDialog::measureButton(int id, uint32_t textSlot) const {
  RECT rect = {0, 0, 50, 14};
  MapDialogRect(m_hWnd, &rect);
  // A button that does not exist is measured with the stock GUI font.
  measureText(GetDlgItem(m_hWnd, id), getCrashTextW(textSlot), &rect, true);
  int width = rect.right - rect.left;
  int height = rect.bottom - rect.top;
  // The sign is dropped in case the rectangle comes back with its edges swapped.
  if (width < 0) width = -width;
  if (height < 0) height = -height;
  height += 10;
  if (height > kCrashButtonHeightLimit) height = kCrashButtonHeightLimit;
  return {width + 36, height};
}

// Sets the text and fits the control's height to it, returning the control's bottom edge as the
// start for whatever follows. The text is measured 3 pixels inside each edge, so in an area 400
// wide with left 52 and margin 10 it wraps at 332 while the control is 338 wide. A text 32 high
// placed at top 10 gives a control 38 high and the result 48.
int CCrashDialog::placeTextBlock(int id, uint32_t textSlot, const RECT& area, int left,
                                 int margin, int top) const {
  HWND control = GetDlgItem(m_hWnd, id);
  const wchar_t* text = getCrashTextW(textSlot);
  RECT rect = {area.left + left + 3, top, area.right - margin - 3, top + 1};
  measureText(control, text, &rect, false);
  int height = rect.bottom - rect.top;
  MoveWindow(control, area.left + left, top, area.right - area.left - left - margin,
             height + 6, FALSE);
  setWindowTextAuto(control, text);
  return top + height + 6;
}

// Works downwards with y as the running edge: problem text beside the icon, report, hint, button
// row. The window itself is resized last, once the bottom of the row is known.
void CCrashDialog::layout(HDC) {
  RECT area;
  GetClientRect(m_hWnd, &area);
  int clientHeight = area.bottom - area.top;
  int extraWidth = 0;

  Size compose = measureButton(kCrashDialogCompose, kCrashTextCompose);
  Size copy = measureButton(kCrashDialogCopy, kCrashTextCopy);
  Size close = measureButton(kCrashDialogClose, kCrashTextClose);
  // The buttons share one size, the largest width and the largest height measured, so that the row
  // lines up.
  int bw = compose.width;
  if (copy.width > bw) bw = copy.width;
  if (close.width > bw) bw = close.width;
  int bh = compose.height;
  if (copy.height > bh) bh = copy.height;
  if (close.height > bh) bh = close.height;

  // Leaves room for three buttons in a row. With bw 116 the minimum is 456: Close covers 10 to
  // 126, Copy 194 to 310 and Compose 330 to 446.
  int minimumWidth = bw + kCrashMinimumWidthBeyondButton;
  if (area.right - area.left < minimumWidth) {
    // Only area grows here, so that the controls are placed for the final width; the window gets
    // extraWidth at the end.
    extraWidth = minimumWidth - (area.right - area.left);
    area.right = area.left + minimumWidth;
  }

  int y = placeTextBlock(kCrashDialogProblem, kCrashTextProblem, area, iconWidth_ + 20, 10, 10) +
          5;
  // A short problem text must not pull the report up over the icon, which starts at 10: with an
  // icon 32 high, y is at least 47.
  if (y < iconHeight_ + 15) y = iconHeight_ + 15;

  HWND icon = GetDlgItem(m_hWnd, kCrashDialogIcon);
  MoveWindow(icon, area.left + 10, area.top + 10, iconWidth_, iconHeight_, FALSE);
  // 32513 is IDI_HAND, whose header form is the 8-bit one here.
  SendMessageW(icon, STM_SETICON, WPARAM(LoadIconW(nullptr, MAKEINTRESOURCEW(32513))), 0);

  HWND report = GetDlgItem(m_hWnd, kCrashDialogReport);
  MoveWindow(report, area.left + 10, y, area.right - area.left - 20, kCrashReportHeight, FALSE);
  SetWindowTextA(report, reportText());

  int bottom;
  HWND closeButton = GetDlgItem(m_hWnd, kCrashDialogClose);
  if (noMail_) {
    // 311 is the report's height of 306 plus a gap of 5, so it has to change along with
    // kCrashReportHeight.
    MoveWindow(closeButton, (area.left + area.right) / 2 - bw / 2, y + 311, bw, bh, FALSE);
    bottom = y + 311 + bh;
  } else {
    int y2 = placeTextBlock(kCrashDialogComposeHint, kCrashTextComposeHint, area, 10, 20,
                            y + 311) +
             5;
    MoveWindow(closeButton, area.left + 10, y2, bw, bh, FALSE);
    if (windowsPe_) {
      MoveWindow(GetDlgItem(m_hWnd, kCrashDialogSave), area.right - bw - 10, y2, bw, bh, FALSE);
    } else {
      MoveWindow(GetDlgItem(m_hWnd, kCrashDialogCompose), area.right - bw - 10, y2, bw, bh,
                 FALSE);
      MoveWindow(GetDlgItem(m_hWnd, kCrashDialogCopy), area.right - 2 * bw - 30, y2, bw, bh,
                 FALSE);
    }
    bottom = y2 + bh;
  }

  struct ButtonText {
    int id;
    uint32_t slot;
  };
  static const ButtonText kButtonTexts[] = {{kCrashDialogSave, kCrashTextSave},
                                            {kCrashDialogCompose, kCrashTextCompose},
                                            {kCrashDialogCopy, kCrashTextCopy},
                                            {kCrashDialogClose, kCrashTextClose}};
  for (const ButtonText& button : kButtonTexts) {
    HWND control = GetDlgItem(m_hWnd, button.id);
    // The table lists the buttons of every variant; the ones the template left out have no window
    // and are skipped.
    if (control != nullptr) setWindowTextAuto(control, getCrashTextW(button.slot));
  }

  RECT frame;
  GetWindowRect(m_hWnd, &frame);
  // Caption and borders are what the window has beyond its client area. A window 430 high with a
  // client height of 400 gives 30, so a row ending at 500 makes the window 540 high, including 10
  // pixels below the buttons.
  int frameHeight = frame.bottom - frame.top - clientHeight;
  if (frameHeight < 0) frameHeight = 0;
  SetWindowPos(m_hWnd, nullptr, 0, 0, frame.right - frame.left + extraWidth,
               frameHeight + bottom + 10, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CCrashDialog::onCommand(int id) {
  switch (id) {
    case kCrashDialogCompose:
      // Mailing runs on its own thread, so the dialog goes on answering while a mail program is
      // open.
      startMailReportThread();
      SetForegroundWindow(m_hWnd);
      break;
    // Escape and the caption's close box arrive as IDCANCEL, not as the id of the Close button.
    case IDCANCEL:
    case kCrashDialogClose:
      EndDialog(m_hWnd, 0);
      break;
    case kCrashDialogCopy:
      copyReportToClipboard();
      break;
    case kCrashDialogSave:
      // The report also stays on the clipboard, for a user who closes the
      // file dialog without naming a file.
      copyReportToClipboard();
      saveReportAs();
      break;
    default:
      break;
  }
}

void CCrashDialog::copyReportToClipboard() const {
  const char* report = reportText();
  size_t length = strlen(report);
  // The clipboard requires a movable block, and CF_TEXT ends at a zero byte, hence the extra byte.
  // Until SetClipboardData succeeds the block belongs to this method, so each earlier exit frees
  // it.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, length + 1);
  if (block == nullptr) return;
  void* bytes = GlobalLock(block);
  if (bytes == nullptr) {
    GlobalFree(block);
    return;
  }
  memcpy(bytes, report, length + 1);
  GlobalUnlock(block);
  if (!OpenClipboard(nullptr)) {
    GlobalFree(block);
    return;
  }
  EmptyClipboard();
  // The clipboard owns the block once it took it.
  if (SetClipboardData(CF_TEXT, block) == nullptr) GlobalFree(block);
  CloseClipboard();
}

void CCrashDialog::saveReportAs() const {
  // Bound by name: the crash reporter must not make the program depend on
  // the common dialogs library to load.
  HMODULE dialogs = LoadLibraryA("comdlg32.dll");
  if (dialogs == nullptr) return;
  const char* report = reportText();
  if (getOsInfo().unicodeApi) {
    auto getSaveFileName = reinterpret_cast<BOOL(WINAPI*)(OPENFILENAMEW*)>(
        reinterpret_cast<void*>(GetProcAddress(dialogs, "GetSaveFileNameW")));
    if (getSaveFileName == nullptr) return;
    // Goes in as the proposed name and comes back as the full path the user picked.
    wchar_t path[MAX_PATH] = L"crashreport.txt";
    OPENFILENAMEW request = {};
    // The structure size from before Windows 2000 added members, which older systems accept too.
    request.lStructSize = OPENFILENAME_SIZE_VERSION_400W;
    request.hwndOwner = m_hWnd;
    // Pairs of label and pattern; the list ends with two zeros, the second being the literal's own
    // terminator.
    request.lpstrFilter = L"Text files (*.txt)\0*.txt\0All files\0*.*\0";
    request.lpstrFile = path;
    request.nMaxFile = MAX_PATH;
    request.lpstrDefExt = L"txt";
    // The overwrite prompt matters because the file is then opened with CREATE_ALWAYS.
    // OFN_NOCHANGEDIR keeps the process's current directory as it was.
    request.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY;
    // The call returns false when the user cancels, and then no file is touched.
    if (getSaveFileName(&request)) writeCrashReportFile(path, report);
  } else {
    auto getSaveFileName = reinterpret_cast<BOOL(WINAPI*)(OPENFILENAMEA*)>(
        reinterpret_cast<void*>(GetProcAddress(dialogs, "GetSaveFileNameA")));
    if (getSaveFileName == nullptr) return;
    char path[MAX_PATH] = "crashreport.txt";
    OPENFILENAMEA request = {};
    request.lStructSize = OPENFILENAME_SIZE_VERSION_400A;
    request.hwndOwner = m_hWnd;
    request.lpstrFilter = "Text files (*.txt)\0*.txt\0All files\0*.*\0";
    request.lpstrFile = path;
    request.nMaxFile = MAX_PATH;
    request.lpstrDefExt = "txt";
    request.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY;
    if (getSaveFileName(&request)) writeCrashReportFileA(path, report);
  }
}

bool writeCrashReportFile(const wchar_t* path, const char* report) {
  if (path == nullptr || report == nullptr) return false;
  return writeAll(CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr),
                  report);
}

uint32_t disableProcessWindows() {
  uint32_t count = 0;
  // EnumWindows returns only after the last callback, so handing out the address of a local is
  // fine.
  EnumWindows(disableWindowOfProcess, reinterpret_cast<LPARAM>(&count));
  return count;
}

void showCrashDialog() {
  CrashRecord* record = getCrashRecord();
  if (record == nullptr || record->templateBlock == nullptr) return;
  // Has to come before the dialog exists, or the dialog, itself a top-level window of this
  // process, would be disabled with the rest.
  disableProcessWindows();
  CCrashDialog dialog(record->templateBlock, getTemplateBlockSize(), record->noMail != 0,
                      getOsInfo().isWinPe);
  // No owner: an owner on another thread would tie the dialog's input to a
  // thread that may be the broken one.
  dialog.doModal(nullptr);
}

/*
 * Gives wizard pages and dialogs their shared behaviour and draws a bitmap over the property
 * sheet's header. When the sheet starts, its callback fills one static SheetFrame with the window,
 * a memory context holding the bitmap and a thread hook; the hook paints from that state until
 * endSheetFrame removes it and clears the window. Pages pass messages on to the common handler,
 * which sets icon, title font, buttons and title. Font, text, help and centring helpers work apart
 * from that state. Nothing locks it, so sheet and hook must stay on one thread.
 */
#include "mediacreator/wizardframe.h"

#include <commctrl.h>
#include <string.h>

#include "base/format.h"
#include "base/restext.h"
#include "base/text.h"
#include "mediacreator/jobsettings.h"

// WM_SETFONT hands over the handle without copying the font, so the font must outlive the page
// controls that were given it.
HFONT titleFont;
bool troubleshootingRequested;

namespace {

const int kAppIconId = 105;
const int kHeaderBitmapId = 123;
// The Wizard97 header area of the sheet.
const int kHeaderAreaId = 0x3027;
const int kTitleControlId = 1000;
const char kHelpFileName[] = "SVEmergency.chm";

// The sheet's painting state, owned by the wizard's (main) thread.
struct SheetFrame {
  HWND sheet;
  HBITMAP headerBitmap;
  // Marks the attempt, not its success: after a failed load headerBitmap stays null and later
  // sheets do not try again.
  bool bitmapLoaded;
  LONG bitmapWidth;
  LONG bitmapHeight;
  HDC memoryContext;
  HHOOK hook;
  HICON appIcon;
  bool iconLoaded;
};

SheetFrame& frame() {
  static SheetFrame state = {};
  return state;
}

HICON appIcon() {
  SheetFrame& state = frame();
  if (!state.iconLoaded) {
    state.iconLoaded = true;
    state.appIcon = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(kAppIconId));
  }
  return state.appIcon;
}

const char* mediaText(uint32_t mediaType) {
  switch (mediaType) {
    case kMediaFloppies: return getResourceString(19);
    case kMediaDisc: return getResourceString(44);
    case kMediaIsoFile: return getResourceString(17);
    case kMediaRemovable:
    case kMediaFatImage: return getResourceString(48);
    default: return nullptr;
  }
}

bool copyFontWith(HWND control, bool underline) {
  if (!control) return false;
  HFONT font = reinterpret_cast<HFONT>(SendMessageA(control, WM_GETFONT, 0, 0));
  if (!font) return false;
  LOGFONTA description;
  if (GetObjectA(font, sizeof description, &description) != sizeof description) return false;
  if (underline) {
    description.lfUnderline = TRUE;
  } else {
    description.lfWeight = 600;
  }
  HFONT copy = CreateFontIndirectA(&description);
  if (!copy) return false;
  // The copy lives as long as the control may use it: until the process ends.
  SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(copy), TRUE);
  return true;
}

}  // namespace

void setPageResult(HWND page, LRESULT result) {
  // A dialog procedure's return value just says that it handled the message; the sheet reads this
  // slot when the page procedure then returns TRUE.
  SetWindowLongPtrA(page, DWLP_MSGRESULT, result);
}

const NMHDR* pageNotification(UINT message, LPARAM lParam) {
  return message == WM_NOTIFY ? reinterpret_cast<const NMHDR*>(lParam) : nullptr;
}

void formatControlText(HWND dialog, int control, const char* argument) {
  char format[512];
  char text[512];
  GetDlgItemTextA(dialog, control, format, sizeof format);
  // The result replaces the format in the control, so a second call would find the placeholder
  // already filled in.
  safeFormat(text, sizeof text, format, argument);
  SetDlgItemTextA(dialog, control, text);
}

void composeSheetTitle(uint32_t mediaType, char* out, size_t capacity) {
  if (!out || capacity == 0) return;
  const char* medium = mediaText(mediaType);
  if (medium) {
    safeFormat(out, capacity, "%s - %s", appTitle, medium);
  } else {
    safeFormat(out, capacity, "%s", appTitle);
  }
}

INT_PTR handleCommonPageMessage(HWND page, UINT message, WPARAM, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      HWND sheet = GetParent(page);
      HICON icon = appIcon();
      if (sheet && icon) SetClassLongPtrA(sheet, GCLP_HICON, reinterpret_cast<LONG_PTR>(icon));
      HWND title = GetDlgItem(page, kTitleControlId);
      if (title && titleFont) {
        SendMessageA(title, WM_SETFONT, reinterpret_cast<WPARAM>(titleFont), TRUE);
      }
      return 0;
    }
    case WM_NOTIFY: {
      const NMHDR* header = reinterpret_cast<const NMHDR*>(lParam);
      if (!header) return 0;
      if (header->code == UINT(PSN_SETACTIVE)) {
        // The button message is posted so that it is handled after the page switch in progress,
        // while the title is sent because its text is in a local buffer that is gone after the
        // return.
        HWND sheet = GetParent(page);
        // Only the finish page ever offers Back.
        PostMessageA(sheet, PSM_SETWIZBUTTONS, 0, PSWIZB_NEXT);
        char title[256];
        composeSheetTitle(getMediaSettings().mediaType, title, sizeof title);
        SendMessageA(sheet, PSM_SETTITLEA, 0, reinterpret_cast<LPARAM>(title));
        return 0;
      }
      if (header->code == UINT(PSN_HELP)) {
        showContextHelp();
        return 1;
      }
      return 0;
    }
    case WM_HELP:
      showContextHelp();
      return 1;
    default:
      return 0;
  }
}

int CALLBACK propertySheetCallback(HWND sheet, UINT message, LPARAM) {
  if (message != PSCB_INITIALIZED) return 0;
  SheetFrame& state = frame();
  state.sheet = sheet;
  if (!state.bitmapLoaded) {
    state.bitmapLoaded = true;
    state.headerBitmap =
        LoadBitmapA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(kHeaderBitmapId));
    BITMAP size;
    if (state.headerBitmap && GetObjectA(state.headerBitmap, sizeof size, &size)) {
      state.bitmapWidth = size.bmWidth;
      state.bitmapHeight = size.bmHeight;
    }
  }
  // A bitmap can be selected into one memory context at a time, so the last sheet's context must
  // go before headerBitmap is selected into a new one.
  if (state.memoryContext) {
    DeleteDC(state.memoryContext);
    state.memoryContext = nullptr;
  }
  if (state.headerBitmap) {
    HDC sheetContext = GetDC(sheet);
    state.memoryContext = CreateCompatibleDC(sheetContext);
    if (state.memoryContext) SelectObject(state.memoryContext, state.headerBitmap);
    ReleaseDC(sheet, sheetContext);
  }
  if (!state.hook) {
    state.hook = SetWindowsHookExA(WH_CALLWNDPROCRET, &headerBitmapHook, nullptr,
                                   GetCurrentThreadId());
  }
  return 0;
}

LRESULT CALLBACK headerBitmapHook(int code, WPARAM wParam, LPARAM lParam) {
  SheetFrame& state = frame();
  const CWPRETSTRUCT* call = reinterpret_cast<const CWPRETSTRUCT*>(lParam);
  // This kind of hook runs after the window procedure has returned, so the bitmap lands on top of
  // the fresh background. Which window was erased is not tested, so an erase in another window of
  // the thread repaints it too.
  if (code >= 0 && call && call->message == WM_ERASEBKGND && state.memoryContext &&
      state.sheet) {
    HWND header = GetDlgItem(state.sheet, kHeaderAreaId);
    if (header && IsWindowVisible(header)) {
      RECT client;
      GetClientRect(state.sheet, &client);
      HDC context = GetDC(state.sheet);
      // Source and target sizes are equal, so nothing is scaled. With a client width of 500 and a
      // bitmap 60 wide, the left edge is 500 - 60 - 2 = 438, which leaves 2 pixels free at the
      // right.
      StretchBlt(context, client.right - state.bitmapWidth - 2, 2, state.bitmapWidth,
                 state.bitmapHeight, state.memoryContext, 0, 0, state.bitmapWidth,
                 state.bitmapHeight, SRCCOPY);
      ReleaseDC(state.sheet, context);
    }
  }
  return CallNextHookEx(state.hook, code, wParam, lParam);
}

// The bitmap, its context and the icon stay loaded for the next sheet. The window is tested before
// it is cleared, so a second call in a row returns false.
bool endSheetFrame() {
  SheetFrame& state = frame();
  if (state.hook) UnhookWindowsHookEx(state.hook);
  state.hook = nullptr;
  bool started = state.sheet != nullptr;
  state.sheet = nullptr;
  return started;
}

bool headerHookInstalled() { return frame().hook != nullptr; }

void helpFilePath(const char* programPath, char* out, size_t capacity) {
  if (!out || capacity == 0) return;
  out[0] = 0;
  if (!programPath) return;
  size_t keep = 0;
  // For "C:\App\run.exe" the last separator is at index 6, so keep is 7 and the result is
  // "C:\App\SVEmergency.chm".
  for (size_t i = 0; programPath[i]; ++i) {
    if (programPath[i] == '\\' || programPath[i] == '/') keep = i + 1;
  }
  // Without a separator the whole path is the help file's name.
  if (keep >= capacity) keep = capacity - 1;
  memcpy(out, programPath, keep);
  out[keep] = 0;
  safeFormat(out + keep, capacity - keep, "%s", kHelpFileName);
}

void showContextHelp() {
  typedef HWND(WINAPI * HtmlHelp)(HWND, const char*, UINT, DWORD_PTR);
  static HMODULE library = nullptr;
  static HtmlHelp entry = nullptr;
  static bool looked = false;
  // One lookup per process: a failure is remembered as a null entry, and the library stays loaded
  // because entry points into it.
  if (!looked) {
    looked = true;
    library = LoadLibraryA("hhctrl.ocx");
    if (library) {
      entry = reinterpret_cast<HtmlHelp>(
          reinterpret_cast<void*>(GetProcAddress(library, "HtmlHelpA")));
    }
  }
  if (!entry) return;
  char program[512];
  DWORD length = GetModuleFileNameA(nullptr, program, sizeof program);
  // A path that does not fit makes GetModuleFileNameA return the buffer size, so a cut path is not
  // used.
  if (length == 0 || length >= sizeof program) return;
  char path[512];
  helpFilePath(program, path, sizeof path);
  entry(GetDesktopWindow(), path, 0, 0);
}

int showMessageBox(HWND owner, const char* text, UINT type) {
  return MessageBoxA(owner, text, appTitle, type);
}

int loadTextWithAppName(UINT id, char* out, size_t capacity) {
  if (!out || capacity == 0) return 0;
  char format[512];
  if (LoadStringA(GetModuleHandleA(nullptr), id, format, sizeof format) <= 0) format[0] = 0;
  safeFormat(out, capacity, format, appName);
  return int(textLength(out));
}

bool makeControlFontUnderlined(HWND control) { return copyFontWith(control, true); }

bool makeControlFontBold(HWND control) { return copyFontWith(control, false); }

POINT centredPosition(const RECT& on, const RECT& area, LONG width, LONG height) {
  POINT at;
  at.x = (on.left + on.right) / 2 - width / 2;
  at.y = (on.top + on.bottom) / 2 - height / 2;
  // Right and bottom are corrected first so that left and top have the last word. For a width of
  // 400 centred on an area from 0 to 300, x starts at -50, moves to -100 and ends at 0.
  if (at.x + width > area.right) at.x = area.right - width;
  if (at.y + height > area.bottom) at.y = area.bottom - height;
  // A window larger than the area keeps its top-left corner in it.
  if (at.x < area.left) at.x = area.left;
  if (at.y < area.top) at.y = area.top;
  return at;
}

void centerWindowOnOwner(HWND centreOn, HWND window) {
  if (!window) return;
  const bool child = (GetWindowLongA(window, GWL_STYLE) & WS_CHILD) != 0;
  if (!centreOn) centreOn = child ? GetParent(window) : GetWindow(window, GW_OWNER);
  RECT area;
  RECT on;
  if (child) {
    HWND parent = GetParent(window);
    GetClientRect(parent, &area);
    if (centreOn) {
      GetClientRect(centreOn, &on);
      // SetWindowPos takes a child's position in its parent's client coordinates, so the rectangle
      // is converted to them; passing 2 points maps both corners.
      MapWindowPoints(centreOn, parent, reinterpret_cast<POINT*>(&on), 2);
    } else {
      on = area;
    }
  } else {
    if (centreOn && (!IsWindowVisible(centreOn) || IsIconic(centreOn))) centreOn = nullptr;
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
    if (centreOn) {
      GetWindowRect(centreOn, &on);
    } else {
      on = area;
    }
  }
  RECT own;
  GetWindowRect(window, &own);
  POINT at = centredPosition(on, area, own.right - own.left, own.bottom - own.top);
  SetWindowPos(window, nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

bool endDialogOnCommand(HWND dialog, UINT commandId) {
  if (commandId != IDOK && commandId != IDCANCEL) return false;
  EndDialog(dialog, INT_PTR(commandId));
  return true;
}

void updateNextFromCheckBox(HWND page, int checkBoxId) {
  // A third state of the box counts as unchecked. The message replaces the whole set of wizard
  // buttons, so 0 also takes Back away.
  bool checked = IsDlgButtonChecked(page, checkBoxId) == BST_CHECKED;
  PostMessageA(GetParent(page), PSM_SETWIZBUTTONS, 0, checked ? PSWIZB_NEXT : 0);
}

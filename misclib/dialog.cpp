/*
 * Runs a modal dialog whose messages a C++ object answers. doModal passes the object through
 * DialogBoxIndirectParamW to WM_INITDIALOG, where dialogProcedure stores it with its window in one
 * static record; later messages are routed by comparing windows first. A new dialog overwrites the
 * record, so one dialog can be served at a time. The text, font and coordinate methods work on
 * m_hWnd, so they are of use from WM_INITDIALOG on.
 */
#include "misclib/dialog.h"

#include "misclib/assertreport.h"
#include "misclib/dialogtext.h"

namespace direct_api {
namespace {

// The running dialog: its object and the window WM_INITDIALOG came with.
// The window is kept beside the object so that routing a message never has
// to read an object that may be gone.
struct RunningDialog {
  CDialog* object;
  HWND window;
};

RunningDialog& runningDialog() {
  static RunningDialog running = {nullptr, nullptr};
  return running;
}

}  // namespace

CDialog* currentDialog() { return runningDialog().object; }

INT_PTR CALLBACK dialogProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  RunningDialog& running = runningDialog();
  if (message == WM_INITDIALOG) {
    CDialog* pThis = reinterpret_cast<CDialog*>(lParam);
    // Stored even when null, so the later messages of a window that came without an object are
    // answered with 0.
    running.object = pThis;
    running.window = window;
    if (pThis == nullptr) {
      DIRECT_API_REPORT("pThis!=0");
      return 0;
    }
    // Set before the call so that the handler can already use the item and text methods.
    pThis->m_hWnd = window;
    return pThis->handleMessage(window, message, wParam, lParam);
  }
  if (running.object == nullptr || running.window != window) return 0;
  return running.object->handleMessage(window, message, wParam, lParam);
}

INT_PTR CDialog::handleMessage(HWND, UINT, WPARAM, LPARAM) { return 0; }

int CDialog::doModal(HWND parent) {
  const void* dialogTemplate = getTemplate();
  if (dialogTemplate == nullptr) {
    DIRECT_API_REPORT("getTemplate()!=0");
    return -1;
  }
  // The call returns after the dialog has ended, so the object may live on the caller's stack.
  return int(DialogBoxIndirectParamW(GetModuleHandleW(nullptr),
                                     static_cast<LPCDLGTEMPLATEW>(dialogTemplate), parent,
                                     dialogProcedure, reinterpret_cast<LPARAM>(this)));
}

void CDialog::centerWindow(HWND window, HWND centreOn) {
  if (!IsWindow(window)) {
    DIRECT_API_REPORT("::IsWindow(m_hWnd)");
    return;
  }
  LONG style = GetWindowLongW(window, GWL_STYLE);
  bool child = (style & WS_CHILD) != 0;
  if (centreOn == nullptr) {
    centreOn = child ? GetParent(window) : GetWindow(window, GW_OWNER);
    if (centreOn == nullptr) centreOn = GetDesktopWindow();
  }

  RECT area;
  RECT centre;
  if (child) {
    HWND hWndParent = GetParent(window);
    if (!IsWindow(hWndParent)) {
      DIRECT_API_REPORT("::IsWindow(hWndParent)");
      return;
    }
    HWND hWndCenter = centreOn;
    if (!IsWindow(hWndCenter)) {
      DIRECT_API_REPORT("::IsWindow(hWndCenter)");
      return;
    }
    GetClientRect(hWndParent, &area);
    // Both rectangles must end up in the parent's client coordinates, since SetWindowPos reads a
    // child's position in them.
    GetClientRect(hWndCenter, &centre);
    MapWindowPoints(hWndCenter, hWndParent, reinterpret_cast<POINT*>(&centre), 2);
  } else {
    // An owner out of sight is no place to centre on.
    if (centreOn != nullptr && (!IsWindowVisible(centreOn) || IsIconic(centreOn))) {
      centreOn = nullptr;
    }
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    // A failed GetWindowRect falls back to the work area too, so centre is set on both paths.
    if (centreOn == nullptr || !GetWindowRect(centreOn, &centre)) centre = area;
  }

  RECT own;
  GetWindowRect(window, &own);
  int width = own.right - own.left;
  int height = own.bottom - own.top;
  // Half the size is subtracted from the midpoint: a centre from 100 to 500 and a width of 200
  // give 300 - 100 = 200.
  int x = (centre.left + centre.right) / 2 - width / 2;
  int y = (centre.top + centre.bottom) / 2 - height / 2;
  if (x < area.left) {
    x = area.left;
  } else if (x + width > area.right) {
    x = area.right - width;
  }
  if (y < area.top) {
    y = area.top;
  } else if (y + height > area.bottom) {
    y = area.bottom - height;
  }
  SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

bool CDialog::setItemText(int id, const wchar_t* text) const {
  return setItemTextAuto(m_hWnd, id, text);
}

bool CDialog::setItemText(int id, const char* text) const {
  return setItemTextAuto(m_hWnd, id, text);
}

bool CDialog::setText(const wchar_t* text) const { return setWindowTextAuto(m_hWnd, text); }

bool CDialog::setText(const char* text) const { return SetWindowTextA(m_hWnd, text) != FALSE; }

HFONT CDialog::getFont() const {
  return reinterpret_cast<HFONT>(SendMessageW(m_hWnd, WM_GETFONT, 0, 0));
}

bool CDialog::screenToClient(RECT* rect) const {
  if (rect == nullptr) return false;
  // Both corners are converted in a copy, so a failure at either leaves the caller's rectangle
  // unchanged.
  POINT corners[2] = {{rect->left, rect->top}, {rect->right, rect->bottom}};
  if (!ScreenToClient(m_hWnd, &corners[0]) || !ScreenToClient(m_hWnd, &corners[1])) {
    return false;
  }
  *rect = {corners[0].x, corners[0].y, corners[1].x, corners[1].y};
  return true;
}

}  // namespace direct_api

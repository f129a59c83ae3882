// Modal dialogs from in-memory templates: derive from direct_api::CDialog,
// hand out a template from getTemplate (see misclib/dialogtemplate.h) and
// answer messages in handleMessage; doModal shows the dialog.
//
// Meant for one dialog at a time on one thread: the object of the running
// dialog is one process-wide pointer (currentDialog) that nothing guards.
#pragma once

#include <windows.h>

namespace direct_api {

class CDialog {
 public:
  // The template to show (DLGTEMPLATE or DLGTEMPLATEEX), or null.
  virtual const void* getTemplate() = 0;
  // The dialog procedure's answer for one message; the base answers 0 (not
  // handled) to every message. WM_INITDIALOG comes with m_hWnd already set.
  virtual INT_PTR handleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  // Runs the dialog modally (DialogBoxIndirectParamW with this program's
  // module) and returns its end code; -1 when there is no template (after
  // the assertion report) or the system could not show it.
  int doModal(HWND parent);

  // Moves `window` without resizing it so that it is centred on `centreOn`,
  // kept inside the area it may use. The default centreOn is a child's
  // parent, else the window's owner, else the desktop. A child is centred
  // on centreOn's client area within its parent's client area; any other
  // window on centreOn's window rectangle within the work area, where a
  // centreOn that is hidden or minimised is passed over for the work area
  // itself. A window that cannot stay whole inside the area keeps its left
  // (top) edge on the area's. A window, parent or centreOn that does not
  // exist is reported and nothing moves.
  static void centerWindow(HWND window, HWND centreOn = nullptr);

  // Texts of the dialog and its items, UTF-16 or 8-bit (misclib/dialogtext.h
  // chooses the system interface for the UTF-16 forms).
  bool setItemText(int id, const wchar_t* text) const;
  bool setItemText(int id, const char* text) const;
  bool setText(const wchar_t* text) const;
  bool setText(const char* text) const;
  // The font the dialog uses (WM_GETFONT); null for the system font.
  HFONT getFont() const;
  // Converts a rectangle from screen to the dialog's client coordinates.
  bool screenToClient(RECT* rect) const;

  HWND m_hWnd = nullptr;  // the dialog's window, null until WM_INITDIALOG

 protected:
  CDialog() = default;
  // Not virtual: dialogs are not destroyed through this base.
  ~CDialog() = default;
  CDialog(const CDialog&) = delete;
  CDialog& operator=(const CDialog&) = delete;
};

// The dialog procedure of every CDialog. WM_INITDIALOG names the object
// (its lParam, as doModal passes it), which becomes currentDialog and gets
// the message; a WM_INITDIALOG without an object is reported and answered
// with 0. Every later message of that dialog's window goes to the same
// object. Messages of any other window, those that a dialog's window gets
// before its WM_INITDIALOG included, are answered with 0: currentDialog may
// still name an earlier dialog's object, which may no longer exist.
INT_PTR CALLBACK dialogProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The object that received the last WM_INITDIALOG; never cleared.
CDialog* currentDialog();

}  // namespace direct_api

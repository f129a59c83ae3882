// What every window of the program shares: the wizard sheet's callback and
// the header bitmap it paints, the behaviour common to every page (buttons,
// sheet title, icon, title font, context help) and small dialog operations.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <windows.h>

// The font of the pages' titles (control 1000), made and deleted by the
// sheet's owner; null gives the controls their own font.
extern HFONT titleFont;
// The state of the media page's box that asks for troubleshooting options.
extern bool troubleshootingRequested;

// Every page procedure hands it the messages it does not consume:
// WM_INITDIALOG gives the sheet the program's icon and control 1000 the
// title font; PSN_SETACTIVE offers Next alone and titles the sheet with
// appTitle and the chosen medium; PSN_HELP and WM_HELP open the help file
// (result 1). 0 for everything else.
INT_PTR handleCommonPageMessage(HWND page, UINT message, WPARAM wParam, LPARAM lParam);

// A page procedure's answer to a notification (DWLP_MSGRESULT).
void setPageResult(HWND page, LRESULT result);
// The notification header of a WM_NOTIFY message; null for other messages.
const NMHDR* pageNotification(UINT message, LPARAM lParam);
// Control's text used as a format with one text argument.
void formatControlText(HWND dialog, int control, const char* argument);

// The sheet's callback: on PSCB_INITIALIZED it remembers the sheet, loads
// the header bitmap (once), makes a memory context holding it and installs
// headerBitmapHook for the sheet's thread. Always 0.
int CALLBACK propertySheetCallback(HWND sheet, UINT message, LPARAM lParam);
// After a window of the wizard thread has erased its background, paints
// the header bitmap at the top right of the sheet while the sheet's header
// area is visible.
LRESULT CALLBACK headerBitmapHook(int code, WPARAM wParam, LPARAM lParam);
// Removes the hook and forgets the sheet; the sheet's owner calls it when
// the sheet has ended, so no later window of the thread is painted over.
// Whether a sheet had started (its callback ran) since the last call.
bool endSheetFrame();
// Whether the hook is installed (a sheet is running).
bool headerHookInstalled();

// The sheet title for appTitle and a media type: appTitle alone, or with
// " - " and the medium's text for types 1 to 5; cut to capacity.
void composeSheetTitle(uint32_t mediaType, char* out, size_t capacity);

// Opens "SVEmergency.chm" beside the program with the HTML Help control;
// nothing happens without the control or its entry point.
void showContextHelp();
// The help file's path for the program's own path: everything after the
// last '\' or '/' replaced by "SVEmergency.chm" (the whole path without a
// separator); cut to capacity.
void helpFilePath(const char* programPath, char* out, size_t capacity);

// MessageBoxA with appTitle as its caption; MessageBoxA's result.
int showMessageBox(HWND owner, const char* text, UINT type);

// The string-table text id (up to 512 bytes) formatted with appName as its
// one argument; the length written.
int loadTextWithAppName(UINT id, char* out, size_t capacity);

// The control's font copied with underline set (or weight 600) and given
// back to it; false when the control has no font of its own.
bool makeControlFontUnderlined(HWND control);
bool makeControlFontBold(HWND control);

// Centres window on centreOn (null: the window's parent or owner): a child
// within its parent's client area, a top-level window on a visible owner
// or else on the work area, kept inside that area.
void centerWindowOnOwner(HWND centreOn, HWND window);
// The position that centres a size on a rectangle within an area, moved
// back inside the area where it would stick out (left and top win).
POINT centredPosition(const RECT& on, const RECT& area, LONG width, LONG height);

// Ends a dialog on command ids 1 (OK) and 2 (Cancel) with that id as the
// dialog's result; true when it did.
bool endDialogOnCommand(HWND dialog, UINT commandId);

// Offers Next on the page's sheet when the check box is checked, else no
// button at all.
void updateNextFromCheckBox(HWND page, int checkBoxId);

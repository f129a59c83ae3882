// The crash dialog: the problem text, the report in a read-only edit box and
// the buttons that mail, copy or save it, shown modally on the crashing
// thread once the report is written. Its template is written into the
// record's template block, so showing it needs no heap, and all its texts
// are the crash texts made at installation (a missing text shows as an
// empty control).
#pragma once

#include <windows.h>

#include <stdint.h>

#include "misclib/dialog.h"
#include "misclib/dialogtemplate.h"

// Control ids of the crash dialog.
inline constexpr int kCrashDialogIcon = 1003;
inline constexpr int kCrashDialogProblem = 1000;
inline constexpr int kCrashDialogReport = 1001;
inline constexpr int kCrashDialogComposeHint = 1002;
inline constexpr int kCrashDialogSave = 7;
inline constexpr int kCrashDialogCompose = 1;
inline constexpr int kCrashDialogCopy = 6;
inline constexpr int kCrashDialogClose = 8;

// Window styles of the dialog and its controls.
inline constexpr uint32_t kCrashDialogStyle = 0x90C800C0;
inline constexpr uint32_t kCrashIconStyle = 0x50000003;
inline constexpr uint32_t kCrashStaticStyle = 0x50000000;
inline constexpr uint32_t kCrashReportStyle = 0x50B01884;
inline constexpr uint32_t kCrashDefaultButtonStyle = 0x50000001;
inline constexpr uint32_t kCrashButtonStyle = 0x50000000;

// Fixed lengths of the layout, in pixels.
inline constexpr int kCrashReportHeight = 306;
inline constexpr int kCrashButtonHeightLimit = 100;
inline constexpr int kCrashMinimumWidthBeyondButton = 340;

class CCrashDialog : public direct_api::CDialog {
 public:
  // Writes the template into block (size bytes), which must outlive the
  // dialog. noMail leaves out the compose hint and every button but Close;
  // windowsPe puts Save in the place of Compose and Copy.
  CCrashDialog(void* block, uint32_t size, bool noMail, bool windowsPe);

  // The template written so far; null when nothing could be written.
  const void* getTemplate() override;
  INT_PTR handleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;

  // Writes the whole template anew; false when it did not fit the block
  // (what fitted stays a valid template).
  bool buildTemplate();
  // Places and fills every control and sizes the dialog to them.
  void layout(HDC dc);
  // Runs the command of a button or of Escape.
  void onCommand(int id);

  const direct_api::DialogTemplateBuilder& builder() const { return builder_; }

 private:
  struct Size {
    int width;
    int height;
  };
  Size measureButton(int id, uint32_t textSlot) const;
  int placeTextBlock(int id, uint32_t textSlot, const RECT& area, int left, int margin,
                     int top) const;
  void copyReportToClipboard() const;
  void saveReportAs() const;

  direct_api::DialogTemplateBuilder builder_;
  int iconWidth_;
  int iconHeight_;
  bool noMail_;
  bool windowsPe_;
};

// The dialog launcher the program hands to the crash reporter: disables the
// process's other top-level windows for good (the process ends when the
// dialog is closed, and nothing may re-enter the crashed code through them
// meanwhile), then shows the crash dialog of the installed reporter with no
// owner. Does nothing without an installed reporter.
void showCrashDialog();

// Writes report (8-bit, zero-terminated) to the file at path, replacing the
// file; false when the file cannot be made or not every byte was written.
bool writeCrashReportFile(const wchar_t* path, const char* report);

// Disables every enabled top-level window of this process. Windows of other
// threads are disabled only when their thread answers within a short time,
// so a hung thread cannot hold the crash dialog back. Returns how many were
// disabled.
uint32_t disableProcessWindows();

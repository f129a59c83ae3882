// Window text and text measuring for the dialog library, through the UTF-16
// system interface on the NT family and through the 8-bit one on Windows
// 9x/ME, where the UTF-16 text is first converted to the ANSI code page.
// The choice is made once per process from GetVersion.
#pragma once

#include <windows.h>

namespace direct_api {

// Whether the UTF-16 system interfaces are used: GetVersion's high bit is
// clear (the NT family). Tested on the first call, then cached.
bool isUnicodeApiAvailable();

// Which system interface a text operation calls.
enum class TextInterface { kUtf16, kAnsi };

// The interface isUnicodeApiAvailable chooses.
TextInterface automaticTextInterface();

// A UTF-16 text converted to the ANSI code page with the system's defaults,
// held on the runtime heap until the object goes. get() is null for a null
// text and when the conversion or the allocation fails.
class NarrowText {
 public:
  explicit NarrowText(const wchar_t* text);
  ~NarrowText();
  NarrowText(const NarrowText&) = delete;
  NarrowText& operator=(const NarrowText&) = delete;

  const char* get() const { return text_; }

 private:
  char* text_ = nullptr;
};

// Sets a window's text (SetWindowTextW, or SetWindowTextA of the converted
// text). False when the system refuses it or the text cannot be converted.
bool setWindowTextAuto(HWND window, const wchar_t* text);
bool setWindowTextVia(TextInterface api, HWND window, const wchar_t* text);

// Sets the text of the dialog's item `id`; the 8-bit twin always calls
// SetDlgItemTextA.
bool setItemTextAuto(HWND dialog, int id, const wchar_t* text);
bool setItemTextVia(TextInterface api, HWND dialog, int id, const wchar_t* text);
bool setItemTextAuto(HWND dialog, int id, const char* text);

// DrawText with the given DT_ format flags (DrawTextW, or DrawTextA of the
// converted text): the height of the text, 0 on failure. With DT_CALCRECT
// the rectangle receives the text's extent instead.
int drawTextAuto(HDC dc, const wchar_t* text, RECT* rect, UINT format);
int drawTextVia(TextInterface api, HDC dc, const wchar_t* text, RECT* rect, UINT format);
// The 8-bit form, DrawTextA.
int drawTextAnsi(HDC dc, const char* text, RECT* rect, UINT format);

// The extent of a text as `control` would show it: drawn with the font that
// the control's parent reports for WM_GETFONT (the stock DEFAULT_GUI_FONT
// when it reports none), word-wrapped within the rectangle's width, with
// tabs expanded; singleLine keeps it on one line. The rectangle holds the
// extent afterwards. False when the control has no device context or the
// measuring fails.
bool measureText(HWND control, const wchar_t* text, RECT* rect, bool singleLine);
bool measureText(HWND control, const char* text, RECT* rect, bool singleLine);

}  // namespace direct_api

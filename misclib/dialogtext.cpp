/*
 * Sets window and dialog item texts and draws or measures text through either the UTF-16 or the
 * 8-bit system calls. The Auto functions for wide text look up the process-wide choice and pass it
 * to their Via twins, which convert through a NarrowText living just for the one call when the
 * 8-bit side is chosen. Measuring shares one template that prepares the device context and font,
 * then lets the caller's lambda do the DrawText call.
 */
#include "misclib/dialogtext.h"

#include <stdlib.h>

namespace direct_api {

bool isUnicodeApiAvailable() {
  static const bool available = (GetVersion() & 0x80000000u) == 0;
  return available;
}

TextInterface automaticTextInterface() {
  return isUnicodeApiAvailable() ? TextInterface::kUtf16 : TextInterface::kAnsi;
}

NarrowText::NarrowText(const wchar_t* text) {
  if (text == nullptr) return;
  // The length -1 makes the count include the terminator, so "ab" asks for 3 bytes in a
  // single-byte code page and an empty text still asks for 1. A size of 0 is therefore a failure,
  // not an empty text.
  int size = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return;
  char* copy = static_cast<char*>(malloc(size_t(size)));
  if (copy == nullptr) return;
  // A second count that differs from the first means the copy cannot be relied on; text_ then
  // stays null, which the Via functions read as a failed conversion.
  if (WideCharToMultiByte(CP_ACP, 0, text, -1, copy, size, nullptr, nullptr) != size) {
    free(copy);
    return;
  }
  text_ = copy;
}

NarrowText::~NarrowText() { free(text_); }

bool setWindowTextAuto(HWND window, const wchar_t* text) {
  return setWindowTextVia(automaticTextInterface(), window, text);
}

bool setWindowTextVia(TextInterface api, HWND window, const wchar_t* text) {
  if (api == TextInterface::kUtf16) return SetWindowTextW(window, text) != FALSE;
  NarrowText narrow(text);
  // A null text is passed on as null; only a text that was given but has no narrow copy counts as
  // a failure.
  if (text != nullptr && narrow.get() == nullptr) return false;
  return SetWindowTextA(window, narrow.get()) != FALSE;
}

bool setItemTextAuto(HWND dialog, int id, const wchar_t* text) {
  return setItemTextVia(automaticTextInterface(), dialog, id, text);
}

bool setItemTextVia(TextInterface api, HWND dialog, int id, const wchar_t* text) {
  if (api == TextInterface::kUtf16) return SetDlgItemTextW(dialog, id, text) != FALSE;
  NarrowText narrow(text);
  if (text != nullptr && narrow.get() == nullptr) return false;
  return SetDlgItemTextA(dialog, id, narrow.get()) != FALSE;
}

bool setItemTextAuto(HWND dialog, int id, const char* text) {
  return SetDlgItemTextA(dialog, id, text) != FALSE;
}

int drawTextAuto(HDC dc, const wchar_t* text, RECT* rect, UINT format) {
  return drawTextVia(automaticTextInterface(), dc, text, rect, format);
}

int drawTextVia(TextInterface api, HDC dc, const wchar_t* text, RECT* rect, UINT format) {
  if (text == nullptr || rect == nullptr) return 0;
  if (api == TextInterface::kUtf16) return DrawTextW(dc, text, -1, rect, format);
  NarrowText narrow(text);
  // Null texts have already been turned away, so a null copy here can only mean that the
  // conversion or allocation failed.
  if (narrow.get() == nullptr) return 0;
  return DrawTextA(dc, narrow.get(), -1, rect, format);
}

int drawTextAnsi(HDC dc, const char* text, RECT* rect, UINT format) {
  if (text == nullptr || rect == nullptr) return 0;
  return DrawTextA(dc, text, -1, rect, format);
}

namespace {

// Measuring flags: the extent, not the drawing, of word-wrapped text with
// tabs expanded.
constexpr UINT kMeasureFlags = DT_CALCRECT | DT_EXPANDTABS | DT_WORDBREAK;

// Runs draw on the control's window DC with the font its parent reports.
template <class Draw>
bool measureWith(HWND control, RECT* rect, bool singleLine, Draw draw) {
  if (rect == nullptr) return false;
  HDC dc = GetWindowDC(control);
  if (dc == nullptr) return false;
  HWND parent = GetParent(control);
  HFONT font = parent != nullptr
                   ? reinterpret_cast<HFONT>(SendMessageW(parent, WM_GETFONT, 0, 0))
                   : nullptr;
  if (font == nullptr) font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  // The font belongs to the parent or is a stock object, so it is only selected and never deleted;
  // the previous one goes back before the DC is released.
  HGDIOBJ previous = SelectObject(dc, font);
  int height = draw(dc, rect, kMeasureFlags | (singleLine ? DT_SINGLELINE : 0));
  if (previous != nullptr) SelectObject(dc, previous);
  ReleaseDC(control, dc);
  return height != 0;
}

}  // namespace

bool measureText(HWND control, const wchar_t* text, RECT* rect, bool singleLine) {
  return measureWith(control, rect, singleLine, [text](HDC dc, RECT* r, UINT format) {
    return drawTextAuto(dc, text, r, format);
  });
}

bool measureText(HWND control, const char* text, RECT* rect, bool singleLine) {
  return measureWith(control, rect, singleLine, [text](HDC dc, RECT* r, UINT format) {
    return drawTextAnsi(dc, text, r, format);
  });
}

}  // namespace direct_api

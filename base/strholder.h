// A string reference that either borrows text of its own width or owns text
// it converted from the other width. Lengths are computed on first use and
// kept.
#pragma once

#include <cstdint>
#include <type_traits>

#include "base/textconv.h"

// Selects the 8-bit holder's constructor that takes UTF-8 text to the ANSI
// code page.
struct Utf8ToAnsi {};

template <typename CharT>
class CAStrHolder {
  static_assert(std::is_same_v<CharT, char> || std::is_same_v<CharT, wchar_t>);

 public:
  using OtherChar = std::conditional_t<std::is_same_v<CharT, char>, wchar_t, char>;

  // Converts source, of the other width, with wideToTextAlloc (8-bit holder)
  // or textToWideAlloc (UTF-16 holder) and owns the result. When the
  // conversion fails, text() is null and both lengths are 0.
  CAStrHolder(const OtherChar* source, int32_t sourceLength, TextConvCode code,
              uint32_t reserved = 0, int32_t maximumSourceLength = -1);

  // Borrows text of the holder's own width, which must outlive the holder and
  // is never freed by it. lengthWithNul counts the terminator; -1 = unknown.
  // A null text reads as empty: both lengths are 0.
  explicit CAStrHolder(const CharT* text, int32_t lengthWithNul = -1);

  // 8-bit holder only: converts UTF-8 text (length in bytes or -1) to the
  // ANSI code page, a space standing for what it cannot hold, and owns it.
  CAStrHolder(Utf8ToAnsi, const char* utf8, int32_t length)
    requires std::is_same_v<CharT, char>;

  ~CAStrHolder();
  CAStrHolder(const CAStrHolder&) = delete;
  CAStrHolder& operator=(const CAStrHolder&) = delete;

  // The NUL-terminated text; null when a conversion failed or a null text was
  // borrowed.
  const CharT* text() const { return text_; }
  // Units including the terminator: as the conversion reported them, as
  // given to the borrowing constructor, or the text's length plus one.
  int32_t lengthWithNul() const;
  // lengthWithNul() without the trailing NUL units (0 for a text of NULs).
  int32_t textLength() const;
  bool owned() const { return owned_; }

 private:
  const CharT* text_;
  mutable int32_t lengthWithNul_;
  mutable int32_t textLength_;
  bool owned_;
};

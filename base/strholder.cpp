/*
 * Holds text either by borrowing a pointer or by converting into a malloc block, and owned_
 * decides whether the destructor frees it. A negative length field means not yet computed:
 * lengthWithNul() and textLength() fill it on first call, the second building on the first.
 * Because const calls write these fields, one holder needs outside locking when threads share it.
 */
#include "base/strholder.h"

#include <cstdlib>
#include <string>

template <typename CharT>
CAStrHolder<CharT>::CAStrHolder(const OtherChar* source, int32_t sourceLength,
                                TextConvCode code, uint32_t reserved,
                                int32_t maximumSourceLength)
    : text_(nullptr), lengthWithNul_(0), textLength_(-1), owned_(true) {
  int32_t converted = 0;
  if constexpr (std::is_same_v<CharT, char>) {
    text_ = wideToTextAlloc(source, sourceLength, code, &converted, reserved,
                            maximumSourceLength);
  } else {
    text_ = textToWideAlloc(source, sourceLength, code, &converted, reserved,
                            maximumSourceLength);
  }
  lengthWithNul_ = text_ != nullptr ? converted : 0;
  // A null text must never reach the length scan, so both lengths are settled as 0 here.
  if (text_ == nullptr) textLength_ = 0;
}

template <typename CharT>
CAStrHolder<CharT>::CAStrHolder(const CharT* text, int32_t lengthWithNul)
    : text_(text), lengthWithNul_(lengthWithNul), textLength_(-1), owned_(false) {
  if (text_ == nullptr) lengthWithNul_ = textLength_ = 0;
}

template <typename CharT>
CAStrHolder<CharT>::CAStrHolder(Utf8ToAnsi, const char* utf8, int32_t length)
  requires std::is_same_v<CharT, char>
    : text_(nullptr), lengthWithNul_(0), textLength_(0), owned_(true) {
  int32_t wideLength = 0;
  wchar_t* wide = textToWideAlloc(utf8, length, textConvUtf8, &wideLength, 0, -1);
  if (wide == nullptr) return;
  int32_t converted = 0;
  // No direct conversion exists between two 8-bit code pages, so the text goes through UTF-16;
  // wideLength includes the NUL, which is therefore converted too.
  text_ = wideToTextAlloc(wide, wideLength, textConvAnsi, &converted, 0, -1);
  free(wide);
  if (text_ != nullptr) {
    lengthWithNul_ = converted;
    textLength_ = -1;
  }
}

template <typename CharT>
CAStrHolder<CharT>::~CAStrHolder() {
  if (owned_ && text_ != nullptr) free(const_cast<CharT*>(text_));
}

template <typename CharT>
int32_t CAStrHolder<CharT>::lengthWithNul() const {
  if (lengthWithNul_ < 0) {
    // text_ is not null here, since the constructors store length 0 with a null text.
    lengthWithNul_ = static_cast<int32_t>(std::char_traits<CharT>::length(text_)) + 1;
  }
  return lengthWithNul_;
}

template <typename CharT>
int32_t CAStrHolder<CharT>::textLength() const {
  if (textLength_ < 0) {
    // A given length may cover several NULs: "ab" followed by two NULs, length 4, gives 2.
    int32_t n = lengthWithNul();
    while (n > 0 && text_[n - 1] == 0) --n;
    textLength_ = n;
  }
  return textLength_;
}

template class CAStrHolder<char>;
template class CAStrHolder<wchar_t>;

#include "base/textpattern.h"

#include <type_traits>

#include "base/text.h"

namespace {

// Units are compared as unsigned values: an 8-bit byte 0x80-0xFF is then
// neither a class unit nor equal to a small one, and a UTF-16 unit keeps all
// its 16 bits (0x0113 is a literal, not the capture-digits unit).
template <typename CharT>
uint32_t unitValue(CharT c) {
  return static_cast<std::make_unsigned_t<CharT>>(c);
}

constexpr uint32_t kClassBits = 0x07;
constexpr uint32_t kNegateBit = 0x08;
constexpr uint32_t kCaptureBit = 0x10;
constexpr uint32_t kOptionalSpaceClass = 6;

bool isClassUnit(uint32_t p) {
  uint32_t cls = p & kClassBits;
  return p < 0x20 && cls >= 1 && cls <= 6;
}

bool isSpace(uint32_t u) { return u == '\t' || u == '\n' || u == '\r' || u == ' '; }
bool isDigit(uint32_t u) { return u >= '0' && u <= '9'; }
bool isAsciiLetter(uint32_t u) { return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z'); }
bool isHexDigit(uint32_t u) {
  return isDigit(u) || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}

// Whether text unit u belongs to the class of class unit p, negation applied.
bool belongsToClass(uint32_t p, uint32_t u) {
  bool in = false;
  switch (p & kClassBits) {
    case 1: in = true; break;
    case 2:
    case 6: in = isSpace(u); break;
    case 3: in = isDigit(u); break;
    case 4: in = isAsciiLetter(u) || isDigit(u); break;
    case 5: in = isHexDigit(u); break;
  }
  return (p & kNegateBit) ? !in : in;
}

template <typename CharT>
void truncateList(TextPieceList<CharT>& list, unsigned count) {
  list.remove(count, list.getCount() - count);
}

// The backtracking matcher. Literals and an absent optional class advance
// in a loop; only a class run with more pattern after it recurses, and each
// recursion starts one pattern unit further on, so the depth never exceeds
// the number of class units in the pattern, however long the text is. The
// time grows with the line length to the power of the number of class runs
// that are not last; the program's patterns keep those runs few and mostly
// bounded by their classes (blanks, digits).
template <typename CharT>
class PatternMatcher {
 public:
  PatternMatcher(TextPieceList<CharT>& captures, const CharT* text, uint32_t textLength,
                 const CharT* pattern, uint32_t patternLength)
      : captures_(captures),
        text_(text),
        textLength_(textLength),
        pattern_(pattern),
        patternLength_(patternLength) {}

  bool matchFrom(uint32_t pi, uint32_t ti);
  bool outOfMemory() const { return outOfMemory_; }

 private:
  bool belongsAt(uint32_t p, uint32_t ti) const {
    return ti < textLength_ && belongsToClass(p, unitValue(text_[ti]));
  }
  bool appendCapture(uint32_t ti, int32_t length) {
    if (captures_.append(BasicTextPiece<CharT>{text_ + ti, length})) return true;
    outOfMemory_ = true;
    return false;
  }

  TextPieceList<CharT>& captures_;
  const CharT* text_;
  uint32_t textLength_;
  const CharT* pattern_;
  uint32_t patternLength_;
  bool outOfMemory_ = false;
};

template <typename CharT>
bool PatternMatcher<CharT>::matchFrom(uint32_t pi, uint32_t ti) {
  while (pi < patternLength_) {
    uint32_t p = unitValue(pattern_[pi]);
    if (!isClassUnit(p)) {
      if (ti >= textLength_ || unitValue(text_[ti]) != p) return false;
      ++pi;
      ++ti;
      continue;
    }
    bool capturing = (p & kCaptureBit) != 0;
    if (!belongsAt(p, ti)) {
      // Only the optional class may match nothing; the rest of the pattern
      // then goes on at the same text position.
      if ((p & kClassBits) != kOptionalSpaceClass) return false;
      if (capturing && !appendCapture(ti, 0)) return false;
      ++pi;
      continue;
    }
    unsigned captureIndex = captures_.getCount();
    if (capturing && !appendCapture(ti, 1)) return false;
    uint32_t end = ti + 1;
    if (pi + 1 == patternLength_) {
      while (belongsAt(p, end)) ++end;
      if (capturing) captures_.at(captureIndex)->length = int32_t(end - ti);
      return true;
    }
    // The shortest run after which the rest of the pattern matches.
    unsigned kept = captures_.getCount();
    for (;;) {
      if (matchFrom(pi + 1, end)) return true;
      if (outOfMemory_) return false;
      truncateList(captures_, kept);
      if (!belongsAt(p, end)) return false;
      ++end;
      if (capturing) captures_.at(captureIndex)->length = int32_t(end - ti);
    }
  }
  return true;
}

template <typename CharT>
bool containsUnit(const CharT* set, int32_t setLength, CharT unit) {
  for (int32_t i = 0; i < setLength; ++i)
    if (set[i] == unit) return true;
  return false;
}

template <typename CharT>
bool appendPiece(TextPieceList<CharT>& out, const CharT* text, int32_t length) {
  return out.append(BasicTextPiece<CharT>{text, length});
}

}  // namespace

template <typename CharT>
int32_t BasicTextPiece<CharT>::size() const {
  if (!text) return 0;
  if (length >= 0) return length;
  if (length != -1) return 0;
  size_t n = textLength(text);
  return n > size_t(INT32_MAX) ? INT32_MAX : int32_t(n);
}

template <typename CharT>
bool matchPattern(TextPieceList<CharT>& captures, BasicTextPiece<CharT> text,
                  BasicTextPiece<CharT> pattern) {
  int32_t patternLength = pattern.size();
  if (patternLength == 0) return true;
  int32_t textLength = text.size();
  if (textLength == 0 || textLength < patternLength) return false;
  unsigned before = captures.getCount();
  PatternMatcher<CharT> matcher(captures, text.text, uint32_t(textLength), pattern.text,
                                uint32_t(patternLength));
  if (matcher.matchFrom(0, 0)) return true;
  truncateList(captures, before);
  return false;
}

template <typename CharT>
bool matchPatternFresh(TextPieceList<CharT>& captures, BasicTextPiece<CharT> text,
                       BasicTextPiece<CharT> pattern) {
  captures.clear();
  return matchPattern(captures, text, pattern);
}

template <typename CharT>
uint32_t matchLinesFlags(const TextPieceList<CharT>& lines, const PatternEntry<CharT>* table,
                         uint32_t count) {
  if (!table) return 0;
  uint32_t flags = 0;
  TextPieceList<CharT> captures;
  for (unsigned line = 0; line < lines.getCount(); ++line) {
    for (uint32_t entry = 0; entry < count; ++entry) {
      BasicTextPiece<CharT> pattern{table[entry].pattern, -1};
      if (matchPatternFresh(captures, *lines.at(line), pattern)) flags |= table[entry].flags;
    }
  }
  return flags;
}

template <typename CharT>
bool splitAtDelimiters(TextPieceList<CharT>& out, BasicTextPiece<CharT> text,
                       BasicTextPiece<CharT> delimiters, bool skipEmpty) {
  const int32_t length = text.size();
  const int32_t setLength = delimiters.size();
  const unsigned before = out.getCount();
  int32_t start = 0;
  bool cut = false;
  for (int32_t i = 0; i < length && setLength > 0; ++i) {
    if (!containsUnit(delimiters.text, setLength, text.text[i])) continue;
    cut = true;
    if ((!skipEmpty || i > start) && !appendPiece(out, text.text + start, i - start)) {
      truncateList(out, before);
      return false;
    }
    start = i + 1;
  }
  // The tail; an empty one only stands for a text that was never cut.
  if ((start < length || !cut) && !appendPiece(out, text.text + start, length - start)) {
    truncateList(out, before);
    return false;
  }
  return true;
}

template <typename CharT>
bool splitAtDelimitersFresh(TextPieceList<CharT>& out, BasicTextPiece<CharT> text,
                            BasicTextPiece<CharT> delimiters, bool skipEmpty) {
  out.clear();
  return splitAtDelimiters(out, text, delimiters, skipEmpty);
}

template <typename CharT>
bool splitLines(TextPieceList<CharT>& out, BasicTextPiece<CharT> text) {
  static constexpr CharT kLineBreaks[] = {CharT('\n'), CharT('\r')};
  return splitAtDelimiters(out, text, BasicTextPiece<CharT>{kLineBreaks, 2}, true);
}

// Both widths the program uses.
template struct BasicTextPiece<char>;
template bool matchPattern(TextPieceList<char>&, TextPieceA, TextPieceA);
template bool matchPatternFresh(TextPieceList<char>&, TextPieceA, TextPieceA);
template uint32_t matchLinesFlags(const TextPieceList<char>&, const PatternEntry<char>*, uint32_t);
template bool splitAtDelimiters(TextPieceList<char>&, TextPieceA, TextPieceA, bool);
template bool splitAtDelimitersFresh(TextPieceList<char>&, TextPieceA, TextPieceA, bool);
template bool splitLines(TextPieceList<char>&, TextPieceA);

template struct BasicTextPiece<wchar_t>;
template bool matchPattern(TextPieceList<wchar_t>&, TextPiece, TextPiece);
template bool matchPatternFresh(TextPieceList<wchar_t>&, TextPiece, TextPiece);
template uint32_t matchLinesFlags(const TextPieceList<wchar_t>&, const PatternEntry<wchar_t>*,
                                 uint32_t);
template bool splitAtDelimiters(TextPieceList<wchar_t>&, TextPiece, TextPiece, bool);
template bool splitAtDelimitersFresh(TextPieceList<wchar_t>&, TextPiece, TextPiece, bool);
template bool splitLines(TextPieceList<wchar_t>&, TextPiece);

#include "base/textconv.h"

#include <windows.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "base/decomposition_table.h"
#include "base/textconv_internal.h"

namespace {

constexpr uint32_t replacementCharacter = 0xFFFD;
constexpr int32_t unlimited = INT32_MAX;
// ASCII characters in a row after which the fast paths may start.
constexpr int32_t fastPathRun = 8;

uint32_t encodingOf(TextConvCode code) { return (code & textConvEncodingMask) >> 8; }
bool isRawMode(TextConvCode code) { return encodingOf(code) == 3; }
bool isUtf8(TextConvCode code) { return encodingOf(code) == 4; }
char replacementOf(TextConvCode code) {
  char byte = static_cast<char>(code & textConvReplacementMask);
  return byte != 0 ? byte : ' ';
}
bool isHighSurrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Arguments for which every conversion answers 0.
bool refusesArguments(const void* source, int32_t sourceLength, const void* destination,
                      int32_t capacity) {
  return source == nullptr || sourceLength == 0 || sourceLength < -1 ||
         (destination == nullptr && capacity > 0);
}

wchar_t byteToUnit(unsigned char byte, bool raw) {
  return static_cast<wchar_t>(raw && byte >= 0x80 ? 0x0800 + byte : byte);
}

char unitToByte(wchar_t unit, bool raw, char replacement) {
  if (unit < 0x80) return static_cast<char>(unit);
  bool inWindow = raw ? (unit >= 0x0880 && unit <= 0x08FF) : unit <= 0xFF;
  return inWindow ? static_cast<char>(unit & 0xFF) : replacement;
}

template <typename CharT>
int32_t unitsBeforeNul(const CharT* text, int32_t maximum) {
  int32_t n = 0;
  while (n < maximum && text[n] != 0) ++n;
  return n;
}

// Units waiting for the composition step; decoding may add a surrogate pair
// to a window that already holds 3 units.
struct Pending {
  wchar_t units[8];
  int32_t count = 0;

  void push(wchar_t unit) { units[count++] = unit; }
  void drop(int32_t n) {
    count -= n;
    memmove(units, units + n, count * sizeof(wchar_t));
  }
};

// --- Sinks: where the composition step's output goes ---

// UTF-16 output of whole characters: stops at the first that does not fit.
class WideSink {
 public:
  WideSink(wchar_t* destination, int32_t capacity, TextConvCode)
      : destination_(capacity > 0 ? destination : nullptr),
        capacity_(capacity > 0 ? capacity : unlimited) {}

  bool put(const wchar_t* units, int32_t n) {
    if (n > capacity_ - count_) return false;
    if (destination_ != nullptr) memcpy(destination_ + count_, units, n * sizeof(wchar_t));
    count_ += n;
    return true;
  }
  bool putAscii(const char* bytes, int32_t n) {
    wchar_t units[4];
    for (int32_t i = 0; i < n; ++i) units[i] = static_cast<unsigned char>(bytes[i]);
    return put(units, n);
  }
  int32_t room() const { return capacity_ - count_; }
  int32_t count() const { return count_; }

 private:
  wchar_t* destination_;
  int32_t capacity_;
  int32_t count_ = 0;
};

// UTF-8 output: pairs surrogates, drops a high surrogate without its low one
// and stops at the first encoded character that does not fit.
class Utf8Sink {
 public:
  Utf8Sink(char* destination, int32_t capacity, TextConvCode)
      : destination_(capacity > 0 ? destination : nullptr),
        capacity_(capacity > 0 ? capacity : unlimited) {}

  bool put(const wchar_t* units, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
      if (!putUnit(units[i])) return false;
    }
    return true;
  }
  bool putAscii(const wchar_t* units, int32_t n) {
    if (n > room()) return false;
    held_ = 0;  // a held high surrogate has no low one after it
    for (int32_t i = 0; i < n; ++i) emitByte(static_cast<char>(units[i]));
    return true;
  }
  int32_t room() const { return capacity_ - count_; }
  int32_t count() const { return count_; }

 private:
  bool putUnit(wchar_t unit) {
    if (held_ != 0) {
      wchar_t high = held_;
      held_ = 0;
      if (isLowSurrogate(unit)) return emit(fromSurrogatePair(high, unit));
    }
    if (isHighSurrogate(unit)) {
      held_ = unit;
      return true;
    }
    return emit(unit);
  }
  bool emit(uint32_t codePoint) {
    char bytes[4];
    int32_t n = encodeUtf8(codePoint, bytes, 4);
    if (n > room()) return false;
    for (int32_t i = 0; i < n; ++i) emitByte(bytes[i]);
    return true;
  }
  void emitByte(char byte) {
    if (destination_ != nullptr) destination_[count_] = byte;
    ++count_;
  }

  char* destination_;
  int32_t capacity_;
  int32_t count_ = 0;
  wchar_t held_ = 0;
};

// Same-width output: stores the first capacity units and counts them all.
template <typename CharT>
class StoringSink {
 public:
  StoringSink(CharT* destination, int32_t capacity, TextConvCode code)
      : destination_(capacity > 0 ? destination : nullptr),
        capacity_(capacity > 0 ? capacity : 0),
        raw_(isRawMode(code)),
        replacement_(replacementOf(code)) {}

  bool put(const wchar_t* units, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
      if (!putUnit(units[i])) return false;
    }
    return true;
  }
  bool putUnit(wchar_t unit) {
    if (count_ == unlimited) return false;
    if (count_ < capacity_) destination_[count_] = toOutput(unit);
    ++count_;
    return true;
  }
  bool putByte(char byte) {
    if (count_ == unlimited) return false;
    if (count_ < capacity_) destination_[count_] = static_cast<CharT>(byte);
    ++count_;
    return true;
  }
  int32_t count() const { return count_; }

 private:
  CharT toOutput(wchar_t unit) const {
    if constexpr (sizeof(CharT) == 1) {
      // An 8-bit source byte 0x80-0xFF travels as its sign-extended value.
      if (unit >= 0xFF80) return static_cast<CharT>(unit & 0xFF);
      return unitToByte(unit, raw_, replacement_);
    } else {
      return unit;
    }
  }

  CharT* destination_;
  int32_t capacity_;
  bool raw_;
  char replacement_;
  int32_t count_ = 0;
};

// --- Readers: where the pending units come from ---

// Four ASCII units as one load: a 32-bit word of bytes or a 64-bit word of
// UTF-16 units, with the masks that find a unit of 0x80 or more and a NUL.
template <typename CharT>
struct AsciiWord;
template <>
struct AsciiWord<char> {
  using Type = uint32_t;
  static constexpr Type nonAscii = 0x80808080u;
  static constexpr Type ones = 0x01010101u;
  static constexpr Type tops = 0x80808080u;
};
template <>
struct AsciiWord<wchar_t> {
  using Type = uint64_t;
  static constexpr Type nonAscii = 0xFF80FF80FF80FF80ull;
  static constexpr Type ones = 0x0001000100010001ull;
  static constexpr Type tops = 0x8000800080008000ull;
};

// Position in a source of given length (end) or NUL-terminated (no end), and
// the ASCII fast path that both UTF-8 codecs share.
template <typename CharT>
class SourceCursor {
 protected:
  SourceCursor(const CharT* source, int32_t sourceLength)
      : next_(source), end_(sourceLength < 0 ? nullptr : source + sourceLength) {}

  bool atEnd() const { return end_ != nullptr && next_ == end_; }
  void countAscii(uint32_t codePoint) {
    bool ascii = codePoint != 0 && codePoint < 0x80;
    asciiRun_ = ascii ? (asciiRun_ < fastPathRun ? asciiRun_ + 1 : asciiRun_) : 0;
  }

 public:
  template <typename Sink>
  bool fastRunPossible(const Sink& sink, TextConvCode code) const {
    return asciiRun_ >= fastPathRun && sink.room() >= 4 && asciiWordAt(next_, code);
  }
  template <typename Sink>
  void fastRun(Sink& sink, TextConvCode code) {
    while (sink.room() >= 4 && asciiWordAt(next_, code)) {
      sink.putAscii(next_, 4);
      next_ += 4;
    }
  }

 private:
  // Four units the fast path may take at once: on a boundary of their own
  // size (so the load never crosses into another page), inside the given
  // length, ASCII and none of them NUL. While composing, the unit after them
  // must be ASCII too, or it could be a mark for the last of them.
  bool asciiWordAt(const CharT* at, TextConvCode code) const {
    using Word = AsciiWord<CharT>;
    if (reinterpret_cast<uintptr_t>(at) % sizeof(typename Word::Type) != 0) return false;
    if (end_ != nullptr && end_ - at < 4) return false;
    typename Word::Type word;
    memcpy(&word, at, sizeof word);
    if ((word & Word::nonAscii) != 0) return false;
    if (((word - Word::ones) & ~word & Word::tops) != 0) return false;
    if ((code & textConvCompose) != 0 && at + 4 != end_ &&
        static_cast<uint32_t>(static_cast<std::make_unsigned_t<CharT>>(at[4])) >= 0x80) {
      return false;
    }
    return true;
  }

 protected:
  const CharT* next_;
  const CharT* end_;
  int32_t asciiRun_ = 0;
};

class Utf8Reader : public SourceCursor<char> {
 public:
  using FastSink = WideSink;

  Utf8Reader(const char* source, int32_t sourceLength) : SourceCursor(source, sourceLength) {}

  // Decodes the next character into pending. False once the source has
  // ended: at its end, after a NUL (pushed), or at a broken sequence.
  bool read(Pending& pending) {
    if (atEnd()) return false;
    uint32_t codePoint = 0;
    int32_t n = decodeUtf8(next_, end_ != nullptr ? static_cast<int32_t>(end_ - next_) : -1,
                           &codePoint);
    if (n == 0) return false;
    next_ += n;
    if (codePoint == 0) {
      pending.push(0);
      return false;
    }
    countAscii(codePoint);
    uint32_t pair = toSurrogatePair(codePoint);
    if (pair != 0) {
      pending.push(static_cast<wchar_t>(pair >> 16));
      pending.push(static_cast<wchar_t>(pair & 0xFFFF));
    } else {
      pending.push(static_cast<wchar_t>(codePoint));
    }
    return true;
  }
};

// The UTF-8 encoder always ends at a NUL; the same-width copy only when the
// source is NUL-terminated.
template <bool alwaysStopAtNul>
class WideReader : public SourceCursor<wchar_t> {
 public:
  using FastSink = Utf8Sink;

  WideReader(const wchar_t* source, int32_t sourceLength)
      : SourceCursor(source, sourceLength), stopAtNul_(alwaysStopAtNul || sourceLength < 0) {}

  bool read(Pending& pending) {
    if (atEnd()) return false;
    wchar_t unit = *next_++;
    pending.push(unit);
    if (unit == 0 && stopAtNul_) return false;
    countAscii(unit);
    return true;
  }

 private:
  bool stopAtNul_;
};

// 8-bit source of the same-width copy. Bytes 0x80-0xFF take part in the
// lookups as sign-extended values, which no table row holds.
class ByteReader {
 public:
  using FastSink = void;

  ByteReader(const char* source, int32_t sourceLength)
      : next_(reinterpret_cast<const unsigned char*>(source)),
        end_(sourceLength < 0 ? nullptr : next_ + sourceLength) {}

  bool read(Pending& pending) {
    if (end_ != nullptr && next_ == end_) return false;
    unsigned char byte = *next_++;
    pending.push(static_cast<wchar_t>(byte < 0x80 ? byte : 0xFF00 | byte));
    return !(byte == 0 && end_ == nullptr);
  }

 private:
  const unsigned char* next_;
  const unsigned char* end_;
};

// --- The composition step and the driver ---

// Runs one step over the pending units, hands what it yields to the sink and
// drops the units it used. False when the sink is full.
template <typename Sink>
bool writeStep(Pending& pending, TextConvCode code, Sink& sink) {
  wchar_t yield[4] = {pending.units[0]};
  int32_t yieldCount = 1;
  int32_t used = 1;
  int32_t matched = 0;
  if ((code & textConvCompose) != 0 && pending.count >= 2) {
    yield[0] = composeChars(pending.units, pending.count < 4 ? pending.count : 4, &matched);
  }
  if (matched > 0) {
    used = matched;
  } else {
    yield[0] = pending.units[0];
    int32_t n = (code & textConvDecompose) != 0 ? decomposeChar(pending.units[0], yield) : 0;
    if (n > 0) {
      yieldCount = n;
    } else if (pending.count >= 2 && isHighSurrogate(pending.units[0]) &&
               isLowSurrogate(pending.units[1])) {
      // A pair travels whole, so that a full destination never splits it.
      yield[1] = pending.units[1];
      yieldCount = used = 2;
    }
  }
  if (!sink.put(yield, yieldCount)) return false;
  pending.drop(used);
  return true;
}

// Fills a window of 4 pending units ahead of each step so that composition
// can look ahead; at the end of the source the window is emptied.
template <typename Reader, typename Sink>
int32_t runConversion(Reader& reader, Sink& sink, TextConvCode code) {
  Pending pending;
  bool ended = false;
  for (;;) {
    while (!ended && pending.count < 4) {
      if constexpr (std::is_same_v<Sink, typename Reader::FastSink>) {
        if (reader.fastRunPossible(sink, code)) {
          // The window holds only ASCII characters here, which never combine.
          while (pending.count > 0) {
            if (!writeStep(pending, code, sink)) return sink.count();
          }
          reader.fastRun(sink, code);
          continue;
        }
      }
      ended = !reader.read(pending);
    }
    if (pending.count == 0 || !writeStep(pending, code, sink)) return sink.count();
  }
}

template <typename Reader, typename Sink, typename From, typename To>
int32_t convertSource(const From* source, int32_t sourceLength, To* destination,
                      int32_t capacity, TextConvCode code) {
  if (refusesArguments(source, sourceLength, destination, capacity)) return 0;
  Reader reader(source, sourceLength);
  Sink sink(destination, capacity, code);
  return runConversion(reader, sink, code);
}

uint32_t codePageFor(TextConvCode code) {
  return encodingOf(code) == 2 ? GetOEMCP() : GetACP();
}

// Measures with the conversion, allocates one unit more and converts; the
// result always ends with a NUL.
template <typename From, typename To>
To* convertToHeap(int32_t (*convert)(const From*, int32_t, To*, int32_t, TextConvCode),
                  const From* source, int32_t sourceLength, TextConvCode code,
                  int32_t* outLength, int32_t maximumSourceLength) {
  if (outLength != nullptr) *outLength = 0;
  if (source == nullptr) return nullptr;
  if (maximumSourceLength >= 0) {
    if (sourceLength < 0) {
      sourceLength = unitsBeforeNul(source, maximumSourceLength);
    } else if (sourceLength > maximumSourceLength) {
      sourceLength = maximumSourceLength;
    }
  }
  int32_t needed = convert(source, sourceLength, nullptr, 0, code);
  if (needed <= 0 || needed == INT32_MAX) return nullptr;
  size_t units = static_cast<size_t>(needed) + 1;
  if (units > SIZE_MAX / sizeof(To)) return nullptr;
  To* block = static_cast<To*>(malloc(units * sizeof(To)));
  if (block == nullptr) return nullptr;
  int32_t written = convert(source, sourceLength, block, needed, code);
  if (written <= 0 || written > needed) {
    free(block);
    return nullptr;
  }
  if (block[written - 1] != 0) block[written++] = 0;
  if (outLength != nullptr) *outLength = written;
  return block;
}

}  // namespace

// --- Code pages ---

bool codePageTakesConversionFlags(uint32_t codePage) {
  switch (codePage) {
    case 42:     // Symbol
    case 54936:  // GB18030
    case 65000:  // UTF-7
    case 65001:  // UTF-8
      return false;
    default:
      // ISO-2022 (50220-50229) and ISCII (57002-57011).
      return !(codePage >= 50220 && codePage <= 50229) &&
             !(codePage >= 57002 && codePage <= 57011);
  }
}

int32_t textToWideWithCodePage(uint32_t codePage, const char* source, int32_t sourceLength,
                               wchar_t* destination, int32_t capacity, TextConvCode code) {
  if (refusesArguments(source, sourceLength, destination, capacity)) return 0;
  if (capacity < 0) capacity = 0;
  DWORD flags = 0;
  if (codePageTakesConversionFlags(codePage)) {
    flags = (code & textConvDecompose) != 0 ? MB_COMPOSITE : MB_PRECOMPOSED;
  }
  return MultiByteToWideChar(codePage, flags, source, sourceLength,
                             capacity > 0 ? destination : nullptr, capacity);
}

int32_t wideToTextWithCodePage(uint32_t codePage, const wchar_t* source, int32_t sourceLength,
                               char* destination, int32_t capacity, TextConvCode code) {
  if (refusesArguments(source, sourceLength, destination, capacity)) return 0;
  if (capacity < 0) capacity = 0;
  DWORD flags = 0;
  // The system reads the default character as a text of the code page: in
  // a two-byte code page it may read a second byte, so the byte after the
  // replacement must end it.
  const char defaultText[2] = {replacementOf(code), 0};
  const char* defaultPointer = nullptr;
  if (codePageTakesConversionFlags(codePage)) {
    flags = (code & textConvDecompose) != 0 ? WC_COMPOSITECHECK : 0;
    defaultPointer = defaultText;
  }
  return WideCharToMultiByte(codePage, flags, source, sourceLength,
                             capacity > 0 ? destination : nullptr, capacity, defaultPointer,
                             nullptr);
}

// --- Whole-text conversions ---

int32_t textToWide(const char* source, int32_t sourceLength, wchar_t* destination,
                   int32_t capacity, TextConvCode code) {
  if (isUtf8(code)) return utf8ToWide(source, sourceLength, destination, capacity, code);
  return textToWideWithCodePage(codePageFor(code), source, sourceLength, destination, capacity,
                                code);
}

int32_t wideToText(const wchar_t* source, int32_t sourceLength, char* destination,
                   int32_t capacity, TextConvCode code) {
  if (isUtf8(code)) return wideToUtf8(source, sourceLength, destination, capacity, code);
  return wideToTextWithCodePage(codePageFor(code), source, sourceLength, destination, capacity,
                                code);
}

wchar_t* textToWideAlloc(const char* source, int32_t sourceLength, TextConvCode code,
                         int32_t* outLength, uint32_t /*reserved*/,
                         int32_t maximumSourceLength) {
  return convertToHeap(textToWide, source, sourceLength, code, outLength, maximumSourceLength);
}

char* wideToTextAlloc(const wchar_t* source, int32_t sourceLength, TextConvCode code,
                      int32_t* outLength, uint32_t /*reserved*/, int32_t maximumSourceLength) {
  return convertToHeap(wideToText, source, sourceLength, code, outLength, maximumSourceLength);
}

int32_t utf8ToWide(const char* source, int32_t sourceLength, wchar_t* destination,
                   int32_t capacity, TextConvCode code) {
  return convertSource<Utf8Reader, WideSink>(source, sourceLength, destination,
                                             capacity, code);
}

int32_t wideToUtf8(const wchar_t* source, int32_t sourceLength, char* destination,
                   int32_t capacity, TextConvCode code) {
  return convertSource<WideReader<true>, Utf8Sink>(source, sourceLength, destination,
                                                   capacity, code);
}

int32_t normalizeText(const char* source, int32_t sourceLength, char* destination,
                      int32_t capacity, TextConvCode code) {
  return convertSource<ByteReader, StoringSink<char>>(source, sourceLength, destination,
                                                      capacity, code);
}

int32_t normalizeWide(const wchar_t* source, int32_t sourceLength, wchar_t* destination,
                      int32_t capacity, TextConvCode code) {
  return convertSource<WideReader<false>, StoringSink<wchar_t>>(source, sourceLength, destination,
                                                                capacity, code);
}

char* normalizeTextAlloc(const char* source, int32_t sourceLength, TextConvCode code,
                         int32_t* outLength, uint32_t /*reserved*/,
                         int32_t maximumSourceLength) {
  return convertToHeap(normalizeText, source, sourceLength, code, outLength, maximumSourceLength);
}

wchar_t* normalizeWideAlloc(const wchar_t* source, int32_t sourceLength, TextConvCode code,
                            int32_t* outLength, uint32_t /*reserved*/,
                            int32_t maximumSourceLength) {
  return convertToHeap(normalizeWide, source, sourceLength, code, outLength, maximumSourceLength);
}

int32_t textToWideByChar(const char* source, int32_t sourceLength, wchar_t* destination,
                         int32_t capacity, TextConvCode code, bool useLocale) {
  if (refusesArguments(source, sourceLength, destination, capacity)) return 0;
  StoringSink<wchar_t> sink(destination, capacity, code);
  bool raw = isRawMode(code);
  const char* end = sourceLength < 0 ? nullptr : source + sourceLength;
  for (const char* next = source; end == nullptr || next < end;) {
    unsigned char byte = static_cast<unsigned char>(*next);
    wchar_t unit = byteToUnit(byte, raw);
    int32_t used = 1;
    if (useLocale && byte != 0) {
      size_t longest = static_cast<size_t>(MB_CUR_MAX);
      size_t room = end != nullptr ? static_cast<size_t>(end - next) : longest;
      wchar_t converted;
      int n = mbtowc(&converted, next, room < longest ? room : longest);
      if (n > 0) {
        unit = converted;
        used = n;
      }
    }
    next += used;
    if (!sink.putUnit(unit) || (byte == 0 && end == nullptr)) break;
  }
  return sink.count();
}

int32_t wideToTextByChar(const wchar_t* source, int32_t sourceLength, char* destination,
                         int32_t capacity, TextConvCode code, bool useLocale) {
  if (refusesArguments(source, sourceLength, destination, capacity)) return 0;
  StoringSink<char> sink(destination, capacity, code);
  const wchar_t* end = sourceLength < 0 ? nullptr : source + sourceLength;
  for (const wchar_t* next = source; end == nullptr || next < end; ++next) {
    wchar_t unit = *next;
    bool ok = true;
    if (useLocale && unit != 0) {
      char bytes[MB_LEN_MAX];
      int n = wctomb(bytes, unit);
      if (n <= 0) {
        bytes[0] = replacementOf(code);
        n = 1;
      }
      for (int i = 0; i < n && ok; ++i) ok = sink.putByte(bytes[i]);
    } else {
      ok = sink.putUnit(unit);
    }
    if (!ok || (unit == 0 && end == nullptr)) break;
  }
  return sink.count();
}

// --- Single characters ---

int32_t decodeUtf8(const char* source, int32_t available, uint32_t* codePoint) {
  if (source == nullptr || available == 0 || available < -1) return 0;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(source);
  unsigned char lead = bytes[0];
  int32_t length;
  uint32_t value;
  if (lead < 0x80) {
    length = 1;
    value = lead;
  } else if (lead < 0xC0) {
    return 0;
  } else if (lead < 0xE0) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead < 0xF0) {
    length = 3;
    value = lead & 0x0F;
  } else if (lead < 0xF8) {
    length = 4;
    value = lead & 0x07;
  } else {
    return 0;
  }
  if (available != -1 && available < length) return 0;
  // Byte by byte, so that a NUL ends the walk before anything past it is read.
  for (int32_t i = 1; i < length; ++i) {
    if ((bytes[i] & 0xC0) != 0x80) return 0;
    value = (value << 6) | (bytes[i] & 0x3F);
  }
  static const uint32_t smallest[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    value = replacementCharacter;
  }
  if (codePoint != nullptr) *codePoint = value;
  return length;
}

int32_t decodeUtf8(const char* source, int32_t available, wchar_t* unit) {
  uint32_t value = 0;
  int32_t n = decodeUtf8(source, available, &value);
  if (n > 0 && unit != nullptr) {
    *unit = static_cast<wchar_t>(value > 0xFFFF ? replacementCharacter : value);
  }
  return n;
}

int32_t encodeUtf8(wchar_t unit, char* destination, int32_t capacity) {
  return encodeUtf8(static_cast<uint32_t>(unit), destination, capacity);
}

int32_t encodeUtf8(uint32_t codePoint, char* destination, int32_t capacity) {
  int32_t n = codePoint < 0x80 ? 1 : codePoint < 0x800 ? 2 : codePoint < 0x10000 ? 3
            : codePoint <= 0x10FFFF ? 4 : 0;
  if (n == 0 || destination == nullptr || n > capacity) return 0;
  if (n == 1) {
    destination[0] = static_cast<char>(codePoint);
    return 1;
  }
  static const unsigned char leads[5] = {0, 0, 0xC0, 0xE0, 0xF0};
  for (int32_t i = n - 1; i > 0; --i) {
    destination[i] = static_cast<char>(0x80 | (codePoint & 0x3F));
    codePoint >>= 6;
  }
  destination[0] = static_cast<char>(leads[n] | codePoint);
  return n;
}

uint32_t toSurrogatePair(uint32_t codePoint) {
  if (codePoint < 0x10000 || codePoint > 0x10FFFF) return 0;
  uint32_t offset = codePoint - 0x10000;
  return ((0xD800 + (offset >> 10)) << 16) | (0xDC00 + (offset & 0x3FF));
}

uint32_t fromSurrogatePair(wchar_t high, wchar_t low) {
  if (!isHighSurrogate(high) || !isLowSurrogate(low)) return 0;
  return 0x10000 + ((static_cast<uint32_t>(high) - 0xD800) << 10) + (low - 0xDC00);
}

int32_t decomposeChar(wchar_t character, wchar_t* units) {
  int32_t low = 0;
  int32_t high = decompositionRowCount;
  while (low < high) {
    int32_t middle = low + (high - low) / 2;
    const DecompositionRow& row = DecompositionTable[middle];
    if (row.precomposed < character) {
      low = middle + 1;
    } else if (row.precomposed > character) {
      high = middle;
    } else {
      const uint32_t packed[2] = {row.units12, row.units34};
      int32_t n = 0;
      for (int32_t i = 0; i < 4; ++i) {
        wchar_t unit = static_cast<wchar_t>(i % 2 == 0 ? packed[i / 2] >> 16 : packed[i / 2]);
        if (unit == 0) break;
        if (units != nullptr) units[n] = unit;
        ++n;
      }
      return n;
    }
  }
  return 0;
}

wchar_t composeChars(const wchar_t* units, int32_t count, int32_t* consumed) {
  int32_t best = 0;
  wchar_t result = 0;
  if (units != nullptr && count >= 2) {
    uint32_t pending[4] = {0, 0, 0, 0};
    for (int32_t i = 0; i < count && i < 4; ++i) pending[i] = units[i];
    uint32_t key12 = (pending[0] << 16) | pending[1];
    // First row whose units 1-2 reach the pending ones, then every row that
    // shares them; the longest full match wins.
    int32_t low = 0;
    int32_t high = compositionIndexCount;
    while (low < high) {
      int32_t middle = low + (high - low) / 2;
      if (DecompositionTable[CompositionIndex[middle]].units12 < key12) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    for (int32_t i = low; i < compositionIndexCount; ++i) {
      const DecompositionRow& row = DecompositionTable[CompositionIndex[i]];
      if (row.units12 != key12) break;
      uint32_t unit3 = row.units34 >> 16;
      uint32_t unit4 = row.units34 & 0xFFFF;
      int32_t length = unit4 != 0 ? 4 : unit3 != 0 ? 3 : 2;
      bool matches = (unit3 == 0 || unit3 == pending[2]) && (unit4 == 0 || unit4 == pending[3]);
      if (matches && length > best) {
        best = length;
        result = static_cast<wchar_t>(row.precomposed);
      }
    }
  }
  if (consumed != nullptr) *consumed = best;
  return result;
}

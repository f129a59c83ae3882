/*
 * Expands templates in which %1, %2 and so on stand for numbered arguments, for 8-bit and UTF-16
 * output from one set of templates. A FormatArg captures a value with its flags, width and fill;
 * expandFormat walks the format and has each named argument write itself into a CAFormatBuffer.
 * That buffer hands over its block through detach, after which its capacity and flags no longer
 * describe the block. formatInto wraps this for a caller's block, appendInto for a growing text
 * record that adopts whatever block comes back. The safeFormat functions stand apart: they run
 * printf-style formatting and terminate the result.
 */
#include "base/format.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "base/text.h"
#include "base/textconv.h"

namespace {

// A length of -1 is resolved by searching this many units at most.
constexpr size_t kTextSearchLimit = size_t(1) << 30;
// Number and floating-point text is built in a scratch of this many units.
constexpr int kScratchUnits = 32;

// Codes without encoding bits mean units are copied or widened one by one; with them, emitText
// goes through a real conversion when the argument's width differs from the output's.
bool namesEncoding(uint32_t code) { return (code & textConvEncodingMask) != 0; }

// One unit of either width as a unit of the output width: 8-bit units widen
// as unsigned bytes, UTF-16 units keep their low byte.
template <typename CharT, typename SrcT>
CharT toUnit(SrcT unit) {
  if constexpr (std::is_same_v<CharT, SrcT>) {
    return unit;
  } else if constexpr (std::is_same_v<CharT, wchar_t>) {
    // The step through unsigned char prevents sign extension where char is signed: byte 0xE9
    // becomes 0x00E9, not 0xFFE9.
    return static_cast<wchar_t>(static_cast<unsigned char>(unit));
  } else {
    // Lossy for units above 0xFF: 0x20AC becomes 0xAC. Text that needs a proper 8-bit form has to
    // name an encoding in its code.
    return static_cast<char>(static_cast<uint16_t>(unit) & 0xFF);
  }
}

template <typename CharT>
CharT* allocUnits(int32_t units) {
  return static_cast<CharT*>(malloc(static_cast<size_t>(units) * sizeof(CharT)));
}

// Decides at construction whether a value counts as negative. The caller's sign class wins:
// unsigned clears the mark, negative forces it, signed follows the value's sign. With no class
// chosen, the sign counts only if the type itself is signed, so a uint64_t with its top bit set
// stays unmarked by default.
uint32_t negativeFlag(uint32_t flags, bool typeSigned, bool belowZeroAsSigned) {
  switch (flags & kFormatSignClassMask) {
    case kFormatUnsigned: return 0;
    case kFormatNegative: return kFormatValueNegative;
    case kFormatSigned: return belowZeroAsSigned ? kFormatValueNegative : 0;
    default: return typeSigned && belowZeroAsSigned ? kFormatValueNegative : 0;
  }
}

// Drops a caller's own negative mark along with the type bits, so the mark can come only from
// negativeFlag.
uint32_t withType(uint32_t flags, uint32_t type) {
  return (flags & ~(kFormatTypeMask | kFormatValueNegative)) | type;
}

// The 32-bit integer constructors let the caller choose between the signed
// and the unsigned type code; every other type comes from the value.
uint32_t type32(uint32_t flags, uint32_t natural) {
  // An int32_t of -1 passed with kFormatTypeUInt32 is therefore printed as 4294967295. A request
  // for a type other than the two 32-bit ones is ignored, because the value union is filled for a
  // 32-bit integer.
  uint32_t requested = flags & kFormatTypeMask;
  return requested == kFormatTypeInt32 || requested == kFormatTypeUInt32 ? requested : natural;
}

// Picks the fill by precedence: the low byte of code, then the fill field, then '0' or a blank
// according to kFormatZeroFill. A fill of 0 in either of the first two places means "not given".
template <typename CharT>
CharT fillUnitFor(const FormatArg& arg) {
  if (arg.code & 0xFF) return toUnit<CharT>(static_cast<char>(arg.code & 0xFF));
  if (arg.fill != 0) {
    if constexpr (std::is_same_v<CharT, char>) {
      if (!namesEncoding(arg.code)) return static_cast<char>(arg.fill & 0xFF);
      wchar_t wide = static_cast<wchar_t>(arg.fill);
      char converted[8];
      // The padding is counted in output units, so a fill character is usable only if it converts
      // to exactly one byte; otherwise a blank takes its place.
      if (wideToText(&wide, 1, converted, sizeof converted, arg.code) == 1) return converted[0];
      return ' ';
    } else {
      return static_cast<wchar_t>(arg.fill);
    }
  }
  return (arg.flags & kFormatZeroFill) ? CharT('0') : CharT(' ');
}

// A count of 0 or less writes nothing and succeeds.
template <typename CharT>
bool putFill(CAFormatBuffer<CharT>& buffer, CharT unit, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    if (!buffer.putChar(unit)) return false;
  }
  return true;
}

// Writes text with the argument's width and alignment. The fill goes before
// the whole text, a sign included ("00-42").
template <typename CharT, typename SrcT>
int writePadded(CAFormatBuffer<CharT>& buffer, const FormatArg& arg, CharT fill, const SrcT* text,
                int32_t length) {
  // Width is a minimum: longer text is written whole. With width 5, "abc" gets two fill units,
  // while "abcdefg" gets none. Left alignment puts the same fill behind the text, so 42 with zero
  // fill and width 5 reads "42000".
  int32_t padding = arg.width > length ? arg.width - length : 0;
  bool left = (arg.flags & kFormatLeftAlign) != 0;
  bool ok = left || putFill(buffer, fill, padding);
  for (int32_t i = 0; ok && i < length; ++i) ok = buffer.putChar(toUnit<CharT>(text[i]));
  if (ok && left) putFill(buffer, fill, padding);
  // A full block that may not grow also stops the writing but does not set the cut flag, so it
  // still counts as success. Only a failed growth is reported as out of memory.
  return (buffer.flags & kFormatBufferCut) ? kFormatOutOfMemory : kFormatOk;
}

// The two overloads let emitText name one function and get the conversion direction from the type
// of its source text. The caller frees the returned block.
wchar_t* convertAlloc(const char* text, int32_t length, uint32_t code, int32_t* outLength) {
  return textToWideAlloc(text, length, code, outLength, 0, -1);
}
char* convertAlloc(const wchar_t* text, int32_t length, uint32_t code, int32_t* outLength) {
  return wideToTextAlloc(text, length, code, outLength, 0, -1);
}

// Writes text of either width. A negative length means zero-terminated; a null pointer is an
// error, while a given length of 0 is valid and yields padding alone.
template <typename CharT, typename SrcT>
int emitText(CAFormatBuffer<CharT>& buffer, const FormatArg& arg, const SrcT* text,
             int32_t length) {
  if (!text) return kFormatBadArgument;
  CharT fill = fillUnitFor<CharT>(arg);
  if (length < 0) {
    size_t found = textLengthBounded(text, kTextSearchLimit);
    // A text with no terminator within the limit is refused rather than cut. Staying below 2^30
    // also guarantees that the length fits the int32_t it is cast to.
    if (found >= kTextSearchLimit) return kFormatConversionFailed;
    length = static_cast<int32_t>(found);
  }
  if (!namesEncoding(arg.code)) return writePadded(buffer, arg, fill, text, length);

  // With an encoding named but equal widths there is nothing to convert; trailing zero units are
  // dropped so that they do not count against the width. "ab" followed by two zeros, given as
  // length 4, is padded as 2 units. A non-empty text made up of zeros is an error.
  if constexpr (std::is_same_v<CharT, SrcT>) {
    bool given = length > 0;
    while (length > 0 && text[length - 1] == 0) --length;
    if (given && length == 0) return kFormatBadArgument;
    return writePadded(buffer, arg, fill, text, length);
  } else {
    // An empty text skips the conversion, because below a result of no units is treated as a
    // failure.
    if (length == 0) return writePadded(buffer, arg, fill, text, 0);
    int32_t converted = 0;
    CharT* copy = convertAlloc(text, length, arg.code, &converted);
    while (copy && converted > 0 && copy[converted - 1] == 0) --converted;
    // A null copy means the conversion failed, and a copy with nothing left after trimming is
    // refused just like the all-zero text above. free accepts the null case.
    if (!copy || converted <= 0) {
      free(copy);
      return kFormatBadArgument;
    }
    int result = writePadded(buffer, arg, fill, copy, converted);
    free(copy);
    return result;
  }
}

// Builds the digits backwards in a scratch, appends the sign, reverses the whole and pads it.
template <typename CharT>
int emitInteger(CAFormatBuffer<CharT>& buffer, const FormatArg& arg) {
  uint32_t type = arg.flags & kFormatTypeMask;
  bool wide = type == kFormatTypeInt64;
  // 32-bit values are read through u32, so a negative int32_t is not widened with sign bits: -1 in
  // hex gives eight digits, not sixteen.
  uint64_t value = wide ? static_cast<uint64_t>(arg.value.i64) : arg.value.u32;
  bool hex = (arg.flags & kFormatBaseMask) != 0;
  bool upper = (arg.flags & kFormatHexUpper) != 0;
  bool minus = !hex && type != kFormatTypeUInt32 && arg.isNegative();
  // Negating in unsigned arithmetic keeps the lowest value defined: for -2147483648 the bits
  // 0x80000000 negate to 2147483648, which has no int32_t form. The 32-bit case is cut back to 32
  // bits so that no borrow reaches the upper half.
  if (minus) value = wide ? 0 - value : static_cast<uint32_t>(0u - static_cast<uint32_t>(value));

  CharT scratch[kScratchUnits];
  int n = 0;
  unsigned base = hex ? 16 : 10;
  // The loop body runs before the test so that 0 yields one digit. Digits come out lowest first:
  // 42 is stored as '2', '4'.
  do {
    if (n >= kScratchUnits - 1) return kFormatConversionFailed;
    unsigned digit = static_cast<unsigned>(value % base);
    value /= base;
    scratch[n++] = static_cast<CharT>(digit < 10 ? '0' + digit : (upper ? 'A' : 'a') + digit - 10);
  } while (value != 0);

  // A blank sign takes precedence over a plus, and both apply to values without a minus, hex
  // output included. The unsigned 32-bit type gets no sign at all.
  CharT sign = 0;
  if (minus) {
    sign = '-';
  } else if (type != kFormatTypeUInt32) {
    if (arg.flags & kFormatBlankSign) sign = ' ';
    else if (arg.flags & kFormatPlusSign) sign = '+';
  }
  if (sign != 0) {
    if (n >= kScratchUnits - 1) return kFormatConversionFailed;
    scratch[n++] = sign;
  }
  // The sign was stored last, so one reversal puts both sign and digits in order: '2', '4', '-'
  // becomes "-42".
  for (int i = 0, j = n - 1; i < j; ++i, --j) {
    CharT t = scratch[i];
    scratch[i] = scratch[j];
    scratch[j] = t;
  }
  return writePadded(buffer, arg, fillUnitFor<CharT>(arg), scratch, n);
}

char floatLetter(uint32_t flags) {
  switch (flags & kFormatFloatMask) {
    case kFormatFloatE: return 'e';
    case kFormatFloatUpperE: return 'E';
    case kFormatFloatG: return 'g';
    case kFormatFloatUpperG: return 'G';
    default: return 'f';
  }
}

// Builds a printf format first and then formats the value with it: precision 2 and letter f give
// "%.2f", which turns 3.14159 into "3.14". The minus comes from that formatting, so the sign flags
// of integers have no effect here.
template <typename CharT>
int emitFloat(CAFormatBuffer<CharT>& buffer, const FormatArg& arg, double value,
              int32_t precision) {
  char letter[2] = {floatLetter(arg.flags), 0};
  char format[24];
  formatText(format, sizeof format, "%%.%d%s", precision, letter);
  char text[kScratchUnits];
  int length = formatText(text, kScratchUnits, format, value);
  // A result of exactly 32 units is accepted even without a terminator, because writePadded goes
  // by the length. Longer text is an error and not cut: 1e40 in the f form has 41 digits before
  // the point and is refused.
  if (length <= 0 || length > kScratchUnits) return kFormatBadArgument;
  return writePadded(buffer, arg, fillUnitFor<CharT>(arg), text, length);
}

// Dispatches on the type bits, which also say which member of the value union was filled. Single
// characters are handled as texts of length 1, so they follow the same fill, width and encoding
// rules as strings.
template <typename CharT>
int emitArgument(const FormatArg& arg, CAFormatBuffer<CharT>& buffer) {
  switch (arg.flags & kFormatTypeMask) {
    case kFormatTypeInt32:
    case kFormatTypeInt64:
    case kFormatTypeUInt32: return emitInteger(buffer, arg);
    case kFormatTypeChar: return emitText(buffer, arg, &arg.value.ch, 1);
    case kFormatTypeWideChar: return emitText(buffer, arg, &arg.value.wch, 1);
    case kFormatTypeText: return emitText(buffer, arg, arg.value.text.narrow, arg.value.text.length);
    case kFormatTypeWideText: return emitText(buffer, arg, arg.value.text.wide, arg.value.text.length);
    case kFormatTypeDouble: return emitFloat(buffer, arg, arg.value.dbl.value, arg.value.dbl.precision);
    case kFormatTypeFloat: return emitFloat(buffer, arg, arg.value.flt.value, arg.value.flt.precision);
    default: return kFormatUnknownType;
  }
}

// The walk over the format. FmtT may be narrower than the output: an 8-bit
// format into UTF-16 output is read directly, each byte widened as unsigned.
template <typename CharT, typename FmtT>
int expandFormat(CAFormatBuffer<CharT>& buffer, const FmtT* format, const FormatArg* const* args,
                 int32_t count) {
  if (!format || (!args && count != 0)) return kFormatBadArgument;
  int result = kFormatOk;
  const FmtT* p = format;
  // Stops at the first failing argument or failed growth. What was written up to then stays in the
  // buffer; the callers decide whether to keep it.
  while (*p != 0 && result == kFormatOk && !(buffer.flags & kFormatBufferCut)) {
    FmtT unit = *p++;
    if (unit != '%') {
      if (!buffer.putChar(toUnit<CharT>(unit))) break;
      continue;
    }
    // A '%' ending the format has nothing to stand for and adds nothing.
    if (*p == 0) break;
    if (isDigitChar(*p)) {
      // Unsigned arithmetic: an over-long number wraps instead of overflowing.
      uint32_t number = 0;
      // Takes as many digits as follow, so "%12" names argument 12 and not argument 1 followed by
      // a literal 2.
      while (isDigitChar(*p)) {
        number = number * 10u + (static_cast<uint32_t>(toUnit<wchar_t>(*p)) - '0');
        ++p;
      }
      // Numbers are 1-based. %0 or a number above count adds nothing and is no error, whereas a
      // null entry within range is one. The comparison is made in 64 bits because number may
      // exceed the int32_t range.
      if (number >= 1 && static_cast<int64_t>(number) <= count) {
        const FormatArg* arg = args[number - 1];
        result = arg ? arg->emit(buffer) : kFormatBadArgument;
      }
      continue;
    }
    // Any other unit after '%' stands for itself: "%%" gives "%", and "%x" gives "x".
    if (!buffer.putChar(toUnit<CharT>(*p++))) break;
  }
  return result;
}

// Formats into the caller's block and returns the units written, terminator not counted. With a
// null block or no capacity the buffer allocates its own, so the call just measures the text.
template <typename CharT, typename FmtT>
int32_t formatInto(CharT* block, int32_t capacity, bool noTerminator, uint32_t code,
                   const FmtT* format, const FormatArg* const* args, int32_t count) {
  if (!args && count != 0) return 0;
  CAFormatBuffer<CharT> buffer(block, capacity, noTerminator ? kFormatBufferNoTerminator : 0u);
  int result = formatPositionalTo(buffer, format, code, args, count);
  // Running out of memory is not treated as an error here: the text written so far is kept and its
  // length returned.
  if (result != kFormatOk && result != kFormatOutOfMemory) {
    // The caller gets 0 units: leave its block holding the empty text.
    if (block && capacity > 0 && !noTerminator) block[0] = 0;
    return 0;
  }
  // Ownership must be read before detach, which resets the flags to owned for every buffer.
  bool temporary = (buffer.flags & kFormatBufferOwned) != 0;
  int32_t length = 0;
  CharT* text = buffer.detach(&length);
  if (temporary) free(text);
  return length;
}

// Appends to the record and returns the number of units added. The record's block is lent to the
// buffer, which may move it while growing; detach then hands back the current block, and the
// record takes it over.
template <typename CharT, typename FmtT>
int32_t appendInto(CAGrowingText<CharT>& record, const FmtT* format, const FormatArg* const* args,
                   int32_t count) {
  if (record.capacity <= 0) {
    // A block without room is as good as none.
    if (record.text && !(record.flags & kGrowingTextBorrowed)) free(record.text);
    record.text = nullptr;
    record.length = 0;
  }
  // Without kGrowingTextMayGrow an existing block keeps its size and the text is cut to fit. The
  // heap flag tells grow whether it may realloc the block or must leave it to its owner and copy.
  uint32_t flags = 0;
  if (record.flags & kGrowingTextMayGrow) flags |= kFormatBufferMayReplace;
  if (record.text && !(record.flags & kGrowingTextBorrowed)) flags |= kFormatBufferHeapBlock;
  int32_t oldLength = record.length < 0 ? 0 : record.length;
  CAFormatBuffer<CharT> buffer(record.text, record.capacity, oldLength, flags);
  int result = formatPositionalTo(buffer, format, record.code, args, count);

  // The block is adopted whatever the result: a growth before a failing
  // argument may already have moved it.
  int32_t capacity = buffer.capacity;
  int32_t length = 0;
  CharT* block = buffer.detach(&length);
  // A different address means the buffer allocated the block, so the record now owns it and its
  // destructor must free it. A borrowed block is never passed to realloc, so its replacement
  // cannot have the same address.
  if (block != record.text) record.flags &= ~kGrowingTextBorrowed;
  record.text = block;
  record.capacity = capacity;
  if (result != kFormatOk && result != kFormatOutOfMemory) {
    // Undoes a partial append by putting the terminator back at the old length, while keeping any
    // larger block for later use.
    if (block && capacity > 0) {
      record.length = oldLength < capacity ? oldLength : capacity - 1;
      block[record.length] = 0;
    }
    return 0;
  }
  if (length < oldLength) length = oldLength;
  record.length = length;
  return length - oldLength;
}

}  // namespace

// ---------------------------------------------------------------------------

FormatArg::FormatArg(int32_t v, uint32_t f, int32_t w, uint16_t fl, uint32_t c)
    : width(w < 0 ? 0 : w), code(c), fill(fl), value{} {
  uint32_t type = type32(f, kFormatTypeInt32);
  flags = withType(f, type) | negativeFlag(f, type == kFormatTypeInt32, v < 0);
  value.i32 = v;
}

FormatArg::FormatArg(uint32_t v, uint32_t f, int32_t w, uint16_t fl, uint32_t c)
    : width(w < 0 ? 0 : w), code(c), fill(fl), value{} {
  uint32_t type = type32(f, kFormatTypeUInt32);
  flags = withType(f, type) |
          negativeFlag(f, type == kFormatTypeInt32, static_cast<int32_t>(v) < 0);
  value.u32 = v;
}

FormatArg::FormatArg(int64_t v, uint32_t f, int32_t w, uint16_t fl, uint32_t c)
    : width(w < 0 ? 0 : w), code(c), fill(fl), value{} {
  flags = withType(f, kFormatTypeInt64) | negativeFlag(f, true, v < 0);
  value.i64 = v;
}

FormatArg::FormatArg(uint64_t v, uint32_t f, int32_t w, uint16_t fl, uint32_t c)
    : width(w < 0 ? 0 : w), code(c), fill(fl), value{} {
  flags = withType(f, kFormatTypeInt64) | negativeFlag(f, false, static_cast<int64_t>(v) < 0);
  value.i64 = static_cast<int64_t>(v);
}

FormatArg::FormatArg(char v, uint32_t f, int32_t w, uint16_t fl, uint32_t c)
    : width(w < 0 ? 0 : w), code(c), fill(fl), value{} {
  flags = withType(f, kFormatTypeChar) | negativeFlag(f, false, static_cast<signed char>(v) < 0);
  value.ch = v;
}

FormatArg::FormatArg(wchar_t v, uint32_t f, int32_t w, uint16_t fl, uint32_t c)
    : width(w < 0 ? 0 : w), code(c), fill(fl), value{} {
  flags = withType(f, kFormatTypeWideChar) | negativeFlag(f, false, static_cast<int16_t>(v) < 0);
  value.wch = v;
}

FormatArg::FormatArg(const char* text, int32_t length, uint32_t f, int32_t w, uint16_t fl,
                     uint32_t c)
    : width(w < 0 ? 0 : w), flags(withType(f, kFormatTypeText)), code(c), fill(fl), value{} {
  value.text.narrow = text;
  value.text.length = length;
}

FormatArg::FormatArg(const wchar_t* text, int32_t length, uint32_t f, int32_t w, uint16_t fl,
                     uint32_t c)
    : width(w < 0 ? 0 : w), flags(withType(f, kFormatTypeWideText)), code(c), fill(fl), value{} {
  value.text.wide = text;
  value.text.length = length;
}

FormatArg::FormatArg(FormatDouble v, uint32_t f, int32_t w, uint16_t fl, uint32_t c)
    : width(w < 0 ? 0 : w), code(c), fill(fl), value{} {
  flags = withType(f, kFormatTypeDouble) | negativeFlag(f, true, v.value < 0);
  value.dbl.value = v.value;
  value.dbl.precision = v.precision;
}

FormatArg::FormatArg(FormatFloat v, uint32_t f, int32_t w, uint16_t fl, uint32_t c)
    : width(w < 0 ? 0 : w), code(c), fill(fl), value{} {
  flags = withType(f, kFormatTypeFloat) | negativeFlag(f, true, v.value < 0);
  value.flt.value = v.value;
  value.flt.precision = v.precision;
}

// Virtual-free entry points for the two output widths; both end in the same template.
int FormatArg::emit(CAFormatBuffer<char>& buffer) const { return emitArgument(*this, buffer); }
int FormatArg::emit(CAFormatBuffer<wchar_t>& buffer) const { return emitArgument(*this, buffer); }

// ---------------------------------------------------------------------------

template <typename CharT>
CAFormatBuffer<CharT>::CAFormatBuffer(CharT* block, int32_t cap, uint32_t f)
    : data(block), capacity(cap), length(0), flags(f) {
  if (!block || cap <= 0) {
    data = allocUnits<CharT>(kFormatBufferInitialCapacity);
    capacity = data ? kFormatBufferInitialCapacity : 0;
    flags = kFormatBufferGrows | kFormatBufferOwned;
  }
}

template <typename CharT>
CAFormatBuffer<CharT>::CAFormatBuffer(CharT* block, int32_t cap, int32_t startLength, uint32_t f)
    : CAFormatBuffer(block, cap, f) {
  if (block && cap > 0) {
    if (startLength > cap - 1) startLength = cap - 1;
    length = startLength < 0 ? 0 : startLength;
  }
}

template <typename CharT>
CAFormatBuffer<CharT>::~CAFormatBuffer() {
  if (flags & kFormatBufferOwned) free(data);
}

template <typename CharT>
int32_t CAFormatBuffer<CharT>::grownCapacity(int32_t cap) {
  if (cap <= 0 || static_cast<int64_t>(cap) * 2 > kFormatBufferCapacityLimit) return 0;
  return cap * 2;
}

template <typename CharT>
bool CAFormatBuffer<CharT>::grow() {
  if (!data || capacity <= 0) return false;
  int32_t next = grownCapacity(capacity);
  if (next == 0) return false;
  size_t bytes = static_cast<size_t>(next) * sizeof(CharT);
  CharT* block;
  if (flags & kFormatBufferMayReplace) {
    if (flags & kFormatBufferHeapBlock) {
      block = static_cast<CharT*>(realloc(data, bytes));
    } else {
      block = static_cast<CharT*>(malloc(bytes));
      // The caller's block is not from the heap, so it is copied and left alone; its owner remains
      // responsible for it.
      if (block) memcpy(block, data, static_cast<size_t>(capacity) * sizeof(CharT));
    }
    if (!block) return false;
    // Replacement happens once. From here on the block belongs to the buffer and later growth uses
    // the plain realloc branch. Until detach is called, the destructor would free it.
    flags &= ~(kFormatBufferMayReplace | kFormatBufferHeapBlock);
    flags |= kFormatBufferGrows | kFormatBufferOwned;
  } else {
    // Only a block of our own may be reallocated.
    if (!(flags & kFormatBufferGrows)) return false;
    block = static_cast<CharT*>(realloc(data, bytes));
    if (!block) return false;
  }
  data = block;
  capacity = next;
  return true;
}

template <typename CharT>
bool CAFormatBuffer<CharT>::putChar(CharT unit) {
  if (length + 1 >= capacity) {
    length = capacity > 0 ? capacity - 1 : 0;
    if (!(flags & (kFormatBufferGrows | kFormatBufferMayReplace))) return false;
    if (!grow()) {
      // This flag separates a heap failure from a fixed block that is simply full; writePadded and
      // expandFormat test it to stop and report.
      flags |= kFormatBufferCut;
      flags &= ~kFormatBufferGrows;
      return false;
    }
  }
  data[length++] = unit;
  return true;
}

template <typename CharT>
CharT* CAFormatBuffer<CharT>::detach(int32_t* outLength) {
  CharT* block = nullptr;
  int32_t n = 0;
  if (data && capacity > 0) {
    n = length < capacity - 1 ? length : capacity - 1;
    if (!(flags & kFormatBufferNoTerminator)) data[n] = 0;
    block = data;
  }
  if (outLength) *outLength = n;
  data = nullptr;
  capacity = 0;
  length = 0;
  flags = kFormatBufferGrows | kFormatBufferOwned;
  return block;
}

// The member templates are defined in this source file, so both unit types are instantiated here
// for use elsewhere.
template struct CAFormatBuffer<char>;
template struct CAFormatBuffer<wchar_t>;

// ---------------------------------------------------------------------------

int expandPositional(CAFormatBuffer<char>& buffer, const char* format,
                     const FormatArg* const* args, int32_t count) {
  return expandFormat(buffer, format, args, count);
}

int expandPositional(CAFormatBuffer<wchar_t>& buffer, const wchar_t* format,
                     const FormatArg* const* args, int32_t count) {
  return expandFormat(buffer, format, args, count);
}

// The code parameter is unused when format and output have the same width; it exists so that
// formatInto and appendInto can call every overload alike.
int formatPositionalTo(CAFormatBuffer<char>& buffer, const char* format, uint32_t,
                       const FormatArg* const* args, int32_t count) {
  return expandFormat(buffer, format, args, count);
}

int formatPositionalTo(CAFormatBuffer<wchar_t>& buffer, const wchar_t* format, uint32_t,
                       const FormatArg* const* args, int32_t count) {
  return expandFormat(buffer, format, args, count);
}

int formatPositionalTo(CAFormatBuffer<wchar_t>& buffer, const char* format, uint32_t code,
                       const FormatArg* const* args, int32_t count) {
  if (!format || (!args && count != 0)) return kFormatBadArgument;
  // Without a code, bytes are widened one at a time during the walk. An empty format takes the
  // same path, as there is nothing to convert.
  if (code == 0 || *format == 0) return expandFormat(buffer, format, args, count);
  int32_t units = 0;
  // The whole format is converted before the walk, so multi-byte characters are decoded as units
  // and not split into bytes. The temporary copy is freed whatever the expansion returns.
  wchar_t* wide = textToWideAlloc(format, -1, code, &units, 0, -1);
  if (!wide) return kFormatBadArgument;
  int result = expandFormat(buffer, wide, args, count);
  free(wide);
  return result;
}

int32_t formatPositional(char* buffer, int32_t capacity, bool noTerminator, uint32_t code,
                         const char* format, const FormatArg* const* args, int32_t count) {
  return formatInto(buffer, capacity, noTerminator, code, format, args, count);
}

int32_t formatPositional(wchar_t* buffer, int32_t capacity, bool noTerminator, uint32_t code,
                         const wchar_t* format, const FormatArg* const* args, int32_t count) {
  return formatInto(buffer, capacity, noTerminator, code, format, args, count);
}

int32_t formatPositional(wchar_t* buffer, int32_t capacity, bool noTerminator, uint32_t code,
                         const char* format, const FormatArg* const* args, int32_t count) {
  return formatInto(buffer, capacity, noTerminator, code, format, args, count);
}

// The numbered helpers build the pointer array on the stack from references, so the arguments may
// be temporaries of the calling expression.
int32_t formatPositional1(char* buffer, int32_t capacity, const char* format, const FormatArg& a1) {
  const FormatArg* args[] = {&a1};
  return formatPositional(buffer, capacity, false, kFormatDefaultCode, format, args, 1);
}

int32_t formatPositional1(wchar_t* buffer, int32_t capacity, const wchar_t* format,
                          const FormatArg& a1) {
  const FormatArg* args[] = {&a1};
  return formatPositional(buffer, capacity, false, kFormatDefaultCode, format, args, 1);
}

int32_t formatPositional2(char* buffer, int32_t capacity, const char* format, const FormatArg& a1,
                          const FormatArg& a2) {
  const FormatArg* args[] = {&a1, &a2};
  return formatPositional(buffer, capacity, false, kFormatDefaultCode, format, args, 2);
}

int32_t formatPositional3(char* buffer, int32_t capacity, const char* format, const FormatArg& a1,
                          const FormatArg& a2, const FormatArg& a3) {
  const FormatArg* args[] = {&a1, &a2, &a3};
  return formatPositional(buffer, capacity, false, kFormatDefaultCode, format, args, 3);
}

// The format is 8-bit and the output UTF-16, so here the default code does decide how the format
// is read.
int32_t formatPositional3(wchar_t* buffer, int32_t capacity, const char* format,
                          const FormatArg& a1, const FormatArg& a2, const FormatArg& a3) {
  const FormatArg* args[] = {&a1, &a2, &a3};
  return formatPositional(buffer, capacity, false, kFormatDefaultCode, format, args, 3);
}

int32_t formatPositional4(wchar_t* buffer, int32_t capacity, const wchar_t* format,
                          const FormatArg& a1, const FormatArg& a2, const FormatArg& a3,
                          const FormatArg& a4) {
  const FormatArg* args[] = {&a1, &a2, &a3, &a4};
  return formatPositional(buffer, capacity, false, kFormatDefaultCode, format, args, 4);
}

// ---------------------------------------------------------------------------

template <typename CharT>
CAGrowingText<CharT>::~CAGrowingText() {
  // Borrowed text stays with its owner. appendInto clears the flag as soon as it has replaced such
  // a block.
  if (!(flags & kGrowingTextBorrowed)) free(text);
}

template struct CAGrowingText<char>;
template struct CAGrowingText<wchar_t>;

int32_t appendPositional(CAGrowingText<char>& text, const char* format, const FormatArg& a1) {
  const FormatArg* args[] = {&a1};
  return appendInto(text, format, args, 1);
}

int32_t appendPositional(CAGrowingText<char>& text, const char* format, const FormatArg& a1,
                         const FormatArg& a2) {
  const FormatArg* args[] = {&a1, &a2};
  return appendInto(text, format, args, 2);
}

int32_t appendPositional(CAGrowingText<char>& text, const char* format,
                         const FormatArg* const* args, int32_t count) {
  return appendInto(text, format, args, count);
}

int32_t appendPositional(CAGrowingText<wchar_t>& text, const wchar_t* format,
                         const FormatArg& a1) {
  const FormatArg* args[] = {&a1};
  return appendInto(text, format, args, 1);
}

int32_t appendPositional(CAGrowingText<wchar_t>& text, const wchar_t* format, const FormatArg& a1,
                         const FormatArg& a2) {
  const FormatArg* args[] = {&a1, &a2};
  return appendInto(text, format, args, 2);
}

int32_t appendPositional(CAGrowingText<wchar_t>& text, const wchar_t* format,
                         const FormatArg* const* args, int32_t count) {
  return appendInto(text, format, args, count);
}

// ---------------------------------------------------------------------------

namespace {

// Returns the runtime's own result, which may be negative or at least size when the text was cut.
// With size 8 and a text of 8 units, 7 are kept and 8 is returned. A size of 0 writes no
// terminator, and a null buffer or format gives 0.
template <typename CharT>
int32_t safeFormatV(CharT* buffer, size_t size, const CharT* format, va_list arguments) {
  if (!buffer || !format) return 0;
  int result = formatTextV(buffer, size, format, arguments);
  // The runtime leaves a cut text and an exact fit unterminated.
  if (size > 0 && (result < 0 || static_cast<size_t>(result) >= size)) buffer[size - 1] = 0;
  return result;
}

}  // namespace

int32_t safeFormat(char* buffer, size_t size, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int32_t result = safeFormatV(buffer, size, format, arguments);
  va_end(arguments);
  return result;
}

int32_t safeFormat(wchar_t* buffer, size_t size, const wchar_t* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int32_t result = safeFormatV(buffer, size, format, arguments);
  va_end(arguments);
  return result;
}

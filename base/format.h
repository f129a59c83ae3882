// Positional formatting: formats name their arguments as "%1", "%2" ... so that
// a translated text may reorder them. Every operation exists for 8-bit and for
// UTF-16 output under one name. Beside it, safeFormat: counted printf-style
// formatting with the Microsoft C runtime's results, always terminated.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// FormatArg: one typed argument, built by the caller (usually on its stack)
// and only read by the formatter.

// Flag bits of FormatArg::flags.
constexpr uint32_t kFormatHexLower = 0x1;       // integers: lower-case hexadecimal
constexpr uint32_t kFormatHexUpper = 0x2;       // integers: upper-case hexadecimal (0x3 too)
constexpr uint32_t kFormatBaseMask = 0x3;
constexpr uint32_t kFormatFloatE = 0x1;         // floating point: exactly 1 'e', 2 'E', 4 'g', 8 'G',
constexpr uint32_t kFormatFloatUpperE = 0x2;    // any other value of bits 0-3 'f'
constexpr uint32_t kFormatFloatG = 0x4;
constexpr uint32_t kFormatFloatUpperG = 0x8;
constexpr uint32_t kFormatFloatMask = 0xF;
constexpr uint32_t kFormatSignByType = 0x0;     // sign class: by the value's own type
constexpr uint32_t kFormatUnsigned = 0x4;       // never negative
constexpr uint32_t kFormatNegative = 0x8;       // negative whatever the value
constexpr uint32_t kFormatSigned = 0xC;         // negative when below zero read as signed
constexpr uint32_t kFormatSignClassMask = 0xC;
constexpr uint32_t kFormatZeroFill = 0x10;      // fill with '0' when no fill character is given
constexpr uint32_t kFormatBlankSign = 0x20;     // ' ' before a number written without '-'
constexpr uint32_t kFormatPlusSign = 0x40;      // '+' before a number written without '-'
constexpr uint32_t kFormatLeftAlign = 0x100;    // fill after the text
constexpr uint32_t kFormatTypeMask = 0x0FF00000;
constexpr uint32_t kFormatValueNegative = 0x10000000;  // set by the constructors only

// Type codes, already shifted into flags bits 20-27.
constexpr uint32_t kFormatTypeInt32 = 0x01u << 20;
constexpr uint32_t kFormatTypeInt64 = 0x02u << 20;
constexpr uint32_t kFormatTypeChar = 0x03u << 20;
constexpr uint32_t kFormatTypeWideChar = 0x04u << 20;
constexpr uint32_t kFormatTypeText = 0x06u << 20;
constexpr uint32_t kFormatTypeWideText = 0x07u << 20;
constexpr uint32_t kFormatTypeDouble = 0x09u << 20;
constexpr uint32_t kFormatTypeFloat = 0x10u << 20;
constexpr uint32_t kFormatTypeUInt32 = 0x11u << 20;

// The TextConvCode that the program passes: ANSI code page, ' ' as replacement.
constexpr uint32_t kFormatDefaultCode = 0x100;

// Results of FormatArg::emit, expandPositional and formatPositionalTo.
constexpr int kFormatOk = 0;
constexpr int kFormatOutOfMemory = 1;   // output cut because a block could not grow
constexpr int kFormatBadArgument = 3;   // null text or format, text converting to nothing, float text too long
constexpr int kFormatConversionFailed = 4;  // number too long for its scratch, text without NUL within 2^30 units
constexpr int kFormatUnknownType = 6;

template <typename CharT>
struct CAFormatBuffer;

// Floating-point values travel with their precision.
struct FormatDouble {
  double value;
  int32_t precision;
};
struct FormatFloat {
  float value;
  int32_t precision;
};

struct FormatArg {
  // Constructors take the flags without the type code and store the type of
  // the value; only for 32-bit integers may the caller name kFormatTypeInt32
  // or kFormatTypeUInt32 explicitly. A negative width is stored as 0. The
  // negative flag is derived from the sign class (flags bits 2-3).
  FormatArg(int32_t value, uint32_t flags = 0, int32_t width = 0, uint16_t fill = 0,
            uint32_t code = kFormatDefaultCode);
  FormatArg(uint32_t value, uint32_t flags = 0, int32_t width = 0, uint16_t fill = 0,
            uint32_t code = kFormatDefaultCode);
  FormatArg(int64_t value, uint32_t flags = 0, int32_t width = 0, uint16_t fill = 0,
            uint32_t code = kFormatDefaultCode);
  FormatArg(uint64_t value, uint32_t flags = 0, int32_t width = 0, uint16_t fill = 0,
            uint32_t code = kFormatDefaultCode);
  FormatArg(char value, uint32_t flags = 0, int32_t width = 0, uint16_t fill = 0,
            uint32_t code = kFormatDefaultCode);
  FormatArg(wchar_t value, uint32_t flags = 0, int32_t width = 0, uint16_t fill = 0,
            uint32_t code = kFormatDefaultCode);
  // Text of either width; length in units, -1 = up to the terminating NUL.
  FormatArg(const char* text, int32_t length = -1, uint32_t flags = 0, int32_t width = 0,
            uint16_t fill = 0, uint32_t code = kFormatDefaultCode);
  FormatArg(const wchar_t* text, int32_t length = -1, uint32_t flags = 0, int32_t width = 0,
            uint16_t fill = 0, uint32_t code = kFormatDefaultCode);
  // Floating point with its precision (digits after the point, or significant
  // digits for 'g'); the letter comes from flags bits 0-3.
  FormatArg(FormatDouble value, uint32_t flags = 0, int32_t width = 0, uint16_t fill = 0,
            uint32_t code = kFormatDefaultCode);
  FormatArg(FormatFloat value, uint32_t flags = 0, int32_t width = 0, uint16_t fill = 0,
            uint32_t code = kFormatDefaultCode);

  uint32_t typeCode() const { return (flags & kFormatTypeMask) >> 20; }
  bool isNegative() const { return (flags & kFormatValueNegative) != 0; }

  // Writes the argument into the buffer by its type code; returns one of the
  // kFormat* results (kFormatOutOfMemory when the buffer could not grow).
  int emit(CAFormatBuffer<char>& buffer) const;
  int emit(CAFormatBuffer<wchar_t>& buffer) const;

  int32_t width;
  uint32_t flags;
  uint32_t code;
  uint16_t fill;
  union {
    int32_t i32;
    uint32_t u32;
    int64_t i64;
    char ch;
    wchar_t wch;
    struct {
      union {
        const char* narrow;
        const wchar_t* wide;
      };
      int32_t length;
    } text;
    struct {
      float value;
      int32_t precision;
    } flt;
    struct {
      double value;
      int32_t precision;
    } dbl;
  } value;
};

// ---------------------------------------------------------------------------
// CAFormatBuffer: the output of the formatter. One unit is always kept for the
// terminator: a buffer of capacity N holds at most N - 1 units of text.

constexpr uint32_t kFormatBufferGrows = 0x1;        // own block, may be reallocated
constexpr uint32_t kFormatBufferOwned = 0x2;        // own block, freed on release
constexpr uint32_t kFormatBufferNoTerminator = 0x4; // detach writes no NUL
constexpr uint32_t kFormatBufferCut = 0x8;          // output cut for lack of memory
constexpr uint32_t kFormatBufferMayReplace = 0x10;  // caller's block may be replaced by a larger heap block
constexpr uint32_t kFormatBufferHeapBlock = 0x20;   // caller's block came from malloc and may be reallocated

constexpr int32_t kFormatBufferInitialCapacity = 260;
// No block grows beyond this many units (doubling must stay within 2^30).
constexpr int32_t kFormatBufferCapacityLimit = 1 << 30;

template <typename CharT>
struct CAFormatBuffer {
  // Uses the caller's block; a null block or a capacity that is not positive
  // gives an own block of 260 units instead (flags 3; capacity 0 when even
  // that cannot be allocated).
  CAFormatBuffer(CharT* block, int32_t capacity, uint32_t flags);
  // Attaches to text already in the block: the start length is clamped to
  // capacity - 1. Without a block it behaves as the constructor above.
  CAFormatBuffer(CharT* block, int32_t capacity, int32_t startLength, uint32_t flags);
  ~CAFormatBuffer();
  CAFormatBuffer(const CAFormatBuffer&) = delete;
  CAFormatBuffer& operator=(const CAFormatBuffer&) = delete;

  // Appends one unit, growing when the flags allow; false when the unit was
  // dropped (full fixed block, or growth failed: then kFormatBufferCut is set).
  bool putChar(CharT unit);
  // Doubles the capacity; false (and the buffer unchanged) when there is no
  // block, the new capacity would pass the limit, or no memory is left.
  bool grow();
  // Hands the text over and leaves the buffer empty {null, 0, 0, flags 3}.
  // The out length is min(length, capacity - 1) and a NUL is written there
  // unless kFormatBufferNoTerminator is set. The caller owns the returned
  // block when the buffer owned it (kFormatBufferOwned); free() releases it.
  CharT* detach(int32_t* outLength);

  // The capacity that grow() would move to, 0 when the limit forbids it.
  static int32_t grownCapacity(int32_t capacity);

  CharT* data;
  int32_t capacity;
  int32_t length;
  uint32_t flags;
};

// ---------------------------------------------------------------------------
// The core and its front ends. `args` points to `count` argument pointers;
// "%N" emits argument N (1-based), "%%" gives '%', '%' before any other unit
// gives that unit, and a '%' ending the format adds nothing.

int expandPositional(CAFormatBuffer<char>& buffer, const char* format,
                     const FormatArg* const* args, int32_t count);
int expandPositional(CAFormatBuffer<wchar_t>& buffer, const wchar_t* format,
                     const FormatArg* const* args, int32_t count);

// kFormatBadArgument for a null format, or a null list with a non-zero count.
// For an 8-bit format into UTF-16 output, a non-zero code converts the format
// by that TextConvCode first; code 0 widens each format byte as it stands
// (bytes 0x80-0xFF become U+0080-U+00FF). Elsewhere the code is not used.
int formatPositionalTo(CAFormatBuffer<char>& buffer, const char* format, uint32_t code,
                       const FormatArg* const* args, int32_t count);
int formatPositionalTo(CAFormatBuffer<wchar_t>& buffer, const wchar_t* format, uint32_t code,
                       const FormatArg* const* args, int32_t count);
int formatPositionalTo(CAFormatBuffer<wchar_t>& buffer, const char* format, uint32_t code,
                       const FormatArg* const* args, int32_t count);

// Formats into the caller's block and returns the length written (0 on any
// error). The text is cut silently when the block is full and terminated
// unless noTerminator is set. Without a block (null or capacity <= 0) the
// text goes into a temporary block, so only its length is learned.
int32_t formatPositional(char* buffer, int32_t capacity, bool noTerminator, uint32_t code,
                         const char* format, const FormatArg* const* args, int32_t count);
int32_t formatPositional(wchar_t* buffer, int32_t capacity, bool noTerminator, uint32_t code,
                         const wchar_t* format, const FormatArg* const* args, int32_t count);
int32_t formatPositional(wchar_t* buffer, int32_t capacity, bool noTerminator, uint32_t code,
                         const char* format, const FormatArg* const* args, int32_t count);

// Fixed-count forms: code kFormatDefaultCode, always terminated.
int32_t formatPositional1(char* buffer, int32_t capacity, const char* format, const FormatArg& a1);
int32_t formatPositional1(wchar_t* buffer, int32_t capacity, const wchar_t* format,
                          const FormatArg& a1);
int32_t formatPositional2(char* buffer, int32_t capacity, const char* format, const FormatArg& a1,
                          const FormatArg& a2);
int32_t formatPositional3(char* buffer, int32_t capacity, const char* format, const FormatArg& a1,
                          const FormatArg& a2, const FormatArg& a3);
int32_t formatPositional3(wchar_t* buffer, int32_t capacity, const char* format,
                          const FormatArg& a1, const FormatArg& a2, const FormatArg& a3);
int32_t formatPositional4(wchar_t* buffer, int32_t capacity, const wchar_t* format,
                          const FormatArg& a1, const FormatArg& a2, const FormatArg& a3,
                          const FormatArg& a4);

// ---------------------------------------------------------------------------
// A growing text that positional output is appended to.

constexpr uint32_t kGrowingTextMayGrow = 0x1;    // the block may be replaced by a larger one
constexpr uint32_t kGrowingTextBorrowed = 0x2;   // the block is not the record's to free

template <typename CharT>
struct CAGrowingText {
  CAGrowingText() = default;
  // Frees the block unless it is borrowed.
  ~CAGrowingText();
  CAGrowingText(const CAGrowingText&) = delete;
  CAGrowingText& operator=(const CAGrowingText&) = delete;

  CharT* text = nullptr;     // malloc block, or the caller's when borrowed
  int32_t capacity = 0;
  int32_t length = 0;
  uint32_t flags = kGrowingTextMayGrow;
  uint32_t code = kFormatDefaultCode;  // TextConvCode for text of the other width
};

// Formats at the end of the text and returns the number of units appended
// (0 on error, when the text stays as it was). A record without a block
// adopts a new one of 260 units; a grown block becomes the record's own.
int32_t appendPositional(CAGrowingText<char>& text, const char* format, const FormatArg& a1);
int32_t appendPositional(CAGrowingText<char>& text, const char* format, const FormatArg& a1,
                         const FormatArg& a2);
int32_t appendPositional(CAGrowingText<char>& text, const char* format,
                         const FormatArg* const* args, int32_t count);
int32_t appendPositional(CAGrowingText<wchar_t>& text, const wchar_t* format, const FormatArg& a1);
int32_t appendPositional(CAGrowingText<wchar_t>& text, const wchar_t* format, const FormatArg& a1,
                         const FormatArg& a2);
int32_t appendPositional(CAGrowingText<wchar_t>& text, const wchar_t* format,
                         const FormatArg* const* args, int32_t count);

// ---------------------------------------------------------------------------
// printf-style formatting into a caller buffer of `size` units with the C
// runtime's counted printf (_vsnprintf / _vsnwprintf). Returns 0 for a null
// buffer or format; otherwise the runtime's result: the units written when the
// text fits, a negative value when it was cut. Unlike the bare runtime call,
// the buffer always ends with a NUL within its size (on a cut or an exact fit
// the last unit is overwritten with it), so a cut path or device name can
// never be used unterminated.
int32_t safeFormat(char* buffer, size_t size, const char* format, ...)
    __attribute__((format(ms_printf, 3, 4)));
int32_t safeFormat(wchar_t* buffer, size_t size, const wchar_t* format, ...);

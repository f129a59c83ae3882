// Time values and number text. A time value is an unsigned 64-bit count of
// 100-ns ticks since 1601-01-01 (the FILETIME scale); CADateTime is its
// broken-down calendar form (proleptic Gregorian). Beside it: signed time
// spans with calendar parts, 64-bit integers as text in any base and back,
// compact timestamps, locale texts and byte counts with binary units.
// Every text operation has an 8-bit and a UTF-16 twin of one name.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint64_t kTicksPerMicrosecond = 10;
constexpr uint64_t kTicksPerMillisecond = 10000;
constexpr uint64_t kTicksPerSecond = 10000000;
constexpr uint64_t kTicksPerMinute = 600000000;
constexpr uint64_t kTicksPerHour = 36000000000;
constexpr uint64_t kTicksPerDay = 864000000000;
constexpr uint64_t kTicksPerWeek = 6048000000000;
constexpr uint64_t kMaxTicks = ~uint64_t(0);
// 1970-01-01 00:00 UTC, where Unix times count from.
constexpr uint64_t kUnixEpochTicks = 116444736000000000ull;

struct CATimeSpan;

struct CADateTime {
  // The empty value: every field 0.
  CADateTime() = default;
  explicit CADateTime(uint64_t ticks) { fromTicks(ticks); }

  // Fills every field from the tick count (any value is valid).
  void fromTicks(uint64_t ticks);
  // The tick count of the record. Years up to 1600 give 0, values past the
  // tick range all ones. Month, day, time fields and the 100-ns digit are
  // first clamped into their ranges; day of year and weekday are ignored.
  uint64_t toTicks() const;

  // Month 1-12 and day 1-31.
  bool isValid() const;
  // Field by field from the year down to the nanoseconds: -1, 0 or 1.
  int compare(const CADateTime& other) const;
  bool operator==(const CADateTime& other) const { return compare(other) == 0; }
  bool operator<(const CADateTime& other) const { return compare(other) < 0; }

  // Years and months first (the day cut to the new month's length), then
  // ticks and weeks. Results before 1601-01-01 give the record of ticks 0,
  // results past the tick range the record of the largest tick value.
  void add(const CATimeSpan& span);
  void subtract(const CATimeSpan& span);

  static bool isLeapYear(int32_t year);
  // Days in the month (1-12) of the year; 0 for another month number.
  static int32_t monthLength(int32_t year, int32_t month);

  int32_t year = 0;
  int32_t month = 0;        // 1-12
  int32_t day = 0;          // 1-31
  int32_t dayOfYear = 0;    // 1-366
  int32_t weekday = 0;      // 1-7, 1 = Sunday
  int32_t hour = 0;
  int32_t minute = 0;
  int32_t second = 0;
  int32_t millisecond = 0;
  int32_t microsecond = 0;
  int32_t nanosecond = 0;   // a multiple of 100, 0-900
};

// The record held within the years firstYear..lastYear: a time before them
// becomes the first instant of firstYear, one after them the last second of
// lastYear (formats with a year field of their own clamp rather than wrap);
// a time within them comes back as it is.
CADateTime clampToYears(const CADateTime& time, int32_t firstYear, int32_t lastYear);

// Ticks from parts; parts may exceed their usual range (90 minutes is an hour
// and a half); nanoseconds are cut to whole ticks. All ones on overflow.
uint64_t ticksFromParts(uint32_t days, uint32_t hours, uint32_t minutes, uint32_t seconds,
                        uint32_t milliseconds, uint32_t microseconds, uint32_t nanoseconds);

enum class TimeSpanPart : uint32_t { None = 0, Years = 1, Months = 2, Weeks = 3 };

// A signed span: ticks, and calendar parts packed in one word (years in 17
// bits from bit 47, months in 21 bits from bit 26, weeks in 26 bits from bit
// 0, each two's complement).
struct CATimeSpan {
  CATimeSpan() = default;
  // Parts outside their fields are dropped (stored as 0).
  explicit CATimeSpan(int64_t ticks, int32_t years = 0, int32_t months = 0, int32_t weeks = 0);

  int32_t part(TimeSpanPart which) const;
  // False, and the word unchanged, for a value outside the part's field
  // (years -65536..65535, months -2^20..2^20-1, weeks -2^25..2^25-1).
  bool setPart(TimeSpanPart which, int32_t value);

  int64_t ticks = 0;
  uint64_t parts = 0;
};

// A span of ticks from signed parts; nanoseconds are rounded half away from
// zero to whole ticks. Saturates at the int64 limits.
CATimeSpan spanFromParts(int32_t days, int32_t hours, int32_t minutes, int32_t seconds,
                         int32_t milliseconds, int32_t microseconds, int32_t nanoseconds);

// The units of span text, in the order they are written.
struct TimeUnitRow {
  uint32_t row;
  const char* name;
  uint32_t part;            // a TimeSpanPart value; 0 for the tick units
  uint32_t reserved;
  uint64_t ticksPerUnit;    // 0 for the calendar parts
  uint64_t modulus;         // kTimeUnitNoModulus for none
};
constexpr uint64_t kTimeUnitNoModulus = ~uint64_t(0);
constexpr int kTimeUnitCount = 9;
extern const TimeUnitRow TimeUnitTable[kTimeUnitCount];

// ---------------------------------------------------------------------------
// Integers as text.

// Decimal digits '0'-'9' up to the end, the limit (negative: none) or the
// first other unit. valid is true only when digits were read, the text ended
// at its end or at the limit, and the value fits; on overflow the result is
// the type's limit. parseDecimalI64 accepts a leading '-'.
uint64_t parseDecimalU64(const char* text, int32_t limit = -1, bool* valid = nullptr);
uint64_t parseDecimalU64(const wchar_t* text, int32_t limit = -1, bool* valid = nullptr);
int64_t parseDecimalI64(const char* text, int32_t limit = -1, bool* valid = nullptr);
int64_t parseDecimalI64(const wchar_t* text, int32_t limit = -1, bool* valid = nullptr);

// Hexadecimal digits of either case taken in order, every other unit skipped,
// up to the end or the limit. valid is false when no digit was read or the
// value does not fit 64 bits (the result is then all ones).
uint64_t parseHexU64(const char* text, int32_t limit = -1, bool* valid = nullptr);
uint64_t parseHexU64(const wchar_t* text, int32_t limit = -1, bool* valid = nullptr);

// Lower-case digits in base 2-36 with a NUL; with `negative`, '-' and the
// two's-complement negation. The buffer needs room for up to 66 units (base
// 2 with a sign). Another base writes the empty text. Returns the buffer.
char* formatUInt64(uint64_t value, char* buffer, int base, bool negative = false);
wchar_t* formatUInt64(uint64_t value, wchar_t* buffer, int base, bool negative = false);
// '-' for negative values in base 10 only; other bases write the value's bits
// unsigned.
char* formatInt64(int64_t value, char* buffer, int base);
wchar_t* formatInt64(int64_t value, wchar_t* buffer, int base);
// Never a sign: the value's bits unsigned in every base.
char* formatInt64Unsigned(int64_t value, char* buffer, int base);
wchar_t* formatInt64Unsigned(int64_t value, wchar_t* buffer, int base);

// ---------------------------------------------------------------------------
// Times as text.

// "YYYYMMDD", then "hhmmss" unless the time of day is 0, then "mmm" when any
// part below the second is set, then four digits (microseconds x 10 + the
// 100-ns digit) when either is set: 8, 14, 17 or 21 digits. -1 for a year
// above 9999 or a text that does not fit size - 1 units.
int32_t formatTimestamp(uint64_t ticks, char* buffer, int32_t size);
int32_t formatTimestamp(uint64_t ticks, wchar_t* buffer, int32_t size);
// Reads exactly 8, 14, 17 or 21 leading digits of that form; returns the
// digit count, or -1 for another count or a field out of range.
int32_t parseTimestamp(const char* text, uint64_t* ticks);
int32_t parseTimestamp(const wchar_t* text, uint64_t* ticks);

constexpr uint32_t kLocaleDate = 0x1;
constexpr uint32_t kLocaleTime = 0x2;
constexpr uint32_t kLocaleCRuntime = 0x10;  // runtime locale "C" instead of the user's
constexpr uint32_t kLocaleLong = 0x20;      // long date; without 0x10 the system's formats
// Date and/or time (a blank between them). Flags & 0x30 = 0x20: the user's
// long date and time formats from the system; otherwise the runtime's
// strftime "%x" ("%#x" with kLocaleLong) and "%X". Returns the length, -1
// when the text does not fit or the time cannot be shown. Changes the
// runtime's time locale for the duration of the call.
int32_t formatLocaleDateTime(uint64_t ticks, char* buffer, int32_t size, uint32_t flags);
int32_t formatLocaleDateTime(uint64_t ticks, wchar_t* buffer, int32_t size, uint32_t flags);

// '+' or '-' for the sign of the ticks (none for 0), each non-zero tick unit
// as number and name ("1day2hour30sec"), then each non-zero calendar part with
// its own sign ("+1year-2month"). Returns the length, -1 when it does not fit.
int32_t formatTimeSpan(const CATimeSpan& span, char* buffer, int32_t size);
int32_t formatTimeSpan(const CATimeSpan& span, wchar_t* buffer, int32_t size);
// Reads what formatTimeSpan writes: a leading '+' or '-', then numbers each
// followed by a unit name or an unambiguous prefix of one, in any case; a
// sign before a number holds for the numbers after it. Returns the units
// read (0 for the empty text, the zero span), -1 for a text that does not
// start with a sign, an unknown or ambiguous unit, a number without unit, or
// a value that does not fit.
int32_t parseTimeSpan(const char* text, CATimeSpan* span);
int32_t parseTimeSpan(const wchar_t* text, CATimeSpan* span);

// ---------------------------------------------------------------------------
// Byte counts as text.

// Unit names by unit number 0-8 ("B", "KB", ... "YB"); null gives the built-in name.
using SizeUnitName = const char* (*)(int32_t unit);
using SizeUnitNameW = const wchar_t* (*)(int32_t unit);

// The whole number of the largest binary unit that the count reaches, a
// truncated fraction of two digits below 10 and one digit otherwise (none
// when it truncates to 0), then the unit name: "1.50KB", "10.5KB", "1023B",
// "0B". Cut to size - 1 units and terminated; returns the length.
int32_t formatSizeText(uint64_t bytes, char* buffer, int32_t size, SizeUnitName names = nullptr);
int32_t formatSizeText(uint64_t bytes, wchar_t* buffer, int32_t size,
                       SizeUnitNameW names = nullptr);
// The same with '-' before the magnitude of a negative count.
int32_t formatSizeTextSigned(int64_t bytes, char* buffer, int32_t size,
                             SizeUnitName names = nullptr);
int32_t formatSizeTextSigned(int64_t bytes, wchar_t* buffer, int32_t size,
                             SizeUnitNameW names = nullptr);

// ---------------------------------------------------------------------------

// Takes the free heap memory for tests of low-memory paths. reserve 0 only
// reports the bytes held; any other value first frees what an earlier call
// holds; kGrabFreeMemoryRelease stops there. Otherwise a reserve block of that
// size is set aside, heap blocks from 64 MiB down (halved after each failure,
// until below 10 bytes) are taken and kept in a process-wide list freed at
// exit, and the reserve is released. Returns the bytes held; largestBlock
// receives the size of the largest block taken. Not for concurrent use.
constexpr size_t kGrabFreeMemoryRelease = ~size_t(0);
uint64_t grabFreeMemory(size_t reserve, size_t* largestBlock = nullptr);

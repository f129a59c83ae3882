/*
 * Converts between counts of 100 ns ticks since 1601-01-01 and calendar fields, adds and subtracts
 * spans, and writes or reads timestamps, spans, integers and byte counts as text. The tick count
 * is the common form: fields are rebuilt from it after arithmetic, and out-of-range dates end at
 * tick 0 or kMaxTicks. Text work is written once as templates over the character type, with narrow
 * and wide public functions forwarding to them; output that may be cut goes through TextSink.
 * Calendar parts of a span (years, months, weeks) are kept apart from its ticks because years and
 * months have no fixed length. At the end stands a separate helper that fills the heap and keeps
 * the blocks between calls.
 */
#include "base/datetime.h"

#include <windows.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <type_traits>

#include "base/text.h"

namespace {

// 1601 opens a 400-year Gregorian cycle, so each leap day falls in the last year of its four-year
// group and plain divisions find the year.
constexpr int32_t kFirstYear = 1601;
// The largest tick value falls into this year; later years have no ticks.
constexpr int32_t kLastYear = 60056;
// Span arithmetic treats the whole of the last year as past the range.
constexpr int32_t kLastWholeYear = 60055;
// 400 * 365 + 97 leap days; a century without its 400-year leap day has 100 * 365 + 24, and four
// years have 4 * 365 + 1.
constexpr uint32_t kDaysPer400Years = 146097;
constexpr uint32_t kDaysPer100Years = 36524;
constexpr uint32_t kDaysPer4Years = 1461;
// Common-year day counts: entry m is the number of days before month m + 1. The thirteenth entry
// lets monthLength subtract for December too.
constexpr int32_t kDaysBeforeMonth[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};
// The day that contains kMaxTicks. The range may end partway through it, so ticksFromDays checks
// the remainder as well.
constexpr uint64_t kLastDay = kMaxTicks / kTicksPerDay;

int32_t clampInt(int32_t value, int32_t low, int32_t high) {
  return value < low ? low : value > high ? high : value;
}

// Days from 1601-01-01 to the first day of the year.
int64_t daysBeforeYear(int64_t year) {
  // Needs a year from 1601 on, since the divisions truncate toward zero. For 2001, y is 400 and
  // the sum is 146000 + 100 - 4 + 1 = 146097, one full cycle.
  int64_t y = year - kFirstYear;
  return y * 365 + y / 4 - y / 100 + y / 400;
}

// Ticks of a day count and a signed remainder, clamped to the tick range.
uint64_t ticksFromDays(int64_t days, int64_t remainder) {
  // Carries whole days out of the remainder first, so that what is left is shorter than a day in
  // either direction.
  days += remainder / static_cast<int64_t>(kTicksPerDay);
  remainder %= static_cast<int64_t>(kTicksPerDay);
  // The remainder of a negative number is negative in C++, so a day is borrowed: 5 days and -1
  // tick become 4 days and kTicksPerDay - 1 ticks.
  if (remainder < 0) {
    remainder += kTicksPerDay;
    --days;
  }
  if (days < 0) return 0;
  if (static_cast<uint64_t>(days) > kLastDay) return kMaxTicks;
  uint64_t ticks = static_cast<uint64_t>(days) * kTicksPerDay;
  // Compares by subtraction, because adding first could wrap past 64 bits on the last day.
  if (kMaxTicks - ticks < static_cast<uint64_t>(remainder)) return kMaxTicks;
  return ticks + static_cast<uint64_t>(remainder);
}

template <typename CharT>
CharT asUnit(char c) {
  // Going through unsigned char keeps a byte above 0x7F from being sign-extended into a different
  // wide unit.
  return static_cast<CharT>(static_cast<unsigned char>(c));
}

// Text written into a caller buffer of `size` units, always leaving room for
// the terminator; `full` records that something did not fit.
template <typename CharT>
struct TextSink {
  CharT* buffer;
  int32_t size;
  int32_t length = 0;
  bool full = false;

  // A null buffer is treated as size 0, so put drops everything and finish writes no terminator.
  TextSink(CharT* b, int32_t s) : buffer(b), size(b ? s : 0) {}
  void put(CharT unit) {
    // One unit stays free for the terminator: a buffer of 5 takes at most 4. Once a unit is
    // refused the length stops moving, so the stored text is a prefix of the full one.
    if (length + 1 < size) buffer[length++] = unit;
    else full = true;
  }
  void putAscii(const char* text) {
    while (*text) put(asUnit<CharT>(*text++));
  }
  void putText(const CharT* text) {
    while (*text) put(*text++);
  }
  void putDecimal(uint64_t value, int minDigits = 1) {
    char digits[24];
    formatUInt64(value, digits, 10);
    // Pads on the left with zeros, so 7 with minDigits 2 becomes 07. A longer number is written
    // whole, not cut to minDigits.
    for (int n = static_cast<int>(strlen(digits)); n < minDigits; ++n) put('0');
    putAscii(digits);
  }
  // Terminates; returns the length, or -1 when something did not fit.
  int32_t finish(bool failWhenFull) {
    // With size 0 there is no room even for the terminator, so the buffer is left untouched.
    if (size > 0) buffer[length] = 0;
    return failWhenFull && full ? -1 : length;
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// CADateTime

bool CADateTime::isLeapYear(int32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int32_t CADateTime::monthLength(int32_t y, int32_t m) {
  // An invalid month has length 0 rather than reading outside the table.
  if (m < 1 || m > 12) return 0;
  return kDaysBeforeMonth[m] - kDaysBeforeMonth[m - 1] + (m == 2 && isLeapYear(y) ? 1 : 0);
}

void CADateTime::fromTicks(uint64_t ticks) {
  // One tick is 100 ns, so the last decimal digit of the count gives the nanoseconds in steps of
  // 100.
  nanosecond = static_cast<int32_t>(ticks % 10) * 100;
  microsecond = static_cast<int32_t>(ticks / kTicksPerMicrosecond % 1000);
  millisecond = static_cast<int32_t>(ticks / kTicksPerMillisecond % 1000);
  second = static_cast<int32_t>(ticks / kTicksPerSecond % 60);
  minute = static_cast<int32_t>(ticks / kTicksPerMinute % 60);
  hour = static_cast<int32_t>(ticks / kTicksPerHour % 24);

  uint32_t days = static_cast<uint32_t>(ticks / kTicksPerDay);
  // Weekdays run from 1 for Sunday to 7 for Saturday. Day 0, 1601-01-01, was a Monday and gives 1
  // % 7 + 1 = 2.
  weekday = static_cast<int32_t>((days + 1) % 7) + 1;
  uint32_t cycles = days / kDaysPer400Years;
  uint32_t rest = days % kDaysPer400Years;
  // The last day of a 400-year cycle (and of a four-year group) belongs to
  // the last century (year), which is one day longer than the others.
  uint32_t centuries = rest / kDaysPer100Years;
  // Day 146096 is 2000-12-31: the division gives 4 centuries, capped to 3 with 36524 days left,
  // then 24 groups with 1460 left, then 4 years, capped to 3 with 365 left. That is year 1601 +
  // 300 + 96 + 3 = 2000, day 366. Without the caps it would come out as a day of 2001.
  if (centuries == 4) centuries = 3;
  rest -= centuries * kDaysPer100Years;
  uint32_t groups = rest / kDaysPer4Years;
  rest -= groups * kDaysPer4Years;
  uint32_t years = rest / 365;
  if (years == 4) years = 3;
  rest -= years * 365;

  year = kFirstYear + static_cast<int32_t>(cycles * 400 + centuries * 100 + groups * 4 + years);
  dayOfYear = static_cast<int32_t>(rest) + 1;
  bool leap = isLeapYear(year);
  // Entry m of the table is the zero-based first day of month m + 1, one later from March on in a
  // leap year. With rest 59 in a leap year the search stops at February, as 59 < 60, and the day
  // is 59 - 31 + 1 = 29.
  int32_t m = 1;
  while (m < 12 && static_cast<int32_t>(rest) >= kDaysBeforeMonth[m] + (leap && m >= 2 ? 1 : 0)) ++m;
  month = m;
  day = static_cast<int32_t>(rest) - kDaysBeforeMonth[m - 1] - (leap && m > 2 ? 1 : 0) + 1;
}

uint64_t CADateTime::toTicks() const {
  // Years before the range give tick 0 and years after it give kMaxTicks. The last year itself
  // goes on, and ticksFromDays clamps whatever lies past its final tick.
  if (year <= 1600) return 0;
  if (year > kLastYear) return kMaxTicks;
  // Out-of-range fields are pulled to the nearest valid value instead of carrying over: 30
  // February 2023 becomes 28 February. The month is clamped first because the day's limit depends
  // on it. Nanoseconds below a full 100 are dropped.
  int32_t m = clampInt(month, 1, 12);
  int32_t d = clampInt(day, 1, monthLength(year, m));
  int64_t days = daysBeforeYear(year) + kDaysBeforeMonth[m - 1] +
                 (m > 2 && isLeapYear(year) ? 1 : 0) + d - 1;
  int64_t remainder =
      clampInt(hour, 0, 23) * static_cast<int64_t>(kTicksPerHour) +
      clampInt(minute, 0, 59) * static_cast<int64_t>(kTicksPerMinute) +
      clampInt(second, 0, 59) * static_cast<int64_t>(kTicksPerSecond) +
      clampInt(millisecond, 0, 999) * static_cast<int64_t>(kTicksPerMillisecond) +
      clampInt(microsecond, 0, 999) * static_cast<int64_t>(kTicksPerMicrosecond) +
      clampInt(nanosecond / 100, 0, 9);
  return ticksFromDays(days, remainder);
}

// Looks at month and day alone. A day past the end of its month, such as 31 April, passes here and
// is clamped by toTicks.
bool CADateTime::isValid() const { return month >= 1 && month <= 12 && day >= 1 && day <= 31; }

int CADateTime::compare(const CADateTime& o) const {
  // Fields are listed from most to least significant, so the first difference decides. Weekday and
  // day of year are left out because they follow from the date.
  const int32_t a[] = {year, month, day, hour, minute, second, millisecond, microsecond, nanosecond};
  const int32_t b[] = {o.year,   o.month,       o.day,         o.hour,      o.minute,
                       o.second, o.millisecond, o.microsecond, o.nanosecond};
  for (size_t i = 0; i < sizeof a / sizeof a[0]; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

namespace {

// Applies years and months first, then weeks and ticks. The order matters: the day is cut to the
// length of the new month before any days are added. The sign is +1 to add and -1 to subtract.
void addSpan(CADateTime& date, const CATimeSpan& span, int64_t sign) {
  // Counts months from year 0 with January as 0, so years and months carry into each other.
  // 2024-01-31 plus one month gives 24288 + 0 + 1 = 24289, which is February 2024, and the day is
  // then cut to 29.
  int64_t months = static_cast<int64_t>(date.year) * 12 + (date.month - 1) +
                   sign * (span.part(TimeSpanPart::Years) * int64_t(12) +
                           span.part(TimeSpanPart::Months));
  // Rounds down for negative counts as well, since plain division would round toward zero and put
  // them in the wrong year.
  int64_t year = months >= 0 ? months / 12 : (months - 11) / 12;
  if (year > kLastWholeYear) {
    date.fromTicks(kMaxTicks);
    return;
  }
  if (year < kFirstYear) {
    date.fromTicks(0);
    return;
  }
  date.year = static_cast<int32_t>(year);
  date.month = static_cast<int32_t>(months - year * 12) + 1;
  int32_t length = CADateTime::monthLength(date.year, date.month);
  if (date.day > length) date.day = length;

  // Whole days and a remainder keep the sum exact: ticks and weeks together
  // may pass the 64-bit range though the result lies within it.
  uint64_t start = date.toTicks();
  // Splitting before the sign is applied also means INT64_MIN ticks can be subtracted: neither the
  // day count nor the rest overflows when negated.
  int64_t spanDays = span.ticks / static_cast<int64_t>(kTicksPerDay);
  int64_t spanRest = span.ticks % static_cast<int64_t>(kTicksPerDay);
  int64_t days = static_cast<int64_t>(start / kTicksPerDay) +
                 sign * (spanDays + 7 * static_cast<int64_t>(span.part(TimeSpanPart::Weeks)));
  // May be negative or exceed a day; ticksFromDays settles both. fromTicks then refreshes every
  // field, including weekday and day of year.
  int64_t remainder = static_cast<int64_t>(start % kTicksPerDay) + sign * spanRest;
  date.fromTicks(ticksFromDays(days, remainder));
}

}  // namespace

void CADateTime::add(const CATimeSpan& span) { addSpan(*this, span, 1); }
void CADateTime::subtract(const CATimeSpan& span) { addSpan(*this, span, -1); }

// ---------------------------------------------------------------------------
// Spans

namespace {

// Position and width of one signed count inside the packed 64-bit parts word.
struct PartField {
  int shift;
  int bits;
};

// The three fields fill the word without overlap: weeks in bits 0 to 25, months in 26 to 46, years
// in 47 to 63. As signed values they hold -65536..65535 years, -1048576..1048575 months and
// -33554432..33554431 weeks. A width of 0 marks a part that is not stored here.
PartField partField(TimeSpanPart which) {
  switch (which) {
    case TimeSpanPart::Years: return {47, 17};
    case TimeSpanPart::Months: return {26, 21};
    case TimeSpanPart::Weeks: return {0, 26};
    default: return {0, 0};
  }
}

// Adds count * unit to the sum and returns false on overflow. The built-in stores the wrapped
// result even when the addition overflows, so the sum must be discarded after a false.
bool addChecked(uint64_t& sum, uint64_t count, uint64_t unit) {
  uint64_t product;
  return !__builtin_mul_overflow(count, unit, &product) &&
         !__builtin_add_overflow(sum, product, &sum);
}

bool addChecked(int64_t& sum, int64_t count, int64_t unit) {
  int64_t product;
  return !__builtin_mul_overflow(count, unit, &product) &&
         !__builtin_add_overflow(sum, product, &sum);
}

}  // namespace

// The results of setPart are not looked at, so a count outside its field leaves that part at its
// initial value.
CATimeSpan::CATimeSpan(int64_t t, int32_t years, int32_t months, int32_t weeks) : ticks(t) {
  setPart(TimeSpanPart::Years, years);
  setPart(TimeSpanPart::Months, months);
  setPart(TimeSpanPart::Weeks, weeks);
}

int32_t CATimeSpan::part(TimeSpanPart which) const {
  PartField f = partField(which);
  if (f.bits == 0) return 0;
  uint64_t raw = (parts >> f.shift) & ((uint64_t(1) << f.bits) - 1);
  uint64_t signBit = uint64_t(1) << (f.bits - 1);
  // Sign-extends the field by flipping its sign bit and subtracting it again. For years, raw
  // 0x1FFFF becomes 0xFFFF, and 65535 - 65536 = -1.
  return static_cast<int32_t>(static_cast<int64_t>(raw ^ signBit) - static_cast<int64_t>(signBit));
}

bool CATimeSpan::setPart(TimeSpanPart which, int32_t value) {
  PartField f = partField(which);
  if (f.bits == 0) return false;
  int64_t low = -(int64_t(1) << (f.bits - 1));
  int64_t high = (int64_t(1) << (f.bits - 1)) - 1;
  // A count that does not fit is refused and the old one kept; masking it would store a different
  // number.
  if (value < low || value > high) return false;
  uint64_t mask = ((uint64_t(1) << f.bits) - 1) << f.shift;
  // Widening to 64 bits copies the sign upward, and the mask trims that to the field so a negative
  // count leaves the neighbouring parts alone.
  parts = (parts & ~mask) | ((static_cast<uint64_t>(static_cast<int64_t>(value)) << f.shift) & mask);
  return true;
}

uint64_t ticksFromParts(uint32_t days, uint32_t hours, uint32_t minutes, uint32_t seconds,
                        uint32_t milliseconds, uint32_t microseconds, uint32_t nanoseconds) {
  // Truncates to whole ticks, so 250 ns count as 2. The signed spanFromParts rounds instead.
  uint64_t sum = nanoseconds / 100;
  bool ok = addChecked(sum, days, kTicksPerDay) && addChecked(sum, hours, kTicksPerHour) &&
            addChecked(sum, minutes, kTicksPerMinute) && addChecked(sum, seconds, kTicksPerSecond) &&
            addChecked(sum, milliseconds, kTicksPerMillisecond) &&
            addChecked(sum, microseconds, kTicksPerMicrosecond);
  // The chain stops at the first overflow, and the partial sum is replaced by the largest tick
  // value.
  return ok ? sum : kMaxTicks;
}

CATimeSpan spanFromParts(int32_t days, int32_t hours, int32_t minutes, int32_t seconds,
                         int32_t milliseconds, int32_t microseconds, int32_t nanoseconds) {
  // Rounds to the nearest tick, halves away from zero: 250 gives 300 / 100 = 3 and -250 gives -3.
  // The long long constant widens the sum, so values near the 32-bit limits do not overflow.
  int64_t sum = (nanoseconds + (nanoseconds < 0 ? -50ll : 50ll)) / 100;
  const int64_t parts[] = {days, hours, minutes, seconds, milliseconds, microseconds};
  const uint64_t units[] = {kTicksPerDay, kTicksPerHour, kTicksPerMinute,
                            kTicksPerSecond, kTicksPerMillisecond, kTicksPerMicrosecond};
  for (int i = 0; i < 6; ++i) {
    if (!addChecked(sum, parts[i], static_cast<int64_t>(units[i]))) {
      // A sum can only overflow in the direction of the part being added, so that part's sign
      // picks the limit. Later parts are not considered, even if they would bring the sum back
      // into range.
      bool negative = parts[i] < 0;
      return CATimeSpan(negative ? INT64_MIN : INT64_MAX);
    }
  }
  return CATimeSpan(sum);
}

// Shared by formatSpan and parseSpan. Rows with a zero part are tick units, largest first, which
// is the order they are written in; the modulus is the count that makes up the next larger unit.
// The other rows name a calendar part and have no tick length. A part number is also an index into
// parseSpan's four-entry array, so it must stay within 0 to 3.
const TimeUnitRow TimeUnitTable[kTimeUnitCount] = {
    {0, "day", 0, 0, kTicksPerDay, kTimeUnitNoModulus},
    {1, "hour", 0, 0, kTicksPerHour, 24},
    {2, "min", 0, 0, kTicksPerMinute, 60},
    {3, "sec", 0, 0, kTicksPerSecond, 60},
    {4, "ms", 0, 0, kTicksPerMillisecond, 1000},
    {5, "nh", 0, 0, 1, 10000},
    {6, "year", static_cast<uint32_t>(TimeSpanPart::Years), 0, 0, kTimeUnitNoModulus},
    {7, "month", static_cast<uint32_t>(TimeSpanPart::Months), 0, 0, kTimeUnitNoModulus},
    {8, "week", static_cast<uint32_t>(TimeSpanPart::Weeks), 0, 0, kTimeUnitNoModulus},
};

// ---------------------------------------------------------------------------
// Integers as text

namespace {

bool isAsciiDigit(uint32_t unit) { return unit >= '0' && unit <= '9'; }

template <typename CharT>
uint32_t unitAt(const CharT* text, size_t i) {
  // Without the unsigned step a negative char would widen to a huge value: byte 0xE9 has to give
  // 0xE9, not 0xFFFFFFE9.
  return static_cast<std::make_unsigned_t<CharT>>(text[i]);
}

// Reads decimal digits from text[start]; `overflow` when they pass 64 bits.
template <typename CharT>
uint64_t readDecimal(const CharT* text, int32_t start, int32_t limit, bool* valid,
                     bool* overflow) {
  uint64_t value = 0;
  int32_t i = start;
  *overflow = false;
  // A negative limit means reading up to the terminator.
  while ((limit < 0 || i < limit) && isAsciiDigit(unitAt(text, i))) {
    uint64_t digit = unitAt(text, i) - '0';
    // Tests before multiplying. With value 1844674407370955161 a digit 5 still fits and gives
    // UINT64_MAX, while a digit 6 would be 2^64 and sets the flag. The loop runs on so that all
    // digits are consumed.
    if (value > (UINT64_MAX - digit) / 10) *overflow = true;
    else value = value * 10 + digit;
    ++i;
  }
  // The limit is tested first, so text that is exactly limit units long needs no terminator and is
  // not read beyond its end.
  bool ended = (limit >= 0 && i >= limit) || text[i] == 0;
  // Requires at least one digit and nothing after the digits. For 12x the value 12 is still
  // returned, but valid is false.
  if (valid) *valid = i > start && ended && !*overflow;
  return *overflow ? UINT64_MAX : value;
}

template <typename CharT>
uint64_t parseU64(const CharT* text, int32_t limit, bool* valid) {
  bool overflow;
  if (!text) {
    if (valid) *valid = false;
    return 0;
  }
  return readDecimal(text, 0, limit, valid, &overflow);
}

template <typename CharT>
int64_t parseI64(const CharT* text, int32_t limit, bool* valid) {
  if (!text) {
    if (valid) *valid = false;
    return 0;
  }
  // The limit test comes first so that nothing is read when the limit is 0. The minus counts
  // toward the limit, and a lone minus yields 0 and invalid.
  bool negative = limit != 0 && text[0] == '-';
  bool ok = false;
  bool overflow;
  uint64_t magnitude = readDecimal(text, negative ? 1 : 0, limit, &ok, &overflow);
  // The negative side reaches one further, to 2^63. Anything beyond the bound is returned as the
  // nearest limit and marked invalid.
  uint64_t bound = negative ? uint64_t(1) << 63 : (uint64_t(1) << 63) - 1;
  if (overflow || magnitude > bound) {
    if (valid) *valid = false;
    return negative ? INT64_MIN : INT64_MAX;
  }
  if (valid) *valid = ok;
  // Negating as unsigned turns a magnitude of 2^63 into INT64_MIN without signed overflow.
  return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

template <typename CharT>
uint64_t parseHex(const CharT* text, int32_t limit, bool* valid) {
  uint64_t value = 0;
  bool digits = false;
  bool overflow = false;
  // A null text skips the loop and comes out as 0 and invalid.
  for (int32_t i = 0; text && (limit < 0 || i < limit) && text[i] != 0; ++i) {
    uint8_t digit = hexDigitValue(static_cast<wchar_t>(unitAt(text, i)));
    // Units that are not hex digits are skipped wherever they stand, so separators do no harm:
    // 0x1F reads as 0, 1, F and gives 31.
    if (digit == 0xFF) continue;
    digits = true;
    // If the top four bits are in use, the next shift would lose them. Leading zeros do not count,
    // so a text of more than 16 digits can still be valid.
    if (value >> 60) overflow = true;
    value = (value << 4) | digit;
  }
  if (valid) *valid = digits && !overflow;
  return overflow ? UINT64_MAX : value;
}

// The buffer must hold the longest result: 64 digits in base 2, plus a minus if asked for, plus
// the terminator. A base outside 2 to 36 gives an empty text.
template <typename CharT>
CharT* formatDigits(uint64_t value, CharT* buffer, int base, bool negative) {
  if (!buffer) return nullptr;
  if (base < 2 || base > 36) {
    buffer[0] = 0;
    return buffer;
  }
  // The value arrives as the bit pattern of a negative number, and 0 - value in unsigned
  // arithmetic is its magnitude, INT64_MIN included.
  if (negative) value = 0 - value;
  CharT digits[64];
  int n = 0;
  // Digits come out lowest first and are copied back in reverse. Running the body before the test
  // makes 0 print as one digit.
  do {
    unsigned d = static_cast<unsigned>(value % static_cast<unsigned>(base));
    value /= static_cast<unsigned>(base);
    digits[n++] = static_cast<CharT>(d < 10 ? '0' + d : 'a' + d - 10);
  } while (value != 0);
  CharT* out = buffer;
  if (negative) *out++ = '-';
  while (n > 0) *out++ = digits[--n];
  *out = 0;
  return buffer;
}

}  // namespace

uint64_t parseDecimalU64(const char* text, int32_t limit, bool* valid) {
  return parseU64(text, limit, valid);
}
uint64_t parseDecimalU64(const wchar_t* text, int32_t limit, bool* valid) {
  return parseU64(text, limit, valid);
}
int64_t parseDecimalI64(const char* text, int32_t limit, bool* valid) {
  return parseI64(text, limit, valid);
}
int64_t parseDecimalI64(const wchar_t* text, int32_t limit, bool* valid) {
  return parseI64(text, limit, valid);
}
uint64_t parseHexU64(const char* text, int32_t limit, bool* valid) {
  return parseHex(text, limit, valid);
}
uint64_t parseHexU64(const wchar_t* text, int32_t limit, bool* valid) {
  return parseHex(text, limit, valid);
}

char* formatUInt64(uint64_t value, char* buffer, int base, bool negative) {
  return formatDigits(value, buffer, base, negative);
}
wchar_t* formatUInt64(uint64_t value, wchar_t* buffer, int base, bool negative) {
  return formatDigits(value, buffer, base, negative);
}
char* formatInt64(int64_t value, char* buffer, int base) {
  // A minus is written in base 10 alone. Other bases show the two's complement bits, so -1 in base
  // 16 is sixteen times f.
  return formatDigits(static_cast<uint64_t>(value), buffer, base, base == 10 && value < 0);
}
wchar_t* formatInt64(int64_t value, wchar_t* buffer, int base) {
  return formatDigits(static_cast<uint64_t>(value), buffer, base, base == 10 && value < 0);
}
char* formatInt64Unsigned(int64_t value, char* buffer, int base) {
  return formatDigits(static_cast<uint64_t>(value), buffer, base, false);
}
wchar_t* formatInt64Unsigned(int64_t value, wchar_t* buffer, int base) {
  return formatDigits(static_cast<uint64_t>(value), buffer, base, false);
}

// ---------------------------------------------------------------------------
// Timestamps

namespace {

// Writes the shortest digit string that keeps the value: 8 digits for midnight, 14 down to
// seconds, 17 down to milliseconds, 21 down to ticks. parseStamp tells the forms apart by these
// lengths.
template <typename CharT>
int32_t formatStamp(uint64_t ticks, CharT* buffer, int32_t size) {
  CADateTime t(ticks);
  // The year field has four digits, so later years cannot be written.
  if (t.year > 9999 || !buffer) return -1;
  TextSink<CharT> out(buffer, size);
  out.putDecimal(t.year, 4);
  out.putDecimal(t.month, 2);
  out.putDecimal(t.day, 2);
  uint64_t inDay = ticks % kTicksPerDay;
  if (inDay != 0) {
    out.putDecimal(t.hour, 2);
    out.putDecimal(t.minute, 2);
    out.putDecimal(t.second, 2);
  }
  // Each longer unit is a multiple of the shorter ones, so a nonzero finer part implies that the
  // coarser groups were written too. One tick past midnight gives the date followed by 000000, 000
  // and 0001.
  if (ticks % kTicksPerSecond != 0) out.putDecimal(t.millisecond, 3);
  if (ticks % kTicksPerMillisecond != 0) out.putDecimal(ticks % kTicksPerMillisecond, 4);
  return out.finish(true);
}

// Reads `digits` decimal digits (already checked) at text[pos] and moves on.
template <typename CharT>
void readFixed(const CharT* text, int32_t& pos, int digits, int32_t& value) {
  value = 0;
  for (int i = 0; i < digits; ++i, ++pos) value = value * 10 + static_cast<int32_t>(unitAt(text, pos) - '0');
}

template <typename CharT>
int32_t parseStamp(const CharT* text, uint64_t* ticks) {
  if (!text) return -1;
  int32_t digits = 0;
  while (isAsciiDigit(unitAt(text, digits))) ++digits;
  // The digits carry no separators, so their count alone shows which fields are present. Reading
  // ends at the first non-digit, and what follows is left to the caller, who gets the number of
  // units read.
  if (digits != 8 && digits != 14 && digits != 17 && digits != 21) return -1;
  CADateTime t;
  int32_t pos = 0;
  int32_t fraction = 0;
  readFixed(text, pos, 4, t.year);
  readFixed(text, pos, 2, t.month);
  readFixed(text, pos, 2, t.day);
  if (digits >= 14) {
    readFixed(text, pos, 2, t.hour);
    readFixed(text, pos, 2, t.minute);
    readFixed(text, pos, 2, t.second);
  }
  if (digits >= 17) readFixed(text, pos, 3, t.millisecond);
  if (digits >= 21) readFixed(text, pos, 4, fraction);
  // Out-of-range fields are refused, not clamped into another date.
  if (t.year < kFirstYear || t.month < 1 || t.month > 12 || t.day < 1 ||
      t.day > CADateTime::monthLength(t.year, t.month) || t.hour > 23 || t.minute > 59 ||
      t.second > 59)
    return -1;
  // The last four digits count ticks within the millisecond: 1234 is 123 microseconds and 400
  // nanoseconds.
  t.microsecond = fraction / 10;
  t.nanosecond = fraction % 10 * 100;
  if (ticks) *ticks = t.toTicks();
  return digits;
}

}  // namespace

int32_t formatTimestamp(uint64_t ticks, char* buffer, int32_t size) {
  return formatStamp(ticks, buffer, size);
}
int32_t formatTimestamp(uint64_t ticks, wchar_t* buffer, int32_t size) {
  return formatStamp(ticks, buffer, size);
}
int32_t parseTimestamp(const char* text, uint64_t* ticks) { return parseStamp(text, ticks); }
int32_t parseTimestamp(const wchar_t* text, uint64_t* ticks) { return parseStamp(text, ticks); }

// ---------------------------------------------------------------------------
// Locale texts

namespace {

// These overloads let the templates below call the right runtime or system function for their
// character type. All of them return 0 on failure.
size_t timeText(char* out, size_t size, const char* format, const tm* t) {
  return strftime(out, size, format, t);
}
size_t timeText(wchar_t* out, size_t size, const wchar_t* format, const tm* t) {
  return wcsftime(out, size, format, t);
}

int systemDateText(const SYSTEMTIME* t, char* out, int size) {
  return GetDateFormatA(LOCALE_USER_DEFAULT, DATE_LONGDATE, t, nullptr, out, size);
}
int systemDateText(const SYSTEMTIME* t, wchar_t* out, int size) {
  return GetDateFormatW(LOCALE_USER_DEFAULT, DATE_LONGDATE, t, nullptr, out, size);
}
int systemTimeText(const SYSTEMTIME* t, char* out, int size) {
  return GetTimeFormatA(LOCALE_USER_DEFAULT, 0, t, nullptr, out, size);
}
int systemTimeText(const SYSTEMTIME* t, wchar_t* out, int size) {
  return GetTimeFormatW(LOCALE_USER_DEFAULT, 0, t, nullptr, out, size);
}

// Picks the literal that matches CharT at compile time, since a literal's type cannot depend on a
// template parameter.
template <typename CharT>
const CharT* literal(const char* narrow, const wchar_t* wide) {
  if constexpr (std::is_same_v<CharT, char>) {
    (void)wide;
    return narrow;
  } else {
    (void)narrow;
    return wide;
  }
}

// Where `digits` stand in text[0..length) with no digit on either side;
// the first place, or the last with `fromEnd`; `length` when nowhere.
template <typename CharT>
size_t findNumber(const CharT* text, size_t length, const char* digits, bool fromEnd) {
  size_t n = strlen(digits);
  size_t found = length;
  for (size_t at = 0; at + n <= length; ++at) {
    // The neighbours must not be digits, so 50 is not found inside 1950.
    bool same = (at == 0 || !isAsciiDigit(unitAt(text, at - 1))) &&
                (at + n == length || !isAsciiDigit(unitAt(text, at + n)));
    for (size_t i = 0; same && i < n; ++i) same = text[at + i] == asUnit<CharT>(digits[i]);
    if (!same) continue;
    found = at;
    if (!fromEnd) break;
  }
  return found;
}

// Replaces the year that strftime printed for a stand-in year 19yy by the
// real one: the first "19yy" standing alone, else the last "yy".
template <typename CharT>
void restoreYear(CharT* text, size_t capacity, int32_t year) {
  // For 1850 strftime was given 1950. A text ending in /1950 has those four digits replaced by
  // 1850; one ending in /50 has the two digits replaced, so the full year appears there as well.
  char longYear[8];
  char shortYear[8];
  char fullYear[16];
  formatText(longYear, sizeof longYear, "19%02d", year % 100);
  formatText(shortYear, sizeof shortYear, "%02d", year % 100);
  formatUInt64(static_cast<uint64_t>(year), fullYear, 10);
  size_t length = textLength(text);
  size_t replaced = 4;
  size_t at = findNumber(text, length, longYear, false);
  if (at == length) {
    replaced = 2;
    // The search goes from the end because a day or month may print the same two digits as the
    // year.
    at = findNumber(text, length, shortYear, true);
  }
  size_t inserted = strlen(fullYear);
  // If no year is found, or the longer text would not fit, the text stays as it is.
  if (at == length || length - replaced + inserted + 1 > capacity) return;
  // The tail overlaps its new place, hence memmove; the + 1 carries the terminator along.
  memmove(text + at + inserted, text + at + replaced, (length - at - replaced + 1) * sizeof(CharT));
  for (size_t i = 0; i < inserted; ++i) text[at + i] = asUnit<CharT>(fullYear[i]);
}

// The runtime's time locale is switched for one call and put back.
class TimeLocaleScope {
 public:
  explicit TimeLocaleScope(const char* name) {
    const char* current = setlocale(LC_TIME, nullptr);
    saved_[0] = 0;
    // The name must be copied before the next setlocale call, which may overwrite the string that
    // current points to.
    if (current) copyText(saved_, current, sizeof saved_);
    setlocale(LC_TIME, name);
  }
  // Runs on the early error returns too, so the process does not keep the temporary locale.
  ~TimeLocaleScope() {
    if (saved_[0]) setlocale(LC_TIME, saved_);
  }

 private:
  char saved_[256];
};

template <typename CharT>
int32_t formatLocale(uint64_t ticks, CharT* buffer, int32_t size, uint32_t flags) {
  if (!buffer || size <= 0) return -1;
  CADateTime t(ticks);
  constexpr int kPieceUnits = 256;
  // Zero-filled, so a piece that was not requested is an empty text and adds nothing to the
  // output.
  CharT date[kPieceUnits] = {};
  CharT time[kPieceUnits] = {};
  bool wantDate = flags & kLocaleDate;
  bool wantTime = flags & kLocaleTime;
  // The long form without the C runtime flag comes from the Windows formatting functions; every
  // other combination goes through strftime.
  if ((flags & (kLocaleCRuntime | kLocaleLong)) == kLocaleLong) {
    // 30827 is the largest year that SYSTEMTIME supports.
    if (t.year > 30827) return -1;
    SYSTEMTIME st = {};
    st.wYear = static_cast<WORD>(t.year);
    st.wMonth = static_cast<WORD>(t.month);
    // Both SYSTEMTIME and tm count weekdays from 0 for Sunday, while CADateTime starts at 1.
    st.wDayOfWeek = static_cast<WORD>(t.weekday - 1);
    st.wDay = static_cast<WORD>(t.day);
    st.wHour = static_cast<WORD>(t.hour);
    st.wMinute = static_cast<WORD>(t.minute);
    st.wSecond = static_cast<WORD>(t.second);
    st.wMilliseconds = static_cast<WORD>(t.millisecond);
    if (wantDate && systemDateText(&st, date, kPieceUnits) <= 0) return -1;
    if (wantTime && systemTimeText(&st, time, kPieceUnits) <= 0) return -1;
  } else {
    tm parts = {};
    parts.tm_sec = t.second;
    parts.tm_min = t.minute;
    parts.tm_hour = t.hour;
    parts.tm_mday = t.day;
    parts.tm_mon = t.month - 1;
    // Years before 1900 go through a stand-in 19yy and are put back after.
    parts.tm_year = t.year < 1900 ? t.year % 100 : t.year - 1900;
    parts.tm_wday = t.weekday - 1;
    parts.tm_yday = t.dayOfYear - 1;
    // Must live until both timeText calls are done.
    TimeLocaleScope locale((flags & kLocaleCRuntime) ? "C" : "");
    // The # flag is the Microsoft runtime's request for the long date form.
    const CharT* dateFormat =
        (flags & kLocaleLong) ? literal<CharT>("%#x", L"%#x") : literal<CharT>("%x", L"%x");
    if (wantDate && timeText(date, kPieceUnits, dateFormat, &parts) == 0) return -1;
    if (wantTime && timeText(time, kPieceUnits, literal<CharT>("%X", L"%X"), &parts) == 0) return -1;
    if (wantDate && t.year < 1900) restoreYear(date, kPieceUnits, t.year);
  }
  TextSink<CharT> out(buffer, size);
  out.putText(date);
  if (wantDate && wantTime) out.put(' ');
  out.putText(time);
  return out.finish(true);
}

}  // namespace

int32_t formatLocaleDateTime(uint64_t ticks, char* buffer, int32_t size, uint32_t flags) {
  return formatLocale(ticks, buffer, size, flags);
}
int32_t formatLocaleDateTime(uint64_t ticks, wchar_t* buffer, int32_t size, uint32_t flags) {
  return formatLocale(ticks, buffer, size, flags);
}

// ---------------------------------------------------------------------------
// Span text

namespace {

const TimeSpanPart kCalendarParts[] = {TimeSpanPart::Years, TimeSpanPart::Months,
                                       TimeSpanPart::Weeks};

// Writes the tick units after one common sign, then each calendar part with its own: minus 90
// minutes and plus one month become -1hour30min+1month. Units with a zero count are left out, so
// an empty span gives an empty text, which parseSpan accepts as zero.
template <typename CharT>
int32_t formatSpan(const CATimeSpan& span, CharT* buffer, int32_t size) {
  if (!buffer) return -1;
  TextSink<CharT> out(buffer, size);
  uint64_t magnitude = static_cast<uint64_t>(span.ticks);
  if (span.ticks < 0) magnitude = 0 - magnitude;
  if (span.ticks != 0) out.put(span.ticks < 0 ? '-' : '+');
  for (const TimeUnitRow& unit : TimeUnitTable) {
    if (unit.ticksPerUnit == 0) continue;
    uint64_t count = magnitude / unit.ticksPerUnit;
    // Leaves what the larger units have not covered: 90 minutes give 1 hour and then 90 % 60 = 30
    // minutes. Days have no modulus and take all the rest.
    if (unit.modulus != kTimeUnitNoModulus) count %= unit.modulus;
    if (count == 0) continue;
    out.putDecimal(count);
    out.putAscii(unit.name);
  }
  for (const TimeUnitRow& unit : TimeUnitTable) {
    if (unit.part == 0) continue;
    int32_t value = span.part(static_cast<TimeSpanPart>(unit.part));
    if (value == 0) continue;
    out.put(value < 0 ? '-' : '+');
    // The cast sign-extends to 64 bits, so subtracting from 0 gives the magnitude of a negative
    // count.
    out.putDecimal(value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value));
    out.putAscii(unit.name);
  }
  return out.finish(true);
}

// The table row whose name the letters text[0..n) spell or begin
// unambiguously (any case); null when none or several.
template <typename CharT>
const TimeUnitRow* findUnit(const CharT* text, int32_t n) {
  if (n == 0) return nullptr;
  const TimeUnitRow* found = nullptr;
  for (const TimeUnitRow& unit : TimeUnitTable) {
    int32_t length = static_cast<int32_t>(strlen(unit.name));
    // Longer than the name cannot match, so a plural such as days is refused.
    if (n > length) continue;
    bool same = true;
    for (int32_t i = 0; i < n && same; ++i) {
      uint32_t c = unitAt(text, i);
      if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
      same = c == static_cast<uint32_t>(unit.name[i]);
    }
    if (!same) continue;
    // A full name wins at once, whatever shorter matches were seen before. Otherwise one row must
    // fit: s means sec and mo means month, but m could be min, ms or month and gives null.
    if (n == length) return &unit;
    if (found) return nullptr;
    found = &unit;
  }
  return found;
}

bool isAsciiLetter(uint32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Reads signed numbers with unit names and returns how many units of text were used, or -1. The
// span is written on success alone, so a failed parse leaves the caller's value as it was.
template <typename CharT>
int32_t parseSpan(const CharT* text, CATimeSpan* span) {
  if (!text) return -1;
  CATimeSpan result;
  if (text[0] == 0) {
    if (span) *span = result;
    return 0;
  }
  // A text that is not empty has to open with a sign; 1day without one is refused.
  if (text[0] != '+' && text[0] != '-') return -1;
  int64_t partValues[4] = {0, 0, 0, 0};
  int64_t sign = 1;
  int32_t pos = 0;
  for (;;) {
    uint32_t c = unitAt(text, pos);
    if (c == '+' || c == '-') {
      // The sign stays in force for the numbers that follow until another one appears, so
      // -1hour30min is minus 90 minutes, as formatSpan writes it.
      sign = c == '-' ? -1 : 1;
      c = unitAt(text, ++pos);
    } else if (!isAsciiDigit(c)) {
      // Anything else after a complete item ends the span without an error, and the returned
      // position lets the caller read on from there.
      break;
    }
    if (!isAsciiDigit(c)) return -1;
    int32_t digits = pos;
    while (isAsciiDigit(unitAt(text, digits))) ++digits;
    bool ok = false;
    uint64_t number = parseDecimalU64(text + pos, digits - pos, &ok);
    // The magnitude of INT64_MIN is the one value past INT64_MAX that fits.
    if (!ok || number > static_cast<uint64_t>(INT64_MAX) + (sign < 0 ? 1 : 0)) return -1;
    // Negated as unsigned, so that 2^63 with a minus becomes INT64_MIN.
    int64_t value = sign < 0 ? static_cast<int64_t>(0 - number) : static_cast<int64_t>(number);
    int32_t letters = digits;
    while (isAsciiLetter(unitAt(text, letters))) ++letters;
    const TimeUnitRow* unit = findUnit(text + digits, letters - digits);
    if (!unit) return -1;
    if (unit->part != 0) {
      // Units may repeat; their counts add up, here for calendar parts and below for ticks.
      if (!addChecked(partValues[unit->part], value, 1)) return -1;
    } else if (!addChecked(result.ticks, value, static_cast<int64_t>(unit->ticksPerUnit))) {
      return -1;
    }
    pos = letters;
  }
  // Parts are stored after the loop, so the total has to fit and not each step on the way. The
  // 32-bit test must precede the cast, which could otherwise bring a too large total back into
  // range; setPart then checks the narrower field.
  for (TimeSpanPart which : kCalendarParts) {
    int64_t value = partValues[static_cast<int>(which)];
    if (value < INT32_MIN || value > INT32_MAX) return -1;
    if (!result.setPart(which, static_cast<int32_t>(value))) return -1;
  }
  if (span) *span = result;
  return pos;
}

}  // namespace

int32_t formatTimeSpan(const CATimeSpan& span, char* buffer, int32_t size) {
  return formatSpan(span, buffer, size);
}
int32_t formatTimeSpan(const CATimeSpan& span, wchar_t* buffer, int32_t size) {
  return formatSpan(span, buffer, size);
}
int32_t parseTimeSpan(const char* text, CATimeSpan* span) { return parseSpan(text, span); }
int32_t parseTimeSpan(const wchar_t* text, CATimeSpan* span) { return parseSpan(text, span); }

// ---------------------------------------------------------------------------
// Byte counts

namespace {

const char* const kSizeUnitNames[] = {"B", "KB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};

// floor(value * factor / 2^shift) without passing 64 bits: value < 2^shift,
// factor <= 100.
uint64_t scaledFraction(uint64_t value, uint32_t factor, int shift) {
  // Here value is below 2^31 and factor below 2^7, so the product fits easily.
  if (shift < 32) return value * factor >> shift;
  // Multiplies the two 32-bit halves apart and carries the low half's upper bits over. For half a
  // unit at shift 40, value is 2^39: high is 128 * 10 = 1280, and 1280 >> 8 = 5 tenths.
  uint64_t low = (value & 0xFFFFFFFFu) * factor;
  uint64_t high = (value >> 32) * factor + (low >> 32);
  return high >> (shift - 32);
}

// Without a callback the result is null, which makes formatSize use the built-in name; a callback
// may return null for the same effect.
const char* unitName(SizeUnitName names, int32_t unit) { return names ? names(unit) : nullptr; }
const wchar_t* unitName(SizeUnitNameW names, int32_t unit) { return names ? names(unit) : nullptr; }

template <typename CharT, typename Names>
int32_t formatSize(uint64_t bytes, bool negative, CharT* buffer, int32_t size, Names names) {
  if (!buffer || size <= 0) return 0;
  TextSink<CharT> out(buffer, size);
  if (negative) out.put('-');
  // The index of the highest set bit divided by 10 selects the power of 1024: 1536 has bit 10 set
  // and is unit 1. Zero is handled apart because the built-in is undefined for it.
  int32_t unit = bytes == 0 ? 0 : (63 - __builtin_clzll(bytes)) / 10;
  if (unit > 8) unit = 8;
  int shift = unit * 10;
  uint64_t whole = bytes >> shift;
  uint64_t rest = bytes & ((uint64_t(1) << shift) - 1);
  out.putDecimal(whole);
  if (rest != 0) {
    // Two decimals below 10, one from there on: 1536 gives 1.50KB and 10752 gives 10.5KB. Decimals
    // are cut, not rounded, so 1048575 shows as 1023.9KB and not 1024KB.
    int digits = whole < 10 ? 2 : 1;
    uint64_t fraction = scaledFraction(rest, digits == 2 ? 100 : 10, shift);
    // A fraction that is cut to zero is left out, so 1025 bytes read 1KB.
    if (fraction != 0) {
      out.put('.');
      out.putDecimal(fraction, digits);
    }
  }
  const CharT* custom = unitName(names, unit);
  if (custom) out.putText(custom);
  else out.putAscii(kSizeUnitNames[unit]);
  // A text that does not fit is shortened and its stored length returned, unlike the timestamp and
  // span functions, which return -1.
  return out.finish(false);
}

}  // namespace

int32_t formatSizeText(uint64_t bytes, char* buffer, int32_t size, SizeUnitName names) {
  return formatSize(bytes, false, buffer, size, names);
}
int32_t formatSizeText(uint64_t bytes, wchar_t* buffer, int32_t size, SizeUnitNameW names) {
  return formatSize(bytes, false, buffer, size, names);
}
int32_t formatSizeTextSigned(int64_t bytes, char* buffer, int32_t size, SizeUnitName names) {
  // Unsigned negation gives the right magnitude for INT64_MIN as well.
  uint64_t magnitude = bytes < 0 ? 0 - static_cast<uint64_t>(bytes) : static_cast<uint64_t>(bytes);
  return formatSize(magnitude, bytes < 0, buffer, size, names);
}
int32_t formatSizeTextSigned(int64_t bytes, wchar_t* buffer, int32_t size, SizeUnitNameW names) {
  uint64_t magnitude = bytes < 0 ? 0 - static_cast<uint64_t>(bytes) : static_cast<uint64_t>(bytes);
  return formatSize(magnitude, bytes < 0, buffer, size, names);
}

// ---------------------------------------------------------------------------
// Memory grabbing

namespace {

// Each held block starts with the link to the next one.
struct HeldBlock {
  HeldBlock* next;
};

struct HeldMemory {
  HeldBlock* head = nullptr;
  uint64_t bytes = 0;

  ~HeldMemory() { release(); }
  void release() {
    // The link lies inside the block, so it must be read before the block is freed.
    while (head) {
      HeldBlock* next = head->next;
      free(head);
      head = next;
    }
    bytes = 0;
  }
};

// One list for the whole process: blocks stay held between calls and are freed at exit at the
// latest. Nothing here locks it, so calls must not overlap.
HeldMemory& heldMemory() {
  static HeldMemory held;
  return held;
}

}  // namespace

uint64_t grabFreeMemory(size_t reserve, size_t* largestBlock) {
  HeldMemory& held = heldMemory();
  if (largestBlock) *largestBlock = 0;
  // A reserve of 0 is a query: it reports the bytes held and changes nothing.
  if (reserve == 0) return held.bytes;
  // Earlier blocks go back first, so that the new total counts everything that can be had now.
  held.release();
  if (reserve == kGrabFreeMemoryRelease) return 0;
  // Set aside before the heap is filled and freed at the end, so that about this much remains for
  // the program. If it cannot be allocated, the final free gets null and does nothing.
  void* reserveBlock = malloc(reserve);
  size_t blockSize = size_t(64) << 20;
  // Each size is repeated until it fails and then halved, from 64 MiB down to 16 bytes; the next
  // step, 8, ends the loop. So every block has room for its link.
  while (blockSize >= 10) {
    void* block = malloc(blockSize);
    if (!block) {
      blockSize /= 2;
      continue;
    }
    HeldBlock* link = static_cast<HeldBlock*>(block);
    link->next = held.head;
    held.head = link;
    held.bytes += blockSize;
    if (largestBlock && blockSize > *largestBlock) *largestBlock = blockSize;
  }
  free(reserveBlock);
  return held.bytes;
}

// Moves a date outside the years to the first day of firstYear or to 23:59:59 on the last day of
// lastYear. The fields not set here, weekday and day of year among them, keep their defaults; a
// date within the range is returned unchanged.
CADateTime clampToYears(const CADateTime& time, int32_t firstYear, int32_t lastYear) {
  CADateTime clamped;
  if (time.year < firstYear) {
    clamped.year = firstYear;
    clamped.month = 1;
    clamped.day = 1;
  } else if (time.year > lastYear) {
    clamped.year = lastYear;
    clamped.month = 12;
    clamped.day = 31;
    clamped.hour = 23;
    clamped.minute = 59;
    clamped.second = 59;
  } else {
    return time;
  }
  return clamped;
}

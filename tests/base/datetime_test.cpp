// Time values and number text. Calendar fields, timestamps, "C"-locale texts
// and integer digits in every base are compared with reference data that
// Python writes at test time (tools/gen-time-reference.py).
#include "base/datetime.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One row gives the ticks and the fields they must split into. The order of f is fixed in two
// places: the columns of a 'D' line after the ticks, and the index-by-index copy in fieldsOf(const
// DateRow&).
struct DateRow {
  uint64_t ticks;
  int32_t f[11];  // year month day yday weekday hour minute second ms us ns
};
// Serves both number lists. The same 64 bits are read as unsigned or cast back to int64_t
// depending on which list the row sits in, so a row taken out of its list has lost its sign.
struct NumberRow {
  uint64_t value;  // the signed rows keep the two's-complement bits
  int base;
  std::string text;
};
// Timestamp rows leave flags at 0 and their test ignores it; for locale rows flags is handed to
// formatLocaleDateTime unchanged.
struct TextRow {
  uint64_t ticks;
  uint32_t flags;
  std::string text;
};

struct Reference {
  std::vector<DateRow> dates;
  std::vector<NumberRow> unsignedNumbers;
  std::vector<NumberRow> signedNumbers;
  std::vector<TextRow> stamps;
  std::vector<TextRow> localeTexts;
  bool loaded = false;
};

// The blank-separated fields of a line; `count` fields at most, the last one
// taking the rest of the line.
std::vector<std::string> fieldsOfLine(const char* line, size_t count) {
  // With count 4, "L 5 3 a b c" gives "L", "5", "3" and "a b c". A line with fewer blanks gives
  // fewer fields, which the callers detect by comparing the size with count.
  std::vector<std::string> out;
  std::string s = line;
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  size_t at = 0;
  // One place is kept back for the remainder, so the loop cuts off count - 1 fields at most and
  // blanks after that stay in the text.
  while (out.size() + 1 < count) {
    size_t blank = s.find(' ', at);
    if (blank == std::string::npos) break;
    out.push_back(s.substr(at, blank - at));
    at = blank + 1;
  }
  // The remainder is pushed even when empty, so a line whose last text is empty but whose
  // separator is there still has its full number of fields.
  out.push_back(s.substr(at));
  return out;
}

// Ticks and unsigned values reach past INT64_MAX, where strtoll would stop at its upper limit;
// hence a separate reader for each signedness.
uint64_t unsignedOf(const std::string& s) { return strtoull(s.c_str(), nullptr, 10); }
int64_t signedOf(const std::string& s) { return strtoll(s.c_str(), nullptr, 10); }

// The file is parsed on the first call, inside the initialization of a static local, and later
// calls share that result. If it cannot be opened, the lists stay empty and loaded stays false,
// which the TimeReference fixture turns into a failure.
const Reference& reference() {
  static Reference ref = [] {
    Reference r;
    FILE* f = fopen(SV_TESTDATA_DIR "/time_reference.txt", "r");
    if (!f) return r;
    char line[512];
    while (fgets(line, sizeof line, f)) {
      // The first character picks the record kind, and lines with another first character are
      // passed over. A break after a wrong field count leaves the switch, not the loop, so just
      // that line is dropped.
      switch (line[0]) {
        case 'D': {
          std::vector<std::string> v = fieldsOfLine(line, 13);
          if (v.size() != 13) break;
          DateRow d{};
          d.ticks = unsignedOf(v[1]);
          // v[0] is the kind letter and v[1] the ticks, so the eleven fields are v[2] to v[12];
          // that is why 13 fields are demanded above.
          for (int i = 0; i < 11; ++i) d.f[i] = static_cast<int32_t>(signedOf(v[2 + i]));
          r.dates.push_back(d);
          break;
        }
        case 'N':
        case 'I': {
          std::vector<std::string> v = fieldsOfLine(line, 4);
          if (v.size() != 4) break;
          NumberRow row;
          // A signed value goes through int64_t first and keeps its bits: -5 is stored as
          // 0xFFFFFFFFFFFFFFFB, and IntegerTextMatchesPython casts it back.
          row.value = line[0] == 'N' ? unsignedOf(v[1]) : static_cast<uint64_t>(signedOf(v[1]));
          row.base = static_cast<int>(signedOf(v[2]));
          row.text = v[3];
          (line[0] == 'N' ? r.unsignedNumbers : r.signedNumbers).push_back(row);
          break;
        }
        case 'T': {
          std::vector<std::string> v = fieldsOfLine(line, 3);
          if (v.size() != 3) break;
          r.stamps.push_back({unsignedOf(v[1]), 0, v[2]});
          break;
        }
        case 'L': {
          std::vector<std::string> v = fieldsOfLine(line, 4);
          if (v.size() != 4) break;
          // The limit of 4 fields matters here: a date text may contain blanks, and it must arrive
          // whole in v[3].
          r.localeTexts.push_back({unsignedOf(v[1]), static_cast<uint32_t>(unsignedOf(v[2])), v[3]});
          break;
        }
      }
    }
    fclose(f);
    // Each kind of record must be present. Otherwise a test that loops over an empty list would
    // pass without having compared a single row.
    r.loaded = !r.dates.empty() && !r.unsignedNumbers.empty() && !r.signedNumbers.empty() &&
               !r.stamps.empty() && !r.localeTexts.empty();
    return r;
  }();
  return ref;
}

// Going through unsigned char maps a byte of 0x80 or more to the unit with the same number; a
// direct cast from a signed char would extend the sign into a different unit.
std::wstring widen(const std::string& s) {
  std::wstring w;
  for (char c : s) w += static_cast<wchar_t>(static_cast<unsigned char>(c));
  return w;
}

// Runs `format` (a generic callable taking a buffer and its size in units)
// for both widths and expects `text` and its length.
template <typename Format>
void expectBothWidths(Format format, const char* text) {
  // The callable must accept both buffer types, which the callers do with an auto* parameter. The
  // return value checked below counts units without the terminator.
  char narrow[96];
  wchar_t wide[96];
  EXPECT_EQ(format(narrow, 96), static_cast<int32_t>(strlen(text)));
  EXPECT_STREQ(narrow, text);
  EXPECT_EQ(format(wide, 96), static_cast<int32_t>(strlen(text)));
  EXPECT_EQ(std::wstring(wide), widen(text));
}

// Putting the eleven fields into one string lets a single comparison cover them, and a failure
// message can then show both sides.
std::string fieldsOf(const CADateTime& t) {
  char s[128];
  snprintf(s, sizeof s, "%d-%d-%d yday %d wday %d %d:%d:%d.%d.%d.%d", t.year, t.month, t.day,
           t.dayOfYear, t.weekday, t.hour, t.minute, t.second, t.millisecond, t.microsecond,
           t.nanosecond);
  return s;
}

// Copies the row into a CADateTime so that expected and actual values go through the same
// formatter and can differ in their numbers alone.
std::string fieldsOf(const DateRow& d) {
  CADateTime t;
  t.year = d.f[0];
  t.month = d.f[1];
  t.day = d.f[2];
  t.dayOfYear = d.f[3];
  t.weekday = d.f[4];
  t.hour = d.f[5];
  t.minute = d.f[6];
  t.second = d.f[7];
  t.millisecond = d.f[8];
  t.microsecond = d.f[9];
  t.nanosecond = d.f[10];
  return fieldsOf(t);
}

// Stores the numbers exactly as given, even month 13 or second -3, which the clamping and validity
// tests depend on. Weekday, day of the year and the parts below the second are not set, so results
// are mostly compared through toTicks().
CADateTime dateOf(int32_t year, int32_t month, int32_t day, int32_t hour = 0, int32_t minute = 0,
                  int32_t second = 0) {
  CADateTime t;
  t.year = year;
  t.month = month;
  t.day = day;
  t.hour = hour;
  t.minute = minute;
  t.second = second;
  return t;
}

class TimeReference : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so the tests on this fixture can
  // use the reference lists without checking them again.
  void SetUp() override { ASSERT_TRUE(reference().loaded) << "reference data missing"; }
};

// ---------------------------------------------------------------------------

TEST_F(TimeReference, FieldsMatchPythonAndTicksRoundTrip) {
  int mismatches = 0;
  for (const DateRow& d : reference().dates) {
    CADateTime t(d.ticks);
    // Checks both directions: ticks to fields against Python, and the fields back to the same
    // ticks.
    if (fieldsOf(t) != fieldsOf(d) || t.toTicks() != d.ticks) {
      ADD_FAILURE() << "ticks " << d.ticks << ": " << fieldsOf(t) << " (back "
                    << t.toTicks() << "), Python " << fieldsOf(d);
      // Stops at the eleventh mismatch, so one systematic error does not flood the log with
      // thousands of rows.
      if (++mismatches > 10) break;
    }
  }
  // Guards against a reference file that was cut short: loaded is already true with a single row
  // of each kind.
  EXPECT_GT(reference().dates.size(), 3000u);
}

TEST(DateTime, EmptyRecordAndClamping) {
  CADateTime empty;
  EXPECT_EQ(empty.year, 0);
  EXPECT_FALSE(empty.isValid());
  EXPECT_EQ(empty.toTicks(), 0u);

  // Each field is limited on its own and nothing carries over. Hour 30 becomes 23 of the same day,
  // not 6 of the next, and minute 75 becomes 59, so 30:75:-3 names 23:59:00.
  struct Row {
    const char* name;
    CADateTime given;
    CADateTime same;  // the record that the clamped fields name
  } rows[] = {
      {"day past the month", dateOf(2023, 2, 31), dateOf(2023, 2, 28)},
      {"leap day past the month", dateOf(2024, 2, 30), dateOf(2024, 2, 29)},
      {"day 0", dateOf(2023, 5, 0), dateOf(2023, 5, 1)},
      {"month 13", dateOf(2023, 13, 5), dateOf(2023, 12, 5)},
      {"month 0", dateOf(2023, 0, 5), dateOf(2023, 1, 5)},
      {"time fields", dateOf(2023, 5, 5, 30, 75, -3), dateOf(2023, 5, 5, 23, 59, 0)},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.given.toTicks(), row.same.toTicks()) << row.name;
  }
  // The three parts are each too large and end at their highest value: 999 ms are 9990000 ticks,
  // 999 microseconds are 9990 and the nanoseconds add 9, which makes 9999999, one tick short of a
  // full second.
  CADateTime fraction = dateOf(2023, 5, 5);
  fraction.millisecond = 5000;
  fraction.microsecond = 1000;
  fraction.nanosecond = 1234;
  EXPECT_EQ(fraction.toTicks(), dateOf(2023, 5, 5).toTicks() + 9999999);

  // Ticks count from the start of 1601 and are unsigned, so one second earlier has to give 0 and
  // not wrap to a huge value.
  EXPECT_EQ(dateOf(1600, 12, 31, 23, 59, 59).toTicks(), 0u);
  EXPECT_EQ(dateOf(-5, 1, 1).toTicks(), 0u);
  EXPECT_EQ(dateOf(60057, 1, 1).toTicks(), kMaxTicks);
  EXPECT_EQ(dateOf(60056, 12, 31).toTicks(), kMaxTicks);  // past the largest value, same year
  // The largest int32_t year: the day count must not overflow on the way to the limit.
  EXPECT_EQ(dateOf(2147483647, 12, 31).toTicks(), kMaxTicks);
}

TEST(DateTime, LeapYearsValidityAndOrder) {
  // The century years are the telling ones: 1700, 1900 and 2100 divide by 100 but not by 400 and
  // are no leap years, while 1600, 2000 and 2400 are.
  struct Row {
    int32_t year;
    bool leap;
  } years[] = {{1600, true}, {1700, false}, {1900, false}, {2000, true}, {2023, false},
               {2024, true}, {2100, false}, {2400, true}, {60056, true}};
  for (const Row& row : years) EXPECT_EQ(CADateTime::isLeapYear(row.year), row.leap) << row.year;
  EXPECT_EQ(CADateTime::monthLength(2024, 2), 29);
  EXPECT_EQ(CADateTime::monthLength(2023, 2), 28);
  EXPECT_EQ(CADateTime::monthLength(2023, 13), 0);

  EXPECT_TRUE(dateOf(2023, 12, 31).isValid());
  EXPECT_FALSE(dateOf(2023, 13, 1).isValid());
  EXPECT_FALSE(dateOf(2023, 1, 32).isValid());
  EXPECT_FALSE(dateOf(2023, 1, 0).isValid());

  // The two values are one tick, 100 ns, apart and differ in the nanosecond field alone, so
  // compare has to look at the smallest field to tell them apart.
  CADateTime a(133000000000000000ull);
  CADateTime b(133000000000000001ull);
  EXPECT_EQ(a.compare(b), -1);
  EXPECT_EQ(b.compare(a), 1);
  EXPECT_EQ(a.compare(CADateTime(133000000000000000ull)), 0);
  EXPECT_TRUE(a < b);
  EXPECT_TRUE(a == CADateTime(133000000000000000ull));
  CADateTime later = a;
  later.weekday = 7;  // not part of the order
  later.dayOfYear = 1;
  EXPECT_TRUE(later == a);
  // The year alone decides here; the weekday and day of the year changed above must still have no
  // say.
  later.year += 1;
  EXPECT_TRUE(a < later);
}

TEST(DateTime, TickParts) {
  // One of each unit plus 199 ns. The odd nanoseconds are cut off to 1 tick, where rounding would
  // give 2; spanFromParts below does round.
  EXPECT_EQ(ticksFromParts(1, 1, 1, 1, 1, 1, 199),
            864000000000ull + 36000000000ull + 600000000ull + 10000000ull + 10000ull + 10ull + 1ull);
  // Parts may exceed their usual range: 90 minutes count as 1 hour 30.
  EXPECT_EQ(ticksFromParts(0, 0, 90, 0, 0, 0, 0), ticksFromParts(0, 1, 30, 0, 0, 0, 0));
  // The day count alone, times 864000000000, is far past 64 bits, so the multiplication has to
  // stop at the limit.
  EXPECT_EQ(ticksFromParts(0xFFFFFFFFu, 0, 0, 0, 0, 0, 0), kMaxTicks);
  // Here the days still fit: 21350398 days are 18446743872000000000 ticks. Adding 23 hours,
  // 828000000000 ticks, passes UINT64_MAX, so the addition needs its own overflow check.
  EXPECT_EQ(ticksFromParts(21350398, 23, 0, 0, 0, 0, 0), kMaxTicks);

  // Spans round to the nearest tick of 100 ns, with halves going away from zero: 50 gives 1 and
  // -50 gives -1, while 49 and -49 give 0.
  struct Row {
    int32_t nanoseconds;
    int64_t ticks;
  } rounding[] = {{149, 1}, {150, 2}, {50, 1}, {49, 0}, {-49, 0}, {-50, -1}, {-150, -2}, {0, 0}};
  for (const Row& row : rounding) {
    EXPECT_EQ(spanFromParts(0, 0, 0, 0, 0, 0, row.nanoseconds).ticks, row.ticks) << row.nanoseconds;
  }
  // Parts of different sign are summed: -24 hours and 23 hours leave -1 hour.
  EXPECT_EQ(spanFromParts(-1, 23, 0, 0, 0, 0, 0).ticks, -36000000000ll);
  EXPECT_EQ(spanFromParts(2147483647, 0, 0, 0, 0, 0, 0).ticks, INT64_MAX);
  // INT32_MIN is written as a subtraction because 2147483648 does not fit an int before the minus
  // is applied. Both extremes must end at the int64 limit of their own sign.
  EXPECT_EQ(spanFromParts(-2147483647 - 1, 0, 0, 0, 0, 0, 0).ticks, INT64_MIN);
}

// ---------------------------------------------------------------------------

TEST(TimeSpan, CalendarParts) {
  // The rows sit on the edges of signed fields of 17 bits for years, 21 for months and 26 for
  // weeks, which together fill the 64 bits of parts. For years that is -65536 to 65535.
  struct Row {
    TimeSpanPart part;
    int32_t value;
    bool fits;
  } rows[] = {
      {TimeSpanPart::Years, 65535, true},          {TimeSpanPart::Years, -65536, true},
      {TimeSpanPart::Years, 65536, false},         {TimeSpanPart::Years, -65537, false},
      {TimeSpanPart::Months, (1 << 20) - 1, true}, {TimeSpanPart::Months, -(1 << 20), true},
      {TimeSpanPart::Months, 1 << 20, false},      {TimeSpanPart::Weeks, (1 << 25) - 1, true},
      {TimeSpanPart::Weeks, -(1 << 25), true},     {TimeSpanPart::Weeks, 1 << 25, false},
      {TimeSpanPart::Weeks, -(1 << 25) - 1, false}, {TimeSpanPart::None, 1, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    // Neighbouring parts hold values with all their bits set, so a field
    // that spills over shows.
    CATimeSpan span(5, -1, -1, -1);
    // A refused value must leave the packed word exactly as it was, which is compared with this
    // copy further down.
    uint64_t before = span.parts;
    EXPECT_EQ(span.setPart(row.part, row.value), row.fits);
    for (TimeSpanPart p : {TimeSpanPart::Years, TimeSpanPart::Months, TimeSpanPart::Weeks}) {
      // The part that was set shows its new value if it fitted; the others, and a refused one,
      // must still read -1.
      int32_t expected = p == row.part && row.fits ? row.value : -1;
      EXPECT_EQ(span.part(p), expected);
    }
    if (!row.fits) {
      EXPECT_EQ(span.parts, before);
    }
    EXPECT_EQ(span.ticks, 5);
  }
  CATimeSpan packed(0, 1, 2, 3);
  // Pins the layout: weeks start at bit 0, months at bit 26 and years at bit 47. Code that
  // compares or stores parts as one number depends on it.
  EXPECT_EQ(packed.parts, (uint64_t(1) << 47) | (uint64_t(2) << 26) | 3u);
  // 1 << 25 weeks is one past the largest value. The constructor has no way to report that, so the
  // part becomes 0 while the months beside it are kept.
  CATimeSpan dropped(7, 1, 2, 1 << 25);
  EXPECT_EQ(dropped.part(TimeSpanPart::Weeks), 0);
  EXPECT_EQ(dropped.part(TimeSpanPart::Months), 2);
}

TEST(TimeSpan, UnitTable) {
  // The order is the table's contract: the units made of ticks come first from large to small,
  // then the calendar units. The row member must equal the index.
  const char* names[] = {"day", "hour", "min", "sec", "ms", "nh", "year", "month", "week"};
  for (int i = 0; i < kTimeUnitCount; ++i) {
    EXPECT_EQ(TimeUnitTable[i].row, static_cast<uint32_t>(i));
    EXPECT_STREQ(TimeUnitTable[i].name, names[i]);
  }
  // Each tick unit is its modulus times the next smaller one.
  for (int i = 1; i <= 5; ++i) {
    // The modulus in a row says how many of that unit make one of the unit above it: 24 in the
    // hour row, since 864000000000 is 36000000000 * 24.
    EXPECT_EQ(TimeUnitTable[i - 1].ticksPerUnit, TimeUnitTable[i].ticksPerUnit * TimeUnitTable[i].modulus);
  }
  EXPECT_EQ(TimeUnitTable[5].ticksPerUnit, 1u);
  // Nothing stands above the day among the tick units, so days are not reduced and can grow to
  // 10675199.
  EXPECT_EQ(TimeUnitTable[0].modulus, kTimeUnitNoModulus);
}

TEST(TimeSpan, TextForms) {
  // Zero units are left out, and the sign is written once for the run of tick units. 25 hours and
  // 1234567 ticks become 1 day, 1 hour, 123 ms and a rest of 4567. INT64_MIN is included because
  // its magnitude does not fit an int64_t.
  struct Row {
    CATimeSpan span;
    const char* text;
  } rows[] = {
      {CATimeSpan(0), ""},
      {CATimeSpan(1), "+1nh"},
      {CATimeSpan(-1), "-1nh"},
      {CATimeSpan(int64_t(90061) * 10000000 + 5), "+1day1hour1min1sec5nh"},
      {CATimeSpan(-(int64_t(25) * 36000000000 + 1234567)), "-1day1hour123ms4567nh"},
      {CATimeSpan(0, 2, -3, 4), "+2year-3month+4week"},
      {CATimeSpan(600000000, 0, 0, -1), "+1min-1week"},
      {CATimeSpan(INT64_MIN), "-10675199day2hour48min5sec477ms5808nh"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    expectBothWidths([&](auto* buffer, int32_t size) { return formatTimeSpan(row.span, buffer, size); },
                     row.text);
    // The target starts with other values in ticks and parts, so the parser has to replace them;
    // the empty text must yield a zero span, not leave these.
    CATimeSpan back(99, 9, 9, 9);
    EXPECT_EQ(parseTimeSpan(row.text, &back), static_cast<int32_t>(strlen(row.text)));
    EXPECT_EQ(back.ticks, row.span.ticks);
    EXPECT_EQ(back.parts, row.span.parts);
    CATimeSpan backWide(99);
    EXPECT_EQ(parseTimeSpan(widen(row.text).c_str(), &backWide), static_cast<int32_t>(strlen(row.text)));
    EXPECT_EQ(backWide.ticks, row.span.ticks);
    EXPECT_EQ(backWide.parts, row.span.parts);
  }
  char small[5];
  EXPECT_EQ(formatTimeSpan(CATimeSpan(36000000000), small, 5), -1);  // "+1hour"
  EXPECT_EQ(formatTimeSpan(CATimeSpan(36000000000), small, 7), 6);
}

TEST(TimeSpan, ParsingRules) {
  // A sign holds until the next one, so "-1day2hour" is minus 26 hours while "-1day+2hour" is
  // minus 22. Unit names may be shortened while they stay unambiguous, repeated units add up, and
  // reading stops at a blank. The read member is the number of units consumed, or -1.
  struct Row {
    const char* text;
    int32_t read;
    int64_t ticks;
    int32_t years, months, weeks;
  } rows[] = {
      {"+1d2h3mi4s5ms6n", 15, 864000000000 + 2 * 36000000000ll + 3 * 600000000ll + 40000000 + 50000 + 6, 0, 0, 0},
      {"+1DAY", 5, 864000000000, 0, 0, 0},
      {"+90min", 6, 54000000000, 0, 0, 0},
      {"-1day2hour", 10, -(864000000000 + 72000000000), 0, 0, 0},
      {"-1day+2hour", 11, -864000000000 + 72000000000, 0, 0, 0},
      {"+1y2mo3w", 8, 0, 1, 2, 3},
      {"+1year1year", 11, 0, 2, 0, 0},
      {"+1sec rest", 5, 10000000, 0, 0, 0},
      {"", 0, 0, 0, 0, 0},
      {"+1m", -1, 0, 0, 0, 0},           // min, ms or month
      {"1day", -1, 0, 0, 0, 0},          // no sign
      {"+day", -1, 0, 0, 0, 0},          // no number
      {"+1", -1, 0, 0, 0, 0},            // no unit
      {"+1days", -1, 0, 0, 0, 0},        // not a prefix of a name
      {"+1xyz", -1, 0, 0, 0, 0},
      {"+", -1, 0, 0, 0, 0},
      {"+99999999999999999999nh", -1, 0, 0, 0, 0},  // past 64 bits
      {"+10675200day", -1, 0, 0, 0, 0},             // ticks past int64
      {"+9223372036854775807nh1nh", -1, 0, 0, 0, 0},
      {"-9223372036854775808nh", 22, INT64_MIN, 0, 0, 0},
      {"+65536year", -1, 0, 0, 0, 0},
      {"-65536year", 10, 0, -65536, 0, 0},
      {"+65535year+1year", -1, 0, 0, 0, 0},
      {"+33554432week", -1, 0, 0, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    CATimeSpan span(77, 7, 7, 7);
    // The same text goes through both widths, which must agree on the units read and, on success,
    // on the whole span.
    EXPECT_EQ(parseTimeSpan(row.text, &span), row.read);
    CATimeSpan wideSpan(77, 7, 7, 7);
    EXPECT_EQ(parseTimeSpan(widen(row.text).c_str(), &wideSpan), row.read);
    if (row.read < 0) {
      EXPECT_EQ(span.ticks, 77);  // untouched on error
      continue;
    }
    EXPECT_EQ(span.ticks, row.ticks);
    EXPECT_EQ(span.part(TimeSpanPart::Years), row.years);
    EXPECT_EQ(span.part(TimeSpanPart::Months), row.months);
    EXPECT_EQ(span.part(TimeSpanPart::Weeks), row.weeks);
    EXPECT_EQ(wideSpan.ticks, row.ticks);
    EXPECT_EQ(wideSpan.parts, span.parts);
  }
}

TEST(TimeSpan, RandomRoundTrips) {
  // A fixed start value repeats the same sequence from run to run, so a failing text can be
  // reproduced. It must not be zero, because the shifts and XORs would then give zero for good.
  uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int i = 0; i < 2000; ++i) {
    // The random shift of 0 to 63 bits spreads the magnitudes, so short spans of a few ticks come
    // up as well as ones near the int64 limits. Without it nearly all values would be huge.
    int64_t ticks = static_cast<int64_t>(next()) >> (next() % 64);
    // The modulus and offset cover exactly the range of each part, for years -65536 to 65535, so
    // the constructor drops none of them and the round trip can be compared bit for bit.
    CATimeSpan span(ticks, static_cast<int32_t>(next() % 131072) - 65536,
                    static_cast<int32_t>(next() % (1 << 21)) - (1 << 20),
                    static_cast<int32_t>(next() % (1 << 26)) - (1 << 25));
    char text[128];
    int32_t length = formatTimeSpan(span, text, sizeof text);
    ASSERT_GT(length, 0);
    CATimeSpan back;
    ASSERT_EQ(parseTimeSpan(text, &back), length) << text;
    EXPECT_EQ(back.ticks, span.ticks) << text;
    EXPECT_EQ(back.parts, span.parts) << text;
  }
}

TEST(TimeSpan, AddToDates) {
  // Months move first and the day is then cut to the new month's length: January 31 plus one month
  // is February 29 in 2024. November 2023 plus 14 months carries into January 2025. Weeks and
  // ticks shift the time itself: December 25, 12:00, plus 7 days and 13 hours is January 2, 01:00.
  struct Row {
    const char* name;
    CADateTime start;
    CATimeSpan span;
    bool subtract;
    CADateTime expected;
  } rows[] = {
      {"month into a shorter month", dateOf(2024, 1, 31), CATimeSpan(0, 0, 1), false, dateOf(2024, 2, 29)},
      {"month into February", dateOf(2023, 1, 31), CATimeSpan(0, 0, 1), false, dateOf(2023, 2, 28)},
      {"year from a leap day", dateOf(2024, 2, 29), CATimeSpan(0, 1), false, dateOf(2025, 2, 28)},
      {"months carry into years", dateOf(2023, 11, 15), CATimeSpan(0, 0, 14), false, dateOf(2025, 1, 15)},
      {"negative months borrow years", dateOf(2023, 2, 15), CATimeSpan(0, 0, -3), false, dateOf(2022, 11, 15)},
      {"subtracting months", dateOf(2023, 3, 31), CATimeSpan(0, 0, 1), true, dateOf(2023, 2, 28)},
      {"weeks and ticks", dateOf(2023, 12, 25, 12), CATimeSpan(36000000000ll * 13, 0, 0, 1), false, dateOf(2024, 1, 2, 1)},
      {"subtracting weeks and ticks", dateOf(2024, 1, 2, 1), CATimeSpan(36000000000ll * 13, 0, 0, 1), true, dateOf(2023, 12, 25, 12)},
      {"before 1601 gives ticks 0", dateOf(1601, 6, 1), CATimeSpan(0, 0, -6), false, CADateTime(0)},
      {"ticks before 1601 give ticks 0", dateOf(1601, 1, 2), CATimeSpan(-2 * 864000000000ll), false, CADateTime(0)},
      {"past the range gives the largest", dateOf(60000, 1, 1), CATimeSpan(0, 56), false, CADateTime(kMaxTicks)},
      {"ticks past the range", dateOf(60056, 1, 1), CATimeSpan(INT64_MAX), false, CADateTime(kMaxTicks)},
      {"subtracting the most negative span", dateOf(1601, 1, 1), CATimeSpan(INT64_MIN), true, CADateTime(uint64_t(1) << 63)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CADateTime t = row.start;
    if (row.subtract) t.subtract(row.span);
    else t.add(row.span);
    EXPECT_EQ(t.toTicks(), row.expected.toTicks()) << fieldsOf(t);
    // toTicks() clamps, so a result left at February 31 would pass the check above. Comparing with
    // a record built from the ticks shows that the stored fields themselves are in order.
    EXPECT_EQ(t.compare(CADateTime(row.expected.toTicks())), 0);
  }
}

// Weeks and ticks that each pass the 64-bit range though their sum does not.
TEST(TimeSpan, LargeWeeksAndTicksAddExactly) {
  // These weeks are 14999995584000000000 ticks, above INT64_MAX, and the ticks take back
  // 9000000000000000000. The exact result is 5999995584000000000. Adding the negative ticks first
  // and stopping at 0 would lose them, so both must be combined before the range is applied.
  const int32_t weeks = 2480158;  // about 1.5e19 ticks
  const int64_t ticks = -9000000000000000000ll;
  CADateTime t(0);
  t.add(CATimeSpan(ticks, 0, 0, weeks));
  // Computed in uint64_t, where the product still fits.
  uint64_t expected = uint64_t(weeks) * kTicksPerWeek - 9000000000000000000ull;
  EXPECT_EQ(t.toTicks(), expected);
}

// ---------------------------------------------------------------------------

TEST_F(TimeReference, TimestampsMatchPython) {
  for (const TextRow& row : reference().stamps) {
    SCOPED_TRACE(row.ticks);
    char narrow[32];
    wchar_t wide[32];
    ASSERT_EQ(formatTimestamp(row.ticks, narrow, 32), static_cast<int32_t>(row.text.size()));
    ASSERT_EQ(narrow, row.text);
    ASSERT_EQ(formatTimestamp(row.ticks, wide, 32), static_cast<int32_t>(row.text.size()));
    ASSERT_EQ(std::wstring(wide), widen(row.text));
    uint64_t back = 0;
    ASSERT_EQ(parseTimestamp(narrow, &back), static_cast<int32_t>(row.text.size()));
    ASSERT_EQ(back, row.ticks);
    // Cleared so that the wide parser cannot pass on the value the narrow one left behind.
    back = 0;
    ASSERT_EQ(parseTimestamp(wide, &back), static_cast<int32_t>(row.text.size()));
    ASSERT_EQ(back, row.ticks);
  }
}

TEST(Timestamp, FormsAndLimits) {
  // Midnight, so the first row can show the shortest form. The text grows from 8 digits to 14 with
  // seconds, 17 with milliseconds and 21 with single ticks; day + 1 needs the last form, with
  // "0001" as the ticks within the millisecond.
  uint64_t day = dateOf(2024, 5, 20).toTicks();
  struct Row {
    uint64_t ticks;
    const char* text;
  } rows[] = {
      {day, "20240520"},
      {day + 12 * kTicksPerHour + 5000000, "20240520120000500"},
      {day + 1, "202405200000000000001"},
      {day + kTicksPerSecond, "20240520000001"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    expectBothWidths([&](auto* buffer, int32_t size) { return formatTimestamp(row.ticks, buffer, size); },
                     row.text);
  }
  char text[32];
  // Eight digits need nine units with the terminator; a buffer of 8 is refused, not filled with a
  // cut text.
  EXPECT_EQ(formatTimestamp(day, text, 9), 8);
  EXPECT_EQ(formatTimestamp(day, text, 8), -1);
  // The form has four digits for the year, so 10000 cannot be written without making the text
  // ambiguous.
  EXPECT_EQ(formatTimestamp(dateOf(10000, 1, 1).toTicks(), text, 32), -1);
  EXPECT_EQ(formatTimestamp(day, static_cast<char*>(nullptr), 32), -1);
}

TEST(Timestamp, ParsingRefusesOtherForms) {
  // The run of digits must be 8, 14, 17 or 21 long; 9, 13, 15 and 22 are refused. Another
  // character ends the run, so "20240520x" reads 8. The date must exist, so February 29 passes in
  // 2024 and fails in 2023, and years before 1601 have no ticks.
  struct Row {
    const char* text;
    int32_t result;
  } rows[] = {
      {"20240520", 8},          {"20240520x", 8},           {"2024052", -1},
      {"202405201", -1},        {"2024052012000", -1},      {"20240520120000", 14},
      {"202405201200005", -1},  {"20241320", -1},           {"20240001", -1},
      {"20240230", -1},         {"20240229", 8},            {"20230229", -1},
      {"20240520240000", -1},   {"20240520236000", -1},     {"20240520235960", -1},
      {"16001231", -1},         {"00000101", -1},           {"", -1},
      {"99991231235959999", 17}, {"999912312359599999999", 21}, {"9999123123595999999999", -1},
  };
  for (const Row& row : rows) {
    // An arbitrary mark that shows whether a refused text has written to the output.
    uint64_t ticks = 12345;
    EXPECT_EQ(parseTimestamp(row.text, &ticks), row.result) << row.text;
    if (row.result < 0) {
      EXPECT_EQ(ticks, 12345u) << row.text;
    }
  }
  EXPECT_EQ(parseTimestamp(static_cast<const char*>(nullptr), nullptr), -1);
}

// ---------------------------------------------------------------------------

TEST_F(TimeReference, CLocaleTextsMatchPython) {
  for (const TextRow& row : reference().localeTexts) {
    SCOPED_TRACE(row.ticks);
    SCOPED_TRACE(row.flags);
    char narrow[128];
    wchar_t wide[128];
    EXPECT_EQ(formatLocaleDateTime(row.ticks, narrow, 128, row.flags),
              static_cast<int32_t>(row.text.size()));
    EXPECT_EQ(narrow, row.text);
    EXPECT_EQ(formatLocaleDateTime(row.ticks, wide, 128, row.flags),
              static_cast<int32_t>(row.text.size()));
    EXPECT_EQ(std::wstring(wide), widen(row.text));
  }
}

TEST(LocaleText, SystemFormatsAndLimits) {
  // A year far below the usual range of C runtime date functions, chosen to show that the printed
  // year is the real one.
  uint64_t ticks = dateOf(1650, 3, 4, 13, 5, 9).toTicks();
  char text[128];
  // The system's long date keeps the full year and the weekday of 1650.
  ASSERT_GT(formatLocaleDateTime(ticks, text, 128, kLocaleDate | kLocaleLong), 0);
  EXPECT_NE(strstr(text, "1650"), nullptr) << text;
  // The user's runtime locale: the year put back in place of its stand-in.
  ASSERT_GT(formatLocaleDateTime(ticks, text, 128, kLocaleDate), 0);
  EXPECT_NE(strstr(text, "1650"), nullptr) << text;
  EXPECT_EQ(strstr(text, "1950"), nullptr) << text;

  EXPECT_EQ(formatLocaleDateTime(ticks, text, 5, kLocaleDate | kLocaleCRuntime), -1);
  // The text is 10 units long, so 11 is the smallest size that holds it with its terminator.
  EXPECT_EQ(formatLocaleDateTime(ticks, text, 11, kLocaleDate | kLocaleCRuntime), 10);
  // With neither a date nor a time asked for, the result is an empty but terminated text, and 0 is
  // no error.
  EXPECT_EQ(formatLocaleDateTime(ticks, text, 128, kLocaleCRuntime), 0);
  EXPECT_STREQ(text, "");
}

// ---------------------------------------------------------------------------

TEST_F(TimeReference, IntegerTextMatchesPython) {
  for (const NumberRow& row : reference().unsignedNumbers) {
    SCOPED_TRACE(row.text);
    // Base 2 needs the most room: 64 digits, perhaps a sign, and the terminator.
    char narrow[80];
    wchar_t wide[80];
    ASSERT_STREQ(formatUInt64(row.value, narrow, row.base), row.text.c_str());
    ASSERT_EQ(std::wstring(formatUInt64(row.value, wide, row.base)), widen(row.text));
    // Takes the value as signed but prints its bits as unsigned, so the expected text is the same
    // as for formatUInt64.
    ASSERT_STREQ(formatInt64Unsigned(static_cast<int64_t>(row.value), narrow, row.base),
                 row.text.c_str());
    ASSERT_EQ(std::wstring(formatInt64Unsigned(static_cast<int64_t>(row.value), wide, row.base)),
              widen(row.text));
    // Base 10 and base 16 have parsers, so these rows are also read back. The limit of -1 means
    // reading up to the terminator.
    if (row.base == 10) {
      bool valid = false;
      ASSERT_EQ(parseDecimalU64(row.text.c_str(), -1, &valid), row.value);
      ASSERT_TRUE(valid);
      ASSERT_EQ(parseDecimalU64(widen(row.text).c_str(), -1, &valid), row.value);
      ASSERT_TRUE(valid);
    }
    if (row.base == 16) {
      bool valid = false;
      ASSERT_EQ(parseHexU64(row.text.c_str(), -1, &valid), row.value);
      ASSERT_TRUE(valid);
      ASSERT_EQ(parseHexU64(widen(row.text).c_str(), -1, &valid), row.value);
      ASSERT_TRUE(valid);
    }
  }
  for (const NumberRow& row : reference().signedNumbers) {
    SCOPED_TRACE(row.text);
    char narrow[80];
    wchar_t wide[80];
    int64_t value = static_cast<int64_t>(row.value);
    ASSERT_STREQ(formatInt64(value, narrow, row.base), row.text.c_str());
    ASSERT_EQ(std::wstring(formatInt64(value, wide, row.base)), widen(row.text));
    if (row.base == 10) {
      bool valid = false;
      ASSERT_EQ(parseDecimalI64(row.text.c_str(), -1, &valid), value);
      ASSERT_TRUE(valid);
      ASSERT_EQ(parseDecimalI64(widen(row.text).c_str(), -1, &valid), value);
      ASSERT_TRUE(valid);
    }
  }
}

TEST(IntegerText, SignsAndBases) {
  char text[80];
  // Among these bases, 10 gets a minus sign; in base 16 a negative number shows its
  // two's-complement bits.
  EXPECT_STREQ(formatInt64(-5, text, 16), "fffffffffffffffb");
  EXPECT_STREQ(formatInt64(-5, text, 10), "-5");
  // The last argument writes '-' and then the digits of the negated value, modulo 2^64. The bits
  // of -5 negate to 5 and give "-5", while a plain 5 negates to fffffffffffffffb.
  EXPECT_STREQ(formatUInt64(static_cast<uint64_t>(-5), text, 16, true), "-5");
  EXPECT_STREQ(formatUInt64(5, text, 16, true), "-fffffffffffffffb");
  // 2^63 is its own negation in 64 bits, so the digits stay the same behind the sign.
  EXPECT_EQ(std::string(formatUInt64(uint64_t(1) << 63, text, 2, true)), "-1" + std::string(63, '0'));
  EXPECT_STREQ(formatInt64Unsigned(-1, text, 10), "18446744073709551615");
  // Bases 1 and 37 lie just outside 2 to 36; the buffer must still end up as a valid empty string.
  EXPECT_STREQ(formatUInt64(7, text, 1), "");
  EXPECT_STREQ(formatUInt64(7, text, 37), "");
  EXPECT_EQ(formatUInt64(7, static_cast<char*>(nullptr), 10), nullptr);
}

template <typename T>
struct ParseRow {
  const char* text;
  // The greatest number of units to read, or -1 to go on to the terminator. A sign counts as one
  // of them.
  int32_t limit;
  T value;
  // The value is checked even when this is false: it then holds the digits read before the stop,
  // or the limit that was passed.
  bool valid;
};

// Runs the rows through both widths of a parser; the flag starts out wrong.
template <typename T, size_t N, typename Parse>
void checkParsing(const ParseRow<T> (&rows)[N], Parse parse) {
  for (const ParseRow<T>& row : rows) {
    SCOPED_TRACE(row.text);
    bool valid = !row.valid;
    EXPECT_EQ(parse(row.text, row.limit, &valid), row.value);
    EXPECT_EQ(valid, row.valid);
    valid = !row.valid;
    EXPECT_EQ(parse(widen(row.text).c_str(), row.limit, &valid), row.value);
    EXPECT_EQ(valid, row.valid);
  }
}

TEST(IntegerText, DecimalParsing) {
  // Overflow cannot be told from the number of digits: leading zeros make a valid text long, and
  // 20 digits may or may not fit. "123abc" gives 123 but is invalid, whereas a limit of 3 ends the
  // text before the letters and makes it valid.
  const ParseRow<uint64_t> rows[] = {
      {"0", -1, 0, true},
      {"18446744073709551615", -1, UINT64_MAX, true},
      {"18446744073709551616", -1, UINT64_MAX, false},        // overflow, no wrap to 0
      {"99999999999999999999", -1, UINT64_MAX, false},
      {"000000000000000000000000018446744073709551615", -1, UINT64_MAX, true},
      {"123abc", -1, 123, false},
      {"123abc", 3, 123, true},
      {"12345", 2, 12, true},
      {"", -1, 0, false},
      {"x1", -1, 0, false},
      {"1", 0, 0, false},
      {"-1", -1, 0, false},
      {"184467440737095516150", 20, UINT64_MAX, true},  // the limit keeps the extra digit out
  };
  checkParsing(rows, [](auto text, int32_t limit, bool* valid) { return parseDecimalU64(text, limit, valid); });
  // Limit and flag may both be left out.
  EXPECT_EQ(parseDecimalU64("42"), 42u);
  bool valid = true;
  EXPECT_EQ(parseDecimalU64(static_cast<const char*>(nullptr), -1, &valid), 0u);
  EXPECT_FALSE(valid);
}

TEST(IntegerText, SignedDecimalParsing) {
  // The negative side reaches one further, so 9223372036854775808 is valid with a minus and stops
  // at INT64_MAX without. The magnitude 18446744073709551617 is 2^64 + 1 and would wrap to 1,
  // giving a believable -1, if the overflow went unnoticed.
  const ParseRow<int64_t> rows[] = {
      {"-9223372036854775808", -1, INT64_MIN, true},
      {"9223372036854775807", -1, INT64_MAX, true},
      {"9223372036854775808", -1, INT64_MAX, false},
      {"-9223372036854775809", -1, INT64_MIN, false},
      {"-18446744073709551617", -1, INT64_MIN, false},
      {"-5", -1, -5, true},
      {"-", -1, 0, false},
      {"-5", 1, 0, false},
      {"--5", -1, 0, false},
      {"+5", -1, 0, false},
      {"-12x", 3, -12, true},
  };
  checkParsing(rows, [](auto text, int32_t limit, bool* valid) { return parseDecimalI64(text, limit, valid); });
}

TEST(IntegerText, HexParsing) {
  // Units that are no hex digits are skipped, so a braced or dashed text reads as one number:
  // "{12-ab:CD}" is 0x12ABCD. At least one digit is needed, which is why "xyz" is invalid.
  const ParseRow<uint64_t> rows[] = {
      {"ffffffffffffffff", -1, UINT64_MAX, true},
      {"1ffffffffffffffff", -1, UINT64_MAX, false},  // 65 bits: overflow, not wrapped
      {"00000000000000000000ABCDEF", -1, 0xABCDEF, true},
      {"{12-ab:CD}", -1, 0x12ABCD, true},
      {"0x1F", -1, 0x1F, true},  // the 'x' is skipped like any other unit
      {"abcdef", 3, 0xABC, true},
      {"xyz", -1, 0, false},
      {"", -1, 0, false},
  };
  checkParsing(rows, [](auto text, int32_t limit, bool* valid) { return parseHexU64(text, limit, valid); });
}

// ---------------------------------------------------------------------------

TEST(SizeText, Table) {
  // Two decimals are kept below 10 and one from there on, cut off and not rounded: 1035 bytes are
  // 1.0107 KB and print as 1.01, and 1048575 bytes stay at 1023.9KB instead of becoming 1024KB. A
  // fraction of zeros is dropped altogether, but 1.50 keeps its last zero.
  struct Row {
    uint64_t bytes;
    const char* text;
  } rows[] = {
      {0, "0B"},
      {1, "1B"},
      {1023, "1023B"},
      {1024, "1KB"},
      {1025, "1KB"},  // 0.0009 KB truncates to nothing
      {1035, "1.01KB"},
      {1536, "1.50KB"},
      {10240 + 512, "10.5KB"},
      {1048575, "1023.9KB"},
      {uint64_t(1) << 20, "1MB"},
      {uint64_t(1) << 30, "1GB"},
      {(uint64_t(1) << 40) * 5 / 4, "1.25TB"},
      {uint64_t(1) << 50, "1PB"},
      {uint64_t(1) << 60, "1EB"},
      {(uint64_t(1) << 61) + (uint64_t(1) << 59), "2.50EB"},
      {uint64_t(1) << 63, "8EB"},
      {UINT64_MAX, "15.9EB"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    expectBothWidths([&](auto* buffer, int32_t size) { return formatSizeText(row.bytes, buffer, size); },
                     row.text);
  }
}

TEST(SizeText, SignedCutAndNames) {
  char text[32];
  EXPECT_EQ(formatSizeTextSigned(-1536, text, 32), 7);
  EXPECT_STREQ(text, "-1.50KB");
  // The magnitude of INT64_MIN, 2^63, does not fit an int64_t; it must still come out as 8EB.
  EXPECT_EQ(formatSizeTextSigned(INT64_MIN, text, 32), 4);
  EXPECT_STREQ(text, "-8EB");
  EXPECT_EQ(formatSizeTextSigned(1536, text, 32), 6);
  EXPECT_STREQ(text, "1.50KB");

  // Unlike formatTimestamp, this cuts the text to fit: a size of 4 keeps three units and the
  // terminator, and the return value is the length actually written.
  EXPECT_EQ(formatSizeText(1536, text, 4), 3);
  EXPECT_STREQ(text, "1.5");
  text[0] = 'x';
  // With no room even for a terminator, the buffer must not be touched.
  EXPECT_EQ(formatSizeText(1536, text, 0), 0);
  EXPECT_EQ(text[0], 'x');

  // The callback gets the unit's index, 0 for bytes and 1 for KB, and a null result falls back to
  // the built-in name, as the 5-byte case shows.
  auto names = [](int32_t unit) -> const char* { return unit == 1 ? " KiB" : nullptr; };
  EXPECT_EQ(formatSizeText(1536, text, 32, names), 8);
  EXPECT_STREQ(text, "1.50 KiB");
  EXPECT_EQ(formatSizeText(5, text, 32, names), 2);
  EXPECT_STREQ(text, "5B");
  wchar_t wide[32];
  auto wideNames = [](int32_t unit) -> const wchar_t* { return unit == 2 ? L"\x041C\x0411" : nullptr; };
  EXPECT_EQ(formatSizeText(3u << 20, wide, 32, wideNames), 3);
  EXPECT_STREQ(wide, L"3\x041C\x0411");
}

// ---------------------------------------------------------------------------

TEST(GrabFreeMemory, TakesAndReleases) {
  EXPECT_EQ(grabFreeMemory(0), 0u);
  size_t largest = 0;
  // From here until the release below, allocations may fail. The results are therefore only
  // stored, and the checks on them come after the memory has been given back, since reporting a
  // failure needs memory too.
  uint64_t held = grabFreeMemory(size_t(4) << 20, &largest);
  // An argument of 0 takes nothing and reports the total currently held.
  uint64_t reported = grabFreeMemory(0);
  // While the memory is held a large block cannot be had.
  void* probe = malloc(size_t(64) << 20);
  // The probe is expected to be null, and free accepts that. Its value is compared later without
  // being dereferenced.
  free(probe);
  EXPECT_EQ(grabFreeMemory(kGrabFreeMemoryRelease), 0u);
  EXPECT_EQ(grabFreeMemory(0), 0u);
  // The same size that must fail above has to succeed now, which shows that the release really
  // returned the memory.
  void* after = malloc(size_t(64) << 20);
  free(after);

  EXPECT_GT(held, uint64_t(256) << 20);
  EXPECT_EQ(reported, held);
  EXPECT_EQ(largest, size_t(64) << 20);
  EXPECT_EQ(probe, nullptr);
  EXPECT_NE(after, nullptr);
}

}  // namespace

TEST(ClampToYears, TimesOutsideTheYearsGoToTheirEdges) {
  // The six given fields, then the six expected ones. Both boundary years belong to the range, so
  // their first and last seconds come back unchanged.
  struct Case {
    int32_t year, month, day, hour, minute, second;
    int32_t wantYear, wantMonth, wantDay, wantHour, wantMinute, wantSecond;
  };
  const Case cases[] = {
      {1979, 12, 31, 23, 59, 59, 1980, 1, 1, 0, 0, 0},      // just before: the first instant
      {1601, 1, 1, 0, 0, 0, 1980, 1, 1, 0, 0, 0},
      {1980, 1, 1, 0, 0, 0, 1980, 1, 1, 0, 0, 0},            // the edges themselves stay
      {2107, 12, 31, 23, 59, 59, 2107, 12, 31, 23, 59, 59},
      {2000, 2, 29, 12, 30, 15, 2000, 2, 29, 12, 30, 15},    // inside: unchanged
      {2108, 1, 1, 0, 0, 0, 2107, 12, 31, 23, 59, 59},       // just after: the last second
      {30000, 6, 15, 8, 0, 0, 2107, 12, 31, 23, 59, 59},
  };
  for (const Case& c : cases) {
    CADateTime time;
    time.year = c.year;
    time.month = c.month;
    time.day = c.day;
    time.hour = c.hour;
    time.minute = c.minute;
    time.second = c.second;
    // A nonzero part below the second, to tell a time that was kept from one that was replaced. A
    // replaced time has 0 here, even at the upper edge, which is 23:59:59 exactly and not the last
    // millisecond.
    time.millisecond = 7;
    CADateTime got = clampToYears(time, 1980, 2107);
    EXPECT_EQ(got.year, c.wantYear) << c.year;
    EXPECT_EQ(got.month, c.wantMonth) << c.year;
    EXPECT_EQ(got.day, c.wantDay) << c.year;
    EXPECT_EQ(got.hour, c.wantHour) << c.year;
    EXPECT_EQ(got.minute, c.wantMinute) << c.year;
    EXPECT_EQ(got.second, c.wantSecond) << c.year;
    // Only a time inside keeps its parts below the second.
    EXPECT_EQ(got.millisecond, c.year >= 1980 && c.year <= 2107 ? 7 : 0) << c.year;
  }
}

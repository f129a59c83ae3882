// Recorder-output text tools in both widths: the pattern classes, negation,
// captures, shortest runs and the greedy last class on lines as the recorder
// program prints them (each beside a near miss), a cross-check of generated
// patterns against the standard library's ECMAScript regex engine, the table
// matcher, the splitter, long lines, and heaps that fail. The program is
// linked with the failing heap.
#include "base/textpattern.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <random>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "support/failing_heap.h"
#include "support/text_units.h"

namespace {

// Pieces as readable text (failure messages show the whole list).
template <class C>
std::vector<std::string> piecesShown(const TextPieceList<C>& list) {
  std::vector<std::string> out;
  for (unsigned i = 0; i < list.getCount(); ++i)
    out.push_back(shown(list.at(i)->text, size_t(list.at(i)->length)));
  return out;
}
std::vector<std::string> expectedShown(const std::vector<std::string_view>& pieces) {
  std::vector<std::string> out;
  for (std::string_view p : pieces) out.push_back(shown(p));
  return out;
}

template <class C>
BasicTextPiece<C> pieceOf(const std::basic_string<C>& text) {
  return {text.c_str(), int32_t(text.size())};
}

template <class C>
class TextPatternBothWidths : public ::testing::Test {};
using Widths = ::testing::Types<char, wchar_t>;
TYPED_TEST_SUITE(TextPatternBothWidths, Widths);

struct MatchCase {
  std::string_view pattern;
  std::string_view text;
  bool matches;
  std::vector<std::string_view> captures;
};

// Patterns are written with the class units as escapes; a literal that starts
// with a hexadecimal digit is split off so that the escape stays one unit.
const std::vector<MatchCase> matchCases = {
    // Class 1: any unit, at least one.
    {"\x01" "error", "cdrecord: Input/output error. test unit ready: scsi sendcmd: no error",
     true, {}},
    {"\x01" "error", "an error", true, {}},
    {"\x01" "error", "error...", false, {}},
    {"\x01" "error", "error: no medium found", false, {}},
    {"\x11" ":", "Vendor_info    : 'HL-DT-ST'", true, {"Vendor_info    "}},
    {"\x11" ":", ":abc", false, {}},
    {"\x11", "anything at all", true, {"anything at all"}},
    // Class 2: white space run.
    {"Vendor_info" "\x02" ":", "Vendor_info    : 'HL-DT-ST'", true, {}},
    {"Vendor_info" "\x02" ":", "Vendor_info: 'HL-DT-ST'", false, {}},
    {"\x12" "x", " \t\r\nx", true, {" \t\r\n"}},
    {"\x12", "  \tab", true, {"  \t"}},
    {"\x02", "\v\f", false, {}},
    // Class 3: decimal digits.
    {"\x13", "128k", true, {"128"}},
    {"\x13", "k128", false, {}},
    {"\x13" "," "\x13", "0,11702", true, {"0", "11702"}},
    {"\x13" "," "\x13", "0 ,11702", false, {}},
    // Class 4: ASCII letters and digits.
    {"\x14", "Ab9_x", true, {"Ab9"}},
    {"\x14", "_Ab9", false, {}},
    {"\x14", "\xE4" "bc", false, {}},
    // Class 5: hexadecimal digits.
    {"0x" "\x15", "0x1aF9g", true, {"1aF9"}},
    {"0x" "\x15", "0xg1", false, {}},
    // Class 6: optional white space; present it takes at least one unit.
    {"a" "\x16" "b", "abc", true, {""}},
    {"a" "\x16" "b", "a  b", true, {"  "}},
    {"a" "\x16" "b", "a  c", false, {}},
    {"a" "\x16", "a \tz", true, {" \t"}},
    {"\x16" "x", "xz", true, {""}},
    {"\x06" "x", " x", true, {}},
    {"\x06" " x", "  x", true, {}},
    {"\x06" " x", " x!", false, {}},  // a present run takes the blank the literal needed
    // A text shorter than the pattern never matches, not even when the
    // pattern's classes could all match nothing.
    {"a" "\x06", "a", false, {}},
    {"a" "\x06", "ab", true, {}},
    {"\x16" "x", "x", false, {}},
    {"ATIP", "ATI", false, {}},
    // Negation (bit 3).
    {"\x1b", "abc1", true, {"abc"}},
    {"\x1b", "1abc", false, {}},
    {"\x1a" ":", "abc:", true, {"abc"}},
    {"\x1a" ":", "ab c:", false, {}},
    {"\x09", "abc", false, {}},  // negated "any" (the tab unit) matches nothing
    {"\x09", "\t", false, {}},
    {"\x1c", "-- x", true, {"-- "}},
    {"\x1d", "xyz1", true, {"xyz"}},
    {"\x1e" " ", "ab c", true, {"ab"}},
    {"\x1e" " x", " x.", true, {""}},
    // Shortest runs, greedy last class, captures of failed attempts dropped.
    {"\x11" "," "\x11", "a,b,c", true, {"a", "b,c"}},
    {"\x11" ":" "\x13", "a:b:12", true, {"a:b", "12"}},
    {"\x01" "(" "\x13" ")", "x (12 (3)", true, {"3"}},
    {"\x11" "(" "\x13" ")", "x (12 (3)", true, {"x (12 ", "3"}},
    // Literals: case-sensitive; units below 0x20 that are no class, and units
    // 0x80 and above, match themselves.
    {"ATIP", "ATIP info from disk:", true, {}},
    {"ATIP", "atip info from disk:", false, {}},
    {"\x07\x08\x0f\x10\x17\x18\x1f", "\x07\x08\x0f\x10\x17\x18\x1f!", true, {}},
    {"\x07", "a", false, {}},
    {"\x10", "\x11", false, {}},
    {"\x1f", " ", false, {}},
    {"\xE4", "\xE4", true, {}},
    {"\x93", "\x93" "5", true, {}},
    {"\x93", "5", false, {}},
    {"\x81", "a", false, {}},
    // The recorder program's lines.
    {"\x02\x13" "," "\x13" "," "\x13\x01" "CD-ROM",
     "\t1,0,0\t  100) 'HL-DT-ST' 'DVDRAM GSA-4167B' 'DL11' Removable CD-ROM", true,
     {"1", "0", "0"}},
    {"\x02\x13" "," "\x13" "," "\x13\x01" "CD-ROM",
     "\t0,12,3\t  12) 'ATAPI   ' 'CD-ROM 52X      ' '1.0 ' Removable CD-ROM", true,
     {"0", "12", "3"}},
    {"\x02\x13" "," "\x13" "," "\x13\x01" "CD-ROM", "\t1,1,0\t  101) *", false, {}},
    {"\x02\x13" "," "\x13" "," "\x13\x01" "CD-ROM", "scsibus1:", false, {}},
    {"Vendor_info" "\x02" ":" "\x02" "'" "\x11" "'", "Vendor_info    : 'HL-DT-ST'", true,
     {"HL-DT-ST"}},
    {"Vendor_info" "\x02" ":" "\x02" "'" "\x11" "'", "Vendor_info    : HL-DT-ST", false, {}},
    {"Vendor_info" "\x02" ":" "\x02" "'" "\x11" "'", "Vendor_info    : 'A'B'", true, {"A"}},
    {"Identifikation" "\x02" ":" "\x02" "'" "\x11" "'",
     "Identifikation : 'DVDRAM GSA-4167B'", true, {"DVDRAM GSA-4167B"}},
    {"Revision" "\x02" ":" "\x02" "'" "\x11" "'", "Revision       : 'DL11'", true, {"DL11"}},
    {"Revision" "\x02" ":" "\x02" "'" "\x11" "'", "Revision       : ''", false, {}},
    {"\x01" "Does write CD-RW media", "  Does write CD-RW media", true, {}},
    {"\x01" "Does write CD-RW media", "  Does read CD-RW media", false, {}},
    {"\x01" "Maximum write speed:" "\x02\x13" " kB/s",
     "  Maximum write speed:  8467 kB/s (CD  48x, DVD  6x)", true, {"8467"}},
    {"\x01" "Maximum write speed:" "\x02\x13" " kB/s",
     "  Maximum read  speed:  7056 kB/s (CD  40x, DVD  5x)", false, {}},
    {"\x01" "ATIP start of lead out: " "\x13",
     "  ATIP start of lead out: 359849 (79:59/74)", true, {"359849"}},
    {"book type:" "\x11", "book type:       DVD-R, Version 5 (5.0)", true,
     {"       DVD-R, Version 5 (5.0)"}},
    {"layer type:" "\x01" "(" "\x13" ")", "layer type:      recordable layer(s) (2)", true,
     {"2"}},
    {"layer type:" "\x01" "(" "\x13" ")", "layer type:      recordable layer(s)", false, {}},
    {"rzone size:" "\x02\x13", "rzone size:         2295104", true, {"2295104"}},
    {"rzone size:" "\x02\x13", "rzone size:2295104", false, {}},
    {"\x01" "looks like a buffer underrun",
     "cdrecord: The current problem looks like a buffer underrun.", true, {}},
    {"\x01" "looks like a buffer underrun", "looks like a buffer underrun.", false, {}},
    {"\x01" "Track " "\x03" " has unknown length",
     "cdrecord: Track 01 has unknown length.", true, {}},
    {"Starting to write CD/DVD at speed " "\x13",
     "Starting to write CD/DVD at speed  48.0 in real TAO mode for single session.", false,
     {}},
    {"Starting to write CD/DVD at speed " "\x13",
     "Starting to write CD/DVD at speed 48.0 in real TAO mode for single session.", true,
     {"48"}},
    {"\x01" "Operation starts", "Operation starts.", false, {}},
    {"\x01" "Operation starts", "Last chance to quit, starting real write in 0 seconds. "
                                "Operation starts.", true, {}},
    // Empty pattern and empty text.
    {"", "", true, {}},
    {"", "anything", true, {}},
    {"\x06", "", false, {}},
    {"a", "", false, {}},
};

template <class C>
void checkMatch(const MatchCase& c, const std::basic_string<C>& pattern,
                const std::basic_string<C>& text) {
  std::string label = "pattern \"" + shown(c.pattern) + "\" text \"" + shown(c.text) + "\"";
  TextPieceList<C> captures;
  // Text pieces with the length field and NUL-terminated ones alike.
  for (bool terminated : {false, true}) {
    BasicTextPiece<C> textPiece{text.c_str(), terminated ? -1 : int32_t(text.size())};
    BasicTextPiece<C> patternPiece{pattern.c_str(), terminated ? -1 : int32_t(pattern.size())};
    bool matched = matchPatternFresh(captures, textPiece, patternPiece);
    EXPECT_EQ(matched, c.matches) << label << (terminated ? " (terminated)" : "");
    if (!c.matches) {
      EXPECT_EQ(captures.getCount(), 0u) << label;
      continue;
    }
    EXPECT_EQ(piecesShown(captures), expectedShown(c.captures)) << label;
    for (unsigned i = 0; i < captures.getCount(); ++i) {
      const BasicTextPiece<C>& piece = *captures.at(i);
      EXPECT_TRUE(piece.text >= text.c_str() &&
                  piece.text + piece.length <= text.c_str() + text.size())
          << label << ": capture " << i << " does not point into the text";
    }
  }
}

TYPED_TEST(TextPatternBothWidths, MatchTable) {
  using C = TypeParam;
  for (const MatchCase& c : matchCases) checkMatch<C>(c, units<C>(c.pattern), units<C>(c.text));
}

// The literal units 0x00-0x1F that are no class, each against itself and a
// neighbour.
TYPED_TEST(TextPatternBothWidths, LiteralControlUnits) {
  using C = TypeParam;
  TextPieceList<C> captures;
  for (unsigned u = 1; u < 0x20; ++u) {
    unsigned cls = u & 7;
    if (cls >= 1 && cls <= 6) continue;
    std::basic_string<C> pattern = {C(u), C('x')};
    std::basic_string<C> same = {C(u), C('x'), C('y')};
    std::basic_string<C> other = {C(u ^ 1), C('x'), C('y')};
    EXPECT_TRUE(matchPatternFresh(captures, pieceOf(same), pieceOf(pattern))) << u;
    EXPECT_FALSE(matchPatternFresh(captures, pieceOf(other), pieceOf(pattern))) << u;
  }
  // With an explicit length, a NUL unit in the pattern is a literal too.
  std::basic_string<C> pattern = units<C>(std::string_view("a\0b", 3));
  EXPECT_TRUE(matchPatternFresh(captures, pieceOf(units<C>(std::string_view("a\0bc", 4))),
                                pieceOf(pattern)));
  EXPECT_FALSE(matchPatternFresh(captures, pieceOf(units<C>("a bc")), pieceOf(pattern)));
}

// UTF-16 units above 0xFF are literals even when their low byte is a class
// unit, and never belong to a class.
TEST(TextPatternWide, UnitsAboveEightBits) {
  TextPieceList<wchar_t> captures;
  std::wstring digitCapture = {wchar_t(0x0113)};
  EXPECT_FALSE(matchPatternFresh(captures, pieceOf(std::wstring(L"5")), pieceOf(digitCapture)));
  EXPECT_TRUE(matchPatternFresh(captures, pieceOf(std::wstring(L"\x0113" L"5")),
                                pieceOf(digitCapture)));
  EXPECT_EQ(captures.getCount(), 0u);
  std::wstring letters = {wchar_t(0x14)};
  ASSERT_TRUE(matchPatternFresh(captures, pieceOf(std::wstring(L"ab\x00E9z")), pieceOf(letters)));
  ASSERT_EQ(captures.getCount(), 1u);
  EXPECT_EQ(captures.at(0)->length, 2);
  std::wstring space = {wchar_t(0x12)};
  // U+3000 (ideographic space) is no white space here; only the four units are.
  EXPECT_FALSE(matchPatternFresh(captures, pieceOf(std::wstring(L"\x3000")), pieceOf(space)));
}

// Captures are appended after what the list holds; a failed match leaves the
// list as it was; the fresh form empties it first.
TYPED_TEST(TextPatternBothWidths, CapturesAppendAndRestore) {
  using C = TypeParam;
  std::basic_string<C> line = units<C>("rzone size:         2295104");
  std::basic_string<C> miss = units<C>("rzone size:2295104");
  std::basic_string<C> pattern = units<C>("rzone size:" "\x02\x13");
  std::basic_string<C> earlier = units<C>("earlier");
  TextPieceList<C> captures;
  ASSERT_TRUE(captures.append({earlier.c_str(), 7}));
  EXPECT_FALSE(matchPattern(captures, pieceOf(miss), pieceOf(pattern)));
  EXPECT_EQ(piecesShown(captures), expectedShown({"earlier"}));
  EXPECT_TRUE(matchPattern(captures, pieceOf(line), pieceOf(pattern)));
  EXPECT_EQ(piecesShown(captures), expectedShown({"earlier", "2295104"}));
  EXPECT_TRUE(matchPatternFresh(captures, pieceOf(line), pieceOf(pattern)));
  EXPECT_EQ(piecesShown(captures), expectedShown({"2295104"}));
  EXPECT_FALSE(matchPatternFresh(captures, pieceOf(miss), pieceOf(pattern)));
  EXPECT_EQ(captures.getCount(), 0u);
}

// Null texts and patterns, and length fields shorter than the text.
TYPED_TEST(TextPatternBothWidths, PieceLengths) {
  using C = TypeParam;
  TextPieceList<C> captures;
  std::basic_string<C> digits = units<C>("\x13");
  std::basic_string<C> text = units<C>("128k");
  BasicTextPiece<C> nullPiece{nullptr, 5};
  EXPECT_EQ(nullPiece.size(), 0);
  EXPECT_EQ((BasicTextPiece<C>{text.c_str(), -1}).size(), 4);
  EXPECT_EQ((BasicTextPiece<C>{text.c_str(), 2}).size(), 2);
  EXPECT_EQ((BasicTextPiece<C>{text.c_str(), -7}).size(), 0);

  EXPECT_FALSE(matchPatternFresh(captures, nullPiece, pieceOf(digits)));
  EXPECT_TRUE(matchPatternFresh(captures, nullPiece, BasicTextPiece<C>{nullptr, -1}));
  EXPECT_TRUE(matchPatternFresh(captures, pieceOf(text), BasicTextPiece<C>{nullptr, -1}));
  ASSERT_TRUE(matchPatternFresh(captures, BasicTextPiece<C>{text.c_str(), 2}, pieceOf(digits)));
  EXPECT_EQ(piecesShown(captures), expectedShown({"12"}));

  // The length field of the text ends it, NUL or not.
  std::basic_string<C> error = units<C>("\x01" "error");
  std::basic_string<C> line = units<C>("an error");
  EXPECT_FALSE(matchPatternFresh(captures, BasicTextPiece<C>{line.c_str(), 7}, pieceOf(error)));
  EXPECT_TRUE(matchPatternFresh(captures, BasicTextPiece<C>{line.c_str(), 8}, pieceOf(error)));
  // And the pattern's length field ends the pattern.
  std::basic_string<C> atip = units<C>("ATIPX");
  std::basic_string<C> atipLine = units<C>("ATIP info from disk:");
  EXPECT_TRUE(matchPatternFresh(captures, pieceOf(atipLine), BasicTextPiece<C>{atip.c_str(), 4}));
  EXPECT_FALSE(matchPatternFresh(captures, pieceOf(atipLine), pieceOf(atip)));
}

// --- Cross-check against std::regex ---
//
// A class run that is not last is a lazy quantifier, the last one a greedy
// one, and the optional class is "a lazy run or nothing when no white space
// follows"; ECMAScript backtracking then finds the same match and captures.
// The length rule is applied on top.

const char* classSet(unsigned cls, bool negated) {
  static const char* const sets[7][2] = {
      {"", ""},
      {"[\\x00-\\x7f]", "[^\\x00-\\x7f]"},  // the generated texts are ASCII
      {"[\\t\\n\\r ]", "[^\\t\\n\\r ]"},
      {"[0-9]", "[^0-9]"},
      {"[0-9A-Za-z]", "[^0-9A-Za-z]"},
      {"[0-9A-Fa-f]", "[^0-9A-Fa-f]"},
      {"[\\t\\n\\r ]", "[^\\t\\n\\r ]"},
  };
  return sets[cls][negated ? 1 : 0];
}

std::string regexFor(std::string_view pattern) {
  std::string re;
  for (size_t i = 0; i < pattern.size(); ++i) {
    unsigned p = static_cast<unsigned char>(pattern[i]);
    unsigned cls = p & 7;
    bool last = i + 1 == pattern.size();
    if (p >= 0x20 || cls == 0 || cls == 7) {
      char escaped[8];
      snprintf(escaped, sizeof escaped, "\\x%02x", p);
      re += escaped;
      continue;
    }
    std::string set = classSet(cls, (p & 8) != 0);
    std::string run = set + (last ? "+" : "+?");
    if (cls == 6) run = "(?:" + run + "|(?!" + set + "))";
    re += (p & 0x10) ? "(" + run + ")" : "(?:" + run + ")";
  }
  return re;
}

template <class C>
void crossCheck(uint32_t seed, int cases) {
  const char patternUnits[] = {'a', '1', 'F', ' ', ','};
  const char textUnits[] = {'a', '1', 'F', 'g', ' ', '\t', ',', '-'};
  std::mt19937 random(seed);
  TextPieceList<C> captures;
  int matches = 0, captured = 0;
  for (int n = 0; n < cases; ++n) {
    std::string pattern, text;
    int patternLength = 1 + int(random() % 5);
    for (int i = 0; i < patternLength; ++i) {
      if (random() % 3 == 0) {
        pattern.push_back(patternUnits[random() % sizeof patternUnits]);
      } else {
        unsigned unit = 1 + random() % 6;
        if (random() % 4 == 0) unit |= 0x08;
        if (random() % 2 == 0) unit |= 0x10;
        pattern.push_back(char(unit));
      }
    }
    int textLength = int(random() % 10);
    for (int i = 0; i < textLength; ++i) text.push_back(textUnits[random() % sizeof textUnits]);

    std::basic_string<C> wideText = units<C>(text);
    std::basic_string<C> widePattern = units<C>(pattern);
    std::basic_regex<C> re(units<C>(regexFor(pattern)), std::regex_constants::ECMAScript);
    std::match_results<typename std::basic_string<C>::const_iterator> found;
    bool expected = std::regex_search(wideText.cbegin(), wideText.cend(), found, re,
                                      std::regex_constants::match_continuous) &&
                    text.size() >= pattern.size();
    bool matched = matchPatternFresh(captures, pieceOf(wideText), pieceOf(widePattern));
    std::string label = "pattern \"" + shown(pattern) + "\" text \"" + shown(text) + "\"";
    ASSERT_EQ(matched, expected) << label;
    if (!matched) continue;
    ++matches;
    if (captures.getCount() != 0) ++captured;
    ASSERT_EQ(captures.getCount() + 1, found.size()) << label;
    for (unsigned i = 0; i < captures.getCount(); ++i) {
      EXPECT_EQ(captures.at(i)->text - wideText.c_str(), found.position(i + 1)) << label;
      EXPECT_EQ(captures.at(i)->length, found.length(i + 1)) << label;
    }
  }
  // The generator must give matches with captures often enough to say something.
  printf("%d of %d generated cases match, %d of them with captures\n", matches, cases, captured);
  EXPECT_GT(captured, cases / 20);
  EXPECT_LT(matches, cases * 9 / 10);
}

TYPED_TEST(TextPatternBothWidths, AgreesWithRegexEngine) {
  crossCheck<TypeParam>(20240611, 6000);
}

// The recursion depth follows the pattern, not the line: runs over a line of
// a mebibyte stay within the stack.
TYPED_TEST(TextPatternBothWidths, LongLines) {
  using C = TypeParam;
  TextPieceList<C> captures;
  std::basic_string<C> line(1 << 20, C('x'));
  line += units<C>(" The current problem looks like a buffer underrun.");
  std::basic_string<C> underrun = units<C>("\x01" "looks like a buffer underrun");
  EXPECT_TRUE(matchPatternFresh(captures, pieceOf(line), pieceOf(underrun)));
  std::basic_string<C> captured = units<C>("\x11" "looks like a buffer underrun");
  ASSERT_TRUE(matchPatternFresh(captures, pieceOf(line), pieceOf(captured)));
  ASSERT_EQ(captures.getCount(), 1u);
  EXPECT_EQ(captures.at(0)->length, (1 << 20) + 21);

  std::basic_string<C> blanks(1 << 20, C(' '));
  std::basic_string<C> scan = units<C>("\x02\x13" "," "\x13" "," "\x13\x01" "CD-ROM");
  EXPECT_FALSE(matchPatternFresh(captures, pieceOf(blanks), pieceOf(scan)));
  std::basic_string<C> digits(1 << 20, C('7'));
  std::basic_string<C> number = units<C>("\x13" "k");
  EXPECT_FALSE(matchPatternFresh(captures, pieceOf(digits), pieceOf(number)));
  EXPECT_EQ(captures.getCount(), 0u);
}

// --- Table matcher ---

template <class C>
struct WideTable {
  std::vector<std::basic_string<C>> patterns;
  std::vector<PatternEntry<C>> entries;
  WideTable(std::initializer_list<std::pair<std::string_view, uint32_t>> rows) {
    patterns.reserve(rows.size());
    for (const auto& row : rows) {
      patterns.push_back(units<C>(row.first));
      entries.push_back({patterns.back().c_str(), row.second});
    }
  }
};

template <class C>
struct WideLines {
  std::vector<std::basic_string<C>> texts;
  TextPieceList<C> list;
  WideLines(std::initializer_list<std::string_view> lines) {
    texts.reserve(lines.size());
    for (std::string_view line : lines) {
      texts.push_back(units<C>(line));
      EXPECT_TRUE(list.append(pieceOf(texts.back())));
    }
  }
};

TYPED_TEST(TextPatternBothWidths, MatchLinesFlags) {
  using C = TypeParam;
  WideTable<C> capabilities = {
      {"\x01" "Does write CD-R media", 0x010},   {"\x01" "Does write CD-RW media", 0x020},
      {"\x01" "Does write DVD-R media", 0x040},  {"\x01" "Does write DVD-RAM media", 0x080},
      {"\x01" "Does write DVD-ROM media", 0x100},
  };
  WideLines<C> prcap = {
      "Vendor_info    : 'HL-DT-ST'",
      "Drive capabilities, per MMC-3 page 2A:",
      "  Does read CD-R media",
      "  Does write CD-R media",
      "  Does read CD-RW media",
      "  Does write CD-RW media",
      "  Does read DVD-ROM media",
      "  Does read DVD-R media",
      "  Does write DVD-R media",
      "  Does read DVD-RAM media",
      "  Does not write DVD-RAM media",
      "  Does write CD-R media",
  };
  const uint32_t count = uint32_t(capabilities.entries.size());
  EXPECT_EQ(matchLinesFlags(prcap.list, capabilities.entries.data(), count), 0x070u);
  EXPECT_EQ(matchLinesFlags(prcap.list, capabilities.entries.data(), 2), 0x030u);
  EXPECT_EQ(matchLinesFlags(prcap.list, capabilities.entries.data(), 0), 0u);
  EXPECT_EQ(matchLinesFlags(prcap.list, static_cast<const PatternEntry<C>*>(nullptr), 3), 0u);
  WideLines<C> none = {};
  EXPECT_EQ(matchLinesFlags(none.list, capabilities.entries.data(), count), 0u);

  WideTable<C> errors = {{"\x01" "error", 0x1}, {":-(", 0x2}};
  WideLines<C> good = {"Track 01: Total bytes read/written: 1048576/1048576 (512 sectors).",
                       "Fixating...", "Fixating time:   14.071s"};
  WideLines<C> failed = {"Starting to write CD/DVD at speed 48.0 in real TAO mode.",
                         ":-( unable to read medium status",
                         "cdrecord: Input/output error. write_g1: scsi sendcmd: no error"};
  WideLines<C> sad = {"  :-( no error"};
  EXPECT_EQ(matchLinesFlags(good.list, errors.entries.data(), 2), 0u);
  EXPECT_EQ(matchLinesFlags(failed.list, errors.entries.data(), 2), 0x3u);
  EXPECT_EQ(matchLinesFlags(sad.list, errors.entries.data(), 2), 0x1u);

  // Captures of one entry do not disturb the next line or entry.
  WideTable<C> sessions = {{"\x13" "," "\x13", 0x02}, {"rzone size:" "\x02\x13", 0x04}};
  WideLines<C> msinfo = {"0,11702", "no number here"};
  EXPECT_EQ(matchLinesFlags(msinfo.list, sessions.entries.data(), 2), 0x02u);
  // An entry with a null pattern matches every line.
  WideTable<C> withNull = {{"never there", 0x40}};
  withNull.entries.push_back({nullptr, 0x80});
  EXPECT_EQ(matchLinesFlags(msinfo.list, withNull.entries.data(), 2), 0x80u);
}

// --- Splitter ---

struct SplitCase {
  std::string_view text;
  int32_t length;  // the piece's field: -1, or a count of units
  std::string_view delimiters;
  bool skipEmpty;
  std::vector<std::string_view> pieces;
};

const std::vector<SplitCase> splitCases = {
    {"a,b,c", -1, ",", false, {"a", "b", "c"}},
    {"a,b,c", -1, ",", true, {"a", "b", "c"}},
    {"a,,b", -1, ",", false, {"a", "", "b"}},
    {"a,,b", -1, ",", true, {"a", "b"}},
    {",a", -1, ",", false, {"", "a"}},
    {",a", -1, ",", true, {"a"}},
    {"a,", -1, ",", false, {"a"}},
    {"a,", -1, ",", true, {"a"}},
    {"a,,", -1, ",", false, {"a", ""}},
    {",,", -1, ",", false, {"", ""}},
    {",,", -1, ",", true, {}},
    {",", -1, ",", false, {""}},
    {",", -1, ",", true, {}},
    {"", -1, ",", false, {""}},
    {"", -1, ",", true, {""}},  // an empty text is one empty piece, skipEmpty or not
    {"abc", -1, ",", false, {"abc"}},
    {"abc", -1, ",", true, {"abc"}},
    {"a,b", -1, "", false, {"a,b"}},
    {"a,b", -1, "", true, {"a,b"}},
    {"", -1, "", true, {""}},
    {"a b;c,d", -1, ", ;", false, {"a", "b", "c", "d"}},
    {"a\r\nb\n\nc\r", -1, "\n\r", true, {"a", "b", "c"}},
    {"a\r\nb\n\nc\r", -1, "\n\r", false, {"a", "", "b", "", "c"}},
    {"a,b,c", 3, ",", false, {"a", "b"}},
    {"a,b,c", 4, ",", false, {"a", "b"}},
    {"a,b,c", 4, ",", true, {"a", "b"}},
    {"a,b,c", 0, ",", true, {""}},
    {{"a\0b,c", 5}, 5, ",", false, {{"a\0b", 3}, "c"}},
    {{"a\0b,c", 5}, -1, ",", false, {"a"}},
};

TYPED_TEST(TextPatternBothWidths, SplitTable) {
  using C = TypeParam;
  for (const SplitCase& c : splitCases) {
    std::basic_string<C> text = units<C>(c.text);
    std::basic_string<C> delimiters = units<C>(c.delimiters);
    std::string label = "\"" + shown(c.text) + "\" length " + std::to_string(c.length) +
                        " at \"" + shown(c.delimiters) + "\"" + (c.skipEmpty ? " skipping" : "");
    TextPieceList<C> out;
    ASSERT_TRUE(splitAtDelimitersFresh(out, BasicTextPiece<C>{text.c_str(), c.length},
                                       pieceOf(delimiters), c.skipEmpty))
        << label;
    EXPECT_EQ(piecesShown(out), expectedShown(c.pieces)) << label;
    // Every piece points into the text, in order, and never crosses the end.
    const C* previous = text.c_str();
    for (unsigned i = 0; i < out.getCount(); ++i) {
      const BasicTextPiece<C>& piece = *out.at(i);
      EXPECT_TRUE(piece.text >= previous && piece.text + piece.length <= text.c_str() + text.size())
          << label << ": piece " << i;
      previous = piece.text + piece.length;
    }
  }
}

TYPED_TEST(TextPatternBothWidths, SplitNullsAndAppending) {
  using C = TypeParam;
  std::basic_string<C> comma = units<C>(",");
  TextPieceList<C> out;
  // A null text counts as empty: one empty piece.
  for (int32_t length : {0, -1, 5}) {
    ASSERT_TRUE(splitAtDelimitersFresh(out, BasicTextPiece<C>{nullptr, length}, pieceOf(comma),
                                       true));
    ASSERT_EQ(out.getCount(), 1u) << length;
    EXPECT_EQ(out.at(0)->length, 0);
  }
  // A null delimiter set is an empty one.
  std::basic_string<C> text = units<C>("a,b");
  ASSERT_TRUE(splitAtDelimitersFresh(out, pieceOf(text), BasicTextPiece<C>{nullptr, -1}, false));
  EXPECT_EQ(piecesShown(out), expectedShown({"a,b"}));
  // A NUL in a delimiter set with a length field cuts.
  std::basic_string<C> withNul = units<C>(std::string_view("a\0b", 3));
  std::basic_string<C> nul(1, C(0));
  ASSERT_TRUE(splitAtDelimitersFresh(out, pieceOf(withNul), pieceOf(nul), false));
  EXPECT_EQ(piecesShown(out), expectedShown({"a", "b"}));
  // The plain form appends; the fresh form starts over.
  ASSERT_TRUE(splitAtDelimiters(out, pieceOf(text), pieceOf(comma), false));
  EXPECT_EQ(piecesShown(out), expectedShown({"a", "b", "a", "b"}));
  ASSERT_TRUE(splitAtDelimitersFresh(out, pieceOf(text), pieceOf(comma), false));
  EXPECT_EQ(piecesShown(out), expectedShown({"a", "b"}));
}

TYPED_TEST(TextPatternBothWidths, SplitLines) {
  using C = TypeParam;
  std::basic_string<C> output = units<C>(
      "Cdrecord-Clone 2.01.01a03-dvd (i686-pc-mingw32)\r\n"
      "scsibus1:\r\n"
      "\t1,0,0\t  100) 'HL-DT-ST' 'DVDRAM GSA-4167B' 'DL11' Removable CD-ROM\r\n"
      "\t1,1,0\t  101) *\n"
      "\n\r\r"
      "last line without a break");
  TextPieceList<C> lines;
  ASSERT_TRUE(splitLines(lines, BasicTextPiece<C>{output.c_str(), -1}));
  EXPECT_EQ(piecesShown(lines),
            expectedShown({"Cdrecord-Clone 2.01.01a03-dvd (i686-pc-mingw32)", "scsibus1:",
                           "\t1,0,0\t  100) 'HL-DT-ST' 'DVDRAM GSA-4167B' 'DL11' Removable CD-ROM",
                           "\t1,1,0\t  101) *", "last line without a break"}));
  // Lines only: nothing; the empty output: one empty line.
  std::basic_string<C> breaks = units<C>("\r\n\n\r");
  ASSERT_TRUE(splitLines(lines, pieceOf(breaks)));
  EXPECT_EQ(lines.getCount(), 5u);
  std::basic_string<C> empty;
  TextPieceList<C> none;
  ASSERT_TRUE(splitLines(none, pieceOf(empty)));
  ASSERT_EQ(none.getCount(), 1u);
  EXPECT_EQ(none.at(0)->length, 0);

  // The scan: lines split from the output, then matched one by one.
  std::basic_string<C> scan = units<C>("\x02\x13" "," "\x13" "," "\x13\x01" "CD-ROM");
  TextPieceList<C> captures;
  int devices = 0;
  for (unsigned i = 0; i < 5; ++i) {
    if (!matchPatternFresh(captures, *lines.at(i), pieceOf(scan))) continue;
    ++devices;
    EXPECT_EQ(piecesShown(captures), expectedShown({"1", "0", "0"}));
  }
  EXPECT_EQ(devices, 1);
}

// --- Heaps that fail ---

TYPED_TEST(TextPatternBothWidths, ListsThatCannotGrow) {
  using C = TypeParam;
  std::basic_string<C> line = units<C>("\t1,0,0\t  100) 'HL-DT-ST' 'DVDRAM GSA-4167B' 'DL11' "
                                       "Removable CD-ROM");
  std::basic_string<C> scan = units<C>("\x02\x13" "," "\x13" "," "\x13\x01" "CD-ROM");
  std::basic_string<C> plain = units<C>("\x02\x03" "," "\x03" "," "\x03\x01" "CD-ROM");
  std::basic_string<C> text = units<C>("a,b,c");
  std::basic_string<C> comma = units<C>(",");
  TextPieceList<C> captures;
  TextPieceList<C> roomForOne(1);
  TextPieceList<C> pieces;
  bool capturing, notCapturing, secondCapture, split;
  {
    failing_heap::FailingAllocations noHeap;
    capturing = matchPattern(captures, pieceOf(line), pieceOf(scan));
    notCapturing = matchPattern(captures, pieceOf(line), pieceOf(plain));
    secondCapture = matchPattern(roomForOne, pieceOf(line), pieceOf(scan));
    split = splitAtDelimiters(pieces, pieceOf(text), pieceOf(comma), false);
  }
  EXPECT_FALSE(capturing);
  EXPECT_TRUE(notCapturing);
  EXPECT_EQ(captures.getCount(), 0u);
  EXPECT_FALSE(secondCapture);
  EXPECT_EQ(roomForOne.getCount(), 0u);
  EXPECT_FALSE(split);
  EXPECT_EQ(pieces.getCount(), 0u);

  // A list with room for one piece: the split fails at the second and takes
  // the first back.
  TextPieceList<C> one(1);
  {
    failing_heap::FailingAllocations noHeap;
    split = splitAtDelimiters(one, pieceOf(text), pieceOf(comma), false);
  }
  EXPECT_FALSE(split);
  EXPECT_EQ(one.getCount(), 0u);
}

}  // namespace

// The UTF-16 case tables against ICU's simple case mappings of all 65,536
// units (reference data written by tools/dump-icu-cases.c at test time).
#include <stdio.h>

#include <gtest/gtest.h>

#include <vector>

#include "base/case_tables.h"
#include "base/text.h"

namespace {

struct IcuCase {
  unsigned upper;
  unsigned lower;
};

// One entry per unit, or an empty table when the file is missing or short.
const std::vector<IcuCase>& icuCaseMap() {
  // The file is read once, on the first call, and the tests that follow share the same table.
  static const std::vector<IcuCase> map = [] {
    std::vector<IcuCase> rows(0x10000);
    FILE* file = fopen(SV_TESTDATA_DIR "/icu_case_map.txt", "r");
    if (!file) return std::vector<IcuCase>();
    // Marks the units already read. A count alone would not do, because a repeated unit could make
    // up for one that is absent.
    std::vector<bool> seen(0x10000);
    size_t count = 0;
    char line[128];
    while (fgets(line, sizeof line, file)) {
      if (line[0] == '#') continue;
      unsigned unit, upper, lower;
      // The order of the conditions matters: unit has a value only once sscanf has read it, and it
      // must be in range before it indexes seen.
      if (sscanf(line, "%x %x %x", &unit, &upper, &lower) != 3 || unit > 0xFFFF || seen[unit]) {
        // Zeroing the count makes the final comparison fail, so one bad or repeated row discards
        // the whole table instead of leaving a partly filled one.
        count = 0;
        break;
      }
      seen[unit] = true;
      rows[unit] = {upper, lower};
      ++count;
    }
    fclose(file);
    // Each counted row had a distinct unit no greater than 0xFFFF, so a count of 65,536 proves
    // that every unit is present.
    return count == rows.size() ? rows : std::vector<IcuCase>();
  }();
  return map;
}

TEST(CaseTables, EveryUnitMatchesIcu) {
  const std::vector<IcuCase>& icu = icuCaseMap();
  // The loops below index icu by unit, so the test must stop here when the table came back empty.
  ASSERT_EQ(icu.size(), 0x10000u) << "reference data missing or incomplete";
  // The lambdas bring functions that return a character and functions that return a bool to one
  // signature. Lower case is defined here as "the upper mapping differs", and upper case likewise.
  // The title-case unit U+01C5, which maps to U+01C4 and U+01C6, therefore counts as both, while
  // U+00DF, whose upper mapping is itself, does not count as lower.
  const struct {
    const char* name;
    unsigned (*ours)(unsigned);
    unsigned (*expected)(unsigned, const IcuCase&);
  } checks[] = {
      {"toUpperChar", [](unsigned u) -> unsigned { return toUpperChar(wchar_t(u)); },
       [](unsigned, const IcuCase& r) { return r.upper; }},
      {"toLowerChar", [](unsigned u) -> unsigned { return toLowerChar(wchar_t(u)); },
       [](unsigned, const IcuCase& r) { return r.lower; }},
      {"isLowerChar", [](unsigned u) -> unsigned { return isLowerChar(wchar_t(u)); },
       [](unsigned u, const IcuCase& r) -> unsigned { return r.upper != u; }},
      {"isUpperChar", [](unsigned u) -> unsigned { return isUpperChar(wchar_t(u)); },
       [](unsigned u, const IcuCase& r) -> unsigned { return r.lower != u; }},
  };
  for (const auto& check : checks) {
    int mismatches = 0;
    // The counter is wider than a 16-bit unit on purpose: a wchar_t would wrap from 0xFFFF to 0
    // and the loop would not end.
    for (unsigned u = 0; u <= 0xFFFF; ++u) {
      unsigned result = check.ours(u);
      unsigned expected = check.expected(u, icu[u]);
      // The increment runs for mismatches only, so all of them are counted but just the first ten
      // are printed.
      if (result != expected && ++mismatches <= 10) {
        ADD_FAILURE() << check.name << "(U+" << std::hex << u << ") = " << result << ", ICU "
                      << expected;
      }
    }
    EXPECT_EQ(mismatches, 0) << check.name;
  }
}

// A page is stored exactly when ICU changes one of its units, each stored page
// has a place of its own in the pool, and the pool holds nothing else.
TEST(CaseTables, PagesStoredExactlyWhereIcuChangesAUnit) {
  const std::vector<IcuCase>& icu = icuCaseMap();
  ASSERT_EQ(icu.size(), 0x10000u) << "reference data missing or incomplete";
  const struct {
    const char* name;
    const uint16_t* index;
    uint32_t poolPages;
    // A pointer to member lets the same loop read either the upper or the lower column of the ICU
    // rows.
    unsigned IcuCase::*mapping;
  } tables[] = {
      {"upper", upperCasePageIndex, upperCasePoolPages, &IcuCase::upper},
      {"lower", lowerCasePageIndex, lowerCasePoolPages, &IcuCase::lower},
  };
  for (const auto& t : tables) {
    std::vector<bool> used(t.poolPages);
    uint32_t stored = 0;
    for (uint32_t page = 0; page < casePageCount; ++page) {
      bool changes = false;
      for (uint32_t i = 0; i < casePageUnits; ++i) {
        unsigned u = page * casePageUnits + i;
        // One changed unit is enough to require a stored page. The page count times the page size
        // must stay within 0x10000, or this would index past the ICU table.
        changes = changes || icu[u].*t.mapping != u;
      }
      // An entry is an offset into the pool counted in units, not a page number: the value 2 *
      // casePageUnits means pool page 2. That is why it must divide evenly by the page size.
      uint16_t entry = t.index[page];
      EXPECT_EQ(entry != casePageUnchanged, changes) << t.name << " page " << page;
      if (entry == casePageUnchanged) continue;
      ++stored;
      ASSERT_EQ(entry % casePageUnits, 0u) << t.name << " page " << page;
      // An ASSERT, because the quotient indexes used on the next lines.
      ASSERT_LT(entry / casePageUnits, t.poolPages) << t.name << " page " << page;
      EXPECT_FALSE(used[entry / casePageUnits]) << t.name << " page " << page << " shares";
      used[entry / casePageUnits] = true;
    }
    // The stored pages all sit at different places inside the pool, so when their number equals
    // the pool's size no pool page is left unreferenced.
    EXPECT_EQ(stored, t.poolPages) << t.name;
  }
}

// Mappings that simple-minded tables get wrong: one-way pairs, title-case
// digraphs, final sigma, iota subscripts, and scripts far from Latin.
TEST(CaseTables, TellingRows) {
  // Several rows do not round-trip: U+1E9E lowers to U+00DF, but U+00DF has no simple upper
  // mapping back, and U+03C2 goes up to U+03A3 without being the lower form of it. Surrogates,
  // private-use units and both ends of the range must map to themselves.
  const struct {
    wchar_t unit;
    wchar_t upper;
    wchar_t lower;
  } rows[] = {
      {0x00DF, 0x00DF, 0x00DF}, {0x1E9E, 0x1E9E, 0x00DF}, {0x0130, 0x0130, 0x0069},
      {0x0131, 0x0049, 0x0131}, {0x01C5, 0x01C4, 0x01C6}, {0x03C2, 0x03A3, 0x03C2},
      {0x0345, 0x0399, 0x0345}, {0x1FBE, 0x0399, 0x1FBE}, {0x00B5, 0x039C, 0x00B5},
      {0x1F80, 0x1F88, 0x1F80}, {0x10D0, 0x1C90, 0x10D0}, {0x24D0, 0x24B6, 0x24D0},
      {0xFF41, 0xFF21, 0xFF41}, {0x00E4, 0x00C4, 0x00E4}, {0x00C4, 0x00C4, 0x00E4},
      {0xD800, 0xD800, 0xD800}, {0xDFFF, 0xDFFF, 0xDFFF}, {0xE000, 0xE000, 0xE000},
      {0xF8FF, 0xF8FF, 0xF8FF}, {0xFFFF, 0xFFFF, 0xFFFF}, {0x0000, 0x0000, 0x0000},
  };
  for (const auto& r : rows) {
    // The casts make a failure print unit values as hex numbers instead of characters.
    EXPECT_EQ(unsigned(toUpperChar(r.unit)), unsigned(r.upper)) << std::hex << unsigned(r.unit);
    EXPECT_EQ(unsigned(toLowerChar(r.unit)), unsigned(r.lower)) << std::hex << unsigned(r.unit);
  }
}

}  // namespace

// The program's own UTF-16 case tables (simple one-to-one mappings of the Basic
// Multilingual Plane), generated into case_tables.cpp by tools/gen-case-tables.py.
// Only the text primitives and their tests read them.
#pragma once

#include <cstdint>

// Units per page of the 16-bit code space and the number of pages.
inline constexpr uint32_t casePageUnits = 64;
inline constexpr uint32_t casePageCount = 0x10000 / casePageUnits;
// Page index entry of a page in which no unit changes.
inline constexpr uint16_t casePageUnchanged = 0xFFFF;

// Page index: for page k (units k*64 .. k*64+63) either casePageUnchanged or
// the offset, in units, of the page's first entry in the pool.
// Pool: for each unit of a stored page, the unit it maps to.
extern const uint16_t upperCasePageIndex[casePageCount];
extern const uint16_t upperCasePagePool[];
extern const uint32_t upperCasePoolPages;

extern const uint16_t lowerCasePageIndex[casePageCount];
extern const uint16_t lowerCasePagePool[];
extern const uint32_t lowerCasePoolPages;

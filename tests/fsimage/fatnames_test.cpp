// Short names and long-name entries of FAT directories.
#include <gtest/gtest.h>
#include <windows.h>

#include <set>
#include <string>
#include <vector>

#include "base/endian.h"
#include "fsimage/fatnames.h"

namespace {

// The field is 11 bytes, eight for the base and three for the extension, blank-padded with no dot,
// so the length is given outright instead of searching for a NUL.
std::string stored(const FatShortName& name) {
  return std::string(reinterpret_cast<const char*>(name.name), 11);
}

// Meant for messages and traces, not for comparing: every unit from 0x80 up prints as '?', so
// different names can look alike here.
std::string narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t u : text) out += u < 0x80 ? char(u) : '?';
  return out;
}

// The rules every stored short name must keep, whatever it was made from.
void expectLegal(const FatShortName& name) {
  static const char kIllegal[] = "\"*+,./:;<=>?[\\]|";
  bool blankSeen = false;
  for (int i = 0; i < 11; ++i) {
    uint8_t c = name.name[i];
    // The extension starts at index 8 as a part of its own. Without this reset the padding of "X_Y
    // TXT" (indexes 3 to 7) would make the T at index 8 fail.
    if (i == 8) blankSeen = false;
    if (c == ' ') {
      blankSeen = true;
      continue;
    }
    EXPECT_FALSE(blankSeen) << "blank inside a name part of " << stored(name);
    EXPECT_FALSE(c >= 'a' && c <= 'z') << stored(name);
    // 0x05 is let through in the first byte alone, where it stands for 0xE5.
    EXPECT_FALSE(c < 0x20 && !(i == 0 && c == 0x05)) << stored(name);
    // strchr also matches the terminator of kIllegal, so a zero byte would count as found. The
    // test of c keeps it out, and the control character check above has already reported it.
    EXPECT_FALSE(c == 0x7F || (c && strchr(kIllegal, c))) << stored(name);
  }
  // The loop accepts eleven blanks as pure padding, so an empty base has to be caught here.
  EXPECT_NE(name.name[0], ' ') << stored(name);
  EXPECT_NE(name.name[0], 0xE5) << stored(name);
}

// The table is taken by reference because each call both consults it and adds to it: names made
// earlier decide which tail a later one gets. EXPECT is used since ASSERT needs a function
// returning void, so the caller carries on after a failure.
FatShortName make(FatShortNameTable& table, const std::wstring& name) {
  FatShortName out;
  EXPECT_TRUE(makeFatShortName(name.c_str(), int32_t(name.size()), table, out)) << narrow(name);
  return out;
}

}  // namespace

TEST(FatShortName, SingleNames) {
  struct Case {
    const wchar_t* name;
    const char* stored;
    // 0x08 says the base was all lower case, 0x10 the extension. Mixed case sets no bit, as in
    // "ReadMe.txt" with 0x10, and neither does a part without letters. The bits are expected even
    // where a long name is needed.
    uint8_t caseFlags;
    // True when the stored bytes and case flags cannot give the name back, or it has characters
    // beyond ASCII. A replaced character alone brings no tail ("my file.txt" is MY_FILE), while a
    // part cut short or a dropped inner dot does ("file.html" is FILE~1, "a.b.c" is A~1).
    bool longName;
  };
  const Case cases[] = {
      {L"README.TXT", "README  TXT", 0, false},
      {L"readme.txt", "README  TXT", 0x18, false},
      {L"ReadMe.txt", "README  TXT", 0x10, true},
      {L"readme.TXT", "README  TXT", 0x08, false},
      {L"x", "X          ", 0x08, false},
      {L"ABCDEFGH.IJK", "ABCDEFGHIJK", 0, false},
      {L"A~1", "A~1        ", 0, false},
      {L"1$%-@{}.!#'", "1$%-@{} !#'", 0, false},
      {L"my file.txt", "MY_FILE TXT", 0x18, true},
      {L"x+y.txt", "X_Y     TXT", 0x18, true},
      {L"a;b=c.d", "A_B_C   D  ", 0x18, true},
      {L"[x],y", "_X__Y      ", 0x08, true},
      {L".bashrc", "_BASHRC    ", 0x08, true},
      {L"..ab.txt", "__AB    TXT", 0x18, true},
      {L"name.", "NAME       ", 0x08, true},
      {L"longfilename.txt", "LONGFI~1TXT", 0x18, true},
      {L"abcdefghi", "ABCDEF~1   ", 0x08, true},
      {L"file.html", "FILE~1  HTM", 0x18, true},
      {L"FILE.HTML", "FILE~1  HTM", 0, true},
      // Several dots: the base ends at the first, the extension follows the last.
      {L"archive.tar.gz", "ARCHIV~1GZ ", 0x18, true},
      {L"a.b.c", "A~1     C  ", 0x18, true},
      {L"ab.c.longext", "AB~1    LON", 0x18, true},
      {L"caf\u00e9.txt", "CAF\x82    TXT", 0x18, true},
      {L"\u65e5\u672c.txt", "__      TXT", 0x10, true},
      {L"\U0001F600.txt", "_       TXT", 0x10, true},
      {L"tab\there", "TAB_HERE   ", 0x08, true},
      {L"q\"*:<>?|.txt", "Q_______TXT", 0x18, true},
      {L"del\x7f.x", "DEL_    X  ", 0x18, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(narrow(c.name));
    if (std::wstring(c.name).find(L'\u00e9') != std::wstring::npos && GetOEMCP() != 437)
      continue;  // the expected byte is the one of code page 437
    // A new table for each case, as several of them give "README  TXT" and would otherwise get
    // tails.
    FatShortNameTable table;
    FatShortName name = make(table, c.name);
    EXPECT_EQ(stored(name), std::string(c.stored, 11));
    EXPECT_EQ(name.caseFlags, c.caseFlags);
    EXPECT_EQ(name.needsLongName, c.longName);
    expectLegal(name);
    // makeFatShortName enters the name itself; the caller has no separate step to do.
    EXPECT_TRUE(table.contains(name.name));
  }
}

// The OEM byte 0xE5 marks a deleted entry: a name starting with the
// character for it is stored with 0x05.
TEST(FatShortName, DeletedMarkerByteIsStoredAs05) {
  // The character is looked up through the system's OEM code page, so the test does not depend on
  // which one is set.
  char byte = char(0xE5);
  wchar_t unit = 0;
  ASSERT_EQ(MultiByteToWideChar(CP_OEMCP, 0, &byte, 1, &unit, 1), 1);
  ASSERT_GE(unit, 0x80);
  // The second base is longer than eight characters, so the marker is also checked on a name with
  // a tail.
  const std::wstring names[] = {std::wstring(1, unit) + L"x.txt",
                                std::wstring(1, unit) + L"longername.txt"};
  for (const std::wstring& n : names) {
    FatShortNameTable table;
    FatShortName name = make(table, n);
    EXPECT_EQ(name.name[0], 0x05);
    EXPECT_TRUE(name.needsLongName);
    expectLegal(name);
  }
}

TEST(FatShortName, CollisionsGetTailsThatStayUniqueAnd83) {
  struct Case {
    const wchar_t* name;
    const char* stored;
    bool longName;
  };
  // One directory, names added in this order.
  const Case cases[] = {
      {L"readme.txt", "README  TXT", false},
      {L"README.TXT", "README~1TXT", true},      // same short form as a plain name
      {L"readme~1.txt", "README~2TXT", true},    // taken by the alias before
      {L"a b.txt", "A_B     TXT", true},
      {L"A_B.TXT", "A_B~1   TXT", true},        // plain name equal to a lossy one
      {L"longfilename.txt", "LONGFI~1TXT", true},
      {L"LONGFI~2.TXT", "LONGFI~2TXT", false},   // a plain name in the tail space
      {L"longfilename2.txt", "LONGFI~3TXT", true}, // passes over the taken ~2
      {L"longfile.text", "LONGFI~4TEX", true},
  };
  // One table for all cases, so their order matters. "longfilename2.txt" finds ~1 and ~2 taken and
  // gets ~3; "longfile.text" then gets ~4 although its extension differs.
  FatShortNameTable table;
  std::set<std::string> seen;
  for (const Case& c : cases) {
    SCOPED_TRACE(narrow(c.name));
    FatShortName name = make(table, c.name);
    EXPECT_EQ(stored(name), std::string(c.stored, 11));
    EXPECT_EQ(name.needsLongName, c.longName);
    EXPECT_TRUE(seen.insert(stored(name)).second);
  }
}

TEST(FatShortName, TailsPastNineAndPastZ) {
  FatShortNameTable table;
  std::vector<std::string> names;
  // Name i gets number i + 1. Numbers 1 to 9 are digits, 10 to 35 the letters A to Z, and from 36
  // on decimal again. The stem shrinks to keep eight characters: index 9 gives LONGFI~A, index 35
  // LONGF~36, index 99 LONG~100.
  for (int i = 0; i < 120; ++i) {
    std::wstring n = L"LongFileName" + std::to_wstring(i) + L".txt";
    FatShortName name = make(table, n);
    expectLegal(name);
    EXPECT_TRUE(name.needsLongName);
    names.push_back(stored(name));
  }
  struct Case {
    int index;
    const char* stored;
  };
  const Case cases[] = {
      {0, "LONGFI~1TXT"},  {8, "LONGFI~9TXT"},  {9, "LONGFI~ATXT"},   {34, "LONGFI~ZTXT"},
      {35, "LONGF~36TXT"}, {63, "LONGF~64TXT"}, {98, "LONGF~99TXT"}, {99, "LONG~100TXT"},
      {119, "LONG~120TXT"},
  };
  for (const Case& c : cases) EXPECT_EQ(names[c.index], std::string(c.stored, 11)) << c.index;
  std::set<std::string> unique(names.begin(), names.end());
  EXPECT_EQ(unique.size(), names.size());
  for (const std::string& n : names) EXPECT_NE(n.find('~'), std::string::npos) << n;
}

TEST(FatShortName, TailsCountPerDirectory) {
  FatShortNameTable first;
  FatShortNameTable second;
  EXPECT_EQ(stored(make(first, L"longfilename.txt")), "LONGFI~1TXT");
  // The number goes up although "LONGFI~1DOC" is free: tails are counted by stem, not by the whole
  // 11 bytes.
  EXPECT_EQ(stored(make(first, L"longfilename.doc")), "LONGFI~2DOC");
  EXPECT_EQ(stored(make(second, L"longfilename.txt")), "LONGFI~1TXT");
}

TEST(FatShortName, RefusesEmptyAndOverlongNames) {
  FatShortNameTable table;
  FatShortName out;
  std::wstring overlong(256, L'a');
  EXPECT_FALSE(makeFatShortName(L"", 0, table, out));
  EXPECT_FALSE(makeFatShortName(nullptr, 3, table, out));
  EXPECT_FALSE(makeFatShortName(overlong.c_str(), 256, table, out));
  std::wstring longest(255, L'a');
  EXPECT_TRUE(makeFatShortName(longest.c_str(), 255, table, out));
  // Still ~1, which shows that the refused overlong name, with the same stem, left nothing in the
  // table.
  EXPECT_EQ(stored(out), "AAAAAA~1   ");
}

TEST(FatLongName, EntriesHoldTheNameLastPieceFirst) {
  struct Case {
    int32_t length;
    // This is length / 13 + 1, since the NUL always needs a place: 12 units fit one entry, 13 push
    // the NUL into a second, and 255 take 20.
    uint32_t entries;
  };
  // The name and its NUL in pieces of 13 units.
  const Case cases[] = {{1, 1}, {12, 1}, {13, 2}, {14, 2}, {25, 2}, {26, 3}, {255, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    EXPECT_EQ(fatLongNameEntryCount(c.length), c.entries);
    std::wstring name;
    // Each unit differs and none is 0 or 0xFFFF, so a misplaced unit cannot pass for another, for
    // the NUL or for filler.
    for (int32_t i = 0; i < c.length; ++i) name += wchar_t(0x100 + i);
    // The 0xAA fill exposes bytes the writer fails to set, which a zeroed buffer would hide.
    std::vector<uint8_t> bytes(c.entries * 32, 0xAA);
    writeFatLongNameEntries(name.c_str(), c.length, 0x5C, bytes.data());
    // Read the units back in order: the last entry in the buffer is piece 1.
    static const int kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    std::vector<uint16_t> units;
    for (uint32_t e = 0; e < c.entries; ++e) {
      const uint8_t* entry = &bytes[(c.entries - 1 - e) * 32];
      // Pieces count from 1, and 0x40 marks the last one, which comes first in the buffer: 26
      // units give 0x43, 0x02, 0x01.
      EXPECT_EQ(entry[0], (e + 1) | (e + 1 == c.entries ? 0x40 : 0));
      EXPECT_EQ(entry[11], 0x0F);
      EXPECT_EQ(entry[12], 0);
      EXPECT_EQ(entry[13], 0x5C);
      EXPECT_EQ(entry[26] | entry[27], 0);
      // The units lie in runs of five, six and two, around the bytes checked above.
      for (int k = 0; k < 13; ++k) units.push_back(readLe16(entry + kOffsets[k]));
    }
    for (int32_t i = 0; i < c.length; ++i) EXPECT_EQ(units[i], 0x100 + i);
    EXPECT_EQ(units[c.length], 0);
    // Units after the NUL are filled with 0xFFFF. At length 12 the NUL ends the piece and there is
    // nothing to check.
    for (size_t i = c.length + 1; i < units.size(); ++i) EXPECT_EQ(units[i], 0xFFFF);
  }
}

// What a long name becomes on the volume: the characters Windows and UEFI
// refuse become '_', trailing dots and blanks go; nothing else changes.
TEST(FatLongName, StoredFormOfNames) {
  struct Case {
    std::wstring name;
    std::wstring stored;  // empty: cannot be stored
  };
  const Case cases[] = {
      {L"plain.txt", L"plain.txt"},
      {L"what?.txt", L"what_.txt"},
      {L"a<b>c|d", L"a_b_c_d"},
      {L"say \"hi\"", L"say _hi_"},
      {L"star*:colon", L"star__colon"},
      {L"back\\slash/slash", L"back_slash_slash"},
      {std::wstring(L"tab\there\x01\x1f\x7f", 11), L"tab_here___"},
      {std::wstring(L"nul\0in", 6), L"nul_in"},
      {L"trailing dots...", L"trailing dots"},
      {L"trailing blanks   ", L"trailing blanks"},
      {L"mixed . . ", L"mixed"},
      {L".hidden.", L".hidden"},
      {L"  leading blanks", L"  leading blanks"},
      {L"inner. dots .x", L"inner. dots .x"},
      {L"caf\u00e9 \u65e5\u672c", L"caf\u00e9 \u65e5\u672c"},
      {L"\U0001F600?", L"\U0001F600_"},
      {L"+,;=[]", L"+,;=[]"},  // legal in long names, only short names refuse them
      {L"...", L""},
      {L" . ", L""},
      {L"?", L"_"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(narrow(c.name));
    wchar_t out[255];
    // The size comes from the string and not from a search for NUL, so the embedded one in
    // "nul\0in" reaches the function and becomes '_'.
    int32_t n = makeFatLongName(c.name.data(), int32_t(c.name.size()), out);
    EXPECT_TRUE(std::wstring(out, n) == c.stored) << narrow(std::wstring(out, n));
  }
  wchar_t out[256];
  std::wstring longest(255, L'x');
  EXPECT_EQ(makeFatLongName(longest.c_str(), 255, out), 255);
  // Refused for its length although the buffer would hold it: the limit is 255 units.
  EXPECT_EQ(makeFatLongName(longest.c_str(), 256, out), 0);
  EXPECT_EQ(makeFatLongName(L"", 0, out), 0);
  EXPECT_EQ(makeFatLongName(nullptr, 3, out), 0);
}

// Keys are equal exactly when a reader that ignores case, as Windows does
// with its simple upper-case mapping, takes two stored names for one.
TEST(FatLongName, KeysCompareAsReadersDo) {
  struct Case {
    const wchar_t* a;
    const wchar_t* b;
    // Keys come from the stored form, so "a?" and "a*" both turn into "A_" and clash. The
    // upper-case mapping is unit for unit, which is why the sharp s never equals "SS".
    bool same;
  };
  const Case cases[] = {
      {L"Read.me", L"READ.ME", true},
      {L"readme", L"readme.", true},
      {L"readme", L"readme  ", true},
      {L"a?", L"a*", true},
      {L"a?", L"a_", true},
      {L"\u00e9t\u00e9", L"\u00c9T\u00c9", true},
      {L"\u03c3", L"\u03a3", true},
      {L"stra\u00dfe", L"STRASSE", false},
      {L"a", L"b", false},
      {L"a.b", L"a b", false},
      {L"ab", L"a", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(narrow(c.a) + " / " + narrow(c.b));
    wchar_t ka[255], kb[255];
    int32_t na = fatNameKey(c.a, int32_t(wcslen(c.a)), ka, 255, nullptr);
    int32_t nb = fatNameKey(c.b, int32_t(wcslen(c.b)), kb, 255, nullptr);
    // ASSERT, because a result of -1 would turn into a huge length in the string constructors
    // below.
    ASSERT_GT(na, 0);
    ASSERT_GT(nb, 0);
    EXPECT_EQ(std::wstring(ka, na) == std::wstring(kb, nb), c.same);
  }
  wchar_t key[8];
  // -1 covers both a name with nothing left to store and, in the next check, a key of nine units
  // that does not fit into eight.
  EXPECT_EQ(fatNameKey(L"...", 3, key, 8, nullptr), -1);
  EXPECT_EQ(fatNameKey(L"abcdefghi", 9, key, 8, nullptr), -1);
  EXPECT_EQ(fatNameKey(L"abc", 3, key, 8, nullptr), 3);
  EXPECT_TRUE(std::wstring(key, 3) == L"ABC");
}

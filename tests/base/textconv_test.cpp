// Text conversion against Python's codecs and unicodedata (reference records
// written at test time), the system's code pages under the test prefix, and
// sources placed against an inaccessible page so that any read past their
// end or terminator crashes the test.
#include "base/textconv.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/decomposition_table.h"
#include "base/textconv_internal.h"
#include "textconv_reference.h"

namespace {

// Checks the text conversion functions against Python's results, the system's code pages and
// literal edge cases. Small helpers run a conversion into a local buffer and return a string, and
// hexOf prints it in the form of the reference fields, so results compare directly with them.
// Tests that care about reads beyond the source use the TextConvTest fixture, which owns a
// GuardedPage and places the text right before an inaccessible page. Later tests cover code pages,
// the decomposition table and its indexes, the allocating forms and the per-character converters.
std::string hexOf(const std::string& bytes) {
  std::string out;
  char buffer[4];
  for (unsigned char b : bytes) {
    snprintf(buffer, sizeof buffer, "%02X", b);
    out += buffer;
  }
  return out.empty() ? "-" : out;
}

// Writes four digits for a unit, or "-" for an empty text, the same form that
// ReferenceRecord::units reads.
std::string hexOf(const std::wstring& units) {
  std::string out;
  char buffer[8];
  for (wchar_t u : units) {
    snprintf(buffer, sizeof buffer, "%04X", static_cast<unsigned>(u));
    out += buffer;
  }
  return out.empty() ? "-" : out;
}

// One committed page followed by a PAGE_NOACCESS page.
class GuardedPage {
 public:
  GuardedPage() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    size_ = info.dwPageSize;
    // Both pages come from one allocation, so the second is sure to follow the first directly.
    base_ = static_cast<char*>(
        VirtualAlloc(nullptr, 2 * size_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    DWORD old;
    // Stays false when either call fails; tests check ready() before they place anything.
    guarded_ = base_ != nullptr && VirtualProtect(base_ + size_, size_, PAGE_NOACCESS, &old);
  }
  ~GuardedPage() {
    // MEM_RELEASE requires a size of 0 and frees both pages together.
    if (base_ != nullptr) VirtualFree(base_, 0, MEM_RELEASE);
  }
  bool ready() const { return guarded_; }

  // Copies units so that they end gap units before the inaccessible page.
  template <typename CharT>
  const CharT* place(const std::basic_string<CharT>& units, size_t gap) {
    // The gap counts units, not bytes. With a page of 4096 bytes, five chars and a gap of 2 start
    // at offset 4089 and end at 4094. A further call writes over the same area, so a returned
    // pointer is good only until the next place() on this page. No terminator is added; the caller
    // includes one in units if needed.
    char* end = base_ + size_ - gap * sizeof(CharT);
    CharT* start = reinterpret_cast<CharT*>(end) - units.size();
    if (!units.empty()) memcpy(start, units.data(), units.size() * sizeof(CharT));
    return start;
  }

 private:
  size_t size_ = 0;
  char* base_ = nullptr;
  bool guarded_ = false;
};

class TextConvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without the guard page or the records, the tests would prove nothing, so they stop here.
    ASSERT_TRUE(page_.ready());
    ASSERT_FALSE(referenceRecords("utf8").empty())
        << "reference data missing: " SV_TESTDATA_DIR "/textconv_reference.txt";
  }
  GuardedPage page_;
};

// A count of 0 or less gives an empty string, so a failure and an empty result look alike to the
// caller. The count includes a converted terminator, which then is part of the returned string.
std::wstring wideResult(const char* source, int32_t length, TextConvCode code) {
  wchar_t buffer[128];
  int32_t n = utf8ToWide(source, length, buffer, 128, code);
  return std::wstring(buffer, n > 0 ? n : 0);
}

std::string utf8Result(const wchar_t* source, int32_t length, TextConvCode code) {
  char buffer[256];
  int32_t n = wideToUtf8(source, length, buffer, 256, code);
  return std::string(buffer, n > 0 ? n : 0);
}

// Passes the exact size, so the text needs no terminator and the result has none added.
std::wstring normalized(const std::wstring& text, TextConvCode code) {
  wchar_t buffer[256];
  int32_t n = normalizeWide(text.data(), static_cast<int32_t>(text.size()), buffer, 256, code);
  return std::wstring(buffer, n > 0 ? n : 0);
}

// --- UTF-8 codec against Python, at every address ---

// Runs every record of one direction with its source ending right at the
// inaccessible page (gap 0) and then 1-7 units before it, so that the same
// text runs at every alignment, converting and measuring.
template <typename From, typename To, typename Convert>
void checkAtEveryAlignment(GuardedPage& page, const char* tag, Convert convert) {
  const auto& records = referenceRecords(tag);
  ASSERT_FALSE(records.empty());
  for (const ReferenceRecord& r : records) {
    TextConvCode code = r.number(1);
    bool terminated = r.fields[2] == "z";
    // Source and expected result are the last two fields. Counting from the end lets records carry
    // an additional field before them, as the "utf8" ones do.
    size_t sourceField = r.fields.size() - 2;
    std::basic_string<From> source;
    std::basic_string<To> expected;
    // The branch not taken must be dropped at compile time, since text() and units() return
    // different string types.
    if constexpr (sizeof(From) == 1) {
      source = r.text(sourceField);
      expected = r.units(sourceField + 1);
    } else {
      source = r.units(sourceField);
      expected = r.text(sourceField + 1);
    }
    std::basic_string<From> placed = source;
    // For a -1 run the terminator is the last unit before the page at gap 0. For a counted run
    // there is none, so reading on in search of one would crash.
    if (terminated) placed.push_back(0);
    int32_t length = terminated ? -1 : static_cast<int32_t>(source.size());
    SCOPED_TRACE(std::string(tag) + " code " + r.fields[1] + " " + r.fields[2] + " source " +
                 r.fields[sourceField]);
    for (size_t gap = 0; gap < 8; ++gap) {
      const From* at = page.place(placed, gap);
      To buffer[256];
      int32_t n = convert(at, length, buffer, 256, code);
      ASSERT_EQ(hexOf(std::basic_string<To>(buffer, n > 0 ? n : 0)), r.fields[sourceField + 1])
          << "gap " << gap;
      // A null destination with capacity 0 asks for the needed count, which must equal what the
      // converting call wrote.
      ASSERT_EQ(convert(at, length, nullptr, 0, code), static_cast<int32_t>(expected.size()));
    }
  }
}

TEST_F(TextConvTest, Utf8ToWideMatchesPythonAtEveryAlignment) {
  checkAtEveryAlignment<char, wchar_t>(page_, "utf8", utf8ToWide);
}

TEST_F(TextConvTest, WideToUtf8MatchesPythonAtEveryAlignment) {
  checkAtEveryAlignment<wchar_t, char>(page_, "wide", wideToUtf8);
}

// textToWide/wideToText with code 0x400 are the same codec.
TEST_F(TextConvTest, Utf8CodeRoutesThroughTheOwnCodec) {
  for (const ReferenceRecord& r : referenceRecords("utf8")) {
    // Takes only records with the plain UTF-8 code and a given length; the others are run by the
    // alignment tests.
    if (r.number(1) != textConvUtf8 || r.fields[2] != "n") continue;
    std::string source = r.text(4);
    wchar_t buffer[128];
    int32_t n = textToWide(source.data(), static_cast<int32_t>(source.size()), buffer, 128,
                           textConvUtf8);
    ASSERT_EQ(hexOf(std::wstring(buffer, n)), r.fields[5]) << r.fields[4];
  }
}

// A NUL inside the 4 bytes that the fast path looks at ends the text there,
// with or without a given length.
TEST_F(TextConvTest, FastPathsStopAtANulInsideAWord) {
  // At least eight plain characters come first, and the 16 positions put the NUL at each offset
  // inside a 4-byte word several times over.
  for (size_t nulAt = 8; nulAt < 24; ++nulAt) {
    std::string text(32, 'x');
    text[nulAt] = '\0';
    std::wstring wide(text.begin(), text.end());
    // The NUL itself is converted and counted, so with nulAt 8 nine units are expected. The 'x'
    // characters after it must not appear, even when the length says 32.
    std::wstring expectedWide(wide.substr(0, nulAt + 1));
    std::string expected(text.substr(0, nulAt + 1));
    for (size_t gap = 0; gap < 8; ++gap) {
      const char* at = page_.place(text, gap);
      EXPECT_EQ(wideResult(at, -1, textConvUtf8), expectedWide);
      EXPECT_EQ(wideResult(at, 32, textConvUtf8), expectedWide);
      const wchar_t* wat = page_.place(wide, gap);
      EXPECT_EQ(utf8Result(wat, -1, textConvUtf8), expected);
      EXPECT_EQ(utf8Result(wat, 32, textConvUtf8), expected);
    }
  }
}

// The same-width copies and the per-character converters keep to the source
// too; with no bits set they copy.
TEST_F(TextConvTest, CopiesNeverReadPastTheSource) {
  const std::string text = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
  // The narrow and the wide source are in use at the same time, so they need a page each; on one
  // page the second would overwrite the first.
  GuardedPage widePage;
  ASSERT_TRUE(widePage.ready());
  for (size_t length = 0; length <= 40; ++length) {
    std::string source = text.substr(0, length);
    std::wstring wide(source.begin(), source.end());
    for (int terminated = 0; terminated < 2; ++terminated) {
      int32_t n = terminated ? -1 : static_cast<int32_t>(length);
      size_t produced = length + terminated;
      // An empty source without terminator converts to nothing, so there is no count to check.
      if (produced == 0) continue;
      const char* at = page_.place(terminated ? source + '\0' : source, 0);
      const wchar_t* wat = widePage.place(terminated ? wide + L'\0' : wide, 0);
      char bytes[64];
      wchar_t units[64];
      ASSERT_EQ(normalizeText(at, n, bytes, 64, textConvCompose), static_cast<int32_t>(produced));
      EXPECT_EQ(std::string(bytes, length), source);
      ASSERT_EQ(normalizeWide(wat, n, units, 64, textConvDecompose),
                static_cast<int32_t>(produced));
      EXPECT_EQ(std::wstring(units, length), wide);
      ASSERT_EQ(textToWideByChar(at, n, units, 64, 0x100, false), static_cast<int32_t>(produced));
      EXPECT_EQ(std::wstring(units, length), wide);
      ASSERT_EQ(wideToTextByChar(wat, n, bytes, 64, 0x100, false), static_cast<int32_t>(produced));
      EXPECT_EQ(std::string(bytes, length), source);
      int32_t outLength = 0;
      // The last argument limits how many source characters are read. In the runs without a
      // terminator the length of -1 has nothing to find, so this limit alone keeps the call off
      // the inaccessible page.
      wchar_t* copy = textToWideAlloc(at, -1, textConvUtf8, &outLength, 0,
                                      static_cast<int32_t>(length));
      if (length > 0) {
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(std::wstring(copy), wide);
        EXPECT_EQ(outLength, static_cast<int32_t>(length + 1));
      }
      // free accepts null, so the run with length 0 needs no branch of its own.
      free(copy);
    }
  }
}

// --- UTF-8 examples and the mended invalid forms ---

struct Utf8Case {
  const char* bytes;
  int32_t length;
  std::wstring expected;
};

TEST(TextConv, Utf8ToWideEdgeCases) {
  // Two kinds of bad input differ. Broken structure, such as a missing continuation byte or a
  // 5-byte lead, ends the text before it. A complete sequence for a forbidden value becomes one
  // U+FFFD and conversion goes on, so C0 AF gives one unit for two bytes. The literals are split
  // before "B" because it would otherwise be read as a further hex digit.
  const Utf8Case cases[] = {
      {"\xF0\x9F\x98\x80", 4, L"\xD83D\xDE00"},
      {"\x41\xC3\x28\x42", 4, L"A"},         // bad continuation ends the text
      {"\x41\xE2\x82", 3, L"A"},             // cut off by the end
      {"\x41\x80\x42", 3, L"A"},             // stray continuation byte
      {"\x41\xF8\x88\x80\x80\x80", 6, L"A"},  // 5-byte lead
      {"\x41\xC0\xAF\x42", 4, L"A\xFFFD" L"B"},       // overlong '/'
      {"\x41\xC0\x80\x42", 4, L"A\xFFFD" L"B"},       // overlong NUL
      {"\x41\xE0\x80\xBB\x42", 5, L"A\xFFFD" L"B"},   // overlong ';'
      {"\x41\xED\xA0\x80\x42", 5, L"A\xFFFD" L"B"},   // encoded high surrogate
      {"\x41\xED\xBF\xBF\x42", 5, L"A\xFFFD" L"B"},   // encoded low surrogate
      {"\x41\xF4\x90\x80\x80\x42", 6, L"A\xFFFD" L"B"},  // above U+10FFFF
      {"\x41\xF7\xBF\xBF\xBF\x42", 6, L"A\xFFFD" L"B"},
  };
  for (const Utf8Case& c : cases) {
    EXPECT_EQ(wideResult(c.bytes, c.length, textConvUtf8), c.expected)
        << hexOf(std::string(c.bytes, c.length));
  }
}

TEST(TextConv, WideToUtf8EdgeCases) {
  // A high surrogate without its partner is left out, and the next unit is converted as usual. A
  // lone low surrogate is encoded like any other unit: DE00 gives ED B8 80.
  EXPECT_EQ(utf8Result(L"\xD83D\x0041", 2, textConvUtf8), "A");
  EXPECT_EQ(utf8Result(L"\xDE00", 1, textConvUtf8), "\xED\xB8\x80");
  EXPECT_EQ(utf8Result(L"a\xD83D", 2, textConvUtf8), "a");
  // The first high surrogate has no partner and is dropped; the second still pairs with the low
  // one.
  EXPECT_EQ(utf8Result(L"\xD83D\xD83D\xDE00", 3, textConvUtf8), "\xF0\x9F\x98\x80");
}

// A full destination ends the conversion before a character that does not
// fit; a surrogate pair or an encoded character is never split.
TEST(TextConv, FullDestinationKeepsWholeCharacters) {
  // Filled with 1 so that the check of units[1] shows that half a surrogate pair was not written.
  wchar_t units[4] = {1, 1, 1, 1};
  // The letter takes one unit and the emoji two, so with room for 2 only the letter is stored, and
  // 3 is the least that holds both.
  EXPECT_EQ(utf8ToWide("a\xF0\x9F\x98\x80" "b", 6, units, 2, textConvUtf8), 1);
  EXPECT_EQ(units[0], L'a');
  EXPECT_EQ(units[1], 1);
  EXPECT_EQ(utf8ToWide("a\xF0\x9F\x98\x80" "b", 6, units, 3, textConvUtf8), 3);
  char bytes[8] = {};
  // The letter needs one byte and U+00E9 two, so two bytes of room stop after the letter. The
  // emoji below needs four, which makes 5 the least for that text.
  EXPECT_EQ(wideToUtf8(L"a\x00E9", 2, bytes, 2, textConvUtf8), 1);
  EXPECT_EQ(wideToUtf8(L"a\xD83D\xDE00", 3, bytes, 4, textConvUtf8), 1);
  EXPECT_EQ(wideToUtf8(L"a\xD83D\xDE00", 3, bytes, 5, textConvUtf8), 5);
  // A null destination measures only when its capacity is 0; with a capacity above that the call
  // returns 0.
  EXPECT_EQ(utf8ToWide("abc", 3, nullptr, 5, textConvUtf8), 0);
  EXPECT_EQ(wideToUtf8(L"abc", 3, nullptr, 5, textConvUtf8), 0);
  EXPECT_EQ(utf8ToWide("abc", 0, units, 4, textConvUtf8), 0);
  EXPECT_EQ(utf8ToWide(nullptr, -1, units, 4, textConvUtf8), 0);
}

// Single-character forms against Python's UTF-8 and UTF-16 codecs.
TEST(TextConv, SingleCharacterCodecsMatchPython) {
  const auto& records = referenceRecords("codepoint");
  ASSERT_FALSE(records.empty());
  for (const ReferenceRecord& r : records) {
    uint32_t codePoint = r.number(1);
    std::string bytes = r.text(2);
    uint32_t pair = r.number(3);
    char encoded[4];
    int32_t n = encodeUtf8(codePoint, encoded, 4);
    ASSERT_EQ(std::string(encoded, n), bytes) << r.fields[1];
    // One byte less than needed must give 0 and not a cut sequence.
    EXPECT_EQ(encodeUtf8(codePoint, encoded, n - 1), 0);
    uint32_t decoded = 0;
    EXPECT_EQ(decodeUtf8(bytes.data(), n, &decoded), n);
    EXPECT_EQ(decoded, codePoint);
    EXPECT_EQ(decodeUtf8(bytes.data(), n - 1, &decoded), 0) << "cut off";
    wchar_t unit = 0;
    // The wchar_t form cannot hold a code point above 0xFFFF and stores U+FFFD for it, yet still
    // reports all the bytes as read.
    EXPECT_EQ(decodeUtf8(bytes.data(), -1, &unit), n);
    EXPECT_EQ(unit, codePoint > 0xFFFF ? 0xFFFD : codePoint);
    // The pair is packed with the high surrogate in the upper 16 bits: U+1F600 gives 0xD83DDE00.
    // Code points that need no pair give 0.
    EXPECT_EQ(toSurrogatePair(codePoint), pair);
    if (pair != 0) {
      EXPECT_EQ(fromSurrogatePair(static_cast<wchar_t>(pair >> 16), static_cast<wchar_t>(pair)),
                codePoint);
    } else if (codePoint <= 0xFFFF) {
      EXPECT_EQ(encodeUtf8(static_cast<wchar_t>(codePoint), encoded, 4), n);
    }
  }
  char encoded[4];
  EXPECT_EQ(encodeUtf8(static_cast<uint32_t>(0x110000), encoded, 4), 0);
  // The wchar_t form encodes a lone surrogate in three bytes, as the whole-text converter does for
  // a low one.
  EXPECT_EQ(encodeUtf8(static_cast<wchar_t>(0xD800), encoded, 4), 3);
  // Two low or two high halves make no pair, and 0 reports that.
  EXPECT_EQ(fromSurrogatePair(0xDC00, 0xDC00), 0u);
  EXPECT_EQ(fromSurrogatePair(0xD800, 0xD800), 0u);
}

// --- Code pages ---

TEST(TextConvCodePages, AllBytesThroughAnsiAndOemMatchPython) {
  // The expected values belong to these two code pages, so on a system set up otherwise the test
  // stops here and does not report hundreds of wrong characters.
  ASSERT_EQ(GetACP(), 1252u) << "the test prefix is expected to use ANSI code page 1252";
  ASSERT_EQ(GetOEMCP(), 437u) << "the test prefix is expected to use OEM code page 437";
  struct Page {
    const char* tag;
    TextConvCode code;
  };
  for (Page page : {Page{"acp", textConvAnsi}, Page{"oem", textConvOem}}) {
    const auto& records = referenceRecords(page.tag);
    // One record for each byte value; fewer would mean that part of the page goes untested.
    ASSERT_EQ(records.size(), 256u);
    for (const ReferenceRecord& r : records) {
      char byte = static_cast<char>(r.number(1));
      wchar_t expected = static_cast<wchar_t>(r.number(2));
      wchar_t unit = 0;
      ASSERT_EQ(textToWide(&byte, 1, &unit, 1, page.code), 1) << page.tag << " " << r.fields[1];
      EXPECT_EQ(unit, expected) << page.tag << " " << r.fields[1];
      char back = 0;
      ASSERT_EQ(wideToText(&expected, 1, &back, 1, page.code), 1);
      EXPECT_EQ(back, byte) << page.tag << " " << r.fields[1];
    }
  }
  // Bit 25 asks the system for composite characters.
  for (const ReferenceRecord& r : referenceRecords("acpcomposite")) {
    char byte = static_cast<char>(r.number(1));
    // Has room for more than one unit, as a composite form is a letter followed by its mark.
    wchar_t units[4];
    int32_t n = textToWide(&byte, 1, units, 4, textConvAnsi | textConvDecompose);
    EXPECT_EQ(hexOf(std::wstring(units, n > 0 ? n : 0)), r.fields[2]) << r.fields[1];
  }
}

TEST(TextConvCodePages, ReplacementCharacterAndSystemFailures) {
  char byte = 0;
  // The low byte of the code is the replacement character: 0x3F is '?' and 0x2A is '*'. With a low
  // byte of 0 a space is used.
  EXPECT_EQ(wideToText(L"\x4E2D", 1, &byte, 1, 0x13F), 1);
  EXPECT_EQ(byte, '?');
  EXPECT_EQ(wideToText(L"\x4E2D", 1, &byte, 1, textConvAnsi), 1);
  EXPECT_EQ(byte, ' ');
  EXPECT_EQ(wideToText(L"\x4E2D", 1, &byte, 1, 0x12A | textConvOem), 1);
  EXPECT_EQ(byte, '*');
  wchar_t units[2];
  // In a code page a destination that is too small gives 0, whereas the UTF-8 codec keeps the
  // characters that fit.
  EXPECT_EQ(textToWide("abc", 3, units, 2, textConvAnsi), 0) << "too small";
  EXPECT_EQ(textToWide("abc", 3, nullptr, 0, textConvAnsi), 3) << "measures";
  EXPECT_EQ(textToWide("abc", 3, nullptr, 3, textConvAnsi), 0);
  EXPECT_EQ(wideToText(L"abc", 3, nullptr, 0, textConvAnsi), 3);
  EXPECT_EQ(wideToText(nullptr, 3, nullptr, 0, textConvAnsi), 0);
}

// In a two-byte code page the system reads the default character as a text
// of that page: the replacement must be one byte, never a byte and
// whatever follows it.
TEST(TextConvCodePages, ReplacementInTwoByteCodePagesIsOneByte) {
  for (uint32_t page : {932u, 936u, 949u, 950u}) {
    char out[8];
    // The filler byte shows where writing ended. After "a", the replacement and "b", the fourth
    // byte must still be 0x1E.
    memset(out, 0x1E, sizeof out);
    // U+0E01 (a Thai letter) is in none of these code pages.
    EXPECT_EQ(wideToTextWithCodePage(page, L"\x0E01", 1, out, sizeof out, 0x13F | textConvAnsi), 1)
        << page;
    EXPECT_EQ(out[0], '?') << page;
    memset(out, 0x1E, sizeof out);
    EXPECT_EQ(wideToTextWithCodePage(page, L"a\x0E01" L"b", 3, out, sizeof out, textConvAnsi), 3)
        << page;
    EXPECT_EQ(std::string(out, 4), std::string("a b\x1E")) << page;
  }
}

TEST(TextConvCodePages, FlagsOnlyWhereTheCodePageTakesThem) {
  // The lists include neighbours at the range ends: 50229 takes no flags but 50230 does, and 57011
  // takes none but 57012 does.
  for (uint32_t page : {42u, 50220u, 50225u, 50229u, 54936u, 57002u, 57011u, 65000u, 65001u}) {
    EXPECT_FALSE(codePageTakesConversionFlags(page)) << page;
  }
  for (uint32_t page : {437u, 850u, 932u, 936u, 1250u, 1252u, 50000u, 50230u, 57012u}) {
    EXPECT_TRUE(codePageTakesConversionFlags(page)) << page;
  }
}

// UTF-8 as the system code page: the valid corpus cases convert both ways,
// composition bit or not, to what Python decodes.
TEST(TextConvCodePages, CodePage65001Converts) {
  // Counts the records that pass the filters, so the test fails if nearly all of them are skipped.
  int checked = 0;
  for (const ReferenceRecord& r : referenceRecords("utf8")) {
    if (r.number(1) != textConvUtf8 || r.fields[2] != "n" || r.fields[3] != "1") continue;
    std::string source = r.text(4);
    std::wstring expected = r.units(5);
    // The system converts past an embedded NUL; the own codec ends there.
    if (source.empty() || source.find('\0') != std::string::npos) continue;
    for (TextConvCode code : {textConvAnsi, textConvAnsi | textConvDecompose}) {
      wchar_t units[128];
      int32_t n = textToWideWithCodePage(65001, source.data(), static_cast<int32_t>(source.size()),
                                         units, 128, code);
      ASSERT_EQ(hexOf(std::wstring(units, n > 0 ? n : 0)), r.fields[5]) << r.fields[4];
      char bytes[256];
      // Goes back from Python's expected units and not from the result just produced, so the two
      // directions are checked independently.
      n = wideToTextWithCodePage(65001, expected.data(), static_cast<int32_t>(expected.size()),
                                 bytes, 256, code);
      ASSERT_EQ(hexOf(std::string(bytes, n > 0 ? n : 0)), r.fields[4]);
    }
    ++checked;
  }
  EXPECT_GT(checked, 500);
}

// UTF-7 refuses MB_PRECOMPOSED and a default character on Wine as on Windows.
TEST(TextConvCodePages, CodePage65000ConvertsWithoutFlags) {
  const auto& records = referenceRecords("utf7");
  ASSERT_FALSE(records.empty());
  for (const ReferenceRecord& r : records) {
    std::string source = r.text(1);
    wchar_t units[64];
    int32_t n = textToWideWithCodePage(65000, source.data(), static_cast<int32_t>(source.size()),
                                       units, 64, textConvAnsi);
    ASSERT_EQ(hexOf(std::wstring(units, n > 0 ? n : 0)), r.fields[2]) << r.fields[1];
    char bytes[128];
    // The bytes are not compared with the source, as UTF-7 allows several spellings of one text.
    // Decoding them again must give the same units.
    n = wideToTextWithCodePage(65000, units, n, bytes, 128, textConvAnsi);
    ASSERT_GT(n, 0);
    wchar_t again[64];
    int32_t m = textToWideWithCodePage(65000, bytes, n, again, 64, textConvAnsi);
    EXPECT_EQ(hexOf(std::wstring(again, m > 0 ? m : 0)), r.fields[2]);
  }
}

// --- Decomposition and composition against unicodedata ---

// decomposeChar over the whole 16-bit space: Python's NFD for every
// character in the table's range, nothing for any other unit.
TEST(TextConvNormalization, DecomposeCharMatchesNfd) {
  const auto& records = referenceRecords("nfd");
  ASSERT_FALSE(records.empty());
  std::map<uint32_t, std::wstring> nfd;
  // Maps a character to its full decomposition, so the loop below can tell listed characters from
  // all other units.
  for (const ReferenceRecord& r : records) nfd[r.number(1)] = r.units(2);
  // Equal sizes rule out table rows that Python does not have.
  EXPECT_EQ(static_cast<size_t>(decompositionRowCount), nfd.size());
  for (uint32_t u = 0; u <= 0xFFFF; ++u) {
    wchar_t units[4];
    // The result is the number of units written, 0 when the character has no decomposition. Four
    // is the longest in use here, as for U+1F82.
    int32_t n = decomposeChar(static_cast<wchar_t>(u), units);
    auto found = nfd.find(u);
    std::wstring expected = found != nfd.end() ? found->second : std::wstring();
    ASSERT_EQ(hexOf(std::wstring(units, n)), hexOf(expected)) << std::hex << u;
  }
}

// Every row: bit 25 gives NFD, bit 24 after it gives NFC, so composition
// never yields a character excluded from composition (U+0958, U+0344,
// U+1F71) or a singleton's precomposed character (U+212B).
TEST(TextConvNormalization, RowsDecomposeAndComposeAsPython) {
  std::map<uint32_t, std::wstring> nfc;
  for (const ReferenceRecord& r : referenceRecords("nfc")) nfc[r.number(1)] = r.units(2);
  const auto& records = referenceRecords("nfd");
  ASSERT_EQ(records.size(), nfc.size());
  for (const ReferenceRecord& r : records) {
    std::wstring character(1, static_cast<wchar_t>(r.number(1)));
    std::wstring decomposed = normalized(character, textConvDecompose);
    ASSERT_EQ(hexOf(decomposed), r.fields[2]) << r.fields[1];
    // Composes the decomposed form and compares with NFC, not with the starting character: U+212B
    // decomposes to A and U+030A, which compose to U+00C5.
    EXPECT_EQ(hexOf(normalized(decomposed, textConvCompose)), hexOf(nfc[r.number(1)]))
        << r.fields[1];
  }
}

// The index holds exactly the rows that NFC produces from two or more units;
// the singleton index the one-unit rows; both sorted as lookups need.
TEST(TextConvNormalization, TableIndexesMatchPython) {
  std::set<uint32_t> composable;
  std::set<uint32_t> singletons;
  std::map<uint32_t, std::wstring> nfc;
  for (const ReferenceRecord& r : referenceRecords("nfc")) nfc[r.number(1)] = r.units(2);
  for (const ReferenceRecord& r : referenceRecords("nfd")) {
    uint32_t c = r.number(1);
    if (r.units(2).size() == 1) singletons.insert(c);
    // A row can be composed only if NFC leaves its character as it is. U+0958 decomposes into two
    // units, but NFC keeps them apart, so it must not be in the index.
    if (r.units(2).size() >= 2 && nfc[c] == std::wstring(1, static_cast<wchar_t>(c))) {
      composable.insert(c);
    }
  }
  ASSERT_FALSE(composable.empty());
  for (int32_t i = 1; i < decompositionRowCount; ++i) {
    // Strictly rising characters mean sorted and without duplicates, which a binary search over
    // the rows needs.
    ASSERT_LT(DecompositionTable[i - 1].precomposed, DecompositionTable[i].precomposed);
  }
  for (int32_t i = 0; i < decompositionRowCount; ++i) EXPECT_EQ(DecompositionTable[i].reserved, 0u);
  std::set<uint32_t> inIndex;
  uint64_t previous = 0;
  for (int32_t i = 0; i < compositionIndexCount; ++i) {
    const DecompositionRow& row = DecompositionTable[CompositionIndex[i]];
    // Joins up to four units into one number with the first unit on top, so comparing keys
    // compares the units in order. E and U+0301 give 0x0045030100000000. The strict comparison
    // below also rules out two rows with the same units.
    uint64_t key = (static_cast<uint64_t>(row.units12) << 32) | row.units34;
    EXPECT_LT(previous, key) << i;
    previous = key;
    inIndex.insert(row.precomposed);
  }
  EXPECT_EQ(inIndex, composable);
  std::set<uint32_t> inSingletons;
  uint32_t previousUnit = 0;
  for (int32_t i = 0; i < singletonIndexCount; ++i) {
    const DecompositionRow& row = DecompositionTable[SingletonIndex[i]];
    // The first unit is in the upper half of units12; a lower half of 0 means that no second unit
    // follows.
    EXPECT_EQ(row.units12 & 0xFFFF, 0u);
    // This index is ordered by the unit that a character decomposes to, not by the character
    // itself.
    EXPECT_LT(previousUnit, row.units12 >> 16);
    previousUnit = row.units12 >> 16;
    inSingletons.insert(row.precomposed);
  }
  EXPECT_EQ(inSingletons, singletons);
}

TEST(TextConvNormalization, RandomNfcStringsRoundTrip) {
  const auto& records = referenceRecords("roundtrip");
  ASSERT_FALSE(records.empty());
  for (const ReferenceRecord& r : records) {
    std::wstring decomposed = normalized(r.units(1), textConvDecompose);
    ASSERT_EQ(hexOf(decomposed), r.fields[2]) << r.fields[1];
    // The starting text is already in NFC, so decomposing and composing must return exactly to it.
    ASSERT_EQ(hexOf(normalized(decomposed, textConvCompose)), r.fields[1]);
  }
}

// ';', '`', U+00B7, U+02B9, U+0300, Greek iota, Æ, æ and the other sources of
// singleton decompositions are left as they are.
TEST(TextConvNormalization, SingletonSourcesStay) {
  const auto& records = referenceRecords("stays");
  ASSERT_FALSE(records.empty());
  for (const ReferenceRecord& r : records) {
    EXPECT_EQ(hexOf(normalized(r.units(1), textConvCompose)), r.fields[1]);
    // Starts at -1 to show that composeChars sets it; 0 then means that no units were used.
    int32_t consumed = -1;
    // The two spaces give composeChars units to look at after the character, so that it has a
    // chance to combine them by mistake.
    std::wstring text = r.units(1) + L"  ";
    composeChars(text.data(), static_cast<int32_t>(text.size()), &consumed);
    EXPECT_EQ(consumed, 0) << r.fields[1];
  }
  EXPECT_EQ(normalized(L"\x003B\x0020", textConvCompose), L"\x003B\x0020");
}

TEST(TextConvNormalization, EdgeCases) {
  EXPECT_EQ(normalized(L"\x00C9", textConvDecompose), L"\x0045\x0301");
  EXPECT_EQ(normalized(L"\x0045\x0301", textConvCompose), L"\x00C9");
  EXPECT_EQ(normalized(L"\x1F82", textConvDecompose), L"\x03B1\x0313\x0300\x0345");
  EXPECT_EQ(normalized(L"\x0344", textConvDecompose), L"\x0308\x0301");
  EXPECT_EQ(normalized(L"\x0915\x093C", textConvCompose), L"\x0915\x093C");
  int32_t consumed = 0;
  const wchar_t greek[] = L"\x03B1\x0313\x0300\x0345";
  // The longest match wins: all four units become one character, and consumed tells the caller how
  // far to move on.
  EXPECT_EQ(composeChars(greek, 4, &consumed), 0x1F82);
  EXPECT_EQ(consumed, 4);
  EXPECT_EQ(composeChars(greek, 3, &consumed), 0x1F02) << "units past the count are masked";
  EXPECT_EQ(consumed, 3);
  // A single unit is not composed, so both the result and the consumed count are 0.
  EXPECT_EQ(composeChars(greek, 1, &consumed), 0);
  EXPECT_EQ(consumed, 0);

  // The count goes on past a full destination.
  wchar_t units[6] = {0, 0, 0, 0, L'#', L'#'};
  EXPECT_EQ(normalizeWide(L"0123456789", 10, units, 4, 0), 10);
  EXPECT_EQ(std::wstring(units, 6), L"0123##");
  // Two characters decompose to four units, of which three fit. The second is cut after its
  // letter, unlike in the UTF-8 codecs, which keep characters whole.
  EXPECT_EQ(normalizeWide(L"\x00C9\x00C9", 2, units, 3, textConvDecompose), 4);
  EXPECT_EQ(std::wstring(units, 3), L"E\x0301" L"E");
  // As in the codecs, a null destination is accepted only with capacity 0, which measures.
  EXPECT_EQ(normalizeWide(L"abc", 3, nullptr, 4, 0), 0);
  EXPECT_EQ(normalizeWide(L"abc", 3, nullptr, 0, textConvDecompose), 3);
}

// Composition also runs inside the UTF-8 codecs, and a mark after a long
// ASCII run still combines with the letter before it at every alignment
// (the UTF-8 records with the compose bit check the same against Python).
TEST_F(TextConvTest, CompositionAfterAsciiRunsAtEveryAlignment) {
  // Run lengths from 7 to 19 let the ASCII run end before, on and after word boundaries, so the
  // letter e may fall inside a block that a fast path takes, or after it.
  for (size_t run = 7; run < 20; ++run) {
    std::string source = std::string(run, 'x') + "e\xCC\x81" "z";
    std::wstring wide = std::wstring(run, L'x') + L"e\x0301z";
    std::wstring composed = std::wstring(run, L'x') + L"\x00E9z";
    std::string composedUtf8 = std::string(run, 'x') + "\xC3\xA9z";
    for (size_t gap = 0; gap < 8; ++gap) {
      // The placed text is read before the next place() call, so both widths can share one page.
      EXPECT_EQ(wideResult(page_.place(source, gap), static_cast<int32_t>(source.size()),
                           textConvUtf8 | textConvCompose),
                composed);
      EXPECT_EQ(utf8Result(page_.place(wide, gap), static_cast<int32_t>(wide.size()),
                           textConvUtf8 | textConvCompose),
                composedUtf8);
    }
  }
}

// 8-bit copies: bytes 0x80-0xFF never take part in composition, so they
// pass unchanged in every mode.
TEST(TextConvNormalization, EightBitCopies) {
  char bytes[8];
  EXPECT_EQ(normalizeText("\xC9;\xE9 ", 4, bytes, 8, textConvDecompose | textConvRawBytes), 4);
  EXPECT_EQ(std::string(bytes, 4), "\xC9;\xE9 ");
  // With -1 the terminator is copied and counted as well, so three characters give 4.
  EXPECT_EQ(normalizeText(";  ", -1, bytes, 8, textConvCompose), 4);
  EXPECT_EQ(std::string(bytes, 4), std::string(";  \0", 4));
  // Returns the full count of 6 though only two bytes were stored, which lets a caller notice that
  // the buffer was too small.
  EXPECT_EQ(normalizeText("abcdef", 6, bytes, 2, 0), 6);
  EXPECT_EQ(std::string(bytes, 2), "ab");
}

// --- Heap forms ---

TEST(TextConvAlloc, LengthsAndTerminators) {
  int32_t length = -1;
  wchar_t* wide = textToWideAlloc("abc", -1, textConvAnsi, &length, 0, -1);
  ASSERT_NE(wide, nullptr);
  // Compares four units so that the terminator is checked too.
  EXPECT_EQ(std::wstring(wide, 4), std::wstring(L"abc", 4));
  EXPECT_EQ(length, 4);
  free(wide);
  wide = textToWideAlloc("abc", 3, textConvAnsi, &length, 0, -1);
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(std::wstring(wide, 4), std::wstring(L"abc", 4));
  // A terminator is added to a counted source, and the length includes it, so 3 and -1 give the
  // same result. The caller releases the memory with free.
  EXPECT_EQ(length, 4);
  free(wide);
  // The last argument limits the source to three characters; the result is still terminated, which
  // makes a length of 4.
  wide = textToWideAlloc("abcdef", -1, textConvUtf8, &length, 0, 3);
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(std::wstring(wide), L"abc");
  EXPECT_EQ(length, 4);
  free(wide);
  wide = textToWideAlloc("ab\0cdef", 7, textConvUtf8, &length, 0, 5);
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(length, 3) << "the NUL ends the UTF-8 text and is counted once";
  free(wide);
  // A limit beyond the end of the text changes nothing: the terminator still ends it.
  wide = textToWideAlloc("ab", -1, textConvAnsi, &length, 0, 10);
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(length, 3);
  free(wide);

  char* text = wideToTextAlloc(L"\x00E9t\x00E9", -1, textConvUtf8, &length, 0, -1);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "\xC3\xA9t\xC3\xA9");
  // Two bytes for each accented letter, one for the t and one for the terminator.
  EXPECT_EQ(length, 6);
  free(text);
  text = wideToTextAlloc(L"\x00E9t\x00E9", 3, textConvAnsi, &length, 0, -1);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "\xE9t\xE9");
  EXPECT_EQ(length, 4);
  free(text);

  wide = normalizeWideAlloc(L"\x00C9", 1, textConvDecompose, &length, 0, -1);
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(std::wstring(wide, 3), std::wstring(L"E\x0301", 3));
  // One character becomes two units, so the block is sized by the result and not by the source.
  EXPECT_EQ(length, 3);
  free(wide);
  text = normalizeTextAlloc("ab", -1, 0, &length, 0, -1);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(length, 3);
  free(text);
}

TEST(TextConvAlloc, FailuresGiveNull) {
  // Set to another value first, to show that a failed call resets the length to 0.
  int32_t length = 99;
  EXPECT_EQ(textToWideAlloc("abc", 0, textConvAnsi, &length, 0, -1), nullptr);
  EXPECT_EQ(length, 0);
  length = 99;
  // The first byte is a stray continuation byte, which ends the text before anything is converted;
  // an empty result gives null.
  EXPECT_EQ(textToWideAlloc("\x80" "abc", -1, textConvUtf8, &length, 0, -1), nullptr);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(textToWideAlloc(nullptr, -1, textConvAnsi, &length, 0, -1), nullptr);
  // A limit of 0 leaves nothing to convert, so it gives null like a length of 0.
  EXPECT_EQ(textToWideAlloc("abc", -1, textConvAnsi, &length, 0, 0), nullptr);
  EXPECT_EQ(wideToTextAlloc(L"", 0, textConvAnsi, &length, 0, -1), nullptr);
  EXPECT_EQ(normalizeWideAlloc(nullptr, 3, 0, &length, 0, -1), nullptr);
}

// --- Per-character converters ---

TEST(TextConvByChar, ModesAndReplacement) {
  wchar_t units[4];
  // In raw mode a byte from 0x80 up is stored as 0x0800 plus its value, so 0x80 becomes 0x0880,
  // while ASCII stays as it is. Ansi mode keeps the byte value itself.
  EXPECT_EQ(textToWideByChar("\x41\x80\xFF", 3, units, 4, textConvRawBytes, false), 3);
  EXPECT_EQ(std::wstring(units, 3), L"\x0041\x0880\x08FF");
  EXPECT_EQ(textToWideByChar("\x41\x80\xFF", 3, units, 4, textConvAnsi, false), 3);
  EXPECT_EQ(std::wstring(units, 3), L"\x0041\x0080\x00FF");
  char bytes[8];
  // The way back takes 0x0880 to 0x80. U+00E9 lies outside that raw range, so it is replaced by
  // '?' just as U+4E2D is.
  EXPECT_EQ(wideToTextByChar(L"\x0041\x0880\x00E9\x4E2D", 4, bytes, 8, textConvRawBytes | '?',
                             false),
            4);
  EXPECT_EQ(std::string(bytes, 4), "A\x80??");
  // Here U+00E9 fits in a byte and passes, while 0x0880 and U+4E2D become spaces, as the code
  // names no replacement.
  EXPECT_EQ(wideToTextByChar(L"\x0041\x0880\x00E9\x4E2D", 4, bytes, 8, textConvAnsi, false), 4);
  EXPECT_EQ(std::string(bytes, 4), "A \xE9 ");
  // Six characters and the terminator are counted, though just three were stored.
  EXPECT_EQ(wideToTextByChar(L"abcdef", -1, bytes, 3, 0, false), 7);
  EXPECT_EQ(std::string(bytes, 3), "abc");

  // The C locale of the runtime converts byte values one to one.
  setlocale(LC_ALL, "C");
  EXPECT_EQ(textToWideByChar("a\xE9", -1, units, 4, textConvAnsi, true), 3);
  EXPECT_EQ(std::wstring(units, 3), std::wstring(L"a\x00E9", 3));
  EXPECT_EQ(wideToTextByChar(L"a\x4E2D", 2, bytes, 8, textConvAnsi | '#', true), 2);
  EXPECT_EQ(std::string(bytes, 2), "a#");
}

}  // namespace

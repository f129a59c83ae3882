// Base64, hex, GUID text and 32-character groups against texts made by
// Python's base64, bytes.hex and uuid (reference file), in both widths.
#include "base/textcodings.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "codec_reference.h"

namespace {

// Runs the base64, hex, GUID and 32-character group functions over reference records and
// hand-picked edge cases, with char and wchar_t text. The records load once, on the first call of
// reference(), and the fixture's SetUp checks them before a test body starts, so a missing file
// fails loudly and does not leave the loops with nothing to do. The record tests encode the stored
// bytes and compare with the stored text; hex, GUID and group records are then decoded back to the
// starting value. The edge-case tests pin down what happens on null, short, odd or misplaced
// input.
struct Base64Case {
  std::vector<uint8_t> input;
  std::string standard, urlSafe, standardUnpadded, urlSafeUnpadded;
};
struct HexCase {
  std::vector<uint8_t> input;
  std::string lower, upper;
};
struct GuidCase {
  std::vector<uint8_t> bytes;
  std::string text, textSwapped;
  std::vector<uint8_t> bytesSwapped;
};
struct GroupCase {
  std::string text, grouped;
};

struct TextCodingsReference {
  std::string standardAlphabet, urlSafeAlphabet;
  std::vector<Base64Case> base64;
  std::vector<HexCase> hex;
  std::vector<GuidCase> guids;
  std::vector<GroupCase> groups;
};

// A field holding just "-" stands for the empty text, so the expected encoding of an empty input
// compares as "" and not as a dash. The alphabet, guid and group fields are taken as they are.
std::string textField(const std::string& f) { return f == "-" ? std::string() : f; }

// The lambda runs once and fills a static object, so references that the tests keep into it stay
// valid for the whole run.
const TextCodingsReference& reference() {
  static TextCodingsReference ref = [] {
    TextCodingsReference r;
    using codec_reference::hexBytes;
    // Fields are picked by position and the structs are filled in declaration order, so reordering
    // the members of a case struct would silently mix up the expected texts. Records with another
    // tag are skipped.
    for (const auto& rec : codec_reference::readRecords("textcodings_reference.txt")) {
      if (rec[0] == "alphabet") {
        r.standardAlphabet = rec[1];
        r.urlSafeAlphabet = rec[2];
      } else if (rec[0] == "b64") {
        r.base64.push_back({hexBytes(rec[1]), textField(rec[2]), textField(rec[3]), textField(rec[4]),
                            textField(rec[5])});
      } else if (rec[0] == "hex") {
        r.hex.push_back({hexBytes(rec[1]), textField(rec[2]), textField(rec[3])});
      } else if (rec[0] == "guid") {
        // The fields are the bytes, their plain text, the text with byte swapping, and the swapped
        // bytes themselves.
        r.guids.push_back({hexBytes(rec[1]), rec[2], rec[3], hexBytes(rec[4])});
      } else if (rec[0] == "group") {
        r.groups.push_back({rec[1], rec[2]});
      }
    }
    return r;
  }();
  return ref;
}

// A null pointer fails the encoders even with a count of 0.
const uint8_t* bytesOf(const std::vector<uint8_t>& v) {
  static const uint8_t kNone = 0;
  // data() of an empty vector may be null, so the address of a static byte stands in; the callers
  // pass a count of 0 with it.
  return v.empty() ? &kNone : v.data();
}

// Suits ASCII only: chars convert by value, so where char is signed a byte of 0x80 or more would
// be sign-extended and not become the unit of the same number.
std::wstring widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

template <class CharT>
std::basic_string<CharT> contents(const CADynArray<CharT>& a) {
  // Built from the count and not up to a terminator, so a surplus unit or a NUL in the array makes
  // the comparison fail.
  return std::basic_string<CharT>(a.getData(), a.getData() + a.getCount());
}

class TextCodingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto& ref = reference();
    // The tests index the alphabets with values up to 63, so the size must hold before they run; a
    // failed ASSERT here keeps the test body from starting.
    ASSERT_EQ(ref.standardAlphabet.size(), 64u) << "reference file missing or damaged";
    ASSERT_FALSE(ref.base64.empty());
    ASSERT_FALSE(ref.guids.empty());
  }
};

// Every value against the alphabets of Python's base64 module.
TEST_F(TextCodingsTest, Base64CharactersOfEveryValue) {
  const auto& ref = reference();
  // The low byte of the flags picks the alphabet, 1 for standard and 2 for URL-safe, and 0x100
  // turns padding off. The values 0 and 3 pick no alphabet for the encoder.
  for (uint32_t flags : {0u, 1u, 2u, 3u, 0x100u, 0x101u, 0x102u}) {
    const uint32_t alphabet = flags & 0xFF;
    // Running past 255 catches a value cut to one byte: 256 would become 0 and give 'A', while 255
    // is expected.
    for (uint32_t v = 0; v < 300; ++v) {
      // 255 is the answer for a value without a character. It stays for 62 and 63 when no alphabet
      // is picked.
      uint8_t want = 255;
      if (v < 62) {
        want = static_cast<uint8_t>(ref.standardAlphabet[v]);
      } else if (v < 64 && alphabet == 1) {
        want = static_cast<uint8_t>(ref.standardAlphabet[v]);
      } else if (v < 64 && alphabet == 2) {
        want = static_cast<uint8_t>(ref.urlSafeAlphabet[v]);
      } else if (v == 254) {
        // 254 is the padding value: it gives '=' normally and 0 when 0x100 asks for unpadded text.
        want = (flags & 0x100) ? 0 : '=';
      }
      ASSERT_EQ(base64EncodeChar(v, flags), want) << "value " << v << " flags " << flags;
    }
  }
}

TEST_F(TextCodingsTest, Base64ValuesOfEveryCharacter) {
  const auto& ref = reference();
  for (uint32_t flags : {0u, 1u, 2u, 3u}) {
    for (uint32_t c = 0; c < 0x10000; ++c) {
      // '=' decodes to 254 under all four flag settings, the same number that the encoder turns
      // into '='.
      uint8_t want = c == '=' ? 254 : 255;
      for (uint32_t v = 0; v < 64; ++v) {
        // For decoding the flags work as separate bits, so 3 accepts both alphabets, unlike in the
        // encoder. The first 62 characters need no bit; '+' and '/' need bit 0, and '-' and '_'
        // need bit 1.
        const bool inStandard = static_cast<unsigned char>(ref.standardAlphabet[v]) == c &&
                                (v < 62 || (flags & 1));
        const bool inUrlSafe = static_cast<unsigned char>(ref.urlSafeAlphabet[v]) == c &&
                               (v < 62 || (flags & 2));
        if (inStandard || inUrlSafe) want = static_cast<uint8_t>(v);
      }
      ASSERT_EQ(base64DecodeChar(c, flags), want) << "character " << c << " flags " << flags;
    }
  }
  EXPECT_EQ(base64DecodeChar('_', 1), 255);
  EXPECT_EQ(base64DecodeChar('_', 2), 63);
  EXPECT_EQ(base64DecodeChar('_', 3), 63);
  EXPECT_EQ(base64DecodeChar(L'\x0141', 3), 255) << "a UTF-16 unit is not cut to its low byte";
  // Where char is signed, 0xC1 widens to 0xFFFFFFC1. The decoder has to refuse such a large number
  // and not use part of it as an index.
  EXPECT_EQ(base64DecodeChar(static_cast<uint32_t>(static_cast<char>(0xC1)), 3), 255);
}

// Pairs a flag setting with the Base64Case member that holds its expected text, so one loop covers
// the four forms.
struct Base64Form {
  uint32_t flags;
  std::string Base64Case::*expected;
};

TEST_F(TextCodingsTest, Base64TextsMatchPython) {
  const Base64Form forms[] = {{1, &Base64Case::standard},
                              {2, &Base64Case::urlSafe},
                              {0x101, &Base64Case::standardUnpadded},
                              {0x102, &Base64Case::urlSafeUnpadded}};
  for (const auto& c : reference().base64) {
    for (const auto& form : forms) {
      const std::string& want = c.*form.expected;
      SCOPED_TRACE(codec_reference::toHex(c.input.data(), c.input.size()) + " flags " +
                   std::to_string(form.flags));
      const uint32_t n = static_cast<uint32_t>(c.input.size());
      const uint8_t* input = bytesOf(c.input);
      CADynArray<char> narrow;
      // encodeBase64 is the char form and appendBase64 the wchar_t form; both must give the same
      // characters for the same flags.
      ASSERT_TRUE(encodeBase64(input, n, narrow, form.flags));
      EXPECT_EQ(contents(narrow), want);
      CADynArray<wchar_t> wide;
      ASSERT_TRUE(appendBase64(input, n, wide, form.flags));
      EXPECT_EQ(contents(wide), widen(want));

      // The record forms, appending after text already there.
      CADynArray<char> narrowMore;
      narrowMore.append('>');
      ASSERT_TRUE(encodeBase64(Base64Request<char>{input, n, &narrowMore, form.flags}));
      EXPECT_EQ(contents(narrowMore), ">" + want);
      CADynArray<wchar_t> wideMore;
      wideMore.append(L'>');
      ASSERT_TRUE(appendBase64(Base64Request<wchar_t>{input, n, &wideMore, form.flags}));
      EXPECT_EQ(contents(wideMore), L">" + widen(want));
    }
  }
}

TEST_F(TextCodingsTest, Base64EdgeCases) {
  // 0xFB is 11111011 in bits. The first six give 62, which is '+' or '-'; the last two, filled up
  // with zeros, give 110000, which is 48 or 'w'. That makes "+w==" or "-w==".
  const uint8_t fb = 0xFB;
  struct Case {
    uint32_t flags;
    const char* want;
  };
  for (const Case c : {Case{2, "-w=="}, Case{1, "+w=="}, Case{0x102, "-w"}, Case{0x101, "+w"}}) {
    CADynArray<char> text;
    EXPECT_TRUE(encodeBase64(&fb, 1, text, c.flags));
    EXPECT_EQ(contents(text), c.want) << c.flags;
  }

  // Without an alphabet, 62 and 63 stop the encoder; what came before stays.
  const uint8_t tail62[] = {0, 0, 0, 0xFB};
  CADynArray<char> partial;
  // The three zero bytes give "AAAA"; 0xFB then starts with the value 62, which has no character
  // under flags 0, so the call fails with the first group already in the array.
  EXPECT_FALSE(encodeBase64(tail62, 4, partial, 0));
  EXPECT_EQ(contents(partial), "AAAA");
  CADynArray<wchar_t> partialWide;
  // 0x300 sets only higher bits. Its low byte is still 0, so no alphabet is picked and the result
  // is the same.
  EXPECT_FALSE(appendBase64(tail62, 4, partialWide, 0x300));
  EXPECT_EQ(contents(partialWide), L"AAAA");
  const uint8_t zeros[3] = {};
  CADynArray<char> noAlphabetNeeded;
  // Zero bytes need only the value 0, so the missing alphabet does not matter here.
  EXPECT_TRUE(encodeBase64(zeros, 3, noAlphabetNeeded, 0));
  EXPECT_EQ(contents(noAlphabetNeeded), "AAAA");

  CADynArray<char> empty;
  // A null source fails, while a real address with a count of 0 succeeds and adds nothing. A null
  // destination in the record form fails too.
  EXPECT_FALSE(encodeBase64(nullptr, 3, empty, 1));
  EXPECT_TRUE(encodeBase64(zeros, 0, empty, 1));
  EXPECT_EQ(empty.getCount(), 0u);
  EXPECT_FALSE(encodeBase64(Base64Request<char>{zeros, 3, nullptr, 1}));
}

TEST_F(TextCodingsTest, HexTextsMatchPython) {
  for (const auto& c : reference().hex) {
    const uint32_t n = static_cast<uint32_t>(c.input.size());
    for (bool upper : {false, true}) {
      const std::string& want = upper ? c.upper : c.lower;
      // The four extra '#' units lie beyond the stated capacity and show a write past it. They
      // also keep data() a real address when n is 0.
      std::vector<char> narrow(2 * n + 4, '#');
      FixedTextBuffer<char> text{narrow.data(), static_cast<uint32_t>(2 * n), 0};
      ASSERT_TRUE(encodeHex(bytesOf(c.input), n, text, upper));
      EXPECT_EQ(std::string(narrow.data(), text.length), want);
      EXPECT_EQ(narrow[2 * n], '#') << "nothing past the capacity";
      // The extra unit gives a real address for an empty input as well.
      std::vector<wchar_t> wide(2 * n + 1);
      FixedTextBuffer<wchar_t> wideText{wide.data(), static_cast<uint32_t>(2 * n), 0};
      ASSERT_TRUE(encodeHex(bytesOf(c.input), n, wideText, upper));
      EXPECT_EQ(std::wstring(wide.data(), wideText.length), widen(want));

      // Decoding an empty text is expected to fail, so an empty record has no way back.
      if (n == 0) continue;
      std::vector<uint8_t> back(n);
      FixedTextBuffer<uint8_t> bytes{back.data(), n, 0};
      // A length of -1 reads to the terminator, and the wide call below gives the exact count;
      // both must yield the same bytes.
      ASSERT_TRUE(decodeHex(want.c_str(), -1, bytes, true));
      EXPECT_EQ(back, c.input);
      // Cleared so that the second decoding cannot pass on the bytes left by the first.
      back.assign(n, 0);
      FixedTextBuffer<uint8_t> wideBytes{back.data(), n, 0};
      ASSERT_TRUE(decodeHex(widen(want).c_str(), static_cast<int32_t>(want.size()), wideBytes, true));
      EXPECT_EQ(back, c.input);
    }
    if (n > 0) {
      // One unit short: the digits that fit stay.
      std::vector<char> small(2 * n);
      // With room for 2n-1 digits the last byte's first digit still fits and its second does not,
      // so the call fails with length at 2n-1.
      FixedTextBuffer<char> full{small.data(), 2 * n - 1, 0};
      EXPECT_FALSE(encodeHex(bytesOf(c.input), n, full, false));
      EXPECT_EQ(full.length, 2 * n - 1);
      std::vector<uint8_t> fewer(n);
      FixedTextBuffer<uint8_t> fewerBytes{fewer.data(), n - 1, 0};
      EXPECT_FALSE(decodeHex(c.lower.c_str(), -1, fewerBytes, true));
      EXPECT_EQ(fewerBytes.length, n - 1);
    }
  }
}

TEST_F(TextCodingsTest, HexEdgeCases) {
  EXPECT_EQ(hexDigitChar(16, false), 255);
  EXPECT_EQ(hexDigitChar(11, true), 'B');
  char digits[4];
  FixedTextBuffer<char> hexText{digits, 4, 0};
  EXPECT_FALSE(encodeHex(nullptr, 0, hexText, false));
  struct Case {
    const char* text;
    int32_t length;
    bool strict;
    bool ok;
    std::vector<uint8_t> want;
  };
  // In strict mode a non-digit stops the decoding with failure, and the bytes before it stay.
  // Otherwise non-digits are skipped, so "zz" succeeds with no bytes, while "" fails. A single
  // digit left at the end is dropped: "0A1" gives just 0x0A, and so does "0a1b" cut to three
  // characters.
  const Case cases[] = {
      {"0A1", -1, true, true, {0x0A}},
      {"0a:1b", -1, false, true, {0x0A, 0x1B}},
      {"0a:1b", -1, true, false, {0x0A}},
      {"0a 1B\r\n", -1, false, true, {0x0A, 0x1B}},
      {"0a1b", 3, true, true, {0x0A}},
      {"", -1, false, false, {}},
      {"zz", -1, false, true, {}},
      {"ffg", -1, true, false, {0xFF}},
  };
  for (const Case& c : cases) {
    uint8_t out[8] = {};
    FixedTextBuffer<uint8_t> bytes{out, 8, 0};
    EXPECT_EQ(decodeHex(c.text, c.length, bytes, c.strict), c.ok) << c.text;
    EXPECT_EQ(std::vector<uint8_t>(out, out + bytes.length), c.want) << c.text;
  }
  uint8_t out[4];
  FixedTextBuffer<uint8_t> bytes{out, 4, 0};
  EXPECT_FALSE(decodeHex(static_cast<const char*>(nullptr), -1, bytes, false));
  FixedTextBuffer<uint8_t> noBuffer{nullptr, 4, 0};
  EXPECT_FALSE(decodeHex("00", -1, noBuffer, false));
  // Cut to its low byte, 0x0141 would be 0x41, the digit 'A', and the text would wrongly decode.
  const wchar_t wideHex[] = {L'0', static_cast<wchar_t>(0x0141), L'a', 0};
  FixedTextBuffer<uint8_t> wideBytes{out, 4, 0};
  EXPECT_FALSE(decodeHex(wideHex, -1, wideBytes, true)) << "U+0141 is no digit";
}

TEST_F(TextCodingsTest, GuidTextsMatchPython) {
  for (const auto& c : reference().guids) {
    for (bool swap : {false, true}) {
      const std::string& want = swap ? c.textSwapped : c.text;
      char narrow[40];
      // A GUID text has 36 characters, so 37 units are the least that hold it with its terminator.
      ASSERT_TRUE(guidToText(c.bytes.data(), narrow, 37, swap));
      EXPECT_EQ(std::string(narrow), want);
      wchar_t wide[37];
      ASSERT_TRUE(guidToText(c.bytes.data(), wide, 37, swap));
      EXPECT_EQ(std::wstring(wide), widen(want));

      uint8_t back[16] = {};
      // The same swap setting must be used both ways; only then do the original bytes come back.
      ASSERT_TRUE(guidFromText(back, want.c_str(), -1, swap)) << want;
      EXPECT_EQ(std::vector<uint8_t>(back, back + 16), c.bytes);
      std::string upper = want;
      for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      std::memset(back, 0, 16);
      // Upper-case digits must parse too, here with the exact length of 36 in place of -1.
      ASSERT_TRUE(guidFromText(back, widen(upper).c_str(), 36, swap));
      EXPECT_EQ(std::vector<uint8_t>(back, back + 16), c.bytes);
    }
    uint8_t swapped[16];
    std::memcpy(swapped, c.bytes.data(), 16);
    // The swap works in place and must agree with the swapped bytes that Python gives.
    swapGuidByteOrder(swapped);
    EXPECT_EQ(std::vector<uint8_t>(swapped, swapped + 16), c.bytesSwapped);
  }
}

TEST_F(TextCodingsTest, GuidEdgeCases) {
  uint8_t counting[16];
  // Byte i holds i, so the text shows where each byte went.
  for (int i = 0; i < 16; ++i) counting[i] = static_cast<uint8_t>(i);
  char text[37];
  ASSERT_TRUE(guidToText(counting, text, 37, true));
  // Swapping reverses the first four bytes and the next two pairs; the last eight keep their
  // order.
  EXPECT_STREQ(text, "03020100-0504-0706-0809-0a0b0c0d0e0f");
  ASSERT_TRUE(guidToText(counting, text, 37, false));
  EXPECT_STREQ(text, "00010203-0405-0607-0809-0a0b0c0d0e0f");
  char small[36];
  std::memset(small, '#', sizeof(small));
  EXPECT_FALSE(guidToText(counting, small, 36, false));
  EXPECT_EQ(small[0], '#') << "too small a buffer is not written";

  struct Case {
    const char* text;
    int32_t length;
    bool ok;
  };
  // Parsing looks at 36 characters and ignores what follows them, so a closing brace and more text
  // are fine. An opening brace shifts all positions and fails. A length of 35 fails even though
  // the text in memory is complete, and the separators must be dashes in their places.
  const Case cases[] = {
      {"00010203-0405-0607-0809-0a0b0c0d0e0f", -1, true},
      {"00010203-0405-0607-0809-0a0b0c0d0e0f}trailing", -1, true},
      {"00010203-0405-0607-0809-0a0b0c0d0e0f", 36, true},
      {"00010203-0405-0607-0809-0a0b0c0d0e0f", 35, false},
      {"00010203-0405-0607-0809-0a0b0c0d0e0", -1, false},
      {"00010203:0405-0607-0809-0a0b0c0d0e0f", -1, false},
      {"00010203-0405-0607-0809+0a0b0c0d0e0f", -1, false},
      {"0001020g-0405-0607-0809-0a0b0c0d0e0f", -1, false},
      {"{00010203-0405-0607-0809-0a0b0c0d0e0f}", -1, false},
  };
  for (const Case& c : cases) {
    uint8_t out[16];
    // The fill value makes a call that reports success without writing fail the comparison below.
    std::memset(out, 0xEE, 16);
    EXPECT_EQ(guidFromText(out, c.text, c.length, false), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(std::memcmp(out, counting, 16), 0) << c.text;
    }
  }
  uint8_t out[16];
  EXPECT_FALSE(guidFromText(out, static_cast<const char*>(nullptr), -1, false));
}

TEST_F(TextCodingsTest, GroupedText32MatchesPython) {
  for (const auto& c : reference().groups) {
    char narrow[40];
    // 32 characters, six dashes and the terminator make 39 units.
    ASSERT_TRUE(groupText32(c.text.c_str(), narrow, 39));
    EXPECT_EQ(std::string(narrow), c.grouped);
    wchar_t wide[39];
    ASSERT_TRUE(groupText32(c.text.c_str(), wide, 39));
    EXPECT_EQ(std::wstring(wide), widen(c.grouped));

    char back[33];
    back[32] = '#';
    ASSERT_TRUE(ungroupText32(back, c.grouped.c_str(), -1));
    EXPECT_EQ(std::string(back, 32), c.text);
    EXPECT_EQ(back[32], '#') << "the destination is not terminated";
    std::wstring wideGrouped = widen(c.grouped);
    // Puts 1 in the high byte of the first unit. Unlike the hex decoder, which refuses such a
    // unit, this function is expected to use the low byte.
    wideGrouped[0] = static_cast<wchar_t>(0x0100 | static_cast<unsigned char>(c.grouped[0]));
    ASSERT_TRUE(ungroupText32(back, wideGrouped.c_str(), 38));
    EXPECT_EQ(std::string(back, 32), c.text) << "UTF-16 units give their low byte";
  }
}

TEST_F(TextCodingsTest, GroupedText32EdgeCases) {
  // Mixed case shows that grouping leaves the letters as they are; the groups have 6, 4, 4, 4, 4,
  // 4 and 6 characters.
  const char* source = "0123456789abcdef0123456789ABCDEF";
  char buffer[39];
  // 38 units would hold the text but not its terminator, so the call is refused.
  EXPECT_FALSE(groupText32(source, buffer, 38));
  EXPECT_FALSE(groupText32("0123456789abcdef0123456789ABCDE", buffer, 39)) << "31 characters";
  EXPECT_TRUE(groupText32(source, buffer, 39));
  EXPECT_STREQ(buffer, "012345-6789-abcd-ef01-2345-6789-ABCDEF");

  // Exactly 32 chars, with no room for a terminator, since ungrouping writes none.
  char out[32];
  EXPECT_TRUE(ungroupText32(out, "012345-6789-abcd-ef01-2345-6789-ABCDEF", -1));
  EXPECT_FALSE(ungroupText32(out, "012345-6789-abcd-ef01-2345-6789-ABCDE", -1)) << "37 characters";
  EXPECT_FALSE(ungroupText32(out, "012345-6789-abcd-ef01-2345-6789-ABCDEF", 37));
  EXPECT_FALSE(ungroupText32(out, "012345-6789-abcd+ef01-2345-6789-ABCDEF", -1));
  // This text still has 38 characters; it fails just because its first dash sits one place too
  // late.
  EXPECT_FALSE(ungroupText32(out, "0123456-789-abcd-ef01-2345-6789-ABCDEF", -1));
  EXPECT_FALSE(ungroupText32(out, static_cast<const wchar_t*>(nullptr), -1));
}

}  // namespace

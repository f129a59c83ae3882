// The tolerant Base64 decoder against texts that Python's base64 module
// decodes, with foreign characters and data after the padding, and the
// strict modes.
#include "platform/cfgbase64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/textcodings.h"
#include "base/reference_cases.h"
#include "platform/cfgcommon_test.h"

namespace {

// Checks decodeBase64 by its success result and by the bytes it leaves in an array. decoded passes
// the exact text length and returns the bytes as a counted string, so zero bytes survive and
// results compare with plain literals. The tests of null text and of length -1 call decodeBase64
// directly. The last test looks only at the success result, which decoded hands out through its
// optional pointer.
std::string decoded(const std::string& text, uint32_t flags, bool* ok = nullptr) {
  CADynArray<uint8_t> bytes;
  const bool done = decodeBase64(text.data(), int32_t(text.size()), bytes, flags);
  if (ok != nullptr) *ok = done;
  return std::string(reinterpret_cast<const char*>(bytes.getData()), bytes.getCount());
}

TEST(CfgBase64, DecodesWhatPythonEncoded) {
  const auto& cases = referenceCasesOf(SV_TESTDATA_DIR "/cfg/cfg_cases.txt", "base64");
  // Without this count an empty reference list would pass, since the loop would compare nothing.
  ASSERT_GT(cases.size(), 30u);
  for (const ReferenceCase& c : cases) {
    const std::string text = unhex(c[0]);
    bool ok = false;
    EXPECT_EQ(decoded(text, kBase64Standard, &ok), unhex(c[1])) << c[0];
    EXPECT_TRUE(ok) << c[0];
  }
}

TEST(CfgBase64, NullOrEmptyTextFails) {
  CADynArray<uint8_t> bytes;
  EXPECT_FALSE(decodeBase64(nullptr, -1, bytes, kBase64Standard));
  EXPECT_FALSE(decodeBase64("", -1, bytes, kBase64Standard));
  // A length of 0 is taken as it stands, not as a request to look for the terminator.
  EXPECT_FALSE(decodeBase64("QUJD", 0, bytes, kBase64Standard));
  // One array goes through all three calls, so a count of zero here means that none of them left a
  // byte.
  EXPECT_EQ(bytes.getCount(), 0u);
}

TEST(CfgBase64, LengthMinusOneStopsAtTerminator) {
  EXPECT_EQ(decoded(std::string("QUJD\0QUJD", 9).c_str(), kBase64Standard), "ABC");
  CADynArray<uint8_t> bytes;
  ASSERT_TRUE(decodeBase64("QUJDRA==", -1, bytes, kBase64Standard));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.getData()), bytes.getCount()),
            "ABCD");
}

TEST(CfgBase64, AlphabetsFollowTheFlags) {
  // 0xFB 0xFF is "+/8" in the standard alphabet and "-_8" in the URL-safe one.
  EXPECT_EQ(decoded("+/8=", kBase64Standard), "\xfb\xff");
  // The units are 62, 63 and 60: 111110 111111 111100 gives 0xFB 0xFF and two spare zero bits.
  EXPECT_EQ(decoded("-_8=", kBase64UrlSafe), "\xfb\xff");
  // Characters of the other alphabet are foreign and skipped.
  EXPECT_EQ(decoded("-_88=", kBase64Standard), "\xf3");
  EXPECT_EQ(decoded("+/8=", kBase64Standard | kBase64UrlSafe), "\xfb\xff");
}

TEST(CfgBase64, StrictModesRejectWhatTheTolerantOneSkips) {
  struct Case {
    const char* text;
    uint32_t flags;
    bool ok;
  };
  const Case cases[] = {
      {"QU JD", kBase64Standard, true},
      {"QU JD", kBase64Standard | kBase64RejectForeign, false},
      {"QUJD", kBase64Standard | kBase64RejectForeign, true},
      {"QQ==", kBase64Standard | kBase64StrictPadding, true},
      {"QQ==QUJD", kBase64Standard, true},
      {"QQ==QUJD", kBase64Standard | kBase64StrictPadding, false},
      {"QQ====", kBase64Standard | kBase64StrictPadding, false},
      {"QQ===", kBase64Standard | kBase64StrictPadding, true},
      // "QR" leaves the bits 0001 over: not a canonical encoding.
      {"QR==", kBase64Standard | kBase64StrictPadding, false},
      {"QR==", kBase64Standard, true},
  };
  for (const Case& c : cases) {
    // Starts as the opposite of what is expected, so a result that was not written could not pass.
    bool ok = !c.ok;
    decoded(c.text, c.flags, &ok);
    EXPECT_EQ(ok, c.ok) << c.text << " flags " << c.flags;
  }
}

}  // namespace

// The pieces of the job-running pages that work without a window: the
// result the finish page gives, its text, the Save-As filter and flags,
// the licence text's decoding and the notices text.
#include "mediacreator/runpages.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <stdlib.h>
#include <string>
#include <vector>

#include "mediacreator/jobsettings.h"
#include "support/test_files.h"

namespace {

TEST(FinishResultTest, WhatThePageReports) {
  struct Case {
    const char* what;
    uint32_t job;
    bool cancel, timedOut;
    uint32_t media;
    bool exists;
    uint32_t result;
  };
  const Case cases[] = {
      {"success", 0, false, false, 3, true, 0},
      {"failure", 14, false, false, 3, false, 14},
      {"cancel stopped the image", 10, true, false, 3, false, 10},
      {"cancel after a finished image", 0, true, false, 3, true, 0},
      {"cancel, success claimed but no file", 0, true, false, 3, false, 10},
      {"cancel of a disc the job did not notice", 0, true, false, 2, false, 10},
      {"cancel with a failure", 14, true, false, 4, false, 10},
      {"job that did not start in time", 0, false, true, 3, true, 12},
      {"late start and cancel", 10, true, true, 1, false, 12},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(finalJobResult(c.job, c.cancel, c.timedOut, c.media, c.exists), c.result) << c.what;
  }
}

TEST(FinishResultTest, TextIds) {
  struct Case {
    uint32_t result, media, text;
  };
  const Case cases[] = {
      {0, 1, 25}, {0, 2, 45}, {0, 3, 26}, {0, 4, 51}, {0, 5, 51},
      {10, 3, 10}, {12, 1, 12}, {14, 4, 14}, {13, 2, 13},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resultTextId(c.result, c.media), c.text) << c.result << " " << c.media;
  }
}

TEST(SaveDialogTest, FilterHasZeroSeparators) {
  char filter[64];
  makeSaveFilter("Standard ISO File (*.iso)%*.iso%%", filter, sizeof filter);
  const char expected[] = "Standard ISO File (*.iso)\0*.iso\0\0";
  EXPECT_EQ(std::string(filter, sizeof expected), std::string(expected, sizeof expected));
  // Cut: the last two bytes stay zero, so the list always ends.
  char small[8];
  memset(small, 'x', sizeof small);
  makeSaveFilter("abcdefghij", small, sizeof small);
  EXPECT_EQ(std::string(small, sizeof small), std::string("abcdef\0\0", 8));
}

TEST(SaveDialogTest, NewFileMayBeNamed) {
  EXPECT_EQ(kSaveIsoFlags & OFN_FILEMUSTEXIST, 0u);
  EXPECT_NE(kSaveIsoFlags & OFN_OVERWRITEPROMPT, 0u);
}

std::wstring decoded(const std::string& bytes, bool* plain) {
  std::string copy = bytes;
  copy.push_back(0);
  copy.push_back(0);
  wchar_t* text = decodeLicenceText(reinterpret_cast<const uint8_t*>(copy.data()),
                                    uint32_t(bytes.size()), plain);
  std::wstring result = text ? std::wstring(text) : std::wstring(L"(null)");
  free(text);
  return result;
}

TEST(LicenceTextTest, Encodings) {
  bool plain = false;
  EXPECT_EQ(decoded("plain text", &plain), L"(null)");
  EXPECT_TRUE(plain);
  EXPECT_EQ(decoded(std::string("\xFF\xFE" "A\0\xE9\0", 6), &plain), L"A\u00e9");
  EXPECT_FALSE(plain);
  EXPECT_EQ(decoded("\xEF\xBB\xBF" "caf\xC3\xA9 \xE2\x82\xAC", &plain), L"caf\u00e9 \u20ac");
  EXPECT_FALSE(plain);
  // Other 8-bit text is read in the ANSI code page, as the system reads it.
  std::string ansi = "na\xEFve";
  wchar_t reference[16];
  int n = MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), -1, reference, 16);
  ASSERT_GT(n, 0);
  EXPECT_EQ(decoded(ansi, &plain), std::wstring(reference));
  EXPECT_EQ(decoded("", &plain), L"(null)");
  EXPECT_FALSE(plain);
}

// The notices the program carries, whole and terminated, as the file they
// were made from holds them.
TEST(NoticesTest, TextOfTheResource) {
  std::string expected = readTestFile(std::string(SV_ART_DIR) + "/notices.txt");
  ASSERT_FALSE(expected.empty());
  char* text = loadNoticesText();
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text), expected);
  free(text);
}

}  // namespace

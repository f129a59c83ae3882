// The dialog library's assertion report: a report reaches the reporter in
// force with its expression, file and line, the default one writes its line
// to the standard error, and neither ends the process.
#include "misclib/assertreport.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "assertion_capture.h"

namespace {

TEST(AssertReportTest, ReportsReachTheReporterInForceAndTheProcessGoesOn) {
  AssertionCapture capture;
  const int line = __LINE__ + 1;
  DIRECT_API_REPORT("pThis!=0");
  direct_api::reportAssertion("x>1", "some.cpp", 7);
  ASSERT_EQ(capture.all().size(), 2u);
  EXPECT_EQ(capture.all()[0].expression, "pThis!=0");
  EXPECT_NE(capture.all()[0].file.find("assertreport_test.cpp"), std::string::npos);
  EXPECT_EQ(capture.all()[0].line, line);
  EXPECT_EQ(capture.all()[1].expression, "x>1");
  EXPECT_EQ(capture.all()[1].file, "some.cpp");
  EXPECT_EQ(capture.all()[1].line, 7);
}

TEST(AssertReportTest, SettingNullRestoresTheDefaultReporter) {
  auto previous = direct_api::setAssertionReporter(nullptr);
  EXPECT_EQ(direct_api::setAssertionReporter(previous), &direct_api::writeAssertionReport);
}

// The default reporter, with the standard error sent to a file for the
// time of the report.
TEST(AssertReportTest, DefaultReportWritesOneLineToTheStandardErrorAndReturns) {
  char folder[MAX_PATH];
  ASSERT_NE(GetTempPathA(MAX_PATH, folder), 0u);
  char path[MAX_PATH];
  ASSERT_NE(GetTempFileNameA(folder, "asr", 0, path), 0u);
  HANDLE file = CreateFileA(path, GENERIC_WRITE | GENERIC_READ, FILE_SHARE_READ, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  HANDLE saved = GetStdHandle(STD_ERROR_HANDLE);
  auto previous = direct_api::setAssertionReporter(nullptr);
  SetStdHandle(STD_ERROR_HANDLE, file);
  direct_api::reportAssertion("getTemplate()!=0", "dialog.cpp", 42);
  SetStdHandle(STD_ERROR_HANDLE, saved);
  direct_api::setAssertionReporter(previous);

  char text[256] = {};
  DWORD got = 0;
  SetFilePointer(file, 0, nullptr, FILE_BEGIN);
  ReadFile(file, text, sizeof text - 1, &got, nullptr);
  CloseHandle(file);
  DeleteFileA(path);
  EXPECT_EQ(std::string(text, got),
            "Assertion failed: getTemplate()!=0, file dialog.cpp, line 42\r\n");
}

}  // namespace

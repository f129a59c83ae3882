/*
 * Sends a failed check to the reporter in one static slot, or to the built-in writer while that
 * slot is null, so reports work before any set-up.
 */
#include "misclib/assertreport.h"

#include <windows.h>

#include "base/format.h"

namespace direct_api {
namespace {

AssertionReporter& reporterSlot() {
  static AssertionReporter reporter = nullptr;
  return reporter;
}

}  // namespace

void writeAssertionReport(const char* expression, const char* file, int line) {
  // A fixed buffer: the report may come while the heap is damaged.
  char text[1024];
  safeFormat(text, sizeof text, "Assertion failed: %s, file %s, line %d\r\n",
             expression ? expression : "?", file ? file : "?", line);
  OutputDebugStringA(text);
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  // GetStdHandle gives null when the process has no standard error and INVALID_HANDLE_VALUE when
  // the call fails.
  if (error != nullptr && error != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(error, text, DWORD(lstrlenA(text)), &written, nullptr);
  }
}

void reportAssertion(const char* expression, const char* file, int line) {
  AssertionReporter reporter = reporterSlot();
  if (reporter != nullptr) {
    reporter(expression, file, line);
  } else {
    writeAssertionReport(expression, file, line);
  }
}

AssertionReporter setAssertionReporter(AssertionReporter reporter) {
  AssertionReporter previous = reporterSlot();
  reporterSlot() = reporter;
  // A null slot is returned as the default writer, so the caller can call the result or set it
  // again without a test.
  return previous != nullptr ? previous : writeAssertionReport;
}

}  // namespace direct_api

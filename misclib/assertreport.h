// The dialog library's assertion report. A failed check names the
// expression, the source file and the line, and the caller then goes on:
// unlike the C runtime's assert, a report never ends the process, because
// the library's main user is the crash dialog, shown while the process is
// already failing, where a second abort would lose the report the user is
// about to send.
#pragma once

namespace direct_api {

// Receives one failed check. The texts are static strings of the program.
using AssertionReporter = void (*)(const char* expression, const char* file, int line);

// Reports one failed check through the reporter in force. The default one
// writes "Assertion failed: EXPRESSION, file FILE, line LINE" to the
// debugger's output and, when the process has one, to its standard error.
void reportAssertion(const char* expression, const char* file, int line);

// Replaces the reporter (null restores the default) and returns the one that
// was in force. Meant for tests; nothing guards it against concurrent calls.
AssertionReporter setAssertionReporter(AssertionReporter reporter);

// The default reporter, for a replacement that wants to chain to it.
void writeAssertionReport(const char* expression, const char* file, int line);

}  // namespace direct_api

// Reports `text`, the expression as it is to be named, at this place.
#define DIRECT_API_REPORT(text) ::direct_api::reportAssertion(text, __FILE__, __LINE__)

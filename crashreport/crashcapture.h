// The installed crash reporter: the unhandled-exception filter, the runtime
// library's failure hooks and the fatal signals, all turned into one crash
// handling that writes the report and the minidumps, runs the dialog
// launcher of the settings and ends the process with kCrashExitCode.
//
// Everything the crash path uses is made at installation (the crash record
// on its private heap, the libraries it binds); the path itself takes no
// lock but the trace's and allocates nothing from the process heap.
#pragma once

#include <windows.h>

#include <stddef.h>
#include <stdint.h>

#include "crashreport/crashrecord.h"

// The exit code of every process the crash reporter ends.
inline constexpr uint32_t kCrashExitCode = 1067;

// With settings: copies them, makes or refills the crash record and, on the
// first call of the process, sets the crash filter, keeps it in place with
// an import hook on SetUnhandledExceptionFilter and sets the runtime hooks
// and the process-wide signal handlers. With null: frees the record and its
// heap (a later crash ends the process with kCrashExitCode and writes
// nothing); the hooks stay. Both also give the calling thread its handlers.
// Installing again keeps the record and its heap. Returns true.
bool installCrashReporter(const CrashReporterSettings* settings);

// The unhandled-exception filter. Never returns: the first crash writes
// the report and the dumps and runs the dialog launcher; a thread that
// crashes while another writes the report waits for the process to end; a
// crash while the dialog is open starts the crash mail. A stack overflow
// is handled on a fresh thread, since the faulting one has no stack left
// for the report. Null pointers are allowed (no exception section).
LONG WINAPI crashExceptionFilter(EXCEPTION_POINTERS* pointers);

// Fills syntheticPointers with an exception of the given code raised at the
// caller's return address: ContextFlags 0x10001, EIP the return address
// into the caller, ESP the address holding it, the other registers as found.
// Must be called directly from the handler whose place it records.
void captureSyntheticException(uint32_t code);

// The runtime's and the signals' handlers. The process-wide ones are set
// once at installation, the others on every thread by
// installThreadCrashHandlers. Each ends the process through the filter.
void onPureCall();
void onAbortSignal(int signal);
void onInterruptSignal(int signal);
void onTerminationSignal(int signal);
void onTerminate();
void onUnexpected();
// The runtime's exception pointers when it turned an exception into the
// signal; without them (a raised signal) the reporter's own code.
void onFloatingPointSignal(int signal);
void onIllegalInstructionSignal(int signal);
void onSegmentationSignal(int signal);

// The runtime's new handler: counts the failed allocation of size bytes in
// the crash record (when there is one) and returns 0, so that the
// allocation fails at once.
int countAllocationFailure(size_t size);

// The runtime's invalid-parameter handler: ignores the call.
void ignoreInvalidParameter(const wchar_t* expression, const wchar_t* function,
                            const wchar_t* file, unsigned line, uintptr_t reserved);

// What every module's SetUnhandledExceptionFilter becomes after
// installation: the filter stays, and the caller is told there was none.
LPTOP_LEVEL_EXCEPTION_FILTER WINAPI
refuseExceptionFilterChange(LPTOP_LEVEL_EXCEPTION_FILTER filter);

// Gives the calling thread its terminate handler and its SIGFPE, SIGILL and
// SIGSEGV handlers, once per thread and only after installation. True when
// they were set now.
bool installThreadCrashHandlers();
// The thread start hook: installThreadCrashHandlers for the new thread.
void onThreadStart();

// Builds both forms of the crash texts again (buildCrashTexts and
// buildCrashTextsW).
void initCrashTexts();
// Stores the string-table text id itself, unformatted, as the crash text of
// slot, in the 8-bit or the UTF-16 form. Nothing happens without a record.
void setCrashTextFromResource(uint32_t slot, int32_t id);
void setCrashTextFromResourceW(uint32_t slot, int32_t id);

// Starts the crash mail for a crash while the dialog is open. Null until a
// mailer is set; the filter then starts nothing. Returns the one before.
using CrashMailStarter = void (*)();
CrashMailStarter setCrashMailStarter(CrashMailStarter starter);

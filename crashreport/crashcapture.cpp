#include "crashreport/crashcapture.h"

#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include <exception>

#include "base/restext.h"
#include "base/text.h"
#include "crashreport/crashmail.h"
#include "crashreport/crashreport.h"
#include "crashreport/importhook.h"
#include "crashreport/minidump.h"
#include "platform/threads.h"

namespace {

void startCrashMail() { startMailReportThread(); }

CrashMailStarter mailStarter = &startCrashMail;

// The thread that won the report; another thread that crashes while it
// writes waits for the process to end instead of writing the same report.
volatile LONG reportingThread = 0;

// The thread whose synthetic exception fills syntheticPointers, so that a
// second thread failing at the same moment does not overwrite it.
volatile LONG syntheticOwner = 0;
volatile LONG syntheticFilled = 0;

// The runtime's record of the exception it turned into a signal (msvcrt's
// __pxcptinfoptrs), bound by name: a missing export must not stop loading.
using ExceptionInfoFunction = void** (__cdecl*)();
ExceptionInfoFunction runtimeExceptionInfo = nullptr;

LONG* stateWord() { return reinterpret_cast<LONG*>(const_cast<uint32_t*>(&crashState)); }

template <typename Function>
Function runtimeEntry(HMODULE runtime, const char* name) {
  if (runtime == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(runtime, name)));
}

[[noreturn]] void endProcess() {
  TerminateProcess(GetCurrentProcess(), kCrashExitCode);
  ExitProcess(kCrashExitCode);
}

[[noreturn]] void waitForProcessEnd() {
  for (;;) Sleep(INFINITE);
}

void writeReportAndDumps(EXCEPTION_POINTERS* pointers, CrashRecord* record) {
  // The report text, the dump path, the scratch area and the heap seeds
  // start empty: a report written before (a test, say) leaves nothing.
  memset(record, 0, offsetof(CrashRecord, dumpInReport) + sizeof record->dumpInReport);
  writeCrashReport(pointers, record->reportText, kCrashReportCapacity);
  if (crashSettings.keptDumpKind != 0 && crashSettings.crashFolder[0] != 0) {
    createCrashMinidump(pointers, crashSettings.keptDumpKind, true, record->tempDumpPath,
                        kCrashPathCapacity);
    // The kept file stays where it is; the path slot is the temporary dump's.
    record->tempDumpPath[0] = 0;
  }
  if (crashSettings.tempDumpKind == 0) return;
  if (!createCrashMinidump(pointers, crashSettings.tempDumpKind, false, record->tempDumpPath,
                           kCrashPathCapacity)) {
    record->tempDumpPath[0] = 0;
  }
  if (record->tempDumpPath[0] == 0) return;
  size_t length = strlen(record->reportText);
  if (appendMinidumpText(record->reportText + length, uint32_t(kCrashReportBlockSize - length))) {
    record->dumpInReport = 1;
  }
}

[[noreturn]] void handleCrash(EXCEPTION_POINTERS* pointers) {
  CrashRecord* record = crashRecord;
  if (record != nullptr && crashSettings.dialogLauncher != nullptr) {
    LONG self = LONG(GetCurrentThreadId());
    LONG seen = InterlockedCompareExchange(stateWord(), 1, 0);
    if (seen == 0) {
      InterlockedExchange(&reportingThread, self);
      writeReportAndDumps(pointers, record);
    } else if (seen == 1 && InterlockedCompareExchange(&reportingThread, 0, 0) != self) {
      // The report being written is the one the user sees; the thread
      // writing it ends the process.
      waitForProcessEnd();
    }
    seen = InterlockedCompareExchange(stateWord(), 2, 1);
    if (seen == 1) {
      crashSettings.dialogLauncher();
    } else if (seen == 2) {
      CrashMailStarter starter = mailStarter;
      if (starter != nullptr) starter();
    }
    // A mail the user started may still attach the dump.
    waitForCrashMail(INFINITE);
    if (record->tempDumpPath[0] != 0) DeleteFileA(record->tempDumpPath);
    record->tempDumpPath[0] = 0;
    record->dumpInReport = 0;
  }
  endProcess();
}

__attribute__((force_align_arg_pointer)) DWORD WINAPI reportOnFreshThread(void* pointers) {
  handleCrash(static_cast<EXCEPTION_POINTERS*>(pointers));
}

// Room for the report writer on the fresh thread of a stack overflow.
constexpr SIZE_T kReportThreadStack = 1024 * 1024;

[[noreturn]] void reportSynthetic() { handleCrash(&syntheticPointers.pointers); }

EXCEPTION_POINTERS* runtimeExceptionPointers() {
  if (runtimeExceptionInfo == nullptr) return nullptr;
  void** slot = runtimeExceptionInfo();
  return slot == nullptr ? nullptr : static_cast<EXCEPTION_POINTERS*>(*slot);
}

// Sets what the runtime offers of its failure hooks. msvcrt's new handler
// takes the failed size; malloc calls it only in new mode 1, and operator
// new then sees malloc fail. Hooks the runtime lacks (Wine's and XP's
// msvcrt have no purecall, invalid-parameter or abort-behaviour setter)
// are left out.
void setRuntimeHooks() {
  HMODULE runtime = GetModuleHandleA("msvcrt.dll");
  runtimeExceptionInfo = runtimeEntry<ExceptionInfoFunction>(runtime, "__pxcptinfoptrs");
  using PureCallSetter = void* (__cdecl*)(void (*)());
  if (auto setPureCall = runtimeEntry<PureCallSetter>(runtime, "_set_purecall_handler")) {
    setPureCall(onPureCall);
  }
  using NewModeSetter = int(__cdecl*)(int);
  using NewHandlerSetter = void* (__cdecl*)(int(__cdecl*)(size_t));
  if (auto setNewMode = runtimeEntry<NewModeSetter>(runtime, "?_set_new_mode@@YAHH@Z")) {
    setNewMode(1);
  }
  if (auto setNewHandler =
          runtimeEntry<NewHandlerSetter>(runtime, "?_set_new_handler@@YAP6AHI@ZP6AHI@Z@Z")) {
    setNewHandler(countAllocationFailure);
  }
  using InvalidParameterHandler = void(__cdecl*)(const wchar_t*, const wchar_t*, const wchar_t*,
                                                  unsigned, uintptr_t);
  using InvalidParameterSetter = void* (__cdecl*)(InvalidParameterHandler);
  if (auto setInvalidParameter =
          runtimeEntry<InvalidParameterSetter>(runtime, "_set_invalid_parameter_handler")) {
    setInvalidParameter(ignoreInvalidParameter);
  }
  using AbortBehaviorSetter = unsigned(__cdecl*)(unsigned, unsigned);
  using ErrorModeSetter = int(__cdecl*)(int);
  if (auto setAbortBehavior = runtimeEntry<AbortBehaviorSetter>(runtime, "_set_abort_behavior")) {
    setAbortBehavior(2, 3);
  } else if (auto setErrorMode = runtimeEntry<ErrorModeSetter>(runtime, "_set_error_mode")) {
    // Without the abort behaviour, abort's message would be a message box
    // in a windowed program, shown before the crash dialog; sent to the
    // error output it stays out of the way.
    setErrorMode(_OUT_TO_STDERR);
  }
  signal(SIGABRT, onAbortSignal);
  signal(SIGINT, onInterruptSignal);
  signal(SIGTERM, onTerminationSignal);
}

}  // namespace

// The runtime calls these for a pure or deleted virtual function; they take
// the place of the runtime's own, which print a message and abort.
extern "C" void __cxa_pure_virtual();
extern "C" void __cxa_deleted_virtual();
extern "C" void __cxa_pure_virtual() { onPureCall(); }
extern "C" void __cxa_deleted_virtual() { onPureCall(); }

bool installCrashReporter(const CrashReporterSettings* settings) {
  if (settings != nullptr) {
    crashSettings = *settings;
    if (crashRecord == nullptr) {
      // A new record is filled as it is made.
      createCrashRecord();
    } else {
      initCrashRecord(crashRecord);
    }
  } else {
    destroyCrashHeap();
  }
  if (!crashReporterInstalled) {
    crashReporterInstalled = true;
    SetUnhandledExceptionFilter(crashExceptionFilter);
    exceptionFilterHook = new ImportHook("Kernel32.dll", "SetUnhandledExceptionFilter",
                                         reinterpret_cast<void*>(refuseExceptionFilterChange), 1);
    setRuntimeHooks();
  }
  installThreadCrashHandlers();
  setThreadStartHook(onThreadStart);
  return true;
}

// The system may call the filter on a stack aligned to 4 bytes only (the
// WoW64 Wine does), while the code assumes 16: it realigns on entry.
__attribute__((force_align_arg_pointer)) LONG WINAPI crashExceptionFilter(
    EXCEPTION_POINTERS* pointers) {
  if (pointers != nullptr && pointers->ExceptionRecord != nullptr &&
      pointers->ExceptionRecord->ExceptionCode == EXCEPTION_STACK_OVERFLOW) {
    // The faulting thread has no stack left for the report: it waits while
    // a fresh thread writes it (the pointers stay valid on its stack).
    HANDLE thread =
        CreateThread(nullptr, kReportThreadStack, reportOnFreshThread, pointers, 0, nullptr);
    if (thread != nullptr) {
      WaitForSingleObject(thread, INFINITE);
      endProcess();
    }
  }
  handleCrash(pointers);
}

__attribute__((noinline)) void captureSyntheticException(uint32_t code) {
  LONG self = LONG(GetCurrentThreadId());
  LONG owner = InterlockedCompareExchange(&syntheticOwner, self, 0);
  if (owner != 0 && owner != self) {
    // Another thread's failure fills the record; wait until it has.
    while (InterlockedCompareExchange(&syntheticFilled, 0, 0) == 0) Sleep(1);
    return;
  }
  uint32_t eax, ebx, ecx, edx, esi, edi, ebp, eflags;
  uint16_t cs, ss, ds, es, fs, gs;
  asm volatile("movl %%eax, %0" : "=m"(eax));
  asm volatile("movl %%ebx, %0" : "=m"(ebx));
  asm volatile("movl %%ecx, %0" : "=m"(ecx));
  asm volatile("movl %%edx, %0" : "=m"(edx));
  asm volatile("movl %%esi, %0" : "=m"(esi));
  asm volatile("movl %%edi, %0" : "=m"(edi));
  asm volatile("movl %%ebp, %0" : "=m"(ebp));
  asm volatile("movw %%cs, %0" : "=m"(cs));
  asm volatile("movw %%ss, %0" : "=m"(ss));
  asm volatile("movw %%ds, %0" : "=m"(ds));
  asm volatile("movw %%es, %0" : "=m"(es));
  asm volatile("movw %%fs, %0" : "=m"(fs));
  asm volatile("movw %%gs, %0" : "=m"(gs));
  asm volatile("pushfl\n\tpopl %0" : "=r"(eflags));
  void* returnAddress = __builtin_return_address(0);
  // The frame address forces a frame: the return address lies just above
  // the saved frame pointer.
  uintptr_t returnSlot = reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) + 4;

  CONTEXT& context = syntheticPointers.context;
  memset(&context, 0, sizeof context);
  context.ContextFlags = 0x10001;
  context.Eax = eax;
  context.Ebx = ebx;
  context.Ecx = ecx;
  context.Edx = edx;
  context.Esi = esi;
  context.Edi = edi;
  context.Ebp = ebp;
  context.SegCs = cs;
  context.SegSs = ss;
  context.SegDs = ds;
  context.SegEs = es;
  context.SegFs = fs;
  context.SegGs = gs;
  context.EFlags = eflags;
  context.Eip = DWORD(reinterpret_cast<uintptr_t>(returnAddress));
  context.Esp = DWORD(returnSlot);
  EXCEPTION_RECORD& record = syntheticPointers.record;
  memset(&record, 0, sizeof record);
  record.ExceptionCode = code;
  record.ExceptionAddress = returnAddress;
  syntheticPointers.pointers.ExceptionRecord = &record;
  syntheticPointers.pointers.ContextRecord = &context;
  InterlockedExchange(&syntheticFilled, 1);
}

__attribute__((noinline)) void onPureCall() {
  captureSyntheticException(kCrashPureVirtualCall);
  reportSynthetic();
}

__attribute__((noinline)) void onAbortSignal(int) {
  captureSyntheticException(kCrashAbortSignal);
  reportSynthetic();
}

__attribute__((noinline)) void onInterruptSignal(int) {
  captureSyntheticException(kCrashInterruptSignal);
  reportSynthetic();
}

__attribute__((noinline)) void onTerminationSignal(int) {
  captureSyntheticException(kCrashTerminationSignal);
  reportSynthetic();
}

__attribute__((noinline)) void onTerminate() {
  captureSyntheticException(kCrashTerminate);
  reportSynthetic();
}

__attribute__((noinline)) void onUnexpected() {
  captureSyntheticException(kCrashUnexpected);
  reportSynthetic();
}

__attribute__((noinline)) void onFloatingPointSignal(int) {
  if (EXCEPTION_POINTERS* pointers = runtimeExceptionPointers()) handleCrash(pointers);
  captureSyntheticException(kCrashFloatingPointSignal);
  reportSynthetic();
}

__attribute__((noinline)) void onIllegalInstructionSignal(int) {
  captureSyntheticException(kCrashIllegalInstructionSignal);
  reportSynthetic();
}

__attribute__((noinline)) void onSegmentationSignal(int) {
  // A raised SIGSEGV has no exception behind it: the report would have no
  // exception at all, so it gets the reporter's own code instead.
  if (EXCEPTION_POINTERS* pointers = runtimeExceptionPointers()) handleCrash(pointers);
  captureSyntheticException(kCrashIllegalStorageAccess);
  reportSynthetic();
}

int countAllocationFailure(size_t size) {
  if (CrashRecord* record = crashRecord) {
    record->allocFailureCount += 1;
    record->allocFailureBytes += size;
    record->lastFailedSize = size;
    record->lastFailureTick = GetTickCount();
  }
  return 0;
}

void ignoreInvalidParameter(const wchar_t*, const wchar_t*, const wchar_t*, unsigned, uintptr_t) {}

LPTOP_LEVEL_EXCEPTION_FILTER WINAPI refuseExceptionFilterChange(LPTOP_LEVEL_EXCEPTION_FILTER) {
  return nullptr;
}

bool installThreadCrashHandlers() {
  bool install = false;
  {
    CrashThreadList& list = crashThreadList();
    ScopedSpinLock hold(list.lock);
    if (crashReporterInstalled) {
      uint32_t id = GetCurrentThreadId();
      install = list.threadIds.addUnique(&id);
    }
  }
  if (!install) return false;
  // C++20 has no throw() lists with types any more and no way to set an
  // unexpected handler, so nothing would ever call onUnexpected: it stays
  // unbound.
  std::set_terminate(onTerminate);
  signal(SIGFPE, onFloatingPointSignal);
  signal(SIGILL, onIllegalInstructionSignal);
  signal(SIGSEGV, onSegmentationSignal);
  return true;
}

void onThreadStart() { installThreadCrashHandlers(); }

void initCrashTexts() {
  buildCrashTexts();
  buildCrashTextsW();
}

void setCrashTextFromResource(uint32_t slot, int32_t id) {
  const char* text = getResourceString(id);
  if (text != nullptr) setCrashText(slot, text, uint32_t(textLength(text)));
}

void setCrashTextFromResourceW(uint32_t slot, int32_t id) {
  const wchar_t* text = getResourceStringW(id);
  if (text != nullptr) setCrashText(slot, text, uint32_t(textLength(text)));
}

CrashMailStarter setCrashMailStarter(CrashMailStarter starter) {
  CrashMailStarter before = mailStarter;
  mailStarter = starter;
  return before;
}

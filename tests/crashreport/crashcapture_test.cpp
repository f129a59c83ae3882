#include "crashreport/crashcapture.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <signal.h>
#include <stdlib.h>

#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "base/restext.h"
#include "crashreport/crashrecord.h"
#include "crashreport/importhook.h"
#include "platform/threads.h"

// What the unit tests can see of the installed reporter without crashing;
// the crash paths themselves run in the victim program of the crash matrix.
// The tests run in file order: the first one looks at the process before
// anything was installed.

namespace {

CrashReporterSettings settingsNamed(const char* application) {
  CrashReporterSettings settings = {};
  std::strcpy(settings.applicationName, application);
  std::strcpy(settings.versionText, "v1");
  std::strcpy(settings.supportAddress, "help@example.com");
  settings.tempDumpKind = 2;
  return settings;
}

LONG WINAPI otherFilter(EXCEPTION_POINTERS*) { return EXCEPTION_CONTINUE_SEARCH; }

struct ThreadAnswers {
  bool first;
  bool second;
  void (*sigfpe)(int);
  void (*sigill)(int);
  void (*sigsegv)(int);
};

// The signal handler in force for number, read by setting the default and
// putting the one found back.
void (*signalHandlerOf(int number))(int) {
  void (*found)(int) = signal(number, SIG_DFL);
  signal(number, found);
  return found;
}

DWORD WINAPI installOnThread(void* answers) {
  ThreadAnswers* out = static_cast<ThreadAnswers*>(answers);
  out->first = installThreadCrashHandlers();
  out->second = installThreadCrashHandlers();
  out->sigfpe = signalHandlerOf(SIGFPE);
  out->sigill = signalHandlerOf(SIGILL);
  out->sigsegv = signalHandlerOf(SIGSEGV);
  return 0;
}

ThreadAnswers runOnNewThread() {
  ThreadAnswers answers = {};
  HANDLE thread = CreateThread(nullptr, 0, installOnThread, &answers, 0, nullptr);
  EXPECT_NE(thread, nullptr);
  if (thread != nullptr) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
  return answers;
}

// Calls the capture and reads back, before anything else uses the stack,
// what lies at the recorded ESP.
__attribute__((noinline)) void* captureAndReadSlot(uint32_t code) {
  captureSyntheticException(code);
  return *reinterpret_cast<void* volatile*>(uintptr_t(syntheticPointers.context.Esp));
}

// The process's handle count; where the system does not count them (Wine
// answers no count), the value of a fresh handle stands in: Wine's handle
// table hands out its lowest free slot, so a handle left open shifts it.
uint32_t handleCount() {
  using CountFunction = BOOL(WINAPI*)(HANDLE, PDWORD);
  auto count = reinterpret_cast<CountFunction>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetProcessHandleCount")));
  DWORD handles = 0;
  if (count != nullptr && count(GetCurrentProcess(), &handles) && handles != 0) return handles;
  HANDLE probe = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (probe == nullptr) return 0;
  CloseHandle(probe);
  return uint32_t(reinterpret_cast<uintptr_t>(probe));
}

uint32_t heapCount() { return GetProcessHeaps(0, nullptr); }

// Bytes in use on the crash heap, by walking it.
uint64_t crashHeapBytesInUse() {
  if (crashHeap == nullptr) return 0;
  uint64_t used = 0;
  PROCESS_HEAP_ENTRY entry = {};
  HeapLock(crashHeap);
  while (HeapWalk(crashHeap, &entry)) {
    if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) used += entry.cbData;
  }
  HeapUnlock(crashHeap);
  return used;
}

// The title and mail-subject texts the reporter formats, in a language of
// this test's own so that no cached answer of another language interferes.
constexpr int32_t kTestLanguage = 4109;
ResourceTextAnswer* titleProvider(ResourceTextAnswer* out, int32_t language, int32_t id) {
  if (language != kTestLanguage) return out;
  if (id == 1073) *out = {1, false, const_cast<char*>("%1 - Error"), -1};
  if (id == 1079) *out = {1, false, const_cast<char*>("Crash of %1 %2"), -1};
  if (id == 1077) *out = {1, false, const_cast<char*>("Close %1"), -1};
  return out;
}

std::wstring widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

using RealFilterSetter = LPTOP_LEVEL_EXCEPTION_FILTER(WINAPI*)(LPTOP_LEVEL_EXCEPTION_FILTER);

}  // namespace

TEST(CrashCaptureTest, NothingIsInstalledOnThreadsBeforeTheReporter) {
  ASSERT_FALSE(crashReporterInstalled);
  EXPECT_FALSE(installThreadCrashHandlers());
  ThreadAnswers answers = runOnNewThread();
  EXPECT_FALSE(answers.first);
  EXPECT_NE(answers.sigsegv, onSegmentationSignal);
}

TEST(CrashCaptureTest, InstallSetsTheFilterAndTheProcessWideHandlers) {
  CrashReporterSettings settings = settingsNamed("First");
  EXPECT_TRUE(installCrashReporter(&settings));
  ASSERT_TRUE(crashReporterInstalled);
  ASSERT_NE(crashRecord, nullptr);
  ASSERT_NE(crashHeap, nullptr);
  EXPECT_STREQ(crashSettings.applicationName, "First");
  EXPECT_EQ(signalHandlerOf(SIGABRT), onAbortSignal);
  EXPECT_EQ(signalHandlerOf(SIGINT), onInterruptSignal);
  EXPECT_EQ(signalHandlerOf(SIGTERM), onTerminationSignal);
  // The installing thread got its own handlers as well.
  EXPECT_EQ(std::get_terminate(), onTerminate);
  EXPECT_EQ(signalHandlerOf(SIGFPE), onFloatingPointSignal);
  EXPECT_EQ(signalHandlerOf(SIGILL), onIllegalInstructionSignal);
  EXPECT_EQ(signalHandlerOf(SIGSEGV), onSegmentationSignal);
  EXPECT_FALSE(installThreadCrashHandlers());
}

TEST(CrashCaptureTest, AbortShowsNoMessageBox) {
  // Where the runtime has no abort behaviour to set (Wine's and XP's
  // msvcrt), its error messages go to the error output instead of a box.
  HMODULE runtime = GetModuleHandleA("msvcrt.dll");
  ASSERT_NE(runtime, nullptr);
  if (GetProcAddress(runtime, "_set_abort_behavior") != nullptr) {
    GTEST_SKIP() << "the runtime sets the abort behaviour itself";
  }
  using ErrorModeSetter = int(__cdecl*)(int);
  auto setErrorMode = reinterpret_cast<ErrorModeSetter>(
      reinterpret_cast<void (*)()>(GetProcAddress(runtime, "_set_error_mode")));
  ASSERT_NE(setErrorMode, nullptr);
  EXPECT_EQ(setErrorMode(_REPORT_ERRMODE), _OUT_TO_STDERR);
}

TEST(CrashCaptureTest, NoModuleTakesTheFilterAway) {
  ASSERT_NE(exceptionFilterHook, nullptr);
  ASSERT_NE(exceptionFilterHook->realAddress, nullptr);
  // The program's own import is hooked too.
  EXPECT_EQ(SetUnhandledExceptionFilter(otherFilter), nullptr);
  FARPROC lookedUp =
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "SetUnhandledExceptionFilter");
  EXPECT_EQ(reinterpret_cast<void*>(lookedUp),
            reinterpret_cast<void*>(refuseExceptionFilterChange));
  // The real setter answers the filter in force: still the crash filter.
  auto real = reinterpret_cast<RealFilterSetter>(exceptionFilterHook->realAddress);
  LPTOP_LEVEL_EXCEPTION_FILTER inForce = real(crashExceptionFilter);
  EXPECT_EQ(inForce, crashExceptionFilter);
}

TEST(CrashCaptureTest, EachThreadGetsItsHandlersOnce) {
  for (int round = 0; round < 3; ++round) {
    ThreadAnswers answers = runOnNewThread();
    EXPECT_TRUE(answers.first);
    EXPECT_FALSE(answers.second);
    EXPECT_EQ(answers.sigfpe, onFloatingPointSignal);
    EXPECT_EQ(answers.sigill, onIllegalInstructionSignal);
    EXPECT_EQ(answers.sigsegv, onSegmentationSignal);
  }
}

namespace {

// What a thread started through the start hook finds.
struct HookAnswer {
  bool handlersSet;
  bool installedAgain;
};

DWORD WINAPI startThroughHook(void* out) {
  // The hook is what the thread wrappers run first on a new thread.
  onThreadStart();
  HookAnswer* answer = static_cast<HookAnswer*>(out);
  answer->handlersSet = signalHandlerOf(SIGSEGV) == onSegmentationSignal &&
                        signalHandlerOf(SIGFPE) == onFloatingPointSignal;
  answer->installedAgain = installThreadCrashHandlers();
  return 0;
}

}  // namespace

TEST(CrashCaptureTest, AThreadStartingThroughTheHookGetsItsHandlers) {
  HookAnswer answer = {};
  HANDLE thread = CreateThread(nullptr, 0, startThroughHook, &answer, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  EXPECT_TRUE(answer.handlersSet);
  EXPECT_FALSE(answer.installedAgain);
}

namespace {

unsigned __stdcall askAgain(void* answer) {
  *static_cast<bool*>(answer) = installThreadCrashHandlers();
  return 0;
}

}  // namespace

TEST(CrashCaptureTest, ThreadWrappersRunTheHook) {
  EXPECT_EQ(threadStartHook(), onThreadStart);
  // The hook installed the handlers before the routine ran, so the
  // routine's own request finds them there.
  for (int round = 0; round < 3; ++round) {
    bool installedByRoutine = true;
    Thread thread;
    ASSERT_TRUE(thread.start(askAgain, &installedByRoutine, 0));
    ASSERT_TRUE(thread.join());
    EXPECT_FALSE(installedByRoutine);
  }
  // Without the hook the routine is the first to ask.
  setThreadStartHook(nullptr);
  bool installedByRoutine = false;
  Thread thread;
  ASSERT_TRUE(thread.start(askAgain, &installedByRoutine, 0));
  ASSERT_TRUE(thread.join());
  EXPECT_TRUE(installedByRoutine);
  setThreadStartHook(onThreadStart);
}

TEST(CrashCaptureTest, SecondInstallKeepsRecordAndHeapAndTakesNewSettings) {
  CrashReporterSettings first = settingsNamed("First");
  installCrashReporter(&first);
  CrashRecord* record = crashRecord;
  HANDLE heap = crashHeap;
  void* templateBlock = record->templateBlock;
  record->allocFailureCount = 5;
  CrashReporterSettings second = settingsNamed("Second");
  second.keptDumpKind = 4;
  installCrashReporter(&second);
  EXPECT_EQ(crashRecord, record);
  EXPECT_EQ(crashHeap, heap);
  EXPECT_EQ(record->templateBlock, templateBlock);
  EXPECT_STREQ(crashSettings.applicationName, "Second");
  EXPECT_EQ(crashSettings.keptDumpKind, 4u);
  EXPECT_EQ(record->allocFailureCount, 0u);
}

TEST(CrashCaptureTest, SecondInstallRefreshesTheTextsFromTheNewSettings) {
  ASSERT_TRUE(registerTextProvider(titleProvider));
  const int32_t language = getTextLanguage();
  setTextLanguage(kTestLanguage);
  for (const char* application : {"First", "Second program"}) {
    SCOPED_TRACE(application);
    CrashReporterSettings settings = settingsNamed(application);
    installCrashReporter(&settings);
    const std::string title = std::string(application) + " - Error";
    const std::string subject = std::string("Crash of ") + application + " v1";
    ASSERT_NE(getCrashText(kCrashTextTitle), nullptr);
    EXPECT_EQ(std::string(getCrashText(kCrashTextTitle)), title);
    EXPECT_EQ(std::wstring(getCrashTextW(kCrashTextTitle)), widen(title));
    EXPECT_EQ(std::string(getCrashText(kCrashTextMailSubject)), subject);
    // Texts 3-6 are stored as they stand.
    EXPECT_EQ(std::string(getCrashText(kCrashTextClose)), "Close %1");
  }
  // The text of a string id itself, unformatted, in either form.
  setCrashTextFromResource(kCrashTextCopy, 1073);
  setCrashTextFromResourceW(kCrashTextSave, 1079);
  EXPECT_EQ(std::string(getCrashText(kCrashTextCopy)), "%1 - Error");
  EXPECT_EQ(std::wstring(getCrashTextW(kCrashTextSave)), L"Crash of %1 %2");
  initCrashTexts();
  EXPECT_EQ(std::string(getCrashText(kCrashTextTitle)), "Second program - Error");
  EXPECT_EQ(std::wstring(getCrashTextW(kCrashTextMailSubject)), L"Crash of Second program v1");
  setTextLanguage(language);
}

TEST(CrashCaptureTest, InstallingAgainAndAgainLeaksNothing) {
  CrashReporterSettings settings = settingsNamed("Again");
  installCrashReporter(&settings);
  const uint32_t heaps = heapCount();
  const uint32_t handles = handleCount();
  const uint64_t inUse = crashHeapBytesInUse();
  ASSERT_NE(handles, 0u);
  ASSERT_GT(inUse, sizeof(CrashRecord));
  for (int i = 0; i < 20; ++i) installCrashReporter(&settings);
  EXPECT_EQ(heapCount(), heaps);
  EXPECT_EQ(handleCount(), handles);
  EXPECT_EQ(crashHeapBytesInUse(), inUse);

  // Uninstalling destroys the crash heap; installing again makes one.
  installCrashReporter(nullptr);
  EXPECT_EQ(crashRecord, nullptr);
  EXPECT_EQ(crashHeap, nullptr);
  EXPECT_EQ(heapCount(), heaps - 1);
  const uint32_t handlesWithout = handleCount();
  for (int i = 0; i < 10; ++i) {
    installCrashReporter(&settings);
    EXPECT_EQ(heapCount(), heaps);
    EXPECT_NE(crashRecord, nullptr);
    installCrashReporter(nullptr);
    EXPECT_EQ(heapCount(), heaps - 1);
    EXPECT_EQ(handleCount(), handlesWithout);
  }
  // The hooks stay after uninstalling.
  EXPECT_TRUE(crashReporterInstalled);
  EXPECT_EQ(SetUnhandledExceptionFilter(otherFilter), nullptr);
  EXPECT_EQ(signalHandlerOf(SIGABRT), onAbortSignal);
  installCrashReporter(&settings);
  EXPECT_EQ(crashHeapBytesInUse(), inUse);
}

TEST(CrashCaptureTest, FailedAllocationsAreCounted) {
  CrashReporterSettings settings = settingsNamed("Memory");
  installCrashReporter(&settings);
  CrashRecord* record = crashRecord;
  ASSERT_NE(record, nullptr);
  ASSERT_EQ(record->allocFailureCount, 0u);
  struct Case {
    size_t size;
    uint32_t count;
    uint64_t bytes;
  };
  const Case cases[] = {
      {1000, 1, 1000}, {0x7FFFFFFF, 2, 1000 + 0x7FFFFFFFull}, {0, 3, 1000 + 0x7FFFFFFFull}};
  for (const Case& c : cases) {
    DWORD before = GetTickCount();
    EXPECT_EQ(countAllocationFailure(c.size), 0);
    EXPECT_EQ(record->allocFailureCount, c.count);
    EXPECT_EQ(record->allocFailureBytes, c.bytes);
    EXPECT_EQ(record->lastFailedSize, uint64_t(c.size));
    EXPECT_LE(record->lastFailureTick - before, GetTickCount() - before);
  }
  // Without a record nothing is counted and nothing breaks.
  installCrashReporter(nullptr);
  EXPECT_EQ(countAllocationFailure(64), 0);
  installCrashReporter(&settings);
}

TEST(CrashCaptureTest, TheRuntimesFailedMallocReachesTheCounter) {
  CrashReporterSettings settings = settingsNamed("Malloc");
  installCrashReporter(&settings);
  CrashRecord* record = crashRecord;
  ASSERT_NE(record, nullptr);
  const size_t size = 0x7FFF0000;
  void* block = malloc(size);
  EXPECT_EQ(block, nullptr);
  free(block);
  EXPECT_EQ(record->allocFailureCount, 1u);
  EXPECT_EQ(record->lastFailedSize, uint64_t(size));
  // A small block still comes.
  void* small = malloc(16);
  EXPECT_NE(small, nullptr);
  free(small);
  EXPECT_EQ(record->allocFailureCount, 1u);
}

TEST(CrashCaptureTest, SyntheticExceptionIsRaisedAtTheCallersReturnAddress) {
  uint16_t cs, ss;
  asm volatile("movw %%cs, %0" : "=m"(cs));
  asm volatile("movw %%ss, %0" : "=m"(ss));
  // The thread's stack range from its information block (fs:4 base, fs:8
  // limit).
  uintptr_t stackBase, stackLimit;
  asm volatile("movl %%fs:4, %0" : "=r"(stackBase));
  asm volatile("movl %%fs:8, %0" : "=r"(stackLimit));
  for (uint32_t code : {kCrashPureVirtualCall, kCrashAbortSignal, 0xDEADBEEFu}) {
    SCOPED_TRACE(code);
    std::memset(&syntheticPointers, 0xCC, sizeof syntheticPointers);
    void* slot = captureAndReadSlot(code);
    const CONTEXT& context = syntheticPointers.context;
    const EXCEPTION_RECORD& record = syntheticPointers.record;
    EXPECT_EQ(syntheticPointers.pointers.ExceptionRecord, &syntheticPointers.record);
    EXPECT_EQ(syntheticPointers.pointers.ContextRecord, &syntheticPointers.context);
    EXPECT_EQ(context.ContextFlags, 0x10001u);
    EXPECT_EQ(record.ExceptionCode, code);
    EXPECT_EQ(record.ExceptionFlags, 0u);
    EXPECT_EQ(record.NumberParameters, 0u);
    EXPECT_EQ(record.ExceptionRecord, nullptr);
    EXPECT_EQ(uintptr_t(record.ExceptionAddress), uintptr_t(context.Eip));
    // ESP names the slot that held the return address.
    EXPECT_EQ(uintptr_t(slot), uintptr_t(context.Eip));
    EXPECT_LT(uintptr_t(context.Esp), stackBase);
    EXPECT_GE(uintptr_t(context.Esp), stackLimit);
    // EIP follows a direct call of the capture inside captureAndReadSlot:
    // E8 and a displacement that lands on the capture.
    const uint8_t* after = reinterpret_cast<const uint8_t*>(uintptr_t(context.Eip));
    ASSERT_EQ(after[-5], 0xE8);
    int32_t displacement;
    std::memcpy(&displacement, after - 4, 4);
    EXPECT_EQ(uintptr_t(after) + uintptr_t(displacement),
              reinterpret_cast<uintptr_t>(&captureSyntheticException));
    EXPECT_GT(uintptr_t(after), reinterpret_cast<uintptr_t>(&captureAndReadSlot));
    EXPECT_LT(uintptr_t(after), reinterpret_cast<uintptr_t>(&captureAndReadSlot) + 256);
    EXPECT_EQ(context.SegCs, cs);
    EXPECT_EQ(context.SegSs, ss);
    // Bit 1 of EFLAGS always reads as one.
    EXPECT_EQ(context.EFlags & 2u, 2u);
  }
}

TEST(CrashCaptureTest, FilterRefusalAnswersNull) {
  EXPECT_EQ(refuseExceptionFilterChange(otherFilter), nullptr);
  EXPECT_EQ(refuseExceptionFilterChange(nullptr), nullptr);
}

// The crash mail starts the mail until a test puts a starter of its own.
TEST(CrashCaptureTest, MailStarterIsTheCrashMailUntilReplaced) {
  void (*starter)() = [] {};
  CrashMailStarter original = setCrashMailStarter(starter);
  EXPECT_NE(original, nullptr);
  EXPECT_EQ(setCrashMailStarter(nullptr), starter);
  EXPECT_EQ(setCrashMailStarter(original), nullptr);
}

#include "platform/dllapi.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Exported by the test program itself: a lookup without a module would find it.
extern "C" __declspec(dllexport) int svExportedProbe();
extern "C" __declspec(dllexport) int svExportedProbe() { return 7; }

namespace {

constexpr NTSTATUS kStatusObjectNameNotFound = NTSTATUS(0xC0000034L);
constexpr NTSTATUS kStatusNotImplemented = NTSTATUS(0xC0000002L);
constexpr NTSTATUS kStatusInvalidParameter = NTSTATUS(0xC000000DL);
constexpr NTSTATUS kStatusNameTooLong = NTSTATUS(0xC0000106L);

// Brings function pointers of different types to one type, so that they can share a table and be
// compared and printed.
template <class F>
void* asAddress(F function) {
  return reinterpret_cast<void*>(function);
}

// SetErrorMode returns the mode it replaces, so the mode is read by setting 0 and is put back at
// once. The mode belongs to the whole process and is 0 for that moment.
UINT currentErrorMode() {
  const UINT mode = SetErrorMode(0);
  SetErrorMode(mode);
  return mode;
}

// ---------------------------------------------------------------------------
// Loading.

TEST(LoadLibraryQuiet, KeepsTheCallersErrorModeAndError) {
  struct Case {
    const char* name;
    bool loads;
    DWORD error;  // the last error after a failed load, 0 when not checked
  };
  const Case cases[] = {
      {nullptr, false, 0},
      {"kernel32.dll", true, 0},
      {"sv-no-such-library.dll", false, ERROR_MOD_NOT_FOUND},
  };
  // A mode other than 0, so that a load which resets the mode instead of restoring it is noticed.
  const UINT callerMode = SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX;
  const UINT savedMode = SetErrorMode(callerMode);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name != nullptr ? c.name : "(null)");
    // Clears any older error, so that ERROR_MOD_NOT_FOUND can only come from this load.
    SetLastError(ERROR_SUCCESS);
    HMODULE module = loadLibraryQuiet(c.name);
    // Read straight after the load, because the calls in the checks below may change the last
    // error.
    const DWORD error = GetLastError();
    EXPECT_EQ(currentErrorMode(), callerMode);
    EXPECT_EQ(module != nullptr, c.loads);
    if (c.error != 0) {
      EXPECT_EQ(error, c.error);
    }
    // Rows that did not load pass null here.
    freeLibraryIfLoaded(module);
  }
  SetErrorMode(savedMode);
}

// A wrapper over three names of the test's choice.
class FakeNameApi : public CADllApi {
 public:
  // Takes exactly three names. The slots are zeroed after the base constructor and before this
  // body, so a name that is never reached leaves its slot null.
  FakeNameApi(const char* library, const char* const (&names)[3]) : CADllApi(library) {
    ok = bindInOrder(entry(slots[0], names[0]), entry(slots[1], names[1]),
                     entry(slots[2], names[2]));
  }
  HMODULE loadedModule() const { return module; }
  FARPROC slots[3] = {};
};

TEST(CADllApi, StopsAtTheFirstMissingName) {
  struct Case {
    const char* library;
    const char* names[3];
    int found;  // leading names that must be bound
  };
  const Case cases[] = {
      {"kernel32.dll", {"GetTickCount", "GetCurrentProcessId", "GetCurrentThreadId"}, 3},
      {"kernel32.dll", {"GetTickCount", "SvNoSuchFunction", "GetCurrentThreadId"}, 1},
      {"kernel32.dll", {"SvNoSuchFunction", "GetTickCount", "GetCurrentThreadId"}, 0},
      {"kernel32.dll", {"GetTickCount", "GetCurrentProcessId", "SvNoSuchFunction"}, 2},
      // The names exist in the program and in kernel32, but nothing is loaded.
      {"sv-no-such-library.dll", {"svExportedProbe", "GetTickCount", "GetCurrentThreadId"}, 0},
  };
  // Shows that a lookup with a null module does find the exported probe. Without this, the last
  // row could pass even if the wrapper searched the program after a failed load.
  ASSERT_NE(GetProcAddress(nullptr, "svExportedProbe"), nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.library) + " " + c.names[0] + " " + c.names[1] + " " +
                 c.names[2]);
    FakeNameApi api(c.library, c.names);
    EXPECT_EQ(api.isOk(), c.found == 3);
    // A missing name does not unload the library: kernel32.dll gives non-null on both sides, while
    // the library that does not exist gives null on both.
    EXPECT_EQ(api.loadedModule() != nullptr, GetModuleHandleA(c.library) != nullptr);
    HMODULE library = GetModuleHandleA(c.library);
    for (int i = 0; i < 3; ++i) {
      // With found = 1, slot 0 must match the system and slots 1 and 2 must be null, even though
      // the third name exists. Where the library is null, found is 0, so GetProcAddress is not
      // called with a null module.
      FARPROC expected = i < c.found ? GetProcAddress(library, c.names[i]) : nullptr;
      EXPECT_EQ(asAddress(api.slots[i]), asAddress(expected)) << "slot " << i;
    }
  }
}

TEST(CADllApi, DestructorFreesItsLibrary) {
  // A library that the test program does not import.
  const char* library = "version.dll";
  // If something else already held the library, it would stay loaded after the wrapper is
  // destroyed and the check after the block would fail.
  ASSERT_EQ(GetModuleHandleA(library), nullptr);
  {
    const char* const names[3] = {"GetFileVersionInfoSizeA", "GetFileVersionInfoA",
                                  "VerQueryValueA"};
    FakeNameApi api(library, names);
    EXPECT_TRUE(api.isOk());
    EXPECT_NE(GetModuleHandleA(library), nullptr);
  }
  EXPECT_EQ(GetModuleHandleA(library), nullptr);

  HMODULE module = loadLibraryQuiet(library);
  ASSERT_NE(module, nullptr);
  freeLibraryIfLoaded(module);
  EXPECT_EQ(GetModuleHandleA(library), nullptr);
  freeLibraryIfLoaded(nullptr);
}

// ---------------------------------------------------------------------------
// The wrappers of this layer, against the system's own lookups.

struct Binding {
  void* slot;
  const char* name;
};

// Pairs a wrapper's bound pointers with the names they should come from. Names from index required
// onward are optional: they may be null without making the wrapper unusable.
struct WrapperCase {
  const char* label;
  const char* library;
  bool ok;
  std::vector<Binding> bindings;  // in lookup order
  size_t required;                // leading names that decide usability
};

// Compares each slot with the system's own lookup and works out from the required names whether
// the wrapper should be usable. With two required names out of three, a missing second name means
// that the third slot must be null and ok false; a missing third name only means a null slot.
void checkWrapper(const WrapperCase& c) {
  SCOPED_TRACE(c.label);
  HMODULE library = GetModuleHandleA(c.library);
  // GetModuleHandleA does not load anything, so the library must already be in the process. A
  // failure here returns from this function only, and the caller goes on with the next wrapper.
  ASSERT_NE(library, nullptr);
  bool allFound = true;
  for (size_t i = 0; i < c.bindings.size(); ++i) {
    // Leaves the optional names to the loop below once a required one is missing; their slots must
    // then be null whatever the system has.
    if (i == c.required && !allFound) break;
    void* system = asAddress(GetProcAddress(library, c.bindings[i].name));
    // Once a required name is missing, nothing after it is looked up.
    void* expected = allFound ? system : nullptr;
    EXPECT_EQ(c.bindings[i].slot, expected) << c.bindings[i].name;
    if (i < c.required && system == nullptr) {
      allFound = false;
      std::printf("%s: the system lacks %s\n", c.label, c.bindings[i].name);
    }
  }
  for (size_t i = c.required; !allFound && i < c.bindings.size(); ++i) {
    EXPECT_EQ(c.bindings[i].slot, nullptr) << c.bindings[i].name;
  }
  EXPECT_EQ(c.ok, allFound);
}

TEST(Wrappers, BindWhatTheSystemHasInLookupOrder) {
  const CWin32CriticalSection& cs = getCriticalSectionApi();
  const CXpThreadStateApi& state = getThreadStateApi();
  const CWin32VistaSyncInt& sync = getVistaSyncApi();
  const CWNTNativeApi& nt = getNtNativeApi();
  const CWNTWowApi& wow = getNtWowApi();
  const CW2KVolumeApi& vol = getVolumeApi();
  const CWXPVolumeApi& xpVol = getXpVolumeApi();
  const CWShellApiAnsi shell;
  // The order of the bindings matters, since a missing name decides what is expected of the ones
  // after it. Moving an entry here without moving its lookup can break the check on systems that
  // lack a function.
  const WrapperCase cases[] = {
      {"CWShellApiAnsi", "shell32.dll", shell.isOk(),
       {{asAddress(shell.SHGetSpecialFolderPathA), "SHGetSpecialFolderPathA"}}, 1},
      {"CXpThreadStateApi", "kernel32.dll", state.isOk(),
       {{asAddress(state.SetThreadExecutionState), "SetThreadExecutionState"}}, 1},
      {"CWin32CriticalSection", "kernel32.dll", cs.isOk(),
       {{asAddress(cs.InitializeCriticalSectionAndSpinCount),
         "InitializeCriticalSectionAndSpinCount"},
        {asAddress(cs.SetCriticalSectionSpinCount), "SetCriticalSectionSpinCount"},
        {asAddress(cs.TryEnterCriticalSection), "TryEnterCriticalSection"}},
       2},
      {"CWin32VistaSyncInt", "kernel32.dll", sync.isOk(),
       {{asAddress(sync.InitializeSRWLock), "InitializeSRWLock"},
        {asAddress(sync.AcquireSRWLockExclusive), "AcquireSRWLockExclusive"},
        {asAddress(sync.ReleaseSRWLockExclusive), "ReleaseSRWLockExclusive"},
        {asAddress(sync.AcquireSRWLockShared), "AcquireSRWLockShared"},
        {asAddress(sync.ReleaseSRWLockShared), "ReleaseSRWLockShared"},
        {asAddress(sync.InitializeConditionVariable), "InitializeConditionVariable"},
        {asAddress(sync.SleepConditionVariableSRW), "SleepConditionVariableSRW"},
        {asAddress(sync.SleepConditionVariableCS), "SleepConditionVariableCS"},
        {asAddress(sync.WakeConditionVariable), "WakeConditionVariable"},
        {asAddress(sync.WakeAllConditionVariable), "WakeAllConditionVariable"}},
       10},
      {"CWNTNativeApi", "ntdll.dll", nt.isOk(),
       {{asAddress(nt.RtlNtStatusToDosError), "RtlNtStatusToDosError"},
        {asAddress(nt.RtlInitUnicodeString), "RtlInitUnicodeString"},
        {asAddress(nt.NtOpenFile), "NtOpenFile"},
        {asAddress(nt.NtCreateFile), "NtCreateFile"},
        {asAddress(nt.NtClose), "NtClose"},
        {asAddress(nt.NtDeleteFile), "NtDeleteFile"},
        {asAddress(nt.NtOpenSymbolicLinkObject), "NtOpenSymbolicLinkObject"},
        {asAddress(nt.NtCreateSymbolicLinkObject), "NtCreateSymbolicLinkObject"},
        {asAddress(nt.NtQuerySymbolicLinkObject), "NtQuerySymbolicLinkObject"},
        {asAddress(nt.NtMakeTemporaryObject), "NtMakeTemporaryObject"},
        {asAddress(nt.ZwQuerySystemInformation), "ZwQuerySystemInformation"},
        {asAddress(nt.ZwQueryObject), "ZwQueryObject"},
        {asAddress(nt.NtOpenDirectoryObject), "NtOpenDirectoryObject"},
        {asAddress(nt.NtQueryDirectoryObject), "NtQueryDirectoryObject"},
        {asAddress(nt.NtQueryInformationFile), "NtQueryInformationFile"},
        {asAddress(nt.NtQueryDirectoryFile), "NtQueryDirectoryFile"},
        {asAddress(nt.NtQueryInformationProcess), "NtQueryInformationProcess"},
        {asAddress(nt.NtOpenSection), "NtOpenSection"},
        {asAddress(nt.NtMapViewOfSection), "NtMapViewOfSection"},
        {asAddress(nt.NtUnmapViewOfSection), "NtUnmapViewOfSection"}},
       20},
      {"CWNTWowApi", "ntdll.dll", wow.isOk(),
       {{asAddress(wow.NtWow64QueryInformationProcess64), "NtWow64QueryInformationProcess64"},
        {asAddress(wow.NtWow64ReadVirtualMemory64), "NtWow64ReadVirtualMemory64"}},
       2},
      {"CW2KVolumeApi", "kernel32.dll", vol.isOk(),
       {{asAddress(vol.GetVolumeNameForVolumeMountPointW), "GetVolumeNameForVolumeMountPointW"},
        {asAddress(vol.FindFirstVolumeW), "FindFirstVolumeW"},
        {asAddress(vol.FindNextVolumeW), "FindNextVolumeW"},
        {asAddress(vol.FindVolumeClose), "FindVolumeClose"},
        {asAddress(vol.FindFirstVolumeMountPointW), "FindFirstVolumeMountPointW"},
        {asAddress(vol.FindNextVolumeMountPointW), "FindNextVolumeMountPointW"},
        {asAddress(vol.FindVolumeMountPointClose), "FindVolumeMountPointClose"},
        {asAddress(vol.SetVolumeMountPointW), "SetVolumeMountPointW"},
        {asAddress(vol.DeleteVolumeMountPointW), "DeleteVolumeMountPointW"}},
       9},
      {"CWXPVolumeApi", "kernel32.dll", xpVol.isOk(),
       {{asAddress(xpVol.GetVolumePathNamesForVolumeNameW),
         "GetVolumePathNamesForVolumeNameW"}},
       1},
  };
  for (const WrapperCase& c : cases) checkWrapper(c);

  // Everything but the WOW64 pair is present on every supported release;
  // Wine's 32-bit ntdll lacks NtWow64QueryInformationProcess64.
  EXPECT_TRUE(shell.isOk());
  EXPECT_TRUE(state.isOk());
  EXPECT_TRUE(cs.isOk());
  EXPECT_TRUE(sync.isOk());
  EXPECT_TRUE(nt.isOk());
  EXPECT_TRUE(vol.isOk());
  EXPECT_TRUE(xpVol.isOk());
  // Only reported, not required; checkWrapper has already compared the flag with what this system
  // offers.
  std::printf("CWNTWowApi usable: %s\n", wow.isOk() ? "yes" : "no");
}

TEST(Wrappers, GettersReturnOneInstance) {
  EXPECT_EQ(&getThreadStateApi(), &getThreadStateApi());
  EXPECT_EQ(&getCriticalSectionApi(), &getCriticalSectionApi());
  EXPECT_EQ(&getVistaSyncApi(), &getVistaSyncApi());
  EXPECT_EQ(&getNtNativeApi(), &getNtNativeApi());
  EXPECT_EQ(&getNtWowApi(), &getNtWowApi());
  EXPECT_EQ(&getVolumeApi(), &getVolumeApi());
  EXPECT_EQ(&getXpVolumeApi(), &getXpVolumeApi());
}

TEST(VistaSync, RecordCopiesTheWrappersEntryPoints) {
  const CWin32VistaSyncInt& api = getVistaSyncApi();
  EXPECT_EQ(isVistaSyncAvailable(), api.isOk());
  ASSERT_TRUE(api.isOk());
  VistaSyncFunctions record;
  ASSERT_TRUE(getVistaSyncFunctions(&record));
  // A null record is refused even though the functions are available.
  EXPECT_FALSE(getVistaSyncFunctions(nullptr));
  const std::pair<void*, void*> fields[] = {
      {asAddress(record.InitializeSRWLock), asAddress(api.InitializeSRWLock)},
      {asAddress(record.AcquireSRWLockExclusive), asAddress(api.AcquireSRWLockExclusive)},
      {asAddress(record.ReleaseSRWLockExclusive), asAddress(api.ReleaseSRWLockExclusive)},
      {asAddress(record.AcquireSRWLockShared), asAddress(api.AcquireSRWLockShared)},
      {asAddress(record.ReleaseSRWLockShared), asAddress(api.ReleaseSRWLockShared)},
      {asAddress(record.InitializeConditionVariable),
       asAddress(api.InitializeConditionVariable)},
      {asAddress(record.SleepConditionVariableSRW), asAddress(api.SleepConditionVariableSRW)},
      {asAddress(record.SleepConditionVariableCS), asAddress(api.SleepConditionVariableCS)},
      {asAddress(record.WakeConditionVariable), asAddress(api.WakeConditionVariable)},
      {asAddress(record.WakeAllConditionVariable), asAddress(api.WakeAllConditionVariable)},
  };
  for (const auto& field : fields) {
    EXPECT_NE(field.first, nullptr);
    EXPECT_EQ(field.first, field.second);
  }
  // The copied pointers work: a shared hold does not block another one.
  RTL_SRWLOCK lock;
  // The lock has no defined content until this call. If an exclusive acquire had landed in the
  // shared field, the second acquire below would block, and an exclusive acquire after a lost
  // shared release would block too.
  record.InitializeSRWLock(&lock);
  record.AcquireSRWLockShared(&lock);
  record.AcquireSRWLockShared(&lock);
  record.ReleaseSRWLockShared(&lock);
  record.ReleaseSRWLockShared(&lock);
  record.AcquireSRWLockExclusive(&lock);
  record.ReleaseSRWLockExclusive(&lock);
}

// ---------------------------------------------------------------------------
// Keep-awake requests, against scripted system answers.

struct SystemAnswer {
  // Returned as the previous state. A 0 is ambiguous, being either a failure or a previous state
  // of 0, and only the last error tells them apart.
  EXECUTION_STATE value;
  DWORD error;  // set as the last error when not 0
};

// Plays SetThreadExecutionState: answers from the script in turn and records
// the flags of every call. Like the system, a success leaves the last error
// as it was.
struct ScriptedSystem {
  // Static because setState is passed as a plain function pointer and has no object to work on.
  // Each case must therefore reset all three members before it runs.
  static std::vector<SystemAnswer> answers;
  static size_t next;
  static std::vector<EXECUTION_STATE> calls;

  static EXECUTION_STATE WINAPI setState(EXECUTION_STATE flags) {
    calls.push_back(flags);
    // A call beyond the script fails with an error. It has been logged already, so the comparison
    // of the call lists shows it as well.
    if (next >= answers.size()) {
      SetLastError(ERROR_INVALID_FUNCTION);
      return 0;
    }
    const SystemAnswer answer = answers[next++];
    if (answer.error != 0) SetLastError(answer.error);
    return answer.value;
  }
};
std::vector<SystemAnswer> ScriptedSystem::answers;
size_t ScriptedSystem::next = 0;
std::vector<EXECUTION_STATE> ScriptedSystem::calls;

// One call of apply(): the thread it speaks for, whether it requests or withdraws, and the
// expected return value. The thread is just a number, so one real thread can play several.
struct Step {
  DWORD thread;
  bool on;
  bool result;
};

// Answers are used up per system call, not per step. A refused display flag takes two answers in
// one step, while a withdrawal that leaves other requests standing takes none.
struct KeepAwakeCase {
  const char* name;
  std::vector<SystemAnswer> answers;
  std::vector<Step> steps;
  std::vector<EXECUTION_STATE> calls;
};

constexpr EXECUTION_STATE kAwake = ES_CONTINUOUS | ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED;
constexpr EXECUTION_STATE kSystemOnly = ES_CONTINUOUS | ES_SYSTEM_REQUIRED;
constexpr EXECUTION_STATE kClear = ES_CONTINUOUS;
// Passing no flags asks for nothing new, so the returned previous state is the one in force.
constexpr EXECUTION_STATE kRead = 0;
constexpr DWORD kRefused = ERROR_INVALID_PARAMETER;

TEST(KeepAwake, CountsRequestsPerThreadFromSystemAnswers) {
  // In the second case, the first request sets kAwake. The second only reads the state, finds it
  // still held and raises the count to 2. The first withdrawal makes no call, the second sends
  // kClear, and the third has nothing to withdraw and returns false. In the fourth case the
  // refusal leaves its error behind, so the error has to be cleared before the retry; otherwise
  // the retry's answer of 0 would look like another failure.
  const KeepAwakeCase cases[] = {
      {"withdrawal without a request", {}, {{1, false, false}}, {}},
      {"two requests, two withdrawals",
       {{ES_CONTINUOUS, 0}, {kAwake, 0}, {kAwake, 0}},
       {{1, true, true}, {1, true, true}, {1, false, true}, {1, false, true}, {1, false, false}},
       {kAwake, kRead, kClear}},
      {"a previous state of 0 is a success",
       {{0, 0}, {0, 0}},
       {{1, true, true}, {1, false, true}, {1, false, false}},
       {kAwake, kClear}},
      {"a previous state of 0 after a refused call is a success",
       {{0, kRefused}, {0, 0}, {0, 0}},
       {{1, true, true}, {1, false, true}},
       {kAwake, kSystemOnly, kClear}},
      {"refused display flag falls back to the system flag",
       {{0, kRefused}, {ES_CONTINUOUS, 0}, {kSystemOnly, 0}},
       {{1, true, true}, {1, false, true}},
       {kAwake, kSystemOnly, kClear}},
      {"both refused: no request",
       {{0, kRefused}, {0, kRefused}},
       {{1, true, false}, {1, false, false}},
       {kAwake, kSystemOnly}},
      {"state without display or system flag is set again",
       {{0, 0}, {ES_CONTINUOUS, 0}, {ES_CONTINUOUS, 0}},
       {{1, true, true}, {1, true, true}},
       {kAwake, kRead, kAwake}},
      {"away mode alone is not awake",
       {{0, 0}, {ES_CONTINUOUS | ES_AWAYMODE_REQUIRED, 0}, {0, 0}},
       {{1, true, true}, {1, true, true}},
       {kAwake, kRead, kAwake}},
      {"display flag alone holds",
       {{0, 0}, {ES_CONTINUOUS | ES_DISPLAY_REQUIRED, 0}},
       {{1, true, true}, {1, true, true}},
       {kAwake, kRead}},
      {"system flag alone holds",
       {{0, 0}, {kSystemOnly, 0}},
       {{1, true, true}, {1, true, true}},
       {kAwake, kRead}},
      {"unreadable state is set again",
       {{0, 0}, {0, kRefused}, {kAwake, 0}},
       {{1, true, true}, {1, true, true}},
       {kAwake, kRead, kAwake}},
      {"refused clearing keeps the request",
       {{0, 0}, {0, kRefused}, {kAwake, 0}},
       {{1, true, true}, {1, false, false}, {1, false, true}, {1, false, false}},
       {kAwake, kClear, kClear}},
      {"threads count apart",
       {{0, 0}, {kAwake, 0}, {kAwake, 0}, {ES_CONTINUOUS, 0}},
       {{1, true, true}, {2, false, false}, {2, true, true}, {1, false, true}, {1, false, false},
        {2, false, true}},
       {kAwake, kAwake, kClear, kClear}},
  };
  for (const KeepAwakeCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSystem::answers = c.answers;
    ScriptedSystem::next = 0;
    ScriptedSystem::calls.clear();
    // A new object for each case, so that counts for thread 1 do not carry over to the next one.
    KeepAwakeRequests requests;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      EXPECT_EQ(requests.apply(step.thread, step.on, &ScriptedSystem::setState), step.result)
          << "step " << i;
    }
    // Comparing the whole list catches missing, extra and reordered calls, which the return values
    // alone could miss.
    EXPECT_EQ(ScriptedSystem::calls, c.calls);
  }
  KeepAwakeRequests requests;
  // Without a system function a request cannot be made, so it returns false instead of calling
  // through null.
  EXPECT_FALSE(requests.apply(1, true, nullptr));
}

EXECUTION_STATE readExecutionState() { return SetThreadExecutionState(0); }

TEST(KeepAwake, SetsAndClearsTheRealState) {
  ASSERT_TRUE(getThreadStateApi().isOk());
  const EXECUTION_STATE awakeBits = ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED;
  // No request is outstanding yet, so there is nothing to withdraw. This holds only if earlier
  // tests in the process left this thread's count at 0.
  EXPECT_FALSE(setKeepAwake(false));
  // After this read the state is 0 (also under Wine, whose first answer is
  // a non-continuous default), so the first change reports 0 as before.
  readExecutionState();
  EXPECT_TRUE(setKeepAwake(true));
  // ES_CONTINUOUS must be set too: without it, the flags only reset the idle timers once and no
  // state stays in force.
  EXPECT_EQ(readExecutionState() & (awakeBits | ES_CONTINUOUS), awakeBits | ES_CONTINUOUS);
  EXPECT_TRUE(setKeepAwake(true));
  EXPECT_TRUE(setKeepAwake(false));
  // Two requests less one withdrawal leave one, so the state must still be held.
  EXPECT_EQ(readExecutionState() & awakeBits, awakeBits);
  EXPECT_TRUE(setKeepAwake(false));
  EXPECT_EQ(readExecutionState() & awakeBits, 0u);
  EXPECT_FALSE(setKeepAwake(false));
}

// ---------------------------------------------------------------------------
// NT objects.

TEST(OpenNtObject, OpensByCaseInsensitiveName) {
  const CWNTNativeApi& nt = getNtNativeApi();
  ASSERT_TRUE(nt.isOk());
  struct Case {
    const wchar_t* name;
    NtObjectOpener opener;
    ACCESS_MASK access;
    bool opens;
    NTSTATUS status;  // checked when it does not open
  };
  const Case cases[] = {
      {L"\\??\\C:", nt.NtOpenSymbolicLinkObject, 0x20001, true, 0},
      {L"\\??\\c:", nt.NtOpenSymbolicLinkObject, 0x20001, true, 0},
      {L"\\DosDevices\\C:", nt.NtOpenSymbolicLinkObject, 0x20001, true, 0},
      {L"\\Device", nt.NtOpenDirectoryObject, 0x1, true, 0},
      {L"\\dEVICE", nt.NtOpenDirectoryObject, 0x1, true, 0},
      {L"\\??\\SvNoSuchLink", nt.NtOpenSymbolicLinkObject, 0x20001, false,
       kStatusObjectNameNotFound},
      {L"\\??\\C:", nullptr, 0x20001, false, kStatusNotImplemented},
      {nullptr, nt.NtOpenSymbolicLinkObject, 0x20001, false, kStatusInvalidParameter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name != nullptr ? testing::PrintToString(std::wstring(c.name)) : "(null)");
    // Starts from a value that is not null, so that the check below proves a failed open wrote
    // null to it. The row with a null name is exempt from that check.
    HANDLE handle = INVALID_HANDLE_VALUE;
    const NTSTATUS status = openNtObject(&handle, c.opener, c.name, c.access);
    EXPECT_EQ(NT_SUCCESS(status), c.opens) << std::hex << status;
    if (c.opens) {
      EXPECT_NE(handle, nullptr);
      if (handle != nullptr) nt.NtClose(handle);
    } else {
      EXPECT_EQ(status, c.status);
      if (c.name != nullptr) {
        EXPECT_EQ(handle, nullptr);
      }
    }
  }
  // The name has 4 + 40000 units, or 80008 bytes. The byte length in a UNICODE_STRING is 16 bits
  // wide and ends at 65535, so the name must be refused and not cut to a wrapped length.
  std::wstring tooLong = L"\\??\\" + std::wstring(40000, L'x');
  HANDLE handle;
  EXPECT_EQ(openNtObject(&handle, nt.NtOpenSymbolicLinkObject, tooLong.c_str(), 0x20001),
            kStatusNameTooLong);
  EXPECT_EQ(openNtObject(nullptr, nt.NtOpenSymbolicLinkObject, L"\\??\\C:", 0x20001),
            kStatusInvalidParameter);
}

constexpr wchar_t kGuard = 0xBEEF;
constexpr uint32_t kGuardUnits = 8;

// Queries link into a buffer of capacity units followed by guard units, and
// checks that nothing past the capacity was written and that a failure
// leaves no text behind.
bool queryIntoGuardedBuffer(const wchar_t* link, uint32_t capacity, std::wstring* target) {
  // The whole buffer starts as guard units. Even with a capacity of 0 it has eight of them, so
  // data() points to real memory.
  std::vector<wchar_t> buffer(capacity + kGuardUnits, kGuard);
  const bool ok = queryNtSymbolicLink(link, buffer.data(), capacity);
  for (uint32_t i = capacity; i < capacity + kGuardUnits; ++i) {
    EXPECT_EQ(buffer[i], kGuard) << "written past the capacity at " << i;
  }
  // The copy stops at the first terminator, so a success without one would show up as a wrong
  // target in the caller. With a capacity of 0 there is no room even for an empty string, so the
  // first unit is left to the guard check.
  if (ok) {
    *target = buffer.data();
  } else if (capacity > 0) {
    EXPECT_EQ(buffer[0], L'\0');
  }
  return ok;
}

TEST(QueryNtSymbolicLink, DriveLinksLeadToTheirDevice) {
  // kernel32 reads the same link by its own path.
  wchar_t device[1024];
  ASSERT_NE(QueryDosDeviceW(L"C:", device, 1024), 0u);
  // QueryDosDeviceW can return several strings one after another; this takes the first, which is
  // the current mapping.
  const std::wstring reference = device;
  // Also ensures at least 8 units, so length - 1 below cannot wrap around.
  ASSERT_EQ(reference.compare(0, 8, L"\\Device\\"), 0) << testing::PrintToString(reference);
  const uint32_t length = uint32_t(reference.size());
  struct Case {
    uint32_t capacity;
    bool fits;
  };
  // length leaves out the terminator, so length + 1 is the smallest capacity that fits: a target
  // of 23 units fails with 23 and fits with 24. A capacity of 40000 units is 80000 bytes, more
  // than a 16-bit byte length can express, and must still work.
  const Case cases[] = {
      {0, false},          {1, false},          {length - 1, false}, {length, false},
      {length + 1, true},  {length + 2, true},  {256, true},         {40000, true},
  };
  for (const wchar_t* link : {L"\\??\\C:", L"\\DosDevices\\C:"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::PrintToString(std::wstring(link)) + " capacity " +
                   std::to_string(c.capacity));
      std::wstring target;
      EXPECT_EQ(queryIntoGuardedBuffer(link, c.capacity, &target), c.fits);
      if (c.fits) {
        EXPECT_EQ(target, reference);
      }
    }
  }
}

TEST(QueryNtSymbolicLink, FailsForWhatIsNoLink) {
  std::wstring target;
  EXPECT_FALSE(queryIntoGuardedBuffer(L"\\??\\SvNoSuchLink", 64, &target));
  // This object exists but is a directory, so opening it as a link has to fail.
  EXPECT_FALSE(queryIntoGuardedBuffer(L"\\Device", 64, &target));
  EXPECT_FALSE(queryNtSymbolicLink(L"\\??\\C:", nullptr, 64));
}

// A link of the test's own that lives as long as the object.
class TemporaryLink {
 public:
  // The constructor does not report failure, so callers must check status() before relying on the
  // link. The two strings are only pointed to, not copied, while the link is created.
  TemporaryLink(const std::wstring& name, const std::wstring& target) {
    const CWNTNativeApi& nt = getNtNativeApi();
    UNICODE_STRING linkName;
    nt.RtlInitUnicodeString(&linkName, name.c_str());
    UNICODE_STRING linkTarget;
    linkTarget.Buffer = const_cast<wchar_t*>(target.c_str());
    // Lengths are in bytes and leave out the terminator: 255 units give 510. The longest target
    // used here, 32766 units, gives 65532 and still fits in a USHORT.
    linkTarget.Length = USHORT(target.size() * sizeof(wchar_t));
    linkTarget.MaximumLength = linkTarget.Length;
    OBJECT_ATTRIBUTES attributes = {sizeof attributes, nullptr, &linkName,
                                    OBJ_CASE_INSENSITIVE, nullptr, nullptr};
    // Created without OBJ_PERMANENT, so the system drops the name when the last handle is closed.
    status_ = nt.NtCreateSymbolicLinkObject(&handle_, 0xF0001, &attributes, &linkTarget);
  }
  ~TemporaryLink() {
    // Only a successful creation leaves a handle to close.
    if (NT_SUCCESS(status_)) getNtNativeApi().NtClose(handle_);
  }
  NTSTATUS status() const { return status_; }

 private:
  HANDLE handle_ = nullptr;
  NTSTATUS status_;
};

TEST(QueryNtSymbolicLink, TargetFitsWithItsTerminatorOrFails) {
  // TemporaryLink calls through these pointers without checking them, so the test must stop here
  // if they are missing.
  ASSERT_TRUE(getNtNativeApi().isOk());
  // A row fits when targetLength + 1 is at most capacity. Targets of 127, 128 and 129 units lie
  // around 256 bytes, where a capacity of 256 taken as bytes would begin to fail.
  struct Case {
    uint32_t targetLength;
    uint32_t capacity;
    bool fits;
  };
  // A 256-unit buffer holds 255 units and the terminator, not just half of it.
  const Case cases[] = {
      {1, 256, true},     {127, 256, true},   {128, 256, true},  {129, 256, true},
      {200, 256, true},   {254, 256, true},   {255, 256, true},  {256, 256, false},
      {300, 256, false},  {1, 2, true},       {1, 1, false},     {2, 2, false},
      {1000, 1001, true}, {1000, 1000, false}, {32766, 32767, true}, {32766, 32766, false},
  };
  // Together with the process id, this gives each row a name of its own, so neither another row
  // nor a second running copy of the program collides with it.
  int serial = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("target " + std::to_string(c.targetLength) + " capacity " +
                 std::to_string(c.capacity));
    std::wstring target = L"\\Device\\";
    // The repeating alphabet makes a shifted or shortened copy differ from the target.
    for (uint32_t i = 0; target.size() < c.targetLength; ++i) target += wchar_t(L'a' + i % 26);
    // Cuts targets shorter than the 8-unit prefix: a length of 1 leaves a single backslash.
    target.resize(c.targetLength);
    const std::wstring name = L"\\??\\SvLinkTest" + std::to_wstring(GetCurrentProcessId()) +
                              L"_" + std::to_wstring(++serial);
    // Declared inside the loop, so the link exists during the query and is gone before the next
    // row.
    TemporaryLink link(name, target);
    ASSERT_TRUE(NT_SUCCESS(link.status())) << std::hex << link.status();
    std::wstring read;
    EXPECT_EQ(queryIntoGuardedBuffer(name.c_str(), c.capacity, &read), c.fits);
    if (c.fits) {
      EXPECT_TRUE(read == target) << "read " << read.size() << " units";
    }
  }
}

}  // namespace

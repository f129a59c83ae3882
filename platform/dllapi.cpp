/*
 * Binds system functions by name in wrapper constructors and builds keep-awake requests and NT
 * object access on them. Each constructor loads its library through CADllApi, looks up its entry
 * points and records in ok whether the required ones were found. The getters build one static
 * wrapper per class on the first call. setKeepAwake hands the bound function to a static list that
 * counts requests per thread under a spin lock, while queryNtSymbolicLink opens a link through
 * openNtObject, reads it and closes it.
 */
#include "platform/dllapi.h"

#include <wchar.h>

#include "base/allocation.h"

HMODULE loadLibraryQuiet(const char* name) {
  if (name == nullptr) return nullptr;
  // The new mode replaces the old one whole, so other error-mode flags of the process are off
  // during the load. The returned old mode is what gets restored, whether or not the load works.
  const UINT previousMode = SetErrorMode(SEM_NOOPENFILEERRORBOX);
  HMODULE module = LoadLibraryA(name);
  SetErrorMode(previousMode);
  return module;
}

void freeLibraryIfLoaded(HMODULE module) {
  if (module != nullptr) FreeLibrary(module);
}

// A failed load is not reported here: module stays null, every lookup then fails and ok ends up
// false.
CADllApi::CADllApi(const char* libraryName) : module(loadLibraryQuiet(libraryName)) {}

CADllApi::~CADllApi() {
  // Gives back the reference taken by the load. The bound pointers hold none of their own, so
  // copies of them must not count on this wrapper to keep the library mapped.
  freeLibraryIfLoaded(module);
  module = nullptr;
}

CWShellApiAnsi::CWShellApiAnsi() : CADllApi("shell32.dll") {
  ok = bindInOrder(entry(SHGetSpecialFolderPathA, "SHGetSpecialFolderPathA"));
}

CXpThreadStateApi::CXpThreadStateApi() : CADllApi("kernel32.dll") {
  ok = bindInOrder(entry(SetThreadExecutionState, "SetThreadExecutionState"));
}

CWin32CriticalSection::CWin32CriticalSection() : CADllApi("kernel32.dll") {
  // Both spin-count functions are required together: with only the first present, ok is false and
  // callers use plain initialisation.
  ok = bindInOrder(
      entry(InitializeCriticalSectionAndSpinCount, "InitializeCriticalSectionAndSpinCount"),
      entry(SetCriticalSectionSpinCount, "SetCriticalSectionSpinCount"));
  // Optional: its absence does not make the wrapper unusable.
  if (ok) bindInOrder(entry(TryEnterCriticalSection, "TryEnterCriticalSection"));
}

CWin32VistaSyncInt::CWin32VistaSyncInt() : CADllApi("kernel32.dll") {
  ok = bindInOrder(entry(InitializeSRWLock, "InitializeSRWLock"),
                   entry(AcquireSRWLockExclusive, "AcquireSRWLockExclusive"),
                   entry(ReleaseSRWLockExclusive, "ReleaseSRWLockExclusive"),
                   entry(AcquireSRWLockShared, "AcquireSRWLockShared"),
                   entry(ReleaseSRWLockShared, "ReleaseSRWLockShared"),
                   entry(InitializeConditionVariable, "InitializeConditionVariable"),
                   entry(SleepConditionVariableSRW, "SleepConditionVariableSRW"),
                   entry(SleepConditionVariableCS, "SleepConditionVariableCS"),
                   entry(WakeConditionVariable, "WakeConditionVariable"),
                   entry(WakeAllConditionVariable, "WakeAllConditionVariable"));
}

CWNTNativeApi::CWNTNativeApi() : CADllApi("ntdll.dll") {
  // A false ok can go with some filled slots. If NtCreateFile were missing, the three before it
  // would be bound and all after it null, so one non-null pointer does not prove the wrapper
  // usable.
  ok = bindInOrder(entry(RtlNtStatusToDosError, "RtlNtStatusToDosError"),
                   entry(RtlInitUnicodeString, "RtlInitUnicodeString"),
                   entry(NtOpenFile, "NtOpenFile"),
                   entry(NtCreateFile, "NtCreateFile"),
                   entry(NtClose, "NtClose"),
                   entry(NtDeleteFile, "NtDeleteFile"),
                   entry(NtOpenSymbolicLinkObject, "NtOpenSymbolicLinkObject"),
                   entry(NtCreateSymbolicLinkObject, "NtCreateSymbolicLinkObject"),
                   entry(NtQuerySymbolicLinkObject, "NtQuerySymbolicLinkObject"),
                   entry(NtMakeTemporaryObject, "NtMakeTemporaryObject"),
                   entry(ZwQuerySystemInformation, "ZwQuerySystemInformation"),
                   entry(ZwQueryObject, "ZwQueryObject"),
                   entry(NtOpenDirectoryObject, "NtOpenDirectoryObject"),
                   entry(NtQueryDirectoryObject, "NtQueryDirectoryObject"),
                   entry(NtQueryInformationFile, "NtQueryInformationFile"),
                   entry(NtQueryDirectoryFile, "NtQueryDirectoryFile"),
                   entry(NtQueryInformationProcess, "NtQueryInformationProcess"),
                   entry(NtOpenSection, "NtOpenSection"),
                   entry(NtMapViewOfSection, "NtMapViewOfSection"),
                   entry(NtUnmapViewOfSection, "NtUnmapViewOfSection"));
}

CWNTWowApi::CWNTWowApi() : CADllApi("ntdll.dll") {
  // Kept apart from CWNTNativeApi because a 64-bit ntdll lacks these names; requiring them there
  // would make the whole native wrapper unusable.
  ok = bindInOrder(
      entry(NtWow64QueryInformationProcess64, "NtWow64QueryInformationProcess64"),
      entry(NtWow64ReadVirtualMemory64, "NtWow64ReadVirtualMemory64"));
}

CW2KVolumeApi::CW2KVolumeApi() : CADllApi("kernel32.dll") {
  ok = bindInOrder(
      entry(GetVolumeNameForVolumeMountPointW, "GetVolumeNameForVolumeMountPointW"),
      entry(FindFirstVolumeW, "FindFirstVolumeW"),
      entry(FindNextVolumeW, "FindNextVolumeW"),
      entry(FindVolumeClose, "FindVolumeClose"),
      entry(FindFirstVolumeMountPointW, "FindFirstVolumeMountPointW"),
      entry(FindNextVolumeMountPointW, "FindNextVolumeMountPointW"),
      entry(FindVolumeMountPointClose, "FindVolumeMountPointClose"),
      entry(SetVolumeMountPointW, "SetVolumeMountPointW"),
      entry(DeleteVolumeMountPointW, "DeleteVolumeMountPointW"));
}

CWXPVolumeApi::CWXPVolumeApi() : CADllApi("kernel32.dll") {
  // As a wrapper of its own, a missing function here leaves the nine of CW2KVolumeApi usable.
  ok = bindInOrder(
      entry(GetVolumePathNamesForVolumeNameW, "GetVolumePathNamesForVolumeNameW"));
}

namespace {

// One function-local static per wrapper class: gcc guards its construction,
// and the instances are destroyed at exit in reverse order of construction.
template <class Api>
const Api& processWideInstance() {
  static const Api api;
  return api;
}

}  // namespace

const CXpThreadStateApi& getThreadStateApi() { return processWideInstance<CXpThreadStateApi>(); }
const CWin32CriticalSection& getCriticalSectionApi() {
  return processWideInstance<CWin32CriticalSection>();
}
const CWin32VistaSyncInt& getVistaSyncApi() { return processWideInstance<CWin32VistaSyncInt>(); }
const CWNTNativeApi& getNtNativeApi() { return processWideInstance<CWNTNativeApi>(); }
const CWNTWowApi& getNtWowApi() { return processWideInstance<CWNTWowApi>(); }
const CW2KVolumeApi& getVolumeApi() { return processWideInstance<CW2KVolumeApi>(); }
const CWXPVolumeApi& getXpVolumeApi() { return processWideInstance<CWXPVolumeApi>(); }

// Builds the wrapper if this is its first use; the answer then stays the same until exit.
bool isVistaSyncAvailable() { return getVistaSyncApi().isOk(); }

bool getVistaSyncFunctions(VistaSyncFunctions* functions) {
  const CWin32VistaSyncInt& api = getVistaSyncApi();
  // The assignment below copies only the VistaSyncFunctions base of the wrapper, that is the ten
  // pointers without the module handle or ok.
  if (functions == nullptr || !api.isOk()) return false;
  *functions = api;
  return true;
}

// ---------------------------------------------------------------------------
// Keep-awake requests.

namespace {

// ES_CONTINUOUS makes the flags last until the thread's next continuous call; without it they
// would only reset the idle timers once.
constexpr EXECUTION_STATE kAwakeState = ES_CONTINUOUS | ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED;
constexpr EXECUTION_STATE kSystemOnlyState = ES_CONTINUOUS | ES_SYSTEM_REQUIRED;

// SetThreadExecutionState answers the previous state, and 0 is a state like
// any other; only 0 together with an error code set by the call is a failure.
bool callExecutionState(ExecutionStateFunction setState, EXECUTION_STATE flags,
                        EXECUTION_STATE* previous) {
  // A successful call need not clear the last error, so an old code left here would make a valid
  // answer of 0 look like a failure.
  SetLastError(ERROR_SUCCESS);
  const EXECUTION_STATE answer = setState(flags);
  if (answer == 0 && GetLastError() != ERROR_SUCCESS) return false;
  *previous = answer;
  return true;
}

// True when the display or the system is still held awake; an unreadable
// state counts as lost. Flags 0 only read the state.
bool awakeStateHolds(ExecutionStateFunction setState) {
  EXECUTION_STATE current;
  if (!callExecutionState(setState, 0, &current)) return false;
  // One flag is enough: after the system-only fallback the display flag is absent, and asking for
  // both would set the state again on each request.
  return (current & (ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED)) != 0;
}

bool setAwakeState(ExecutionStateFunction setState) {
  EXECUTION_STATE previous;
  // Releases that refuse the display flag still keep the system awake.
  return callExecutionState(setState, kAwakeState, &previous) ||
         callExecutionState(setState, kSystemOnlyState, &previous);
}

}  // namespace

KeepAwakeRequests::~KeepAwakeRequests() {
  // Only the records are freed. No execution state is cleared, since it belongs to the requesting
  // threads, and no lock is taken, so no thread may still be in apply.
  for (Node* node = head_; node != nullptr;) {
    Node* next = node->next;
    memFree(node);
    node = next;
  }
}

// Returns the address of the pointer that leads to the record, either head_ or the previous
// record's next, so that apply can unlink without a second walk. It points to null when the thread
// has no record. The caller holds lock_.
KeepAwakeRequests::Node** KeepAwakeRequests::find(DWORD threadId) {
  Node** link = &head_;
  while (*link != nullptr && (*link)->threadId != threadId) link = &(*link)->next;
  return link;
}

// SetThreadExecutionState acts on the calling thread, so threadId must be the caller's own when
// that function is passed. For one thread, on, on, off, off takes the count through 1, 2, 1 and 0:
// the first call sets the state, the second checks that it still holds, the third only counts
// down, and the fourth clears the state and frees the record.
bool KeepAwakeRequests::apply(DWORD threadId, bool on, ExecutionStateFunction setState) {
  if (setState == nullptr) return false;
  ScopedSpinLock guard(lock_);
  Node** link = find(threadId);
  Node* node = *link;
  if (on) {
    // One more request would wrap the count to 0 and lose all the earlier ones.
    if (node != nullptr && node->count == UINT32_MAX) return false;
    const bool fresh = node == nullptr;
    if (fresh) {
      // Allocated before the state is touched, so running out of memory changes nothing.
      node = static_cast<Node*>(memAlloc(sizeof(Node)));
      if (node == nullptr) return false;
      *node = Node{head_, threadId, 0};
    }
    // A new record skips the readback and always sets the state; a known thread sets it again only
    // when it was lost.
    if (fresh || !awakeStateHolds(setState)) {
      if (!setAwakeState(setState)) {
        // A fresh record is not in the list yet and can simply be freed; an existing one keeps its
        // count.
        if (fresh) memFree(node);
        return false;
      }
    }
    // The record's next was set to the old head_, which the lock has kept unchanged since.
    if (fresh) head_ = node;
    ++node->count;
    return true;
  }
  if (node == nullptr) return false;
  // The last request clears the state before the count drops, so a refusal leaves the request in
  // place and the withdrawal can be repeated.
  if (node->count <= 1) {
    EXECUTION_STATE previous;
    if (!callExecutionState(setState, ES_CONTINUOUS, &previous)) return false;
  }
  // A count of 3 just becomes 2; a count of 1 becomes 0 and the record leaves the list, so no
  // listed record has a count of 0.
  if (--node->count < 1) {
    *link = node->next;
    memFree(node);
  }
  return true;
}

bool setKeepAwake(bool on) {
  static KeepAwakeRequests requests;
  const CXpThreadStateApi& api = getThreadStateApi();
  if (!api.isOk()) return false;
  // A request must be withdrawn on the thread that made it; another thread has its own record or
  // none.
  return requests.apply(GetCurrentThreadId(), on, api.SetThreadExecutionState);
}

// ---------------------------------------------------------------------------
// NT objects.

namespace {

constexpr NTSTATUS kStatusNotImplemented = NTSTATUS(0xC0000002L);
constexpr NTSTATUS kStatusInvalidParameter = NTSTATUS(0xC000000DL);
constexpr NTSTATUS kStatusNameTooLong = NTSTATUS(0xC0000106L);
constexpr ACCESS_MASK kSymbolicLinkQuery = 0x20001;  // READ_CONTROL | SYMBOLIC_LINK_QUERY
// A UNICODE_STRING counts bytes in 16 bits.
constexpr uint32_t kMaxUnicodeStringUnits = 0xFFFE / sizeof(wchar_t);

}  // namespace

NTSTATUS openNtObject(HANDLE* handle, NtObjectOpener opener, const wchar_t* name,
                      ACCESS_MASK access) {
  if (handle == nullptr || name == nullptr) return kStatusInvalidParameter;
  *handle = nullptr;
  const CWNTNativeApi& nt = getNtNativeApi();
  if (!nt.isOk() || opener == nullptr) return kStatusNotImplemented;
  // RtlInitUnicodeString would cut a longer name silently, which could open
  // a different object.
  if (wcslen(name) > kMaxUnicodeStringUnits) return kStatusNameTooLong;
  // RtlInitUnicodeString points this at the caller's text without copying it, so name must stay
  // unchanged until the opener returns.
  UNICODE_STRING ntName;
  nt.RtlInitUnicodeString(&ntName, name);
  OBJECT_ATTRIBUTES attributes = {};
  attributes.Length = sizeof attributes;
  attributes.RootDirectory = nullptr;
  attributes.ObjectName = &ntName;
  attributes.Attributes = OBJ_CASE_INSENSITIVE;
  // Opened into a local so that whatever a failing opener writes never reaches the caller's
  // handle.
  HANDLE opened = nullptr;
  const NTSTATUS status = opener(&opened, access, &attributes);
  if (NT_SUCCESS(status)) *handle = opened;
  return status;
}

bool queryNtSymbolicLink(const wchar_t* linkName, wchar_t* buffer, uint32_t capacity) {
  if (buffer == nullptr || capacity == 0) return false;
  // Emptied first, so that each early return below leaves an empty text.
  buffer[0] = L'\0';
  const CWNTNativeApi& nt = getNtNativeApi();
  if (!nt.isOk()) return false;
  HANDLE link;
  if (!NT_SUCCESS(openNtObject(&link, nt.NtOpenSymbolicLinkObject, linkName,
                               kSymbolicLinkQuery))) {
    return false;
  }
  // The whole buffer is offered: some systems copy the target's terminator
  // too when it fits. The target itself must leave a unit for ours.
  const uint32_t units = capacity < kMaxUnicodeStringUnits ? capacity : kMaxUnicodeStringUnits;
  UNICODE_STRING target;
  target.Length = 0;
  // The size is in bytes: 256 units give 512. The cap of 32767 units gives 65534, which still fits
  // the 16-bit field.
  target.MaximumLength = USHORT(units * sizeof(wchar_t));
  target.Buffer = buffer;
  ULONG needed = 0;
  const NTSTATUS status = nt.NtQuerySymbolicLinkObject(link, &target, &needed);
  // Closed before the result is judged, so the failure path below does not leak the handle.
  nt.NtClose(link);
  const uint32_t length = target.Length / sizeof(wchar_t);
  // With a capacity of 256, a target of 510 bytes is 255 units and leaves index 255 for the
  // terminator. One of 512 bytes fills the buffer, has length 256 and is refused even though the
  // query succeeded.
  if (!NT_SUCCESS(status) || target.Length > target.MaximumLength || length >= capacity) {
    buffer[0] = L'\0';
    return false;
  }
  buffer[length] = L'\0';
  return true;
}

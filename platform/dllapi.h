// System functions that older Windows releases lack, bound by name at run
// time: the CADllApi base, the wrappers the platform layer owns with their
// process-wide instances, keep-awake requests and NT symbolic links.
//
// A wrapper whose library does not load, or that misses one of the entry
// points it needs, is unusable; callers test isOk() (or the one pointer they
// need) before calling through a pointer. Process-wide instances are built on
// first use, on whichever thread asks first, and live until process exit;
// after that they are read-only and may be used from any thread.
#pragma once

#include <windows.h>
#include <winternl.h>

#include <stdint.h>

#include "base/atomic.h"

// Loads a library without the system's box for a file that cannot be found:
// the process error mode is SEM_NOOPENFILEERRORBOX during LoadLibraryA and
// restored afterwards. Null for a null name or a failed load; a null name
// leaves the error mode alone. The error mode is process-wide, so a load on
// another thread at the same moment may see the temporary mode.
HMODULE loadLibraryQuiet(const char* name);

// Frees a module handle from loadLibraryQuiet; null is ignored.
void freeLibraryIfLoaded(HMODULE module);

// Base of every run-time bound wrapper. Subclasses declare their entry points
// as typed function pointers (null until found) and look them up in their
// constructor with bindInOrder.
class CADllApi {
 public:
  explicit CADllApi(const char* libraryName);
  virtual ~CADllApi();
  CADllApi(const CADllApi&) = delete;
  CADllApi& operator=(const CADllApi&) = delete;

  bool isOk() const { return ok; }

 protected:
  template <class F>
  struct EntryPoint {
    F* slot;
    const char* name;
  };
  template <class F>
  static EntryPoint<F> entry(F& slot, const char* name) {
    return {&slot, name};
  }

  // Looks the entry points up in the order given and stops at the first one
  // that is missing: it and every later slot stay as they were (null). True
  // only when every one was found. Nothing is looked up without a module, so
  // a name never resolves against the program itself.
  template <class... F>
  bool bindInOrder(EntryPoint<F>... points) {
    return (bindOne(points.slot, points.name) && ...);
  }

  bool ok = false;
  HMODULE module = nullptr;

 private:
  template <class F>
  bool bindOne(F* slot, const char* name) {
    if (module == nullptr) return false;
    FARPROC found = GetProcAddress(module, name);
    if (found == nullptr) return false;
    // Through the generic function type: the entry point's real type is F.
    *slot = reinterpret_cast<F>(reinterpret_cast<void (*)()>(found));
    return true;
  }
};

// ---------------------------------------------------------------------------
// Wrappers of this layer.

// shell32 SHGetSpecialFolderPathA; no process-wide instance.
class CWShellApiAnsi : public CADllApi {
 public:
  CWShellApiAnsi();
  BOOL(WINAPI* SHGetSpecialFolderPathA)(HWND, LPSTR, int, BOOL) = nullptr;
};

// The signature of SetThreadExecutionState.
using ExecutionStateFunction = EXECUTION_STATE(WINAPI*)(EXECUTION_STATE);

// kernel32 SetThreadExecutionState.
class CXpThreadStateApi : public CADllApi {
 public:
  CXpThreadStateApi();
  ExecutionStateFunction SetThreadExecutionState = nullptr;
};

// kernel32 critical-section functions. Usable with the first two;
// TryEnterCriticalSection is looked up only then and may stay null.
class CWin32CriticalSection : public CADllApi {
 public:
  CWin32CriticalSection();
  BOOL(WINAPI* InitializeCriticalSectionAndSpinCount)(LPCRITICAL_SECTION, DWORD) = nullptr;
  DWORD(WINAPI* SetCriticalSectionSpinCount)(LPCRITICAL_SECTION, DWORD) = nullptr;
  BOOL(WINAPI* TryEnterCriticalSection)(LPCRITICAL_SECTION) = nullptr;
};

// The slim reader/writer lock and condition variable functions, as one
// record a caller can copy.
struct VistaSyncFunctions {
  VOID(WINAPI* InitializeSRWLock)(PRTL_SRWLOCK) = nullptr;
  VOID(WINAPI* AcquireSRWLockExclusive)(PRTL_SRWLOCK) = nullptr;
  VOID(WINAPI* ReleaseSRWLockExclusive)(PRTL_SRWLOCK) = nullptr;
  VOID(WINAPI* AcquireSRWLockShared)(PRTL_SRWLOCK) = nullptr;
  VOID(WINAPI* ReleaseSRWLockShared)(PRTL_SRWLOCK) = nullptr;
  VOID(WINAPI* InitializeConditionVariable)(PRTL_CONDITION_VARIABLE) = nullptr;
  BOOL(WINAPI* SleepConditionVariableSRW)(PRTL_CONDITION_VARIABLE, PRTL_SRWLOCK, DWORD,
                                          ULONG) = nullptr;
  BOOL(WINAPI* SleepConditionVariableCS)(PRTL_CONDITION_VARIABLE, PCRITICAL_SECTION,
                                         DWORD) = nullptr;
  VOID(WINAPI* WakeConditionVariable)(PRTL_CONDITION_VARIABLE) = nullptr;
  VOID(WINAPI* WakeAllConditionVariable)(PRTL_CONDITION_VARIABLE) = nullptr;
};

// kernel32 SRW locks and condition variables; usable with all ten.
class CWin32VistaSyncInt : public CADllApi, public VistaSyncFunctions {
 public:
  CWin32VistaSyncInt();
};

// Opens a named object: NtOpenSymbolicLinkObject, NtOpenDirectoryObject and
// NtOpenSection share this form.
using NtObjectOpener = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES);

// ntdll native functions; usable only with all twenty, also where the
// program needs fewer.
class CWNTNativeApi : public CADllApi {
 public:
  CWNTNativeApi();
  ULONG(NTAPI* RtlNtStatusToDosError)(NTSTATUS) = nullptr;
  VOID(NTAPI* RtlInitUnicodeString)(PUNICODE_STRING, PCWSTR) = nullptr;
  NTSTATUS(NTAPI* NtOpenFile)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                              ULONG, ULONG) = nullptr;
  NTSTATUS(NTAPI* NtCreateFile)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID,
                                ULONG) = nullptr;
  NTSTATUS(NTAPI* NtClose)(HANDLE) = nullptr;
  NTSTATUS(NTAPI* NtDeleteFile)(POBJECT_ATTRIBUTES) = nullptr;
  NtObjectOpener NtOpenSymbolicLinkObject = nullptr;
  NTSTATUS(NTAPI* NtCreateSymbolicLinkObject)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES,
                                              PUNICODE_STRING) = nullptr;
  NTSTATUS(NTAPI* NtQuerySymbolicLinkObject)(HANDLE, PUNICODE_STRING, PULONG) = nullptr;
  NTSTATUS(NTAPI* NtMakeTemporaryObject)(HANDLE) = nullptr;
  NtObjectOpener NtOpenSection = nullptr;
  // The inherit disposition is the SECTION_INHERIT enumeration (1 share, 2 unmap).
  NTSTATUS(NTAPI* NtMapViewOfSection)(HANDLE, HANDLE, PVOID*, ULONG_PTR, SIZE_T,
                                      PLARGE_INTEGER, PSIZE_T, ULONG, ULONG,
                                      ULONG) = nullptr;
  NTSTATUS(NTAPI* NtUnmapViewOfSection)(HANDLE, PVOID) = nullptr;
  NTSTATUS(NTAPI* ZwQuerySystemInformation)(SYSTEM_INFORMATION_CLASS, PVOID, ULONG,
                                            PULONG) = nullptr;
  NTSTATUS(NTAPI* ZwQueryObject)(HANDLE, OBJECT_INFORMATION_CLASS, PVOID, ULONG,
                                 PULONG) = nullptr;
  NtObjectOpener NtOpenDirectoryObject = nullptr;
  NTSTATUS(NTAPI* NtQueryDirectoryObject)(HANDLE, PVOID, ULONG, BOOLEAN, BOOLEAN, PULONG,
                                          PULONG) = nullptr;
  NTSTATUS(NTAPI* NtQueryInformationFile)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG,
                                          FILE_INFORMATION_CLASS) = nullptr;
  NTSTATUS(NTAPI* NtQueryDirectoryFile)(HANDLE, HANDLE, PIO_APC_ROUTINE, PVOID,
                                        PIO_STATUS_BLOCK, PVOID, ULONG,
                                        FILE_INFORMATION_CLASS, BOOLEAN, PUNICODE_STRING,
                                        BOOLEAN) = nullptr;
  NTSTATUS(NTAPI* NtQueryInformationProcess)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG,
                                             PULONG) = nullptr;
};

// ntdll functions that reach a 64-bit process from a 32-bit one under WOW64;
// usable with both.
class CWNTWowApi : public CADllApi {
 public:
  CWNTWowApi();
  NTSTATUS(NTAPI* NtWow64QueryInformationProcess64)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG,
                                                    PULONG) = nullptr;
  NTSTATUS(NTAPI* NtWow64ReadVirtualMemory64)(HANDLE, ULONGLONG, PVOID, ULONGLONG,
                                              PULONGLONG) = nullptr;
};

// kernel32 volume and mount-point functions; usable with all nine.
class CW2KVolumeApi : public CADllApi {
 public:
  CW2KVolumeApi();
  BOOL(WINAPI* GetVolumeNameForVolumeMountPointW)(LPCWSTR, LPWSTR, DWORD) = nullptr;
  HANDLE(WINAPI* FindFirstVolumeW)(LPWSTR, DWORD) = nullptr;
  BOOL(WINAPI* FindNextVolumeW)(HANDLE, LPWSTR, DWORD) = nullptr;
  BOOL(WINAPI* FindVolumeClose)(HANDLE) = nullptr;
  HANDLE(WINAPI* FindFirstVolumeMountPointW)(LPCWSTR, LPWSTR, DWORD) = nullptr;
  BOOL(WINAPI* FindNextVolumeMountPointW)(HANDLE, LPWSTR, DWORD) = nullptr;
  BOOL(WINAPI* FindVolumeMountPointClose)(HANDLE) = nullptr;
  BOOL(WINAPI* SetVolumeMountPointW)(LPCWSTR, LPCWSTR) = nullptr;
  BOOL(WINAPI* DeleteVolumeMountPointW)(LPCWSTR) = nullptr;
};

// kernel32 GetVolumePathNamesForVolumeNameW.
class CWXPVolumeApi : public CADllApi {
 public:
  CWXPVolumeApi();
  BOOL(WINAPI* GetVolumePathNamesForVolumeNameW)(LPCWSTR, LPWCH, DWORD, PDWORD) = nullptr;
};

// The process-wide instances, built on the first call.
const CXpThreadStateApi& getThreadStateApi();
const CWin32CriticalSection& getCriticalSectionApi();
const CWin32VistaSyncInt& getVistaSyncApi();
const CWNTNativeApi& getNtNativeApi();
const CWNTWowApi& getNtWowApi();
const CW2KVolumeApi& getVolumeApi();
const CWXPVolumeApi& getXpVolumeApi();

// Whether the SRW lock and condition variable functions are all present.
bool isVistaSyncAvailable();
// Copies the ten entry points into *functions; false, leaving it untouched,
// when they are not all present.
bool getVistaSyncFunctions(VistaSyncFunctions* functions);

// ---------------------------------------------------------------------------
// Keep-awake requests.

// Per-thread counted requests to keep the system and the display awake.
// The first request of a thread sets the continuous display-and-system state
// (system only where the display flag is refused); further requests only
// count, unless the state was lost meanwhile. The last withdrawal clears the
// state. Each change happens under the list's own spin lock.
class KeepAwakeRequests {
 public:
  KeepAwakeRequests() = default;
  ~KeepAwakeRequests();
  KeepAwakeRequests(const KeepAwakeRequests&) = delete;
  KeepAwakeRequests& operator=(const KeepAwakeRequests&) = delete;

  // Adds (on) or withdraws a request of the thread, setting the state through
  // setState. True when the request was applied: false for a withdrawal
  // without a request, a state the system refused (the count stays), or no
  // memory for the thread's record.
  bool apply(DWORD threadId, bool on, ExecutionStateFunction setState);

 private:
  struct Node {
    Node* next;
    DWORD threadId;
    uint32_t count;
  };
  Node** find(DWORD threadId);

  SpinLock lock_;
  Node* head_ = nullptr;
};

// A request of the calling thread on the process-wide list, through the
// system's SetThreadExecutionState. False as above, and when the function is
// missing.
bool setKeepAwake(bool on);

// ---------------------------------------------------------------------------
// NT objects.

// Opens the object of the UTF-16 NT name with opener (case-insensitive name,
// no root, no security). Returns the NT status; *handle is null unless it
// succeeded. STATUS_NOT_IMPLEMENTED when the native functions or the opener
// are missing, STATUS_INVALID_PARAMETER for a missing name or handle,
// STATUS_NAME_TOO_LONG for a name that a UNICODE_STRING cannot hold.
NTSTATUS openNtObject(HANDLE* handle, NtObjectOpener opener, const wchar_t* name,
                      ACCESS_MASK access);

// Reads the target of the NT symbolic link linkName into buffer, which holds
// capacity UTF-16 units, and terminates it. True only when the whole target
// and its terminator fit: a 256-unit buffer takes targets of up to 255 units.
// On failure an existing buffer holds the empty text. Nothing is written at
// or beyond buffer[capacity].
bool queryNtSymbolicLink(const wchar_t* linkName, wchar_t* buffer, uint32_t capacity);

// Stand-in for the critical-section initialiser and the NT native wrapper
// until the run-time bound library helpers are merged.
#pragma once
#include <windows.h>
// Returns the pointer it was given, so the call can stand inside a larger expression; the caller
// keeps ownership of the section.
inline CRITICAL_SECTION* initCriticalSection(CRITICAL_SECTION* s, DWORD spin) {
  InitializeCriticalSectionAndSpinCount(s, spin);
  return s;
}
#include <windows.h>
#include <winternl.h>
class CWNTNativeApi {
 public:
  CWNTNativeApi() {
    // GetModuleHandleA adds no reference, and ntdll stays mapped for the life of the process, so
    // the pointers stay valid and there is nothing to release.
    HMODULE m = GetModuleHandleA("ntdll.dll");
    RtlNtStatusToDosError = reinterpret_cast<decltype(RtlNtStatusToDosError)>(reinterpret_cast<void*>(GetProcAddress(m, "RtlNtStatusToDosError")));
    RtlInitUnicodeString = reinterpret_cast<decltype(RtlInitUnicodeString)>(reinterpret_cast<void*>(GetProcAddress(m, "RtlInitUnicodeString")));
    NtCreateFile = reinterpret_cast<decltype(NtCreateFile)>(reinterpret_cast<void*>(GetProcAddress(m, "NtCreateFile")));
  }
  bool isOk() const { return NtCreateFile != nullptr; }
  ULONG(WINAPI* RtlNtStatusToDosError)(NTSTATUS);
  VOID(WINAPI* RtlInitUnicodeString)(PUNICODE_STRING, PCWSTR);
  NTSTATUS(WINAPI* NtCreateFile)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                 PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
};
// The table is built on the first call, and later calls get the same object.
inline CWNTNativeApi& getNtNativeApi() { static CWNTNativeApi api; return api; }

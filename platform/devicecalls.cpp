/*
 * Decides which table of system calls a caller gets: the installed copy while its flag is set,
 * otherwise the kernel32 table bound on first use. Two interlocked words guard the tables:
 * bindState goes from 0 through 1 to 2 once, and installed is switched by setDeviceCalls. Callers
 * receive references to static tables, so a later installation changes what an earlier reference
 * to the installed table shows.
 */
#include "platform/devicecalls.h"

namespace {

template <class F>
void bindKernel32(HMODULE kernel32, F& slot, const char* name) {
  // A missing module or name stores null in this slot and does not stop the binding of the others.
  FARPROC found = kernel32 ? GetProcAddress(kernel32, name) : nullptr;
  // Through the generic function type: the entry point's real type is F.
  slot = reinterpret_cast<F>(reinterpret_cast<void (*)()>(found));
}

DeviceCalls bindRealCalls() {
  // kernel32 is mapped into every process and never unloaded.
  HMODULE k = GetModuleHandleA("kernel32.dll");
  DeviceCalls calls;
  bindKernel32(k, calls.CreateFileA, "CreateFileA");
  bindKernel32(k, calls.CreateFileW, "CreateFileW");
  bindKernel32(k, calls.DeviceIoControl, "DeviceIoControl");
  bindKernel32(k, calls.GetDriveTypeA, "GetDriveTypeA");
  bindKernel32(k, calls.GetDriveTypeW, "GetDriveTypeW");
  bindKernel32(k, calls.GetLogicalDrives, "GetLogicalDrives");
  bindKernel32(k, calls.GetDiskFreeSpaceA, "GetDiskFreeSpaceA");
  bindKernel32(k, calls.GetDiskFreeSpaceW, "GetDiskFreeSpaceW");
  bindKernel32(k, calls.GetDiskFreeSpaceExA, "GetDiskFreeSpaceExA");
  bindKernel32(k, calls.GetDiskFreeSpaceExW, "GetDiskFreeSpaceExW");
  bindKernel32(k, calls.GetVolumeInformationA, "GetVolumeInformationA");
  bindKernel32(k, calls.GetVolumeInformationW, "GetVolumeInformationW");
  bindKernel32(k, calls.GetVolumeNameForVolumeMountPointA, "GetVolumeNameForVolumeMountPointA");
  bindKernel32(k, calls.GetVolumeNameForVolumeMountPointW, "GetVolumeNameForVolumeMountPointW");
  bindKernel32(k, calls.GetVolumePathNameA, "GetVolumePathNameA");
  bindKernel32(k, calls.GetVolumePathNameW, "GetVolumePathNameW");
  bindKernel32(k, calls.QueryDosDeviceA, "QueryDosDeviceA");
  bindKernel32(k, calls.QueryDosDeviceW, "QueryDosDeviceW");
  return calls;
}

DeviceCalls installedCalls;
volatile LONG installed = 0;

// Bound once without a guarded static: the first device calls of a
// process may come from several threads at once.
DeviceCalls boundCalls;
volatile LONG bindState = 0;  // 0 unbound, 1 binding, 2 bound

}  // namespace

const DeviceCalls& realDeviceCalls() {
  // Exchanging 2 for 2 changes nothing: it is an interlocked read, so a thread that sees 2 also
  // sees the filled table.
  if (InterlockedCompareExchange(&bindState, 2, 2) == 2) return boundCalls;
  // Of two threads arriving together, one turns 0 into 1 and binds; the other gets 1 back and
  // waits below.
  if (InterlockedCompareExchange(&bindState, 1, 0) == 0) {
    boundCalls = bindRealCalls();
    // Must follow the copy, or waiting threads could read half-filled pointers.
    InterlockedExchange(&bindState, 2);
    return boundCalls;
  }
  while (InterlockedCompareExchange(&bindState, 2, 2) != 2) Sleep(0);
  return boundCalls;
}

const DeviceCalls& deviceCalls() {
  if (InterlockedCompareExchange(&installed, 0, 0) != 0) return installedCalls;
  return realDeviceCalls();
}

void setDeviceCalls(const DeviceCalls* table) {
  // The flag goes down before the copy, so a call to deviceCalls during it gets the real table.
  InterlockedExchange(&installed, 0);
  if (table) {
    installedCalls = *table;
    InterlockedExchange(&installed, 1);
  }
}

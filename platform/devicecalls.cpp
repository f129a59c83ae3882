#include "platform/devicecalls.h"

namespace {

template <class F>
void bindKernel32(HMODULE kernel32, F& slot, const char* name) {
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

}  // namespace

const DeviceCalls& realDeviceCalls() {
  static const DeviceCalls calls = bindRealCalls();
  return calls;
}

const DeviceCalls& deviceCalls() {
  if (InterlockedCompareExchange(&installed, 0, 0) != 0) return installedCalls;
  return realDeviceCalls();
}

void setDeviceCalls(const DeviceCalls* table) {
  InterlockedExchange(&installed, 0);
  if (table) {
    installedCalls = *table;
    InterlockedExchange(&installed, 1);
  }
}

/*
 * Puts hooks between the code under test and the system. A hook works out from a path or handle
 * whether a scripted drive is meant, then answers or refuses from that drive's script, or passes
 * the call to the real system. Device handles are real handles of image files, and openDevices
 * leads from them back to the drive when a control code arrives. Both lists are shared by the
 * whole process and emptied when a guard is created and when it goes, so guards must not overlap.
 */
#include "support/scripted_devices.h"

#include <winioctl.h>

#include <string.h>

#include <memory>

#include "platform/devicecalls.h"

namespace {

// Held by pointer so that a drive keeps its address when the list grows: openDevices and the
// references handed out by add point at it.
std::vector<std::unique_ptr<ScriptedDrive>> drives;
struct OpenDevice {
  HANDLE handle;
  ScriptedDrive* drive;
};
std::vector<OpenDevice> openDevices;

wchar_t upper(wchar_t c) { return (c >= L'a' && c <= L'z') ? wchar_t(c - 32) : c; }

// Letters match in either case. When two drives share a letter, the one added first answers.
ScriptedDrive* driveOfLetter(wchar_t letter) {
  for (auto& drive : drives) {
    if (upper(drive->letter) == upper(letter)) return drive.get();
  }
  return nullptr;
}

// Widens byte by byte without a code page, which is enough to recognise a drive letter, colon and
// separators. Null gives an empty string, which matches no drive; the real call still gets the
// caller's own pointer.
std::wstring widen(const char* text) {
  std::wstring wide;
  for (; text && *text; ++text) wide += wchar_t(static_cast<unsigned char>(*text));
  return wide;
}

// "\\.\S:" names drive S's device.
ScriptedDrive* driveOfDevicePath(const std::wstring& path) {
  // Only the exact six characters count: with a trailing backslash the path names a root folder,
  // not the device, and goes to the real system.
  if (path.size() != 6 || path.compare(0, 4, L"\\\\.\\") != 0 || path[5] != L':') return nullptr;
  return driveOfLetter(path[4]);
}

// "S:" followed by nothing or a separator, and anything below it.
ScriptedDrive* driveOfPath(const wchar_t* path) {
  if (!path || !path[0] || path[1] != L':') return nullptr;
  // "S:\dir" and "S:" match, while "S:dir", a path relative to the drive's current folder, does
  // not.
  if (path[2] != 0 && path[2] != L'\\' && path[2] != L'/') return nullptr;
  return driveOfLetter(path[0]);
}

ScriptedDrive* driveOfHandle(HANDLE handle) {
  for (const OpenDevice& open : openDevices) {
    if (open.handle == handle) return open.drive;
  }
  return nullptr;
}

HANDLE openImage(ScriptedDrive& drive, DWORD access, DWORD flags) {
  // Counts attempts, so an open that fails because the image is missing is included.
  ++drive.opens;
  // The image is an ordinary file: unbuffered transfers would want the
  // caller's buffers aligned to the host's sectors, which a device need not.
  HANDLE handle = realDeviceCalls().CreateFileW(
      drive.imagePath.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
      flags & ~DWORD(FILE_FLAG_NO_BUFFERING), nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    // The system reuses the values of closed handles. If a value once given for drive S now comes
    // back for drive T, the old entry would be found first and lead to S, so it is blanked before
    // the new one is added.
    for (OpenDevice& open : openDevices) {
      if (open.handle == handle) open.handle = INVALID_HANDLE_VALUE;
    }
    openDevices.push_back({handle, &drive});
  }
  return handle;
}

HANDLE WINAPI createFileW(LPCWSTR path, DWORD access, DWORD sharing, LPSECURITY_ATTRIBUTES sa,
                          DWORD disposition, DWORD flags, HANDLE templateFile) {
  if (ScriptedDrive* drive = driveOfDevicePath(path ? path : L"")) {
    return openImage(*drive, access, flags);
  }
  return realDeviceCalls().CreateFileW(path, access, sharing, sa, disposition, flags,
                                       templateFile);
}

HANDLE WINAPI createFileA(LPCSTR path, DWORD access, DWORD sharing, LPSECURITY_ATTRIBUTES sa,
                          DWORD disposition, DWORD flags, HANDLE templateFile) {
  if (ScriptedDrive* drive = driveOfDevicePath(widen(path))) return openImage(*drive, access, flags);
  return realDeviceCalls().CreateFileA(path, access, sharing, sa, disposition, flags,
                                       templateFile);
}

// Sets the error and returns FALSE, so that a hook can refuse in a single return statement.
BOOL fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

// Copies a fixed-size answer out. A buffer that is too small gets nothing, and a larger one is
// filled only up to size, which is also the count reported.
BOOL answer(const void* data, DWORD size, LPVOID output, DWORD outputBytes, LPDWORD returned) {
  if (outputBytes < size) return fail(ERROR_INSUFFICIENT_BUFFER);
  memcpy(output, data, size);
  if (returned) *returned = size;
  return TRUE;
}

BOOL WINAPI deviceIoControl(HANDLE handle, DWORD code, LPVOID input, DWORD inputBytes,
                            LPVOID output, DWORD outputBytes, LPDWORD returned,
                            LPOVERLAPPED overlapped) {
  ScriptedDrive* drive = driveOfHandle(handle);
  if (!drive) {
    return realDeviceCalls().DeviceIoControl(handle, code, input, inputBytes, output,
                                             outputBytes, returned, overlapped);
  }
  // Set only for scripted drives, so that every refusal below reports 0 bytes; the real call fills
  // in its own count.
  if (returned) *returned = 0;
  switch (code) {
    case IOCTL_DISK_GET_DRIVE_GEOMETRY:
      if (drive->geometry.Cylinders.QuadPart == 0) return fail(ERROR_NOT_SUPPORTED);
      return answer(&drive->geometry, sizeof(drive->geometry), output, outputBytes, returned);
    case IOCTL_DISK_GET_LENGTH_INFO:
      if (drive->lengthBytes == 0) return fail(ERROR_NOT_SUPPORTED);
      // The control's output structure is a single 64-bit length, so the 8 bytes of lengthBytes
      // serve as the whole answer.
      return answer(&drive->lengthBytes, sizeof(drive->lengthBytes), output, outputBytes,
                    returned);
    case FSCTL_LOCK_VOLUME:
      // Counted before the outcome is known: a refused lock adds to locks as well, so locks and
      // unlocks need not match.
      ++drive->locks;
      return drive->lockSucceeds ? TRUE : fail(ERROR_ACCESS_DENIED);
    case FSCTL_UNLOCK_VOLUME:
      ++drive->unlocks;
      return TRUE;
    case FSCTL_DISMOUNT_VOLUME:
      ++drive->dismounts;
      return TRUE;
    // Other codes stop here because the handle belongs to an ordinary file, which could not answer
    // them as a drive would.
    default:
      return fail(ERROR_NOT_SUPPORTED);
  }
}

UINT WINAPI driveTypeW(LPCWSTR root) {
  if (ScriptedDrive* drive = driveOfPath(root)) return drive->driveType;
  return realDeviceCalls().GetDriveTypeW(root);
}

UINT WINAPI driveTypeA(LPCSTR root) {
  const std::wstring wide = widen(root);
  if (ScriptedDrive* drive = driveOfPath(wide.c_str())) return drive->driveType;
  return realDeviceCalls().GetDriveTypeA(root);
}

BOOL WINAPI volumeNameW(LPCWSTR mountPoint, LPWSTR buffer, DWORD units) {
  if (driveOfPath(mountPoint)) return fail(ERROR_INVALID_FUNCTION);
  return realDeviceCalls().GetVolumeNameForVolumeMountPointW(mountPoint, buffer, units);
}

BOOL WINAPI volumeNameA(LPCSTR mountPoint, LPSTR buffer, DWORD units) {
  const std::wstring wide = widen(mountPoint);
  if (driveOfPath(wide.c_str())) return fail(ERROR_INVALID_FUNCTION);
  return realDeviceCalls().GetVolumeNameForVolumeMountPointA(mountPoint, buffer, units);
}

BOOL WINAPI volumePathW(LPCWSTR path, LPWSTR buffer, DWORD units) {
  if (ScriptedDrive* drive = driveOfPath(path)) {
    // The root "S:\" takes three characters and the terminator. It is built from the script's
    // letter, so a query for "s:\x" on drive S still gives "S:\".
    if (units < 4) return fail(ERROR_FILENAME_EXCED_RANGE);
    const wchar_t root[] = {drive->letter, L':', L'\\', 0};
    memcpy(buffer, root, sizeof(root));
    return TRUE;
  }
  return realDeviceCalls().GetVolumePathNameW(path, buffer, units);
}

BOOL WINAPI volumePathA(LPCSTR path, LPSTR buffer, DWORD units) {
  const std::wstring wide = widen(path);
  if (ScriptedDrive* drive = driveOfPath(wide.c_str())) {
    if (units < 4) return fail(ERROR_FILENAME_EXCED_RANGE);
    const char root[] = {char(drive->letter), ':', '\\', 0};
    memcpy(buffer, root, sizeof(root));
    return TRUE;
  }
  return realDeviceCalls().GetVolumePathNameA(path, buffer, units);
}

// An unformatted medium: no file system to describe.
BOOL WINAPI volumeInformationW(LPCWSTR root, LPWSTR label, DWORD labelUnits, LPDWORD serial,
                               LPDWORD maxComponent, LPDWORD flags, LPWSTR fsName,
                               DWORD fsNameUnits) {
  // The output arguments are left untouched, so a caller must go by the result.
  if (driveOfPath(root)) return fail(ERROR_UNRECOGNIZED_VOLUME);
  return realDeviceCalls().GetVolumeInformationW(root, label, labelUnits, serial, maxComponent,
                                                 flags, fsName, fsNameUnits);
}

BOOL WINAPI freeSpaceExW(LPCWSTR root, PULARGE_INTEGER caller, PULARGE_INTEGER total,
                         PULARGE_INTEGER totalFree) {
  if (driveOfPath(root)) return fail(ERROR_UNRECOGNIZED_VOLUME);
  return realDeviceCalls().GetDiskFreeSpaceExW(root, caller, total, totalFree);
}

BOOL WINAPI freeSpaceExA(LPCSTR root, PULARGE_INTEGER caller, PULARGE_INTEGER total,
                         PULARGE_INTEGER totalFree) {
  const std::wstring wide = widen(root);
  if (driveOfPath(wide.c_str())) return fail(ERROR_UNRECOGNIZED_VOLUME);
  return realDeviceCalls().GetDiskFreeSpaceExA(root, caller, total, totalFree);
}

}  // namespace

ScriptedDrive floppyDrive(wchar_t letter, const std::wstring& imagePath) {
  ScriptedDrive drive;
  drive.letter = letter;
  drive.imagePath = imagePath;
  drive.driveType = DRIVE_REMOVABLE;
  drive.geometry.Cylinders.QuadPart = 80;
  drive.geometry.MediaType = F3_1Pt44_512;
  drive.geometry.TracksPerCylinder = 2;
  drive.geometry.SectorsPerTrack = 18;
  drive.geometry.BytesPerSector = 512;
  // Agrees with the geometry above: 80 x 2 x 18 x 512 = 1474560. Change both together, or the two
  // sizing controls will contradict each other.
  drive.lengthBytes = 1474560;
  return drive;
}

ScriptedDevices::ScriptedDevices() {
  drives.clear();
  openDevices.clear();
  // Starting from the real table keeps each call that is not replaced below going to the system.
  DeviceCalls calls = realDeviceCalls();
  calls.CreateFileW = createFileW;
  calls.CreateFileA = createFileA;
  calls.DeviceIoControl = deviceIoControl;
  calls.GetDriveTypeW = driveTypeW;
  calls.GetDriveTypeA = driveTypeA;
  calls.GetVolumeNameForVolumeMountPointW = volumeNameW;
  calls.GetVolumeNameForVolumeMountPointA = volumeNameA;
  calls.GetVolumePathNameW = volumePathW;
  calls.GetVolumePathNameA = volumePathA;
  calls.GetVolumeInformationW = volumeInformationW;
  calls.GetDiskFreeSpaceExW = freeSpaceExW;
  calls.GetDiskFreeSpaceExA = freeSpaceExA;
  setDeviceCalls(&calls);
}

ScriptedDevices::~ScriptedDevices() {
  // The hooks go first, so none can run against emptied lists; the open entries go before the
  // drives they point to.
  setDeviceCalls(nullptr);
  openDevices.clear();
  drives.clear();
}

ScriptedDrive& ScriptedDevices::add(const ScriptedDrive& drive) {
  // Stores a copy, counters included. Later script changes and the counts are seen through the
  // returned reference or find, not through the argument.
  drives.push_back(std::make_unique<ScriptedDrive>(drive));
  return *drives.back();
}

// Null when no drive has the letter.
ScriptedDrive* ScriptedDevices::find(wchar_t letter) { return driveOfLetter(letter); }

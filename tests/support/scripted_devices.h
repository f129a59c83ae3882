// Test helper: drives whose devices are image files, through a scripted
// device-call table. Opening a drive's device path ("\\.\S:") opens its
// image file instead, so the positional reads and writes of the code under
// test land in that file; the sizing controls, the volume lock and the
// dismount are answered from the drive's script, which Wine cannot do for
// a real drive. Every other call goes to the real system.
//
// The volume-name query fails for scripted drives, so the code under test
// falls back to the drive-letter device, as it does on Windows for a drive
// without a volume name. One set of drives per process: install before the
// code under test runs, uninstall (or let the guard go) after it.
#pragma once

#include <windows.h>
#include <winioctl.h>

#include <stdint.h>

#include <string>
#include <vector>

struct ScriptedDrive {
  wchar_t letter = L'S';
  std::wstring imagePath;        // the file that stands for the medium
  UINT driveType = DRIVE_REMOVABLE;
  uint64_t lengthBytes = 0;      // length control's answer; 0: the control fails (50)
  DISK_GEOMETRY geometry = {};   // classic geometry; 0 cylinders: the control fails
  bool lockSucceeds = true;

  // What the code under test did.
  int opens = 0;
  int locks = 0;
  int unlocks = 0;
  int dismounts = 0;
};

// A 1.44 MB floppy drive (80 cylinders, 2 heads, 18 sectors of 512 bytes).
ScriptedDrive floppyDrive(wchar_t letter, const std::wstring& imagePath);

class ScriptedDevices {
 public:
  // Installs the scripted table over the real calls with no drives.
  ScriptedDevices();
  // Restores the real calls.
  ~ScriptedDevices();
  ScriptedDevices(const ScriptedDevices&) = delete;
  ScriptedDevices& operator=(const ScriptedDevices&) = delete;

  // Adds a drive; the reference stays valid until the guard goes.
  ScriptedDrive& add(const ScriptedDrive& drive);
  ScriptedDrive* find(wchar_t letter);
};

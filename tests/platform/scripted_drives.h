// Test helpers for the programs that run in the prefix with test drives:
// scripted answers for drive letters over the real device calls, and a
// substitute drive made with DefineDosDevice for the length of a scope.
#pragma once

#include <windows.h>

#include <wctype.h>

#include <map>
#include <string>

#include "platform/devicecalls.h"

// What the scripted calls answer; everything else goes to the real calls.
struct DriveScript {
  DWORD extraDrives = 0;                            // added to GetLogicalDrives
  bool onlyScriptedDrives = false;                  // GetLogicalDrives answers extraDrives only
  std::map<std::wstring, UINT> types;               // root -> GetDriveTypeW answer
  std::map<std::string, UINT> typesA;               // root -> GetDriveTypeA answer, else 1
  std::map<std::wstring, std::wstring> volumeNames; // root -> volume name; "" fails
};

inline DriveScript& driveScript() {
  static DriveScript script;
  return script;
}

inline std::wstring upperText(std::wstring text) {
  for (wchar_t& c : text) c = wchar_t(towupper(c));
  return text;
}

inline DWORD WINAPI scriptedLogicalDrives() {
  const DriveScript& script = driveScript();
  if (script.onlyScriptedDrives) return script.extraDrives;
  return realDeviceCalls().GetLogicalDrives() | script.extraDrives;
}

inline UINT WINAPI scriptedDriveType(LPCWSTR root) {
  auto found = driveScript().types.find(upperText(root ? root : L""));
  if (found != driveScript().types.end()) return found->second;
  return realDeviceCalls().GetDriveTypeW(root);
}

inline UINT WINAPI scriptedDriveTypeA(LPCSTR root) {
  auto found = driveScript().typesA.find(root ? root : "");
  if (found != driveScript().typesA.end()) return found->second;
  return DRIVE_NO_ROOT_DIR;
}

inline BOOL WINAPI scriptedVolumeName(LPCWSTR root, LPWSTR name, DWORD units) {
  auto found = driveScript().volumeNames.find(upperText(root ? root : L""));
  if (found == driveScript().volumeNames.end()) {
    return realDeviceCalls().GetVolumeNameForVolumeMountPointW(root, name, units);
  }
  if (found->second.empty() || found->second.size() >= units) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  wcscpy(name, found->second.c_str());
  return TRUE;
}

// Installs the scripted calls for its scope and empties the script after.
class ScriptedDriveCalls {
 public:
  ScriptedDriveCalls() {
    DeviceCalls calls = realDeviceCalls();
    calls.GetLogicalDrives = scriptedLogicalDrives;
    calls.GetDriveTypeW = scriptedDriveType;
    calls.GetDriveTypeA = scriptedDriveTypeA;
    calls.GetVolumeNameForVolumeMountPointW = scriptedVolumeName;
    setDeviceCalls(&calls);
  }
  ~ScriptedDriveCalls() {
    setDeviceCalls(nullptr);
    driveScript() = DriveScript();
  }
  ScriptedDriveCalls(const ScriptedDriveCalls&) = delete;
  ScriptedDriveCalls& operator=(const ScriptedDriveCalls&) = delete;
};

// A drive letter that substitutes a folder, removed again at the end.
class SubstDrive {
 public:
  SubstDrive(const wchar_t* drive, const wchar_t* target) : drive_(drive) {
    ok_ = DefineDosDeviceW(0, drive, target) != 0;
  }
  ~SubstDrive() {
    if (ok_) DefineDosDeviceW(DDD_REMOVE_DEFINITION, drive_, nullptr);
  }
  SubstDrive(const SubstDrive&) = delete;
  SubstDrive& operator=(const SubstDrive&) = delete;
  bool ok() const { return ok_; }

 private:
  const wchar_t* drive_;
  bool ok_;
};

// The volume name the real system gives a root, "" when it gives none.
inline std::wstring realVolumeName(const wchar_t* root) {
  wchar_t name[260] = {};
  if (!GetVolumeNameForVolumeMountPointW(root, name, 260)) return L"";
  return name;
}

// A build of the program whose file opens can be told to wait or to crash,
// so that a test sees the program after its start-up: with the family
// mutex held and the crash reporter installed.
//
// SV_HOLD_AT_OPEN: an open of a path ending in this text first waits (at
// most a minute) for the event named by SV_HOLD_EVENT.
// SV_CRASH_AT_OPEN: an open of a path ending in this text writes through a
// null pointer.
// SV_CRASH_REPORT_FILE: the crash dialog's place is taken by a launcher that
// writes the report, as the dialog would show it, to this file.
#include <windows.h>

#include <stdlib.h>
#include <string.h>

#include "crashreport/crashrecord.h"
#include "mediacreator/startup.h"
#include "platform/devicecalls.h"

namespace {

DeviceCalls forwarded;

bool endsWith(const char* path, const char* variable) {
  const char* tail = getenv(variable);
  if (!path || !tail || !tail[0]) return false;
  size_t length = strlen(path);
  size_t tailLength = strlen(tail);
  return length >= tailLength && lstrcmpiA(path + length - tailLength, tail) == 0;
}

void onOpen(const char* path) {
  if (endsWith(path, "SV_HOLD_AT_OPEN")) {
    const char* name = getenv("SV_HOLD_EVENT");
    HANDLE event = name ? OpenEventA(SYNCHRONIZE, FALSE, name) : nullptr;
    if (event) {
      WaitForSingleObject(event, 60000);
      CloseHandle(event);
    }
  }
  if (endsWith(path, "SV_CRASH_AT_OPEN")) {
    *static_cast<volatile int*>(nullptr) = 1;
  }
}

HANDLE WINAPI openNarrow(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                         DWORD disposition, DWORD flags, HANDLE templateFile) {
  onOpen(path);
  return forwarded.CreateFileA(path, access, share, security, disposition, flags, templateFile);
}

HANDLE WINAPI openWide(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                       DWORD disposition, DWORD flags, HANDLE templateFile) {
  char narrow[1024] = "";
  if (path) WideCharToMultiByte(CP_ACP, 0, path, -1, narrow, sizeof narrow - 1, nullptr, nullptr);
  onOpen(narrow);
  return forwarded.CreateFileW(path, access, share, security, disposition, flags, templateFile);
}

void writeReport() {
  const char* name = getenv("SV_CRASH_REPORT_FILE");
  if (!name || !crashRecord) return;
  HANDLE file = CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, crashRecord->reportText, DWORD(strlen(crashRecord->reportText)), &written,
            nullptr);
  CloseHandle(file);
}

struct Installer {
  Installer() {
    forwarded = realDeviceCalls();
    DeviceCalls table = forwarded;
    table.CreateFileA = &openNarrow;
    table.CreateFileW = &openWide;
    setDeviceCalls(&table);
    const char* report = getenv("SV_CRASH_REPORT_FILE");
    if (report && report[0]) crashDialogLauncher = &writeReport;
  }
} installer;

}  // namespace

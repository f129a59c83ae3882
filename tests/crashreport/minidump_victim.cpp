// A program that crashes on purpose, for the minidump test: its unhandled
// exception filter calls the dump engine as the crash filter does (kept
// dump, temporary dump, dump text), does the filter's clean-up and ends
// with 1067. Everything it made lands in the folder named on its command
// line, for the test and the host's reader:
//   info.txt      the exception code, the crashing thread and the dump paths
//   report.txt    the report text with the dump text
//   temp-dump.bin a copy of the temporary dump before the clean-up deleted it
//   docs\...      the documents folder, where the kept dump goes
//   temp\         the temporary folder, empty at the end
// Usage: minidump_victim access|raise FOLDER, or minidump_victim wait FOLDER, which
// only waits a minute, to be dumped by another process.
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "crashreport/crashrecord.h"
#include "crashreport/minidump.h"

namespace {

char folder[MAX_PATH];
const DWORD kRaisedCode = 0xE0ABCDEF;

void writeBytes(const char* name, const void* bytes, DWORD size) {
  char path[MAX_PATH];
  snprintf(path, sizeof path, "%s\\%s", folder, name);
  HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written;
  WriteFile(file, bytes, size, &written, nullptr);
  CloseHandle(file);
}

// The system may call a filter on a stack aligned to 4 bytes only (the
// WoW64 Wine does), while the code assumes 16: it realigns on entry.
__attribute__((force_align_arg_pointer)) LONG WINAPI crashFilter(EXCEPTION_POINTERS* pointers) {
  CrashRecord* record = getCrashRecord();
  char kept[512] = "";
  bool keptOk = createCrashMinidump(pointers, crashSettings.keptDumpKind, true, kept, sizeof kept);
  bool tempOk = createCrashMinidump(pointers, crashSettings.tempDumpKind, false,
                                    record->tempDumpPath, kCrashPathCapacity);
  bool textOk = false;
  if (tempOk) {
    size_t length = strlen(record->reportText);
    textOk = appendMinidumpText(record->reportText + length,
                                kCrashReportBlockSize - uint32_t(length));
    char copy[MAX_PATH];
    snprintf(copy, sizeof copy, "%s\\temp-dump.bin", folder);
    CopyFileA(record->tempDumpPath, copy, FALSE);
  }
  char info[2048];
  int n = snprintf(info, sizeof info,
                   "code %08lx\r\nthread %lu\r\nkept %d %s\r\ntemp %d %s\r\ntext %d\r\n",
                   pointers->ExceptionRecord->ExceptionCode, GetCurrentThreadId(), keptOk,
                   kept, tempOk, record->tempDumpPath, textOk);
  writeBytes("info.txt", info, DWORD(n));
  writeBytes("report.txt", record->reportText, DWORD(strlen(record->reportText)));
  // The filter's clean-up.
  if (record->tempDumpPath[0] != 0) DeleteFileA(record->tempDumpPath);
  record->tempDumpPath[0] = 0;
  ExitProcess(1067);
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  if (strcmp(argv[1], "wait") == 0) {
    Sleep(60000);
    return 0;
  }
  snprintf(folder, sizeof folder, "%s", argv[2]);
  if (!createCrashRecord() || !preloadMiniDumpApi()) return 3;
  CrashRecord* record = getCrashRecord();
  snprintf(record->documentsFolder, kCrashPathCapacity, "%s\\docs", folder);
  CreateDirectoryA(record->documentsFolder, nullptr);
  snprintf(record->tempFolder, kCrashPathCapacity, "%s\\temp\\", folder);
  snprintf(crashSettings.crashFolder, sizeof crashSettings.crashFolder,
           "/QFSW/Victim/Crashes/");
  crashSettings.keptDumpKind = 4;
  crashSettings.tempDumpKind = 2;
  strcpy(record->reportText, "[Exception information]\r\n stand-in report text\r\n");
  SetUnhandledExceptionFilter(crashFilter);
  if (strcmp(argv[1], "raise") == 0) {
    RaiseException(kRaisedCode, 0, 0, nullptr);
  } else {
    // In assembly, so that no check of the test build turns the fault into
    // something else.
    asm volatile("movl $1, 0x20" ::: "memory");
  }
  return 4;
}

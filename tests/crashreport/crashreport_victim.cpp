// A program that crashes on purpose, for the report checks on the Linux
// side: its unhandled-exception filter writes the crash report to a file.
//
// Usage: crashreport_victim MODE FOLDER
// MODE: access (write to address 0x24), illegal (ud2), divide (integer
// division by zero), float (unmasked x87 division by zero), overflow
// (runaway recursion). FOLDER receives facts.txt (what the program knows
// of itself, written before the crash) and report.txt; in overflow mode
// the filter only writes filter.txt with the code, using little stack.
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "crash_faults.h"
#include "crashreport/crashrecord.h"
#include "crashreport/crashreport.h"

namespace {

char folder[MAX_PATH];
bool overflowMode = false;

void writeFile(const char* name, const char* data, DWORD length) {
  char path[MAX_PATH + 32];
  wsprintfA(path, "%s\\%s", folder, name);
  HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written;
  WriteFile(file, data, length, &written, nullptr);
  CloseHandle(file);
}

// The system may call a filter on a stack aligned to 4 bytes only (the
// WoW64 Wine does), while the code assumes 16: it realigns on entry.
__attribute__((force_align_arg_pointer)) LONG WINAPI crashFilter(EXCEPTION_POINTERS* pointers) {
  char line[64];
  int length = wsprintfA(line, "code %08x\r\n", unsigned(pointers->ExceptionRecord->ExceptionCode));
  writeFile("filter.txt", line, DWORD(length));
  if (!overflowMode) {
    CrashRecord* record = getCrashRecord();
    bool complete = writeCrashReport(pointers, record->reportText, kCrashReportCapacity);
    writeFile("report.txt", record->reportText, DWORD(strlen(record->reportText)));
    ExitProcess(complete ? 0x5A : 0x5B);
  }
  ExitProcess(0x5C);
}

DWORD WINAPI waitForever(void*) {
  Sleep(INFINITE);
  return 0;
}

extern "C" void victimAccessSite();
extern "C" void victimIllegalSite();
extern "C" void victimDivideSite();

__attribute__((noinline)) void crashAccess() {
  asm volatile(".globl _victimAccessSite\n_victimAccessSite:\n\tmovl $1, 0x24" ::: "memory");
}
__attribute__((noinline)) void crashIllegal() {
  asm volatile(".globl _victimIllegalSite\n_victimIllegalSite:\n\tud2");
}
__attribute__((noinline)) void crashDivide() {
  asm volatile(
      "xorl %%ecx, %%ecx\n\tmovl $7, %%eax\n\txorl %%edx, %%edx\n"
      ".globl _victimDivideSite\n_victimDivideSite:\n\tdivl %%ecx" ::: "eax", "ecx", "edx");
}
void crashFloat() { crash_faults::floatDivide(); }
using crash_faults::recurse;

// Holds a heap block's address on the stack, in the frame above the fault,
// where the report's heap references start.
__attribute__((noinline)) void crashWithHeapBlock(void (*crash)(), const char* marker) {
  volatile const char* held[4] = {marker, marker, marker, marker};
  crash();
  (void)held[0];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  lstrcpynA(folder, argv[2], MAX_PATH);
  const char* mode = argv[1];
  overflowMode = strcmp(mode, "overflow") == 0;

  memset(&crashSettings, 0, sizeof crashSettings);
  strcpy(crashSettings.applicationName, "Victim");
  strcpy(crashSettings.versionText, "v9.4 Build 794");
  strcpy(crashSettings.systemDescription, "Probe CPU");
  strcpy(crashSettings.osName, "Probe OS");
  crashSettings.exceptionState = 0x1234;
  if (!createCrashRecord()) return 3;

  char facts[8192];
  int used = 0;
  used += wsprintfA(facts + used, "thread %u\r\n", unsigned(GetCurrentThreadId()));
  for (int i = 0; i < 3; ++i) {
    DWORD id = 0;
    if (CreateThread(nullptr, 0, waitForever, nullptr, 0, &id) == nullptr) return 4;
    used += wsprintfA(facts + used, "thread %u\r\n", unsigned(id));
  }
  const char* modules[] = {nullptr, "kernel32.dll", "ntdll.dll"};
  for (const char* name : modules) {
    HMODULE module = GetModuleHandleA(name);
    char path[MAX_PATH];
    GetModuleFileNameA(module, path, MAX_PATH);
    used += wsprintfA(facts + used, "module %08x %s\r\n", unsigned(uintptr_t(module)), path);
  }
  char* marker = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, 64));
  if (marker == nullptr) return 5;
  lstrcpyA(marker, "VICTIM-HEAP-MARKER-0123456789");
  used += wsprintfA(facts + used, "marker %08x %s\r\n", unsigned(uintptr_t(marker)), marker);

  TraceRecord trace = {};
  trace.text = "victim start";
  trace.count = 2;
  trace.values[0] = 0x42;
  trace.values[1] = 0x100000001ull;
  recordTrace(trace);
  trace = TraceRecord{};
  trace.text = "victim crash";
  recordTrace(trace);

  void (*crash)() = nullptr;
  void* site = nullptr;
  if (strcmp(mode, "access") == 0) {
    crash = crashAccess;
    site = reinterpret_cast<void*>(&victimAccessSite);
  } else if (strcmp(mode, "illegal") == 0) {
    crash = crashIllegal;
    site = reinterpret_cast<void*>(&victimIllegalSite);
  } else if (strcmp(mode, "divide") == 0) {
    crash = crashDivide;
    site = reinterpret_cast<void*>(&victimDivideSite);
  } else if (strcmp(mode, "float") == 0) {
    crash = crashFloat;
  } else if (!overflowMode) {
    return 6;
  }
  if (site != nullptr) used += wsprintfA(facts + used, "site %08x\r\n", unsigned(uintptr_t(site)));
  writeFile("facts.txt", facts, DWORD(used));

  SetUnhandledExceptionFilter(crashFilter);
  if (overflowMode) return recurse(0);
  crashWithHeapBlock(crash, marker);
  return 7;
}

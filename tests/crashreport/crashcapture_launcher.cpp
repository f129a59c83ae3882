// Runs a program and prints its whole exit code: under Wine only a Windows
// parent sees codes above 255.
//
// Usage: crashcapture_launcher PROGRAM [ARGUMENT...]
// Prints "exit N" on success. A program still running after two minutes is
// ended with code 9999; the launcher itself exits with 2 when the program
// cannot be started.
#include <windows.h>

#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  static char commandLine[32768];
  size_t used = 0;
  for (int i = 1; i < argc; ++i) {
    size_t length = strlen(argv[i]);
    if (used + length + 4 >= sizeof commandLine) return 2;
    if (i > 1) commandLine[used++] = ' ';
    commandLine[used++] = '"';
    memcpy(commandLine + used, argv[i], length);
    used += length;
    commandLine[used++] = '"';
  }
  commandLine[used] = 0;
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(argv[1], commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    printf("CreateProcess failed: %lu\n", GetLastError());
    return 2;
  }
  if (WaitForSingleObject(process.hProcess, 120000) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 9999);
    WaitForSingleObject(process.hProcess, INFINITE);
  }
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  printf("exit %lu\n", code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return 0;
}

// A program that installs the crash reporter and fails on purpose in one of
// many ways, for the crash matrix checked on the Linux side.
//
// Usage: crashcapture_victim MODE FOLDER [PROBE]
// FOLDER\tmp becomes the temporary folder (where the temporary dump goes).
// Before failing the program writes FOLDER\facts.txt: "thread ID" for the
// main thread, "crasher ID" for each thread that fails, "size N" for a
// failed allocation. Its dialog launcher writes FOLDER\report.txt (the
// report as the dialog would show it) and appends one line per call to
// FOLDER\launcher.txt, naming the temporary dump and whether it exists,
// and a line "returned" as it returns.
// PROBE is the library that tries to take the crash filter (mode dllfilter).
// Mode kept also keeps a dump in FOLDER\kept; mode nodump writes no dump;
// in mode dialogcrash a second thread fails while the dialog is open, and
// the mail (a stand-in appending to FOLDER\mail.txt) is started.
#include <windows.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "crash_faults.h"
#include "crashreport/crashcapture.h"
#include "crashreport/crashrecord.h"

namespace {

char folder[MAX_PATH];
char facts[4096];
int factsLength = 0;

void writeFile(const char* name, const char* data, DWORD length, bool append) {
  char path[MAX_PATH + 32];
  wsprintfA(path, "%s\\%s", folder, name);
  HANDLE file = CreateFileA(path, append ? FILE_APPEND_DATA : GENERIC_WRITE, 0, nullptr,
                            append ? OPEN_ALWAYS : CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written;
  WriteFile(file, data, length, &written, nullptr);
  CloseHandle(file);
}

void addFact(const char* key, unsigned value) {
  factsLength += wsprintfA(facts + factsLength, "%s %u\r\n", key, value);
  writeFile("facts.txt", facts, DWORD(factsLength), false);
}

bool crashInDialog = false;
DWORD WINAPI crashingThread(void*);

// Takes the mail's place: records the call.
void recordMail() {
  char line[64];
  int length = wsprintfA(line, "mail %u state %u\r\n", unsigned(GetCurrentThreadId()),
                         unsigned(crashState));
  writeFile("mail.txt", line, DWORD(length), true);
}

// Takes the dialog's place: records the call and what the dialog would
// show, and returns as a closed dialog does.
void recordLauncher() {
  CrashRecord* record = getCrashRecord();
  const char* dump = record->tempDumpPath;
  bool present = dump[0] != 0 && GetFileAttributesA(dump) != INVALID_FILE_ATTRIBUTES;
  char line[MAX_PATH + 128];
  int length = wsprintfA(line, "launcher %u state %u inreport %u present %u dump %s\r\n",
                         unsigned(GetCurrentThreadId()), unsigned(crashState),
                         unsigned(record->dumpInReport), unsigned(present), dump);
  writeFile("launcher.txt", line, DWORD(length), true);
  writeFile("report.txt", record->reportText, DWORD(strlen(record->reportText)), false);
  if (crashInDialog) {
    // Another thread fails while the dialog is open; it ends the process.
    CreateThread(nullptr, 0, crashingThread, nullptr, 0, nullptr);
    Sleep(5000);
  }
  // Long enough for a second failing thread to do whatever it does; a
  // process ended meanwhile leaves no "returned" line.
  Sleep(300);
  writeFile("launcher.txt", "returned\r\n", 10, true);
}

__attribute__((noinline)) void crashRead() {
  asm volatile("movl 0x24, %%eax" ::: "eax", "memory");
}
__attribute__((noinline)) void crashWrite() {
  asm volatile("movl $1, 0x24" ::: "memory");
}
__attribute__((noinline)) void crashIllegal() { asm volatile("ud2"); }
void crashFloat() { crash_faults::floatDivide(); }

using crash_faults::recurse;

// A pure virtual function called while its class is being built: the
// object's table is still the base's.
struct Shape {
  Shape();
  virtual ~Shape() = default;
  virtual int area() = 0;
};
int callArea(Shape* shape) { return shape->area(); }
int (*volatile callAreaThrough)(Shape*) = callArea;
Shape::Shape() { callAreaThrough(this); }
struct Square : Shape {
  int area() override { return 4; }
};

HANDLE startEvent = nullptr;

DWORD WINAPI crashingThread(void*) {
  if (startEvent != nullptr) WaitForSingleObject(startEvent, INFINITE);
  crashWrite();
  return 0;
}

// The crashing threads are released together by one event, after their
// ids are written down.
int crashOnThreads(int count) {
  startEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (startEvent == nullptr) return 4;
  HANDLE threads[2] = {};
  for (int i = 0; i < count; ++i) {
    DWORD id = 0;
    threads[i] = CreateThread(nullptr, 0, crashingThread, nullptr, 0, &id);
    if (threads[i] == nullptr) return 4;
    addFact("crasher", unsigned(id));
  }
  Sleep(200);
  SetEvent(startEvent);
  WaitForMultipleObjects(DWORD(count), threads, TRUE, INFINITE);
  return 7;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  lstrcpynA(folder, argv[2], MAX_PATH);
  const char* mode = argv[1];
  char temp[MAX_PATH + 8];
  wsprintfA(temp, "%s\\tmp\\", folder);
  SetEnvironmentVariableA("TMP", temp);
  SetEnvironmentVariableA("TEMP", temp);

  static CrashReporterSettings settings;
  settings.dialogLauncher = recordLauncher;
  strcpy(settings.applicationName, "Victim");
  strcpy(settings.versionText, "v9.4 Build 794");
  strcpy(settings.systemDescription, "Probe CPU");
  strcpy(settings.osName, "Probe OS");
  strcpy(settings.supportAddress, "support@example.com");
  settings.exceptionState = 0x1234;
  settings.tempDumpKind = 2;
  bool kept = strcmp(mode, "kept") == 0;
  if (kept) {
    settings.keptDumpKind = 2;
    strcpy(settings.crashFolder, "/kept/");
  }
  if (strcmp(mode, "nodump") == 0) {
    // A kept dump without a crash folder is no dump either.
    settings.tempDumpKind = 0;
    settings.keptDumpKind = 2;
  }
  installCrashReporter(&settings);
  // Kept dumps go below FOLDER, not into the user's documents.
  if (kept) lstrcpynA(getCrashRecord()->documentsFolder, folder, kCrashPathCapacity);
  addFact("thread", unsigned(GetCurrentThreadId()));

  if (strcmp(mode, "read") == 0) crashRead();
  if (strcmp(mode, "write") == 0) crashWrite();
  if (strcmp(mode, "illegal") == 0) crashIllegal();
  if (strcmp(mode, "float") == 0) crashFloat();
  if (strcmp(mode, "abort") == 0) abort();
  if (strcmp(mode, "sigint") == 0) raise(SIGINT);
  if (strcmp(mode, "sigterm") == 0) raise(SIGTERM);
  if (strcmp(mode, "sigfpe") == 0) raise(SIGFPE);
  if (strcmp(mode, "sigill") == 0) raise(SIGILL);
  if (strcmp(mode, "sigsegv") == 0) raise(SIGSEGV);
  if (strcmp(mode, "throw") == 0) throw 42;
  if (strcmp(mode, "alloc") == 0) {
    const size_t size = 0x7FFF0000;
    addFact("size", unsigned(size));
    void* block = ::operator new(size);
    return block != nullptr ? 8 : 9;
  }
  if (strcmp(mode, "purecall") == 0) {
    Square square;
    return square.area();
  }
  if (strcmp(mode, "thread") == 0) return crashOnThreads(1);
  if (strcmp(mode, "twothreads") == 0) return crashOnThreads(2);
  if (strcmp(mode, "overflow") == 0) return recurse(0);
  if (strcmp(mode, "uninstalled") == 0) {
    installCrashReporter(nullptr);
    crashWrite();
  }
  if (kept || strcmp(mode, "nodump") == 0) crashWrite();
  if (strcmp(mode, "dialogcrash") == 0) {
    crashInDialog = true;
    setCrashMailStarter(recordMail);
    crashWrite();
  }
  if (strcmp(mode, "dllfilter") == 0) {
    if (argc < 4 || LoadLibraryA(argv[3]) == nullptr) return 5;
    crashWrite();
  }
  return 6;
}

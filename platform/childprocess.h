// Hidden console programs with redirected standard input and output: the
// disc writers run the recorder program through this, the crash reporter its
// mailer. The child's standard handles are given to it directly, never by
// swapping this process's own, so a start on one thread leaves every other
// thread's console and pipes alone.
#pragma once

#include <stdint.h>
#include <windows.h>

#include "base/dynarray.h"
#include "platform/dllapi.h"
#include "platform/file.h"

// Standard-handle modes of ChildProcess::start.
enum ChildStdMode : uint32_t {
  kChildPipes = 0,       // input and output through pipes; standard error shares the output
  kChildNullDevice = 1,  // input and output are the null device
  kChildInherit = 2,     // the child gets this process's standard handles unchanged
};

// The longest command line a start accepts, in UTF-16 units without the
// terminating NUL. A longer one is refused with ERROR_FILENAME_EXCED_RANGE
// (206), never cut, so a cut-off file name can never start anything else.
constexpr uint32_t kChildCommandLineLimit = 511;

// kernel32's process-thread attribute lists (Vista and later), through which a
// start names another process as the child's parent. Usable with the first
// two entry points; DeleteProcThreadAttributeList is looked up only then and
// may stay null.
class CVistaProcThreadAttrListApi : public CADllApi {
 public:
  // The library is kernel32 for the process-wide instance; tests name one
  // that lacks the functions to stand for a system without them.
  explicit CVistaProcThreadAttrListApi(const char* libraryName = "kernel32.dll");
  BOOL(WINAPI* InitializeProcThreadAttributeList)(LPPROC_THREAD_ATTRIBUTE_LIST, DWORD, DWORD,
                                                  PSIZE_T) = nullptr;
  BOOL(WINAPI* UpdateProcThreadAttribute)(LPPROC_THREAD_ATTRIBUTE_LIST, DWORD, DWORD_PTR,
                                          PVOID, SIZE_T, PVOID, PSIZE_T) = nullptr;
  VOID(WINAPI* DeleteProcThreadAttributeList)(LPPROC_THREAD_ATTRIBUTE_LIST) = nullptr;
};

// The process-wide instance, built on the first call.
const CVistaProcThreadAttrListApi& getProcThreadAttrListApi();
// The wrapper that starts with a parent process use: api, or the process-wide
// instance again for null. Meant for tests; set it while no start runs.
void setProcThreadAttrListApiForStarts(const CVistaProcThreadAttrListApi* api);

class ChildProcess {
 public:
  // Not started: error 87, both pipe ends closed (last error 2).
  ChildProcess();
  // Closes what is still held; the child itself is left running.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts commandLine hidden. extraEnvironment (null for none) is a block of
  // "NAME=value" texts, each NUL-terminated, ended by an empty one; a name
  // in it replaces the inherited variable of that name. parentProcessId, when
  // not 0, makes the child a child of that process (which needs the
  // attribute lists of Vista and later); none of this process's handles is
  // passed to such a child, so its standard handles are not redirected and
  // only modes 1 and 2 are accepted. The result (also kept, see error): 0
  // when started, else the Win32 code (31 when the system gave none; 87 for
  // a missing command line, an unknown mode or pipes with a parent; 206 for
  // a command line longer than kChildCommandLineLimit; 120 for a parent on a
  // system without attribute lists). A child still held is let go first.
  uint32_t start(const wchar_t* commandLine, const wchar_t* extraEnvironment, uint32_t mode,
                 uint32_t parentProcessId);
  uint32_t error() const { return error_; }
  // The child's process id; 0 when no child was started.
  uint32_t processId() const;
  // Bytes waiting in the output pipe; -2 when that cannot be asked.
  int32_t outputWaiting();

  // Appends what the child wrote to output; the bytes appended. Not
  // blocking: only what already waits. Blocking: until the child's end of
  // the pipe is closed (the child ended) and the pipe is drained.
  uint32_t readOutput(CADynArray<char>& output, bool blocking);
  // Writes count bytes into the child's standard input while draining its
  // output into output, so that a child that writes much while it reads can
  // never block both sides. True when every byte was written; false on a
  // broken pipe or another failure (inputError tells which).
  bool writeInput(const void* bytes, uint32_t count, CADynArray<char>& output);
  // Closes the child's standard input, so that a reader there sees its end.
  void closeInput();
  // Why the last writeInput failed: ERROR_TIMEOUT when the child stalled,
  // else the pipe's own error.
  uint32_t inputError() const { return stalled_ ? ERROR_TIMEOUT : stdinWrite_.lastError(); }
  // How long writeInput waits for a child that neither reads nor writes
  // before it gives up (ERROR_TIMEOUT); five minutes unless set.
  void setInputStallLimit(uint32_t milliseconds) { inputStallLimit_ = milliseconds; }

  // False when the child still runs after milliseconds (INFINITE waits without
  // limit). True when it ended, with its exit code in *exitCode (87 when the
  // code cannot be read; exitCode may be null), and true at once when the
  // start had failed.
  bool wait(uint32_t milliseconds, uint32_t* exitCode);
  // Closes the process handle and both pipe ends.
  void close();
  // Ends a child that hangs (a recorder that stopped answering); false when
  // none is held or the system refuses.
  bool terminate(uint32_t exitCode);

 private:
  HANDLE process_;
  uint32_t error_;
  OsFile stdinWrite_;  // our end of the child's standard input
  OsFile stdoutRead_;  // our end of the child's standard output
  uint32_t inputStallLimit_;
  bool stalled_;
};

// Starts commandLine with pipes, writes input (when inputLength is not 0)
// while draining the output, closes the child's input, reads all output into
// output, waits without limit for the exit code when exitCode is not null,
// and closes. 0, or the start's Win32 error.
uint32_t runProcessWithInput(const wchar_t* commandLine, const wchar_t* extraEnvironment,
                             const void* input, uint32_t inputLength, CADynArray<char>& output,
                             uint32_t* exitCode);
// Starts commandLine with the null device for input and output, as a child of
// parentProcessId when that is not 0, and waits without limit. The exit code
// (87 when it cannot be read), or the start's Win32 error.
uint32_t runProcessAndWait(const wchar_t* commandLine, const wchar_t* extraEnvironment,
                           uint32_t parentProcessId);

// Splits a command line into arguments: characters up to 32 separate, double
// quotes group, a doubled quote inside quotes gives one quote. The arguments
// are stored NUL-separated in storage and arguments receives pointers into
// it, ended by a null pointer. False when memory runs out.
bool splitCommandLine(const wchar_t* commandLine, CADynArray<wchar_t>& storage,
                      CADynArray<const wchar_t*>& arguments);
// Lengths in characters of double-NUL-terminated blocks, both NULs counted.
uint32_t doubleNulBlockLength(const char* block);
uint32_t doubleNulBlockLength(const wchar_t* block);

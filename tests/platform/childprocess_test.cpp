// The child-process runner, driving a console program of the tests' own
// (childprocess_child.cpp) under the system: pipes both ways with much data,
// environments, command lines, exit codes, waits, the parent-process form,
// and the argument splitter and block lengths as tables.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/childprocess.h"
#include "platform/file.h"
#include "scratch_folder.h"

namespace {

std::wstring widen(const char* text) {
  std::wstring wide;
  for (const char* at = text; *at != 0; ++at) wide += wchar_t(static_cast<unsigned char>(*at));
  return wide;
}

// The test program's Windows path.
std::wstring childProgram() {
  std::wstring path = widen(SV_CHILD_PROGRAM);
  for (wchar_t& unit : path)
    if (unit == L'/') unit = L'\\';
  return path;
}

std::wstring childCommand(const std::wstring& arguments) {
  return L"\"" + childProgram() + L"\" " + arguments;
}

std::string text(const CADynArray<char>& bytes) {
  return std::string(bytes.getData() ? bytes.getData() : "", bytes.getCount());
}

// What the program writes in its "pump" action at position i.
unsigned char pumpByte(uint64_t i) { return static_cast<unsigned char>((i * 7 + i / 251) & 0xff); }

uint32_t fnv1a(const std::string& bytes) {
  uint32_t hash = 2166136261u;
  for (unsigned char byte : bytes) hash = (hash ^ byte) * 16777619u;
  return hash;
}

// Bytes that never repeat in a short period, from a linear congruential
// generator.
std::string noise(size_t count, uint32_t seed) {
  std::string bytes(count, '\0');
  for (size_t i = 0; i < count; ++i) {
    seed = seed * 1103515245u + 12345u;
    bytes[i] = static_cast<char>(seed >> 16);
  }
  return bytes;
}

uint32_t runWithInput(const std::wstring& arguments, const std::string& input,
                      std::string* output, uint32_t* exitCode,
                      const wchar_t* environment = nullptr) {
  CADynArray<char> collected;
  const uint32_t error = runProcessWithInput(childCommand(arguments).c_str(), environment,
                                             input.empty() ? nullptr : input.data(),
                                             uint32_t(input.size()), collected, exitCode);
  *output = text(collected);
  return error;
}

// ---------------------------------------------------------------------------
// Pipes.

TEST(ChildProcessPipes, SmallInputComesBackThroughTheOutput) {
  std::string output;
  uint32_t exitCode = 99;
  ASSERT_EQ(runWithInput(L"echo", "hello\nworld\n", &output, &exitCode), 0u);
  EXPECT_EQ(output, "hello\nworld\n");
  EXPECT_EQ(exitCode, 0u);
}

// The program echoes each piece as it reads it: a runner that wrote all input
// before draining anything would find both pipes full and never finish.
TEST(ChildProcessPipes, MebibytesEchoedWhileTheyAreFed) {
  const std::string input = noise(3u << 20, 7);
  std::string output;
  uint32_t exitCode = 99;
  ASSERT_EQ(runWithInput(L"echo", input, &output, &exitCode), 0u);
  ASSERT_EQ(output.size(), input.size());
  EXPECT_TRUE(output == input) << "the echoed bytes differ";
  EXPECT_EQ(exitCode, 0u);
}

TEST(ChildProcessPipes, ChildWritingAndReadingMebibytesFinishes) {
  constexpr unsigned kMebibytes = 4;
  const std::string input = noise(size_t(kMebibytes) << 20, 11);
  ChildProcess child;
  ASSERT_EQ(child.start(childCommand(L"pump 4").c_str(), nullptr, kChildPipes, 0), 0u);
  CADynArray<char> output;
  EXPECT_TRUE(child.writeInput(input.data(), uint32_t(input.size()), output));
  EXPECT_EQ(child.inputError(), 0u);
  child.closeInput();
  child.readOutput(output, true);
  uint32_t exitCode = 99;
  ASSERT_TRUE(child.wait(INFINITE, &exitCode));
  EXPECT_EQ(exitCode, 0u);

  const std::string all = text(output);
  const size_t body = size_t(kMebibytes) << 20;
  ASSERT_GE(all.size(), body);
  size_t wrong = 0;
  for (size_t i = 0; i < body; ++i)
    if (static_cast<unsigned char>(all[i]) != pumpByte(i)) ++wrong;
  EXPECT_EQ(wrong, 0u);
  char expected[64];
  snprintf(expected, sizeof(expected), "read=%lu sum=%08x\n",
           static_cast<unsigned long>(input.size()), fnv1a(input));
  EXPECT_EQ(all.substr(body), expected);
}

TEST(ChildProcessPipes, NoInputClosesTheChildsInputAtOnce) {
  std::string output;
  uint32_t exitCode = 99;
  ASSERT_EQ(runWithInput(L"eof", "", &output, &exitCode), 0u);
  EXPECT_EQ(output, "eof");
  // The same program does see a byte that is given.
  ASSERT_EQ(runWithInput(L"eof", "x", &output, &exitCode), 0u);
  EXPECT_EQ(output, "data");
}

TEST(ChildProcessPipes, ChildThatWritesNothingLeavesTheBufferEmpty) {
  ChildProcess child;
  ASSERT_EQ(child.start(childCommand(L"silent").c_str(), nullptr, kChildPipes, 0), 0u);
  CADynArray<char> output;
  EXPECT_EQ(child.readOutput(output, true), 0u);
  EXPECT_EQ(output.getCount(), 0u);
  // Drained and ended: nothing more can be asked of the pipe.
  EXPECT_EQ(child.outputWaiting(), -2);
  uint32_t exitCode = 99;
  EXPECT_TRUE(child.wait(INFINITE, &exitCode));
  EXPECT_EQ(exitCode, 0u);
}

TEST(ChildProcessPipes, NonBlockingReadsTakeOnlyWhatWaits) {
  ChildProcess child;
  ASSERT_EQ(child.start(childCommand(L"echo").c_str(), nullptr, kChildPipes, 0), 0u);
  CADynArray<char> output;
  // Nothing written yet, so nothing can wait and the call must not block.
  EXPECT_EQ(child.readOutput(output, false), 0u);
  EXPECT_EQ(child.outputWaiting(), 0);
  ASSERT_TRUE(child.writeInput("abc", 3, output));
  const DWORD deadline = GetTickCount() + 10000;
  while (output.getCount() < 3 && GetTickCount() < deadline) {
    child.readOutput(output, false);
    Sleep(5);
  }
  EXPECT_EQ(text(output), "abc");
  // The child still runs, waiting for more input.
  EXPECT_FALSE(child.wait(0, nullptr));
  child.closeInput();
  child.readOutput(output, true);
  EXPECT_EQ(text(output), "abc");
  EXPECT_TRUE(child.wait(INFINITE, nullptr));
}

TEST(ChildProcessPipes, WritingToAChildThatEndedReportsTheBrokenPipe) {
  ChildProcess child;
  ASSERT_EQ(child.start(childCommand(L"silent").c_str(), nullptr, kChildPipes, 0), 0u);
  ASSERT_TRUE(child.wait(INFINITE, nullptr));
  const std::string input = noise(200000, 3);
  CADynArray<char> output;
  EXPECT_FALSE(child.writeInput(input.data(), uint32_t(input.size()), output));
  // The system says "the pipe is being closed" (232) or "broken pipe" (109).
  const uint32_t error = child.inputError();
  EXPECT_TRUE(error == ERROR_NO_DATA || isErrorInCategory(error, kErrorBrokenPipe)) << error;
}

// A child that is alive but takes no input (it sleeps) holds the writer only
// as long as the stall limit; then the write fails with a time-out.
TEST(ChildProcessPipes, ChildThatNeverReadsEndsTheWriteAtTheStallLimit) {
  ChildProcess child;
  ASSERT_EQ(child.start(childCommand(L"sleep 20000").c_str(), nullptr, kChildPipes, 0), 0u);
  child.setInputStallLimit(1500);
  // Far more than the pipe holds.
  const std::string input = noise(1 << 20, 5);
  CADynArray<char> output;
  const DWORD started = GetTickCount();
  EXPECT_FALSE(child.writeInput(input.data(), uint32_t(input.size()), output));
  const DWORD took = GetTickCount() - started;
  EXPECT_EQ(child.inputError(), uint32_t(ERROR_TIMEOUT));
  EXPECT_GE(took, 1400u);
  EXPECT_LT(took, 15000u);
  // The child still runs: the time-out ends the write, not the child.
  EXPECT_FALSE(child.wait(0, nullptr));
  EXPECT_TRUE(child.terminate(0x5A5A));
  uint32_t exitCode = 0;
  EXPECT_TRUE(child.wait(INFINITE, &exitCode));
  EXPECT_EQ(exitCode, 0x5A5Au);
}

// A child started while another start is under way must not inherit that
// start's pipe ends: a long-lived child holding the write end of a short
// one's output would keep the short one's reader waiting until it ended.
// Two threads start children that sleep for minutes while this one runs
// short ones; a short one that waits anywhere near a sleeper's life was
// held by one (how long a start takes varies a lot under load, so the bound
// is generous and the first such wait ends the test).
TEST(ChildProcessPipes, StartsOnSeveralThreadsAtOnceKeepTheirPipesApart) {
  constexpr DWORD kSlow = 30000;
  std::atomic<bool> stop{false};
  std::vector<std::thread> sleepers;
  for (int t = 0; t < 2; ++t) {
    sleepers.emplace_back([&] {
      std::vector<std::unique_ptr<ChildProcess>> running;
      while (!stop && running.size() < 15) {
        running.push_back(std::make_unique<ChildProcess>());
        running.back()->start(childCommand(L"sleep 120000").c_str(), nullptr, kChildPipes, 0);
      }
      while (!stop) Sleep(10);
      for (std::unique_ptr<ChildProcess>& child : running) {
        child->terminate(1);
        child->wait(INFINITE, nullptr);
      }
    });
  }
  int slow = 0, wrong = 0;
  for (int round = 0; round < 30 && slow == 0; ++round) {
    const std::string mine = "round " + std::to_string(round);
    std::string output;
    const DWORD started = GetTickCount();
    if (runWithInput(L"echo", mine, &output, nullptr) != 0 || output != mine) ++wrong;
    if (GetTickCount() - started > kSlow) ++slow;
  }
  stop = true;
  for (std::thread& thread : sleepers) thread.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(slow, 0) << "a short child waited for a sleeping one";
}

// The child's handles come from the start record: a thread that watches this
// process's own standard handles while children start never sees them move.
TEST(ChildProcessPipes, ThisProcesssStandardHandlesNeverChange) {
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  std::atomic<bool> stop{false};
  std::atomic<int> changes{0};
  std::thread watcher([&] {
    while (!stop) {
      if (GetStdHandle(STD_INPUT_HANDLE) != in || GetStdHandle(STD_OUTPUT_HANDLE) != out ||
          GetStdHandle(STD_ERROR_HANDLE) != err)
        ++changes;
    }
  });
  for (int i = 0; i < 8; ++i) {
    std::string output;
    uint32_t exitCode = 99;
    EXPECT_EQ(runWithInput(L"echo", "ping", &output, &exitCode), 0u);
    EXPECT_EQ(output, "ping");
    ChildProcess child;
    EXPECT_EQ(child.start(childCommand(L"silent").c_str(), nullptr, kChildNullDevice, 0), 0u);
    EXPECT_TRUE(child.wait(INFINITE, nullptr));
  }
  stop = true;
  watcher.join();
  EXPECT_EQ(changes.load(), 0);
}

// The types GetFileType gives the child's input, output and error handles.
TEST(ChildProcessPipes, ModesGiveTheChildPipesOrTheNullDevice) {
  struct Case {
    uint32_t mode;
    uint32_t types;
  } cases[] = {
      {kChildPipes, (FILE_TYPE_PIPE << 8) | (FILE_TYPE_PIPE << 4) | FILE_TYPE_PIPE},
      {kChildNullDevice, (FILE_TYPE_CHAR << 8) | (FILE_TYPE_CHAR << 4) | FILE_TYPE_CHAR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ChildProcess child;
    ASSERT_EQ(child.start(childCommand(L"handles").c_str(), nullptr, c.mode, 0), 0u);
    uint32_t exitCode = 0;
    ASSERT_TRUE(child.wait(INFINITE, &exitCode));
    EXPECT_EQ(exitCode, c.types);
  }
}

// This process's own handles, whatever CTest gave it, reach the child as
// they are.
TEST(ChildProcessPipes, InheritModePassesThisProcesssStandardHandles) {
  const uint32_t own = (GetFileType(GetStdHandle(STD_INPUT_HANDLE)) << 8) |
                       (GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) << 4) |
                       GetFileType(GetStdHandle(STD_ERROR_HANDLE));
  ChildProcess child;
  ASSERT_EQ(child.start(childCommand(L"handles").c_str(), nullptr, kChildInherit, 0), 0u);
  uint32_t exitCode = 0;
  ASSERT_TRUE(child.wait(INFINITE, &exitCode));
  EXPECT_EQ(exitCode, own);
  // Nothing of ours is held for the child: both ends stay closed.
  EXPECT_EQ(child.outputWaiting(), -2);
}

// ---------------------------------------------------------------------------
// Exit codes, waits and failed starts.

TEST(ChildProcessExit, CodesAreReadWhole) {
  const uint32_t codes[] = {0, 1, 255, 256, 259, 1067, 0x12345, 0xC0000005u};
  for (uint32_t code : codes) {
    SCOPED_TRACE(code);
    wchar_t arguments[32];
    swprintf(arguments, 32, L"exit 0x%x", code);
    std::string output;
    uint32_t exitCode = 0xdeadbeef;
    ASSERT_EQ(runWithInput(arguments, "", &output, &exitCode), 0u);
    EXPECT_EQ(exitCode, code);
    EXPECT_EQ(runProcessAndWait(childCommand(arguments).c_str(), nullptr, 0), code);
  }
}

TEST(ChildProcessExit, WaitWithATimeLimitOnASleepingChild) {
  ChildProcess child;
  ASSERT_EQ(child.start(childCommand(L"sleep 1500").c_str(), nullptr, kChildNullDevice, 0), 0u);
  EXPECT_NE(child.processId(), 0u);
  EXPECT_NE(child.processId(), GetCurrentProcessId());
  uint32_t exitCode = 0xdeadbeef;
  const DWORD before = GetTickCount();
  EXPECT_FALSE(child.wait(100, &exitCode));
  EXPECT_GE(GetTickCount() - before, 90u);
  EXPECT_EQ(exitCode, 0xdeadbeefu);
  EXPECT_TRUE(child.wait(INFINITE, &exitCode));
  EXPECT_EQ(exitCode, 0u);
}

TEST(ChildProcessExit, NotStartedAndFailedStartsHoldNothing) {
  ChildProcess idle;
  EXPECT_EQ(idle.error(), uint32_t(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(idle.processId(), 0u);
  EXPECT_EQ(idle.outputWaiting(), -2);
  EXPECT_EQ(idle.inputError(), uint32_t(ERROR_FILE_NOT_FOUND));
  uint32_t exitCode = 0;
  EXPECT_TRUE(idle.wait(0, &exitCode));
  EXPECT_EQ(exitCode, uint32_t(ERROR_INVALID_PARAMETER));

  struct Case {
    const wchar_t* commandLine;
    uint32_t mode;
    uint32_t parent;
    uint32_t error;
  } cases[] = {
      {L"\"Z:\\no\\such\\program.exe\" x", kChildPipes, 0, ERROR_FILE_NOT_FOUND},
      {nullptr, kChildPipes, 0, ERROR_INVALID_PARAMETER},
      {L"x", 3, 0, ERROR_INVALID_PARAMETER},
      // Pipes cannot reach a child that gets none of our handles.
      {L"x", kChildPipes, GetCurrentProcessId(), ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.commandLine ? c.commandLine : L"(null)");
    ChildProcess child;
    EXPECT_EQ(child.start(c.commandLine, nullptr, c.mode, c.parent), c.error);
    EXPECT_EQ(child.error(), c.error);
    EXPECT_EQ(child.processId(), 0u);
    EXPECT_EQ(child.outputWaiting(), -2);
    EXPECT_TRUE(child.wait(INFINITE, nullptr));
    CADynArray<char> output;
    EXPECT_FALSE(child.writeInput("x", 1, output));
  }
  CADynArray<char> output;
  EXPECT_EQ(runProcessWithInput(L"\"Z:\\no\\such\\program.exe\"", nullptr, "x", 1, output,
                                nullptr),
            uint32_t(ERROR_FILE_NOT_FOUND));
}

// ---------------------------------------------------------------------------
// Command lines.

TEST(ChildProcessCommandLine, LimitIsTakenWholeAndALongerLineRefused) {
  std::wstring line = childCommand(L"cmdline ");
  ASSERT_LT(line.size(), kChildCommandLineLimit);
  line.append(kChildCommandLineLimit - line.size(), L'x');
  ASSERT_EQ(line.size(), size_t(kChildCommandLineLimit));
  CADynArray<char> output;
  uint32_t exitCode = 99;
  ASSERT_EQ(runProcessWithInput(line.c_str(), nullptr, nullptr, 0, output, &exitCode), 0u);
  EXPECT_EQ(exitCode, 0u);
  EXPECT_EQ(text(output), ScratchFolder::toNarrow(line) + "\n511\n");

  const std::wstring longer = line + L"y";
  ChildProcess child;
  EXPECT_EQ(child.start(longer.c_str(), nullptr, kChildPipes, 0),
            uint32_t(ERROR_FILENAME_EXCED_RANGE));
  EXPECT_EQ(child.processId(), 0u);
  output.clear();
  EXPECT_EQ(runProcessWithInput(longer.c_str(), nullptr, nullptr, 0, output, nullptr),
            uint32_t(ERROR_FILENAME_EXCED_RANGE));
  EXPECT_EQ(output.getCount(), 0u);
  EXPECT_EQ(runProcessAndWait(longer.c_str(), nullptr, 0), uint32_t(ERROR_FILENAME_EXCED_RANGE));
}

// "base\sv child\run me.exe" unquoted would start "base\sv.exe" first.
TEST(ChildProcessCommandLine, QuotedPathWithBlanksStartsThatProgram) {
  ScratchFolder base(L"childquote");
  const std::wstring folder = base.child(L"sv child");
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  const std::wstring wanted = folder + L"\\run me.exe";
  const std::wstring decoy = base.child(L"sv.exe");
  ASSERT_TRUE(CopyFileW(childProgram().c_str(), wanted.c_str(), FALSE));
  ASSERT_TRUE(CopyFileW(childProgram().c_str(), decoy.c_str(), FALSE));
  struct Case {
    std::wstring line;
    std::wstring program;
    uint32_t exitCode;
  } cases[] = {
      {L"\"" + wanted + L"\" path", wanted, 0},
      // The control: the same line unquoted starts the decoy, which takes
      // "child\run" for its action and names itself as for one it does not know.
      {wanted + L" path", decoy, 101},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ScratchFolder::toNarrow(c.line));
    CADynArray<char> output;
    uint32_t exitCode = 99;
    ASSERT_EQ(runProcessWithInput(c.line.c_str(), nullptr, nullptr, 0, output, &exitCode), 0u);
    EXPECT_EQ(exitCode, c.exitCode);
    // Wine may give the path in its long or short form: compare the files.
    const std::string reported = text(output);
    wchar_t reportedLong[MAX_PATH] = {};
    wchar_t expectedLong[MAX_PATH] = {};
    std::wstring reportedWide;
    for (char unit : reported) reportedWide += wchar_t(static_cast<unsigned char>(unit));
    GetLongPathNameW(reportedWide.c_str(), reportedLong, MAX_PATH);
    GetLongPathNameW(c.program.c_str(), expectedLong, MAX_PATH);
    EXPECT_EQ(lstrcmpiW(reportedLong, expectedLong), 0) << reported;
  }
}

// ---------------------------------------------------------------------------
// Environments.

TEST(ChildProcessEnvironment, ExtraVariablesJoinAndReplaceInheritedOnes) {
  ASSERT_TRUE(SetEnvironmentVariableW(L"SV_CHILD_INHERITED", L"from-parent"));
  ASSERT_TRUE(SetEnvironmentVariableW(L"SV_CHILD_REPLACED", L"inherited"));
  // An array, not L"": the linker here may place an empty wide literal in the
  // tail of a narrow one, at an odd address.
  static const wchar_t kNoEntries[1] = {0};
  const wchar_t* names = L"env SV_CHILD_INHERITED SV_CHILD_REPLACED SV_CHILD_FIRST SV_CHILD_LAST";
  struct Case {
    const wchar_t* extra;
    const char* expected;
  } cases[] = {
      {nullptr,
       "SV_CHILD_INHERITED=1:from-parent\nSV_CHILD_REPLACED=1:inherited\n"
       "SV_CHILD_FIRST=0:\nSV_CHILD_LAST=0:\n"},
      {kNoEntries,
       "SV_CHILD_INHERITED=1:from-parent\nSV_CHILD_REPLACED=1:inherited\n"
       "SV_CHILD_FIRST=0:\nSV_CHILD_LAST=0:\n"},
      // The name matches whatever its case; every extra entry arrives, the
      // last one included.
      {L"SV_CHILD_FIRST=1\0sv_child_replaced=extra\0SV_CHILD_LAST=2\0",
       "SV_CHILD_INHERITED=1:from-parent\nSV_CHILD_REPLACED=1:extra\n"
       "SV_CHILD_FIRST=1:1\nSV_CHILD_LAST=1:2\n"},
      {L"SV_CHILD_INHERITED=\0",
       "SV_CHILD_INHERITED=1:\nSV_CHILD_REPLACED=1:inherited\n"
       "SV_CHILD_FIRST=0:\nSV_CHILD_LAST=0:\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    std::string output;
    uint32_t exitCode = 99;
    ASSERT_EQ(runWithInput(names, "", &output, &exitCode, c.extra), 0u);
    EXPECT_EQ(output, c.expected);
    EXPECT_EQ(exitCode, 0u);
  }
  // The PATH the child inherits is whole: it starts programs of its own.
  std::string output;
  uint32_t exitCode = 99;
  ASSERT_EQ(runWithInput(L"env PATH", "", &output, &exitCode, L"SV_CHILD_FIRST=1\0"), 0u);
  wchar_t path[4096];
  const DWORD length = GetEnvironmentVariableW(L"PATH", path, 4096);
  ASSERT_GT(length, 0u);
  ASSERT_LT(length, 4096u);
  EXPECT_EQ(output, "PATH=1:" + ScratchFolder::toNarrow(path) + "\n");
  SetEnvironmentVariableW(L"SV_CHILD_INHERITED", nullptr);
  SetEnvironmentVariableW(L"SV_CHILD_REPLACED", nullptr);
}

// ---------------------------------------------------------------------------
// The parent-process form.

// An inheritable pipe whose write end the child is told to write to: only a
// child that got our handles can.
struct InheritablePipe {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  InheritablePipe() {
    SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
    if (!CreatePipe(&read, &write, &inheritable, 0)) read = write = nullptr;
  }
  ~InheritablePipe() {
    if (read) CloseHandle(read);
    if (write) CloseHandle(write);
  }
  std::string waiting() {
    DWORD count = 0;
    char bytes[64] = {};
    if (!PeekNamedPipe(read, bytes, sizeof(bytes) - 1, &count, nullptr, nullptr)) return "?";
    return std::string(bytes, count);
  }
};

TEST(ChildProcessParent, NoneOfOurHandlesReachesAChildOfAnotherParent) {
  InheritablePipe pipe;
  ASSERT_NE(pipe.write, nullptr);
  wchar_t arguments[64];
  swprintf(arguments, 64, L"poke 0x%lx", static_cast<unsigned long>(uintptr_t(pipe.write)));
  // Under the parent attribute; this process is the parent, so an inheriting
  // start would pass the pipe.
  EXPECT_EQ(runProcessAndWait(childCommand(arguments).c_str(), nullptr, GetCurrentProcessId()),
            0u);
  EXPECT_EQ(pipe.waiting(), "");
  // Without a parent the null-device form inherits, and the same child reaches
  // the pipe: the check above can tell.
  EXPECT_EQ(runProcessAndWait(childCommand(arguments).c_str(), nullptr, 0), 1u);
  EXPECT_EQ(pipe.waiting(), "poked");
}

TEST(ChildProcessParent, ExitCodeAndEnvironmentOfAChildOfAnotherParent) {
  EXPECT_EQ(runProcessAndWait(childCommand(L"exit 0x12345").c_str(), nullptr,
                              GetCurrentProcessId()),
            0x12345u);
  ChildProcess child;
  ASSERT_EQ(child.start(childCommand(L"sleep 200").c_str(), nullptr, kChildNullDevice,
                        GetCurrentProcessId()),
            0u);
  EXPECT_NE(child.processId(), 0u);
  EXPECT_TRUE(child.wait(INFINITE, nullptr));
}

TEST(ChildProcessParent, ParentOnASystemWithoutAttributeListsFails) {
  const CVistaProcThreadAttrListApi& real = getProcThreadAttrListApi();
  EXPECT_TRUE(real.isOk());
  EXPECT_NE(real.DeleteProcThreadAttributeList, nullptr);
  CVistaProcThreadAttrListApi missing("sv_no_such_library.dll");
  EXPECT_FALSE(missing.isOk());
  EXPECT_EQ(missing.InitializeProcThreadAttributeList, nullptr);
  // user32 is loaded but has none of the functions.
  CVistaProcThreadAttrListApi elsewhere("user32.dll");
  EXPECT_FALSE(elsewhere.isOk());

  setProcThreadAttrListApiForStarts(&missing);
  ChildProcess child;
  const uint32_t error = child.start(childCommand(L"silent").c_str(), nullptr, kChildNullDevice,
                                     GetCurrentProcessId());
  EXPECT_EQ(error, uint32_t(ERROR_CALL_NOT_IMPLEMENTED));
  EXPECT_EQ(child.processId(), 0u);
  EXPECT_EQ(runProcessAndWait(childCommand(L"exit 0").c_str(), nullptr, GetCurrentProcessId()),
            error);
  // Without a parent the wrapper is not needed.
  EXPECT_EQ(runProcessAndWait(childCommand(L"exit 7").c_str(), nullptr, 0), 7u);
  setProcThreadAttrListApiForStarts(nullptr);
  EXPECT_EQ(runProcessAndWait(childCommand(L"exit 7").c_str(), nullptr, GetCurrentProcessId()),
            7u);
}

// ---------------------------------------------------------------------------
// The splitter and the block lengths.

TEST(SplitCommandLine, Table) {
  static const wchar_t kEmptyLine[1] = {0};
  struct Case {
    const wchar_t* line;
    std::vector<std::wstring> arguments;
  } cases[] = {
      {kEmptyLine, {}},
      {L"   \t ", {}},
      {L"one", {L"one"}},
      {L"  one  two\tthree\r\nfour ", {L"one", L"two", L"three", L"four"}},
      {L"\"C:\\Program Files\\x.exe\" -v", {L"C:\\Program Files\\x.exe", L"-v"}},
      {L"a\"b c\"d e", {L"ab cd", L"e"}},
      {L"\"say \"\"hi\"\"\" next", {L"say \"hi\"", L"next"}},
      {L"\"\" x", {L"", L"x"}},
      {L"\"open to the end", {L"open to the end"}},
      {L"back\\slash\\ \"q\\\"", {L"back\\slash\\", L"q\\"}},
      {L"\x01\x1f" L"a\x20" L"b", {L"a", L"b"}},
      {L"caf\u00e9 \u4e2d", {L"caf\u00e9", L"\u4e2d"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ScratchFolder::toNarrow(c.line));
    CADynArray<wchar_t> storage;
    CADynArray<const wchar_t*> arguments;
    ASSERT_TRUE(splitCommandLine(c.line, storage, arguments));
    ASSERT_EQ(arguments.getCount(), c.arguments.size() + 1);
    for (size_t i = 0; i < c.arguments.size(); ++i) {
      const wchar_t* argument = *arguments.at(unsigned(i));
      ASSERT_NE(argument, nullptr);
      EXPECT_EQ(std::wstring(argument), c.arguments[i]) << i;
      // Inside the storage, one after the other.
      EXPECT_GE(argument, storage.getData());
      EXPECT_LT(argument, storage.getData() + storage.getCount());
    }
    EXPECT_EQ(*arguments.at(unsigned(c.arguments.size())), nullptr);
  }
  CADynArray<wchar_t> storage;
  CADynArray<const wchar_t*> arguments;
  ASSERT_TRUE(splitCommandLine(nullptr, storage, arguments));
  ASSERT_EQ(arguments.getCount(), 1u);
  EXPECT_EQ(*arguments.at(0), nullptr);
}

// Each literal below ends with an explicit NUL before the compiler's own, so
// its size in units is the block's length with both NULs.
#define BLOCK_CASE(literal) {literal, sizeof(literal)}
#define WIDE_BLOCK_CASE(literal) {L##literal, sizeof(L##literal) / sizeof(wchar_t)}

TEST(DoubleNulBlockLength, NarrowAndWideTables) {
  struct Narrow {
    const char* block;
    size_t length;
  } narrow[] = {
      BLOCK_CASE("\0"),
      BLOCK_CASE("a\0"),
      BLOCK_CASE("NAME=value\0"),
      BLOCK_CASE("A=1\0B=2\0C=\0"),
      BLOCK_CASE("=C:=C:\\x\0PATH=y\0"),
  };
  for (const Narrow& c : narrow) {
    EXPECT_EQ(doubleNulBlockLength(c.block), c.length) << c.block;
  }
  struct Wide {
    const wchar_t* block;
    size_t length;
  } wide[] = {
      WIDE_BLOCK_CASE("\0"),
      WIDE_BLOCK_CASE("a\0"),
      WIDE_BLOCK_CASE("NAME=value\0"),
      WIDE_BLOCK_CASE("A=1\0B=2\0C=\0"),
      WIDE_BLOCK_CASE("X=\u4e2d\u6587\0Y=\u00e9\0"),
  };
  for (const Wide& c : wide) {
    EXPECT_EQ(doubleNulBlockLength(c.block), c.length);
  }
  // The first pair of NULs ends the block; text after it is not counted.
  EXPECT_EQ(doubleNulBlockLength("a\0\0b\0"), 3u);
  EXPECT_EQ(doubleNulBlockLength(L"a\0\0b\0"), 3u);
  EXPECT_EQ(doubleNulBlockLength(static_cast<const char*>(nullptr)), 0u);
  EXPECT_EQ(doubleNulBlockLength(static_cast<const wchar_t*>(nullptr)), 0u);
}

}  // namespace

// Minidumps and their text: the dump kinds and the callback's rules as
// tables; the 5-bit code's edge cases, with every encoded case also written
// for a decoder in Python on the host side (check-minidumps.py); dumps
// written through dbghelp for each kind, through a recording wrapper; kept
// dumps named by the local time below the documents folder, with the folder
// pruned; dump texts of known files, decoded and gunzipped on the host; the
// faults that must leave no dump file open or behind; and a program whose
// crash filter calls all of this, run as a child (minidump_victim.cpp).
#include "crashreport/minidump.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "crashreport/crashrecord.h"
#include "support/failing_heap.h"

namespace {

// Kept with forward slashes; paths for the system go through windowsPath. The case files for the
// host's decoders are written directly into it.
const std::string kFolder = std::string(SV_TESTDATA_DIR) + "/crashreport/minidump";

std::string windowsPath(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

bool exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Expects an absolute path with a drive. Starting at 3 skips the root; each prefix that ends
// before a backslash is then created, so C:\a\b makes C:\a and then C:\a\b. A folder that exists
// already makes its call fail, which is ignored.
void makeFolders(const std::string& path) {
  std::string p = windowsPath(path);
  for (size_t i = 3; i <= p.size(); ++i) {
    if (i == p.size() || p[i] == '\\') CreateDirectoryA(p.substr(0, i).c_str(), nullptr);
  }
}

// Empties a folder of this test (files only, one level).
void clearFolder(const std::string& folder) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
  // A folder that does not exist counts as empty, so a test may clear it before anything has
  // created it.
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      DeleteFileA((folder + "\\" + found.cFileName).c_str());
    }
  } while (FindNextFileA(search, &found));
  FindClose(search);
}

// Sorted because the order of a folder search depends on the file system. For kept dumps, name
// order is also age order, as their stamp starts with the year. A missing folder looks the same as
// an empty one.
std::vector<std::string> filesIn(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(found.cFileName);
  } while (FindNextFileA(search, &found));
  FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

// A file that cannot be opened gives an empty string, just as an empty file does; callers then
// fail on the content they expect.
std::string readFile(const std::string& path) {
  std::string bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return bytes;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
  std::fclose(f);
  return bytes;
}

bool writeFile(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // The close comes first in the condition so that it happens even after a short write. Its result
  // counts too, because buffered bytes may fail to reach the disk only then.
  return std::fclose(f) == 0 && ok;
}

// The generator's sequence is fixed by the C++ standard, so a seed gives the same bytes in every
// run. Tests rely on this when they make the same input twice to compare two encodings.
std::string randomBytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string out(n, 0);
  for (auto& b : out) b = char(gen());
  return out;
}

std::string hexOf(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  // The dash keeps the first field of a case line from being empty.
  return out.empty() ? "-" : out;
}

// An exception as a filter would be handed it, from this thread's context.
struct MadeUpCrash {
  // The pointers lead into this object itself, so it has to outlive the dump call, and a copy
  // would still point at the original. Eip makes this code for 32-bit x86 only.
  explicit MadeUpCrash(DWORD code) {
    RtlCaptureContext(&context);
    record.ExceptionCode = code;
    record.ExceptionAddress = reinterpret_cast<void*>(uintptr_t(context.Eip));
    pointers.ExceptionRecord = &record;
    pointers.ContextRecord = &context;
  }
  EXCEPTION_RECORD record = {};
  CONTEXT context = {};
  EXCEPTION_POINTERS pointers = {};
};

// --- The 5-bit code -------------------------------------------------------------------------

std::string encoded(const std::string& bytes, uint32_t capacity, bool* ok = nullptr) {
  // The buffer is exactly as large as the capacity announced. The result is cut at the position
  // the encoder reached, so a run that stopped early still returns what it wrote, and ok tells the
  // two apart.
  std::vector<char> text(capacity, '#');
  FiveBitOutput out = {text.data(), capacity, 0};
  bool result = encodeFiveBitText(bytes.data(), uint32_t(bytes.size()), out);
  if (ok) *ok = result;
  return std::string(text.data(), out.position);
}

TEST(FiveBitTextTest, TheSpecialCasesOfTheCode) {
  // 40 zero bits are eight groups of value 0, each written as '1'; a run of zeros has no shorter
  // form.
  EXPECT_EQ(encoded(std::string(5, '\0'), 1000), "11111111");
  // The eight one bits split into 11111 = 31, 'Z', and the remaining 111 = 7, '9'. The short last
  // group is not shifted up to five bits, which would have made it 28.
  EXPECT_EQ(encoded("\xFF", 1000), "Z9");
  // Values 8, 21, 22, 25 and 31 in the order of the alphabet.
  EXPECT_EQ(fiveBitChar(0), '1');
  EXPECT_EQ(fiveBitChar(7), '9');
  EXPECT_EQ(fiveBitChar(8), 'A');
  EXPECT_EQ(fiveBitChar(21), 'N');
  EXPECT_EQ(fiveBitChar(22), 'P');
  EXPECT_EQ(fiveBitChar(25), 'T');
  EXPECT_EQ(fiveBitChar(31), 'Z');
  EXPECT_EQ(fiveBitChar(254), '=');
  // 255 is the answer for a value without a character. 32 and 253 are the neighbours of the values
  // that have one.
  EXPECT_EQ(fiveBitChar(32), 255);
  EXPECT_EQ(fiveBitChar(253), 255);
  // Ten digits and 26 letters without 0, 5, O and S leave exactly the 32 characters a five-bit
  // value needs.
  std::string letters;
  for (uint32_t v = 0; v < 32; ++v) letters.push_back(char(fiveBitChar(v)));
  EXPECT_EQ(letters.find_first_of("05OS"), std::string::npos);
}

TEST(FiveBitTextTest, FinalGroupsGiveTwoFourFiveOrSevenCharacters) {
  // Indexed by the number of bytes, entry 0 being unused. The count is 8n/5 rounded up: 3 bytes
  // are 24 bits and need 5 characters, 4 bytes are 32 bits and need 7.
  const size_t expected[] = {0, 2, 4, 5, 7, 8};
  for (size_t n = 1; n <= 5; ++n) {
    EXPECT_EQ(encoded(std::string(n, '\x5A'), 1000).size(), expected[n]) << n;
    // Five more bytes add one whole group of 8 characters and leave the size of the final group as
    // it was.
    EXPECT_EQ(encoded(std::string(5 + n, '\x5A'), 1000).size(), 8 + expected[n]) << n;
  }
}

TEST(FiveBitTextTest, LinesOf80ThenEvery78) {
  // 100 bytes give 160 characters: 80, a line break, 78, a line break, 2.
  std::string text = encoded(randomBytes(100, 3), 1000);
  // 160 characters and two breaks of two bytes each. The second break starts at 80 + 2 + 78 = 160.
  ASSERT_EQ(text.size(), 164u);
  EXPECT_EQ(text.substr(80, 2), "\r\n");
  EXPECT_EQ(text.substr(160, 2), "\r\n");
  EXPECT_EQ(text.find('\r'), 80u);
  EXPECT_EQ(text.find('\r', 81), 160u);
  EXPECT_EQ(text.find('\r', 161), std::string::npos);
  // 81 characters (50 bytes and one more) have the one break after 80.
  std::string short81 = encoded(randomBytes(51, 4), 1000);
  // 51 bytes are ten full groups, 80 characters, and one byte more, 2 characters; with the break
  // that makes 84.
  EXPECT_EQ(short81.size(), 84u);
  EXPECT_EQ(short81.find("\r\n"), 80u);
}

TEST(FiveBitTextTest, StopsWithTheReserveOf128Left) {
  bool ok = true;
  // Room for characters while position + 128 < 140: twelve of them.
  std::string text = encoded(randomBytes(10, 5), 140, &ok);
  EXPECT_FALSE(ok);
  // Ten bytes would need 16 characters, but 140 - 128 leaves room for 12. What was written up to
  // there stays and equals the start of the full text.
  EXPECT_EQ(text.size(), 12u);
  EXPECT_EQ(text, encoded(randomBytes(10, 5), 1000).substr(0, 12));
  // A line break that does not fit is left out.
  std::string edge = encoded(randomBytes(50, 6), 210, &ok);
  EXPECT_TRUE(ok);
  // 50 bytes fill the first line exactly. 210 - 128 = 82 places hold its 80 characters and the
  // break after them, so the run ends at the reserve and still succeeds.
  EXPECT_EQ(edge.size(), 80u + 2);
}

TEST(FiveBitTextTest, RefusesNullBytesNoCountAndNoText) {
  char text[300];
  FiveBitOutput out = {text, sizeof text, 0};
  EXPECT_FALSE(encodeFiveBitText(nullptr, 5, out));
  EXPECT_FALSE(encodeFiveBitText("abc", 0, out));
  FiveBitOutput none = {nullptr, 300, 0};
  EXPECT_FALSE(encodeFiveBitText("abc", 3, none));
  EXPECT_EQ(none.position, 0u);
  // The two refused calls above moved nothing in out, so this character lands at position 0.
  EXPECT_TRUE(appendFiveBitChar(out, 'Q'));
  EXPECT_EQ(out.position, 1u);
  EXPECT_EQ(text[0], 'Q');
}

// Every case also goes to a file that the host's decoder reads back.
TEST(FiveBitTextTest, CasesForTheHostDecoder) {
  makeFolders(kFolder);
  std::string cases;
  // Chosen around the places where the code changes its behaviour: the 5-byte group, the first
  // line break (50 bytes are 80 characters) and the second break near 99 bytes.
  const size_t lengths[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 49, 50, 51, 99, 100, 101, 255,
                            256, 1000, 4099};
  // Every length gets a seed of its own, so the cases differ from each other but stay the same
  // from run to run.
  uint32_t seed = 11;
  for (size_t n : lengths) {
    std::string bytes = randomBytes(n, seed++);
    std::string text = encoded(bytes, 20000);
    // Line breaks within the code are spelled out because each case must stay on one line of the
    // file.
    std::string shown;
    for (char c : text) {
      if (c == '\r') {
        shown += "<CR>";
      } else if (c == '\n') {
        shown += "<LF>";
      } else {
        shown.push_back(c);
      }
    }
    cases += hexOf(bytes) + " " + shown + "\n";
  }
  cases += hexOf(std::string(5, '\0')) + " " + encoded(std::string(5, '\0'), 1000) + "\n";
  cases += hexOf("\xFF") + " " + encoded("\xFF", 1000) + "\n";
  ASSERT_TRUE(writeFile(kFolder + "/fivebit_cases.txt", cases));
}

// --- Modules, kinds and the callback --------------------------------------------------------

TEST(MinidumpModuleTest, FileNameParts) {
  struct Case {
    const wchar_t* path;
    const wchar_t* name;
  };
  const Case cases[] = {
      {L"C:\\windows\\system32\\ntdll.dll", L"ntdll.dll"},
      {L"C:/a/b.dll", L"b.dll"},
      {L"C:\\a/b\\c.exe", L"c.exe"},
      {L"plain.exe", L"plain.exe"},
      {L"C:\\folder\\", L""},
      {L"", L""},
  };
  for (const Case& c : cases) {
    const wchar_t* name = fileNamePart(c.path);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, c.name);
    // The answer points into the path passed in and is no copy. For a path that ends in a
    // separator it points at the terminator, hence the empty name.
    EXPECT_GE(name, c.path);
  }
  EXPECT_EQ(fileNamePart(nullptr), nullptr);
}

TEST(MinidumpModuleTest, OwnOrNtdllModules) {
  // Only the file name of this path counts, and case does not: a copy in another folder is still
  // the program's own module. The .mui row shows that the whole name has to match, not just its
  // beginning.
  const wchar_t* program = L"C:\\Program Files\\Solvira\\svmediacreator.exe";
  struct Case {
    const wchar_t* module;
    bool expected;
  };
  const Case cases[] = {
      {L"C:\\windows\\system32\\NTDLL.DLL", true},
      {L"C:\\windows\\system32\\ntdll.dll", true},
      {L"D:\\copy\\SVMediaCreator.EXE", true},
      {L"svmediacreator.exe", true},
      {L"C:\\windows\\system32\\kernel32.dll", false},
      {L"C:\\windows\\system32\\ntdll.dll.mui", false},
      {L"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isOwnOrNtdllModule(c.module, program), c.expected);
  // A missing module or program path gives false, even where the other one would have matched.
  EXPECT_FALSE(isOwnOrNtdllModule(nullptr, program));
  EXPECT_FALSE(isOwnOrNtdllModule(L"ntdll.dll", nullptr));
}

TEST(MinidumpModuleTest, KindsSelectTheDumpFlags) {
  // MINIDUMP_TYPE values of the Win32 documentation.
  struct Case {
    uint32_t kind;
    uint32_t type;
    bool callback;
  };
  // Kinds are compared as whole values, not as bits: 3 contains the bit of kind 2 and still gets
  // type 0. Only kind 8 goes without the callback.
  const Case cases[] = {
      {2, 0x10 | 0x40, true},
      {4, 0x1 | 0x4 | 0x20 | 0x200, true},
      {8, 0x2 | 0x4 | 0x20, false},
      {0, 0, true},
      {1, 0, true},
      {3, 0, true},
      {16, 0, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(uint32_t(minidumpTypeOfKind(c.kind)), c.type) << c.kind;
    EXPECT_EQ(minidumpKindUsesCallback(c.kind), c.callback) << c.kind;
  }
}

TEST(MinidumpModuleTest, CallbackRules) {
  const wchar_t* program = L"C:\\app\\svmediacreator.exe";
  struct Case {
    uint32_t kind;
    ULONG type;
    const wchar_t* module;
    ULONG flagsIn;
    ULONG flagsOut;
    BOOL answer;
  };
  const ULONG kWriteModule = 0x1, kDataSeg = 0x2, kReferenced = 0x10;
  // Kind 2 takes the module flag away unless the module is referenced by memory: 0x3 becomes 0x2,
  // 0x11 stays. Kind 4 takes the data segment flag from modules other than the program and ntdll:
  // 0x3 becomes 0x1. The other kinds leave the flags alone. The two include callbacks are granted
  // for kinds 2 and 4 and refused for kinds 0 and 1.
  const Case cases[] = {
      {2, ModuleCallback, L"C:\\w\\kernel32.dll", kWriteModule | kDataSeg, kDataSeg, TRUE},
      {2, ModuleCallback, L"C:\\w\\kernel32.dll", kWriteModule | kReferenced,
       kWriteModule | kReferenced, TRUE},
      {4, ModuleCallback, L"C:\\w\\kernel32.dll", kWriteModule | kDataSeg, kWriteModule, TRUE},
      {4, ModuleCallback, L"C:\\w\\ntdll.dll", kWriteModule | kDataSeg, kWriteModule | kDataSeg,
       TRUE},
      {4, ModuleCallback, L"E:\\SVMEDIACREATOR.exe", kWriteModule | kDataSeg,
       kWriteModule | kDataSeg, TRUE},
      {4, ModuleCallback, L"C:\\w\\user32.dll", kWriteModule, kWriteModule, TRUE},
      {8, ModuleCallback, L"C:\\w\\kernel32.dll", kWriteModule, kWriteModule, TRUE},
      {0, ModuleCallback, L"C:\\w\\kernel32.dll", kWriteModule, kWriteModule, TRUE},
      {2, ThreadCallback, nullptr, 0x3, 0x3, TRUE},
      {0, ThreadExCallback, nullptr, 0x3, 0x3, TRUE},
      {2, IncludeThreadCallback, nullptr, 0, 0, TRUE},
      {1, IncludeThreadCallback, nullptr, 0, 0, FALSE},
      {4, IncludeModuleCallback, nullptr, 0, 0, TRUE},
      {0, IncludeModuleCallback, nullptr, 0, 0, FALSE},
      {4, MemoryCallback, nullptr, 0, 0, FALSE},
      {2, CancelCallback, nullptr, 0, 0, FALSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " type " << c.type);
    MinidumpCallbackParam param = {c.kind, program};
    MINIDUMP_CALLBACK_INPUT input = {};
    input.CallbackType = c.type;
    // The system's structure has no const here, though the table's paths are literals. Rows for
    // threads, memory and cancelling leave the path null.
    input.Module.FullPath = const_cast<PWCHAR>(c.module);
    MINIDUMP_CALLBACK_OUTPUT output = {};
    output.ModuleWriteFlags = c.flagsIn;
    EXPECT_EQ(minidumpCallback(&param, &input, &output), c.answer);
    // Checked in every row, so a callback that is not about a module must also leave the flags as
    // they came.
    EXPECT_EQ(output.ModuleWriteFlags, c.flagsOut);
  }
  MinidumpCallbackParam param = {2, program};
  MINIDUMP_CALLBACK_INPUT input = {};
  MINIDUMP_CALLBACK_OUTPUT output = {};
  // Each pointer is left out in turn while the other two are valid, so every one of them needs its
  // own check.
  EXPECT_FALSE(minidumpCallback(nullptr, &input, &output));
  EXPECT_FALSE(minidumpCallback(&param, nullptr, &output));
  EXPECT_FALSE(minidumpCallback(&param, &input, nullptr));
}

// --- Writing dumps through dbghelp -----------------------------------------------------------

// What the recording wrapper saw of one MiniDumpWriteDump call, with every
// module callback's flags before and after the program's callback.
struct ModuleFlags {
  std::wstring module;
  ULONG before, after;
};
// State of a single dump: the test assigns a fresh one before each kind, otherwise calls and
// modules would add up. original keeps the program's own callback so that the wrapper can pass on
// to it.
struct RecordedCall {
  int calls = 0;
  uint32_t type = 0;
  bool exception = false;
  bool callback = false;
  std::vector<ModuleFlags> modules;
  MINIDUMP_CALLBACK_INFORMATION original = {};
};
// Shared through a static because the writer is a plain function without a context argument, and
// the callback's parameter is already taken by the program's own data.
RecordedCall& recorded() {
  static RecordedCall call;
  return call;
}

BOOL CALLBACK recordingCallback(void* param, const PMINIDUMP_CALLBACK_INPUT input,
                                PMINIDUMP_CALLBACK_OUTPUT output) {
  RecordedCall& r = recorded();
  // Read before the call, as the program's callback changes the flags in place.
  ULONG before = output->ModuleWriteFlags;
  // param is still the program's own, since recordingWriter hands over the original CallbackParam
  // unchanged.
  BOOL answer = r.original.CallbackRoutine(param, input, output);
  if (input->CallbackType == ModuleCallback) {
    r.modules.push_back({input->Module.FullPath ? input->Module.FullPath : L"", before,
                         output->ModuleWriteFlags});
  }
  return answer;
}

BOOL WINAPI recordingWriter(HANDLE process, DWORD pid, HANDLE file, MINIDUMP_TYPE type,
                            PMINIDUMP_EXCEPTION_INFORMATION exception,
                            PMINIDUMP_USER_STREAM_INFORMATION streams,
                            PMINIDUMP_CALLBACK_INFORMATION callback) {
  RecordedCall& r = recorded();
  ++r.calls;
  r.type = type;
  r.exception = exception != nullptr;
  r.callback = callback != nullptr;
  MINIDUMP_CALLBACK_INFORMATION ours = {};
  if (callback != nullptr) {
    r.original = *callback;
    ours = {recordingCallback, callback->CallbackParam};
  }
  // Calls dbghelp's function from the API table and not the exchanged writer, which is this
  // wrapper. Without a callback null is passed on, so the system sees the same kind of call. ours
  // may live on the stack, as the call returns only after the last callback.
  return getMiniDumpApi().MiniDumpWriteDump(process, pid, file, type, exception, streams,
                                            callback ? &ours : nullptr);
}

// Puts the previous writer back when the scope ends, also when an assertion leaves the test early,
// so no later test writes through a fake.
class WriterSwap {
 public:
  explicit WriterSwap(MiniDumpWriteDumpFunction f) : previous_(setMiniDumpWriteFunction(f)) {}
  ~WriterSwap() { setMiniDumpWriteFunction(previous_); }

 private:
  MiniDumpWriteDumpFunction previous_;
};

std::wstring ownPath() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return path;
}

TEST(MinidumpWriteTest, EveryKindIsWrittenAndReportsWhatWineDoes) {
  ASSERT_TRUE(preloadMiniDumpApi());
  makeFolders(kFolder + "/kinds");
  MadeUpCrash crash(0xE0000042);
  std::wstring program = ownPath();
  WriterSwap swap(recordingWriter);
  for (uint32_t kind : {2u, 4u, 8u, 0u}) {
    SCOPED_TRACE(kind);
    // Without the reset the count below would include the kinds already written, and the module
    // list of kind 4 would still be there for kind 8.
    recorded() = RecordedCall();
    std::string path = windowsPath(kFolder + "/kinds/kind" + std::to_string(kind) + ".dmp");
    ASSERT_TRUE(writeMinidump(path.c_str(), kind, GetCurrentProcessId(), program.c_str(),
                              &crash.pointers));
    EXPECT_EQ(recorded().calls, 1);
    EXPECT_EQ(recorded().type, uint32_t(minidumpTypeOfKind(kind)));
    EXPECT_TRUE(recorded().exception);
    EXPECT_EQ(recorded().callback, kind != 8);
    std::string bytes = readFile(path);
    // A minidump header takes 32 bytes; a shorter file could not even hold that.
    ASSERT_GE(bytes.size(), 32u);
    EXPECT_EQ(bytes.substr(0, 4), "MDMP");
    // A full-memory dump is the size of the process: measured, not kept.
    if (kind == 8) DeleteFileA(path.c_str());
    int referenced = 0, dataSegs = 0, dataSegsKept = 0;
    for (const ModuleFlags& m : recorded().modules) {
      if (m.before & ModuleReferencedByMemory) ++referenced;
      if (m.before & ModuleWriteDataSeg) ++dataSegs;
      if (m.after & ModuleWriteDataSeg) ++dataSegsKept;
      // The rules of CallbackRules again, now on flags the system itself offers. They are
      // conditional because that offer may differ from system to system; the counts printed below
      // show how often each condition applied.
      if (kind == 2 && !(m.before & ModuleReferencedByMemory)) {
        EXPECT_EQ(m.after & ModuleWriteModule, 0u);
      }
      if (kind == 4 && (m.before & ModuleWriteDataSeg)) {
        EXPECT_EQ((m.after & ModuleWriteDataSeg) != 0,
                  isOwnOrNtdllModule(m.module.c_str(), program.c_str()));
      }
    }
    if (kind == 8) {
      // Kind 8 is written without a callback, so the recorder cannot have seen a module.
      EXPECT_TRUE(recorded().modules.empty());
    }
    // Measured facts for the record: the dump's size and the module flags
    // the system offered.
    std::printf("kind %u: %u bytes, %u module callbacks, %d with ModuleReferencedByMemory, "
                "%d offered data segments, %d kept them\n",
                unsigned(kind), unsigned(bytes.size()), unsigned(recorded().modules.size()),
                referenced, dataSegs, dataSegsKept);
  }
}

BOOL WINAPI refusingWriter(HANDLE, DWORD, HANDLE file, MINIDUMP_TYPE,
                           PMINIDUMP_EXCEPTION_INFORMATION, PMINIDUMP_USER_STREAM_INFORMATION,
                           PMINIDUMP_CALLBACK_INFORMATION) {
  DWORD written;
  // Leaves 12 bytes in the file before failing, so that there is a partial dump to be removed.
  WriteFile(file, "MDMP partial", 12, &written, nullptr);
  return FALSE;
}

// Writes some of the process's memory into the file, then faults, as a
// damaged process may make dbghelp do.
BOOL WINAPI faultingWriter(HANDLE, DWORD, HANDLE file, MINIDUMP_TYPE,
                           PMINIDUMP_EXCEPTION_INFORMATION, PMINIDUMP_USER_STREAM_INFORMATION,
                           PMINIDUMP_CALLBACK_INFORMATION) {
  DWORD written;
  WriteFile(file, "MDMP secret process memory", 26, &written, nullptr);
  // A store to address 0x20 lies in the first page, which is never mapped, and raises an access
  // violation. Written as assembly so that the compiler can neither drop it nor reason about an
  // invalid pointer.
  asm volatile("movl $1, 0x20" ::: "memory");
  return TRUE;
}

TEST(MinidumpWriteTest, AFailedOrFaultingDumpLeavesNoFile) {
  makeFolders(kFolder + "/failed");
  std::string path = windowsPath(kFolder + "/failed/dump.dmp");
  std::wstring program = ownPath();
  MadeUpCrash crash(0xE0000043);
  {
    // Each fake writer has its own scope, so the real one is back before the next is put in.
    WriterSwap swap(refusingWriter);
    EXPECT_FALSE(writeMinidump(path.c_str(), 2, GetCurrentProcessId(), program.c_str(),
                               &crash.pointers));
    EXPECT_FALSE(exists(path));
  }
  {
    WriterSwap swap(faultingWriter);
    // Getting false here at all means that the fault was handled within writeMinidump; otherwise
    // it would have ended the test program.
    EXPECT_FALSE(writeMinidump(path.c_str(), 4, GetCurrentProcessId(), program.c_str(),
                               &crash.pointers));
    // Deleted, so its handle was closed: the file was opened without sharing.
    EXPECT_FALSE(exists(path));
  }
}

TEST(MinidumpWriteTest, RefusedArguments) {
  std::wstring program = ownPath();
  std::string path = windowsPath(kFolder + "/failed/never.dmp");
  EXPECT_FALSE(writeMinidump("", 2, GetCurrentProcessId(), program.c_str(), nullptr));
  EXPECT_FALSE(writeMinidump(nullptr, 2, GetCurrentProcessId(), program.c_str(), nullptr));
  EXPECT_FALSE(writeMinidump(path.c_str(), 2, GetCurrentProcessId(), nullptr, nullptr));
  // The folder of the path has to exist: it is not created on the way, and the call fails.
  std::string missing = windowsPath(kFolder + "/no such folder/dump.dmp");
  EXPECT_FALSE(writeMinidump(missing.c_str(), 2, GetCurrentProcessId(), program.c_str(),
                             nullptr));
  EXPECT_FALSE(exists(path));
}

// --- Kept and temporary dumps ---------------------------------------------------------------

class CrashMinidumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(createCrashRecord());
    record_ = getCrashRecord();
    ASSERT_NE(record_, nullptr);
    // The settings are global, so they are saved here and put back in TearDown for the tests that
    // follow.
    saved_ = crashSettings;
    documents_ = windowsPath(kFolder + "/documents");
    temp_ = windowsPath(kFolder + "/temp");
    makeFolders(documents_);
    makeFolders(temp_);
    clearFolder(temp_);
    copyTextLimited(record_->documentsFolder, documents_.c_str(), kCrashPathCapacity,
                    kCrashPathCapacity);
    // The temporary folder is stored with its trailing backslash, the documents folder without
    // one, because the crash folder setting starts and ends with a slash of its own.
    copyTextLimited(record_->tempFolder, (temp_ + "\\").c_str(), kCrashPathCapacity,
                    kCrashPathCapacity);
    copyTextLimited(crashSettings.crashFolder, "/QFSW/Test App/Crashes/",
                    sizeof crashSettings.crashFolder, 128);
  }
  void TearDown() override {
    crashSettings = saved_;
    destroyCrashHeap();
  }

  // The same folder that the documents path and the crash folder setting give together, spelled
  // with backslashes and without a separator at the end.
  std::string crashes() const { return documents_ + "\\QFSW\\Test App\\Crashes"; }

  CrashRecord* record_ = nullptr;
  CrashReporterSettings saved_;
  std::string documents_, temp_;
};

// The local time as the system tells it, as the kept dump's name spells it.
std::string localStamp(const SYSTEMTIME& t) {
  // Every field is padded to a fixed width and the largest unit comes first, so comparing two
  // stamps as text compares their times.
  char text[32];
  std::snprintf(text, sizeof text, "%04u%02u%02u_%02u%02u%02u", t.wYear, t.wMonth, t.wDay,
                t.wHour, t.wMinute, t.wSecond);
  return text;
}

TEST_F(CrashMinidumpTest, KeptDumpBelowTheDocumentsFolderNamedByTheLocalTime) {
  clearFolder(crashes());
  MadeUpCrash crash(0xE0000044);
  // Starts with a content that must be replaced by the dump's path.
  char path[512] = "stale";
  SYSTEMTIME before, after;
  GetLocalTime(&before);
  ASSERT_TRUE(createCrashMinidump(&crash.pointers, 4, true, path, sizeof path));
  GetLocalTime(&after);
  std::string p = path;
  // The path joins the documents folder and the setting as they are, so backslashes and forward
  // slashes stand side by side.
  std::string folder = documents_ + "/QFSW/Test App/Crashes/";
  ASSERT_EQ(p.substr(0, folder.size()), folder);
  std::string name = p.substr(folder.size());
  // 9 characters for minidump_, 15 for the stamp (8 digits, an underscore, 6 digits) and 4 for
  // .dmp.
  ASSERT_EQ(name.size(), 28u) << name;
  EXPECT_EQ(name.substr(0, 9), "minidump_");
  EXPECT_EQ(name.substr(24), ".dmp");
  std::string stamp = name.substr(9, 15);
  // The second may change while the dump is made, so the stamp may match the time read before or
  // the one read after.
  EXPECT_TRUE(stamp == localStamp(before) || stamp == localStamp(after))
      << stamp << " not between " << localStamp(before) << " and " << localStamp(after);
  EXPECT_EQ(readFile(p).substr(0, 4), "MDMP");
  EXPECT_EQ(filesIn(crashes()), std::vector<std::string>({name}));
}

TEST(KeptMinidumpNameTest, ZeroPaddedFieldsOfTheLocalTime) {
  CADateTime t;
  t.year = 2024;
  t.month = 5;
  t.day = 20;
  t.hour = 9;
  t.minute = 30;
  t.second = 5;
  char name[64];
  ASSERT_TRUE(formatKeptMinidumpName(t, name, sizeof name));
  EXPECT_STREQ(name, "minidump_20240520_093005.dmp");
  // A year of three digits shows the padding to four, which keeps the length at 28 and the names
  // in order of time.
  t.year = 987;
  t.month = 12;
  t.day = 1;
  t.hour = 23;
  t.minute = 0;
  t.second = 59;
  ASSERT_TRUE(formatKeptMinidumpName(t, name, sizeof name));
  EXPECT_STREQ(name, "minidump_09871201_230059.dmp");
  // The name has 28 characters and needs 29 with its terminator; one byte less is refused instead
  // of cutting the name.
  EXPECT_FALSE(formatKeptMinidumpName(t, name, 28));
  EXPECT_TRUE(formatKeptMinidumpName(t, name, 29));
  EXPECT_FALSE(formatKeptMinidumpName(t, nullptr, 29));
}

TEST_F(CrashMinidumpTest, KeptDumpsStayAtTheNewestTen) {
  makeFolders(crashes());
  clearFolder(crashes());
  // Eleven older dumps and two files of other names.
  for (int i = 0; i < 11; ++i) {
    // i / 10 moves the last file to the next day: 0 to 9 give 20240520_093000 to 093009, and 10
    // gives 20240521_093010. All eleven are older than the dump made below.
    char name[40];
    std::snprintf(name, sizeof name, "minidump_2024052%d_0930%02d.dmp", i / 10, i);
    ASSERT_TRUE(writeFile(crashes() + "\\" + name, "old"));
  }
  // Has the right start and ending but no stamp, so it must neither be counted nor deleted.
  ASSERT_TRUE(writeFile(crashes() + "\\minidump_notes.dmp", "keep"));
  ASSERT_TRUE(writeFile(crashes() + "\\readme.txt", "keep"));
  MadeUpCrash crash(0xE0000045);
  char path[512];
  ASSERT_TRUE(createCrashMinidump(&crash.pointers, 2, true, path, sizeof path));
  std::vector<std::string> left = filesIn(crashes());
  std::vector<std::string> dumps;
  for (const auto& n : left) {
    if (n.size() == 28 && n.substr(0, 9) == "minidump_") dumps.push_back(n);
  }
  // Eleven old dumps and the new one make twelve, and ten stay. Those ending in 00 and 01 go, so
  // 02 is now the first.
  ASSERT_EQ(dumps.size(), 10u);
  // The two oldest went; the new one is the last by name.
  EXPECT_EQ(dumps.front(), "minidump_20240520_093002.dmp");
  EXPECT_EQ(crashes() + "\\" + dumps.back(), windowsPath(path));
  EXPECT_TRUE(exists(crashes() + "\\minidump_notes.dmp"));
  EXPECT_TRUE(exists(crashes() + "\\readme.txt"));
  // Ten dumps cut to three are seven deletions, which is the answer. The three left and the two
  // files of other names make the five counted next.
  EXPECT_EQ(pruneKeptMinidumps((crashes() + "\\").c_str(), 3), 7u);
  EXPECT_EQ(filesIn(crashes()).size(), 5u);
}

TEST_F(CrashMinidumpTest, TemporaryDumpInTheTemporaryFolder) {
  MadeUpCrash crash(0xE0000046);
  char path[512];
  ASSERT_TRUE(createCrashMinidump(&crash.pointers, 2, false, path, sizeof path));
  std::string p = path;
  EXPECT_EQ(p.substr(0, temp_.size() + 1), temp_ + "\\");
  EXPECT_EQ(p.substr(p.size() - 4), ".tmp");
  EXPECT_EQ(readFile(p).substr(0, 4), "MDMP");
  // The delete succeeds only once the dump's handle is closed, and it leaves the folder empty for
  // other tests.
  EXPECT_TRUE(DeleteFileA(path));
}

TEST_F(CrashMinidumpTest, RefusedRequestsLeaveAnEmptyPath) {
  MadeUpCrash crash(0xE0000047);
  // Not empty beforehand, so the check shows that a refused call clears the path.
  char path[512] = "x";
  EXPECT_FALSE(createCrashMinidump(nullptr, 2, false, path, sizeof path));
  EXPECT_STREQ(path, "");
  EXPECT_FALSE(createCrashMinidump(&crash.pointers, 2, false, nullptr, 512));
  EXPECT_FALSE(createCrashMinidump(&crash.pointers, 2, false, path, 0));
  // Only a kept dump needs the crash folder and the documents folder; a temporary one needs just
  // the temporary folder, which is emptied last.
  crashSettings.crashFolder[0] = 0;
  EXPECT_FALSE(createCrashMinidump(&crash.pointers, 4, true, path, sizeof path));
  EXPECT_STREQ(path, "");
  copyTextLimited(crashSettings.crashFolder, "/QFSW/", 128, 128);
  record_->documentsFolder[0] = 0;
  EXPECT_FALSE(createCrashMinidump(&crash.pointers, 4, true, path, sizeof path));
  record_->tempFolder[0] = 0;
  EXPECT_FALSE(createCrashMinidump(&crash.pointers, 2, false, path, sizeof path));
  EXPECT_STREQ(path, "");
  // A path that does not fit the buffer is refused whole.
  copyTextLimited(record_->documentsFolder, documents_.c_str(), kCrashPathCapacity,
                  kCrashPathCapacity);
  // The 28 characters of the name alone take up most of the 40 bytes, so the full path cannot fit.
  EXPECT_FALSE(createCrashMinidump(&crash.pointers, 4, true, path, 40));
}

// --- The dump text --------------------------------------------------------------------------

class DumpTextTest : public CrashMinidumpTest {
 protected:
  // A temporary "dump" of the given bytes, named in the record.
  void useDump(const std::string& name, const std::string& bytes) {
    std::string path = temp_ + "\\" + name;
    ASSERT_TRUE(writeFile(path, bytes));
    // appendMinidumpText takes no path from its caller; it finds the dump through this field of
    // the record.
    copyTextLimited(record_->tempDumpPath, path.c_str(), kCrashPathCapacity, kCrashPathCapacity);
    // One gzip member per writer: a fresh one for every text.
    initCrashRecord(record_);
  }
};

TEST_F(DumpTextTest, WholeDumpsBetweenTheMarkersForTheHostDecoder) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::string wordy;
  while (wordy.size() < 150000) wordy += "minidump stream directory thread list module list ";
  // 21845 and 21846 bytes lie on either side of what the case names call one read. The repeated
  // words compress well, while random bytes hardly do and give a long text with many line breaks.
  const Case cases[] = {
      {"one-byte", std::string(1, '\x7F')},
      {"five-zeros", std::string(5, '\0')},
      {"read-size", randomBytes(21845, 7)},
      {"two-reads", randomBytes(21846, 8)},
      {"wordy", wordy},
      {"random", randomBytes(100000, 9)},
  };
  std::string index;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    useDump(std::string(c.name) + ".dmp", c.bytes);
    const char head[] = "report text before the dump\r\n";
    std::strcpy(record_->reportText, head);
    size_t length = std::strlen(head);
    // The room passed is what the report block has left after the text already in it.
    ASSERT_TRUE(appendMinidumpText(record_->reportText + length,
                                   kCrashReportBlockSize - uint32_t(length)));
    std::string text = record_->reportText;
    EXPECT_EQ(text.substr(0, length), head);
    // The opening marker with its line breaks is 29 characters long, the closing one 27. The
    // closing one being last also shows that the text ends with a terminator right behind it.
    EXPECT_EQ(text.substr(length, 29), "\r\n[Begin of crash minidump]\r\n");
    EXPECT_EQ(text.substr(text.size() - 27), "\r\n[End of crash minidump]\r\n");
    // The host decodes the report and compares the result with the .bytes file of the same name.
    ASSERT_TRUE(writeFile(kFolder + "/" + c.name + ".report", text));
    ASSERT_TRUE(writeFile(kFolder + "/" + c.name + ".bytes", c.bytes));
    index += std::string(c.name) + "\n";
  }
  // Written after the loop, so the list names only cases whose two files are complete.
  ASSERT_TRUE(writeFile(kFolder + "/dumptext_cases.txt", index));
}

TEST_F(DumpTextTest, ADumpLargerThanTheRoomLeavesNoText) {
  // Random bytes do not shrink under gzip, and the code makes 8 characters of 5 bytes: about
  // 320000 characters for a room of 100000.
  useDump("large.dmp", randomBytes(200000, 10));
  std::memset(record_->reportText, 'r', 64);
  record_->reportText[64] = 0;
  EXPECT_FALSE(appendMinidumpText(record_->reportText + 64, 100000));
  // The terminator is back at position 64, so the report ends where it did before and not in half
  // a dump.
  EXPECT_EQ(std::string(record_->reportText), std::string(64, 'r'));
  // The file is closed: it can go.
  EXPECT_TRUE(DeleteFileA(record_->tempDumpPath));
}

TEST_F(DumpTextTest, RefusedWithoutDumpFileRoomOrPosition) {
  record_->tempDumpPath[0] = 0;
  EXPECT_FALSE(appendMinidumpText(record_->reportText, 100000));
  useDump("empty.dmp", "");
  EXPECT_FALSE(appendMinidumpText(record_->reportText, 100000));
  useDump("small.dmp", "MDMP");
  // A room of 256 is refused even for a dump of four bytes, while the 257 + 200 = 457 below are
  // enough for it.
  EXPECT_FALSE(appendMinidumpText(record_->reportText, 256));
  EXPECT_FALSE(appendMinidumpText(nullptr, 100000));
  EXPECT_TRUE(appendMinidumpText(record_->reportText, 257 + 200));
  EXPECT_TRUE(DeleteFileA(record_->tempDumpPath));
}

// The kept dump, the temporary dump and its text with every allocation of
// the runtime heap failing: none is even asked for.
TEST_F(DumpTextTest, TheCrashPathTakesNothingFromTheRuntimeHeap) {
  MadeUpCrash crash(0xE0000048);
  char kept[512];
  bool keptOk = false, tempOk = false, textOk = false;
  std::strcpy(record_->reportText, "report\r\n");
  failing_heap::HeapFaults faults;
  // Far more failures than there could be calls, so every request to the runtime heap inside
  // underHeap would fail.
  faults.failMallocs = 1000000;
  faults.failReallocs = 1000000;
  failing_heap::HeapStats stats = failing_heap::underHeap(faults, [&] {
    // The lambda uses only plain arrays and flags made beforehand and checks nothing itself, since
    // a string or a test message could allocate and spoil the counts.
    keptOk = createCrashMinidump(&crash.pointers, 4, true, kept, sizeof kept);
    tempOk = createCrashMinidump(&crash.pointers, 2, false, record_->tempDumpPath,
                                 kCrashPathCapacity);
    // The 8 steps over the "report\r\n" copied in above.
    if (tempOk) textOk = appendMinidumpText(record_->reportText + 8, 100000);
  });
  EXPECT_TRUE(keptOk);
  EXPECT_TRUE(tempOk);
  EXPECT_TRUE(textOk);
  // Zero calls say more than the three successes: a failed allocation followed by some way round
  // it would show here.
  EXPECT_EQ(stats.mallocCalls, 0u);
  EXPECT_EQ(stats.callocCalls, 0u);
  EXPECT_EQ(stats.reallocCalls, 0u);
  EXPECT_TRUE(DeleteFileA(record_->tempDumpPath));
}

// Two pages: the first writable, the second read-only, so that a text
// running into the second faults.
struct HalfWritable {
  HalfWritable() {
    base = static_cast<char*>(
        VirtualAlloc(nullptr, 2 * 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    DWORD old;
    // The call needs a place for the old protection and fails without one, even though the value
    // is not used.
    if (base) VirtualProtect(base + 4096, 4096, PAGE_READONLY, &old);
  }
  ~HalfWritable() {
    if (base) VirtualFree(base, 0, MEM_RELEASE);
  }
  char* base = nullptr;
};

TEST_F(DumpTextTest, AFaultWhileWritingTheTextClosesTheFileAndRemovesTheText) {
  HalfWritable pages;
  ASSERT_NE(pages.base, nullptr);
  // The bytes would make about 48000 characters, but only 4096 - 100 = 3996 can be written before
  // the read-only page begins.
  useDump("fault.dmp", randomBytes(30000, 12));
  std::memset(pages.base, 'r', 100);
  // The room claims far more than the writable page holds.
  EXPECT_FALSE(appendMinidumpText(pages.base + 100, 100000));
  // The text already written is cut off at its start, and the 100 characters before it stay
  // untouched.
  EXPECT_EQ(pages.base[100], 0);
  EXPECT_EQ(std::string(pages.base, 100), std::string(100, 'r'));
  // Opened without delete sharing: the delete proves the handle is closed.
  EXPECT_TRUE(DeleteFileA(record_->tempDumpPath));
  // A position that cannot be written at all faults at once.
  useDump("fault2.dmp", randomBytes(3000, 13));
  // Here the very first character faults, and so would a terminator at this place; the call must
  // still return false with the file closed.
  EXPECT_FALSE(appendMinidumpText(pages.base + 4096, 100000));
  EXPECT_TRUE(DeleteFileA(record_->tempDumpPath));
}

// --- A crashing program ---------------------------------------------------------------------

struct VictimRun {
  // Only means something when started is true; a program that could not be started leaves it at 0.
  DWORD exitCode = 0;
  bool started = false;
};

VictimRun runVictim(const std::string& mode, const std::string& folder) {
  VictimRun run;
  std::string program = std::string(SV_MINIDUMP_VICTIM);
  std::string line = "\"" + program + "\" " + mode + " \"" + folder + "\"";
  // CreateProcess takes its command line as a writable buffer, so the string is copied with its
  // terminator. The quotes around both paths keep spaces from splitting them.
  std::vector<char> buffer(line.begin(), line.end());
  buffer.push_back(0);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(program.c_str(), buffer.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &process)) {
    return run;
  }
  run.started = true;
  // After two minutes the wait gives up. The exit code then read is that of a running process,
  // 259, so the caller's check of the code fails instead of hanging.
  WaitForSingleObject(process.hProcess, 120000);
  GetExitCodeProcess(process.hProcess, &run.exitCode);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return run;
}

// The stream types of a minidump's directory.
std::vector<uint32_t> streamTypes(const std::string& dump) {
  std::vector<uint32_t> types;
  // Reads four bytes with the lowest first. A position beyond the end gives 0, so a cut-off dump
  // leads to a short or empty list and not to a read outside the string.
  auto u32 = [&](size_t at) {
    return at + 4 <= dump.size() ? uint32_t(uint8_t(dump[at]) | uint8_t(dump[at + 1]) << 8 |
                                            uint8_t(dump[at + 2]) << 16 |
                                            uint32_t(uint8_t(dump[at + 3])) << 24)
                                 : 0u;
  };
  // The header holds the number of streams at offset 8 and the offset of the directory at 12. Each
  // directory entry takes 12 bytes and begins with its type.
  uint32_t count = u32(8), directory = u32(12);
  for (uint32_t i = 0; i < count && directory + 12 * i + 12 <= dump.size(); ++i) {
    types.push_back(u32(directory + 12 * i));
  }
  return types;
}

TEST(MinidumpWriteTest, AnotherProcessIsDumpedWithoutTheCallersException) {
  std::string folder = windowsPath(kFolder + "/other");
  makeFolders(folder);
  std::string program = std::string(SV_MINIDUMP_VICTIM);
  std::string line = "\"" + program + "\" wait \"" + folder + "\"";
  std::vector<char> buffer(line.begin(), line.end());
  buffer.push_back(0);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  ASSERT_TRUE(CreateProcessA(program.c_str(), buffer.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             nullptr, &startup, &process));
  // Gives the child time to start and load its modules before it is dumped.
  Sleep(1000);
  MadeUpCrash crash(0xE0000049);
  std::string path = folder + "\\other.dmp";
  std::wstring own = ownPath();
  // The process id is the child's, while the exception pointers are addresses in this process and
  // mean nothing in the child.
  bool written = writeMinidump(path.c_str(), 4, process.dwProcessId, own.c_str(),
                               &crash.pointers);
  // Ended before any check of the result, so a failed assertion does not leave the waiting child
  // behind.
  TerminateProcess(process.hProcess, 0);
  WaitForSingleObject(process.hProcess, 10000);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  ASSERT_TRUE(written);
  std::string dump = readFile(path);
  ASSERT_EQ(dump.substr(0, 4), "MDMP");
  std::vector<uint32_t> types = streamTypes(dump);
  EXPECT_NE(std::find(types.begin(), types.end(), 4u), types.end()) << "a module list";
  // The exception pointers are this process's: another process's dump has
  // no exception stream.
  EXPECT_EQ(std::find(types.begin(), types.end(), 6u), types.end());
  // This process's own dump with the same pointers has one.
  std::string ownDump = folder + "\\own.dmp";
  // The control for the check above: it shows that the pointers do give an exception stream when
  // the process fits.
  ASSERT_TRUE(writeMinidump(ownDump.c_str(), 4, GetCurrentProcessId(), own.c_str(),
                            &crash.pointers));
  types = streamTypes(readFile(ownDump));
  EXPECT_NE(std::find(types.begin(), types.end(), 6u), types.end());
  DeleteFileA(path.c_str());
  DeleteFileA(ownDump.c_str());
}

TEST(CrashingProgramTest, TheFilterWritesBothDumpsAndTheText) {
  for (const char* mode : {"access", "raise"}) {
    SCOPED_TRACE(mode);
    std::string folder = windowsPath(kFolder + "/victim-" + mode);
    makeFolders(folder + "\\temp");
    // clearFolder does not go into subfolders, so the temporary folder needs a call of its own.
    clearFolder(folder);
    clearFolder(folder + "\\temp");
    SYSTEMTIME before, after;
    GetLocalTime(&before);
    VictimRun run = runVictim(mode, folder);
    GetLocalTime(&after);
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exitCode, 1067u);
    // No temporary dump is left in the temporary folder.
    EXPECT_TRUE(filesIn(folder + "\\temp").empty());
    std::string info = readFile(folder + "\\info.txt");
    ASSERT_FALSE(info.empty());
    // The kept dump's name, as the filter wrote it down.
    size_t at = info.find("minidump_");
    ASSERT_NE(at, std::string::npos) << info;
    std::string stamp = info.substr(at + 9, 15);
    // A range is needed here, as the child's whole run lies between the two readings and may take
    // several seconds.
    EXPECT_TRUE(stamp >= localStamp(before) && stamp <= localStamp(after))
        << stamp << " not between " << localStamp(before) << " and " << localStamp(after);
  }
}

}  // namespace

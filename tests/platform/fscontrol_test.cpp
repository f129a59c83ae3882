/*
 * Runs the file-system control calls against scratch files and checks both what they return and
 * what they ask of the system. A ScriptedDevices object swaps the device-call table for the length
 * of a test, so opens reach the real system while chosen control codes get a prepared answer. The
 * replaced functions find their script through a global pointer and log each open and scripted
 * control there, and the test reads that log after the call. The thread-cancelling tests use a
 * second script of the same kind, then real threads and a real pipe. Both scripts are global, so
 * these tests cannot run in parallel within one process.
 */
#include "platform/fscontrol.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/devicecalls.h"
#include "platform/scratch_folder.h"
#include "support/failing_heap.h"

namespace {

// --- A scripted device-call table -------------------------------------------------------
//
// Opens go to the real system (the tests open scratch files) and are
// recorded; the controls a test scripts are answered from the script and
// recorded, every other control goes to the real system.

struct OpenRecord {
  // Opens by 8-bit path are stored widened, so one expected path serves both overloads of a call.
  std::wstring path;
  DWORD access;
  DWORD attributes;
  // Kept for comparison only. The call under test may have closed it by the time a test looks, and
  // after a failed open it is INVALID_HANDLE_VALUE.
  HANDLE handle;
};

struct ControlRecord {
  HANDLE device;
  DWORD code;
  // A copy, because the caller's input buffer need not outlive the call.
  std::vector<uint8_t> input;
  DWORD outputSize;
  // Tells whether the output was all zero when the call came in, before the scripted answer was
  // copied over it.
  bool outputZeroed;
};

// The answer and the error are independent: the answer is delivered even when error is not 0. That
// is how a case imitates ERROR_MORE_DATA, where the system fails the call but still fills the
// buffer.
struct DeviceScript {
  std::vector<DWORD> scriptedCodes;
  std::vector<uint8_t> answer;  // copied to the start of the output
  DWORD error = 0;              // 0: success
  std::vector<OpenRecord> opens;
  std::vector<ControlRecord> controls;
};

// The replaced functions must keep the system's signatures and so have no parameter for a context.
// They use this pointer without a check, so it has to be set for as long as the scripted table is
// installed.
DeviceScript* script = nullptr;

std::wstring widen(const char* text) {
  wchar_t buffer[1024];
  // The length -1 makes the conversion include the terminating null, so the buffer can be read as
  // a C string. Text that fails to convert or needs more than 1024 characters gives an empty
  // string.
  const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, buffer, 1024);
  return n > 0 ? std::wstring(buffer) : std::wstring();
}

HANDLE WINAPI scriptedCreateFileW(LPCWSTR path, DWORD access, DWORD sharing,
                                  LPSECURITY_ATTRIBUTES security, DWORD disposition,
                                  DWORD attributes, HANDLE templateFile) {
  HANDLE handle = realDeviceCalls().CreateFileW(path, access, sharing, security, disposition,
                                                attributes, templateFile);
  // Saved and put back around the logging, because push_back may allocate and change the thread's
  // last error, which the code under test reads after a failed open.
  const DWORD error = GetLastError();
  script->opens.push_back({path ? path : L"", access, attributes, handle});
  SetLastError(error);
  return handle;
}

HANDLE WINAPI scriptedCreateFileA(LPCSTR path, DWORD access, DWORD sharing,
                                  LPSECURITY_ATTRIBUTES security, DWORD disposition,
                                  DWORD attributes, HANDLE templateFile) {
  HANDLE handle = realDeviceCalls().CreateFileA(path, access, sharing, security, disposition,
                                                attributes, templateFile);
  const DWORD error = GetLastError();
  script->opens.push_back({path ? widen(path) : L"", access, attributes, handle});
  SetLastError(error);
  return handle;
}

BOOL WINAPI scriptedDeviceIoControl(HANDLE device, DWORD code, LPVOID input, DWORD inputSize,
                                    LPVOID output, DWORD outputSize, LPDWORD returned,
                                    LPOVERLAPPED overlapped) {
  bool scripted = false;
  for (DWORD each : script->scriptedCodes) scripted = scripted || each == code;
  if (!scripted) {
    return realDeviceCalls().DeviceIoControl(device, code, input, inputSize, output, outputSize,
                                             returned, overlapped);
  }
  // The flag starts as true and one nonzero byte clears it, so a call without an output buffer
  // counts as zeroed.
  ControlRecord record{device, code, {}, outputSize, true};
  const uint8_t* in = static_cast<const uint8_t*>(input);
  if (in != nullptr) record.input.assign(in, in + inputSize);
  uint8_t* out = static_cast<uint8_t*>(output);
  // This scan has to come before the memcpy below, or it would judge the scripted answer and not
  // the caller's buffer.
  for (DWORD i = 0; out != nullptr && i < outputSize; ++i) {
    record.outputZeroed = record.outputZeroed && out[i] == 0;
  }
  script->controls.push_back(record);
  // The answer is cut to the caller's buffer and is empty when there is none, so a script longer
  // than the output cannot write past it.
  const DWORD copied =
      static_cast<DWORD>(std::min<size_t>(script->answer.size(), out ? outputSize : 0));
  if (copied > 0) memcpy(out, script->answer.data(), copied);
  if (returned != nullptr) *returned = copied;
  // Set last so that nothing above can disturb it. The return value follows from the same field,
  // so the result and the last error cannot contradict each other.
  SetLastError(script->error);
  return script->error == 0;
}

// Installs the scripted table for one test and restores the real calls.
class ScriptedDevices {
 public:
  explicit ScriptedDevices(std::vector<DWORD> codes) {
    script_.scriptedCodes = std::move(codes);
    // The pointer is set before the table is installed, as the replaced functions would otherwise
    // run without a script. The destructor goes the other way round.
    script = &script_;
    // Starting from the real table keeps every entry that is not replaced below working as usual.
    DeviceCalls table = realDeviceCalls();
    table.CreateFileW = scriptedCreateFileW;
    table.CreateFileA = scriptedCreateFileA;
    table.DeviceIoControl = scriptedDeviceIoControl;
    setDeviceCalls(&table);
  }
  ~ScriptedDevices() {
    setDeviceCalls(nullptr);
    script = nullptr;
  }
  DeviceScript& operator*() { return script_; }
  DeviceScript* operator->() { return &script_; }

  // The handle the open of path got, or INVALID_HANDLE_VALUE.
  HANDLE handleOf(const std::wstring& path) const {
    for (const OpenRecord& open : script_.opens) {
      if (open.path == path && open.handle != INVALID_HANDLE_VALUE) return open.handle;
    }
    return INVALID_HANDLE_VALUE;
  }

 private:
  DeviceScript script_;
};

void putLe32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
  // The vector grows on demand with zero bytes, so fields can be written in any order and gaps
  // read as 0.
  if (bytes.size() < offset + 4) bytes.resize(offset + 4);
  // Lowest byte first: 31 is stored as 1F 00 00 00.
  for (int i = 0; i < 4; ++i) bytes[offset + i] = uint8_t(value >> (8 * i));
}
void putLe64(std::vector<uint8_t>& bytes, size_t offset, uint64_t value) {
  if (bytes.size() < offset + 8) bytes.resize(offset + 8);
  for (int i = 0; i < 8; ++i) bytes[offset + i] = uint8_t(value >> (8 * i));
}
uint64_t getLe64(const std::vector<uint8_t>& bytes, size_t offset) {
  uint64_t value = 0;
  // Goes from the highest byte down and needs 8 bytes from offset on; the callers assert the size
  // of the input first.
  for (int i = 7; i >= 0; --i) value = value << 8 | bytes[offset + i];
  return value;
}

bool isWine() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  // Wine's ntdll exports this function and the one in Windows does not, which makes it the usual
  // way to tell them apart.
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// --- Cluster runs ------------------------------------------------------------------------

struct Extent {
  // The first virtual cluster after this run, not its length. The length is the difference from
  // the previous run's value, or from the starting cluster for the first run.
  uint64_t nextVcn;
  uint64_t lcn;
};

// A retrieval-pointer answer as the file system lays it out: count at 0,
// starting virtual cluster at 8, extents of 16 bytes from 16.
std::vector<uint8_t> retrievalAnswer(uint32_t count, uint64_t startingVcn,
                                     const std::vector<Extent>& extents) {
  // The count is written as given and not taken from the number of extents, so a case can claim
  // more or fewer runs than it holds.
  std::vector<uint8_t> bytes(16, 0);
  putLe32(bytes, 0, count);
  putLe64(bytes, 8, startingVcn);
  for (size_t i = 0; i < extents.size(); ++i) {
    putLe64(bytes, 16 + 16 * i, extents[i].nextVcn);
    putLe64(bytes, 24 + 16 * i, extents[i].lcn);
  }
  // A 512-byte answer has room for the 16-byte header and 31 extents, since 16 + 31 * 16 = 512.
  // Forty extents would take 656 bytes and are cut here, as a real answer of that size would be.
  if (bytes.size() > 512) bytes.resize(512);
  return bytes;
}

// n runs of increasing length at scattered places.
std::vector<Extent> fragmentedRuns(size_t n) {
  std::vector<Extent> extents;
  uint64_t vcn = 0;
  for (size_t i = 0; i < n; ++i) {
    // The run lengths are 1, 2, 3 and so on, so nextVcn goes 1, 3, 6. As no two lengths are equal,
    // a mix-up of neighbouring runs shows.
    vcn += i + 1;
    extents.push_back({vcn, 5000 + 97 * i});
  }
  return extents;
}

struct ExtentCase {
  const char* what;
  DWORD error;
  std::vector<uint8_t> answer;
  uint32_t expected;
  // These can be present even when expected is 87: the runs accepted before the faulty one stay in
  // the list. Callers therefore have to go by the return code and not by the count.
  std::vector<ClusterExtent> expectedRuns;
};

std::vector<ClusterExtent> runsOf(const std::vector<Extent>& extents, size_t n) {
  std::vector<ClusterExtent> runs;
  uint64_t vcn = 0;
  for (size_t i = 0; i < n; ++i) {
    // Turns end positions into lengths. The extents {4, 1000}, {6, 20}, {16, 300000} become 4
    // clusters at 1000, 2 at 20 and 10 at 300000.
    runs.push_back({extents[i].lcn, extents[i].nextVcn - vcn});
    vcn = extents[i].nextVcn;
  }
  return runs;
}

TEST(FileExtents, AnswersOfTheFileSystemBecomeRunsOrAreRefused) {
  const std::vector<Extent> forty = fragmentedRuns(40);
  const std::vector<Extent> three = {{4, 1000}, {6, 20}, {16, 300000}};
  // Windows reports a logical cluster of -1 for a range with no clusters on the disk, such as a
  // hole in a sparse file.
  const uint64_t unallocated = ~uint64_t(0);
  // Success means that the whole file is mapped, or that it is empty, which the system reports as
  // ERROR_HANDLE_EOF. Anything else becomes 87, including a refusal with another system code. A
  // count of 32 would need 528 bytes and is rejected before any run is taken. In {4, 10}, {4, 20}
  // the second run has no length, so the list ends after the first with 4 clusters at 10.
  const std::vector<ExtentCase> cases = {
      {"empty file", ERROR_HANDLE_EOF, {}, 0, {}},
      {"three runs", 0, retrievalAnswer(3, 0, three), 0, runsOf(three, 3)},
      {"one run", 0, retrievalAnswer(1, 0, {{1, 77}}), 0, {{77, 1}}},
      {"forty fragments, the first 31 answered", ERROR_MORE_DATA,
       retrievalAnswer(31, 0, forty), 87, runsOf(forty, 31)},
      {"unallocated second run", 0, retrievalAnswer(2, 0, {{4, 10}, {8, unallocated}}), 87,
       {{10, 4}}},
      {"unallocated first run", 0, retrievalAnswer(1, 0, {{8, unallocated}}), 87, {}},
      {"the stub answer: starts at cluster 1, run at 0", 0,
       retrievalAnswer(1, 1, {{0, 0}}), 87, {}},
      {"starts at virtual cluster 1", 0, retrievalAnswer(1, 1, {{5, 100}}), 87, {}},
      {"first run at logical cluster 0", 0, retrievalAnswer(1, 0, {{5, 0}}), 87, {}},
      {"count 0", 0, retrievalAnswer(0, 0, {{5, 100}}), 87, {}},
      {"count 32 does not fit 512 bytes", 0, retrievalAnswer(32, 0, fragmentedRuns(31)), 87,
       {}},
      {"count 0xFFFFFFFF", ERROR_MORE_DATA, retrievalAnswer(0xFFFFFFFF, 0, three), 87, {}},
      {"next virtual cluster going back", 0, retrievalAnswer(3, 0, {{4, 10}, {4, 20}, {9, 30}}),
       87, {{10, 4}}},
      {"next virtual cluster 0 first", 0, retrievalAnswer(1, 0, {{0, 10}}), 87, {}},
      {"refused by the file system", ERROR_INVALID_FUNCTION, retrievalAnswer(3, 0, three), 87,
       {}},
      {"access denied", ERROR_ACCESS_DENIED, {}, 87, {}},
  };

  ScratchFolder folder(L"extents");
  const std::wstring path = folder.child(L"data.bin");
  // The file only has to exist so that the real open succeeds; the cluster answers come from the
  // script, whatever its size.
  ASSERT_TRUE(writeFileW(path, std::string(4096, 'x')));
  for (const ExtentCase& c : cases) {
    for (int narrow = 0; narrow < 2; ++narrow) {
      SCOPED_TRACE(std::string(c.what) + (narrow ? " (8-bit)" : " (UTF-16)"));
      // Built anew in each round, so the log holds the calls of one overload only and the counts
      // below can be exact.
      ScriptedDevices devices({FSCTL_GET_RETRIEVAL_POINTERS});
      devices->answer = c.answer;
      devices->error = c.error;
      CADynArray<ClusterExtent> runs;
      runs.append({1, 2});  // the call empties the list first
      const uint32_t result =
          narrow ? getFileExtents(folder.narrowChild("data.bin").c_str(), &runs)
                 : getFileExtents(path.c_str(), &runs);
      EXPECT_EQ(result, c.expected);
      // Fatal, because the loop below would otherwise index past a list that came out too short.
      ASSERT_EQ(runs.getCount(), c.expectedRuns.size());
      for (size_t i = 0; i < c.expectedRuns.size(); ++i) {
        EXPECT_EQ(runs.at(i)->firstCluster, c.expectedRuns[i].firstCluster) << "run " << i;
        EXPECT_EQ(runs.at(i)->clusterCount, c.expectedRuns[i].clusterCount) << "run " << i;
      }
      // One question: from virtual cluster 0, into a zeroed 512-byte answer,
      // on the handle of the file opened for unbuffered reading.
      ASSERT_EQ(devices->controls.size(), 1u);
      const ControlRecord& control = devices->controls[0];
      EXPECT_EQ(control.input, std::vector<uint8_t>(8, 0));
      EXPECT_EQ(control.outputSize, 512u);
      EXPECT_TRUE(control.outputZeroed);
      ASSERT_EQ(devices->opens.size(), 1u);
      EXPECT_EQ(devices->opens[0].path, path);
      EXPECT_EQ(devices->opens[0].access, DWORD(GENERIC_READ));
      EXPECT_TRUE(devices->opens[0].attributes & FILE_FLAG_NO_BUFFERING);
      EXPECT_EQ(control.device, devices->opens[0].handle);
    }
  }
}

TEST(FileExtents, MissingArgumentsOpenNothing) {
  ScriptedDevices devices({FSCTL_GET_RETRIEVAL_POINTERS});
  CADynArray<ClusterExtent> runs;
  runs.append({1, 2});
  // The list is emptied even though the path is refused, so runs from an earlier call cannot be
  // taken for the result of this one.
  EXPECT_EQ(getFileExtents(static_cast<const wchar_t*>(nullptr), &runs), 87u);
  EXPECT_EQ(runs.getCount(), 0u);
  runs.append({1, 2});
  EXPECT_EQ(getFileExtents(L"", &runs), 87u);
  EXPECT_EQ(runs.getCount(), 0u);
  EXPECT_EQ(getFileExtents(static_cast<const char*>(nullptr), &runs), 87u);
  EXPECT_EQ(getFileExtents("", &runs), 87u);
  // The path is a usable one here, so the refusal can only come from the null list.
  EXPECT_EQ(getFileExtents(L"C:\\windows\\win.ini", nullptr), 87u);
  EXPECT_TRUE(devices->opens.empty());
  EXPECT_TRUE(devices->controls.empty());
}

TEST(FileExtents, AFileThatCannotBeOpenedGivesTheOpensCode) {
  ScratchFolder folder(L"extents");
  CADynArray<ClusterExtent> runs;
  // Codes 2 and 3 are the system's file-not-found and path-not-found. They reach the caller
  // unchanged, unlike failures of the control call, which become 87.
  EXPECT_EQ(getFileExtents(folder.child(L"missing.bin").c_str(), &runs), 2u);
  EXPECT_EQ(getFileExtents(folder.narrowChild("missing.bin").c_str(), &runs), 2u);
  EXPECT_EQ(getFileExtents(folder.child(L"no\\such\\folder.bin").c_str(), &runs), 3u);
}

TEST(FileExtents, ARealFileOnThisSystem) {
  ScratchFolder folder(L"extents");
  const std::wstring path = folder.child(L"loader.sys");
  // NTFS can keep a very small file inside its own file record, where it has no clusters to
  // report; 64 KB is far too large for that.
  ASSERT_TRUE(writeFileW(path, std::string(65536, 'L')));
  CADynArray<ClusterExtent> runs;
  const uint32_t result = getFileExtents(path.c_str(), &runs);
  if (isWine()) {
    // Wine cannot map a file's clusters and answers a run at cluster 0,
    // from virtual cluster 1: no loader may be patched from that.
    EXPECT_EQ(result, 87u);
    EXPECT_EQ(runs.getCount(), 0u);
  } else {
    ASSERT_EQ(result, 0u);
    ASSERT_GT(runs.getCount(), 0u);
    for (unsigned i = 0; i < runs.getCount(); ++i) EXPECT_GT(runs.at(i)->clusterCount, 0u);
  }
}

// A scratch folder with a file standing in for a volume and a file to move.
struct VolumeAndFile {
  // Members are initialised in the order they are declared, so the folder has to come first and
  // the writes last. Tests check made before they use the paths.
  ScratchFolder folder{L"volume"};
  std::wstring volume = folder.child(L"volume.img");
  std::wstring file = folder.child(L"file.bin");
  bool made = writeFileW(volume, std::string(512, 0)) && writeFileW(file, std::string(512, 1));
};

// --- Volume bitmap -------------------------------------------------------------------------

TEST(VolumeBitmap, BytesOfABitCount) {
  struct Case {
    uint64_t bits;
    uint64_t bytes;
  };
  // The last two rows guard against overflow. Adding 7 to 0xFFFFFFFFFFFFFFF9 wraps to 0, so the
  // plain (bits + 7) / 8 would give 0 bytes, while 0xFFFFFFFFFFFFFFF8 is the largest count for
  // which that sum still fits.
  const Case cases[] = {
      {0, 0}, {1, 1}, {7, 1}, {8, 1}, {9, 2}, {16, 2}, {17, 3},
      {0xFFFFFFFEull, 0x20000000ull},
      {0xFFFFFFFFFFFFFFF8ull, 0x1FFFFFFFFFFFFFFFull},
      {0xFFFFFFFFFFFFFFF9ull, 0x2000000000000000ull},
      {0xFFFFFFFFFFFFFFFFull, 0x2000000000000000ull},
  };
  for (const Case& c : cases) EXPECT_EQ(volumeBitmapBytes(c.bits), c.bytes) << c.bits;
}

TEST(VolumeBitmap, ArgumentsAreCheckedBeforeAnythingIsOpened) {
  VolumeAndFile scratch;
  ASSERT_TRUE(scratch.made);
  const std::wstring& volume = scratch.volume;
  uint8_t buffer[16] = {};
  struct Case {
    const char* what;
    const wchar_t* path;
    bool withRange;
    uint64_t count;
    bool withBuffer;
    uint32_t size;
  };
  // Each row breaks one rule and keeps the other arguments valid, so the 87 has one cause. Counts
  // from 0xFFFFFFFF up are refused whatever their low 32 bits are. For the sizes, 10 clusters need
  // 2 bytes and 129 need 17, one more than the buffer has.
  const Case cases[] = {
      {"null path", nullptr, true, 10, true, 16},
      {"empty path", L"", true, 10, true, 16},
      {"no range", volume.c_str(), false, 10, true, 16},
      {"no buffer", volume.c_str(), true, 10, false, 16},
      {"size 0", volume.c_str(), true, 10, true, 0},
      {"count 0", volume.c_str(), true, 0, true, 16},
      {"count 0xFFFFFFFF", volume.c_str(), true, 0xFFFFFFFFull, true, 16},
      {"count 2^32", volume.c_str(), true, 0x100000000ull, true, 16},
      {"count 2^40", volume.c_str(), true, 0x10000000000ull, true, 16},
      {"10 clusters, 1 byte", volume.c_str(), true, 10, true, 1},
      {"129 clusters, 16 bytes", volume.c_str(), true, 129, true, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedDevices devices({FSCTL_GET_VOLUME_BITMAP});
    VolumeBitmapRange range{0, c.count};
    EXPECT_EQ(readVolumeBitmap(c.path, c.withRange ? &range : nullptr,
                               c.withBuffer ? buffer : nullptr, c.size),
              87u);
    EXPECT_TRUE(devices->opens.empty());
    EXPECT_TRUE(devices->controls.empty());
  }
  ScriptedDevices devices({FSCTL_GET_VOLUME_BITMAP});
  VolumeBitmapRange range{0, 10};
  EXPECT_EQ(readVolumeBitmap("", &range, buffer, 16), 87u);
  EXPECT_EQ(readVolumeBitmap(static_cast<const char*>(nullptr), &range, buffer, 16), 87u);
  EXPECT_TRUE(devices->opens.empty());
}

// A bitmap answer: starting cluster, bitmap size in clusters, the bits.
std::vector<uint8_t> bitmapAnswer(uint64_t start, uint64_t bits, const std::vector<uint8_t>& map) {
  // The bit count is free to exceed the map, as in a real answer, where it covers the volume from
  // the starting cluster on and not just the bytes that fitted.
  std::vector<uint8_t> bytes(16, 0);
  putLe64(bytes, 0, start);
  putLe64(bytes, 8, bits);
  bytes.insert(bytes.end(), map.begin(), map.end());
  return bytes;
}

TEST(VolumeBitmap, TheAnswerIsCopiedAsFarAsAskedAndDelivered) {
  VolumeAndFile scratch;
  ASSERT_TRUE(scratch.made);
  const ScratchFolder& folder = scratch.folder;
  const std::wstring& volume = scratch.volume;
  const std::vector<uint8_t> map = {0xA5, 0x3C, 0xFF, 0x81, 0x7E, 0x42};
  struct Case {
    const char* what;
    uint64_t askedStart;
    uint64_t askedCount;
    DWORD error;
    uint64_t answerStart;
    uint64_t answerBits;
    uint32_t expected;
    uint64_t deliveredStart;
    uint64_t deliveredBits;
    size_t copiedBytes;
  };
  // The range goes in as the request and comes out as what was delivered. Asked for 20 clusters
  // from 100, the system starts at 96 and reports 1000, so the range becomes 96 and 20 and 3 bytes
  // are copied. If only 5 clusters remain, the count drops to 5 and 1 byte is copied. Other errors
  // are returned as they are, with the range and the buffer unchanged.
  const Case cases[] = {
      {"more of the volume follows", 100, 20, ERROR_MORE_DATA, 96, 1000, 0, 96, 20, 3},
      {"the volume ends first", 100, 20, 0, 96, 5, 0, 96, 5, 1},
      {"exactly asked", 0, 16, 0, 0, 16, 0, 0, 16, 2},
      {"one cluster", 8, 1, ERROR_MORE_DATA, 8, 70000, 0, 8, 1, 1},
      {"refused", 0, 16, ERROR_INVALID_FUNCTION, 0, 16, 1, 0, 16, 0},
      {"beyond the volume", 1u << 30, 16, ERROR_INVALID_PARAMETER, 0, 0, 87, 1u << 30, 16, 0},
  };
  for (const Case& c : cases) {
    for (int narrow = 0; narrow < 2; ++narrow) {
      SCOPED_TRACE(std::string(c.what) + (narrow ? " (8-bit)" : " (UTF-16)"));
      ScriptedDevices devices({FSCTL_GET_VOLUME_BITMAP});
      devices->answer = bitmapAnswer(c.answerStart, c.answerBits, map);
      devices->error = c.error;
      uint8_t buffer[8];
      // The fill value does not occur in the map, so a byte written beyond the copied part shows
      // up in the loop below.
      memset(buffer, 0xEE, sizeof(buffer));
      VolumeBitmapRange range{c.askedStart, c.askedCount};
      const uint32_t result =
          narrow ? readVolumeBitmap(folder.narrowChild("volume.img").c_str(), &range, buffer, 8)
                 : readVolumeBitmap(volume.c_str(), &range, buffer, 8);
      EXPECT_EQ(result, c.expected);
      EXPECT_EQ(range.startingCluster, c.deliveredStart);
      EXPECT_EQ(range.clusterCount, c.deliveredBits);
      for (size_t i = 0; i < sizeof(buffer); ++i) {
        EXPECT_EQ(buffer[i], i < c.copiedBytes ? map[i] : 0xEE) << "byte " << i;
      }
      ASSERT_EQ(devices->opens.size(), 1u);
      EXPECT_EQ(devices->opens[0].path, volume);
      EXPECT_EQ(devices->opens[0].access, DWORD(GENERIC_READ));
      EXPECT_TRUE(devices->opens[0].attributes & FILE_FLAG_WRITE_THROUGH);
      ASSERT_EQ(devices->controls.size(), 1u);
      const ControlRecord& control = devices->controls[0];
      EXPECT_EQ(control.device, devices->opens[0].handle);
      ASSERT_EQ(control.input.size(), 8u);
      // The start goes to the system as asked, 100 and not 96; rounding down is left to the
      // answer.
      EXPECT_EQ(getLe64(control.input, 0), c.askedStart);
      // The asked bits rounded up to bytes, after a 16-byte header, and room
      // to spare.
      EXPECT_GE(control.outputSize, 16 + (c.askedCount + 7) / 8);
      EXPECT_TRUE(control.outputZeroed);
    }
  }
}

TEST(VolumeBitmap, AVolumeThatCannotBeOpenedGivesTheOpensCode) {
  ScratchFolder folder(L"bitmap");
  // Four bytes are enough for 10 clusters, so the argument checks pass and the failure comes from
  // the open.
  uint8_t buffer[4];
  VolumeBitmapRange range{0, 10};
  EXPECT_EQ(readVolumeBitmap(folder.child(L"missing").c_str(), &range, buffer, 4), 2u);
  EXPECT_EQ(range.startingCluster, 0u);
  EXPECT_EQ(range.clusterCount, 10u);
}

TEST(VolumeBitmap, NoMemoryForTheAnswerGives8WithoutAsking) {
  VolumeAndFile scratch;
  ASSERT_TRUE(scratch.made);
  ScriptedDevices devices({FSCTL_GET_VOLUME_BITMAP});
  // Reserved beforehand so that the log lists need not grow while large allocations are failing.
  devices->controls.reserve(4);
  devices->opens.reserve(4);
  std::vector<uint8_t> buffer(10000, 0xEE);
  // 80,000 clusters take exactly these 10,000 bytes, so the size check passes and the call gets as
  // far as allocating its own answer buffer.
  VolumeBitmapRange range{0, 80000};
  uint32_t result = 0;
  failing_heap::HeapFaults faults;
  faults.failAbove = 4096;  // the open's own needs pass, the 10,024-byte answer does not
  // Only the call itself runs under the failing heap. The result is carried out of the lambda, and
  // the expectations, which may allocate, run afterwards.
  failing_heap::underHeap(faults, [&] {
    result = readVolumeBitmap(scratch.volume.c_str(), &range, buffer.data(), 10000);
  });
  EXPECT_EQ(result, 8u);
  // The answer buffer has to be obtained before the control is sent, and a failure there leaves
  // the caller's range as it was.
  EXPECT_TRUE(devices->controls.empty());
  EXPECT_EQ(range.startingCluster, 0u);
  EXPECT_EQ(range.clusterCount, 80000u);
}

// --- Cluster moves ----------------------------------------------------------------------

TEST(MoveFileClusters, ArgumentsAreCheckedBeforeAnythingIsOpened) {
  VolumeAndFile scratch;
  ASSERT_TRUE(scratch.made);
  const std::wstring& volume = scratch.volume;
  const std::wstring& file = scratch.file;
  struct Case {
    const char* what;
    const wchar_t* volume;
    const wchar_t* file;
    uint64_t lcn;
  };
  // The target must lie between 1 and 0xFFFFFFFE. The low 32 bits of 2^32 and 2^63 are 0, and 2^63
  // is negative as a signed number, so these rows also pin down how the 64-bit value is compared.
  const Case cases[] = {
      {"null volume", nullptr, file.c_str(), 100},
      {"empty volume", L"", file.c_str(), 100},
      {"null file", volume.c_str(), nullptr, 100},
      {"empty file", volume.c_str(), L"", 100},
      {"target 0", volume.c_str(), file.c_str(), 0},
      {"target 0xFFFFFFFF", volume.c_str(), file.c_str(), 0xFFFFFFFFull},
      {"target 2^32", volume.c_str(), file.c_str(), 0x100000000ull},
      {"target 2^63", volume.c_str(), file.c_str(), 0x8000000000000000ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedDevices devices({FSCTL_MOVE_FILE});
    EXPECT_EQ(moveFileClusters(c.volume, c.file, 0, c.lcn, 4), 87u);
    EXPECT_TRUE(devices->opens.empty());
    EXPECT_TRUE(devices->controls.empty());
  }
  ScriptedDevices devices({FSCTL_MOVE_FILE});
  // These names need not exist, because the checks have to refuse the call before any open.
  EXPECT_EQ(moveFileClusters("", "x", 0, 100, 4), 87u);
  EXPECT_EQ(moveFileClusters("x", static_cast<const char*>(nullptr), 0, 100, 4), 87u);
  EXPECT_EQ(moveFileClusters("x", "y", 0, 0, 4), 87u);
  EXPECT_TRUE(devices->opens.empty());
}

TEST(MoveFileClusters, TheMoveRecordGoesToTheVolumeWithTheFilesHandle) {
  VolumeAndFile scratch;
  ASSERT_TRUE(scratch.made);
  const ScratchFolder& folder = scratch.folder;
  const std::wstring& volume = scratch.volume;
  const std::wstring& file = scratch.file;
  struct Case {
    uint64_t vcn;
    uint64_t lcn;
    uint32_t count;
    DWORD error;
  };
  // Only the target is range-checked. The counts 0 and 0xFFFFFFFF go through for the file system
  // to judge, and a virtual cluster above 32 bits must arrive whole. The second row uses the
  // highest target that is accepted.
  const Case cases[] = {
      {0, 1, 1, 0},
      {7, 0xFFFFFFFEull, 0xFFFFFFFFu, 0},
      {0x123456789ull, 4242, 16, ERROR_ACCESS_DENIED},
      {3, 99, 0, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    for (int narrow = 0; narrow < 2; ++narrow) {
      SCOPED_TRACE(testing::Message() << "vcn " << c.vcn << " lcn " << c.lcn
                                      << (narrow ? " (8-bit)" : " (UTF-16)"));
      ScriptedDevices devices({FSCTL_MOVE_FILE});
      devices->error = c.error;
      const uint32_t result =
          narrow ? moveFileClusters(folder.narrowChild("volume.img").c_str(),
                                    folder.narrowChild("file.bin").c_str(), c.vcn, c.lcn,
                                    c.count)
                 : moveFileClusters(volume.c_str(), file.c_str(), c.vcn, c.lcn, c.count);
      EXPECT_EQ(result, c.error);
      // The order matters to the checks below: the volume is opened first, then the file.
      ASSERT_EQ(devices->opens.size(), 2u);
      const OpenRecord& volumeOpen = devices->opens[0];
      const OpenRecord& fileOpen = devices->opens[1];
      EXPECT_EQ(volumeOpen.path, volume);
      EXPECT_EQ(volumeOpen.access, DWORD(GENERIC_READ));
      EXPECT_TRUE(volumeOpen.attributes & FILE_FLAG_WRITE_THROUGH);
      EXPECT_EQ(fileOpen.path, file);
      EXPECT_EQ(fileOpen.access, DWORD(GENERIC_READ));
      EXPECT_TRUE(fileOpen.attributes & FILE_FLAG_NO_BUFFERING);
      ASSERT_EQ(devices->controls.size(), 1u);
      const ControlRecord& control = devices->controls[0];
      EXPECT_EQ(control.device, volumeOpen.handle);
      // MOVE_FILE_DATA of a 32-bit process: the handle at 0, the 64-bit
      // clusters aligned at 8 and 16, the count at 24, 32 bytes in all.
      ASSERT_EQ(control.input.size(), 32u);
      // The mask drops bytes 4 to 7, which are padding between the 32-bit handle and the aligned
      // cluster number and have no defined content. The count at 24 is masked for the same reason.
      EXPECT_EQ(getLe64(control.input, 0) & 0xFFFFFFFFu,
                uint64_t(reinterpret_cast<uintptr_t>(fileOpen.handle)));
      EXPECT_EQ(getLe64(control.input, 8), c.vcn);
      EXPECT_EQ(getLe64(control.input, 16), c.lcn);
      EXPECT_EQ(getLe64(control.input, 24) & 0xFFFFFFFFu, c.count);
    }
  }
}

TEST(MoveFileClusters, AFileThatCannotBeOpenedGivesTheOpensCode) {
  VolumeAndFile scratch;
  ASSERT_TRUE(scratch.made);
  const ScratchFolder& folder = scratch.folder;
  const std::wstring& volume = scratch.volume;
  ScriptedDevices devices({FSCTL_MOVE_FILE});
  // Here the volume opens and the file does not; the next line has it the other way round. Either
  // failure has to end the call before a move is sent.
  EXPECT_EQ(moveFileClusters(volume.c_str(), folder.child(L"missing").c_str(), 0, 10, 1), 2u);
  EXPECT_EQ(moveFileClusters(folder.child(L"missing").c_str(), volume.c_str(), 0, 10, 1), 2u);
  EXPECT_TRUE(devices->controls.empty());
}

// --- Compression and encryption -------------------------------------------------------------

TEST(FileCompression, TheFormatIsSentAndARefusalReported) {
  ScratchFolder folder(L"compress");
  const std::wstring path = folder.child(L"data.bin");
  ASSERT_TRUE(writeFileW(path, std::string(1000, 'c')));
  struct Case {
    bool compress;
    DWORD error;
  };
  // The control is scripted, so the file is never really compressed and the outcome does not
  // depend on the file system of the scratch folder.
  const Case cases[] = {
      {true, 0}, {false, 0}, {true, ERROR_NOT_SUPPORTED}, {false, ERROR_ACCESS_DENIED}};
  for (const Case& c : cases) {
    for (int narrow = 0; narrow < 2; ++narrow) {
      SCOPED_TRACE(testing::Message() << "compress " << c.compress << " error " << c.error
                                      << (narrow ? " (8-bit)" : " (UTF-16)"));
      ScriptedDevices devices({FSCTL_SET_COMPRESSION});
      devices->error = c.error;
      const uint32_t result =
          narrow ? setFileCompression(folder.narrowChild("data.bin").c_str(), c.compress)
                 : setFileCompression(path.c_str(), c.compress);
      EXPECT_EQ(result, c.error);
      ASSERT_EQ(devices->opens.size(), 1u);
      EXPECT_EQ(devices->opens[0].path, path);
      // Setting the compression state needs write access as well as read access, unlike the other
      // calls here, which open for reading only.
      EXPECT_EQ(devices->opens[0].access, DWORD(GENERIC_READ | GENERIC_WRITE));
      EXPECT_TRUE(devices->opens[0].attributes & FILE_FLAG_NO_BUFFERING);
      ASSERT_EQ(devices->controls.size(), 1u);
      EXPECT_EQ(devices->controls[0].device, devices->opens[0].handle);
      // COMPRESSION_FORMAT_LZNT1 (2) or COMPRESSION_FORMAT_NONE (0), 16 bits.
      const std::vector<uint8_t> format = {uint8_t(c.compress ? 2 : 0), 0};
      EXPECT_EQ(devices->controls[0].input, format);
    }
  }
}

TEST(FileCompression, MissingPathsOpenNothingAndMissingFilesGiveTheOpensCode) {
  ScratchFolder folder(L"compress");
  {
    // The block ends this script before the next one is built. Each destructor clears the shared
    // table and pointer, so two scripts alive at once would disturb each other.
    ScriptedDevices devices({FSCTL_SET_COMPRESSION});
    EXPECT_EQ(setFileCompression(L"", true), 87u);
    EXPECT_EQ(setFileCompression(static_cast<const wchar_t*>(nullptr), false), 87u);
    EXPECT_EQ(setFileCompression("", false), 87u);
    EXPECT_EQ(setFileCompression(static_cast<const char*>(nullptr), true), 87u);
    EXPECT_TRUE(devices->opens.empty());
    EXPECT_TRUE(devices->controls.empty());
  }
  ScriptedDevices devices({FSCTL_SET_COMPRESSION});
  EXPECT_EQ(setFileCompression(folder.child(L"missing.bin").c_str(), false), 2u);
  EXPECT_EQ(setFileCompression(folder.narrowChild("missing.bin").c_str(), true), 2u);
  EXPECT_TRUE(devices->controls.empty());
}

TEST(FileEncryption, MissingPathsGive87) {
  EXPECT_EQ(setFileEncryption(L"", true), 87u);
  EXPECT_EQ(setFileEncryption(static_cast<const wchar_t*>(nullptr), false), 87u);
  EXPECT_EQ(setFileEncryption("", false), 87u);
  EXPECT_EQ(setFileEncryption(static_cast<const char*>(nullptr), true), 87u);
}

TEST(FileEncryption, ARealFileOnWine) {
  if (!isWine()) GTEST_SKIP() << "whether a file can be encrypted depends on its file system";
  ScratchFolder folder(L"encrypt");
  const std::wstring path = folder.child(L"secret.txt");
  ASSERT_TRUE(writeFileW(path, "secret"));
  // Encryption is switched on and off again through each overload, so the file ends in its plain
  // state before its content is compared.
  EXPECT_EQ(setFileEncryption(path.c_str(), true), 0u);
  EXPECT_EQ(setFileEncryption(path.c_str(), false), 0u);
  EXPECT_EQ(setFileEncryption(folder.narrowChild("secret.txt").c_str(), true), 0u);
  EXPECT_EQ(setFileEncryption(folder.narrowChild("secret.txt").c_str(), false), 0u);
  EXPECT_EQ(readFileW(path), "secret");
}

// --- Cancelling a thread's synchronous I/O ----------------------------------------------------

struct ThreadScript {
  int opens = 0;
  DWORD access = 0;
  // Starts as the opposite of the FALSE that is expected, so the check passes only if the call
  // really handed over its own value.
  BOOL inherit = TRUE;
  DWORD threadId = 0;
  HANDLE given = nullptr;   // what OpenThread answers
  std::vector<HANDLE> cancelled;
  BOOL cancelAnswer = FALSE;
};

ThreadScript* threadScript = nullptr;

HANDLE WINAPI scriptedOpenThread(DWORD access, BOOL inherit, DWORD threadId) {
  ++threadScript->opens;
  threadScript->access = access;
  threadScript->inherit = inherit;
  threadScript->threadId = threadId;
  // A null answer plays the part of a thread that cannot be opened.
  return threadScript->given;
}

BOOL WINAPI scriptedCancelSynchronousIo(HANDLE thread) {
  threadScript->cancelled.push_back(thread);
  return threadScript->cancelAnswer;
}

class ScriptedCancelApi : public CCancelSyncIoApi {
 public:
  explicit ScriptedCancelApi(bool usable) {
    OpenThread = scriptedOpenThread;
    CancelSynchronousIo = scriptedCancelSynchronousIo;
    // The function pointers stay set even when the object is marked unusable. The case with no
    // opens therefore shows that the flag alone stops the call.
    ok = usable;
  }
};

TEST(CancelThreadIo, TheThreadIsOpenedCancelledAndClosed) {
  struct Case {
    bool usable;
    bool giveHandle;
    BOOL cancelAnswer;
    bool expected;
    int opens;
    size_t cancels;
  };
  // The result is true only when the API is usable, the thread opens and the cancel itself
  // succeeds. Without a handle there must be no cancel, and without a usable API not even an open.
  const Case cases[] = {
      {true, true, TRUE, true, 1, 1},
      {true, true, FALSE, false, 1, 1},
      {true, false, TRUE, false, 1, 0},
      {false, true, TRUE, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "usable " << c.usable << " handle " << c.giveHandle
                                    << " answer " << c.cancelAnswer);
    ThreadScript state;
    threadScript = &state;
    // A handle of our own that the call must close.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    state.given = c.giveHandle ? event : nullptr;
    state.cancelAnswer = c.cancelAnswer;
    ScriptedCancelApi api(c.usable);
    EXPECT_EQ(cancelThreadIo(api, 4242), c.expected);
    EXPECT_EQ(state.opens, c.opens);
    if (c.opens > 0) {
      EXPECT_EQ(state.access, 0x1F03FFu);
      EXPECT_EQ(state.inherit, FALSE);
      EXPECT_EQ(state.threadId, 4242u);
    }
    ASSERT_EQ(state.cancelled.size(), c.cancels);
    if (c.cancels > 0) {
      EXPECT_EQ(state.cancelled[0], event);
    }
    DWORD flags = 0;
    // The query fails for a handle that has been closed, which is how the test sees whether the
    // call released it. The event must be closed exactly when it was handed out, even if the
    // cancel failed; otherwise the test still owns it and closes it.
    const bool stillOpen = GetHandleInformation(event, &flags) != FALSE;
    EXPECT_EQ(stillOpen, !(c.giveHandle && c.opens > 0));
    if (stillOpen) CloseHandle(event);
    // The state lives on this round's stack, so the pointer must not outlast it.
    threadScript = nullptr;
  }
}

DWORD WINAPI returnAtOnce(void*) { return 0; }

TEST(CancelThreadIo, AThreadThatDoesNotExistIsNotCancelled) {
  // Without this check a system lacking the functions would also answer false, and the
  // expectations below would prove nothing.
  ASSERT_TRUE(getCancelSyncIoApi().isOk());
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, returnAtOnce, nullptr, 0, &id);
  ASSERT_NE(thread, nullptr);
  // The thread has to be finished and its handle closed, because an open handle would keep the
  // thread object, and with it the id, alive.
  WaitForSingleObject(thread, 10000);
  CloseHandle(thread);
  EXPECT_FALSE(cancelThreadIo(id));
  // Thread ids are multiples of 4: 2 names none.
  EXPECT_FALSE(cancelThreadIo(2));
}

TEST(CancelThreadIo, AThreadWithoutPendingIoHasNothingToCancel) {
  // The calling thread is busy running this very call, so it cannot be waiting in a synchronous
  // operation.
  EXPECT_FALSE(cancelThreadIo(GetCurrentThreadId()));
}

struct BlockedRead {
  HANDLE pipe;
  DWORD error = 0;
  // Starts as TRUE, so the FALSE expected after a cancel can only come from the reading thread.
  BOOL answer = TRUE;
};

DWORD WINAPI readUntilCancelled(void* context) {
  BlockedRead* read = static_cast<BlockedRead*>(context);
  char byte;
  DWORD got = 0;
  // The pipe is empty and its write end stays open, so this blocks until a byte arrives or the
  // read is cancelled.
  read->answer = ReadFile(read->pipe, &byte, 1, &got, nullptr);
  // The last error belongs to the thread that made the call, so it has to be stored here for the
  // test to see it.
  read->error = GetLastError();
  return 0;
}

TEST(CancelThreadIo, AReadThatWaitsOnAPipeIsCancelled) {
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
  BlockedRead read{readEnd};
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, readUntilCancelled, &read, 0, &id);
  ASSERT_NE(thread, nullptr);
  // The thread may not have reached its read yet: until then there is
  // nothing to cancel.
  bool cancelled = false;
  // Up to 500 tries with 10 ms between them allow the reader about 5 seconds to reach its blocking
  // call.
  for (int attempt = 0; attempt < 500 && !cancelled; ++attempt) {
    cancelled = cancelThreadIo(id);
    if (!cancelled) Sleep(10);
  }
  EXPECT_TRUE(cancelled);
  if (!cancelled) {
    // Release the reader so that the thread ends.
    DWORD written = 0;
    // One byte is all the reader asks for, so this completes its read. The thread uses a struct on
    // this function's stack and must not outlive it.
    WriteFile(writeEnd, "x", 1, &written, nullptr);
  }
  // The fields of read are looked at only after the thread has ended, so no lock is needed for
  // them.
  ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
  if (cancelled) {
    EXPECT_FALSE(read.answer);
    EXPECT_EQ(read.error, DWORD(ERROR_OPERATION_ABORTED));
  }
  CloseHandle(thread);
  CloseHandle(readEnd);
  CloseHandle(writeEnd);
}

}  // namespace

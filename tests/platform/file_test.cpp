/*
 * Checks the file layer against Win32 itself: a test prepares files or reads them back through
 * system calls and small helpers, and lets the code under test do the other half. Tables of cases
 * cover the plain functions for error categories, flag mapping and allocated ranges. OsFileTest
 * opens, seeks and transfers in a scratch folder, DirWalkTest walks and changes a small fixed
 * tree, and the BufferFit tests try capacities around the exact fit. OsFile and the walkers keep
 * an error code that later calls replace, so the tests read it right after the call it belongs to.
 */
#include "platform/file.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_internal.h"
#include "support/failing_heap.h"
#include "platform/scratch_folder.h"
#include "platform/paths.h"

namespace {

// --- Error categories -------------------------------------------------------------------

TEST(ErrorCategory, CodesBelongToTheirGroupsOnly) {
  // The groups, as callers rely on them.
  const std::map<uint32_t, std::vector<uint32_t>> groups = {
      {0, {0}},
      {1, {27, 29, 30, 1117}},
      {2, {87}},
      {3, {2, 3}},
      {4, {80, 183}},
      {5, {8, 14}},
      {6, {5, 86, 1219, 1326, 2202}},
      {7, {19}},
      {8, {112}},
      {9, {}},
      {10, {109}},
      {11, {15, 20, 21, 55, 1006}},
      {12, {995, 1223}},
      {13, {59, 10035}},
  };
  // Several of these sit next to a listed code, such as 13 beside 14 and 10036 beside 10035, so a
  // range test in place of exact codes would show.
  std::set<uint32_t> probes = {1, 4, 6, 13, 31, 32, 122, 183, 206, 10036, 0xFFFFFFFF};
  // With the groups' own codes added, each of them is also tried against the categories it does
  // not belong to.
  for (const auto& group : groups) probes.insert(group.second.begin(), group.second.end());
  // Runs past the last group: 14 to 16 have no entry and 9 has an empty one, so these must answer
  // false for every probe.
  for (uint32_t category = 0; category <= 16; ++category) {
    for (uint32_t code : probes) {
      bool expected = false;
      auto found = groups.find(category);
      if (found != groups.end()) {
        expected = std::count(found->second.begin(), found->second.end(), code) > 0;
      }
      EXPECT_EQ(isErrorInCategory(code, category), expected)
          << "code " << code << " category " << category;
    }
  }
  // Code 0 belongs to category 0, yet an unknown category does not accept it either.
  EXPECT_FALSE(isErrorInCategory(0, 100));
}

// --- FileInfo mapping --------------------------------------------------------------------

TEST(FileInfoMapping, FindDataAttributesBecomeFlags) {
  struct Case {
    DWORD attributes;
    DWORD reparseTag;
    uint32_t expected;
  };
  // The expected values are whole flag words. 0x20 is in each of them, joined by 0x1 for a folder
  // or 0x2 for anything else, so a read-only file gives 0x22 | 0x80 = 0xA2. A reparse point adds
  // 0x2000, and 0x10 comes on top for the tags 0xA0000003 and 0xA000000C but not for 0x80000017.
  const Case cases[] = {
      {FILE_ATTRIBUTE_NORMAL, 0, 0x20 | 0x2},
      {FILE_ATTRIBUTE_DIRECTORY, 0, 0x20 | 0x1},
      {FILE_ATTRIBUTE_READONLY, 0, 0x22 | 0x80},
      {FILE_ATTRIBUTE_HIDDEN, 0, 0x22 | 0x100},
      {FILE_ATTRIBUTE_SYSTEM, 0, 0x22 | 0x200},
      {FILE_ATTRIBUTE_ARCHIVE, 0, 0x22 | 0x400},
      {FILE_ATTRIBUTE_COMPRESSED, 0, 0x22 | 0x4},
      {FILE_ATTRIBUTE_ENCRYPTED, 0, 0x22 | 0x8},
      {FILE_ATTRIBUTE_NOT_CONTENT_INDEXED, 0, 0x22 | 0x800},
      {FILE_ATTRIBUTE_OFFLINE, 0, 0x22 | 0x1000},
      {FILE_ATTRIBUTE_SPARSE_FILE, 0, 0x22 | 0x4000},
      {FILE_ATTRIBUTE_TEMPORARY, 0, 0x22 | 0x8000},
      {FILE_ATTRIBUTE_REPARSE_POINT, 0x80000017, 0x22 | 0x2000},
      {FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY, 0xA0000003, 0x21 | 0x2000 | 0x10},
      {FILE_ATTRIBUTE_REPARSE_POINT, 0xA000000C, 0x22 | 0x2000 | 0x10},
      // The tag counts only on a reparse point.
      {FILE_ATTRIBUTE_NORMAL, 0xA000000C, 0x22},
  };
  for (const Case& c : cases) {
    WIN32_FIND_DATAW wide = {};
    wide.dwFileAttributes = c.attributes;
    // In find data this field holds the reparse tag, and it has a meaning only when the reparse
    // point attribute is set.
    wide.dwReserved0 = c.reparseTag;
    wide.nFileSizeHigh = 3;
    // The size is 3 * 2^32 + 0x80000001 = 0x380000001. The low half has its top bit set, so a sign
    // extension while joining the halves would change the result.
    wide.nFileSizeLow = 0x80000001;
    wide.ftCreationTime = {1, 2};
    wide.ftLastWriteTime = {3, 4};
    wide.ftLastAccessTime = {5, 6};
    FileInfo info;
    // A field that the mapping forgets would keep the 0xCC pattern and fail the checks below.
    memset(&info, 0xCC, sizeof(info));
    fileInfoFromFindData(&info, wide);
    EXPECT_EQ(info.flags, c.expected) << std::hex << c.attributes;
    EXPECT_EQ(info.size, 0x380000001ull);
    EXPECT_EQ(info.creationTime.dwLowDateTime, 1u);
    EXPECT_EQ(info.modificationTime.dwLowDateTime, 3u);
    EXPECT_EQ(info.accessTime.dwHighDateTime, 6u);

    WIN32_FIND_DATAA narrow = {};
    narrow.dwFileAttributes = c.attributes;
    narrow.dwReserved0 = c.reparseTag;
    FileInfo narrowInfo;
    fileInfoFromFindData(&narrowInfo, narrow);
    EXPECT_EQ(narrowInfo.flags, c.expected);
  }
}

// The way back covers four flags only, so it is not the inverse of the mapping above. 0x780 is the
// four together: 0x80 + 0x100 + 0x200 + 0x400.
TEST(FileInfoMapping, FlagsToAttributes) {
  const std::pair<uint32_t, uint32_t> cases[] = {
      {0x80, FILE_ATTRIBUTE_READONLY},
      {0x100, FILE_ATTRIBUTE_HIDDEN},
      {0x200, FILE_ATTRIBUTE_SYSTEM},
      {0x400, FILE_ATTRIBUTE_ARCHIVE},
      {0x780, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                  FILE_ATTRIBUTE_ARCHIVE},
      // Kind, size-related and link flags have no attribute of their own here.
      {0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x20 | 0x2000 | 0x4000 | 0x8000, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(fileInfoFlagsToAttributes(c.first), c.second);
  FileInfo info;
  memset(&info, 0xCC, sizeof(info));
  // The call returns false but still clears the record: flags and size held the 0xCC pattern just
  // before.
  EXPECT_FALSE(defaultFileInfo(1, &info));
  EXPECT_EQ(info.flags, 0u);
  EXPECT_EQ(info.size, 0u);
}

// --- OsFile ------------------------------------------------------------------------------

class OsFileTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture object for each test, so no test works with the ScratchFolder
  // object of another.
  OsFileTest() : folder_(L"file") {}
  std::wstring path(const wchar_t* name) const { return folder_.child(name); }
  ScratchFolder folder_;
};

TEST_F(OsFileTest, OpenFailuresReportTheirCodes) {
  struct Case {
    std::wstring path;
    OpenFileFlags flags;
    uint32_t error;
    uint32_t category;
  };
  // A missing file gives 2 and a missing folder on the way gives 3, even when the file was to be
  // created. Both count as not found, so callers can test the category instead of the two codes.
  const Case cases[] = {
      {path(L"missing.bin"), kOpenRead, 2, kErrorNotFound},
      {path(L"nofolder\\x.bin"), kOpenRead, 3, kErrorNotFound},
      {path(L"nofolder\\x.bin"), kOpenWrite | kOpenCreate, 3, kErrorNotFound},
      {L"", kOpenRead, 2, kErrorNotFound},
  };
  for (const Case& c : cases) {
    OsFile file(c.path.c_str(), c.flags);
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(file.lastError(), c.error) << ScratchFolder::toNarrow(c.path);
    EXPECT_TRUE(isErrorInCategory(file.lastError(), c.category));
  }
  // An object that never opened anything already reports 2, the same code that a null path gives
  // in either width.
  OsFile nullPath;
  EXPECT_EQ(nullPath.lastError(), 2u);
  EXPECT_FALSE(nullPath.open(static_cast<const wchar_t*>(nullptr), kOpenRead));
  EXPECT_EQ(nullPath.lastError(), 2u);
  EXPECT_FALSE(nullPath.open(static_cast<const char*>(nullptr), kOpenRead));
  EXPECT_EQ(nullPath.lastError(), 2u);
}

TEST_F(OsFileTest, CloseReportsWhatTheSystemSays) {
  OsFile file(folder_.child(L"closed.bin").c_str(), kOpenRead | kOpenWrite | kOpenCreate);
  ASSERT_TRUE(file.isOpen());
  EXPECT_TRUE(file.close());
  EXPECT_EQ(file.lastError(), 0u);
  EXPECT_TRUE(file.close());  // nothing held: nothing to fail

  // A handle that is gone behind the object's back cannot be closed again.
  ASSERT_TRUE(file.open(folder_.child(L"closed.bin").c_str(), kOpenRead));
  // Closes the handle without telling the object, which still believes it holds it. close() must
  // then pass on the system's error and let go of the handle all the same, as isOpen() shows.
  ASSERT_TRUE(CloseHandle(file.handle()));
  EXPECT_FALSE(file.close());
  EXPECT_EQ(file.lastError(), uint32_t(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(file.isOpen());
}

TEST_F(OsFileTest, ObjectWithoutItsLockNeverOpens) {
  const std::wstring target = path(L"lockless.bin");
  ASSERT_TRUE(writeFileW(target, "x"));
  // The object's own storage is taken first, so the only heap call under
  // the fault is the lock's.
  alignas(OsFile) unsigned char storage[sizeof(OsFile)];
  OsFile* file = nullptr;
  failing_heap::HeapFaults faults;
  faults.failMallocs = 1;
  // Placement new allocates nothing itself, so the fault meets what the constructor asks for. The
  // heap is only disturbed during this call; the open below runs outside it.
  const auto calls = failing_heap::underHeap(faults, [&] { file = new (storage) OsFile(); });
  // Exactly one heap call proves that the failed one was the lock's and that no other allocation
  // came in between.
  EXPECT_EQ(calls.mallocCalls + calls.callocCalls, 1u);
  // The file exists and can be read, so code 8 can only come from the missing lock.
  EXPECT_FALSE(file->open(target.c_str(), kOpenRead));
  EXPECT_EQ(file->lastError(), 8u);
  EXPECT_TRUE(isErrorInCategory(file->lastError(), kErrorOutOfMemory));
  EXPECT_FALSE(file->isOpen());
  uint64_t offset = 0;
  char byte;
  EXPECT_EQ(file->readAt(&byte, 1, &offset), 0u);
  // An object made by placement new needs its destructor called by hand; the storage is a local
  // array and is not freed.
  file->~OsFile();
}

TEST_F(OsFileTest, SharingSeenFromASecondHandle) {
  struct Case {
    OpenFileFlags flags;
    bool othersMayWrite;
  };
  // Other writers are kept out when kOpenCreate is given without kOpenWriteThrough. In the
  // remaining rows they may open the file as well.
  const Case cases[] = {
      {kOpenRead, true},
      {kOpenRead | kOpenWrite, true},
      {kOpenWrite | kOpenCreate, false},
      {kOpenRead | kOpenWrite | kOpenCreate, false},
      {kOpenRead | kOpenWriteThrough, true},
      {kOpenRead | kOpenWrite | kOpenWriteThrough, true},
      {kOpenWrite | kOpenCreate | kOpenWriteThrough, true},
      {kOpenRead | kOpenWrite | kOpenAlways, true},
  };
  const std::wstring target = path(L"shared.bin");
  for (const Case& c : cases) {
    ASSERT_TRUE(writeFileW(target, "content"));
    OsFile file(target.c_str(), c.flags);
    ASSERT_TRUE(file.isOpen()) << std::hex << c.flags;
    // The reader shares writing because the OsFile may already hold write access; without that
    // share its own open would be refused, whatever the OsFile allows.
    HANDLE reader = CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE) << std::hex << c.flags;
    if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
    HANDLE writer = CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    // Taken before the next expectation, since calls made there could replace the thread's last
    // error.
    const DWORD writerError = GetLastError();
    EXPECT_EQ(writer != INVALID_HANDLE_VALUE, c.othersMayWrite) << std::hex << c.flags;
    if (writer != INVALID_HANDLE_VALUE) {
      CloseHandle(writer);
    } else {
      EXPECT_EQ(writerError, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    }
  }
}

TEST_F(OsFileTest, DispositionsReplaceKeepOrAppend) {
  const std::wstring target = path(L"disposition.bin");
  struct Case {
    OpenFileFlags flags;
    const char* write;
    const char* expected;
  };
  // Each row writes two bytes into a file that holds "original". From position 0 without
  // truncation that leaves "xyiginal", after truncation "xy", and at the end "originalxy".
  const Case cases[] = {
      {kOpenWrite | kOpenCreate, "xy", "xy"},                    // replaced
      {kOpenRead | kOpenWrite, "xy", "xyiginal"},                 // overwritten in place
      {kOpenWrite | kOpenAlways, "xy", "xyiginal"},               // kept
      {kOpenWrite | kOpenAlways | kOpenCreate, "xy", "xyiginal"}, // open always wins
      {kOpenWrite | kOpenAppend, "xy", "originalxy"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(writeFileW(target, "original"));
    {
      // The inner scope ends the object, and with it the hold on the file, before the bytes are
      // read back.
      OsFile file(target.c_str(), c.flags);
      ASSERT_TRUE(file.isOpen());
      EXPECT_EQ(file.write(c.write, 2), 2u);
      EXPECT_EQ(file.lastError(), 0u);
    }
    EXPECT_EQ(readFileW(target), c.expected) << std::hex << c.flags;
  }
  // Open always creates a missing file.
  const std::wstring fresh = path(L"fresh.bin");
  OsFile created(fresh.c_str(), kOpenWrite | kOpenAlways);
  EXPECT_TRUE(created.isOpen());
  EXPECT_TRUE(existsW(fresh));
}

// Only a file that the open creates takes the record's attributes and
// times; one that open always finds keeps its own.
TEST_F(OsFileTest, OnlyAFileTheOpenCreatesTakesItsRecord) {
  // The record's times and the file's own times below all differ from each other, so a swapped or
  // skipped time cannot pass by accident.
  FileInfo info = {};
  info.flags = kFileInfoHidden | kFileInfoArchive;
  info.creationTime = {0x11111100, 0x01D00000};
  info.modificationTime = {0x22222200, 0x01D10000};
  info.accessTime = {0x33333300, 0x01D20000};
  // What an existing file has before the open.
  const FILETIME ownModification = {0x44444400, 0x01D30000};
  const FILETIME ownAccess = {0x55555500, 0x01D40000};
  enum PathForm { kWide, kNarrow, kNative };
  struct Case {
    const char* name;
    OpenFileFlags flags;
    PathForm form;
    bool existing;
    // Chooses which set of times is expected afterwards, the record's or the file's own, and
    // whether the file must be hidden.
    bool takesRecord;
  };
  const Case cases[] = {
      {"create, new", kOpenWrite | kOpenCreate, kWide, false, true},
      {"create replaces", kOpenWrite | kOpenCreate, kWide, true, true},
      {"open always, new", kOpenWrite | kOpenAlways, kWide, false, true},
      {"open always, existing", kOpenWrite | kOpenAlways, kWide, true, false},
      {"open always, existing, read only", kOpenRead | kOpenAlways, kWide, true, false},
      {"open always and create, existing", kOpenRead | kOpenWrite | kOpenAlways | kOpenCreate,
       kWide, true, false},
      {"open always and create, new", kOpenRead | kOpenWrite | kOpenAlways | kOpenCreate, kWide,
       false, true},
      {"open existing", kOpenRead | kOpenWrite, kWide, true, false},
      {"8-bit path, open always, new", kOpenWrite | kOpenAlways, kNarrow, false, true},
      {"8-bit path, open always, existing", kOpenWrite | kOpenAlways, kNarrow, true, false},
      {"8-bit path, create replaces", kOpenWrite | kOpenCreate, kNarrow, true, true},
      {"native, open always, new", kOpenWrite | kOpenAlways | kOpenNative, kNative, false, true},
      {"native, open always, existing", kOpenWrite | kOpenAlways | kOpenNative, kNative, true,
       false},
      {"native, create replaces", kOpenWrite | kOpenCreate | kOpenNative, kNative, true, true},
  };
  const std::wstring target = path(L"stamped.bin");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case may have left a hidden file. It is made normal and deleted, so that a case
    // with existing false really starts without one. The results are ignored because there may be
    // no file yet.
    SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(target.c_str());
    if (c.existing) {
      ASSERT_TRUE(writeFileW(target, "own bytes"));
      // Opened without sharing, so this handle must be closed again before the OsFile under test
      // can open the file.
      HANDLE own = CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                               nullptr);
      ASSERT_NE(own, INVALID_HANDLE_VALUE);
      // The null pointer leaves the creation time as it is. The order of the other two is access,
      // then modification.
      ASSERT_TRUE(SetFileTime(own, nullptr, &ownAccess, &ownModification));
      CloseHandle(own);
      // The file starts out visible, so a hidden attribute found later can only come from the
      // record.
      ASSERT_FALSE(GetFileAttributesW(target.c_str()) & FILE_ATTRIBUTE_HIDDEN);
    }
    {
      OsFile file;
      if (c.form == kNarrow) {
        ASSERT_TRUE(file.open(ScratchFolder::toNarrow(target).c_str(), c.flags, &info));
      } else if (c.form == kNative) {
        ASSERT_TRUE(file.open((L"\\??\\" + target).c_str(), c.flags, &info))
            << file.lastError();
      } else {
        ASSERT_TRUE(file.open(target.c_str(), c.flags, &info));
      }
      EXPECT_EQ(file.lastError(), 0u);
    }
    const DWORD attributes = GetFileAttributesW(target.c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    WIN32_FILE_ATTRIBUTE_DATA data;
    // Asked for before the contents are read further down, because reading may move the access
    // time.
    ASSERT_TRUE(GetFileAttributesExW(target.c_str(), GetFileExInfoStandard, &data));
    const FILETIME& modification = c.takesRecord ? info.modificationTime : ownModification;
    const FILETIME& access = c.takesRecord ? info.accessTime : ownAccess;
    EXPECT_EQ(CompareFileTime(&data.ftLastWriteTime, &modification), 0);
    EXPECT_EQ(CompareFileTime(&data.ftLastAccessTime, &access), 0);
    // The native interface leaves the attributes to the times' setting alone.
    if (c.form != kNative || !c.takesRecord) {
      EXPECT_EQ((attributes & FILE_ATTRIBUTE_HIDDEN) != 0, c.takesRecord);
    }
    // Creation times are not checked: Wine's file systems keep none of their own.
    if (c.existing && !c.takesRecord) {
      EXPECT_EQ(readFileW(target), "own bytes");
    }
  }
  SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(OsFileTest, TransfersReportShortAndFailedMoves) {
  const std::wstring target = path(L"short.bin");
  ASSERT_TRUE(writeFileW(target, "abcdef"));
  OsFile file(target.c_str(), kOpenRead);
  ASSERT_TRUE(file.isOpen());
  char buffer[16] = {};
  // The file holds six bytes. This read takes "abcd" and the next one gets the remaining "ef"
  // together with error 30, so a short transfer returns its count and still reports an error.
  EXPECT_EQ(file.read(buffer, 4), 4u);
  EXPECT_EQ(file.lastError(), 0u);
  EXPECT_EQ(file.read(buffer, 4), 2u);  // only two bytes were left
  EXPECT_EQ(file.lastError(), 30u);
  EXPECT_EQ(file.read(buffer, 4), 0u);  // at the end
  EXPECT_EQ(file.lastError(), 30u);
  EXPECT_TRUE(isErrorInCategory(file.lastError(), kErrorIo));
  // The second read put "ef" over "ab" and left "cd" from the first one; the two bytes after that
  // were never touched.
  EXPECT_EQ(std::string(buffer, 6), std::string("efcd\0\0", 6));
  // Writing through a read-only handle is refused by the system.
  EXPECT_EQ(file.write("x", 1), 0u);
  EXPECT_TRUE(isErrorInCategory(file.lastError(), kErrorAccessDenied)) << file.lastError();
  EXPECT_EQ(file.getSize(), 6u);
  // Whether a read-only handle can be flushed is left open, but a failure must leave a code
  // behind.
  EXPECT_TRUE(file.flush() || file.lastError() != 0);
  EXPECT_EQ(file.ioControl(0xDEAD0000, nullptr, 0, nullptr, 0), -1);
  EXPECT_NE(file.lastError(), 0u);
  file.close();
  EXPECT_FALSE(file.isOpen());
  // Closing clears the code, so the invalid handle error below comes from the read on the closed
  // object.
  EXPECT_EQ(file.lastError(), 0u);
  // A closed object fails every transfer with the system's code.
  EXPECT_EQ(file.read(buffer, 1), 0u);
  EXPECT_EQ(file.lastError(), static_cast<uint32_t>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(file.seek(0, kSeekBegin), -1);
}

TEST_F(OsFileTest, HandlesThatCannotTellTheirSize) {
  // Pipes and volumes answer the size query with ERROR_INVALID_FUNCTION.
  HANDLE server = CreateNamedPipeW(L"\\\\.\\pipe\\sv_file_test", PIPE_ACCESS_DUPLEX, 0, 1,
                                   4096, 4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  {
    // The client can connect although the server never waits for it, because a newly created pipe
    // instance already accepts an open.
    OsFile pipe(L"\\\\.\\pipe\\sv_file_test", kOpenRead | kOpenWrite);
    ASSERT_TRUE(pipe.isOpen()) << pipe.lastError();
    pipe.seek(0, kSeekEnd);  // leave an error behind
    // Size 0 without an error, and the code from the failed seek is gone. A caller cannot tell
    // such a handle from an empty file by these two values.
    EXPECT_EQ(pipe.getSize(), 0u);
    EXPECT_EQ(pipe.lastError(), 0u);
    // Four bytes fit in the pipe's buffer, so the write returns before the same thread reads them
    // at the server's end.
    EXPECT_EQ(pipe.write("ping", 4), 4u);
    char echo[4] = {};
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(server, echo, 4, &got, nullptr));
    EXPECT_EQ(std::string(echo, got), "ping");
  }
  CloseHandle(server);
  OsFile volume(L"\\\\.\\C:", kOpenRead);
  ASSERT_TRUE(volume.isOpen()) << volume.lastError();
  EXPECT_EQ(volume.getSize(), 0u);
  EXPECT_EQ(volume.lastError(), 0u);
}

TEST_F(OsFileTest, SeekModes) {
  const std::wstring target = path(L"seek.bin");
  ASSERT_TRUE(writeFileW(target, std::string(1000, 'x')));
  OsFile file(target.c_str(), kOpenRead | kOpenWrite);
  ASSERT_TRUE(file.isOpen());
  struct Case {
    int64_t offset;
    uint32_t mode;
    int64_t position;
    uint64_t sizeAfter;
  };
  // The rows build on each other and must keep their order: 100, then 50 further is 150, then 20
  // back is 130. One before the end of 1000 is 999. kSeekSetEnd also changes the size, first
  // cutting the file to 400, then growing it to 2000, which the last two rows rely on.
  const Case cases[] = {
      {100, kSeekBegin, 100, 1000},   {50, kSeekCurrent, 150, 1000},
      {-20, kSeekCurrent, 130, 1000}, {-1, kSeekEnd, 999, 1000},
      {0, 7, 1000, 1000},             {10, 42, 1010, 1000},  // any other mode is from the end
      {400, kSeekSetEnd, 400, 400},   {2000, kSeekSetEnd, 2000, 2000},
      {0, kSeekNextData, 0, 2000},    {1999, kSeekNextData, 1999, 2000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(file.seek(c.offset, c.mode), c.position) << c.offset << " mode " << c.mode;
    EXPECT_EQ(file.lastError(), 0u);
    EXPECT_EQ(file.tell(), c.position);
    EXPECT_EQ(file.getSize(), c.sizeAfter);
  }
  // A hole search in written data ends at the end of the data.
  EXPECT_EQ(file.seek(10, kSeekNextHole), 2000);
  // Failures give -1 and leave the position alone.
  file.seek(5, kSeekBegin);
  // With the position at 5 and the size at 2000, the moves by -10 and by -5000 from the end would
  // land before the start. A data search at 2000 begins at the end of the file, where there is no
  // data left.
  const std::pair<int64_t, uint32_t> failures[] = {
      {-1, kSeekBegin}, {-10, kSeekCurrent}, {-5000, kSeekEnd},
      {2000, kSeekNextData}, {5000, kSeekNextHole}, {-1, kSeekNextData},
  };
  for (const auto& f : failures) {
    EXPECT_EQ(file.seek(f.first, f.second), -1) << f.first << " mode " << f.second;
    EXPECT_NE(file.lastError(), 0u);
    // Still the position set before the loop, so each failure is tried from the same place.
    EXPECT_EQ(file.tell(), 5);
  }
}

// Wine's file systems do not answer the allocated-range query, so the
// choice between its answers is checked here.
TEST(AllocatedRanges, DataAndHoleTargets) {
  constexpr uint64_t kSize = 1000;
  struct Case {
    uint64_t offset;
    // The rows give success, error code, bytes returned, then start and length of the first range.
    // One range is two 64-bit values, so 16 bytes returned means one range and 8 means none that
    // can be used.
    AllocatedRangeAnswer answer;
    uint64_t data;
    uint64_t hole;
  };
  // With the range 300 to 400, a search from 350 finds data at once at 350 and a hole at 400,
  // while one from 100 finds data at 300 and is already in a hole at 100. The file's size of 1000
  // stands for "none left" and is also where a range running to 4996 is cut.
  const Case cases[] = {
      // Not supported (50) or an answer too short to hold a range: all data.
      {100, {false, 50, 0, 0, 0}, 100, kSize},
      {100, {false, 50, 1, 0, 0}, 100, kSize},
      {100, {true, 0, 8, 300, 100}, 100, kSize},
      // More ranges follow (234): the first one counts.
      {100, {false, 234, 16, 300, 100}, 300, 100},
      {350, {false, 234, 16, 300, 100}, 350, 400},
      // One range after the offset: the offset lies in a hole before it.
      {100, {true, 0, 16, 300, 100}, 300, 100},
      // Inside the range: the hole begins at its end.
      {300, {true, 0, 16, 300, 100}, 300, 400},
      {399, {true, 0, 16, 300, 100}, 399, 400},
      // A range that runs past the end of the file ends there.
      {950, {true, 0, 16, 900, 4096}, 950, kSize},
      // No range at all: no data after the offset.
      {100, {true, 0, 0, 0, 0}, kSize, 100},
  };
  for (const Case& c : cases) {
    // The last argument selects the search: false looks for data, true for a hole.
    EXPECT_EQ(allocatedSeekTarget(c.offset, kSize, c.answer, false), c.data)
        << c.offset << " returned " << c.answer.bytesReturned;
    EXPECT_EQ(allocatedSeekTarget(c.offset, kSize, c.answer, true), c.hole)
        << c.offset << " returned " << c.answer.bytesReturned;
  }
}

TEST_F(OsFileTest, PositionsBeyondFourGibibytes) {
  const std::wstring target = path(L"sparse.bin");
  // As a sparse file, the gap of 5 GiB before the written byte need not take up disk space where
  // the file system supports it.
  OsFile file(target.c_str(), kOpenRead | kOpenWrite | kOpenCreate | kOpenSparse);
  ASSERT_TRUE(file.isOpen());
  // 0xFFFFFFFF is the failure value of the 32-bit call but a valid position.
  EXPECT_EQ(file.seek(0xFFFFFFFFll, kSeekBegin), 0xFFFFFFFFll);
  EXPECT_EQ(file.lastError(), 0u);
  // 5 * 2^30 needs more than 32 bits, so a position cut to its low half would end up at 1 GiB.
  const int64_t beyond = 5ll << 30;
  EXPECT_EQ(file.seek(beyond, kSeekBegin), beyond);
  EXPECT_EQ(file.write("Z", 1), 1u);
  // One byte written at the position makes the size one more than the position, and the seek to
  // one before the end lands on that byte again.
  EXPECT_EQ(file.getSize(), static_cast<uint64_t>(beyond + 1));
  EXPECT_EQ(file.tell(), beyond + 1);
  EXPECT_EQ(file.seek(-1, kSeekEnd), beyond);
  char byte = 0;
  EXPECT_EQ(file.read(&byte, 1), 1u);
  EXPECT_EQ(byte, 'Z');
  uint64_t offset = static_cast<uint64_t>(beyond);
  byte = 0;
  EXPECT_EQ(file.readAt(&byte, 1, &offset), 1u);
  EXPECT_EQ(byte, 'Z');
  EXPECT_EQ(offset, static_cast<uint64_t>(beyond + 1));
  // The next data at or after 1 GiB lies at or before the written byte; the
  // hole search from there never moves back.
  const int64_t data = file.seek(1ll << 30, kSeekNextData);
  // Only bounds are checked, since the answer depends on the file system. Without range support
  // the search stays at 1 GiB; with it, the data begins at an allocated block that may start
  // before the written byte.
  EXPECT_GE(data, 1ll << 30);
  EXPECT_LE(data, beyond);
  const int64_t hole = file.seek(beyond, kSeekNextHole);
  // Either the search counts the byte's own position or it stops at the end of the file, one
  // further.
  EXPECT_GE(hole, beyond);
  EXPECT_LE(hole, beyond + 1);
  EXPECT_EQ(file.seek(0, kSeekSetEnd), 0);
  EXPECT_EQ(file.getSize(), 0u);
}

TEST_F(OsFileTest, PositionalTransfersKeepTheirOffsets) {
  const std::wstring target = path(L"positional.bin");
  OsFile file(target.c_str(), kOpenRead | kOpenWrite | kOpenCreate);
  ASSERT_TRUE(file.isOpen());
  uint64_t offset = 10;
  // The offset moves on by what was written, from 10 to 15. The file is then 15 bytes long, of
  // which the first ten were never written and read as zeros.
  EXPECT_EQ(file.writeAt("hello", 5, &offset), 5u);
  EXPECT_EQ(offset, 15u);
  // There is no fallback to the current position: without an offset nothing is transferred, and a
  // count of 0 moves neither the offset nor the size.
  EXPECT_EQ(file.writeAt("hello", 5, nullptr), 0u);
  EXPECT_EQ(file.writeAt("hello", 0, &offset), 0u);
  EXPECT_EQ(offset, 15u);
  EXPECT_EQ(file.getSize(), 15u);
  char buffer[8] = {};
  offset = 12;
  // Eight bytes are asked for at 12, but the file ends at 15. Three arrive, the offset moves by
  // three and not by eight, and the short read is reported as 30.
  EXPECT_EQ(file.readAt(buffer, 8, &offset), 3u);
  EXPECT_EQ(std::string(buffer, 3), "llo");
  EXPECT_EQ(offset, 15u);
  EXPECT_EQ(file.lastError(), 30u);

  // A move that fails transfers nothing, at no position.
  file.seek(0, kSeekBegin);
  // The fill shows afterwards that the failed read did not touch the buffer.
  memset(buffer, '#', sizeof(buffer));
  // As a signed 64-bit position this is negative, so the system refuses the move.
  offset = 0x8000000000000000ull;
  EXPECT_EQ(file.readAt(buffer, 4, &offset), 0u);
  EXPECT_EQ(offset, 0x8000000000000000ull);
  EXPECT_EQ(std::string(buffer, 4), "####");
  EXPECT_EQ(file.writeAt("oops", 4, &offset), 0u);
  EXPECT_NE(file.lastError(), 0u);
  EXPECT_EQ(file.getSize(), 15u);
  // The current position was 0 before the failed write. Zeros here prove that "oops" was not
  // written there instead.
  EXPECT_EQ(readFileW(target).substr(0, 4), std::string(4, '\0'));
}

// Four threads write their own 3 MiB region of one file and read it back at the same time through
// one OsFile. If the seek and the transfer of one call could be split by another thread, pieces
// would land in the wrong region.
TEST_F(OsFileTest, FourThreadsShareOneFile) {
  const std::wstring target = path(L"threads.bin");
  OsFile file(target.c_str(), kOpenRead | kOpenWrite | kOpenCreate);
  ASSERT_TRUE(file.isOpen());
  constexpr uint32_t kRegion = 3u << 20;
  // 4113 bytes, so that pieces do not line up with the region: 764 whole ones and a last one of
  // 3396 bytes.
  constexpr uint32_t kPiece = 4096 + 17;  // pieces that straddle sector sizes
  // The value depends on the thread and the position, which exposes misplaced pieces. at * 131
  // alone would repeat every 256 bytes; at >> 12 shifts the pattern at each block of 4096.
  auto byteAt = [](int thread, uint64_t at) {
    return static_cast<char>((at * 131 + thread * 29 + (at >> 12)) & 0xFF);
  };
  bool ok[4] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop goes on changing it. The rest is captured by
    // reference and lives until the threads are joined.
    threads.emplace_back([&, t] {
      const uint64_t base = static_cast<uint64_t>(t) * kRegion;
      std::vector<char> piece(kPiece);
      bool good = true;
      for (uint64_t done = 0; done < kRegion && good;) {
        const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(kPiece, kRegion - done));
        for (uint32_t i = 0; i < count; ++i) piece[i] = byteAt(t, base + done + i);
        uint64_t offset = base + done;
        // Checks the offset as well as the count; the first failure ends both loops of this
        // thread.
        good = file.writeAt(piece.data(), count, &offset) == count && offset == base + done + count;
        done += count;
      }
      for (uint64_t done = 0; done < kRegion && good;) {
        const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(kPiece, kRegion - done));
        uint64_t offset = base + done;
        good = file.readAt(piece.data(), count, &offset) == count;
        for (uint32_t i = 0; i < count && good; ++i) good = piece[i] == byteAt(t, base + done + i);
        done += count;
      }
      // Each thread writes its own array element, and the main thread reads them after the joins,
      // so no lock is needed.
      ok[t] = good;
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) EXPECT_TRUE(ok[t]) << "thread " << t;
  file.close();
  // Read back through the system alone.
  const std::string bytes = readFileW(target);
  // Must hold before the loops below index the string up to the last region's end.
  ASSERT_EQ(bytes.size(), 4ull * kRegion);
  // Wrong bytes are counted, since an expectation for each of the 12582912 bytes could flood the
  // output.
  size_t wrong = 0;
  for (int t = 0; t < 4; ++t) {
    for (uint64_t i = 0; i < kRegion; ++i) {
      const uint64_t at = t * static_cast<uint64_t>(kRegion) + i;
      if (bytes[at] != byteAt(t, at)) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0u);
}

TEST_F(OsFileTest, NativeInterfaceOpensNtNames) {
  const std::wstring target = path(L"native.bin");
  ASSERT_TRUE(writeFileW(target, "native bytes"));
  const std::wstring ntName = L"\\??\\" + target;
  OsFile file(ntName.c_str(), kOpenRead | kOpenNative);
  ASSERT_TRUE(file.isOpen()) << file.lastError();
  char buffer[32] = {};
  EXPECT_EQ(file.read(buffer, 12), 12u);
  EXPECT_STREQ(buffer, "native bytes");
  const std::string narrowName = ScratchFolder::toNarrow(ntName);
  OsFile narrow(narrowName.c_str(), kOpenRead | kOpenNative);
  EXPECT_TRUE(narrow.isOpen());

  const std::wstring missing = L"\\??\\" + path(L"none.bin");
  OsFile absent(missing.c_str(), kOpenRead | kOpenNative);
  EXPECT_FALSE(absent.isOpen());
  // Checked by category, so either of the two not-found codes is accepted.
  EXPECT_TRUE(isErrorInCategory(absent.lastError(), kErrorNotFound)) << absent.lastError();

  const std::wstring created = L"\\??\\" + path(L"created.bin");
  {
    OsFile writer(created.c_str(), kOpenWrite | kOpenCreate | kOpenNative);
    ASSERT_TRUE(writer.isOpen());
    EXPECT_EQ(writer.write("abc", 3), 3u);
  }
  EXPECT_EQ(readFileW(path(L"created.bin")), "abc");
}

// --- Directory walks ----------------------------------------------------------------------


class DirWalkTest : public ::testing::Test {
 protected:
  // Builds the tree for the tests: two plain files, a hidden one and a folder. With "." and ".." a
  // walk of it finds six entries. The results are not checked here, so a failed step shows up as a
  // missing entry or a wrong value in a test.
  DirWalkTest() : folder_(L"walk") {
    writeFileW(folder_.child(L"a.txt"), "12345");
    writeFileW(folder_.child(L"b.bin"), std::string(70000, 'b'));
    writeFileW(folder_.child(L"hidden.dat"), "h");
    SetFileAttributesW(folder_.child(L"hidden.dat").c_str(), FILE_ATTRIBUTE_HIDDEN);
    CreateDirectoryW(folder_.child(L"sub").c_str(), nullptr);
    // A known UTC modification time on a.txt.
    HANDLE file = CreateFileW(folder_.child(L"a.txt").c_str(), GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    // The third value is the day of the week, which the conversion ignores.
    SYSTEMTIME utc = {2021, 3, 0, 14, 15, 9, 26, 0};
    SystemTimeToFileTime(&utc, &stamp_);
    // Set after the contents were written, since a later write would replace the modification
    // time.
    SetFileTime(file, nullptr, nullptr, &stamp_);
    CloseHandle(file);
  }

  template <typename CharT>
  static std::map<std::basic_string<CharT>, FileInfo> walk(const std::basic_string<CharT>& path,
                                                           bool pattern, uint32_t* error) {
    // Keyed by name, so the order of the walk is lost and a name delivered twice would count once.
    std::map<std::basic_string<CharT>, FileInfo> entries;
    BasicDirEnumerator<CharT> walker(path.c_str(), textConvAnsi, pattern);
    // Read before the first next(), so this is the outcome of opening the walk and not of its end.
    if (error) *error = walker.getLastError();
    CharT name[kDirNameCapacity];
    FileInfo info;
    // Together with the loop's condition this stops an endless walk after 99 stored entries.
    int guard = 0;
    while (walker.next(name, kDirNameCapacity, &info) && ++guard < 100) entries[name] = info;
    return entries;
  }
  static std::map<std::wstring, FileInfo> walkWide(const std::wstring& path, bool pattern = false,
                                                   uint32_t* error = nullptr) {
    return walk(path, pattern, error);
  }
  static std::map<std::string, FileInfo> walkNarrow(const std::string& path, bool pattern = false,
                                                    uint32_t* error = nullptr) {
    return walk(path, pattern, error);
  }

  ScratchFolder folder_;
  FILETIME stamp_;
};

TEST_F(DirWalkTest, EntriesWithKindsSizesAttributesAndTimes) {
  // The folder must be found with no separator at its end, with a backslash and with a slash.
  for (const std::wstring& path : {folder_.path(), folder_.path() + L"\\", folder_.path() + L"/"}) {
    // A value that the calls are not expected to give, so that 0 afterwards proves it was written.
    uint32_t error = 99;
    auto entries = walkWide(path, false, &error);
    EXPECT_EQ(error, 0u);
    std::set<std::wstring> names;
    for (auto& e : entries) names.insert(e.first);
    EXPECT_EQ(names, (std::set<std::wstring>{L".", L"..", L"a.txt", L"b.bin", L"hidden.dat",
                                             L"sub"}));
    // operator[] adds an empty record for a missing name. That does no harm here because the names
    // were compared first.
    EXPECT_EQ(entries[L"a.txt"].size, 5u);
    EXPECT_EQ(entries[L"b.bin"].size, 70000u);
    // 0x23 keeps the folder bit 0x1, the not-a-folder bit 0x2 and the 0x20 found on every mapped
    // entry, and leaves out attributes such as archive that the system may set by itself.
    EXPECT_EQ(entries[L"a.txt"].flags & 0x23u, 0x22u);
    EXPECT_EQ(entries[L"sub"].flags & 0x23u, 0x21u);
    EXPECT_TRUE(entries[L"hidden.dat"].flags & kFileInfoHidden);
    EXPECT_FALSE(entries[L"a.txt"].flags & kFileInfoHidden);
    EXPECT_EQ(CompareFileTime(&entries[L"a.txt"].modificationTime, &stamp_), 0);
  }
  auto narrow = walkNarrow(folder_.narrow());
  EXPECT_EQ(narrow.size(), 6u);
  EXPECT_EQ(narrow["b.bin"].size, 70000u);
  EXPECT_EQ(CompareFileTime(&narrow["a.txt"].modificationTime, &stamp_), 0);
}

TEST_F(DirWalkTest, PatternsEmptyResultsAndMissingFolders) {
  uint32_t error = 99;
  auto txt = walkWide(folder_.child(L"*.txt"), true, &error);
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(txt.size(), 1u);
  EXPECT_EQ(txt.count(L"a.txt"), 1u);
  // A pattern without a match is an empty walk with code 0, while a missing folder gives code 3.
  // Callers can tell the two apart by the code alone.
  auto none = walkWide(folder_.child(L"*.none"), true, &error);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(error, 0u);
  auto emptyNarrow = walkNarrow(folder_.narrowChild("*.none"), true, &error);
  EXPECT_TRUE(emptyNarrow.empty());
  EXPECT_EQ(error, 0u);
  auto missing = walkWide(folder_.child(L"nothere"), false, &error);
  EXPECT_TRUE(missing.empty());
  EXPECT_EQ(error, 3u);
  walkNarrow(folder_.narrowChild("nothere"), false, &error);
  EXPECT_EQ(error, 3u);
  // Without the pattern flag the folder's contents are searched, never the
  // folder itself.
  auto sub = walkWide(folder_.child(L"sub"), false, &error);
  EXPECT_EQ(sub.size(), 2u);  // "." and ".."
  EXPECT_EQ(sub.count(L"sub"), 0u);
  // With the pattern flag the path is searched as it stands, so the folder itself is the single
  // entry.
  auto itself = walkWide(folder_.child(L"sub"), true, &error);
  EXPECT_EQ(itself.size(), 1u);
  EXPECT_EQ(itself.count(L"sub"), 1u);
}

TEST_F(DirWalkTest, NameThatDoesNotFitStaysPending) {
  DirEnumeratorW walk(folder_.child(L"hidden.dat").c_str(), textConvAnsi, true);
  // The name has ten characters and needs an eleventh unit for its terminator, so this is one too
  // small.
  wchar_t small[10];
  wmemset(small, L'#', 10);
  EXPECT_FALSE(walk.next(small, 10, nullptr));  // "hidden.dat" needs 11 units
  EXPECT_EQ(walk.getLastError(), 122u);
  // The refused call wrote nothing, and the entry was not used up: the next call with enough room
  // gets the same name.
  EXPECT_EQ(small[0], L'#');
  wchar_t exact[11];
  EXPECT_TRUE(walk.next(exact, 11, nullptr));
  EXPECT_STREQ(exact, L"hidden.dat");
  EXPECT_FALSE(walk.next(exact, 11, nullptr));
  // next() returns false both at the end and for a small buffer. The code tells them apart, 0 here
  // and 122 above.
  EXPECT_EQ(walk.getLastError(), 0u);

  DirEnumerator narrow(folder_.narrowChild("hidden.dat").c_str(), textConvAnsi, true);
  char tiny[4];
  EXPECT_FALSE(narrow.next(tiny, 4, nullptr));
  EXPECT_EQ(narrow.getLastError(), 122u);
  char room[32];
  EXPECT_TRUE(narrow.next(room, 32, nullptr));
  EXPECT_STREQ(room, "hidden.dat");
}

TEST_F(DirWalkTest, LongPathCreatedWalkedAndDeleted) {
  // Nested folders until the path passes 300 units.
  std::wstring deep = folder_.path();
  std::vector<std::wstring> levels;
  // Each level adds 42 units: the separator, 40 letters and one digit. The total passes the
  // classic limit of 260.
  while (deep.size() < 300) {
    deep += L"\\" + std::wstring(40, L'd') + std::to_wstring(levels.size());
    levels.push_back(deep);
    // The path operations are given the LongPath text, while the walks and statPath below take the
    // plain path.
    LongPath longForm(deep.c_str());
    ASSERT_EQ(createDirectory(longForm.text), 0u);
  }
  ASSERT_GT(deep.size(), 300u);
  const std::wstring file = deep + L"\\inner.txt";
  {
    LongPath longForm(file.c_str());
    OsFile writer(longForm.text, kOpenWrite | kOpenCreate);
    ASSERT_TRUE(writer.isOpen());
    EXPECT_EQ(writer.write("deep", 4), 4u);
  }
  // Walked by its plain form: the walk finds the folder's contents.
  uint32_t error = 99;
  auto entries = walkWide(deep, false, &error);
  EXPECT_EQ(error, 0u);
  // The file plus "." and "..".
  EXPECT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[L"inner.txt"].size, 4u);
  auto narrow = walkNarrow(ScratchFolder::toNarrow(deep), false, &error);
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(narrow.count("inner.txt"), 1u);
  FileInfo info;
  EXPECT_EQ(statPath(file.c_str(), &info), 0u);
  EXPECT_EQ(info.size, 4u);
  EXPECT_EQ(statPath(ScratchFolder::toNarrow(file).c_str(), &info), 0u);
  EXPECT_EQ(statPath((deep + L"\\").c_str(), &info), 0u);
  EXPECT_TRUE(info.flags & kFileInfoDirectory);

  // Deleted again, deepest first.
  {
    LongPath longForm(file.c_str());
    EXPECT_EQ(deleteFile(longForm.text), 0u);
  }
  // Only an empty folder can be removed, so each one must go before its parent.
  for (auto level = levels.rbegin(); level != levels.rend(); ++level) {
    LongPath longForm(level->c_str());
    EXPECT_EQ(removeDirectory(longForm.text), 0u);
  }
  EXPECT_EQ(statPath(levels.front().c_str()), 2u);
}

TEST_F(DirWalkTest, PatternThatCannotFitIsRefusedNotCut) {
  // A folder path near the limit: its pattern would need more than 1024 units.
  std::wstring deep = folder_.path();
  while (deep.size() < 1021) {
    // What is left up to 1021 after the separator, used in names of at most 200 units. The folders
    // are never created; only the length of the text matters here.
    const size_t room = 1021 - deep.size() - 1;
    deep += L"\\" + std::wstring(std::min<size_t>(room == 0 ? 1 : room, 200), L'n');
  }
  // If 1020 units are reached, the loop adds a separator and one letter and ends at 1022. The cut
  // then leaves the separator last, and the next line turns it into a letter.
  deep.resize(1021);
  if (deep.back() == L'\\') deep.back() = L'n';
  DirEnumeratorW walk(deep.c_str());
  EXPECT_EQ(walk.getLastError(), 206u);
  wchar_t name[kDirNameCapacity];
  EXPECT_FALSE(walk.next(name, kDirNameCapacity));

  // A real folder of about a thousand units is walked through its contents.
  std::wstring real = folder_.path();
  // Adds whole levels of 101 units while the result stays below 1010, so these folders can be
  // created and the walk's pattern still fits.
  while (real.size() + 101 < 1010) {
    real += L"\\" + std::wstring(100, L'r');
    LongPath longForm(real.c_str());
    ASSERT_EQ(createDirectory(longForm.text), 0u) << real.size();
  }
  uint32_t error = 99;
  auto entries = walkWide(real, false, &error);
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries.count(L"."), 1u);
}

TEST_F(DirWalkTest, StatPathIsAnExistenceTest) {
  struct Case {
    std::wstring path;
    uint32_t result;
    uint32_t kind;  // kFileInfoDirectory or kFileInfoNotDirectory when found
  };
  // Separators after a folder's name do not matter. Wildcards give 2 even where they would match,
  // as *.txt would match a.txt, and so do a drive, a lone separator and the empty path.
  const Case cases[] = {
      {folder_.child(L"a.txt"), 0, kFileInfoNotDirectory},
      {folder_.child(L"A.TXT"), 0, kFileInfoNotDirectory},
      {folder_.child(L"sub"), 0, kFileInfoDirectory},
      {folder_.child(L"sub\\"), 0, kFileInfoDirectory},
      {folder_.child(L"sub/"), 0, kFileInfoDirectory},
      {folder_.child(L"sub\\\\"), 0, kFileInfoDirectory},
      {folder_.child(L"*.txt"), 2, 0},
      {folder_.child(L"a?txt"), 2, 0},
      {folder_.child(L"?.txt"), 2, 0},
      {folder_.child(L"*"), 2, 0},
      {folder_.child(L"missing"), 2, 0},
      {folder_.child(L"missing\\a.txt"), 2, 0},
      {L"C:\\", 2, 0},
      {L"C:", 2, 0},
      {L"\\", 2, 0},
      {L"", 2, 0},
  };
  for (const Case& c : cases) {
    FileInfo info = {};
    EXPECT_EQ(statPath(c.path.c_str(), &info), c.result) << ScratchFolder::toNarrow(c.path);
    // The record is optional: the result must be the same without one.
    EXPECT_EQ(statPath(ScratchFolder::toNarrow(c.path).c_str(), nullptr), c.result);
    // The record is looked at only when something was found; for the other rows the kind is
    // unused.
    if (c.result == 0) {
      EXPECT_EQ(info.flags & 0x3, c.kind);
    }
  }
  EXPECT_EQ(statPath(static_cast<const wchar_t*>(nullptr)), 2u);
  EXPECT_EQ(statPath(static_cast<const char*>(nullptr)), 2u);
}

// --- Path operations ------------------------------------------------------------------------

TEST_F(DirWalkTest, PathOperationsAndTheirCodes) {
  struct Case {
    const char* what;
    uint32_t result;
    uint32_t category;
  };
  const std::wstring sub = folder_.child(L"sub");
  const std::wstring made = folder_.child(L"made");
  // The calls run while this table is being built, from the first row to the last, and the loop
  // below only judges the stored results. All of them must fail, so the tree is unchanged
  // afterwards.
  const Case cases[] = {
      {"delete missing", deleteFile(folder_.child(L"missing").c_str()), kErrorNotFound},
      {"remove missing", removeDirectory(folder_.child(L"missing").c_str()), kErrorNotFound},
      {"move missing", moveFile(folder_.child(L"missing").c_str(), made.c_str()), kErrorNotFound},
      {"create existing", createDirectory(sub.c_str()), kErrorAlreadyExists},
      {"create in missing", createDirectory(folder_.child(L"x\\y").c_str()), kErrorNotFound},
      {"attributes of missing", setFileAttributes(folder_.child(L"missing").c_str(), 0x100),
       kErrorNotFound},
      {"times of missing", setFileTimes(folder_.child(L"missing").c_str(), nullptr, nullptr,
                                        nullptr),
       kErrorNotFound},
      {"attributes of null", setFileAttributes(static_cast<const wchar_t*>(nullptr), 0),
       kErrorInvalidParameter},
      {"times of null", setFileTimes(static_cast<const char*>(nullptr), nullptr, nullptr, nullptr),
       kErrorInvalidParameter},
      {"current folder missing", setCurrentDirectory(folder_.child(L"missing").c_str()),
       kErrorNotFound},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(isErrorInCategory(c.result, c.category)) << c.what << ": " << c.result;
  }

  // From here on the tree is changed step by step, each operation in its wide and its 8-bit form,
  // so the order matters: b.bin becomes c.bin, then d.bin, and is then deleted.
  EXPECT_EQ(moveFile(folder_.child(L"b.bin").c_str(), folder_.child(L"c.bin").c_str()), 0u);
  EXPECT_FALSE(existsW(folder_.child(L"b.bin")));
  EXPECT_EQ(readFileW(folder_.child(L"c.bin")).size(), 70000u);
  EXPECT_EQ(moveFile(folder_.narrowChild("c.bin").c_str(), folder_.narrowChild("d.bin").c_str()),
            0u);
  EXPECT_TRUE(existsW(folder_.child(L"d.bin")));
  EXPECT_EQ(deleteFile(folder_.narrowChild("d.bin").c_str()), 0u);
  EXPECT_FALSE(existsW(folder_.child(L"d.bin")));

  EXPECT_EQ(setFileAttributes(folder_.child(L"a.txt").c_str(), kFileInfoReadOnly), 0u);
  EXPECT_TRUE(GetFileAttributesW(folder_.child(L"a.txt").c_str()) & FILE_ATTRIBUTE_READONLY);
  // A read-only file cannot be deleted. Setting the flags to 0 below takes the attribute off, and
  // then the same delete succeeds.
  EXPECT_TRUE(isErrorInCategory(deleteFile(folder_.child(L"a.txt").c_str()), kErrorAccessDenied));
  EXPECT_EQ(setFileAttributes(folder_.narrowChild("a.txt").c_str(), 0), 0u);
  EXPECT_EQ(deleteFile(folder_.child(L"a.txt").c_str()), 0u);

  // A new folder with its record: attributes and times are applied.
  FileInfo info = {};
  info.flags = kFileInfoHidden;
  info.modificationTime = stamp_;
  EXPECT_EQ(createDirectory(made.c_str(), &info), 0u);
  FileInfo found;
  ASSERT_EQ(statPath(made.c_str(), &found), 0u);
  EXPECT_TRUE(found.flags & kFileInfoDirectory);
  EXPECT_TRUE(found.flags & kFileInfoHidden);
  EXPECT_EQ(CompareFileTime(&found.modificationTime, &stamp_), 0);
  // Times of a folder set alone.
  SYSTEMTIME utc = {2010, 1, 0, 2, 3, 4, 5, 0};
  FILETIME other;
  SystemTimeToFileTime(&utc, &other);
  // Null pointers stand for times that are to be left alone; only the modification time is given.
  EXPECT_EQ(setFileTimes(sub.c_str(), nullptr, &other, nullptr), 0u);
  ASSERT_EQ(statPath(sub.c_str(), &found), 0u);
  EXPECT_EQ(CompareFileTime(&found.modificationTime, &other), 0);

  EXPECT_EQ(createDirectory(folder_.narrowChild("made8").c_str()), 0u);
  EXPECT_EQ(removeDirectory(folder_.narrowChild("made8").c_str()), 0u);
  // The file inside makes the removal fail with the system's own code, which shows that folders
  // are not deleted along with their contents.
  writeFileW(made + L"\\inside", "x");
  EXPECT_EQ(removeDirectory(made.c_str()), static_cast<uint32_t>(ERROR_DIR_NOT_EMPTY));
}

// --- Buffers that do not fit ------------------------------------------------------------------

// Runs query into a buffer of capacity units followed by guard units and
// checks the outcome against the system's own answer.
template <typename CharT, typename Query>
void checkFit(const std::basic_string<CharT>& expected, Query query, const char* what) {
  // The terminator counts: a text of 10 units needs 11, so the capacities tried are 16, 11, 10, 9
  // and 1.
  const uint32_t needed = static_cast<uint32_t>(expected.size()) + 1;
  for (uint32_t capacity : {needed + 5, needed, needed - 1, needed - 2, 1u}) {
    // Eight guard units follow the stated capacity, within the same allocation, so an overrun is
    // seen rather than damaging the heap.
    std::vector<CharT> buffer(capacity + 8, static_cast<CharT>('#'));
    const bool ok = query(buffer.data(), capacity);
    if (capacity >= needed) {
      EXPECT_TRUE(ok) << what << " capacity " << capacity;
      EXPECT_EQ(std::basic_string<CharT>(buffer.data()), expected) << what;
    } else {
      EXPECT_FALSE(ok) << what << " capacity " << capacity;
      // A text that does not fit must come back empty, not cut. What the units after the first
      // hold within the capacity is not checked.
      EXPECT_EQ(buffer[0], 0) << what << " capacity " << capacity;
    }
    for (uint32_t i = capacity; i < capacity + 8; ++i) {
      ASSERT_EQ(buffer[i], static_cast<CharT>('#')) << what << " overran at " << i;
    }
  }
}

TEST(BufferFit, CurrentFolderAndModulePath) {
  wchar_t reference[4096];
  ASSERT_GT(GetCurrentDirectoryW(4096, reference), 0u);
  char narrowReference[4096];
  ASSERT_GT(GetCurrentDirectoryA(4096, narrowReference), 0u);
  // CharT is named because it cannot be deduced from a plain array. The lambda turns the returned
  // error code into the yes or no that checkFit expects.
  checkFit<wchar_t>(reference,
                    [](wchar_t* b, uint32_t c) { return getCurrentDirectory(b, c) == 0; },
                    "current folder");
  checkFit<char>(narrowReference,
                 [](char* b, uint32_t c) { return getCurrentDirectory(b, c) == 0; },
                 "8-bit current folder");
  wchar_t small[4];
  // Tells the two refusals apart: 122 for a buffer that is too small and 87 for a missing one.
  EXPECT_EQ(getCurrentDirectory(small, 2), 122u);
  EXPECT_EQ(getCurrentDirectory(static_cast<wchar_t*>(nullptr), 10), 87u);

  // A null module means the running program itself.
  ASSERT_GT(GetModuleFileNameW(nullptr, reference, 4096), 0u);
  ASSERT_GT(GetModuleFileNameA(nullptr, narrowReference, 4096), 0u);
  checkFit<wchar_t>(reference, [](wchar_t* b, uint32_t c) { return getModulePath(b, c); },
                    "module path");
  checkFit<char>(narrowReference, [](char* b, uint32_t c) { return getModulePath(b, c); },
                 "8-bit module path");
}

TEST(BufferFit, CurrentFolderRoundTrip) {
  ScratchFolder folder(L"cwd");
  // The current folder belongs to the whole process, so it is kept here and put back at the end.
  // That must happen before the scratch folder goes away, since Windows does not remove a folder
  // that is some process's current one.
  wchar_t previous[4096];
  ASSERT_EQ(getCurrentDirectory(previous, 4096), 0u);
  ASSERT_EQ(setCurrentDirectory(folder.path().c_str()), 0u);
  wchar_t now[4096];
  EXPECT_EQ(getCurrentDirectory(now, 4096), 0u);
  EXPECT_EQ(std::wstring(now), folder.path());
  EXPECT_EQ(setCurrentDirectory(folder.narrow().c_str()), 0u);
  EXPECT_EQ(setCurrentDirectory(previous), 0u);
}

}  // namespace

/*
 * Wraps the Win32 file functions for 8-bit and wide paths, choosing the wide or the 8-bit system
 * call by hasUnicodeApi. The open() overloads of OsFile meet in openWide, and its later operations
 * act on that handle and leave their outcome in lastError_, where 0 means success. The directory
 * walk keeps one found entry pending, filled by the constructor and handed out by next(), and
 * statPath is a walk over a single name. The free path functions return 0 or a Win32 code, which
 * isErrorInCategory can sort into broader groups.
 */
#include "platform/file.h"

#include <winioctl.h>
#include <winternl.h>

#include <cstdlib>
#include <cstring>

#include "base/text.h"
#include "platform/critsect.h"
#include "platform/devicecalls.h"
#include "platform/dllapi.h"
#include "platform/file_internal.h"
#include "platform/osinfo.h"

// Asks getOsInfo once and keeps the answer, so the later choices between wide and 8-bit calls
// agree with each other.
bool hasUnicodeApi() {
  static bool known = false;
  static bool unicode = false;
  if (!known) {
    unicode = getOsInfo().unicodeApi;
    known = true;
  }
  return unicode;
}

// A failed call may leave no code behind, and 0 would read as success, so the fallback stands in.
// Callers clear the code with SetLastError(0) before the call, otherwise an older error could be
// reported here.
uint32_t lastErrorOr(uint32_t fallback) {
  DWORD code = GetLastError();
  return code != 0 ? code : fallback;
}

// --- FileInfo ----------------------------------------------------------------------

namespace {

constexpr DWORD kReparseTagSymlink = 0xA000000C;
constexpr DWORD kReparseTagMountPoint = 0xA0000003;

// One template serves both find structures because the fields read here have the same names in
// each.
template <typename FindData>
void fillFileInfo(FileInfo* info, const FindData& data) {
  const DWORD attributes = data.dwFileAttributes;
  uint32_t flags = kFileInfoFilled;
  flags |= (attributes & FILE_ATTRIBUTE_DIRECTORY) ? kFileInfoDirectory : kFileInfoNotDirectory;
  if (attributes & FILE_ATTRIBUTE_READONLY) flags |= kFileInfoReadOnly;
  if (attributes & FILE_ATTRIBUTE_HIDDEN) flags |= kFileInfoHidden;
  if (attributes & FILE_ATTRIBUTE_SYSTEM) flags |= kFileInfoSystem;
  if (attributes & FILE_ATTRIBUTE_ARCHIVE) flags |= kFileInfoArchive;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    flags |= kFileInfoReparsePoint;
    // dwReserved0 holds the reparse tag for reparse points.
    if (data.dwReserved0 == kReparseTagSymlink || data.dwReserved0 == kReparseTagMountPoint) {
      // Only symbolic links and mount points count as links. Another kind of reparse point gets
      // kFileInfoReparsePoint alone.
      flags |= kFileInfoLink;
    }
  }
  if (attributes & FILE_ATTRIBUTE_COMPRESSED) flags |= kFileInfoCompressed;
  if (attributes & FILE_ATTRIBUTE_ENCRYPTED) flags |= kFileInfoEncrypted;
  if (attributes & FILE_ATTRIBUTE_NOT_CONTENT_INDEXED) flags |= kFileInfoNotIndexed;
  if (attributes & FILE_ATTRIBUTE_OFFLINE) flags |= kFileInfoOffline;
  if (attributes & FILE_ATTRIBUTE_SPARSE_FILE) flags |= kFileInfoSparse;
  if (attributes & FILE_ATTRIBUTE_TEMPORARY) flags |= kFileInfoTemporary;
  info->flags = flags;
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  // High 1 and low 0 give 4294967296.
  info->size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  info->creationTime = data.ftCreationTime;
  info->modificationTime = data.ftLastWriteTime;
  info->accessTime = data.ftLastAccessTime;
}

// An all-zero time stands for "not given" throughout this code.
bool isZeroTime(const FILETIME& time) {
  return time.dwLowDateTime == 0 && time.dwHighDateTime == 0;
}

bool hasAnyTime(const FileInfo& info) {
  return !isZeroTime(info.creationTime) || !isZeroTime(info.modificationTime) ||
         !isZeroTime(info.accessTime);
}

}  // namespace

void fileInfoFromFindData(FileInfo* info, const WIN32_FIND_DATAA& data) {
  if (info) fillFileInfo(info, data);
}

void fileInfoFromFindData(FileInfo* info, const WIN32_FIND_DATAW& data) {
  if (info) fillFileInfo(info, data);
}

// Carries over just the four attributes listed. Other flags are dropped, so read-only together
// with directory gives FILE_ATTRIBUTE_READONLY alone, and a record with none of the four gives 0.
uint32_t fileInfoFlagsToAttributes(uint32_t flags) {
  uint32_t attributes = 0;
  if (flags & kFileInfoReadOnly) attributes |= FILE_ATTRIBUTE_READONLY;
  if (flags & kFileInfoHidden) attributes |= FILE_ATTRIBUTE_HIDDEN;
  if (flags & kFileInfoSystem) attributes |= FILE_ATTRIBUTE_SYSTEM;
  if (flags & kFileInfoArchive) attributes |= FILE_ATTRIBUTE_ARCHIVE;
  return attributes;
}

// Answers false for whatever kind of item, with the record zeroed when there is one, so it has no
// flags, size or times.
bool defaultFileInfo(uint32_t /*itemKind*/, FileInfo* info) {
  if (info) memset(info, 0, sizeof(*info));
  return false;
}

// --- OsFile -----------------------------------------------------------------------

namespace {

// Returns null when memory runs out. The constructors cannot report that, so openWide, adopt,
// readAt and writeAt test lock_ themselves.
CRITICAL_SECTION* newFileLock() {
  auto* section = static_cast<CRITICAL_SECTION*>(malloc(sizeof(CRITICAL_SECTION)));
  if (section) initCriticalSection(section, 4000);
  return section;
}

struct CreateFileRequest {
  DWORD access;
  DWORD sharing;
  DWORD disposition;
  DWORD attributes;
};

// Translates the open flags into CreateFile arguments, shared by the wide and the 8-bit call in
// openWide.
CreateFileRequest createFileRequest(OpenFileFlags flags, const FileInfo* info) {
  CreateFileRequest request;
  // Without kOpenRead the base is attribute access or none, which still lets a handle be opened
  // for queries. Write access is then added on top, so read and write together give both rights.
  request.access = (flags & kOpenRead) ? GENERIC_READ
                                       : (hasUnicodeApi() ? FILE_READ_ATTRIBUTES : 0);
  if (flags & kOpenWrite) request.access |= GENERIC_WRITE;
  // A writer that creates the file lets others read but not write. Adding kOpenWriteThrough brings
  // shared writing back.
  const bool exclusiveWriter = (flags & kOpenWrite) && (flags & kOpenCreate) &&
                               !(flags & kOpenWriteThrough);
  request.sharing = exclusiveWriter ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE;
  // kOpenAlways is tested first, so it wins when kOpenCreate is set too and an existing file keeps
  // its content.
  request.disposition = (flags & kOpenAlways)   ? OPEN_ALWAYS
                        : (flags & kOpenCreate) ? CREATE_ALWAYS
                                                : OPEN_EXISTING;
  DWORD attributes = info ? fileInfoFlagsToAttributes(info->flags) : 0;
  if (flags & kOpenWriteThrough) attributes |= FILE_FLAG_WRITE_THROUGH;
  if (flags & kOpenNoBuffering) attributes |= FILE_FLAG_NO_BUFFERING;
  // FILE_ATTRIBUTE_NORMAL is valid only on its own, so it is used when neither an attribute nor a
  // flag was collected.
  request.attributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
  return request;
}

}  // namespace

// An object that was never opened already reports an error, so a test of lastError_ does not take
// it for an open file.
OsFile::OsFile() : handle_(INVALID_HANDLE_VALUE), lastError_(ERROR_FILE_NOT_FOUND),
                   lock_(newFileLock()) {}

// The result of open() cannot be returned from here, it stays in handle_ and lastError_. The
// handle must be set to invalid beforehand, because opening starts with close().
OsFile::OsFile(const char* path, OpenFileFlags flags, const FileInfo* info, TextConvCode code)
    : handle_(INVALID_HANDLE_VALUE), lastError_(0), lock_(newFileLock()) {
  open(path, flags, info, code);
}

OsFile::OsFile(const wchar_t* path, OpenFileFlags flags, const FileInfo* info, TextConvCode code)
    : handle_(INVALID_HANDLE_VALUE), lastError_(0), lock_(newFileLock()) {
  open(path, flags, info, code);
}

// The file is closed first, then the critical section is deleted before its memory is freed.
OsFile::~OsFile() {
  close();
  if (lock_) {
    DeleteCriticalSection(lock_);
    free(lock_);
    lock_ = nullptr;
  }
}

// Forgets the handle even when CloseHandle fails, so it is not closed a second time. Closing an
// object without a file succeeds and clears lastError_.
bool OsFile::close() {
  bool closed = true;
  lastError_ = 0;
  if (handle_ != INVALID_HANDLE_VALUE && !CloseHandle(handle_)) {
    closed = false;
    lastError_ = lastErrorOr(ERROR_INVALID_HANDLE);
  }
  handle_ = INVALID_HANDLE_VALUE;
  return closed;
}

// Takes over ownership of the handle, which close() or the destructor later closes. The current
// file is closed first, so the handle passed in must not be the one already held.
bool OsFile::adopt(HANDLE handle) {
  close();
  if (!lock_) {
    // Ownership passes on this failure too: the caller has nothing left to close.
    if (handle != INVALID_HANDLE_VALUE && handle != nullptr) CloseHandle(handle);
    lastError_ = ERROR_NOT_ENOUGH_MEMORY;
    return false;
  }
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
    lastError_ = ERROR_INVALID_HANDLE;
    return false;
  }
  handle_ = handle;
  lastError_ = 0;
  return true;
}

// Sends an 8-bit path to openWide as it is, except for a native open, which needs it converted to
// UTF-16 first.
bool OsFile::open(const char* path, OpenFileFlags flags, const FileInfo* info, TextConvCode code) {
  if (flags & kOpenNative) {
    // The native interface takes UTF-16 names only.
    close();
    if (!path || !*path) {
      // Puts the missing lock before the missing path, the same order of errors as in openWide.
      lastError_ = lock_ ? ERROR_FILE_NOT_FOUND : ERROR_NOT_ENOUGH_MEMORY;
      return false;
    }
    WideText wide(path, textConvAnsi);
    // A path that cannot be converted turns into an empty text, which openWide refuses with
    // ERROR_FILE_NOT_FOUND.
    return openWide(wide.get() ? wide.get() : L"", nullptr, flags, info, code);
  }
  return openWide(nullptr, path, flags, info, code);
}

bool OsFile::open(const wchar_t* path, OpenFileFlags flags, const FileInfo* info,
                  TextConvCode code) {
  if (!path) return openWide(nullptr, nullptr, flags, info, code);
  return openWide(path, nullptr, flags, info, code);
}

// Exactly one of widePath and narrowPath is used: the 8-bit one when given.
bool OsFile::openWide(const wchar_t* widePath, const char* narrowPath, OpenFileFlags flags,
                      const FileInfo* info, TextConvCode code) {
  // Reopening drops the file held so far, even if the new open then fails.
  close();
  if (!lock_) {
    lastError_ = ERROR_NOT_ENOUGH_MEMORY;
    return false;
  }
  const bool empty = narrowPath ? *narrowPath == 0 : (!widePath || *widePath == 0);
  if (empty) {
    lastError_ = ERROR_FILE_NOT_FOUND;
    return false;
  }
  // Cleared so that lastErrorOr reports a code from this open and not an older one.
  SetLastError(0);
  QuietErrorMode quiet;

  const bool native = (flags & kOpenNative) && !narrowPath;
  // Whether the open made a new file (or, for kOpenCreate alone, replaced
  // one): only such a file takes the record's attributes and times.
  bool created = false;
  if (native) {
    // A failed open is tried once more, and a success ends the loop. lastError_ keeps the code of
    // the last attempt.
    for (int attempt = 0; attempt < 2 && handle_ == INVALID_HANDLE_VALUE; ++attempt) {
      openNative(widePath, flags, &created);
    }
  } else {
    const CreateFileRequest request = createFileRequest(flags, info);
    const DeviceCalls& calls = deviceCalls();
    // Only a wide path on a system without the Unicode API is handed over for conversion. The
    // object lives outside the loop, so both attempts use the same text.
    NarrowText converted(narrowPath || hasUnicodeApi() ? nullptr : widePath, code);
    for (int attempt = 0; attempt < 2 && handle_ == INVALID_HANDLE_VALUE; ++attempt) {
      HANDLE handle;
      if (narrowPath) {
        handle = calls.CreateFileA(narrowPath, request.access, request.sharing, nullptr,
                             request.disposition, request.attributes, nullptr);
      } else if (hasUnicodeApi()) {
        handle = calls.CreateFileW(widePath, request.access, request.sharing, nullptr,
                             request.disposition, request.attributes, nullptr);
      } else if (converted.get()) {
        handle = calls.CreateFileA(converted.get(), request.access, request.sharing, nullptr,
                             request.disposition, request.attributes, nullptr);
      } else {
        // No system call was made, so the code is set by hand for the common error branch below to
        // pick up.
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        handle = INVALID_HANDLE_VALUE;
      }
      if (handle == INVALID_HANDLE_VALUE) {
        lastError_ = lastErrorOr(ERROR_FILE_NOT_FOUND);
      } else {
        // Open always reports a file that was there with ERROR_ALREADY_EXISTS.
        created = request.disposition == CREATE_ALWAYS ||
                  (request.disposition == OPEN_ALWAYS && GetLastError() != ERROR_ALREADY_EXISTS);
        handle_ = handle;
        lastError_ = 0;
      }
    }
  }
  if (handle_ == INVALID_HANDLE_VALUE) {
    // Guarantees that a false result comes with a nonzero error.
    if (lastError_ == 0) lastError_ = ERROR_FILE_NOT_FOUND;
    return false;
  }

  // Best effort: the answer is not looked at, so a file system without sparse files still gives an
  // open file.
  if (flags & kOpenSparse) {
    DWORD returned = 0;
    DeviceIoControl(handle_, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
  }
  // Moves to the end once, at opening. Writes then follow the file pointer, so a later seek takes
  // them away from the end.
  if (flags & kOpenAppend) {
    LONG high = 0;
    // INVALID_SET_FILE_POINTER is also a possible low half of a real position, as in a file of
    // 4294967295 bytes. Only a nonzero code afterwards tells a failure, so the old code must go
    // first.
    SetLastError(0);
    if (SetFilePointer(handle_, 0, &high, FILE_END) == INVALID_SET_FILE_POINTER) {
      const DWORD code = GetLastError();
      // ERROR_INVALID_FUNCTION comes from a handle that cannot seek, and appending to such a
      // handle needs no move.
      if (code != 0 && code != ERROR_INVALID_FUNCTION) {
        // The code is kept before CloseHandle, and the handle is given up so that a failed open
        // leaves no file behind.
        lastError_ = code;
        CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
        return false;
      }
    }
  }
  // A file that was already there and was opened with kOpenAlways keeps its own times. The result
  // of setting them does not affect the open.
  if (created && info && hasAnyTime(*info)) {
    SetFileTime(handle_, &info->creationTime, &info->accessTime, &info->modificationTime);
    // Where DOS attributes live beside the times (an extended attribute, as
    // Wine keeps them), setting the times can drop the attributes given at
    // creation: set them once more so a restored file keeps both.
    if (!native && fileInfoFlagsToAttributes(info->flags) != 0) {
      if (narrowPath) {
        setFileAttributes(narrowPath, info->flags);
      } else {
        setFileAttributes(widePath, info->flags, code);
      }
    }
  }
  // The optional steps above do not count, the open succeeds once the handle is there and placed.
  lastError_ = 0;
  return true;
}

// Opens through NtCreateFile and stores either the handle or a Win32 code. It runs up to twice
// from openWide, which has already closed the old file and checked the path.
bool OsFile::openNative(const wchar_t* path, OpenFileFlags flags, bool* created) {
  const CWNTNativeApi& nt = getNtNativeApi();
  if (!nt.isOk()) {
    lastError_ = ERROR_PROC_NOT_FOUND;
    return false;
  }
  UNICODE_STRING name;
  // The structure only points to the text and copies nothing, so path must stay alive until
  // NtCreateFile returns.
  nt.RtlInitUnicodeString(&name, path);
  OBJECT_ATTRIBUTES attributes;
  attributes.Length = 24;
  attributes.RootDirectory = nullptr;
  attributes.ObjectName = &name;
  attributes.Attributes = 0x40;  // case-insensitive
  attributes.SecurityDescriptor = nullptr;
  attributes.SecurityQualityOfService = nullptr;
  // Write is tested before read, so a request for both takes the first mask.
  const ACCESS_MASK access = (flags & kOpenWrite)  ? 0x12019F
                             : (flags & kOpenRead) ? 0x120089
                                                   : 0x100080;
  // Keeps the precedence of createFileRequest: kOpenAlways, then kOpenCreate, else the file must
  // exist.
  const ULONG disposition = (flags & kOpenAlways) ? 3 : (flags & kOpenCreate) ? 5 : 1;
  ULONG options = 0x60;  // synchronous I/O, not a directory
  if (flags & kOpenWriteThrough) options |= 0x2;
  if (flags & kOpenNoBuffering) options |= 0x8;
  IO_STATUS_BLOCK status_block;
  HANDLE handle = INVALID_HANDLE_VALUE;
  const NTSTATUS status =
      nt.NtCreateFile(&handle, access, &attributes, &status_block, nullptr, 0,
                      FILE_SHARE_READ | FILE_SHARE_WRITE, disposition, options, nullptr, 0);
  // An NTSTATUS is negative for warnings and errors. Zero and positive values are success, so a
  // comparison with 0 alone would be too strict.
  if (status >= 0) {
    handle_ = handle;
    lastError_ = 0;
    // Overwritten: replaced by kOpenCreate.
    *created = status_block.Information == FILE_CREATED ||
               status_block.Information == FILE_OVERWRITTEN;
    return true;
  }
  handle_ = INVALID_HANDLE_VALUE;
  // Translated so that lastError_ holds Win32 codes for both ways of opening.
  const ULONG code = nt.RtlNtStatusToDosError(status);
  lastError_ = code != 0 ? code : ERROR_FILE_NOT_FOUND;
  return false;
}

// Returns 0 for an empty file as well as for a failure, so callers have to look at lastError_ to
// tell them apart, as seekAllocated does.
uint64_t OsFile::getSize() {
  DWORD high = 0;
  SetLastError(0);
  const DWORD low = GetFileSize(handle_, &high);
  // This value is also the low half of some real sizes, 4294967295 for one, so the code cleared
  // above decides.
  if (low == INVALID_FILE_SIZE) {
    const DWORD code = GetLastError();
    // A handle that has no size counts as size 0 without an error.
    if (code == ERROR_INVALID_FUNCTION) {
      lastError_ = 0;
      return 0;
    }
    if (code != 0) {
      lastError_ = code;
      return 0;
    }
  }
  lastError_ = 0;
  return (static_cast<uint64_t>(high) << 32) | low;
}

// Returns the bytes moved and treats a short read as an error. Asking for 100 bytes when 10 are
// left returns 10 with ERROR_READ_FAULT, and at the end of the file 0 with the same code. Callers
// that read to the end must go by the count.
uint32_t OsFile::read(void* buffer, uint32_t count) {
  lastError_ = 0;
  SetLastError(0);
  QuietErrorMode quiet;
  DWORD moved = 0;
  if (!ReadFile(handle_, buffer, count, &moved, nullptr)) {
    lastError_ = lastErrorOr(ERROR_SECTOR_NOT_FOUND);
  } else if (moved < count) {
    lastError_ = ERROR_READ_FAULT;
  }
  return moved;
}

// Works like read(): a write that moves fewer bytes than asked returns that number with
// ERROR_WRITE_FAULT, and the pointer stands behind the part written.
uint32_t OsFile::write(const void* buffer, uint32_t count) {
  lastError_ = 0;
  SetLastError(0);
  QuietErrorMode quiet;
  DWORD moved = 0;
  if (!WriteFile(handle_, buffer, count, &moved, nullptr)) {
    lastError_ = lastErrorOr(ERROR_SECTOR_NOT_FOUND);
  } else if (moved < count) {
    lastError_ = ERROR_WRITE_FAULT;
  }
  return moved;
}

// The three results are zeroed first, so a failure leaves zero times and not old ones. A null
// pointer skips that time.
bool OsFile::getTimes(FILETIME* creation, FILETIME* modification, FILETIME* access) {
  if (creation) *creation = FILETIME{};
  if (modification) *modification = FILETIME{};
  if (access) *access = FILETIME{};
  SetLastError(0);
  // The system's order is creation, access, modification, unlike this method's own parameters.
  if (!GetFileTime(handle_, creation, access, modification)) {
    lastError_ = lastErrorOr(ERROR_SECTOR_NOT_FOUND);
    return false;
  }
  lastError_ = 0;
  return true;
}

// Windows flushes only handles with write access, so this fails on a file opened just for reading.
bool OsFile::flush() {
  SetLastError(0);
  QuietErrorMode quiet;
  if (!FlushFileBuffers(handle_)) {
    lastError_ = lastErrorOr(ERROR_SECTOR_NOT_FOUND);
    return false;
  }
  lastError_ = 0;
  return true;
}

// Returns the number of output bytes, or -1 on failure. 0 is a success, as for a control code that
// returns no data.
int32_t OsFile::ioControl(uint32_t controlCode, const void* input, uint32_t inputSize,
                          void* output, uint32_t outputSize) {
  SetLastError(0);
  QuietErrorMode quiet;
  DWORD returned = 0;
  if (!deviceCalls().DeviceIoControl(handle_, controlCode, const_cast<void*>(input), inputSize,
                                     output, outputSize, &returned, nullptr)) {
    lastError_ = lastErrorOr(ERROR_SECTOR_NOT_FOUND);
    return -1;
  }
  lastError_ = 0;
  return static_cast<int32_t>(returned);
}

// SetFilePointer with the 64-bit offset. A handle that cannot seek
// (ERROR_INVALID_FUNCTION) succeeds without a position of its own: the
// result is then the target for a move from the beginning, else 0, so that
// -1 always means failure.
int64_t OsFile::setPointer(int64_t offset, DWORD method) {
  // The offset travels in two halves: 0x100000005 becomes high 1 and low 5. A backward move of -1
  // becomes high -1 and low 0xFFFFFFFF, so the sign is kept.
  LONG high = static_cast<LONG>(static_cast<uint64_t>(offset) >> 32);
  SetLastError(0);
  const DWORD low =
      SetFilePointer(handle_, static_cast<LONG>(static_cast<uint32_t>(offset)), &high, method);
  if (low == INVALID_SET_FILE_POINTER) {
    const DWORD code = GetLastError();
    if (code == ERROR_INVALID_FUNCTION) {
      lastError_ = 0;
      return method == FILE_BEGIN && offset > 0 ? offset : 0;
    }
    // A code of 0 means that the low half really is 0xFFFFFFFF, and the position is put together
    // below.
    if (code != 0) {
      lastError_ = code;
      return -1;
    }
  }
  const int64_t position =
      static_cast<int64_t>((static_cast<uint64_t>(static_cast<DWORD>(high)) << 32) | low);
  // Results below zero are reserved for failure, so a position with the top bit set is refused.
  if (position < 0) {
    lastError_ = ERROR_NEGATIVE_SEEK;
    return -1;
  }
  lastError_ = 0;
  return position;
}

// Maps the caller's modes to pointer moves. A mode not listed counts from the end of the file.
int64_t OsFile::seek(int64_t offset, uint32_t mode) {
  switch (mode) {
    case kSeekBegin:
      return setPointer(offset, FILE_BEGIN);
    case kSeekCurrent:
      return setPointer(offset, FILE_CURRENT);
    case kSeekSetEnd: {
      // SetEndOfFile cuts or extends at the current pointer, so the move has to come first. The
      // pointer then stays at the new end, and the result is the new size.
      const int64_t position = setPointer(offset, FILE_BEGIN);
      if (position < 0) return -1;
      SetLastError(0);
      if (!SetEndOfFile(handle_)) {
        lastError_ = lastErrorOr(ERROR_SECTOR_NOT_FOUND);
        return -1;
      }
      return position;
    }
    case kSeekNextData:
      return seekAllocated(offset, false);
    case kSeekNextHole:
      return seekAllocated(offset, true);
    default:
      return setPointer(offset, FILE_END);
  }
}

// Data and hole positions from the file system's allocated ranges. Where the
// file system cannot tell, the whole file counts as data.
int64_t OsFile::seekAllocated(int64_t offset, bool toHole) {
  // The size limits the query. Since 0 may also be a failure, lastError_ is tested before the
  // offset.
  const uint64_t size = getSize();
  if (lastError_ != 0) return -1;
  // An offset at the end is refused too, so in an empty file no offset is accepted.
  if (offset < 0 || static_cast<uint64_t>(offset) >= size) {
    lastError_ = ERROR_INVALID_PARAMETER;
    return -1;
  }
  const uint64_t start = static_cast<uint64_t>(offset);
  // Matches what the control code exchanges, a 64-bit offset and a 64-bit length. That makes 16
  // bytes, the least allocatedSeekTarget takes as a full answer.
  struct Range {
    uint64_t offset;
    uint64_t length;
  };
  const Range query = {start, size - start};
  // Room for one range is enough, as only the first after the offset matters. If there are more,
  // the call fails with ERROR_MORE_DATA but has filled this one.
  Range found = {0, 0};
  DWORD returned = 0;
  AllocatedRangeAnswer answer;
  {
    QuietErrorMode quiet;
    SetLastError(0);
    answer.answered =
        DeviceIoControl(handle_, FSCTL_QUERY_ALLOCATED_RANGES, const_cast<Range*>(&query),
                        sizeof(query), &found, sizeof(found), &returned, nullptr) != 0;
    // Read at once, before another system call can replace the code.
    answer.error = answer.answered ? 0 : GetLastError();
  }
  answer.bytesReturned = returned;
  answer.rangeOffset = found.offset;
  answer.rangeLength = found.length;
  const uint64_t target = allocatedSeekTarget(start, size, answer, toHole);
  // Moves the pointer as well, so a following read() starts at the place found.
  return setPointer(static_cast<int64_t>(target), FILE_BEGIN);
}

// Works out the target from the numbers alone, without a handle. With offset 100, size 1000 and a
// range at 400 of length 200, data starts at 400 and the hole is at 100 itself. With a range at 0
// of length 300, data is at 100 and the hole starts at 300.
uint64_t allocatedSeekTarget(uint64_t offset, uint64_t size, const AllocatedRangeAnswer& answer,
                             bool toHole) {
  uint64_t dataStart;
  uint64_t dataEnd;
  // ERROR_MORE_DATA is a usable answer, since the first range was delivered. An answer shorter
  // than one whole range is not.
  if ((!answer.answered && answer.error != ERROR_MORE_DATA) ||
      (answer.bytesReturned > 0 && answer.bytesReturned < 16)) {
    // The file system cannot tell: everything counts as data.
    dataStart = offset;
    dataEnd = size;
  } else if (answer.bytesReturned == 0) {
    // No data after the offset.
    dataStart = size;
    dataEnd = size;
  } else {
    // A range may begin before the offset, but the search must not go backwards.
    dataStart = answer.rangeOffset < offset ? offset : answer.rangeOffset;
    const uint64_t end = answer.rangeOffset + answer.rangeLength;
    // A range may reach past the end of the file: with size 1000 and a range of 65536 from 0 the
    // data ends at 1000.
    dataEnd = end > size ? size : end;
    if (dataEnd < dataStart) dataEnd = dataStart;
  }
  // Without data after the offset this is the size, so a result equal to the size means that none
  // is left. A search for a hole in a file full of data ends there too.
  if (!toHole) return dataStart;
  // Before the data the offset already lies in a hole.
  return offset >= dataStart ? dataEnd : offset;
}

// A move by nothing returns the position, or 0 for a handle that cannot seek.
int64_t OsFile::tell() { return setPointer(0, FILE_CURRENT); }

// Moves and reads under the lock, so threads sharing the object through readAt and writeAt cannot
// shift the pointer between the two steps. Plain read(), write() and seek() take no lock and use
// the same pointer. The offset grows by the bytes moved, ready for the next call, and the pointer
// is not put back.
uint32_t OsFile::readAt(void* buffer, uint32_t count, uint64_t* offset) {
  // These early returns leave lastError_ as it was, so it says nothing about this call.
  if (!offset || count == 0 || !lock_) return 0;
  EnterCriticalSection(lock_);
  uint32_t moved = 0;
  // A handle that cannot seek passes this test, and the transfer then goes ahead without a real
  // move.
  if (setPointer(static_cast<int64_t>(*offset), FILE_BEGIN) >= 0) {
    moved = read(buffer, count);
    *offset += moved;
  }
  LeaveCriticalSection(lock_);
  return moved;
}

// The counterpart of readAt under the same lock. After a short write the offset has advanced only
// over the part written, so a caller can go on from there.
uint32_t OsFile::writeAt(const void* buffer, uint32_t count, uint64_t* offset) {
  if (!offset || count == 0 || !lock_) return 0;
  EnterCriticalSection(lock_);
  uint32_t moved = 0;
  if (setPointer(static_cast<int64_t>(*offset), FILE_BEGIN) >= 0) {
    moved = write(buffer, count);
    *offset += moved;
  }
  LeaveCriticalSection(lock_);
  return moved;
}

// --- Directory walk ---------------------------------------------------------------

namespace {

bool isSeparator(wchar_t unit) { return unit == L'\\' || unit == L'/'; }

// The search pattern of a walk: the path, plus a separator and "*" unless it
// already is a pattern, in "\\?\" form when it is beyond the classic limit.
// A heap text, or null with the error in *error.
wchar_t* buildSearchPattern(const wchar_t* path, bool pathIsPattern, uint32_t* error) {
  const size_t length = textLength(path);
  // "C:\x" gets both parts and becomes "C:\x\*", 6 units. "C:\" gets only the star, and an empty
  // path becomes "\*".
  const bool addSeparator = !pathIsPattern && (length == 0 || !isSeparator(path[length - 1]));
  const size_t patternLength = length + (pathIsPattern ? 0 : 1) + (addSeparator ? 1 : 0);
  auto* pattern = static_cast<wchar_t*>(malloc((patternLength + 1) * sizeof(wchar_t)));
  if (!pattern) {
    *error = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  memcpy(pattern, path, length * sizeof(wchar_t));
  size_t at = length;
  if (addSeparator) pattern[at++] = L'\\';
  if (!pathIsPattern) pattern[at++] = L'*';
  pattern[at] = 0;
  // The limit is compared with the terminator counted in.
  if (patternLength + 1 > kClassicPathLimit) {
    int32_t extendedLength = 0;
    wchar_t* extended = makeExtendedPath(pattern, static_cast<int32_t>(patternLength),
                                         &extendedLength);
    // The extended text is a separate heap block, so the short one can go before the result is
    // tested.
    free(pattern);
    if (!extended) {
      *error = ERROR_NOT_ENOUGH_MEMORY;
      return nullptr;
    }
    pattern = extended;
  }
  // Checked after the conversion because the prefix makes the text longer.
  if (textLength(pattern) >= kDirNameCapacity) {
    free(pattern);
    *error = ERROR_FILENAME_EXCED_RANGE;
    return nullptr;
  }
  return pattern;
}

uint32_t findFirstError() {
  const DWORD code = lastErrorOr(ERROR_INVALID_PARAMETER);
  // An empty result is no error.
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_NO_MORE_FILES ? 0 : code;
}

// No fallback here: a failure that left no code passes as the end of the walk.
uint32_t findNextError() {
  const DWORD code = GetLastError();
  return code == ERROR_NO_MORE_FILES ? 0 : code;
}

}  // namespace

namespace {

// These overloads let the search templates pick the 8-bit or the wide system call by the type of
// the pattern.
HANDLE findFirst(const char* pattern, WIN32_FIND_DATAA* data) {
  return FindFirstFileA(pattern, data);
}
HANDLE findFirst(const wchar_t* pattern, WIN32_FIND_DATAW* data) {
  return FindFirstFileW(pattern, data);
}
BOOL findNext(HANDLE find, WIN32_FIND_DATAA* data) { return FindNextFileA(find, data); }
BOOL findNext(HANDLE find, WIN32_FIND_DATAW* data) { return FindNextFileW(find, data); }

// Gives the find structure that belongs to a pattern's character type, so that openSearch and
// continueSearch can declare it.
template <typename CharT>
struct FindDataOf;
template <>
struct FindDataOf<char> {
  typedef WIN32_FIND_DATAA type;
};
template <>
struct FindDataOf<wchar_t> {
  typedef WIN32_FIND_DATAW type;
};

// Stores a found entry as the pending one, its name converted to the
// pending text's width; false when the name does not convert.
bool storeEntry(const WIN32_FIND_DATAA& data, char* pending, FileInfo* info, TextConvCode) {
  copyText(pending, data.cFileName, kDirNameCapacity);
  fileInfoFromFindData(info, data);
  return true;
}
bool storeEntry(const WIN32_FIND_DATAW& data, wchar_t* pending, FileInfo* info, TextConvCode) {
  copyText(pending, data.cFileName, kDirNameCapacity);
  fileInfoFromFindData(info, data);
  return true;
}
// The record is filled before the name is converted. After a failure it describes an entry whose
// name was not stored, so callers must go by the result.
bool storeEntry(const WIN32_FIND_DATAW& data, char* pending, FileInfo* info, TextConvCode code) {
  fileInfoFromFindData(info, data);
  return wideToText(data.cFileName, -1, pending, kDirNameCapacity, code) != 0;
}
bool storeEntry(const WIN32_FIND_DATAA& data, wchar_t* pending, FileInfo* info,
                TextConvCode code) {
  fileInfoFromFindData(info, data);
  return textToWide(data.cFileName, -1, pending, kDirNameCapacity, code) != 0;
}

// Starts a search; the first entry becomes pending.
template <typename PatternT, typename CharT>
HANDLE openSearch(const PatternT* pattern, CharT* pending, FileInfo* info, TextConvCode code,
                  uint32_t* error) {
  // The pattern's type chooses the system call and CharT the width of the stored name, so the
  // storeEntry overloads cover the four pairings.
  typename FindDataOf<PatternT>::type data;
  SetLastError(0);
  HANDLE find;
  {
    QuietErrorMode quiet;
    find = findFirst(pattern, &data);
  }
  // The error is 0 when nothing matched, so an invalid handle with error 0 means an empty walk.
  if (find == INVALID_HANDLE_VALUE) {
    *error = findFirstError();
    return find;
  }
  // A first name that cannot be converted ends the walk altogether, and the handle is closed here
  // because the caller gets none.
  if (!storeEntry(data, pending, info, code)) {
    FindClose(find);
    pending[0] = 0;
    *error = ERROR_NO_UNICODE_TRANSLATION;
    return INVALID_HANDLE_VALUE;
  }
  *error = 0;
  return find;
}

// Reads the following entry into pending.
template <typename PatternT, typename CharT>
bool continueSearch(HANDLE find, CharT* pending, FileInfo* info, TextConvCode code,
                    uint32_t* error) {
  typename FindDataOf<PatternT>::type data;
  QuietErrorMode quiet;
  SetLastError(0);
  // The end of the walk gives false with error 0, a real failure gives false with its code.
  if (!findNext(find, &data)) {
    *error = findNextError();
    return false;
  }
  if (!storeEntry(data, pending, info, code)) {
    // The search handle stays open and pending is empty, so another call goes on with the entry
    // after the one that did not convert.
    pending[0] = 0;
    *error = ERROR_NO_UNICODE_TRANSLATION;
    return false;
  }
  return true;
}

}  // namespace

// Opens the search at once and leaves its first entry pending. Nothing is thrown: on failure find_
// stays invalid, next() returns false and lastError_ holds the reason, or 0 if nothing matched.
template <>
BasicDirEnumerator<char>::BasicDirEnumerator(const char* path, TextConvCode code,
                                             bool pathIsPattern)
    : find_(INVALID_HANDLE_VALUE), lastError_(0), code_(code), wideSearch_(false),
      pendingInfo_() {
  pending_[0] = 0;
  if (!path) path = "";
  const size_t length = textLength(path);
  const bool addSeparator =
      !pathIsPattern && (length == 0 || (path[length - 1] != '\\' && path[length - 1] != '/'));
  // Counts the star and the separator before anything is built, so the choice of search and the
  // size check below see the final length.
  const size_t patternLength = length + (pathIsPattern ? 0 : 1) + (addSeparator ? 1 : 0);
  if (patternLength + 1 > kClassicPathLimit && hasUnicodeApi()) {
    // The 8-bit functions stop at the classic limit: search in the wide form.
    wideSearch_ = true;
    WideText wide(path, code);
    if (!wide.get()) {
      lastError_ = ERROR_NO_UNICODE_TRANSLATION;
      return;
    }
    wchar_t* pattern = buildSearchPattern(wide.get(), pathIsPattern, &lastError_);
    if (!pattern) return;
    // A wide pattern with an 8-bit pending name: the names found are converted back with code_.
    find_ = openSearch(pattern, pending_, &pendingInfo_, code_, &lastError_);
    free(pattern);
    return;
  }
  // Keeps the pattern and its terminator inside the array on the stack.
  if (patternLength >= kDirNameCapacity) {
    lastError_ = ERROR_FILENAME_EXCED_RANGE;
    return;
  }
  char pattern[kDirNameCapacity];
  memcpy(pattern, path, length);
  size_t at = length;
  if (addSeparator) pattern[at++] = '\\';
  if (!pathIsPattern) pattern[at++] = '*';
  pattern[at] = 0;
  find_ = openSearch(pattern, pending_, &pendingInfo_, code_, &lastError_);
}

// The search runs wide where the system can, else with the pattern converted to 8 bits and the
// names converted back. The outcome shows in find_ and lastError_ as in the 8-bit constructor.
template <>
BasicDirEnumerator<wchar_t>::BasicDirEnumerator(const wchar_t* path, TextConvCode code,
                                                bool pathIsPattern)
    : find_(INVALID_HANDLE_VALUE), lastError_(0), code_(code), wideSearch_(hasUnicodeApi()),
      pendingInfo_() {
  pending_[0] = 0;
  if (!path) path = L"";
  // A first check of the bare path; buildSearchPattern checks again with the star and a possible
  // prefix added.
  if (textLength(path) >= kDirNameCapacity) {
    lastError_ = ERROR_FILENAME_EXCED_RANGE;
    return;
  }
  wchar_t* pattern = buildSearchPattern(path, pathIsPattern, &lastError_);
  if (!pattern) return;
  if (wideSearch_) {
    find_ = openSearch(pattern, pending_, &pendingInfo_, code_, &lastError_);
  } else {
    NarrowText narrow(pattern, code);
    if (narrow.get()) {
      find_ = openSearch(narrow.get(), pending_, &pendingInfo_, code_, &lastError_);
    } else {
      lastError_ = ERROR_NO_UNICODE_TRANSLATION;
    }
  }
  free(pattern);
}

// Hands out the pending entry, reading one first if none waits. Entries are not filtered, so "."
// and ".." arrive as the system reports them. False means the end when lastError_ is 0, otherwise
// a failure.
template <typename CharT>
bool BasicDirEnumerator<CharT>::next(CharT* name, uint32_t capacity, FileInfo* info) {
  if (find_ == INVALID_HANDLE_VALUE) return false;
  // An empty name marks that nothing is pending, which works because found entries have a name.
  if (pending_[0] == 0) {
    const bool found =
        wideSearch_ ? continueSearch<wchar_t>(find_, pending_, &pendingInfo_, code_, &lastError_)
                    : continueSearch<char>(find_, pending_, &pendingInfo_, code_, &lastError_);
    if (!found) return false;
  }
  if (name) {
    // The capacity includes the terminator: a name of 5 units needs 6. The entry stays pending on
    // this failure, so a call with a larger buffer gets the same one.
    if (textLength(pending_) >= capacity) {
      lastError_ = ERROR_INSUFFICIENT_BUFFER;
      return false;
    }
    copyText(name, pending_, capacity);
  }
  if (info) *info = pendingInfo_;
  // Marks the entry as handed out, so the next call reads on.
  pending_[0] = 0;
  lastError_ = 0;
  return true;
}

// May be called repeatedly, since the handle is made invalid after closing. From then on next()
// returns false.
template <typename CharT>
void BasicDirEnumerator<CharT>::close() {
  if (find_ != INVALID_HANDLE_VALUE) FindClose(find_);
  find_ = INVALID_HANDLE_VALUE;
  pending_[0] = 0;
}

// next() and close() are templates defined here, so both widths are instantiated for code
// elsewhere to link to.
template class BasicDirEnumerator<char>;
template class BasicDirEnumerator<wchar_t>;

// --- statPath -----------------------------------------------------------------------

namespace {

// The path without trailing separators, ready to be searched as a pattern;
// false when it cannot name an entry: empty, a root, or a last component
// holding a character that the search would read as a wildcard.
template <typename CharT>
bool entryPattern(const CharT* path, CharT* pattern, size_t capacity) {
  size_t length = textLength(path);
  while (length > 0 && (path[length - 1] == '\\' || path[length - 1] == '/')) --length;
  // "C:\" has been cut to "C:" by now and is refused as a root. The length check leaves room for
  // the terminator below.
  if (length == 0 || length >= capacity || path[length - 1] == ':') return false;
  // Only the last component is checked for wildcards, so the question mark in a "\\?\" prefix does
  // no harm.
  size_t nameStart = length;
  while (nameStart > 0 && path[nameStart - 1] != '\\' && path[nameStart - 1] != '/') --nameStart;
  for (size_t i = nameStart; i < length; ++i) {
    const CharT unit = path[i];
    if (unit == '*' || unit == '?' || unit == '<' || unit == '>' || unit == '"') return false;
  }
  memcpy(pattern, path, length * sizeof(CharT));
  pattern[length] = 0;
  return true;
}

}  // namespace

// Searches for the path as if it were a pattern and takes the first match, so the record comes
// from the folder entry and the file is not opened. Whatever goes wrong, the result is
// ERROR_FILE_NOT_FOUND.
uint32_t statPath(const char* path, FileInfo* info, TextConvCode code) {
  char pattern[kDirNameCapacity];
  if (!path || !entryPattern(path, pattern, kDirNameCapacity)) return ERROR_FILE_NOT_FOUND;
  DirEnumerator walk(pattern, code, true);
  // Without a name buffer next() skips its length test, so a capacity of 0 is fine.
  return walk.next(nullptr, 0, info) ? 0 : ERROR_FILE_NOT_FOUND;
}

uint32_t statPath(const wchar_t* path, FileInfo* info, TextConvCode code) {
  wchar_t pattern[kDirNameCapacity];
  if (!path || !entryPattern(path, pattern, kDirNameCapacity)) return ERROR_FILE_NOT_FOUND;
  DirEnumeratorW walk(pattern, code, true);
  return walk.next(nullptr, 0, info) ? 0 : ERROR_FILE_NOT_FOUND;
}

// --- Path operations -----------------------------------------------------------------

namespace {

// Runs the wide call with the Unicode API, else the 8-bit call on the path
// converted with code.
template <typename WideCall, typename NarrowCall>
uint32_t onWidePath(const wchar_t* path, TextConvCode code, uint32_t fallback,
                    WideCall wideCall, NarrowCall narrowCall) {
  // The path is tested before it reaches a system call or the conversion, and each route returns 0
  // or a nonzero code. The fallback covers a call that fails without setting one.
  if (!path) return ERROR_INVALID_PARAMETER;
  SetLastError(0);
  if (hasUnicodeApi()) return wideCall(path) ? 0 : lastErrorOr(fallback);
  NarrowText narrow(path, code);
  if (!narrow.get()) return ERROR_NO_UNICODE_TRANSLATION;
  return narrowCall(narrow.get()) ? 0 : lastErrorOr(fallback);
}

// The 8-bit counterpart of onWidePath, with the same results but no conversion.
template <typename Call>
uint32_t onNarrowPath(const char* path, uint32_t fallback, Call call) {
  if (!path) return ERROR_INVALID_PARAMETER;
  SetLastError(0);
  return call(path) ? 0 : lastErrorOr(fallback);
}

// Opens the path with the given call, sets the times and closes it again. A null time pointer
// leaves that time as it is.
template <typename CharT, typename CreateCall>
uint32_t setTimesThrough(const CharT* path, const FILETIME* creation,
                         const FILETIME* modification, const FILETIME* access,
                         CreateCall create) {
  if (!path) return ERROR_INVALID_PARAMETER;
  SetLastError(0);
  HANDLE handle = create(path);
  if (handle == INVALID_HANDLE_VALUE) return lastErrorOr(ERROR_FILE_NOT_FOUND);
  SetLastError(0);
  const bool set = SetFileTime(handle, creation, access, modification) != 0;
  // The code is fetched before CloseHandle, which could replace it.
  const uint32_t result = set ? 0 : lastErrorOr(ERROR_INVALID_PARAMETER);
  CloseHandle(handle);
  return result;
}

// The backup flag is what lets Windows open a folder this way, and applyFolderInfo relies on it.
// OPEN_EXISTING makes sure that no file comes into being.
HANDLE openForTimes(const char* path) {
  return CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

HANDLE openForTimes(const wchar_t* path) {
  return CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Turns a time that was not given into null, which leaves it unchanged. The result points into the
// argument, so the record must outlive its use.
const FILETIME* timeOrNull(const FILETIME& time) { return isZeroTime(time) ? nullptr : &time; }

// Gives a new folder the times and attributes of a record. The results are dropped, so a folder
// that was created still counts as a success.
template <typename CharT>
void applyFolderInfo(const CharT* path, const FileInfo* info, TextConvCode code) {
  if (!info) return;
  // Times first: setting them can drop DOS attributes kept beside them (Wine
  // keeps both in one extended attribute).
  if (hasAnyTime(*info)) {
    // The 8-bit functions take no conversion code, so the branch for the other width must not be
    // compiled.
    if constexpr (sizeof(CharT) == 1) {
      setFileTimes(path, timeOrNull(info->creationTime), timeOrNull(info->modificationTime),
                   timeOrNull(info->accessTime));
    } else {
      setFileTimes(path, timeOrNull(info->creationTime), timeOrNull(info->modificationTime),
                   timeOrNull(info->accessTime), code);
    }
  }
  // A zeroed record leaves the attributes alone.
  if (info->flags != 0) {
    if constexpr (sizeof(CharT) == 1) {
      setFileAttributes(path, info->flags);
    } else {
      setFileAttributes(path, info->flags, code);
    }
  }
}

}  // namespace

// The read-only attribute is not removed first, so Windows refuses such a file with an access
// error.
uint32_t deleteFile(const char* path) {
  return onNarrowPath(path, ERROR_FILE_NOT_FOUND, [](const char* p) { return DeleteFileA(p); });
}

uint32_t deleteFile(const wchar_t* path, TextConvCode code) {
  return onWidePath(
      path, code, ERROR_FILE_NOT_FOUND, [](const wchar_t* p) { return DeleteFileW(p); },
      [](const char* p) { return DeleteFileA(p); });
}

uint32_t moveFile(const char* from, const char* to) {
  // onNarrowPath checks only the path it is given, so the target is checked here. MoveFile does
  // not replace an existing target.
  if (!to) return ERROR_INVALID_PARAMETER;
  return onNarrowPath(from, ERROR_FILE_NOT_FOUND,
                      [to](const char* p) { return MoveFileA(p, to); });
}

uint32_t moveFile(const wchar_t* from, const wchar_t* to, TextConvCode code) {
  if (!from || !to) return ERROR_INVALID_PARAMETER;
  if (hasUnicodeApi()) {
    SetLastError(0);
    return MoveFileW(from, to) ? 0 : lastErrorOr(ERROR_FILE_NOT_FOUND);
  }
  // Both paths must convert before anything is moved, which is why onWidePath with its single path
  // does not serve here.
  NarrowText narrowFrom(from, code);
  NarrowText narrowTo(to, code);
  if (!narrowFrom.get() || !narrowTo.get()) return ERROR_NO_UNICODE_TRANSLATION;
  return moveFile(narrowFrom.get(), narrowTo.get());
}

// Windows removes only empty folders, so the content has to be deleted before this call.
uint32_t removeDirectory(const char* path) {
  return onNarrowPath(path, ERROR_FILE_NOT_FOUND,
                      [](const char* p) { return RemoveDirectoryA(p); });
}

uint32_t removeDirectory(const wchar_t* path, TextConvCode code) {
  return onWidePath(
      path, code, ERROR_FILE_NOT_FOUND, [](const wchar_t* p) { return RemoveDirectoryW(p); },
      [](const char* p) { return RemoveDirectoryA(p); });
}

// Replaces the attributes and does not add to them: passing only the hidden flag for a read-only
// file takes its read-only attribute away.
uint32_t setFileAttributes(const char* path, uint32_t fileInfoFlags) {
  const DWORD attributes = fileInfoFlagsToAttributes(fileInfoFlags);
  return onNarrowPath(path, ERROR_FILE_NOT_FOUND,
                      [attributes](const char* p) { return SetFileAttributesA(p, attributes); });
}

uint32_t setFileAttributes(const wchar_t* path, uint32_t fileInfoFlags, TextConvCode code) {
  const DWORD attributes = fileInfoFlagsToAttributes(fileInfoFlags);
  return onWidePath(
      path, code, ERROR_FILE_NOT_FOUND,
      [attributes](const wchar_t* p) { return SetFileAttributesW(p, attributes); },
      [attributes](const char* p) { return SetFileAttributesA(p, attributes); });
}

uint32_t setFileTimes(const char* path, const FILETIME* creation, const FILETIME* modification,
                      const FILETIME* access) {
  return setTimesThrough(path, creation, modification, access,
                         [](const char* p) { return openForTimes(p); });
}

// Chooses the width before opening, since the handle comes from a different call for each. The
// 8-bit route ends in the overload above.
uint32_t setFileTimes(const wchar_t* path, const FILETIME* creation,
                      const FILETIME* modification, const FILETIME* access, TextConvCode code) {
  if (!path) return ERROR_INVALID_PARAMETER;
  if (hasUnicodeApi()) {
    return setTimesThrough(path, creation, modification, access,
                           [](const wchar_t* p) { return openForTimes(p); });
  }
  NarrowText narrow(path, code);
  if (!narrow.get()) return ERROR_NO_UNICODE_TRANSLATION;
  return setFileTimes(narrow.get(), creation, modification, access);
}

// The record is applied only if this call made the folder. One that was already there gives an
// error and keeps its times and attributes.
uint32_t createDirectory(const char* path, const FileInfo* info) {
  const uint32_t result = onNarrowPath(path, ERROR_INVALID_PARAMETER,
                                       [](const char* p) { return CreateDirectoryA(p, nullptr); });
  if (result == 0) applyFolderInfo(path, info, textConvAnsi);
  return result;
}

uint32_t createDirectory(const wchar_t* path, const FileInfo* info, TextConvCode code) {
  const uint32_t result = onWidePath(
      path, code, ERROR_INVALID_PARAMETER,
      [](const wchar_t* p) { return CreateDirectoryW(p, nullptr); },
      [](const char* p) { return CreateDirectoryA(p, nullptr); });
  // Uses the original wide path, and the functions called there convert it again if they need to.
  if (result == 0) applyFolderInfo(path, info, code);
  return result;
}

uint32_t getCurrentDirectory(char* buffer, uint32_t capacity) {
  if (!buffer || capacity == 0) return ERROR_INVALID_PARAMETER;
  SetLastError(0);
  const DWORD written = GetCurrentDirectoryA(capacity, buffer);
  if (written == 0) {
    buffer[0] = 0;
    return lastErrorOr(ERROR_INVALID_PARAMETER);
  }
  // A buffer that is too small makes the system return the size it needs, not 0, so that case
  // passes the test above and is caught here.
  return fitsBuffer(buffer, capacity, written) ? 0 : ERROR_INSUFFICIENT_BUFFER;
}

uint32_t getCurrentDirectory(wchar_t* buffer, uint32_t capacity, TextConvCode code) {
  if (!buffer || capacity == 0) return ERROR_INVALID_PARAMETER;
  SetLastError(0);
  if (hasUnicodeApi()) {
    const DWORD written = GetCurrentDirectoryW(capacity, buffer);
    if (written == 0) {
      buffer[0] = 0;
      return lastErrorOr(ERROR_INVALID_PARAMETER);
    }
    return fitsBuffer(buffer, capacity, written) ? 0 : ERROR_INSUFFICIENT_BUFFER;
  }
  // Without the Unicode API the path goes through this fixed buffer, so one that does not fit in
  // 1024 bytes fails even if the caller's buffer is larger.
  char narrow[1024];
  const DWORD written = GetCurrentDirectoryA(sizeof(narrow), narrow);
  if (written == 0) {
    buffer[0] = 0;
    return lastErrorOr(ERROR_INVALID_PARAMETER);
  }
  // A path too long for either buffer and a failed conversion give the same code, with the buffer
  // emptied.
  if (!fitsBuffer(narrow, sizeof(narrow), written) ||
      textToWide(narrow, -1, buffer, static_cast<int32_t>(capacity), code) == 0) {
    buffer[0] = 0;
    return ERROR_INSUFFICIENT_BUFFER;
  }
  return 0;
}

// The current folder belongs to the whole process, so relative paths in other threads change with
// it.
uint32_t setCurrentDirectory(const char* path) {
  return onNarrowPath(path, ERROR_INVALID_PARAMETER,
                      [](const char* p) { return SetCurrentDirectoryA(p); });
}

uint32_t setCurrentDirectory(const wchar_t* path, TextConvCode code) {
  return onWidePath(
      path, code, ERROR_INVALID_PARAMETER,
      [](const wchar_t* p) { return SetCurrentDirectoryW(p); },
      [](const char* p) { return SetCurrentDirectoryA(p); });
}

// The null module stands for the program's executable, even when this code runs inside a DLL. A
// path that does not fit gives false.
bool getModulePath(char* buffer, uint32_t capacity) {
  if (!buffer || capacity == 0) return false;
  return fitsBuffer(buffer, capacity, GetModuleFileNameA(nullptr, buffer, capacity));
}

bool getModulePath(wchar_t* buffer, uint32_t capacity, TextConvCode code) {
  if (!buffer || capacity == 0) return false;
  if (hasUnicodeApi()) {
    return fitsBuffer(buffer, capacity, GetModuleFileNameW(nullptr, buffer, capacity));
  }
  char narrow[512];
  // The length is judged before the conversion, which needs a complete and terminated text.
  if (!fitsBuffer(narrow, sizeof(narrow), GetModuleFileNameA(nullptr, narrow, sizeof(narrow))) ||
      textToWide(narrow, -1, buffer, static_cast<int32_t>(capacity), code) == 0) {
    buffer[0] = 0;
    return false;
  }
  return true;
}

// --- Error categories ---------------------------------------------------------------

bool isErrorInCategory(uint32_t code, uint32_t category) {
  // The lists do not overlap, so a code belongs to at most one category. One that is not listed,
  // such as ERROR_SHARING_VIOLATION (32), belongs to none, and an unknown category gives false.
  switch (category) {
    case kErrorSuccess:
      return code == 0;
    case kErrorIo:
      // The codes that read() and write() put in themselves, ERROR_READ_FAULT, ERROR_WRITE_FAULT
      // and ERROR_SECTOR_NOT_FOUND, fall in this group.
      return code == 27 || code == 29 || code == 30 || code == 1117;
    case kErrorInvalidParameter:
      return code == 87;
    case kErrorNotFound:
      // ERROR_FILE_NOT_FOUND is the fallback of many functions above, so a failure without a code
      // of its own is sorted here as well.
      return code == 2 || code == 3;
    case kErrorAlreadyExists:
      return code == 80 || code == 183;
    case kErrorOutOfMemory:
      return code == 8 || code == 14;
    case kErrorAccessDenied:
      return code == 5 || code == 86 || code == 1219 || code == 1326 || code == 2202;
    case kErrorWriteProtected:
      return code == 19;
    case kErrorDiskFull:
      return code == 112;
    case kErrorBrokenPipe:
      return code == 109;
    case kErrorDeviceNotReady:
      return code == 15 || code == 20 || code == 21 || code == 55 || code == 1006;
    case kErrorCancelled:
      return code == 995 || code == 1223;
    case kErrorBusy:
      return code == 59 || code == 10035;
    default:
      return false;
  }
}

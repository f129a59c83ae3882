// The file layer: file and device handles (OsFile), directory walks
// (DirEnumerator, DirEnumeratorW) with their entry record FileInfo, path
// operations, and the grouping of Win32 error codes into ErrorCategory.
//
// Every operation reports a Win32 code and nothing throws. File and device
// I/O runs with the system's critical-error and open-file boxes suppressed
// (error mode 0x8001). The UTF-16 forms use the wide system functions when
// the system has them and otherwise convert with the caller's TextConvCode.
#pragma once

#include <windows.h>

#include <cstdint>

#include "base/textconv.h"

// --- Entry record ------------------------------------------------------------

constexpr uint32_t kFileInfoDirectory = 0x1;
constexpr uint32_t kFileInfoNotDirectory = 0x2;
constexpr uint32_t kFileInfoCompressed = 0x4;
constexpr uint32_t kFileInfoEncrypted = 0x8;
constexpr uint32_t kFileInfoLink = 0x10;  // symbolic link or mount point
constexpr uint32_t kFileInfoFilled = 0x20;
constexpr uint32_t kFileInfoReadOnly = 0x80;
constexpr uint32_t kFileInfoHidden = 0x100;
constexpr uint32_t kFileInfoSystem = 0x200;
constexpr uint32_t kFileInfoArchive = 0x400;
constexpr uint32_t kFileInfoNotIndexed = 0x800;
constexpr uint32_t kFileInfoOffline = 0x1000;
constexpr uint32_t kFileInfoReparsePoint = 0x2000;
constexpr uint32_t kFileInfoSparse = 0x4000;
constexpr uint32_t kFileInfoTemporary = 0x8000;

// One directory entry; times are UTC.
struct FileInfo {
  uint32_t flags;
  uint64_t size;
  FILETIME creationTime;
  FILETIME modificationTime;
  FILETIME accessTime;
};

// Fills info from a find record.
void fileInfoFromFindData(FileInfo* info, const WIN32_FIND_DATAA& data);
void fileInfoFromFindData(FileInfo* info, const WIN32_FIND_DATAW& data);
// The Win32 attribute bits (read-only, hidden, system, archive) of FileInfo flags.
uint32_t fileInfoFlagsToAttributes(uint32_t flags);
// The preset record of a new item (1 file, 2 folder): false, the program
// presets nothing; info is zeroed.
bool defaultFileInfo(uint32_t itemKind, FileInfo* info);

// --- File object -----------------------------------------------------------------

typedef uint32_t OpenFileFlags;
constexpr OpenFileFlags kOpenRead = 0x1;
constexpr OpenFileFlags kOpenWrite = 0x2;
constexpr OpenFileFlags kOpenCreate = 0x4;        // replaces an existing file
constexpr OpenFileFlags kOpenAppend = 0x8;        // the pointer starts at the end
constexpr OpenFileFlags kOpenWriteThrough = 0x10;
constexpr OpenFileFlags kOpenNative = 0x20;       // NtCreateFile instead of CreateFile
constexpr OpenFileFlags kOpenNoBuffering = 0x40;
constexpr OpenFileFlags kOpenSparse = 0x80;
constexpr OpenFileFlags kOpenAlways = 0x100;      // create when missing, keep when present

// Seek modes.
constexpr uint32_t kSeekBegin = 0;
constexpr uint32_t kSeekCurrent = 1;
constexpr uint32_t kSeekEnd = 2;  // also every value above 5
constexpr uint32_t kSeekSetEnd = 3;     // from the beginning, then the end of file is set there
constexpr uint32_t kSeekNextData = 4;
constexpr uint32_t kSeekNextHole = 5;

// A file or device handle with the Win32 code of its last operation. The
// object owns its handle and a heap lock that only readAt and writeAt take:
// those two may be called from several threads at once; every other
// operation wants one thread at a time.
class OsFile {
 public:
  // Closed, last error 2.
  OsFile();
  // Opens at once; see open.
  OsFile(const char* path, OpenFileFlags flags, const FileInfo* info = nullptr,
         TextConvCode code = textConvAnsi);
  OsFile(const wchar_t* path, OpenFileFlags flags, const FileInfo* info = nullptr,
         TextConvCode code = textConvAnsi);
  ~OsFile();
  OsFile(const OsFile&) = delete;
  OsFile& operator=(const OsFile&) = delete;

  // Closes a handle already held, then opens the path. info gives the
  // attributes and times of a file that the call creates (kOpenCreate, which
  // replaces any file of that name, or kOpenAlways when no file was there);
  // a file that kOpenAlways finds keeps its own. True when a handle is held;
  // otherwise the handle is INVALID_HANDLE_VALUE and the error set (2 for an
  // empty path, 8 when the lock could not be allocated).
  bool open(const char* path, OpenFileFlags flags, const FileInfo* info = nullptr,
            TextConvCode code = textConvAnsi);
  bool open(const wchar_t* path, OpenFileFlags flags, const FileInfo* info = nullptr,
            TextConvCode code = textConvAnsi);
  // Closes a handle already held and takes ownership of handle, which the
  // object closes from then on. False, holding nothing, for a null or
  // invalid handle (error 6) or when the object has no lock (error 8; the
  // handle is closed then, so ownership always passes).
  bool adopt(HANDLE handle);
  // Closes the handle held (none: nothing to do); false, with the error
  // stored, when the system reports the close failed (data it still held
  // for the file may be lost). The handle is given up either way.
  bool close();

  bool isOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE handle() const { return handle_; }
  uint32_t lastError() const { return lastError_; }

  // Size in bytes; 0 with the error stored on failure. A handle that cannot
  // tell its size (ERROR_INVALID_FUNCTION) has size 0 and no error.
  uint64_t getSize();
  // One transfer; the bytes moved. A transfer that moves fewer bytes than
  // asked stores 30 (read) or 29 (write).
  uint32_t read(void* buffer, uint32_t count);
  uint32_t write(const void* buffer, uint32_t count);
  // The three times, zeroed first; any pointer may be null.
  bool getTimes(FILETIME* creation, FILETIME* modification, FILETIME* access);
  bool flush();
  // DeviceIoControl; the bytes returned, or -1 with the error stored.
  int32_t ioControl(uint32_t controlCode, const void* input, uint32_t inputSize, void* output,
                    uint32_t outputSize);
  // Moves the file pointer (kSeek* modes); the new position, or -1 with the
  // error stored. A success never returns -1.
  int64_t seek(int64_t offset, uint32_t mode);
  int64_t tell();
  // Positional transfers under the object's lock: move to *offset, transfer,
  // add the bytes moved to *offset. 0 for a null offset or a count of 0;
  // when the move fails nothing is transferred and 0 returned.
  uint32_t readAt(void* buffer, uint32_t count, uint64_t* offset);
  uint32_t writeAt(const void* buffer, uint32_t count, uint64_t* offset);

 private:
  bool openWide(const wchar_t* path, const char* narrowPath, OpenFileFlags flags,
                const FileInfo* info, TextConvCode code);
  bool openNative(const wchar_t* path, OpenFileFlags flags, bool* created);
  int64_t setPointer(int64_t offset, DWORD method);
  int64_t seekAllocated(int64_t offset, bool toHole);

  HANDLE handle_;
  uint32_t lastError_;
  CRITICAL_SECTION* lock_;
};

// --- Directory walk --------------------------------------------------------------

constexpr uint32_t kDirNameCapacity = 1024;

// Walks the entries of a folder ("." and ".." included, as the system gives
// them); DirEnumerator takes and yields 8-bit names, DirEnumeratorW UTF-16
// names. Unless the path is already a pattern, the folder's contents are
// searched: a separator and "*" are appended; a pattern beyond the classic
// path limit is searched in its "\\?\" form. A path whose pattern does not
// fit kDirNameCapacity units fails with 206. A search that finds nothing is
// no error; a missing folder gives 3.
template <typename CharT>
class BasicDirEnumerator {
 public:
  BasicDirEnumerator(const CharT* path, TextConvCode code = textConvAnsi,
                     bool pathIsPattern = false);
  ~BasicDirEnumerator() { close(); }
  BasicDirEnumerator(const BasicDirEnumerator&) = delete;
  BasicDirEnumerator& operator=(const BasicDirEnumerator&) = delete;

  // The next entry: its name into name (capacity in units; a name that does
  // not fit gives false with 122 and stays pending), its record into info.
  // False at the end and on failure.
  bool next(CharT* name, uint32_t capacity, FileInfo* info = nullptr);
  void close();
  uint32_t getLastError() const { return lastError_; }

 private:
  HANDLE find_;
  uint32_t lastError_;
  TextConvCode code_;
  bool wideSearch_;  // the search runs through the wide functions
  CharT pending_[kDirNameCapacity];
  FileInfo pendingInfo_;
};

using DirEnumerator = BasicDirEnumerator<char>;
using DirEnumeratorW = BasicDirEnumerator<wchar_t>;

// The existence test: 0 and the entry's record when the path names an entry,
// 2 otherwise. '*' and '?' are ordinary characters (no such name exists), a
// trailing separator is accepted, and a root folder has no entry (2).
uint32_t statPath(const char* path, FileInfo* info = nullptr, TextConvCode code = textConvAnsi);
uint32_t statPath(const wchar_t* path, FileInfo* info = nullptr, TextConvCode code = textConvAnsi);

// --- Path operations -----------------------------------------------------------
// Each returns 0 or a Win32 code.

uint32_t deleteFile(const char* path);
uint32_t deleteFile(const wchar_t* path, TextConvCode code = textConvAnsi);
uint32_t moveFile(const char* from, const char* to);
uint32_t moveFile(const wchar_t* from, const wchar_t* to, TextConvCode code = textConvAnsi);
uint32_t removeDirectory(const char* path);
uint32_t removeDirectory(const wchar_t* path, TextConvCode code = textConvAnsi);
uint32_t setFileAttributes(const char* path, uint32_t fileInfoFlags);
uint32_t setFileAttributes(const wchar_t* path, uint32_t fileInfoFlags,
                           TextConvCode code = textConvAnsi);
// Any time may be null (left as it is); folders work too.
uint32_t setFileTimes(const char* path, const FILETIME* creation, const FILETIME* modification,
                      const FILETIME* access);
uint32_t setFileTimes(const wchar_t* path, const FILETIME* creation,
                      const FILETIME* modification, const FILETIME* access,
                      TextConvCode code = textConvAnsi);
// With info, its attributes and times are applied to the new folder
// afterwards (their outcome is not reported).
uint32_t createDirectory(const char* path, const FileInfo* info = nullptr);
uint32_t createDirectory(const wchar_t* path, const FileInfo* info = nullptr,
                         TextConvCode code = textConvAnsi);
// The current folder, terminated. A folder that does not fit capacity units
// gives 122 with an empty text in the buffer.
uint32_t getCurrentDirectory(char* buffer, uint32_t capacity);
uint32_t getCurrentDirectory(wchar_t* buffer, uint32_t capacity,
                             TextConvCode code = textConvAnsi);
uint32_t setCurrentDirectory(const char* path);
uint32_t setCurrentDirectory(const wchar_t* path, TextConvCode code = textConvAnsi);

// The program file's full path, terminated. False when it cannot be had or
// does not fit capacity units (the buffer then holds an empty text).
bool getModulePath(char* buffer, uint32_t capacity);
bool getModulePath(wchar_t* buffer, uint32_t capacity, TextConvCode code = textConvAnsi);

// GetLastError(), or fallback when that is 0.
uint32_t lastErrorOr(uint32_t fallback);

// --- Error categories -------------------------------------------------------------

enum ErrorCategory : uint32_t {
  kErrorSuccess = 0,
  kErrorIo = 1,
  kErrorInvalidParameter = 2,
  kErrorNotFound = 3,
  kErrorAlreadyExists = 4,
  kErrorOutOfMemory = 5,
  kErrorAccessDenied = 6,
  kErrorWriteProtected = 7,
  kErrorDiskFull = 8,
  kErrorNoCode = 9,  // matches no code
  kErrorBrokenPipe = 10,
  kErrorDeviceNotReady = 11,
  kErrorCancelled = 12,
  kErrorBusy = 13,
};

// True when the Win32 code belongs to the category; false for every code
// with kErrorNoCode or an unknown category.
bool isErrorInCategory(uint32_t code, uint32_t category);

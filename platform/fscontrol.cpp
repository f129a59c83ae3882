#include "platform/fscontrol.h"

#include <winioctl.h>

#include <cstring>

#include "base/allocation.h"
#include "base/endian.h"
#include "platform/file.h"
#include "platform/file_internal.h"

namespace {

constexpr uint32_t kInvalidParameter = ERROR_INVALID_PARAMETER;

template <typename CharT>
bool isEmptyPath(const CharT* path) {
  return path == nullptr || *path == 0;
}

// --- Compression ----------------------------------------------------------------

constexpr uint16_t kCompressionNone = 0;   // COMPRESSION_FORMAT_NONE
constexpr uint16_t kCompressionLznt1 = 2;  // COMPRESSION_FORMAT_LZNT1

template <typename CharT>
uint32_t setCompression(const CharT* path, bool compress) {
  if (isEmptyPath(path)) return kInvalidParameter;
  OsFile file(path, kOpenRead | kOpenWrite | kOpenNoBuffering);
  if (!file.isOpen()) return file.lastError();
  uint8_t format[2];
  writeLe16(format, compress ? kCompressionLznt1 : kCompressionNone);
  if (file.ioControl(FSCTL_SET_COMPRESSION, format, sizeof(format), nullptr, 0) < 0) {
    return file.lastError();
  }
  return 0;
}

// --- Encryption -----------------------------------------------------------------

using EncryptFileFunction = BOOL(WINAPI*)(LPCWSTR);
using DecryptFileFunction = BOOL(WINAPI*)(LPCWSTR, DWORD);

uint32_t setEncryptionWide(const wchar_t* path, bool encrypt) {
  if (isEmptyPath(path)) return kInvalidParameter;
  HMODULE advapi = LoadLibraryA("advapi32.dll");
  if (advapi == nullptr) return kInvalidParameter;
  BOOL done = FALSE;
  // Through the generic function type: the entry points' real types are the
  // ones named here.
  if (encrypt) {
    auto function = reinterpret_cast<EncryptFileFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(advapi, "EncryptFileW")));
    if (function != nullptr) done = function(path);
  } else {
    auto function = reinterpret_cast<DecryptFileFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(advapi, "DecryptFileW")));
    if (function != nullptr) done = function(path, 0);
  }
  FreeLibrary(advapi);
  return done ? 0 : kInvalidParameter;
}

// --- Retrieval pointers ------------------------------------------------------------

// The answer of one FSCTL_GET_RETRIEVAL_POINTERS: a 32-bit extent count, four
// bytes of alignment, the 64-bit starting virtual cluster, then 16 bytes per
// extent (next virtual cluster, logical cluster).
constexpr uint32_t kRetrievalAnswerSize = 512;
constexpr uint32_t kRetrievalHeaderSize = 16;
constexpr uint32_t kRetrievalExtentSize = 16;
constexpr uint32_t kRetrievalMaxExtents =
    (kRetrievalAnswerSize - kRetrievalHeaderSize) / kRetrievalExtentSize;
constexpr uint64_t kUnallocatedCluster = ~uint64_t(0);

// Turns the answer of the control (its error code and bytes) into runs.
uint32_t parseRetrievalPointers(const uint8_t* answer, uint32_t controlError,
                                CADynArray<ClusterExtent>* extents) {
  if (controlError == ERROR_HANDLE_EOF) return 0;  // a file without clusters
  if (controlError != 0 && controlError != ERROR_MORE_DATA) return kInvalidParameter;
  const uint32_t count = readLe32(answer);
  const uint64_t startingVcn = readLe64(answer + 8);
  if (count == 0 || count > kRetrievalMaxExtents || startingVcn != 0) return kInvalidParameter;
  uint64_t currentVcn = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* extent = answer + kRetrievalHeaderSize + i * kRetrievalExtentSize;
    const uint64_t nextVcn = readLe64(extent);
    const uint64_t lcn = readLe64(extent + 8);
    if (lcn == kUnallocatedCluster || nextVcn <= currentVcn) return kInvalidParameter;
    // Systems that cannot map a file (Wine among them) answer a run at
    // logical cluster 0, where NTFS keeps its boot record: a loader patched
    // from such a run would overwrite the wrong sectors. A FAT file in the
    // first data cluster is refused with them.
    if (i == 0 && lcn == 0) return kInvalidParameter;
    if (!extents->append(ClusterExtent{lcn, nextVcn - currentVcn})) return ERROR_NOT_ENOUGH_MEMORY;
    currentVcn = nextVcn;
  }
  // More runs than one answer holds: the file is refused, not cut short.
  return controlError == 0 ? 0 : kInvalidParameter;
}

template <typename CharT>
uint32_t fileExtents(const CharT* path, CADynArray<ClusterExtent>* extents) {
  if (extents == nullptr) return kInvalidParameter;
  extents->clear();
  if (isEmptyPath(path)) return kInvalidParameter;
  OsFile file(path, kOpenRead | kOpenNoBuffering);
  if (!file.isOpen()) return file.lastError();
  uint8_t startingVcn[8] = {};
  uint8_t answer[kRetrievalAnswerSize] = {};
  file.ioControl(FSCTL_GET_RETRIEVAL_POINTERS, startingVcn, sizeof(startingVcn), answer,
                 sizeof(answer));
  return parseRetrievalPointers(answer, file.lastError(), extents);
}

// --- Volume bitmap -------------------------------------------------------------------

// The answer of FSCTL_GET_VOLUME_BITMAP: the 64-bit starting cluster, the
// 64-bit bitmap size in clusters, then the bits.
constexpr uint32_t kBitmapHeaderSize = 16;
// Room the answer gets beyond the bits asked for: its header and slack for a
// start that the file system rounds down to a byte.
constexpr uint32_t kBitmapSlack = 24;
constexpr uint64_t kMaxBitmapClusters = 0xFFFFFFFE;

template <typename CharT>
uint32_t volumeBitmap(const CharT* volumePath, VolumeBitmapRange* range, void* buffer,
                      uint32_t size) {
  if (isEmptyPath(volumePath) || range == nullptr || buffer == nullptr || size == 0) {
    return kInvalidParameter;
  }
  const uint64_t requested = range->clusterCount;
  if (requested == 0 || requested > kMaxBitmapClusters) return kInvalidParameter;
  const uint64_t bitmapBytes = volumeBitmapBytes(requested);
  if (size < bitmapBytes) return kInvalidParameter;

  OsFile volume(volumePath, kOpenRead | kOpenWriteThrough);
  if (!volume.isOpen()) return volume.lastError();
  // At most 0x1FFFFFFF + 24 bytes: fits 32 bits.
  const uint32_t answerSize = static_cast<uint32_t>(bitmapBytes) + kBitmapSlack;
  uint8_t* answer = static_cast<uint8_t*>(memAllocZeroed(answerSize));
  if (answer == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  uint8_t start[8];
  writeLe64(start, range->startingCluster);
  volume.ioControl(FSCTL_GET_VOLUME_BITMAP, start, sizeof(start), answer, answerSize);
  const uint32_t code = volume.lastError();
  if (code == 0 || code == ERROR_MORE_DATA) {
    const uint64_t answerStart = readLe64(answer);
    const uint64_t answerBits = readLe64(answer + 8);
    const uint64_t delivered = answerBits < requested ? answerBits : requested;
    range->startingCluster = answerStart;
    range->clusterCount = delivered;
    // delivered <= requested, so these bytes fit both the answer and the buffer.
    memcpy(buffer, answer + kBitmapHeaderSize, static_cast<size_t>(volumeBitmapBytes(delivered)));
  }
  memFree(answer);
  return code == ERROR_MORE_DATA ? 0 : code;
}

// --- Cluster moves -----------------------------------------------------------------

template <typename CharT>
uint32_t moveClusters(const CharT* volumePath, const CharT* filePath, uint64_t startingVcn,
                      uint64_t startingLcn, uint32_t clusterCount) {
  if (isEmptyPath(volumePath) || isEmptyPath(filePath)) return kInvalidParameter;
  if (startingLcn == 0 || startingLcn >= 0xFFFFFFFFu) return kInvalidParameter;
  OsFile volume(volumePath, kOpenRead | kOpenWriteThrough);
  if (!volume.isOpen()) return volume.lastError();
  OsFile file(filePath, kOpenRead | kOpenNoBuffering);
  if (!file.isOpen()) return file.lastError();
  MOVE_FILE_DATA move = {};
  move.FileHandle = file.handle();
  move.StartingVcn.QuadPart = static_cast<LONGLONG>(startingVcn);
  move.StartingLcn.QuadPart = static_cast<LONGLONG>(startingLcn);
  move.ClusterCount = clusterCount;
  volume.ioControl(FSCTL_MOVE_FILE, &move, sizeof(move), nullptr, 0);
  return volume.lastError();
}

}  // namespace

uint32_t setFileCompression(const char* path, bool compress) {
  return setCompression(path, compress);
}
uint32_t setFileCompression(const wchar_t* path, bool compress) {
  return setCompression(path, compress);
}

uint32_t setFileEncryption(const char* path, bool encrypt) {
  if (isEmptyPath(path)) return kInvalidParameter;
  WideText wide(path, textConvAnsi);
  if (wide.get() == nullptr) return kInvalidParameter;
  return setEncryptionWide(wide.get(), encrypt);
}
uint32_t setFileEncryption(const wchar_t* path, bool encrypt) {
  return setEncryptionWide(path, encrypt);
}

uint32_t getFileExtents(const char* path, CADynArray<ClusterExtent>* extents) {
  return fileExtents(path, extents);
}
uint32_t getFileExtents(const wchar_t* path, CADynArray<ClusterExtent>* extents) {
  return fileExtents(path, extents);
}

uint32_t readVolumeBitmap(const char* volumePath, VolumeBitmapRange* range, void* buffer,
                          uint32_t size) {
  return volumeBitmap(volumePath, range, buffer, size);
}
uint32_t readVolumeBitmap(const wchar_t* volumePath, VolumeBitmapRange* range, void* buffer,
                          uint32_t size) {
  return volumeBitmap(volumePath, range, buffer, size);
}

uint64_t volumeBitmapBytes(uint64_t bitCount) {
  // Not (bitCount + 7) / 8: that wraps for the top seven counts.
  return bitCount / 8 + (bitCount % 8 != 0 ? 1 : 0);
}

uint32_t moveFileClusters(const char* volumePath, const char* filePath, uint64_t startingVcn,
                          uint64_t startingLcn, uint32_t clusterCount) {
  return moveClusters(volumePath, filePath, startingVcn, startingLcn, clusterCount);
}
uint32_t moveFileClusters(const wchar_t* volumePath, const wchar_t* filePath,
                          uint64_t startingVcn, uint64_t startingLcn, uint32_t clusterCount) {
  return moveClusters(volumePath, filePath, startingVcn, startingLcn, clusterCount);
}

// --- Cancelling a thread's synchronous I/O ------------------------------------------

CCancelSyncIoApi::CCancelSyncIoApi() : CADllApi("kernel32.dll") {
  ok = bindInOrder(entry(OpenThread, "OpenThread"),
                   entry(CancelSynchronousIo, "CancelSynchronousIo"));
}

const CCancelSyncIoApi& getCancelSyncIoApi() {
  static const CCancelSyncIoApi api;
  return api;
}

bool cancelThreadIo(uint32_t threadId) { return cancelThreadIo(getCancelSyncIoApi(), threadId); }

bool cancelThreadIo(const CCancelSyncIoApi& api, uint32_t threadId) {
  if (!api.isOk()) return false;
  // THREAD_ALL_ACCESS as Windows XP defines it: the later, wider mask is
  // refused there.
  constexpr DWORD kThreadAllAccess = 0x1F03FF;
  HANDLE thread = api.OpenThread(kThreadAllAccess, FALSE, threadId);
  if (thread == nullptr || thread == INVALID_HANDLE_VALUE) return false;
  const bool cancelled = api.CancelSynchronousIo(thread) != FALSE;
  CloseHandle(thread);
  return cancelled;
}

// File-system controls over single files and volumes: NTFS compression and
// EFS encryption of a file, the cluster runs of a file, the cluster bitmap
// of a volume, moving a file's clusters, and cancelling another thread's
// synchronous I/O.
//
// Results are Win32 codes (0 success) unless stated otherwise; 87 marks a
// missing or unusable argument. Every operation that takes a path comes as
// an 8-bit and a UTF-16 twin; the 8-bit twins open through the 8-bit file
// layer. Files and volumes are opened through OsFile, so every open and
// control goes through the device-call table (platform/devicecalls.h).
#pragma once

#include <windows.h>

#include <cstdint>

#include "base/dynarray.h"
#include "platform/dllapi.h"

// One run of a file's clusters.
struct ClusterExtent {
  uint64_t firstCluster;  // logical cluster number on the volume where the run starts
  uint64_t clusterCount;
};

// The window of a volume bitmap asked for and delivered.
struct VolumeBitmapRange {
  // In: the first cluster asked for. Out: the first cluster the bitmap describes.
  uint64_t startingCluster;
  // In: the clusters asked for (1 to 0xFFFFFFFE). Out: the bits delivered.
  uint64_t clusterCount;
};

// Turns NTFS compression of the file on (LZNT1) or off. 87 for an empty or
// missing path, the open's code when the file cannot be opened for reading
// and writing, the control's code when the file system refuses.
uint32_t setFileCompression(const char* path, bool compress);
uint32_t setFileCompression(const wchar_t* path, bool compress);

// Encrypts or decrypts the file through advapi32's EncryptFileW and
// DecryptFileW. 0 on success and 87 on any failure: a missing path, a
// missing library or entry point, or a refused call (the system's own code
// is not passed on). The 8-bit twin converts the path from the ANSI code
// page.
uint32_t setFileEncryption(const char* path, bool encrypt);
uint32_t setFileEncryption(const wchar_t* path, bool encrypt);

// Fills extents (emptied first) with the cluster runs of the file, in file
// order. 0 with an empty list for a file without clusters. 87 for a missing
// path or list, and for every answer that cannot describe real clusters: a
// run that is not allocated (sparse or compressed files), more runs than
// one 512-byte answer holds (31; the first 31 stay in the list), an answer
// that does not start at the file's first cluster, a first run at logical
// cluster 0 (what systems that cannot tell a file's clusters answer; on FAT
// volumes, whose logical clusters count from the data area, this also
// refuses a file that starts in the first data cluster), or a malformed
// answer. Runs appended before a bad one stay in the list. The open's code
// when the file cannot be opened.
uint32_t getFileExtents(const char* path, CADynArray<ClusterExtent>* extents);
uint32_t getFileExtents(const wchar_t* path, CADynArray<ClusterExtent>* extents);

// Reads the volume's cluster bitmap from range->startingCluster for
// range->clusterCount clusters into buffer (size bytes; bit i of the buffer
// is cluster startingCluster + i, set when in use). On success range holds
// the first cluster the bitmap describes (the file system may round the
// start down) and the bits delivered, no more than asked for; the buffer's
// first (bits + 7) / 8 bytes are written. 87 for a missing path, range or
// buffer, a size of 0, a cluster count of 0 or above 0xFFFFFFFE, or a
// buffer smaller than volumeBitmapBytes(count); 8 when the answer's memory
// cannot be had; otherwise the open's or the control's code.
uint32_t readVolumeBitmap(const char* volumePath, VolumeBitmapRange* range, void* buffer,
                          uint32_t size);
uint32_t readVolumeBitmap(const wchar_t* volumePath, VolumeBitmapRange* range, void* buffer,
                          uint32_t size);

// The bytes a bitmap of bitCount bits takes: bitCount / 8 rounded up.
uint64_t volumeBitmapBytes(uint64_t bitCount);

// Moves clusterCount clusters of the file, from its virtual cluster
// startingVcn on, to the volume's logical cluster startingLcn. 87 for a
// missing path and for a target of 0 or at or above 0xFFFFFFFF; the open's
// code when the volume or the file cannot be opened; else the control's
// code (0 after success).
uint32_t moveFileClusters(const char* volumePath, const char* filePath, uint64_t startingVcn,
                          uint64_t startingLcn, uint32_t clusterCount);
uint32_t moveFileClusters(const wchar_t* volumePath, const wchar_t* filePath,
                          uint64_t startingVcn, uint64_t startingLcn, uint32_t clusterCount);

// kernel32 OpenThread and CancelSynchronousIo (Windows Vista and later);
// usable with both.
class CCancelSyncIoApi : public CADllApi {
 public:
  CCancelSyncIoApi();
  HANDLE(WINAPI* OpenThread)(DWORD, BOOL, DWORD) = nullptr;
  BOOL(WINAPI* CancelSynchronousIo)(HANDLE) = nullptr;
};

// The process-wide instance, built on the first call.
const CCancelSyncIoApi& getCancelSyncIoApi();

// Cancels the synchronous I/O that the thread of threadId is waiting for.
// True only when the system cancelled something: false when the functions
// are missing, the thread cannot be opened, or it had no I/O to cancel.
bool cancelThreadIo(uint32_t threadId);
// The same through the given wrapper; the form above passes the
// process-wide one.
bool cancelThreadIo(const CCancelSyncIoApi& api, uint32_t threadId);

// Sector I/O: one interface for byte- and sector-level access to image files,
// volumes, physical disks and floppies, and the common base that turns any
// byte range into whole-sector transfers.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <windows.h>

// States reported by CZSimpleDiskIO::getState.
enum SimpleIoState : int32_t {
  kSimpleIoReady = 0,
  kSimpleIoOpenFailed = 1,   // open failed or no device found; error of the open
  kSimpleIoSizeUnknown = 2,  // opened, size unknown; error 1785
  kSimpleIoNotLocked = 3,    // size known, the volume lock for writing failed; error 1785
  kSimpleIoNotOpened = 4,    // initial state, before a subclass opens anything
};

// The error out of readBytes / writeBytes when no transfer was attempted.
const uint32_t kSimpleIoNotAttempted = 0xFFFFFFFFu;

// A heap block whose usable part starts at a multiple of a chosen alignment.
// data and size describe the usable part, raw is what malloc returned. Owns
// its block; not copyable.
struct AlignedBuffer {
  uint8_t* data = nullptr;
  uint32_t size = 0;
  void* raw = nullptr;

  AlignedBuffer() = default;
  // Allocates at once; check size (or data) for the outcome.
  explicit AlignedBuffer(uint32_t bytes);
  AlignedBuffer(uint32_t bytes, uint32_t alignment);
  ~AlignedBuffer() { free(); }
  AlignedBuffer(const AlignedBuffer&) = delete;
  AlignedBuffer& operator=(const AlignedBuffer&) = delete;

  // Replaces any block by one of bytes usable bytes aligned to alignment (0
  // counts as 1). True when size is bytes afterwards: always for 0 (no block),
  // false with all fields cleared when the heap refuses or the request
  // overflows.
  bool allocate(uint32_t bytes, uint32_t alignment);

  // Frees the block and clears all three fields.
  void free();
};

// Byte- and sector-level access to one image file, volume, disk or floppy.
// Objects are plain heap objects that the caller owns and deletes; each is
// used by one thread at a time.
class CZSimpleDiskIO {
 public:
  // One of SimpleIoState.
  virtual int32_t getState() const = 0;
  // The Win32 error that goes with the state (1785 while the medium is not
  // recognised).
  virtual uint32_t getLastError() const = 0;
  virtual uint32_t getSectorSize() const = 0;
  virtual uint64_t getSectorCount() const = 0;
  // The OS handle of the file or device; the object keeps ownership.
  virtual HANDLE getHandle() const = 0;
  // A new sector I/O object on the physical disk that holds this volume, with
  // the volume's first sector on that disk and the partition style (1 MBR,
  // 2 GPT, 0 other; style may be null). Null where the form has no disk
  // behind it. The caller owns and deletes the result.
  virtual CZSimpleDiskIO* openWholeDisk(bool writable, uint64_t* startSector,
                                        uint32_t* partitionStyle) = 0;
  // Reads length bytes at any byte offset. Returns the bytes done; error (may
  // be null) gets 0 when all were done, the Win32 error of the failed
  // transfer, or kSimpleIoNotAttempted when nothing was tried.
  virtual uint32_t readBytes(void* buffer, uint64_t offset, uint32_t length,
                             uint32_t* error) = 0;
  // The same for writing. Objects opened read-only or not ready refuse with
  // 0 bytes and kSimpleIoNotAttempted.
  virtual uint32_t writeBytes(const void* buffer, uint64_t offset, uint32_t length,
                              uint32_t* error) = 0;
  virtual ~CZSimpleDiskIO() {}
};

// The base of every sector I/O form: state and error, and the byte layer over
// the subclass's whole-sector transfers, in pieces of at most
// getMaxTransferSectors. transferSectors always gets a buffer that starts at
// a multiple of the sector size, as unbuffered volume and disk handles
// demand: partial sectors, and the whole sectors of a caller's buffer that
// is not aligned so, go through an aligned bounce buffer (of a whole piece,
// or of one sector when the heap refuses more); the whole sectors of an
// aligned caller's buffer go straight between it and the device. A bounce
// buffer the heap refuses ends the call with 8 (out of memory).
//
// A call stops at the first failed or short transfer and returns the bytes
// done before it, so a caller always learns how far the device was changed.
// A short transfer without an error of its own reports 30 (read) or 29
// (write).
class CZCommonSimpleIO : public CZSimpleDiskIO {
 public:
  int32_t getState() const override { return state_; }
  uint32_t getLastError() const override { return lastError_; }
  uint32_t readBytes(void* buffer, uint64_t offset, uint32_t length,
                     uint32_t* error) override;
  uint32_t writeBytes(const void* buffer, uint64_t offset, uint32_t length,
                      uint32_t* error) override;

  // Largest sector count of one transfer: 255 (some drivers refuse 256).
  virtual uint32_t getMaxTransferSectors() const { return 255; }
  // Moves count whole sectors from firstSector between buffer and the device
  // (buffer is only read when write is set). Returns the sectors done; error
  // gets the Win32 error of a failure, else 0.
  virtual uint32_t transferSectors(bool write, void* buffer, uint64_t firstSector,
                                   uint32_t count, uint32_t* error) = 0;

 protected:
  CZCommonSimpleIO() = default;

  uint8_t writable_ = 0;
  uint8_t volumeLocked_ = 0;
  int32_t state_ = kSimpleIoNotOpened;
  uint32_t lastError_ = 0;

 private:
  uint32_t transferBytes(bool write, uint8_t* buffer, uint64_t offset, uint32_t length,
                         uint32_t& error);
  bool transferPartialSector(bool write, uint8_t* bytes, uint64_t sector, uint32_t within,
                             uint32_t count, AlignedBuffer& bounce, uint32_t& error);
};

// Open flags of createSimpleIo.
typedef uint32_t SimpleIoFlags;
inline constexpr SimpleIoFlags kSimpleIoWritable = 0x1;
// The path is a device path ("\\.\X:", "\\.\PhysicalDrive0") opened as it
// stands; without it the path is a drive or folder path whose volume device
// is looked up.
inline constexpr SimpleIoFlags kSimpleIoDevicePath = 0x2;
// 2048-byte sectors unless the device or the drive type says otherwise.
inline constexpr SimpleIoFlags kSimpleIoLargeSectors = 0x4;
// The path is an image file, seen as a device of 512-byte sectors.
inline constexpr SimpleIoFlags kSimpleIoImageFile = 0x8;

// A new sector I/O object for path: an image file with kSimpleIoImageFile,
// otherwise a volume or disk in the form the running Windows offers. Null
// only when the object cannot be created (no memory, or a path the Windows
// 9x forms cannot take); otherwise the caller reads getState and
// getLastError and deletes the object in any state.
//
// Defined alone in its own object file, so that a test program can link a
// factory of its own in its place.
CZSimpleDiskIO* createSimpleIo(SimpleIoFlags flags, const char* path);

// createSimpleIo as it decides for a given Windows version word (GetVersion:
// high bit set on the Windows 9x family).
CZSimpleDiskIO* createSimpleIoForVersion(SimpleIoFlags flags, const char* path,
                                         uint32_t versionWord);

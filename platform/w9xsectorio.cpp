/*
 * Reads and writes disk sectors on Windows 9x by filling register blocks and passing them to the
 * vwin32 device. Pure builder functions lay out the registers of a service, callVwin32 sends a
 * block and turns the carry flag into an error, and small parsers read sizes out of the answers.
 * The constructors run in a fixed order: find the size, lock the volume if writing is wanted, then
 * report ready, with the state telling how far they got. The device handle is shared by the whole
 * process; lock levels are counted per object.
 */
#include "platform/w9xsectorio.h"

#include <windows.h>

#include <stdint.h>
#include <string.h>

#include <new>

#include "platform/devicecalls.h"
#include "platform/file.h"

namespace {

// Steps the caller's buffer during floppy writes, so it must stay equal to the 512 that the floppy
// class reports as its sector size.
const uint32_t kFloppySectorSize = 512;
const uint32_t kMinimumSectorSize = 512;
// The BIOS register layout has 10 bits for the cylinder, so 1023 is the highest number it can
// carry.
const uint32_t kMaxBiosCylinders = 1024;
const int kFloppyWriteAttempts = 3;
// Windows 9x grants a volume lock level only while the one below it is held;
// level 3 lets its holder write the volume's sectors.
const uint8_t kFirstLockLevel = 1;
const uint8_t kWriteLockLevel = 3;
const uint32_t kNotSupported = ERROR_NOT_SUPPORTED;  // 50

// Builds the value byte by byte, low byte first, so the source may lie at an odd address: bytes 00
// 02 give 0200h, which is 512.
uint16_t readUint16(const uint8_t* bytes) { return uint16_t(bytes[0] | bytes[1] << 8); }

uint32_t readUint32(const uint8_t* bytes) {
  // The bytes are widened before the shift; as a plain int, a top byte of 80h or more would be
  // shifted into the sign bit.
  return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
         uint32_t(bytes[3]) << 24;
}

void writeUint16(uint8_t* bytes, uint16_t value) {
  bytes[0] = uint8_t(value);
  bytes[1] = uint8_t(value >> 8);
}

void writeUint32(uint8_t* bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[i] = uint8_t(value >> (8 * i));
}

// The registers are 32 bits wide, so a pointer passes through whole only in a 32-bit process.
uint32_t address(const void* pointer) { return uint32_t(uintptr_t(pointer)); }

// The arguments come in the order CX, BX, DX, which is neither the order of the struct's fields
// nor alphabetical; a swap would compile without complaint.
Vwin32Registers dosIoctl(uint32_t cx, uint32_t bx, uint32_t dx) {
  Vwin32Registers r = {};
  r.eax = 0x440D;
  r.ebx = bx;
  r.ecx = cx;
  r.edx = dx;
  return r;
}

HANDLE openVwin32() {
  return deviceCalls().CreateFileA("\\\\.\\vwin32", 0, 0, nullptr, 0, FILE_FLAG_DELETE_ON_CLOSE,
                                   nullptr);
}

// The process-wide vwin32 handle, opened on first use and kept until the
// process ends (the system closes it then).
HANDLE vwin32Handle() {
  static void* volatile held = nullptr;
  // Exchanging null for null changes nothing and serves as an atomic read of the shared handle.
  void* handle = InterlockedCompareExchangePointer(&held, nullptr, nullptr);
  if (handle != nullptr) return handle;
  HANDLE opened = openVwin32();
  // A failed open is not stored, so the next call tries again.
  if (opened == INVALID_HANDLE_VALUE || opened == nullptr) return INVALID_HANDLE_VALUE;
  // Two threads may both have opened the device. The first to store its handle wins; the other
  // closes its own and uses the stored one, so one handle stays open.
  void* earlier = InterlockedCompareExchangePointer(&held, opened, nullptr);
  if (earlier != nullptr) {
    CloseHandle(opened);
    return earlier;
  }
  return opened;
}

}  // namespace

bool chsFromLba(uint64_t lba, const FloppyGeometry& geometry, ChsAddress* chs) {
  // Sectors run along a track, then over the heads, then to the next cylinder. With 2 heads and 18
  // sectors per track, sector 40 gives cylinder 40 / 36 = 1, head 40 / 18 % 2 = 0 and sector 40 %
  // 18 + 1 = 5.
  const uint64_t perCylinder = uint64_t(geometry.heads) * geometry.sectorsPerTrack;
  // Also keeps the divisions below from dividing by zero, since a zero product means that heads or
  // sectors per track is 0.
  if (perCylinder == 0) return false;
  const uint64_t cylinder = lba / perCylinder;
  if (cylinder >= kMaxBiosCylinders) return false;
  chs->cylinder = uint32_t(cylinder);
  chs->head = uint32_t(lba / geometry.sectorsPerTrack % geometry.heads);
  chs->sector = uint32_t(lba % geometry.sectorsPerTrack) + 1;
  return true;
}

Vwin32Registers biosDriveParametersRegisters(uint8_t biosDrive) {
  Vwin32Registers r = {};
  r.eax = 0x0800;
  r.edx = biosDrive;
  return r;
}

// The BIOS reports the highest head and cylinder numbers, counted from 0, hence the + 1 on both.
// CX = 4F12h with DH = 1 gives 2 heads, 18 sectors and 79 + 1 = 80 cylinders, 2880 sectors in all.
FloppyGeometry floppyGeometryFromRegisters(const Vwin32Registers& answer) {
  const uint32_t cl = answer.ecx & 0xFF;
  const uint32_t ch = (answer.ecx >> 8) & 0xFF;
  FloppyGeometry g;
  g.heads = ((answer.edx >> 8) & 0xFF) + 1;
  g.sectorsPerTrack = cl & 0x3F;
  // Multiplying by 4 moves bits 6-7 of CL to bits 8-9, above the eight bits from CH: 40h becomes
  // 256.
  g.cylinders = ch + (cl & 0xC0) * 4 + 1;
  return g;
}

Vwin32Registers biosResetRegisters(uint8_t biosDrive) {
  Vwin32Registers r = {};
  r.eax = 0x0000;
  r.edx = biosDrive;
  return r;
}

Vwin32Registers biosWriteRegisters(uint8_t biosDrive, const ChsAddress& at, uint8_t count,
                                   uint32_t buffer) {
  Vwin32Registers r = {};
  r.eax = 0x0300 | count;
  r.ebx = buffer;
  // CH takes the low eight cylinder bits and CL bits 6-7 the upper two, the reverse of
  // floppyGeometryFromRegisters. Cylinder 300 (12Ch) with sector 5 gives CH = 2Ch and CL = 40h |
  // 5, so CX = 2C45h.
  r.ecx = (at.cylinder & 0xFF) << 8 | (at.cylinder >> 2 & 0xC0) | (at.sector & 0x3F);
  r.edx = (at.head & 0xFF) << 8 | biosDrive;
  return r;
}

Vwin32Registers lockPhysicalVolumeRegisters(uint8_t biosDrive, uint8_t level,
                                            uint16_t permissions) {
  // BH holds the level and BL the BIOS drive counted from 0, so level 3 on the first floppy is BX
  // = 0300h.
  return dosIoctl(0x084B, uint32_t(level) << 8 | biosDrive, permissions);
}

Vwin32Registers unlockPhysicalVolumeRegisters(uint8_t biosDrive) {
  return dosIoctl(0x086B, biosDrive, 0);
}

Vwin32Registers lockLogicalVolumeRegisters(uint8_t drive, uint8_t level, uint16_t permissions) {
  // BL counts drives from 1 here, unlike the physical form: level 3 on C: (drive 2) is BX = 0303h.
  return dosIoctl(0x084A, uint32_t(level) << 8 | uint32_t(drive + 1), permissions);
}

Vwin32Registers unlockLogicalVolumeRegisters(uint8_t drive) {
  return dosIoctl(0x086A, uint32_t(drive + 1), 0);
}

Vwin32Registers deviceParametersRegisters(uint8_t drive, bool fat32, uint32_t block) {
  return dosIoctl(fat32 ? 0x4860 : 0x0860, uint32_t(drive + 1), block);
}

Vwin32Registers extendedFreeSpaceRegisters(uint32_t rootText, uint32_t record, uint32_t bytes) {
  Vwin32Registers r = {};
  r.eax = 0x7303;
  r.edx = rootText;
  r.edi = record;
  r.ecx = bytes;
  return r;
}

Vwin32Registers absoluteDiskRegisters(uint8_t drive, uint32_t packet) {
  Vwin32Registers r = {};
  r.eax = drive;
  r.ebx = packet;
  r.ecx = 0xFFFF;
  return r;
}

Vwin32Registers extendedAbsoluteDiskRegisters(uint8_t drive, bool write, uint32_t packet) {
  Vwin32Registers r = {};
  r.eax = 0x7305;
  r.ebx = packet;
  r.ecx = 0xFFFFFFFFu;
  r.edx = uint32_t(drive + 1);
  r.esi = write ? 0x6001 : 0;
  return r;
}

// Written through the byte helpers because the buffer address sits at offset 6; a plain struct
// would be padded and move it to 8.
void fillDiskIoPacket(uint8_t* packet, uint32_t firstSector, uint16_t count, uint32_t buffer) {
  writeUint32(packet, firstSector);
  writeUint16(packet + 4, count);
  writeUint32(packet + 6, buffer);
}

bool sizeFromDeviceParameters(const uint8_t* block, uint32_t* sectorSize, uint64_t* sectors) {
  // The parameter block: function, type, attributes, cylinders, media type,
  // then the BIOS parameter block from byte 7.
  const uint8_t* bpb = block + 7;
  const uint32_t size = readUint16(bpb);
  // The 16-bit sector total at offset 8 is 0 when the volume has too many sectors for it, and the
  // 32-bit total at offset 21 counts instead.
  const uint32_t small = readUint16(bpb + 8);
  const uint32_t count = small != 0 ? small : readUint32(bpb + 21);
  // The outputs are written only when both values are usable, so a caller's earlier figures
  // survive a failure.
  if (size == 0 || count == 0) return false;
  *sectorSize = size;
  *sectors = count;
  return true;
}

void prepareExtendedFreeSpace(uint8_t* record) {
  memset(record, 0, kExtendedFreeSpaceBytes);
  // The service finds the record's size in its first word; the zeroed second word asks for level
  // 0.
  writeUint16(record, uint16_t(kExtendedFreeSpaceBytes));
}

bool sizeFromExtendedFreeSpace(const uint8_t* record, uint32_t* sectorSize, uint64_t* sectors) {
  const uint32_t size = readUint32(record + 8);
  const uint32_t count = readUint32(record + 24);  // total physical sectors
  if (size == 0 || count == 0) return false;
  *sectorSize = size;
  *sectors = count;
  return true;
}

bool callVwin32(uint32_t service, Vwin32Registers* registers, uint32_t* error) {
  const HANDLE device = vwin32Handle();
  if (device == INVALID_HANDLE_VALUE) {
    *error = lastErrorOr(ERROR_GEN_FAILURE);
    return false;
  }
  DWORD returned = 0;
  // Clears any leftover code, so that an error read after a failed call does not stem from an
  // earlier one.
  SetLastError(0);
  // The same block is input and output. The answer overwrites the request, so a caller that
  // repeats a call has to build or copy the registers anew.
  if (!deviceCalls().DeviceIoControl(device, service, registers, sizeof(*registers), registers,
                                     sizeof(*registers), &returned, nullptr)) {
    *error = lastErrorOr(ERROR_GEN_FAILURE);
    return false;
  }
  // DeviceIoControl succeeding means only that the request reached the service; the service's own
  // failure shows in the carry.
  if (registers->flags & kVwin32Carry) {
    *error = registers->eax & 0xFFFF;
    // A failure must not leave error at 0, which callers would take for success.
    if (*error == 0) *error = ERROR_GEN_FAILURE;
    return false;
  }
  *error = 0;
  return true;
}

CZW9xSimpleIO::~CZW9xSimpleIO() { releaseVolume(); }

// No disk object exists behind these drives, so the answer is null and the output arguments stay
// untouched.
CZSimpleDiskIO* CZW9xSimpleIO::openWholeDisk(bool, uint64_t*, uint32_t*) { return nullptr; }

bool CZW9xSimpleIO::lockVolume() {
  for (uint8_t level = kFirstLockLevel; level <= kWriteLockLevel; ++level) {
    Vwin32Registers r = physical_ ? lockPhysicalVolumeRegisters(drive_, level, 0)
                                  : lockLogicalVolumeRegisters(drive_, level, 0);
    uint32_t error = 0;
    if (!callVwin32(kVwin32DosIoctl, &r, &error)) {
      // Gives back the levels counted so far; the refused one was not counted, so it is not
      // unlocked.
      releaseVolume();
      return false;
    }
    // Counted one by one because releaseVolume makes as many unlock calls as this number says.
    ++lockLevels_;
  }
  volumeLocked_ = 1;
  return true;
}

void CZW9xSimpleIO::releaseVolume() {
  // One unlock call gives back one level.
  const Vwin32Registers unlock =
      physical_ ? unlockPhysicalVolumeRegisters(drive_) : unlockLogicalVolumeRegisters(drive_);
  // The count falls even when an unlock call fails, so the loop ends and a second release does
  // nothing.
  for (; lockLevels_ > 0; --lockLevels_) {
    // A fresh copy for each call, since callVwin32 overwrites the registers with the answer.
    Vwin32Registers r = unlock;
    uint32_t error = 0;
    callVwin32(kVwin32DosIoctl, &r, &error);
  }
  volumeLocked_ = 0;
}

CZW9xSimpleFloppyIO::CZW9xSimpleFloppyIO(SimpleIoFlags flags, uint8_t drive)
    : CZW9xSimpleIO(drive, true) {
  writable_ = (flags & kSimpleIoWritable) ? 1 : 0;
  if (writable_ == 0) {
    // The BIOS path offers no reads, so a read-only floppy is of no use.
    lastError_ = ERROR_INVALID_PARAMETER;
    return;
  }
  Vwin32Registers r = biosDriveParametersRegisters(drive_);
  uint32_t error = 0;
  if (!callVwin32(kVwin32BiosDisk, &r, &error)) {
    state_ = kSimpleIoOpenFailed;
    lastError_ = error;
    return;
  }
  geometry_ = floppyGeometryFromRegisters(r);
  // State and error are set to the next possible failure before the step is tried, so an early
  // return leaves them describing where the opening stopped.
  state_ = kSimpleIoSizeUnknown;
  lastError_ = ERROR_UNRECOGNIZED_MEDIA;
  if (getSectorCount() == 0) return;
  state_ = kSimpleIoNotLocked;
  if (!lockVolume()) return;
  state_ = kSimpleIoReady;
  lastError_ = 0;
}

uint64_t CZW9xSimpleFloppyIO::getSectorCount() const {
  // The first factor is widened so that the product is formed in 64 bits. The result is 0 until
  // the drive has answered, because the geometry starts as zeros.
  return uint64_t(geometry_.heads) * geometry_.sectorsPerTrack * geometry_.cylinders;
}

uint32_t CZW9xSimpleFloppyIO::transferSectors(bool write, void* buffer, uint64_t firstSector,
                                              uint32_t count, uint32_t* error) {
  uint32_t status = 0;
  uint32_t done = 0;
  if (!write) {
    status = kNotSupported;
  } else {
    uint8_t* bytes = static_cast<uint8_t*>(buffer);
    while (done < count) {
      ChsAddress at;
      if (!chsFromLba(firstSector + done, geometry_, &at)) {
        status = ERROR_SECTOR_NOT_FOUND;
        break;
      }
      // The BIOS writes within one track at a time.
      uint32_t piece = geometry_.sectorsPerTrack - (at.sector - 1);
      if (piece > count - done) piece = count - done;
      bool written = false;
      for (int attempt = 0; attempt < kFloppyWriteAttempts && !written; ++attempt) {
        if (attempt > 0) {
          Vwin32Registers reset = biosResetRegisters(drive_);
          // The reset gets its own error variable, so a failed write's code is not replaced by
          // that of the reset.
          uint32_t ignored = 0;
          callVwin32(kVwin32BiosDisk, &reset, &ignored);
        }
        // The piece fits the 8-bit count because sectors per track comes from six bits and is at
        // most 63.
        Vwin32Registers r = biosWriteRegisters(drive_, at, uint8_t(piece),
                                               address(bytes + size_t(done) * kFloppySectorSize));
        written = callVwin32(kVwin32BiosDisk, &r, &status);
      }
      // Pieces written earlier stay counted in done, so the caller can learn how far the write got
      // before the error.
      if (!written) break;
      done += piece;
    }
  }
  if (error != nullptr) *error = status;
  return done;
}

CZW9xSimpleLogIO::CZW9xSimpleLogIO(SimpleIoFlags flags, uint8_t drive)
    : CZW9xSimpleIO(drive, false) {
  writable_ = (flags & kSimpleIoWritable) ? 1 : 0;
  char root[4] = {char('A' + drive), ':', '\\', 0};
  const DeviceCalls& calls = deviceCalls();
  DWORD perCluster = 0, bytesPerSector = 0, freeClusters = 0, totalClusters = 0;
  SetLastError(0);
  if (calls.GetDiskFreeSpaceA == nullptr ||
      !calls.GetDiskFreeSpaceA(root, &perCluster, &bytesPerSector, &freeClusters,
                               &totalClusters)) {
    state_ = kSimpleIoOpenFailed;
    lastError_ = lastErrorOr(ERROR_GEN_FAILURE);
    return;
  }
  // A fallback: the two sizing calls below replace it only when they deliver both size and count.
  sectorSize_ = bytesPerSector;
  // The device's own size first; the file system's clusters leave out its
  // reserved sectors and tables, so they are the last resort.
  uint8_t block[kDeviceParametersBytes];
  bool sized = false;
  // The first round asks with CX = 0860h, the second with 4860h for FAT32 drives; a usable answer
  // ends the loop.
  for (int fat32 = 0; fat32 < 2 && !sized; ++fat32) {
    // Cleared again for the second round, so that nothing left by the first can be taken for an
    // answer.
    memset(block, 0, sizeof(block));
    block[0] = 1;  // the medium now in the drive, not the drive's default
    Vwin32Registers r = deviceParametersRegisters(drive_, fat32 != 0, address(block));
    uint32_t error = 0;
    sized = callVwin32(kVwin32DosIoctl, &r, &error) &&
            sizeFromDeviceParameters(block, &sectorSize_, &sectorCount_);
  }
  if (!sized) {
    uint8_t record[kExtendedFreeSpaceBytes];
    prepareExtendedFreeSpace(record);
    Vwin32Registers r = extendedFreeSpaceRegisters(address(root), address(record),
                                                   kExtendedFreeSpaceBytes);
    uint32_t error = 0;
    sized = callVwin32(kVwin32DriveInfo, &r, &error) &&
            sizeFromExtendedFreeSpace(record, &sectorSize_, &sectorCount_);
  }
  // Widened before multiplying, as clusters times sectors per cluster may exceed 32 bits.
  if (!sized) sectorCount_ = uint64_t(totalClusters) * perCluster;
  if (sectorSize_ < kMinimumSectorSize) sectorSize_ = kMinimumSectorSize;

  state_ = kSimpleIoSizeUnknown;
  lastError_ = ERROR_UNRECOGNIZED_MEDIA;
  if (sectorCount_ == 0) return;
  state_ = kSimpleIoNotLocked;
  // Reading needs no lock, so a read-only open goes straight to ready.
  if (writable_ != 0 && !lockVolume()) return;
  state_ = kSimpleIoReady;
  lastError_ = 0;
}

uint32_t CZW9xSimpleLogIO::transferSectors(bool write, void* buffer, uint64_t firstSector,
                                           uint32_t count, uint32_t* error) {
  uint32_t status = ERROR_INVALID_PARAMETER;
  uint32_t done = 0;
  // The services take 32-bit sector numbers and 16-bit counts.
  if (count != 0 && count <= 0xFFFF && firstSector + count - 1 <= 0xFFFFFFFFu) {
    uint8_t packet[kDiskIoPacketBytes];
    fillDiskIoPacket(packet, uint32_t(firstSector), uint16_t(count), address(buffer));
    Vwin32Registers r = absoluteDiskRegisters(drive_, address(packet));
    bool moved = callVwin32(write ? kVwin32AbsoluteWrite : kVwin32AbsoluteRead, &r, &status);
    if (!moved) {
      // Drives beyond what the old services can address (FAT32) answer only
      // the extended call.
      r = extendedAbsoluteDiskRegisters(drive_, write, address(packet));
      moved = callVwin32(kVwin32DriveInfo, &r, &status);
    }
    // These services report no partial progress, so the result is either the full count or 0.
    if (moved) done = count;
  }
  if (error != nullptr) *error = status;
  return done;
}

CZSimpleDiskIO* createW9xSimpleIo(SimpleIoFlags flags, const char* path) {
  if (path == nullptr) return nullptr;
  char letter = path[0];
  if (letter >= 'a' && letter <= 'z') letter = char(letter - 'a' + 'A');
  if (letter == 'A' || letter == 'B') {
    // The object is returned even when its opening failed; the caller has to look at its state
    // before using it.
    return new (std::nothrow) CZW9xSimpleFloppyIO(flags, uint8_t(letter - 'A'));
  }
  if (letter >= 'C' && letter <= 'Z') {
    return new (std::nothrow) CZW9xSimpleLogIO(flags, uint8_t(letter - 'A'));
  }
  return nullptr;
}

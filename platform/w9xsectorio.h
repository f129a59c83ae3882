// Sector I/O on the Windows 9x family, through the system's virtual device
// "\\.\vwin32": floppies through the BIOS disk services, logical drives
// through the absolute disk services, each call a register block handed to
// DeviceIoControl. The program starts only on the NT family, so nothing
// reaches these forms there; they stay so that the factory's Windows 9x
// choice has a target.
//
// The register blocks come from pure functions below; the calls go through
// the device-call table (devicecalls.h).
#pragma once

#include <stdint.h>

#include "platform/sectorio.h"

// The registers of one vwin32 call, in the order the device takes them.
struct Vwin32Registers {
  uint32_t ebx;
  uint32_t edx;
  uint32_t ecx;
  uint32_t eax;
  uint32_t edi;
  uint32_t esi;
  uint32_t flags;
};
static_assert(sizeof(Vwin32Registers) == 28, "vwin32 takes a 28-byte register block");

// The control codes of vwin32's services.
enum Vwin32Service : uint32_t {
  kVwin32DosIoctl = 1,   // INT 21h AX=4400h..44FFh
  kVwin32AbsoluteRead = 2,   // INT 25h
  kVwin32AbsoluteWrite = 3,  // INT 26h
  kVwin32BiosDisk = 4,   // INT 13h
  kVwin32DriveInfo = 6,  // INT 21h AX=7300h..73FFh
};

// The carry bit of the returned flags: the service failed, AX holds the code.
inline constexpr uint32_t kVwin32Carry = 0x1;

struct FloppyGeometry {
  uint32_t heads;
  uint32_t sectorsPerTrack;
  uint32_t cylinders;
};

// A BIOS disk address; sector counts from 1.
struct ChsAddress {
  uint32_t cylinder;
  uint32_t head;
  uint32_t sector;
};

// The address of a logical sector; false when the geometry is empty or the
// sector lies beyond 1024 cylinders (the BIOS cannot name it).
bool chsFromLba(uint64_t lba, const FloppyGeometry& geometry, ChsAddress* chs);

// INT 13h AH=08h, drive parameters of BIOS drive (0 = first floppy).
Vwin32Registers biosDriveParametersRegisters(uint8_t biosDrive);
// The geometry in an answer to biosDriveParametersRegisters: heads DH + 1,
// sectors CL bits 0-5, cylinders CH with CL bits 6-7 above it, plus 1.
FloppyGeometry floppyGeometryFromRegisters(const Vwin32Registers& answer);
// INT 13h AH=00h, reset of the drive.
Vwin32Registers biosResetRegisters(uint8_t biosDrive);
// INT 13h AH=03h, write count sectors from buffer at address.
Vwin32Registers biosWriteRegisters(uint8_t biosDrive, const ChsAddress& address, uint8_t count,
                                   uint32_t buffer);

// INT 21h AX=440Dh, lock (CL=4Bh) and unlock (CL=6Bh) of a physical volume
// (BIOS drive number) at a lock level (BH), with the permissions of a
// level-1 lock in DX.
Vwin32Registers lockPhysicalVolumeRegisters(uint8_t biosDrive, uint8_t level,
                                            uint16_t permissions);
Vwin32Registers unlockPhysicalVolumeRegisters(uint8_t biosDrive);
// INT 21h AX=440Dh, lock (CX=084Ah) and unlock (CX=086Ah) of a logical
// volume; drive 0 = A: (the service counts from 1).
Vwin32Registers lockLogicalVolumeRegisters(uint8_t drive, uint8_t level, uint16_t permissions);
Vwin32Registers unlockLogicalVolumeRegisters(uint8_t drive);
// INT 21h AX=440Dh, get device parameters (CX=0860h, or 4860h for FAT32
// drives) into the block at address; drive 0 = A:.
Vwin32Registers deviceParametersRegisters(uint8_t drive, bool fat32, uint32_t block);
// INT 21h AX=7303h, extended free space of the root text at rootText into
// the record of bytes bytes at record.
Vwin32Registers extendedFreeSpaceRegisters(uint32_t rootText, uint32_t record, uint32_t bytes);
// INT 25h / INT 26h with the packet at address (ECX=FFFFh: the packet form);
// drive 0 = A:.
Vwin32Registers absoluteDiskRegisters(uint8_t drive, uint32_t packet);
// INT 21h AX=7305h, the FAT32-capable absolute read (SI=0) and write
// (SI=6001h: write, ordinary file data); drive 0 = A:.
Vwin32Registers extendedAbsoluteDiskRegisters(uint8_t drive, bool write, uint32_t packet);

// The 10-byte packet of the absolute disk services: first sector, count,
// buffer address.
inline constexpr uint32_t kDiskIoPacketBytes = 10;
void fillDiskIoPacket(uint8_t* packet, uint32_t firstSector, uint16_t count, uint32_t buffer);

// The parameter block of the device-parameters call, and the record of the
// extended free-space call.
inline constexpr uint32_t kDeviceParametersBytes = 256;
inline constexpr uint32_t kExtendedFreeSpaceBytes = 44;
// Sector size and count from a device-parameters block; false when either
// is 0.
bool sizeFromDeviceParameters(const uint8_t* block, uint32_t* sectorSize, uint64_t* sectors);
// The request record (size and level 0) of the extended free-space call,
// and the sector size and count from its answer; false when either is 0.
void prepareExtendedFreeSpace(uint8_t* record);
bool sizeFromExtendedFreeSpace(const uint8_t* record, uint32_t* sectorSize, uint64_t* sectors);

// Sends one register block to vwin32 (the process-wide handle, opened on
// first use). True when the call went through and the carry is clear;
// otherwise error gets the returned AX (the DeviceIoControl error when the
// call itself failed). registers holds the answer either way.
bool callVwin32(uint32_t service, Vwin32Registers* registers, uint32_t* error);

// The common part of the Windows 9x forms: the drive (0 = A:) and its volume
// lock. They have no handle and no disk behind them. The destructor gives
// back every lock level held.
class CZW9xSimpleIO : public CZCommonSimpleIO {
 public:
  ~CZW9xSimpleIO() override;
  CZW9xSimpleIO(const CZW9xSimpleIO&) = delete;
  CZW9xSimpleIO& operator=(const CZW9xSimpleIO&) = delete;

  HANDLE getHandle() const override { return nullptr; }
  CZSimpleDiskIO* openWholeDisk(bool writable, uint64_t* startSector,
                                uint32_t* partitionStyle) override;
  uint8_t drive() const { return drive_; }

 protected:
  // physical: the lock is of the physical volume (a floppy), else of the
  // logical one.
  CZW9xSimpleIO(uint8_t drive, bool physical) : drive_(drive), physical_(physical) {}
  // Takes the lock levels 1 to 3 in turn (Windows 9x grants a level only to
  // the holder of the one below it; level 3 lets its holder write sectors).
  // On a refusal the levels taken are given back at once.
  bool lockVolume();
  void releaseVolume();

  uint8_t drive_;

 private:
  bool physical_;
  uint8_t lockLevels_ = 0;
};

// A floppy drive (A: or B:) through the BIOS: writing only. A read-only open
// stays in state 4 with error 87; reads fail with 50. Writes go track by
// track, each tried up to 3 times with a drive reset between the tries. The
// physical volume is locked for the object's life.
class CZW9xSimpleFloppyIO : public CZW9xSimpleIO {
 public:
  CZW9xSimpleFloppyIO(SimpleIoFlags flags, uint8_t drive);

  uint32_t getSectorSize() const override { return 512; }
  uint64_t getSectorCount() const override;
  uint32_t transferSectors(bool write, void* buffer, uint64_t firstSector, uint32_t count,
                           uint32_t* error) override;
  const FloppyGeometry& geometry() const { return geometry_; }

 private:
  FloppyGeometry geometry_ = {0, 0, 0};
};

// A logical drive (C: to Z:) through the absolute disk services: sized from
// the drive's device parameters, else the extended free-space record, else
// the file system's cluster totals; a writable open locks the logical volume
// for the object's life (state 3 while it cannot).
class CZW9xSimpleLogIO : public CZW9xSimpleIO {
 public:
  CZW9xSimpleLogIO(SimpleIoFlags flags, uint8_t drive);

  uint32_t getSectorSize() const override { return sectorSize_; }
  uint64_t getSectorCount() const override { return sectorCount_; }
  uint32_t transferSectors(bool write, void* buffer, uint64_t firstSector, uint32_t count,
                           uint32_t* error) override;

 private:
  uint32_t sectorSize_ = 0;
  uint64_t sectorCount_ = 0;
};

// The Windows 9x form for a drive path: A: and B: floppies, C: to Z:
// logical drives (the first letter decides, in either case); null for any
// other path or when memory runs out.
CZSimpleDiskIO* createW9xSimpleIo(SimpleIoFlags flags, const char* path);

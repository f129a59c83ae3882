// Sector I/O over an NT volume or a whole physical disk, through a device
// handle: sizing from the device's own answers, the volume lock for
// writing, and the step from a volume to the disk that holds it.
//
// Every device call goes through the device-call table (devicecalls.h), so
// tests can answer the sizing controls that their platform cannot.
#pragma once

#include <windows.h>
#include <winioctl.h>

#include <stdint.h>

#include "platform/file.h"
#include "platform/filesectorio.h"
#include "platform/sectorio.h"

// The classic partition record in the extended form: MBR style, with its
// offset, length, hidden sectors, number, type, boot and recognized flags
// and rewrite flag. Every other field of ex is zeroed.
void partitionInfoToEx(const PARTITION_INFORMATION& classic, PARTITION_INFORMATION_EX* ex);

// A volume ("\\.\X:", a volume name, or the volume of a drive or folder path)
// or a whole disk ("\\.\PhysicalDriveN") as a sector device.
//
// Construction opens and sizes the device, and locks a writable volume:
// - state 1: nothing opened (no device for the path, or the open failed;
//   the error is the open's, 0 when nothing was tried);
// - state 2, error 1785: opened, but no sector count could be had;
// - state 3, error 1785: sized, but the lock for writing failed; such an
//   object is never written;
// - state 0: ready.
// The sector count comes from the device only: its length, the length of
// its partition, and for a whole disk or a removable medium its geometry;
// never from the file system's free-space total, which leaves out every
// sector the file system keeps for itself.
//
// A locked volume stays locked for the object's life; the destructor
// dismounts it and lets go of the lock, so that Windows mounts it afresh.
class CZWntSimpleIO : public CZHandleSimpleIO {
 public:
  // flags: SimpleIoFlags (kSimpleIoImageFile is not looked at). keepUnlocked
  // marks a whole disk: it is never locked, and its geometry may size it.
  CZWntSimpleIO(SimpleIoFlags flags, const char* path, bool keepUnlocked);
  ~CZWntSimpleIO() override;
  CZWntSimpleIO(const CZWntSimpleIO&) = delete;
  CZWntSimpleIO& operator=(const CZWntSimpleIO&) = delete;

  // The disk that holds this volume, opened as a whole disk (flags 3 or 2,
  // kept unlocked). startSector gets the volume's first sector on that disk
  // (in the disk's sector size), partitionStyle (may be null) 1 for MBR, 2
  // for GPT, 0 otherwise; both only on success. Null when the partition
  // information or the device number cannot be read, or the disk object is
  // not ready or has no sector size. The caller owns the result.
  CZSimpleDiskIO* openWholeDisk(bool writable, uint64_t* startSector,
                                uint32_t* partitionStyle) override;

  // Sends one device control code without input or output; true when the
  // device accepted it.
  bool control(uint32_t controlCode);
  // Dismounts the volume, then lets go of its lock; true when the unlock
  // succeeded (the dismount's outcome does not count).
  bool dismountAndUnlock();
  // The partition that this handle opens, in the extended form; the classic
  // answer is converted where the extended one is not given. False when
  // neither answers in full.
  bool readPartitionInfo(PARTITION_INFORMATION_EX* info);
  // Tries to lock the volume every 50 ms until it succeeds or 1500 ms have
  // passed (another program may let go of it meanwhile).
  bool lockVolumeWithRetry();

  bool isLocked() const { return volumeLocked_ != 0; }

 private:
  // Opens the device of path; false leaves state 1.
  bool openDevice(SimpleIoFlags flags, const char* path, bool* removable);
  uint64_t readDeviceBytes();
  uint64_t geometrySectors(bool useGeometry);
};

// createSimpleIo's choice on the NT family: a volume object, not kept
// unlocked. Null only when memory runs out.
CZSimpleDiskIO* createWntSimpleIo(SimpleIoFlags flags, const char* path);

// The components writer that puts a medium's files into a folder or onto a
// mounted removable disk through the file system, and makes a FAT disk
// bootable around that copy: the loader's code goes into the volume's boot
// sector, position-dependent loaders are patched for where their clusters
// landed (and checked there), and the disk's master boot record gets the
// program's boot code and an active partition.
#pragma once

#include <stdint.h>
#include <windows.h>

#include "base/dynarray.h"
#include "base/refcount.h"
#include "fsimage/datasource.h"
#include "fsimage/virtualfiles.h"
#include "mediacreator/componentswriter.h"

class CZSimpleDiskIO;

// What the caller hands the writer (copied whole).
struct FileComponentsSource {
  SimpleFsDataSource callback;
  void* context;         // the callback's context
  uint32_t secondValue;  // the data source's second context value
  uint32_t reserved;     // cleared by the writer
  // When not empty: the set's label and a folder under the target.
  wchar_t baseFolder[256];
  // When not empty: the boot code goes into this file instead of the volume.
  wchar_t bootCodeFile[256];
};

// Where a file's bytes lie on its volume.
struct VolumeExtent {
  uint64_t offset;
  uint64_t length;
};

// Write statuses (0 success).
enum FileWriteStatus : uint32_t {
  kFileWriteOk = 0,
  kFileWriteCancelled = 0x20000,
  kFileWriteBadState = 0x120000,
  kFileWriteNoSectorPositions = 0x100000,
  kFileWriteExists = 0x1e810000,
  kFileWriteVolumeNotOpened = 0x1e820000,
  kFileWriteAccessDenied = 0x1e830000,
  kFileWriteDiskFull = 0x1e840000,
  kFileWriteNotLocked = 0x1cb00000,
  kFileWriteReadFailed = 0x2b810000,
  kFileWriteWriteFailed = 0x2b830000,
  kFileWriteProtected = 0x2b840000,
  kFileWriteNotReady = 0x2b850000,
  kFileWriteBusy = 0x2b8d0000,
  kFileWriteOutOfMemory = 0xa1003000,
  kFileWriteNoSet = 0xa1000000,
  kFileWriteNoBuffer = 0xA184300F,
  kFileWriteNoPathForPositions = 0x123050,
  kFileWriteNoVolumeForPositions = 0x123051,
  kFileWriteNoInfo = 0x123053,
  kFileWritePlainWithoutPath = 0x123054,
  kFileWriteBootCodeTooLarge = 0x123055,
  kFileWriteNoPositions = 0x123056,
  kFileWritePatchRefused = 0x123057,
  kFileWriteNoChangedRanges = 0x123058,
  kFileWriteRangeTooLarge = 0x123059,
  kFileWriteNoBootRanges = 0xA0003050,
  kFileWriteEmptyBootRanges = 0xA0003051,
  kFileWriteBootCodeWaits = 0xA0003052,
  kFileWritePositionsMoving = 0xA0003053,
  kFileWriteInfoAfterPatch = 0xA0003054,
  kFileWriteStillPending = 0xA0003055,
  kFileWriteLoaderCheckFailed = 0xA0003056,
  kFileWriteUnwantedState = 0xA0003057,
};

// A Win32 error of the file layer as a status, by its error category;
// fallback for codes of no listed category.
uint32_t fileErrorToStatus(uint32_t error, uint32_t fallback);
// A sector device's state as a status; fallback for state 1.
uint32_t ioStateToStatus(int32_t state, uint32_t fallback);

// Whether a component's name stays inside the target folder: relative, no
// "." or ".." step, no drive or stream colon, no device name (CON, NUL,
// COM1 ... with or without an extension), no empty step.
bool isSafeComponentName(const wchar_t* name);

class CFileComponentsWriter final : public CComponentsWriter {
 public:
  enum Mode : uint32_t { kModeWrite = 0, kModeCompare = 2 };

  CFileComponentsWriter(const FileComponentsSource& source, const wchar_t* target,
                        uint32_t replace, uint32_t contextValue);
  // On the stack for verifyComponents; from the factory, destroy deletes it.
  ~CFileComponentsWriter() {}

  void destroy() override;
  void write(uint32_t& status) override;
  void getProgress(ComponentsProgress& out) override;
  bool canCancel() override { return true; }
  void cancel() override;

  // Writes (or compares) every file of the set; the status.
  uint32_t writeComponents(Mode mode);
  // Compare mode with replacing off: true when every target file is there
  // with its size.
  bool verifyComponents();

  uint32_t lastStatus() const { return status_; }

 private:
  uint32_t writeComponentFile(CZComponentVirtualFiles& set, uint32_t index,
                              const wchar_t* destination, bool rangeMode);
  uint32_t writeBootCode(CZComponentVirtualFiles& set, uint32_t index, uint64_t size,
                         const wchar_t* destination, uint8_t* buffer);
  uint32_t patchLoader(CZComponentVirtualFiles& set, uint32_t index,
                       const wchar_t* destination);
  uint32_t fixFileState(const wchar_t* destination, uint32_t attributes);
  uint32_t getFileSectorExtents(const wchar_t* path, CADynArray<VolumeExtent>& out);
  // The target as a sector device (8-bit path); null when it cannot be made.
  CZSimpleDiskIO* openTarget(uint32_t flags);
  bool buildDestination(CZComponentVirtualFiles& set, uint32_t index, uint32_t kind,
                        wchar_t* out, uint32_t capacity, bool& badName);

  FileComponentsSource source_;
  wchar_t target_[512];
  uint32_t replace_;
  uint32_t contextValue_;
  volatile uint8_t cancel_ = 0;
  volatile uint32_t startTick_ = 0xFFFFFFFFu;
  volatile uint64_t total_ = 0;
  volatile uint64_t done_ = 0;
  uint32_t status_ = 0;
};

// A new writer; null when the path is empty or the source has no callback.
CComponentsWriter* createFileComponentsWriter(const FileComponentsSource& source,
                                              const wchar_t* target, uint32_t replace,
                                              uint32_t contextValue);

// Whether path can be opened for exclusive writing (2), only for reading
// (1) or not at all, or has sectors above 512 bytes (0); fsType (may be
// null) gets the file system found there.
uint32_t probeComponentsTarget(const wchar_t* path, uint32_t* fsType);

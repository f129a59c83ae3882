// The set's records and its unlocked helpers, shared with boot-loader
// patching.
//
// Every helper here expects the caller to hold the set's lock already: the
// public operations take it once and then work only through these helpers,
// so the lock is never taken twice on one thread.
#pragma once

#include <stdint.h>

#include "base/atomic.h"
#include "base/dynarray.h"
#include "fsimage/virtualfiles.h"

// The sector boot loaders count in: the SYSLINUX boot sector, its sector
// lists and its ADV are 512-byte units on every medium, ISO included.
inline constexpr uint32_t kLoaderSectorSize = 512;

// Part of a file's bytes, in file order.
struct VirtualFilePiece {
  int32_t item;     // -1: zeros
  uint64_t offset;  // in the item
  uint64_t length;
};

// Bytes laid over a file; the set owns them.
struct VirtualFilePatch {
  uint32_t kind;  // one PatchKind bit
  uint8_t* bytes;
  uint64_t offset;
  uint64_t length;
};

struct VirtualFile {
  VirtualFileInfo info;  // fixedPosition: the source's answer, not yet checked
  int32_t item;          // -1 for the generated boot-code file
  // The loader kind of the file's last boot-loader patch (0 none) and the
  // places it was patched for: a loader whose clusters moved is patched
  // again for its new places, and the places are what the volume is
  // checked against.
  uint32_t patchedKind = 0;
  CADynArray<ByteRange> patchedPlaces;
  CADynArray<VirtualFilePiece> pieces;
  // Sorted by kind; within a kind, later patches overlay earlier ones.
  CADynArray<VirtualFilePatch> patches;
};

class CZComponentVirtualFilesImp : public CZComponentVirtualFiles {
 public:
  // The most cached source bytes one file keeps.
  static const uint64_t kCacheLimit = 0x80000;
  // The largest file readWhole accepts.
  static const uint64_t kWholeFileLimit = 0x100000;

  CZComponentVirtualFilesImp(SimpleFsDataSource callback, const SimpleFsDataContext& context,
                             uint32_t blockSize, uint64_t volumeSectors);
  ~CZComponentVirtualFilesImp() override;

  uint32_t getLoadState() override;
  void reset() override;
  void setLabel(const char* label) override;
  uint32_t getFileCount() override;
  bool getFileInfo(uint32_t index, VirtualFileInfo& out) override;
  bool getFileName(uint32_t index, wchar_t* buffer, uint32_t capacity) override;
  bool getFileExtents(uint32_t index, CADynArray<ByteRange>& out, uint32_t mask) override;
  bool readFile(uint32_t index, void* buffer, uint64_t offset, uint32_t length,
                uint32_t mask) override;
  bool setFilePosition(uint32_t index, uint64_t position) override;
  bool patchFile(uint32_t index, const ByteRange* places, uint32_t count) override;
  bool verifyFile(uint32_t index, CZSimpleDiskIO* reader) override;

  // --- Unlocked helpers (the lock is held by the caller) ---

  // Loads the list once; later calls report whether that load succeeded.
  bool load();
  // The file at index of a loaded set, or null.
  VirtualFile* file(uint32_t index);
  uint32_t fileCount() const { return files_.getCount(); }
  // The first file of kind kind, or null.
  VirtualFile* firstFileOfKind(uint32_t kind);
  // As readFile, on a file of this set.
  bool read(VirtualFile& file, void* buffer, uint64_t offset, uint32_t length, uint32_t mask);
  // The whole file (non-empty, at most kWholeFileLimit bytes) into block,
  // its size rounded up to granularity (0 or 1: none) with a zero tail.
  bool readWhole(VirtualFile& file, uint32_t granularity, uint32_t mask,
                 CADynArray<uint8_t>& block);
  // Adds a copy of length bytes as a patch of kind (2, 4, 8 or 16) at
  // offset; the range must lie inside the file. A cache patch beyond the
  // cache limit is refused, one already covered is accepted unchanged.
  bool addPatch(VirtualFile& file, uint32_t kind, const void* bytes, uint64_t offset,
                uint64_t length);
  // Frees every patch whose kind shares a bit with mask.
  void removePatches(VirtualFile& file, uint32_t mask);
  // The merged ranges of the patches whose kind is in mask.
  static bool mergedExtents(const VirtualFile& file, uint32_t mask, CADynArray<ByteRange>& out);
  // The block size for patching: the explicit one, else by the context's
  // type (defaultType when that is 0): 2048 for ISO 9660, else 512.
  uint32_t blockSize(uint32_t defaultType) const;

  const SimpleFsDataContext& context() const { return context_; }
  uint64_t volumeSectors() const { return volumeSectors_; }
  // The label, or null when none is set.
  const char* label() const { return label_; }

 private:
  bool request(uint32_t code, int32_t item, void* buffer, uint32_t size, uint64_t offset = 0);
  bool loadItems();
  void freeFiles();
  // The file's fixed position when it lies wholly inside the extent where the
  // EFI boot image was last reported, else -1.
  int64_t checkedFixedPosition(const VirtualFile& file) const;

  SimpleFsDataSource callback_;
  SimpleFsDataContext context_;
  SpinLock lock_;
  uint32_t loadState_;  // VirtualFilesLoadState, read without the lock
  CADynArray<VirtualFile*> files_;
  uint64_t volumeSectors_;
  uint32_t blockSize_;
  char* label_;
  // Where the EFI boot image was last reported to lie ({0, 0}: never). It
  // outlives reset: the reload after a position report is the pass whose
  // fixed positions refer to it.
  ByteRange efiExtent_;
};

// Boot-loader patching of one file of a loaded set as a loader of kind kind:
// a file awaiting that patch, or one patched as that kind before whose
// places changed. Supplied by the boot-loader patching module; called with
// the lock held.
bool patchBootLoaderFile(CZComponentVirtualFilesImp& set, VirtualFile& file, uint32_t kind,
                         const ByteRange* places, uint32_t count);
// Checks a patched loader against the volume: its bytes at the places it
// was patched for, and for kComponentExtentLoader the sector-extent lists
// in the boot code. Supplied by the boot-loader patching module; called
// with the lock held.
bool verifyPatchedLoaderFile(CZComponentVirtualFilesImp& set, VirtualFile& file,
                             CZSimpleDiskIO* reader);

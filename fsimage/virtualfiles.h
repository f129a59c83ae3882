// Component virtual files: the files of a medium as a data source supplies
// them, with the byte patches that boot-loader patching lays over them.
//
// A set loads the source's item list once (on the first operation that needs
// it), turns boot-loader items into the loader files and the boot-code file a
// medium needs, reads file bytes on demand through the source and keeps only
// patches: boot-loader patch areas, boot-sector code, extent lists and up to
// 512 KiB of cached source bytes per boot-loader file.
//
// Locking: every operation but getLoadState holds the set's spin lock for its
// whole run, including the calls it makes to the data source. A set may be
// shared by several threads, one operation at a time; the data source must
// not call back into the same set (getLoadState excepted).
#pragma once

#include <stdint.h>

#include "base/dynarray.h"
#include "base/refcount.h"
#include "fsimage/datasource.h"

class CZSimpleDiskIO;

// Bits naming the byte patches of a virtual file; also read masks.
enum PatchKind : uint32_t {
  kPatchSource = 1,        // the source bytes themselves (read mask only)
  kPatchCache = 2,         // cached source bytes of boot-loader files
  kPatchLoader = 4,        // loader patch areas, boot-info and extent tables, ADV
  kPatchBootSector = 8,    // boot-sector code
  kPatchExtentList = 16,   // sector-extent lists
};

// Read masks beside single bits.
const uint32_t kMaskEverything = 0xFFFFFFFFu;     // -1
const uint32_t kMaskLoaderPatches = 0xFFFFFFFCu;  // -4: all but source and cache

// The public description of one virtual file.
struct VirtualFileInfo {
  uint64_t size;
  uint32_t attributes;
  uint64_t time;            // FILETIME ticks
  uint32_t kind;            // ComponentKind
  uint32_t pendingPatch;    // the kind whose boot-loader patch it awaits, 0 none
  int64_t fixedPosition;    // byte position on the medium, -1 none
};

struct ByteRange {
  uint64_t start;
  uint64_t length;
};

// Load states.
enum VirtualFilesLoadState : uint32_t {
  kLoadNotLoaded = 0,
  kLoadLoadingOrFailed = 1,
  kLoadLoaded = 2,
};

class CZComponentVirtualFiles : public smart_ptr_data<CZComponentVirtualFiles> {
 public:
  // Resets the set, then frees it.
  ~CZComponentVirtualFiles() override {}

  // VirtualFilesLoadState. Takes no lock.
  virtual uint32_t getLoadState() = 0;
  // Empties the set and drops the label; the next operation loads again.
  virtual void reset() = 0;
  // Replaces the label (8-bit text); null or empty clears it.
  virtual void setLabel(const char* label) = 0;
  // 0 when loading fails. Loading fails when the source refuses the item
  // count, an item's kind or its size (a failed time, attribute or fixed
  // position request gives 0, 0 and none), or a boot-loader item is unusable.
  virtual uint32_t getFileCount() = 0;
  // False for an index past the list or a failed load.
  virtual bool getFileInfo(uint32_t index, VirtualFileInfo& out) = 0;
  // The name of the file's item, terminated within capacity units; false for
  // the generated boot-code file, when the source has no answer and when the
  // name does not end inside the buffer (it would have been cut).
  virtual bool getFileName(uint32_t index, wchar_t* buffer, uint32_t capacity) = 0;
  // The merged, sorted ranges of the file's patches whose kind is in mask;
  // touching ranges are joined.
  virtual bool getFileExtents(uint32_t index, CADynArray<ByteRange>& out, uint32_t mask) = 0;
  // Bytes [offset, offset + length) of the file as mask selects them: with
  // kPatchSource the source bytes, then every selected patch over them in
  // order. Without kPatchSource the buffer keeps its content where no
  // selected patch lies. The range must lie inside the file.
  virtual bool readFile(uint32_t index, void* buffer, uint64_t offset, uint32_t length,
                        uint32_t mask) = 0;
  // Tells the source where the file landed; true when the source says its
  // stored value changed.
  virtual bool setFilePosition(uint32_t index, uint64_t position) = 0;
  // Boot-loader patching from the file's places on the medium (in file
  // order). True only when the file was patched now.
  virtual bool patchFile(uint32_t index, const ByteRange* places, uint32_t count) = 0;
  // Checks the written sector-extent lists against the volume; true for
  // every file that has none.
  virtual bool verifyFile(uint32_t index, CZSimpleDiskIO* reader) = 0;
};

// A new set in out (the only reference). reserved is 0. blockSize 0 chooses
// it from the target type; volumeSectors is the target volume's size in
// sectors, 0 when unknown. False when memory runs out.
bool createComponentVirtualFiles(smart_ptr<CZComponentVirtualFiles>& out, uint32_t reserved,
                                 SimpleFsDataSource callback, const SimpleFsDataContext& context,
                                 uint32_t blockSize, uint64_t volumeSectors);

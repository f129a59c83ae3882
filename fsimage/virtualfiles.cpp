/*
 * Turns the items of a data source into a list of files, each a chain of pieces (item bytes or
 * zero filler) with patches laid over it. The list is built on first use by load, and a failed
 * load stays failed until reset. Reads fetch the pieces from the source and then copy the chosen
 * patches over them; boot-loader files also cache what they read as patches. Methods that use the
 * files or the label take lock_ and call the unlocked helpers, which expect it to be held, so
 * source callbacks run under the lock.
 */
#include "fsimage/virtualfiles.h"

#include <stdlib.h>
#include <string.h>

#include <new>

#include "base/allocation.h"
#include "base/endian.h"
#include "fsimage/builder.h"
#include "fsimage/virtualfiles_internal.h"

namespace {

// The bytes that the two loader kinds leave out of their file. The first sector of them returns as
// the separate boot code file.
const uint64_t kClassicHead = 512;
const uint64_t kExtendedHead = 1024;
const uint64_t kAdvRoom = 1024;  // two ADV sectors after the extended loader

// A stored patch has exactly one of these kinds, so a mask combining several is refused.
bool isValidPatchKind(uint32_t kind) {
  return kind == kPatchCache || kind == kPatchLoader || kind == kPatchBootSector ||
         kind == kPatchExtentList;
}

// Whether the union of the patches of a kind in mask covers [start, end)
// without a hole. Needs no memory, so reads never fail for want of it.
bool patchesCover(const VirtualFile& file, uint32_t mask, uint64_t start, uint64_t end) {
  // Patches are sorted by kind, not by offset, so the scan repeats while it advances. For [0, 10)
  // with [5, 10) stored before [0, 5), the first pass reaches 5 and the second 10. A pass without
  // progress means a hole.
  uint64_t reached = start;
  bool progressed = true;
  while (reached < end && progressed) {
    progressed = false;
    for (unsigned i = 0; i < file.patches.getCount(); ++i) {
      const VirtualFilePatch& patch = *file.patches.at(i);
      if (!(patch.kind & mask)) continue;
      if (patch.offset <= reached && reached < patch.offset + patch.length) {
        reached = patch.offset + patch.length;
        progressed = true;
      }
    }
  }
  return reached >= end;
}

// Counts stored bytes, so overlapping cache patches count more than once; addPatch uses it to
// limit memory, not coverage.
uint64_t cachedBytes(const VirtualFile& file) {
  uint64_t total = 0;
  for (unsigned i = 0; i < file.patches.getCount(); ++i)
    if (file.patches.at(i)->kind == kPatchCache) total += file.patches.at(i)->length;
  return total;
}

// Joins [start, start + length) into the sorted list of disjoint ranges.
bool mergeRange(CADynArray<ByteRange>& ranges, uint64_t start, uint64_t length) {
  uint64_t end = start + length;
  unsigned first = 0;
  // The strict comparison lets touching ranges join: adding [4, 8) to [0, 4) and [8, 12) leaves
  // the single range [0, 12).
  while (first < ranges.getCount() &&
         ranges.at(first)->start + ranges.at(first)->length < start)
    ++first;
  unsigned last = first;
  while (last < ranges.getCount() && ranges.at(last)->start <= end) {
    const ByteRange& joined = *ranges.at(last);
    if (joined.start < start) start = joined.start;
    if (joined.start + joined.length > end) end = joined.start + joined.length;
    ++last;
  }
  ByteRange merged = {start, end - start};
  // Nothing overlapped or touched, and inserting at first keeps the list sorted.
  if (last == first) return ranges.insert(&merged, first, 1);
  *ranges.at(first) = merged;
  return ranges.remove(first + 1, last - first - 1);
}

// Tells which kinds start with a pending patch. Until that is cleared, read caches their source
// bytes and verifyFile fails a file that has not been patched.
bool awaitsPatch(uint32_t kind) {
  uint32_t family = componentFamily(kind);
  return family == kComponentBiosImage || kind == kComponentSyslinuxClassic ||
         kind == kComponentSyslinuxExtended || family == kComponentExtentLoader;
}

// Files come from the heap functions directly: the runtime's nothrow new
// reports an empty heap by throwing inside, which needs the heap itself.
VirtualFile* newFile() {
  void* block = memAlloc(sizeof(VirtualFile));
  return block ? new (block) VirtualFile() : nullptr;
}

// Undoes newFile: the object was built in place on a memAlloc block, so the destructor is called
// by hand before the block is freed.
void deleteFile(VirtualFile* file) {
  file->~VirtualFile();
  memFree(file);
}

// A negative item makes the piece zero filler, for which read asks the source nothing.
bool appendPiece(VirtualFile& file, int32_t item, uint64_t offset, uint64_t length) {
  VirtualFilePiece piece = {item, offset, length};
  return file.pieces.append(piece);
}

}  // namespace

CZComponentVirtualFilesImp::CZComponentVirtualFilesImp(SimpleFsDataSource callback,
                                                       const SimpleFsDataContext& context,
                                                       uint32_t blockSize, uint64_t volumeSectors)
    : callback_(callback),
      context_(context),
      loadState_(kLoadNotLoaded),
      volumeSectors_(volumeSectors),
      blockSize_(blockSize),
      label_(nullptr),
      efiExtent_{0, 0} {}

CZComponentVirtualFilesImp::~CZComponentVirtualFilesImp() { reset(); }

uint32_t CZComponentVirtualFilesImp::getLoadState() {
  // Read atomically because no lock is taken: the state can be asked for while another thread
  // holds lock_ during a load.
  return __atomic_load_n(&loadState_, __ATOMIC_SEQ_CST);
}

void CZComponentVirtualFilesImp::reset() {
  ScopedSpinLock hold(lock_);
  freeFiles();
  // Back to not loaded, so the next access asks the source again, also after a failed load.
  __atomic_store_n(&loadState_, kLoadNotLoaded, __ATOMIC_SEQ_CST);
  memFree(label_);
  label_ = nullptr;
}

void CZComponentVirtualFilesImp::setLabel(const char* label) {
  ScopedSpinLock hold(lock_);
  memFree(label_);
  label_ = nullptr;
  // A null or empty label leaves none set, and so does a failed allocation below.
  if (!label || !*label) return;
  size_t bytes = strlen(label) + 1;
  label_ = static_cast<char*>(memAlloc(bytes));
  if (label_) memcpy(label_, label, bytes);
}

uint32_t CZComponentVirtualFilesImp::getFileCount() {
  ScopedSpinLock hold(lock_);
  // The first call may load the whole list. A failed load gives 0, the same as a source without
  // items.
  return load() ? fileCount() : 0;
}

bool CZComponentVirtualFilesImp::getFileInfo(uint32_t index, VirtualFileInfo& out) {
  ScopedSpinLock hold(lock_);
  VirtualFile* found = file(index);
  if (!found) return false;
  out = found->info;
  // The position requested by the source is replaced by the checked one, which is -1 unless the
  // file fits inside the placed EFI image.
  out.fixedPosition = checkedFixedPosition(*found);
  return true;
}

bool CZComponentVirtualFilesImp::getFileName(uint32_t index, wchar_t* buffer,
                                             uint32_t capacity) {
  ScopedSpinLock hold(lock_);
  VirtualFile* found = file(index);
  // The boot code file has item -1 and therefore no name.
  if (!found || found->item < 0 || !buffer || capacity == 0) return false;
  // Keeps capacity x 2, the size in bytes passed to the source, within 32 bits: 0x7FFFFFFF x 2 is
  // 0xFFFFFFFE.
  if (capacity > 0x7FFFFFFFu) capacity = 0x7FFFFFFFu;
  if (!request(kRequestItemName, found->item, buffer, capacity * 2)) return false;
  // A name that does not end inside the buffer was cut: the file would land
  // under another name.
  for (uint32_t i = 0; i < capacity; ++i)
    if (!buffer[i]) return true;
  // Empties the buffer so that the cut name cannot be taken for a whole one.
  buffer[0] = 0;
  return false;
}

bool CZComponentVirtualFilesImp::getFileExtents(uint32_t index, CADynArray<ByteRange>& out,
                                                uint32_t mask) {
  ScopedSpinLock hold(lock_);
  out.clear();
  VirtualFile* found = file(index);
  return found && mergedExtents(*found, mask, out);
}

bool CZComponentVirtualFilesImp::readFile(uint32_t index, void* buffer, uint64_t offset,
                                          uint32_t length, uint32_t mask) {
  ScopedSpinLock hold(lock_);
  VirtualFile* found = file(index);
  return found && read(*found, buffer, offset, length, mask);
}

bool CZComponentVirtualFilesImp::setFilePosition(uint32_t index, uint64_t position) {
  ScopedSpinLock hold(lock_);
  VirtualFile* found = file(index);
  if (!found || found->item < 0) return false;
  // Later fixed positions are checked against this extent, so the EFI image has to be placed
  // before the files inside it are asked for their positions.
  if (found->info.kind == kComponentEfiImage) efiExtent_ = {position, found->info.size};
  uint64_t reported = position;
  return request(kRequestReportPosition, found->item, &reported, sizeof reported);
}

bool CZComponentVirtualFilesImp::patchFile(uint32_t index, const ByteRange* places,
                                           uint32_t count) {
  ScopedSpinLock hold(lock_);
  VirtualFile* found = file(index);
  if (!found || found->info.kind == kComponentBootCode) return false;
  // Once nothing is pending, the kind patched before is used, so a file can be patched again for
  // new places.
  const uint32_t kind = found->info.pendingPatch ? found->info.pendingPatch : found->patchedKind;
  if (kind == 0) return false;
  return patchBootLoaderFile(*this, *found, kind, places, count);
}

bool CZComponentVirtualFilesImp::verifyFile(uint32_t index, CZSimpleDiskIO* reader) {
  ScopedSpinLock hold(lock_);
  VirtualFile* found = file(index);
  if (!found) return false;
  // A file that was not patched passes if it needed no patch; one still waiting for its patch
  // fails.
  if (found->patchedKind == 0) return found->info.pendingPatch == 0;
  return verifyPatchedLoaderFile(*this, *found, reader);
}

// --- Unlocked helpers ---

bool CZComponentVirtualFilesImp::load() {
  uint32_t state = getLoadState();
  if (state != kLoadNotLoaded) return state == kLoadLoaded;
  // Set before the work starts and left in place on failure, so later calls fail at once instead
  // of asking the source again.
  __atomic_store_n(&loadState_, kLoadLoadingOrFailed, __ATOMIC_SEQ_CST);
  if (!callback_) return false;
  if (!loadItems()) {
    // Files appended before the failure are dropped, so a half-built list is not kept.
    freeFiles();
    return false;
  }
  __atomic_store_n(&loadState_, kLoadLoaded, __ATOMIC_SEQ_CST);
  return true;
}

bool CZComponentVirtualFilesImp::loadItems() {
  // A request the source refuses would lose its item (or every item)
  // without a trace: the load fails instead. Time, attributes and fixed
  // position have defaults that sources rely on.
  uint32_t itemCount = 0;
  if (!request(kRequestItemCount, -1, &itemCount, sizeof itemCount)) return false;
  if (itemCount == 0) return true;
  if (itemCount > 0x7FFFFFFFu) return false;  // item indexes are int32

  CADynArray<uint32_t> kinds;
  // The kinds are collected in a pass of their own because an extent loader needs its stage item,
  // which may come later in the list.
  if (!kinds.insertGap(0, itemCount)) return false;
  int32_t stageItem = -1;
  for (uint32_t i = 0; i < itemCount; ++i) {
    uint32_t& kind = *kinds.at(i);
    kind = 0;
    if (!request(kRequestItemKind, int32_t(i), &kind, sizeof kind)) return false;
    if (kind == kComponentExtentLoaderStage) stageItem = int32_t(i);
  }

  bool haveBootCode = false;
  VirtualFilePiece bootCode = {-1, 0, 0};
  uint32_t bootAttributes = 0, bootKind = 0;

  for (uint32_t i = 0; i < itemCount; ++i) {
    const uint32_t kind = *kinds.at(i);
    // A stage item gets no file of its own; its bytes become part of the extent loader's file.
    // File indexes can therefore differ from item indexes.
    if (componentFamily(kind) == kComponentExtentLoaderStage) continue;
    const int32_t item = int32_t(i);
    // All ones means no fixed position and turns into -1 when cast to int64_t below.
    uint64_t size = 0, time = 0, fixed = ~uint64_t(0);
    uint32_t attributes = 0;
    if (!request(kRequestItemSize, item, &size, sizeof size)) return false;
    if (!request(kRequestItemAttributes, item, &attributes, sizeof attributes)) attributes = 0;
    if (!request(kRequestItemTime, item, &time, sizeof time)) time = 0;
    if (!request(kRequestFixedPosition, item, &fixed, sizeof fixed)) fixed = ~uint64_t(0);

    VirtualFile* added = newFile();
    if (!added) return false;
    // Appended before it is filled, so that from here on load's cleanup frees it whichever step
    // fails.
    if (!files_.append(added)) {
      deleteFile(added);
      return false;
    }
    added->item = item;
    // The size starts at 0 and is summed from the pieces at the end of the loop, so padding counts
    // too.
    added->info = {0, attributes, time, kind, awaitsPatch(kind) ? kind : 0, int64_t(fixed)};

    bool ok = true;
    const bool carriesBootCode = kind == kComponentSyslinuxClassic ||
                                 kind == kComponentSyslinuxExtended ||
                                 componentFamily(kind) == kComponentExtentLoader;
    if (kind == kComponentSyslinuxClassic) {
      // An item no longer than its head would leave an empty loader, which fails the whole load.
      if (size <= kClassicHead) return false;
      ok = appendPiece(*added, item, kClassicHead, size - kClassicHead);
      bootCode = {item, 0, kLoaderSectorSize};
    } else if (kind == kComponentSyslinuxExtended) {
      if (size <= kExtendedHead) return false;
      // The loader padded to whole sectors, then room for the two ADV sectors.
      uint64_t loader = size - kExtendedHead;
      // With 512-byte sectors, an item of 3000 bytes has a loader of 1976, followed by 72 + 1024
      // zero bytes, which makes a file of 3072.
      ok = appendPiece(*added, item, kExtendedHead, loader) &&
           appendPiece(*added, -1, 0, roundUp(loader, kLoaderSectorSize) - loader + kAdvRoom);
      bootCode = {item, 0, kLoaderSectorSize};
    } else if (componentFamily(kind) == kComponentExtentLoader) {
      uint64_t stageSize = 0;
      // Without a stage longer than one sector there is nothing to put in front of the loader, so
      // the load fails.
      if (stageItem < 0 ||
          !request(kRequestItemSize, stageItem, &stageSize, sizeof stageSize) ||
          stageSize <= kLoaderSectorSize)
        return false;
      // The file is the stage without its first sector, padded to a sector boundary, then the
      // loader item. With 512-byte sectors a stage of 1300 bytes gives 788 bytes and 236 zeros, so
      // the loader starts at 1024.
      ok = appendPiece(*added, stageItem, kLoaderSectorSize, stageSize - kLoaderSectorSize);
      if (ok && stageSize < (uint64_t(1) << 32) && stageSize % kLoaderSectorSize)
        ok = appendPiece(*added, -1, 0, roundUp(stageSize, kLoaderSectorSize) - stageSize);
      ok = ok && appendPiece(*added, item, 0, size);
      bootCode = {stageItem, 0, kLoaderSectorSize};
    } else {
      ok = appendPiece(*added, item, 0, size);
    }
    if (!ok) return false;
    // One boot code file is made for the whole set; with several loaders the last one supplies it.
    if (carriesBootCode) {
      haveBootCode = true;
      bootAttributes = attributes;
      bootKind = kind;
    }
    for (unsigned p = 0; p < added->pieces.getCount(); ++p)
      added->info.size += added->pieces.at(p)->length;
  }

  if (haveBootCode) {
    // Added after the loop, so the boot code is the last file and shifts no other index.
    VirtualFile* boot = newFile();
    if (!boot) return false;
    if (!files_.append(boot)) {
      deleteFile(boot);
      return false;
    }
    boot->item = -1;
    // The pending patch names the kind of loader that the boot code belongs to.
    boot->info = {kLoaderSectorSize, bootAttributes, 0, kComponentBootCode, bootKind, -1};
    if (!boot->pieces.append(bootCode)) return false;
  }
  return true;
}

void CZComponentVirtualFilesImp::freeFiles() {
  for (unsigned i = 0; i < files_.getCount(); ++i) {
    VirtualFile* gone = *files_.at(i);
    // The patch bytes are separate allocations and are released before the file that lists them.
    removePatches(*gone, kMaskEverything);
    deleteFile(gone);
  }
  files_.clear();
}

// The pointer is good until freeFiles runs, so callers use it while they hold lock_.
VirtualFile* CZComponentVirtualFilesImp::file(uint32_t index) {
  if (!load() || index >= files_.getCount()) return nullptr;
  return *files_.at(index);
}

VirtualFile* CZComponentVirtualFilesImp::firstFileOfKind(uint32_t kind) {
  if (!load()) return nullptr;
  for (unsigned i = 0; i < files_.getCount(); ++i)
    if ((*files_.at(i))->info.kind == kind) return *files_.at(i);
  return nullptr;
}

// Accepts a fixed position if the whole file fits inside the placed EFI image. With the image at
// 1000 and 500 bytes long, a 100-byte file fits at 1400 but not at 1401.
int64_t CZComponentVirtualFilesImp::checkedFixedPosition(const VirtualFile& file) const {
  if (file.info.fixedPosition < 0 || file.info.kind == kComponentEfiImage) return -1;
  if (efiExtent_.length == 0) return -1;
  uint64_t position = uint64_t(file.info.fixedPosition);
  if (position < efiExtent_.start) return -1;
  uint64_t inside = position - efiExtent_.start;
  if (inside >= efiExtent_.length || file.info.size > efiExtent_.length - inside) return -1;
  return file.info.fixedPosition;
}

bool CZComponentVirtualFilesImp::read(VirtualFile& file, void* buffer, uint64_t offset,
                                      uint32_t length, uint32_t mask) {
  // An empty read succeeds before the buffer, mask and offset are looked at.
  if (length == 0) return true;
  if (!buffer || mask == 0) return false;
  // Written as a subtraction so that offset + length cannot wrap; end is computed after this test.
  if (offset > file.info.size || length > file.info.size - offset) return false;
  const uint64_t end = offset + length;
  uint8_t* bytes = static_cast<uint8_t*>(buffer);

  uint32_t effective = mask;
  // When the other chosen patches already cover the range, the source is not asked, so cached
  // bytes are served without a callback.
  if ((mask & kPatchSource) && (mask & ~uint32_t(kPatchSource)) &&
      patchesCover(file, mask & ~uint32_t(kPatchSource), offset, end))
    effective &= ~uint32_t(kPatchSource);

  const bool usedSource = effective & kPatchSource;
  if (usedSource) {
    // Each piece starts where the previous one ended. With pieces of 100 and 50 bytes, a read of
    // 20 at 90 takes 10 bytes from the end of the first and 10 from the start of the second.
    uint64_t pieceStart = 0, delivered = 0;
    for (unsigned i = 0; i < file.pieces.getCount(); ++i) {
      const VirtualFilePiece& piece = *file.pieces.at(i);
      uint64_t pieceEnd = pieceStart + piece.length;
      uint64_t from = offset > pieceStart ? offset : pieceStart;
      uint64_t to = end < pieceEnd ? end : pieceEnd;
      if (from < to) {
        uint8_t* target = bytes + (from - offset);
        uint32_t count = uint32_t(to - from);
        if (piece.item < 0) {
          memset(target, 0, count);
        } else if (!request(kRequestReadBytes, piece.item, target, count,
                            piece.offset + (from - pieceStart))) {
          return false;
        }
        delivered += count;
      }
      pieceStart = pieceEnd;
    }
    // The pieces have to supply the whole range; otherwise part of the buffer would be unset.
    if (delivered != length) return false;
  }

  bool overlaidOther = false;
  // Patches are stored in ascending kind, so a higher kind overwrites a lower one, and within a
  // kind the later patch wins. When the source is not in mask, bytes that no chosen patch covers
  // keep what the buffer held.
  for (unsigned i = 0; i < file.patches.getCount(); ++i) {
    const VirtualFilePatch& patch = *file.patches.at(i);
    if (!(patch.kind & effective)) continue;
    uint64_t patchEnd = patch.offset + patch.length;
    uint64_t from = offset > patch.offset ? offset : patch.offset;
    uint64_t to = end < patchEnd ? end : patchEnd;
    if (from >= to) continue;
    memcpy(bytes + (from - offset), patch.bytes + (from - patch.offset), size_t(to - from));
    if (patch.kind != kPatchCache) overlaidOther = true;
  }

  // Boot-loader files keep what they read, so that patching works on one
  // stable copy of the source bytes. A failure to cache costs nothing.
  if (file.info.pendingPatch && usedSource && !overlaidOther && length <= kCacheLimit)
    addPatch(file, kPatchCache, bytes, offset, length);
  return true;
}

bool CZComponentVirtualFilesImp::readWhole(VirtualFile& file, uint32_t granularity,
                                           uint32_t mask, CADynArray<uint8_t>& block) {
  block.clear();
  if (file.info.size == 0 || file.info.size > kWholeFileLimit) return false;
  uint64_t rounded = granularity > 1 ? roundUp(file.info.size, granularity) : file.info.size;
  if (rounded > 0xFFFFFFFFu || !block.insertGap(0, uint32_t(rounded))) return false;
  // The part added by rounding stays zero: 1000 bytes at a granularity of 512 give a block of 1024
  // with 24 zero bytes at the end.
  memset(block.getData(), 0, size_t(rounded));
  if (!read(file, block.getData(), 0, uint32_t(file.info.size), mask)) {
    block.clear();
    return false;
  }
  return true;
}

bool CZComponentVirtualFilesImp::addPatch(VirtualFile& file, uint32_t kind, const void* bytes,
                                          uint64_t offset, uint64_t length) {
  if (!isValidPatchKind(kind) || !bytes || length == 0) return false;
  if (offset > file.info.size || length > file.info.size - offset) return false;
  if (kind == kPatchCache) {
    if (length > kCacheLimit) return false;
    // A range that is already cached counts as success and stores nothing, so repeated reads do
    // not use up the limit.
    if (patchesCover(file, kPatchCache, offset, offset + length)) return true;
    if (cachedBytes(file) + length > kCacheLimit) return false;
  }
  if (length > 0xFFFFFFFFu) return false;
  // The patch owns this copy, so the caller's buffer may go away afterwards; removePatches frees
  // it.
  VirtualFilePatch patch = {kind, static_cast<uint8_t*>(memAlloc(size_t(length))), offset,
                            length};
  if (!patch.bytes) return false;
  memcpy(patch.bytes, bytes, size_t(length));
  unsigned position = 0;
  // Passing over equal kinds puts the new patch after older ones of its kind, which is what lets
  // it win in read.
  while (position < file.patches.getCount() && file.patches.at(position)->kind <= kind)
    ++position;
  if (!file.patches.insert(&patch, position, 1)) {
    memFree(patch.bytes);
    return false;
  }
  return true;
}

void CZComponentVirtualFilesImp::removePatches(VirtualFile& file, uint32_t mask) {
  // Compacts in place: kept does not run ahead of i, so no unvisited patch is overwritten and the
  // order by kind holds.
  unsigned kept = 0;
  for (unsigned i = 0; i < file.patches.getCount(); ++i) {
    VirtualFilePatch patch = *file.patches.at(i);
    if (patch.kind & mask)
      memFree(patch.bytes);
    else
      *file.patches.at(kept++) = patch;
  }
  file.patches.remove(kept, file.patches.getCount() - kept);
}

bool CZComponentVirtualFilesImp::mergedExtents(const VirtualFile& file, uint32_t mask,
                                               CADynArray<ByteRange>& out) {
  out.clear();
  for (unsigned i = 0; i < file.patches.getCount(); ++i) {
    const VirtualFilePatch& patch = *file.patches.at(i);
    // Kinds overlap freely, so mergeRange joins them into sorted, disjoint ranges. On failure out
    // holds the ranges merged so far.
    if ((patch.kind & mask) && !mergeRange(out, patch.offset, patch.length)) return false;
  }
  return true;
}

uint32_t CZComponentVirtualFilesImp::blockSize(uint32_t defaultType) const {
  // A size given at construction wins; otherwise the context's file system type decides, and
  // defaultType stands in when that is 0.
  if (blockSize_) return blockSize_;
  uint32_t type = context_.fsType ? context_.fsType : defaultType;
  return type == kFsIso9660 ? kIsoSectorSize : kFatSectorSize;
}

bool CZComponentVirtualFilesImp::request(uint32_t code, int32_t item, void* buffer,
                                         uint32_t size, uint64_t offset) {
  SimpleFsDataRequest call = {context_, code, buffer, size, item, offset};
  // callback_ is not tested here: load refuses a null one before the first request, and file gives
  // out nothing until a load has succeeded.
  return callback_(&call);
}

bool createComponentVirtualFiles(smart_ptr<CZComponentVirtualFiles>& out, uint32_t,
                                 SimpleFsDataSource callback, const SimpleFsDataContext& context,
                                 uint32_t blockSize, uint64_t volumeSectors) {
  CZComponentVirtualFilesImp* set =
      new (std::nothrow) CZComponentVirtualFilesImp(callback, context, blockSize, volumeSectors);
  // When memory runs out, out keeps its former value. Creation asks the source nothing; that waits
  // for the first access.
  if (!set) return false;
  smart_ptr<CZComponentVirtualFiles> holder;
  holder.adopt(set);
  out = holder;
  return true;
}

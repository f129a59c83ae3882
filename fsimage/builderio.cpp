/*
 * Joins a source of files to an image builder and delivers the finished image as one sequential
 * byte stream. attach loads the source's files into a set, adds them to the builder with their set
 * index as attached bytes, builds, and repeats if reporting the resulting positions makes the
 * source change a file. read then walks the builder's extents, fills short gaps with zeros and
 * fetches file contents through the set by that index. Loader patches are applied before the first
 * content is streamed, since they need the final positions. A failure in the walk is sticky: reads
 * keep failing until attach restarts the stream.
 */
#include "fsimage/builderio.h"

#include <string.h>

#include <new>

#include "base/endian.h"
#include "base/hashmap.h"

namespace {

// Bounds the attach loop for a source that keeps changing its files in answer to the positions it
// is told.
const uint32_t kMaxPasses = 16;
// The most zeros the stream fills in before an extent that starts later.
const uint64_t kLargestGap = 65536;
const uint32_t kNameUnits = SimpleFsPath::kMaxUnits + 1;
// Room to tell a name that is too long from one the source refused.
const uint32_t kLongNameUnits = 1024;
// Offset in a FAT32 boot sector of the 16-bit sector number of the backup boot sector.
const uint32_t kBackupSectorField = 0x32;

const int64_t kWalkEnd = -1;
const int64_t kWalkError = -2;

// The file index a file extent carries, when it carries one.
bool fileReference(const SimpleFsEntry& extent, uint32_t& index) {
  // The length check tells an index stored by addFiles from other attached data, and from none.
  // memcpy is used because the bytes need not be aligned for a uint32_t.
  if (!extent.data || extent.dataLength != sizeof index) return false;
  memcpy(&index, extent.data, sizeof index);
  return true;
}

class CZSimpleFsBuilderIoImp : public CZSimpleFsBuilderIo {
 public:
  explicit CZSimpleFsBuilderIoImp(const SimpleFsBuilderIoSource& source)
      : callback_(source.callback),
        context_(source.context),
        secondValue_(source.secondValue),
        callerValue_(0),
        volumeSectors_(0xFFFFFFFFu),
        attachError_(kAttachOk) {
    clearStream();
  }

  bool attach(CZSimpleFsBuilder* builder, uint32_t callerValue, uint32_t volumeSectors) override;
  uint32_t getAttachError() const override { return attachError_; }
  smart_ptr<CZSimpleFsBuilder> getBuilder() override { return builder_; }
  uint32_t getFileCount() override { return set_ ? set_->getFileCount() : 0; }
  void reset() override;
  uint32_t read(void* buffer, uint32_t size, uint32_t mode, uint32_t& status) override;

 private:
  struct Geometry {
    uint64_t blockSize;
    uint64_t origin;       // byte offset of block 0
    uint64_t streamStart;  // medium byte offset of stream byte 0
  };

  void clearStream();
  void clearFiles();
  // One attach pass up to the build: kAttachOk or why it failed.
  uint32_t addFiles();
  // Why the name of file index could not be had.
  uint32_t nameFailure(uint32_t index);
  // Reports every placed file's position; true when the source changed one.
  bool reportPositions();
  Geometry geometry() const;
  bool entryOf(uint32_t fileIndex, SimpleFsEntry& entry);
  bool patchLoaders();
  // Takes the next extent and decides where its bytes begin. False ends the
  // read with status.
  bool startExtent(uint32_t mode, const Geometry& at, uint32_t& status);
  // Delivers bytes of the current extent into out; false on failure.
  bool deliverExtent(uint8_t* out, uint32_t room, uint32_t& count);
  // Lays the boot-code file's patches over the delivered bytes [from,
  // from + count) of the extent at stream position 0.
  bool overlayBootCode(uint8_t* out, uint64_t from, uint32_t count, bool fat32);
  void finish(uint32_t mode);
  SimpleFsDataContext dataContext() const;

  SimpleFsDataSource callback_;
  void* context_;
  uint32_t secondValue_;
  smart_ptr<CZSimpleFsBuilder> builder_;
  smart_ptr<CZComponentVirtualFiles> set_;
  // File index -> {builder entry index, fixed start block or -1}.
  CAHashMap<uint32_t, CAIndexPair> files_;
  // Start blocks that the source itself asked for. startExtent lets only these lie behind the
  // stream position.
  CAHashMap<uint32_t, CAHashNoValue> fixedBlocks_;
  uint32_t callerValue_;
  uint32_t volumeSectors_;
  uint32_t attachError_;

  // Stream state.
  int64_t walk_;         // next walk position; kWalkEnd, kWalkError
  bool haveExtent_;      // extent_ is being delivered
  SimpleFsEntry extent_;
  uint32_t extentFile_;  // file index of a file extent
  uint64_t delivered_;   // bytes of the current extent delivered
  uint64_t extentStart_; // stream position where the current extent begins
  // Runs behind extentStart_ while a gap is being zero-filled, possibly over several reads.
  uint64_t position_;    // stream bytes delivered in all
  // Set on the first read that may deliver file contents, so patching is tried once per attach.
  bool patched_;
  uint32_t backupOffset_;  // FAT32 backup boot sector, 0 = not known
};

using FileMap = CAHashMap<uint32_t, CAIndexPair>;

void CZSimpleFsBuilderIoImp::clearStream() {
  walk_ = 0;
  haveExtent_ = false;
  extent_.clear();
  extentFile_ = 0;
  delivered_ = 0;
  extentStart_ = 0;
  position_ = 0;
  patched_ = false;
  backupOffset_ = 0;
}

void CZSimpleFsBuilderIoImp::clearFiles() { files_.reset(-1, PoolOptions(), false); }

SimpleFsDataContext CZSimpleFsBuilderIoImp::dataContext() const {
  SimpleFsDataContext made = {kOriginBuilderIo, builder_ ? builder_->getFsType() : 0u,
                              callerValue_, context_, secondValue_};
  return made;
}

CZSimpleFsBuilderIoImp::Geometry CZSimpleFsBuilderIoImp::geometry() const {
  Geometry at = {builder_->getGeometry(kGeometryBlockSize),
                 builder_->getGeometry(kGeometryBlockOrigin),
                 builder_->getGeometry(kGeometryStreamOffset)};
  return at;
}

bool CZSimpleFsBuilderIoImp::attach(CZSimpleFsBuilder* builder, uint32_t callerValue,
                                    uint32_t volumeSectors) {
  // Taken before the loop, because the first pass may create the set. A set left from an earlier
  // attach is accepted after one pass, without reporting positions again.
  const bool hadSet = bool(set_);
  attachError_ = kAttachOk;
  for (uint32_t pass = 1;; ++pass) {
    clearStream();
    fixedBlocks_.reset(-1, PoolOptions(), false);
    if (builder) {
      builder_.assign(builder);
      callerValue_ = callerValue;
      volumeSectors_ = volumeSectors;
    } else if (builder_) {
      // A null builder means reuse of the current one, emptied of its old entries; callerValue_
      // and volumeSectors_ then keep their earlier values.
      builder_->reset();
    }
    if (!builder_) {
      attachError_ = kAttachNoBuilder;
      return false;
    }
    // Without a callback there is no set to load, and the stream serves whatever the builder
    // itself holds.
    if (!callback_) return true;
    if (!set_ && !createComponentVirtualFiles(set_, 0, callback_, dataContext(), 0,
                                              volumeSectors_ == 0xFFFFFFFFu ? 0 : volumeSectors_)) {
      attachError_ = kAttachNoMemory;
      return false;
    }
    attachError_ = addFiles();
    if (attachError_ != kAttachOk) return false;
    if (hadSet || !reportPositions()) return true;
    // A changed file may have a new size, which moves the files after it. Builder, set and index
    // map are therefore emptied together, and the next pass reads the source afresh.
    builder_->reset();
    set_->reset();
    clearFiles();
    if (pass == kMaxPasses) {
      attachError_ = kAttachUnsettled;
      return false;
    }
  }
}

uint32_t CZSimpleFsBuilderIoImp::nameFailure(uint32_t index) {
  // The name has already failed to fit in 256 units. If it can be had with room for 1024 it was
  // merely too long; otherwise the source would not give it.
  wchar_t longer[kLongNameUnits];
  return set_->getFileName(index, longer, kLongNameUnits) ? kAttachNameTooLong
                                                          : kAttachNameRefused;
}

uint32_t CZSimpleFsBuilderIoImp::addFiles() {
  const uint32_t count = set_->getFileCount();
  // An empty set from a failed load would stream an image without files.
  if (set_->getLoadState() != kLoadLoaded) return kAttachSourceRefused;
  const Geometry at = geometry();
  for (uint32_t i = 0; i < count; ++i) {
    VirtualFileInfo info;
    if (!set_->getFileInfo(i, info)) return kAttachSourceRefused;
    // Boot code gets no entry and no place of its own; overlayBootCode lays it over the boot
    // sector while streaming.
    if (info.kind == kComponentBootCode) continue;
    // Entries hold sizes in 32 bits, so a file of 4 GiB or more cannot be represented.
    if (info.size >> 32) return kAttachFileTooLarge;
    wchar_t name[kNameUnits];
    if (!set_->getFileName(i, name, kNameUnits)) return nameFailure(i);
    bool inserted;
    FileMap::Node* node = files_.set(i, CAIndexPair(), true, inserted);
    if (!node) return kAttachNoMemory;
    uint32_t fixed = CZSimpleFsBuilder::kNone;
    // A wanted position is honoured only if it falls exactly on a block. With origin 0 and
    // 2048-byte blocks, 40960 becomes block 20, while 41000 leaves fixed at kNone and the builder
    // chooses the place.
    if (info.fixedPosition >= 0 && uint64_t(info.fixedPosition) >= at.origin && at.blockSize) {
      uint64_t inside = uint64_t(info.fixedPosition) - at.origin;
      uint64_t block = inside / at.blockSize;
      if (inside % at.blockSize == 0 && block < CZSimpleFsBuilder::kNone) {
        fixed = uint32_t(block);
        node->value.second = int32_t(fixed);
        fixedBlocks_.set(fixed);
      }
    }
    // The index travels as the entry's data, and addEntry copies it, so pointing at the loop
    // variable is enough. fileReference reads it back.
    SimpleFsBytes reference = {&i, sizeof i};
    int32_t entry = builder_->addEntry(name, uint32_t(info.size), uint32_t(info.time),
                                       uint32_t(info.time >> 32), info.attributes, &reference,
                                       fixed, CZSimpleFsBuilder::kNone);
    if (entry < 0) return kAttachEntryRefused;
    node->value.first = uint32_t(entry);
    const uint32_t family = componentFamily(info.kind);
    // Other builders than ISO refuse boot entries; the file is placed anyway.
    if (family == kComponentElTorito)
      builder_->setBootEntry(uint32_t(entry), info.kind & 0xFFFF);
    else if (family == kComponentBiosImage)
      builder_->setBootEntry(uint32_t(entry), 0);
  }
  // With no files nothing is built here, and the builder stays in the state it was in.
  if (count && !builder_->build()) return kAttachBuildFailed;
  return kAttachOk;
}

bool CZSimpleFsBuilderIoImp::entryOf(uint32_t fileIndex, SimpleFsEntry& entry) {
  CAIndexPair* found = files_.find(fileIndex);
  return found && builder_->getEntry(found->first, entry);
}

// Every file is reported even after one has changed, so the source hears the whole layout of this
// pass. Files without an entry, such as boot code, are skipped.
bool CZSimpleFsBuilderIoImp::reportPositions() {
  bool changed = false;
  const Geometry at = geometry();
  const uint32_t count = set_->getFileCount();
  for (uint32_t i = 0; i < count; ++i) {
    SimpleFsEntry entry;
    uint32_t reference;
    if (!entryOf(i, entry) || !fileReference(entry, reference)) continue;
    // blockSize is 64 bits wide, so the product does not wrap for images beyond 4 GiB.
    if (set_->setFilePosition(i, at.origin + at.blockSize * entry.startBlock)) changed = true;
  }
  return changed;
}

// Drops the set but keeps the builder, so a later attach with a null builder loads a new set and
// goes through position reporting again.
void CZSimpleFsBuilderIoImp::reset() {
  if (set_) set_->reset();
  clearFiles();
  set_.release();
}

// A file's pendingPatch names the kind of component whose place it still needs. The first loop
// collects those kinds, the second gives the set the place of each file of such a kind, and the
// last checks that nothing is still waiting.
bool CZSimpleFsBuilderIoImp::patchLoaders() {
  if (!set_) return true;
  const uint32_t count = set_->getFileCount();
  CAHashMap<uint32_t, CAHashNoValue> pendingKinds;
  for (uint32_t i = 0; i < count; ++i) {
    VirtualFileInfo info;
    if (set_->getFileInfo(i, info) && info.pendingPatch) pendingKinds.set(info.pendingPatch);
  }
  if (!pendingKinds.itemCount()) return true;
  const Geometry at = geometry();
  for (uint32_t i = 0; i < count; ++i) {
    VirtualFileInfo info;
    SimpleFsEntry entry;
    if (!set_->getFileInfo(i, info) || !pendingKinds.contains(info.kind)) continue;
    if (!entryOf(i, entry)) continue;
    // The range covers whole blocks, as deliverExtent writes them: 5000 bytes in 2048-byte blocks
    // give a length of 6144.
    ByteRange place = {at.origin + at.blockSize * entry.startBlock,
                       roundUp(info.size, at.blockSize)};
    set_->patchFile(i, &place, 1);
  }
  // A loader or boot sector still awaiting its patch would not boot: the
  // image is refused rather than streamed with unpatched bytes.
  for (uint32_t i = 0; i < count; ++i) {
    VirtualFileInfo info;
    if (!set_->getFileInfo(i, info) || info.pendingPatch) return false;
  }
  return true;
}

uint32_t CZSimpleFsBuilderIoImp::read(void* buffer, uint32_t size, uint32_t mode,
                                      uint32_t& status) {
  if (size == 0) {
    status = kReadMore;
    return 0;
  }
  // The failure paths below return without setting status, so the error value must be in place
  // beforehand. Only a full buffer or the end of the stream replaces it.
  status = kReadError;
  if (!buffer || !builder_) return 0;
  const Geometry at = geometry();
  if (!at.blockSize || walk_ == kWalkError) return 0;
  const uint32_t type = builder_->getFsType();
  const bool fat = isFatFsType(type);
  // Metadata-only reads stop at the first file extent, so they do not need the loaders patched.
  if (mode != kReadMetadataOnly && !patched_) {
    patched_ = true;
    if (!patchLoaders()) {
      walk_ = kWalkError;
      return 0;
    }
  }
  uint8_t* out = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  // An extent may span several reads and one read several extents. When the image ends partway
  // through the buffer, the bytes already written are returned together with kReadEnd.
  while (done < size) {
    if (!haveExtent_) {
      // A skipped extent leaves nothing current: take the next one.
      if (!startExtent(mode, at, status)) return done;
      continue;
    }
    if (position_ < extentStart_) {
      uint64_t gap = extentStart_ - position_;
      uint32_t n = gap < size - done ? uint32_t(gap) : size - done;
      memset(out + done, 0, n);
      done += n;
      position_ += n;
      continue;
    }
    uint32_t n = 0;
    // An empty extent delivers 0 bytes and clears haveExtent_, so the loop still moves on. That
    // flag may be false after this call, but extent_ and delivered_ still describe the extent for
    // the overlay below.
    bool ok = deliverExtent(out + done, size - done, n);
    if (ok && fat && extent_.kind == kExtentBytes && extentStart_ == 0)
      ok = overlayBootCode(out + done, delivered_ - n, n, type == kFsFat32);
    if (!ok) {
      walk_ = kWalkError;
      haveExtent_ = false;
      return done;
    }
    done += n;
    position_ += n;
  }
  status = kReadMore;
  return done;
}

bool CZSimpleFsBuilderIoImp::startExtent(uint32_t mode, const Geometry& at, uint32_t& status) {
  if (walk_ == kWalkEnd) {
    status = kReadEnd;
    return false;
  }
  SimpleFsEntry next;
  next.clear();
  // The result is the position after the extent just copied, so the end shows up only on the call
  // after the last extent. The builder's -2 for an unbuilt layout is caught by the progress check
  // below.
  int64_t following = builder_->getNextExtent(uint64_t(walk_), next);
  if (following == kWalkEnd) {
    finish(mode);
    status = kReadEnd;
    return false;
  }
  // A walk that does not move on would never end.
  if (following <= walk_) {
    walk_ = kWalkError;
    return false;
  }
  walk_ = following;
  extent_ = next;
  delivered_ = 0;
  extentStart_ = position_;
  if (next.kind == kExtentFile) {
    bool referenced = fileReference(next, extentFile_);
    // Both modes end the stream for good here: extents after this file are not delivered, even if
    // they hold builder bytes. The second mode stops only at a file that carries no index of the
    // set.
    if (mode == kReadMetadataOnly || (mode == kReadUntilForeignFile && !referenced)) {
      if (mode != kReadMetadataOnly) finish(mode);
      walk_ = kWalkEnd;
      status = kReadEnd;
      return false;
    }
    VirtualFileInfo info;
    // The layout was computed from the size at attach. If the set now reports another size, the
    // blocks would no longer match the contents, so the walk fails.
    if (!referenced || !set_ || !set_->getFileInfo(extentFile_, info) ||
        info.size != next.size || !files_.find(extentFile_)) {
      walk_ = kWalkError;
      return false;
    }
  }
  if (next.startBlock != CZSimpleFsBuilder::kNone) {
    // Example: with 2048-byte blocks, origin 0 and a stream starting at byte 32768, block 20 lies
    // at 40960. If 4096 bytes have gone out, current is 36864, so extentStart_ becomes 8192 and
    // read first writes 4096 zeros. A larger gap than kLargestGap, or a step backwards to a block
    // the source did not fix, is an error.
    uint64_t target = uint64_t(next.startBlock) * at.blockSize + at.origin;
    uint64_t current = at.streamStart + position_;
    if (current < target && target - current <= kLargestGap) {
      extentStart_ = position_ + (target - current);
    } else if (current > target && fixedBlocks_.contains(next.startBlock)) {
      // Its bytes went out as part of the data around it.
      return true;
    } else if (current != target) {
      walk_ = kWalkError;
      return false;
    }
  }
  haveExtent_ = true;
  return true;
}

bool CZSimpleFsBuilderIoImp::deliverExtent(uint8_t* out, uint32_t room, uint32_t& count) {
  const SimpleFsEntry& e = extent_;
  const uint64_t blockSize = builder_->getGeometry(kGeometryBlockSize);
  // Files are delivered in whole blocks so that the next extent starts on a block boundary; other
  // extents have exactly their stated size.
  uint64_t total = e.kind == kExtentFile ? roundUp(e.size, blockSize) : e.size;
  uint64_t left = total - delivered_;
  count = left < room ? uint32_t(left) : room;
  switch (e.kind) {
    case kExtentZero:
      memset(out, 0, count);
      break;
    case kExtentBytes:
      if (e.dataLength != e.size || (e.size && !e.data)) return false;
      memcpy(out, e.data + delivered_, count);
      break;
    case kExtentFile: {
      uint32_t fromFile = 0;
      // fromFile stays 0 once the contents are used up and only padding is left. For a 5000-byte
      // file in 2048-byte blocks, the last block takes 904 bytes from the file and 1144 zeros.
      if (delivered_ < e.size) {
        uint64_t rest = e.size - delivered_;
        fromFile = rest < count ? uint32_t(rest) : count;
        if (!set_->readFile(extentFile_, out, delivered_, fromFile, kMaskEverything))
          return false;
      }
      memset(out + fromFile, 0, count - fromFile);
      break;
    }
    default:
      return false;
  }
  delivered_ += count;
  if (delivered_ == total) haveExtent_ = false;
  return true;
}

// Works on the part of the extent that this read delivered, so a boot sector split over several
// reads is patched piece by piece. Without a boot-code file in the set the bytes stay as the
// builder made them.
bool CZSimpleFsBuilderIoImp::overlayBootCode(uint8_t* out, uint64_t from, uint32_t count,
                                             bool fat32) {
  if (!set_) return true;
  const uint32_t files = set_->getFileCount();
  uint32_t boot = 0;
  VirtualFileInfo info;
  while (boot < files && !(set_->getFileInfo(boot, info) && info.kind == kComponentBootCode))
    ++boot;
  if (boot == files) return true;
  if (fat32 && !backupOffset_ && extent_.size >= kFatSectorSize) {
    // The number comes from the extent's full data, not from out, which may hold only a later
    // part. Sector 6 gives offset 3072; sector 0 leaves the backup unknown, and only the first
    // copy is patched.
    uint16_t sector = readLe16(extent_.data + kBackupSectorField);
    backupOffset_ = uint32_t(sector) * kFatSectorSize;
  }
  const uint64_t end = from + count;
  uint64_t starts[2] = {0, backupOffset_};
  for (int copy = 0; copy < (fat32 && backupOffset_ ? 2 : 1); ++copy) {
    // Cuts the delivered range against one 512-byte sector. With from 3000, count 200 and the
    // backup at 3072, lo is 3072 and hi is 3200, so 128 bytes from the start of the boot code go
    // to out + 72.
    uint64_t lo = from > starts[copy] ? from : starts[copy];
    uint64_t hi = end < starts[copy] + kFatSectorSize ? end : starts[copy] + kFatSectorSize;
    if (lo >= hi) continue;
    if (!set_->readFile(boot, out + (lo - from), lo - starts[copy], uint32_t(hi - lo),
                        kMaskLoaderPatches))
      return false;
  }
  return true;
}

void CZSimpleFsBuilderIoImp::finish(uint32_t mode) {
  walk_ = kWalkEnd;
  haveExtent_ = false;
  // A metadata-only pass sends no closing request, nor does a stream whose set has no files.
  if (mode == kReadMetadataOnly || !set_ || !set_->getFileCount() || !callback_) return;
  // The closing request carries no buffer, and its result is ignored. Because walk_ is already at
  // the end, later reads do not send it again.
  SimpleFsDataRequest close = {dataContext(), kRequestReadBytes, nullptr, 0, -1, 0};
  callback_(&close);
}

}  // namespace

// The second argument is ignored. out is assigned only once the stream exists, so a failed
// allocation leaves the caller's holder as it was. The new stream has no builder, and reads of
// more than 0 bytes fail until attach supplies one.
bool createSimpleFsBuilderIo(smart_ptr<CZSimpleFsBuilderIo>& out, uint32_t,
                             const SimpleFsBuilderIoSource& source) {
  CZSimpleFsBuilderIoImp* stream = new (std::nothrow) CZSimpleFsBuilderIoImp(source);
  if (!stream) return false;
  smart_ptr<CZSimpleFsBuilderIo> holder;
  holder.adopt(stream);
  out = holder;
  return true;
}

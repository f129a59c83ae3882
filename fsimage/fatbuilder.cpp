/*
 * Builds the metadata of a FAT12, FAT16 or FAT32 volume in memory and assigns clusters to the
 * files, whose contents stay with the caller. build repeats a round of writing the directories,
 * placing the files behind them and testing the cluster count against the FAT width, halving or
 * doubling the cluster size until it suits. One more round then writes the directories again with
 * the start clusters now known. After that come the boot sector and the FATs, and the layout is
 * filled with pointers into the three buffers, which getNextExtent hands out together with the
 * file entries.
 */
#include "fsimage/fatbuilder.h"

#include <string.h>

#include <new>

#include "base/datetime.h"
#include "base/dynarray.h"
#include "base/endian.h"
#include "base/portable.h"
#include "base/textconv.h"
#include "fsimage/fatnames.h"
#include "fsimage/fstree.h"

namespace {

const uint32_t kMinClusterSize = 512;
// 64 KiB is 128 sectors, the largest power of two that the boot sector's one-byte cluster field
// can hold.
const uint32_t kMaxClusterSize = 0x10000;
// A zero extent stays well inside the 32-bit size field.
const uint32_t kMaxZeroExtent = 0x40000000;

const uint8_t kAttrDirEntryReadOnly = 0x01;
const uint8_t kAttrDirEntryHidden = 0x02;
const uint8_t kAttrDirEntrySystem = 0x04;
const uint8_t kAttrDirEntryLabel = 0x08;
const uint8_t kAttrDirEntryDirectory = 0x10;
const uint8_t kAttrDirEntryArchive = 0x20;

// A directory's run of clusters, kept until writeBootArea can enter it in the FAT, whose size is
// settled last.
struct FatChain {
  uint32_t firstCluster;
  uint32_t bytes;
};

// Growing may move the buffer, so pointers into it must be fetched again afterwards. A count of 0
// adds no element to point at, hence the test before the memset.
bool appendZeros(CADynArray<uint8_t>& buffer, uint64_t count) {
  uint64_t start = buffer.getCount();
  if (start + count > 0x7FFFFFFFu) return false;
  if (!buffer.insertGap(unsigned(start), unsigned(count))) return false;
  if (count) memset(buffer.at(unsigned(start)), 0, size_t(count));
  return true;
}

// FAT12 packs two entries into three bytes, so a write must keep the neighbour's half byte. Entry
// 3 with value 0xABC starts at byte 3 / 2 * 3 + 1 = 4: the high half of byte 4 becomes 0xC and
// byte 5 becomes 0xAB. For entry 2 the same value puts 0xBC in byte 3 and 0xA in the low half of
// byte 4.
void setFatEntry(uint8_t* fat, uint32_t width, uint32_t index, uint32_t value) {
  if (width == 12) {
    uint8_t* p = fat + index / 2 * 3 + (index & 1);
    if (index & 1) {
      p[0] = uint8_t((p[0] & 0x0F) | ((value << 4) & 0xF0));
      p[1] = uint8_t(value >> 4);
    } else {
      p[0] = uint8_t(value);
      p[1] = uint8_t((p[1] & 0xF0) | ((value >> 8) & 0x0F));
    }
  } else if (width == 16) {
    writeLe16(fat + index * 2, value);
  } else {
    writeLe32(fat + index * 4, value);
  }
}

uint32_t getFatEntry(const uint8_t* fat, uint32_t width, uint32_t index) {
  if (width == 12) {
    const uint8_t* p = fat + index / 2 * 3 + (index & 1);
    uint32_t word = readLe16(p);
    return (index & 1) ? word >> 4 : word & 0xFFF;
  }
  if (width == 16) return readLe16(fat + index * 2);
  return readLe32(fat + index * 4);
}

uint32_t endOfChain(uint32_t width) {
  return width == 12 ? 0xFF8 : width == 16 ? 0xFFF8 : 0xFFFFFFF8u;
}

// Date and time of a directory entry, in local time.
struct DosStamp {
  uint16_t date;
  uint16_t time;
  uint8_t fine;  // 10-ms units within the 2-second step
};

DosStamp dosStamp(uint64_t utcTicks) {
  uint64_t local = utcToLocalTicks(utcTicks);
  // The DOS form covers 1980-2107.
  CADateTime t = clampToYears(CADateTime(local ? local : utcTicks), 1980, 2107);
  DosStamp stamp;
  stamp.date = uint16_t(((t.year - 1980) % 128) * 512 + t.month * 32 + t.day);
  stamp.time = uint16_t(t.hour * 2048 + t.minute * 32 + t.second / 2);
  stamp.fine = uint8_t((t.second & 1 ? 100 : 0) + t.millisecond / 10);
  return stamp;
}

// Up to 11 bytes of label in the OEM code page, case kept, space-padded.
// Without a label the boot sector says "NO NAME", as formatters write it:
// checkers reject a label of blanks.
void labelBytes(const wchar_t* label, uint8_t* out) {
  memset(out, ' ', 11);
  int32_t length = 0;
  while (length < 255 && label[length]) ++length;
  if (!length) {
    memcpy(out, "NO NAME", 7);
    return;
  }
  char bytes[3 * 256];
  int32_t n = wideToText(label, length, bytes, sizeof(bytes), textConvOem);
  if (n > 0) memcpy(out, bytes, n < 11 ? n : 11);
}

uint8_t dirEntryAttributes(uint32_t attributes) {
  uint8_t a = 0;
  if (attributes & kAttrReadOnly) a |= kAttrDirEntryReadOnly;
  if (attributes & kAttrHidden) a |= kAttrDirEntryHidden;
  if (attributes & kAttrSystem) a |= kAttrDirEntrySystem;
  if (attributes & kAttrArchive) a |= kAttrDirEntryArchive;
  return a;
}

class CZSimpleFatBuilder : public CZSimpleFsBuilderStd {
 public:
  // An alignment that is not a whole number of sectors is dropped to 0, meaning none. The label
  // keeps at most 255 units, so the zeroed array still ends in a terminator.
  CZSimpleFatBuilder(uint32_t width, bool floppy, uint32_t clusterSize, const wchar_t* label,
                     uint64_t volumeSize, uint32_t alignment)
      : width_(width),
        floppy_(floppy),
        requestedClusterSize_(clusterSize),
        volumeSize_(volumeSize),
        alignment_(alignment % kFatSectorSize ? 0 : alignment),
        tree_(entries_, FsTree::kInsertionOrder) {
    memset(label_, 0, sizeof(label_));
    for (int i = 0; label && i < 255 && label[i]; ++i) label_[i] = label[i];
    tree_.setCaseInsensitive(true);
    reset();
  }

  uint32_t getFsType() const override {
    return width_ == 12 ? kFsFat12 : width_ == 16 ? kFsFat16 : width_ == 32 ? kFsFat32 : kFsNone;
  }

  uint64_t getGeometry(uint32_t selector) const override {
    uint64_t cluster = clusterSize_;
    // Where cluster 0 would lie, so that cluster c starts at origin + c * cluster although
    // numbering begins at 2. A 9728-byte boot area, a 512-byte root region and 512-byte clusters
    // give 9216, which puts cluster 2 at 10240, right behind the root region.
    uint64_t origin = uint64_t(bootArea_.getCount()) + rootRegion_.getCount() - 2 * cluster;
    switch (selector) {
      case kGeometryBlockSize:
        return cluster;
      case kGeometryMetadataSize:
        return uint64_t(bootArea_.getCount()) + rootRegion_.getCount() +
               directoryData_.getCount();
      case kGeometryBlockOrigin:
        return origin;
      case kGeometryUsedSize:
        return origin + uint64_t(cursor_) * cluster;
      case kGeometryTotalSize:
        return origin + uint64_t(entryCount_) * cluster;
      default:
        return 0;
    }
  }

  void reset() override {
    creationTime_ = utcNowTicks();
    clusterSize_ = requestedClusterSize_;
    lowerBound_ = kMinClusterSize;
    upperBound_ = kMaxClusterSize;
    entryCount_ = 0;
    fatSectors_ = 0;
    reservedSectors_ = 0;
    tree_.clear();
    chains_.clear();
    bootArea_.clear();
    rootRegion_.clear();
    directoryData_.clear();
    CZSimpleFsBuilderStd::reset();
    fillLayout();
  }

  bool build() override;

  // position runs through three ranges in turn: the metadata slots, the entry table and the zero
  // extents. The result is the position after the extent returned, so skipped slots are not
  // visited again: on FAT32, where slot 1 is empty, position 1 yields slot 2 and the result 3.
  // Files come in table order, which need not be their order in the volume.
  int64_t getNextExtent(uint64_t position, SimpleFsEntry& out) override {
    if (!built_) return -2;
    const uint64_t entryCount = entries_.getCount();
    // Positions 0-2: the metadata extents, empty ones passed over.
    for (; position < 3; ++position) {
      const SimpleFsEntry* extent = layout_.at(unsigned(position));
      if (extent->size == 0) continue;
      out = *extent;
      return int64_t(position + 1);
    }
    // Then the entries in table order; unnamed ones have no clusters and
    // no bytes in the volume.
    for (; position < 3 + entryCount; ++position) {
      const SimpleFsEntry* entry = entries_.at(unsigned(position - 3));
      if (entry->kind == kExtentFile && isUnnamed(*entry)) continue;
      out = *entry;
      return int64_t(position + 1);
    }
    // Then the zero extents up to the end of the volume.
    uint64_t tail = position - 3 - entryCount;
    uint64_t tailCount = layout_.getCount() - 3;
    if (tail < tailCount) {
      out = *layout_.at(unsigned(3 + tail));
      return int64_t(position + 1);
    }
    return tail == tailCount ? -1 : -2;
  }

 private:
  struct Geometry {
    uint32_t entries;
    uint32_t fatSectors;
    uint32_t reservedSectors;
  };

  uint32_t baseReservedSectors() const { return width_ == 32 ? 32 : 1; }
  // Measures the root region as last written, so the directories must be written before the
  // geometry is computed.
  uint32_t rootSectors() const {
    return width_ == 32 ? 0 : rootRegion_.getCount() / kFatSectorSize;
  }
  uint32_t reservedSectorsFor(uint32_t fatSectors) const;
  bool computeGeometry(bool applyMinimum, Geometry& geometry) const;
  bool searchStep();
  bool writeDirectories();
  bool writeDirectory(int32_t nodeIndex, uint32_t parentCluster);
  bool appendDirEntry(CADynArray<uint8_t>& target, FatShortNameTable* names,
                      const wchar_t* name, int32_t nameLength, const uint8_t* rawName,
                      uint8_t attributes, uint32_t firstCluster, uint32_t size, uint64_t time);
  bool writeBootArea();
  bool writeChain(uint8_t* fat, uint32_t firstCluster, uint32_t bytes);
  void writeBootSector(uint8_t* sector, uint64_t totalSectors) const;
  void fillLayout();

  uint32_t width_;
  bool floppy_;
  wchar_t label_[256];
  uint32_t requestedClusterSize_;
  uint64_t volumeSize_;
  uint32_t alignment_;
  uint64_t creationTime_ = 0;
  uint32_t clusterSize_ = 0;
  // The cluster sizes the search may still try; a step excludes the size it rejects.
  uint32_t lowerBound_ = 0;
  uint32_t upperBound_ = 0;
  uint32_t entryCount_ = 0;  // FAT entries: clusters + 2
  uint32_t fatSectors_ = 0;
  uint32_t reservedSectors_ = 0;
  FsTree tree_;
  CADynArray<FatChain> chains_;
  CADynArray<uint8_t> bootArea_;
  CADynArray<uint8_t> rootRegion_;
  CADynArray<uint8_t> directoryData_;
};

// Adds reserved sectors so that the data area starts on the alignment. For 4096 bytes the step is
// 8 sectors: 32 reserved and two FATs of 513 use 1058, which is 2 past a boundary, so 6 more make
// 38 and the data start at 1064. The boot sector's field is 16 bits wide; if the padded count
// would pass it, the plain count is returned and the data stay unaligned.
uint32_t CZSimpleFatBuilder::reservedSectorsFor(uint32_t fatSectors) const {
  uint32_t reserved = baseReservedSectors();
  if (alignment_ <= kFatSectorSize) return reserved;
  uint64_t step = alignment_ / kFatSectorSize;
  uint64_t used = uint64_t(reserved) + 2ull * fatSectors + rootSectors();
  if (used % step == 0) return reserved;
  uint64_t grown = reserved + (step - used % step);
  return grown > 0xFFFF ? reserved : uint32_t(grown);
}

// Derives the entry count, FAT size and reserved sectors for the current cluster size. Without a
// volume size the volume is as small as the placed files allow, raised to the width's minimum if
// applyMinimum is set.
bool CZSimpleFatBuilder::computeGeometry(bool applyMinimum, Geometry& geometry) const {
  if (!volumeSize_) {
    uint32_t entries = cursor_;
    if (applyMinimum && entries < fatMinimumEntries(width_)) entries = fatMinimumEntries(width_);
    geometry.entries = entries;
    geometry.fatSectors = fatSectorsFor(entries, width_);
    geometry.reservedSectors = reservedSectorsFor(geometry.fatSectors);
    return true;
  }
  // The largest cluster count whose volume (reserved sectors with their
  // alignment, both FATs, the root region and the clusters) fits the size.
  const uint64_t sectors = volumeSize_ / kFatSectorSize;
  const uint64_t perCluster = clusterSize_ / kFatSectorSize;
  const uint64_t fixed = uint64_t(baseReservedSectors()) + rootSectors();
  auto fits = [&](uint64_t clusters) {
    uint64_t fat = fatSectorsFor(clusters + 2, width_);
    if (fat > 0xFFFFFFFFu) return false;
    uint64_t used = reservedSectorsFor(uint32_t(fat)) + 2 * fat + rootSectors() +
                    clusters * perCluster;
    return used <= sectors;
  };
  if (sectors <= fixed) return false;
  // The first estimate ignores the FATs and can be too high; the second subtracts FATs sized for
  // the first and can be too low, so the two loops settle the rest. For 2880 sectors, FAT12,
  // 512-byte clusters, one root sector and no alignment: 2878 at first, then FATs of 9 sectors
  // give 2880 - 20 = 2860, which fits exactly, while 2861 does not.
  uint64_t clusters = (sectors - fixed) / perCluster;
  uint64_t fat = fatSectorsFor(clusters + 2, width_);
  uint64_t overhead = reservedSectorsFor(uint32_t(fat > 0xFFFFFFFFu ? 0 : fat)) + 2 * fat +
                      rootSectors();
  clusters = sectors > overhead ? (sectors - overhead) / perCluster : 0;
  while (clusters && !fits(clusters)) --clusters;
  while (fits(clusters + 1)) ++clusters;
  if (clusters == 0 || clusters + 2 > 0xFFFFFFFFu) return false;
  geometry.entries = uint32_t(clusters + 2);
  geometry.fatSectors = fatSectorsFor(geometry.entries, width_);
  geometry.reservedSectors = reservedSectorsFor(geometry.fatSectors);
  return true;
}

// Judges the current cluster size and moves to the next one if it does not suit. True also covers
// a changed size, which build notices by comparing. Too few entries ask for smaller clusters, too
// many for larger ones, and the bounds stop the search from swinging: if 4096 gives too few, the
// upper bound becomes 4095, and if 2048 then gives too many, doubling back to 4096 fails.
bool CZSimpleFatBuilder::searchStep() {
  Geometry geometry;
  // The minimum is applied here at 512 bytes alone: larger clusters with too few entries are
  // halved first, and free clusters make up the number once the size cannot shrink further.
  if (!computeGeometry(clusterSize_ == kMinClusterSize, geometry)) return false;
  bool tooMany = geometry.entries > fatMaximumEntries(width_);
  bool tooFew = geometry.entries < cursor_ || geometry.entries < fatMinimumEntries(width_);
  if (!tooMany && !tooFew) return true;
  if (tooMany && tooFew) return false;
  if (tooFew) {
    upperBound_ = clusterSize_ - 1;
    clusterSize_ /= 2;
    return clusterSize_ >= lowerBound_;
  }
  lowerBound_ = clusterSize_ + 1;
  clusterSize_ *= 2;
  return clusterSize_ <= upperBound_;
}

bool CZSimpleFatBuilder::build() {
  built_ = false;
  creationTime_ = utcNowTicks();
  clusterSize_ = requestedClusterSize_;
  lowerBound_ = kMinClusterSize;
  upperBound_ = kMaxClusterSize;
  entryCount_ = 0;
  bootArea_.clear();
  fillLayout();
  if (!fatMaximumEntries(width_)) return false;
  if (clusterSize_ < kMinClusterSize || clusterSize_ > kMaxClusterSize ||
      (clusterSize_ & (clusterSize_ - 1)))
    return false;
  if (!tree_.rebuild()) return false;
  // Two entries that a reader takes for one name (or a file and a folder of
  // one name) would leave one of them unreachable.
  if (tree_.checkNames(&fatNameKey, nullptr, nullptr) != kNamesDistinct) return false;

  bool confirming = false;
  uint32_t previousCursor = 0;
  uint32_t previousClusterSize = 0;
  for (;;) {
    // The confirming round keeps the placement, because the directory entries are now to receive
    // the start clusters found in the round before.
    if (!confirming) clearPlacement();
    if (!writeDirectories()) return false;
    // Exact, because writeDirectory pads a directory to whole clusters.
    uint32_t directoryClusters = directoryData_.getCount() / clusterSize_;
    uint32_t alignment = clusterSize_ < alignment_ ? alignment_ / clusterSize_ : 0;
    // Cluster 2 starts the aligned data area, so alignment counts from it.
    placeFiles(directoryClusters + 2, alignment, 2, true);
    uint32_t stepSize = clusterSize_;
    if (!searchStep()) return false;
    // A result that moved would leave the start clusters just written out of date, so the build
    // fails instead.
    if (confirming) {
      if (cursor_ != previousCursor || clusterSize_ != previousClusterSize) return false;
      break;
    }
    if (clusterSize_ == stepSize) {
      confirming = true;
      previousCursor = cursor_;
      previousClusterSize = clusterSize_;
    }
  }
  Geometry geometry;
  if (!computeGeometry(true, geometry)) return false;
  entryCount_ = geometry.entries;
  fatSectors_ = geometry.fatSectors;
  reservedSectors_ = geometry.reservedSectors;
  if (!writeBootArea() || bootArea_.getCount() == 0) return false;
  fillLayout();
  if (layout_.getCount() < 3) return false;
  built_ = true;
  return true;
}

bool CZSimpleFatBuilder::writeDirectories() {
  rootRegion_.clear();
  directoryData_.clear();
  chains_.clear();
  return writeDirectory(tree_.getRootIndex(), 0);
}

// Appends one entry, preceded by long-name entries when the short name cannot carry the name. A
// rawName, used for the label and the dot entries, is copied as it stands and needs neither names
// nor name; the zeroed shortName then asks for no long name. Otherwise names must be the table of
// the directory being written.
bool CZSimpleFatBuilder::appendDirEntry(CADynArray<uint8_t>& target, FatShortNameTable* names,
                                        const wchar_t* name, int32_t nameLength,
                                        const uint8_t* rawName, uint8_t attributes,
                                        uint32_t firstCluster, uint32_t size, uint64_t time) {
  FatShortName shortName;
  memset(&shortName, 0, sizeof(shortName));
  // Both the short name and the long one come from the name as it can be
  // stored.
  wchar_t stored[SimpleFsPath::kMaxUnits];
  if (rawName) {
    memcpy(shortName.name, rawName, 11);
  } else {
    nameLength = makeFatLongName(name, nameLength, stored);
    name = stored;
    if (!nameLength || !makeFatShortName(name, nameLength, *names, shortName)) return false;
  }
  uint32_t longEntries = shortName.needsLongName ? fatLongNameEntryCount(nameLength) : 0;
  uint32_t start = target.getCount();
  if (!appendZeros(target, (longEntries + 1) * kFatDirEntrySize)) return false;
  uint8_t* p = target.at(start);
  if (longEntries) {
    writeFatLongNameEntries(name, nameLength, fatShortNameChecksum(shortName.name), p);
    p += longEntries * kFatDirEntrySize;
  }
  DosStamp stamp = dosStamp(time);
  memcpy(p, shortName.name, 11);
  p[11] = attributes;
  p[12] = shortName.caseFlags;
  p[13] = stamp.fine;
  writeLe16(p + 14, stamp.time);
  writeLe16(p + 16, stamp.date);
  writeLe16(p + 18, stamp.date);
  writeLe16(p + 20, firstCluster >> 16);
  writeLe16(p + 22, stamp.time);
  writeLe16(p + 24, stamp.date);
  writeLe16(p + 26, firstCluster);
  writeLe32(p + 28, size);
  return true;
}

// Writes one directory as a contiguous run of whole clusters and its subdirectories behind it, so
// its offset in the buffer gives its first cluster: with 2048-byte clusters, byte 4096 is cluster
// 4. The root of FAT12 and FAT16 goes to its own region and has no cluster; on FAT32 it is written
// first and so gets cluster 2.
bool CZSimpleFatBuilder::writeDirectory(int32_t nodeIndex, uint32_t parentCluster) {
  FsTreeNode* node = tree_.getNode(nodeIndex);
  if (!node) return false;
  const bool isRoot = node->parent < 0;
  const bool inRootRegion = isRoot && width_ != 32;
  CADynArray<uint8_t>& target = inRootRegion ? rootRegion_ : directoryData_;
  const uint32_t start = target.getCount();
  const uint32_t firstCluster = inRootRegion ? 0 : start / clusterSize_ + 2;
  node->extentLocation = isRoot ? 0 : firstCluster;
  node->extentSize = 0;

  FatShortNameTable names;
  if (isRoot) {
    if (label_[0]) {
      uint8_t raw[11];
      labelBytes(label_, raw);
      if (!appendDirEntry(target, nullptr, nullptr, 0, raw, kAttrDirEntryLabel, 0, 0,
                          creationTime_))
        return false;
    }
  } else {
    if (!appendDirEntry(target, nullptr, nullptr, 0, (const uint8_t*)".          ",
                        kAttrDirEntryDirectory, firstCluster, 0, creationTime_) ||
        !appendDirEntry(target, nullptr, nullptr, 0, (const uint8_t*)"..         ",
                        kAttrDirEntryDirectory, parentCluster, 0, creationTime_))
      return false;
  }
  const CADynArray<FsTreeChildRef>& children = *node->children;
  for (uint32_t i = 0; i < children.getCount(); ++i) {
    FsTreeChildRef child = *children.at(i);
    bool ok;
    if (child.kind == FsTreeChildRef::kNode) {
      const FsTreeNode* sub = tree_.getNode(int32_t(child.index));
      if (!sub) return false;
      // The subdirectory is written after its parent, so extentLocation still holds the value from
      // the round before.
      ok = appendDirEntry(target, &names, sub->path.name(), sub->path.nameLength, nullptr,
                          kAttrDirEntryDirectory, sub->extentLocation, 0, creationTime_);
    } else {
      if (child.index >= entries_.getCount()) return false;
      const SimpleFsEntry* entry = entries_.at(child.index);
      if (entry->kind != kExtentFile) continue;
      uint64_t time = entry->time() ? entry->time() : creationTime_;
      // An empty file owns no cluster and is entered with start cluster 0.
      ok = appendDirEntry(target, &names, entry->path.name(), entry->path.nameLength, nullptr,
                          dirEntryAttributes(entry->attributes),
                          entry->size ? entry->startBlock : 0, entry->size, time);
    }
    if (!ok) return false;
  }
  uint32_t used = target.getCount() - start;
  // An unlabelled root without children still takes one cluster's worth of space. Three entries,
  // 96 bytes, are padded to 2048 with clusters of that size.
  uint32_t padded = used ? (used + clusterSize_ - 1) / clusterSize_ * clusterSize_ : clusterSize_;
  if (!appendZeros(target, padded - used)) return false;
  // The tree may not move while it is written; re-read the node all the same.
  node = tree_.getNode(nodeIndex);
  node->extentSize = padded;
  if (!inRootRegion && !chains_.append({firstCluster, padded})) return false;

  for (uint32_t i = 0; i < children.getCount(); ++i) {
    FsTreeChildRef child = *children.at(i);
    if (child.kind != FsTreeChildRef::kNode) continue;
    // Children of the root name 0 as their parent, as the FAT format asks, even on FAT32 where the
    // root lies at cluster 2.
    if (!writeDirectory(int32_t(child.index), isRoot ? 0 : firstCluster)) return false;
  }
  return true;
}

// The sector must arrive zeroed, since bytes not set here are left alone. The two total-sector
// fields exclude each other: up to 0xFFFF sectors go into the 16-bit one, more into the 32-bit
// one, and the other is 0.
void CZSimpleFatBuilder::writeBootSector(uint8_t* s, uint64_t totalSectors) const {
  const bool fat32 = width_ == 32;
  // The jump passes over the parameter block, which is longer on FAT32.
  s[0] = 0xEB;
  // The jump counts from byte 2: 2 + 0x3C = 62 and 2 + 0x58 = 90, in both cases 26 bytes past the
  // start of ext.
  s[1] = fat32 ? 0x58 : 0x3C;
  s[2] = 0x90;
  memcpy(s + 3, "ZMKFATFS", 8);
  writeLe16(s + 11, kFatSectorSize);
  s[13] = uint8_t(clusterSize_ / kFatSectorSize);
  writeLe16(s + 14, reservedSectors_);
  s[16] = 2;
  writeLe16(s + 17, fat32 ? 0 : rootRegion_.getCount() / kFatDirEntrySize);
  writeLe16(s + 19, totalSectors <= 0xFFFF ? uint32_t(totalSectors) : 0);
  s[21] = floppy_ ? 0xF0 : 0xF8;
  writeLe16(s + 22, fat32 ? 0 : fatSectors_);
  writeLe16(s + 24, floppy_ ? 18 : 63);
  writeLe16(s + 26, floppy_ ? 2 : 255);
  writeLe32(s + 28, 0);
  writeLe32(s + 32, totalSectors > 0xFFFF ? uint32_t(totalSectors) : 0);
  uint8_t* ext = s + 36;
  if (fat32) {
    writeLe32(s + 36, fatSectors_);
    writeLe32(s + 40, 0);
    writeLe32(s + 44, 2);
    // Sectors 1 and 6 are where writeBootArea puts the free-cluster information and the backup
    // boot sector.
    writeLe16(s + 48, 1);
    writeLe16(s + 50, 6);
    ext = s + 64;
  }
  ext[0] = floppy_ ? 0x00 : 0x80;
  ext[1] = 0;
  ext[2] = 0x29;
  // The volume's serial number is the creation time in Unix seconds, so builds made in different
  // seconds get different numbers.
  writeLe32(ext + 3, uint32_t((creationTime_ - kUnixEpochTicks) / kTicksPerSecond));
  labelBytes(label_, ext + 7);
  memcpy(ext + 18, width_ == 12 ? "FAT12   " : width_ == 16 ? "FAT16   " : "FAT32   ", 8);
  s[510] = 0x55;
  s[511] = 0xAA;
}

// Links a contiguous run: 3 clusters from 5 make 5 point to 6, 6 to 7, and 7 the end. Zero bytes
// own no cluster, so the start is not even looked at. The FAT must be zeroed before the first
// chain, as a nonzero entry counts as taken.
bool CZSimpleFatBuilder::writeChain(uint8_t* fat, uint32_t firstCluster, uint32_t bytes) {
  uint64_t clusters = (uint64_t(bytes) + clusterSize_ - 1) / clusterSize_;
  if (!clusters) return true;
  // The chain must lie inside this volume's FAT, not just the width's range.
  uint64_t end = uint64_t(firstCluster) + clusters;
  if (firstCluster < 2 || end > entryCount_ || end > fatMaximumEntries(width_)) return false;
  for (uint64_t k = firstCluster; k < end; ++k) {
    // A cluster that already belongs to a chain would cross-link two files.
    if (getFatEntry(fat, width_, uint32_t(k))) return false;
    setFatEntry(fat, width_, uint32_t(k), k + 1 == end ? endOfChain(width_) : uint32_t(k + 1));
  }
  return true;
}

bool CZSimpleFatBuilder::writeBootArea() {
  bootArea_.clear();
  if (entryCount_ < cursor_ || entryCount_ < 2) return false;
  const bool fat32 = width_ == 32;
  // The root entry count is a 16-bit field: 0x200000 bytes would be 65536 entries of 32 bytes.
  if (!fat32 && (rootRegion_.getCount() % kFatSectorSize || rootRegion_.getCount() >= 0x200000))
    return false;
  if (!fat32 && fatSectors_ > 0xFFFF) return false;
  const uint64_t perCluster = clusterSize_ / kFatSectorSize;
  const uint64_t totalSectors = uint64_t(reservedSectors_) + 2ull * fatSectors_ + rootSectors() +
                                uint64_t(entryCount_ - 2) * perCluster;
  if (totalSectors > 0xFFFFFFFFu) return false;
  if (!appendZeros(bootArea_, (uint64_t(reservedSectors_) + 2ull * fatSectors_) * kFatSectorSize))
    return false;
  uint8_t* area = bootArea_.getData();
  writeBootSector(area, totalSectors);
  uint8_t* fat = area + uint64_t(reservedSectors_) * kFatSectorSize;
  const uint32_t media = floppy_ ? 0xF0 : 0xF8;
  setFatEntry(fat, width_, 0, width_ == 12 ? 0xF00 | media : width_ == 16 ? 0xFF00 | media
                                                                           : 0x0FFFFF00 | media);
  setFatEntry(fat, width_, 1, width_ == 12 ? 0xFFF : width_ == 16 ? 0xFFFF : 0xFFFFFFFFu);
  for (uint32_t i = 0; i < chains_.getCount(); ++i)
    if (!writeChain(fat, chains_.at(i)->firstCluster, chains_.at(i)->bytes)) return false;
  for (uint32_t i = 0; i < entries_.getCount(); ++i) {
    const SimpleFsEntry* entry = entries_.at(i);
    if (entry->kind != kExtentFile || isUnnamed(*entry)) continue;
    if (!writeChain(fat, entry->startBlock, entry->size)) return false;
  }
  memcpy(fat + uint64_t(fatSectors_) * kFatSectorSize, fat, uint64_t(fatSectors_) * kFatSectorSize);
  if (fat32) {
    // Aligned files leave free clusters between them, and fixed ones may lie
    // past the cursor: only the FAT itself says how many are free.
    uint32_t freeClusters = 0;
    for (uint32_t k = 2; k < entryCount_; ++k)
      if (!getFatEntry(fat, width_, k)) ++freeClusters;
    uint8_t* info = area + kFatSectorSize;
    writeLe32(info, 0x41615252);
    writeLe32(info + 484, 0x61417272);
    writeLe32(info + 488, freeClusters);
    writeLe32(info + 492, 2);
    info[510] = 0x55;
    info[511] = 0xAA;
    memcpy(area + 6 * kFatSectorSize, area, kFatSectorSize);
  }
  return bootArea_.getCount() == (uint64_t(reservedSectors_) + 2ull * fatSectors_) * kFatSectorSize;
}

// Keeps a slot for each buffer, empty or not, because getNextExtent maps positions 0 to 2 to them.
// The extents hold raw pointers, so this must run again after a buffer changes. A failed append
// leaves fewer than three extents, which build takes as a failure.
void CZSimpleFatBuilder::fillLayout() {
  layout_.clear();
  CADynArray<uint8_t>* buffers[3] = {&bootArea_, &rootRegion_, &directoryData_};
  for (CADynArray<uint8_t>* buffer : buffers) {
    SimpleFsEntry extent;
    extent.clear();
    extent.startBlock = kNone;
    if (buffer->getCount()) {
      extent.kind = kExtentBytes;
      extent.data = buffer->getData();
      extent.size = extent.dataLength = buffer->getCount();
    }
    if (!layout_.append(extent)) return;
  }
  // Zeros from the end of the last file to the end of the volume, so that
  // the stream holds every sector the boot sector announces.
  uint64_t tail = cursor_;
  for (uint32_t i = 0; i < entries_.getCount(); ++i) {
    const SimpleFsEntry* entry = entries_.at(i);
    if (entry->kind != kExtentFile || isUnnamed(*entry)) continue;
    uint64_t end = entry->startBlock + (uint64_t(entry->size) + clusterSize_ - 1) / clusterSize_;
    if (end > tail) tail = end;
  }
  const uint64_t step = kMaxZeroExtent / clusterSize_;
  // One extent holds at most 1 GiB: with 4096-byte clusters the step is 262144, and a tail of
  // 655360 clusters (2.5 GiB) becomes three extents.
  while (tail < entryCount_) {
    uint64_t count = entryCount_ - tail < step ? entryCount_ - tail : step;
    SimpleFsEntry extent;
    extent.clear();
    extent.kind = kExtentZero;
    extent.startBlock = uint32_t(tail);
    extent.size = uint32_t(count * clusterSize_);
    if (!layout_.append(extent)) {
      layout_.clear();
      return;
    }
    tail += count;
  }
}

}  // namespace

uint32_t fatSectorsFor(uint64_t entries, uint32_t width) {
  uint64_t bytes = (entries * width + 7) / 8;
  return uint32_t((bytes + kFatSectorSize - 1) / kFatSectorSize);
}

uint32_t fatMinimumEntries(uint32_t width) {
  // Readers take the type from the cluster count: 4085 clusters and more is
  // FAT16, 65525 and more FAT32. Nor do they open a volume without a cluster.
  switch (width) {
    case 12:
      return 1 + 2;
    case 16:
      return 4085 + 2;
    case 32:
      return 65525 + 2;
    default:
      return 0;
  }
}

// Keeps cluster numbers below the reserved values at the top of the range: the last FAT12 number
// is 4079, or 0xFEF. The 0 for other widths makes build refuse them.
uint32_t fatMaximumEntries(uint32_t width) {
  switch (width) {
    case 12:
      return 4080;
    case 16:
      return 65520;
    case 32:
      return 0xFFFFFF0;
    default:
      return 0;
  }
}

bool createSimpleFatBuilder(smart_ptr<CZSimpleFsBuilder>& out, uint32_t /*reserved*/,
                            uint32_t width, bool floppy, uint32_t clusterSize,
                            const wchar_t* label, uint32_t volumeSizeLow,
                            uint32_t volumeSizeHigh, uint32_t dataAlignment) {
  CZSimpleFatBuilder* builder = new (std::nothrow) CZSimpleFatBuilder(
      width, floppy, clusterSize, label, (uint64_t(volumeSizeHigh) << 32) | volumeSizeLow,
      dataAlignment);
  if (!builder) return false;
  smart_ptr<CZSimpleFsBuilder> holder;
  holder.adopt(builder);
  out = holder;
  return true;
}

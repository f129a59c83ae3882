#include "fsimage/isobuilder.h"

#include <string.h>

#include <new>

#include "base/portable.h"
#include "fsimage/isocodec.h"

namespace {

const uint32_t kSectorSize = 2048;
const uint32_t kSystemAreaBytes = 0x8000;
const uint32_t kMaxDirectories = 65534;
const uint32_t kMaxRecordLength = 254;  // records have even length in a byte
const uint32_t kOptionMask = kIsoJoliet | kIsoShortName | kIsoVersion | kIsoRockRidge;

// Layout positions of the builder's own extents.
const uint32_t kSystemAreaExtent = 0;
const uint32_t kMetadataExtent = 1;

void copyIdentifier(wchar_t* destination, const wchar_t* source) {
  uint32_t n = 0;
  while (source && n < 255 && source[n]) {
    destination[n] = source[n];
    ++n;
  }
  destination[n] = 0;
}

// ISO order: the name part, then the extension, each padded with spaces.
// Directory identifiers have no extension.
uint32_t namePartLength(const IsoChildName& name) {
  for (uint32_t i = 0; i < name.length; ++i)
    if (name.units[i] == '.') return i;
  return name.length;
}

int comparePadded(const uint16_t* a, uint32_t aLength, const uint16_t* b, uint32_t bLength) {
  uint32_t longer = aLength > bLength ? aLength : bLength;
  for (uint32_t i = 0; i < longer; ++i) {
    uint16_t x = i < aLength ? a[i] : 0x20;
    uint16_t y = i < bLength ? b[i] : 0x20;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

bool isoOrderLess(const IsoChildName& a, const IsoChildName& b) {
  uint32_t an = namePartLength(a), bn = namePartLength(b);
  int c = comparePadded(a.units, an, b.units, bn);
  if (c) return c < 0;
  uint32_t ae = a.length > an ? an + 1 : a.length, be = b.length > bn ? bn + 1 : b.length;
  return comparePadded(a.units + ae, a.length - ae, b.units + be, b.length - be) < 0;
}

bool sameName(const IsoChildName& a, const IsoChildName& b) {
  return a.length == b.length && memcmp(a.units, b.units, a.length * sizeof(uint16_t)) == 0;
}

bool collides(const CADynArray<IsoChildName>& names, uint32_t first, const IsoChildName& name) {
  for (uint32_t i = first; i < names.getCount(); ++i)
    if (sameName(*names.at(i), name)) return true;
  return false;
}

// Gives name a numeric tail ("NAME1.EXT", "NAM12.EXT", ...) that no earlier
// child of the directory holds. baseLimit bounds the name part, totalLimit
// the whole identifier. False when no tail is free.
bool makeUnique(const CADynArray<IsoChildName>& names, uint32_t first, IsoChildName& name,
                bool hasExtension, uint32_t baseLimit, uint32_t totalLimit) {
  if (!collides(names, first, name)) return true;
  const IsoChildName original = name;
  uint32_t baseLength = original.length;
  if (hasExtension) {
    for (uint32_t i = original.length; i > 1; --i) {
      if (original.units[i - 1] == '.') {
        baseLength = i - 1;
        break;
      }
    }
  }
  uint32_t extensionLength = original.length - baseLength;
  if (baseLength + extensionLength > totalLimit) return false;
  if (baseLimit > totalLimit - extensionLength) baseLimit = totalLimit - extensionLength;
  for (uint32_t n = 1; n < 1000000; ++n) {
    char digits[8];
    uint32_t d = 0;
    for (uint32_t v = n; v; v /= 10) digits[d++] = char('0' + v % 10);
    if (d >= baseLimit) return false;
    uint32_t keep = baseLength < baseLimit - d ? baseLength : baseLimit - d;
    name.length = 0;
    for (uint32_t i = 0; i < keep; ++i) name.units[name.length++] = original.units[i];
    while (d) name.units[name.length++] = uint16_t(digits[--d]);
    for (uint32_t i = 0; i < extensionLength; ++i)
      name.units[name.length++] = original.units[baseLength + i];
    if (!collides(names, first, name)) return true;
  }
  return false;
}

// POSIX attributes shown by Rock Ridge readers: a read-only medium.
IsoPosixAttributes directoryAttributes(const FsTreeNode& node) {
  return {040555, uint32_t(2 + node.directoryCount)};
}

IsoPosixAttributes fileAttributes() { return {0100444, 1}; }

}  // namespace

bool storeExtent(uint32_t& location, uint32_t& size, uint32_t newLocation, uint32_t newSize) {
  if (size == 0 && location == 0) {
    if (newSize != 0) {
      location = newLocation;
      size = newSize;
    }
    return true;
  }
  return newLocation == location && (newSize == 0 || newSize == size);
}

bool IsoExtentPair::store(uint32_t newLocation, uint32_t newSize) {
  return storeExtent(location, size, newLocation, newSize);
}

// --- Construction and the small slots ---

CZSimpleIsoBuilder::CZSimpleIsoBuilder(const wchar_t* volumeId, const wchar_t* applicationId,
                                       uint32_t sessionStart, uint32_t minimumSectors,
                                       uint32_t options)
    : options_(options & kOptionMask),
      sessionStart_(sessionStart),
      minimumSectors_(minimumSectors),
      primary_(entries_, FsTree::kSortByEncoded, kIsoNameCode),
      joliet_(entries_, FsTree::kSortByUnits),
      biosIndex_(-1),
      biosEmulation_(0),
      efiIndex_(-1),
      creationTime_(0) {
  copyIdentifier(volumeId_, volumeId);
  copyIdentifier(applicationId_, applicationId);
  reset();
}

CZSimpleIsoBuilder::~CZSimpleIsoBuilder() {
  primary_.clear();
  joliet_.clear();
  CZSimpleFsBuilderStd::reset();
}

bool CZSimpleIsoBuilder::setBootEntry(uint32_t index, uint32_t bootType) {
  if (index >= entries_.getCount()) return false;
  if (bootType == kIsoBootEfi) {
    if (efiIndex_ >= 0 && uint32_t(efiIndex_) != index) return false;
    efiIndex_ = int32_t(index);
    return true;
  }
  if (biosIndex_ >= 0 && uint32_t(biosIndex_) != index) return false;
  biosIndex_ = int32_t(index);
  biosEmulation_ = uint8_t(bootType);
  return true;
}

uint64_t CZSimpleIsoBuilder::getGeometry(uint32_t selector) const {
  switch (selector) {
    case kGeometryBlockSize:
      return kSectorSize;
    case kGeometryMetadataSize:
      return kSystemAreaBytes + uint64_t(metadata_.getCount());
    case kGeometryStreamOffset:
      return uint64_t(sessionStart_) * kSectorSize;
    case kGeometryUsedSize:
    case kGeometryTotalSize:
      return uint64_t(cursor_) * kSectorSize;
    default:
      return 0;
  }
}

void CZSimpleIsoBuilder::reset() {
  creationTime_ = utcNowTicks();
  biosIndex_ = -1;
  biosEmulation_ = 0;
  efiIndex_ = -1;
  primary_.clear();
  joliet_.clear();
  metadata_.clear();
  for (int t = 0; t < 2; ++t) {
    names_[t].clear();
    ranges_[t].clear();
  }
  CZSimpleFsBuilderStd::reset();
  SimpleFsEntry extent;
  extent.clear();
  extent.kind = kExtentZero;
  extent.startBlock = sessionStart_;
  extent.size = kSystemAreaBytes;
  layout_.append(extent);
  extent.kind = kExtentBytes;
  extent.startBlock = sessionStart_ + 16;
  extent.size = 0;
  layout_.append(extent);
  extent.kind = kExtentZero;
  extent.startBlock = 0;
  layout_.append(extent);
}

int64_t CZSimpleIsoBuilder::getNextExtent(uint64_t position, SimpleFsEntry& out) {
  if (!built_ || position >= 0xFFFFFFFFu || layout_.getCount() != 3) return -2;
  const uint64_t n = entries_.getCount();
  if (position < 2) {
    out = *layout_.at(uint32_t(position));
  } else if (position < n + 2) {
    out = *entries_.at(uint32_t(position - 2));
  } else if (position == n + 2) {
    if (layout_.at(2)->size == 0) return -1;
    out = *layout_.at(2);
  } else if (position == n + 3) {
    return -1;
  } else {
    return -2;
  }
  return int64_t(position + 1);
}

// --- build ---

bool CZSimpleIsoBuilder::build() {
  built_ = false;
  if (layout_.getCount() != 3) return false;
  creationTime_ = utcNowTicks();
  bootCatalog_.clear();
  for (int t = 0; t < 2; ++t) {
    pathTableL_[t].clear();
    pathTableM_[t].clear();
  }
  SimpleFsEntry* metadataExtent = layout_.at(kMetadataExtent);
  metadataExtent->data = nullptr;
  metadataExtent->dataLength = 0;
  metadataExtent->size = 0;
  clearPlacement();
  if (biosIndex_ >= 0 && uint32_t(biosIndex_) >= entries_.getCount()) biosIndex_ = -1;
  if (efiIndex_ >= 0 && uint32_t(efiIndex_) >= entries_.getCount()) efiIndex_ = -1;

  if (!primary_.rebuild() || primary_.getRootIndex() < 0 || !prepareNames(kPrimary))
    return false;
  if (options_ & kIsoJoliet) {
    if (!joliet_.rebuild() || joliet_.getRootIndex() < 0 || !prepareNames(kJoliet)) return false;
  }
  for (int pass = 0; pass < 2; ++pass)
    if (!layOut()) return false;

  metadataExtent->data = metadata_.getData();
  metadataExtent->dataLength = metadata_.getCount();
  metadataExtent->size = metadata_.getCount();
  built_ = true;
  return true;
}

// Computes every directory's recorded identifiers: unique within the
// directory, and for the primary tree in ISO order of those identifiers.
bool CZSimpleIsoBuilder::prepareNames(int which) {
  FsTree& t = tree(which);
  CADynArray<IsoChildName>& names = names_[which];
  CADynArray<IsoNameRange>& ranges = ranges_[which];
  names.clear();
  ranges.clear();
  const bool joliet = which == kJoliet;
  const bool shortNames = !joliet && (options_ & kIsoShortName);
  const uint32_t flags = joliet ? uint32_t(kIsoJoliet) : (options_ & kIsoShortName);
  for (uint32_t nodeIndex = 0; nodeIndex < t.getNodeCount(); ++nodeIndex) {
    const FsTreeNode* node = t.getNode(int32_t(nodeIndex));
    IsoNameRange range = {names.getCount(), 0};
    for (uint32_t c = 0; c < node->children->getCount(); ++c) {
      FsTreeChildRef ref = *node->children->at(c);
      const SimpleFsPath* path = t.resolveChild(ref);
      if (!path) return false;
      const bool directory = ref.kind == FsTreeChildRef::kNode;
      uint8_t bytes[256];
      uint32_t length = isoWriteFileIdentifier(path->name(), path->nameLength, bytes, 254,
                                               flags | (directory ? uint32_t(kIsoDirectoryName) : 0u));
      IsoChildName name;
      memset(&name, 0, sizeof(name));
      name.ref = ref;
      if (joliet) {
        for (uint32_t i = 0; i + 1 < length; i += 2)
          name.units[name.length++] = uint16_t(bytes[i] << 8 | bytes[i + 1]);
      } else {
        for (uint32_t i = 0; i < length; ++i) name.units[name.length++] = bytes[i];
      }
      uint32_t baseLimit, totalLimit;
      if (joliet) {
        baseLimit = totalLimit = 64;
      } else if (shortNames) {
        baseLimit = 8;
        totalLimit = directory ? 8 : 12;
      } else {
        baseLimit = totalLimit = directory ? 31 : 30;
      }
      // Primary file identifiers always hold the '.'; a Joliet name may have none.
      if (!makeUnique(names, range.first, name, !directory, baseLimit, totalLimit))
        return false;
      if (!names.append(name)) return false;
      range.count += 1;
    }
    if (!joliet) {
      IsoChildName* first = names.at(range.first);
      for (uint32_t i = 1; i < range.count; ++i) {
        IsoChildName moving = first[i];
        uint32_t j = i;
        for (; j > 0 && isoOrderLess(moving, first[j - 1]); --j) first[j] = first[j - 1];
        first[j] = moving;
      }
    }
    if (!ranges.append(range)) return false;
  }
  return true;
}

uint32_t CZSimpleIsoBuilder::metadataEndSector() const {
  return sessionStart_ + 16 + metadata_.getCount() / kSectorSize;
}

bool CZSimpleIsoBuilder::appendZeros(uint32_t count) {
  if (!count) return true;
  uint8_t zero = 0;
  return metadata_.insertFilled(&zero, metadata_.getCount(), count);
}

bool CZSimpleIsoBuilder::appendBytes(const uint8_t* bytes, uint32_t count) {
  return count == 0 || metadata_.insert(bytes, metadata_.getCount(), count);
}

bool CZSimpleIsoBuilder::padMetadata() {
  uint32_t rest = metadata_.getCount() % kSectorSize;
  return appendZeros(rest ? kSectorSize - rest : 0);
}

bool CZSimpleIsoBuilder::layOut() {
  metadata_.clear();
  if (!appendVolumeDescriptor(kPrimary)) return false;
  if (hasBoot() && !appendBootRecord()) return false;
  if ((options_ & kIsoJoliet) && !appendVolumeDescriptor(kJoliet)) return false;
  if (!appendTerminator()) return false;
  if (!writeTree(kPrimary)) return false;
  if ((options_ & kIsoJoliet) && !writeTree(kJoliet)) return false;
  if (hasBoot() && !appendBootCatalog()) return false;
  uint64_t minimum = uint64_t(minimumSectors_) * kSectorSize;
  if (kSystemAreaBytes + uint64_t(metadata_.getCount()) < minimum) {
    if (minimum - kSystemAreaBytes > 0x7FFFF800u) return false;
    if (!appendZeros(uint32_t(minimum - kSystemAreaBytes) - metadata_.getCount())) return false;
    if (!padMetadata()) return false;
  }
  placeFiles(metadataEndSector(), 0);
  SimpleFsEntry* padding = layout_.at(2);
  padding->startBlock = cursor_;
  uint32_t end = (cursor_ + 31) & ~15u;
  padding->size = (end - cursor_) * kSectorSize;
  cursor_ = end;
  return true;
}

// --- Volume descriptors ---

void CZSimpleIsoBuilder::startDescriptor(uint8_t* sector, uint8_t type) {
  memset(sector, 0, kSectorSize);
  sector[0] = type;
  memcpy(sector + 1, "CD001", 5);
  sector[6] = 1;
}

bool CZSimpleIsoBuilder::appendVolumeDescriptor(int which) {
  uint8_t d[kSectorSize];
  const bool joliet = which == kJoliet;
  const uint32_t j = joliet ? uint32_t(kIsoJoliet) : 0u;
  startDescriptor(d, joliet ? 2 : 1);
  isoWriteIdentifier(nullptr, d + 8, 32, 0x06 | j);
  isoWriteIdentifier(volumeId_, d + 40, 32, 0x06 | j);
  isoPutBoth32(d + 80, cursor_);
  if (joliet) memcpy(d + 88, "%/E", 3);
  isoPutBoth16(d + 120, 1);
  isoPutBoth16(d + 124, 1);
  isoPutBoth16(d + 128, kSectorSize);
  isoPutBoth32(d + 132, pathTableL_[which].size);
  isoPutLittle32(d + 140, pathTableL_[which].location);
  isoPutBig32(d + 148, pathTableM_[which].location);
  const FsTreeNode* root = tree(which).getNode(-1);
  if (!root) return false;
  isoWriteDirectoryRecord(d + 156, root->extentLocation, root->extentSize, true, creationTime_,
                          1, 0);
  d[156 + 33] = 0;
  isoWriteIdentifier(nullptr, d + 190, 128, 0x04 | j);
  isoWriteIdentifier(nullptr, d + 318, 128, 0x04 | j);
  isoWriteIdentifier(nullptr, d + 446, 128, 0x04 | j);
  isoWriteIdentifier(applicationId_, d + 574, 128, 0x04 | j);
  isoWriteIdentifier(nullptr, d + 702, 37, j);
  isoWriteIdentifier(nullptr, d + 739, 37, j);
  isoWriteIdentifier(nullptr, d + 776, 37, j);
  isoWriteDate17(creationTime_, d + 813);
  isoWriteDate17(creationTime_, d + 830);
  isoWriteDate17NotSpecified(d + 847);
  isoWriteDate17NotSpecified(d + 864);
  d[881] = 1;
  return appendBytes(d, sizeof(d));
}

bool CZSimpleIsoBuilder::appendTerminator() {
  uint8_t d[kSectorSize];
  startDescriptor(d, 255);
  return appendBytes(d, sizeof(d));
}

// --- Directories ---

bool CZSimpleIsoBuilder::writeTree(int which) {
  if (!writeDirectory(which, tree(which).getRootIndex())) return false;
  return writePathTables(which);
}

uint32_t CZSimpleIsoBuilder::recordIdentifier(int which, const IsoChildName& name,
                                              uint8_t* out) const {
  const bool file = name.ref.kind == FsTreeChildRef::kEntry;
  const bool version = file && (options_ & kIsoVersion);
  uint32_t n = 0;
  if (which == kJoliet) {
    for (uint32_t i = 0; i < name.length; ++i, n += 2) isoPutBig16(out + n, name.units[i]);
    if (version) {
      isoPutBig16(out + n, ';');
      isoPutBig16(out + n + 2, '1');
      n += 4;
    }
  } else {
    for (uint32_t i = 0; i < name.length; ++i) out[n++] = uint8_t(name.units[i]);
    if (version) {
      out[n++] = ';';
      out[n++] = '1';
    }
  }
  return n;
}

bool CZSimpleIsoBuilder::appendRecord(uint32_t location, uint32_t size, bool directory,
                                      uint64_t time, const uint8_t* identifier,
                                      uint32_t identifierLength, const uint8_t* systemUse,
                                      uint32_t systemUseLength) {
  uint32_t length = isoDirectoryRecordLength(identifierLength, systemUseLength);
  if (length > kMaxRecordLength) return false;
  // A record never crosses a sector boundary; the rest of the sector stays zero.
  uint32_t used = metadata_.getCount() % kSectorSize;
  if (used + length > kSectorSize && !padMetadata()) return false;
  uint8_t record[256];
  memset(record, 0, sizeof(record));
  uint32_t pads = isoWriteDirectoryRecord(record, location, size, directory, time,
                                          identifierLength, systemUseLength);
  uint32_t at = 33;
  memcpy(record + at, identifier, identifierLength);
  at += identifierLength + (pads & 1);
  if (systemUseLength) memcpy(record + at, systemUse, systemUseLength);
  return appendBytes(record, length);
}

bool CZSimpleIsoBuilder::writeDirectory(int which, int32_t nodeIndex) {
  FsTree& t = tree(which);
  FsTreeNode* node = t.getNode(nodeIndex);
  if (!node || uint32_t(nodeIndex) >= ranges_[which].getCount()) return false;
  const bool rockRidge = which == kPrimary && (options_ & kIsoRockRidge);
  const uint32_t location = metadataEndSector();
  if (!storeExtent(node->extentLocation, node->extentSize, location, 0)) return false;
  const uint32_t start = metadata_.getCount();

  uint8_t systemUse[256];
  uint32_t systemUseLength = 0;
  const uint8_t dot = 0, dotDot = 1;
  if (rockRidge) {
    if (node->parent < 0) {
      isoWriteRootSystemUse(systemUse);
      systemUseLength = kIsoRootSystemUseLength;
    }
    systemUseLength += isoWriteRockRidgeEntries(
        nullptr, 0, directoryAttributes(*node), systemUse + systemUseLength,
        kMaxRecordLength - isoDirectoryRecordLength(1, 0) - systemUseLength);
  }
  if (!appendRecord(location, node->extentSize, true, creationTime_, &dot, 1, systemUse,
                    systemUseLength))
    return false;
  const FsTreeNode* parent = node->parent < 0 ? node : t.getNode(node->parent);
  if (!parent) return false;
  systemUseLength = 0;
  if (rockRidge)
    systemUseLength = isoWriteRockRidgeEntries(nullptr, 0, directoryAttributes(*parent),
                                               systemUse,
                                               kMaxRecordLength - isoDirectoryRecordLength(1, 0));
  if (!appendRecord(parent->extentLocation, parent->extentSize, true, creationTime_, &dotDot, 1,
                    systemUse, systemUseLength))
    return false;

  const IsoNameRange range = *ranges_[which].at(uint32_t(nodeIndex));
  for (uint32_t i = 0; i < range.count; ++i) {
    const IsoChildName& name = *names_[which].at(range.first + i);
    uint8_t identifier[256];
    uint32_t identifierLength = recordIdentifier(which, name, identifier);
    const SimpleFsPath* path = t.resolveChild(name.ref);
    if (!path) return false;
    uint32_t childLocation, childSize;
    uint64_t time = creationTime_;
    IsoPosixAttributes attributes;
    bool directory = name.ref.kind == FsTreeChildRef::kNode;
    if (directory) {
      const FsTreeNode* child = t.getNode(int32_t(name.ref.index));
      if (!child) return false;
      childLocation = child->extentLocation;
      childSize = child->extentSize;
      attributes = directoryAttributes(*child);
    } else {
      const SimpleFsEntry* entry = entries_.at(name.ref.index);
      childLocation = entry->startBlock;
      childSize = entry->size;
      if (entry->time()) time = entry->time();
      attributes = fileAttributes();
    }
    systemUseLength = 0;
    if (rockRidge) {
      uint32_t fixed = isoDirectoryRecordLength(identifierLength, 0);
      uint32_t room = fixed < kMaxRecordLength ? kMaxRecordLength - fixed : 0;
      systemUseLength = isoWriteRockRidgeEntries(path->name(), path->nameLength, attributes,
                                                 systemUse, room);
    }
    if (!appendRecord(childLocation, childSize, directory, time, identifier, identifierLength,
                      systemUse, systemUseLength))
      return false;
  }
  if (!padMetadata()) return false;
  const uint32_t size = metadata_.getCount() - start;
  if (!storeExtent(node->extentLocation, node->extentSize, location, size)) return false;

  for (uint32_t i = 0; i < range.count; ++i) {
    const IsoChildName name = *names_[which].at(range.first + i);
    if (name.ref.kind == FsTreeChildRef::kNode && !writeDirectory(which, int32_t(name.ref.index)))
      return false;
  }
  return true;
}

// --- Path tables ---

bool CZSimpleIsoBuilder::writePathTables(int which) {
  FsTree& t = tree(which);
  const uint32_t nodeCount = t.getNodeCount();
  if (nodeCount == 0 || nodeCount > kMaxDirectories) return false;
  // Breadth-first order is the path-table order: by level, then by the
  // parent's number, then by the position among the parent's children.
  CADynArray<uint32_t> order;
  CADynArray<uint16_t> number;  // directory number of each node
  if (!number.insertGap(0, nodeCount)) return false;
  memset(number.getData(), 0, nodeCount * sizeof(uint16_t));
  uint32_t root = uint32_t(t.getRootIndex());
  if (!order.append(root)) return false;
  *number.at(root) = 1;
  for (uint32_t i = 0; i < order.getCount(); ++i) {
    const IsoNameRange range = *ranges_[which].at(*order.at(i));
    for (uint32_t c = 0; c < range.count; ++c) {
      const IsoChildName& name = *names_[which].at(range.first + c);
      if (name.ref.kind != FsTreeChildRef::kNode) continue;
      if (!order.append(name.ref.index)) return false;
      *number.at(name.ref.index) = uint16_t(order.getCount());
    }
  }
  if (order.getCount() != nodeCount) return false;

  // Identifier of each directory as its parent records it.
  CADynArray<uint32_t> nameOf;  // index into names_ + 1; 0 for the root
  if (!nameOf.insertGap(0, nodeCount)) return false;
  memset(nameOf.getData(), 0, nodeCount * sizeof(uint32_t));
  for (uint32_t i = 0; i < names_[which].getCount(); ++i) {
    const IsoChildName& name = *names_[which].at(i);
    if (name.ref.kind == FsTreeChildRef::kNode) *nameOf.at(name.ref.index) = i + 1;
  }
  for (int big = 0; big < 2; ++big) {
    const uint32_t location = metadataEndSector();
    const uint32_t start = metadata_.getCount();
    for (uint32_t i = 0; i < nodeCount; ++i) {
      uint32_t nodeIndex = *order.at(i);
      const FsTreeNode* node = t.getNode(int32_t(nodeIndex));
      uint8_t record[8 + 256];
      uint32_t identifierLength = 1;
      record[8] = 0;
      if (*nameOf.at(nodeIndex))
        identifierLength = recordIdentifier(which, *names_[which].at(*nameOf.at(nodeIndex) - 1),
                                            record + 8);
      uint16_t parent = node->parent < 0 ? 1 : *number.at(uint32_t(node->parent));
      bool pad = big ? isoWritePathTableRecordM(record, node->extentLocation, parent,
                                                identifierLength)
                     : isoWritePathTableRecordL(record, node->extentLocation, parent,
                                                identifierLength);
      if (pad) record[8 + identifierLength] = 0;
      if (!appendBytes(record, 8 + identifierLength + (pad ? 1 : 0))) return false;
    }
    const uint32_t size = metadata_.getCount() - start;
    IsoExtentPair& pair = big ? pathTableM_[which] : pathTableL_[which];
    if (!pair.store(location, size) || !padMetadata()) return false;
  }
  return true;
}

bool createSimpleIsoBuilder(smart_ptr<CZSimpleFsBuilder>& out, uint32_t, const wchar_t* volumeId,
                            const wchar_t* applicationId, uint32_t sessionStart,
                            uint32_t minimumSectors, uint32_t options) {
  CZSimpleIsoBuilder* builder = new (std::nothrow)
      CZSimpleIsoBuilder(volumeId, applicationId, sessionStart, minimumSectors, options);
  if (!builder) return false;
  out.adopt(builder);
  return true;
}

/*
 * Recognises HFS, HFS+ and HFSX volumes from their first bytes and reads their labels. The
 * constructor does the whole recognition and leaves the result in info_ and recognised_, from
 * which the getters answer. When a classic volume wraps an HFS+ one, info_ ends up describing the
 * inner volume if its header can be read. A classic label comes straight from info_, while an HFS+
 * label needs further disk reads through the catalog extents kept there.
 */
#include "fsimage/hfsparser.h"

#include <string.h>
#include <wchar.h>

#include <new>

#include "base/endian.h"
#include "base/textconv.h"

namespace {

const uint32_t kHeaderOffset = 1024;
const uint32_t kHeaderBytes = 512;
const uint32_t kNodeBufferBytes = 16 * 1024;
const uint32_t kMinNodeBytes = 512;
const uint32_t kMaxNameUnits = 255;
// HFS+ B-trees are at most 8 levels deep; a walk that goes on longer is
// following a cycle.
const uint32_t kMaxTreeDepth = 16;
const uint32_t kRootParentId = 1;
// The first record of a B-tree node follows the 14-byte node descriptor.
const uint32_t kRecordOffset = 14;

const int8_t kHeaderNode = 1;
const int8_t kIndexNode = 0;

}  // namespace

bool readHfsPlusHeader(const uint8_t* h, HfsVolumeInfo& info) {
  // Cleared before the first test, so that a rejected header leaves zeros and not half-filled
  // fields.
  memset(&info, 0, sizeof(info));
  if (!h) return false;
  const uint16_t signature = readBe16(h);
  uint32_t flags = 0;
  if (signature == 0x482B) {
    flags = kHfsPlusHeader;
  } else if (signature == 0x4858) {
    flags = kHfsPlusHeader | kHfsX;
  } else {
    return false;
  }
  const uint32_t attributes = readBe32(h + 4);
  // Bit 0x100 is set on a clean unmount and bit 0x800 marks the volume inconsistent, so the first
  // one missing or the second one present is enough.
  if ((attributes & 0x800) != 0 || (attributes & 0x100) == 0) flags |= kHfsNotClean;
  if (attributes & 0x2000) flags |= kHfsJournaled;
  const uint32_t blockSize = readBe32(h + 40);
  const uint32_t totalBlocks = readBe32(h + 44);
  const uint16_t version = readBe16(h + 2);
  if (blockSize <= 255 || blockSize > 0x80000) return false;
  // Offset 48 holds the count of free blocks, which cannot exceed the total.
  if (totalBlocks < readBe32(h + 48)) return false;
  if (version < 1 || version > 10) return false;
  info.flags = flags;
  info.blockSize = blockSize;
  // Widened before multiplying: 2097152 blocks of 4096 bytes are 8 GiB, which does not fit in 32
  // bits.
  info.volumeSize = uint64_t(totalBlocks) * blockSize;
  info.dataOffset = 0;
  for (int i = 0; i < 8; ++i) {
    // The catalog file's fork data starts at byte 272, and its extents follow 16 bytes of sizes
    // and counts.
    info.catalogExtents[i].startBlock = readBe32(h + 288 + 8 * i);
    info.catalogExtents[i].blockCount = readBe32(h + 292 + 8 * i);
  }
  return true;
}

bool readHfsMasterDirectoryBlock(const uint8_t* m, HfsVolumeInfo& info, uint32_t* embeddedStart,
                                 uint32_t* embeddedBlocks) {
  memset(&info, 0, sizeof(info));
  if (!m || readBe16(m) != 0x4244) return false;
  const uint32_t blockSize = readBe32(m + 20);
  const uint32_t blocks = readBe16(m + 18);
  const uint32_t firstSector = readBe16(m + 28);
  if (blockSize <= 255 || blockSize > 34000000) return false;
  if (blocks < readBe16(m + 34)) return false;
  // One bit per block, rounded up to bytes and then to sectors: 5000 blocks need 625 bytes, so 2
  // sectors. The first allocation block must not start before the bitmap ends.
  const uint32_t bitmapSectors = ((blocks + 7) / 8 + 511) / 512;
  if (firstSector < readBe16(m + 14) + bitmapSectors) return false;
  const uint32_t nameLength = m[36];
  // classicName holds the length byte and 27 characters, so this limit also bounds the copy below.
  if (nameLength > 27) return false;
  info.flags = (readBe16(m + 10) & 0x100) == 0 ? uint32_t(kHfsNotClean) : 0u;
  info.blockSize = blockSize;
  info.dataOffset = uint64_t(firstSector) * 512;
  info.volumeSize = uint64_t(blocks) * blockSize + info.dataOffset;
  memcpy(info.classicName, m + 36, 1 + nameLength);
  const uint16_t embedded = readBe16(m + 124);
  const uint32_t start = readBe16(m + 126);
  const uint32_t count = readBe16(m + 128);
  if ((embedded == 0x482B || embedded == 0x4858) && count != 0 && start < blocks) {
    info.flags |= kHfsEmbedded;
    if (embeddedStart) *embeddedStart = start;
    if (embeddedBlocks) *embeddedBlocks = count;
  }
  return true;
}

CZSimpleHfsParser::CZSimpleHfsParser(CZSimpleDiskIO* io, const uint8_t* bytes, uint32_t length)
    : io_(io) {
  memset(&info_, 0, sizeof(info_));
  if (!bytes || length <= kHeaderOffset + kHeaderBytes - 1) return;
  const uint8_t* header = bytes + kHeaderOffset;
  if (readHfsPlusHeader(header, info_)) {
    recognised_ = true;
    return;
  }
  uint32_t start = 0;
  if (!readHfsMasterDirectoryBlock(header, info_, &start, nullptr)) return;
  recognised_ = true;
  // From here on an early return keeps the wrapper's own description, so the volume still counts
  // as classic HFS.
  if (!(info_.flags & kHfsEmbedded) || !io_) return;
  // The embedded volume counts in the wrapper's allocation blocks from the
  // wrapper's first one.
  const uint64_t volumeAt = uint64_t(start) * info_.blockSize + info_.dataOffset;
  AlignedBuffer inner;
  if (!inner.allocate(kHeaderBytes, 4096)) return;
  uint32_t error = 0;
  // With start 2, blocks of 4096 bytes and a data offset of 8192, the inner volume begins at byte
  // 16384 and its header at 17408.
  if (io_->readBytes(inner.data, volumeAt + kHeaderOffset, kHeaderBytes, &error) !=
      kHeaderBytes) {
    return;
  }
  // Parsed into a separate structure, because a failed parse clears its target and would wipe the
  // wrapper's data.
  HfsVolumeInfo embedded;
  if (!readHfsPlusHeader(inner.data, embedded) &&
      !readHfsMasterDirectoryBlock(inner.data, embedded, nullptr, nullptr)) {
    return;
  }
  embedded.flags |= kHfsEmbedded;
  embedded.dataOffset = volumeAt;
  info_ = embedded;
}

uint32_t CZSimpleHfsParser::getFsType() {
  if (!recognised_) return kFsNone;
  return (info_.flags & kHfsPlusHeader) ? kFsHfsPlus : kFsHfs;
}

uint32_t CZSimpleHfsParser::getUnitSize() {
  return (info_.flags & kHfsPlusHeader) ? 1024 : 512;
}

bool CZSimpleHfsParser::getLabel(char* buffer, uint32_t capacity) {
  if (!recognised_ || !buffer || capacity == 0) return false;
  if (!(info_.flags & kHfsPlusHeader)) {
    return copyLabelField(info_.classicName + 1, info_.classicName[0], buffer, capacity);
  }
  // Three bytes per unit at most, four per surrogate pair.
  char text[kMaxNameUnits * 3 + 1];
  const int32_t length = readCatalogRootName(text, sizeof(text));
  if (length < 0) return false;
  return copyLabelField(reinterpret_cast<const uint8_t*>(text), uint32_t(length), buffer,
                        capacity);
}

// Maps a catalog offset to the disk by walking the extents. With 4096-byte blocks and extents of 2
// and 3 blocks, offset 12288 skips the first 8192 bytes and lands 4096 bytes into the second
// extent. Offsets past the eight extents fail.
bool CZSimpleHfsParser::readCatalogBytes(uint8_t* node, uint64_t at, uint32_t bytes) {
  for (const HfsExtent& extent : info_.catalogExtents) {
    if (extent.blockCount == 0) return false;
    const uint64_t extentBytes = uint64_t(extent.blockCount) * info_.blockSize;
    if (at < extentBytes) {
      // A node never spans two extents: both are whole allocation blocks.
      if (bytes > extentBytes - at) return false;
      const uint64_t disk = uint64_t(extent.startBlock) * info_.blockSize + at + info_.dataOffset;
      uint32_t error = 0;
      return io_->readBytes(node, disk, bytes, &error) == bytes;
    }
    at -= extentBytes;
  }
  return false;
}

int32_t CZSimpleHfsParser::readCatalogRootName(char* text, uint32_t capacity) {
  if (!io_) return -1;
  AlignedBuffer node;
  if (!node.allocate(kNodeBufferBytes, 4096)) return -1;
  uint8_t* n = node.data;
  // The node size is not known yet, so just the smallest allowed node is read; it already holds
  // the fields used here.
  if (!readCatalogBytes(n, 0, kMinNodeBytes)) return -1;
  if (int8_t(n[8]) != kHeaderNode) return -1;
  const uint32_t nodeSize = readBe16(n + 32);
  if (nodeSize < kMinNodeBytes || nodeSize > kNodeBufferBytes) return -1;
  uint32_t next = readBe32(n + 16);
  // Node 0 is the header node, so a root number of 0 means a tree without records.
  if (next == 0) return -1;
  for (uint32_t depth = 0; depth < kMaxTreeDepth; ++depth) {
    if (!readCatalogBytes(n, uint64_t(next) * nodeSize, nodeSize)) return -1;
    const int8_t kind = int8_t(n[8]);
    if (kind > 0) return -1;
    const uint32_t keyLength = readBe16(n + kRecordOffset);
    // The key (parent ID, name length, name) follows its length field; an
    // index record's child pointer follows the key. Each must lie inside
    // the node.
    const uint64_t keyEnd = uint64_t(kRecordOffset) + 2 + keyLength;
    if (keyLength < 6 || keyEnd > nodeSize) return -1;
    // Catalog keys sort by parent ID first and the root folder's is the lowest, so its key is the
    // first one at each level. An index record carries the key too, so the walk can end above the
    // leaves.
    if (readBe32(n + 16) == kRootParentId) {
      const uint32_t units = readBe16(n + 20);
      // The name starts at byte 22 of the node. Five units end at byte 32, which is just where a
      // key of length 16 ends.
      if (units > kMaxNameUnits || 22 + 2 * uint64_t(units) > keyEnd) return -1;
      wchar_t wide[kMaxNameUnits];
      for (uint32_t i = 0; i < units; ++i) wide[i] = wchar_t(readBe16(n + 22 + 2 * i));
      if (units == 0) return 0;
      const int32_t made = wideToText(wide, int32_t(units), text, int32_t(capacity), textConvUtf8);
      return made > 0 ? made : -1;
    }
    // Going down needs an index node with room for the four-byte child number behind the key.
    if (kind != kIndexNode || keyEnd + 4 > nodeSize) return -1;
    next = readBe32(n + keyEnd);
    if (next == 0) return -1;
  }
  return -1;
}

// Returns a parser even when nothing was recognised, and null when memory ran out; getFsType()
// tells whether the volume is one of these.
CZSimpleFsParser* createHfsParser(CZSimpleDiskIO* io, const uint8_t* bytes, uint32_t length) {
  return new (std::nothrow) CZSimpleHfsParser(io, bytes, length);
}

/*
 * Builds a newc cpio archive from the builder's entry table: the tree groups the entries into
 * directories, and build writes the root header, the children and the trailer. Header bytes
 * collect in one growing buffer, while file data are merely recorded in sequence_ as entry
 * indexes, and getNextExtent replays these pieces in archive order. The cursor counts 4-byte units
 * and advances with each header and each file's data, which is how a file gets its start block.
 * Header extents receive their data pointers at the end of build, so the pieces can be read only
 * after it has succeeded.
 */
#include "fsimage/cpiobuilder.h"

#include <string.h>

#include <new>

#include "base/datetime.h"
#include "base/format.h"
#include "base/portable.h"
#include "base/textconv.h"

namespace {

const uint32_t kHeaderLength = 110;
const uint32_t kModeDirectory = 040755;
const uint32_t kModeFile = 0100744;
const uint32_t kDevMajor = 8;
const uint32_t kDevMinor = 1;
// Room for a 255-unit name in any 8-bit encoding (UTF-8 needs 3 bytes a unit).
const int32_t kNameCapacity = SimpleFsPath::kMaxUnits * 3 + 1;

// newc keeps 32-bit seconds since 1970: earlier times become 0, later ones
// the largest value.
uint32_t unixSeconds(uint64_t fileTime) {
  if (fileTime < kUnixEpochTicks) return 0;
  uint64_t seconds = (fileTime - kUnixEpochTicks) / kTicksPerSecond;
  return seconds > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(seconds);
}

bool isSeparator(wchar_t c) { return c == L'/' || c == L'\\'; }

// The archive name of a path: '/' between components, no leading separator,
// 8-bit in the OEM code page. 0 when nothing is left.
int32_t archiveName(const SimpleFsPath& path, char* out, int32_t capacity) {
  wchar_t units[SimpleFsPath::kMaxUnits];
  int32_t length = 0;
  int32_t i = 0;
  while (i < path.pathLength && isSeparator(path.text[i])) ++i;
  // i never falls behind length, so bounding i also keeps the writes inside units; leading
  // separators skipped above count against the limit.
  for (; i < path.pathLength && i < SimpleFsPath::kMaxUnits; ++i)
    units[length++] = isSeparator(path.text[i]) ? L'/' : path.text[i];
  if (length == 0) return 0;
  int32_t n = wideToText(units, length, out, capacity, textConvOem);
  return n > 0 ? n : 0;
}

}  // namespace

// entries_ belongs to the base class and so exists before tree_ is made on it.
CZSimpleCpioBuilder::CZSimpleCpioBuilder()
    : tree_(entries_, FsTree::kInsertionOrder), creationTime_(0), nextInode_(kFirstInode) {
  reset();
}

bool CZSimpleCpioBuilder::setBootEntry(uint32_t, uint32_t) { return false; }

uint32_t CZSimpleCpioBuilder::getFsType() const { return kFsCpio; }

uint64_t CZSimpleCpioBuilder::getGeometry(uint32_t selector) const {
  switch (selector) {
    case kGeometryBlockSize:
      return 4;
    case kGeometryUsedSize:
    case kGeometryTotalSize:
      return uint64_t(cursor_) * 4;
    default:
      return 0;
  }
}

void CZSimpleCpioBuilder::resetArchiveState() {
  creationTime_ = utcNowTicks();
  nextInode_ = kFirstInode;
  headers_.clear();
  sequence_.clear();
  layout_.clear();
}

void CZSimpleCpioBuilder::reset() {
  resetArchiveState();
  tree_.clear();
  CZSimpleFsBuilderStd::reset();
}

bool CZSimpleCpioBuilder::advanceCursor(uint64_t units) {
  // units is 64 bits wide, so the sum cannot wrap before the comparison; 0xFFFFFFFF units of 4
  // bytes are the 16 GiB limit.
  if (cursor_ + units > 0xFFFFFFFFu) return false;
  cursor_ = uint32_t(cursor_ + units);
  return true;
}

// Appends the header text, the name and its terminator, zero-filled to a multiple of 4, and
// records the piece in both layout_ and sequence_. For the name "." the length is 110 + 1 + 1 =
// 112, which needs no filling; "TRAILER!!!" needs 121 bytes and takes 124.
bool CZSimpleCpioBuilder::writeHeader(const char* name, uint32_t nameLength,
                                      const HeaderFields& fields) {
  uint32_t size = (kHeaderLength + nameLength + 1 + 3) & ~3u;
  char text[kHeaderLength + 1];
  // The magic and thirteen 8-digit fields make 6 + 13 * 8 = 110 characters; the name length field
  // counts the terminator.
  int32_t written =
      safeFormat(text, sizeof(text), "070701%.8X%.8X%.8X%.8X%.8X%.8X%.8X%.8X%.8X%.8X%.8X%.8X%.8X",
                 fields.inode, fields.mode, 0u, 0u, fields.nlink, fields.mtime, fields.fileSize,
                 fields.devMajor, fields.devMinor, 0u, 0u, nameLength + 1, 0u);
  if (written != int32_t(kHeaderLength)) return false;
  uint32_t offset = headers_.getCount();
  if (offset + uint64_t(size) > 0x7FFFFFFFu) return false;
  if (!headers_.insertGap(offset, size)) return false;
  uint8_t* bytes = headers_.at(offset);
  memcpy(bytes, text, kHeaderLength);
  memcpy(bytes + kHeaderLength, name, nameLength);
  memset(bytes + kHeaderLength + nameLength, 0, size - kHeaderLength - nameLength);

  // The data pointer is left for build to set, because a later insertGap may move the buffer.
  SimpleFsEntry extent;
  extent.clear();
  extent.kind = kExtentBytes;
  extent.startBlock = cursor_;
  extent.size = size;
  extent.dataLength = size;
  if (!layout_.append(extent)) return false;
  if (!sequence_.append({SequenceItem::kHeader, layout_.getCount() - 1})) return false;
  return advanceCursor(size / 4);
}

bool CZSimpleCpioBuilder::writePathHeader(const SimpleFsPath& path, uint32_t mode, uint32_t nlink,
                                          uint32_t mtime, uint32_t fileSize) {
  char name[kNameCapacity];
  int32_t length = archiveName(path, name, sizeof(name));
  if (length <= 0) return false;
  // The root took the first number, so its first child gets 0x60081; numbers follow the order of
  // the headers.
  HeaderFields fields = {nextInode_++, mode, nlink, mtime, fileSize, kDevMajor, kDevMinor};
  return writeHeader(name, uint32_t(length), fields);
}

bool CZSimpleCpioBuilder::writeChildren(int32_t nodeIndex) {
  const FsTreeNode* node = tree_.getNode(nodeIndex);
  if (!node || !node->children) return false;
  const CADynArray<FsTreeChildRef>& children = *node->children;
  for (uint32_t i = 0; i < children.getCount(); ++i) {
    FsTreeChildRef child = *children.at(i);
    const SimpleFsPath* path = tree_.resolveChild(child);
    if (!path || path->pathLength <= 0 || path->nameLength <= 0) continue;
    if (child.kind == FsTreeChildRef::kNode) {
      const FsTreeNode* directory = tree_.getNode(int32_t(child.index));
      if (!writePathHeader(*path, kModeDirectory, uint32_t(directory->fileCount),
                           unixSeconds(creationTime_), 0))
        return false;
      continue;
    }
    SimpleFsEntry* entry = entries_.at(child.index);
    if (entry->kind != kExtentFile) continue;
    uint64_t time = entry->time() ? entry->time() : creationTime_;
    if (!writePathHeader(*path, kModeFile, 1, unixSeconds(time), entry->size)) return false;
    // An empty file is complete with its header: it gets no data piece, and its start block is not
    // set here.
    if (entry->size == 0) continue;
    if (!sequence_.append({SequenceItem::kFileData, child.index})) return false;
    // Taken before the advance, so it names the first unit of the data. The size is widened before
    // rounding, so one near 4 GiB does not wrap; 5 bytes give (5 + 3) / 4 = 2 units, 3 bytes of
    // them padding.
    entry->startBlock = cursor_;
    if (!advanceCursor((uint64_t(entry->size) + 3) / 4)) return false;
  }
  for (uint32_t i = 0; i < children.getCount(); ++i) {
    FsTreeChildRef child = *children.at(i);
    if (child.kind == FsTreeChildRef::kNode && tree_.resolveChild(child) &&
        !writeChildren(int32_t(child.index)))
      return false;
  }
  return true;
}

bool CZSimpleCpioBuilder::build() {
  // Cleared first and set last, so after a failed build getNextExtent answers -2.
  built_ = false;
  resetArchiveState();
  clearPlacement();
  if (!tree_.rebuild()) return false;

  FsTreeNode* root = tree_.getNode(-1);
  if (!root) return false;
  root->extentLocation = cursor_;
  root->extentSize = 0;
  const uint32_t created = unixSeconds(creationTime_);
  HeaderFields rootFields = {nextInode_++, kModeDirectory, uint32_t(root->fileCount), created, 0,
                             kDevMajor, kDevMinor};
  if (!writeHeader(".", 1, rootFields)) return false;
  if (!writeChildren(tree_.getRootIndex())) return false;
  HeaderFields trailer = {0, 0, 1, 0, 0, 0, 0};
  if (!writeHeader("TRAILER!!!", 10, trailer)) return false;

  // The buffer no longer moves: point the header extents into it.
  uint32_t offset = 0;
  for (uint32_t i = 0; i < layout_.getCount(); ++i) {
    SimpleFsEntry* extent = layout_.at(i);
    extent->data = headers_.at(offset);
    // layout_ and headers_ grew in step, one extent per header, so the running sum is the next
    // header's offset: 0 for the root, then 112.
    offset += extent->size;
  }
  built_ = true;
  return true;
}

int64_t CZSimpleCpioBuilder::getNextExtent(uint64_t position, SimpleFsEntry& out) {
  if (!built_ || position > 0xFFFFFFFFu) return -2;
  uint32_t count = sequence_.getCount();
  if (position == count) return -1;
  if (position > count) return -2;
  const SequenceItem& item = *sequence_.at(uint32_t(position));
  if (item.kind == SequenceItem::kHeader) {
    if (item.index >= layout_.getCount()) return -2;
    out = *layout_.at(item.index);
  } else {
    if (item.index >= entries_.getCount()) return -2;
    out = *entries_.at(item.index);
  }
  return int64_t(position) + 1;
}

bool createSimpleCpioBuilder(smart_ptr<CZSimpleFsBuilder>& out, uint32_t) {
  CZSimpleCpioBuilder* builder = new (std::nothrow) CZSimpleCpioBuilder();
  if (!builder) return false;
  smart_ptr<CZSimpleFsBuilder> holder;
  holder.adopt(builder);
  out = holder;
  return true;
}

/*
 * Keeps the table of files from which an image builder makes its layout, with the path handling
 * needed to name and sort them. Entries go in through addEntry, which gives the table its own copy
 * of any attached bytes; placeFiles later walks the table in order and hands out start blocks from
 * cursor_. Both addEntry and reset clear built_, so a derived builder has to build again
 * afterwards. Path lengths are counted on assignment, and the parent, name and sort functions rely
 * on those counts rather than scanning the text again.
 */
#include "fsimage/builder.h"

#include <stdlib.h>
#include <string.h>

#include "base/textconv.h"

bool isFatFsType(uint32_t type) {
  return type == kFsFat12 || type == kFsFat16 || type == kFsFat32;
}

// --- SimpleFsPath ---

void SimpleFsPath::clear() {
  memset(text, 0, sizeof(text));
  pathLength = -1;
  nameLength = -1;
}

void SimpleFsPath::assign(const wchar_t* source) { assign(source, -1); }

void SimpleFsPath::assign(const wchar_t* source, int32_t length) {
  clear();
  if (!source) {
    // A null source gives lengths of 0 rather than -1, so the result is a counted empty path that
    // getParent accepts.
    pathLength = 0;
    nameLength = 0;
    return;
  }
  int32_t n = 0;
  // The cleared array has 256 units, so stopping at 255 leaves the terminating NUL in place. A
  // negative length means the source is read up to its NUL.
  while (n < kMaxUnits && (length < 0 || n < length) && source[n]) {
    text[n] = source[n];
    ++n;
  }
  computeLengths();
}

static bool isSeparator(wchar_t c) { return c == L'/' || c == L'\\'; }

void SimpleFsPath::computeLengths() {
  if (pathLength < 0) {
    int32_t n = 0;
    while (n < kMaxUnits && text[n]) ++n;
    pathLength = n;
    nameLength = -1;
  }
  // Lengths that look valid are kept. Code that edits text directly must set pathLength to -1
  // first, which forces both to be counted again.
  if (nameLength >= 0 && nameLength <= pathLength) return;
  // For "a/b.txt" the path length is 7 and start stops at 2, giving a name length of 5. A path
  // ending in a separator gets a name length of 0 and so counts as unnamed.
  int32_t start = pathLength;
  while (start > 0 && !isSeparator(text[start - 1])) --start;
  nameLength = pathLength - start;
}

bool SimpleFsPath::getParent(SimpleFsPath& parent) const {
  if (pathLength < 0 || nameLength < 0 || pathLength > kMaxUnits || pathLength < nameLength)
    return false;
  // The extra 1 drops the separator: "a/b.txt" gives 7 - 5 - 1 = 1, the path "a". A bare "b.txt"
  // gives -1, which the branch below turns into the empty path. parent must be a different object,
  // because it is wiped before the text is copied.
  int32_t length = pathLength - nameLength - 1;
  parent.clear();
  if (length > 0) memcpy(parent.text, text, length * sizeof(wchar_t));
  if (length <= 0) {
    parent.pathLength = 0;
    parent.nameLength = 0;
  } else {
    parent.computeLengths();
  }
  return true;
}

namespace {

// The last component of a path as 8-bit text made with code; 0 units when it
// converts to nothing.
int32_t encodeName(const SimpleFsPath& path, uint32_t code, char* out, int32_t capacity) {
  if (path.nameLength <= 0) return 0;
  int32_t n = wideToText(path.name(), path.nameLength, out, capacity, code);
  return n > 0 ? n : 0;
}

// The first differing unit decides, and the true result means added goes ahead of existing. Since
// the shorter name is padded with 0x20, "AB" and "AB " compare as equal.
template <class Unit, class Map>
bool sortsBefore(const Unit* existing, int32_t existingLength, const Unit* added,
                 int32_t addedLength, Map map) {
  int32_t longer = existingLength > addedLength ? existingLength : addedLength;
  for (int32_t i = 0; i < longer; ++i) {
    uint32_t a = i < existingLength ? map(existing[i]) : 0x20;
    uint32_t b = i < addedLength ? map(added[i]) : 0x20;
    if (a != b) return b < a;
  }
  return false;
}

}  // namespace

bool SimpleFsPath::nameSortsBefore(const SimpleFsPath& newPath, bool useCode,
                                   uint32_t code) const {
  if (!useCode) {
    return sortsBefore(name(), nameLength < 0 ? 0 : nameLength, newPath.name(),
                       newPath.nameLength < 0 ? 0 : newPath.nameLength,
                       [](wchar_t u) { return uint32_t(uint16_t(u)); });
  }
  // Room for the longest name in any 8-bit encoding (UTF-8 takes 3 bytes a unit).
  char existing[kMaxUnits * 3 + 1];
  char added[kMaxUnits * 3 + 1];
  int32_t existingLength = encodeName(*this, code, existing, sizeof(existing));
  int32_t addedLength = encodeName(newPath, code, added, sizeof(added));
  // Going through uint8_t makes bytes from 0x80 up sort after ASCII even where char is signed.
  return sortsBefore(existing, existingLength, added, addedLength, [](char c) {
    uint32_t b = uint8_t(c);
    return b >= 'a' && b <= 'z' ? b - 0x20 : b;
  });
}

// --- SimpleFsEntry ---

void SimpleFsEntry::clear() {
  memset(this, 0, sizeof(*this));
  path.pathLength = -1;
  path.nameLength = -1;
}

// --- CZSimpleFsBuilderStd ---

CZSimpleFsBuilderStd::CZSimpleFsBuilderStd() : built_(false), cursor_(0) {}

CZSimpleFsBuilderStd::~CZSimpleFsBuilderStd() { CZSimpleFsBuilderStd::reset(); }

uint32_t CZSimpleFsBuilderStd::getEntryCount() const { return entries_.getCount(); }

bool CZSimpleFsBuilderStd::getEntry(uint32_t index, SimpleFsEntry& out) const {
  if (index >= entries_.getCount()) return false;
  // This copies the data pointer, not the bytes behind it, so out.data is valid only until the
  // entry is replaced or the builder is reset.
  out = *entries_.at(index);
  return true;
}

int32_t CZSimpleFsBuilderStd::addEntry(const wchar_t* name, uint32_t size, uint32_t timeLow,
                                       uint32_t timeHigh, uint32_t attributes,
                                       const SimpleFsBytes* bytes, uint32_t fixedStart,
                                       uint32_t replaceIndex) {
  // Cleared before the checks, so even a refused call leaves the builder unbuilt.
  built_ = false;
  bool replacing = replaceIndex != kNone;
  if (replacing &&
      (replaceIndex >= entries_.getCount() || entries_.at(replaceIndex)->kind != kExtentFile))
    return -1;
  // The record never shares the replaced entry's data pointer: the old copy is
  // freed only after the new record is in place.
  SimpleFsEntry record;
  record.clear();
  record.kind = kExtentFile;
  record.path.assign(name);
  record.size = size;
  record.timeLow = timeLow;
  record.timeHigh = timeHigh;
  record.attributes = attributes;
  if (fixedStart != kNone) {
    record.startBlock = fixedStart;
    record.fixedPlacement = 1;
  }
  // The copied bytes are independent of size: size is the length of the file in the image, while
  // data can be a small tag by which the caller recognizes it.
  if (bytes && bytes->data && bytes->length) {
    record.data = static_cast<uint8_t*>(malloc(bytes->length));
    if (!record.data) return -1;
    memcpy(record.data, bytes->data, bytes->length);
    record.dataLength = bytes->length;
  }
  if (!replacing) {
    // The limit keeps the returned index within int32_t, where -1 is the failure value.
    if (entries_.getCount() >= 0x7FFFFFFFu || !entries_.append(record)) {
      free(record.data);
      return -1;
    }
    return int32_t(entries_.getCount() - 1);
  }
  SimpleFsEntry* slot = entries_.at(replaceIndex);
  uint8_t* oldData = slot->data;
  *slot = record;
  free(oldData);
  return int32_t(replaceIndex);
}

void CZSimpleFsBuilderStd::reset() {
  built_ = false;
  cursor_ = 0;
  for (uint32_t i = 0; i < entries_.getCount(); ++i) {
    SimpleFsEntry* entry = entries_.at(i);
    // Only file entries own their data on the heap. Pointers in layout_ belong to buffers of the
    // builder and must not be freed here.
    if (entry->kind == kExtentFile) free(entry->data);
    entry->data = nullptr;
  }
  entries_.clear();
  layout_.clear();
}

void CZSimpleFsBuilderStd::clearPlacement() {
  cursor_ = 0;
  for (uint32_t i = 0; i < entries_.getCount(); ++i) {
    SimpleFsEntry* entry = entries_.at(i);
    if (entry->kind == kExtentFile && !entry->fixedPlacement) entry->startBlock = 0;
  }
}

void CZSimpleFsBuilderStd::placeFiles(uint32_t firstBlock, uint32_t alignment,
                                      uint32_t alignmentOrigin, bool skipUnnamed) {
  uint64_t blockSize = getGeometry(kGeometryBlockSize);
  // Avoids a division by zero below when the builder reports no block size.
  if (!blockSize) blockSize = 1;
  cursor_ = firstBlock;
  for (uint32_t i = 0; i < entries_.getCount(); ++i) {
    SimpleFsEntry* entry = entries_.at(i);
    // Entries with a fixed start keep it and do not advance the cursor.
    if (entry->kind != kExtentFile || entry->fixedPlacement) continue;
    if (skipUnnamed && isUnnamed(*entry)) {
      entry->startBlock = 0;
      continue;
    }
    // With origin 10, alignment 4 and cursor 15, the offset 5 rounds up to 8 and the file starts
    // at block 18. A cursor below the origin is left unaligned.
    if (alignment > 1 && cursor_ >= alignmentOrigin) {
      uint32_t offset = cursor_ - alignmentOrigin;
      cursor_ = alignmentOrigin + (offset + alignment - 1) / alignment * alignment;
    }
    entry->startBlock = cursor_;
    // The sum is done in 64 bits, so a size near 4 GiB does not wrap. With 2048-byte blocks, 2049
    // bytes take 2 blocks.
    cursor_ += uint32_t((entry->size + blockSize - 1) / blockSize);
  }
}

/*
 * Lays out an ISO 9660 volume, optionally with a Joliet tree and Rock Ridge names, and hands it
 * out as a list of extents. build() derives the trees from the entry table, settles the recorded
 * names, and then generates the whole metadata twice. The first pass finds where directories, path
 * tables and files lie, and the second writes the same bytes with those positions filled in. Both
 * passes therefore have to produce identical sizes, which storeExtent() checks. getNextExtent()
 * works only after a successful build().
 */
#include "fsimage/isobuilder.h"

#include <string.h>

#include <new>

#include "base/endian.h"
#include "base/portable.h"
#include "base/text.h"
#include "fsimage/isocodec.h"

namespace {

// Sixteen sectors of 2048 bytes, after which the volume descriptors start.
const uint32_t kSystemAreaBytes = 0x8000;
// Directory numbers in the path tables are 16 bits wide, so this limit keeps them from wrapping.
const uint32_t kMaxDirectories = 65534;
const uint32_t kMaxRecordLength = 254;  // records have even length in a byte
const uint32_t kOptionMask =
    kIsoBuildJoliet | kIsoBuildShortNames | kIsoBuildVersions | kIsoBuildRockRidge;

// Layout positions of the builder's own extents.
const uint32_t kSystemAreaExtent = 0;
// An index into layout_, whose order reset() sets up.
const uint32_t kMetadataExtent = 1;

// Copies at most 255 units and always terminates, so the destination needs room for 256. A null
// source gives an empty string.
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

// Padding makes "AB" and "AB" with a trailing space compare equal, and puts a shorter name after
// one that goes on with a unit below the space.
int comparePadded(const wchar_t* a, uint32_t aLength, const wchar_t* b, uint32_t bLength) {
  uint32_t longer = aLength > bLength ? aLength : bLength;
  for (uint32_t i = 0; i < longer; ++i) {
    uint16_t x = i < aLength ? uint16_t(a[i]) : 0x20;
    uint16_t y = i < bLength ? uint16_t(b[i]) : 0x20;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

bool isoOrderLess(const IsoChildName& a, const IsoChildName& b) {
  uint32_t an = namePartLength(a), bn = namePartLength(b);
  int c = comparePadded(a.units, an, b.units, bn);
  if (c) return c < 0;
  // Skips the dot when there is one. For "A.B" the extension starts at 2 and has one unit; for
  // "AB" it starts at the end and is empty.
  uint32_t ae = a.length > an ? an + 1 : a.length, be = b.length > bn ? bn + 1 : b.length;
  return comparePadded(a.units + ae, a.length - ae, b.units + be, b.length - be) < 0;
}

bool sameUnits(const wchar_t* a, uint32_t aLength, const wchar_t* b, uint32_t bLength,
               bool ignoreCase) {
  if (aLength != bLength) return false;
  for (uint32_t i = 0; i < aLength; ++i) {
    if (a[i] == b[i]) continue;
    if (!ignoreCase || toUpperChar(a[i]) != toUpperChar(b[i])) return false;
  }
  return true;
}

// How one of a tree's names is made unique within its directory.
struct UniqueRules {
  bool rockRidge;   // the NM names, else the identifiers
  bool ignoreCase;  // the tree's readers compare names without case
  // The unit in which both limits below are counted: UTF-16 units or UTF-8 bytes.
  IsoNameMeasure measure;
  bool hasExtension;    // the tail goes before the last '.'
  uint32_t baseLimit;   // the part before the extension
  uint32_t totalLimit;  // the whole name
};

// These four accessors let the same code make either the identifiers or the Rock Ridge names
// unique.
wchar_t* unitsOf(IsoChildName& name, bool rockRidge) {
  return rockRidge ? name.rockRidge : name.units;
}
const wchar_t* unitsOf(const IsoChildName& name, bool rockRidge) {
  return rockRidge ? name.rockRidge : name.units;
}
uint16_t& lengthOf(IsoChildName& name, bool rockRidge) {
  return rockRidge ? name.rockRidgeLength : name.length;
}
uint32_t lengthOf(const IsoChildName& name, bool rockRidge) {
  return rockRidge ? name.rockRidgeLength : name.length;
}

// The array holds the names of all directories one after another, so the search begins at the
// current directory's first. The name itself must not be in the array yet, or it would collide
// with itself.
bool collides(const CADynArray<IsoChildName>& names, uint32_t first, const IsoChildName& name,
              const UniqueRules& rules) {
  const wchar_t* units = unitsOf(name, rules.rockRidge);
  const uint32_t length = lengthOf(name, rules.rockRidge);
  for (uint32_t i = first; i < names.getCount(); ++i) {
    const IsoChildName& other = *names.at(i);
    if (sameUnits(unitsOf(other, rules.rockRidge), lengthOf(other, rules.rockRidge), units,
                  length, rules.ignoreCase))
      return true;
  }
  return false;
}

// Gives name a numeric tail ("NAME1.EXT", "NAM12.EXT", ...) that no earlier
// child of the directory holds, cutting the name part (never inside a
// surrogate pair) so that the limits hold. False when no tail is free.
bool makeUnique(const CADynArray<IsoChildName>& names, uint32_t first, IsoChildName& name,
                const UniqueRules& rules) {
  if (!collides(names, first, name, rules)) return true;
  wchar_t* units = unitsOf(name, rules.rockRidge);
  uint16_t& length = lengthOf(name, rules.rockRidge);
  // Each attempt overwrites the name in place, so the tail has to be applied to a copy of the
  // first form and not to the previous attempt.
  wchar_t original[kIsoRockRidgeNameBytes];
  const uint32_t originalLength = length;
  memcpy(original, units, originalLength * sizeof(wchar_t));
  uint32_t baseLength = originalLength;
  if (rules.hasExtension) {
    // A dot in first place does not start an extension, so ".profile" is cut and numbered as a
    // whole.
    for (uint32_t i = originalLength; i > 1; --i) {
      if (original[i - 1] == '.') {
        baseLength = i - 1;
        break;
      }
    }
  }
  const uint32_t extensionLength = originalLength - baseLength;
  // The extension includes its dot and is never cut. With a total of 30 and ".EXT", 26 units
  // remain for the base and the digits.
  const uint32_t extension = isoMeasureName(original + baseLength, extensionLength, rules.measure);
  if (extension >= rules.totalLimit) return false;
  uint32_t baseLimit = rules.baseLimit;
  if (baseLimit > rules.totalLimit - extension) baseLimit = rules.totalLimit - extension;
  for (uint32_t n = 1; n < 1000000; ++n) {
    // At most six digits, stored lowest first and written out backwards.
    char digits[8];
    uint32_t d = 0;
    for (uint32_t v = n; v; v /= 10) digits[d++] = char('0' + v % 10);
    // The digits are ASCII: one unit and one UTF-8 byte each.
    if (d >= baseLimit) return false;
    // With an 8.3 limit, "LONGNAME.TXT" becomes "LONGNAM1.TXT", and from 10 on "LONGNA10.TXT".
    const uint32_t keep = isoFittingPrefix(original, baseLength, baseLimit - d, rules.measure);
    length = 0;
    for (uint32_t i = 0; i < keep; ++i) units[length++] = original[i];
    while (d) units[length++] = wchar_t(digits[--d]);
    for (uint32_t i = 0; i < extensionLength; ++i) units[length++] = original[baseLength + i];
    if (!collides(names, first, name, rules)) return true;
  }
  return false;
}

// Sorts a directory's names into ISO order; equal identifiers keep their
// order. The records are large, so an order of indices is sorted and each
// record moved once.
bool sortIsoOrder(CADynArray<IsoChildName>& names, const IsoNameRange& range) {
  // A binary insertion sort on indices relative to the range.
  CADynArray<uint32_t> order;
  for (uint32_t i = 0; i < range.count; ++i) {
    const IsoChildName& moving = *names.at(range.first + i);
    uint32_t low = 0, high = order.getCount();
    while (low < high) {
      const uint32_t middle = (low + high) / 2;
      // A strict comparison sends an equal name to the right of those already placed, which is
      // what keeps equal identifiers in their order.
      if (isoOrderLess(moving, *names.at(range.first + *order.at(middle))))
        high = middle;
      else
        low = middle + 1;
    }
    if (!order.insert(&i, low, 1)) return false;
  }
  // A full copy is needed, because writing straight into the range would overwrite records that
  // have yet to be moved.
  CADynArray<IsoChildName> sorted;
  for (uint32_t i = 0; i < range.count; ++i)
    if (!sorted.append(*names.at(range.first + *order.at(i)))) return false;
  for (uint32_t i = 0; i < range.count; ++i) *names.at(range.first + i) = *sorted.at(i);
  return true;
}

// Whether two children of a directory carry names that the tree's readers
// would take for one: equal, or with ignoreCase equal but for case.
bool sameGivenName(const SimpleFsPath& a, const SimpleFsPath& b, bool ignoreCase) {
  return sameUnits(a.name(), uint32_t(a.nameLength), b.name(), uint32_t(b.nameLength),
                   ignoreCase);
}

// POSIX attributes shown by Rock Ridge readers: a read-only medium.
IsoPosixAttributes directoryAttributes(const FsTreeNode& node) {
  // Directory type with read and search permission for everyone. The link count is the usual Unix
  // one: the name, the "." entry and one ".." for each subdirectory, so 5 with three of them.
  return {040555, uint32_t(2 + node.directoryCount)};
}

// A regular file, readable by everyone, with one link.
IsoPosixAttributes fileAttributes() { return {0100444, 1}; }

// Records an extent the first time and checks it from then on. A new size of 0 means that the size
// is not known yet: on an unset extent it changes nothing, on a set one it compares just the
// location. False thus means that the second pass put something elsewhere than the first.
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

}  // namespace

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
  // Sets up the three layout extents without which build() refuses to run.
  reset();
}

CZSimpleIsoBuilder::~CZSimpleIsoBuilder() {
  primary_.clear();
  joliet_.clear();
  // The base version is named on purpose: this class's own reset() would append layout extents
  // again.
  CZSimpleFsBuilderStd::reset();
}

// Each of the two slots takes one entry. Setting the same entry again is allowed, for instance to
// change the emulation, but moving a slot to another entry needs a reset(). A type other than EFI
// goes to the BIOS slot and is kept there as the emulation byte.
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
      return kIsoSectorSize;
    case kGeometryMetadataSize:
      return kSystemAreaBytes + uint64_t(metadata_.getCount());
    case kGeometryStreamOffset:
      return uint64_t(sessionStart_) * kIsoSectorSize;
    case kGeometryUsedSize:
    case kGeometryTotalSize:
      // After build() the cursor stands behind the padding extent, so used and total size are the
      // same and include the sectors before the session.
      return uint64_t(cursor_) * kIsoSectorSize;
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
  // The order of these three extents is fixed: system area, metadata, final padding. build(),
  // layOut() and getNextExtent() address them by index.
  SimpleFsEntry extent;
  extent.clear();
  extent.kind = kExtentZero;
  extent.startBlock = sessionStart_;
  extent.size = kSystemAreaBytes;
  layout_.append(extent);
  extent.kind = kExtentBytes;
  // The 16 sectors are the system area in front of the descriptors.
  extent.startBlock = sessionStart_ + 16;
  extent.size = 0;
  layout_.append(extent);
  extent.kind = kExtentZero;
  // The position and size of the padding are known only after the files are placed; layOut() fills
  // them in.
  extent.startBlock = 0;
  layout_.append(extent);
}

// Returns the position to ask for next, -1 at the end and -2 for a bad position or a builder that
// is not built. With three entries, 0 is the system area, 1 the metadata, 2 to 4 the entries and 5
// the padding; 6 is the end.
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
  // Cleared first, so that after a failure getNextExtent() does not hand out a half-made layout.
  built_ = false;
  if (layout_.getCount() != 3) return false;
  creationTime_ = utcNowTicks();
  bootCatalog_.clear();
  for (int t = 0; t < 2; ++t) {
    pathTableL_[t].clear();
    pathTableM_[t].clear();
  }
  SimpleFsEntry* metadataExtent = layout_.at(kMetadataExtent);
  // The buffer behind this pointer is about to be rewritten and may move, so the extent must not
  // refer to it until the end.
  metadataExtent->data = nullptr;
  metadataExtent->dataLength = 0;
  metadataExtent->size = 0;
  clearPlacement();
  // A boot slot that no longer points into the table is dropped, and the image is built without
  // it.
  if (biosIndex_ >= 0 && uint32_t(biosIndex_) >= entries_.getCount()) biosIndex_ = -1;
  if (efiIndex_ >= 0 && uint32_t(efiIndex_) >= entries_.getCount()) efiIndex_ = -1;

  // Names are settled once, ahead of both passes, because a name that changed between them would
  // change record lengths and shift what follows.
  if (!primary_.rebuild() || primary_.getRootIndex() < 0 || !prepareNames(kPrimary))
    return false;
  if (options_ & kIsoBuildJoliet) {
    if (!joliet_.rebuild() || joliet_.getRootIndex() < 0 || !prepareNames(kJoliet)) return false;
  }
  // Records written in the first pass may still hold zeros for directories and files that come
  // later. The second pass starts over with the positions that the first one left behind.
  for (int pass = 0; pass < 2; ++pass)
    if (!layOut()) return false;

  // Taken after the last pass, since appending may move the buffer. The extent points into
  // metadata_ and does not own the bytes.
  metadataExtent->data = metadata_.getData();
  metadataExtent->dataLength = metadata_.getCount();
  metadataExtent->size = metadata_.getCount();
  built_ = true;
  return true;
}

// Computes every directory's recorded names: unique within the directory as
// the tree's readers compare them, and in ISO order of the identifiers. False
// for two children that no reader of the tree could tell apart (see the
// header).
bool CZSimpleIsoBuilder::prepareNames(int which) {
  // Fills names_ with the names of all directories back to back, in node order, and ranges_ with
  // one range per node. A node's index is therefore also the index of its range, which
  // writeDirectory() and writePathTables() depend on.
  FsTree& t = tree(which);
  CADynArray<IsoChildName>& names = names_[which];
  CADynArray<IsoNameRange>& ranges = ranges_[which];
  names.clear();
  ranges.clear();
  const bool joliet = which == kJoliet;
  for (uint32_t nodeIndex = 0; nodeIndex < t.getNodeCount(); ++nodeIndex) {
    const FsTreeNode* node = t.getNode(int32_t(nodeIndex));
    IsoNameRange range = {names.getCount(), 0};
    const uint32_t count = node->children->getCount();
    for (uint32_t c = 0; c < count; ++c) {
      const SimpleFsPath* path = t.resolveChild(*node->children->at(c));
      if (!path) return false;
      // Compares the names as given, not the derived identifiers: two long names that shorten to
      // the same identifier are fine, since a numeric tail can separate them. Joliet names are
      // compared without case, primary ones exactly.
      for (uint32_t e = 0; e < c; ++e) {
        const SimpleFsPath* earlier = t.resolveChild(*node->children->at(e));
        if (!earlier || sameGivenName(*earlier, *path, joliet)) return false;
      }
    }
    // Children whose name the tree records as given come first, so that a
    // numeric tail goes to a name the tree had to change anyway.
    for (int pass = 0; pass < 2; ++pass) {
      for (uint32_t c = 0; c < count; ++c) {
        IsoChildName name;
        bool unchanged = false;
        if (!deriveName(which, *node->children->at(c), name, unchanged)) return false;
        // A child is skipped in one pass and handled in the other, so it enters the array exactly
        // once.
        if (unchanged != (pass == 0)) continue;
        if (!makeNamesUnique(which, range.first, name) || !names.append(name)) return false;
        range.count += 1;
      }
    }
    // Sorting has to wait until the tails are in place, because a tail changes where an identifier
    // sorts.
    if (!sortIsoOrder(names, range) || !ranges.append(range)) return false;
  }
  return true;
}

// The names a child's records carry, before they are made unique; unchanged
// tells whether the name that readers show is the given one (Joliet: the
// Joliet name, primary: the Rock Ridge name, without Rock Ridge always).
bool CZSimpleIsoBuilder::deriveName(int which, FsTreeChildRef ref, IsoChildName& name,
                                    bool& unchanged) const {
  const SimpleFsPath* path = tree(which).resolveChild(ref);
  if (!path) return false;
  const bool joliet = which == kJoliet;
  const bool directory = ref.kind == FsTreeChildRef::kNode;
  const uint32_t shortName = (options_ & kIsoBuildShortNames) ? uint32_t(kIsoShortName) : 0u;
  const uint32_t flags = (joliet ? uint32_t(kIsoJoliet) : shortName) |
                         (directory ? uint32_t(kIsoDirectoryName) : 0u);
  uint8_t bytes[256];
  const uint32_t length = isoWriteFileIdentifier(path->name(), path->nameLength, bytes, 254, flags);
  memset(&name, 0, sizeof(name));
  name.ref = ref;
  if (joliet) {
    // The Joliet identifier comes as big-endian UTF-16, two bytes to a unit.
    for (uint32_t i = 0; i + 1 < length; i += 2)
      name.units[name.length++] = wchar_t(readBe16(bytes + i));
  } else {
    for (uint32_t i = 0; i < length; ++i) name.units[name.length++] = wchar_t(bytes[i]);
  }
  const uint32_t given = uint32_t(path->nameLength);
  // A primary tree without Rock Ridge reports true throughout, so its children all go through the
  // first pass in tree order.
  unchanged = !joliet || sameUnits(name.units, name.length, path->name(), given, false);
  if (!joliet && (options_ & kIsoBuildRockRidge)) {
    // UTF-8 has no form for half a surrogate pair: the name written has '_'
    // there, and is compared as written.
    wchar_t clean[SimpleFsPath::kMaxUnits];
    for (uint32_t i = 0; i < given; ++i)
      clean[i] = isoIsBrokenSurrogate(path->name(), given, i) ? L'_' : path->name()[i];
    name.rockRidgeLength = uint16_t(isoCutName(clean, given, kIsoRockRidgeNameBytes,
                                               IsoNameMeasure::kUtf8Bytes, !directory,
                                               name.rockRidge));
    // Compared with the given name and not with the cleaned one, so a replaced surrogate counts as
    // a change just as a cut does.
    unchanged = sameUnits(name.rockRidge, name.rockRidgeLength, path->name(), given, false);
  }
  return true;
}

// Gives a derived name the tails that set it apart from the names of the
// directory so far (those from first on).
bool CZSimpleIsoBuilder::makeNamesUnique(int which, uint32_t first, IsoChildName& name) const {
  // The identifier and the Rock Ridge name get their tails independently. If "a.txt" and "A.TXT"
  // both yield the identifier "A.TXT", the second becomes "A1.TXT", while their Rock Ridge names
  // differ in case and stay as they are.
  const bool joliet = which == kJoliet;
  const bool directory = name.ref.kind == FsTreeChildRef::kNode;
  // Primary file identifiers always hold the '.'; a Joliet name may have none.
  UniqueRules rules = {false, joliet, IsoNameMeasure::kUnits, !directory, 0, 0};
  if (joliet) {
    rules.baseLimit = rules.totalLimit = kIsoJolietNameUnits;
  } else if (options_ & kIsoBuildShortNames) {
    // Eight units for the name, and for files a dot and three more for the extension.
    rules.baseLimit = 8;
    rules.totalLimit = directory ? 8 : 12;
  } else {
    rules.baseLimit = rules.totalLimit = directory ? 31 : 30;
  }
  if (!makeUnique(names_[which], first, name, rules)) return false;
  if (joliet || !(options_ & kIsoBuildRockRidge)) return true;
  // Rock Ridge names are compared with case and limited in UTF-8 bytes, so non-ASCII characters
  // use up more of the limit than their units suggest.
  const UniqueRules exact = {true, false, IsoNameMeasure::kUtf8Bytes, !directory,
                             kIsoRockRidgeNameBytes, kIsoRockRidgeNameBytes};
  return makeUnique(names_[which], first, name, exact);
}

uint32_t CZSimpleIsoBuilder::metadataEndSector() const {
  // The division drops a partly filled sector, so the result is the next free sector only when the
  // metadata has been padded. With session start 0 and 10240 bytes it is sector 21.
  return sessionStart_ + 16 + metadata_.getCount() / kIsoSectorSize;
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
  // 5000 bytes reach 904 bytes into their third sector and get 1144 zeros; metadata that already
  // ends on a boundary gets none.
  uint32_t rest = metadata_.getCount() % kIsoSectorSize;
  return appendZeros(rest ? kIsoSectorSize - rest : 0);
}

// One complete pass. The order of the parts is the order on the medium, and it must not depend on
// anything that differs between the passes.
bool CZSimpleIsoBuilder::layOut() {
  metadata_.clear();
  if (!appendVolumeDescriptor(kPrimary)) return false;
  if (hasBoot() && !appendBootRecord()) return false;
  if ((options_ & kIsoBuildJoliet) && !appendVolumeDescriptor(kJoliet)) return false;
  if (!appendTerminator()) return false;
  if (!writeTree(kPrimary)) return false;
  if ((options_ & kIsoBuildJoliet) && !writeTree(kJoliet)) return false;
  if (hasBoot() && !appendBootCatalog()) return false;
  uint64_t minimum = uint64_t(minimumSectors_) * kIsoSectorSize;
  // The minimum counts the system area too: 100 sectors are 204800 bytes, of which 172032 are
  // metadata.
  if (kSystemAreaBytes + uint64_t(metadata_.getCount()) < minimum) {
    // Keeps the byte counts below within 32 bits.
    if (minimum - kSystemAreaBytes > 0x7FFFF800u) return false;
    if (!appendZeros(uint32_t(minimum - kSystemAreaBytes) - metadata_.getCount())) return false;
    if (!padMetadata()) return false;
  }
  // The files follow the metadata directly, so their positions depend on its final size. The
  // directory records that name them get these positions in the next pass.
  placeFiles(metadataEndSector(), 0);
  SimpleFsEntry* padding = layout_.at(2);
  padding->startBlock = cursor_;
  // Rounds up to a multiple of 16 sectors after adding at least 16: a cursor of 96 gives 112 and
  // one of 97 gives 128, so the padding is 16 to 31 sectors long.
  uint32_t end = (cursor_ + 31) & ~15u;
  padding->size = (end - cursor_) * kIsoSectorSize;
  cursor_ = end;
  return true;
}

// --- Volume descriptors ---

void CZSimpleIsoBuilder::startDescriptor(uint8_t* sector, uint8_t type) {
  // Fields that are not set afterwards read as zero.
  memset(sector, 0, kIsoSectorSize);
  sector[0] = type;
  memcpy(sector + 1, "CD001", 5);
  sector[6] = 1;
}

bool CZSimpleIsoBuilder::appendVolumeDescriptor(int which) {
  uint8_t d[kIsoSectorSize];
  const bool joliet = which == kJoliet;
  const uint32_t j = joliet ? uint32_t(kIsoJoliet) : 0u;
  startDescriptor(d, joliet ? 2 : 1);
  isoWriteIdentifier(nullptr, d + 8, 32, kIsoWithNul | kIsoNulLast | j);
  isoWriteIdentifier(volumeId_, d + 40, 32, kIsoWithNul | kIsoNulLast | j);
  // The cursor comes from the previous pass and includes the padding, so the volume size is right
  // in the second pass.
  isoPutBoth32(d + 80, cursor_);
  // The escape sequence for UCS-2 level 3, by which readers know a Joliet descriptor.
  if (joliet) memcpy(d + 88, "%/E", 3);
  isoPutBoth16(d + 120, 1);
  isoPutBoth16(d + 124, 1);
  isoPutBoth16(d + 128, kIsoSectorSize);
  // Sizes and locations of the path tables are zero in the first pass, since the tables are
  // written after the descriptors.
  isoPutBoth32(d + 132, pathTableL_[which].size);
  writeLe32(d + 140, pathTableL_[which].location);
  // The L table and its location are little-endian, the M table and its location big-endian.
  writeBe32(d + 148, pathTableM_[which].location);
  const FsTreeNode* root = tree(which).getNode(-1);
  if (!root) return false;
  isoWriteDirectoryRecord(d + 156, root->extentLocation, root->extentSize, true, creationTime_,
                          1, 0);
  // The root's identifier is a single zero byte, directly behind the 33 fixed bytes of its record.
  d[156 + 33] = 0;
  isoWriteIdentifier(nullptr, d + 190, 128, kIsoNulLast | j);
  isoWriteIdentifier(nullptr, d + 318, 128, kIsoNulLast | j);
  isoWriteIdentifier(nullptr, d + 446, 128, kIsoNulLast | j);
  isoWriteIdentifier(applicationId_, d + 574, 128, kIsoNulLast | j);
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
  uint8_t d[kIsoSectorSize];
  // Type 255 ends the descriptor set.
  startDescriptor(d, 255);
  return appendBytes(d, sizeof(d));
}

// --- Directories ---

bool CZSimpleIsoBuilder::writeTree(int which) {
  if (!writeDirectory(which, tree(which).getRootIndex())) return false;
  return writePathTables(which);
}

// Returns the length in bytes, not units. The version suffix goes to files alone and is added
// after the names were made unique, so the name limits do not include it. A Joliet "a.txt" with a
// version takes 14 bytes.
uint32_t CZSimpleIsoBuilder::recordIdentifier(int which, const IsoChildName& name,
                                              uint8_t* out) const {
  const bool file = name.ref.kind == FsTreeChildRef::kEntry;
  const bool version = file && (options_ & kIsoBuildVersions);
  uint32_t n = 0;
  if (which == kJoliet) {
    for (uint32_t i = 0; i < name.length; ++i, n += 2) writeBe16(out + n, name.units[i]);
    if (version) {
      writeBe16(out + n, ';');
      writeBe16(out + n + 2, '1');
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
  // The record's length field is a single byte, so a longer record fails the build and is not cut.
  if (length > kMaxRecordLength) return false;
  // A record never crosses a sector boundary; the rest of the sector stays zero.
  uint32_t used = metadata_.getCount() % kIsoSectorSize;
  // With 2000 bytes used in the sector, a record of 60 bytes moves to the next one. A record that
  // ends exactly on the boundary still fits.
  if (used + length > kIsoSectorSize && !padMetadata()) return false;
  uint8_t record[256];
  memset(record, 0, sizeof(record));
  uint32_t pads = isoWriteDirectoryRecord(record, location, size, directory, time,
                                          identifierLength, systemUseLength);
  uint32_t at = 33;
  memcpy(record + at, identifier, identifierLength);
  // Bit 0 of the result says that a padding byte follows the identifier; the system use field
  // starts after it.
  at += identifierLength + (pads & 1);
  if (systemUseLength) memcpy(record + at, systemUse, systemUseLength);
  return appendBytes(record, length);
}

bool CZSimpleIsoBuilder::writeDirectory(int which, int32_t nodeIndex) {
  FsTree& t = tree(which);
  FsTreeNode* node = t.getNode(nodeIndex);
  // getNode() takes -1 for the root, but here the cast turns it into a huge index and it is
  // refused, since the ranges need the real one.
  if (!node || uint32_t(nodeIndex) >= ranges_[which].getCount()) return false;
  const bool rockRidge = which == kPrimary && (options_ & kIsoBuildRockRidge);
  // Relies on the metadata ending on a sector boundary; the padding at the end of this method
  // keeps that true for the next directory.
  const uint32_t location = metadataEndSector();
  // In the second pass this catches a shifted directory before its records are written; in the
  // first it has no effect.
  if (!storeExtent(node->extentLocation, node->extentSize, location, 0)) return false;
  const uint32_t start = metadata_.getCount();

  uint8_t systemUse[256];
  uint32_t systemUseLength = 0;
  // ISO 9660 names a directory itself with the byte 0 and its parent with the byte 1.
  const uint8_t dot = 0, dotDot = 1;
  if (rockRidge) {
    // The root's extra entries come first in its "." record, and the Rock Ridge entries get what
    // room is left.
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
  // The root has no parent, so its ".." record points back to the root.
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

  // Names too long for their records go to continuation areas in the
  // sectors after the directory. Their place depends on the directory's
  // size, which the first layout pass finds and the second one uses.
  CADynArray<uint8_t> continuation;
  // A directory at sector 30 with 4096 bytes of records has its continuation areas from sector 32
  // on.
  const uint32_t continuationSector = location + node->extentSize / kIsoSectorSize;
  uint8_t area[kIsoContinuationBytes];

  const IsoNameRange range = *ranges_[which].at(uint32_t(nodeIndex));
  for (uint32_t i = 0; i < range.count; ++i) {
    const IsoChildName& name = *names_[which].at(range.first + i);
    uint8_t identifier[256];
    uint32_t identifierLength = recordIdentifier(which, name, identifier);
    uint32_t childLocation, childSize;
    uint64_t time = creationTime_;
    IsoPosixAttributes attributes;
    bool directory = name.ref.kind == FsTreeChildRef::kNode;
    if (directory) {
      const FsTreeNode* child = t.getNode(int32_t(name.ref.index));
      if (!child) return false;
      // Subdirectories are written after this directory, so their extents are zero here in the
      // first pass and final in the second.
      childLocation = child->extentLocation;
      childSize = child->extentSize;
      attributes = directoryAttributes(*child);
    } else {
      const SimpleFsEntry* entry = entries_.at(name.ref.index);
      childLocation = entry->startBlock;
      childSize = entry->size;
      // An entry without a time of its own shows the creation time of the image.
      if (entry->time()) time = entry->time();
      attributes = fileAttributes();
    }
    systemUseLength = 0;
    if (rockRidge) {
      uint32_t fixed = isoDirectoryRecordLength(identifierLength, 0);
      // What the fixed part and the identifier leave of the largest record; with nothing left, the
      // room is zero and does not wrap.
      uint32_t room = fixed < kMaxRecordLength ? kMaxRecordLength - fixed : 0;
      // An area never crosses a sector boundary.
      uint32_t areaAt = continuation.getCount();
      if (areaAt % kIsoSectorSize + kIsoContinuationBytes > kIsoSectorSize)
        areaAt = (areaAt / kIsoSectorSize + 1) * kIsoSectorSize;
      IsoContinuationArea next = {continuationSector + areaAt / kIsoSectorSize,
                                  areaAt % kIsoSectorSize, area, 0};
      systemUseLength = isoWriteRockRidgeEntries(name.rockRidge, name.rockRidgeLength,
                                                 attributes, systemUse, room, &next);
      // The area offered above is taken up only if the entries did not fit into the record. The
      // gap to its start is filled with zeros.
      if (next.length) {
        uint8_t zero = 0;
        if (!continuation.insertFilled(&zero, continuation.getCount(),
                                       areaAt - continuation.getCount()) ||
            !continuation.insert(area, areaAt, next.length))
          return false;
      }
    }
    if (!appendRecord(childLocation, childSize, directory, time, identifier, identifierLength,
                      systemUse, systemUseLength))
      return false;
  }
  if (!padMetadata()) return false;
  // Measured before the continuation areas are appended, because they are not part of the
  // directory's extent.
  const uint32_t size = metadata_.getCount() - start;
  if (!storeExtent(node->extentLocation, node->extentSize, location, size)) return false;
  if (!appendBytes(continuation.getData(), continuation.getCount()) || !padMetadata())
    return false;

  // Children are written after the directory is complete, so that its records stay in one
  // contiguous extent.
  for (uint32_t i = 0; i < range.count; ++i) {
    const FsTreeChildRef ref = names_[which].at(range.first + i)->ref;
    if (ref.kind == FsTreeChildRef::kNode && !writeDirectory(which, int32_t(ref.index)))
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
  // The gap is filled with zeros next, so a node that has no number yet reads as 0.
  if (!number.insertGap(0, nodeCount)) return false;
  memset(number.getData(), 0, nodeCount * sizeof(uint16_t));
  uint32_t root = uint32_t(t.getRootIndex());
  if (!order.append(root)) return false;
  *number.at(root) = 1;
  // The array serves as the queue and grows while it is walked. A directory's number is its place
  // in it counted from 1, so the root has 1 and its first subdirectory 2.
  for (uint32_t i = 0; i < order.getCount(); ++i) {
    const IsoNameRange range = *ranges_[which].at(*order.at(i));
    for (uint32_t c = 0; c < range.count; ++c) {
      const IsoChildName& name = *names_[which].at(range.first + c);
      if (name.ref.kind != FsTreeChildRef::kNode) continue;
      if (!order.append(name.ref.index)) return false;
      *number.at(name.ref.index) = uint16_t(order.getCount());
    }
  }
  // Fails if some node was not reached from the root, or was reached twice.
  if (order.getCount() != nodeCount) return false;

  // Identifier of each directory as its parent records it.
  CADynArray<uint32_t> nameOf;  // index into names_ + 1; 0 for the root
  if (!nameOf.insertGap(0, nodeCount)) return false;
  memset(nameOf.getData(), 0, nodeCount * sizeof(uint32_t));
  for (uint32_t i = 0; i < names_[which].getCount(); ++i) {
    const IsoChildName& name = *names_[which].at(i);
    // The stored index is one higher than the real one, which leaves 0 free to mean that the
    // directory has no name.
    if (name.ref.kind == FsTreeChildRef::kNode) *nameOf.at(name.ref.index) = i + 1;
  }
  // The same records are written twice, first for the little-endian L table and then for the M
  // table, each from a sector of its own.
  for (int big = 0; big < 2; ++big) {
    const uint32_t location = metadataEndSector();
    const uint32_t start = metadata_.getCount();
    for (uint32_t i = 0; i < nodeCount; ++i) {
      uint32_t nodeIndex = *order.at(i);
      const FsTreeNode* node = t.getNode(int32_t(nodeIndex));
      uint8_t record[8 + 256];
      uint32_t identifierLength = 1;
      // The root's one-byte identifier, kept unless a recorded name replaces it.
      record[8] = 0;
      if (*nameOf.at(nodeIndex))
        identifierLength = recordIdentifier(which, *names_[which].at(*nameOf.at(nodeIndex) - 1),
                                            record + 8);
      // The root counts as its own parent, with number 1.
      uint16_t parent = node->parent < 0 ? 1 : *number.at(uint32_t(node->parent));
      bool pad = big ? isoWritePathTableRecordM(record, node->extentLocation, parent,
                                                identifierLength)
                     : isoWritePathTableRecordL(record, node->extentLocation, parent,
                                                identifierLength);
      // Records have even length: an identifier of 5 bytes gets a zero behind it, making 14 bytes
      // with the fixed 8.
      if (pad) record[8 + identifierLength] = 0;
      if (!appendBytes(record, 8 + identifierLength + (pad ? 1 : 0))) return false;
    }
    const uint32_t size = metadata_.getCount() - start;
    IsoExtentPair& pair = big ? pathTableM_[which] : pathTableL_[which];
    // The size is taken before padding, as the descriptor has to give the table's exact length.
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
  // Ownership passes to the smart pointer. When the allocation fails, out is left as it was.
  out.adopt(builder);
  return true;
}

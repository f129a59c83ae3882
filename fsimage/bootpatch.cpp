// Boot-loader patching of component virtual files: once the places of a
// loader on the medium are known, the loader's own tables and the boot
// sector's pointers are computed and laid over the files as patches. The
// source items are never changed.
#include "fsimage/bootpatch.h"

#include <string.h>

#include "base/endian.h"
#include "fsimage/builder.h"
#include "fsimage/virtualfiles_internal.h"
#include "platform/sectorio.h"

namespace {

// Serves twice: findWord locates the loader's area by it, and the checksum field is chosen so that
// the words of the loader's summed part add up to it.
const uint32_t kAreaMagic = 0x3EB202FEu;
const uint32_t kVolumeMarker = 0x17CD8334u;
const uint32_t kListRoomMarker = 0x374B9F34u;
const uint32_t kAdvMagicHead = 0x5A2D2FA5u;
const uint32_t kAdvChecksum = 0xA3041767u;
const uint32_t kAdvMagicTail = 0xDD28BF64u;

const uint32_t kBootInfoOffset = 8;
const uint32_t kBootInfoSize = 56;
const uint32_t kBootInfoEnd = kBootInfoOffset + kBootInfoSize;
const uint32_t kPrimaryDescriptorSector = 16;

// 16 bytes of fields and then 256 bytes of list, which is room for 64 sector numbers of 4 bytes;
// at most 63 are used, since the first sector goes into the boot sector.
const uint32_t kClassicAreaSize = 272;
const uint32_t kClassicMaxSectors = 64;
const uint32_t kClassicFirstSectorAt = 0x1F8;
const uint32_t kExtendedAreaSize = 24;
const uint32_t kExtensionSize = 18;
// An 8-byte first sector and a 2-byte sector count.
const uint32_t kExtentEntrySize = 10;
// The count of a list entry is one byte, and readSectorExtentList refuses 0x80 and above, so
// longer runs are split.
const uint32_t kMaxListEntrySectors = 127;
const uint32_t kListReadLimit = 0x100000;

// The sum of the words of bytes [0, words x 4).
uint32_t sumWords(const uint8_t* bytes, uint64_t words) {
  // The sum wraps at 32 bits. The checksum fields depend on that: magic minus sum, added back to
  // the sum, gives the magic again. The caller must supply words x 4 readable bytes.
  uint32_t sum = 0;
  for (uint64_t i = 0; i < words; ++i) sum += readLe32(bytes + i * 4);
  return sum;
}

bool isFat(uint32_t type) { return type == kFsFat12 || type == kFsFat16 || type == kFsFat32; }

// The first word-aligned offset at or after from whose word is value, or -1.
int64_t findWord(const CADynArray<uint8_t>& block, uint32_t from, uint32_t value) {
  // at is 64-bit, so the bound holds even near the top of the 32-bit range. A value that does not
  // start a multiple of 4 bytes after from is not found.
  for (uint64_t at = from; at + 4 <= block.getCount(); at += 4)
    if (readLe32(block.getData() + at) == value) return int64_t(at);
  return -1;
}

// A sector list of one file: count sectors of size unit, place by place.
struct SectorRun {
  uint64_t first;
  uint64_t count;
};

// The runs of sectors that places cover, in file order, until total sectors
// are found; false for a misaligned place, a place that adds nothing (with
// everyPlace, also one after the last sector), or fewer sectors than total.
bool collectRuns(const ByteRange* places, uint32_t count, uint32_t unit, uint64_t total,
                 bool everyPlace, CADynArray<SectorRun>& runs) {
  runs.clear();
  uint64_t found = 0;
  // Lengths are rounded up to whole sectors: with unit 512, a place at 2048 of 1300 bytes gives
  // first 4, count 3. The last run is cut to total. With everyPlace, a place after that point has
  // 0 sectors left to add and is refused below.
  for (uint32_t i = 0; i < count && (everyPlace || found < total); ++i) {
    if (places[i].start % unit) return false;
    uint64_t sectors = ceilDiv(places[i].length, unit);
    if (sectors > total - found) sectors = total - found;
    if (sectors == 0) return false;
    SectorRun run = {places[i].start / unit, sectors};
    if (!runs.append(run)) return false;
    found += sectors;
  }
  return found == total;
}

// Reads the boot-code file for a loader of kind kind into boot, dropping its
// earlier patches; null when the set has none awaiting this kind (or patched
// for it before: the loader is being patched again for new places).
VirtualFile* takeBootCode(CZComponentVirtualFilesImp& set, uint32_t kind,
                          CADynArray<uint8_t>& boot) {
  VirtualFile* file = set.firstFileOfKind(kComponentBootCode);
  if (!file || (file->info.pendingPatch != kind && file->patchedKind != kind) ||
      file->info.size < kLoaderSectorSize)
    return nullptr;
  // The old patches go before the read, so the code is computed from the unpatched boot sector. A
  // failure after this point leaves the file without them; patchBootLoaderFile marks the boot code
  // as pending again when a repeated patch fails.
  set.removePatches(*file, kMaskLoaderPatches);
  if (!set.readWhole(*file, 1, kPatchSource | kPatchCache, boot)) return nullptr;
  return file;
}

// The boot sector takes the loader's jump and code; its BPB and signature
// stay as the volume has them.
bool finishBootCode(CZComponentVirtualFilesImp& set, VirtualFile& bootFile,
                    const CADynArray<uint8_t>& boot) {
  const uint8_t* bytes = boot.getData();
  // Bytes 0 to 2 and 90 to 509 are written, which leaves 3 to 89 and the signature at 510 alone. A
  // value that a caller stores in boot reaches the file through these two ranges, as the classic
  // loader's first sector at 504 does.
  if (!set.addPatch(bootFile, kPatchBootSector, bytes, 0, 3) ||
      !set.addPatch(bootFile, kPatchBootSector, bytes + 90, 90, 420))
    return false;
  // On a repeated patch nothing is pending, so the kind recorded earlier is kept instead of being
  // overwritten with 0.
  bootFile.patchedKind = bootFile.info.pendingPatch ? bootFile.info.pendingPatch
                                                    : bootFile.patchedKind;
  bootFile.info.pendingPatch = 0;
  return true;
}

// The boot-code file for a loader of kind kind on a FAT target (or one of no
// known type), read into boot; null when the loader cannot be patched there.
// The boot-code range written is the FAT boot sector's (an NTFS boot sector
// keeps other data there), and loader items are padded and given their ADV
// room in 512-byte sectors, so no other sector size fits them.
VirtualFile* startLoaderPatch(CZComponentVirtualFilesImp& set, uint32_t kind,
                              CADynArray<uint8_t>& boot) {
  uint32_t type = set.context().fsType;
  if ((type != kFsNone && !isFat(type)) || set.blockSize(kFsFat32) != kFatSectorSize)
    return nullptr;
  return takeBootCode(set, kind, boot);
}

bool patchBootImage(CZComponentVirtualFilesImp& set, VirtualFile& file, const ByteRange* places,
                    uint32_t count) {
  uint32_t type = set.context().fsType;
  if (file.info.kind != kComponentBiosImage || (type != kFsNone && type != kFsIso9660))
    return false;
  uint32_t block = set.blockSize(kFsIso9660);
  // The table has one field for the image's position, so an image in several pieces cannot be
  // described.
  if (count != 1 || block == 0 || places[0].start % block) return false;
  uint64_t sector = places[0].start / block;
  // The sector has to fit its 32-bit field, and the minimum size keeps the subtraction of
  // kBootInfoEnd below from wrapping.
  if (sector > 0xFFFFFFFFu || file.info.size < kBootInfoEnd) return false;

  CADynArray<uint8_t> image;
  if (!set.readWhole(file, 4, kPatchSource | kPatchCache, image)) return false;
  uint8_t table[kBootInfoSize] = {};
  writeLe32(table, kPrimaryDescriptorSector);
  writeLe32(table + 4, uint32_t(sector));
  // The length is given in whole blocks: 5000 bytes with 2048-byte blocks are stored as 6144.
  writeLe32(table + 8, uint32_t(ceilDiv(file.info.size, block) * block));
  // The sum starts at byte 64, behind the table, so writing the table does not change it. The
  // image was read padded to whole words, so the last bytes count too. The rest of the table stays
  // zero.
  writeLe32(table + 12, sumWords(image.getData() + kBootInfoEnd,
                             (image.getCount() - kBootInfoEnd) / 4));
  set.removePatches(file, kMaskLoaderPatches);
  if (!set.addPatch(file, kPatchLoader, table, kBootInfoOffset, kBootInfoSize)) return false;
  file.info.pendingPatch = 0;
  return true;
}

// The value after the volume marker: the volume's sector count when it is
// known and fits 32 bits, else all ones.
uint32_t markerValue(uint64_t volume) {
  uint32_t low = uint32_t(volume);
  if ((volume >> 32) == 0 && low != 0 && low != 0xFFFFFFFFu) return low;
  return 0xFFFFFFFFu;
}

bool patchClassic(CZComponentVirtualFilesImp& set, VirtualFile& file, const ByteRange* places,
                  uint32_t count) {
  CADynArray<uint8_t> boot;
  VirtualFile* bootFile = startLoaderPatch(set, kComponentSyslinuxClassic, boot);
  if (!bootFile) return false;

  uint64_t n = ceilDiv(file.info.size, kLoaderSectorSize);
  if (n == 0 || n > kClassicMaxSectors) return false;
  CADynArray<SectorRun> runs;
  // The places have to cover the loader's sectors with none to spare. Together with the limit on n
  // this keeps listed at 64 or less, the size of sectors.
  if (!collectRuns(places, count, kLoaderSectorSize, n, true, runs)) return false;
  uint32_t sectors[kClassicMaxSectors];
  uint32_t listed = 0;
  for (unsigned r = 0; r < runs.getCount(); ++r) {
    const SectorRun& run = *runs.at(r);
    // List entries are 32-bit, so the last sector of each run has to fit.
    if (run.first + run.count - 1 > 0xFFFFFFFFu) return false;
    for (uint64_t s = 0; s < run.count; ++s) sectors[listed++] = uint32_t(run.first + s);
  }

  // The loader as one block of whole words, zero-padded; its checksum and
  // word count both cover that padded block.
  CADynArray<uint8_t> loader;
  if (!set.readWhole(file, 4, kPatchSource | kPatchCache, loader)) return false;
  int64_t area = findWord(loader, 4, kAreaMagic);
  // Checked against the file size, not the padded block, because the area is laid over the file as
  // a patch and must not reach into the padding.
  if (area < 0 || uint64_t(area) + kClassicAreaSize > file.info.size) return false;
  int64_t marker = findWord(loader, 0, kVolumeMarker);
  uint32_t volume = markerValue(set.volumeSectors());
  if (marker >= 0 && uint64_t(marker) + 8 > file.info.size) marker = -1;
  // Without a marker there is nowhere to put a known sector count. With an unknown one no marker
  // patch is made, so its absence does no harm.
  if (marker < 0 && volume != 0xFFFFFFFFu) return false;

  uint8_t* bytes = loader.getData();
  uint8_t* fields = bytes + area;
  const uint64_t words = loader.getCount() / 4;
  // For a loader of 20000 bytes, n is 40: the word count becomes 5000 and the sector count 39,
  // with sectors 1 to 39 in the list. Both fit 16 bits, as 64 sectors hold 8192 words.
  writeLe16(fields + 8, uint32_t(words));
  writeLe16(fields + 10, uint32_t(n - 1));
  // The checksum field must be 0 while the sum is taken, and the list must already be in place,
  // since both lie in the summed block.
  writeLe32(fields + 12, 0);
  memset(fields + 16, 0, kClassicAreaSize - 16);
  for (uint32_t i = 1; i < listed; ++i) writeLe32(fields + 16 + (i - 1) * 4, sectors[i]);
  uint32_t sum = 0;
  for (uint64_t i = 0; i < words; ++i) {
    uint64_t at = i * 4;
    // A known volume size goes in as a separate patch and not into this buffer, so the sum takes
    // the new value in place of the word after the marker.
    sum += marker >= 0 && at == uint64_t(marker) + 4 ? volume : readLe32(bytes + at);
  }
  writeLe32(fields + 12, kAreaMagic - sum);

  set.removePatches(file, kMaskLoaderPatches);
  if (!set.addPatch(file, kPatchLoader, fields, uint64_t(area), kClassicAreaSize)) return false;
  if (volume != 0xFFFFFFFFu) {
    uint8_t value[4];
    writeLe32(value, volume);
    if (!set.addPatch(file, kPatchLoader, value, uint64_t(marker) + 4, 4)) return false;
  }
  // The boot sector names only the loader's first sector; the list in the area, which starts at
  // sectors[1], names the others.
  writeLe32(boot.getData() + kClassicFirstSectorAt, sectors[0]);
  file.info.pendingPatch = 0;
  return finishBootCode(set, *bootFile, boot);
}

// Where the extended loader keeps its tables, all checked to lie inside it.
struct ExtendedLayout {
  uint32_t area;
  uint32_t advPointers;
  // readExtendedLayout does not check the directory's range. patchExtended does, and only when
  // there is a label to write.
  uint32_t directory;
  uint32_t directoryLength;
  uint32_t extentTable;
  uint32_t extentCount;
  uint32_t firstLowAt;   // in the boot sector
  uint32_t firstHighAt;
  uint32_t extentLimit;
};

bool readExtendedLayout(const CADynArray<uint8_t>& loader, ExtendedLayout& layout) {
  const uint64_t size = loader.getCount();
  const uint8_t* bytes = loader.getData();
  int64_t area = findWord(loader, 0, kAreaMagic);
  if (area < 0 || uint64_t(area) + kExtendedAreaSize > size) return false;
  layout.area = uint32_t(area);
  uint32_t limit = readLe16(bytes + area + 20);
  // The loader's own limit on sectors per extent is brought into 1 to 127: 0 becomes 1 and 200
  // becomes 127. A limit of 0 would leave the extent loop in patchExtended without progress.
  layout.extentLimit = limit == 0 ? 1 : limit > kMaxListEntrySectors ? kMaxListEntrySectors : limit;
  uint32_t extension = readLe16(bytes + area + 22);
  if (uint64_t(extension) + kExtensionSize > size) return false;
  const uint8_t* ext = bytes + extension;
  layout.advPointers = readLe16(ext);
  layout.directory = readLe16(ext + 2);
  layout.directoryLength = readLe16(ext + 4);
  layout.extentTable = readLe16(ext + 10);
  layout.extentCount = readLe16(ext + 12);
  layout.firstLowAt = readLe16(ext + 14);
  layout.firstHighAt = readLe16(ext + 16);
  // The table sizes are added in 64 bits, so a large extent count cannot wrap past the check. The
  // two boot-sector positions need room for 4 bytes each, so 508 is the highest accepted.
  return uint64_t(layout.advPointers) + 16 <= size &&
         uint64_t(layout.extentTable) + uint64_t(layout.extentCount) * kExtentEntrySize <= size &&
         layout.firstLowAt + 4 <= kLoaderSectorSize && layout.firstHighAt + 4 <= kLoaderSectorSize;
}

bool patchExtended(CZComponentVirtualFilesImp& set, VirtualFile& file, const ByteRange* places,
                   uint32_t count) {
  CADynArray<uint8_t> boot;
  VirtualFile* bootFile = startLoaderPatch(set, kComponentSyslinuxExtended, boot);
  if (!bootFile) return false;

  CADynArray<uint8_t> loader;
  if (!set.readWhole(file, kLoaderSectorSize, kPatchSource | kPatchCache, loader)) return false;
  const uint64_t size = loader.getCount();
  // The file itself has to be a whole number of sectors, since the last two are overwritten as ADV
  // sectors, and needs at least one more before them. A file of 71680 bytes has 140 sectors: data
  // is 138 and the ADV sectors are 138 and 139.
  if (size <= 2 * kLoaderSectorSize || size != file.info.size) return false;
  ExtendedLayout layout;
  if (!readExtendedLayout(loader, layout)) return false;
  const uint64_t data = size / kLoaderSectorSize - 2;

  // File sector 0, the data sectors as extents, then the two ADV sectors.
  CADynArray<SectorRun> runs;
  // Unlike the classic loader, places left over after the last sector are accepted.
  if (!collectRuns(places, count, kLoaderSectorSize, data + 2, false, runs)) return false;
  uint64_t firstSector = runs.at(0)->first;
  uint64_t adv[2] = {0, 0};
  CADynArray<uint8_t> table;
  if (!table.insertGap(0, layout.extentCount * kExtentEntrySize)) return false;
  memset(table.getData(), 0, table.getCount());
  uint32_t extents = 0;
  uint64_t fileSector = 0;
  for (unsigned r = 0; r < runs.getCount(); ++r) {
    const SectorRun& run = *runs.at(r);
    uint64_t s = 0;
    while (s < run.count) {
      uint64_t at = fileSector + s;
      // File sector 0 is reached through the boot sector and the ADV sectors through their own
      // pointers, so none of them enters the extent table.
      if (at == 0 || at >= data) {
        if (at >= data) adv[at - data] = run.first + s;
        ++s;
        continue;
      }
      // An extent ends at the end of the run, of the data or at the limit, whichever comes first.
      // With data 138, limit 127 and one run of 140 sectors from 1000, the extents are 127 sectors
      // at 1001 and 10 at 1128, and the ADV sectors are 1138 and 1139.
      uint64_t take = run.count - s;
      if (take > data - at) take = data - at;
      if (take > layout.extentLimit) take = layout.extentLimit;
      // Keeps at least one all-zero entry behind the last extent.
      if (extents + 1 >= layout.extentCount) return false;
      uint8_t* entry = table.getData() + extents * kExtentEntrySize;
      writeLe64(entry, run.first + s);
      writeLe16(entry + 8, uint32_t(take));
      ++extents;
      s += take;
    }
    fileSector += run.count;
  }
  // Reached when data is 1: sector 0 is then the only one before the ADV sectors and no extent
  // exists.
  if (extents == 0) return false;

  uint8_t* bytes = loader.getData();
  uint8_t* fields = bytes + layout.area;
  // With 138 data sectors the fields become 138, 2 ADV sectors and 17664 words. The checksum field
  // stays 0 until everything else is in the buffer, because extent table, ADV pointers and label
  // can all lie in the summed part.
  writeLe16(fields + 8, uint32_t(data));
  writeLe16(fields + 10, 2);
  writeLe32(fields + 12, uint32_t(data * kLoaderSectorSize / 4));
  writeLe32(fields + 16, 0);
  memcpy(bytes + layout.extentTable, table.getData(), table.getCount());
  writeLe64(bytes + layout.advPointers, adv[0]);
  writeLe64(bytes + layout.advPointers + 8, adv[1]);
  const char* label = set.label();
  uint32_t labelBytes = label ? uint32_t(strlen(label)) + 1 : 0;
  // labelBytes includes the terminator, so a label that exactly fills the directory without one is
  // refused. With no label the directory keeps its content.
  if (label && (labelBytes > layout.directoryLength ||
                uint64_t(layout.directory) + layout.directoryLength > size))
    return false;
  if (label) memcpy(bytes + layout.directory, label, labelBytes);
  // The sum stops before the ADV sectors, so their content has no effect on it.
  writeLe32(fields + 16, kAreaMagic - sumWords(bytes, data * kLoaderSectorSize / 4));

  // Both ADV sectors get this same content: head, checksum, zeros and tail. As the part between is
  // the same each time, the checksum can be a constant.
  uint8_t advSector[kLoaderSectorSize] = {};
  writeLe32(advSector, kAdvMagicHead);
  writeLe32(advSector + 4, kAdvChecksum);
  writeLe32(advSector + kLoaderSectorSize - 4, kAdvMagicTail);
  set.removePatches(file, kMaskLoaderPatches);
  if ((table.getCount() &&
       !set.addPatch(file, kPatchLoader, table.getData(), layout.extentTable, table.getCount())) ||
      !set.addPatch(file, kPatchLoader, advSector, data * kLoaderSectorSize, kLoaderSectorSize) ||
      !set.addPatch(file, kPatchLoader, advSector, (data + 1) * kLoaderSectorSize,
                    kLoaderSectorSize) ||
      !set.addPatch(file, kPatchLoader, bytes + layout.advPointers, layout.advPointers, 16) ||
      (label && !set.addPatch(file, kPatchLoader, label, layout.directory, labelBytes)) ||
      !set.addPatch(file, kPatchLoader, fields, layout.area, kExtendedAreaSize))
    return false;
  // The 64-bit first sector is stored as two halves at separate positions, both read from the
  // loader's extension.
  writeLe32(boot.getData() + layout.firstLowAt, uint32_t(firstSector));
  writeLe32(boot.getData() + layout.firstHighAt, uint32_t(firstSector >> 32));
  file.info.pendingPatch = 0;
  return finishBootCode(set, *bootFile, boot);
}

bool patchExtentLoader(CZComponentVirtualFilesImp& set, VirtualFile& file,
                       const ByteRange* places, uint32_t count) {
  CADynArray<uint8_t> boot;
  VirtualFile* bootFile = startLoaderPatch(set, kComponentExtentLoader, boot);
  if (!bootFile) return false;
  unsigned pieces = file.pieces.getCount();
  if (pieces != 2 && pieces != 3) return false;
  // The last piece is loaded through a list of its own; everything before it is the stage. The
  // stage must be whole sectors, because the second list starts at offset stage and
  // writeSectorExtentList refuses an offset inside a sector.
  uint64_t last = file.pieces.at(pieces - 1)->length;
  uint64_t stage = file.info.size - last;
  if (stage < kLoaderSectorSize || stage % kLoaderSectorSize || last == 0) return false;

  const uint8_t* code = boot.getData();
  uint32_t room = 0, at = 0;
  // The marker is looked for at every byte, not only at word boundaries. The word after it gives
  // the room, counted from the marker's own first byte, so the lists overwrite the marker. A room
  // of 0 or one that leaves the sector is passed over and the search goes on.
  for (uint32_t k = 0; k + 8 <= kLoaderSectorSize && !room; ++k) {
    uint32_t space = readLe32(code + k + 4);
    if (readLe32(code + k) == kListRoomMarker && space != 0 && k + space <= kLoaderSectorSize) {
      room = space;
      at = k;
    }
  }
  if (!room) return false;

  CADynArray<uint8_t> loader;
  // Padded to whole words, so the sum over a last piece of odd length stays inside the buffer.
  if (!set.readWhole(file, 4, kPatchSource | kPatchCache, loader)) return false;
  CADynArray<uint8_t> lists;
  const uint8_t* bytes = loader.getData();
  if (!writeSectorExtentList(places, count, kLoaderSectorSize, 0, stage,
                             sumWords(bytes, stage / 4), lists) ||
      !writeSectorExtentList(places, count, kLoaderSectorSize, stage, last,
                             sumWords(bytes + stage, ceilDiv(last, 4)), lists))
    return false;
  // The lists must be smaller than the room; filling it exactly is refused.
  if (lists.getCount() == 0 || lists.getCount() >= room) return false;
  // The lists go into boot as well as into a patch of their own. The boot-sector patch made by
  // finishBootCode is taken from boot and would otherwise carry the old bytes of the room, while
  // verifyExtentLists finds the lists by their separate patch.
  memcpy(boot.getData() + at, lists.getData(), lists.getCount());
  if (!set.addPatch(*bootFile, kPatchExtentList, lists.getData(), at, lists.getCount()))
    return false;
  file.info.pendingPatch = 0;
  return finishBootCode(set, *bootFile, boot);
}

bool appendList(CADynArray<uint8_t>& out, const uint8_t* bytes, uint32_t length) {
  return out.insert(bytes, out.getCount(), length);
}

}  // namespace

// Appends 5-byte entries, a count and a 32-bit start in 512-byte units, and then a 9-byte closing
// record. With 2048-byte sectors, 70000 bytes placed at byte 40960 take 35 sectors or 140 units,
// written as 127 at 80 and 13 at 207. On failure out may already hold some entries, so the caller
// must discard it.
bool writeSectorExtentList(const ByteRange* places, uint32_t count, uint32_t sectorSize,
                           uint64_t offset, uint64_t length, uint32_t checksum,
                           CADynArray<uint8_t>& out) {
  if (sectorSize < kLoaderSectorSize || sectorSize % kLoaderSectorSize || length == 0 ||
      offset % sectorSize)
    return false;
  if (ceilDiv(length, 4) > 0xFFFFFFFFu || (!places && count)) return false;
  const uint64_t perSector = sectorSize / kLoaderSectorSize;
  const uint64_t first = offset / sectorSize;
  const uint64_t last = (offset + length - 1) / sectorSize;
  uint64_t fileSector = 0;
  for (uint32_t i = 0; i < count && fileSector <= last; ++i) {
    if (places[i].start % sectorSize) return false;
    uint64_t sectors = ceilDiv(places[i].length, sectorSize);
    // from and to cut the place to the wanted file sectors. For sectors 4 to 6 and places of 3 and
    // 5 sectors, the first gives from 4, to 3 and adds nothing; the second gives from 1, to 4. The
    // loop condition keeps last + 1 - fileSector above 0.
    uint64_t from = first > fileSector ? first - fileSector : 0;
    uint64_t to = last + 1 - fileSector < sectors ? last + 1 - fileSector : sectors;
    // In 512-byte units from here on, the unit the list's reader uses.
    uint64_t unit = (places[i].start / sectorSize + from) * perSector;
    uint64_t units = from < to ? (to - from) * perSector : 0;
    if (units && unit + units - 1 > 0xFFFFFFFFu) return false;
    while (units) {
      uint64_t take = units > kMaxListEntrySectors ? kMaxListEntrySectors : units;
      uint8_t entry[5] = {uint8_t(take)};
      writeLe32(entry + 1, uint32_t(unit));
      if (!appendList(out, entry, 5)) return false;
      unit += take;
      units -= take;
    }
    fileSector += sectors;
  }
  if (fileSector <= last) return false;
  // A count of 0 cannot occur in an entry, so it marks the end; the word count and the checksum
  // follow it.
  uint8_t closing[9] = {0};
  writeLe32(closing + 1, uint32_t(ceilDiv(length, 4)));
  writeLe32(closing + 5, checksum);
  return appendList(out, closing, 9);
}

// Loads the sectors a list names through reader and compares their word sum with the closing
// record. Returns the position just after that record, where a following list starts, or null on
// any mismatch or short read.
const uint8_t* readSectorExtentList(const uint8_t* list, uint32_t length,
                                    CZSimpleDiskIO* reader) {
  if (!list || !reader) return nullptr;
  CADynArray<uint8_t> sectors;
  if (!sectors.insertGap(0, kListReadLimit)) return nullptr;
  uint32_t done = 0, at = 0;
  while (at < length && list[at] != 0) {
    uint32_t units = list[at];
    // Asks for the 5 bytes of the entry and at least one more, since a closing record must still
    // follow.
    if (units >= 0x80 || uint64_t(at) + 6 > length) return nullptr;
    if (done + units * kLoaderSectorSize > kListReadLimit) return nullptr;
    uint32_t bytes = units * kLoaderSectorSize;
    if (reader->readBytes(sectors.getData() + done,
                          uint64_t(readLe32(list + at + 1)) * kLoaderSectorSize, bytes,
                          nullptr) != bytes)
      return nullptr;
    done += bytes;
    at += 5;
  }
  if (uint64_t(at) + 9 > length) return nullptr;
  uint32_t words = readLe32(list + at + 1);
  // The word count may cover less than was read, because entries name whole sectors; it may not
  // cover more.
  if (uint64_t(words) * 4 > done || sumWords(sectors.getData(), words) != readLe32(list + at + 5))
    return nullptr;
  return list + at + 9;
}

namespace {

bool patchAsKind(CZComponentVirtualFilesImp& set, VirtualFile& file, uint32_t kind,
                 const ByteRange* places, uint32_t count) {
  switch (kind) {
    case kComponentBiosImage:
      return patchBootImage(set, file, places, count);
    case kComponentSyslinuxClassic:
      return patchClassic(set, file, places, count);
    case kComponentSyslinuxExtended:
      return patchExtended(set, file, places, count);
    case kComponentExtentLoader:
      return patchExtentLoader(set, file, places, count);
    default:
      return false;
  }
}

bool verifyExtentLists(CZComponentVirtualFilesImp& set, CZSimpleDiskIO* reader) {
  VirtualFile* bootFile = set.firstFileOfKind(kComponentBootCode);
  if (!bootFile) return false;
  CADynArray<ByteRange> ranges;
  // Exactly one merged range is accepted, as patchExtentLoader writes both lists in one piece.
  if (!CZComponentVirtualFilesImp::mergedExtents(*bootFile, kPatchExtentList, ranges) ||
      ranges.getCount() != 1)
    return false;
  const ByteRange range = *ranges.at(0);
  CADynArray<uint8_t> lists;
  if (!lists.insertGap(0, uint32_t(range.length)) ||
      !set.read(*bootFile, lists.getData(), range.start, uint32_t(range.length),
                kPatchExtentList))
    return false;
  const uint8_t* end = lists.getData() + lists.getCount();
  const uint8_t* second = readSectorExtentList(lists.getData(), lists.getCount(), reader);
  if (!second) return false;
  // The second list has to end exactly where the patch ends; bytes left over count as a failure.
  return readSectorExtentList(second, uint32_t(end - second), reader) == end;
}

// Whether the volume holds the file's bytes, patches and all, at the places
// its last patch was made for.
bool placesHoldTheFile(CZComponentVirtualFilesImp& set, VirtualFile& file,
                       CZSimpleDiskIO* reader) {
  const uint32_t chunk = 65536;
  CADynArray<uint8_t> mine, theirs;
  if (!mine.insertGap(0, chunk) || !theirs.insertGap(0, chunk)) return false;
  uint64_t done = 0;
  for (uint32_t i = 0; i < file.patchedPlaces.getCount() && done < file.info.size; ++i) {
    const ByteRange place = *file.patchedPlaces.at(i);
    // The last place may be longer than what remains of the file, so only the file's own bytes are
    // compared, not the rest of its sector.
    uint64_t length = place.length < file.info.size - done ? place.length : file.info.size - done;
    for (uint64_t at = 0; at < length;) {
      const uint32_t n = length - at < chunk ? uint32_t(length - at) : chunk;
      uint32_t error = 0;
      if (!set.read(file, mine.getData(), done + at, n, kMaskEverything) ||
          reader->readBytes(theirs.getData(), place.start + at, n, &error) != n ||
          memcmp(mine.getData(), theirs.getData(), n) != 0)
        return false;
      at += n;
    }
    done += length;
  }
  // Places that run out before the end of the file fail here, though all the bytes compared were
  // equal.
  return done == file.info.size;
}

}  // namespace

bool patchBootLoaderFile(CZComponentVirtualFilesImp& set, VirtualFile& file, uint32_t kind,
                         const ByteRange* places, uint32_t count) {
  if (!places || count == 0) return false;
  VirtualFile* bootFile = kind == kComponentBiosImage ? nullptr
                                                      : set.firstFileOfKind(kComponentBootCode);
  // Taken before the patch runs, because the patch functions clear pendingPatch themselves.
  const bool again = file.info.pendingPatch == 0;
  if (!patchAsKind(set, file, kind, places, count)) {
    // A failed second patch has dropped the first one's bytes: the loader
    // and its boot code await a patch again, so nothing reports them ready.
    if (again) {
      file.info.pendingPatch = kind;
      if (bootFile && bootFile->patchedKind == kind) bootFile->info.pendingPatch = kind;
    }
    return false;
  }
  file.patchedKind = kind;
  // The places are kept because verifyPatchedLoaderFile gets none from its caller and reads the
  // volume at these.
  file.patchedPlaces.clear();
  return file.patchedPlaces.insert(places, 0, count);
}

bool verifyPatchedLoaderFile(CZComponentVirtualFilesImp& set, VirtualFile& file,
                             CZSimpleDiskIO* reader) {
  // A pending file has no finished patch to compare, so it fails before anything is read.
  if (!reader || file.info.pendingPatch != 0) return false;
  if (file.patchedKind == kComponentExtentLoader && !verifyExtentLists(set, reader)) return false;
  return placesHoldTheFile(set, file, reader);
}

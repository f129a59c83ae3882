// The image-builder interface shared by the ISO 9660, FAT and cpio builders.
//
// A caller adds one entry per file, builds, and then walks the layout as a
// sequence of extents: runs of blocks that are zero, bytes the builder holds,
// or the contents of one of the caller's files (named by the entry's index).
// Builders keep no file contents of their own beyond what addEntry copied.
#pragma once

#include <stdint.h>

#include "base/dynarray.h"
#include "base/refcount.h"

// One code space for file-system types, shared by builders and recognizers.
// The logical block of ISO 9660 media, which is also the sector of a CD or
// DVD and the unit every ISO image offset is counted in.
inline constexpr uint32_t kIsoSectorSize = 2048;
// The sector of the FAT volumes this program builds (boot sector, FAT,
// directory regions and the FAT32 backup copy are counted in it).
inline constexpr uint32_t kFatSectorSize = 512;

enum SimpleFsType : uint32_t {
  kFsNone = 0,
  kFsNtfs = 0x10,
  kFsRefs = 0x18,
  kFsFat12 = 0x20,
  kFsFat16 = 0x21,
  kFsFat32 = 0x22,
  kFsExFat = 0x23,
  kFsExt2 = 0x30,
  kFsExt3 = 0x31,
  kFsExt4 = 0x32,
  kFsUfs1 = 0x40,
  kFsUfs2 = 0x41,
  kFsXfs = 0x44,
  kFsHfs = 0x50,
  kFsHfsPlus = 0x51,
  kFsIso9660 = 0x60,
  kFsCpio = 0x70,
};

// True for exactly FAT12, FAT16 and FAT32.
bool isFatFsType(uint32_t type);

// Selectors of CZSimpleFsBuilder::getGeometry.
enum SimpleFsGeometry : uint32_t {
  kGeometryBlockSize = 1,      // block size in bytes
  kGeometryMetadataSize = 2,   // metadata size in bytes
  kGeometryBlockOrigin = 3,    // byte offset of block 0, where start blocks count from
  kGeometryStreamOffset = 4,   // byte offset at which the image stream begins
  kGeometryUsedSize = 32,      // used size in bytes
  kGeometryTotalSize = 33,     // total size in bytes
};

// Kinds of a SimpleFsEntry. In an entry table every record is a file; in a
// layout the kind says where an extent's bytes come from.
enum SimpleFsEntryKind : uint32_t {
  kExtentZero = 1,   // zero fill
  kExtentBytes = 2,  // bytes held by the builder (data, dataLength)
  kExtentFile = 3,   // an entry of the table; the caller supplies its contents
};

// Attribute bits of an entry.
enum SimpleFsAttribute : uint32_t {
  kAttrDirectory = 0x1,
  kAttrReadOnly = 0x80,
  kAttrHidden = 0x100,
  kAttrSystem = 0x200,
  kAttrArchive = 0x400,
  kAttrBootImage = 0x10000000,  // El Torito boot image found in an imported ISO
};

// A UTF-16 path inside an image: at most 255 units and a NUL. Both '/' and
// '\' separate components. The lengths are counted on demand; -1 means not yet.
struct SimpleFsPath {
  static const int32_t kMaxUnits = 255;

  wchar_t text[kMaxUnits + 1];
  int32_t pathLength;  // units of the whole path
  int32_t nameLength;  // units of the last component

  // An empty path whose lengths are not yet counted.
  void clear();
  // Copies at most 255 units of text (null gives the empty path) and counts.
  void assign(const wchar_t* source);
  void assign(const wchar_t* source, int32_t length);

  // Counts the path length when it is unknown, then the name length unless it
  // already lies within the path.
  void computeLengths();

  // The path without its last component; the empty path for a top-level
  // name. False when the lengths are not valid.
  bool getParent(SimpleFsPath& parent) const;

  // The last component (not terminated; nameLength units).
  const wchar_t* name() const { return text + (pathLength - nameLength); }

  // Whether newPath's last component sorts before this path's last component.
  // With useCode both names are compared as 8-bit text made with code, each
  // byte upper-cased (ASCII); without it, as UTF-16 units. Shorter names count
  // as padded with spaces; equal names give false.
  bool nameSortsBefore(const SimpleFsPath& newPath, bool useCode, uint32_t code) const;
};

// One file of a builder's entry table, or one extent of a built layout.
struct SimpleFsEntry {
  uint32_t kind;
  SimpleFsPath path;
  uint32_t startBlock;  // in the builder's block size
  uint32_t size;        // bytes
  uint32_t timeLow;     // FILETIME; 0 = the builder's creation time
  uint32_t timeHigh;
  uint32_t attributes;
  // Entry table: the entry's own heap copy. Layout: a pointer into a buffer of
  // the builder, or for file extents nothing.
  uint8_t* data;
  uint32_t dataLength;
  uint8_t fixedPlacement;  // 1: startBlock was given by the caller and stays

  // All zero but the path lengths, which are -1.
  void clear();
  uint64_t time() const { return (uint64_t(timeHigh) << 32) | timeLow; }
};

// Bytes for addEntry to copy.
struct SimpleFsBytes {
  const void* data;
  uint32_t length;
};

// The interface of every image builder. Reference-counted; handed around only
// inside smart_ptr holders.
//
// Calling order: addEntry (and setBootEntry for ISO) as often as needed,
// build, then getNextExtent from position 0 until it returns -1; getGeometry
// after build. addEntry after build makes the builder unbuilt again.
class CZSimpleFsBuilder : public smart_ptr_data<CZSimpleFsBuilder> {
 public:
  static const uint32_t kNone = 0xFFFFFFFFu;

  virtual ~CZSimpleFsBuilder() {}

  virtual uint32_t getEntryCount() const = 0;
  // Copies entry index into out; false when the index is not below the count.
  virtual bool getEntry(uint32_t index, SimpleFsEntry& out) const = 0;
  // Adds (or, with a replace index, overwrites) one file entry and returns its
  // index; -1 when the data copy cannot be allocated or the replace index names
  // no file. A failed call leaves the table unchanged. fixedStart = kNone lets
  // the builder place the file.
  virtual int32_t addEntry(const wchar_t* name, uint32_t size, uint32_t timeLow,
                           uint32_t timeHigh, uint32_t attributes,
                           const SimpleFsBytes* bytes, uint32_t fixedStart,
                           uint32_t replaceIndex) = 0;
  // Marks an entry as a boot image; only the ISO builder accepts.
  virtual bool setBootEntry(uint32_t index, uint32_t bootType) = 0;
  virtual uint32_t getFsType() const = 0;
  // 0 for a selector the builder does not know.
  virtual uint64_t getGeometry(uint32_t selector) const = 0;
  virtual void reset() = 0;
  virtual bool build() = 0;
  // Copies the extent at position (0 for the first) into out and returns the
  // position of the next one; -1 when the layout ended; -2 when not built or
  // position is beyond the end.
  virtual int64_t getNextExtent(uint64_t position, SimpleFsEntry& out) = 0;
};

// Entry table, layout table and file placement shared by the builders.
class CZSimpleFsBuilderStd : public CZSimpleFsBuilder {
 public:
  CZSimpleFsBuilderStd();
  ~CZSimpleFsBuilderStd() override;

  uint32_t getEntryCount() const override;
  bool getEntry(uint32_t index, SimpleFsEntry& out) const override;
  int32_t addEntry(const wchar_t* name, uint32_t size, uint32_t timeLow, uint32_t timeHigh,
                   uint32_t attributes, const SimpleFsBytes* bytes, uint32_t fixedStart,
                   uint32_t replaceIndex) override;
  bool setBootEntry(uint32_t, uint32_t) override { return false; }
  void reset() override;

  // The entry table, for the builder's own passes.
  const CADynArray<SimpleFsEntry>& entries() const { return entries_; }

 protected:
  // Cursor 0; every movable file entry gets start block 0.
  void clearPlacement();
  // Places the movable file entries in table order from firstBlock, each
  // start rounded up so that start - alignmentOrigin is a multiple of
  // alignment (when above 1); a file takes ceil(size / block size) blocks, so
  // an empty one shares its start block. With skipUnnamed, entries whose
  // last path component is empty (isUnnamed) take no block and keep start
  // block 0: a builder with no way to show them passes it.
  void placeFiles(uint32_t firstBlock, uint32_t alignment, uint32_t alignmentOrigin = 0,
                  bool skipUnnamed = false);
  // A file entry whose name is empty: no directory can list it.
  static bool isUnnamed(const SimpleFsEntry& entry) { return entry.path.nameLength <= 0; }

  bool built_;
  // The next free block while placing; after build each builder's own
  // meaning (ISO: end sector, FAT: first cluster after the files, cpio: the
  // archive length in 4-byte units).
  uint32_t cursor_;
  CADynArray<SimpleFsEntry> entries_;
  CADynArray<SimpleFsEntry> layout_;
};

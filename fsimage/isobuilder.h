// ISO 9660 image builder with an optional Joliet tree, Rock Ridge names and
// attributes in the primary tree and El Torito boot entries for a BIOS and an
// EFI image. Every metadata sector (system area, descriptors, directories, path
// tables, boot catalog) is built into one buffer; file data is placed after it
// and never passes through the builder.
#pragma once

#include <stdint.h>

#include "base/dynarray.h"
#include "base/refcount.h"
#include "fsimage/builder.h"
#include "fsimage/fstree.h"
#include "fsimage/isocodec.h"

// Options of the ISO builder (the options word of createSimpleIsoBuilder).
enum IsoBuilderOption : uint32_t {
  kIsoBuildJoliet = 0x01,      // a Joliet tree beside the primary one
  kIsoBuildShortNames = 0x02,  // 8.3 primary names instead of up to 30 characters
  kIsoBuildVersions = 0x08,    // file identifiers end in ";1"
  kIsoBuildRockRidge = 0x10,   // Rock Ridge entries in the primary tree
};

//
// Names. Each tree records its own form of a child's name: the primary
// tree upper-case d-character identifiers (8.3 or up to 30 characters), the
// Joliet tree the name with the characters Joliet forbids replaced by '_'
// and cut to 64 units, Rock Ridge the name in UTF-8, cut to 255 bytes (cuts
// keep a file's extension and never split a surrogate pair). Where that form
// makes two children of one directory equal as the tree's readers compare
// them (Joliet ignoring case, the others exactly), one of them gets a
// numeric tail before its extension: a child whose name the tree changed
// anyway, when there is one. Two children whose given names are already
// equal (a file and a folder of one name too), or, with Joliet, equal
// ignoring case, would be one name to every reader of that tree, whatever
// the tails: build refuses them.

// setBootEntry type that makes an entry the EFI image; any other type makes it
// the BIOS image with that emulation type (0 none, 1-3 floppy emulation).
inline constexpr uint32_t kIsoBootEfi = 5;

// A {location, size} pair filled once and verified afterwards: the second
// layout pass must land every extent where the first one did.
struct IsoExtentPair {
  uint32_t location;
  uint32_t size;

  void clear() { location = size = 0; }
  // Stores {location, size} when empty and size is not 0; when filled, true
  // only if location matches and a non-zero size matches too.
  bool store(uint32_t newLocation, uint32_t newSize);
};

// One child of a directory with the names its record carries: the
// identifier (without the ";1" suffix; 8-bit identifiers hold one byte a
// unit) and, in the primary tree with Rock Ridge, the NM name, whose UTF-8
// form takes at most 255 bytes.
struct IsoChildName {
  FsTreeChildRef ref;
  uint16_t length;
  wchar_t units[70];
  uint16_t rockRidgeLength;
  wchar_t rockRidge[kIsoRockRidgeNameBytes];
};

// Where a node's children lie in the name table.
struct IsoNameRange {
  uint32_t first;
  uint32_t count;
};

class CZSimpleIsoBuilder : public CZSimpleFsBuilderStd {
 public:
  CZSimpleIsoBuilder(const wchar_t* volumeId, const wchar_t* applicationId,
                     uint32_t sessionStart, uint32_t minimumSectors, uint32_t options);
  ~CZSimpleIsoBuilder() override;

  bool setBootEntry(uint32_t index, uint32_t bootType) override;
  uint32_t getFsType() const override { return kFsIso9660; }
  uint64_t getGeometry(uint32_t selector) const override;
  void reset() override;
  bool build() override;
  int64_t getNextExtent(uint64_t position, SimpleFsEntry& out) override;

 private:
  enum { kPrimary = 0, kJoliet = 1 };

  bool prepareNames(int tree);
  bool deriveName(int tree, FsTreeChildRef ref, IsoChildName& name, bool& unchanged) const;
  bool makeNamesUnique(int tree, uint32_t first, IsoChildName& name) const;
  bool layOut();
  uint32_t metadataEndSector() const;
  bool padMetadata();
  bool appendZeros(uint32_t count);
  bool appendBytes(const uint8_t* bytes, uint32_t count);
  // A zeroed sector with a descriptor's type, "CD001" and version 1.
  static void startDescriptor(uint8_t* sector, uint8_t type);
  bool appendVolumeDescriptor(int tree);
  bool appendBootRecord();
  bool appendTerminator();
  bool writeTree(int tree);
  bool writeDirectory(int tree, int32_t nodeIndex);
  bool appendRecord(uint32_t location, uint32_t size, bool directory, uint64_t time,
                    const uint8_t* identifier, uint32_t identifierLength,
                    const uint8_t* systemUse, uint32_t systemUseLength);
  uint32_t recordIdentifier(int tree, const IsoChildName& name, uint8_t* out) const;
  bool writePathTables(int tree);
  bool appendBootCatalog();
  FsTree& tree(int which) { return which == kPrimary ? primary_ : joliet_; }
  const FsTree& tree(int which) const { return which == kPrimary ? primary_ : joliet_; }
  bool hasBoot() const { return biosIndex_ >= 0 || efiIndex_ >= 0; }

  uint32_t options_;
  uint32_t sessionStart_;
  uint32_t minimumSectors_;
  wchar_t volumeId_[256];
  wchar_t applicationId_[256];
  FsTree primary_;
  FsTree joliet_;
  int32_t biosIndex_;
  uint8_t biosEmulation_;
  int32_t efiIndex_;
  uint64_t creationTime_;
  CADynArray<uint8_t> metadata_;
  IsoExtentPair bootCatalog_;
  IsoExtentPair pathTableL_[2];
  IsoExtentPair pathTableM_[2];
  CADynArray<IsoChildName> names_[2];
  CADynArray<IsoNameRange> ranges_[2];
};

// Creates an ISO builder (reference count 1, reset) in out. reserved is
// passed as 0. Null identifiers are empty. False when memory runs out.
bool createSimpleIsoBuilder(smart_ptr<CZSimpleFsBuilder>& out, uint32_t reserved,
                            const wchar_t* volumeId, const wchar_t* applicationId,
                            uint32_t sessionStart, uint32_t minimumSectors, uint32_t options);

// Import of an existing ISO 9660 image's directory tree: the first bytes of
// the image become a flat list of SimpleFsEntry records, one per file and
// directory, plus one per El Torito boot image.
//
// Only the given bytes are read; every offset is checked against them, so a
// damaged or hostile image can make the import fail but never read outside
// the buffer. Names that could leave the medium's root ('/', '\', "..",
// control characters) fail the record that carries them.
#pragma once

#include <stdint.h>

#include "base/dynarray.h"
#include "fsimage/builder.h"

// Which tree importIsoImage reads.
enum IsoImportFlags : uint32_t {
  kImportJoliet = 0x01,   // the Joliet tree when the image has one
  kImportPrimary = 0x02,  // else the primary tree, with Rock Ridge names when present
};

// Records made (SimpleFsEntry):
//   kind        kExtentBytes when the whole extent lies within the buffer,
//               else kExtentFile
//   path        parent path, '/', name (no leading '/'); empty for boot images
//   startBlock  extent location in 2048-byte sectors
//   size        data length in bytes; boot images: sector count x 512
//   time        the record's date, 0 when not valid; boot images 0
//   attributes  kAttrDirectory for directories; boot images kAttrBootImage
//   data        kExtentBytes only: a pointer into the caller's buffer (not
//               owned) and dataLength = size
//
// importIsoImage empties out first. Every failure returns false and keeps
// the records added before it.
bool importIsoImage(const uint8_t* buffer, uint64_t length, CADynArray<SimpleFsEntry>& out,
                    uint32_t flags);

// Walks one directory (record: its directory record inside buffer) and
// appends its entries, recursing into subdirectories. parentPath is the
// directory's own path (empty for the root). visited holds the directory
// locations already walked, so a loop ends the walk that meets it.
// rockRidge is set once the root's "SP" entry is seen (primary tree only).
bool importIsoDirectory(const uint8_t* buffer, uint64_t length, CADynArray<SimpleFsEntry>& out,
                        const SimpleFsPath& parentPath, const uint8_t* record, bool joliet,
                        CADynArray<uint32_t>& visited, bool& rockRidge);

// Appends one record per boot image of the El Torito catalog at
// catalogSector.
bool importBootCatalog(const uint8_t* buffer, uint64_t length, CADynArray<SimpleFsEntry>& out,
                       uint32_t catalogSector);

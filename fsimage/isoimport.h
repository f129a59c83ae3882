// Import of an existing ISO 9660 image's directory tree: the first bytes of
// the image become a flat list of SimpleFsEntry records, one per file and
// directory, plus one per El Torito boot image.
//
// Only the given bytes are read; every offset is computed in 64 bits and
// checked against them, so a damaged or hostile image can make the import
// fail but never read outside the buffer. A record whose name could leave the
// medium's root ('/', '\', "..", NUL or other control characters), or would
// name something else when written through Win32 (a ':', which names a
// stream, or a DOS device name such as "CON", "nul.txt" or "Com1", which
// opens the device), is refused like any other bad record: the walk of its
// directory fails (the whole import when it is the root), and the entries
// read before it stay. A record whose path would pass 255 units is passed
// over, never cut.
//
// Rock Ridge names are UTF-8 (as Linux writers record them); their NM
// entries are joined while CONTINUE is set and followed into SUSP
// continuation areas (CE) within the buffer. A name that is not UTF-8 counts
// as absent: the record keeps its identifier.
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
// importIsoImage empties out first; it needs more than 0x87FF bytes (the
// system area and one descriptor). Every failure returns false and keeps the
// records added before it. A damaged boot catalog costs only the boot-image
// records.
bool importIsoImage(const uint8_t* buffer, uint64_t length, CADynArray<SimpleFsEntry>& out,
                    uint32_t flags);

// Walks one directory (record: its directory record inside buffer) and
// appends its entries, recursing into subdirectories. parentPath is the
// directory's own path (empty for the root). A zero length byte ends the
// records of its sector only; the directory goes on in the next sector.
// visited holds the directory locations already walked, so a loop ends the
// walk that meets it. rockRidge is set once an "SP" entry opens the system use
// area of a "." or ".." record (primary tree only); NM names are used from then
// on.
// A failing subdirectory ends its own walk only. The depth is bounded by the
// 255-unit path: at most 128 levels.
bool importIsoDirectory(const uint8_t* buffer, uint64_t length, CADynArray<SimpleFsEntry>& out,
                        const SimpleFsPath& parentPath, const uint8_t* record, bool joliet,
                        CADynArray<uint32_t>& visited, bool& rockRidge);

// Appends one record per boot image of the El Torito catalog at
// catalogSector (its low 24 bits): the default entry, then the entries of
// each section header (0x90 more follow, 0x91 final). False for a catalog
// outside the buffer, a validation entry that is not for x86 (platform 0) or
// lacks the 0x55 0xAA key, an entry that is not bootable (0x88) or an unknown
// header; the records added before stay. Entries that would pass the
// buffer's end end the catalog with success.
bool importBootCatalog(const uint8_t* buffer, uint64_t length, CADynArray<SimpleFsEntry>& out,
                       uint32_t catalogSector);

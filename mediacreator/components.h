// How a job's components reach image code: the data source over the
// composed list, the keys that let a file on the ISO side share the sectors
// of the same file inside the nested EFI image, and the payload resources.
#pragma once

#include <stdint.h>
#include <windows.h>

#include "base/dynarray.h"
#include "base/hashmap.h"
#include "fsimage/builder.h"
#include "fsimage/datasource.h"
#include "mediacreator/mediacomponent.h"
#include "platform/file.h"

// Where a file of the nested EFI image lies, and what it holds: sharing
// needs equal bytes, not only an equal size and base name.
struct SharedSector {
  uint32_t sector;     // 2048-byte sector of the EFI image
  uint8_t digest[32];  // SHA-256 of the file's bytes
};

// Component key (componentKey) -> where that file lies in the EFI image.
typedef CAHashMap<uint64_t, SharedSector> SharedSectorMap;

// The context of serveComponentRequest.
struct ComponentSourceState {
  CADynArray<MediaComponent>* components;
  // Byte position of the EFI boot image on the medium being built: 0 not yet
  // known, -1 sharing given up (the image moved).
  int64_t basePosition;
  int32_t openIndex;  // the component whose source file is open, -1 none
  OsFile file;
  // The Win32 error of the last source file that could not be opened or
  // read (0: none yet), so that the job can report why a stream failed.
  uint32_t lastError;

  explicit ComponentSourceState(CADynArray<MediaComponent>* list);
};

// The job's data source (the request's context pointer is a
// ComponentSourceState). Not reentrant: one open source file per state.
bool serveComponentRequest(SimpleFsDataRequest* request);

// CRC-64 over the size (4 bytes, little-endian) and the UTF-16 base name
// (after the last '\' or '/'); 0 for a null or empty base name, and a CRC of
// 0 becomes 0x20200927. length -1: the name is terminated.
uint64_t componentKey(uint32_t size, const wchar_t* name, int32_t length);

// The SHA-256 of a memory component's bytes; false for a file-backed one.
bool componentDigest(const MediaComponent& component, uint8_t digest[32]);

// Stores the entry's key with sector and the digest of its bytes; a key of 0
// is not stored. False when the map cannot take it.
bool recordSharedSector(SharedSectorMap& map, const SimpleFsEntry* entry, uint32_t sector,
                        const uint8_t digest[32]);
// Gives a plain memory component (kind 0xFFFF or below) the sector of the
// file in the map with the same key and the same bytes.
void applySharedSector(SharedSectorMap& map, MediaComponent* component);

// The bytes of resource id of type "BINARIES" in module (null: the program);
// null and size 0 when absent.
const void* findBinaryResource(HMODULE module, uint32_t id, uint32_t* size);
// A heap copy of the resource whose capacity is its size rounded up to
// multiple, the tail zero-filled; size stays the resource's own. False when
// the resource is absent or empty or memory is short (out cleared).
bool loadBinaryResource(HMODULE module, uint32_t id, ComponentBuffer* out, uint32_t multiple);

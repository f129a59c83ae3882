/*
 * Answers an image builder's questions about a job's component list: how many items there are,
 * their kind, name, size and attributes, their bytes, and where they may lie. Requests enter
 * through serveComponentRequest, whose context pointer carries the state with the list, the one
 * open source file and the base position of the EFI image. Sector sharing runs in steps:
 * recordSharedSector notes files of the EFI image, applySharedSector gives matching components
 * their sector, a position report supplies the base, and only then can a fixed position be
 * answered. The resource functions at the end supply payload bytes, in place or as padded heap
 * copies.
 */
#include "mediacreator/components.h"

#include <stdlib.h>
#include <string.h>

#include "base/crc.h"
#include "base/endian.h"
#include "base/sha.h"
#include "base/text.h"

namespace {

const uint32_t kLoaderAttributes = 0x780;  // read-only, hidden, system, archive

MediaComponent* componentAt(ComponentSourceState* state, int32_t index) {
  if (!state->components || index < 0 || uint32_t(index) >= state->components->getCount()) {
    return nullptr;
  }
  return state->components->at(uint32_t(index));
}

// Copying with memcpy works at whatever alignment the caller's buffer has.
bool putUint32(SimpleFsDataRequest* request, uint32_t value) {
  if (!request->buffer || request->bufferSize < 4) return false;
  memcpy(request->buffer, &value, 4);
  return true;
}

bool putUint64(SimpleFsDataRequest* request, uint64_t value) {
  if (!request->buffer || request->bufferSize < 8) return false;
  memcpy(request->buffer, &value, 8);
  return true;
}

void closeSource(ComponentSourceState* state) {
  state->file.close();
  state->openIndex = -1;
}

bool readComponent(ComponentSourceState* state, SimpleFsDataRequest* request) {
  // Index -1 asks for the source file to be closed. It has to be handled before componentAt, which
  // turns down negative indexes.
  if (request->index == -1) {
    closeSource(state);
    return true;
  }
  MediaComponent* component = componentAt(state, request->index);
  if (!component) return false;
  // Successive reads of one component reuse the open file; a valid request for another component
  // closes it first, because the state holds a single file.
  if (state->openIndex != -1 && state->openIndex != request->index) closeSource(state);
  // A read of zero bytes succeeds without checking the offset or opening the source.
  if (request->bufferSize == 0) return true;
  if (!request->buffer) return false;
  if (component->data) {
    // Comparing against the remainder avoids a sum that could wrap, and the first test keeps the
    // subtraction from going below zero. With size 100 and offset 90, a request for 20 bytes fails
    // because only 10 remain.
    if (request->offset > component->size ||
        request->bufferSize > component->size - request->offset) {
      return false;
    }
    memcpy(request->buffer, component->data + request->offset, request->bufferSize);
    return true;
  }
  if (!component->sourcePath[0]) return false;
  if (state->openIndex != request->index) {
    if (!state->file.open(component->sourcePath, kOpenRead)) {
      // The fallback code keeps lastError nonzero after a failure even when the file object has no
      // error to give.
      state->lastError = state->file.lastError() ? state->file.lastError() : ERROR_OPEN_FAILED;
      return false;
    }
    state->openIndex = request->index;
  }
  uint64_t at = request->offset;
  // A short read is a failure. The file stays open and openIndex keeps its value, so another
  // request for this component goes straight to reading.
  if (state->file.readAt(request->buffer, request->bufferSize, &at) == request->bufferSize) {
    return true;
  }
  state->lastError = state->file.lastError() ? state->file.lastError() : ERROR_READ_FAULT;
  return false;
}

// Returns true only when the report changes the state, which moves from 0 to a position and from
// there to -1 for good. Reports of 0x10000, 0x10000 and 0x18000 return true, false and true; after
// the third, sharing is over and further reports return false.
bool reportPosition(ComponentSourceState* state, MediaComponent* component,
                    SimpleFsDataRequest* request) {
  if (component->kind != kComponentEfiImage || state->basePosition == -1) return false;
  if (!request->buffer || request->bufferSize < 8) return false;
  uint64_t position;
  memcpy(&position, request->buffer, 8);
  if (state->basePosition == 0) {
    state->basePosition = int64_t(position);
    return true;
  }
  if (uint64_t(state->basePosition) == position) return false;
  // The image moved between passes: files laid onto its old place would be
  // wrong, so sharing ends for this medium.
  state->basePosition = -1;
  return true;
}

}  // namespace

ComponentSourceState::ComponentSourceState(CADynArray<MediaComponent>* list)
    : components(list), basePosition(0), openIndex(-1), lastError(0) {}

bool serveComponentRequest(SimpleFsDataRequest* request) {
  if (!request) return false;
  ComponentSourceState* state = static_cast<ComponentSourceState*>(request->context.context);
  if (!state || !state->components) return false;
  // The count needs no valid index and a read accepts -1, so both are answered before the
  // component lookup that the other codes depend on.
  if (request->code == kRequestItemCount) {
    return putUint32(request, state->components->getCount());
  }
  if (request->code == kRequestReadBytes) return readComponent(state, request);
  MediaComponent* component = componentAt(state, request->index);
  if (!component) return false;
  switch (request->code) {
    case kRequestItemKind:
      return putUint32(request, component->kind);
    case kRequestItemName: {
      // The buffer size is in bytes and the capacity in UTF-16 units, one of which the terminator
      // needs. A name of 10 units fits in 22 bytes (capacity 11) but not in 20.
      uint32_t capacity = request->bufferSize / 2;
      size_t length = textLength(component->targetName);
      // A cut name would put the file somewhere else on the medium.
      if (!request->buffer || length >= capacity) return false;
      memcpy(request->buffer, component->targetName, (length + 1) * sizeof(wchar_t));
      return true;
    }
    case kRequestItemSize:
      return putUint64(request, component->size);
    case kRequestItemAttributes: {
      uint32_t family = componentFamily(component->kind);
      return putUint32(request, family == 0x40000u ? kLoaderAttributes : 0);
    }
    case kRequestReportPosition:
      return reportPosition(state, component, request);
    case kRequestFixedPosition:
      // Sector 0 stands for "not shared", so such a component gets no fixed position. With the
      // base at 131072 and sector 10, the answer is 131072 + 10 * 2048 = 151552.
      if (state->basePosition == 0 || state->basePosition == -1 || !component->sharedSector) {
        return false;
      }
      return putUint64(request, uint64_t(state->basePosition) +
                                    uint64_t(component->sharedSector) * kIsoSectorSize);
    default:
      return false;
  }
}

uint64_t componentKey(uint32_t size, const wchar_t* name, int32_t length) {
  if (!name) return 0;
  size_t units = length < 0 ? textLength(name) : size_t(length);
  // After the loop base is the index just past the last separator, so files of equal size and base
  // name in different folders get the same key. A name that ends in a separator leaves nothing to
  // hash and yields 0.
  size_t base = 0;
  for (size_t i = 0; i < units; ++i) {
    if (name[i] == L'\\' || name[i] == L'/') base = i + 1;
  }
  if (base >= units) return 0;
  uint8_t bytes[4];
  writeLe32(bytes, size);
  CACrc64 crc;
  crc.update(bytes, 4);
  for (size_t i = base; i < units; ++i) {
    uint8_t unit[2];
    writeLe16(unit, uint16_t(name[i]));
    crc.update(unit, 2);
  }
  uint64_t key = crc.value();
  // Callers read 0 as "no key", so a CRC that happens to be 0 must be replaced.
  return key ? key : 0x20200927ull;
}

bool componentDigest(const MediaComponent& component, uint8_t digest[32]) {
  if (!component.data) return false;
  Sha256State state;
  sha256Init(state);
  sha256Update(state, component.data, component.size);
  memcpy(digest, sha256Final(state), 32);
  return true;
}

bool recordSharedSector(SharedSectorMap& map, const SimpleFsEntry* entry, uint32_t sector,
                        const uint8_t digest[32]) {
  if (!entry || !digest) return false;
  uint64_t key = componentKey(entry->size, entry->path.text,
                              entry->path.pathLength >= 0 ? entry->path.pathLength : -1);
  // An entry without a usable base name is skipped and still counts as success, so false is left
  // for null arguments and a failed map insertion.
  if (!key) return true;
  SharedSector value;
  value.sector = sector;
  memcpy(value.digest, digest, 32);
  bool inserted;
  return map.set(key, value, false, inserted) != nullptr;
}

void applySharedSector(SharedSectorMap& map, MediaComponent* component) {
  if (!component || component->kind > 0xFFFF) return;
  uint64_t key = componentKey(component->size, component->targetName, -1);
  if (!key) return;
  const SharedSector* found = map.find(key);
  if (!found) return;
  uint8_t digest[32];
  // An equal key only suggests a match, since CRCs can collide and different files can share size
  // and name. The digest decides, and it is computed only after a key was found; file-backed
  // components have none and keep their sector unchanged.
  if (!componentDigest(*component, digest) || memcmp(digest, found->digest, 32) != 0) return;
  component->sharedSector = found->sector;
}

// The returned bytes belong to the loaded module: they must not be freed and last only while it
// stays loaded.
const void* findBinaryResource(HMODULE module, uint32_t id, uint32_t* size) {
  if (size) *size = 0;
  HRSRC resource = FindResourceA(module, MAKEINTRESOURCEA(id), "BINARIES");
  if (!resource) return nullptr;
  HGLOBAL loaded = LoadResource(module, resource);
  DWORD length = SizeofResource(module, resource);
  const void* bytes = loaded ? LockResource(loaded) : nullptr;
  if (!bytes || !length) return nullptr;
  if (size) *size = length;
  return bytes;
}

bool loadBinaryResource(HMODULE module, uint32_t id, ComponentBuffer* out, uint32_t multiple) {
  if (!out) return false;
  out->clear();
  uint32_t size = 0;
  const void* bytes = findBinaryResource(module, id, &size);
  if (!bytes || !size) return false;
  uint64_t capacity = size;
  // A size of 5000 with multiple 2048 gives 7047 / 2048 * 2048 = 6144. The sum is done in 64 bits
  // so that it cannot wrap near 4 GiB, and a multiple of 0 skips the division.
  if (multiple > 1) capacity = (capacity + multiple - 1) / multiple * multiple;
  if (capacity > 0xFFFFFFFFull) return false;
  uint8_t* block = static_cast<uint8_t*>(malloc(size_t(capacity)));
  if (!block) return false;
  memcpy(block, bytes, size);
  memset(block + size, 0, size_t(capacity) - size);
  out->data = block;
  out->size = size;
  out->capacity = uint32_t(capacity);
  return true;
}

// The data-source protocol: how image code obtains the files of a medium.
//
// Image code owns no file contents. One callback, supplied by whoever composes
// the medium, answers requests about numbered items: how many there are, what
// kind each is, its name, size, time, attributes, fixed position and bytes;
// it is also told where each item landed. Every request carries a copy of the
// caller's context record, so one callback can serve several callers.
#pragma once

#include <stdint.h>

// Who is asking (SimpleFsDataContext::origin).
enum SimpleFsDataOrigin : uint32_t {
  kOriginComponentsWriter = 1,
  kOriginBuilderIo = 2,
};

// Copied into every request.
struct SimpleFsDataContext {
  uint32_t origin;       // SimpleFsDataOrigin
  uint32_t fsType;       // SimpleFsType of the target, 0 when unknown
  uint32_t callerValue;
  void* context;         // the callback's own context pointer
  uint32_t secondValue;
};

// Request codes. The buffer of each request receives the answer.
enum SimpleFsRequestCode : uint32_t {
  kRequestItemCount = 1,        // uint32; index -1
  kRequestItemKind = 2,         // uint32 ComponentKind
  kRequestItemName = 16,        // UTF-16 with terminator; bufferSize in bytes
  kRequestItemSize = 17,        // uint64 bytes
  kRequestItemTime = 18,        // uint64 FILETIME ticks
  kRequestItemAttributes = 19,  // uint32 SimpleFsAttribute bits
  // The buffer holds the item's uint64 byte position on the medium; answering
  // true means the source's stored value changed.
  kRequestReportPosition = 24,
  kRequestFixedPosition = 25,   // uint64 byte position the item must lie at
  // bufferSize bytes of the item at offset; true only when all were read.
  // Index -1 with no buffer closes whatever the source holds open.
  kRequestReadBytes = 32,
};

// One call of the callback.
struct SimpleFsDataRequest {
  SimpleFsDataContext context;
  uint32_t code;        // SimpleFsRequestCode
  void* buffer;
  uint32_t bufferSize;  // bytes
  int32_t index;        // item index, -1 when the request is about no item
  uint64_t offset;      // read requests only
};

// Returns true when it answered (the answer is in the request's buffer).
// Callers may hold locks while calling: a source must not call back into the
// object that asks.
typedef bool (*SimpleFsDataSource)(SimpleFsDataRequest* request);

// What an item is. The high 16 bits are the family; for El Torito images the
// low 16 bits are the boot-entry type.
enum ComponentKind : uint32_t {
  kComponentPlain = 0,
  // Boot code for the volume's first sector; never placed as a file.
  kComponentBootCode = 0x10000,
  kComponentElTorito = 0x20000,  // | boot-entry type
  kComponentEfiImage = 0x20005,
  // BIOS no-emulation boot image; exactly 0x30000 carries an isolinux
  // boot-info table.
  kComponentBiosImage = 0x30000,
  // SYSLINUX loader: a 512-byte boot sector followed by the loader file.
  kComponentSyslinuxClassic = 0x40003,
  // SYSLINUX loader: a 1024-byte head (boot sector first), then the loader.
  kComponentSyslinuxExtended = 0x40006,
  // Loader with sector-extent lists; its boot sector and first stage come
  // from the item of kind kComponentExtentLoaderStage.
  kComponentExtentLoader = 0x50000,
  // Never shown as a file.
  kComponentExtentLoaderStage = 0x60000,
};

// The family of a kind: its high 16 bits, as a kind value (0x20005 -> 0x20000).
inline uint32_t componentFamily(uint32_t kind) { return kind & 0xFFFF0000u; }

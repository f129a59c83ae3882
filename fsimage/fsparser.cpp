/*
 * Finds out which file system a volume holds by offering its first 4096 bytes to one recognizer
 * after another, and gives the recognizers shared helpers for reading volume bytes and copying
 * labels. The probe reads the bytes once and passes the same buffer to each factory, so the order
 * of the factory table settles which one gets a volume that several would accept.
 */
#include "fsimage/fsparser.h"

#include <string.h>

#include "fsimage/extparser.h"
#include "fsimage/fatparser.h"
#include "fsimage/hfsparser.h"
#include "fsimage/isoparser.h"
#include "fsimage/ntfsparser.h"
#include "fsimage/refsparser.h"
#include "fsimage/ufsparser.h"
#include "fsimage/xfsparser.h"

namespace {

// The first recognizer that accepts wins. NTFS comes before FAT because
// its boot sector carries a FAT-like parameter block; ISO 9660 comes last
// because hybrid images put another file system's sectors before its
// descriptor at 0x8000.
const SimpleFsParserFactory kFactories[] = {
    createNtfsParser, createReFSParser, createFatParser, createHfsParser,
    createExt2Parser, createUFSParser,  createXFSParser, createIso9660Parser,
};

const uint32_t kTypeList[] = {
    kFsNtfs, kFsFat12, kFsFat16, kFsFat32, kFsExFat, kFsHfs, kFsHfsPlus,
    kFsExt2, kFsExt3,  kFsExt4,  kFsUfs1,  kFsUfs2,  kFsIso9660,
};

}  // namespace

CZSimpleFsParser* probeSimpleFsParser(CZSimpleDiskIO* io, bool* firstBytesRead,
                                      AlignedBuffer* holder) {
  if (firstBytesRead) *firstBytesRead = false;
  if (!io) return nullptr;
  AlignedBuffer local;
  AlignedBuffer& bytes = holder ? *holder : local;
  if (!bytes.allocate(kFsProbeBytes, 4096)) return nullptr;
  uint32_t error = 0;
  if (io->readBytes(bytes.data, 0, kFsProbeBytes, &error) != kFsProbeBytes) return nullptr;
  // Set only after a full read, so a caller can tell an unreadable volume from one that nothing
  // recognised.
  if (firstBytesRead) *firstBytesRead = true;
  for (SimpleFsParserFactory factory : kFactories) {
    CZSimpleFsParser* parser = factory(io, bytes.data, kFsProbeBytes);
    if (!parser) continue;
    if (parser->getFsType() != kFsNone) return parser;
    // A recognizer that refused is still a heap object, so it is freed before the next one is
    // tried.
    delete parser;
  }
  return nullptr;
}

const uint8_t* volumeBytesAt(CZSimpleDiskIO* io, const uint8_t* bytes, uint32_t length,
                             uint64_t offset, uint32_t size, AlignedBuffer& read) {
  // Testing offset first keeps length - offset from wrapping. With 4096 bytes given, 512 at offset
  // 4000 do not fit in the remaining 96, so the whole range is read through io.
  if (bytes && offset <= length && length - offset >= size) return bytes + offset;
  if (!io || !read.allocate(size, 4096)) return nullptr;
  uint32_t error = 0;
  if (io->readBytes(read.data, offset, size, &error) != size) return nullptr;
  // This pointer lasts only as long as read keeps its buffer.
  return read.data;
}

bool copyLabelField(const uint8_t* field, uint32_t fieldBytes, char* buffer, uint32_t capacity) {
  if (!buffer || capacity == 0) return false;
  uint32_t length = 0;
  while (length < fieldBytes && field[length] != 0) ++length;
  if (length > capacity - 1) length = capacity - 1;
  memcpy(buffer, field, length);
  buffer[length] = '\0';
  return true;
}

const uint32_t* fsTypeList(uint32_t* count) {
  if (count) *count = sizeof(kTypeList) / sizeof(kTypeList[0]);
  return kTypeList;
}

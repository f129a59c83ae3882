#include "fsimage/fsparser.h"

#include "fsimage/fatparser.h"
#include "fsimage/isoparser.h"

namespace {

// The probe's order: NTFS, ReFS, FAT/exFAT, HFS+, Ext, UFS, XFS, ISO 9660;
// the first recognizer that accepts wins. Only the recognizers the program
// has so far stand here; the others take their places in this order when
// they come.
const SimpleFsParserFactory kFactories[] = {
    createFatParser,
    createIso9660Parser,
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
  if (firstBytesRead) *firstBytesRead = true;
  for (SimpleFsParserFactory factory : kFactories) {
    CZSimpleFsParser* parser = factory(io, bytes.data, kFsProbeBytes);
    if (!parser) continue;
    if (parser->getFsType() != kFsNone) return parser;
    delete parser;
  }
  return nullptr;
}

const uint32_t* fsTypeList(uint32_t* count) {
  if (count) *count = sizeof(kTypeList) / sizeof(kTypeList[0]);
  return kTypeList;
}

// The ISO 9660 recognizer: a primary volume descriptor at byte 0x8000 and its
// volume identifier as the label. It never writes.
#pragma once

#include <stdint.h>

#include "fsimage/fsparser.h"
#include "platform/sectorio.h"

class CZSimpleIso9660Parser : public CZSimpleFsParser {
 public:
  // Takes the descriptor sector from bytes when they reach past 0x87FF,
  // otherwise reads it through io (a short read refuses). Keeps io (not
  // owned).
  CZSimpleIso9660Parser(CZSimpleDiskIO* io, const uint8_t* bytes, uint32_t length);

  uint32_t getFsType() override { return recognised_ ? kFsIso9660 : kFsNone; }
  uint32_t getClusterSize() override { return 2048; }
  uint64_t getDataOffset() override { return 0; }
  uint32_t getUnitSize() override { return 512; }
  // The tidied volume identifier; false when it is empty or the volume was
  // not recognised.
  bool getLabel(char* buffer, uint32_t capacity) override;
  bool setLabel(const char*) override { return false; }
  int32_t findRootFileChain(const uint8_t*, uint32_t*, uint32_t) override { return -1; }

 private:
  CZSimpleDiskIO* io_;
  bool recognised_ = false;
  // At most 32 bytes and a NUL.
  char label_[33] = {};
};

// The volume identifier's 32 bytes as a label: leading blanks dropped, each
// run of blanks and tabs cut to its first character, a trailing blank or tab
// removed. Writes at most 33 bytes (NUL included) to out; returns the length.
uint32_t tidyIsoVolumeIdentifier(const uint8_t* identifier, char* out);

// The ISO 9660 factory of the probe.
CZSimpleFsParser* createIso9660Parser(CZSimpleDiskIO* io, const uint8_t* bytes,
                                      uint32_t length);

// Test helper: a disc writer that does nothing but keep the progress model,
// on a clock the test sets.
#pragma once

#include <stdint.h>

#include "mediacreator/cdwriter.h"

class ClockedWriter : public CZCdInternalWriter {
 public:
  uint32_t clock = 0;

  bool getMediaInfo(DiscMediaInfo&) override { return false; }
  bool loadMedia(bool) override { return false; }
  bool ejectMedia(bool) override { return false; }
  bool blankMedia() override { return false; }
  uint32_t estimateWrite(const DiscWriteRequest&) override { return 0; }
  bool beginWrite(const DiscWriteRequest&) override { return false; }
  bool writeData(const void*, uint32_t) override { return false; }
  bool finishWrite(uint32_t) override { return false; }
  uint32_t getToolOutputLength() override { return 0; }
  bool getToolOutput(char*, uint32_t) override { return false; }
  uint8_t getScsiBus() override { return 0; }
  uint8_t getScsiTarget() override { return 0; }
  uint8_t getScsiLun() override { return 0; }
  void detectTools() override {}
  void destroy() override {}

  // Public for the tests, as the virtual writer reaches it.
  using CZCdInternalWriter::estimatedDuration;

 protected:
  uint32_t now() override { return clock; }
};

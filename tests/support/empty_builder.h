// Test helper: a builder with no entries whose layout a test scripts. A fake
// derives from it and overrides the type, the geometry and the extent walk
// it needs; everything else answers as an empty, built builder.
#pragma once

#include <stdint.h>

#include "fsimage/builder.h"

class EmptyTableBuilder : public CZSimpleFsBuilder {
 public:
  uint32_t getEntryCount() const override { return 0; }
  bool getEntry(uint32_t, SimpleFsEntry&) const override { return false; }
  int32_t addEntry(const wchar_t*, uint32_t, uint32_t, uint32_t, uint32_t, const SimpleFsBytes*,
                   uint32_t, uint32_t) override {
    return -1;
  }
  bool setBootEntry(uint32_t, uint32_t) override { return false; }
  void reset() override {}
  bool build() override { return true; }
  int64_t getNextExtent(uint64_t, SimpleFsEntry&) override { return -1; }
};

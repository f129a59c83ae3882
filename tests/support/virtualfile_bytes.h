// Test helper for virtual-file sets: a whole file read back as a string.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "fsimage/virtualfiles.h"

// The whole file at index as mask selects its bytes; "<no file>" or
// "<read failed>" when the set refuses.
inline std::string readAll(CZComponentVirtualFiles& set, uint32_t index,
                           uint32_t mask = kMaskEverything) {
  VirtualFileInfo info;
  if (!set.getFileInfo(index, info)) return "<no file>";
  std::string bytes(size_t(info.size), '\0');
  if (!set.readFile(index, bytes.data(), 0, uint32_t(info.size), mask)) return "<read failed>";
  return bytes;
}

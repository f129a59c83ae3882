// Test helpers for virtual-file sets: bytes that differ at every offset, and
// a whole file read back as a string.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "fsimage/virtualfiles.h"

// Bytes that differ at every offset and between seeds.
inline std::string pattern(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  uint32_t x = 0x9E3779B9u * (seed + 1);
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = char(x >> 24);
  }
  return bytes;
}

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

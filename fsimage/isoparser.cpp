/*
 * Validates a volume once, at construction, and caches its tidied label, so later label queries
 * read neither the disk nor the caller's bytes. The factory builds the parser, the constructor
 * fills recognised_ and label_, and getLabel copies from them.
 */
#include "fsimage/isoparser.h"

#include <string.h>

#include <new>

namespace {

const uint64_t kDescriptorOffset = 0x8000;
const uint32_t kDescriptorBytes = 2048;
const uint32_t kIdentifierOffset = 40;
const uint32_t kIdentifierBytes = 32;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

uint32_t tidyIsoVolumeIdentifier(const uint8_t* identifier, char* out) {
  uint32_t length = 0;
  uint32_t i = 0;
  while (i < kIdentifierBytes && isBlank(char(identifier[i]))) ++i;
  for (; i < kIdentifierBytes; ++i) {
    const char c = char(identifier[i]);
    // Tests the last byte kept, not the last one read, so "A", space, tab, "B" becomes "A B" with
    // length 3.
    if (isBlank(c) && length > 0 && isBlank(out[length - 1])) continue;
    out[length++] = c;
  }
  if (length > 0 && isBlank(out[length - 1])) --length;
  out[length] = '\0';
  return length;
}

CZSimpleIso9660Parser::CZSimpleIso9660Parser(CZSimpleDiskIO* io, const uint8_t* bytes,
                                             uint32_t length)
    : io_(io) {
  const uint8_t* descriptor = nullptr;
  // Declared outside the branch because descriptor may point into it until the label is extracted.
  AlignedBuffer read;
  if (bytes && length > kDescriptorOffset + kDescriptorBytes - 1) {
    descriptor = bytes + kDescriptorOffset;
  } else {
    if (!io_ || !read.allocate(kDescriptorBytes, 4096)) return;
    uint32_t error = 0;
    if (io_->readBytes(read.data, kDescriptorOffset, kDescriptorBytes, &error) !=
        kDescriptorBytes) {
      return;
    }
    descriptor = read.data;
  }
  if (descriptor[0] != 1 || memcmp(descriptor + 1, "CD001", 5) != 0) return;
  recognised_ = true;
  tidyIsoVolumeIdentifier(descriptor + kIdentifierOffset, label_);
}

bool CZSimpleIso9660Parser::getLabel(char* buffer, uint32_t capacity) {
  if (!recognised_ || !buffer || capacity == 0 || label_[0] == '\0') return false;
  size_t length = strlen(label_);
  // A long label is cut and still succeeds: capacity 5 keeps four bytes plus the NUL.
  if (length > capacity - 1) length = capacity - 1;
  memcpy(buffer, label_, length);
  buffer[length] = '\0';
  return true;
}

CZSimpleFsParser* createIso9660Parser(CZSimpleDiskIO* io, const uint8_t* bytes,
                                      uint32_t length) {
  // Null means allocation failed; an unrecognised volume still yields an object, reporting
  // kFsNone.
  return new (std::nothrow) CZSimpleIso9660Parser(io, bytes, length);
}

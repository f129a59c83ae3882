/*
 * Reads the protector kinds out of a BitLocker metadata block and, independently of that, checks
 * the form of a recovery password. The block reader checks signature, version and sizes before it
 * hands the entries to the walker. The walker calls itself for entries nested in a volume master
 * key and merges the bits of the levels.
 */
#include "fsimage/bitlockermetadata.h"

#include <string.h>

#include "base/endian.h"

namespace {

const uint32_t kBlockHeaderBytes = 64;
const uint32_t kMetadataHeaderBytes = 48;
const uint32_t kEntryHeaderBytes = 8;
const uint16_t kVolumeMasterKey = 8;
// A volume master key's data: identifier (16), time (8), 2 bytes, the
// protection type (2), then its nested entries.
const uint32_t kProtectionTypeAt = 26;
const uint32_t kNestedEntriesAt = 28;
const uint32_t kMaxNesting = 4;
const uint32_t kGroups = 8;

uint32_t protectorBit(uint16_t protection) {
  switch (protection) {
    case 0x0000: return kProtectorClearKey;
    case 0x0100: return kProtectorTpm;
    case 0x0200: return kProtectorStartupKey;
    case 0x0500: return kProtectorTpmAndPin;
    case 0x0800: return kProtectorRecoveryPassword;
    case 0x2000: return kProtectorPassword;
    default: return 0;
  }
}

uint32_t walkEntries(const uint8_t* entries, uint32_t length, uint32_t depth) {
  uint32_t bits = 0;
  uint32_t at = 0;
  while (length - at >= kEntryHeaderBytes) {
    const uint32_t size = readLe16(entries + at);
    // Bits found before a bad entry are kept. Because size never exceeds what is left, at cannot
    // pass length and the subtraction in the loop condition cannot wrap.
    if (size < kEntryHeaderBytes || size > length - at) break;
    const uint8_t* data = entries + at + kEntryHeaderBytes;
    const uint32_t dataBytes = size - kEntryHeaderBytes;
    if (readLe16(entries + at + 4) == kVolumeMasterKey && dataBytes >= kNestedEntriesAt) {
      bits |= protectorBit(readLe16(data + kProtectionTypeAt));
      // A key at depth 4 still adds its own bit, but its nested entries are not walked, which
      // bounds the recursion on any input.
      if (depth < kMaxNesting) {
        bits |= walkEntries(data + kNestedEntriesAt, dataBytes - kNestedEntriesAt, depth + 1);
      }
    }
    at += size;
  }
  return bits;
}

}  // namespace

uint32_t walkBitLockerEntries(const uint8_t* entries, uint32_t length) {
  if (!entries) return 0;
  return walkEntries(entries, length, 0);
}

bool readBitLockerMetadata(const uint8_t* b, uint32_t length, BitLockerMetadataInfo& info) {
  memset(&info, 0, sizeof(info));
  if (!b || length < kBlockHeaderBytes + kMetadataHeaderBytes) return false;
  if (memcmp(b, "-FVE-FS-", 8) != 0 || readLe16(b + 10) != 2) return false;
  const uint8_t* header = b + kBlockHeaderBytes;
  const uint32_t size = readLe32(header);
  if (readLe32(header + 8) != kMetadataHeaderBytes) return false;
  if (size <= kMetadataHeaderBytes || size > 0x10000) return false;
  // size counts from byte 64, so a 4096-byte buffer allows at most 4032; the length check at the
  // top keeps this subtraction from wrapping.
  if (size > length - kBlockHeaderBytes) return false;
  memcpy(info.identifier, header + 16, sizeof(info.identifier));
  info.protectors =
      walkBitLockerEntries(header + kMetadataHeaderBytes, size - kMetadataHeaderBytes);
  return true;
}

bool isRecoveryPasswordForm(const char* text) {
  if (!text) return false;
  uint32_t groups = 0;
  uint32_t digits = 0;
  uint32_t value = 0;
  // Closes the group just read; false when it is empty or out of range.
  auto closeGroup = [&]() {
    // 720885 passes as 65535 x 11, while 720896 is a multiple of 11 but gives 65536 and fails. The
    // number of digits is not checked, so 11 passes like 000011.
    if (digits == 0 || value % 11 != 0 || value / 11 > 0xFFFF) return false;
    ++groups;
    digits = 0;
    value = 0;
    return true;
  };
  for (const char* p = text; *p; ++p) {
    const char c = *p;
    if (c == ' ' || c == '\t') continue;
    if (c == '-') {
      // A '-' after the eighth group fails here, so a trailing one is refused.
      if (!closeGroup() || groups >= kGroups) return false;
      continue;
    }
    if (c < '0' || c > '9') return false;
    // Past 720885 (65535 x 11) no group can pass; stop the value growing.
    ++digits;
    value = value > 720885 ? value : value * 10 + uint32_t(c - '0');
  }
  return closeGroup() && groups == kGroups;
}

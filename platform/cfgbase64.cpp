/*
 * Turns Base64 text into bytes by shifting 6-bit values into a small accumulator and appending a
 * byte whenever 8 bits are there.
 */
#include "platform/cfgbase64.h"

#include <cstring>

#include "base/textcodings.h"

bool decodeBase64(const char* text, int32_t length, CADynArray<uint8_t>& bytes, uint32_t flags) {
  if (text == nullptr || length < -1) return false;
  const size_t count = length == -1 ? strlen(text) : size_t(length);
  if (count == 0) return false;
  uint32_t gathered = 0;
  uint32_t bits = 0;
  size_t i = 0;
  for (; i < count; ++i) {
    const uint8_t value = base64DecodeChar(static_cast<unsigned char>(text[i]), flags);
    if (value == kBase64PadValue) break;
    if (value == kBase64NoValue) {
      if (flags & kBase64RejectForeign) return false;
      continue;
    }
    gathered = (gathered << 6) | value;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      if (!bytes.append(uint8_t(gathered >> bits))) return false;
      // Drops the bits already output, so the accumulator cannot overflow. For "TQ==", 19 and 16
      // make 1232 in 12 bits: 77 goes out and 4 zero bits remain.
      gathered &= (1u << bits) - 1;
    }
  }
  if (!(flags & kBase64StrictPadding)) return true;
  uint32_t pads = 0;
  // Starts at the '=' that ended the first loop, so that one is counted too.
  for (; i < count; ++i) {
    const uint8_t value = base64DecodeChar(static_cast<unsigned char>(text[i]), flags);
    if (value == kBase64PadValue) {
      if (++pads > 3) return false;
    } else if (value != kBase64NoValue || (flags & kBase64RejectForeign)) {
      return false;
    }
  }
  return gathered == 0;
}

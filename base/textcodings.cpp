/*
 * Turns bytes into Base64, hexadecimal and GUID text, reads the latter two back, and splits
 * 32-character text into hyphenated groups and joins it again. Each operation is a template over
 * the character width, reached through small overloads for char and wchar_t. Encoders append to a
 * caller's array or fixed buffer and stop at the first failed append, so a false result can leave
 * partial output there. The GUID and 32-character readers instead collect into a local array and
 * write the destination only after the whole text has passed.
 */
#include "base/textcodings.h"

#include "base/text.h"

namespace {

// 8-bit text is looked at as unsigned bytes, UTF-16 as whole units.
inline uint32_t unitValue(char c) { return static_cast<unsigned char>(c); }
inline uint32_t unitValue(wchar_t u) { return static_cast<uint16_t>(u); }

// The range test comes before the narrowing cast, since 0x10030 cut to 16 bits would read as the
// digit '0'.
inline uint8_t digitValue(uint32_t unit) {
  return unit > 0xFFFF ? 0xFF : hexDigitValue(static_cast<wchar_t>(unit));
}

template <class CharT>
bool encodeBase64Into(const void* bytes, uint32_t count, CADynArray<CharT>& text, uint32_t flags) {
  if (!bytes) return false;
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  for (uint32_t i = 0; i < count; i += 3) {
    const uint32_t groupBytes = count - i < 3 ? count - i : 3;
    // Three bytes form a 24-bit group, cut into four 6-bit fields from the top; absent bytes count
    // as zero bits. The single byte 0x4D gives the group 0x4D0000 and the fields 19 and 16, then
    // two pads: "TQ==".
    uint32_t group = static_cast<uint32_t>(p[i]) << 16;
    if (groupBytes > 1) group |= static_cast<uint32_t>(p[i + 1]) << 8;
    if (groupBytes > 2) group |= p[i + 2];
    for (uint32_t field = 0; field < 4; ++field) {
      // Field f needs bits of byte f - 1 at most: beyond the group it pads.
      const uint32_t value =
          field > groupBytes ? kBase64PadValue : (group >> (18 - 6 * field)) & 0x3F;
      const uint8_t c = base64EncodeChar(value, flags);
      if (c == kBase64NoValue) return false;
      // A zero character means padding is switched off, so it is skipped without being a failure.
      if (c != 0 && !text.append(static_cast<CharT>(c))) return false;
    }
  }
  return true;
}

template <class CharT>
bool encodeHexInto(const void* bytes, uint32_t count, FixedTextBuffer<CharT>& text,
                   bool upperCase) {
  if (!bytes) return false;
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  for (uint32_t i = 0; i < count; ++i) {
    // The high half of the byte goes first: 0x4F gives '4', then 'f' or 'F'. If space runs out
    // between the two appends, the first digit stays in the buffer.
    if (!text.append(static_cast<CharT>(hexDigitChar(p[i] >> 4, upperCase))) ||
        !text.append(static_cast<CharT>(hexDigitChar(p[i] & 15, upperCase)))) {
      return false;
    }
  }
  return true;
}

template <class CharT>
bool decodeHexFrom(const CharT* text, int32_t length, FixedTextBuffer<uint8_t>& bytes,
                   bool strict) {
  if (!text) return false;
  const size_t n = length < 0 ? textLength(text) : static_cast<size_t>(length);
  // Empty text is a failure, unlike encoding zero bytes, which succeeds and appends nothing.
  if (n == 0) return false;
  uint32_t pending = 0;
  bool havePending = false;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t v = digitValue(unitValue(text[i]));
    if (v == 0xFF) {
      // Without strict, other characters are passed over, even between the two digits of one byte:
      // "4-1" gives 0x41. The pending digit survives the skip.
      if (strict) return false;
      continue;
    }
    if (!havePending) {
      pending = v;
      havePending = true;
      continue;
    }
    if (!bytes.append(static_cast<uint8_t>((pending << 4) | v))) return false;
    havePending = false;
  }
  return true;
}

// Group sizes in bytes of a GUID's text, and whether swap reverses a group.
constexpr uint32_t kGuidGroups[5] = {4, 2, 2, 2, 6};

template <class CharT>
bool guidToTextInto(const uint8_t bytes[16], CharT* buffer, uint32_t capacity, bool swap) {
  // 37 units are 32 digits, 4 hyphens and the terminator. A smaller buffer is refused before
  // anything is written to it.
  if (!bytes || !buffer || capacity < 37) return false;
  FixedTextBuffer<CharT> out{buffer, capacity - 1, 0};  // one unit kept for the terminator
  uint32_t start = 0;
  bool ok = true;
  for (uint32_t g = 0; g < 5 && ok; ++g) {
    if (g > 0) ok = out.append(static_cast<CharT>('-'));
    const uint32_t size = kGuidGroups[g];
    for (uint32_t k = 0; k < size && ok; ++k) {
      // With swap, the first three groups are read from their last byte to their first, so bytes
      // 33 22 11 00 (hex) appear as "00112233". The last two groups keep their order in both
      // modes.
      const uint8_t b = bytes[start + (swap && g < 3 ? size - 1 - k : k)];
      ok = out.append(static_cast<CharT>(hexDigitChar(b >> 4, false))) &&
           out.append(static_cast<CharT>(hexDigitChar(b & 15, false)));
    }
    start += size;
  }
  // out was given capacity - 1 units, so this index stays inside the buffer even if an append
  // failed.
  buffer[out.length] = 0;
  return ok;
}

template <class CharT>
bool guidFromTextOf(uint8_t bytes[16], const CharT* text, int32_t length, bool swap) {
  if (!bytes || !text) return false;
  // The scan stops at 36 units, all the text that is read; whatever follows them is ignored,
  // whether the length was given or measured.
  const size_t n = length < 0 ? textLengthBounded(text, 36) : static_cast<size_t>(length);
  if (n < 36) return false;
  uint8_t decoded[16];
  size_t pos = 0;
  uint32_t start = 0;
  for (uint32_t g = 0; g < 5; ++g) {
    const uint32_t size = kGuidGroups[g];
    for (uint32_t k = 0; k < size; ++k) {
      const uint8_t high = digitValue(unitValue(text[pos]));
      const uint8_t low = digitValue(unitValue(text[pos + 1]));
      if (high == 0xFF || low == 0xFF) return false;
      pos += 2;
      // This is the index rule of guidToTextInto, so text written and read with the same swap
      // value gives back the same bytes.
      decoded[start + (swap && g < 3 ? size - 1 - k : k)] = static_cast<uint8_t>((high << 4) | low);
    }
    start += size;
    // The test of g runs first, so after the last group pos is not read or advanced; with exactly
    // 36 units, text[36] may lie outside the caller's text.
    if (g < 4 && unitValue(text[pos++]) != '-') return false;
  }
  for (int i = 0; i < 16; ++i) bytes[i] = decoded[i];
  return true;
}

// The group sizes add up to 32, and 6 hyphens make 38 characters, or 39 units with the terminator.
// groupText32Into and ungroupText32From rely on these totals in their length checks.
constexpr uint32_t kText32Groups[7] = {6, 4, 4, 4, 4, 4, 6};

template <class CharT>
bool groupText32Into(const char* source, CharT* buffer, uint32_t capacity) {
  // The bounded length accepts a source without a NUL as long as 32 characters are there;
  // characters beyond the 32nd are not copied.
  if (!source || !buffer || capacity < 39 || textLengthBounded(source, 32) < 32) return false;
  uint32_t from = 0;
  uint32_t to = 0;
  for (uint32_t g = 0; g < 7; ++g) {
    if (g > 0) buffer[to++] = static_cast<CharT>('-');
    for (uint32_t k = 0; k < kText32Groups[g]; ++k) {
      // The step through unsigned char prevents sign extension in the UTF-16 case: byte 0xE9
      // becomes 0x00E9, not 0xFFE9.
      buffer[to++] = static_cast<CharT>(static_cast<unsigned char>(source[from++]));
    }
  }
  buffer[to] = 0;
  return true;
}

template <class CharT>
bool ungroupText32From(char destination[32], const CharT* text, int32_t length) {
  if (!destination || !text) return false;
  const size_t n = length < 0 ? textLengthBounded(text, 38) : static_cast<size_t>(length);
  if (n < 38) return false;
  // Collecting here first leaves destination untouched when a hyphen is missing, and also allows
  // destination to overlap text.
  char ungrouped[32];
  uint32_t from = 0;
  uint32_t to = 0;
  for (uint32_t g = 0; g < 7; ++g) {
    for (uint32_t k = 0; k < kText32Groups[g]; ++k) {
      // The 32 characters are not checked against an alphabet; only the positions of the hyphens
      // are verified.
      ungrouped[to++] = static_cast<char>(unitValue(text[from++]) & 0xFF);
    }
    if (g < 6 && unitValue(text[from++]) != '-') return false;
  }
  for (int i = 0; i < 32; ++i) destination[i] = ungrouped[i];
  return true;
}

}  // namespace

uint8_t base64EncodeChar(uint32_t value, uint32_t flags) {
  if (value < 26) return static_cast<uint8_t>('A' + value);
  if (value < 52) return static_cast<uint8_t>('a' + value - 26);
  if (value < 62) return static_cast<uint8_t>('0' + value - 52);
  // The whole low byte must equal one alphabet here, while base64DecodeChar tests the alphabets
  // separately. Flags that name both therefore let either pair of symbols decode, but give no
  // character for the values 62 and 63 when encoding.
  const uint32_t alphabet = flags & 0xFF;
  if (value == 62) return alphabet == kBase64Standard ? '+' : alphabet == kBase64UrlSafe ? '-' : 255;
  if (value == 63) return alphabet == kBase64Standard ? '/' : alphabet == kBase64UrlSafe ? '_' : 255;
  if (value == kBase64PadValue) return (flags & kBase64NoPadding) ? 0 : '=';
  return kBase64NoValue;
}

uint8_t base64DecodeChar(uint32_t character, uint32_t flags) {
  if (character >= 'A' && character <= 'Z') return static_cast<uint8_t>(character - 'A');
  if (character >= 'a' && character <= 'z') return static_cast<uint8_t>(character - 'a' + 26);
  if (character >= '0' && character <= '9') return static_cast<uint8_t>(character - '0' + 52);
  if (flags & kBase64Standard) {
    if (character == '+') return 62;
    if (character == '/') return 63;
  }
  if (flags & kBase64UrlSafe) {
    if (character == '-') return 62;
    if (character == '_') return 63;
  }
  // The pad sign is recognized under every flag, kBase64NoPadding included; the caller decides
  // what a pad means at its position.
  if (character == '=') return kBase64PadValue;
  return kBase64NoValue;
}

bool encodeBase64(const void* bytes, uint32_t count, CADynArray<char>& text, uint32_t flags) {
  return encodeBase64Into(bytes, count, text, flags);
}

bool appendBase64(const void* bytes, uint32_t count, CADynArray<wchar_t>& text, uint32_t flags) {
  return encodeBase64Into(bytes, count, text, flags);
}

bool encodeBase64(const Base64Request<char>& request) {
  // The text pointer is tested before it is dereferenced; a null bytes pointer is refused inside
  // encodeBase64Into.
  return request.text && encodeBase64Into(request.bytes, request.count, *request.text, request.flags);
}

bool appendBase64(const Base64Request<wchar_t>& request) {
  return request.text && encodeBase64Into(request.bytes, request.count, *request.text, request.flags);
}

uint8_t hexDigitChar(uint32_t value, bool upperCase) {
  if (value < 10) return static_cast<uint8_t>('0' + value);
  if (value < 16) return static_cast<uint8_t>((upperCase ? 'A' : 'a') + value - 10);
  return 255;
}

bool encodeHex(const void* bytes, uint32_t count, FixedTextBuffer<char>& text, bool upperCase) {
  return encodeHexInto(bytes, count, text, upperCase);
}

bool encodeHex(const void* bytes, uint32_t count, FixedTextBuffer<wchar_t>& text, bool upperCase) {
  return encodeHexInto(bytes, count, text, upperCase);
}

bool decodeHex(const char* text, int32_t length, FixedTextBuffer<uint8_t>& bytes, bool strict) {
  return decodeHexFrom(text, length, bytes, strict);
}

bool decodeHex(const wchar_t* text, int32_t length, FixedTextBuffer<uint8_t>& bytes, bool strict) {
  return decodeHexFrom(text, length, bytes, strict);
}

bool guidToText(const uint8_t bytes[16], char* buffer, uint32_t capacity, bool swap) {
  return guidToTextInto(bytes, buffer, capacity, swap);
}

bool guidToText(const uint8_t bytes[16], wchar_t* buffer, uint32_t capacity, bool swap) {
  return guidToTextInto(bytes, buffer, capacity, swap);
}

bool guidFromText(uint8_t bytes[16], const char* text, int32_t length, bool swap) {
  return guidFromTextOf(bytes, text, length, swap);
}

bool guidFromText(uint8_t bytes[16], const wchar_t* text, int32_t length, bool swap) {
  return guidFromTextOf(bytes, text, length, swap);
}

// Reverses the first three groups in place and leaves the last 8 bytes alone. A second call
// restores the original order, so the same function serves both directions.
void swapGuidByteOrder(uint8_t bytes[16]) {
  if (!bytes) return;
  uint32_t start = 0;
  for (uint32_t g = 0; g < 3; ++g) {
    // The two indexes move towards each other and stop at the middle: the group of 4 swaps bytes 0
    // with 3 and 1 with 2, and each group of 2 needs one exchange.
    for (uint32_t lo = start, hi = start + kGuidGroups[g] - 1; lo < hi; ++lo, --hi) {
      const uint8_t t = bytes[lo];
      bytes[lo] = bytes[hi];
      bytes[hi] = t;
    }
    start += kGuidGroups[g];
  }
}

bool groupText32(const char* source, char* buffer, uint32_t capacity) {
  return groupText32Into(source, buffer, capacity);
}

bool groupText32(const char* source, wchar_t* buffer, uint32_t capacity) {
  return groupText32Into(source, buffer, capacity);
}

bool ungroupText32(char destination[32], const char* text, int32_t length) {
  return ungroupText32From(destination, text, length);
}

bool ungroupText32(char destination[32], const wchar_t* text, int32_t length) {
  return ungroupText32From(destination, text, length);
}

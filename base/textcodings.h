// Binary-to-text codings: Base64 (RFC 4648, standard and URL-safe alphabets,
// '=' padding optional), hexadecimal digits and the text form of GUIDs.
#pragma once

#include <cstdint>

#include "base/dynarray.h"

// Base64 flags. The encoder needs the alphabet part to be exactly one of the
// two; the decoder reads it as a set, so both together accept either.
constexpr uint32_t kBase64Standard = 1;   // '+' for 62, '/' for 63
constexpr uint32_t kBase64UrlSafe = 2;    // '-' for 62, '_' for 63
constexpr uint32_t kBase64NoPadding = 0x100;

// Character values beyond 0-63.
constexpr uint8_t kBase64PadValue = 254;  // the padding character '='
constexpr uint8_t kBase64NoValue = 255;   // not a character of the alphabet

// The character for value 0-63, or for kBase64PadValue '=' (0 when padding
// is off: nothing to write); 255 for any other value, and for 62 and 63
// when no single alphabet is chosen.
uint8_t base64EncodeChar(uint32_t value, uint32_t flags);
// The value 0-63 of an 8-bit or UTF-16 character, kBase64PadValue for '=',
// kBase64NoValue for anything else.
uint8_t base64DecodeChar(uint32_t character, uint32_t flags);

// Appends the Base64 text of count bytes to text. False for null bytes, when
// the flags choose no single alphabet (the text appended so far stays) and
// when the array cannot grow; a count of 0 appends nothing and succeeds.
// Nothing terminates the text.
bool encodeBase64(const void* bytes, uint32_t count, CADynArray<char>& text, uint32_t flags);
bool appendBase64(const void* bytes, uint32_t count, CADynArray<wchar_t>& text, uint32_t flags);

// The same four values as one record.
template <class CharT>
struct Base64Request {
  const void* bytes;
  uint32_t count;
  CADynArray<CharT>* text;  // null fails the request
  uint32_t flags;
};
bool encodeBase64(const Base64Request<char>& request);
bool appendBase64(const Base64Request<wchar_t>& request);

// A caller's buffer filled unit by unit; nothing terminates it.
template <class UnitT>
struct FixedTextBuffer {
  UnitT* data;
  uint32_t capacity;  // in units
  uint32_t length;

  // False when there is no buffer or it is full.
  bool append(UnitT unit) {
    if (!data || length >= capacity) return false;
    data[length++] = unit;
    return true;
  }
};

// '0'-'9', then 'a'-'f' or 'A'-'F' for values 0-15; 255 for other values.
// (The reverse is hexDigitValue in base/text.h.)
uint8_t hexDigitChar(uint32_t value, bool upperCase);

// Two digits per byte, the high nibble first. False for null bytes (as for
// Base64, also with a count of 0) and when the buffer runs full (the digits
// that fit stay).
bool encodeHex(const void* bytes, uint32_t count, FixedTextBuffer<char>& text, bool upperCase);
bool encodeHex(const void* bytes, uint32_t count, FixedTextBuffer<wchar_t>& text, bool upperCase);

// Pairs of hex digits (either case) into bytes, the first digit of a pair
// being the high nibble; a digit left alone at the end is dropped. Any other
// character fails the decode when strict, else it is skipped. length -1
// means up to the terminator. False for null or empty text and when the
// buffer runs full.
bool decodeHex(const char* text, int32_t length, FixedTextBuffer<uint8_t>& bytes, bool strict);
bool decodeHex(const wchar_t* text, int32_t length, FixedTextBuffer<uint8_t>& bytes, bool strict);

// GUID text: 36 characters in groups of 8, 4, 4, 4 and 12 lower-case hex
// digits joined by '-', no braces. With swap the first three groups are
// taken as little-endian fields (a GUID as it lies in memory gives its usual
// text). Needs a capacity of at least 37 for the text and its terminator.
bool guidToText(const uint8_t bytes[16], char* buffer, uint32_t capacity, bool swap);
bool guidToText(const uint8_t bytes[16], wchar_t* buffer, uint32_t capacity, bool swap);

// The reverse of guidToText: digits of either case, '-' after each group but
// the last; characters after the 36th are not looked at. length -1 means up
// to the terminator. False for null or short text and any other character.
bool guidFromText(uint8_t bytes[16], const char* text, int32_t length, bool swap);
bool guidFromText(uint8_t bytes[16], const wchar_t* text, int32_t length, bool swap);

// Reverses the bytes of the 4-byte and the two 2-byte groups in place.
void swapGuidByteOrder(uint8_t bytes[16]);

// Copies the first 32 characters of source into the groups 6, 4, 4, 4, 4, 4
// and 6 joined by '-' and terminates the 38 characters. False when the
// capacity is below 39 units or the source is shorter than 32 characters.
bool groupText32(const char* source, char* buffer, uint32_t capacity);
bool groupText32(const char* source, wchar_t* buffer, uint32_t capacity);

// The reverse: the seven groups of a text of at least 38 characters, each but
// the last followed by '-', into 32 characters (from UTF-16 text the low byte
// of each unit). The destination is not terminated. length -1 means up to the
// terminator.
bool ungroupText32(char destination[32], const char* text, int32_t length);
bool ungroupText32(char destination[32], const wchar_t* text, int32_t length);

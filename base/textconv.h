// Conversion between 8-bit text and UTF-16 (wchar_t) text, steered by one
// packed TextConvCode: the 8-bit encoding, the replacement character for what
// the 8-bit side cannot hold, and composition or decomposition.
//
// Lengths and capacities are in units of the side they describe (bytes for
// 8-bit text, 16-bit units for UTF-16). A source length of -1 means the text
// runs to its NUL, and the NUL is converted and counted too. Every operation
// returns 0 (or null) for a null source, an empty source, a source length
// below -1, or a null destination with a positive capacity. A capacity of 0
// (or less) measures: nothing is written and the result is the size needed.
// Nothing throws.
#pragma once

#include <cstdint>

// Bits 0-7: replacement byte for a UTF-16 unit the 8-bit side cannot hold
// (0 means ' '). Bits 8-23: the 8-bit encoding. Bit 24: compose. Bit 25:
// decompose.
typedef uint32_t TextConvCode;

inline constexpr TextConvCode textConvReplacementMask = 0xFF;
inline constexpr TextConvCode textConvEncodingMask = 0xFFFF00;
// The system's ANSI code page (also any encoding value without its own meaning).
inline constexpr TextConvCode textConvAnsi = 0x100;
// The system's OEM code page.
inline constexpr TextConvCode textConvOem = 0x200;
// Raw bytes: 0x80-0xFF stand for U+0880-U+08FF. Only the same-width copies and
// the per-character converters know it; the code-page conversions take it as ANSI.
inline constexpr TextConvCode textConvRawBytes = 0x300;
inline constexpr TextConvCode textConvUtf8 = 0x400;
// Replace a base character and its combining marks by the precomposed character.
inline constexpr TextConvCode textConvCompose = 0x1000000;
// Replace each precomposed character by its canonical decomposition; with a
// code page, asks the system for composite characters instead.
inline constexpr TextConvCode textConvDecompose = 0x2000000;

// --- Whole-text conversions ---

// 8-bit text to UTF-16. UTF-8 goes through utf8ToWide; any other encoding
// through MultiByteToWideChar with the OEM or ANSI code page. Returns the
// units written (or needed, when measuring); 0 on failure, which for a code
// page includes a destination that is too small.
int32_t textToWide(const char* source, int32_t sourceLength, wchar_t* destination,
                   int32_t capacity, TextConvCode code);

// UTF-16 to 8-bit text. UTF-8 goes through wideToUtf8; any other encoding
// through WideCharToMultiByte with the replacement byte as default character.
// Returns the bytes written (or needed); 0 on failure.
int32_t wideToText(const wchar_t* source, int32_t sourceLength, char* destination,
                   int32_t capacity, TextConvCode code);

// Heap copies. A maximumSourceLength of 0 or more first limits the source: an
// unknown length becomes the length before a NUL found within maximum + 1
// units, and any length is cut to the maximum. The result always ends with a
// NUL; outLength (may be null) receives its units including that NUL.
// Returns null when the conversion yields nothing or memory runs out. The
// caller frees the block with free(). reserved is not used.
wchar_t* textToWideAlloc(const char* source, int32_t sourceLength, TextConvCode code,
                         int32_t* outLength, uint32_t reserved, int32_t maximumSourceLength);
char* wideToTextAlloc(const wchar_t* source, int32_t sourceLength, TextConvCode code,
                      int32_t* outLength, uint32_t reserved, int32_t maximumSourceLength);

// The UTF-8 codec, with composition or decomposition by bits 24-25.
// utf8ToWide: a NUL byte ends the source (its unit is written and counted).
// A structurally complete but invalid sequence (overlong form, encoded
// surrogate, value above U+10FFFF, lead byte F5-F7) becomes U+FFFD. A broken
// sequence (stray continuation byte, missing continuation byte, lead byte
// F8-FF, cut off by the end) ends the conversion; what came before it is
// kept. Supplementary code points become surrogate pairs.
// wideToUtf8: a NUL unit ends the source; a surrogate pair becomes 4 bytes; a
// high surrogate without its low one is dropped; any other unit, a lone low
// surrogate too, takes 1-3 bytes.
// Both end when the next character does not fit, returning what was written;
// a character is never split.
int32_t utf8ToWide(const char* source, int32_t sourceLength, wchar_t* destination,
                   int32_t capacity, TextConvCode code);
int32_t wideToUtf8(const wchar_t* source, int32_t sourceLength, char* destination,
                   int32_t capacity, TextConvCode code);

// Same-width copies that compose or decompose by bits 24-25 and copy unit by
// unit otherwise. They return the units the whole conversion produces but
// store only the first capacity of them. With length -1 the copy ends after
// the NUL; with a given length embedded NULs are copied. 8-bit bytes
// 0x80-0xFF never take part in composition.
int32_t normalizeText(const char* source, int32_t sourceLength, char* destination,
                      int32_t capacity, TextConvCode code);
int32_t normalizeWide(const wchar_t* source, int32_t sourceLength, wchar_t* destination,
                      int32_t capacity, TextConvCode code);
// Heap forms, with the rules of textToWideAlloc.
char* normalizeTextAlloc(const char* source, int32_t sourceLength, TextConvCode code,
                         int32_t* outLength, uint32_t reserved, int32_t maximumSourceLength);
wchar_t* normalizeWideAlloc(const wchar_t* source, int32_t sourceLength, TextConvCode code,
                            int32_t* outLength, uint32_t reserved,
                            int32_t maximumSourceLength);

// Conversions one character at a time, without composition: a byte stands for
// the code point of its value (raw mode: 0x80-0xFF for U+0880-U+08FF); towards
// 8 bits a unit outside the mode's window becomes the replacement byte. With
// useLocale the C runtime's mbtowc/wctomb convert instead (a sequence they
// reject falls back to the mapping above). Counting as in the same-width copies.
int32_t textToWideByChar(const char* source, int32_t sourceLength, wchar_t* destination,
                         int32_t capacity, TextConvCode code, bool useLocale);
int32_t wideToTextByChar(const wchar_t* source, int32_t sourceLength, char* destination,
                         int32_t capacity, TextConvCode code, bool useLocale);

// --- Single characters ---

// Decodes the UTF-8 sequence at source; available is the number of bytes there,
// or -1 for NUL-terminated text (the decoder stops at the NUL). Returns the
// bytes of the sequence (1-4) and stores its value; 0 for a broken sequence
// or nothing to read. A structurally complete but invalid sequence gives
// U+FFFD. The 16-bit form gives U+FFFD for a code point above U+FFFF.
int32_t decodeUtf8(const char* source, int32_t available, uint32_t* codePoint);
int32_t decodeUtf8(const char* source, int32_t available, wchar_t* unit);

// Encodes one UTF-16 unit (1-3 bytes; a surrogate takes the 3-byte form) or
// one code point (1-4 bytes) into destination. Returns the bytes written; 0
// when they do not fit capacity or the code point lies above U+10FFFF.
int32_t encodeUtf8(wchar_t unit, char* destination, int32_t capacity);
int32_t encodeUtf8(uint32_t codePoint, char* destination, int32_t capacity);

// A code point U+10000-U+10FFFF as its surrogate pair: high surrogate in the
// upper 16 bits, low surrogate in the lower 16 bits. 0 for any other value.
uint32_t toSurrogatePair(uint32_t codePoint);
// The code point of a high surrogate (D800-DBFF) and a low surrogate
// (DC00-DFFF); 0 when either is out of its range.
uint32_t fromSurrogatePair(wchar_t high, wchar_t low);

// Writes the canonical decomposition of character (1-4 units) into units,
// which has room for 4. Returns the number of units; 0 when it has none.
int32_t decomposeChar(wchar_t character, wchar_t* units);

// Looks for the precomposed character whose decomposition equals the
// longest prefix of the first count (at most 4) units. Returns it and stores
// the units it stands for in consumed; returns 0 and stores 0 when none
// matches. Never yields a character excluded from composition or one whose
// decomposition is a single unit.
wchar_t composeChars(const wchar_t* units, int32_t count, int32_t* consumed);

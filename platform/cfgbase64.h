// Base64 text back into bytes, tolerant by default: what the configuration
// files hold was written by our encoder, but people edit those files.
#pragma once

#include <cstdint>

#include "base/dynarray.h"

// Decoder flags beside the alphabet bits of base/textcodings.h.
constexpr uint32_t kBase64RejectForeign = 0x200;  // a character outside the alphabet fails
constexpr uint32_t kBase64StrictPadding = 0x400;  // checks the '=' tail and the left-over bits

// Appends the bytes of the Base64 text (length -1: up to its terminator) to
// bytes, gathering 6 bits per character of the alphabets that flags choose.
// A character outside them is skipped (or fails with kBase64RejectForeign).
// '=' ends the data; with kBase64StrictPadding at most 3 '=' may follow,
// nothing else after them, and the bits left over must be zero. False for
// null or empty text, for those failures and when the array cannot grow
// (the bytes appended so far stay).
bool decodeBase64(const char* text, int32_t length, CADynArray<uint8_t>& bytes, uint32_t flags);

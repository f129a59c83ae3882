// The MD5 message digest of RFC 1321.
#pragma once

#include <cstddef>
#include <cstdint>

struct Md5State {
  uint32_t a;
  uint32_t b;
  uint32_t c;
  uint32_t d;
  uint32_t bitCount[2];  // low, high
  uint8_t buffer[64];
};

void md5Init(Md5State& state);

// Adds bytes to the message. Null data with a non-zero count is ignored.
void md5Update(Md5State& state, const void* data, size_t count);

// Writes the digest of the bytes so far. Works on a copy: the state stays
// as it was, so more bytes may follow and final may be called again.
void md5Final(const Md5State& state, uint8_t digest[16]);

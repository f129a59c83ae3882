// Fixed-width fields of on-disk structures and the rounding that lays them
// out. Every reader and writer of a file-system, boot or archive field goes
// through these: fields are taken and stored byte by byte, so the buffer
// needs no alignment and the host's byte order never matters.
#pragma once

#include <stdint.h>

// --- Little-endian fields (least significant byte first) ---

inline uint16_t readLe16(const uint8_t* p) { return uint16_t(p[0] | unsigned(p[1]) << 8); }

inline uint32_t readLe32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline uint64_t readLe64(const uint8_t* p) {
  return uint64_t(readLe32(p)) | uint64_t(readLe32(p + 4)) << 32;
}

inline void writeLe16(uint8_t* p, uint16_t value) {
  p[0] = uint8_t(value);
  p[1] = uint8_t(value >> 8);
}

inline void writeLe32(uint8_t* p, uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(value >> (8 * i));
}

inline void writeLe64(uint8_t* p, uint64_t value) {
  writeLe32(p, uint32_t(value));
  writeLe32(p + 4, uint32_t(value >> 32));
}

// --- Big-endian fields (most significant byte first) ---

inline uint16_t readBe16(const uint8_t* p) { return uint16_t(unsigned(p[0]) << 8 | p[1]); }

inline uint32_t readBe32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

inline uint64_t readBe64(const uint8_t* p) {
  return uint64_t(readBe32(p)) << 32 | uint64_t(readBe32(p + 4));
}

inline void writeBe16(uint8_t* p, uint16_t value) {
  p[0] = uint8_t(value >> 8);
  p[1] = uint8_t(value);
}

inline void writeBe32(uint8_t* p, uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(value >> (24 - 8 * i));
}

inline void writeBe64(uint8_t* p, uint64_t value) {
  writeBe32(p, uint32_t(value >> 32));
  writeBe32(p + 4, uint32_t(value));
}

// --- Rounding ---

// The quotient rounded up, without the overflow of (a + b - 1) / b near the
// top of the range. A divisor of 0 gives 0: no count of zero-sized units
// makes sense, and 0 lets the caller see that nothing was laid out.
inline uint64_t ceilDiv(uint64_t a, uint64_t b) {
  if (b == 0) return 0;
  return a / b + (a % b != 0 ? 1 : 0);
}

// The smallest multiple of `multiple` not below `value`. A multiple of 0 or
// 1 leaves the value as it is (no alignment asked). When that multiple does
// not fit in 64 bits the answer is 0, which no caller can mistake for room
// at or beyond `value` (value > 0 there).
inline uint64_t roundUp(uint64_t value, uint64_t multiple) {
  if (multiple <= 1) return value;
  const uint64_t rest = value % multiple;
  if (rest == 0) return value;
  const uint64_t add = multiple - rest;
  return value + add < value ? 0 : value + add;
}

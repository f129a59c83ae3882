// Unsigned 128-bit integers and the 64-bit multiply helpers built on them.
#pragma once

#include <compare>
#include <concepts>
#include <cstdint>

#include "base/buffer.h"

// An unsigned 128-bit value held as four 32-bit words, least significant
// first. All arithmetic wraps modulo 2^128.
//
// The forms that take a signed 32-bit or a text-unit operand are chosen
// only for operands of exactly that type; any other integer converts
// through the constructor of its own type, so an unsigned operand is never
// sign-extended by accident.
class CAUInt128 {
public:
  uint32_t words[4];

  CAUInt128() : words{0, 0, 0, 0} {}
  CAUInt128(uint8_t value) : words{value, 0, 0, 0} {}
  CAUInt128(uint16_t value) : words{value, 0, 0, 0} {}
  CAUInt128(uint32_t value) : words{value, 0, 0, 0} {}
  CAUInt128(uint64_t value)
      : words{uint32_t(value), uint32_t(value >> 32), 0, 0} {}
  // Signed values are sign-extended over all 128 bits: -1 is the maximum.
  CAUInt128(int8_t value) : CAUInt128(int32_t(value)) {}
  CAUInt128(int32_t value) {
    uint32_t fill = value < 0 ? 0xFFFFFFFFu : 0;
    words[0] = uint32_t(value);
    words[1] = words[2] = words[3] = fill;
  }
  CAUInt128(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3)
      : words{w0, w1, w2, w3} {}
  CAUInt128(uint64_t low, uint64_t high)
      : words{uint32_t(low), uint32_t(low >> 32), uint32_t(high),
              uint32_t(high >> 32)} {}
  // One half from a signed 32-bit value sign-extended to 64 bits, the
  // other from an unsigned 64-bit value.
  CAUInt128(int32_t low, uint64_t high)
      : CAUInt128(uint64_t(int64_t(low)), high) {}
  CAUInt128(uint64_t low, int32_t high)
      : CAUInt128(low, uint64_t(int64_t(high))) {}

  // A signed 32-bit value sign-extended to 64 bits only; the upper half is 0.
  static CAUInt128 fromInt32Low(int32_t value) {
    return CAUInt128(uint64_t(int64_t(value)), uint64_t(0));
  }

  // Process-wide constants, built on first use.
  static const CAUInt128& zero();
  static const CAUInt128& one();
  static const CAUInt128& maximum();

  uint64_t low64() const { return words[0] | uint64_t(words[1]) << 32; }
  uint64_t high64() const { return words[2] | uint64_t(words[3]) << 32; }
  bool isZero() const { return (words[0] | words[1] | words[2] | words[3]) == 0; }

  CAUInt128& operator+=(const CAUInt128& other);
  CAUInt128& operator-=(const CAUInt128& other);
  CAUInt128& operator*=(const CAUInt128& other);
  template <std::same_as<int32_t> T>
  CAUInt128& operator*=(T value) { return *this *= CAUInt128(value); }
  // A text unit added as a number: bytes sign-extended (char is signed
  // here), UTF-16 units zero-extended.
  template <std::same_as<char> T>
  CAUInt128& operator+=(T unit) { return *this += CAUInt128(int32_t(unit)); }
  template <std::same_as<wchar_t> T>
  CAUInt128& operator+=(T unit) { return *this += CAUInt128(uint32_t(unit)); }
  CAUInt128& operator++();
  CAUInt128 operator++(int) {
    CAUInt128 before = *this;
    ++*this;
    return before;
  }

  // Quotient and remainder of *this / divisor. Returns false for a zero
  // divisor, leaving quotient 0 and remainder *this.
  bool divMod(const CAUInt128& divisor, CAUInt128& quotient,
              CAUInt128& remainder) const;
  // The operator forms go through divMod; a zero divisor gives quotient 0
  // and remainder *this. Use divMod where the divisor can be zero.
  CAUInt128& operator/=(const CAUInt128& divisor);
  CAUInt128& operator%=(const CAUInt128& divisor);
  template <std::same_as<int32_t> T>
  CAUInt128& operator/=(T divisor) { return *this /= CAUInt128(divisor); }
  template <std::same_as<int32_t> T>
  CAUInt128& operator%=(T divisor) { return *this %= CAUInt128(divisor); }

  // Shift counts are bytes; 128 and above (bit 7 set) give 0.
  CAUInt128& operator<<=(uint8_t bits);
  CAUInt128& operator>>=(uint8_t bits);

  // The low 64 bits ANDed with the value sign-extended to 64 bits; the
  // upper half becomes 0.
  template <std::same_as<int32_t> T>
  CAUInt128& operator&=(T mask) { return andLow64(mask); }

  // 0 for zero, else the index of the highest set bit + 1.
  uint32_t bitLength() const;

  // Parses text in base 2..36, or base 0 to let a prefix decide ("0b" 2,
  // "0x" 16, a leading 0 octal, else decimal). A prefix counts only where
  // the base allows it; elsewhere its characters are digits (so "012" in
  // base 10 is twelve). Leading white space and one '+' are skipped; all
  // that follows must be digits up to the terminator.
  // Returns 0 (not a number; value 0), 1 (parsed) or 2 (too large; value
  // is the maximum and overflowed is set).
  int parse(const char* text, int base, bool& overflowed);
  int parse(const wchar_t* text, int base, bool& overflowed);

  // Writes the digits of the value and a terminator. The capacity must
  // hold the longest value of the base plus the terminator; that size is
  // returned for a null buffer or capacity 0. Otherwise returns the number
  // of digits, or 0 (base outside 2..36, or capacity too small, in which
  // case the buffer gets an empty text).
  uint32_t toText(char* buffer, uint32_t capacity, int base, bool upperCase) const;
  uint32_t toText(wchar_t* buffer, uint32_t capacity, int base, bool upperCase) const;
  // The same into a buffer first sized for the longest value of the base
  // (8-bit text, or UTF-16 text of twice as many bytes as units for toTextW).
  // Returns 0 when the buffer cannot be allocated.
  uint32_t toText(CABuffer& buffer, int base, bool upperCase) const;
  uint32_t toTextW(CABuffer& buffer, int base, bool upperCase) const;

private:
  // Divides by a non-zero 32-bit divisor in place, returning the remainder.
  uint32_t divideSmall(uint32_t divisor);
  template <class CharT>
  uint32_t formatIntoBuffer(CABuffer& buffer, int base, bool upperCase) const;
  template <class CharT>
  int parseText(const CharT* text, int base, bool& overflowed);
  template <class CharT>
  uint32_t formatText(CharT* buffer, uint32_t capacity, int base,
                      bool upperCase) const;
  CAUInt128& andLow64(int32_t mask);
};

inline CAUInt128 operator+(CAUInt128 a, const CAUInt128& b) { return a += b; }
inline CAUInt128 operator-(CAUInt128 a, const CAUInt128& b) { return a -= b; }
inline CAUInt128 operator*(CAUInt128 a, const CAUInt128& b) { return a *= b; }
inline CAUInt128 operator/(CAUInt128 a, const CAUInt128& b) { return a /= b; }
inline CAUInt128 operator%(CAUInt128 a, const CAUInt128& b) { return a %= b; }
inline CAUInt128 operator<<(CAUInt128 a, uint8_t bits) { return a <<= bits; }
inline CAUInt128 operator>>(CAUInt128 a, uint8_t bits) { return a >>= bits; }

template <class T>
  requires std::same_as<T, char> || std::same_as<T, wchar_t>
inline CAUInt128 operator+(CAUInt128 a, T unit) { return a += unit; }
template <std::same_as<int32_t> T>
inline CAUInt128 operator*(CAUInt128 a, T b) { return a *= b; }
template <std::same_as<int32_t> T>
inline CAUInt128 operator/(CAUInt128 a, T b) { return a /= b; }
template <std::same_as<int32_t> T>
inline CAUInt128 operator%(CAUInt128 a, T b) { return a %= b; }
template <std::same_as<int32_t> T>
inline CAUInt128 operator&(CAUInt128 a, T mask) { return a &= mask; }

// Unsigned comparison, most significant word first.
std::strong_ordering operator<=>(const CAUInt128& a, const CAUInt128& b);
inline bool operator==(const CAUInt128& a, const CAUInt128& b) {
  return a.words[0] == b.words[0] && a.words[1] == b.words[1] &&
         a.words[2] == b.words[2] && a.words[3] == b.words[3];
}
// Against a signed 32-bit value sign-extended to 64 bits (upper half 0).
template <std::same_as<int32_t> T>
inline std::strong_ordering operator<=>(const CAUInt128& a, T b) {
  return a <=> CAUInt128::fromInt32Low(b);
}
template <std::same_as<int32_t> T>
inline bool operator==(const CAUInt128& a, T b) {
  return a == CAUInt128::fromInt32Low(b);
}

// The low 64 bits of a * b in product; true when the product fits in 64 bits.
bool mul64WithOverflow(uint64_t a, uint64_t b, uint64_t& product);
// The full product of two 64-bit values.
CAUInt128 mul64Full(uint64_t a, uint64_t b);
// ceil(a * b / c), exact through a 128-bit product, cut to 64 bits.
// c = 0 has no answer and gives 2^64 - 1.
uint64_t mulDivCeil64(uint64_t a, uint32_t b, uint32_t c);
// ceil(a * b / c) through a 64-bit product; c = 0 gives 2^64 - 1, which no
// 32-bit operands can produce otherwise.
uint64_t mulDivCeil32(uint32_t a, uint32_t b, uint32_t c);

/*
 * Does unsigned 128-bit arithmetic on four 32-bit words, least significant first, and converts the
 * values from and to digit text in bases 2 to 36. Arithmetic that outgrows 128 bits wraps, while
 * parsing stops at the largest value and reports it. Full-width division goes through divMod,
 * which the division operators and mulDivCeil64 share; text conversion uses divideSmall, which
 * works in place with a 32-bit divisor. The free functions at the end multiply 64-bit values,
 * widening where the product needs it, and divide products rounding up.
 */
#include "base/uint128.h"

#include <cwctype>
#include <type_traits>

#include "base/text.h"

const CAUInt128& CAUInt128::zero() {
  static const CAUInt128 value;
  return value;
}

const CAUInt128& CAUInt128::one() {
  static const CAUInt128 value(uint32_t(1));
  return value;
}

const CAUInt128& CAUInt128::maximum() {
  static const CAUInt128 value(0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
                               0xFFFFFFFFu);
  return value;
}

CAUInt128& CAUInt128::operator+=(const CAUInt128& other) {
  uint64_t carry = 0;
  for (int i = 0; i < 4; ++i) {
    // At most 2 * (2^32 - 1) + 1, so carry is 0 or 1; the carry out of the top word is dropped.
    uint64_t sum = uint64_t(words[i]) + other.words[i] + carry;
    words[i] = uint32_t(sum);
    carry = sum >> 32;
  }
  return *this;
}

CAUInt128& CAUInt128::operator-=(const CAUInt128& other) {
  uint32_t borrow = 0;
  for (int i = 0; i < 4; ++i) {
    // Needs 64 bits: 0xFFFFFFFF plus a borrow is 2^32. The borrow must be taken before the word is
    // overwritten.
    uint64_t subtrahend = uint64_t(other.words[i]) + borrow;
    borrow = words[i] < subtrahend ? 1 : 0;
    words[i] = uint32_t(words[i] - subtrahend);
  }
  return *this;
}

CAUInt128& CAUInt128::operator*=(const CAUInt128& other) {
  // Kept apart from words because other may be this same object, and its words are read again in
  // later rounds.
  uint32_t product[4] = {0, 0, 0, 0};
  for (int i = 0; i < 4; ++i) {
    uint64_t carry = 0;
    for (int j = 0; i + j < 4; ++j) {
      // Cannot overflow: (2^32 - 1)^2 + 2 * (2^32 - 1) is exactly 2^64 - 1.
      uint64_t t = uint64_t(words[i]) * other.words[j] + product[i + j] + carry;
      product[i + j] = uint32_t(t);
      carry = t >> 32;
    }
  }
  for (int i = 0; i < 4; ++i) words[i] = product[i];
  return *this;
}

CAUInt128& CAUInt128::operator++() {
  for (int i = 0; i < 4; ++i) {
    // Only a word that wrapped to 0 passes the carry on; the maximum becomes zero.
    if (++words[i] != 0) break;
  }
  return *this;
}

uint32_t CAUInt128::bitLength() const {
  for (int i = 3; i >= 0; --i) {
    // __builtin_clz is undefined for 0, hence the test. With words[1] == 1 as the top word the
    // result is 32 + 32 - 31 = 33.
    if (words[i] != 0) return 32 * i + 32 - __builtin_clz(words[i]);
  }
  return 0;
}

std::strong_ordering operator<=>(const CAUInt128& a, const CAUInt128& b) {
  for (int i = 3; i >= 0; --i) {
    if (a.words[i] != b.words[i]) return a.words[i] <=> b.words[i];
  }
  return std::strong_ordering::equal;
}

CAUInt128& CAUInt128::operator<<=(uint8_t bits) {
  // Shifting a uint64_t by 64 is undefined, so 0 (which would need low >> 64) and 64 have branches
  // of their own.
  if (bits == 0) return *this;
  uint64_t low = low64(), high = high64();
  if (bits >= 128) {
    low = high = 0;
  } else if (bits > 64) {
    high = low << (bits - 64);
    low = 0;
  } else if (bits == 64) {
    high = low;
    low = 0;
  } else {
    high = high << bits | low >> (64 - bits);
    low <<= bits;
  }
  return *this = CAUInt128(low, high);
}

CAUInt128& CAUInt128::operator>>=(uint8_t bits) {
  if (bits == 0) return *this;
  uint64_t low = low64(), high = high64();
  if (bits >= 128) {
    low = high = 0;
  } else if (bits > 64) {
    low = high >> (bits - 64);
    high = 0;
  } else if (bits == 64) {
    low = high;
    high = 0;
  } else {
    low = low >> bits | high << (64 - bits);
    high >>= bits;
  }
  return *this = CAUInt128(low, high);
}

// The mask is sign-extended to 64 bits: -16 clears the low four bits and keeps bits 4-63, while
// 0xFF keeps only the low eight. The upper 64 bits always become 0.
CAUInt128& CAUInt128::andLow64(int32_t mask) {
  return *this = CAUInt128(low64() & uint64_t(int64_t(mask)), uint64_t(0));
}

// A zero divisor returns false with quotient 0 and the dividend as remainder.
bool CAUInt128::divMod(const CAUInt128& divisor, CAUInt128& quotient,
                       CAUInt128& remainder) const {
  // quotient and remainder may be the same object as *this or divisor.
  const CAUInt128 x = *this, y = divisor;
  if (y.isZero()) {
    quotient = CAUInt128();
    remainder = x;
    return false;
  }
  CAUInt128 q, r;
  if (y == one()) {
    q = x;
  } else if (x == y) {
    q = one();
  } else if (x < y) {
    r = x;
  } else {
    // Restoring binary division. r stays at most the prefix of x read so
    // far, so shifting it left cannot overflow.
    for (int bit = int(x.bitLength()) - 1; bit >= 0; --bit) {
      // 13 / 3 reads bits 1101: r goes 1, 3 (subtract, leaving 0), 0, 1 and q goes 0, 1, 2, 4,
      // giving 4 remainder 1.
      q <<= 1;
      r <<= 1;
      if (x.words[bit / 32] >> (bit % 32) & 1) r.words[0] |= 1;
      if (r >= y) {
        r -= y;
        q.words[0] |= 1;
      }
    }
  }
  quotient = q;
  remainder = r;
  return true;
}

// Division by zero leaves 0 here, whereas operator%= then keeps its value.
CAUInt128& CAUInt128::operator/=(const CAUInt128& divisor) {
  CAUInt128 remainder;
  divMod(divisor, *this, remainder);
  return *this;
}

CAUInt128& CAUInt128::operator%=(const CAUInt128& divisor) {
  CAUInt128 quotient;
  divMod(divisor, quotient, *this);
  return *this;
}

// Divides in place and returns the remainder; divisor must not be 0. The remainder carried down is
// below divisor, so each partial quotient fits 32 bits.
uint32_t CAUInt128::divideSmall(uint32_t divisor) {
  uint64_t remainder = 0;
  for (int i = 3; i >= 0; --i) {
    uint64_t current = remainder << 32 | words[i];
    words[i] = uint32_t(current / divisor);
    remainder = current % divisor;
  }
  return uint32_t(remainder);
}

namespace {


// The value of an ASCII digit or letter, or 36 for anything else.
uint32_t digitValue(uint32_t unit) {
  if (unit >= '0' && unit <= '9') return unit - '0';
  if (unit >= 'A' && unit <= 'Z') return unit - 'A' + 10;
  if (unit >= 'a' && unit <= 'z') return unit - 'a' + 10;
  return 36;
}

}  // namespace

// Returns 0 for malformed text or a bad base (value zero), 1 for success, 2 for overflow (value
// maximum). Base 0 picks the base from the prefix: 0b, 0x, a leading 0 for octal, otherwise
// decimal.
template <class CharT>
int CAUInt128::parseText(const CharT* text, int base, bool& overflowed) {
  using Unit = std::make_unsigned_t<CharT>;
  *this = CAUInt128();
  overflowed = false;
  if (text == nullptr || base < 0 || base == 1 || base > 36) return 0;

  const CharT* p = text;
  while (isSpaceChar(*p)) ++p;
  if (*p == '-') return 0;
  if (*p == '+') ++p;
  if (p[0] == '0') {
    // A prefix counts only if the base allows it: in base 16, "0b1" is read as three digits, 177.
    if ((p[1] == 'b' || p[1] == 'B') && (base == 0 || base == 2)) {
      base = 2;
      p += 2;
    } else if ((p[1] == 'x' || p[1] == 'X') && (base == 0 || base == 16)) {
      base = 16;
      p += 2;
    } else if (base == 0 || base == 8) {
      base = 8;
      ++p;
      // A lone "0" has its only digit consumed as the prefix and would otherwise fail for lack of
      // digits.
      if (*p == 0) return 1;
    }
  }
  if (base == 0) base = 10;

  // limit is maximum / base and lastDigit the rest, so overflow is seen before multiplying. In
  // base 10 lastDigit is 5: after a value equal to limit, 5 still fits and 6 does not.
  CAUInt128 limit = maximum();
  const uint32_t lastDigit = limit.divideSmall(uint32_t(base));
  const CAUInt128 radix{uint32_t(base)};
  CAUInt128 value;
  bool anyDigit = false, overflow = false;
  for (; *p != 0; ++p) {
    const uint32_t digit = digitValue(Unit(*p));
    if (digit >= uint32_t(base)) return 0;
    anyDigit = true;
    if (overflow || value > limit || (value == limit && digit > lastDigit)) {
      // The loop goes on so that an invalid digit further along still returns 0.
      overflow = true;
    } else {
      value = value * radix + CAUInt128(digit);
    }
  }
  if (!anyDigit) return 0;
  if (overflow) {
    *this = maximum();
    overflowed = true;
    return 2;
  }
  *this = value;
  return 1;
}

int CAUInt128::parse(const char* text, int base, bool& overflowed) {
  return parseText(text, base, overflowed);
}

int CAUInt128::parse(const wchar_t* text, int base, bool& overflowed) {
  return parseText(text, base, overflowed);
}

// With no buffer, returns the units for the largest value in this base, terminator included (40
// for base 10, 33 for base 16). After writing, returns the digits without the terminator.
template <class CharT>
uint32_t CAUInt128::formatText(CharT* buffer, uint32_t capacity, int base,
                               bool upperCase) const {
  if (base < 2 || base > 36) return 0;
  // Room for every digit of the largest value plus the terminator.
  uint32_t needed = 1;
  for (CAUInt128 largest = maximum(); !largest.isZero(); ++needed) {
    largest.divideSmall(uint32_t(base));
  }
  if (buffer == nullptr || capacity == 0) return needed;
  if (capacity < needed) {
    buffer[0] = 0;
    return 0;
  }
  const char* digits = upperCase ? "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                 : "0123456789abcdefghijklmnopqrstuvwxyz";
  CAUInt128 value = *this;
  uint32_t count = 0;
  // Runs at least once, so zero gives "0". Digits come out lowest first and are reversed below.
  do {
    buffer[count++] = CharT(digits[value.divideSmall(uint32_t(base))]);
  } while (!value.isZero());
  buffer[count] = 0;
  for (uint32_t i = 0, j = count - 1; i < j; ++i, --j) {
    CharT t = buffer[i];
    buffer[i] = buffer[j];
    buffer[j] = t;
  }
  return count;
}

uint32_t CAUInt128::toText(char* buffer, uint32_t capacity, int base,
                           bool upperCase) const {
  return formatText(buffer, capacity, base, upperCase);
}

uint32_t CAUInt128::toText(wchar_t* buffer, uint32_t capacity, int base,
                           bool upperCase) const {
  return formatText(buffer, capacity, base, upperCase);
}

template <class CharT>
uint32_t CAUInt128::formatIntoBuffer(CABuffer& buffer, int base, bool upperCase) const {
  uint32_t units = formatText(static_cast<CharT*>(nullptr), 0, base, upperCase);
  if (!units || !buffer.allocate(units * sizeof(CharT))) return 0;
  return formatText(reinterpret_cast<CharT*>(buffer.getData()), units, base, upperCase);
}

uint32_t CAUInt128::toText(CABuffer& buffer, int base, bool upperCase) const {
  return formatIntoBuffer<char>(buffer, base, upperCase);
}

uint32_t CAUInt128::toTextW(CABuffer& buffer, int base, bool upperCase) const {
  return formatIntoBuffer<wchar_t>(buffer, base, upperCase);
}

// Returns true when the product fits 64 bits, false when it wrapped; product gets the low 64 bits
// either way. Testing a == 0 first keeps the division valid.
bool mul64WithOverflow(uint64_t a, uint64_t b, uint64_t& product) {
  product = a * b;
  return a == 0 || (a >> 32 == 0 && b >> 32 == 0) || product / a == b;
}

CAUInt128 mul64Full(uint64_t a, uint64_t b) {
  uint64_t product;
  if (mul64WithOverflow(a, b, product)) return CAUInt128(product, uint64_t(0));
  return CAUInt128(a) * CAUInt128(b);
}

// Rounds up: 10 * 3 / 4 gives 8. Only the low 64 bits of the quotient are used, so callers must
// keep it within that range.
uint64_t mulDivCeil64(uint64_t a, uint32_t b, uint32_t c) {
  if (c == 0) return UINT64_MAX;
  CAUInt128 quotient, remainder;
  mul64Full(a, b).divMod(CAUInt128(c), quotient, remainder);
  return quotient.low64() + (remainder.isZero() ? 0 : 1);
}

// The product of two 32-bit values fits 64 bits and stays below UINT64_MAX, so that result always
// means c was 0.
uint64_t mulDivCeil32(uint32_t a, uint32_t b, uint32_t c) {
  if (c == 0) return UINT64_MAX;
  const uint64_t product = uint64_t(a) * b;
  return product / c + (product % c != 0 ? 1 : 0);
}

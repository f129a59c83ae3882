#include "base/primes.h"

#include "base/uint128.h"

namespace {

// Trial division by odd divisors of an odd n; d <= n / d keeps the bound
// free of overflow.
bool hasNoOddDivisor(uint32_t n) {
  for (uint32_t d = 3; d <= n / d; d += 2) {
    if (n % d == 0) return false;
  }
  return true;
}

uint64_t mulMod(uint64_t a, uint64_t b, uint64_t modulus) {
  return (mul64Full(a, b) % CAUInt128(modulus)).low64();
}

uint64_t powMod(uint64_t base, uint64_t exponent, uint64_t modulus) {
  uint64_t result = 1;
  base %= modulus;
  while (exponent != 0) {
    if (exponent & 1) result = mulMod(result, base, modulus);
    base = mulMod(base, base, modulus);
    exponent >>= 1;
  }
  return result;
}

// Miller-Rabin for odd n; these bases decide every n below 2^64 exactly.
bool passesMillerRabin(uint64_t n) {
  static const uint32_t kBases[] = {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37};
  uint64_t odd = n - 1;
  int twos = 0;
  while ((odd & 1) == 0) {
    odd >>= 1;
    ++twos;
  }
  for (uint32_t witness : kBases) {
    uint64_t x = powMod(witness, odd, n);
    if (x == 1 || x == n - 1) continue;
    bool reachedMinusOne = false;
    for (int i = 1; i < twos && !reachedMinusOne; ++i) {
      x = mulMod(x, x, n);
      reachedMinusOne = x == n - 1;
    }
    if (!reachedMinusOne) return false;
  }
  return true;
}

}  // namespace

bool isPrime(uint64_t n) {
  if (n < 4) return n >= 2;
  if ((n & 1) == 0) return false;
  if (n <= 0xFFFFFFFFu) return hasNoOddDivisor(uint32_t(n));
  // Trial division up to 2^32 would take too long: small divisors weed out
  // most composites cheaply, the rest is decided by Miller-Rabin.
  for (uint32_t d = 3; d < 1000; d += 2) {
    if (n % d == 0) return false;
  }
  return passesMillerRabin(n);
}

uint32_t nextPrime(uint32_t n) {
  for (uint64_t candidate = n < 17 ? 17 : n; candidate <= 0xFFFFFFFFu; ++candidate) {
    if (isPrime(candidate)) return uint32_t(candidate);
  }
  return 0;
}

uint64_t nextPrime(uint64_t n) {
  const uint64_t kLimit = 0x7FFFFFFFFFFFFFFEull;
  for (uint64_t candidate = n < 17 ? 17 : n; candidate < kLimit; ++candidate) {
    if (isPrime(candidate)) return candidate;
  }
  return 0;
}

// isPrime and nextPrime against primality decided by Python at test time
// (tools/gen-prime-cases.py), including the largest 64-bit values.
#include "base/primes.h"

#include <gtest/gtest.h>

#include "reference_cases.h"

namespace {

const std::vector<ReferenceCase>& casesOf(const char* op) {
  return referenceCasesOf(SV_TESTDATA_DIR "/prime_cases.txt", op);
}

TEST(Primes, IsPrimeMatchesReference) {
  int failures = 0;
  for (const ReferenceCase& c : casesOf("isprime")) {
    const uint64_t n = decimalToU64(c[0]);
    const bool want = c[1] == "1";
    EXPECT_EQ(isPrime(n), want) << "isPrime(" << n << ")";
    // EXPECT_EQ doesn't report its outcome to the code, so the comparison is made again here. The
    // test gives up at the 21st mismatch to keep a broken isPrime from flooding the log.
    if (isPrime(n) != want && ++failures > 20) return;
  }
}

TEST(Primes, NextPrime32MatchesReference) {
  for (const ReferenceCase& c : casesOf("next32")) {
    // The argument stays a uint32_t so that the call is resolved for 32 bits; the next test passes
    // uint64_t.
    const uint32_t n = uint32_t(decimalToU64(c[0]));
    EXPECT_EQ(nextPrime(n), uint32_t(decimalToU64(c[1]))) << "nextPrime(" << n << ")";
  }
}

TEST(Primes, NextPrime64MatchesReference) {
  for (const ReferenceCase& c : casesOf("next64")) {
    const uint64_t n = decimalToU64(c[0]);
    EXPECT_EQ(nextPrime(n), decimalToU64(c[1])) << "nextPrime(" << n << "ull)";
  }
}

}  // namespace

// Prime tests and the prime search behind every hash-map bucket count.
#pragma once

#include <cstdint>

// True when n is prime.
bool isPrime(uint64_t n);

// The smallest prime >= max(n, 17); 0 when no such prime fits in 32 bits.
uint32_t nextPrime(uint32_t n);

// The smallest prime >= max(n, 17) below 0x7FFFFFFFFFFFFFFE; 0 when the
// search reaches that value.
uint64_t nextPrime(uint64_t n);

#!/usr/bin/env python3
"""Writes reference cases for the prime search and the hash-map sizes,
with primality decided here: trial division below 2^32, Miller-Rabin with
pow() above (the first twelve prime bases decide every 64-bit n).

Lines: "isprime n 0|1", "next32 n p", "next64 n p", "rehash n exact buckets",
"fixed n buckets", "growth inUse buckets" (the insert made while inUse items
are in use grows the default map to buckets), "policy buckets items needed".
"""
import random
import sys

M64 = (1 << 64) - 1
LIMIT64 = 0x7FFFFFFFFFFFFFFE


def small_primes(limit):
    sieve = bytearray([1]) * (limit + 1)
    sieve[0] = sieve[1] = 0
    for i in range(2, int(limit ** 0.5) + 1):
        if sieve[i]:
            sieve[i * i::i] = bytearray(len(sieve[i * i::i]))
    return [i for i in range(limit + 1) if sieve[i]]


PRIMES16 = small_primes(1 << 16)


def is_prime(n):
    if n < 2:
        return False
    if n < 1 << 32:
        for p in PRIMES16:
            if p * p > n:
                return True
            if n % p == 0:
                return n == p
        return True
    if any(n % p == 0 for p in PRIMES16[:200]):
        return False
    d, s = n - 1, 0
    while d % 2 == 0:
        d, s = d // 2, s + 1
    for a in (2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37):
        x = pow(a, d, n)
        if x in (1, n - 1):
            continue
        for _ in range(s - 1):
            x = x * x % n
            if x == n - 1:
                break
        else:
            return False
    return True


def next32(n):
    p = max(n, 17)
    while p <= 0xFFFFFFFF:
        if is_prime(p):
            return p
        p += 1
    return 0


def next64(n):
    p = max(n, 17)
    while p < LIMIT64:
        if is_prime(p):
            return p
        p += 1
    return 0


def rehash_size(n, exact):
    n = n or 1021
    if not exact:
        n = 17 if n < 17 else next32(n + n // 5)
    return n


def needed_buckets(threshold, n):
    if threshold >= n:
        return 0
    m = n + n // 5 if n >= 17 else 17
    return next32(-(-3 * m // 4))


def main(path):
    rng = random.Random(7919)
    lines = []

    tested = set(range(0, 3000))
    tested |= set(range(0xFFFFFF00, 0x100000000 + 300))
    tested |= set(range((1 << 63) - 200, (1 << 63) + 60))
    tested |= set(range(M64 - 300, M64 + 1))
    tested |= {(1 << 61) - 1, (1 << 31) - 1, 65521 * 65521, 65537 * 65537,
               4294967291 * 4294967291, 4294967291 * 4294967279,
               561, 1105, 1729, 2047, 1373653, 25326001, 3215031751,
               2152302898747, 3474749660383, 341550071728321,
               3825123056546413051, 0x7FFFFFFFFFFFFFE7}
    big = [p for p in (rng.getrandbits(31) | (1 << 30) | 1 for _ in range(400))
           if is_prime(p)][:40]
    for _ in range(60):  # composites with no small factor
        tested.add(rng.choice(big) * rng.choice(big))
    for _ in range(300):
        tested.add(rng.getrandbits(rng.randint(2, 64)) | 1)
    for n in sorted(tested):
        lines.append(f"isprime {n} {int(is_prime(n))}")

    n32 = set(range(0, 40)) | {1225, 1228, 1229, 1230, 2212, 2213, 3984,
                               7181, 12938, 0xFFFFFFFB, 0xFFFFFFFC, 0xFFFFFFFF}
    n32 |= set(range(0xFFFFFF80, 0x100000000, 7))
    n32 |= {rng.getrandbits(rng.randint(5, 32)) for _ in range(300)}
    for n in sorted(n32):
        lines.append(f"next32 {n} {next32(n)}")

    n64 = set(range(0, 30)) | {1225, 0xFFFFFFFB, 0xFFFFFFFC, 0xFFFFFFFF,
                               1 << 32, M64, 1 << 63, 1 << 63 | 1}
    n64 |= set(range(0x7FFFFFFFFFFFFFC0, 0x8000000000000002, 3))
    n64 |= {0x7FFFFFFFFFFFFFE6, 0x7FFFFFFFFFFFFFE7, 0x7FFFFFFFFFFFFFE8,
            0x7FFFFFFFFFFFFFFD, 0x7FFFFFFFFFFFFFFE}
    n64 |= {rng.getrandbits(rng.randint(33, 63)) for _ in range(100)}
    for n in sorted(n64):
        lines.append(f"next64 {n} {next64(n)}")

    sizes = set(range(0, 40)) | set(range(1000, 1040)) | {117, 1097, 5000}
    sizes |= {rng.randint(40, 200000) for _ in range(60)}
    for n in sorted(sizes):
        for exact in (0, 1):
            lines.append(f"rehash {n} {exact} {rehash_size(n, exact)}")
        lines.append(f"fixed {n} {next32((n or 17) + (n or 17) // 5)}")

    buckets = rehash_size(0, False)
    threshold = max(2 * buckets, 17)
    for in_use in range(0, 60000):
        grown = needed_buckets(threshold, in_use)
        if grown:
            buckets, threshold = grown, max(2 * grown, 17)
            lines.append(f"growth {in_use} {buckets}")

    for _ in range(300):
        b = rng.choice([1, 2, 8, 9, 17, 1229, rng.randint(1, 100000)])
        threshold = max(2 * b, 17)
        n = rng.choice([0, 1, 16, 17, threshold, threshold + 1,
                        rng.randint(0, 3 * threshold)])
        lines.append(f"policy {b} {n} {needed_buckets(threshold, n)}")

    with open(path, "w", encoding="ascii") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])

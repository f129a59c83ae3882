#!/usr/bin/env python3
"""Writes reference cases for the 128-bit integer tests, computed with
Python's own integers.

One case per line, fields separated by spaces; 128-bit and 64-bit values
in lower-case hexadecimal without prefix, counts and signed values in
decimal, texts given as the hexadecimal of their bytes.
"""
import random
import sys

M128 = (1 << 128) - 1
M64 = (1 << 64) - 1
DIGITS = "0123456789abcdefghijklmnopqrstuvwxyz"
SPACES = " \t\n\v\f\r"


def hx(v):
    return format(v, "x")


def sign(a, b):
    return (a > b) - (a < b)


def division(a, b):
    """Success flag, quotient and remainder; a zero divisor fails with
    quotient 0 and the dividend as remainder."""
    return f"1 {hx(a // b)} {hx(a % b)}" if b else f"0 0 {hx(a)}"


def to_base(v, base):
    if v == 0:
        return "0"
    out = []
    while v:
        v, d = divmod(v, base)
        out.append(DIGITS[d])
    return "".join(reversed(out))


def edge_values(rng):
    values = {0, 1, 2, 3, 7, 10, M128, M128 - 1, M64, M64 + 1}
    for k in (1, 31, 32, 33, 63, 64, 65, 95, 96, 97, 126, 127):
        values.add(1 << k)
        values.add((1 << k) - 1)
        values.add((1 << k) + 1)
    for _ in range(4):
        w = [rng.getrandbits(32) | 1 for _ in range(4)]
        # a zero middle word, and two zero middle words
        values.add(w[3] << 96 | w[2] << 64 | w[0])
        values.add(w[3] << 96 | w[1] << 32 | w[0])
        values.add(w[3] << 96 | w[0])
    for words in (1, 2, 3, 4):  # divisors of one to four words
        for _ in range(3):
            values.add(rng.getrandbits(32 * words) | 1 << (32 * words - 1))
    return sorted(values)


def random_value(rng):
    return rng.getrandbits(rng.randint(1, 128))


def signed32(rng):
    return rng.choice([0, 1, -1, 2, -2, 7, -7, 2**31 - 1, -2**31,
                       rng.randint(-2**31, 2**31 - 1)])


def parse_reference(text, base):
    """The parser's rules, with digits evaluated by int()."""
    if base < 0 or base == 1 or base > 36:
        return 0, 0
    if any(ord(c) >= 0x80 for c in text):
        return 0, 0
    i = 0
    while i < len(text) and text[i] in SPACES:
        i += 1
    rest = text[i:]
    if rest.startswith("-"):
        return 0, 0
    if rest.startswith("+"):
        rest = rest[1:]
    if rest[:1] == "0" and rest[1:2] in ("b", "B") and base in (0, 2):
        base, rest = 2, rest[2:]
    elif rest[:1] == "0" and rest[1:2] in ("x", "X") and base in (0, 16):
        base, rest = 16, rest[2:]
    elif rest[:1] == "0" and base in (0, 8):
        base, rest = 8, rest[1:]
        if rest == "":
            return 1, 0
    if base == 0:
        base = 10
    if rest == "" or any(c.lower() not in DIGITS[:base] for c in rest):
        return 0, 0
    value = int(rest, base)
    return (2, M128) if value > M128 else (1, value)


def parse_texts(rng):
    texts = []
    fixed = [
        ("0x1F", 0), ("0x1F", 10), ("0X1f", 16), ("0x1F", 36), ("0", 0),
        ("0", 8), ("0", 10), ("00", 0), ("012", 10), ("012", 0), ("012", 8),
        ("08", 0), ("0b101", 0), ("0B101", 2), ("0b101", 16), ("0b101", 10),
        ("0x", 0), ("0x", 16), ("0b", 0), ("0b", 2), ("12a", 10), ("12a", 11),
        ("", 10), ("   ", 10), ("+", 10), ("-5", 10), ("-0", 0), ("+5", 10),
        ("++5", 10), ("+-5", 10), ("+ 5", 10), (" \t\n\v\f\r42", 10),
        ("42 ", 10), ("4 2", 10), ("\xb2", 10), ("1\xb2", 10), ("7", 1),
        ("7", 37), ("7", -1), ("zZ", 36), ("Zz", 35),
        (str(1 << 128), 10), (str(M128), 10), (str(M128 + 1) + "x", 10),
        ("1" + "0" * 60, 10), ("0" * 50 + "1", 10), ("+0x" + "f" * 32, 0),
        ("0x1" + "0" * 32, 0), ("0" + "7" * 43, 0), ("3" + "7" * 42, 8),
        ("4" + "0" * 42, 8), ("1" * 128, 2), ("1" * 129, 2),
    ]
    texts.extend(fixed)
    for base in [0] + list(range(2, 37)):
        for _ in range(12):
            value = rng.choice([random_value(rng), M128, M128 + 1,
                                rng.getrandbits(140), 0])
            digit_base = base if base else rng.choice([2, 8, 10, 16])
            body = to_base(value, digit_base)
            if rng.random() < 0.5:
                body = body.upper()
            prefix = ""
            if base == 0:
                prefix = {2: "0b", 8: "0", 10: "", 16: "0x"}[digit_base]
            elif base in (2, 8, 16) and rng.random() < 0.5:
                prefix = {2: "0B", 8: "0", 16: "0X"}[base]
            text = "".join(rng.choice(SPACES) for _ in range(rng.randint(0, 2)))
            text += rng.choice(["", "", "+"]) + prefix + body
            mutation = rng.random()
            if mutation < 0.1:
                text += rng.choice(["!", " ", "g", "z", "\xe9"])
            elif mutation < 0.15:
                text = "-" + text.lstrip(SPACES)
            texts.append((text, base))
    return texts


def main(path):
    rng = random.Random(20240611)
    lines = []
    edges = edge_values(rng)
    pairs = [(a, b) for a in edges for b in edges]
    pairs += [(random_value(rng), random_value(rng)) for _ in range(3000)]
    # dividends just above small multiples of the divisor
    for _ in range(300):
        b = random_value(rng) | 1
        a = (b * rng.getrandbits(rng.randint(1, 64)) + rng.randint(0, 3)) & M128
        pairs.append((a, b))
    for a, b in pairs:
        lines.append(f"add {hx(a)} {hx(b)} {hx((a + b) & M128)}")
        lines.append(f"sub {hx(a)} {hx(b)} {hx((a - b) & M128)}")
        lines.append(f"mul {hx(a)} {hx(b)} {hx((a * b) & M128)}")
        lines.append(f"divmod {hx(a)} {hx(b)} {division(a, b)}")
        lines.append(f"cmp {hx(a)} {hx(b)} {sign(a, b)}")

    shifted = edges[::3] + [random_value(rng) for _ in range(10)]
    for a in shifted:
        lines.append(f"bitlen {hx(a)} {a.bit_length()}")
        for n in list(range(0, 131)) + [200, 255]:
            lines.append(f"shl {hx(a)} {n} {hx((a << n) & M128)}")
            lines.append(f"shr {hx(a)} {n} {hx(a >> n)}")

    for _ in range(1500):
        a = rng.choice(edges + [random_value(rng)])
        k = signed32(rng)
        k128, k64 = k & M128, k & M64
        lines.append(f"muli {hx(a)} {k} {hx((a * k128) & M128)}")
        lines.append(f"divi {hx(a)} {k} {division(a, k128)}")
        lines.append(f"andi {hx(a)} {k} {hx(a & M64 & k64)}")
        lines.append(f"cmpi {hx(a)} {k} {sign(a, k64)}")

    words64 = [0, 1, 2, 3, M64, M64 - 1, 1 << 31, 1 << 32, (1 << 32) - 1,
               (1 << 32) + 1, 1 << 63, (1 << 63) - 1]
    for _ in range(500):
        a = rng.choice(words64 + [rng.getrandbits(rng.randint(1, 64))])
        b = rng.choice(words64 + [rng.getrandbits(rng.randint(1, 64))])
        lines.append(f"mul64 {hx(a)} {hx(b)} {hx(a * b)} {int(a * b <= M64)}")
    words32 = [0, 1, 2, 3, 4, 5, 0xFFFFFFFF, 0xFFFFFFFE, 1 << 31]
    cases = [(1 << 63, 4, 3)]
    for _ in range(500):
        cases.append((rng.choice(words64 + [rng.getrandbits(64)]),
                      rng.choice(words32 + [rng.getrandbits(32)]),
                      rng.choice(words32 + [rng.getrandbits(32)])))
    for a, b, c in cases:
        want = -(-(a * b) // c) & M64 if c else M64
        lines.append(f"mdc64 {hx(a)} {b} {c} {hx(want)}")
        a32 = a & 0xFFFFFFFF
        want = -(-(a32 * b) // c) if c else M64
        lines.append(f"mdc32 {a32} {b} {c} {hx(want)}")

    for base in range(2, 37):
        lines.append(f"size {base} {len(to_base(M128, base)) + 1}")
        for a in edges[::2] + [random_value(rng) for _ in range(20)]:
            lines.append(f"totext {base} {hx(a)} {to_base(a, base)}")

    for text, base in parse_texts(rng):
        result, value = parse_reference(text, base)
        raw = text.encode("latin-1").hex() or "-"
        lines.append(f"parse {base} {raw} {result} {hx(value)}")

    with open(path, "w", encoding="ascii") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])

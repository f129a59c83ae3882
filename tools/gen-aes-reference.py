#!/usr/bin/env python3
"""Writes AES reference cases for the AES tests, computed by independent tools.

Records (byte strings as hexadecimal):
  cpu_aes 0|1                 whether /proc/cpuinfo reports the AES instructions
  block KEY PLAIN CIPHER      published FIPS 197 examples, also checked here with openssl
  ecb KEY PLAIN CIPHER        random keys and data, enciphered by `openssl enc -aes-N-ecb -nopad`
  wrap KEK DATA WRAPPED       RFC 3394 examples and random cases, from the Python cryptography
                              package and checked against a plain RFC 3394 implementation here
  tweaks T0 T1 ... T19        a random first XTS tweak and its successors, each the one
                              before times x in GF(2^128) (Python integers)
  xts KEY1 KEY2 TWEAK PLAIN CIPHER
                              random XTS data units from the cryptography package (OpenSSL's
                              library), checked against XTS written here over `openssl enc` ECB
`openssl enc` itself refuses XTS, so the XTS cases come through the library.
"""
import os
import subprocess
import sys

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives import keywrap

out = sys.argv[1]


def openssl_ecb(key, data, decrypt=False):
    cmd = ["openssl", "enc", "-aes-%d-ecb" % (len(key) * 8), "-nopad", "-K", key.hex()]
    if decrypt:
        cmd.append("-d")
    result = subprocess.run(cmd, input=data, stdout=subprocess.PIPE, check=True)
    return result.stdout


def rfc3394_wrap(kek, data):
    # RFC 3394 section 2.2.1, with each AES step done by openssl.
    n = len(data) // 8
    a = bytes.fromhex("A6A6A6A6A6A6A6A6")
    r = [data[8 * i:8 * i + 8] for i in range(n)]
    for j in range(6):
        for i in range(n):
            b = openssl_ecb(kek, a + r[i])
            t = n * j + i + 1
            a = (int.from_bytes(b[:8], "big") ^ t).to_bytes(8, "big")
            r[i] = b[8:]
    return a + b"".join(r)


def times_x(t):
    # Multiplication by x in GF(2^128) as XTS reads the bytes (least significant first).
    t <<= 1
    if t >> 128:
        t = (t & ((1 << 128) - 1)) ^ 0x87
    return t


def xts_by_hand(key1, key2, tweak, data):
    # IEEE 1619: T = E_K2(tweak), then each block XORed with T * x^j.
    t = int.from_bytes(openssl_ecb(key2, tweak), "little")
    plain_whitened = bytearray()
    tweaks = []
    for j in range(len(data) // 16):
        tb = t.to_bytes(16, "little")
        tweaks.append(tb)
        plain_whitened += bytes(x ^ y for x, y in zip(data[16 * j:16 * j + 16], tb))
        t = times_x(t)
    enciphered = openssl_ecb(key1, bytes(plain_whitened))
    result = bytearray()
    for j, tb in enumerate(tweaks):
        result += bytes(x ^ y for x, y in zip(enciphered[16 * j:16 * j + 16], tb))
    return bytes(result)


with open("/proc/cpuinfo") as f:
    flags = set()
    for line in f:
        if line.startswith("flags"):
            flags.update(line.split(":", 1)[1].split())
lines = ["cpu_aes %d" % ("aes" in flags)]

# FIPS 197 appendix C (example vectors): the key is 00 01 02 ... in each size.
plain = bytes.fromhex("00112233445566778899aabbccddeeff")
fips = [
    (bytes(range(16)), "69c4e0d86a7b0430d8cdb78070b4c55a"),
    (bytes(range(24)), "dda97ca4864cdfe06eaf70a0ec0d7191"),
    (bytes(range(32)), "8ea2b7ca516745bfeafc49904b496089"),
]
for key, cipher in fips:
    if openssl_ecb(key, plain).hex() != cipher:
        sys.exit("openssl disagrees with FIPS 197 for a %d-bit key" % (len(key) * 8))
    lines.append("block %s %s %s" % (key.hex(), plain.hex(), cipher))

# ECB: lengths around the 32-block runs of the instruction path.
for bits in (128, 192, 256):
    for blocks in (1, 2, 3, 4, 5, 31, 32, 33, 63, 64, 65, 100):
        key = os.urandom(bits // 8)
        data = os.urandom(16 * blocks)
        cipher = openssl_ecb(key, data)
        if openssl_ecb(key, cipher, decrypt=True) != data:
            sys.exit("openssl ECB does not round-trip")
        lines.append("ecb %s %s %s" % (key.hex(), data.hex(), cipher.hex()))

# RFC 3394 section 4 (test vectors): KEK, key data, wrapped key data.
wraps = [
    ("000102030405060708090A0B0C0D0E0F", "00112233445566778899AABBCCDDEEFF",
     "1FA68B0A8112B447AEF34BD8FB5A7B829D3E862371D2CFE5"),
    ("000102030405060708090A0B0C0D0E0F1011121314151617", "00112233445566778899AABBCCDDEEFF",
     "96778B25AE6CA435F92B5B97C050AED2468AB8A17AD84E5D"),
    ("000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F",
     "00112233445566778899AABBCCDDEEFF",
     "64E8C3F9CE0F5BA263E9777905818A2A93C8191E7D6E8AE7"),
    ("000102030405060708090A0B0C0D0E0F1011121314151617",
     "00112233445566778899AABBCCDDEEFF0001020304050607",
     "031D33264E15D33268F24EC260743EDCE1C6C7DDEE725A936BA814915C6762D2"),
    ("000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F",
     "00112233445566778899AABBCCDDEEFF0001020304050607",
     "A8F9BC1612C68B3FF6E6F4FBE30E71E4769C8B80A32CB8958CD5D17D6B254DA1"),
    ("000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F",
     "00112233445566778899AABBCCDDEEFF000102030405060708090A0B0C0D0E0F",
     "28C9F404C4B810F4CBCCB35CFB87F8263F5786E2D80ED326CBC7F0E71A99F43BFB988B9B7A02DD21"),
]
cases = [(bytes.fromhex(k), bytes.fromhex(d), bytes.fromhex(w)) for k, d, w in wraps]
for size in (16, 24, 32):
    for blocks in (2, 3, 4, 5, 8, 33):
        kek = os.urandom(size)
        data = os.urandom(8 * blocks)
        cases.append((kek, data, keywrap.aes_key_wrap(kek, data)))
for kek, data, wrapped in cases:
    # The plain implementation runs one openssl per step: long data only once.
    by_hand_ok = len(data) > 64 or rfc3394_wrap(kek, data) == wrapped
    if keywrap.aes_key_wrap(kek, data) != wrapped or not by_hand_ok:
        sys.exit("key wrap references disagree for KEK %s" % kek.hex())
    lines.append("wrap %s %s %s" % (kek.hex(), data.hex(), wrapped.hex()))

# Tweak chains, one starting with the top bit set so the reduction shows at once.
for first in (os.urandom(16), os.urandom(15) + b"\x80", b"\xff" * 16):
    t = int.from_bytes(first, "little")
    chain = []
    for _ in range(20):
        chain.append(t.to_bytes(16, "little").hex())
        t = times_x(t)
    lines.append("tweaks " + " ".join(chain))

# XTS data units: single blocks, the 8-block tweak runs and their edges,
# 512- and 4096-byte sectors.
for bits in (128, 256):
    for blocks in (1, 2, 7, 8, 9, 16, 17, 32, 33, 256):
        key1 = os.urandom(bits // 8)
        key2 = os.urandom(bits // 8)
        tweak = os.urandom(16)
        data = os.urandom(16 * blocks)
        enc = Cipher(algorithms.AES(key1 + key2), modes.XTS(tweak)).encryptor()
        cipher = enc.update(data) + enc.finalize()
        if xts_by_hand(key1, key2, tweak, data) != cipher:
            sys.exit("XTS references disagree")
        lines.append("xts %s %s %s %s %s" % (key1.hex(), key2.hex(), tweak.hex(), data.hex(),
                                            cipher.hex()))

with open(out, "w") as f:
    f.write("\n".join(lines) + "\n")

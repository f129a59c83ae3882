#!/usr/bin/env python3
"""Reference data for the text conversion tests, from Python's codecs and
unicodedata (not from the program's tables).

Usage: gen-textconv-reference.py OUTPUT

Each line is one record: a tag, then fields separated by spaces. Byte strings
and UTF-16 unit strings are hex (2 digits per byte, 4 per unit), "-" when
empty; codes and characters are hex.

  utf8 CODE MODE VALID SOURCE EXPECTED   utf8ToWide; MODE n = given length,
                                          z = NUL-terminated (the test adds the
                                          NUL); VALID 1 when Python decodes the
                                          whole source strictly
  wide CODE MODE SOURCE EXPECTED          wideToUtf8
  acp BYTE UNIT / oem BYTE UNIT           one byte through the code page
  acpcomposite BYTE UNITS                 the same, decomposed
  nfd CHAR UNITS                          every BMP character with a canonical
                                          decomposition, as Python's NFD
  nfc CHAR UNITS                          NFC of that character
  roundtrip NFC NFD                       a string of NFC characters and its NFD
  stays UNITS                             text that NFC leaves unchanged
  utf7 BYTES UNITS                        UTF-7 text and what it decodes to
  codepoint CP BYTES PAIR                 a code point, its UTF-8 form and its
                                          surrogate pair (0 below U+10000)
  ansi UTF8 BYTES                         UTF-8 text and its cp1252 form, a
                                          space for what cp1252 cannot hold
"""
import codecs
import random
import sys
import unicodedata

UTF8, COMPOSE, DECOMPOSE = 0x400, 0x1000000, 0x2000000
OFFSETS = range(8)
LENGTHS = range(41)


def hexbytes(b):
    return b.hex().upper() if b else "-"


def hexunits(units):
    return "".join("%04X" % u for u in units) if units else "-"


def units_of(text):
    b = text.encode("utf-16-le", "surrogatepass")
    return [int.from_bytes(b[i:i + 2], "little") for i in range(0, len(b), 2)]


def normalize(text, code):
    if code & COMPOSE:
        return unicodedata.normalize("NFC", text)
    if code & DECOMPOSE:
        return unicodedata.normalize("NFD", text)
    return text


# --- UTF-8 to UTF-16 ---

def complete_length(b, i):
    """Length of the structurally complete sequence at b[i] (lead byte class
    and continuation bytes only), 0 when it is broken."""
    lead = b[i]
    if 0xC0 <= lead <= 0xDF:
        n = 2
    elif 0xE0 <= lead <= 0xEF:
        n = 3
    elif 0xF0 <= lead <= 0xF7:
        n = 4
    else:
        return 0
    if i + n > len(b) or any(not 0x80 <= x <= 0xBF for x in b[i + 1:i + n]):
        return 0
    return n


def expected_utf8(b):
    """Python's strict decoder decides what is valid. A complete but invalid
    sequence stands for U+FFFD; a broken one ends the text; a NUL ends it
    after itself."""
    out = ""
    i = 0
    while i < len(b):
        try:
            out += b[i:].decode("utf-8")
            break
        except UnicodeDecodeError as e:
            out += b[i:i + e.start].decode("utf-8")
            j = i + e.start
            n = complete_length(b, j)
            if n == 0:
                break
            out += "\ufffd"
            i = j + n
    nul = out.find("\0")
    return out[:nul + 1] if nul >= 0 else out


def is_strict_utf8(b):
    try:
        b.decode("utf-8")
        return True
    except UnicodeDecodeError:
        return False


# --- UTF-16 to UTF-8 ---

def expected_wide(units):
    """A NUL ends the text after itself; pairs join; a high surrogate without
    its low one is dropped; a lone low surrogate keeps its 3-byte form."""
    if 0 in units:
        units = units[:units.index(0) + 1]
    text = b"".join(u.to_bytes(2, "little") for u in units).decode("utf-16-le", "surrogatepass")
    return "".join(ch for ch in text if not 0xD800 <= ord(ch) <= 0xDBFF)


ASCII = "The quick brown fox jumps over the lazy dog. 0123456789 Pack my box with five dozen jugs."
BMP = "Grüße aus Köln – Ελληνικά, Кириллица, עברית, 中文字符, ｶﾀｶﾅ € ≤ ∑ ✓ ok"
SUPPLEMENTARY = "😀 𝄞 𐍈 🎉 abc 🇩🇪 𠜎 end 😀😀 long ascii run here 𝄞 done"
RUNS = "abcdefghijklm\u00e9nopqrstuvwxyz\u20acABCDEFGHIJK\U0001F600LMNOPQRSTUV\u4e2dWXYZ0123456789"
NFC_TEXT = ("the long café résumé naïve Ångström Tiếng Việt Ελληνικά ἄλφα ᾂ ṩ ǖ "
            "ḉ abcdefghijkl é ÀÉÎÕÜ ñ done")

COMPLETE_INVALID = [b"\xC0\x80", b"\xC1\xBF", b"\xE0\x80\x80", b"\xE0\x9F\xBF",
                    b"\xF0\x80\x80\x80", b"\xF0\x8F\xBF\xBF", b"\xED\xA0\x80", b"\xED\xBF\xBF",
                    b"\xED\xB0\x80", b"\xF4\x90\x80\x80", b"\xF5\x80\x80\x80",
                    b"\xF7\xBF\xBF\xBF"]
BROKEN = [b"\x80", b"\xBF", b"\xC3\x28", b"\xC2", b"\xE2\x82\x41", b"\xE2\x28\xA1",
          b"\xF0\x9F\x98\x41", b"\xF8\x88\x80\x80\x80", b"\xFC\x84\x80\x80\x80\x80",
          b"\xFE", b"\xFF"]


def utf8_corpora():
    for text in (ASCII, BMP, SUPPLEMENTARY, RUNS):
        yield 0x400, text.encode("utf-8")
    nfd = unicodedata.normalize("NFD", NFC_TEXT).encode("utf-8")
    yield UTF8 | COMPOSE, nfd
    yield UTF8 | DECOMPOSE, NFC_TEXT.encode("utf-8")
    yield UTF8, b"abcdef\0ghijklmnopqrstuvwxyz0123456789"
    for seq in COMPLETE_INVALID + BROKEN:
        yield UTF8, b"abcdefghij" + seq + b"klmnopqrstuvwxyz\xc3\xa9ABCDEFGHIJKLMNOPQRSTUVWXYZ"


def wide_corpora():
    for text in (ASCII, BMP, SUPPLEMENTARY, RUNS):
        yield UTF8, units_of(text)
    yield UTF8 | COMPOSE, units_of(unicodedata.normalize("NFD", NFC_TEXT))
    yield UTF8 | DECOMPOSE, units_of(NFC_TEXT)
    yield UTF8, (units_of("ab") + [0xD800] + units_of("cdefghijkl") + [0xDC00] +
                 units_of("mnop") + [0xD83D, 0xD83D, 0xDE00] + units_of("qrstuvwxyz") +
                 [0xDBFF] + units_of("0123") + [0xDFFF, 0xD800, 0xD800] + units_of("end"))
    yield UTF8, units_of("abcdefghij") + [0] + units_of("klmnopqrstuvwxyz0123456789ABCDEF")


def write_utf8(out):
    for code, corpus in utf8_corpora():
        for offset in OFFSETS:
            for length in LENGTHS:
                source = corpus[offset:offset + length]
                valid = int(is_strict_utf8(source))
                text = normalize(expected_utf8(source), code)
                out.append("utf8 %X n %d %s %s" % (code, valid, hexbytes(source),
                                                   hexunits(units_of(text))))
                if 0 not in source:
                    text = normalize(expected_utf8(source + b"\0"), code)
                    out.append("utf8 %X z %d %s %s" % (code, valid, hexbytes(source),
                                                       hexunits(units_of(text))))


def write_wide(out):
    for code, corpus in wide_corpora():
        for offset in OFFSETS:
            for length in LENGTHS:
                source = corpus[offset:offset + length]
                modes = [("n", source)]
                if 0 not in source:
                    modes.append(("z", source + [0]))
                for mode, units in modes:
                    text = normalize(expected_wide(units), code)
                    out.append("wide %X %s %s %s" % (code, mode, hexunits(source),
                                                     hexbytes(text.encode("utf-8", "surrogatepass"))))


def windows_1252(byte):
    # Windows maps the five bytes that cp1252 leaves undefined to the C1
    # controls of the same value; Python's codec refuses them.
    if byte in (0x81, 0x8D, 0x8F, 0x90, 0x9D):
        return chr(byte)
    return bytes([byte]).decode("cp1252")


def write_code_pages(out):
    for byte in range(256):
        ch = windows_1252(byte)
        out.append("acp %02X %04X" % (byte, ord(ch)))
        out.append("acpcomposite %02X %s" % (byte, hexunits(units_of(unicodedata.normalize("NFD", ch)))))
        out.append("oem %02X %04X" % (byte, ord(bytes([byte]).decode("cp437"))))


def in_table_range(c):
    return 0xC0 <= c <= 0xFB4E and not 0xAC00 <= c <= 0xD7A3 and not 0xF900 <= c <= 0xFAFF


def write_normalization(out):
    decomposable = []
    for c in range(0x10000):
        if 0xD800 <= c <= 0xDFFF:
            continue
        ch = chr(c)
        nfd = unicodedata.normalize("NFD", ch)
        if nfd != ch and in_table_range(c):
            decomposable.append(c)
            out.append("nfd %04X %s" % (c, hexunits(units_of(nfd))))
            out.append("nfc %04X %s" % (c, hexunits(units_of(unicodedata.normalize("NFC", ch)))))

    # Strings of characters that NFC keeps: precomposed ones and plain
    # starters, kept only when NFC keeps the whole string too.
    rng = random.Random(1107)
    pool = [chr(c) for c in decomposable
            if unicodedata.normalize("NFC", chr(c)) == chr(c)]
    pool += list("abcdefghijklmnopqrstuvwxyz ABCXYZ.,;0123") + ["\u03b1", "\u0435", "\u4e2d"]
    count = 0
    while count < 400:
        text = "".join(rng.choice(pool) for _ in range(rng.randint(1, 12)))
        if unicodedata.normalize("NFC", text) != text:
            continue
        out.append("roundtrip %s %s" % (hexunits(units_of(text)),
                                        hexunits(units_of(unicodedata.normalize("NFD", text)))))
        count += 1

    # Characters that a singleton decomposes to, alone and followed by others.
    sources = [unicodedata.normalize("NFD", chr(c)) for c in decomposable
               if len(unicodedata.normalize("NFD", chr(c))) == 1]
    sources += ["\u00c6", "\u00e6", "\u018f", "\u0259", "\u01b7", "\u0292", "\u019f", "\u0275"]
    for s in sources:
        for follower in ("", " ", "a", "\u0301", s):
            text = s + follower
            if unicodedata.normalize("NFC", text) == text:
                out.append("stays %s" % hexunits(units_of(text)))


def write_utf7(out):
    for text in ("Hi Mom -\u263a-!", "A\u2262\u0391.", "\u65e5\u672c\u8a9e", "plain", "~+ 1+1=2"):
        out.append("utf7 %s %s" % (hexbytes(text.encode("utf-7")), hexunits(units_of(text))))


def write_code_points(out):
    rng = random.Random(1107)
    points = [0, 1, 0x7F, 0x80, 0x7FF, 0x800, 0xD7FF, 0xE000, 0xFFFD, 0xFFFF, 0x10000,
              0x10FFFF, 0x1F600, 0xFFFFF, 0x100000]
    points += [rng.randrange(0x110000) for _ in range(300)]
    for cp in points:
        if 0xD800 <= cp <= 0xDFFF:
            continue
        units = units_of(chr(cp))
        pair = (units[0] << 16 | units[1]) if len(units) == 2 else 0
        out.append("codepoint %X %s %X" % (cp, hexbytes(chr(cp).encode("utf-8")), pair))


def write_ansi(out):
    codecs.register_error("space", lambda e: (" " * (e.end - e.start), e.end))
    for text in ("Gr\u00fc\u00dfe, na\u00efve caf\u00e9 \u2013 \u201cquoted\u201d \u20ac5",
                 "licence \u4e2d\u6587 text", "plain ascii", ""):
        out.append("ansi %s %s" % (hexbytes(text.encode("utf-8")),
                                   hexbytes(text.encode("cp1252", "space"))))


def main():
    out = ["# text conversion reference, Python %s, unicodedata %s"
           % (sys.version.split()[0], unicodedata.unidata_version)]
    write_utf8(out)
    write_wide(out)
    write_code_pages(out)
    write_normalization(out)
    write_utf7(out)
    write_code_points(out)
    write_ansi(out)
    with open(sys.argv[1], "w", encoding="ascii") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()

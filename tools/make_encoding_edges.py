#!/usr/bin/env python3
"""Writes tests/data/encoding_edges.txt: the name conversions of
platform/encoding.hpp at the edges of UTF-8, Shift_JIS (code page 932) and
UTF-16, with every expected byte taken from Python's own codecs:
    python3 tools/make_encoding_edges.py > tests/data/encoding_edges.txt

Where the tool's documented replacement differs from Python's, an error
handler makes Python do the same:
- Bytes that are no UTF-8 are replaced one byte at a time ("?" in Shift_JIS,
  U+FFFD in UTF-16): Python's "replace" gives one U+FFFD for the longest
  broken prefix ("\\xe3\\x81" -> one), so `per_byte` returns one for each byte
  of the range the decoder reports.
- Code page 932 as Python (and Windows) has it also maps the single bytes
  0x80, 0xA0 and 0xFD-0xFF, to U+0080 and private-use code points. The tool
  takes as single-byte characters only ASCII and the half-width katakana, so
  `sjis_chars` asks the codec for each single byte and each pair and keeps a
  single byte only when it decodes to one of those; a byte that starts nothing
  the codec decodes becomes U+FFFD, and the next byte is tried on its own.
- Lone UTF-16 surrogates: Python's "replace" already gives one U+FFFD each.
"""

import codecs

REPLACED = "\ufffd"


def per_byte(error):
    return REPLACED * (error.end - error.start), error.end


codecs.register_error("qel32_per_byte", per_byte)


def single_byte_char(ch):
    return ch < "\x80" or "\uff61" <= ch <= "\uff9f"


def is_utf8(b):
    try:
        b.decode("utf-8")
        return True
    except UnicodeDecodeError:
        return False


def utf8_chars(b):
    """The characters, each broken byte a None."""
    text = b.decode("utf-8", "qel32_per_byte")
    # U+FFFD itself is valid UTF-8 (EF BF BD); it never appears in the inputs.
    assert REPLACED.encode("utf-8") not in b
    return [None if ch == REPLACED else ch for ch in text]


def sjis_chars(b):
    out, i = [], 0
    while i < len(b):
        if i + 1 < len(b):
            try:
                pair = b[i:i + 2].decode("cp932")
                if len(pair) == 1:
                    out.append(pair)
                    i += 2
                    continue
            except UnicodeDecodeError:
                pass
        try:
            one = b[i:i + 1].decode("cp932")
        except UnicodeDecodeError:
            one = None
        out.append(one if one is not None and single_byte_char(one) else None)
        i += 1
    return out


def utf8_to_shift_jis(b):
    out = b""
    for ch in utf8_chars(b):
        try:
            raw = ch.encode("cp932") if ch is not None else b"?"
        except UnicodeEncodeError:
            raw = b"?"
        out += raw if len(raw) == 2 or single_byte_char(ch or "?") else b"?"
    return out


def shift_jis_to_utf8(b):
    return "".join(REPLACED if ch is None else ch for ch in sjis_chars(b)).encode("utf-8")


def is_shift_jis(b):
    return None not in sjis_chars(b)


def utf8_to_utf16(b):
    text = "".join(REPLACED if ch is None else ch for ch in utf8_chars(b))
    return text.encode("utf-16-be")


def name_in_shift_jis(b):
    return utf8_to_shift_jis(b) if is_utf8(b) else b


def name_in_utf8(b):
    if is_utf8(b):
        return b
    return shift_jis_to_utf8(b) if is_shift_jis(b) else b


def hexed(b):
    return b.hex() if b else "-"


def byte_row(b, why):
    fields = [hexed(b), f"{int(is_utf8(b))}{int(is_shift_jis(b))}", hexed(utf8_to_shift_jis(b)),
              hexed(shift_jis_to_utf8(b)), hexed(utf8_to_utf16(b)), hexed(name_in_shift_jis(b)),
              hexed(name_in_utf8(b))]
    print(" | ".join(fields) + "  # " + why)


def utf16_row(units, why):
    raw = b"".join(u.to_bytes(2, "big") for u in units)
    text = raw.decode("utf-16-be", "replace")
    print(f"{hexed(raw)} | {hexed(text.encode('utf-8'))}  # {why}")


UTF8 = [
    (b"", "empty"),
    (b"\x00", "U+0000"),
    (b"\x7f", "U+007F, largest of one byte"),
    (b"\x80", "a continuation byte alone"),
    (b"\xbf", "the last continuation byte alone"),
    (b"\xc2\x80", "U+0080, smallest of two bytes"),
    (b"\xc2\xa7", "U+00A7, has a Shift_JIS pair"),
    (b"\xdf\xbf", "U+07FF, largest of two bytes"),
    (b"\xc0\x80", "overlong U+0000"),
    (b"\xc1\xbf", "overlong U+007F"),
    (b"\xe0\xa0\x80", "U+0800, smallest of three bytes"),
    (b"\xe0\x9f\xbf", "overlong U+07FF"),
    (b"\xed\x9f\xbf", "U+D7FF, just below the surrogates"),
    (b"\xed\xa0\x80", "U+D800, a surrogate"),
    (b"\xed\xbf\xbf", "U+DFFF, a surrogate"),
    (b"\xee\x80\x80", "U+E000, just above the surrogates"),
    (b"\xe3\x80\x80", "U+3000, ideographic space"),
    (b"\xef\xbd\xa0", "U+FF60, just below the half-width katakana"),
    (b"\xef\xbd\xa1", "U+FF61, first half-width katakana"),
    (b"\xef\xbe\x9f", "U+FF9F, last half-width katakana"),
    (b"\xef\xbe\xa0", "U+FFA0, just above them"),
    (b"\xef\xbf\xbf", "U+FFFF, largest of three bytes"),
    (b"\xf0\x90\x80\x80", "U+10000, smallest of four bytes"),
    (b"\xf0\x8f\xbf\xbf", "overlong U+FFFF"),
    (b"\xf4\x8f\xbf\xbf", "U+10FFFF, the largest"),
    (b"\xf4\x90\x80\x80", "U+110000, past the largest"),
    (b"\xf5\x80\x80\x80", "lead 0xF5"),
    (b"\xf8\x88\x80\x80\x80", "a five-byte form"),
    (b"\xfe\xff", "0xFE 0xFF"),
    (b"\xc3", "two-byte lead, cut at the end"),
    (b"\xe3\x81", "three-byte lead, cut at the end"),
    (b"\xf0\x9f\x93", "four-byte lead, cut at the end"),
    (b"\xe3\x81a", "cut short by a letter"),
    (b"a\xe3\x81\x82b", "U+3042 between letters"),
    (b"\xe3\x83\x87\xe3\x83\xbc\xe3\x82\xbf.bin", "a Japanese name"),
]

# Lead and trail bytes at the edges of the code page's ranges.
EDGES = [0x7F, 0x80, 0x81, 0x9F, 0xA0, 0xDF, 0xE0, 0xFC, 0xFD]
TRAILS = [0x3F, 0x40, 0x7E, 0x7F, 0x80, 0x9F, 0xA0, 0xFC, 0xFD]

UTF16 = [
    ([], "empty"),
    ([0xD800, 0xDC00], "U+10000, a pair at the start"),
    ([0xDBFF, 0xDFFF], "U+10FFFF"),
    ([0x61, 0xD834, 0xDD1E, 0x62], "U+1D11E between letters"),
    ([0x7F, 0x80], "U+007F and U+0080: one byte and two"),
    ([0x7FF, 0x800], "U+07FF and U+0800: two bytes and three"),
    ([0xD7FF], "U+D7FF, just below the surrogates"),
    ([0xE000], "U+E000, just above them"),
    ([0xFFFF], "U+FFFF"),
    ([0xD800, 0x61], "a lone high surrogate"),
    ([0xDBFF, 0x61], "the last high surrogate, alone"),
    ([0xDC00, 0x61], "a lone low surrogate"),
    ([0x61, 0xDFFF], "the last low surrogate, alone"),
    ([0xDC00, 0xD800], "a pair the wrong way round"),
    ([0xD800, 0xD800, 0xDC00], "a high surrogate before a pair"),
    ([0x61, 0xD83D], "a pair cut at the end"),
]

print("# Generated by tools/make_encoding_edges.py from Python's codecs; do not edit.")
print("# Byte rows: input | is_utf8, is_shift_jis | utf8_to_shift_jis | shift_jis_to_utf8 |")
print("#   utf8_to_utf16 (big-endian units) | name_in_shift_jis | name_in_utf8")
print("[utf-8]")
for b, why in UTF8:
    byte_row(b, why)
print("[shift_jis]")
for lead in EDGES:
    byte_row(bytes([lead]), f"0x{lead:02X} alone")
    for trail in TRAILS:
        byte_row(bytes([lead, trail]), f"0x{lead:02X} 0x{trail:02X}")
byte_row(b"\x83\x66\x81\x5b\x83\x5e.bin", "a Japanese name")
print("# UTF-16 rows: input (big-endian units) | utf16_to_utf8")
print("[utf-16]")
for units, why in UTF16:
    utf16_row(units, why)

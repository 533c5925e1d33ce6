#!/usr/bin/env python3
"""Writes conversion cases checked by Python's strict UTF-8 and UTF-16 codecs.

Usage: utf_reference.py SEED COUNT OUTFILE
Each line: "8 <utf-8 hex> <utf-16 code units hex | ERR>" or
           "16 <utf-16 code units hex> <utf-8 hex | ERR>".
Expected results end before the first U+0000, as the converter's do.
"""
import random
import sys

RANGES = [(0x01, 0x7F), (0x80, 0x7FF), (0x800, 0xD7FF), (0xE000, 0xFFFF), (0x10000, 0x10FFFF)]
EDGES = [0x7F, 0x80, 0x7FF, 0x800, 0xD7FF, 0xE000, 0xFFFD, 0xFFFF, 0x10000, 0x10FFFF]


def units_hex(text):
    data = text.encode("utf-16-le")
    return "".join("%04x" % int.from_bytes(data[i:i + 2], "little") for i in range(0, len(data), 2))


def random_text(rng):
    chars = []
    for _ in range(rng.randint(1, 24)):
        if rng.random() < 0.15:
            chars.append(chr(rng.choice(EDGES)))
        else:
            lo, hi = rng.choice(RANGES)
            chars.append(chr(rng.randint(lo, hi)))
    return "".join(chars)


def random_bytes(rng):
    pool = [0x00, 0x41, 0x7F, 0x80, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xED, 0xEF,
            0xF0, 0xF4, 0xF5, 0xF8, 0xFF, 0x9F, 0xA0]
    return bytes(rng.choice(pool) if rng.random() < 0.8 else rng.randint(0, 255)
                 for _ in range(rng.randint(1, 8)))


def random_units(rng):
    pool = [0x0000, 0x0041, 0x00E4, 0xD7FF, 0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xE000, 0xFFFF]
    return [rng.choice(pool) if rng.random() < 0.8 else rng.randint(0, 0xFFFF)
            for _ in range(rng.randint(1, 6))]


def main():
    seed, count, outfile = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    rng = random.Random(seed)
    lines = []
    for _ in range(count):
        text = random_text(rng)  # valid, no U+0000
        lines.append("8 %s %s" % (text.encode("utf-8").hex(), units_hex(text)))
        lines.append("16 %s %s" % (units_hex(text), text.encode("utf-8").hex()))

        raw = random_bytes(rng)
        try:
            expected = units_hex(raw.decode("utf-8").split("\0")[0]) or "-"
        except UnicodeDecodeError:
            expected = "ERR"
        lines.append("8 %s %s" % (raw.hex(), expected))

        units = random_units(rng)
        data = b"".join(u.to_bytes(2, "little") for u in units)
        try:
            expected = data.decode("utf-16-le").split("\0")[0].encode("utf-8").hex() or "-"
        except UnicodeDecodeError:
            expected = "ERR"
        lines.append("16 %s %s" % ("".join("%04x" % u for u in units), expected))
    with open(outfile, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()

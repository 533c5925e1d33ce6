#!/usr/bin/python3
"""Writes random texts (with surrogate pairs) and their UTF-16-BE hex form, as
Python's codecs give it, one case per line: UTF-8 text as hex, a tab, the
"FEFF" hex form."""
import random
import sys

rng = random.Random(20261214)
pools = [(0x20, 0x7E), (0xA0, 0x24F), (0x400, 0x4FF), (0x4E00, 0x9FFF), (0x10000, 0x1FFFF), (0xE000, 0xFFFD)]
lines = []
for n in range(300):
    chars = []
    for _ in range(rng.randint(0, 24)):
        lo, hi = rng.choice(pools)
        chars.append(chr(rng.randint(lo, hi)))
    text = "".join(chars)
    lines.append(text.encode("utf-8").hex() + "\t" + "FEFF" + text.encode("utf-16-be").hex().upper())
out = sys.argv[1] if len(sys.argv) > 1 else "fixtures/hex_cases.txt"
with open(out, "w", encoding="ascii", newline="\n") as f:
    f.write("\n".join(lines) + "\n")

#!/usr/bin/python3
"""Reads and writes the driver's status page file at the words' documented offsets.

  page_check.py check PAGE NAME=VALUE...  every named word holds VALUE
  page_check.py write PAGE NAME=VALUE...  writes VALUE into every named word
  page_check.py dump FILE COUNT            prints the first COUNT bytes in hex
"""
import struct
import sys

# name: (offset, signed); all words little-endian, 32 bits.
WORDS = {
    "test": (0, False), "StructSiz": (4, False), "PixCount": (8, False),
    "InkLevel": (12, False), "PrintError": (16, False), "CurrentBuffor": (20, False),
    "OperateTime": (24, False), "MadePrintouts": (28, False), "Status": (36, False),
    "PrinterStatus": (40, True), "PurgeCount": (44, True),
    "PrintReady0": (48, False), "PrintReady1": (52, False),
    "DividerCount": (72, True), "SpacerCount": (136, True),
}
for i in range(15):
    WORDS["DividerList%d" % i] = (76 + 4 * i, False)
    for j in range(2):
        WORDS["SpacerList%d_%d" % (i, j)] = (140 + 8 * i + 4 * j, False)
PAGE_SIZE = 260


def pairs(args):
    for arg in args:
        name, value = arg.split("=", 1)
        offset, signed = WORDS[name]
        yield name, offset, ("<i" if signed else "<I"), int(value)


def main():
    mode, path = sys.argv[1], sys.argv[2]
    if mode == "dump":
        with open(path, "rb") as f:
            print(f.read(int(sys.argv[3])).hex())
        return 0
    with open(path, "r+b") as f:
        page = bytearray(f.read())
        if len(page) < PAGE_SIZE:
            print("page has %d bytes" % len(page))
            return 1
        failed = 0
        for name, offset, fmt, value in pairs(sys.argv[3:]):
            if mode == "check":
                (got,) = struct.unpack_from(fmt, page, offset)
                if got != value:
                    print("%s at %d: %d, expected %d" % (name, offset, got, value))
                    failed += 1
            else:
                struct.pack_into(fmt, page, offset, value)
        if mode == "write":
            f.seek(0)
            f.write(page)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

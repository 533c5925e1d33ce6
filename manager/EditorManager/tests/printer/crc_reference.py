#!/usr/bin/python3
"""CRC of the statistics counters by Debian's crcmod: one line per TIME:PRINTOUTS argument."""
import struct
import sys

import crcmod

crc = crcmod.mkCrcFun(0x1EDB88320, initCrc=0, rev=True, xorOut=0)
if sys.argv[1:2] == ["check"]:
    print(crc(b"123456789"))
for arg in sys.argv[1:]:
    if arg != "check":
        time, printouts = (int(v, 0) for v in arg.split(":"))
        print(crc(struct.pack("<II", time, printouts)))

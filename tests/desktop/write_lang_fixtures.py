#!/usr/bin/python3
"""Writes the translator's test language files (UTF-16LE, CR LF) into a folder."""
import os
import sys

HEADER = "LocaleID=4DA8F9\r\nLocLangName={name}\r\nLastID=0042\r\n"


def utf16(text, bom=True):
    return (b"\xff\xfe" if bom else b"") + text.encode("utf-16-le")


def main(folder):
    os.makedirs(folder, exist_ok=True)
    body = HEADER.format(name="Testish") + (
        "// comment without quotes\r\n"
        '  "Next steps\\Weiter\\ID0001"\r\n'
        '  "Stop Editor\\Stop editor\\ID0002"\r\n'
        '  "Empty\\\\ID0003"\r\n'
        '  "NoId\\Trans"\r\n'
        '  "Dup\\First\\ID0005"\r\n'
        '  "Dup\\Second\\ID0006"\r\n'
        '  "Wide\\\u4e2d\u6587 \U0001F600\\ID0007"\r\n'
        '  "X\\y\\ID0008"\r\n'
        '// a "quote in a comment\r\n'
        '  "Alpha\\Alfa\\ID0010"\r\n'
        '  "Beta\\Bet\\ID0011"\r\n'
        "Tail=last"
    )
    files = {
        "Lang.txt": utf16(HEADER.format(name="English") + '  "Stop Editor\\Stop editor\\ID0001"\r\n'),
        "LangDE.txt": utf16(HEADER.format(name="German") + '  "Next step\\Weiter\\ID0005"\r\n'),
        "LangTest.txt": utf16(body),
        "OnlyMark.txt": b"\xff\xfe",
        "NoMark.txt": utf16(HEADER.format(name="None"), bom=False),
        "OddLength.txt": utf16(HEADER.format(name="Odd")) + b"\x41",
        "Short.txt": b"\xff",
    }
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main(sys.argv[1])

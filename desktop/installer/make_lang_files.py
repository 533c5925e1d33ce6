#!/usr/bin/python3
"""Converts the language files of the desktop programs (UTF-8 in the
repository) to their delivered form: UTF-16LE with the mark FF FE and CR LF
line breaks.

  make_lang_files.py SRC DEST   converts every *.txt of SRC into DEST
"""
import os
import sys


def convert(src, dest):
    os.makedirs(dest, exist_ok=True)
    for file in sorted(os.listdir(src)):
        if not file.endswith(".txt"):
            continue
        with open(os.path.join(src, file), encoding="utf-8") as f:
            text = f.read().replace("\r\n", "\n").replace("\n", "\r\n")
        with open(os.path.join(dest, file), "wb") as f:
            f.write(b"\xff\xfe" + text.encode("utf-16-le"))


if __name__ == "__main__":
    convert(sys.argv[1], sys.argv[2])

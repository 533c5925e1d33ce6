#!/usr/bin/python3
"""Image objects naming one large picture: 1010 (open and render) of a 200 x 64
label holding N image objects that all name one 8192 x 8192 PNG, for N = 1 and
N = 20 side by side. Each run is a fresh manager; the figures are the request's
time and the manager's peak resident size (VmHWM) after it, and at rest before.

    bench/image_sharing.py [BUILD_DIR] [--runs N]

BUILD_DIR holds tvq-editor_manager and Notix (default: build-rel, a Release
build; a sanitizer build gives slower and larger figures).
"""
import argparse
import os
import statistics
import struct
import sys
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

SIDE = 8192


def picture():
    """A 1-bit grey PNG of SIDE x SIDE: white, with black bars in its top-left corner."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    white = b"\0" + b"\xff" * (SIDE // 8)
    barred = b"\0" + b"\x0f" * 8 + b"\xff" * (SIDE // 8 - 8)
    raw = b"".join(barred if y < 64 else white for y in range(SIDE))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", SIDE, SIDE, 1, 0, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def project(count):
    objects = "\n".join(
        f'<Object ObjectType="ImageObject" ObjectName="I{i}" x="{(i * 9) % 180}" y="{(i // 20) * 8}" '
        f'w="20" h="32" AutoSize="0" ImagePath="images/big.png"/>' for i in range(count))
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<TVQ_PrinterProject>\n'
            '<ProjectSettings DataFormat="10" PrintHeadName="H" FriendlyName="F" w="200" h="64"/>\n'
            f"{objects}\n</TVQ_PrinterProject>\n")


def hwm_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def run(build, count, png):
    os.environ["TVQ_BIN_DIR"] = build
    from tvqmanager import END, Manager, request

    m = Manager()
    try:
        os.makedirs(os.path.join(m.root, "images"), exist_ok=True)
        with open(os.path.join(m.root, "images", "big.png"), "wb") as f:
            f.write(png)
        with open(os.path.join(m.root, "projects", "big.prj"), "w") as f:
            f.write(project(count))
        m.start(env=m.env(ASAN_OPTIONS="detect_leaks=0"))
        rest = hwm_kb(m.proc.pid)
        started = time.monotonic()
        answer = m.exchange(request("CMD=1010", "ProjectPath=projects/big.prj"), timeout=600)
        seconds = time.monotonic() - started
        assert answer == END, answer
        return seconds, rest, hwm_kb(m.proc.pid)
    finally:
        m.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=os.path.join(HERE, "..", "build-rel"))
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    png = picture()
    print(f"picture {SIDE} x {SIDE}, {len(png) // 1024} KB; label 200 x 64; {args.runs} runs each")
    print(f"{'objects':>8} {'1010 s (median)':>16} {'VmHWM at rest MB':>17} {'VmHWM after MB':>15}")
    for count in (1, 20):
        results = [run(build, count, png) for _ in range(args.runs)]
        print(f"{count:>8} {statistics.median(r[0] for r in results):>16.2f} "
              f"{max(r[1] for r in results) / 1024:>17.0f} {max(r[2] for r in results) / 1024:>15.0f}")


if __name__ == "__main__":
    main()

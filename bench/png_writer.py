#!/usr/bin/python3
"""PNG output against Pillow: the same 2000x1024 palette picture (the editor palette,
about one black dot in eight) encoded into memory at zlib level 1, ours
(bench/render_text_png.cpp's BM_EncodePng2000x1024, Release build in build-bench/) and
Pillow's, in alternating rounds. Prints each side's mean time per picture and the ratio.
Usage: bench/png_writer.py [rounds]"""
import io
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

from PIL import Image

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(REPO, "build-bench")
rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 8

subprocess.run(["bash", "scripts/setup.sh"], cwd=REPO, check=True)
subprocess.run(["cmake", "-S", ".", "-B", BUILD, "-DCMAKE_BUILD_TYPE=Release", "-DTVQ_SANITIZE=OFF",
                "-DTVQ_BENCHMARKS=ON"], cwd=REPO, check=True, stdout=subprocess.DEVNULL)
subprocess.run(["cmake", "--build", BUILD, "-j4", "--target", "render_text_png"], cwd=REPO, check=True,
               stdout=subprocess.DEVNULL)
program = os.path.join(BUILD, "render_text_png")

EDITOR_PALETTE = [0xFFFFFF, 0x000000, 0xFFFFFF, 0xACBFF1, 0x87BEBF, 0x87BE89, 0x7EE4E5, 0x7DE294,
                  0xECB4B4, 0xD9B08B, 0xE0E18D, 0xB68BB8, 0xA799C8, 0xCACBCC, 0x969696, 0xDCDCDC,
                  0xF5F5FF]


def ours(raw=None):
    env = dict(os.environ)
    if raw:
        env["TVQ_PNG_RAW"] = raw
    out = subprocess.run([program, "--benchmark_filter=^BM_EncodePng2000x1024$",
                          "--benchmark_min_time=1", "--benchmark_format=json"],
                         env=env, check=True, capture_output=True, text=True).stdout
    bench = json.loads(out)["benchmarks"][0]
    return bench["real_time"]  # ms


with tempfile.TemporaryDirectory() as tmp:
    raw_path = os.path.join(tmp, "picture.raw")
    ours(raw_path)
    picture = Image.frombytes("P", (2000, 1024), open(raw_path, "rb").read())
    picture.putpalette([c for rgb in EDITOR_PALETTE for c in rgb.to_bytes(3, "big")])


def pillow(seconds=1.0):
    n, start = 0, time.perf_counter()
    while True:
        buf = io.BytesIO()
        picture.save(buf, "PNG", compress_level=1)
        n += 1
        elapsed = time.perf_counter() - start
        if elapsed >= seconds:
            return elapsed / n * 1000


ours_ms, pillow_ms = [], []
for r in range(rounds):
    if r % 2 == 0:
        ours_ms.append(ours()); pillow_ms.append(pillow())
    else:
        pillow_ms.append(pillow()); ours_ms.append(ours())
o, p = statistics.mean(ours_ms), statistics.mean(pillow_ms)
print(f"2000x1024 palette PNG into memory, zlib level 1, {rounds} alternating rounds:")
print(f"  ours    {o:7.2f} ms")
print(f"  Pillow  {p:7.2f} ms")
print(f"  ratio ours / Pillow {o / p:.2f} (goal: at most 1.0)")

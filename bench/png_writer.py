#!/usr/bin/python3
"""PNG output against Pillow, in alternating rounds, at zlib level 1 on both sides.

1. The encoder alone: the same 2000x1024 palette picture (the editor palette, about
   one black dot in eight) encoded into memory, ours (bench/render_text_png.cpp's
   BM_EncodePng2000x1024) and Pillow's.
2. The preview: a real manager (data root on tmpfs, so that no disk wait is timed)
   with a 2000x1024 label open (three text lines, a counter, Code 128, Data Matrix,
   EAN-13, a frame and a filled box); command 3010 (the next print preview: the
   counter steps, so the label is drawn again where it changed and "Preview.prv"
   is written anew each time) minus a 1030 round trip, each on a new connection of
   the editor socket, against Pillow encoding the pixels of that preview into
   memory.
   Timed twice: wall clock, and CPU time (the manager's threads from
   /proc/PID/task/*/schedstat, Pillow's thread from thread_time), which a busy machine
   disturbs less.

Prints each side's mean time and the ratios ours / Pillow (goal: at most 1.0).
Release build in build-bench/.  Usage: bench/png_writer.py [rounds]"""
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
subprocess.run(["cmake", "--build", BUILD, "-j4", "--target", "render_text_png", "tvq-editor_manager", "Notix"],
               cwd=REPO, check=True, stdout=subprocess.DEVNULL)
program = os.path.join(BUILD, "render_text_png")

EDITOR_PALETTE = [0xFFFFFF, 0x000000, 0xFFFFFF, 0xACBFF1, 0x87BEBF, 0x87BE89, 0x7EE4E5, 0x7DE294,
                  0xECB4B4, 0xD9B08B, 0xE0E18D, 0xB68BB8, 0xA799C8, 0xCACBCC, 0x969696, 0xDCDCDC,
                  0xF5F5FF]

LABEL = """<?xml version="1.0" encoding="UTF-8"?>
<TVQ_PrinterProject>
  <ProjectSettings DataFormat="10" PrintHeadName="H" FriendlyName="F" w="2000" h="1024"/>
  <Object ObjectType="ShapeObject" ObjectName="Frame" x="0" y="0" w="2000" h="1024" ShapeType="0"
          Filled="0" LineWidth="8"/>
  <Object ObjectType="TextObject" ObjectName="Title" x="40" y="30" w="10" h="120" AutoSize="1"
          Text="ACME Fresh Produce" FontName="fonts/Default/FreeSans.ttf" FontSize="110" FontSizeY="110"/>
  <Object ObjectType="TextObject" ObjectName="Lot" x="40" y="190" w="10" h="70" AutoSize="1"
          Text="LOT A-2217  BEST BEFORE 2027-06-30" FontName="fonts/Default/FreeSans.ttf" FontSize="64"
          FontSizeY="64"/>
  <Object ObjectType="TextObject" ObjectName="Counter" x="40" y="290" w="10" h="70" AutoSize="1"
          Text="" FontName="fonts/Default/FreeSans.ttf" FontSize="64" FontSizeY="64">
    <VariableFManager VarFManType="Counter" UniqeID="VFcnt" CascadeDir="0" Min_1="0" Max_1="9999999"
                      StartVal_1="1" Step_1="1" StartMode_1="2" Visible_1="1" FormattingString_1="No. %07d"/>
  </Object>
  <Object ObjectType="BarcodeObject" ObjectName="Code" x="40" y="420" w="1200" h="300" AutoSize="0"
          BarcodeID="In:20" Text="ACME-2217-20270630-0001"/>
  <Object ObjectType="BarcodeObject" ObjectName="Matrix" x="1400" y="380" w="520" h="520" AutoSize="0"
          BarcodeID="In:71" Text="https://example.com/lot/A-2217?best-before=2027-06-30"/>
  <Object ObjectType="BarcodeObject" ObjectName="Ean" x="40" y="780" w="700" h="200" AutoSize="0"
          BarcodeID="In:13(13)" Text="590123412345"/>
  <Object ObjectType="ShapeObject" ObjectName="Box" x="820" y="780" w="500" h="200" ShapeType="0"
          Filled="1" LineWidth="1"/>
</TVQ_PrinterProject>
"""


def ours(raw=None):
    env = dict(os.environ)
    if raw:
        env["TVQ_PNG_RAW"] = raw
    out = subprocess.run([program, "--benchmark_filter=^BM_EncodePng2000x1024$",
                          "--benchmark_min_time=1", "--benchmark_format=json"],
                         env=env, check=True, capture_output=True, text=True).stdout
    bench = json.loads(out)["benchmarks"][0]
    return bench["real_time"]  # ms


def pillow(picture, seconds=1.0):
    """Mean wall and CPU milliseconds of one encoding into memory."""
    n, start, cpu = 0, time.perf_counter(), time.thread_time()
    while True:
        buf = io.BytesIO()
        picture.save(buf, "PNG", compress_level=1)
        n += 1
        elapsed = time.perf_counter() - start
        if elapsed >= seconds:
            return elapsed / n * 1000, (time.thread_time() - cpu) / n * 1000


def alternate(sides):
    """Runs the sides (name -> function returning a tuple of figures) in alternating
    order for the rounds; returns name -> list of tuples."""
    results = {name: [] for name in sides}
    names = list(sides)
    for r in range(rounds):
        for name in (names if r % 2 == 0 else names[::-1]):
            results[name].append(sides[name]())
    return results


def mean(values, i=0):
    return statistics.mean(v[i] for v in values)


# ---- 1. the encoder alone
with tempfile.TemporaryDirectory() as tmp:
    raw_path = os.path.join(tmp, "picture.raw")
    ours(raw_path)
    noise = Image.frombytes("P", (2000, 1024), open(raw_path, "rb").read())
    noise.putpalette([c for rgb in EDITOR_PALETTE for c in rgb.to_bytes(3, "big")])

res = alternate({"ours": lambda: (ours(),), "pillow": lambda: pillow(noise)})
o, p = mean(res["ours"]), mean(res["pillow"])
print(f"1. Encoder: 2000x1024 palette PNG into memory, zlib level 1, {rounds} alternating rounds:")
print(f"  ours    {o:7.2f} ms")
print(f"  Pillow  {p:7.2f} ms")
print(f"  ratio ours / Pillow {o / p:.2f} (goal: at most 1.0)")

# ---- 2. the preview through the manager's socket
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))
os.environ["TVQ_BIN_DIR"] = BUILD
tempfile.tempdir = "/dev/shm" if os.path.isdir("/dev/shm") else None
from tvqmanager import END, Manager  # noqa: E402

sys.path.insert(0, os.path.join(REPO, "bench", "tools"))
from process_cpu import cpu_ns as manager_cpu_ns  # noqa: E402


def requests(m, command, seconds=1.0):
    """Mean wall and manager-CPU milliseconds of one round trip of the command."""
    n, start, cpu = 0, time.perf_counter(), manager_cpu_ns(m.proc.pid)
    while True:
        if not m.send(command).endswith(END) or m.proc.poll() is not None:
            raise SystemExit(f"{command} failed")
        n += 1
        elapsed = time.perf_counter() - start
        if elapsed >= seconds:
            return elapsed / n * 1000, (manager_cpu_ns(m.proc.pid) - cpu) / n / 1e6


with Manager() as m:
    m.start()
    with open(os.path.join(m.root, "projects", "Preview.prj"), "w", encoding="utf-8") as f:
        f.write(LABEL)
    if m.send("CMD=1010", "ProjectPath=projects/Preview.prj") != END or m.send("CMD=3000") != END:
        raise SystemExit("the label did not open")
    with Image.open(os.path.join(m.workdir, "Preview.prv")) as im:
        im.load()
        preview = im.copy()
    if preview.size != (2000, 1024) or preview.mode != "P":
        raise SystemExit(f"unexpected preview {preview.size} {preview.mode}")
    res = alternate({"3010": lambda: requests(m, "CMD=3010"), "1030": lambda: requests(m, "CMD=1030"),
                     "pillow": lambda: pillow(preview)})
    m.stop()

print(f"2. Preview of a 2000x1024 label (3010 minus 1030, data root on tmpfs) against Pillow "
      f"encoding its pixels, zlib level 1, {rounds} alternating rounds:")
for i, kind in enumerate(("wall clock", "CPU time")):
    full, query, pil = mean(res["3010"], i), mean(res["1030"], i), mean(res["pillow"], i)
    worst = max((f[i] - q[i]) / p[i] for f, q, p in zip(res["3010"], res["1030"], res["pillow"]))
    print(f"  {kind}: 3010 {full:7.2f} ms, 1030 {query:5.2f} ms, preview {full - query:7.2f} ms, "
          f"Pillow {pil:7.2f} ms, ratio preview / Pillow {(full - query) / pil:.2f} (worst round {worst:.2f}; "
          f"goal: at most 1.0)")

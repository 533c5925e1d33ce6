"""Compares two PNG files as an outside decoder (Pillow) reads them: size, mode, bit
depth, palette, transparency and every pixel's index. Prints "same" or the first
difference; exit status 0 either way, 1 when a file cannot be read."""
import sys

from PIL import Image


def facts(path):
    with open(path, "rb") as f:
        head = f.read(33)
    with Image.open(path) as im:
        im.load()
        palette = im.palette.tobytes() if im.mode == "P" else b""
        return [("size", im.size), ("mode", im.mode), ("bit depth", head[24]),
                ("palette", palette), ("transparency", im.info.get("transparency")),
                ("pixels", im.tobytes())]


for (name, a), (_, b) in zip(facts(sys.argv[1]), facts(sys.argv[2])):
    if a != b:
        shown = (a, b) if name != "pixels" else (len(a), len(b), next(
            (i for i, (x, y) in enumerate(zip(a, b)) if x != y), None))
        print("differ", name, *shown)
        sys.exit(0)
print("same")

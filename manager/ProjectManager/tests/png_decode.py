"""Prints what an outside decoder (Pillow) reads from a PNG file, one fact a line:
size W H / mode M / palette RRGGBB ... / trns V ... or trns none / pixels RRGGBBAA ... (row by row)."""
import sys

from PIL import Image

with Image.open(sys.argv[1]) as im:
    im.load()
    print("size", im.width, im.height)
    print("mode", im.mode)
    pal = im.getpalette() if im.mode == "P" else None
    if pal is not None:
        colours = len(im.palette.colors) if hasattr(im.palette, "colors") else len(pal) // 3
        raw = im.palette.tobytes() if hasattr(im.palette, "tobytes") else bytes(pal)
        entries = [raw[i:i + 3].hex().upper() for i in range(0, len(raw), 3)]
        print("palette", *entries)
    trns = im.info.get("transparency")
    if trns is None:
        print("trns none")
    elif isinstance(trns, bytes):
        print("trns", *trns)
    else:
        print("trns", trns)
    rgba = im.convert("RGBA")
    print("pixels", *("%02X%02X%02X%02X" % p for p in rgba.getdata()))

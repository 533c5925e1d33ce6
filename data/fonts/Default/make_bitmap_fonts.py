#!/usr/bin/python3
"""Produces the shipped bitmap fonts (TVQ_Font XML files) of this folder.

Run once by hand; the generated files are kept in the repository and the
build never runs this script. Sources (see FONTS-LICENSE.txt):
  - X11 misc-fixed 4x6 and 5x8 (Debian xfonts-base, public domain),
  - Terminus 12 and 16 (Debian xfonts-terminus, SIL OFL 1.1),
  - FreeSans Bold (Debian fonts-freefont-ttf, GPL with font exception),
    rendered without smoothing.
Needs: pcf2bdf (to read the PCF files) and python3-pil.

    ./make_bitmap_fonts.py [output folder]
"""

import os
import subprocess
import sys
import tempfile

from PIL import Image, ImageDraw, ImageFont

X11_DIR = "/usr/share/fonts/X11/misc"
FREEFONT_DIR = "/usr/share/fonts/truetype/freefont"

# name, glyph height, nominal width, kind, source file
FONTS = [
    ("Font_5x5", 5, 5, "pcf", "4x6.pcf.gz"),
    ("Font_7x5", 7, 5, "pcf", "5x8.pcf.gz"),
    ("Font_12x7", 12, 7, "pcf", "ter-u12n_unicode.pcf.gz"),
    ("Font_16x10", 16, 10, "pcf", "ter-u16b_unicode.pcf.gz"),
    ("Font_25x19", 25, 19, "ttf", "FreeSansBold.ttf"),
    ("Font_32x24", 32, 24, "ttf", "FreeSansBold.ttf"),
]

# Code ranges written to every font: printable ASCII, Latin-1, Latin
# Extended-A (German and Polish letters among them) and basic Cyrillic.
RANGES = [(0x20, 0x7E), (0xA0, 0x17F), (0x400, 0x45F)]

# Characters every font must carry (checked here and by the tests).
REQUIRED = (
    [chr(c) for c in range(0x20, 0x7F)]
    + list("ÄÖÜäöüß")
    + list("ĄĆĘŁŃÓŚŹŻąćęłńóśźż")
    + [chr(c) for c in range(0x410, 0x450)]
    + ["\u0401", "\u0451"]
)

BLANKS = {0x20, 0xA0}

# Hand-drawn glyphs replacing source glyphs that lose their marks, or match
# another letter, at these small heights ("#" a dot).
OVERRIDES = {
    "Font_5x5": {
        "Ę": ["###", "#..", "##.", "###", "..#"],
        "Ń": ["..#.", "#..#", "##.#", "#.##", "#..#"],
        "Ź": ["..#", "###", ".#.", "#..", "###"],
        "ż": [".#.", "###", "..#", ".#.", "###"],
        "ź": ["..#", "###", "..#", ".#.", "###"],
        "м": [".....", "#...#", "##.##", "#.#.#", "#...#"],
    },
    "Font_7x5": {
        "Ё": ["#.#.", "....", "####", "#...", "###.", "#...", "####"],
    },
}


class Glyph:
    """A glyph as a list of rows (lists of 0/1), all of the font's height."""

    def __init__(self, rows):
        self.rows = rows

    def width(self):
        return len(self.rows[0]) if self.rows else 0

    def has_ink(self):
        return any(any(r) for r in self.rows)

    def trimmed(self):
        """Drops blank columns at both sides."""
        w = self.width()
        cols = [x for x in range(w) if any(r[x] for r in self.rows)]
        if not cols:
            return Glyph([[] for _ in self.rows])
        a, b = cols[0], cols[-1] + 1
        return Glyph([r[a:b] for r in self.rows])


# ---------------------------------------------------------------- BDF input

def read_bdf(path):
    """Returns (ascent, descent, {code: (bbx, dwidth, hex rows)})."""
    glyphs = {}
    ascent = descent = None
    with open(path, encoding="latin-1") as f:
        lines = f.read().split("\n")
    i = 0
    while i < len(lines):
        p = lines[i].split()
        if p and p[0] == "FONT_ASCENT":
            ascent = int(p[1])
        elif p and p[0] == "FONT_DESCENT":
            descent = int(p[1])
        elif p and p[0] == "STARTCHAR":
            enc, bbx, dw, rows = None, None, None, []
            i += 1
            while not lines[i].startswith("ENDCHAR"):
                q = lines[i].split()
                if q and q[0] == "ENCODING":
                    enc = int(q[1])
                elif q and q[0] == "BBX":
                    bbx = [int(v) for v in q[1:5]]
                elif q and q[0] == "DWIDTH":
                    dw = int(q[1])
                elif q and q[0] == "BITMAP":
                    i += 1
                    while not lines[i].startswith("ENDCHAR"):
                        rows.append(lines[i].strip())
                        i += 1
                    break
                i += 1
            if enc is not None and enc >= 0:
                glyphs[enc] = (bbx, dw, rows)
        i += 1
    return ascent, descent, glyphs


def bdf_cell(ascent, descent, entry):
    """Places a BDF glyph in its full cell (ascent + descent rows)."""
    (w, h, xo, yo), dw, rows = entry
    cw = max(dw, xo + w, 1)
    cell = [[0] * cw for _ in range(ascent + descent)]
    for r, hexrow in enumerate(rows):
        bits = int(hexrow, 16)
        nbits = len(hexrow) * 4
        y = ascent - (yo + h) + r
        for x in range(w):
            if (bits >> (nbits - 1 - x)) & 1 and 0 <= y < len(cell) and xo + x >= 0:
                cell[y][xo + x] = 1
    return cell


def squeeze(cell, height):
    """Fits a cell one row taller than the font into its height.

    A glyph without ink in the bottom row keeps its top rows; one without ink
    in the top row moves up by a row; a glyph that uses every row loses one
    of two equal neighbouring rows (the one nearest the middle), or else has
    its two bottom rows merged.
    """
    extra = len(cell) - height
    if extra == 0:
        return cell
    assert extra == 1, "source cell must be the font height or one row taller"
    if not any(cell[-1]):
        return cell[:height]
    if not any(cell[0]):
        return cell[1:]
    dups = [i for i in range(len(cell) - 1) if cell[i] == cell[i + 1]]
    if dups:
        mid = (len(cell) - 1) / 2
        i = min(dups, key=lambda k: abs(k - mid))
        return cell[:i] + cell[i + 1:]
    merged = [a | b for a, b in zip(cell[-2], cell[-1])]
    return cell[:-2] + [merged]


def pcf_font(source, height):
    path = os.path.join(X11_DIR, source)
    with tempfile.TemporaryDirectory() as tmp:
        bdf = os.path.join(tmp, "font.bdf")
        subprocess.run(["pcf2bdf", "-o", bdf, path], check=True)
        ascent, descent, raw = read_bdf(bdf)
    wanted = {c for a, b in RANGES for c in range(a, b + 1)}
    glyphs = {}
    for code, entry in raw.items():
        if code not in wanted:
            continue
        glyphs[code] = Glyph(squeeze(bdf_cell(ascent, descent, entry), height))
    space = raw[0x20][1] - 1
    return glyphs, space


# ---------------------------------------------------------------- outline input

def ttf_mask(font, ch):
    """The glyph's dots, unsmoothed, with its ink box relative to the baseline."""
    size = font.size * 3
    img = Image.new("1", (size, size), 0)
    draw = ImageDraw.Draw(img)
    draw.fontmode = "1"
    base = font.size * 2
    draw.text((font.size, base), ch, font=font, fill=1, anchor="ls")
    box = img.getbbox()
    return img, base, box


def ttf_font(source, height):
    path = os.path.join(FREEFONT_DIR, source)
    codes = [c for a, b in RANGES for c in range(a, b + 1)]
    fit = [ord(c) for c in REQUIRED]

    def extent(font):
        top, bottom = 0, 0
        for c in fit:
            _, base, box = ttf_mask(font, chr(c))
            if box:
                top = max(top, base - box[1])
                bottom = max(bottom, box[3] - base)
        return top, bottom

    size = height
    while True:
        font = ImageFont.truetype(path, size)
        top, bottom = extent(font)
        if top + bottom <= height:
            break
        size -= 1
    # Shares the spare rows between top and bottom.
    ascent = top + (height - top - bottom) // 2

    missing_img, _, missing_box = ttf_mask(font, "\uE000")
    missing = missing_img.crop(missing_box).tobytes() if missing_box else None

    glyphs = {}
    for c in codes:
        img, base, box = ttf_mask(font, chr(c))
        if box and missing is not None and img.crop(box).tobytes() == missing:
            continue  # the face has no glyph for it
        rows = [[0] for _ in range(height)]
        if box:
            x0, x1 = box[0], box[2]
            rows = []
            for y in range(height):
                sy = base - ascent + y
                rows.append([1 if img.getpixel((x, sy)) else 0 for x in range(x0, x1)])
        glyphs[c] = Glyph(rows)
    space = max(int(font.getlength(" ")) - 1, 1)
    return glyphs, space


# ---------------------------------------------------------------- output

def glyph_bytes(glyph, height, ybytes):
    out = []
    for x in range(glyph.width()):
        v = 0
        for y in range(height):
            if glyph.rows[y][x]:
                v |= 1 << (height - 1 - y)
        out.extend((v >> (8 * (ybytes - 1 - k))) & 0xFF for k in range(ybytes))
    return ",".join("0x%02X" % b for b in out)


def box_glyph(height, width):
    """The alternative character: a hollow box."""
    top = 1 if height > 6 else 0
    rows = [[0] * width for _ in range(height)]
    bottom = height - 1 - (height // 5 if height > 6 else 0)
    for y in range(top, bottom + 1):
        for x in range(width):
            if y in (top, bottom) or x in (0, width - 1):
                rows[y][x] = 1
    return Glyph(rows)


def write_font(outdir, name, height, nominal, glyphs, space):
    ybytes = (height + 7) // 8
    for ch, art in OVERRIDES.get(name, {}).items():
        assert len(art) == height
        glyphs[ord(ch)] = Glyph([[1 if d == "#" else 0 for d in row] for row in art])
    final = {}
    for code, g in glyphs.items():
        if code in BLANKS or not g.has_ink():
            if code in BLANKS:
                final[code] = Glyph([[0] * space for _ in range(height)])
            continue
        final[code] = g.trimmed()

    lacking = [c for c in REQUIRED if ord(c) not in final]
    if lacking:
        sys.exit("%s lacks %s" % (name, "".join(lacking)))
    for code, g in final.items():
        nbytes = g.width() * ybytes
        if not 0 < nbytes <= 255:
            sys.exit("%s: glyph 0x%04X has %d bytes" % (name, code, nbytes))

    alt = box_glyph(height, max(3, (nominal * 3) // 4))
    lines = [
        '<?xml version="1.0" encoding="UTF-8"?>',
        "<TVQ_Font>",
        '  <FontSetings FontName="%s" YFontSize="%d" YByteSize="%d" XFontSize="%d"/>'
        % (name, height, ybytes, nominal),
        "  <AlternativeChar>%s</AlternativeChar>" % glyph_bytes(alt, height, ybytes),
    ]
    for first, last in RANGES:
        codes = [c for c in range(first, last + 1) if c in final]
        lines.append("  <Font>")
        lines.append(
            '    <FontParams FirstCharCode="0x%04X" LastCharCode="0x%04X" SpecialFlag="0"/>'
            % (first, last)
        )
        for c in codes:
            lines.append(
                '    <El Char="0x%04X">%s</El>' % (c, glyph_bytes(final[c], height, ybytes))
            )
        lines.append("  </Font>")
    lines.append("</TVQ_Font>")
    path = os.path.join(outdir, name + ".xml")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    print("%s: %d glyphs, height %d" % (path, len(final), height))


def main():
    outdir = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    for name, height, nominal, kind, source in FONTS:
        if kind == "pcf":
            glyphs, space = pcf_font(source, height)
        else:
            glyphs, space = ttf_font(source, height)
        write_font(outdir, name, height, nominal, glyphs, space)


if __name__ == "__main__":
    main()

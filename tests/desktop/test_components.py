#!/usr/bin/python3
"""The components on demo forms under wine on Xvfb: the track bar's caption
(its text, place and the erasing of the old caption when the slider moves)."""
import os
import queue
import subprocess
import sys
import threading
import time
import unittest

from PIL import ImageChops, ImageGrab

sys.path.insert(0, os.path.dirname(__file__))
import winetest  # noqa: E402


def hexform(text):
    return "FEFF" + "".join("%04X" % ord(c) for c in text)


def probe(*args):
    r = winetest.run([winetest.bin_path("probe.exe"), *map(str, args)])
    return r.stdout


class Demo:
    def __init__(self, *args):
        self.env = winetest.wine_env()
        self.proc = subprocess.Popen(["wine", winetest.bin_path("componentdemo.exe"), *map(str, args)],
                                     env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self.rects = {}
        while True:
            line = self.lines.get(timeout=60)
            if line == "ready":
                break
            name, *values = line.split()
            self.rects[name] = [int(v) for v in values]

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.strip())

    def grab(self):
        previous = None
        deadline = time.time() + 10
        while True:
            time.sleep(0.4)
            shot = ImageGrab.grab(xdisplay=self.env["DISPLAY"]).convert("RGB")
            if previous is not None and ImageChops.difference(shot, previous).getbbox() is None:
                return shot
            if time.time() > deadline:
                return shot
            previous = shot

    def xdotool(self, *args):
        subprocess.run(["xdotool", *map(str, args)], env=self.env, check=True, timeout=30)

    def close(self):
        self.proc.kill()
        self.proc.wait(timeout=30)
        self.proc.stdout.close()
        time.sleep(0.5)


def black_rows(image, dark=100):
    """The black pixels of a picture cropped to their box, as rows of 0 and 1,
    and the box."""
    grey = image.convert("L")
    box = grey.point(lambda v: 255 if v < dark else 0).getbbox()
    if box is None:
        return [], None
    crop = grey.crop(box)
    return ["".join("1" if crop.getpixel((x, y)) < dark else "0" for x in range(crop.width))
            for y in range(crop.height)], box


class TrackBarCaption(unittest.TestCase):
    FONT = ("Arial", -13)
    TOP = 4

    def caption_band(self, demo, shot):
        x, y, w, h = demo.rects["trackbar"]
        extent_h = int(probe("textwidth", *self.FONT, hexform("0")).split()[1])
        return shot.crop((x, y + self.TOP, x + w, y + self.TOP + extent_h)), x, w

    def test_caption_text_and_place(self):
        for position, place, caption in ((25, 0, "25 mm"), (25, 1, " mm25"), (25, -1, "2 mm5")):
            demo = Demo("trackbar", position, place)
            try:
                band, x, w = self.caption_band(demo, demo.grab())
                extent = int(probe("textwidth", *self.FONT, hexform(caption)).split()[0])
                left = (w - extent) // 2
                # The caption's own box: the slider's channel passes behind it.
                rows, box = black_rows(band.crop((left, 0, left + extent, band.height)))
                self.assertEqual(rows, probe("ink", *self.FONT, hexform(caption)).split(), caption)
                stripped = caption.lstrip(" ")
                lead = extent - int(probe("textwidth", *self.FONT, hexform(stripped)).split()[0])
                self.assertIn(box[0] - lead, (0, 1, 2), "centred: the text starts at (width - extent) / 2")
            finally:
                demo.close()

    def test_moving_the_slider_erases_the_old_caption(self):
        demo = Demo("trackbar", 100, 0)
        try:
            x, y, w, h = demo.rects["trackbar"]
            # Focus the track bar as a person would and move the slider to the start.
            demo.xdotool("mousemove", x + w - 12, y + h - 12, "click", 1)
            demo.xdotool("key", "Home")
            band, x, w = self.caption_band(demo, demo.grab())
            extent = int(probe("textwidth", *self.FONT, hexform("0 mm")).split()[0])
            left = (w - extent) // 2
            rows, box = black_rows(band.crop((left, 0, left + extent, band.height)))
            self.assertEqual(rows, probe("ink", *self.FONT, hexform("0 mm")).split())
            # Nothing of "100 mm" is left beside the new caption (the thumb now
            # stands at the left end, outside the old caption's place).
            old = int(probe("textwidth", *self.FONT, hexform("100 mm")).split()[0])
            old_left = (w - old) // 2
            for part in ((old_left, left), (left + extent, old_left + old)):
                if part[1] > part[0]:
                    self.assertEqual(black_rows(band.crop((part[0], 0, part[1], band.height)))[0], [])
        finally:
            demo.close()


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/python3
"""The Unicode controls on a demo form under wine on Xvfb, driven and looked
at as a person would: label placement by the ink's box, ANSI and hex texts
drawn alike, clicks, the text box's lines, the embossed disabled caption,
the title in the frame, code pages and combo-box items."""
import os
import sys
import time
import unittest

from PIL import ImageChops

sys.path.insert(0, os.path.dirname(__file__))
import winetest  # noqa: E402

COLOR_CAPTIONTEXT, COLOR_BTNSHADOW, COLOR_BTNHIGHLIGHT = 9, 16, 20


class Demo(winetest.DemoProgram):
    """The demo program, its report of control rectangles and its output."""

    def __init__(self, *args, locale=None):
        super().__init__("desktopdemo.exe", *args, env_extra={"LC_ALL": locale} if locale else None)


def ink_box(image, threshold=100):
    """Box of the dark pixels of a picture (None when there are none)."""
    return image.convert("L").point(lambda v: 255 if v < threshold else 0).getbbox()


def count_color(image, rgb):
    return sum(1 for p in image.getdata() if p == rgb)


def syscolors(*indexes):
    r = winetest.run([winetest.bin_path("probe.exe"), "syscolor", *map(str, indexes)])
    return [tuple(int(v) for v in line.split()) for line in r.stdout.splitlines()]


class DemoScreens(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.demo = Demo()
        cls.shot = cls.demo.grab()

    @classmethod
    def tearDownClass(cls):
        cls.demo.close()

    def test_labels_placed_by_the_ink_box(self):
        d = self.demo
        width, text_width = d.rects["left"][2], d.rects["left"][4]
        boxes = {n: ink_box(d.crop(self.shot, n)) for n in ("left", "centre", "right", "wide")}
        self.assertTrue(all(boxes.values()), boxes)
        left = boxes["left"][0]
        # x is 1 for the left label; the others move by their placement.
        self.assertEqual(boxes["centre"][0] - left, (width - text_width) // 2 - 1)
        self.assertEqual(boxes["right"][0] - left, width - text_width - 1)
        self.assertEqual(boxes["wide"][0], left, "a too-wide text starts at x 1")
        self.assertEqual(boxes["wide"][2], d.rects["wide"][2], "and is clipped at the edge")

    def test_ansi_and_hex_captions_look_the_same(self):
        a = self.demo.crop(self.shot, "ansi")
        h = self.demo.crop(self.shot, "hex")
        self.assertIsNotNone(ink_box(a))
        self.assertIsNone(ImageChops.difference(a, h).getbbox())

    def test_text_box_lines(self):
        box = self.demo.crop(self.shot, "textbox").convert("L")
        rows = [any(box.getpixel((x, y)) < 100 for x in range(box.width)) for y in range(box.height)]
        bands, start = [], None
        for y, ink in enumerate(rows + [False]):
            if ink and start is None:
                start = y
            elif not ink and start is not None:
                if bands and start - bands[-1][1] < 3:  # the dot of an "i"
                    start = bands.pop()[0]
                bands.append((start, y))
                start = None
        # "one two three four", "five", "six" (LF LF is one break), an empty
        # line (CR CR is two), "seven".
        self.assertEqual(len(bands), 4, bands)
        # Baselines (no descenders in these words) are one advance apart.
        steps = [bands[i + 1][1] - bands[i][1] for i in range(3)]
        self.assertEqual(steps[0], steps[1])
        self.assertEqual(steps[2], 2 * steps[0])

    def test_disabled_caption_is_embossed(self):
        shadow, highlight = syscolors(COLOR_BTNSHADOW, COLOR_BTNHIGHLIGHT)
        x, y, w, h = self.demo.rects["disabled"][:4]
        inner = self.shot.crop((x + 2, y + 2, x + w - 2, y + h - 2))
        self.assertGreater(count_color(inner, shadow), 10)
        self.assertGreater(count_color(inner, highlight), 10)
        ex, ey, ew, eh = self.demo.rects["enabled"][:4]
        enabled = self.shot.crop((ex + 2, ey + 2, ex + ew - 2, ey + eh - 2))
        self.assertGreater(count_color(enabled, (0, 0, 0)), 10)

    def test_combo_items_in_hex_and_ansi_look_the_same(self):
        a = self.demo.crop(self.shot, "combo").crop((2, 2, 100, 16))
        b = self.demo.crop(self.shot, "combo2").crop((2, 2, 100, 16))
        self.assertIsNotNone(ink_box(a))
        self.assertIsNone(ImageChops.difference(a, b).getbbox())

    def test_left_click_only(self):
        d = self.demo
        x, y, w, h = d.rects["left"][:4]
        d.xdotool("mousemove", str(x + w // 2), str(y + h // 2))
        d.xdotool("click", "3")
        time.sleep(0.5)
        self.assertTrue(d.lines.empty(), "the right button raises no click")
        d.xdotool("click", "1")
        self.assertEqual(d.lines.get(timeout=10), "click")


def title_pixels(demo, image, color):
    x0, y0 = demo.rects["form"][2], demo.rects["form"][3]
    top = demo.rects["form"][1]
    return count_color(image.crop((x0 + 24, y0 + 2, x0 + 300, top - 2)), color)


class Titles(unittest.TestCase):
    def test_title_in_the_frame_and_none_for_the_empty_form(self):
        caption_text = syscolors(COLOR_CAPTIONTEXT)[0]
        demo = Demo("FEFF005400690074006C0065")
        try:
            with_title = title_pixels(demo, demo.grab(), caption_text)
        finally:
            demo.close()
        demo = Demo("FEFF")
        try:
            without = title_pixels(demo, demo.grab(), caption_text)
        finally:
            demo.close()
        self.assertGreater(with_title, 15)
        self.assertEqual(without, 0)

    def test_composition_sets_the_wide_window_text(self):
        demo = Demo("FEFF4E2D0054", "composition")
        try:
            r = winetest.run([winetest.bin_path("probe.exe"), "wintext", "TDemoForm"])
            self.assertEqual(r.stdout.strip(), "FEFF4E2D0054")
        finally:
            demo.close()


class CodePages(unittest.TestCase):
    def labels(self, locale):
        demo = Demo(locale=locale)
        try:
            shot = demo.grab()
            self.assertIn("acp", demo.rects)
            return demo.rects["acp"][0], {n: demo.crop(shot, n) for n in ("byte", "cyr", "eacute")}
        finally:
            demo.close()

    def test_ansi_byte_follows_the_code_page(self):
        acp, ru = self.labels("ru_RU.UTF-8")
        self.assertEqual(acp, 1251)
        self.assertIsNone(ImageChops.difference(ru["byte"], ru["cyr"]).getbbox(), "0xE9 draws U+0439")
        self.assertIsNotNone(ImageChops.difference(ru["byte"], ru["eacute"]).getbbox())
        acp, us = self.labels("en_US.UTF-8")
        self.assertEqual(acp, 1252)
        self.assertIsNone(ImageChops.difference(us["byte"], us["eacute"]).getbbox(), "0xE9 draws U+00E9")


if __name__ == "__main__":
    unittest.main()

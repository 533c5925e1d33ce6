#!/usr/bin/python3
"""The components on demo forms under wine on Xvfb: the track bar's caption
(its text, place and the erasing of the old caption when the slider moves)
the Unicode list view (header, items, colours, check boxes) and the rich
edit's text-box detection and edit events."""
import os
import queue
import sys
import time
import unittest

from PIL import ImageGrab

sys.path.insert(0, os.path.dirname(__file__))
import winetest  # noqa: E402


def hexform(text):
    return "FEFF" + "".join("%04X" % ord(c) for c in text)


def probe(*args):
    r = winetest.run([winetest.bin_path("probe.exe"), *map(str, args)])
    return r.stdout


class Demo(winetest.DemoProgram):
    def __init__(self, *args):
        super().__init__("componentdemo.exe", *args)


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


class ListView(unittest.TestCase):
    FONT = ("Arial", -12)
    COLOR_BTNSHADOW, COLOR_BTNHIGHLIGHT = 16, 20

    @classmethod
    def setUpClass(cls):
        cls.demo = Demo("listview")
        cls.shot = cls.demo.grab()

    @classmethod
    def tearDownClass(cls):
        cls.demo.close()

    def crop(self, name, inset=0, shot=None):
        x, y, w, h = self.demo.rects[name]
        return (shot or self.shot).crop((x + inset, y + inset, x + w - inset, y + h - inset))

    def ink(self, text):
        return probe("ink", *self.FONT, hexform(text)).split()

    def syscolor(self, index):
        return tuple(int(v) for v in probe("syscolor", index).split())

    def test_header_captions_hex_and_ansi(self):
        for prefix in ("head", "plainhead"):
            self.assertEqual(black_rows(self.crop(prefix, 2))[0], self.ink("\u0418\u043c\u044f"), prefix)
            self.assertEqual(black_rows(self.crop(prefix + "1", 2))[0], self.ink("Value"), prefix)

    def test_header_raised_and_pressed_sunken(self):
        x, y, w, h = self.demo.rects["head"]
        highlight, shadow = self.syscolor(self.COLOR_BTNHIGHLIGHT), self.syscolor(self.COLOR_BTNSHADOW)
        self.assertEqual(self.shot.getpixel((x, y + h // 2)), highlight)
        self.assertEqual(self.shot.getpixel((x + w - 1, y + h // 2)), shadow)
        self.demo.xdotool("mousemove", x + w // 2, y + h // 2, "mousedown", 1)
        try:
            pressed = self.demo.grab()
        finally:
            self.demo.xdotool("mouseup", 1)
        self.assertEqual(pressed.getpixel((x, y + h // 2)), shadow)
        self.assertEqual(pressed.getpixel((x + w - 1, y + h // 2)), highlight)

    def test_items_drawn_by_the_list_view(self):
        self.assertEqual(black_rows(self.crop("item0", 1))[0], self.ink("Alpha"), "hex caption decoded")
        self.assertIn((192, 192, 192), set(self.crop("item1").getdata()), "overlay 0: silver label")
        self.assertIn((177, 176, 222), set(self.crop("item3").getdata()), "selected label")
        # The check box of the checked item: a black box with the blue tick.
        x, y, w, h = self.demo.rects["bounds2"]
        box = self.shot.crop((x + 2, y + (h - 14) // 2, x + 2 + 14, y + (h - 14) // 2 + 14))
        colours = set(box.getdata())
        self.assertIn((0, 0, 255), colours)
        self.assertIn((0, 0, 0), colours)
        x, y, w, h = self.demo.rects["bounds0"]
        unchecked = set(self.shot.crop((x + 2, y + (h - 14) // 2, x + 16, y + (h - 14) // 2 + 14)).getdata())
        self.assertNotIn((0, 0, 255), unchecked)

    def test_a_list_view_never_loaded_draws_its_items_the_platforms_way(self):
        rows, box = black_rows(self.crop("plainitem0", 1))
        self.assertNotEqual(rows, self.ink("Alpha"))
        self.assertGreater(len(rows[0]), len(self.ink("Alpha")[0]), "the hex text itself, drawn raw")


class RichEdit(unittest.TestCase):
    def start(self, *options):
        self.demo = Demo("richedit", *options)
        self.addCleanup(self.demo.close)
        return self.demo

    def finished(self, count, timeout=10):
        """The next count "finished" reports (fewer when they do not come)."""
        reports = []
        deadline = time.time() + timeout
        while len(reports) < count and time.time() < deadline:
            try:
                line = self.demo.lines.get(timeout=0.2)
            except queue.Empty:
                continue
            if line.startswith("finished "):
                _, text, *box = line.split()
                reports.append((text, [int(v) for v in box]))
        return reports

    def type(self, text):
        self.demo.xdotool("type", "--delay", 60, text)

    def test_detected_box_follows_the_black_pixels(self):
        d = self.start("enter")
        self.type("Hello")
        d.xdotool("key", "Return")
        (text, box), = self.finished(1)
        self.assertEqual(text, hexform("Hello"))
        # Move the focus away (no caret), then find the ink as the rule does.
        x, y, w, h = d.rects["other"]
        d.xdotool("mousemove", x + w // 2, y + h // 2, "click", 1)
        cx, cy, cw, ch = d.rects["client"]
        shot = d.grab().crop((cx, cy, cx + cw - 1, cy + ch))
        black = [(px, py) for px in range(shot.width) for py in range(shot.height) if shot.getpixel((px, py)) == (0, 0, 0)]
        self.assertTrue(black)
        left = min(p[0] for p in black)
        right = max(p[0] for p in black)
        top = min(p[1] for p in black)
        bottom = max(p[1] for p in black)
        rect_left = left - 1 if left > 0 else 0
        self.assertEqual(box, [rect_left, top - 1, right + 3, bottom + 2])

    def test_empty_and_non_black_texts_have_no_box(self):
        d = self.start("enter")
        self.type("a")
        d.xdotool("key", "BackSpace", "Return")
        (text, box), = self.finished(1)
        self.assertEqual(box[2] - box[0], 0)
        self.assertEqual(box[3] - box[1], 0)
        d.close()
        d = self.start("enter", "red")
        self.type("Hello")
        d.xdotool("key", "Return")
        (text, box), = self.finished(1)
        self.assertEqual(text, hexform("Hello"))
        self.assertEqual((box[2] - box[0], box[3] - box[1]), (0, 0), "red ink is not found")

    def test_edit_end_events(self):
        d = self.start("enter")
        self.type("abc")
        self.assertEqual(self.finished(1, timeout=1.5), [], "no edit ends before Enter")
        d.xdotool("key", "Return")
        self.assertEqual(len(self.finished(1)), 1)
        d.close()
        self.start()
        self.type("ab")
        self.assertEqual([t for t, _ in self.finished(2)], [hexform("a"), hexform("ab")], "each key ends an edit")

    def test_character_separation(self):
        d = self.start("enter", "sep")
        self.type("ab")
        d.xdotool("key", "Return")
        reports = self.finished(2)
        self.assertEqual([t for t, _ in reports], [hexform("a"), hexform("b")])
        self.assertEqual(reports[0][1][0], 0, "the first character starts at x 0")
        self.assertEqual(reports[0][1][2], reports[1][1][0], "boxes meet")
        d.close()
        d = self.start("enter", "sep", "text=" + hexform("x" * 500))
        d.xdotool("key", "End", "Return")
        reports = self.finished(3, timeout=5)
        self.assertEqual(len(reports), 1, "500 characters or more: one report with the whole box")

    def test_text_taller_than_the_limit_blinks_the_arrow(self):
        d = self.start("enter", "max=10")
        self.type("Hello")
        cx, cy, cw, ch = d.rects["client"]
        seen = set()
        deadline = time.time() + 5
        while time.time() < deadline and not {(255, 0, 0), (0, 0, 255)} <= seen:
            shot = ImageGrab.grab(xdisplay=d.env["DISPLAY"]).convert("RGB")
            area = shot.crop((cx + cw - 14 - 4, cy + ch // 2 - 14, cx + cw - 14 + 8, cy + ch // 2 + 14))
            seen |= set(area.getdata())
            time.sleep(0.15)
        self.assertIn((255, 0, 0), seen)
        self.assertIn((0, 0, 255), seen)

    def test_unicode_text_round_trip(self):
        d = self.start("text=FEFF4E2D658700E9")
        self.assertIn("roundtrip FEFF4E2D658700E9", d.report)


if __name__ == "__main__":
    unittest.main()

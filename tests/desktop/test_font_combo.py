#!/usr/bin/python3
"""The font box under wine: the dropped-down list shows the selected item in
RGB 177, 176, 222, the separator after index 0 as two grey lines at
bottom - 3 and bottom - 1, the TrueType mark at (left + 2, (height - 12) / 2
+ top); an unknown text keeps the selection. The keyboard-layout box lists
wine's layouts (one; it has no input-method editor)."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import winetest  # noqa: E402
from test_demo_screens import Demo, count_color  # noqa: E402

SELECTED = (177, 176, 222)
GREY = (128, 128, 128)


class FontCombo(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.demo = Demo("fonts")
        cls.shot = cls.demo.grab()
        cls.info = cls.demo.rects
        # "font index truetype name" for the first items of the list.
        cls.fonts = [line.split(" ", 3) for line in cls.demo.report if line.startswith("font ")]

    @classmethod
    def tearDownClass(cls):
        cls.demo.close()

    def item_box(self, index):
        x, y, w, _, h = self.info["list"]
        return (x, y + index * h, x + w - 2, y + (index + 1) * h)

    def test_unknown_text_keeps_the_selection(self):
        self.assertEqual(self.info["kept"], [0])

    def test_selected_item_and_separator(self):
        x0, y0, x1, y1 = self.item_box(0)
        item = self.shot.crop((x0, y0, x1, y1))
        self.assertGreater(count_color(item, SELECTED), (x1 - x0) * 10)
        for row in (y1 - 3, y1 - 1):
            line = self.shot.crop((x0 + 40, row, x1 - 30, row + 1))
            self.assertEqual(count_color(line, GREY), line.width, "separator at row %d" % row)
        between = self.shot.crop((x0 + 40, y1 - 2, x1 - 30, y1 - 1))
        self.assertLess(count_color(between, GREY), between.width)

    def test_truetype_mark(self):
        marked = [int(f[1]) for f in self.fonts if f[2] == "1" and int(f[1]) > 0]
        self.assertTrue(marked, self.fonts)
        x0, y0, _, y1 = self.item_box(marked[0])
        top = (y1 - y0 - 12) // 2 + y0
        # The grey T's bar, then the black T's bar 4 right and 3 down.
        self.assertEqual(self.shot.getpixel((x0 + 2 + 2, top)), GREY)
        self.assertEqual(self.shot.getpixel((x0 + 2 + 4 + 5, top + 3)), (0, 0, 0))

    def test_item_heights(self):
        self.assertEqual(self.info["list"][4], 30, "12 points x 2.5")

    def test_keyboard_layouts(self):
        r = winetest.run([winetest.bin_path("probe.exe"), "layouts"])
        self.assertEqual(self.info["layouts"], [int(r.stdout.strip())])
        self.assertGreaterEqual(self.info["layouts"][0], 1)


if __name__ == "__main__":
    unittest.main()

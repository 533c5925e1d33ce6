"""Numbers at the ends of their range in project files, over the real editor socket
(meant for the sanitizer build, where undefined behaviour ends the manager): for
every object kind and numeric attribute a project holding the values INT_MIN, -1,
0 and INT_MAX opens, renders and saves; values kept as loaded are saved as
loaded; the manager answers the next request."""
import os
import struct
import unittest
import xml.etree.ElementTree as ET
import zlib

from tvqmanager import END, Manager, request, use_barcode_standin

VALUES = ("-2147483648", "-1", "0", "2147483647")


def png(width, height):
    """A 1-bit grey PNG with a black left half."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    row_bytes = (width + 7) // 8
    row = bytearray(row_bytes)
    for x in range(width // 2, width):
        row[x // 8] |= 0x80 >> (x % 8)
    raw = b"".join(b"\0" + bytes(row) for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 1, 0, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


BARCODES = [("In:13(13)", "590123412345"), ("In:13(8+5)", "1234567+12345"), ("In:2", "123456"),
            ("In:3", "123456"), ("In:71", "Data Matrix"), ("In:16", "[01]12345678901231"),
            ("In:20", "Code 128"), ("In:72", "1234567890123")]

# Each family: its variants (attributes of one object) and its numeric attributes,
# each with whether a loaded value is saved as it was.
FAMILIES = {
    "text": (
        ['ObjectType="TextObject" Text="AB" FontName="fonts/Default/Font_16x10.xml" FontSize="16"',
         'ObjectType="TextObject" Text="AB" FontName="fonts/Default/FreeSans.ttf" FontSize="12"',
         'ObjectType="TextObject" Text="AB" FontName="fonts/Default/Font_16x10.xml" AutoSize="1"'],
        {"x": False, "y": False, "w": False, "h": False, "FontSize": False, "FontSizeY": False,
         "FontRotate": True, "LineSpacing": True, "LetterSpacing": False, "RowMultiply": False,
         "ObjectRotate": True, "FontBold": True, "FontItalic": True, "AutoSize": False},
    ),
    "image": (
        [f'ObjectType="ImageObject" ImagePath="images/p.png" AutoSize="{a}"' for a in (0, 1, 2)],
        {"x": False, "y": False, "w": False, "h": False, "ObjectRotate": True, "TransformMode": True,
         "AutoSize": False},
    ),
    "shape": (
        [f'ObjectType="ShapeObject" ShapeType="{t}" Filled="{f}" LineWidth="3"'
         for t, f in ((0, 0), (0, 1), (1, 0), (1, 1), (2, 0))],
        {"x": False, "y": False, "w": False, "h": False, "LineWidth": False, "ObjectRotate": True,
         "ShapeType": False, "TransformMode": False, "DravingDir": False},
    ),
    "special": (
        ['ObjectType="SpecialObject" Type="0"', 'ObjectType="SpecialObject" Type="1" Space="4"'],
        {"x": False, "y": False, "w": False, "h": False, "Space": False, "Type": False},
    ),
    "barcode": (
        [f'ObjectType="BarcodeObject" BarcodeID="{b}" Text="{t}" BorderType="{bt}" AutoSize="{a}"'
         for b, t in BARCODES for bt, a in ((2, 0), (1, 1))],
        {"x": False, "y": False, "w": False, "h": False, "ObjectRotate": True, "BorderSize": True,
         "BorderType": True, "FontSize": True, "FontSizeY": True, "SubType": True,
         "TransformMode": False, "AutoSize": False},
    ),
    "external": (
        [f'ObjectType="BarcodeObject" BarcodeID="Ex:1" Text="123" BorderType="{bt}" AutoSize="{a}"'
         for bt, a in ((2, 0), (1, 1))],
        {"x": False, "y": False, "w": False, "h": False, "ObjectRotate": True, "BorderSize": True,
         "BorderType": True, "AutoSize": False},
    ),
}


def project(objects):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<TVQ_PrinterProject>\n'
            '<ProjectSettings DataFormat="10" PrintHeadName="H" FriendlyName="F" w="200" h="64"/>\n'
            + "\n".join(objects) + "\n</TVQ_PrinterProject>\n")


class HostileNumbersTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.m = Manager()
        m = cls.m
        os.makedirs(os.path.join(m.root, "images"), exist_ok=True)
        with open(os.path.join(m.root, "images", "p.png"), "wb") as f:
            f.write(png(24, 12))
        picture = os.path.join(m.tmp, "standin.png")
        with open(picture, "wb") as f:
            f.write(png(30, 10))
        use_barcode_standin(m)
        # No leak check at exit: the manager is killed at the end, and the check in
        # each generator run it starts would only double that run's time.
        cls.environment = m.env(TVQ_STANDIN_MODE="ok", TVQ_STANDIN_PICTURE=picture,
                                ASAN_OPTIONS="detect_leaks=0")
        m.start(env=cls.environment)

    @classmethod
    def tearDownClass(cls):
        cls.m.close()

    def test_every_kind_and_number(self):
        m = self.m
        for family, (variants, attributes) in FAMILIES.items():
            for name, kept in attributes.items():
                if m.proc.poll() is not None:
                    m.start(env=self.environment)   # so that one fault does not hide the next
                # Every post rewrites the whole message file; renders that fail post
                # one each, so a file kept from case to case makes each case slower
                # than the last.
                if os.path.exists(m.msg_path):
                    os.remove(m.msg_path)
                with self.subTest(family=family, attribute=name):
                    objects, loaded = [], []
                    for i, variant in enumerate(variants):
                        for value in VALUES:
                            box = {"x": "4", "y": "2", "w": "60", "h": "30", name: value}
                            variant_set = (" " + variant).replace(f' {name}="', f' {name}X="')
                            extra = " ".join(f'{k}="{v}"' for k, v in box.items()
                                             if f' {k}="' not in variant_set)
                            objects.append(f'<Object{variant_set} ObjectName="O{len(objects)}" {extra}/>')
                            loaded.append(value)
                    path = os.path.join(m.root, "projects", f"N_{family}_{name}.prj")
                    with open(path, "w", encoding="utf-8") as f:
                        f.write(project(objects))
                    rel = f"projects/N_{family}_{name}.prj"
                    self.assertEqual(m.exchange(request("CMD=1010", f"ProjectPath={rel}"), timeout=60), END,
                                     m._read(m.stderr_log)[-1500:])
                    self.assertEqual(m.send("CMD=1020"), END)
                    saved = list(ET.parse(path).getroot().iter("Object"))
                    self.assertEqual(len(saved), len(objects))
                    if kept:
                        self.assertEqual([o.get(name) for o in saved], loaded)
                    self.assertEqual(m.send("CMD=1050"), END)
                    self.assertIsNone(m.proc.poll())
        self.assertTrue(m.send("CMD=1030", "Param1=www", "Param2=1000").endswith(END))
        self.assertIsNone(m.proc.poll())


if __name__ == "__main__":
    unittest.main()

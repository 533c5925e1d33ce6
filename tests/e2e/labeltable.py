"""The label table: labels of every object kind and every symbology of the
shipped barcode configuration (the external generator's too), in fixed and
auto-sized boxes, at the four rotations, most with a counter that grows past
its box. Each label is printed by a printer-mode manager to the print-head
simulator; what it printed (the rasters), what it posted (the messages) and
the number its store kept after the stop make its result.

Results are kept packed: each printed raster as its size and the box of its
dots, the dots packed 1 bit each (rows of the box, a byte per 8 dots), and
the whole table compressed with xz. `run` takes a build folder, so the same
table runs through other builds (tests/e2e/tools/label_table.py)."""
import base64
import concurrent.futures
import json
import lzma
import os
import re
import shutil
import time
import xml.etree.ElementTree as ET

ROTATIONS = (0, 90, 180, 270)
PRINTOUTS = 5          # a counter's labels: four values after its first
COUNTER_START = 97     # two digits, then three from the fourth label on
# Messages not kept: those of the head's timing, and the printing parameters
# that the table's projects leave out (posted at every open).
IGNORED_MESSAGES = {"W1111", "W1112", "E10102"}


class Label:
    def __init__(self, name, objects, width, height, printouts=PRINTOUTS, field=None, text=None):
        self.name = name
        self.objects = objects
        self.width = width
        self.height = height
        self.printouts = printouts
        self.field = field  # the counter's UniqeID, whose stored value is kept
        self.text = text    # a whole project file, in place of the objects

    def project(self):
        if self.text is not None:
            return self.text
        from test_printer_cycle import project
        return project(self.objects, width=self.width, height=self.height)


def counter(uid, start=COUNTER_START, fmt="%d"):
    return (f'    <VariableFManager VarFManType="Counter" UniqeID="{uid}" CascadeDir="0" Min_1="0" '
            f'Max_1="2000000000" StartVal_1="{start}" Step_1="1" StartMode_1="3" Visible_1="1" '
            f'FormattingString_1="{fmt}"/>\n')


def attrs(**kv):
    def esc(v):
        return (str(v).replace("&", "&amp;").replace('"', "&quot;").replace("<", "&lt;")
                .replace("\n", "&#10;"))
    return " ".join(f'{k}="{esc(v)}"' for k, v in kv.items())


def element(fields, child=""):
    return f"  <Object {attrs(**fields)}>\n{child}  </Object>\n"


# ---- symbologies
# The data each symbology takes from a counter: a format (the counter's
# FormattingString) that gives valid data, growing where its length may grow.
FORMATS = {
    "In:13(13)": "%012d", "In:13(8)": "%07d", "In:13(8+2)": "%010d", "In:13(8+5)": "%013d",
    "In:13(13+2)": "%015d", "In:13(13+5)": "%018d", "In:72": "%013d",
    "In:16": "[10]%d",
    "Ex:13(2)": "%02d", "Ex:13(5)": "%05d", "Ex:13(5+2)": "%08d",
    "Ex:18": "A%dA", "Ex:21": "%013d", "Ex:22": "%011d",
    "Ex:29": "%013d", "Ex:30": "%013d", "Ex:31": "[10]%d",
    "Ex:34": "%011d", "Ex:37": "%05d0", "Ex:52": "%06d", "Ex:63": "%08d",
}
# The fixed box of each symbology at rotation 0 (width, height): how far the
# dots of its auto-sized symbol of "99" reach (tools/label_table.py sizes), 40
# dots high where the box sets the symbol's height; a value that grows goes
# past it.
FIXED_BOX = {
    "In:13(13)": (107, 40), "In:13(8)": (67, 40), "In:13(8+2)": (97, 40), "In:13(8+5)": (124, 40),
    "In:13(13+2)": (137, 40), "In:13(13+5)": (164, 40), "In:2": (43, 40), "In:3": (22, 40),
    "In:71": (40, 40), "In:16": (68, 40), "In:20": (57, 40), "In:72": (106, 40),
    "Ex:13(2)": (54, 40), "Ex:13(5)": (108, 40), "Ex:13(5+2)": (212, 40), "Ex:1": (90, 40),
    "Ex:4": (74, 40), "Ex:6": (58, 40), "Ex:8": (102, 40), "Ex:9": (102, 40), "Ex:18": (82, 40),
    "Ex:21": (270, 40), "Ex:22": (234, 40), "Ex:23": (162, 44), "Ex:25": (110, 40), "Ex:29": (192, 40),
    "Ex:30": (148, 40), "Ex:31": (204, 40), "Ex:32": (158, 40), "Ex:34": (226, 40), "Ex:37": (134, 40),
    "Ex:40": (66, 40), "Ex:47": (62, 40), "Ex:51": (40, 40), "Ex:52": (284, 40), "Ex:53": (14, 40),
    "Ex:55": (206, 36), "Ex:56": (138, 36), "Ex:58": (21, 21), "Ex:63": (146, 16), "Ex:70": (54, 16),
    "Ex:84": (76, 44),
}


def symbologies(source_dir):
    """(BarcodeID, Cmd) of every row of the shipped barcode configuration."""
    root = ET.parse(os.path.join(source_dir, "data", "etc", "static", "Barcode-config.xml")).getroot()
    return [(b.get("BarcodeID"), b.get("Cmd") or "") for b in root.iter("Barcode")]


def slug(bid):
    return re.sub(r"[^A-Za-z0-9]+", "_", bid).strip("_")


def barcode(bid, cmd, w, h, autosize, rotation, signature, start=COUNTER_START, fmt=None, extra=None):
    fields = dict(ObjectType="BarcodeObject", ObjectName="Code", x=4, y=4, w=w, h=h, AutoSize=autosize,
                  ObjectRotate=rotation, Text="", BarcodeID=bid, Signature=signature, Cmd=cmd)
    fields.update(extra or {})
    return element(fields, counter("VFbar", start, fmt or FORMATS.get(bid, "%d")))


def barcode_labels(source_dir):
    labels = []
    for bid, cmd in symbologies(source_dir):
        w0, h0 = FIXED_BOX[bid]
        for rotation in ROTATIONS:
            quarter = rotation in (90, 270)
            w, h = (h0, w0) if quarter else (w0, h0)
            # Room for the symbol as the largest module or scale draws it.
            along, across = 620, 220
            pw, ph = (across, along) if quarter else (along, across)
            for kind, autosize, signature in (("fixed", 0, 0), ("fixed_line", 0, 1), ("auto", 1, 1)):
                name = f"bc_{slug(bid)}_{kind}_r{rotation}"
                labels.append(Label(name, barcode(bid, cmd, w, h, autosize, rotation, signature), pw, ph,
                                    field="VFbar"))
    return labels


# ---- the digits line under a code and the generator's bars in a fixed box
def line_labels(source_dir):
    cmds = dict(symbologies(source_dir))
    labels = []
    free_sans = dict(AutoAdjustText=0, FontName="/fonts/Default/FreeSans.ttf", FontSize=24, FontSizeY=24)
    for rotation in ROTATIONS:
        quarter = rotation in (90, 270)
        for autosize in (0, 1):
            # Code 128 of ten digits is 90 modules: at 1 dot a module its line
            # of 24 dots is wider than the bars, at 2 it is not.
            for along in (100, 200):
                w, h = (80, along) if quarter else (along, 80)
                name = f"line_code128_{along}_big_font_{'auto' if autosize else 'fixed'}_r{rotation}"
                labels.append(Label(name, barcode("In:20", cmds["In:20"], w, h, autosize, rotation, 1,
                                                  start=1234567890, extra=free_sans),
                                    120 if quarter else 340, 340 if quarter else 120, field="VFbar"))
    # Code 39 from 96 in fixed boxes, its line off: the generator's bars fill
    # the box's height, its digits line falls below it.
    for w, h in ((110, 20), (110, 21), (130, 33), (200, 40), (300, 60)):
        for rotation in ROTATIONS:
            quarter = rotation in (90, 270)
            bw, bh = (h, w) if quarter else (w, h)
            labels.append(Label(f"line_code39_{w}x{h}_r{rotation}",
                                barcode("Ex:8", cmds["Ex:8"], bw, bh, 0, rotation, 0, start=96),
                                bh + 16 if quarter else 320, 320 if quarter else bh + 16, field="VFbar"))
    for border in (1, 2):
        labels.append(Label(f"line_code39_border{border}_r0",
                            barcode("Ex:8", cmds["Ex:8"], 120, 40, 0, 0, 0, start=96,
                                    extra=dict(BorderType=border, BorderSize=2)),
                            320, 64, field="VFbar"))
    # PDF417 from 96 in boxes 100 to 200 wide: its rows are not bars.
    for w, h in ((100, 40), (150, 60), (200, 36), (200, 30)):
        for rotation in (0, 90):
            quarter = rotation == 90
            bw, bh = (h, w) if quarter else (w, h)
            labels.append(Label(f"line_pdf417_{w}x{h}_r{rotation}",
                                barcode("Ex:55", cmds["Ex:55"], bw, bh, 0, rotation, 0, start=96),
                                260 if quarter else 320, 320 if quarter else 80, field="VFbar"))
    labels.append(Label("line_code93_120x40_r0", barcode("Ex:25", cmds["Ex:25"], 120, 40, 0, 0, 0, start=96),
                        320, 64, field="VFbar"))
    # Postal codes carry their data in their bars' heights: RM4SCC's picture
    # (16 dots high) in boxes lower than it is cut; PostNet is drawn to its box.
    for bid, w, h in (("Ex:70", 60, 14), ("Ex:70", 60, 10), ("Ex:40", 80, 20)):
        for rotation in ROTATIONS:
            quarter = rotation in (90, 270)
            bw, bh = (h, w) if quarter else (w, h)
            labels.append(Label(f"line_{slug(bid)}_{w}x{h}_r{rotation}",
                                barcode(bid, cmds[bid], bw, bh, 0, rotation, 0, start=96),
                                bh + 16 if quarter else 200, 200 if quarter else bh + 16, field="VFbar"))
    return labels


# ---- text
BITMAP_FONT = "fonts/Default/Font_16x10.xml"
OUTLINE_FONT = "fonts/Default/FreeSans.ttf"


def text(w, h, autosize, rotation, font, size, start, fmt="%d", name="Number", extra=None):
    fields = dict(ObjectType="TextObject", ObjectName=name, x=4, y=4, w=w, h=h, AutoSize=autosize,
                  Text="", FontName=font, FontSize=size, FontSizeY=size, LetterSpacing=1,
                  ObjectRotate=rotation)
    fields.update(extra or {})
    return element(fields, counter("VFnum", start, fmt))


def text_labels():
    labels = []
    # "999" fits the fixed box, "1000" does not.
    fonts = (("bitmap", BITMAP_FONT, 16, (34, 18)), ("outline", OUTLINE_FONT, 20, (36, 22)))
    for font_name, font, size, (w0, h0) in fonts:
        for rotation in ROTATIONS:
            quarter = rotation in (90, 270)
            w, h = (h0, w0) if quarter else (w0, h0)
            for kind, autosize in (("fixed", 0), ("auto", 1), ("fontfit", 2)):
                name = f"text_{font_name}_{kind}_r{rotation}"
                labels.append(Label(name, text(w, h, autosize, rotation, font, size, 997), 120, 120,
                                    field="VFnum"))
    # Several lines, a transparent text over a shape, a linked text showing a code's number.
    lines = element(dict(ObjectType="TextObject", ObjectName="Lines", x=4, y=4, w=40, h=20, AutoSize=1,
                         Text="TVQ\nLabel", FontName=OUTLINE_FONT, FontSize=14, FontSizeY=14, LetterSpacing=1))
    labels.append(Label("text_lines_outline_auto", lines, 120, 80, printouts=2))
    labels.append(Label("text_over_shape_transparent",
                        shape(0, 0, 0, 1, x=0, y=0, w=60, h=30)
                        + text(40, 20, 1, 0, BITMAP_FONT, 16, 98, extra=dict(Transparent=1)),
                        120, 60, field="VFnum"))
    labels.append(Label("text_over_shape_opaque",
                        shape(0, 0, 0, 1, x=0, y=0, w=60, h=30)
                        + text(40, 20, 1, 0, BITMAP_FONT, 16, 98, extra=dict(Transparent=0)),
                        120, 60, field="VFnum"))
    linked = element(dict(ObjectType="TextObject", ObjectName="Shown", x=4, y=60, w=10, h=16, AutoSize=0,
                          Text="", FontName=BITMAP_FONT, FontSize=16, FontSizeY=16, LetterSpacing=1,
                          IsLinked=1, LinkedToObject="Code"))
    labels.append(Label("text_linked_to_code",
                        barcode("In:20", "", 60, 50, 1, 0, 0) + linked.replace('w="10"', 'w="24"'), 200, 90,
                        field="VFbar"))
    return labels


# ---- shapes, images, markers: no variable value, two labels each
def shape(shape_type, rotation, filled, line, x=4, y=4, w=40, h=20, name=None):
    return element(dict(ObjectType="ShapeObject", ObjectName=name or f"Shape {shape_type}", x=x, y=y, w=w, h=h,
                        Transparent=1, ShapeType=shape_type, TransformMode=0, LineWidth=line,
                        ObjectRotate=rotation, Filled=filled, Invert=0, DravingDir=0))


def image(rotation, autosize):
    return element(dict(ObjectType="ImageObject", ObjectName="Picture", x=4, y=4, w=30, h=16, AutoSize=autosize,
                        Transparent=0, ImagePath="projects/pattern.png", TransformMode=0, ObjectRotate=rotation))


def other_labels():
    labels = []
    for rotation in ROTATIONS:
        for shape_type, filled, line in ((0, 0, 2), (0, 1, 1), (1, 0, 1), (1, 1, 1), (2, 0, 3)):
            labels.append(Label(f"shape_{shape_type}_filled{filled}_r{rotation}",
                                shape(shape_type, rotation, filled, line), 80, 80, printouts=2))
        for autosize in (0, 1):
            labels.append(Label(f"image_{'auto' if autosize else 'fixed'}_r{rotation}", image(rotation, autosize),
                                80, 80, printouts=2))
    marker = element(dict(ObjectType="SpecialObject", Type=0, ObjectName="LineDivider 1", x=50, y=0, w=1, h=40))
    spacer = element(dict(ObjectType="SpecialObject", Type=1, ObjectName="Spacer 1", x=30, y=0, w=1, h=40,
                          Space=20))
    labels.append(Label("markers_with_text", marker + spacer + text(20, 18, 1, 0, BITMAP_FONT, 16, 7), 120, 40,
                        field="VFnum"))
    return labels


def template_labels(source_dir):
    """The shipped project templates, as they are."""
    folder = os.path.join(source_dir, "data", "ProjectTemplates")
    labels = []
    for name in sorted(os.listdir(folder)):
        if name.endswith(".prj"):
            with open(os.path.join(folder, name), encoding="utf-8") as f:
                labels.append(Label("template_" + slug(name[:-4]), "", 0, 0, printouts=2, text=f.read()))
    return labels


def table(source_dir):
    labels = (barcode_labels(source_dir) + line_labels(source_dir) + text_labels() + other_labels()
              + template_labels(source_dir))
    names = [x.name for x in labels]
    assert len(names) == len(set(names)), "label names repeat"
    return labels


def pattern_png():
    """A 30 x 16 picture: a frame and a diagonal (written once into the data root)."""
    import io
    from PIL import Image
    im = Image.new("1", (30, 16), 1)
    for x in range(30):
        im.putpixel((x, 0), 0)
        im.putpixel((x, 15), 0)
        im.putpixel((x, x * 15 // 29), 0)
    for y in range(16):
        im.putpixel((0, y), 0)
        im.putpixel((29, y), 0)
    out = io.BytesIO()
    im.save(out, "PNG")
    return out.getvalue()


# ---- packing
def pack_raster(path):
    """[width, height, x0, y0, w, h, dots]: the box of the raster's dots and the
    dots packed (rows of the box, a bit per dot)."""
    with open(path, "rb") as f:
        data = f.read()
    m = re.match(rb"P4\n(\d+) (\d+)\n", data)
    W, H = int(m.group(1)), int(m.group(2))
    row = (W + 7) // 8
    bits = data[m.end():]
    rows = [int.from_bytes(bits[y * row:(y + 1) * row], "big") >> (row * 8 - W) for y in range(H)]
    used = [y for y in range(H) if rows[y]]
    if not used:
        return [W, H, 0, 0, 0, 0, ""]
    y0, y1 = used[0], used[-1] + 1
    union = 0
    for y in range(y0, y1):
        union |= rows[y]
    x1 = W - (union & -union).bit_length() + 1       # lowest set bit is the rightmost dot
    x0 = W - union.bit_length()
    w = x1 - x0
    nbytes = (w + 7) // 8
    out = bytearray()
    for y in range(y0, y1):
        v = (rows[y] >> (W - x1)) & ((1 << w) - 1)
        out += (v << (nbytes * 8 - w)).to_bytes(nbytes, "big")
    return [W, H, x0, y0, w, y1 - y0, base64.b64encode(bytes(out)).decode()]


def raster_dots(packed):
    """The set of (x, y) dots of a packed raster."""
    W, H, x0, y0, w, h, b64 = packed
    data = base64.b64decode(b64)
    nbytes = (w + 7) // 8
    dots = set()
    for y in range(h):
        v = int.from_bytes(data[y * nbytes:(y + 1) * nbytes], "big")
        for x in range(w):
            if v & (1 << (nbytes * 8 - 1 - x)):
                dots.add((x0 + x, y0 + y))
    return dots


def save(results, path):
    text = json.dumps(results, sort_keys=True, separators=(",", ":")).encode()
    with lzma.open(path, "wb", preset=9 | lzma.PRESET_EXTREME) as f:
        f.write(text)


def load(path):
    with lzma.open(path, "rb") as f:
        return json.loads(f.read())


def brief(messages):
    """Message codes, with the field an E11055 names."""
    out = []
    for m in messages:
        code = m.split(" ", 1)[0]
        field = re.search(r'Field: "([^"]*)"', m)
        out.append(f"{code}({field.group(1)})" if code == "E11055" and field else code)
    return " ".join(out) or "-"


def differences(expected, actual):
    """(label name, what differs) for every label whose result differs."""
    out = []
    for name in sorted(set(expected) | set(actual)):
        e, a = expected.get(name), actual.get(name)
        if e is None or a is None:
            out.append((name, "only in the " + ("new" if e is None else "kept") + " results"))
            continue
        if e["messages"] != a["messages"]:
            what = f"{brief(e['messages'])} -> {brief(a['messages'])}"
            if brief(e["messages"]) == brief(a["messages"]):
                what = f"{e['messages']} -> {a['messages']}"
            out.append((name, f"messages {what}"))
        if e["stored"] != a["stored"]:
            out.append((name, f"stored {e['stored']} -> {a['stored']}"))
        if len(e["printed"]) != len(a["printed"]):
            out.append((name, f"{len(e['printed'])} printouts -> {len(a['printed'])}"))
        for i, (pe, pa) in enumerate(zip(e["printed"], a["printed"]), 1):
            if pe == pa:
                continue
            if pe[:2] != pa[:2]:
                out.append((name, f"printout {i}: raster {pe[0]}x{pe[1]} -> {pa[0]}x{pa[1]}"))
                continue
            diff = raster_dots(pe) ^ raster_dots(pa)
            if not diff:
                continue
            xs, ys = [x for x, _ in diff], [y for _, y in diff]
            out.append((name, f"printout {i}: {len(diff)} dots differ within x {min(xs)}-{max(xs)}, "
                              f"y {min(ys)}-{max(ys)}"))
    return out


def art(packed):
    """A printed raster's dots as text, for a look at a difference."""
    W, H, x0, y0, w, h, _ = packed
    dots = raster_dots(packed)
    return "\n".join("".join("#" if (x, y) in dots else "." for x in range(x0, x0 + w))
                     for y in range(y0, y0 + h))


# ---- running
def run(labels, workers=4, progress=None):
    """Prints every label; {name: result}. The build and the data come from
    TVQ_BIN_DIR and TVQ_SOURCE_DIR, read as the e2e fixtures are imported."""
    chunks = [labels[i::workers] for i in range(workers)]
    results = {}
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        for part in pool.map(lambda chunk: _run_chunk(chunk, progress), chunks):
            results.update(part)
    return results


class _Worker:
    def __init__(self):
        from printermanager import PrinterManager
        self.m = PrinterManager(driver_in_memory=True)
        with open(os.path.join(self.m.root, "projects", "pattern.png"), "wb") as f:
            f.write(pattern_png())
        self.m.start()

    def close(self):
        self.m.stop()
        self.m.close()

    def messages(self):
        """The message file, read again while a post is being appended to it."""
        for _ in range(100):
            try:
                return self.m.messages()
            except ET.ParseError:
                time.sleep(0.01)
        return self.m.messages()

    def last_uid(self):
        return max([int(x.get("UID", 0)) for x in self.messages()] or [0])

    def posted(self, since):
        seen = []
        for x in self.messages():
            if int(x.get("UID", 0)) > since and x["ID"] not in IGNORED_MESSAGES:
                line = f"{x['ID']} {x['Text']}"
                if line not in seen:
                    seen.append(line)
        return seen

    def settled(self, since):
        """A check that is true once two reads in a row find the same messages."""
        last = [None]

        def check():
            now = self.posted(since)
            same, last[0] = now == last[0], now
            return same
        return check

    def print_label(self, label):
        from printermanager import wait_for
        from test_printer_cycle import END, Simulator
        m = self.m
        since = self.last_uid()
        relative = f"projects/{label.name}.prj"
        if m.open_project(label.project(), relative) != END:
            raise RuntimeError(f"{label.name}: the project did not open")
        shutil.rmtree(os.path.join(m.tmp, "rasters"), ignore_errors=True)  # the simulator's records
        # A new simulator follows the control journal from its start: only the
        # manager's pid is left of the labels before.
        journal = m.driver_file("control") + ".journal"
        pid = [line for line in m.journal("control") if line.startswith("PID=")][-1:]
        with open(journal, "w") as f:
            f.write("".join(line + "\n" for line in pid))
        sim = Simulator(m, "--interval-ms", "20", "--count", str(label.printouts))
        try:
            if m.send("CMD=10000") != END:
                raise RuntimeError(f"{label.name}: printing did not start")
            held = lambda: any(line.startswith("E11055 ") for line in self.posted(since))
            wait_for(lambda: sim.printouts() >= label.printouts or held(), timeout=120,
                     what=f"{label.name} printed or held")
            if m.send("CMD=10002") != END:
                raise RuntimeError(f"{label.name}: printing did not stop")
            sim.finish()
            # A post that found the message file busy is made on the command
            # loop's next turn: a request, then the file until it holds still.
            m.send("CMD=35000")
            wait_for(self.settled(since), timeout=10, what=f"{label.name} messages settled", every=0.05)
        finally:
            if sim.proc.poll() is None:
                sim.proc.terminate()
                sim.proc.wait()
        stored = None
        if label.field:
            store = os.path.join(m.root, "StorageDiskVar", "projects", f"{label.name}.sav")
            if os.path.exists(store):
                node = ET.parse(store).getroot().find(label.field)
                stored = node.get("S1") if node is not None else None
        return {"printed": [pack_raster(p) for p in sim.rasters()], "messages": self.posted(since),
                "stored": stored}


def _run_chunk(labels, progress):
    results = {}
    worker = None
    try:
        for label in labels:
            if worker is None:
                worker = _Worker()
            try:
                results[label.name] = worker.print_label(label)
            except Exception as e:  # noqa: BLE001 - a manager that ended is a result too
                if worker.m.proc.poll() is None:
                    raise
                results[label.name] = {"printed": [], "messages": [f"manager ended: {e}"], "stored": None}
                worker.m.close()
                worker = None
            if progress:
                progress(label.name)
    finally:
        if worker:
            worker.close()
    return results

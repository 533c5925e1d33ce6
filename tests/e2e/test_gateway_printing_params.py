"""Printing-parameter web commands through Apache against the real manager: the
settings command (5000), parameters files (20050), their preview (20140), the
form's reading (20141), the reset to the print head's defaults (20142) and the
device's encoder constant (20145)."""
import json
import os
import unittest
import xml.etree.ElementTree as ET
from urllib.parse import quote

from gatewayfiles import (
    TracedGatewayTestCase, element, make_shared_folder, put_shared, read_bytes, xml_valid, xpath_count,
)
from gatewayfixtures import NOT_LOGGED_IN, set_lock, write_users
from projectfiles import edit
from tvqmanager import END, SOURCE_DIR

TEMPLATE = "ProjectTemplatePath=ProjectTemplates/TVQ-Electromagnetic-32 nozzles.prj"
HEAD = "TVQ-Electromagnetic-32"
LOCK = "127.0.0.1\nanna\n5"

# The sixteen values of 5000 in the order they are sent, each distinct.
SENT = [("TriggerType", "1"), ("TriggerSignalMode", "0"), ("PhotocellSource", "2"), ("Resolution", "2500"),
        ("PrintDistance", "15"), ("TxtRepetitions", "3"), ("RepetitionDistance", "40"), ("CleaningRows", "5"),
        ("DotSize", "4"), ("Pressure", "25"), ("TextHeight", "12"), ("ReversePrint", "1"),
        ("UpsideDownPrint", "0"), ("ShaftDirection", "1"), ("RowMultiply", "2"),
        ("ImpulseGeneratorSource", "1")]
DEFAULT_NAMES = ["EncoderConstant", "ConveyorSpeed", "ImpulseGeneratorSource", "TriggerType", "TriggerSignalMode",
                 "Resolution", "PrintDistance", "TxtRepetitions", "RepetitionDistance", "RowMultiply",
                 "UpsideDownPrint", "ReversePrint", "ShaftDirection", "CleaningRows", "TextHeight", "Pressure",
                 "DotSize"]


def body(cmd, *values):
    return f"CMD={cmd} " + " ".join(f"v{i}={quote(v, safe='')}" for i, v in enumerate(values))


def set_params_body(mode, name, use, values=SENT):
    return body(5000, mode, name, use, *[v for _, v in values])


# ---- an independent model of the unit forms over the shipped English texts

def shipped_units():
    root = ET.parse(os.path.join(SOURCE_DIR, "data", "language", "english.xml")).getroot()
    return {p.get("name"): p.get("value") for p in root.find("TVQ_ParametersUnitsLanguage")}


def shipped_defaults(head):
    root = ET.parse(os.path.join(SOURCE_DIR, "data", "etc", "static", "PrintHeads.xml")).getroot()
    entry = [e for e in root.findall("PrintHeadDescription") if e.get("PrintHeadName") == head][0]
    params = entry.find("PrintingParams")
    return {n: params.get(n, "") for n in DEFAULT_NAMES}


def split(text, sep):
    """Pieces at each separator; empty pieces dropped except the last."""
    pieces = text.split(sep)
    return [p for p in pieces[:-1] if p] + [pieces[-1]]


def number(text):
    digits = ""
    for i, c in enumerate(text):
        if c.isdigit() or (i == 0 and c in "+-"):
            digits += c
        else:
            break
    try:
        return int(digits)
    except ValueError:
        return 0


def pick(items, index):
    return items[index] if 0 <= index < len(items) else ""


def choice(unit, index):
    return pick(split(unit[1:-1] if len(unit) >= 2 else "", "/"), index)


def preview_model(params, units):
    def unit(n):
        return units.get(n + "_Unit", "")

    def plain(n):
        return params.get(n, "") + " " + unit(n)

    def ch(n):
        return choice(unit(n), number(params.get(n, "")))

    trigger = choice(pick(split(unit("TriggerSignalMode"), "|"), number(params.get("TriggerType", ""))),
                     number(params.get("TriggerSignalMode", "")))
    return [("Status", "OK"), ("EncoderConstant", plain("EncoderConstant")), ("ConveyorSpeed", plain("ConveyorSpeed")),
            ("TriggerType", ch("TriggerType")), ("TriggerSignalMode", trigger),
            ("ImpulseGeneratorSource", ch("ImpulseGeneratorSource"))] + \
        [(n, plain(n)) for n in ("Resolution", "PrintDistance", "TxtRepetitions", "RepetitionDistance", "RowMultiply")] + \
        [("UpsideDownPrint", ch("UpsideDownPrint")), ("ReversePrint", ch("ReversePrint"))] + \
        [(n, plain(n)) for n in ("TextHeight", "CleaningRows", "Pressure", "DotSize")]


READ_ORDER = ["EncoderConstant", "ConveyorSpeed", "TriggerType", "TriggerSignalMode", "ImpulseGeneratorSource",
              "Resolution", "PrintDistance", "TxtRepetitions", "RepetitionDistance", "RowMultiply",
              "UpsideDownPrint", "ReversePrint", "TextHeight", "CleaningRows", "Pressure", "DotSize"]


def reading_model(params, units):
    item = pick(split(units.get("TriggerSignalMode_Unit", ""), "|"), number(params.get("TriggerType", "")))
    return [("Status", "OK"), ("TriggerSignalMode_Unit", item[1:-1] if len(item) >= 2 else "")] + \
        [(n, params.get(n, "")) for n in READ_ORDER]


def params_file(attrs):
    inner = " ".join(f'{k}="{v}"' for k, v in attrs.items())
    return f'<?xml version="1.0" encoding="UTF-8"?>\n<TVQ_PrinterProject>\n  <PrintingParams {inner}/>\n</TVQ_PrinterProject>\n'


class PrintingParamsTest(TracedGatewayTestCase):
    users = staticmethod(write_users)

    def setUp(self):
        self.root = self.m.root
        self.info = os.path.join(self.root, "tmp", "editor", "Project.tmp")
        set_lock(self.root, LOCK)
        self.assertEqual(self.m.send("CMD=1001", TEMPLATE, "ProjectPath=projects/P"), END)

    def path(self, relative):
        return os.path.join(self.root, relative)

    def cmd(self, text):
        return self.gw.command(text)

    def test_set_params_stores_the_path_and_writes_the_values(self):
        own = element(self.info, "PrintingParams")
        sent = dict(SENT)
        cases = [
            # ExternParamsFile, UseExternParamsFile, stored path (None: refused)
            ("line2", "1", "projects/line2.par"),
            ("/line2.par", "1", "projects//line2.par"),
            ("line2.PAR", "1", "projects/line2.PAR.par"),
            ("", "0", "projects/.par"),
            ("../x", "1", None),
        ]
        for name, use, stored in cases:
            with self.subTest(name=name):
                self.assertEqual(self.m.send("CMD=1001", TEMPLATE, "ProjectPath=projects/P"), END)
                before = read_bytes(self.info)
                answer = self.cmd(set_params_body("editor", name, use))
                if stored is None:
                    self.assertEqual(answer, {"Status": "Error"})
                    self.assertEqual(read_bytes(self.info), before)
                    self.assertFalse(os.path.exists(os.path.join(self.root, "x.par")))
                    continue
                self.assertEqual(answer, {"Status": "OK"})
                # The manager has loaded the file back and rewritten it.
                self.assertTrue(xml_valid(self.info))
                now = element(self.info, "PrintingParams")
                self.assertEqual((now["ExternParamsFile"], now["UseExternParamsFile"]), (stored, use))
                if use == "0":
                    self.assertEqual({k: now[k] for k in sent}, sent)
                    continue
                par = self.path(stored)
                self.assertTrue(xml_valid(par))
                self.assertEqual(xpath_count(par, "//PrintingParams/@*"), 16)
                self.assertEqual(element(par, "PrintingParams"), sent)
                self.assertEqual({k: now[k] for k in sent}, {k: own[k] for k in sent})

    def test_printer_mode_answers_the_link_failure_alone_without_a_beep(self):
        printer = self.path("tmp/printer/Project.tmp")
        put_shared(printer, read_bytes(self.info))
        driver = os.path.join(self.m.sysroot, "sys", "devices", "tvq-printer")
        make_shared_folder(driver)
        answer = self.cmd(set_params_body("printer", "", "0"))
        self.assertEqual(list(answer), ["Status"])
        self.assertTrue(answer["Status"].startswith("Error:(SendCommand)"), answer)
        self.assertTrue(xml_valid(printer))
        self.assertEqual({k: element(printer, "PrintingParams")[k] for k, _ in SENT}, dict(SENT))
        self.assertFalse(os.path.exists(os.path.join(driver, "beeper")))

    def test_create_params_file_from_the_heads_defaults(self):
        defaults = shipped_defaults(HEAD)
        for name, relative in (("new1", "projects/new1.par"), ("line2.par", "projects/line2.par.par")):
            with self.subTest(name=name):
                self.assertEqual(self.cmd(body(20050, name)), {"Status": "OK"})
                par = self.path(relative)
                self.assertTrue(xml_valid(par))
                self.assertEqual(xpath_count(par, "//PrintingParams/@*"), 17)
                self.assertEqual(element(par, "PrintingParams"), defaults)
        before = read_bytes(self.path("projects/new1.par"))
        self.assertEqual(self.cmd(body(20050, "new1")), {"Status": "FileExists"})
        self.assertEqual(read_bytes(self.path("projects/new1.par")), before)
        # A folder of that name is no file: the write fails instead.
        os.makedirs(self.path("projects/dir.par"))
        self.assertEqual(self.cmd(body(20050, "dir")), {"Status": "Error"})
        self.assertEqual(self.cmd(body(20050, "../outside")), {"Status": "Error"})
        self.assertFalse(os.path.exists(self.path("outside.par")))

    def test_failed_params_files_leave_no_file(self):
        # A driver info file that names no head: every new name fails.
        info = os.path.join(self.m.sysroot, "sys", "devices", "tvq-printer", "info")
        os.makedirs(os.path.dirname(info), exist_ok=True)
        put_shared(info, "Version: 3\n")
        self.addCleanup(os.remove, info)

        def files():
            found = set()
            for folder, _, names in os.walk(self.root):
                rel = os.path.relpath(folder, self.root)
                if rel == "log" or rel.startswith("tmp/editor"):
                    continue  # the manager's own log and work files
                found.update(os.path.join(rel, n) for n in names)
            return found
        locks = self.path("tmp/locks")
        before_locks, before = sorted(os.listdir(locks)), files()
        names = [f"fail{i}" for i in range(46)] + ["sub/x", "../outside", "%25", "a%2Fb"]
        for name in names:
            self.assertEqual(self.cmd(body(20050, name)), {"Status": "Error"}, name)
        self.assertEqual(sorted(os.listdir(locks)), before_locks)
        self.assertEqual(files(), before)

    def test_create_params_file_takes_the_head_of_the_info_file(self):
        table = self.path("etc/static/PrintHeads.xml")
        original = read_bytes(table)
        info = os.path.join(self.m.sysroot, "sys", "devices", "tvq-printer", "info")
        os.makedirs(os.path.dirname(info), exist_ok=True)
        try:
            # The head " X" (with the blank after the colon) has defaults of its own.
            text = original.decode().replace(
                "</TVQ_PrintHeads>",
                '  <PrintHeadDescription PrintHeadName=" X"><PrintingParams Resolution="777" DotSize="9"/>'
                "</PrintHeadDescription>\n</TVQ_PrintHeads>")
            put_shared(table, text)
            cases = [
                ("Version: 3\nPrintHeadName: X\nNozzles: 32\n", "a", {"Status": "OK"}),
                ("Version: 3\nPrintHeadName:X\n", "b", {"Status": "Error"}),   # "X" is not listed
                ("Version: 3\n", "c", {"Status": "Error"}),                     # no head line
            ]
            for content, name, expected in cases:
                with self.subTest(info=content):
                    put_shared(info, content)
                    self.assertEqual(self.cmd(body(20050, name)), expected)
                    par = self.path(f"projects/{name}.par")
                    self.assertEqual(os.path.exists(par), expected["Status"] == "OK")
            params = element(self.path("projects/a.par"), "PrintingParams")
            self.assertEqual((params["Resolution"], params["DotSize"], params["Pressure"]), ("777", "9", ""))
            self.assertEqual(len(params), 17)
        finally:
            os.remove(info)
            put_shared(table, original)

    def test_preview_and_reading_follow_the_unit_model(self):
        units = shipped_units()
        files = {
            "level.par": {"TriggerType": "1", "TriggerSignalMode": "0", "ImpulseGeneratorSource": "1",
                          "Resolution": "5000", "DotSize": "3", "EncoderConstant": "10000",
                          "ConveyorSpeed": "60", "UpsideDownPrint": "1", "ReversePrint": "0", "Pressure": "20"},
            "edge.par": {"TriggerType": "0", "TriggerSignalMode": "1", "ImpulseGeneratorSource": "0"},
            "range.par": {"TriggerType": "2", "TriggerSignalMode": "-1", "UpsideDownPrint": "5",
                          "ReversePrint": "-1", "ImpulseGeneratorSource": "x"},
        }
        for name, attrs in files.items():
            put_shared(self.path(f"projects/{name}"), params_file(attrs))
        for name, attrs in files.items():
            with self.subTest(name=name):
                status, data = self.gw.post(body(20140, name))
                self.assertEqual(list(json.loads(data).items()), preview_model(attrs, units))
                status, data = self.gw.post(body(20141, "editor", "1", name))
                self.assertEqual(list(json.loads(data).items()), reading_model(attrs, units))
        level = self.cmd(body(20140, "/level.par"))
        self.assertEqual((level["TriggerType"], level["TriggerSignalMode"], level["ImpulseGeneratorSource"],
                          level["Resolution"], level["DotSize"]),
                         ("level", "high", " external source", "5000 [dpm] (dots per meter)", "3 "))
        self.assertEqual(self.cmd(body(20140, "edge.par"))["TriggerSignalMode"], "negative edge")
        self.assertEqual(self.cmd(body(20141, "editor", "1", "level.par"))["TriggerSignalMode_Unit"],
                         "high/low level")
        self.assertEqual(self.cmd(body(20140, "range.par"))["UpsideDownPrint"], "")

    def test_reading_sources_and_missing_files(self):
        own = element(self.info, "PrintingParams")
        os.makedirs(self.path("projects/folder.par"), exist_ok=True)
        for use in ("0", "x", ""):
            with self.subTest(use=use):
                answer = self.cmd(body(20141, "editor", use, "missing.par"))
                self.assertEqual(answer["Status"], "OK")
                self.assertEqual({k: answer[k] for k in READ_ORDER}, {k: own.get(k, "") for k in READ_ORDER})
        for name in ("missing.par", "folder.par", "../etc/var/DeviceSettings.xml"):
            with self.subTest(name=name):
                self.assertEqual(self.cmd(body(20141, "editor", "1", name)), {"Status": "ExternalParamsFileNotFound"})
        for name in ("missing.par", "folder.par", "../ProjectTemplates/TVQ-Electromagnetic-32 nozzles.prj"):
            with self.subTest(preview=name):
                self.assertEqual(self.cmd(body(20140, name)), {"Status": "Error"})

    def test_language_index_chooses_the_units_file(self):
        settings = self.path("etc/var/DeviceSettings.xml")
        index = self.path("language/language.xml")
        original_settings, original_index = read_bytes(settings), read_bytes(index)
        put_shared(self.path("projects/t.par"), params_file({"TriggerType": "1", "Resolution": "5"}))
        put_shared(self.path("language/test.xml"),
                   '<TVQ_LanguageFile><TVQ_ParametersUnitsLanguage>'
                   '<param name="Resolution_Unit" value="[dpm-t]"/>'
                   '<param name="TriggerSignalMode_Unit" value="[a/b]|[c/d]"/>'
                   '</TVQ_ParametersUnitsLanguage></TVQ_LanguageFile>')
        try:
            cases = [
                # Language of the settings, FileName of its entry, Resolution, TriggerSignalMode_Unit
                ("english", None, "5 [dpm] (dots per meter)", "high/low level"),  # shipped: not listed
                ("Testish", "test.xml", "5 [dpm-t]", "c/d"),
                ("Testish", "../etc/static/PrintHeads.xml", None, None),
                ("Testish", "gone.xml", None, None),
            ]
            for language, file_name, resolution, unit in cases:
                with self.subTest(language=language, file=file_name):
                    put_shared(settings, original_settings.decode().replace(
                        "<Language>english</Language>", f"<Language>{language}</Language>"))
                    if file_name:
                        put_shared(index, original_index.decode().replace(
                            "</TVQ_LanguageDescription>",
                            f'  <lang value="Testish" FileName="{file_name}"/>\n</TVQ_LanguageDescription>'))
                    preview = self.cmd(body(20140, "t.par"))
                    reading = self.cmd(body(20141, "editor", "1", "t.par"))
                    if resolution is None:
                        self.assertEqual((preview, reading), ({"Status": "Error"}, {"Status": "Error"}))
                    else:
                        self.assertEqual((preview["Resolution"], reading["TriggerSignalMode_Unit"]),
                                         (resolution, unit))
        finally:
            put_shared(settings, original_settings)
            put_shared(index, original_index)

    def test_params_type_local_and_default(self):
        prj = self.path("projects/P.prj")
        # The project uses a parameters file and has values of its own.
        put_shared(self.path("projects/ext.par"), params_file({"Resolution": "3000"}))
        self.assertEqual(self.cmd(set_params_body("editor", "ext", "1")), {"Status": "OK"})
        edit(self.info, "PrintingParams", Resolution="777", PhotocellSource="2", UseExternParamsFile="1")
        self.assertEqual(self.cmd(body(20142, "local")), {"Status": "OK"})
        self.assertTrue(xml_valid(prj))
        saved = element(prj, "PrintingParams")
        self.assertEqual((saved["UseExternParamsFile"], saved["Resolution"], saved["PhotocellSource"]),
                         ("0", "777", "2"))

        self.assertEqual(self.cmd(body(20142, "default")), {"Status": "OK"})
        self.assertTrue(xml_valid(prj))
        saved = element(prj, "PrintingParams")
        # The project file keeps no encoder constant or conveyor speed: those are the device's.
        defaults = shipped_defaults(HEAD)
        kept = DEFAULT_NAMES[2:]
        self.assertEqual({k: saved[k] for k in kept}, {k: defaults[k] for k in kept})
        self.assertEqual((saved["UseExternParamsFile"], saved["PhotocellSource"]), ("0", "2"))

        # A head the table lacks: nothing changes, not even the flag.
        edit(self.info, "ProjectSettings", PrintHeadName="Nope")
        edit(self.info, "PrintingParams", UseExternParamsFile="1")
        before_prj, before_info = read_bytes(prj), read_bytes(self.info)
        commands = len(self.manager_commands())
        self.assertEqual(self.cmd(body(20142, "default")), {"Status": "Error"})
        self.assertEqual((read_bytes(prj), read_bytes(self.info)), (before_prj, before_info))
        self.assertEqual(len(self.manager_commands()), commands)

    def test_params_type_without_an_open_project(self):
        info = read_bytes(self.info)
        self.assertEqual(self.m.send("CMD=1050"), END)
        put_shared(self.info, info)
        commands = len(self.manager_commands())
        # The manager refuses the reload: no save follows and no "OK".
        self.assertEqual(self.cmd(body(20142, "local")), {"Status": "Error"})
        self.assertEqual(self.manager_commands()[commands:], ["ED_CHANGE_PROJECT"])

    def test_encoder_constant(self):
        settings = self.path("etc/var/DeviceSettings.xml")
        original = read_bytes(settings)
        try:
            cases = [
                # body, answer, (EncoderConstant, ConveyorSpeed, Pressure) afterwards (None: unchanged)
                (body(20145, "12000", "45.5", "20"), "OK", ("12000", "45.5", "20")),
                (body(20145, "9000", "60"), "OK", ("9000", "60", "")),
                # Stored as sent: the file keeps any text ...
                (body(20145, "12a", "45.5", "1"), "OK", ("12a", "45.5", "1")),
                (body(20145, "12000", "fast <&\"'>", "1"), "OK", ("12000", "fast <&\"'>", "1")),
                (body(20145, "", "45,5", "\u00e9"), "OK", ("", "45,5", "\u00e9")),
                # ... but control characters, invalid UTF-8 and U+FFFE/U+FFFF.
                (body(20145, "1\x012", "45.5", "1"), "Error", None),
                (body(20145, "1", "45\t5", "1"), "Error", None),
                (body(20145, "1", "2", "\x7f"), "Error", None),
                (f"CMD=20145 v0=%FF%FE v1=2 v2=3", "Error", None),
                (f"CMD=20145 v0=1 v1=%C3 v2=3", "Error", None),
                (f"CMD=20145 v0=1 v1=2 v2=%EF%BF%BF", "Error", None),  # U+FFFF: no XML file holds it
            ]
            for text, status, expected in cases:
                with self.subTest(body=text):
                    before = read_bytes(settings)
                    self.assertEqual(self.cmd(text), {"Status": status})
                    self.assertTrue(xml_valid(settings))
                    if expected is None:
                        self.assertEqual(read_bytes(settings), before)
                    else:
                        p = element(settings, "PrintingParams")
                        self.assertEqual((p["EncoderConstant"], p["ConveyorSpeed"], p["Pressure"]), expected)
            for name, content, status in (
                    ("no PrintingParams", "<TVQ_DeviceSettings><Language>english</Language></TVQ_DeviceSettings>",
                     "OK"),
                    ("unparseable", "<TVQ_DeviceSettings><PrintingParams", "Error")):
                with self.subTest(name):
                    put_shared(settings, content)
                    self.assertEqual(self.cmd(body(20145, "1", "2", "3")), {"Status": status})
                    self.assertEqual(read_bytes(settings), content.encode())
        finally:
            put_shared(settings, original)

    def test_changing_commands_need_the_lock(self):
        settings = self.path("etc/var/DeviceSettings.xml")
        watched = [self.info, settings, self.path("projects/P.prj")]
        before = [read_bytes(p) for p in watched]
        listing = sorted(os.listdir(self.path("projects")))
        commands = len(self.manager_commands())
        set_lock(self.root, None)
        for text in (set_params_body("editor", "nolock", "1"), body(20050, "nolock"), body(20142, "default"),
                     body(20145, "1", "2", "3")):
            with self.subTest(body=text):
                self.assertEqual(self.cmd(text), NOT_LOGGED_IN)
        self.assertEqual([read_bytes(p) for p in watched], before)
        self.assertEqual(sorted(os.listdir(self.path("projects"))), listing)
        self.assertEqual(len(self.manager_commands()), commands)
        self.assertNotIn("Sanitizer", self.gw.log())


if __name__ == "__main__":
    unittest.main()

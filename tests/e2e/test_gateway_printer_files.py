"""Printer control web commands through tvq-www-manager, run as the CGI user runs
it: print start and the MustEdit file, message types removed on both sockets, the
login check, and the printer's device files (status, conveyor measurement)."""
import os
import shutil
import unittest

from gatewayfixtures import CHANGES
from printersocketstandin import MODES, PrinterGatewayCase, frame, judged, link_error

S = "Status"


class PrinterStartAndFilesTest(PrinterGatewayCase):
    def test_message_types_removed_on_both_sockets(self):
        p, e = self.web.printer_socket, self.web.editor_socket
        for mode in MODES:
            with self.subTest(reply=mode):
                printer = self.listen(mode)
                editor = self.listen(mode, e)
                want = [(S, x) for x in (link_error(mode, e), link_error(mode, p)) if x]
                want.append((S, "OK" if mode == "ok" else "Error"))
                if mode == "silent":  # both may have been done: the judged "Error" does not say so
                    want.append(("MayBeDone", ["editor 3101", "printer 13101"]))
                self.assertEqual(self.web.run("CMD=3101 Type=2"), want)
                if printer:
                    self.assertEqual(editor.take(), [frame("CMD=3101", "Type=2")])
                    self.assertEqual(printer.take(), [frame("CMD=13101", "Type=2")])
                self.stop_all()
        # Judged on the printer's answer: the editor's success does not hide its failure.
        # The one that was done is named.
        for editor_mode, printer_mode, status, done in (("ok", "error", "Error", "editor 3101"),
                                                        ("error", "ok", "OK", "printer 13101")):
            with self.subTest(editor=editor_mode, printer=printer_mode):
                self.listen(editor_mode, e)
                self.listen(printer_mode)
                self.assertEqual(self.web.run("CMD=3101 Type=1"), [(S, status), ("Done", [done])])
                self.stop_all()

    def test_print_start_and_the_must_edit_file(self):
        must_edit = os.path.join(self.m.root, "tmp", "printer", "MustEdit.tmp")
        start = [frame("CMD=15050"), frame("CMD=10000")]
        cases = [
            # Only 0 stops at the file; an empty value (-1) or any other number goes on.
            (True, "0", None), (True, "1", start), (True, "", start), (True, "2", start),
            (False, "0", start), (False, "1", start), (False, "", start),
        ]
        for present, force, frames in cases:
            with self.subTest(must_edit=present, force=force):
                if present:
                    open(must_edit, "w").close()
                elif os.path.exists(must_edit):
                    os.remove(must_edit)
                s = self.listen("ok")
                answer = self.web.run(f"CMD=10000 forcePrint={force}")
                if frames is None:
                    self.assertEqual(answer, [(S, "MustEdit")])
                    self.assertEqual(s.take(), [])
                else:
                    self.assertEqual(answer, [(S, "OK")])
                    self.assertEqual(s.take(), frames)
                self.stop_all()
        if os.path.exists(must_edit):
            os.remove(must_edit)
        # A reset that fails (or whose exchange fails) starts nothing.
        for mode in MODES:
            with self.subTest(reply=mode):
                s = self.listen(mode)
                self.assertEqual(self.web.run("CMD=10000 forcePrint=0"),
                                 judged(mode, self.web.printer_socket, start[0]))
                if s:
                    self.assertEqual(s.take(), start if mode == "ok" else start[:1])
                self.stop_all()

    def test_refused_without_the_login(self):
        numbers = [3101, 10000, 10002, 10050, 10051, 11010, 11020, 13100, 20090, 20300, 20350,
                   20501, 30000, 30001, 30030]
        self.assertTrue(set(numbers) <= CHANGES)
        printer = self.listen("ok")
        pui = self.listen("ok", self.web.pui_socket, raw=True)
        editor = self.listen("ok", self.web.editor_socket)
        self.web.logout()
        for n in numbers:
            with self.subTest(n):
                self.assertEqual(self.web.run(f"CMD={n} a=1 b=1"), [(S, "Error:NotLoggedIn")])
        self.assertEqual(printer.take() + pui.take() + editor.take(), [])

    # ---- device files

    def put(self, path, text):
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path)
        elif os.path.lexists(path):
            os.remove(path)
        if text is None:
            return
        if text is os.mkdir:
            os.makedirs(path)
            return
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(text.encode() if isinstance(text, str) else text)

    def test_status_from_the_device_files(self):
        control = os.path.join(self.drv, "control")
        bat = os.path.join(self.m.sysroot, "sys", "devices", "tvq_avr_com")
        ink = os.path.join(self.m.sysroot, "tmp", "tvq", "ims_report")
        running = "Driver status: D0102 printing\nCurrent project: /1.prj\nend\n"
        ink_ok = "Status:(S90010) Ink OK\nInk level [%]:87\nInk color:Black\n"
        full_ink = [("InkStatus", "(S90010) Ink OK"), ("InkLevel", "87"), ("InkColor", "Black")]
        empty_ink = [("InkStatus", ""), ("InkLevel", ""), ("InkColor", "")]

        def status(printing, code, project, cap="80", state="Charging"):
            return [(S, "OK"), ("IsPrinting", printing), ("StatusCode", code), ("CurrentProject", project),
                    ("BatteryCapacity", cap), ("BatteryStatus", state)]

        long_text = "Driver status: D0101" + "x" * 1010 + "Current project: late\n" + "y" * 960
        cases = [
            ("printing", running, True, ink_ok, status(1, "D0102", " /1.prj") + full_ink),
            ("idle", running.replace("D0102", "D0100"), True, ink_ok, status(0, "D0100", " /1.prj") + full_ink),
            ("D0101", "Driver status: D0101", True, ink_ok, status(1, "D0101", "") + full_ink),
            ("short", "Driver", True, ink_ok, status(0, "", "") + full_ink),
            ("no project line", "Driver status: D0100 idle\n", True, ink_ok, status(0, "D0100", "") + full_ink),
            ("no line feed", "Driver status: D0100Current project: /2.prj", True, ink_ok,
             status(0, "D0100", " /2.prj") + full_ink),
            ("2000 bytes", long_text, True, ink_ok, status(1, "D0101", "") + full_ink),
            ("no battery files", running, False, ink_ok, status(1, "D0102", " /1.prj", "", "") + full_ink),
            ("no ink report", running, True, None, status(1, "D0102", " /1.prj") + empty_ink),
            ("short ink lines", running, True, "Status\nInk level [%]:\nInk", status(1, "D0102", " /1.prj") + empty_ink),
            ("one ink line", running, True, "Status:(S90020) Low", status(1, "D0102", " /1.prj") +
             [("InkStatus", "(S90020) Low"), ("InkLevel", ""), ("InkColor", "")]),
            ("ink report is a folder", running, True, os.mkdir, status(1, "D0102", " /1.prj")),
            ("no control file", None, True, ink_ok, full_ink),
            ("neither", None, True, None, empty_ink),
        ]
        for name, control_text, battery, ink_text, want in cases:
            with self.subTest(name):
                self.put(control, control_text)
                self.put(os.path.join(bat, "bat_capacity"), "80\nmore\n" if battery else None)
                self.put(os.path.join(bat, "bat_status"), "Charging\n" if battery else None)
                self.put(ink, ink_text)
                self.assertEqual(self.web.run("CMD=10010"), want)
        self.put(control, None)
        self.put(ink, None)
        self.web.logout()  # a read: open without the login
        self.assertEqual(self.web.run("CMD=10010"), empty_ink)

    def test_conveyor_parameters(self):
        control = os.path.join(self.drv, "control")
        params = os.path.join(self.drv, "parameters")
        ok = lambda *v: [x for value in v for x in ((S, "OK"), ("MConveyorParam", value))]
        cases = [
            ("measuring", "Status: (D0110) measuring\n", "MConveyorParam=2500\n", [(S, "Measuring")]),
            ("blank form", "Status: (D0100)\n", "MEncoderConst=1\nMConveyorParam= 2500\n", ok("2500")),
            ("plain form", "Status: (D0100)\n", "MConveyorParam=2500\n", ok("2500")),
            ("two lines", "Status: (D0100)\n", "MConveyorParam=1\nx=2\nMConveyorParam=3", ok("1", "3")),
            ("no line", "Status: (D0100)\n", "MEncoderConst=1\n", []),
            ("no parameters file", "Status: (D0100)\n", None, [(S, "BadMeasure")]),
            ("no control file", None, "MConveyorParam=7\n", ok("7")),
        ]
        for name, control_text, params_text, want in cases:
            with self.subTest(name):
                self.put(control, control_text)
                self.put(params, params_text)
                self.assertEqual(self.web.run("CMD=20100"), want)
        self.put(control, None)
        self.put(params, None)


if __name__ == "__main__":
    unittest.main()

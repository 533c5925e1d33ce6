"""Answers whose reason is not in the answer itself, through the real Apache.

A save (1020) that the editor manager carries out while its answer comes too late for
the gateway, through the real Apache: a stand-in in front of the manager passes the
request on at once and holds the answer back past the link's time. The answer does not
say that the save was not done: it says that it may have been carried out, and 1030
then tells that it was.

An open (1010) refused before the manager is asked answers "{}"; the web server's error
log tells why.

The opened-project marker, from which the page reopens a project after a reload, names
the project the manager has open or none: after a save under a new name whose answer
came too late, and after an open whose close was done and whose open was dropped, the
answer names the project that may be open and the marker no longer names the old one."""
import json
import os
import threading
import unittest
import xml.etree.ElementTree as ET

from gatewayfixtures import opened_marker
from heldmanager import HeldManager
from objectweb import LockedWeb
from tvqgateway import GatewayTestCase

LATE = "Error:(SendCommand) No answer in time: editor manager; the command may have been carried out"


class LateAnswerTest(LockedWeb, GatewayTestCase):
    def objects_saved(self):
        path = os.path.join(self.m.root, "projects", "Late.prj")
        return len(ET.parse(path).getroot().findall("Object"))

    def test_a_save_answered_too_late_says_it_may_have_been_done(self):
        self.assertEqual(self.gw.command("CMD=1001 Directory= Filename=Late overwriteFile=1 ForceOpen=1 "
                                         "CreateProjectDir=0 TemplatePath=Example%20label UserLevel=5"),
                         {"Status": "OK"})
        saved = self.objects_saved()
        self.assertEqual(self.gw.command("CMD=1400 PosX=40 PosY=0 VF_TYPE=0")["Status"], "OK")
        self.assertEqual(self.gw.command("CMD=1030 UserLevel=5")["isSaved"], 0)

        answer = self.held_answer(1020, "answered", "CMD=1020 overwriteFile=0 Filename=")
        # The save was carried out; the answer does not say otherwise, and says how it may be.
        self.assertEqual(dict(answer), {"Status": LATE})
        self.assertEqual(self.objects_saved(), saved + 1)
        after = self.gw.command("CMD=1030 UserLevel=5")
        self.assertEqual((after["ProjectPath"], after["isSaved"]), ("Late.prj", 1))
        self.assertNotIn("Request not run", self.m.log())

    def held_answer(self, command, mode, body):
        """The answer of `body`, whose first request `command` the stand-in handles as
        `mode` says."""
        held = HeldManager(self.m)
        try:
            held.arm(command, 1, mode)
            answer = []

            def post():
                status, data = self.gw.post(body, timeout=300)
                assert status == 200, (status, data[:300])
                answer.extend(json.loads(data, object_pairs_hook=list))

            t = threading.Thread(target=post)
            t.start()
            self.assertTrue(held.held.wait(120), "the request was not held up")
            t.join(300)
            self.assertFalse(t.is_alive())
            held.release.set()
            self.assertTrue(held.done.wait(120))
        finally:
            held.close()
        return answer

    def opened(self, name):
        self.assertEqual(self.gw.command(f"CMD=1010 DifferentPrintHeadOpen=1 ForceOpen=1 ProjectPath={name} "
                                         "UserLevel=5"), {"Status": "OK"})
        self.assertEqual(opened_marker(self.m.root), name)

    def test_a_save_as_answered_too_late_leaves_no_marker_of_the_old_name(self):
        self.assertEqual(self.gw.command("CMD=1001 Directory= Filename=Named overwriteFile=1 ForceOpen=1 "
                                         "CreateProjectDir=0 TemplatePath=Example%20label UserLevel=5"),
                         {"Status": "OK"})
        self.opened("Named.prj")
        answer = self.held_answer(1020, "answered", "CMD=1020 overwriteFile=1 Filename=Renamed.prj")
        self.assertEqual(answer, [("Status", LATE), ("MayBeOpen", "Renamed.prj")])
        self.assertIsNone(opened_marker(self.m.root))
        # The manager carried it out: the page, finding no marker, asks it (1030).
        after = self.gw.command("CMD=1030 UserLevel=5")
        self.assertEqual(after["ProjectPath"], "Renamed.prj")
        self.assertEqual(opened_marker(self.m.root), "Renamed.prj")

    def test_an_open_whose_close_was_done_and_open_dropped_names_what_may_be_open(self):
        for name in ("First", "Second"):
            self.assertEqual(self.gw.command(f"CMD=1001 Directory= Filename={name} overwriteFile=1 ForceOpen=1 "
                                             "CreateProjectDir=0 TemplatePath=Example%20label UserLevel=5"),
                             {"Status": "OK"})
        self.opened("First.prj")
        answer = self.held_answer(1010, "drops", "CMD=1010 DifferentPrintHeadOpen=1 ForceOpen=0 "
                                                 "ProjectPath=Second.prj UserLevel=5")
        self.assertEqual(answer, [("Status", LATE), ("MayBeOpen", "Second.prj"), ("Closed", 1),
                                  ("Done", ["editor 1050"]), ("MayBeDone", ["editor 1010"])])
        self.assertIsNone(opened_marker(self.m.root))
        self.assertEqual(self.gw.command("CMD=1030 UserLevel=5"), {})  # no project open
        self.assertIsNone(opened_marker(self.m.root))

    def test_an_open_refused_before_the_manager_says_why_in_the_error_log(self):
        with open(os.path.join(self.m.root, "projects", "Broken.prj"), "w") as f:
            f.write("<NotAProject/>")
        # A leading "/" is the projects folder's own (the web UI's form of a path).
        for path, why in (("/etc/passwd", "no such project"),
                          ("../ProjectTemplates/Example%20label.prj", "not a path inside projects/"),
                          ("Missing.prj", "no such project"), ("Broken.prj", "not a project file")):
            with self.subTest(path):
                before = self.gw.log()
                self.assertEqual(self.gw.command(f"CMD=1010 DifferentPrintHeadOpen=1 ForceOpen=0 "
                                                 f"ProjectPath={path} UserLevel=5"), {})
                lines = [l for l in self.gw.log()[len(before):].splitlines()
                         if f"tvq-www-manager: project not opened: {why}: " in l]
                self.assertEqual(len(lines), 1, self.gw.log()[len(before):])
                self.assertIn(path.replace("%20", " "), lines[0])


if __name__ == "__main__":
    unittest.main()

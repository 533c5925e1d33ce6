"""Every several-step web command that talks to the printer manager or the printer's
screen (the printer's reset and start, the messages of both managers, the settings
file and the printer's reload, a parameters file and a manager's reload, the click
on the screen and its grab, the printer's open and its startup settings) through
the real Apache, on a printer-mode manager on the simulated driver's files and an
editor-mode manager on one data root, with the screen a stand-in.

An exchange waits at most 30 s, and the command's exchanges end by its deadline
(45 s; one with another after it, 3 s before). Until `stall` seconds after the
command is posted, one or two of these hold:

- ("editor"|"printer", "tab", mode): another tab's command reaches that manager
  first and the manager is held (SIGSTOP); the held requests are then dropped
  ("drops": their clients have gone) or run late ("runs": the manager had them);
  on the editor, that command holds the open project's exchange lock meanwhile;
- ("editor"|"printer", n, mode): the command's own request n is held up there
  ("runs", "drops", or "answered": carried out at once, its answer held back);
- ("screen", None, "held"): the screen answers the click only then.

The stalls lie before a first exchange's 30 s, between it and the deadline, and past
the deadline. Whatever the stall, the answer agrees with the state afterwards (the
store's count, printing or not, the settings file and the driver's settings, the
messages removed, the printer's and the editor's parameters, the parameters file,
the printer's open project and its startup settings, what the screen got, the
grab): a plain success did every step, a bare "Error:ProjectBusy" none, and
otherwise each step whose change is there is named in `Done` or `MayBeDone` (the
last of each member, as a JSON reader keeps it), and each step named in `Done` shows
its change. Each case runs on managers and an Apache of its own; all at once."""
import json
import os
import signal
import subprocess
import threading
import time
import unittest
import xml.etree.ElementTree as ET
from concurrent.futures import ThreadPoolExecutor

from gatewayfixtures import set_lock, write_users
from heldmanager import HeldManager
from objectweb import LOCK, SANITIZER_MARKS
from printermanager import PrinterManager, wait_for
from printersocketstandin import StandIn
from test_printer_store_shared import EditorBeside
from tvqgateway import Gateway

LATE = "the command may have been carried out"
BUSY = "Error:ProjectBusy"
HEAD = "TVQ-Electromagnetic-32"
ENTERED = 5000  # the counter's value in the operator's must-edit form; a start reserves 1000
# Another tab's command ahead of the command, on either manager.
OTHER_TAB = {"editor": (1400, "CMD=1400 PosX=150 PosY=20 VF_TYPE=0"), "printer": (10050, "CMD=10050")}
PARAMS = ("TriggerType=0 TriggerSignalMode=0 PhotocellSource=0 Resolution=1000 PrintDistance=0 "
          "TxtRepetitions=0 RepetitionDistance=0 CleaningRows=0 DotSize=3 Pressure=33 TextHeight=0 "
          "ReversePrint=0 UpsideDownPrint=0 ShaftDirection=0 RowMultiply=0 ImpulseGeneratorSource=0")
SETTINGS = ("CMD=20000 Lang=Polski OfflineEditorPrinthead=Head ReportLevel=1 PrinterHead=X "
            "dateFormat=%25d dateSeparator=. timeFormat=%25H timeSeparator=:")
GRAB_STUB = "#!/bin/sh\necho \"$*\" >> \"$(dirname \"$0\")/../grab.log\"\n"

# The printer's project: object 0 a counter that goes on from its store, which the
# operator must edit; narrower than the other project, which the printer may open.
COUNTER_PROJECT = f"""<?xml version="1.0" encoding="UTF-8"?>
<TVQ_PrinterProject>
  <ProjectSettings DataFormat="10" PrintHeadName="{HEAD}" FriendlyName="F" w="150" h="32"/>
  <PrintingParams ExternParamsFile="" UseExternParamsFile="0" ImpulseGeneratorSource="0" TriggerType="0"
    TriggerSignalMode="0" PhotocellSource="0" Resolution="1000" PrintDistance="0" TxtRepetitions="0"
    RepetitionDistance="0" RowMultiply="0" UpsideDownPrint="0" ReversePrint="0" ShaftDirection="0" TextHeight="0"
    CleaningRows="0" Pressure="35" DotSize="3"/>
  <Object ObjectType="TextObject" ObjectName="Count" x="0" y="0" w="10" h="16" AutoSize="1" Text=""
          FontName="fonts/Default/Font_16x10.xml" FontSize="16" FontSizeY="16" LetterSpacing="1" MustEdit="1">
    <VariableFManager VarFManType="Counter" UniqeID="VFweb" CascadeDir="0" Min_1="0" Max_1="99999"
                      StartVal_1="1" Step_1="1" StartMode_1="3" Visible_1="1" FormattingString_1="%d"/>
  </Object>
</TVQ_PrinterProject>
"""


def read_text(path):
    try:
        with open(path) as f:
            return f.read()
    except FileNotFoundError:
        return None


def statuses(pairs):
    return [v for k, v in pairs if k == "Status"]


def pending(path):
    """Connections waiting at the listening socket at `path`."""
    out = subprocess.run(["ss", "-xlnH"], capture_output=True, text=True, check=True).stdout
    real = os.path.realpath(path)
    for line in out.splitlines():
        fields = line.split()
        if len(fields) >= 5 and os.path.realpath(fields[4]) == real:
            return int(fields[2])
    return 0


def prepare_root(p):
    """The printer's folder linked into the data root, the driver's files, the projects."""
    os.makedirs(p.workdir, exist_ok=True)
    os.symlink(p.workdir, os.path.join(p.root, "tmp", "printer"))
    for name, text in (("info", f"PrintHeadName:{HEAD}\n"), ("beeper", "")):
        with open(os.path.join(p.drv, name), "w") as f:
            f.write(text)
    with open(os.path.join(p.root, "projects", "c.prj"), "w") as f:
        f.write(COUNTER_PROJECT)
    with open(os.path.join(p.root, "ProjectTemplates", "Example label.prj")) as f, \
            open(os.path.join(p.root, "projects", "other.prj"), "w") as g:
        g.write(f.read())
    os.makedirs(os.path.join(p.root, "StorageDiskVar"), exist_ok=True)
    with open(os.path.join(p.root, "StorageDiskVar", "StartupSettings.xml"), "w") as f:
        f.write('<?xml version="1.0"?>\n<TVQ_StartupSettings><Startup Autostart="0" RecentProject="projects/c.prj"/>'
                '</TVQ_StartupSettings>\n')


class Setup:
    """A printer-mode and an editor-mode manager on one data root and an Apache of
    their own, the login held by 127.0.0.1, the screen a stand-in; a message of each
    manager; the editor's project "P.prj" open and saved; the printer's counter
    project open with the operator's value entered."""

    def __init__(self):
        self.p = PrinterManager(setup=prepare_root)
        self.e = EditorBeside(self.p)
        self.gw = Gateway(self.p, one_process=True).prepare()
        self.screen_answers = threading.Event()
        self.screen_answers.set()
        self.screen = None
        try:
            self.prepare()
        except BaseException:
            self.close()
            raise

    def prepare(self):
        write_users(self.p.root)
        self.p.start()
        self.e.start()
        self.gw.start()
        set_lock(self.p.root, LOCK)
        # Apache listens before its CGI daemon serves.
        wait_for(lambda: self.gw.post("CMD=20015")[0] == 200, timeout=60, every=0.2, what="the CGI daemon")
        bin_dir = os.path.join(self.p.sysroot, "usr", "bin")
        os.makedirs(bin_dir, exist_ok=True)
        with open(os.path.join(bin_dir, "fbgrab"), "w") as f:
            f.write(GRAB_STUB)
        os.chmod(os.path.join(bin_dir, "fbgrab"), 0o755)
        self.screen = StandIn(self.path("tmp/printer/socket_pui"), "ok", raw=True, release=self.screen_answers)
        # A message of each (an open that fails), then the projects.
        for m, lines in ((self.e, ("CMD=1010", "ProjectPath=missing.prj")),
                         (self.p, ("CMD=11010", "ProjectPath=projects/missing.prj"))):
            assert b"Error" in m.send(*lines)
        self.ok("CMD=1001 Directory= Filename=P overwriteFile=1 ForceOpen=1 CreateProjectDir=0 "
                "TemplatePath=Example%20label UserLevel=5")
        assert self.e.send("CMD=1020") == b"__END__\n"
        assert self.p.send("CMD=11010", "ProjectPath=projects/c.prj") == b"__END__\n"
        must = self.p.work_file("MustEdit.tmp")
        text = read_text(must)
        assert text.count('StartVal_1="1"') == 1, text
        with open(must, "w") as f:
            f.write(text.replace('StartVal_1="1"', f'StartVal_1="{ENTERED}"'))
        assert self.e.messages() and self.p.messages()
        self.p.clear_journals()

    def web(self, body):
        status, data = self.gw.post(body, timeout=300)
        assert status == 200, (status, data[:300])
        return json.loads(data, object_pairs_hook=list)

    def ok(self, body):
        answer = dict(self.web(body))
        assert answer.get("Status") == "OK", (body, answer)
        return answer

    def path(self, *parts):
        return os.path.join(self.p.root, *parts)

    def attribute(self, path, element, name):
        try:
            node = ET.parse(path).getroot().find(element)
        except (FileNotFoundError, ET.ParseError):
            return None
        return node.get(name) if node is not None else None

    def state(self):
        """What the managers and the files hold now. Each manager first answers a
        request that it does not act on: every request before it is done."""
        assert self.p.send("CMD=35000") == b"__END__\n"
        cont = self.e.send("CMD=1030", "Param1=www", "Param2=5").decode()
        lines = dict(l.split("=", 1) for l in cont.splitlines() if "=" in l)
        st = {"editor_path": lines.get("ProjectPath"), "editor_saved": lines.get("IsSaved"), "other_tab": False,
              "editor_params": None}
        if st["editor_path"] is not None:
            self.e.send("CMD=1100")
            root = ET.parse(self.path("tmp/editor/Project.tmp")).getroot()
            st["other_tab"] = any((o.get("x"), o.get("y")) == ("150", "20") for o in root.iter("Object"))
            params = root.find("PrintingParams")
            st["editor_params"] = (params.get("UseExternParamsFile"), params.get("ExternParamsFile"))
        control = self.p.journal("control")
        st["store"] = self.attribute(self.path("StorageDiskVar/projects/c.sav"), "VFweb", "S1")
        st["printing"] = control.count("PrintStart")
        st["params_changed"] = control.count("ParametersChanged")
        st["measured"] = control.count("MEncoderConst")  # the other tab's
        st["driver_settings"] = len(self.p.journal("settings"))
        settings = ET.parse(self.path("etc/var/DeviceSettings.xml")).getroot()
        st["language"] = settings.findtext("Language")
        for name in ("line2", "line3"):
            st[name] = self.attribute(self.path("projects", f"{name}.par"), "PrintingParams", "Pressure")
        st["printer_width"] = self.attribute(self.p.work_file("Project.tmp"), "ProjectSettings", "w")
        st["recent"] = self.attribute(self.path("StorageDiskVar/StartupSettings.xml"), "Startup", "RecentProject")
        st["editor_messages"] = [m["UID"] for m in self.e.messages()]
        st["printer_messages"] = [m["UID"] for m in self.p.messages()]
        st["screen"] = list(self.screen.requests)
        st["grabs"] = len((read_text(os.path.join(self.p.sysroot, "usr", "grab.log")) or "").splitlines())
        return st

    def close(self):
        self.screen_answers.set()
        if self.screen:
            self.screen.stop()
        self.gw.stop()
        for m in (self.e, self.p):
            if m.proc:
                m.stop()
        self.e.close()
        self.p.close()


def removed(key):
    """Every message of the manager that was there before is gone."""
    return lambda b, a: not set(b[key]) & set(a[key])


# Each: the request, and its steps as the answer names them, each with the change it makes.
COMMANDS = {
    "10000": ("CMD=10000 forcePrint=1", [
        ("printer 15050", lambda b, a: a["store"] is not None and int(a["store"]) >= ENTERED),
        ("printer 10000", lambda b, a: a["printing"] > b["printing"]),
    ]),
    "3101": ("CMD=3101 Type=0", [
        ("editor 3101", removed("editor_messages")),
        ("printer 13101", removed("printer_messages")),
    ]),
    "20000": (SETTINGS, [
        ("file etc/var/DeviceSettings.xml", lambda b, a: a["language"] == "Polski"),
        ("printer 30040", lambda b, a: a["driver_settings"] > b["driver_settings"]),
    ]),
    "5000 printer": ("CMD=5000 Mode=printer ExternParamsFile=line2 UseExternParamsFile=1 " + PARAMS, [
        ("file projects/line2.par", lambda b, a: a["line2"] == "33"),
        ("printer 12005", lambda b, a: a["params_changed"] > b["params_changed"]),
    ]),
    "5000 editor": ("CMD=5000 Mode=editor ExternParamsFile=line3 UseExternParamsFile=1 " + PARAMS, [
        ("file projects/line3.par", lambda b, a: a["line3"] == "33"),
        ("editor 2005", lambda b, a: a["editor_params"] == ("1", "projects/line3.par")),
    ]),
    "20501": ("CMD=20501 x=10 y=20", [
        ("screen MOVE", lambda b, a: b"MOVE: 10,20\n" in a["screen"][len(b["screen"]):]),
        ("editor 30010", lambda b, a: a["grabs"] > b["grabs"]),
    ]),
    # The open and then the startup settings (only after an open that was answered).
    "11010": ("CMD=11010 DifferentPrintHeadOpen=1 ProjectPath=/other.prj", [
        ("printer 11010", lambda b, a: a["printer_width"] == "200"),
        ("file StorageDiskVar/StartupSettings.xml", lambda b, a: a["recent"] == "projects/other.prj"),
    ]),
}

# (command, what is held until the stall, seconds from the post to the stall's end)
ED_TAB_DROPS, ED_TAB_RUNS = ("editor", "tab", "drops"), ("editor", "tab", "runs")
PR_TAB_DROPS, PR_TAB_RUNS = ("printer", "tab", "drops"), ("printer", "tab", "runs")
SCREEN = ("screen", None, "held")
CASES = [
    # The reset behind another tab: in time, or late and the start not sent.
    ("10000", [PR_TAB_DROPS], 28.0), ("10000", [PR_TAB_RUNS], 43.5), ("10000", [PR_TAB_DROPS], 47.0),
    # The reset done, the start held: in time, or late.
    ("10000", [("printer", 10000, "runs")], 28.0), ("10000", [("printer", 10000, "runs")], 33.0),
    ("10000", [("printer", 10000, "drops")], 33.0), ("10000", [("printer", 10000, "answered")], 33.0),
    # The editor's messages behind another tab: in time, or late and the printer's after them.
    ("3101", [ED_TAB_DROPS], 28.0), ("3101", [ED_TAB_RUNS], 43.5), ("3101", [ED_TAB_DROPS], 47.0),
    # The printer's behind another tab.
    ("3101", [PR_TAB_RUNS], 28.0), ("3101", [PR_TAB_RUNS], 33.0), ("3101", [PR_TAB_DROPS], 33.0),
    # Both: the editor's late, the printer's sent at 30 s and ending by the deadline.
    ("3101", [ED_TAB_RUNS, PR_TAB_RUNS], 43.5), ("3101", [ED_TAB_DROPS, PR_TAB_DROPS], 47.0),
    ("20000", [PR_TAB_DROPS], 28.0), ("20000", [PR_TAB_RUNS], 33.0), ("20000", [PR_TAB_DROPS], 33.0),
    # The open project's lock behind another tab's creation until 30 s, then the
    # printer's reload held: in time, or past the deadline; or the settling request
    # behind another tab on the printer (nothing written when it is late).
    ("5000 printer", [ED_TAB_DROPS, ("printer", 12005, "runs")], 43.5),
    ("5000 printer", [ED_TAB_RUNS, ("printer", 12005, "runs")], 47.0),
    ("5000 printer", [ED_TAB_DROPS, ("printer", 12005, "drops")], 47.0),
    ("5000 printer", [ED_TAB_DROPS, PR_TAB_DROPS], 43.5),
    ("5000 printer", [("printer", 12005, "runs")], 33.0),
    # The editor's reload held after its parameters file.
    ("5000 editor", [("editor", 2005, "runs")], 28.0), ("5000 editor", [("editor", 2005, "runs")], 33.0),
    ("5000 editor", [("editor", 2005, "drops")], 33.0),
    # The grab behind another tab; the click late; both.
    ("20501", [ED_TAB_DROPS], 28.0), ("20501", [ED_TAB_RUNS], 33.0), ("20501", [ED_TAB_DROPS], 33.0),
    ("20501", [SCREEN], 33.0), ("20501", [SCREEN, ED_TAB_RUNS], 43.5), ("20501", [SCREEN, ED_TAB_DROPS], 47.0),
    ("11010", [PR_TAB_DROPS], 28.0), ("11010", [PR_TAB_RUNS], 33.0), ("11010", [PR_TAB_DROPS], 33.0),
]


def changed(before, after):
    """The facets that differ (the other tab's own changes aside); of the messages,
    only those gone count."""
    out = []
    for key in before:
        if key in ("other_tab", "measured"):
            continue
        if key.endswith("_messages"):
            if set(before[key]) - set(after[key]):
                out.append(key)
        elif before[key] != after[key]:
            out.append(key)
    if after["other_tab"] and "editor_saved" in out:
        out.remove("editor_saved")  # the other tab's object, created late
    return sorted(out)


class PrinterPlanStallsTest(unittest.TestCase):
    def run_case(self, name, holds, stall):
        """Prepares, runs and checks one case on a setup of its own; its outcome."""
        s = Setup()
        try:
            body, steps = COMMANDS[name]
            before = s.state()
            answers = {}

            def post(key, b):
                answers[key] = s.web(b)

            helds, stopped, others = [], [], []
            try:
                for peer, what, mode in holds:
                    manager = s.e if peer == "editor" else s.p
                    if peer == "screen":
                        s.screen_answers.clear()
                    elif what != "tab":
                        helds.append(HeldManager(manager))
                        helds[-1].arm(what, 1, mode)
                    else:
                        command, other_body = OTHER_TAB[peer]
                        others.append(threading.Thread(target=post, args=(peer, other_body)))
                        if mode == "runs":
                            helds.append(HeldManager(manager))
                            helds[-1].arm(command, 1, "runs")
                        else:
                            manager.send_signal(signal.SIGSTOP)
                            stopped.append(manager)
                        others[-1].start()
                        if mode == "runs":
                            self.assertTrue(helds[-1].held.wait(60), "the other tab's request was not held")
                        else:
                            wait_for(lambda: pending(manager.socket_path) >= 1, timeout=60,
                                     what="the other tab's request")
                mine = threading.Thread(target=post, args=("answer", body))
                started = time.monotonic()
                mine.start()
                time.sleep(max(0.0, started + stall - time.monotonic()))
            finally:
                for held in helds:
                    held.release.set()
                for manager in stopped:
                    manager.send_signal(signal.SIGCONT)
                s.screen_answers.set()
            mine.join(300)
            for other in others:
                other.join(300)
            if helds:
                time.sleep(3)  # the late requests they pass on
                for held in helds:
                    held.close()
            after = s.state()
            outcome = self.check((name, holds, stall), body, steps, before, after, answers)
            log = s.gw.log()
            for mark in SANITIZER_MARKS:
                self.assertNotIn(mark, log)
            self.assertIsNone(s.p.proc.poll())
            self.assertIsNone(s.e.proc.poll())
            return outcome
        finally:
            s.close()

    def check(self, case, body, steps, before, after, answers):
        answer = answers.get("answer")
        what = f"{case}: {body}\n{answer}\nbefore {before}\nafter {after}"
        self.assertIsNotNone(answer, what)
        st = statuses(answer)
        members = dict(answer)  # a reader keeps the last of repeated members
        done = members.get("Done", [])
        maybe = members.get("MayBeDone", [])
        names = [step for step, _ in steps]
        self.assertEqual([n for n in done + maybe if n not in names], [], what)
        # The other tab's command was run when it was answered, or given up on and
        # held so (its answer then says it may have been).
        for peer, what_held, mode in case[1]:
            if what_held != "tab":
                continue
            late = any(x.endswith(LATE) for x in statuses(answers[peer]))
            ran = not late or mode == "runs"
            if peer == "printer":
                self.assertEqual(after["measured"] > before["measured"], ran, what)
            elif not ran:
                self.assertFalse(after["other_tab"], what)
            elif after["editor_path"] == "P.prj":
                self.assertTrue(after["other_tab"], what)

        effects = {step: fn(before, after) for step, fn in steps}
        facets = changed(before, after)
        if st == [BUSY] and len(answer) == 1:
            self.assertEqual(facets, [], what)
            return "busy"
        if not any("Error" in x for x in st) and not maybe:
            # A plain success: every step's change is there.
            for step, seen in effects.items():
                self.assertTrue(seen, f"{step} not done\n{what}")
            return "ok"
        # Any change is named; each step whose change is there is named as done or
        # maybe done (a single exchange given up on is named by the link's text, the
        # last Status: then no file was written after it), and each step named as
        # done shows its change.
        late_only = bool(st) and st[-1].endswith(LATE) and not done and not maybe
        if facets:
            self.assertTrue(done or maybe or late_only, what)
        for step, seen in effects.items():
            if seen and not late_only:
                self.assertIn(step, done + maybe, what)
            if step in done:
                self.assertTrue(seen, f"{step} named as done\n{what}")
            if late_only and step.startswith("file "):
                self.assertFalse(seen, f"{step} written after a late answer\n{what}")
        return "named"

    def test_answers_name_what_each_step_did(self):
        outcomes, failures = {}, []
        cases = [(name, tuple(holds), stall) for name, holds, stall in CASES]
        with ThreadPoolExecutor(max_workers=len(cases)) as pool:
            futures = {case: pool.submit(self.run_case, *case) for case in cases}
            for case, future in futures.items():
                try:
                    outcomes[case] = future.result(timeout=900)
                except Exception as e:  # every case is reported, not only the first
                    failures.append(f"{case}: {e}")
        self.assertEqual(failures, [], "\n\n".join(failures))
        # The stalls reach both sides of the point where a later step no longer fits:
        # some answers did all, some named what they did.
        self.assertIn("named", outcomes.values(), outcomes)
        self.assertIn("ok", outcomes.values(), outcomes)


if __name__ == "__main__":
    unittest.main()

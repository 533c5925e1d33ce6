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
import os
import subprocess
import threading
import unittest
import xml.etree.ElementTree as ET

from gatewayfixtures import read_text
from ownserver import OwnServer, statuses
from planstalls import LATE, HeldRun, judge, run_cases
from printermanager import PrinterManager, wait_for
from printersocketstandin import StandIn
from test_gateway_printer_mode import HEAD, link_printer_folder
from test_printer_store_shared import EditorBeside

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
    link_printer_folder(p)
    with open(os.path.join(p.root, "projects", "c.prj"), "w") as f:
        f.write(COUNTER_PROJECT)
    with open(os.path.join(p.root, "ProjectTemplates", "Example label.prj")) as f, \
            open(os.path.join(p.root, "projects", "other.prj"), "w") as g:
        g.write(f.read())
    os.makedirs(os.path.join(p.root, "StorageDiskVar"), exist_ok=True)
    with open(os.path.join(p.root, "StorageDiskVar", "StartupSettings.xml"), "w") as f:
        f.write('<?xml version="1.0"?>\n<TVQ_StartupSettings><Startup Autostart="0" RecentProject="projects/c.prj"/>'
                '</TVQ_StartupSettings>\n')


class Setup(OwnServer):
    """A printer-mode and an editor-mode manager on one data root and an Apache of
    their own, the login held by 127.0.0.1, the screen a stand-in; a message of each
    manager; the editor's project "P.prj" open and saved; the printer's counter
    project open with the operator's value entered."""

    def __init__(self):
        self.p = PrinterManager(setup=prepare_root)
        self.e = EditorBeside(self.p)
        self.screen_answers = threading.Event()
        self.screen_answers.set()
        self.screen = None
        super().__init__(self.p, self.e)
        try:
            self.prepare()
        except BaseException:
            self.close()
            raise

    def prepare(self):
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
        super().close()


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
            run = HeldRun(s.web)
            try:
                for peer, what, mode in holds:
                    manager = s.e if peer == "editor" else s.p
                    if peer == "screen":
                        s.screen_answers.clear()
                    elif what != "tab":
                        run.request(manager, what, mode)
                    else:
                        command, other_body = OTHER_TAB[peer]
                        run.other_tab(peer, manager, command, other_body, mode)
                        if mode == "drops":
                            wait_for(lambda: pending(manager.socket_path) >= 1, timeout=60,
                                     what="the other tab's request")
                run.post("answer", body)
                run.until("answer", stall)
            finally:
                run.release()
                s.screen_answers.set()
            run.finish()
            after = s.state()
            outcome = self.check((name, holds, stall), body, steps, before, after, run.answers)
            s.check_sound(self)
            return outcome
        finally:
            s.close()

    def check(self, case, body, steps, before, after, answers):
        answer = answers.get("answer")
        what = f"{case}: {body}\n{answer}\nbefore {before}\nafter {after}"
        self.assertIsNotNone(answer, what)
        members = dict(answer)  # a reader keeps the last of repeated members
        names = [step for step, _ in steps]
        self.assertEqual([n for n in members.get("Done", []) + members.get("MayBeDone", []) if n not in names], [],
                         what)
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
        return judge(self, answer, effects, changed(before, after), what, lambda status: status.endswith(LATE))

    def test_answers_name_what_each_step_did(self):
        cases = [(name, tuple(holds), stall) for name, holds, stall in CASES]
        run_cases(self, self.run_case, cases, len(cases))


if __name__ == "__main__":
    unittest.main()

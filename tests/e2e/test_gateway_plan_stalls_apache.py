"""Every several-step web command of the editor (more than one exchange with the manager,
or a file and then an exchange) through the real Apache, with another tab's command
ahead of it on a held manager, released around the point where the command's later
step no longer fits in its deadline. The other tab's creation reaches the manager
first and gives up at the link's time (30 s); the command has its turn then, with its
plan's time still left, and the manager goes on at 43.5 s (past the first of two
exchanges' share, within a single exchange's) or 47 s (past the deadline). The held
requests are either dropped once the manager goes on (plain SIGSTOP: a client that
has gone) or run late ("runs": the manager had them before it stopped).

Whatever the stall, the answer agrees with the project afterwards (open project,
objects, parameters, width, isSaved, the project file, .bkp, marker, clock): a plain
success did every step, a bare "Error:ProjectBusy" none, and otherwise each step
whose change is there is named in `Done` or `MayBeDone` (or, for deletions, `Deleted`
or `MayBeDeleted`), and each step named in `Done` shows its change. Each case runs on
a manager and Apache of its own; the cases run at once, in two waves."""
import os
import unittest
import xml.etree.ElementTree as ET

from gatewayfixtures import opened_marker, read_text
from ownserver import OwnServer
from planstalls import LATE, HeldRun, judge, run_cases
from printermanager import wait_for
from tvqgateway import exchange_lock_taken

LATE_STATUS = "Error:(SendCommand) No answer in time: editor manager; " + LATE
# (how the held requests end, seconds from the other tab's post to the manager going on)
VARIANTS = (("drops", 43.5), ("drops", 47.0), ("runs", 43.5), ("runs", 47.0))
# A deletion of two whose first answer comes late and whose second is answered (the
# manager goes on within the last second of the deadline): both are done.
EXTRA = (("1900", "runs", 45.0),)
OTHER_TAB = (150, 20)  # where the other tab's creation puts its object
OTHER_TAB_BODY = f"CMD=1400 PosX={OTHER_TAB[0]} PosY={OTHER_TAB[1]} VF_TYPE=0"
ADDED = [(40, 0), (80, 0), (120, 0)]  # objects 1..3, after the template's object 0
WAVE = 27  # setups at once: the cases in two waves
PARAMS = ("TriggerType=0 TriggerSignalMode=0 PhotocellSource=0 Resolution=1000 PrintDistance=0 "
          "TxtRepetitions=0 RepetitionDistance=0 CleaningRows=0 DotSize=3 Pressure=33 TextHeight=0 "
          "ReversePrint=0 UpsideDownPrint=0 ShaftDirection=0 RowMultiply=0 ImpulseGeneratorSource=0")
CLOCK_STUB = "#!/bin/sh\necho \"$(basename \"$0\") $*\" >> \"$(dirname \"$0\")/../clock.log\"\n"


class Setup(OwnServer):
    """A manager and Apache of their own, the login held by 127.0.0.1, the project
    "P.prj" open and saved with the template's object and three texts."""

    def __init__(self):
        super().__init__()
        for folder, name in (("bin", "date"), ("sbin", "hwclock")):
            os.makedirs(os.path.join(self.m.sysroot, folder), exist_ok=True)
            path = os.path.join(self.m.sysroot, folder, name)
            with open(path, "w") as f:
                f.write(CLOCK_STUB)
            os.chmod(path, 0o755)

    def send(self, *lines):
        reply = self.m.send(*lines)
        assert b"Error" not in reply, (lines, reply)
        return reply.decode()

    def path(self, *parts):
        return os.path.join(self.m.root, *parts)

    def make(self, name, objects, save=True):
        self.ok(f"CMD=1001 Directory= Filename={name} overwriteFile=1 ForceOpen=1 CreateProjectDir=0 "
                "TemplatePath=Example%20label UserLevel=5")
        for x, y in objects:
            self.send("CMD=1400", f"POS='{x} {y}'")
        if save:
            self.send("CMD=1020")

    def select(self, object_id):
        self.send("CMD=1200", f"ObjectID={object_id}", "Ctrl=0")
        return ET.parse(self.path("tmp/editor/Object.tmp")).getroot().find("Group").attrib

    def state(self):
        """What the manager and the files hold now (the other tab's object aside)."""
        cont = self.m.send("CMD=1030", "Param1=www", "Param2=5").decode()
        lines = dict(l.split("=", 1) for l in cont.splitlines() if "=" in l)
        st = {"path": lines.get("ProjectPath"), "saved": lines.get("IsSaved"), "objects": (), "width": None,
              "pressure": None, "other_tab": False, "ids": {}}
        if st["path"] is not None:
            self.m.send("CMD=1100")
            root = ET.parse(self.path("tmp/editor/Project.tmp")).getroot()
            objects = [(int(o.get("x")), int(o.get("y"))) for o in root.iter("Object")]
            st["other_tab"] = OTHER_TAB in objects
            st["objects"] = tuple(sorted(p for p in objects if p != OTHER_TAB))
            st["ids"] = {p: i for i, p in enumerate(objects)}
            st["width"] = root.find("ProjectSettings").get("w")
            st["pressure"] = root.find("PrintingParams").get("Pressure")
        project = self.path("projects", "P.prj")
        st["file"] = os.stat(project).st_mtime_ns if os.path.exists(project) else None
        st["bkp"] = sorted(n for n in os.listdir(self.path("projects")) if n.endswith(".bkp"))
        st["marker"] = opened_marker(self.m.root)
        st["clock"] = [l.split()[0] for l in (read_text(os.path.join(self.m.sysroot, "clock.log")) or "").splitlines()]
        return st

    def field_of(self, st, position):
        """The kind of variable field of the object at `position` ("" for none)."""
        self.send("CMD=1200", f"ObjectID={st['ids'][position]}", "Ctrl=0")
        field = ET.parse(self.path("tmp/editor/Object.tmp")).getroot().find("Object/VariableFManager")
        return field.get("VarFManType", "") if field is not None else ""


# ---------------------------------------------------------------- the commands
# Each: the request, what to prepare (returns what the checks need), and its steps as
# the answer names them, each with the change it makes (None: none to be seen apart).

def prepared(s):
    s.make("P", ADDED)
    return {}


def prepare_open(s):
    s.make("Other", ADDED[:1])
    s.make("P", ADDED)
    s.send("CMD=1400", "POS='160 0'")  # not saved
    return {}


def prepare_move(s):
    prepared(s)
    group = s.select(1)
    return {"body": f"CMD=1300 SendCmdOnly=0 ObjectID=1 Mode=Coords x=77 y=20 w={group['w']} h={group['h']}"}


def prepare_cancel(s):
    prepared(s)
    s.select(1)
    backup = s.path("tmp/editor/ObjectBackup.tmp")
    with open(s.path("tmp/editor/Object.tmp"), "rb") as f, open(backup, "wb") as b:
        b.write(f.read())
    os.chmod(backup, 0o660)
    group = s.select(1)
    s.ok(f"CMD=1300 SendCmdOnly=0 ObjectID=1 Mode=Coords x=66 y=30 w={group['w']} h={group['h']}")
    s.send("CMD=1020")
    return {}


def prepare_align(s):
    prepared(s)
    s.select(2)
    return {}


def prepare_paste(s):
    prepared(s)
    s.select(1)
    s.ok("CMD=21000")
    return {}


def prepare_insert(s):
    prepared(s)
    s.select(3)
    s.ok("CMD=1900 ObjectID=3 moveToTrash=1")
    s.send("CMD=1020")
    return {}


def gone(position):
    return lambda s, b, a: position in b["objects"] and position not in a["objects"]


COMMANDS = {
    "20142": ("CMD=20142 Type=default", prepared, [
        ("editor 2000", lambda s, b, a: a["pressure"] == "30"),
        ("editor 1020", lambda s, b, a: a["file"] != b["file"]),
    ]),
    "2000": ("CMD=2000 ProjectWidth=400", prepared, [
        ("editor 2000", lambda s, b, a: a["width"] == "400"),
    ]),
    "1400": ("CMD=1400 PosX=120 PosY=20 VF_TYPE=10", prepared, [
        ("editor 1400", lambda s, b, a: (120, 20) in a["objects"]),
        ("editor 1500", lambda s, b, a: (120, 20) in a["objects"] and s.field_of(a, (120, 20)) == "Counter"),
    ]),
    "1460": ("CMD=1460 ShapeType=0 PosX=120 PosY=20 PosX2=150 PosY2=40", prepared, [
        ("editor 1460", lambda s, b, a: (120, 20) in a["objects"]),
        ("editor 1300", None),
    ]),
    "1300": (None, prepare_move, [
        ("editor 1300", lambda s, b, a: (77, 20) in a["objects"]),
    ]),
    "20081": ("CMD=20081 ObjectID=1", prepare_cancel, [
        ("editor 1300", lambda s, b, a: ADDED[0] in a["objects"]),
    ]),
    "20085": ("CMD=20085 Mode=left", prepare_align, [
        ("editor 1300", lambda s, b, a: (0, 0) in a["objects"]),
    ]),
    "21002": ("CMD=21002 id=0", prepare_paste, [
        ("editor 1310", lambda s, b, a: (ADDED[0][0] + 10, ADDED[0][1]) in a["objects"]),
    ]),
    "21011": ("CMD=21011 id=0", prepare_insert, [
        ("editor 1310", lambda s, b, a: ADDED[2] in a["objects"]),
    ]),
    "5000": ("CMD=5000 Mode=editor ExternParamsFile=line2 UseExternParamsFile=0 " + PARAMS, prepared, [
        ("editor 2005", lambda s, b, a: a["pressure"] == "33"),
    ]),
    "1900": ("CMD=1900 ObjectID=2,3 moveToTrash=0", prepared, [
        ("editor 1900 3", gone(ADDED[2])),
        ("editor 1900 2", gone(ADDED[1])),
    ]),
    "1010": ("CMD=1010 DifferentPrintHeadOpen=0 ForceOpen=0 ProjectPath=Other.prj UserLevel=5", prepare_open, [
        ("editor 1050", lambda s, b, a: a["path"] != "P.prj"),
        ("editor 1010", lambda s, b, a: a["path"] == "Other.prj"),
    ]),
    "20006": ("CMD=20006 day=1 month=2 year=2024 hours=3 minutes=4 seconds=5", prepared, [
        ("editor 30010 date", lambda s, b, a: "date" in a["clock"]),
        ("editor 30010 hwclock", lambda s, b, a: "hwclock" in a["clock"]),
    ]),
}


def changed(before, after):
    """The facets that differ (the other tab's object aside)."""
    return sorted(k for k in before if k not in ("ids", "other_tab") and before[k] != after[k])


class PlanStallsTest(unittest.TestCase):
    def run_case(self, name, mode, stall):
        """Prepares, runs and checks one case on a setup of its own; its outcome."""
        s = Setup()
        try:
            body, prepare, steps = COMMANDS[name]
            ctx = prepare(s)
            body = body or ctx["body"]
            before = s.state()
            run = HeldRun(s.web)
            try:
                run.other_tab("other", s.m, 1400, OTHER_TAB_BODY, mode)
                if mode == "drops":
                    wait_for(lambda: exchange_lock_taken(s.m.root), what="the other tab's lock")
                run.post("answer", body)
                run.until("other", stall)
            finally:
                run.release()
            run.finish()
            after = s.state()
            outcome = self.check((name, mode, stall), s, body, steps, before, after, run.answers)
            s.check_sound(self)
            return outcome
        finally:
            s.close()

    def check(self, case, s, body, steps, before, after, answers):
        answer = answers.get("answer")
        what = f"{case}: {body}\n{answer}\nbefore {before}\nafter {after}"
        self.assertIsNotNone(answer, what)
        name, mode = case[0], case[1]
        # The other tab's creation came too late, and says so; it was run only when
        # held so (a project opened since no longer shows it).
        self.assertEqual(answers["other"], [("Status", LATE_STATUS)], what)
        if mode == "drops":
            self.assertFalse(after["other_tab"], what)
        elif after["path"] == "P.prj":
            self.assertTrue(after["other_tab"], what)

        effects = {step: (fn(s, before, after) if fn else None) for step, fn in steps}
        facets = changed(before, after)
        if after["other_tab"] and "saved" in facets:
            facets.remove("saved")  # the other tab's object, created late
        outcome = judge(self, answer, effects, facets, what, lambda status: status == LATE_STATUS)
        if outcome == "named":
            members = dict(answer)
            done, maybe = members.get("Done", []), members.get("MayBeDone", [])
            if name == "1900":
                self.assertEqual([f"editor 1900 {i}" for i in members.get("Deleted", [])], done, what)
                self.assertEqual([f"editor 1900 {i}" for i in members.get("MayBeDeleted", [])], maybe, what)
            if name == "1010" and "editor 1010" in maybe:
                self.assertEqual(members.get("MayBeOpen"), "Other.prj", what)
        return outcome

    def test_answers_name_what_each_step_did(self):
        cases = [(name, mode, stall) for name in COMMANDS for mode, stall in VARIANTS] + list(EXTRA)
        run_cases(self, self.run_case, cases, WAVE)


if __name__ == "__main__":
    unittest.main()

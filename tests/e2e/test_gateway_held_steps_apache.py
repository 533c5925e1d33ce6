"""Commands of two exchanges with the manager, through the real Apache, while the editor
manager is held up (SIGSTOP) for stalls around the point where the second exchange no
longer fits in the command's deadline: an open (1010, a close and an open) and a
deletion of two objects (1900 ObjectID=2,3). Each stall runs on a manager and Apache
of its own, all at once (and one open waits behind another tab's command that reached
the held manager first). Whatever the stall, the answer agrees with what the project
is afterwards: the open project, its objects, isSaved, the files and the backup; a
close never loses unsaved work without its backup."""
import os
import signal
import threading
import time
import unittest
import xml.etree.ElementTree as ET

from gatewayfixtures import opened_marker
from ownserver import OwnServer, OwnServersCase, made, statuses
from printermanager import wait_for
from tvqgateway import exchange_lock_taken

# Seconds the manager is held after the command was posted: within the link's time
# for one exchange (30 s), past it with the second exchange's share still to come,
# close to the deadline (45 s, less 3 s for the open and 1 s for a further deletion),
# and past the deadline.
STALLS = (25.0, 41.0, 43.5, 47.0)
LATE = "the command may have been carried out"
LATE_STATUS = "Error:(SendCommand) No answer in time: editor manager; " + LATE
TEMPLATE = (2, 8)  # the template's own object, id 0
ADDED = [(0, 0), (30, 0), (60, 0), (90, 0)]  # ids 1..4 after it, each at a place of its own
OPEN = "CMD=1010 DifferentPrintHeadOpen=0 ForceOpen=0 ProjectPath=Other.prj UserLevel=5"
DELETE = "CMD=1900 ObjectID=2,3 moveToTrash=0"


def positions(objects):
    return sorted((int(o["x"]), int(o["y"])) for o in objects)


class Setup(OwnServer):
    """A manager and Apache of their own, the login held by 127.0.0.1."""

    def path(self, name):
        return os.path.join(self.m.root, "projects", name)

    def state(self):
        """(open project path, isSaved, object positions) as the manager tells them."""
        cont = self.gw.command("CMD=1030 UserLevel=5")
        data = self.gw.command("CMD=1100")
        return cont.get("ProjectPath"), cont.get("isSaved"), positions(data.get("ObjectsList", []))


def positions_of(added):
    return sorted([TEMPLATE] + list(added))


def saved_positions(path):
    return positions(o.attrib for o in ET.parse(path).getroot().iter("Object"))


class HeldStepsTest(OwnServersCase):
    made = staticmethod(made)

    def prepare_open(self, s):
        """Other.prj saved; Mine.prj open with an object more than it was saved with."""
        self.made(s, "Other", ADDED[:1])
        self.made(s, "Mine", ADDED[:2])
        s.ok(f"CMD=1400 PosX={ADDED[2][0]} PosY={ADDED[2][1]} VF_TYPE=0")  # not saved
        self.assertEqual(s.state(), ("Mine.prj", 0, positions_of(ADDED[:3])))

    def prepare_delete(self, s):
        self.made(s, "Four", ADDED)
        self.assertEqual(s.state(), ("Four.prj", 1, positions_of(ADDED)))

    def held(self, s, body, stall, answers, key, first=None):
        """Holds the manager, posts the body (after `first`, which takes the exchange
        lock before it), lets the manager go on `stall` s after the body was posted."""
        result = {}

        def post(what, body):
            result[what] = s.web(body)

        s.m.send_signal(signal.SIGSTOP)
        threads = []
        try:
            if first:
                threads.append(threading.Thread(target=post, args=("first", first)))
                threads[-1].start()
                wait_for(lambda: exchange_lock_taken(s.m.root), what="the first command's lock")
            threads.append(threading.Thread(target=post, args=("answer", body)))
            threads[-1].start()
            time.sleep(stall)
        finally:
            s.m.send_signal(signal.SIGCONT)
        for t in threads:
            t.join(300)
        answers[key] = result.get("answer")
        if first:
            answers[key + ("first",)] = result.get("first")

    def check_open(self, s, answer, stall):
        what = f"stall {stall}: {answer}"
        st = statuses(answer)
        state = s.state()
        backup = s.path("Mine.prj.bkp")
        self.assertEqual(saved_positions(s.path("Mine.prj")), positions_of(ADDED[:2]), what)  # as saved
        opened = ("Other.prj", 1, positions_of(ADDED[:1]))
        before = ("Mine.prj", 0, positions_of(ADDED[:3]))
        if st == ["OK"]:
            self.assertEqual(state, opened, what)
            self.assertEqual(opened_marker(s.m.root), "Other.prj")
            # The close discarded the unsaved object as asked, or the open replaced it
            # with its backup.
            if os.path.exists(backup):
                self.assertEqual(saved_positions(backup), positions_of(ADDED[:3]), what)
        elif st == ["Error:ProjectBusy"]:
            self.assertEqual(state, before, what)
            self.assertFalse(os.path.exists(backup), what)
        else:
            # Given up on: every status says the command may have been carried out;
            # the project is the one before or the one asked for, nothing lost.
            self.assertTrue(st and all(LATE in x for x in st), what)
            self.assertIn(state, (before, opened), what)
            if state == before:
                self.assertFalse(os.path.exists(backup), what)
        return st

    def check_delete(self, s, answer, stall):
        what = f"stall {stall}: {answer}"
        st = statuses(answer)
        path, saved, objects = s.state()
        self.assertEqual(path, "Four.prj", what)
        self.assertEqual(saved_positions(s.path("Four.prj")), positions_of(ADDED), what)  # not saved
        ids = {p: i + 1 for i, p in enumerate(ADDED)}
        gone = sorted(set(ids.values()) - {ids.get(p) for p in objects})
        self.assertIn(gone, ([], [3], [2], [2, 3]), what)
        self.assertEqual(objects, positions_of(p for p in ADDED if ids[p] not in gone), what)
        self.assertEqual(saved, 1 if not gone else 0, what)
        answer = dict(answer)
        if st == ["OK"]:
            self.assertEqual(gone, [2, 3], what)
        elif st == ["Error:ProjectBusy"]:
            self.assertEqual(gone, [], what)
        else:
            late = [x for x in st if LATE in x]
            self.assertTrue(late, what)
            deleted = answer.get("Deleted", [])
            # Those it names as deleted are gone; of the others only those it may
            # have deleted (one given up on per status) may be.
            self.assertTrue(set(deleted) <= set(gone), what)
            self.assertLessEqual(len(set(gone) - set(deleted)), len(late), what)
            self.assertEqual(st[-1], "Error:NotAllDeleted" if deleted else late[-1], what)
        return st

    def test_answers_agree_with_the_project_after_each_stall(self):
        opens, deletes = [], []
        for _ in STALLS:
            opens.append(Setup())
            self.setups.append(opens[-1])
            deletes.append(Setup())
            self.setups.append(deletes[-1])
        # One more: the open waits for the exchange lock behind another tab's creation,
        # which has reached the held manager first.
        behind = Setup()
        self.setups.append(behind)
        for s in opens + [behind]:
            self.prepare_open(s)
        for s in deletes:
            self.prepare_delete(s)

        answers = {}
        threads = []
        for i, stall in enumerate(STALLS):
            for s, body, kind in ((opens[i], OPEN, "open"), (deletes[i], DELETE, "delete")):
                t = threading.Thread(target=self.held, args=(s, body, stall, answers, (kind, i)))
                t.start()
                threads.append(t)
        t = threading.Thread(target=self.held, args=(behind, OPEN, 43.5, answers, ("behind",),
                                                     "CMD=1400 PosX=120 PosY=0 VF_TYPE=0"))
        t.start()
        threads.append(t)
        for t in threads:
            t.join(400)
            self.assertFalse(t.is_alive())

        seen = []
        for i, stall in enumerate(STALLS):
            self.assertIsNotNone(answers[("open", i)])
            self.assertIsNotNone(answers[("delete", i)])
            seen.append(("open", stall, self.check_open(opens[i], answers[("open", i)], stall)))
            seen.append(("delete", stall, self.check_delete(deletes[i], answers[("delete", i)], stall)))
        # The shortest stall lets both exchanges run in time, the longest none.
        self.assertEqual(seen[0][2], ["OK"], seen)
        self.assertEqual(seen[1][2], ["OK"], seen)
        self.assertFalse(os.path.exists(opens[0].path("Mine.prj.bkp")))  # closed unsaved, as asked
        self.assertTrue(all(LATE in x for x in seen[-1][2]), seen)
        self.assertTrue(all(LATE in x for x in seen[-2][2]), seen)
        # Past the link's time for the first exchange, the second is sent all the
        # same: the manager drops the first (its client has gone) and carries out the
        # second. The open replaces the project that the close did not close, with
        # its backup; the deletion names what it did.
        self.assertEqual(seen[2][2], ["OK"], seen)
        self.assertEqual(saved_positions(opens[1].path("Mine.prj.bkp")), positions_of(ADDED[:3]))
        self.assertEqual(seen[3][2], [LATE_STATUS, "Error:NotAllDeleted"], seen)
        self.assertEqual(dict(answers[("delete", 1)])["Deleted"], [2])
        # Behind the other tab: the creation, given up on, is not run late; the open is
        # sent with time for both of its exchanges and replaces the project with its
        # backup, though the close did not come in time.
        self.assertEqual(statuses(answers[("behind", "first")]), [LATE_STATUS])
        self.assertEqual(self.check_open(behind, answers[("behind",)], "behind"), ["OK"])
        self.assertEqual(saved_positions(behind.path("Mine.prj.bkp")), positions_of(ADDED[:3]))


if __name__ == "__main__":
    unittest.main()

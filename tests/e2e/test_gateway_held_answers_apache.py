"""Two tabs of the web editor send commands through the real Apache while the editor
manager is held up (SIGSTOP) past the web command's deadline. Once it runs again,
every answer tells what was done: a command answered with an error has changed
nothing (its request, if it reached the manager, is not run late), and a command
answered OK changed the object it names (a select that timed out does not move
another tab's change onto its object)."""
import json
import os
import signal
import threading
import time
import unittest
import xml.etree.ElementTree as ET

from objectweb import LockedWeb
from printermanager import wait_for
from tvqgateway import GatewayTestCase, exchange_lock_taken
from tvqmanager import END

PROJECT = "projects/HeldTabs"
START = [(0, 0), (30, 0), (60, 0), (90, 0)]  # objects 0..3, each at a place of its own
BUSY = {"Status": "Error:ProjectBusy"}
LATE = "Error:(SendCommand) No answer in time: editor manager; the command may have been carried out"


def no_answer(answer, body):
    """True for the answer of a command whose one exchange came too late: the link's text
    alone, or (a deletion without moveToTrash=0, whose trash entry was written) with
    the trash named as done and the exchange and its object as maybe done."""
    if answer == {"Status": LATE}:
        return True
    cmd = body.split()[0][len("CMD="):]
    return answer == {"Status": LATE, "Done": ["file tmp/editor/trash"],
                      "MayBeDone": [f"editor {cmd} {answer.get('MayBeDeleted', [''])[0]}"],
                      "MayBeDeleted": answer.get("MayBeDeleted")}


def positions(objects):
    return sorted((int(o["x"]), int(o["y"])) for o in objects)


class HeldManagerAnswersTest(LockedWeb, GatewayTestCase):
    def tearDown(self):
        super().tearDown()
        self.assertIsNone(self.m.proc.poll())

    def live(self):
        return positions(self.gw.command("CMD=1100")["ObjectsList"])

    def project_file(self):
        with open(os.path.join(self.m.root, PROJECT + ".prj"), "rb") as f:
            return f.read()

    def start(self, body, answers):
        """Posts the body on a thread of its own; its answer lands in answers[body]."""
        def post():
            status, data = self.gw.post(body, timeout=300)
            answers[body] = json.loads(data) if status == 200 else (status, data[:300])
        t = threading.Thread(target=post)
        t.start()
        return t

    def join(self, threads):
        for t in threads:
            t.join(300)  # hang guard
            self.assertFalse(t.is_alive())

    def exchange_lock_taken(self):
        return exchange_lock_taken(self.m.root)

    def not_run(self):
        """Requests dropped for a client that had gone (the gateway's request that only
        waits for the manager, sent before a command edits the work files, aside)."""
        log = self.m.log()
        return log.count("Request not run: its client has gone") - log.count("its client has gone (CMD=1)")

    def test_answers_tell_what_was_done_after_a_held_manager(self):
        self.assertEqual(self.m.send("CMD=1000", f"ProjectPath={PROJECT}"), END)
        for x, y in START:
            self.assertEqual(self.gw.command(f"CMD=1400 PosX={x} PosY={y} VF_TYPE=0")["Status"], "OK")
        self.assertEqual(self.gw.command("CMD=1020 overwriteFile=0 Filename="), {"Status": "OK"})
        self.assertEqual(self.live(), START)
        # Tab B has object 2 selected and moves it; tab A selects object 1 meanwhile.
        group = self.gw.command("CMD=1200 ObjectID=2 ctrlKey=0")["Group"]
        move = "CMD=1300 SendCmdOnly=0 ObjectID=2 Mode=Coords x={} y={} w=%d h=%d" % (group["w"], group["h"])
        select = "CMD=1200 ObjectID=1 ctrlKey=0"

        # Round 1: A's select reaches the held manager and A gives up on it; B's move
        # takes the exchange lock next and is answered once the manager runs again,
        # with more commands of both tabs queued behind it. The late select is not
        # run, and the move moves the object it names.
        answers = {}
        self.m.send_signal(signal.SIGSTOP)
        try:
            first = self.start(select, answers)
            wait_for(self.exchange_lock_taken, what="the select's lock")
            queued = [self.start(move.format(61, 7), answers)]
            self.join([first])
            wait_for(self.exchange_lock_taken, what="the move's lock")
            late = ["CMD=1400 PosX=100 PosY=5 VF_TYPE=0", "CMD=1900 ObjectID=3", "CMD=1020 overwriteFile=0 Filename="]
            for body in late:
                queued.append(self.start(body, answers))
                time.sleep(0.5)
        finally:
            self.m.send_signal(signal.SIGCONT)
        self.join(queued)
        self.assertTrue(no_answer(answers[select], select), answers[select])
        moved = answers[move.format(61, 7)]
        self.assertEqual(moved.get("Status"), "OK", moved)
        self.assertEqual([(o["Id"], o["x"], o["y"]) for o in moved["ObjectList"]], [(2, 61, 7)])
        self.assertEqual(answers[late[0]]["Status"], "OK", answers[late[0]])
        self.assertEqual(answers[late[1]], {"Status": "OK"})
        self.assertEqual(answers[late[2]], {"Status": "OK"})
        self.assertEqual(self.not_run(), 1)
        after = [(0, 0), (30, 0), (61, 7), (100, 5)]  # object 3 deleted, one created
        self.assertEqual(self.live(), after)
        # Waiters for the exchange lock are not served in the order they came: the late
        # save may run before or after the late creation and deletion, never before the
        # move, which held the lock while they queued.
        saved = positions(o.attrib for o in ET.fromstring(self.project_file()).findall("Object"))
        self.assertIn((61, 7), saved)
        self.assertNotIn(START[2], saved)
        self.assertEqual(self.gw.command("CMD=1020 overwriteFile=0 Filename="), {"Status": "OK"})
        saved = self.project_file()
        self.assertEqual(positions(o.attrib for o in ET.fromstring(saved).findall("Object")), after)

        # Round 2: held past the deadline of every command of both tabs. Each one
        # answers an error: the first reaches the manager, one more takes the lock
        # after it and also gives up, the others give up waiting for the lock. Once
        # the manager runs again, none of them has changed anything.
        self.assertEqual(self.gw.command("CMD=1200 ObjectID=2 ctrlKey=0")["Status"], "OK")  # B's again
        round2 = ["CMD=1400 PosX=105 PosY=5 VF_TYPE=0", "CMD=1900 ObjectID=0", move.format(62, 8),
                  "CMD=1020 overwriteFile=0 Filename=", "CMD=1400 PosX=110 PosY=5 VF_TYPE=0",
                  "CMD=1200 ObjectID=0 ctrlKey=0"]
        answers = {}
        self.m.send_signal(signal.SIGSTOP)
        try:
            threads = []
            for body in round2:
                threads.append(self.start(body, answers))
                time.sleep(1)
            self.join(threads)
        finally:
            self.m.send_signal(signal.SIGCONT)
        for body in round2:
            self.assertTrue(no_answer(answers[body], body) or answers[body] == BUSY, (body, answers[body]))
        sent = sum(no_answer(answers[body], body) for body in round2)
        self.assertGreaterEqual(sent, 1, answers)
        # Every request that reached the manager is dropped once it runs again; the
        # project and its file are as before.
        self.assertEqual(self.live(), after)
        self.assertEqual(self.not_run(), 1 + sent)
        self.assertEqual(self.project_file(), saved)
        # The selection is B's still: a move of object 2 goes on.
        answer = self.gw.command(move.format(63, 9))
        self.assertEqual([(o["Id"], o["x"], o["y"]) for o in answer["ObjectList"]], [(2, 63, 9)])


if __name__ == "__main__":
    unittest.main()

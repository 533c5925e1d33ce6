"""A deletion of many objects at once (1900 with 45 and with 100 identifiers) through the
real Apache: it answers OK and deletes them all, on an idle manager and after another
tab's command has had its turn (the manager held up until the other tab gave up on
it, so that the deletion starts with a third of its deadline left). A command's time
plan does not grow with the list the user chose. Each case runs on a manager and
Apache of its own, all at once."""
import signal
import threading
import time
import unittest

from ownserver import OwnServer, OwnServersCase
from printermanager import wait_for
from tvqgateway import exchange_lock_taken

TEMPLATE_OBJECTS = 1  # the template's own object, id 0
LATE = "Error:(SendCommand) No answer in time: editor manager; the command may have been carried out"
# The other tab's creation waits on the held manager for the link's time (30 s) and
# gives up; the deletion has its turn then, and the manager goes on a little later.
HELD = 33.0


class Setup(OwnServer):
    def __init__(self, count):
        self.count = count
        super().__init__()

    def command(self, body):
        return self.gw.command(body, timeout=300)

    def prepare(self):
        """A saved project of the template's object and `count` texts, each at a place
        of its own (made on the manager's socket: quicker than through the server)."""
        answer = self.command("CMD=1001 Directory= Filename=Many overwriteFile=1 ForceOpen=1 CreateProjectDir=0 "
                              "TemplatePath=Example%20label UserLevel=5")
        assert answer.get("Status") == "OK", answer
        for i in range(self.count):
            reply = self.m.send("CMD=1400", f"POS='{(i % 20) * 12} {(i // 20) * 12}'")
            assert b"Error" not in reply, reply
        assert b"Error" not in self.m.send("CMD=1020")
        assert self.objects() == self.count + TEMPLATE_OBJECTS

    def objects(self):
        return len(self.command("CMD=1100").get("ObjectsList", []))


class LongDeletesTest(OwnServersCase):
    def delete_all(self, s, behind, answers, key):
        body = "CMD=1900 ObjectID=" + ",".join(str(i) for i in range(1, s.count + 1)) + " moveToTrash=0"
        if not behind:
            answers[key] = (s.command(body), 0.0)
            return
        first = {}

        def other_tab():
            first["answer"] = s.command("CMD=1400 PosX=250 PosY=0 VF_TYPE=0")

        s.m.send_signal(signal.SIGSTOP)
        try:
            t = threading.Thread(target=other_tab)
            t.start()
            wait_for(lambda: exchange_lock_taken(s.m.root), what="the other tab's lock")
            result = {}
            d = threading.Thread(target=lambda: result.update(answer=s.command(body), at=time.monotonic()))
            posted = time.monotonic()
            d.start()
            time.sleep(HELD)
        finally:
            s.m.send_signal(signal.SIGCONT)
        d.join(300)
        t.join(300)
        answers[key] = (result.get("answer"), result.get("at", posted) - posted)
        answers[key + ("first",)] = first.get("answer")

    def test_many_identifiers_are_all_deleted(self):
        cases = [(45, False), (100, False), (45, True), (100, True)]
        setups = {}
        for count, behind in cases:
            setups[(count, behind)] = Setup(count)
            self.setups.append(setups[(count, behind)])
        preparing = [threading.Thread(target=s.prepare) for s in setups.values()]
        for t in preparing:
            t.start()
        for t in preparing:
            t.join(300)
        for s in setups.values():
            self.assertEqual(s.objects(), s.count + TEMPLATE_OBJECTS)

        answers = {}
        threads = [threading.Thread(target=self.delete_all, args=(setups[c], c[1], answers, c)) for c in cases]
        for t in threads:
            t.start()
        for t in threads:
            t.join(400)
            self.assertFalse(t.is_alive())
        for c in cases:
            with self.subTest(count=c[0], behind=c[1]):
                answer, after = answers[c]
                self.assertEqual(answer, {"Status": "OK"})
                # Only the template's object is left; the other tab's creation, given
                # up on, was not run late.
                self.assertEqual(setups[c].objects(), TEMPLATE_OBJECTS)
                if c[1]:
                    # It had its turn once the other tab gave up (30 s), a third of its
                    # deadline left.
                    self.assertGreater(after, 30.0)
                    self.assertEqual(answers[c + ("first",)], {"Status": LATE})


if __name__ == "__main__":
    unittest.main()

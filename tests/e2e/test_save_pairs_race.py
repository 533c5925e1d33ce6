"""Two saves of one project file at once, each over the copy it read: the
editor's 1020 (with an object added) and the printer's 11020. In every round one
of them saves and the other answers its error: E10106 (the file was saved over
since it was read), or from the printer E10105 when the editor's save held the
project file's lock at that moment (the printer waits for no lock). The file
holds the save that answered OK: never both (a lost save), never neither. The
rounds alternate which save is sent first and how far apart; a reader's shared
flock on the file, held in every other round, changes nothing."""
import fcntl
import os
import random
import threading
import time
import unittest
import xml.etree.ElementTree as ET

from printermanager import PrinterManager
from test_printer_cycle import COUNTER, END, project
from test_printer_store_home import ERROR
from test_printer_store_shared import EditorBeside

ROUNDS = 30


class SavePairs(unittest.TestCase):
    def setUp(self):
        self.p = PrinterManager(driver_in_memory=True)
        self.addCleanup(self.p.close)
        self.path = os.path.join(self.p.root, "projects", "n.prj")
        with open(self.path, "w") as f:
            f.write(project(COUNTER))
        self.e = EditorBeside(self.p)
        self.addCleanup(self.e.close)
        self.p.start()
        self.e.start()

    def ok(self, m, *lines):
        self.assertEqual(m.send(*lines), END, lines)

    @staticmethod
    def count(m, code):
        return [x.get("ID") for x in m.messages()].count(code)

    def test_one_of_two_saves_at_once_goes(self):
        rng = random.Random(84)
        wins = {"editor": 0, "printer": 0}
        for round_ in range(ROUNDS):
            with self.subTest(round=round_):
                # A fresh file that neither manager wrote: each save differs from it.
                base = project(COUNTER).replace('ObjectName="Counter"', f'ObjectName="Round{round_}"')
                with open(self.path, "w") as f:
                    f.write(base)
                self.ok(self.e, "CMD=1010", "ProjectPath=projects/n.prj")
                self.ok(self.e, "CMD=1400", "POS=5 5")
                self.ok(self.p, "CMD=11010", "ProjectPath=projects/n.prj")
                before = {(who, code): self.count(m, code) for who, m in (("editor", self.e), ("printer", self.p))
                          for code in ("E10105", "E10106")}
                reader = open(self.path) if round_ % 2 else None
                if reader:
                    fcntl.flock(reader, fcntl.LOCK_SH)

                answers = {}
                sends = {"editor": (self.e, "CMD=1020"), "printer": (self.p, "CMD=11020")}
                first = "editor" if round_ % 4 < 2 else "printer"
                gap = rng.uniform(0, 0.004)

                def save(who, delay):
                    time.sleep(delay)
                    m, cmd = sends[who]
                    answers[who] = m.send(cmd, "ProjectPath=projects/n.prj")

                threads = [threading.Thread(target=save, args=(who, 0 if who == first else gap)) for who in sends]
                for t in threads:
                    t.start()
                for t in threads:
                    t.join()
                if reader:
                    reader.close()

                self.assertEqual(sorted(answers.values()), sorted([END, ERROR]), answers)
                winner = next(who for who, answer in answers.items() if answer == END)
                loser = "printer" if winner == "editor" else "editor"
                wins[winner] += 1
                saved = ET.parse(self.path).getroot()
                names = [o.get("ObjectName") for o in saved.iter("Object")]
                self.assertEqual(saved.find("ProjectSettings").get("ManagerInfo"), "1" if winner == "editor" else "0")
                self.assertEqual(len(names), 2 if winner == "editor" else 1, names)
                self.assertIn(f"Round{round_}", names)
                m = self.e if loser == "editor" else self.p
                grown = [code for code in ("E10105", "E10106") if self.count(m, code) > before[(loser, code)]]
                if loser == "editor":
                    self.assertEqual(grown, ["E10106"])
                else:
                    self.assertIn(grown, (["E10106"], ["E10105"]))
        print(f"saves that went first: {wins}")


if __name__ == "__main__":
    unittest.main()

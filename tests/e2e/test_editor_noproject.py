"""Editor commands with no project open: the error answer, its log line and the E1100 message."""
import sys
import unittest

from tvqmanager import END, SharedManagerTest, request

NO_PROJECT_LINE = "(E1100) ERROR: Cannot perform this operation because no project is open!"
ERROR_ANSWER = b"Status=Error\n" + END

# Commands that need a project and post E1100, with the name their trace line carries.
POSTING = [
    (1100, "ED_GET_PROJECT_DATA"),
    (1200, "ED_GET_OBJECT_DATA_ID"),
    (1210, "ED_GET_OBJECT_DATA_POS"),
    (1300, "ED_CHANGE_OBJECT"),
    (1310, "ED_APPEND_OBJECTS"),
    (1400, "ED_CREATE_OBJECT_TEXT"),
    (1420, "ED_CREATE_OBJECT_IMAGE"),
    (1440, "ED_CREATE_OBJECT_BARCODE"),
    (1460, "ED_CREATE_OBJECT_SHAPE"),
    (1480, "ED_CREATE_OBJECT_SPECIAL"),
    (1500, "ED_VF_CREATE"),
    (1505, "ED_VF_RESET"),
    (1510, "ED_VF_GET_PREVIEW"),
    (1900, "ED_DELETE_OBJECT_ID"),
    (1910, "ED_CHANGE_OBJECT_ID"),
    (2000, "ED_CHANGE_PROJECT"),
    (2005, "ED_CHANGE_PROJECT"),  # 2005 traces the name of 2000
    (3000, "ED_PRINTOUT_FIRST"),
    (3010, "ED_PRINTOUT_NEXT"),
]
# Commands that need a project and only log (main log and console log).
LOGGING_ONLY = [(1020, "ED_SAVE_PROJECT"), (1030, "ED_CONTINUE_EDITING")]


class NoProjectTest(SharedManagerTest):
    # Level 100 writes the trace line with each command's name.
    manager_args = ["-i100"]

    def counts(self):
        return (
            self.m.log().count(NO_PROJECT_LINE),
            self.m.stdout().count(NO_PROJECT_LINE),
            sum(1 for msg in self.m.messages() if msg.get("ID") == "E1100"),
        )

    def trace(self, name):
        return self.m.log().count("(Editor Manager) Command: " + name + "\n")

    def test_commands_that_post_e1100(self):
        for number, name in POSTING:
            with self.subTest(number=number):
                log, console, posted = self.counts()
                traced = self.trace(name)
                self.assertEqual(self.m.send(f"CMD={number}", "ObjectID=0", "POS=1 2"), ERROR_ANSWER)
                self.assertEqual(self.counts(), (log + 1, console, posted + 1))
                self.assertEqual(self.trace(name), traced + 1)

    def test_save_and_continue_log_on_both_logs_and_post_nothing(self):
        for number, name in LOGGING_ONLY:
            with self.subTest(number=number):
                log, console, posted = self.counts()
                traced = self.trace(name)
                self.assertEqual(self.m.send(f"CMD={number}", "ProjectPath=projects/A"), ERROR_ANSWER)
                self.assertEqual(self.counts(), (log + 1, console + 1, posted))
                self.assertEqual(self.trace(name), traced + 1)

    def test_close_without_project_does_nothing(self):
        before = self.counts()
        self.assertEqual(self.m.send("CMD=1050"), END)
        self.assertEqual(self.counts(), before)
        self.assertIn("(Editor Manager) Command: ED_CLOSE_PROJECT\n", self.m.log())

    def test_message_file_stays_well_formed(self):
        self.m.send("CMD=1100")
        msgs = self.m.messages()
        self.assertTrue(msgs)
        self.assertEqual({m["ID"] for m in msgs}, {"E1100"})
        self.assertEqual(len({m["UID"] for m in msgs}), len(msgs))


if __name__ == "__main__":
    sys.exit(0 if unittest.main(exit=False).result.wasSuccessful() else 1)

"""Golden web command outputs. The command table (commandtable.py: the editor page's
web commands in one sequence, through Apache and the gateway against a real editor
manager) is run, and each request's answer, the commands the manager ran for it and
the state after it (the project's objects and size, the opened-project marker, the
project files) are compared with what is kept in golden/commands.json.xz. A
difference fails naming the request.

To make the kept results again after a change meant to alter them, compare first
(tools/command_table.py run, then compare against the kept file), then run this test
once with TVQ_GOLDEN_REGENERATE=1 in its environment; it writes the file and is
reported skipped. CI never sets it: there the test only compares."""
import os
import unittest

import commandtable

GOLDEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "golden", "commands.json.xz")
REGENERATE = os.environ.get("TVQ_GOLDEN_REGENERATE") == "1"


class GoldenCommands(unittest.TestCase):
    def test_answers_and_states_match_the_kept_ones(self):
        results = commandtable.run()
        if REGENERATE:
            commandtable.save(results, GOLDEN)
            self.skipTest(f"regenerated {GOLDEN}")
        diffs = commandtable.differences(commandtable.load(GOLDEN), results)
        self.assertFalse(diffs, "requests whose results differ from the kept ones:\n" +
                         "\n".join(f"{i} {request}: {', '.join(what)}" for i, request, what in diffs))
        # The sequence exercises the project's changes and refusals alike.
        answers = [r["answer"][1] for r in results]
        self.assertIn([["Status", "OK"]], answers)
        self.assertTrue(any(r["state"]["project"] and r["state"]["project"]["objects"] for r in results))


if __name__ == "__main__":
    unittest.main()

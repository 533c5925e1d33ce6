"""Golden label outputs. Every label of the label table (labeltable.py: every
object kind, every symbology of the shipped barcode configuration, the
external generator's too, in fixed and auto-sized boxes, at the four
rotations, counters that grow past their box) is printed by a printer-mode
manager to the print-head simulator, and what it printed is compared dot for
dot with what is kept in golden/labels.json.xz, with its messages and the
number its store kept after the stop. A difference fails naming the label.

Each E11055 kept there is a label that would otherwise print cut or without
its code (checked against earlier builds with tools/label_table.py compare).

To make the kept results again after a change meant to alter printed labels,
look at what changed first (tools/label_table.py run, then compare against the
kept file), then run this test once with TVQ_GOLDEN_REGENERATE=1 in its
environment (ctest -R e2e_test_golden_labels, or the file itself with
TVQ_BIN_DIR set); it writes the file and is reported skipped. CI never sets
it: there the test only compares."""
import os
import unittest

import labeltable
from tvqmanager import SOURCE_DIR

GOLDEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "golden", "labels.json.xz")
REGENERATE = os.environ.get("TVQ_GOLDEN_REGENERATE") == "1"
SHOWN = 40  # differences listed in a failure


class GoldenLabels(unittest.TestCase):
    def test_printed_labels_match_the_kept_ones(self):
        labels = labeltable.table(SOURCE_DIR)
        results = labeltable.run(labels, workers=4)
        if REGENERATE:
            os.makedirs(os.path.dirname(GOLDEN), exist_ok=True)
            labeltable.save(results, GOLDEN)
            self.skipTest(f"regenerated {GOLDEN}")
        kept = labeltable.load(GOLDEN)
        diffs = labeltable.differences(kept, results)
        names = sorted({name for name, _ in diffs})
        lines = [f"{name}: {what}" for name, what in diffs[:SHOWN]]
        self.assertFalse(names, f"{len(names)} labels differ from {GOLDEN}:\n" + "\n".join(lines))
        # The table exercises both outcomes: labels printed whole, and lines held.
        held = [n for n, r in results.items() if any(m.startswith("E11055 ") for m in r["messages"])]
        self.assertTrue(held)
        self.assertTrue(len(held) < len(results))


if __name__ == "__main__":
    unittest.main()

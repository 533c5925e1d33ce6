"""batchgen through a server of its own with lowered limits: the server, a test case
with the login lock held and a CSV file of numbered rows, and a finder for the batch's
process below the server."""
import os
import re

from gatewayfixtures import set_lock, write_users
from objectfiles import descendants
from tvqgateway import Gateway, GatewayTestCase

ROWS = 20000  # far more than a cut run gets through
STOP_LINE = re.compile(r"^(Stopped at the time limit|Stopped on SIGTERM): (\d+) of (\d+) rows made$")
BATCHGEN_BLOCK = '<Files "batchgen">\n    CGIDScriptTimeout 600\n'


class BatchServer(Gateway):
    """A server of its own (in the folder `name`) whose configuration's batchgen block
    is replaced by what the subclass's `block(text)` makes of it."""

    def __init__(self, manager, name, one_process=False):
        super().__init__(manager, one_process=one_process)
        self.server = os.path.join(manager.tmp, name)
        self.error_log = os.path.join(self.server, "logs", "error.log")

    def prepare(self, port=None):
        super().prepare(port)
        with open(self.conf, encoding="utf-8") as f:
            text = f.read()
        assert BATCHGEN_BLOCK in text, "batchgen's block not found"
        with open(self.conf, "w", encoding="utf-8") as f:
            f.write(text.replace(BATCHGEN_BLOCK, self.block(BATCHGEN_BLOCK)))
        return self


class BatchTestCase(GatewayTestCase):
    """The login lock held by anna from 127.0.0.1, and the editor's tmp folder where
    the CSV file and the results file lie."""
    users = staticmethod(write_users)

    def setUp(self):
        set_lock(self.m.root, "127.0.0.1\nanna\n5")
        self.tmp = os.path.join(self.m.root, "tmp", "editor", "tmp")
        self.results_path = os.path.join(self.tmp, "project_generator_results")

    def tearDown(self):
        set_lock(self.m.root, None)

    def write_csv(self, rows):
        with open(os.path.join(self.tmp, "projects_template.csv"), "w") as f:
            f.write("".join(f"{i};Text {i};{(5, 7, 12)[i % 3]}\n" for i in range(1, rows + 1)))

    def results(self):
        with open(self.results_path) as f:
            return f.read()

    def progress(self):
        """The progress lines of the run under way (0 before its results file)."""
        try:
            return self.results().count(".prj - ")
        except FileNotFoundError:
            return 0

    def read_stopped(self, folder, reason):
        """The results file of a cut run of ROWS rows into `folder`: a progress line for
        each row in order, the stop line for `reason`, the end marker. The rows made as
        the stop line counts them, the progress lines and the stop line."""
        lines = self.results().split("\n")
        self.assertEqual(lines[-2:], ["Completed!", ""], lines[-4:])
        stop = STOP_LINE.match(lines[-3])
        self.assertIsNotNone(stop, lines[-3])
        self.assertEqual((stop.group(1), int(stop.group(3))), (reason, ROWS))
        progress = lines[:-3]
        width = len(str(ROWS))
        self.assertEqual(progress, [f"{i}/{ROWS} - {folder}/{str(i).zfill(width)}.prj - Text {i}"
                                    for i in range(1, len(progress) + 1)])
        return int(stop.group(2)), progress, lines[-3]



def program_below(pid, program):
    """The one process below `pid` that runs `program` (its own helpers not counted)."""
    runs = []
    for p in descendants(pid):
        try:
            if os.readlink(f"/proc/{p}/exe") == program:
                runs.append(p)
        except OSError:
            pass
    top = [p for p in runs if not any(p in descendants(q) for q in runs)]
    return top[0] if len(top) == 1 else None

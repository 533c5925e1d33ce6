"""External barcode generators that misbehave, over the real editor socket: a FIFO
left at the picture's path, a picture far too large, generators that hang; a
request stays within its bound and a SIGTERM ends the manager after it. The
generator folders of a killed manager are removed at the next start."""
import glob
import os
import re
import signal
import threading
import time
import unittest

from tvqmanager import END, Manager, request, use_barcode_standin

# Guards against a hang only: the request's bound on generators (5 s), one run's
# limit and its grace, and a wide margin for a sanitizer build on a busy machine.
# The faults take minutes or never end: an answer at all shows the bound.
REQUEST_BOUND = 20.0


def write_project(m, name, count):
    barcode = ('<Object ObjectType="BarcodeObject" ObjectName="B{i}" x="{x}" y="0" w="40" h="40" '
               'AutoSize="0" BarcodeID="Ex:1" Text="12{i}"/>')
    objects = "\n".join(barcode.format(i=i, x=i * 2) for i in range(count))
    with open(os.path.join(m.root, "projects", name), "w", encoding="utf-8") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<TVQ_PrinterProject>\n'
                '<ProjectSettings DataFormat="10" PrintHeadName="H" FriendlyName="F" w="200" h="64"/>\n'
                f"{objects}\n</TVQ_PrinterProject>\n")


def generator_folders(m):
    return sorted(glob.glob(os.path.join(m.root, "tmp", "editor", "tmp", "barcode*")))


class GeneratorOutputTest(unittest.TestCase):
    def manager(self, mode):
        m = Manager()
        self.addCleanup(m.close)
        use_barcode_standin(m)
        m.start(env=m.env(TVQ_STANDIN_MODE=mode, TVQ_STANDIN_LOG=os.path.join(m.tmp, "runs.log")))
        return m

    def runs(self, m):
        try:
            with open(os.path.join(m.tmp, "runs.log"), "rb") as f:
                return f.read().count(b"\n")
        except FileNotFoundError:
            return 0

    def test_each_request_ends_within_its_bound(self):
        for mode, count, codes in (("fifo", 1, {"E11031"}), ("huge", 1, {"E11031"}),
                                   ("sleep", 20, {"E11036", "E11031"})):
            with self.subTest(mode=mode):
                m = self.manager(mode)
                write_project(m, "Gen.prj", count)
                self.assertEqual(m.exchange(request("CMD=1010", "ProjectPath=projects/Gen.prj"),
                                            timeout=REQUEST_BOUND), END)
                self.assertTrue(codes <= {msg.get("ID") for msg in m.messages()}, m.messages())
                if mode == "sleep":
                    # The budget stops the runs: far fewer than one per barcode.
                    self.assertLess(self.runs(m), count)
                self.assertTrue(m.send("CMD=1030", "Param1=www", "Param2=1000").endswith(END))
                self.assertIsNone(m.proc.poll())

    def test_sigterm_during_hanging_generators_ends_after_the_request(self):
        m = self.manager("sleep")
        write_project(m, "Gen.prj", 20)
        answer = {}

        def render():
            answer["data"] = m.exchange(b"CMD=1010\nProjectPath=projects/Gen.prj\n" + END,
                                        timeout=REQUEST_BOUND)

        t = threading.Thread(target=render)
        t.start()
        deadline = time.monotonic() + 10
        while self.runs(m) == 0 and time.monotonic() < deadline:
            time.sleep(0.02)
        m.send_signal(signal.SIGTERM)
        self.assertEqual(m.wait(REQUEST_BOUND), 0)
        t.join(REQUEST_BOUND)
        # The whole answer came: the request was served before the manager ended.
        self.assertEqual(answer.get("data"), END)


class StaleGeneratorFoldersTest(unittest.TestCase):
    def test_killed_managers_leave_no_generator_folder(self):
        m = Manager()
        self.addCleanup(m.close)
        use_barcode_standin(m)
        write_project(m, "Five.prj", 5)
        tmp = os.path.join(m.root, "tmp", "editor", "tmp")
        env = m.env(TVQ_STANDIN_MODE="sleep")
        for _ in range(3):
            m.start(env=env)
            s = m.connect()
            s.sendall(b"CMD=1010\nProjectPath=projects/Five.prj\n" + END)
            deadline = time.monotonic() + 10
            while not generator_folders(m) and time.monotonic() < deadline:
                time.sleep(0.02)
            m.proc.kill()
            m.wait()
            s.close()
        left = generator_folders(m)
        self.assertTrue(left)
        # Not this system's name, and a link of this system's name: both stay,
        # and nothing is removed through the link.
        os.makedirs(os.path.join(tmp, "barcodeX"))
        target = os.path.join(m.tmp, "target")
        os.makedirs(target)
        open(os.path.join(target, "keep.png"), "w").close()
        dead = re.sub(r"^barcode(\d+)\..*$", r"\1", os.path.basename(left[0]))
        link = os.path.join(tmp, f"barcode{dead}.zzzzzz")
        os.symlink(target, link)
        # A folder of a live process (this test) is in use.
        live = os.path.join(tmp, f"barcode{os.getpid()}.aaaaaa")
        os.makedirs(live)

        m.start(env=env)
        self.assertEqual(sorted(generator_folders(m)),
                         sorted([os.path.join(tmp, "barcodeX"), link, live]))
        self.assertTrue(os.path.exists(os.path.join(target, "keep.png")))
        m.stop()


if __name__ == "__main__":
    unittest.main()

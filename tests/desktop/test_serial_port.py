#!/usr/bin/python3
"""The serial-port component under wine against a pseudo-terminal pair made
by socat: the prefix's "com1" is linked to one end for the test, the test
plays the device on the other end."""
import os
import queue
import select
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import winetest  # noqa: E402


class PortDemo:
    def __init__(self, env):
        self.proc = subprocess.Popen(["wine", winetest.bin_path("rsdemo.exe")], env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self.expect("ready")

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.strip())

    def expect(self, prefix, timeout=30):
        deadline = time.time() + timeout
        while time.time() < deadline:
            line = self.lines.get(timeout=max(0.1, deadline - time.time()))
            if line.startswith(prefix):
                return line
        raise AssertionError("no line starting with %r" % prefix)

    def send(self, command, answer=None):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()
        return self.expect(answer) if answer else None

    def close(self):
        try:
            self.send("quit")
            self.proc.wait(timeout=30)
        except Exception:
            self.proc.kill()
            self.proc.wait(timeout=30)


def stty(device):
    return subprocess.run(["stty", "-a", "-F", device], capture_output=True, text=True).stdout


class SerialPortTest(unittest.TestCase):
    def setUp(self):
        self.env = winetest.wine_env()
        self.scratch = tempfile.mkdtemp(prefix="tvq_rs_")
        self.a, self.b = os.path.join(self.scratch, "A"), os.path.join(self.scratch, "B")
        self.socat = subprocess.Popen(["socat", "pty,raw,echo=0,link=" + self.a, "pty,raw,echo=0,link=" + self.b],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            if os.path.exists(self.a) and os.path.exists(self.b):
                break
            time.sleep(0.05)
        self.com1 = os.path.join(self.env["WINEPREFIX"], "dosdevices", "com1")
        self.saved = os.readlink(self.com1) if os.path.islink(self.com1) else None
        if os.path.lexists(self.com1):
            os.remove(self.com1)
        os.symlink(os.path.realpath(self.a), self.com1)
        self.device = os.open(self.b, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        self.demo = PortDemo(self.env)

    def tearDown(self):
        self.demo.close()
        os.close(self.device)
        self.socat.kill()
        self.socat.wait(timeout=30)
        os.remove(self.com1)
        if self.saved:
            os.symlink(self.saved, self.com1)
        shutil.rmtree(self.scratch, ignore_errors=True)

    def received(self, count, timeout=10):
        data = b""
        deadline = time.time() + timeout
        while len(data) < count and time.time() < deadline:
            ready, _, _ = select.select([self.device], [], [], 0.2)
            if ready:
                data += os.read(self.device, 4096)
        return data

    def test_open_settings_and_transfers(self):
        d = self.demo
        self.assertEqual(d.send("list", "ports"), "ports COM1")
        self.assertEqual(d.send("pin", "pin"), "pin -1", "no open port")
        d.send("port COM1", "port")
        opened = d.send("open 1", "opened").split()
        self.assertEqual(opened[1], "1")
        settings = stty(self.a)
        self.assertIn("speed 9600 baud", settings)
        self.assertIn(" cs8", settings)
        d.send("baud 19200", "baud")
        self.assertIn("speed 19200 baud", stty(self.a))
        # The same name again only reapplies: the handle stays.
        self.assertEqual(d.send("open 1", "opened").split(), opened)
        # Bytes from the device arrive through OnRead, on the worker.
        os.write(self.device, b"WXYZ")
        time.sleep(0.3)
        d.send("read 4", "reading")
        self.assertEqual(d.expect("read "), "read 4 5758595A complete")
        # Written bytes reach the device.
        d.send("write hello")
        self.assertEqual(d.expect("wrote"), "wrote 5")
        self.assertEqual(self.received(5), b"hello")
        # An empty name closes the port.
        d.send("port ", "port")
        self.assertEqual(d.send("open 1", "opened").split()[1], "0")
        self.assertEqual(d.send("pin", "pin"), "pin -1")

    def test_settings_that_fail_close_the_port_again(self):
        # A character device that is no terminal takes no settings: the port
        # does not stay open.
        os.remove(self.com1)
        os.symlink("/dev/null", self.com1)
        d = self.demo
        d.send("port COM1", "port")
        self.assertEqual(d.send("open 1", "opened").split()[1], "0")
        self.assertEqual(d.send("pin", "pin"), "pin -1")

    def test_worker_wait_time_out(self):
        d = self.demo
        d.send("count", "count")
        time.sleep(0.5)
        self.assertEqual(d.send("count", "count"), "count 0", "an idle worker rests")
        d.send("timeout 0", "timeout")
        # However slowly a busy machine runs the worker, its count keeps rising (the
        # bound only ends the wait for a worker that rests).
        counts = [0]
        deadline = time.monotonic() + 60
        while counts[-1] <= 50 and time.monotonic() < deadline:
            time.sleep(0.1)
            counts.append(int(d.send("count", "count").split()[1]))
        self.assertGreater(counts[-1], 50, f"time-out 0 raises OnTimeout continuously: {counts}")
        d.send("timeout 100000", "timeout")
        time.sleep(0.3)
        first = int(d.send("count", "count").split()[1])
        time.sleep(0.5)
        self.assertLessEqual(int(d.send("count", "count").split()[1]) - first, 1)


if __name__ == "__main__":
    unittest.main()

"""scripts/run.sh stopped as a terminal, a logout or a service manager stops it:
Ctrl+C (SIGINT to its process group), SIGTERM and a hang-up (SIGHUP), alone and
together, and SIGTERM or Ctrl+C at each step of its start. Nothing it started is left (the
manager, the web server with its workers and a CGI program in flight, the script
with its restart loop), and the next run on the same run folder starts. The cases
run side by side, each in a run folder of its own."""
import os
import signal
import socket
import subprocess
import time
import unittest
from concurrent.futures import ThreadPoolExecutor

from printermanager import wait_for
from runscript import RunScript, exe_of

# (what, [(to the script alone, its process group or the manager, signal, seconds after the one before)])
STOPS = [
    ("SIGTERM and a hang-up at once", [("script", signal.SIGTERM, 0), ("script", signal.SIGHUP, 0)]),
    ("SIGTERM, a hang-up of the terminal while it stops",
     [("script", signal.SIGTERM, 0), ("group", signal.SIGHUP, 0.2)]),
    ("Ctrl+C and a hang-up", [("group", signal.SIGINT, 0), ("group", signal.SIGHUP, 0.2)]),
    ("Ctrl+C and a hang-up at once", [("group", signal.SIGINT, 0), ("group", signal.SIGHUP, 0)]),
    ("Ctrl+C twice", [("group", signal.SIGINT, 0), ("group", signal.SIGINT, 0.2)]),
    ("a hang-up alone", [("group", signal.SIGHUP, 0)]),
    ("SIGTERM alone", [("script", signal.SIGTERM, 0)]),
    ("SIGTERM while the manager is held", [("manager", signal.SIGSTOP, 0), ("script", signal.SIGTERM, 0)]),
]


def send(rs, to, sig):
    try:
        if to == "group":
            os.killpg(rs.proc.pid, sig)
        elif to == "manager":
            os.kill(rs.manager_pid(), sig)
        else:
            rs.proc.send_signal(sig)
    except ProcessLookupError:
        pass  # all of the group has ended


def gateway_in_flight(rs):
    """A web command whose body has not all arrived: its gateway runs and waits."""
    client = socket.create_connection(("127.0.0.1", rs.port), timeout=60)
    client.sendall(b"POST /cgi-bin/tvq-www-manager HTTP/1.1\r\nHost: localhost\r\n"
                   b"Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 1000\r\n\r\nCMD=1100")
    wait_for(lambda: any(exe_of(p).endswith("/tvq-www-manager") for p in rs.processes()), 30,
               "no gateway runs")
    return client


def stopped_whole(rs):
    """The problems after run.sh ended: its status, what is left of the run."""
    problems = []
    try:
        status = rs.proc.wait(90)
    except subprocess.TimeoutExpired:
        return ["run.sh did not end within 90 s"]
    if status != 0:
        problems.append(f"run.sh ended with {status}")
    left = rs.processes()
    if left:
        problems.append("left: " + ", ".join(f"{p} {exe_of(p)}" for p in left))
    if os.path.exists(os.path.join(rs.sysroot, "tmp", "tvq", "run", "pid_editor-manager")):
        problems.append("the manager's pid file is left")
    return problems


def starts_again(rs):
    """The next run on the folder starts, answers and stops whole."""
    try:
        rs.start(own_group=True)
    except AssertionError as e:
        return [f"the next run: {e}"]
    left = rs.stop()
    return [f"the next run left {left}"] if left else []


def stop_case(signals):
    rs = RunScript()
    try:
        rs.start(own_group=True)
        client = gateway_in_flight(rs)
        try:
            for to, sig, after in signals:
                time.sleep(after)
                send(rs, to, sig)
            problems = stopped_whole(rs)
        finally:
            client.close()
        output = rs.output()
        return problems + starts_again(rs), output
    finally:
        rs.close()


# Steps of the start, each found by what it leaves: the data root being made, the
# manager started, the web server started, and the address printed.
def dataroot_made(rs):
    return os.path.isdir(os.path.join(rs.root, "etc"))


def manager_started(rs):
    return os.path.exists(os.path.join(rs.sysroot, "tmp", "tvq", "run", "pid_editor-manager"))


def server_started(rs):
    return any(exe_of(p).endswith("/apache2") for p in rs.processes())


def address_printed(rs):
    return "Stop both" in rs.output()


START_STEPS = [dataroot_made, manager_started, server_started, address_printed]


def start_case(case):
    step, to, sig = case
    rs = RunScript()
    try:
        rs.launch(own_group=True)
        wait_for(lambda: step(rs) or rs.proc.poll() is not None, 90, f"no {step.__name__}", every=0.005)
        send(rs, to, sig)
        problems, output = stopped_whole(rs), rs.output()
        return problems + starts_again(rs), output
    finally:
        rs.close()


class RunSignalsTest(unittest.TestCase):
    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("run.sh is tested as root")

    def check(self, cases, run):
        with ThreadPoolExecutor(len(cases)) as pool:
            results = list(pool.map(run, [c for _, c in cases]))
        for (what, _), (problems, output) in zip(cases, results):
            with self.subTest(what):
                self.assertEqual(problems, [], output)

    def test_every_stop_leaves_nothing_and_the_next_run_starts(self):
        self.check(STOPS, stop_case)

    def test_sigterm_and_ctrl_c_at_each_step_of_the_start(self):
        self.check([(f"{sig.name} when {step.__name__}", (step, to, sig)) for step in START_STEPS
                    for to, sig in (("script", signal.SIGTERM), ("group", signal.SIGINT))], start_case)


if __name__ == "__main__":
    unittest.main()

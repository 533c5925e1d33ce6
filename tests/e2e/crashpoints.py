"""Power cuts at every step: a program killed at the Nth call of one system call.

strace counts calls per system call and per thread or process it traces, and with
`signal=SIGKILL` kills the caller as the Nth call starts. A sweep raises N for
each call until the operation runs to its end without reaching it, and reports
every point it killed at.

    def one(call, n):          # runs the operation once; True when it was killed
        ...
    points = sweep(one, ("rename", "fsync", "unlink"))

A program started per operation (the gateway, batchgen) runs under
`killer_argv(call, n) + argv`; a running one (a manager) gets `attach_killer`.
A manager killed in its start-up is started under `stopped_argv`, stopped before
it runs, and gets `attach_killer` and `resume` then: it keeps its process id, so
its fixture goes on as with any other start.
"""
import os
import re
import signal
import subprocess
import time

# The calls a write of this system is made of: each is swept in turn.
WRITE_CALLS = ("openat", "write", "fsync", "fdatasync", "rename", "renameat2", "link", "linkat",
               "unlink", "unlinkat")

KILLED = -9

# The temporary names of the system's whole-file writes (".NAME.tvqtmpN"): where a
# killed write leaves its file. No other name is the system's.
TEMPORARY = re.compile(r"^\..+\.tvqtmp[0-7]$")


def temporary_name(path, slot=0):
    """The `slot`th temporary name of the writes of the file at `path`."""
    folder, name = os.path.split(path)
    return os.path.join(folder, f".{name}.tvqtmp{slot}")


def temporary_files(*folders):
    """The files at temporary names of the system's writes in and below the folders."""
    return sorted(os.path.join(folder, name) for top in folders for folder, _, names in os.walk(top)
                  for name in names if TEMPORARY.match(name))


def killer_argv(call, n):
    """The command prefix that runs a program killed at its `n`th `call` (in any
    thread or child; counted apart in each)."""
    return ["strace", "-f", "-qq", "-o", os.devnull, "-e", "trace=" + call,
            "-e", f"inject={call}:signal=SIGKILL:when={n}", "--"]


def stopped_argv(argv):
    """A command line that stops itself (SIGSTOP) and runs `argv` in its place once
    resumed: a tracer attached meanwhile sees every call of the program."""
    return ["sh", "-c", 'kill -STOP $$; exec "$@"', "sh", *argv]


def wait_stopped(pid, timeout=20):
    """Returns once `pid` (started with stopped_argv) has stopped itself."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        with open(f"/proc/{pid}/stat") as f:
            if f.read().rpartition(")")[2].split()[0] == "T":
                return
        time.sleep(0.005)
    raise RuntimeError(f"{pid} did not stop")


def resume(pid):
    os.kill(pid, signal.SIGCONT)


def tracer_of(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(r"^TracerPid:\s*(\d+)", f.read(), re.M).group(1))


class attach_killer:
    """strace attached to the running process `pid` and its threads, killing it at
    the `n`th `call` of any one thread from now on. Use as a context manager; the
    tracer is ended (and the process let go) on leaving."""

    def __init__(self, pid, call, n):
        self.pid = pid
        self.proc = subprocess.Popen(
            ["strace", "-f", "-qq", "-o", os.devnull, "-p", str(pid), "-e", "trace=" + call,
             "-e", f"inject={call}:signal=SIGKILL:when={n}"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        while True:
            try:
                if tracer_of(pid) == self.proc.pid:
                    break
            except FileNotFoundError:
                break  # the process is gone
            if time.monotonic() > deadline or self.proc.poll() is not None:
                self.close()
                raise RuntimeError("strace did not attach")
            time.sleep(0.01)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
        self.proc.wait()


def gone(pid):
    """True once `pid` (a child of the caller's) has ended, reaping it."""
    try:
        done, _ = os.waitpid(pid, os.WNOHANG)
        return done == pid
    except ChildProcessError:
        return not os.path.exists(f"/proc/{pid}")


def sweep(run_once, calls=WRITE_CALLS, limit=400):
    """Runs `run_once(call, n)` for n = 1, 2, ... for each call until it reports
    that the operation ended without being killed (False). Returns the points
    killed at, as (call, n). A call the operation never makes costs one run.
    Raises when `limit` kills of one call did not reach the end."""
    points = []
    for call in calls:
        for n in range(1, limit + 1):
            if not run_once(call, n):
                break
            points.append((call, n))
        else:
            raise AssertionError(f"{call}: still killed after {limit} calls")
    return points

"""The print-head simulator on a stand-in driver folder of its own, with journals as
long as a manager that ran for a long time leaves them."""
import os
import subprocess
import time

SIGTERM_BIT = 1 << 14  # in the SigCgt mask of /proc/PID/status


def make_long_journals(sim, root, control_lines=20000, parameters_bytes=16 << 20):
    """A stand-in driver folder whose control journal holds control_lines lines and whose
    parameters journal holds about parameters_bytes bytes. The last parameters block
    names "projects/last.prj"; the last control line starts a conveyor measurement, which
    shows as "(D0110)" in the control file once the simulator has caught up."""
    subprocess.run([sim, "init", root], check=True)
    drv = os.path.join(root, "sys", "devices", "tvq-printer")
    with open(os.path.join(drv, "control.journal"), "w") as f:
        f.write(f"PID={os.getpid()}\n")  # a live process: the simulator keeps running
        for i in range(control_lines - 2):
            f.write("PMSignal=0\n" if i % 2 else "StatisticReset\n")
        f.write("MEncoderConst\n")
    with open(os.path.join(drv, "parameters.journal"), "w") as f:
        size, n = 0, 0
        while size < parameters_bytes:
            block = f"ProjectPath=projects/p{n}.prj\nEncoderConstant=10000\n\n"
            f.write(block)
            size += len(block)
            n += 1
        f.write("ProjectPath=projects/last.prj\n\n")
    return os.path.join(drv, "control")


def start(sim, root, *args):
    """phead-sim run, never ending by itself (no timeout, a measurement that lasts)."""
    return subprocess.Popen([sim, "run", root, "--timeout", "100000", "--measure-ms", "100000000", *args],
                            stdout=subprocess.PIPE, text=True)


def wait_handler(proc):
    """Returns once the simulator (not the child before its exec) catches SIGTERM."""
    while proc.poll() is None:
        try:
            with open(f"/proc/{proc.pid}/comm") as f:
                comm = f.read().strip()
            with open(f"/proc/{proc.pid}/status") as f:
                caught = next(int(l.split()[1], 16) for l in f if l.startswith("SigCgt:"))
        except (FileNotFoundError, ProcessLookupError, StopIteration):
            caught, comm = 0, ""
        if comm == "phead-sim" and caught & SIGTERM_BIT:
            return
        time.sleep(0.001)
    raise RuntimeError(f"phead-sim ended with {proc.returncode}")

"""CPU time of a running process for the benchmarks."""
import glob


def cpu_ns(pid):
    """Nanoseconds all threads of the process have run so far (schedstat)."""
    total = 0
    for stat in glob.glob(f"/proc/{pid}/task/*/schedstat"):
        try:
            with open(stat) as f:
                total += int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            pass  # a thread that ended meanwhile
    return total

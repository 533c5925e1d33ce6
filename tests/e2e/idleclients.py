"""Clients that connect, send nothing and connect again as soon as the manager closes
them: in a thread of the test (IdleClients) or in a process of their own (run this file
with the socket path and the count; it stops when its standard input closes, or after
its time limit)."""
import os
import select
import socket
import sys
import threading
import time

from tvqmanager import connect_to


class IdleConnections:
    """COUNT connections that send nothing; one that the manager closes is opened again."""

    def __init__(self, connect, count):
        self.connect = connect
        self.socks = [connect() for _ in range(count)]
        self.reopened = 0
        self.failures = []

    def serve(self, stop, wake_fd=None, limit=None):
        """Reopens closed connections until stop() is true, wake_fd is readable or the
        time limit (seconds) has passed."""
        deadline = time.monotonic() + limit if limit else None
        poller = select.poll()
        by_fd = {}

        def watch(s):
            poller.register(s, select.POLLIN)
            by_fd[s.fileno()] = s

        for s in self.socks:
            watch(s)
        if wake_fd is not None:
            poller.register(wake_fd, select.POLLIN)
        while not stop() and (deadline is None or time.monotonic() < deadline):
            for fd, _ in poller.poll(20):
                if fd == wake_fd:
                    return
                s = by_fd.pop(fd)
                poller.unregister(fd)
                try:
                    data = s.recv(100)
                except OSError:
                    data = b""
                if data:
                    self.failures.append(f"idle connection got {data!r}")
                i = self.socks.index(s)
                s.close()
                try:
                    self.socks[i] = self.connect()
                    watch(self.socks[i])
                    self.reopened += 1
                except OSError as e:
                    self.failures.append(str(e))
                    self.socks[i] = socket.socket()  # never watched: keeps the list whole

    def close(self):
        for s in self.socks:
            s.close()


class IdleClients(IdleConnections):
    """IdleConnections served by a thread of the test."""

    def __init__(self, manager, count):
        super().__init__(manager.connect, count)
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.serve, args=(self.stop.is_set,))
        self.thread.start()

    def close(self):
        self.stop.set()
        self.thread.join()
        super().close()


class IdleProcess:
    """IdleConnections served by a process of their own."""

    def __init__(self, socket_path, count, limit=300):
        import subprocess
        self.proc = subprocess.Popen(
            ["/usr/bin/python3", os.path.abspath(__file__), socket_path, str(count), str(limit)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if line.strip() != "ready":
            self.proc.kill()
            self.proc.wait()
            raise RuntimeError(f"idle clients did not start: {line!r}")
        self.reopened = 0
        self.failures = []

    def close(self):
        """Stops the process; its counts become reopened and failures."""
        self.proc.stdin.close()
        out = self.proc.stdout.read()
        self.proc.wait()
        for line in out.splitlines():
            key, _, value = line.partition("=")
            if key == "reopened":
                self.reopened = int(value)
            elif key == "failure":
                self.failures.append(value)
        self.proc.stdout.close()


def main(argv):
    path, count, limit = argv[1], int(argv[2]), float(argv[3])
    idle = IdleConnections(lambda: connect_to(path), count)
    print("ready", flush=True)
    idle.serve(lambda: False, wake_fd=sys.stdin.fileno(), limit=limit)
    idle.close()
    print(f"reopened={idle.reopened}")
    for f in idle.failures:
        print(f"failure={f}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

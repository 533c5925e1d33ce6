"""Cases of web commands of several steps held up until a stall ends: what holds a
case up (another tab's command ahead of it on a manager, the command's own requests
held up), and what its answer must say of the state afterwards. Each case runs on
servers of its own (ownserver.py), the cases at once."""
import signal
import threading
import time
from concurrent.futures import ThreadPoolExecutor

from heldmanager import HeldManager
from ownserver import statuses

LATE = "the command may have been carried out"
BUSY = "Error:ProjectBusy"


class HeldRun:
    """A case's run: its web posts, each on a thread of its own (`web(body)` answers
    it; the answers in `answers`, by key), and what holds it up until its stall ends."""

    def __init__(self, web):
        self.web = web
        self.answers = {}
        self.posted = {}  # key: when it was posted
        self.posts, self.helds, self.stopped = [], [], []

    def post(self, key, body):
        def run():
            self.answers[key] = self.web(body)

        self.posts.append(threading.Thread(target=run))
        self.posted[key] = time.monotonic()
        self.posts[-1].start()

    def request(self, manager, command, mode):
        """Holds the manager's next request `command` up as `mode` says (HeldManager)."""
        self.helds.append(HeldManager(manager))
        self.helds[-1].arm(command, 1, mode)

    def other_tab(self, key, manager, command, body, mode):
        """Posts another tab's `body`, whose request `command` reaches the manager
        first: "runs", passed on to the manager, stopped until the release, which
        then runs it late; "drops", the manager stopped until the release, which then
        drops the request (its client has gone). A "runs" request is held when this
        returns; of one that "drops" the caller waits for a sign that it is there."""
        if mode == "runs":
            self.request(manager, command, "runs")
        else:
            manager.send_signal(signal.SIGSTOP)
            self.stopped.append(manager)
        self.post(key, body)
        if mode == "runs":
            assert self.helds[-1].held.wait(60), "the other tab's request was not held"

    def until(self, key, seconds):
        """Sleeps until `seconds` after the post of `key`."""
        time.sleep(max(0.0, self.posted[key] + seconds - time.monotonic()))

    def release(self):
        for held in self.helds:
            held.release.set()
        for manager in self.stopped:
            manager.send_signal(signal.SIGCONT)

    def finish(self):
        """Once released: the answers, and the late requests the stand-ins pass on."""
        for post in self.posts:
            post.join(300)
        if self.helds:
            time.sleep(3)
            for held in self.helds:
                held.close()


def judge(test, answer, effects, facets, what, late):
    """The outcome of a case by its answer (pairs). `effects`: each step as the answer
    names it, and whether its change is there (None: no change of its own to be seen);
    `facets`: what changed; `late(status)`: the status is the link's own, given up on.

    "busy": a bare "Error:ProjectBusy", and nothing changed. "ok": a plain success,
    and every step's change is there. "named": any change is named, each step whose
    change is there is named in `Done` or `MayBeDone` (the last of each member, as a
    JSON reader keeps it; a single exchange given up on is named by the link's text,
    the last Status: then no file was written after it), and each step named in
    `Done` shows its change."""
    st = statuses(answer)
    members = dict(answer)
    done = members.get("Done", [])
    maybe = members.get("MayBeDone", [])
    if st == [BUSY] and len(answer) == 1:
        test.assertEqual(facets, [], what)
        return "busy"
    if not any("Error" in x for x in st) and not maybe:
        for step, seen in effects.items():
            if seen is not None:
                test.assertTrue(seen, f"{step} not done\n{what}")
        return "ok"
    late_only = bool(st) and late(st[-1]) and not done and not maybe
    if facets:
        test.assertTrue(done or maybe or late_only, what)
    for step, seen in effects.items():
        if seen and not late_only:
            test.assertIn(step, done + maybe, what)
        if step in done and seen is not None:
            test.assertTrue(seen, f"{step} named as done\n{what}")
        if late_only and step.startswith("file "):
            test.assertFalse(seen, f"{step} written after a late answer\n{what}")
    return "named"


def run_cases(test, run_case, cases, workers):
    """Runs `run_case(*case)` for every case, `workers` at once, and reports every
    failure, not only the first. The stalls reach both sides of the point where a
    later step no longer fits: some answers did all, some named what they did."""
    outcomes, failures = {}, []
    with ThreadPoolExecutor(max_workers=workers) as pool:
        futures = {case: pool.submit(run_case, *case) for case in cases}
        for case, future in futures.items():
            try:
                outcomes[case] = future.result(timeout=900)
            except Exception as e:
                failures.append(f"{case}: {e}")
    test.assertEqual(failures, [], "\n\n".join(failures))
    test.assertIn("named", outcomes.values(), outcomes)
    test.assertIn("ok", outcomes.values(), outcomes)

"""A manager (or several on one data root) and an Apache of their own, for tests that
run dozens of them at once: the test users, the login held by 127.0.0.1, and the
server's CGI daemon serving before the first command. Answers are read as (name,
value) pairs in their order."""
import json
import unittest

from gatewayfixtures import set_lock, write_users
from objectweb import LOCK, SANITIZER_MARKS
from printermanager import wait_for
from tvqgateway import Gateway
from tvqmanager import Manager


def statuses(pairs):
    return [v for k, v in pairs if k == "Status"]


class OwnServer:
    """Apache in front of the first of `managers` (a new editor-mode manager when none
    is given); the managers start in their order, then Apache. Apache starts one
    process of workers, not eight: eight each would pass the machine's limit of tasks."""

    gw = None
    managers = ()

    def __init__(self, *managers):
        self.managers = managers or (Manager(),)
        self.m = self.managers[0]
        try:
            self.gw = Gateway(self.m, one_process=True).prepare()
            write_users(self.m.root)
            for manager in self.managers:
                manager.start()
            self.gw.start()
            set_lock(self.m.root, LOCK)
            # Apache listens before its CGI daemon serves: with many servers starting at
            # once the first requests may find it not yet there (503).
            wait_for(lambda: self.gw.post("CMD=20015")[0] == 200, timeout=60, every=0.2, what="the CGI daemon")
        except BaseException:
            self.close()
            raise

    def web(self, body):
        status, data = self.gw.post(body, timeout=300)
        assert status == 200, (status, data[:300])
        return json.loads(data, object_pairs_hook=list)

    def ok(self, body):
        answer = dict(self.web(body))
        assert answer.get("Status") == "OK", (body, answer)
        return answer

    def check_sound(self, test):
        """No sanitizer report in the server's log, and every manager still runs."""
        log = self.gw.log()
        for mark in SANITIZER_MARKS:
            test.assertNotIn(mark, log)
        for manager in self.managers:
            test.assertIsNone(manager.proc.poll())

    def close(self):
        if self.gw:
            self.gw.stop()
        for manager in reversed(self.managers):
            if manager.proc:
                manager.stop()
        for manager in reversed(self.managers):
            manager.close()


class OwnServersCase(unittest.TestCase):
    """The servers a test puts in `self.setups`, each checked sound and closed after it."""

    def setUp(self):
        self.setups = []

    def tearDown(self):
        for s in self.setups:
            s.check_sound(self)
            s.close()

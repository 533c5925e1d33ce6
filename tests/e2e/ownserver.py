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


def made(s, name, positions):
    """A project `name` made from the example template through `s` (anything with an
    `ok(body)`), a text at each of `positions`, and saved."""
    s.ok(f"CMD=1001 Directory= Filename={name} overwriteFile=1 ForceOpen=1 CreateProjectDir=0 "
         "TemplatePath=Example%20label UserLevel=5")
    for x, y in positions:
        s.ok(f"CMD=1400 PosX={x} PosY={y} VF_TYPE=0")
    s.ok("CMD=1020 overwriteFile=0 Filename=")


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
            self.gw = self.make_gateway(self.m).prepare()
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

    @staticmethod
    def make_gateway(manager):
        return Gateway(manager, one_process=True)

    def web(self, body, path="/cgi-bin/tvq-www-manager"):
        """The gateway's answer as pairs; another program's as text."""
        status, data = self.gw.post(body, path=path, timeout=300)
        assert status == 200, (body, status, data[:300])
        return json.loads(data, object_pairs_hook=list) if path.endswith("tvq-www-manager") else data.decode()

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

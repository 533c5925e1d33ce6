"""A gateway test case for the object web commands: Apache and the gateway in front
of a real manager that logs every command (trace level 100), the login lock held by
127.0.0.1, and answers read as (name, value) pairs in their order."""
import json
import os

from gatewayfixtures import set_lock, write_users
from objectfiles import edit_object_file, object_file
from tvqgateway import Gateway, GatewayTestCase
from tvqmanager import END, Manager

SANITIZER_MARKS = ("Sanitizer", "runtime error:")
LOCK = "127.0.0.1\nanna\n5"


class ObjectWebTestCase(GatewayTestCase):
    @classmethod
    def setUpClass(cls):
        cls.m = Manager(args=("-i100",))
        cls.gw = Gateway(cls.m).prepare()
        write_users(cls.m.root)
        cls.m.start()
        cls.gw.start()

    def setUp(self):
        set_lock(self.m.root, LOCK)

    def tearDown(self):
        log = self.gw.log()
        for mark in SANITIZER_MARKS:
            self.assertNotIn(mark, log)

    def web(self, body):
        """The answer as a list of (name, value) pairs, in order."""
        status, data = self.gw.post(body)
        self.assertEqual(status, 200)
        return json.loads(data, object_pairs_hook=list)

    def work(self, name):
        return os.path.join(self.m.workdir, name)

    def send(self, *lines):
        return self.m.send(*lines)

    def text(self, x, y, name, **attrs):
        """A new text object named and written `name`, set up through the manager's socket."""
        self.assertEqual(self.send("CMD=1400", f"POS={x} {y}"), END)
        edit_object_file(self.work("Object.tmp"), ObjectName=name, Text=name, **attrs)
        self.assertEqual(self.send("CMD=1300"), END)
        return int(object_file(self.work("Object.tmp"))[1][0]["ObjectIDinfo"])

"""The printers list "PrintersNetwork.xml" as web commands 20103-20105 and 20116 keep it."""
import os
import re
import subprocess
import threading
import unittest

from gatewayfixtures import logged_in
from tvqgateway import answer_json, cgi
from tvqmanager import Manager

EMPTY = '<?xml version="1.0" encoding="UTF-8"?>\n<TVQ_PrintersNetwork/>\n'


class PrintersListTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.m = Manager()
        cls.root = cls.m.root
        logged_in(cls.root)
        cls.path = os.path.join(cls.root, "etc/var/PrintersNetwork.xml")
        cls.env = {"ALLUSERSPROFILE": cls.m.profile, "TVQ_SYSROOT": cls.m.sysroot, "REMOTE_ADDR": "127.0.0.1"}

    @classmethod
    def tearDownClass(cls):
        cls.m.close()

    def command(self, body):
        rc, out, err = cgi(body, env=self.env)
        self.assertEqual(rc, 0)
        self.assertNotIn(b"Sanitizer", err)
        return answer_json(out)

    def text(self):
        with open(self.path, "rb") as f:
            return f.read()

    def put(self, text):
        with open(self.path, "w") as f:
            f.write(text)

    def printers(self):
        """(attributes in file order) of every Printer element."""
        return [re.findall(r'(\w+)="([^"]*)"', m) for m in re.findall(rb"<Printer ([^>]*)/>", self.text())
                for m in [m.decode()]]

    def assert_valid(self):
        p = subprocess.run(["xmllint", "--noout", self.path], capture_output=True)
        self.assertEqual(p.returncode, 0, p.stderr)

    def test_shipped_list_is_the_root_alone(self):
        m = Manager()
        try:
            with open(os.path.join(m.root, "etc/var/PrintersNetwork.xml")) as f:
                self.assertEqual(f.read(), EMPTY)
        finally:
            m.close()

    def test_add_edit_delete(self):
        self.put(EMPTY)
        a = [("id", "0"), ("name", "Line1"), ("ip", "10.0.0.5"), ("model", "TVQ-A")]
        b = [("id", "1"), ("name", "Line2"), ("ip", "10.0.0.6"), ("model", "TVQ-B")]
        a2 = [("id", "0"), ("name", "Renamed"), ("ip", "10.0.0.5"), ("model", "TVQ-C")]
        cases = [
            # name, body, answer, printers after (None: file byte for byte unchanged)
            ("add", "CMD=20103 id=0 mode=add n=Line1 ip=10.0.0.5 m=TVQ-A", "OK", [a]),
            ("add another", "CMD=20103 id=1 mode=add n=Line2 ip=10.0.0.6 m=TVQ-B", "OK", [a, b]),
            ("address of another id", "CMD=20103 id=2 mode=add n=X ip=10.0.0.5 m=X", "IPAlreadyExists", None),
            ("edit to another's address", "CMD=20104 id=1 mode=edit n=X ip=10.0.0.5 m=X",
             "IPAlreadyExists", None),
            ("edit keeping its address", "CMD=20104 id=0 mode=edit n=Renamed ip=10.0.0.5 m=TVQ-C", "OK", [a2, b]),
            ("edit an unknown id", "CMD=20104 id=9 mode=edit n=X ip=10.0.0.9 m=X", "OK", [a2, b]),
            ("other mode", "CMD=20103 id=7 mode=move n=X ip=10.0.0.7 m=X", "OK", [a2, b]),
            ("delete an unknown id", "CMD=20105 id=9", "OK", [a2, b]),
            ("delete", "CMD=20105 id=0", "OK", [b]),
        ]
        for name, body, status, after in cases:
            with self.subTest(name):
                before = self.text()
                self.assertEqual(self.command(body), {"Status": status})
                if after is None:
                    self.assertEqual(self.text(), before)
                else:
                    self.assertEqual(self.printers(), after)
                self.assert_valid()

    def test_list_that_does_not_parse_is_never_written(self):
        broken = '<?xml version="1.0"?>\n<TVQ_PrintersNetwork><Printer id="0" ip="10.0.0.5"'
        for body in ["CMD=20103 id=1 mode=add n=X ip=10.0.0.6 m=X", "CMD=20105 id=0",
                     "CMD=20116 ips=10.0.0.7 models=TVQ-X"]:
            with self.subTest(body):
                self.put(broken)
                self.assertEqual(self.command(body), {"Status": "Error"})
                self.assertEqual(self.text(), broken.encode())

    def test_missing_list_starts_as_the_root(self):
        os.remove(self.path)
        self.assertEqual(self.command("CMD=20103 id=3 mode=add n=X ip=10.0.0.8 m=TVQ-X"), {"Status": "OK"})
        self.assertEqual(self.printers(), [[("id", "3"), ("name", "X"), ("ip", "10.0.0.8"), ("model", "TVQ-X")]])
        self.assert_valid()

    def test_add_scanned_printers(self):
        def row(i, ip, model):
            return [("id", str(i)), ("name", model), ("model", model), ("ip", ip)]
        listed = ('<?xml version="1.0" encoding="UTF-8"?>\n<TVQ_PrintersNetwork>\n'
                  '  <Printer id="5" name="P" ip="10.0.0.1" model="TVQ-P"/>\n'
                  '  <Printer id="2" name="Q" ip="10.0.0.2" model="TVQ-Q"/>\n</TVQ_PrintersNetwork>\n')
        p5 = [("id", "5"), ("name", "P"), ("ip", "10.0.0.1"), ("model", "TVQ-P")]
        q2 = [("id", "2"), ("name", "Q"), ("ip", "10.0.0.2"), ("model", "TVQ-Q")]
        cases = [
            # name, list before, addresses, models, printers after
            ("empty list: reverse order", EMPTY, "10.0.0.8,10.0.0.9", "M1,M2",
             [row(0, "10.0.0.9", "M2"), row(1, "10.0.0.8", "M1")]),
            ("highest id + 1, listed skipped", listed, "10.0.0.1,10.0.0.3", "M1,M3",
             [p5, q2, row(6, "10.0.0.3", "M3")]),
            ("no model, not IPv4", EMPTY, "10.0.0.8,printer,10.0.0.9,10.0.0.10", "M1,M2,",
             [row(0, "10.0.0.8", "M1")]),
            ("the same address twice", EMPTY, "10.0.0.8,10.0.0.8", "M1,M2", [row(0, "10.0.0.8", "M2")]),
        ]
        for name, before, ips, models, after in cases:
            with self.subTest(name):
                self.put(before)
                self.assertEqual(self.command(f"CMD=20116 ips={ips} models={models}"), {"Status": "OK"})
                self.assertEqual(self.printers(), after)
                self.assert_valid()
        # A model holding "," (a scan lists none) would pair the models after it with
        # the wrong addresses: refused, nothing written.
        self.put(EMPTY)
        self.assertEqual(self.command("CMD=20116 ips=10.0.0.8,10.0.0.9 models=TVQ-A,B,TVQ-C"), {"Status": "Error"})
        self.assertEqual(self.text(), EMPTY.encode())
        # ids after a delete: the highest left + 1
        self.put(EMPTY)
        self.command("CMD=20116 ips=10.0.0.1,10.0.0.2,10.0.0.3 models=A,B,C")
        self.command("CMD=20105 id=2")
        self.command("CMD=20116 ips=10.0.0.4 models=D")
        self.assertEqual([p[0][1] for p in self.printers()], ["0", "1", "2"])
        self.assertEqual(self.printers()[-1], row(2, "10.0.0.4", "D"))

    def test_values_an_attribute_cannot_hold_are_refused(self):
        listed = ('<?xml version="1.0" encoding="UTF-8"?>\n<TVQ_PrintersNetwork>\n'
                  '  <Printer id="0" name="P" ip="10.0.0.1" model="TVQ-P"/>\n</TVQ_PrintersNetwork>\n')
        bad = [f"%{b:02X}" for b in range(0x01, 0x20)] + [
            "%FF%FE", "%C3", "%C0%80", "%ED%A0%80", "%F4%90%80%80", "%EF%BF%BE", "%EF%BF%BF"]
        # Every value in a name and in a scanned model; a few in the other fields.
        every = ["CMD=20103 id=1 mode=add n=A{v}B ip=10.0.0.5 m=TVQ-A",
                 "CMD=20116 ips=10.0.0.8,10.0.0.9 models=TVQ-A,TVQ-{v}"]
        some = ["CMD=20103 id=1 mode=add n=A ip=10.0.0.5 m=TVQ-{v}",
                "CMD=20103 id=1{v} mode=add n=A ip=10.0.0.5 m=TVQ-A",
                "CMD=20104 id=0 mode=edit n={v} ip=10.0.0.1 m=TVQ-P",
                "CMD=20104 id=0 mode=edit n=P ip=10.0.0.1 m=TVQ-{v}"]
        cases = [b.format(v=v) for v in bad + ["%00"] for b in every]
        cases += [b.format(v=v) for v in ["%01", "%0A", "%1F", "%FF%FE"] for b in some]
        # An address holding NUL is not taken as the address before it.
        cases += ["CMD=20103 id=1 mode=add n=A ip=10.0.0.5%00x m=TVQ-A",
                  "CMD=20116 ips=10.0.0.5%00x models=TVQ-A"]
        for body in cases:
            with self.subTest(body):
                self.put(listed)
                self.assertEqual(self.command(body), {"Status": "Error"})
                self.assertEqual(self.text(), listed.encode())
                self.assert_valid()
        # Text beyond ASCII stays as sent.
        self.put(listed)
        self.assertEqual(self.command("CMD=20104 id=0 mode=edit n=Dr%C3%BCcker%E2%82%AC%7F ip=10.0.0.1 "
                                      "m=TVQ-%F0%9F%96%A8"), {"Status": "OK"})
        self.assertEqual(self.printers(), [[("id", "0"), ("name", "Drücker€\x7f"), ("ip", "10.0.0.1"),
                                            ("model", "TVQ-🖨")]])
        self.assert_valid()

    def test_parallel_adds_are_all_kept(self):
        self.put(EMPTY)
        errors = []

        def adder(first):
            for i in range(first, first + 8):
                try:
                    answer = self.command(f"CMD=20103 id={i} mode=add n=P{i} ip=10.1.0.{i} m=TVQ-X")
                    if answer != {"Status": "OK"}:
                        errors.append(answer)
                except AssertionError as e:
                    errors.append(e)
        threads = [threading.Thread(target=adder, args=(first,)) for first in (0, 100)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(errors, [])
        self.assertEqual(sorted(int(p[0][1]) for p in self.printers()), list(range(8)) + list(range(100, 108)))
        self.assert_valid()


if __name__ == "__main__":
    unittest.main()

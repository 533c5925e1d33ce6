"""Network printer commands of tvq-www-manager against the stand-in printer, in two
network namespaces of the test's own: the messages byte for byte, the replies as
relayed, refused and unlisted addresses, and the scan of both test networks."""
import json
import os
import shutil
import subprocess
import sys
import time
import unittest

from gatewayfixtures import logged_in
from netlab import BROADCAST_16, BROADCAST_24, NetLab, unshare_refused
from tvqgateway import GATEWAY, Gateway
from tvqmanager import Manager

STANDIN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "printerstandin.py")

A = "10.77.1.20"       # answers completely
B = "10.77.1.21"       # status without InkColor
NUMS = "10.77.1.22"    # numbers and booleans as written
SEG = "10.77.1.23"     # the reply in two segments 200 ms apart
TEXT = "10.77.1.24"    # not JSON
SILENT = "10.77.1.25"  # accepts and never answers
REFUSED = "10.77.1.26"  # listed, nothing listens
UNLISTED = "10.77.1.27"  # listens, not listed
C = "172.23.5.9"       # on the /16
PRINTERS24 = [A, B, NUMS, SEG, TEXT, SILENT, REFUSED, UNLISTED]

FULL = {"IsPrinting": "1", "StatusCode": "200", "CurrentProject": "projects/a.prj",
        "BatteryCapacity": "80", "BatteryStatus": "Charging", "InkStatus": "OK",
        "InkLevel": "75", "InkColor": "Black"}
NAMES = list(FULL)
NULLS = {k: "null" for k in NAMES}


def reply(members):
    return [[0, json.dumps(members)]]


def tcp_config():
    no_ink = {k: v for k, v in FULL.items() if k != "InkColor"}
    full_text = json.dumps(FULL)
    return {
        A: {"20": reply(FULL), "21": reply({"Autostart": 1}),
            "22": reply({"ProjectPath": "projects/TVQ.prj"}), "30": reply({"Status": "Printing"})},
        B: {"20": reply(no_ink)},
        NUMS: {"20": [[0, '{"IsPrinting":true,"StatusCode":1.50,"InkLevel":1e3,"InkStatus":false,'
                          '"BatteryCapacity":-7,"InkColor":null,"CurrentProject":{"a":1}}']]},
        SEG: {"20": [[0, full_text[:25]], [0.2, full_text[25:]]]},
        TEXT: {"*": [[0, "OK, printing\n"]], "hold": 2},
        SILENT: {"hold": 3},
        UNLISTED: {"*": reply(FULL)},
        C: {"*": reply(FULL)},
    }


def printers_list(addresses):
    rows = "".join(f'  <Printer id="{i}" name="P{i}" ip="{a}" model="TVQ-X"/>\n'
                   for i, a in enumerate(addresses))
    return f'<?xml version="1.0" encoding="UTF-8"?>\n<TVQ_PrintersNetwork>\n{rows}</TVQ_PrintersNetwork>\n'


@unittest.skipIf(unshare_refused() is not None, f"network namespaces refused: {unshare_refused()}")
class NetworkPrintersTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.m = Manager()  # a data root; the manager is not needed
        cls.root = cls.m.root
        logged_in(cls.root)
        cls.list_path = os.path.join(cls.root, "etc/var/PrintersNetwork.xml")
        cls.set_list([A, B, NUMS, SEG, TEXT, SILENT, REFUSED, C])
        cls.lab_dir = os.path.join(cls.m.tmp, "lab")
        os.makedirs(cls.lab_dir)
        cls.config = os.path.join(cls.lab_dir, "standin.json")
        cls.log = os.path.join(cls.lab_dir, "standin.log")
        cls.configure(scan=[])
        cls.lab = NetLab(cls.lab_dir, PRINTERS24, [C])
        try:
            # The printers' side sees only the lab folder (its /tmp is a tmpfs).
            standin = shutil.copy(STANDIN, cls.lab_dir)
            cls.standin = cls.lab.start_ready_in_printers(
                [sys.executable, standin, cls.config, cls.log], "the stand-in printer")
            cls.self_test()
        except Exception:
            cls.lab.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.lab.close()
        cls.standin.stdout.close()
        cls.m.close()

    @classmethod
    def configure(cls, scan):
        with open(cls.config + ".new", "w") as f:
            json.dump({"tcp": tcp_config(), "scan": scan}, f)
        os.replace(cls.config + ".new", cls.config)

    @classmethod
    def set_list(cls, addresses):
        with open(cls.list_path, "w") as f:
            f.write(printers_list(addresses))

    @classmethod
    def self_test(cls):
        """A limited broadcast from the gateway's namespace reaches the printers'."""
        send = ("import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); "
                "s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1); "
                "s.sendto(b'self-test', ('255.255.255.255', 3121))")
        subprocess.run(cls.lab.in_gateway([sys.executable, "-c", send]), check=True)
        if not cls.wait_for(lambda e: e.get("data") == "self-test" and e["dst"] == "255.255.255.255"):
            raise RuntimeError("the self-test broadcast did not arrive")

    # ---- helpers
    @classmethod
    def entries(cls):
        try:
            with open(cls.log) as f:
                return [json.loads(line) for line in f if line.endswith("\n")]
        except FileNotFoundError:
            return []

    @classmethod
    def wait_for(cls, match, start=0, timeout=15):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = [e for e in cls.entries()[start:] if match(e)]
            if found:
                return found
            time.sleep(0.05)
        return []

    def received(self, start):
        """Messages the stand-in received since entry `start`."""
        return [e for e in self.entries()[start:] if "event" not in e]

    def cgi(self, body):
        return self.lab.gateway_answer(GATEWAY, {"ALLUSERSPROFILE": self.m.profile, "TVQ_SYSROOT": self.m.sysroot,
                                                 "REMOTE_ADDR": "127.0.0.1"}, body)

    # ---- messages
    def test_messages_byte_for_byte(self):
        cases = [
            # body, message at A, answer
            (f"CMD=20110 IP={A}", f'{{"CMD":20,"AuthorizedPrinters":"{A}"}}', None),
            (f"CMD=20114 IP={A}", f'{{"CMD":21,"AuthorizedPrinters":"{A}"}}',
             {"Autostart": "1", "RequestAddr": A, "Status": "OK"}),
            (f"CMD=20119 IP={A} value=1", f'{{"CMD":22,"Autostart":1,"AuthorizedPrinters":"{A}"}}',
             {"ProjectPath": "projects/TVQ.prj", "RequestAddr": A, "Status": "OK"}),
            (f"CMD=20111 IP={A} forcePrint=1", f'{{"CMD":30,"ForcePrint":1,"AuthorizedPrinters":"{A}"}}',
             {"Status": "Printing"}),
            (f"CMD=20112 IP={A}", f'{{"CMD":31,"AuthorizedPrinters":"{A}"}}', {}),
            (f"CMD=20113 IP={A}", f'{{"CMD":11010,"ProjectPath":"projects/TVQ.prj","AuthorizedPrinters":"{A}"}}', {}),
            (f"CMD=20120 IP={A}", f'{{"CMD":11020,"AuthorizedPrinters":"{A}"}}', {}),
            (f"CMD=20117 IP={A}", f'{{"CMD":30000,"AuthorizedPrinters":"{A}"}}', {}),
            (f"CMD=20118 IP={A}", f'{{"CMD":30001,"AuthorizedPrinters":"{A}"}}', {}),
        ]
        for body, message, expected in cases:
            with self.subTest(body):
                start = len(self.entries())
                answer, _ = self.cgi(body)
                if expected is not None:
                    self.assertEqual(answer, expected)
                got = self.wait_for(lambda e: e.get("proto") == "tcp" and "event" not in e, start)
                self.assertEqual([(e["to"], e["data"]) for e in got], [(A, message)])

    def test_broadcast_lists_the_printers_in_list_order(self):
        cases = [([C, A], f"{C},{A}"), ([], "")]
        try:
            for listed, authorized in cases:
                with self.subTest(listed=listed):
                    self.set_list(listed)
                    start = len(self.entries())
                    answer, _ = self.cgi("CMD=20117 IP=")
                    self.assertEqual(answer, {})
                    got = self.wait_for(lambda e: e.get("proto") == "udp" and "event" not in e, start)
                    self.assertEqual([(e["dst"], e["data"]) for e in got],
                                     [("255.255.255.255", f'{{"CMD":30000,"AuthorizedPrinters":"{authorized}"}}')])
        finally:
            self.set_list([A, B, NUMS, SEG, TEXT, SILENT, REFUSED, C])

    # ---- replies
    def test_status_replies(self):
        def status(values):
            return {"PrintersStatus": [{"Printer": values[0], "Status": values[1]}],
                    "RequestAddr": values[0], "Status": "OK"}
        numbers = dict(NULLS, IsPrinting="true", StatusCode="1.50", InkLevel="1e3", InkStatus="false",
                       BatteryCapacity="-7", InkColor="null")
        cases = [
            ("complete", A, status((A, FULL))),
            ("without InkColor", B, status((B, dict(FULL, InkColor="null")))),
            ("numbers and booleans as written", NUMS, status((NUMS, numbers))),
            ("two segments 200 ms apart", SEG, status((SEG, FULL))),
            ("not JSON", TEXT, status((TEXT, NULLS))),
            ("silent", SILENT, status((SILENT, NULLS))),
            ("refused", REFUSED, {"RequestAddr": REFUSED, "Status": "Error"}),
        ]
        for name, ip, expected in cases:
            with self.subTest(name):
                answer, _ = self.cgi(f"CMD=20110 IP={ip}")
                self.assertEqual(answer, expected)

    def test_failed_send_answers_error(self):
        cases = [
            (f"CMD=20114 IP={REFUSED}", {"RequestAddr": REFUSED, "Status": "Error"}),
            (f"CMD=20119 IP={REFUSED} value=0", {"RequestAddr": REFUSED, "Status": "Error"}),
            (f"CMD=20111 IP={REFUSED} forcePrint=1", {"Status": "Error"}),
            (f"CMD=20112 IP={REFUSED}", {"Status": "Error"}),
            (f"CMD=20117 IP={REFUSED}", {"Status": "Error"}),
        ]
        for body, expected in cases:
            with self.subTest(body):
                self.assertEqual(self.cgi(body)[0], expected)

    def test_unlisted_or_malformed_address_sends_nothing(self):
        for ip in [UNLISTED, "10.77.1.2O", "10.77.1", "010.77.1.20", "::1", "printer", f"{A}%00x"]:
            for cmd in ["20110", "20111", "20112", "20117", "20119"]:
                with self.subTest(ip=ip, cmd=cmd):
                    start = len(self.entries())
                    answer, _ = self.cgi(f"CMD={cmd} IP={ip} v=1")
                    self.assertEqual(answer, {"Status": "Error:PrinterNotListed"})
                    self.assertEqual(self.received(start), [])
        # A listed printer answers at once, so nothing was still on its way above.
        start = len(self.entries())
        self.cgi(f"CMD=20112 IP={A}")
        self.assertTrue(self.wait_for(lambda e: e.get("to") == A, start))
        self.assertEqual([e for e in self.received(start) if e.get("to") == UNLISTED], [])

    # ---- scan
    def scan(self):
        self.lab.assert_isolated()
        return self.cgi("CMD=20115")

    def test_scan_of_both_networks(self):
        self.configure(scan=[
            {"on": BROADCAST_24, "from": A, "model": "TVQ-Alpha"},
            {"on": BROADCAST_24, "from": B, "model": "Other-1", "delay": 0.5},
            {"on": BROADCAST_24, "from": TEXT, "raw": "not json", "delay": 0.7},
            {"on": BROADCAST_24, "from": NUMS, "model": "TVQ-Late", "delay": 3},
            {"on": BROADCAST_24, "from": SEG, "model": "TVQ-Seg,2", "delay": 0.2},
            {"on": BROADCAST_16, "from": C, "model": "TVQ-Gamma"},
        ])
        try:
            start = len(self.entries())
            answer, _ = self.scan()
        finally:
            self.configure(scan=[])
        self.assertEqual(answer["Status"], "OK")
        self.assertCountEqual(answer["PrintersInRange"], [
            {"IP": A, "PrinterModel": "TVQ-Alpha"}, {"IP": NUMS, "PrinterModel": "TVQ-Late"},
            {"IP": SEG, "PrinterModel": "TVQ-Seg;2"}, {"IP": C, "PrinterModel": "TVQ-Gamma"}])
        scans = [(e["dst"], e["data"]) for e in self.received(start) if e["proto"] == "udp"]
        self.assertEqual(sorted(scans), sorted([(BROADCAST_24, '{"CMD":10}'), (BROADCAST_16, '{"CMD":10}')]))

    def test_scan_of_ten_networks_through_apache(self):
        """Ten networks, nine of them silent, one printer answering: Apache answers the
        scan with that printer. (Scanned one after another, the nine silent networks
        would outlast Apache's Timeout of 60 s.)"""
        g = self.lab.in_gateway
        silent = [(f"tqe{k}{os.getpid()}", f"tqf{k}{os.getpid()}", f"10.80.{k}.1/24") for k in range(8)]
        gw = None
        try:
            for near, far, address in silent:
                for args in (["ip", "link", "add", near, "type", "veth", "peer", "name", far],
                             ["ip", "link", "set", far, "netns", str(self.lab.pr.pid)],
                             ["ip", "addr", "add", address, "dev", near],
                             ["ip", "link", "set", near, "up"]):
                    subprocess.run(g(args), check=True)
                subprocess.run(self.lab.in_printers(["ip", "link", "set", far, "up"]), check=True)
            self.assertCountEqual(self.lab.gateway_links(),
                                  ["lo", self.lab.links["gw24"], self.lab.links["gw16"]] + [n for n, _, _ in silent])
            self.configure(scan=[{"on": BROADCAST_24, "from": A, "model": "TVQ-Alpha", "delay": 0.5}])
            gw = Gateway(self.m, in_netns=g).prepare().start()
            start = time.monotonic()
            answer = gw.command("CMD=20115", timeout=120)
            print(f"scan of ten networks: {time.monotonic() - start:.1f} s", flush=True)
        finally:
            if gw:
                gw.stop()
            self.configure(scan=[])
            for near, _, _ in silent:
                subprocess.run(g(["ip", "link", "del", near]), capture_output=True)
        self.assertEqual(answer, {"PrintersInRange": [{"IP": A, "PrinterModel": "TVQ-Alpha"}], "Status": "OK"})

    def test_chatty_sender_does_not_hold_the_scan(self):
        count = 120  # one a half second: a minute, far beyond the scan's bound
        self.configure(scan=[{"on": BROADCAST_24, "from": A, "model": "TVQ-Chat", "every": 0.5,
                              "count": count}])
        try:
            start = len(self.entries())
            answer, _ = self.scan()
            sent = [e for e in self.entries()[start:] if e.get("event") == "sent" and e["from"] == A]
        finally:
            self.configure(scan=[])
        self.assertEqual(answer["Status"], "OK")
        self.assertTrue(answer["PrintersInRange"])
        self.assertEqual({(p["IP"], p["PrinterModel"]) for p in answer["PrintersInRange"]}, {(A, "TVQ-Chat")})
        self.assertLess(len(sent), count, "the scan waited for the sender to stop")

    def test_flood_from_one_host_gives_one_entry(self):
        count = 100000
        self.configure(scan=[
            {"on": BROADCAST_24, "from": B, "model": "TVQ-Beta"},
            {"on": BROADCAST_24, "from": A, "model": "TVQ-Flood", "flood": True, "count": count, "delay": 0.3},
            {"on": BROADCAST_16, "from": C, "model": "TVQ-Gamma"},
        ])
        try:
            start = len(self.entries())
            answer, _ = self.scan()
            flood = self.wait_for(lambda e: e.get("event") == "flood", start)
        finally:
            self.configure(scan=[])
        self.assertEqual([e["count"] for e in flood], [count])
        self.assertEqual(answer["Status"], "OK")
        self.assertCountEqual(answer["PrintersInRange"], [
            {"IP": B, "PrinterModel": "TVQ-Beta"}, {"IP": A, "PrinterModel": "TVQ-Flood"},
            {"IP": C, "PrinterModel": "TVQ-Gamma"}])


if __name__ == "__main__":
    unittest.main()

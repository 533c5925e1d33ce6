"""Object web commands run as the web server runs the gateway, against a stand-in
for the manager that records each request and the object file as it stands then."""
import os
import socket
import stat
import threading
import unittest
import xml.etree.ElementTree as ET

from batchstandin import SETTLE
from gatewayfixtures import set_lock, write_users
from objectfiles import read_bytes
from objectweb import LOCK, SANITIZER_MARKS
from tvqgateway import answer_json, cgi
from tvqmanager import Manager

class RecordingPeer:
    """Plays the manager on its socket: answers every request with `reply`, records
    each request and the object file as it stands when the request arrives."""

    def __init__(self, path, object_file, reply):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.bind(path)
        self.sock.listen(8)
        self.object_file = object_file
        self.reply = reply
        self.requests = []  # (request bytes, object file bytes, object file mode)
        self.stopping = False
        self.thread = threading.Thread(target=self.serve)
        self.thread.start()

    def serve(self):
        while True:
            conn, _ = self.sock.accept()
            if self.stopping:
                conn.close()
                return
            with conn:
                conn.settimeout(10)
                data = b""
                while not data.endswith(b"__END__\n"):
                    piece = conn.recv(4096)
                    if not piece:
                        break
                    data += piece
                if data == SETTLE:
                    conn.sendall(self.reply)
                    continue
                try:
                    st = os.stat(self.object_file)
                    self.requests.append((data, read_bytes(self.object_file), stat.S_IMODE(st.st_mode)))
                except FileNotFoundError:
                    self.requests.append((data, None, None))
                conn.sendall(self.reply)

    def commands(self):
        return [r[0].split(b"\n")[0].decode() for r in self.requests]

    def close(self):
        self.stopping = True
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.connect(self.sock.getsockname())
        self.thread.join(20)
        path = self.sock.getsockname()
        self.sock.close()
        os.remove(path)


class ScriptedManagerTest(unittest.TestCase):
    """The gateway run as the web server runs it, against a stand-in for the manager."""

    def setUp(self):
        self.m = Manager()
        write_users(self.m.root)
        set_lock(self.m.root, LOCK)
        self.work = self.m.workdir
        self.object_path = os.path.join(self.work, "Object.tmp")
        self.env = {"ALLUSERSPROFILE": self.m.profile, "TVQ_SYSROOT": self.m.sysroot, "REMOTE_ADDR": "127.0.0.1"}
        self.peer = None

    def tearDown(self):
        if self.peer:
            self.peer.close()
        self.m.close()

    def run_gateway(self, body, reply):
        self.peer = RecordingPeer(self.m.socket_path, self.object_path, reply)
        rc, out, err = cgi(body, env=self.env)
        self.peer.close()
        self.peer_commands = self.peer.commands()
        self.requests = self.peer.requests
        self.peer = None
        self.assertEqual(rc, 0, err)
        for mark in SANITIZER_MARKS:
            self.assertNotIn(mark.encode(), err)
        return answer_json(out)

    def write(self, name, text, mode=0o660):
        path = os.path.join(self.work, name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, mode)
        return path

    def test_failed_creation_sends_nothing_after_it(self):
        self.write("Object.tmp", '<TVQ_PrinterProjectObject><Object ObjectIDinfo="0"/></TVQ_PrinterProjectObject>')
        error = b"Status=Error\n__END__\n"
        cases = [
            ("text with a counter", "CMD=1400 PosX=1 PosY=2 VF_TYPE=10", error, ["CMD=1400"], {}),
            ("barcode with a date", "CMD=1440 PosX=1 PosY=2 VF_TYPE=20", error, ["CMD=1440"], {}),
            ("shape", "CMD=1460 ShapeType=1 PosX=1 PosY=2 PosX2=5 PosY2=6", error, ["CMD=1460"], {}),
            ("special", "CMD=1480 SpecialObjectType=1 PosX=1 PosY=2", error, ["CMD=1480"], {}),
            ("bad shape type", "CMD=1460 ShapeType=3 PosX=1 PosY=2 PosX2=5 PosY2=6", b"__END__\n", [], {}),
            ("bad special type", "CMD=1480 SpecialObjectType=2 PosX=1 PosY=2", b"__END__\n", [], {}),
            ("text with a counter, answered", "CMD=1400 PosX=1 PosY=2 VF_TYPE=10", b"__END__\n",
             ["CMD=1400", "CMD=1500"], {"Status": "OK", "ObjectIDinfo": 0, "VarFManType": ""}),
            ("shape, answered", "CMD=1460 ShapeType=2 PosX=1.5 PosY=2 PosX2=5 PosY2=6", b"__END__\n",
             ["CMD=1460", "CMD=1300"], {"Status": "OK", "ObjectIDinfo": 0}),
        ]
        for name, body, reply, sent, answer in cases:
            with self.subTest(name):
                self.assertEqual(self.run_gateway(body, reply), answer)
                self.assertEqual(self.peer_commands, sent)
        # What the requests carried.
        self.run_gateway("CMD=1460 ShapeType=2 PosX=1.5 PosY=2 PosX2=5 PosY2=6", b"__END__\n")
        self.assertEqual(self.requests[0][0], b"CMD=1460\nPOS='1 2'\nPOS2='5 6'\nShapeType=2\n__END__\n")
        self.assertEqual(self.requests[1][0], b"CMD=1300\nObjectID=0\n__END__\n")
        self.run_gateway("CMD=1400 PosX=1 PosY=2 VF_TYPE=40", b"__END__\n")
        self.assertEqual(self.requests[1][0], b"CMD=1500\nObjectID=-1\nVF_TYPE=40\n__END__\n")
        self.run_gateway("CMD=1480 SpecialObjectType=0 PosX=40 PosY=17", b"__END__\n")
        self.assertEqual(self.requests[0][0], b"CMD=1480\nPOS='40 0'\nObjectType=0\n__END__\n")
        self.run_gateway("CMD=1210 x=3 y=4 x2=-1 y2=-1 ctrlKey=1 ObjectID=2", b"Status=Error:No object\n__END__\n")
        self.assertEqual(self.requests[0][0],
                         b'CMD=1210\nPOS="3 4"\nPOS2="-1 -1"\nCtrl=1\nObjectID=2\n__END__\n')

    def test_selection_error_answers_no_group(self):
        self.write("Object.tmp", '<TVQ_PrinterProjectObject><Object ObjectIDinfo="0"/></TVQ_PrinterProjectObject>')
        self.write("Project.tmp", "<TVQ_PrinterProject/>")
        cases = [
            ("1200", "CMD=1200 ObjectID=1 ctrlKey=0", b"Status=Error\n__END__\n", {"Status": "Error"}),
            ("1210", "CMD=1210 x=1 y=1 x2=-1 y2=-1 ctrlKey=0", b"Status=Error\n__END__\n", {"Status": "Error"}),
            ("20085", "CMD=20085 Mode=left", b"Status=Error\n__END__\n", {"Status": "Error"}),
            ("1910", "CMD=1910 ObjectID=1 ObjectID_New=0", b"Status=Error\n__END__\n", {}),
            ("1500", "CMD=1500 ObjectID=1 VF_TYPE=10", b"Status=Error\n__END__\n", {}),
        ]
        for name, body, reply, answer in cases:
            with self.subTest(name):
                self.assertEqual(self.run_gateway(body, reply), answer)

    def test_cancel_writes_the_backup_for_the_manager(self):
        backup = self.write("ObjectBackup.tmp", '<TVQ_PrinterProjectObject><Group x="1" y="2" w="3" h="4"/>'
                            '<Object ObjectIDinfo="0" x="1" y="2" w="3" h="4"/></TVQ_PrinterProjectObject>\n',
                            0o644)
        self.write("Object.tmp", "<TVQ_PrinterProjectObject/>", 0o666)
        self.write("Project.tmp", "<TVQ_PrinterProject/>")
        answer = self.run_gateway("CMD=20081 ObjectID=0", b"__END__\n")
        self.assertEqual(self.peer_commands, ["CMD=1300"])
        self.assertEqual(self.requests[0][0], b"CMD=1300\nObjectID=0\n__END__\n")
        self.assertEqual(self.requests[0][1], read_bytes(backup))
        self.assertEqual(self.requests[0][2], 0o660)
        self.assertEqual(answer["Status"], "OK")
        self.assertEqual(answer["Group"], {"x": 1, "y": 2, "w": 3, "h": 4})
        # Refused by the manager: the error, no group.
        self.assertEqual(self.run_gateway("CMD=20081 ObjectID=0", b"Status=Error\n__END__\n"), {"Status": "Error"})
        # Without a backup: nothing sent.
        os.remove(backup)
        self.assertEqual(self.run_gateway("CMD=20081 ObjectID=0", b"__END__\n"), {})
        self.assertEqual(self.peer_commands, [])

    def test_align_arithmetic(self):
        self.write("Project.tmp", '<TVQ_PrinterProject><ProjectSettings w="201" h="50"/></TVQ_PrinterProject>')
        objects = [(7, 5, 121), (9, 6, 50), (11, 7, 300), (0, 8, 201), (3, 9, 0)]
        text = "".join(f'<Object x="{x}" y="{y}" w="{w}" h="4"/>' for x, y, w in objects)
        for mode in ("left", "right", "center"):
            with self.subTest(mode):
                self.write("Object.tmp", f'<TVQ_PrinterProjectObject><Group x="0" y="5" w="9" h="9"/>{text}'
                                         "</TVQ_PrinterProjectObject>")
                self.run_gateway(f"CMD=20085 Mode={mode}", b"__END__\n")
                self.assertEqual(self.peer_commands, ["CMD=1300"])
                self.assertEqual(self.requests[0][0], b"CMD=1300\nObjectID=-1\n__END__\n")
                root = ET.fromstring(self.requests[0][1])
                self.assertEqual(root.find("Group").attrib, {"x": "0", "y": "5", "w": "9", "h": "9"})
                got = [(int(o.get("x")), int(o.get("y"))) for o in root.findall("Object")]
                want = [({"left": 0, "right": 201 - w}.get(mode, int((201 - w) / 2)), y) for _, y, w in objects]
                self.assertEqual(got, want)


if __name__ == "__main__":
    unittest.main()

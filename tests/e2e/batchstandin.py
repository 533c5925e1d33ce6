"""A stand-in manager for batchgen tests: listens on the editor socket of a data
root, records every request frame, writes the exchange files as the manager does
(Project.tmp on 1001, Object.tmp on 1200, the rendered size on 1300) and answers
as scripted."""
import os
import socket
import threading
import xml.etree.ElementTree as ET

OK = b"__END__\n"
ERROR = b"Status=Error\n__END__\n"
# The request that the gateway sends before it edits the work files for the manager to
# load: a manager answers it without acting on it. Stand-ins answer it and keep no
# record of it, as it is no command.
SETTLE = b"CMD=1\n__END__\n"
# Width of one character and height of each bitmap font.
FONTS = {"Font_5x5.xml": (5, 5), "Font_7x5.xml": (5, 7), "Font_12x7.xml": (7, 12),
         "Font_16x10.xml": (10, 16), "Font_25x19.xml": (19, 25), "Font_32x24.xml": (24, 32)}


class StandIn:
    def __init__(self, root, errors=()):
        """errors: (command, occurrence) pairs answered "Status=Error" (occurrence 1-based)."""
        self.work = os.path.join(root, "tmp", "editor")
        self.path = os.path.join(self.work, "socket_editor")
        self.frames = []
        self.errors = set(errors)
        self.counts = {}
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        if os.path.exists(self.path):
            os.remove(self.path)
        self.sock.bind(self.path)
        self.sock.listen(64)
        self.sock.settimeout(0.2)
        self.stopping = False
        self.hold = threading.Event()
        self.hold.set()
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while not self.stopping:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                continue
            with conn:
                conn.settimeout(10)
                frame = conn.recv(2048)
                if frame == SETTLE:
                    conn.sendall(OK)
                    continue
                self.frames.append(frame)
                self.hold.wait()  # cleared: the request waits, as behind a slow manager
                reply = self.handle(frame)
                try:
                    conn.sendall(reply)
                except OSError:
                    pass

    def close(self):
        self.stopping = True
        self.hold.set()
        self.thread.join(10)
        self.sock.close()

    def commands(self):
        return [int(f.split(b"\n")[0][4:]) for f in self.frames]

    def file(self, name):
        return os.path.join(self.work, name)

    def handle(self, frame):
        lines = frame.decode("utf-8", "replace").split("\n")
        cmd = int(lines[0][4:])
        values = dict(l.split("=", 1) for l in lines[1:] if "=" in l)
        self.counts[cmd] = self.counts.get(cmd, 0) + 1
        if (cmd, self.counts[cmd]) in self.errors:
            return ERROR
        if cmd == 1001:
            with open(self.file("Project.tmp"), "w") as f:
                f.write('<?xml version="1.0" encoding="UTF-8"?>\n<TVQ_PrinterProject>'
                        '<ProjectSettings w="1000" h="32" ShortInfo="1"/></TVQ_PrinterProject>\n')
        elif cmd == 1200:
            with open(self.file("Object.tmp"), "w") as f:
                f.write('<?xml version="1.0" encoding="UTF-8"?>\n<TVQ_PrinterProjectObject>'
                        '<Group x="0" y="0" w="50" h="20"/>'
                        '<Object ObjectIDinfo="0" ObjectType="TextObject" x="0" y="0" w="50" h="20" '
                        'Text="Text" FontName="fonts/Default/Font_32x24.xml"><EditorData Field0=""/>'
                        '</Object></TVQ_PrinterProjectObject>\n')
        elif cmd == 1300:
            tree = ET.parse(self.file("Object.tmp"))
            obj = tree.getroot().find("Object")
            cw, h = FONTS[os.path.basename(obj.get("FontName"))]
            obj.set("w", str(cw * len(obj.get("Text"))))
            obj.set("h", str(h))
            tree.write(self.file("Object.tmp"), encoding="UTF-8", xml_declaration=True)
        return OK

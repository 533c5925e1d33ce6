"""Moving a project to a network printer: the SCP upload of the export archive
(web command 20125) to Debian's OpenSSH server and the remote import request (20126)
to php's built-in server, both in the printers' namespace of the test's own."""
import os
import pwd
import re
import shutil
import subprocess
import sys
import unittest

from gatewayfixtures import logged_in
from netlab import NetLab, unshare_refused
from tvqgateway import GATEWAY
from tvqmanager import Manager

P = "10.77.1.20"        # sshd and php
STOPPED = "10.77.1.21"  # listed, nothing listens
SILENT = "10.77.1.22"   # accepts HTTP connections and never answers
PASSWORD = "kel-fob-sintarok"  # the printers' account, the built-in default
REMOTE = "/tmp/tvq/editor/tmp/import.zip"

SSHD_CONFIG = """Port 2013
ListenAddress {address}
{keys}
PidFile none
PasswordAuthentication yes
KbdInteractiveAuthentication no
PubkeyAuthentication no
UsePAM no
PermitRootLogin no
AllowUsers www-data
AuthorizedKeysFile none
LogLevel VERBOSE
"""
SFTP = "Subsystem sftp internal-sftp\n"

IMPORT_PAGE = """<?php
$status = __DIR__ . "/status.txt";
if (file_exists($status)) {
  $code = (int)file_get_contents($status);
  if ($code == 302) header("Location: /elsewhere");
  http_response_code($code);
}
$override = __DIR__ . "/body.txt";
if (file_exists($override)) { echo file_get_contents($override); exit; }
$f = "/tmp/tvq/editor/tmp/import.zip";
if (file_exists($f)) { unlink($f); echo "OK"; } else { echo "Error:File not found!"; }
"""

SILENT_SERVER = """
import socket, sys, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind((sys.argv[1], 80)); s.listen(8); held = []
print("ready", flush=True)
while True:
    held.append(s.accept()[0])
"""


def account_files(folder):
    """Copies of /etc/passwd and /etc/shadow where www-data has /bin/sh and the password."""
    hashed = subprocess.run(["openssl", "passwd", "-6", "-stdin"], input=PASSWORD.encode(),
                            capture_output=True, check=True).stdout.decode().strip()
    passwd = os.path.join(folder, "passwd")
    shadow = os.path.join(folder, "shadow")
    with open("/etc/passwd") as f:
        lines = [re.sub(r"^(www-data:[^:]*:[^:]*:[^:]*:[^:]*:[^:]*:).*$", r"\1/bin/sh", l) for l in f.read().splitlines()]
    with open(passwd, "w") as f:
        f.write("\n".join(lines) + "\n")
    with open("/etc/shadow") as f:
        lines = [re.sub(r"^www-data:[^:]*:", "www-data:" + hashed.replace("\\", r"\\") + ":", l)
                 for l in f.read().splitlines()]
    with open(shadow, "w") as f:
        f.write("\n".join(lines) + "\n")
    os.chmod(passwd, 0o644)
    os.chmod(shadow, 0o640)
    return passwd, shadow


@unittest.skipIf(unshare_refused() is not None, f"network namespaces refused: {unshare_refused()}")
class PrinterLabCase(unittest.TestCase):
    """A data root logged in from 127.0.0.1 that lists the three printers, and the
    printers' namespace with sshd and php at P."""
    @classmethod
    def setUpClass(cls):
        cls.m = Manager()
        cls.root = cls.m.root
        logged_in(cls.root)
        with open(os.path.join(cls.root, "etc/var/PrintersNetwork.xml"), "w") as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?>\n<TVQ_PrintersNetwork>\n' + "".join(
                f'  <Printer id="{i}" name="P{i}" ip="{a}" model="TVQ-X"/>\n'
                for i, a in enumerate([P, STOPPED, SILENT])) + "</TVQ_PrintersNetwork>\n")
        cls.work = os.path.join(cls.root, "tmp/editor/tmp")
        os.makedirs(cls.work, exist_ok=True)
        cls.archive = os.path.join(cls.work, "TVQ-exportFile.exp")
        cls.marker = os.path.join(cls.work, "TVQ-exportFile.sent")
        cls.known_hosts = os.path.join(cls.root, "etc/var/PrintersKnownHosts")
        cls.lab_dir = os.path.join(cls.m.tmp, "lab")
        os.makedirs(os.path.join(cls.lab_dir, "www"))
        with open(os.path.join(cls.lab_dir, "www", "remoteImport.php"), "w") as f:
            f.write(IMPORT_PAGE)
        passwd, shadow = account_files(cls.lab_dir)
        cls.lab = NetLab(cls.lab_dir, [P, STOPPED, SILENT], [], passwd, shadow)
        try:
            subprocess.run(cls.lab.in_printers(["sh", "-c", "mkdir -p /tmp/tvq/editor/tmp && "
                                                "chown -R www-data /tmp/tvq"]), check=True)
            cls.printer_root = f"/proc/{cls.lab.pr.pid}/root"
            cls.key = os.path.join(cls.lab_dir, "hostkey")
            cls.new_key(cls.key)
            cls.sshd = None
            cls.start_sshd()
            cls.php_log = os.path.join(cls.lab_dir, "php.log")
            cls.php_out = open(cls.php_log, "wb")
            cls.php = cls.lab.start_in_printers(["php", "-S", f"{P}:80", "-t", os.path.join(cls.lab_dir, "www")],
                                                stdout=cls.php_out, stderr=subprocess.STDOUT)
            cls.wait_port(P, 80)
            silent = cls.lab.start_ready_in_printers([sys.executable, "-c", SILENT_SERVER, SILENT], "the silent server")
            silent.stdout.close()
        except Exception:
            cls.lab.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.lab.close()
        cls.php_out.close()
        cls.m.close()

    @classmethod
    def new_key(cls, path, kind="ed25519"):
        for p in (path, path + ".pub"):
            if os.path.exists(p):
                os.remove(p)
        subprocess.run(["ssh-keygen", "-q", "-t", kind, "-N", "", "-f", path], check=True)

    @classmethod
    def start_sshd(cls, keys=None, extra="", sftp=True):
        """Restarts sshd with the host keys (a path or a list; the first key by
        default), extra configuration lines and (unless `sftp` is false) SFTP."""
        if cls.sshd:
            cls.lab.stop(cls.sshd)
            cls.lab.children.remove(cls.sshd)
        if isinstance(keys, str):
            keys = [keys]
        config = os.path.join(cls.lab_dir, "sshd_config")
        with open(config, "w") as f:
            f.write(SSHD_CONFIG.format(address=P, keys="".join(f"HostKey {k}\n" for k in keys or [cls.key]))
                    + (SFTP if sftp else "") + extra)
        cls.sshd_log = open(os.path.join(cls.lab_dir, "sshd.log"), "ab")
        cls.sshd = cls.lab.start_in_printers(["/usr/sbin/sshd", "-D", "-e", "-f", config],
                                             stdout=cls.sshd_log, stderr=subprocess.STDOUT)
        cls.sshd_log.close()
        cls.wait_port(P, 2013)

    @classmethod
    def wait_port(cls, address, port):
        probe = ("import socket, sys, time\n"
                 "for _ in range(400):\n"
                 "    try:\n"
                 f"        socket.create_connection(('{address}', {port}), 1).close(); sys.exit(0)\n"
                 "    except OSError: time.sleep(0.05)\n"
                 "sys.exit(1)\n")
        subprocess.run(cls.lab.in_gateway([sys.executable, "-c", probe]), check=True)

    # ---- helpers
    def cgi(self, body):
        return self.lab.gateway_answer(GATEWAY, {"ALLUSERSPROFILE": self.m.profile, "TVQ_SYSROOT": self.m.sysroot,
                                                 "REMOTE_ADDR": "127.0.0.1"}, body)

    def remote(self):
        return self.printer_root + REMOTE

    def clear_remote(self):
        if os.path.exists(self.remote()):
            os.remove(self.remote())

    def write_archive(self, data, mode=0o644):
        with open(self.archive, "wb") as f:
            f.write(data)
        os.chmod(self.archive, mode)

    def upload(self, ip=P):
        return self.cgi(f"CMD=20125 printerIP={ip}")

    def php_requests(self):
        with open(self.php_log, "rb") as f:
            return f.read().decode(errors="replace").count("GET //remoteImport.php")

    def set_secret(self, password):
        path = os.path.join(self.root, "etc/var/GatewaySecrets.xml")
        if password is None:
            if os.path.exists(path):
                os.remove(path)
            return
        with open(path, "w") as f:
            f.write(f'<?xml version="1.0"?>\n<TVQ_GatewaySecrets><PrinterSSH Password="{password}"/>'
                    '</TVQ_GatewaySecrets>\n')


class PrinterTransferTest(PrinterLabCase):
    # ---- upload
    def test_uploads_arrive_whole_with_their_mode(self):
        sizes = [0, 1, 1023, 1024, 1025, 32769, 65536, 3000001]
        for i, size in enumerate(sizes):
            mode = 0o600 if i % 2 else 0o644
            with self.subTest(size=size, mode=oct(mode)):
                data = os.urandom(size)
                self.write_archive(data, mode)
                self.clear_remote()
                before = os.listdir(os.path.dirname(self.remote()))
                self.assertEqual(self.upload(), ({"Status": "OK"}, ""))
                with open(self.remote(), "rb") as f:
                    self.assertTrue(f.read() == data, "the uploaded archive differs")
                self.assertEqual(os.stat(self.remote()).st_mode & 0o777, mode)
                # Nothing else is left beside it.
                self.assertCountEqual(os.listdir(os.path.dirname(self.remote())), before + ["import.zip"])
                with open(self.marker) as f:
                    self.assertEqual(f.read(), P)

    def test_first_upload_pins_the_host_key(self):
        self.write_archive(b"pin")
        self.upload()
        found = subprocess.run(["ssh-keygen", "-l", "-F", f"[{P}]:2013", "-f", self.known_hosts],
                               capture_output=True, text=True).stdout
        server = subprocess.run(["ssh-keygen", "-lf", self.key + ".pub"], capture_output=True,
                                text=True, check=True).stdout.split()[1]
        self.assertIn(server, found)
        self.assertEqual(self.upload()[0], {"Status": "OK"})

    def test_changed_host_key_is_refused(self):
        self.write_archive(b"first")
        self.assertEqual(self.upload()[0], {"Status": "OK"})  # pinned
        with open(self.known_hosts, "rb") as f:
            pinned = f.read()
        other = os.path.join(self.lab_dir, "otherkey")
        self.new_key(other)
        try:
            self.start_sshd(other)
            log = self.assert_refused_as_changed(pinned)
            self.assertNotIn(b"Accepted password", log)
        finally:
            self.start_sshd()
        self.assertEqual(self.upload()[0], {"Status": "OK"})

    def last_sshd_run_log(self):
        with open(os.path.join(self.lab_dir, "sshd.log"), "rb") as f:
            return f.read().split(b"Server listening")[-1]

    def assert_refused_as_changed(self, pinned):
        """An upload to the running server is refused as a changed key: nothing reaches
        the printer, no marker, the pin as it was. The server's log of this run."""
        self.clear_remote()
        self.write_archive(b"second")
        answer, _ = self.upload()
        self.assertEqual(answer, {"Status": "Error:HostKeyChanged"})
        self.assertFalse(os.path.exists(self.remote()))
        self.assertFalse(os.path.exists(self.marker))
        with open(self.known_hosts, "rb") as f:
            self.assertEqual(f.read(), pinned)
        return self.last_sshd_run_log()

    def test_key_of_another_type_is_refused(self):
        self.write_archive(b"first")
        self.assertEqual(self.upload()[0], {"Status": "OK"})  # the ed25519 key pinned
        with open(self.known_hosts, "rb") as f:
            pinned = f.read()
        ecdsa = os.path.join(self.lab_dir, "ecdsakey")
        rsa = os.path.join(self.lab_dir, "rsakey")
        self.new_key(ecdsa, "ecdsa")
        self.new_key(rsa, "rsa")
        cases = [
            # name, the server's host keys, extra configuration
            ("ECDSA only", [ecdsa], ""),
            # Debian's libssh2 1.10 speaks no rsa-sha2: the server must offer ssh-rsa.
            ("RSA only", [rsa], "HostKeyAlgorithms +ssh-rsa\n"),
        ]
        try:
            for name, keys, extra in cases:
                with self.subTest(name):
                    self.start_sshd(keys, extra)
                    log = self.assert_refused_as_changed(pinned)
                    self.assertIn(b"Connection", log)  # the session reached the server
                    self.assertNotIn(b"password", log)
            # A server holding the pinned key among others shows the pinned one.
            self.start_sshd([ecdsa, self.key])
            self.clear_remote()
            self.write_archive(b"third")
            self.assertEqual(self.upload(), ({"Status": "OK"}, ""))
            with open(self.remote(), "rb") as f:
                self.assertEqual(f.read(), b"third")
            with open(self.known_hosts, "rb") as f:
                self.assertEqual(f.read(), pinned)
        finally:
            self.start_sshd()

    def test_failed_uploads(self):
        cases = [
            # name, configured password, archive present, answer, standard error
            ("wrong configured password", "not-the-password", True, {"Status": "Error"},
             "Authentication by password failed.\n"),
            ("no archive", None, False, {"Status": "Error"}, f"Can't open local file {self.archive}\n"),
        ]
        for name, password, archive, answer, err in cases:
            with self.subTest(name):
                self.write_archive(b"old")
                self.assertEqual(self.upload()[0], {"Status": "OK"})  # a marker from before
                self.clear_remote()
                self.set_secret(password)
                if not archive:
                    os.remove(self.archive)
                try:
                    self.assertEqual(self.upload(), (answer, err))
                finally:
                    self.set_secret(None)
                self.assertFalse(os.path.exists(self.remote()))
                self.assertFalse(os.path.exists(self.marker))

    def test_printer_sides(self):
        """Without SFTP the upload is renamed by a command; a printer that stops taking
        the copy ends the upload with Error (and frees every part of the session: the
        sanitizer build's leak check runs at the gateway's end), leaving no import.zip;
        a part that can't be renamed is removed."""
        stalled = "The printer took nothing for 10 s.\n"
        cases = [
            # name, sshd with SFTP, extra configuration, archive bytes, import.zip a folder,
            # answer, standard error
            ("no SFTP", False, "", 100000, False, {"Status": "OK"}, ""),
            ("the copy never starts", True, "ForceCommand exec sleep 20\n", 1000, False, {"Status": "Error"},
             stalled),
            # Two acknowledgements for the copy, then nothing is read: the window fills.
            ("data never taken", True, "ForceCommand printf '\\0\\0'; exec sleep 20\n", 4000000, False,
             {"Status": "Error"}, stalled),
            ("import.zip a folder", True, "", 1000, True, {"Status": "Error"},
             f"The upload could not be renamed to {REMOTE}.\n"),
        ]
        folder = os.path.dirname(self.remote())
        try:
            for name, sftp, extra, size, blocked, answer, err in cases:
                with self.subTest(name):
                    self.start_sshd(extra=extra, sftp=sftp)
                    data = os.urandom(size)
                    self.write_archive(data)
                    self.clear_remote()
                    if blocked:
                        os.mkdir(self.remote())
                    before = os.listdir(folder)
                    try:
                        got, got_err = self.upload()
                    finally:
                        if blocked:
                            os.rmdir(self.remote())
                    self.assertEqual(got, answer)
                    self.assertIn(err, got_err)
                    if answer["Status"] == "OK":
                        with open(self.remote(), "rb") as f:
                            self.assertTrue(f.read() == data, "the uploaded archive differs")
                    else:
                        self.assertFalse(os.path.exists(self.remote()))
                        self.assertFalse(os.path.exists(self.marker))
                    if blocked:
                        self.assertCountEqual(os.listdir(folder), [n for n in before if n != "import.zip"])
        finally:
            self.start_sshd()

    def test_import_zip_not_a_plain_file(self):
        """import.zip is replaced in one step or not at all, with or without SFTP: a
        folder, a link to a folder or an unwritable folder there refuses the upload
        (Error, no marker, nothing beside or inside the folder, nothing through the
        link); an earlier import.zip is replaced whole, or stays whole when the
        printer refuses the rename."""
        web = pwd.getpwnam("www-data")
        folder = os.path.dirname(self.remote())
        elsewhere = self.printer_root + "/tmp/elsewhere"  # "/tmp/elsewhere" on the printer
        renamed = f"The upload could not be renamed to {REMOTE}.\n"
        folder_stat = os.stat(folder)

        def folder_at(path, owner=True, mode=0o755):
            os.mkdir(path)
            if owner:
                os.chown(path, web.pw_uid, web.pw_gid)
            os.chmod(path, mode)

        def earlier(owner=True):
            with open(self.remote(), "wb") as f:
                f.write(b"earlier")
            if owner:
                os.chown(self.remote(), web.pw_uid, web.pw_gid)

        def earlier_kept():
            # A sticky folder of root's: www-data can't replace root's file in it.
            os.chown(folder, 0, 0)
            os.chmod(folder, 0o1777)
            earlier(owner=False)

        cases = [
            # name, what is at import.zip, answer OK
            ("a folder", lambda: folder_at(self.remote()), False),
            ("a folder of root's", lambda: folder_at(self.remote(), owner=False), False),
            ("an unwritable folder", lambda: folder_at(self.remote(), mode=0o555), False),
            ("a link to a folder", lambda: (folder_at(elsewhere), os.symlink("/tmp/elsewhere", self.remote())), False),
            ("an earlier import.zip", earlier, True),
            ("an earlier import.zip the printer keeps", earlier_kept, False),
        ]
        sides = [("SFTP", SFTP), ("no SFTP", ""),
                 # A rename that does not replace: the target is never removed first.
                 ("SFTP without its plain rename", "Subsystem sftp internal-sftp -P rename\n"),
                 # No SFTP rename at all: the printer's mv replaces.
                 ("SFTP without renames", "Subsystem sftp internal-sftp -P rename,posix-rename\n")]
        try:
            for side, config in sides:
                self.start_sshd(extra=config, sftp=False)
                for name, make, ok in cases:
                    with self.subTest(side=side, at=name):
                        data = os.urandom(5000)
                        self.write_archive(data)
                        self.clear_remote()
                        make()
                        before = sorted(os.listdir(folder))
                        try:
                            got, err = self.upload()
                            if ok:
                                self.assertEqual((got, err), ({"Status": "OK"}, ""))
                                with open(self.remote(), "rb") as f:
                                    self.assertTrue(f.read() == data, "the uploaded archive differs")
                                self.assertTrue(os.path.exists(self.marker))
                            else:
                                self.assertEqual(got, {"Status": "Error"})
                                self.assertIn(renamed, err)
                                self.assertFalse(os.path.exists(self.marker))
                            # Nothing left beside import.zip, nothing inside, nothing through the link.
                            self.assertEqual(sorted(os.listdir(folder)), before)
                            if os.path.isdir(self.remote()):
                                self.assertEqual(os.listdir(self.remote()), [])
                            if os.path.isdir(elsewhere):
                                self.assertEqual(os.listdir(elsewhere), [])
                            if os.path.isfile(self.remote()) and not ok:
                                with open(self.remote(), "rb") as f:
                                    self.assertEqual(f.read(), b"earlier")
                        finally:
                            os.chown(folder, folder_stat.st_uid, folder_stat.st_gid)
                            os.chmod(folder, folder_stat.st_mode & 0o7777)
                            if os.path.islink(self.remote()) or os.path.isfile(self.remote()):
                                os.remove(self.remote())
                            elif os.path.isdir(self.remote()):
                                shutil.rmtree(self.remote())
                            if os.path.isdir(elsewhere):
                                shutil.rmtree(elsewhere)
        finally:
            self.start_sshd()

    def test_address_must_be_listed(self):
        for ip in ["", "10.77.1.99", "10.77.1", "printer", f"{P}%00x"]:
            for cmd in (20125, 20126):
                with self.subTest(ip=ip, cmd=cmd):
                    self.assertEqual(self.cgi(f"CMD={cmd} printerIP={ip}")[0],
                                     {"Status": "Error:PrinterNotListed"})

    # ---- import
    def test_import_after_an_upload(self):
        self.write_archive(b"project")
        self.clear_remote()
        self.assertEqual(self.upload()[0], {"Status": "OK"})
        before = self.php_requests()
        self.assertEqual(self.cgi(f"CMD=20126 printerIP={P}"), ({"Status": "OK"}, ""))
        self.assertEqual(self.php_requests(), before + 1)
        self.assertFalse(os.path.exists(self.remote()))
        self.assertFalse(os.path.exists(self.marker))
        # The marker went with the request: no second import of the same archive.
        answer, err = self.cgi(f"CMD=20126 printerIP={P}")
        self.assertEqual(answer, {})
        self.assertEqual(self.php_requests(), before + 1)

    def test_no_import_after_a_failed_upload(self):
        self.write_archive(b"project")
        self.assertEqual(self.upload()[0], {"Status": "OK"})
        os.remove(self.archive)
        self.assertEqual(self.upload()[0], {"Status": "Error"})
        before = self.php_requests()
        self.assertEqual(self.cgi(f"CMD=20126 printerIP={P}")[0], {})
        self.assertEqual(self.php_requests(), before)

    def test_import_answers(self):
        body = os.path.join(self.lab_dir, "www", "body.txt")
        status = os.path.join(self.lab_dir, "www", "status.txt")
        cases = [
            # name, printer, body of the import page (None: its own), its HTTP status, answer,
            # standard error
            ("OK", P, "OK", 200, {"Status": "OK"}, ""),
            ("OK with status 500", P, "OK", 500, {"Status": "Error"}, f"The import page of {P} answered HTTP 500.\n"),
            ("OK with status 302", P, "OK", 302, {"Status": "Error"}, f"The import page of {P} answered HTTP 302.\n"),
            ("file not found", P, "Error:File not found!", 200, {"Status": "Error:File not found!"}, ""),
            ("another body", P, "Maybe", 200, {}, ""),
            ("a body over the limit", P, "OK" * 3000, 200, {}, "curl_easy_perform() failed"),
            ("stopped server", STOPPED, None, None, {}, "curl_easy_perform() failed: Couldn't connect to server\n"),
            ("silent server", SILENT, None, None, {}, "curl_easy_perform() failed: Timeout was reached\n"),
        ]
        for name, ip, text, code, answer, err in cases:
            with self.subTest(name):
                if text is not None:
                    with open(body, "w") as f:
                        f.write(text)
                if code is not None:
                    with open(status, "w") as f:
                        f.write(str(code))
                try:
                    with open(self.marker, "w") as f:
                        f.write(ip)  # as a whole upload to that printer leaves it
                    got, got_err = self.cgi(f"CMD=20126 printerIP={ip}")
                finally:
                    for path in (body, status):
                        if os.path.exists(path):
                            os.remove(path)
                self.assertEqual(got, answer)
                if err:
                    self.assertIn(err, got_err)
                else:
                    self.assertEqual(got_err, "")
                self.assertFalse(os.path.exists(self.marker))


if __name__ == "__main__":
    unittest.main()

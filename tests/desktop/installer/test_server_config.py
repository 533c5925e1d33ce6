#!/usr/bin/python3
"""The HTTP server configuration the Installer writes: byte for byte against
a file built here from the tables of appended lines; then the same appended
lines under a Linux head run by Debian's apache2 on a temporary tree: the
configuration passes "apache2 -t", and curl fetches a file through each of
the five folder aliases and the document root, and runs a CGI program."""
import os
import shutil
import socket
import stat
import subprocess
import tempfile
import time
import unittest

SOURCE = os.environ["TVQ_SOURCE_DIR"]
TOOL = os.path.join(os.environ["TVQ_BIN_DIR"], "installertool")
TEMPLATE = os.path.join(SOURCE, "desktop", "installer", "payload", "httpd_template.conf")
ALIASES = [("/editor_tmp", "/TVQ/Editor/tmp/editor"), ("/projects", "/TVQ/Editor/projects"),
           ("/loginImages", "/TVQ/Editor/loginImages"), ("/barcodesPreview", "/TVQ/Editor/help/Barcodes-Preview"),
           ("/fonts", "/TVQ/Editor/fonts")]


def expected_lines(d, a, port):
    q = lambda s: '"' + s + '"'  # noqa: E731
    lines = [
        "Listen %d" % port, "ServerRoot " + q(d + "/TVQ-Editor/server/"), "DocumentRoot " + q(d + "/TVQ-Editor/www"),
        "ErrorLog " + q(a + "/TVQ/Editor/tmp/error.log"),
        "CustomLog " + q(a + "/TVQ/Editor/tmp/access.log") + " common",
        "PidFile " + q(a + "/TVQ/Editor/tmp/httpd.pid"), "<Directory " + q(d + "/TVQ-Editor/www") + ">",
        "Options Indexes FollowSymLinks", "AllowOverride None", "Order allow,deny", "Allow from all", "</Directory>",
        "ScriptAlias /cgi-bin/ " + q(d + "/TVQ-Editor/server/cgi-bin/"),
        "<Directory " + q(d + "/TVQ-Editor/server/cgi-bin/") + ">", "AllowOverride None", "Options None",
        "Order allow,deny", "Allow from all", "LimitRequestBody 1048576", "</Directory>",
    ]
    for alias, folder in ALIASES:
        lines += ["Alias %s %s" % (alias, q(a + folder)), "<Directory " + q(a + folder) + ">", "AllowOverride None",
                  "Options Indexes FollowSymLinks MultiViews ExecCGI", "Order allow,deny", "Allow from all",
                  "</Directory>"]
    return lines


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class ServerConfig(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tvq_httpd_")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def write_conf(self, template, d, a, port):
        out = os.path.join(self.tmp, "httpd.conf")
        subprocess.run([TOOL, "conf", template, d, a, str(port), out], check=True, timeout=30)
        with open(out, "rb") as f:
            return f.read()

    def test_byte_for_byte(self):
        d, a = "C:\\Program Files\\TVQ Printers\\", "C:\\ProgramData"
        got = self.write_conf(TEMPLATE, d, a, 80)
        with open(TEMPLATE, "rb") as f:
            template = f.read()
        self.assertTrue(template.endswith(b"</IfModule>"))
        lines = expected_lines(d, a, 80)
        self.assertEqual(len(lines), 55)
        self.assertEqual(got, template + b"".join(b"\r\n" + line.encode("ascii") for line in lines))
        self.assertIn(b"</IfModule>\r\nListen 80\r\n", got)
        self.assertTrue(got.endswith(b"\r\n</Directory>"))
        self.assertIn(b'\r\nServerRoot "C:\\Program Files\\TVQ Printers\\/TVQ-Editor/server/"\r\n', got)
        self.assertIn(b'\r\nAlias /fonts "C:\\ProgramData/TVQ/Editor/fonts"\r\n', got)

    def test_apache_serves_the_aliases_and_cgi(self):
        # Folder names in UTF-8, as the Installer writes them.
        d = os.path.join(self.tmp, "dest Prüfung Папка 表") + "/"
        a = os.path.join(self.tmp, "all")
        files = {d + "TVQ-Editor/www/index.html": "document root\n"}
        for i, (alias, folder) in enumerate(ALIASES):
            files[a + folder + "/f%d.txt" % i] = "alias %s\n" % alias
        for path, text in files.items():
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        cgi = d + "TVQ-Editor/server/cgi-bin/test"
        os.makedirs(os.path.dirname(cgi))
        with open(cgi, "w") as f:
            f.write("#!/usr/bin/python3\nimport os, sys\n"
                    "sys.stdin.buffer.read(int(os.environ.get('CONTENT_LENGTH') or 0))\n"
                    "print('Content-Type: text/plain')\nprint()\n"
                    "print('cgi ' + os.environ.get('ALLUSERSPROFILE', '-'))\n")
        os.makedirs(a + "/TVQ/Editor/tmp", exist_ok=True)
        os.makedirs(d + "TVQ-Editor/server/logs", exist_ok=True)
        for root, dirs, names in os.walk(self.tmp):
            os.chmod(root, 0o755)
            for n in names:
                os.chmod(os.path.join(root, n), 0o755)
        os.chmod(a + "/TVQ/Editor/tmp", 0o777)
        port = free_port()
        mods = "/usr/lib/apache2/modules/"
        head = os.path.join(self.tmp, "linux_head.conf")
        with open(head, "w") as f:
            for m in ("mpm_event", "authz_core", "access_compat", "alias", "cgid", "mime", "dir", "authn_core", "env"):
                f.write("LoadModule %s_module %smod_%s.so\n" % (m, mods, m))
            f.write("ServerName localhost\nTypesConfig /etc/mime.types\nDefaultRuntimeDir %s\n"
                    "ScriptSock %s\nPassEnv TEMP\nPassEnv ALLUSERSPROFILE\nDirectoryIndex index.html\n"
                    % (a + "/TVQ/Editor/tmp", a + "/TVQ/Editor/tmp/cgisock"))
            f.write("User daemon\nGroup daemon")
        conf = self.write_conf(head, d, a, port).replace(b"Listen %d" % port, b"Listen 127.0.0.1:%d" % port)
        conf_path = os.path.join(self.tmp, "httpd.conf")
        with open(conf_path, "wb") as f:
            f.write(conf.replace(b"\r\n", b"\n"))
        env = dict(os.environ, TEMP=self.tmp, ALLUSERSPROFILE=a)
        check = subprocess.run(["apache2", "-t", "-f", conf_path], env=env, capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stderr)
        server = subprocess.Popen(["apache2", "-f", conf_path, "-D", "FOREGROUND"], env=env,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            deadline = time.time() + 20
            while time.time() < deadline:
                try:
                    socket.create_connection(("127.0.0.1", port), timeout=1).close()
                    break
                except OSError:
                    time.sleep(0.2)
            base = "http://127.0.0.1:%d" % port
            fetch = lambda path: subprocess.run(["curl", "-sf", base + path], capture_output=True,  # noqa: E731
                                                text=True, timeout=30)
            self.assertEqual(fetch("/index.html").stdout, "document root\n")
            for i, (alias, _) in enumerate(ALIASES):
                r = fetch("%s/f%d.txt" % (alias, i))
                self.assertEqual(r.stdout, "alias %s\n" % alias, alias)
            self.assertEqual(fetch("/cgi-bin/test").stdout, "cgi %s\n" % a)
            # A body over the limit is answered 413 by the server; one at the limit reaches the program.
            big = os.path.join(self.tmp, "body")
            for size, code in ((1048577, "413"), (1048576, "200")):
                with open(big, "wb") as f:
                    f.write(b"x" * size)
                r = subprocess.run(["curl", "-s", "-o", os.devnull, "-w", "%{http_code}", "--data-binary",
                                    "@" + big, base + "/cgi-bin/test"], capture_output=True, text=True, timeout=30)
                self.assertEqual(r.stdout, code, size)
        finally:
            server.terminate()
            try:
                server.wait(timeout=20)
            except subprocess.TimeoutExpired:
                server.kill()
                server.wait()
            server.stderr.close()


if __name__ == "__main__":
    unittest.main()

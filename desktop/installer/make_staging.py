#!/usr/bin/python3
"""Fills a staging folder with stand-ins for what the Installer carries but
this build cannot make (the HTTP server with PHP, the Windows builds of the
manager, the gateway and the batch generator, the message library, zint,
the web UI, the uninstaller): copies of a stub program that records its
start, and placeholder files.

  make_staging.py STUB_EXE DEST
"""
import os
import shutil
import sys

PROGRAMS = [
    "server/bin/httpd.exe",
    "server/cgi-bin/tvq-www-manager",
    "server/cgi-bin/batchgen",
    "bin/tvq-editor_manager.exe",
    "bin/zint.exe",
    "Uninstall.exe",
]
FILES = {
    "server/conf/mime.types": "text/html\thtml htm\r\n",
    "server/php/php5apache2_2.dll": "placeholder\r\n",
    "server/modules/mod_alias.so": "placeholder\r\n",
    "www/index.html": "<html><body>TVQ Editor</body></html>\r\n",
    "www/js/editor.js": "// placeholder\r\n",
    "bin/Notix.dll": "placeholder\r\n",
}


def main(stub, dest):
    for name in PROGRAMS:
        path = os.path.join(dest, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        shutil.copyfile(stub, path)
    for name, text in FILES.items():
        path = os.path.join(dest, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="ascii", newline="") as f:
            f.write(text)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])

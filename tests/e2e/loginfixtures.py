"""Users of levels 3, 5 and 7 (and one without a group), their password hashes as
md5sum computes them, and direct CGI runs of the gateway as a given caller."""
import hashlib
import json
import os
import subprocess

from gatewayfixtures import lock_path, put
from tvqgateway import HEADER, cgi

PASSWORD = "secret"


def md5sum(text):
    """The hash as the shell computes it: printf '%s' text | md5sum."""
    out = subprocess.run(["md5sum"], input=text.encode(), capture_output=True, check=True).stdout
    return out.split()[0].decode()


def hashed(group, password=PASSWORD):
    return md5sum(f"{group}_{password}")


def level_users(root):
    """Users u3, u5, u7 (groups of priority 3, 5, 7) and u1000 (no group), all with PASSWORD."""
    users = "".join(
        f'  <User id="{n}" login="u{n}" image="nobody.png" passwd="{hashed(f"g{n}")}"><Group id="g{n}"/></User>\n'
        for n in (3, 5, 7))
    users += f'  <User id="1000" login="u1000" image="nobody.png" passwd="{hashed("")}"/>\n'
    groups = "".join(f'  <Group id="g{n}" image="nobody.png" name="Level {n}" priority="{n}"/>\n' for n in (3, 5, 7))
    put(os.path.join(root, "etc/var/Users.xml"),
        f'<?xml version="1.0" encoding="UTF-8"?>\n<TVQ_EditorUsers>\n{users}</TVQ_EditorUsers>\n')
    put(os.path.join(root, "etc/static/Groups.xml"),
        f'<?xml version="1.0" encoding="UTF-8"?>\n<TVQ_EditorGroups>\n{groups}</TVQ_EditorGroups>\n')


def read_lock(root):
    try:
        with open(lock_path(root), "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def pairs(stdout):
    """The answer's members in order as (name, value) lists (names may repeat)."""
    assert stdout.startswith(HEADER), stdout[:80]
    return json.loads(stdout[len(HEADER):], object_pairs_hook=lambda p: [list(m) for m in p])


def run_as(manager, body, address="127.0.0.1"):
    """Runs the gateway directly for a caller at `address` (None: no REMOTE_ADDR); the
    answer as pairs."""
    env = {"ALLUSERSPROFILE": manager.profile, "TVQ_SYSROOT": manager.sysroot}
    if address is not None:
        env["REMOTE_ADDR"] = address
    rc, out, err = cgi(body, env=env)
    assert rc == 0 and b"Sanitizer" not in err and b"runtime error" not in err, err.decode("utf-8", "replace")
    return pairs(out)

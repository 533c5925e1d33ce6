"""Users, groups and login locks of a data root, and the web command classes as the
login model gives them (an independent list, not read from the program)."""
import os

USERS = """<?xml version="1.0" encoding="UTF-8"?>
<TVQ_EditorUsers>
  <User id="1" login="anna" image="nobody.png" passwd=""><Group id="g5"/></User>
  <User id="2" login="bob" image="nobody.png" passwd=""/>
</TVQ_EditorUsers>
"""
GROUPS = """<?xml version="1.0" encoding="UTF-8"?>
<TVQ_EditorGroups>
  <Group id="g5" image="nobody.png" name="Staff" priority="5"/>
</TVQ_EditorGroups>
"""

# Logging in and out and the login check, and the commands that only read: open.
LOGIN = {20450, 20451, 20460}
READS = {10010, 20005, 20010, 20014, 20015, 20020, 20051, 20060, 20080, 20100, 20110, 20114,
         20115, 20123, 20124, 20130, 20140, 20141, 20215, 20408}
CHANGES = {1000, 1001, 1010, 1020, 1030, 1050, 1100, 1200, 1210, 1300, 1400, 1420, 1440, 1460,
           1480, 1500, 1505, 1900, 1910, 2000, 3000, 3010, 3100, 3101, 5000, 10000, 10002, 10050,
           10051, 11010, 11020, 13100, 20000, 20006, 20011, 20016, 20021, 20030, 20050, 20081,
           20085, 20090, 20103, 20104, 20105, 20111, 20112, 20113, 20116, 20117, 20118, 20119,
           20120, 20125, 20126, 20142, 20145, 20200, 20210, 20220, 20300, 20350, 20400, 20401,
           20402, 20403, 20404, 20405, 20406, 20409, 20500, 20501, 21000, 21001, 21002, 21003,
           21004, 21010, 21011, 21012, 30000, 30001, 30030}
ALL = LOGIN | READS | CHANGES
assert len(ALL) == 106 and len(CHANGES) == 83

NOT_LOGGED_IN = {"Status": "Error:NotLoggedIn"}


def read_text(path):
    """The file's text; None when it is not there."""
    try:
        with open(path) as f:
            return f.read()
    except FileNotFoundError:
        return None


def put(path, text):
    """Writes the file; None removes it."""
    if text is None:
        if os.path.exists(path):
            os.remove(path)
        return
    with open(path, "w") as f:
        f.write(text)


def write_users(root, users=USERS, groups=GROUPS):
    put(os.path.join(root, "etc/var/Users.xml"), users)
    put(os.path.join(root, "etc/static/Groups.xml"), groups)


def lock_path(root):
    return os.path.join(root, "tmp", "tvq_editor.lock")


def set_lock(root, text):
    """Writes the login lock ("address\\nlogin\\nlevel"); None removes it."""
    put(lock_path(root), text)


def opened_marker(root):
    """What the opened-project marker, from which the page reopens a project after a
    reload, names; None without one."""
    return read_text(os.path.join(root, "tmp", "editor", "tvq_editor-www_openedProject"))


def logged_in(root, lock="127.0.0.1\nanna\n5"):
    """The test users and groups, and the lock held by anna (level 5) from 127.0.0.1."""
    write_users(root)
    set_lock(root, lock)

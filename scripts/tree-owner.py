#!/usr/bin/env python3
"""Changes owners and modes in a tree that another account can write, run as root.
Each entry is opened without following links and changed through its descriptor, so
an entry swapped for a link meanwhile changes nothing outside the tree.

  tree-owner.py share DIR GROUP      DIR and everything in it shared with GROUP:
                                     folders 2770, files group-readable and -writable
  tree-owner.py hand DIR USER GROUP  what root owns in DIR (DIR too) becomes USER's,
                                     group GROUP, nothing for others (what root put
                                     back there, such as a kept etc/var/)
"""
import errno
import grp
import os
import pwd
import stat
import sys


def walk(dir_fd, change):
    for name in os.listdir(dir_fd):
        try:
            st = os.lstat(name, dir_fd=dir_fd)
            if stat.S_ISDIR(st.st_mode):
                fd = os.open(name, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC, dir_fd=dir_fd)
                try:
                    change(fd, True)
                    walk(fd, change)
                finally:
                    os.close(fd)
            elif stat.S_ISREG(st.st_mode):
                fd = os.open(name, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC, dir_fd=dir_fd)
                try:
                    if stat.S_ISREG(os.fstat(fd).st_mode):
                        change(fd, False)
                finally:
                    os.close(fd)
        except OSError as e:
            if e.errno not in (errno.ENOENT, errno.ELOOP, errno.ENOTDIR):  # gone or swapped meanwhile
                raise


def sharer(gid):
    def share(fd, is_dir):
        st = os.fstat(fd)
        os.fchown(fd, -1, gid)
        if is_dir:
            os.fchmod(fd, 0o2770)
        else:
            os.fchmod(fd, (stat.S_IMODE(st.st_mode) | 0o660) & ~0o7007)
    return share


def hander(uid, gid):
    def hand(fd, is_dir):
        st = os.fstat(fd)
        # A file with another name elsewhere (a hard link) is not root's to give away.
        if st.st_uid != 0 or (not is_dir and st.st_nlink > 1):
            return
        os.fchown(fd, uid, gid)
        mode = stat.S_IMODE(st.st_mode) & ~0o7007
        os.fchmod(fd, mode | 0o2770 if is_dir else mode | 0o600)
    return hand


def main(args):
    if len(args) == 3 and args[0] == "share":
        change = sharer(grp.getgrnam(args[2]).gr_gid)
    elif len(args) == 4 and args[0] == "hand":
        change = hander(pwd.getpwnam(args[2]).pw_uid, grp.getgrnam(args[3]).gr_gid)
    else:
        sys.stderr.write(__doc__)
        return 2
    top = os.open(args[1], os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC)
    try:
        change(top, True)
        walk(top, change)
    finally:
        os.close(top)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

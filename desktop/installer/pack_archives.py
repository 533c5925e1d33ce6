#!/usr/bin/python3
"""Packs the Installer's four archives with zipfile, under their roots:
"server/" and "www/" from the staging folder, the language files at the
top level, and "TVQ/Editor/" from the repository's data folder with the
staged "bin/" and every folder of the data root. A folder's entry comes
before its content; names are sorted, dates fixed.

  pack_archives.py STAGING DATA LANGS OUT
"""
import os
import sys
import zipfile

DATA_ROOT_FOLDERS = ["bin", "etc", "fonts", "help", "language", "log", "loginImages", "projects",
                     "ProjectTemplates", "UserPlacesDisk"]
LANG_FILES = ["LngInstal.txt", "Lang.txt", "LangCH.txt", "LangDE.txt", "LangPL.txt", "LangRU.txt"]
DATE = (2020, 1, 1, 0, 0, 0)


def tree(folder, root):
    """(entry name, file path or None) of a folder's content under root."""
    out = []
    for dirpath, dirnames, filenames in os.walk(folder):
        dirnames.sort()
        rel = os.path.relpath(dirpath, folder)
        prefix = root if rel == "." else root + rel.replace(os.sep, "/") + "/"
        if rel != ".":
            out.append((prefix, None))
        for f in sorted(filenames):
            out.append((prefix + f, os.path.join(dirpath, f)))
    return out


def write(path, entries):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, source in entries:
            info = zipfile.ZipInfo(name, DATE)
            if source is None:
                info.external_attr = 0o40755 << 16
                z.writestr(info, b"")
            else:
                info.compress_type = zipfile.ZIP_DEFLATED
                info.external_attr = 0o644 << 16
                with open(source, "rb") as f:
                    z.writestr(info, f.read())


def main(staging, data, langs, out):
    os.makedirs(out, exist_ok=True)
    write(os.path.join(out, "ServerStructure.zip"),
          [("server/", None)] + tree(os.path.join(staging, "server"), "server/"))
    write(os.path.join(out, "WWWStructure.zip"), [("www/", None)] + tree(os.path.join(staging, "www"), "www/"))
    write(os.path.join(out, "Langs.zip"), [(n, os.path.join(langs, n)) for n in LANG_FILES])
    home = {}
    for folder in DATA_ROOT_FOLDERS:
        home["TVQ/Editor/" + folder + "/"] = None
    for name, source in tree(data, "TVQ/Editor/") + tree(os.path.join(staging, "bin"), "TVQ/Editor/bin/"):
        home[name] = source
    entries = [("TVQ/", None), ("TVQ/Editor/", None)] + sorted(home.items())
    write(os.path.join(out, "HomeStructure.zip"), entries)


if __name__ == "__main__":
    main(*sys.argv[1:5])

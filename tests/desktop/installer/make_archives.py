#!/usr/bin/python3
"""Writes test ZIP archives with Python's zipfile into a folder: good ones
(stored, deflated, streamed with data descriptors, empty files, folders,
UTF-8 names) and damaged ones, each with the entries expected to fail."""
import io
import os
import sys
import zipfile

PAYLOAD = {
    "root.txt": b"plain text\r\n",
    "server/bin/httpd.exe": bytes(range(256)) * 40,
    "server/conf/": None,
    "server/empty.dat": b"",
    "www/\u00fcbersicht/\u4e2d\u6587.html": "<p>\u00e9t\u00e9</p>".encode("utf-8"),
    "TVQ/Editor/bin/": None,
}


def write_all(z, method):
    for name, data in PAYLOAD.items():
        info = zipfile.ZipInfo(name)
        if data is None:
            info.external_attr = 0o40755 << 16
            z.writestr(info, b"")
        else:
            info.compress_type = method
            z.writestr(info, data)


def streamed():
    """An archive written to an unseekable stream: every entry has a data descriptor."""
    class Unseekable(io.RawIOBase):
        def __init__(self):
            self.buf = bytearray()

        def writable(self):
            return True

        def write(self, b):
            self.buf += b
            return len(b)

    sink = Unseekable()
    with zipfile.ZipFile(sink, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in PAYLOAD.items():
            if data is None:
                continue
            with z.open(name, "w") as f:
                f.write(data)
    return bytes(sink.buf)


def archive(method):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        write_all(z, method)
    return buf.getvalue()


def patch_entry(data, name, fn):
    """Applies fn(bytearray, local_header_offset, central_offset) to the entry."""
    b = bytearray(data)
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        info = z.getinfo(name)
    central = b.find(b"PK\x01\x02" + bytes(42) [:0], 0)
    pos = b.rfind(b"PK\x05\x06")
    dir_offset = int.from_bytes(b[pos + 16:pos + 20], "little")
    p = dir_offset
    while True:
        n = int.from_bytes(b[p + 28:p + 30], "little")
        if b[p + 46:p + 46 + n].decode("utf-8") == name:
            central = p
            break
        p += 46 + n + int.from_bytes(b[p + 30:p + 32], "little") + int.from_bytes(b[p + 32:p + 34], "little")
    fn(b, info.header_offset, central)
    return bytes(b)


def main(folder):
    os.makedirs(folder, exist_ok=True)
    out = {
        "stored.zip": archive(zipfile.ZIP_STORED),
        "deflated.zip": archive(zipfile.ZIP_DEFLATED),
        "streamed.zip": streamed(),
    }
    good = out["stored.zip"]

    def bad_crc(b, local, central):
        name_len = int.from_bytes(b[local + 26:local + 28], "little")
        extra_len = int.from_bytes(b[local + 28:local + 30], "little")
        b[local + 30 + name_len + extra_len] ^= 0xFF

    def unknown_method(b, local, central):
        b[local + 8:local + 10] = (99).to_bytes(2, "little")
        b[central + 10:central + 12] = (99).to_bytes(2, "little")

    out["badcrc.zip"] = patch_entry(good, "root.txt", bad_crc)
    out["method.zip"] = patch_entry(good, "root.txt", unknown_method)
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        z.writestr("ok.txt", b"fine")
        z.writestr("../escape.txt", b"outside")
        z.writestr("a/../../escape2.txt", b"outside")
        z.writestr("after.txt", b"still fine")
    out["dotdot.zip"] = buf.getvalue()
    # Truncated: the central directory survives, the last entry's data does not.
    deflated = out["deflated.zip"]
    with zipfile.ZipFile(io.BytesIO(deflated)) as z:
        last = z.infolist()[-2]  # the last file entry (the last entry is a folder)
    cut = bytearray(deflated)
    start = last.header_offset + 30 + len(last.filename.encode("utf-8"))
    cut[start:start + last.compress_size] = b""
    # Move the directory's offsets to match the removed bytes.
    pos = cut.rfind(b"PK\x05\x06")
    dir_offset = int.from_bytes(cut[pos + 16:pos + 20], "little") - last.compress_size
    cut[pos + 16:pos + 20] = dir_offset.to_bytes(4, "little")
    out["truncated.zip"] = bytes(cut)
    for name, data in out.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main(sys.argv[1])

#!/usr/bin/env python3
"""Sends one request to the manager's editor socket and prints the answer.

Usage: tvq-send.py [--socket PATH] CMD [KEY=VALUE ...]
  CMD         the command number (for example 1100)
  KEY=VALUE   further request lines, in order
The socket defaults to $ALLUSERSPROFILE/TVQ/Editor/tmp/editor/socket_editor.
"""
import argparse
import os
import socket
import sys


def main():
    ap = argparse.ArgumentParser(description="Send one request to tvq-editor_manager.")
    ap.add_argument("--socket", help="path of socket_editor")
    ap.add_argument("--timeout", type=float, default=10.0, help="seconds to wait for the answer")
    ap.add_argument("cmd", help="command number")
    ap.add_argument("lines", nargs="*", help="KEY=VALUE lines")
    args = ap.parse_args()

    path = args.socket
    if not path:
        profile = os.environ.get("ALLUSERSPROFILE")
        if not profile:
            sys.exit("ALLUSERSPROFILE is not set; give --socket")
        path = os.path.join(profile, "TVQ", "Editor", "tmp", "editor", "socket_editor")
    for line in args.lines:
        if "=" not in line or "\n" in line:
            sys.exit(f"not a KEY=VALUE line: {line!r}")

    request = "".join(f"{l}\n" for l in [f"CMD={args.cmd}"] + args.lines) + "__END__\n"
    data = request.encode("utf-8")
    if len(data) >= 1024:
        sys.exit("request too long (the manager takes at most 1023 bytes)")

    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.settimeout(args.timeout)
        s.connect(path)
        s.sendall(data)
        answer = b""
        while not answer.endswith(b"__END__\n"):
            chunk = s.recv(4096)
            if not chunk:
                break
            answer += chunk
    sys.stdout.write(answer.decode("utf-8", "replace"))
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Sends one request to the manager's editor socket and prints the answer.

Usage: tvq-send.py [--socket PATH] [--timeout S] CMD [KEY=VALUE ...]
  CMD         the command number (for example 1100)
  KEY=VALUE   further request lines, in order
The socket defaults to $ALLUSERSPROFILE/TVQ/Editor/tmp/editor/socket_editor.
Exit status: 0 with the answer printed; 1 when none came (the reason on one line of
standard error); 2 for a wrong command line.
"""
import argparse
import os
import socket
import sys


def fail(text, status=1):
    """Ends with one line on standard error."""
    print(f"tvq-send.py: {text}", file=sys.stderr)
    sys.exit(status)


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
            fail("ALLUSERSPROFILE is not set; give --socket", 2)
        path = os.path.join(profile, "TVQ", "Editor", "tmp", "editor", "socket_editor")
    for line in args.lines:
        if "=" not in line or "\n" in line:
            fail(f"not a KEY=VALUE line: {line!r}", 2)

    request = "".join(f"{l}\n" for l in [f"CMD={args.cmd}"] + args.lines) + "__END__\n"
    data = request.encode("utf-8")
    if len(data) >= 1024:
        fail("request too long (the manager takes at most 1023 bytes)", 2)

    answer = b""
    try:
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(args.timeout)
            s.connect(path)
            s.sendall(data)
            while not answer.endswith(b"__END__\n"):
                chunk = s.recv(4096)
                if not chunk:
                    break
                answer += chunk
    except FileNotFoundError:
        fail(f"{path}: no such socket: is the manager running? (it listens there while it runs)")
    except ConnectionRefusedError:
        fail(f"{path}: nobody listens there: the manager has ended")
    except PermissionError:
        fail(f"{path}: permission denied: send as the manager's account or a member of its group")
    except TimeoutError:
        fail(f"{path}: no answer within {args.timeout:g} s")
    except OSError as e:
        fail(f"{path}: {e.strerror or e}")
    if not answer:
        fail(f"{path}: the manager closed the connection without answering (a request it does not take)")
    sys.stdout.write(answer.decode("utf-8", "replace"))
    return 0


if __name__ == "__main__":
    sys.exit(main())

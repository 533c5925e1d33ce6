"""Two network namespaces for the network-printer tests, never the machine's network.

The gateway's namespace (the CGI runs there) and the printers' namespace (stand-in
printer, sshd, php) are joined by two veth pairs: 10.77.1.0/24 and 172.23.0.0/16,
the gateway at .1 of each, with a route for 255.255.255.255 on the /24 link. The
printers' side also has a mount namespace: tmpfs on /tmp and /run (the test folder
is bound back to its own path), and optional copies of /etc/passwd and /etc/shadow
bound over the real ones. Interface names carry the test's pid.
"""
import json
import os
import subprocess
import time

GATEWAY_24 = "10.77.1.1"
GATEWAY_16 = "172.23.0.1"
BROADCAST_24 = "10.77.1.255"
BROADCAST_16 = "172.23.255.255"

PRINTERS_SIDE = r"""
set -e
mount -t tmpfs -o mode=755 tmpfs /run
mkdir /run/keep
mount --bind "$LAB_DIR" /run/keep
mount -t tmpfs -o mode=1777 tmpfs /tmp
mkdir -p "$LAB_DIR"
mount --bind /run/keep "$LAB_DIR"
mkdir -p /run/sshd
if [ -n "$LAB_PASSWD" ]; then
  mount --bind "$LAB_PASSWD" /etc/passwd
  mount --bind "$LAB_SHADOW" /etc/shadow
fi
echo ready
exec sleep infinity
"""


def unshare_refused():
    """The reason namespaces can't be made here, or None."""
    try:
        p = subprocess.run(["unshare", "-n", "-m", "true"], capture_output=True, timeout=30)
    except (OSError, subprocess.TimeoutExpired) as e:
        return str(e)
    return None if p.returncode == 0 else p.stderr.decode(errors="replace").strip()


def _check(args):
    p = subprocess.run(args, capture_output=True, timeout=30)
    if p.returncode != 0:
        raise RuntimeError(f"{args}: {p.stderr.decode(errors='replace')}")
    return p.stdout.decode()


def _holder(args, env=None):
    p = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    line = p.stdout.readline()
    if line.strip() != b"ready":
        p.kill()
        raise RuntimeError("namespace holder failed: " + p.stderr.read().decode(errors="replace"))
    return p


class NetLab:
    def __init__(self, folder, printers24, printers16, passwd=None, shadow=None):
        """printers24 / printers16: the printers' addresses on each network."""
        self.folder = folder
        tag = str(os.getpid())
        self.links = {"gw24": "tqa" + tag, "pr24": "tqb" + tag, "gw16": "tqc" + tag, "pr16": "tqd" + tag}
        self.children = []
        self.gw = _holder(["unshare", "-n", "--", "sh", "-c", "echo ready; exec sleep infinity"])
        env = dict(os.environ, LAB_DIR=folder, LAB_PASSWD=passwd or "", LAB_SHADOW=shadow or "")
        try:
            self.pr = _holder(["unshare", "-n", "-m", "--propagation", "private", "--",
                               "sh", "-c", PRINTERS_SIDE], env)
        except Exception:
            self.gw.kill()
            self.gw.wait()
            raise
        try:
            self._wire(printers24, printers16)
        except Exception:
            self.close()
            raise

    def _wire(self, printers24, printers16):
        L = self.links
        for a, b in (("gw24", "pr24"), ("gw16", "pr16")):
            _check(["ip", "link", "add", L[a], "type", "veth", "peer", "name", L[b]])
            _check(["ip", "link", "set", L[a], "netns", str(self.gw.pid)])
            _check(["ip", "link", "set", L[b], "netns", str(self.pr.pid)])
        g = self.in_gateway
        for args in (["ip", "link", "set", "lo", "up"],
                     ["ip", "addr", "add", GATEWAY_24 + "/24", "dev", L["gw24"]],
                     ["ip", "addr", "add", GATEWAY_16 + "/16", "dev", L["gw16"]],
                     ["ip", "link", "set", L["gw24"], "up"],
                     ["ip", "link", "set", L["gw16"], "up"],
                     ["ip", "route", "add", "255.255.255.255/32", "dev", L["gw24"]]):
            _check(g(args))
        p = self.in_printers
        cmds = [["ip", "link", "set", "lo", "up"]]
        cmds += [["ip", "addr", "add", a + "/24", "dev", L["pr24"]] for a in printers24]
        cmds += [["ip", "addr", "add", a + "/16", "dev", L["pr16"]] for a in printers16]
        cmds += [["ip", "link", "set", L["pr24"], "up"], ["ip", "link", "set", L["pr16"], "up"]]
        for args in cmds:
            _check(p(args))

    def in_gateway(self, args):
        return ["nsenter", "-t", str(self.gw.pid), "-n", "--", *args]

    def in_printers(self, args):
        return ["nsenter", "-t", str(self.pr.pid), "-n", "-m", "--", *args]

    def gateway_links(self):
        """The link names of the gateway's namespace."""
        out = _check(self.in_gateway(["ip", "-o", "link"]))
        return sorted(line.split(":")[1].strip().split("@")[0] for line in out.splitlines())

    def assert_isolated(self):
        """The guard: the gateway's namespace holds lo and the test links only."""
        expected = sorted(["lo", self.links["gw24"], self.links["gw16"]])
        got = self.gateway_links()
        if got != expected:
            raise RuntimeError(f"gateway namespace has {got}, expected {expected}: no scan")

    def run_gateway(self, program, env, body, timeout=120):
        """Runs a CGI program in the gateway's namespace: CONTENT_LENGTH and the body on
        standard input. The finished process."""
        e = {k: v for k, v in os.environ.items() if k != "CONTENT_LENGTH"}
        e.update(env, CONTENT_LENGTH=str(len(body)))
        return subprocess.run(self.in_gateway([program]), input=body.encode(), env=e,
                              capture_output=True, timeout=timeout)

    def gateway_answer(self, program, env, body):
        """The JSON answer and the standard error of a CGI run in the gateway's
        namespace that must exit 0 without a sanitizer report."""
        p = self.run_gateway(program, env, body)
        err = p.stderr.decode(errors="replace")
        if p.returncode != 0 or "Sanitizer" in err:
            raise AssertionError(f"exit {p.returncode}: {err}")
        header = b"Content-type: application/json\n\n"
        if not p.stdout.startswith(header):
            raise AssertionError(p.stdout[:80])
        return json.loads(p.stdout[len(header):]), err

    def start_in_printers(self, args, **kw):
        p = subprocess.Popen(self.in_printers(args), **kw)
        self.children.append(p)
        return p

    def start_ready_in_printers(self, args, what):
        """Starts a server in the printers' namespace and waits for its "ready" line."""
        p = self.start_in_printers(args, stdout=subprocess.PIPE)
        if p.stdout.readline().strip() != b"ready":
            raise RuntimeError(f"{what} did not start")
        return p

    def stop(self, p):
        if p.poll() is None:
            p.terminate()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()

    def close(self):
        for p in reversed(self.children):
            self.stop(p)
        for h in (getattr(self, "pr", None), self.gw):
            if h and h.poll() is None:
                h.kill()
                h.wait()
            if h:
                h.stdout.close()
                h.stderr.close()
        # The veth pairs go with their namespaces.
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if not os.path.exists(f"/sys/class/net/{self.links['gw24']}"):
                break
            time.sleep(0.1)

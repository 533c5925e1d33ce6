"""Files of a gateway test's data root, written so that the CGI user (the shared
group) can read and replace them, and read back as the gateway left them."""
import os
import subprocess
import xml.etree.ElementTree as ET

from projectfiles import read_bytes, xml_valid  # noqa: F401 (shared with the tests)
from tvqgateway import Gateway, GatewayTestCase
from tvqmanager import Manager


def make_shared_folder(path):
    if not os.path.isdir(path):
        make_shared_folder(os.path.dirname(path))
        os.mkdir(path)
        os.chmod(path, 0o2770)


def put_shared(path, data):
    """Writes the file (text or bytes) with the group's read and write rights
    (folders made on the way too)."""
    make_shared_folder(os.path.dirname(path))
    with open(path, "wb") as f:
        f.write(data.encode() if isinstance(data, str) else data)
    os.chmod(path, 0o660)


def xpath_count(path, expression):
    out = subprocess.run(["xmllint", "--xpath", f"count({expression})", path],
                         check=True, capture_output=True, text=True)
    return int(float(out.stdout.strip()))


def element(path, tag):
    """Attributes of the first element `tag` under the root; None when it has none."""
    found = ET.parse(path).getroot().find(tag)
    return None if found is None else dict(found.attrib)


def texts(path):
    """Element texts of the root's children by tag ("" for an empty element)."""
    return {e.tag: e.text or "" for e in ET.parse(path).getroot()}


class TracedGatewayTestCase(GatewayTestCase):
    """A GatewayTestCase whose manager logs every command it runs (trace level 100),
    so that a test can tell whether the gateway sent one."""

    @classmethod
    def setUpClass(cls):
        cls.m = Manager(args=["-i100"])
        cls.gw = Gateway(cls.m).prepare()
        if cls.users:
            cls.users(cls.m.root)
        cls.m.start()
        cls.gw.start()

    def manager_commands(self):
        """The command names the manager has logged so far."""
        return [line.split("Command: ", 1)[1] for line in self.m.log().splitlines() if "Command: " in line]

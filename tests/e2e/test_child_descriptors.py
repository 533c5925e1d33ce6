"""What the manager's child processes inherit: the external barcode generator (a
render in editor mode) and php (a text object's script at print start) hold no
descriptor of the manager's but their standard input, output and error. Each
stand-in lists its own open descriptors as it starts."""
import json
import os
import shutil
import unittest
import xml.etree.ElementTree as ET

from objectfiles import edit_object_file
from printermanager import PrinterManager
from tvqmanager import BIN_DIR, END, Manager

# The probe (a compiled test tool, quick to start under load) writes
# {descriptor: what it names} of everything it was started with into the file
# named after its own program file plus ".json".
FD_PROBE = os.path.join(BIN_DIR, "fd_probe")

SCRIPTED = """<?xml version="1.0" encoding="UTF-8"?>
<TVQ_PrinterProject>
  <ProjectSettings DataFormat="10" PrintHeadName="H" FriendlyName="F" w="200" h="32"/>
  <Object ObjectType="TextObject" ObjectName="Script" x="0" y="0" w="10" h="16" AutoSize="1"
          Text="x" ExternalScript="probe.php" FontName="fonts/Default/Font_16x10.xml" FontSize="16"
          FontSizeY="16" LetterSpacing="1"/>
</TVQ_PrinterProject>
"""


def place_probe(path):
    """Copies the probe to `path`; the path of the report it will write."""
    shutil.copy(FD_PROBE, path)
    return path + ".json"


def read_report(path):
    with open(path) as f:
        return {int(k): v for k, v in json.load(f).items()}


class ChildDescriptorsTest(unittest.TestCase):
    def assert_standard_only(self, report):
        self.assertTrue(os.path.exists(report), "the child did not run")
        fds = read_report(report)
        self.assertEqual(sorted(fds), [0, 1, 2], fds)

    def test_barcode_generator(self):
        m = Manager()
        self.addCleanup(m.close)
        probe = os.path.join(m.tmp, "generator")
        report = place_probe(probe)
        config = os.path.join(m.root, "etc", "static", "Barcode-config.xml")
        tree = ET.parse(config)
        tree.getroot().find("Barcode[@BarcodeID='Ex:13(2)']").set("Engine", probe)
        tree.write(config, encoding="UTF-8", xml_declaration=True)
        m.start()
        self.addCleanup(m.stop)

        self.assertEqual(m.send("CMD=1000", "ProjectPath=projects/Codes"), END)
        self.assertEqual(m.send("CMD=1440", "POS=10 20"), END)
        edit_object_file(os.path.join(m.workdir, "Object.tmp"), BarcodeID="Ex:13(2)", Text="12",
                         AutoSize="0", w="200", h="100")
        self.assertEqual(m.send("CMD=1300"), END)
        self.assert_standard_only(report)
        # The stand-in draws nothing: the manager reports it and goes on.
        self.assertTrue(m.messages())
        self.assertEqual(m.send("CMD=1050"), END)

    def test_php_script(self):
        m = PrinterManager(driver_in_memory=True)
        self.addCleanup(m.close)
        tools = os.path.join(m.tmp, "tools")
        os.makedirs(tools)
        report = place_probe(os.path.join(tools, "php"))
        project = os.path.join(m.root, "projects", "s.prj")
        os.makedirs(os.path.dirname(project), exist_ok=True)
        with open(project, "w") as f:
            f.write(SCRIPTED)
        m.start(env=m.env(PATH=tools + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin")))
        self.addCleanup(m.stop)

        self.assertEqual(m.send("CMD=11010", "ProjectPath=projects/s.prj"), END)
        self.assertEqual(m.send("CMD=10000"), END)
        self.assert_standard_only(report)
        self.assertEqual(m.send("CMD=10002"), END)


if __name__ == "__main__":
    unittest.main()

"""Default object names over the real editor socket stay unique past 100 objects
of a family: 103 texts, a save, a reopen, more texts and a delete."""
import collections
import unittest

from objectfiles import short_info_objects, xml_ok
from tvqmanager import END, FreshManagerTest


class NamesPastAHundred(FreshManagerTest):
    def names(self):
        path = self.work("Project.tmp")
        self.assertTrue(xml_ok(path))
        return [o["ObjectName"] for o in short_info_objects(path)]

    def add_text(self):
        self.assertEqual(self.send("CMD=1400", "POS=0 0"), END)
        return self.names()[-1]

    def test_reopened_project_gives_the_lowest_free_numbers(self):
        self.assertEqual(self.send("CMD=1000", "ProjectPath=projects/names/a"), END)
        for i in range(1, 104):
            self.assertEqual(self.add_text(), f"Text {i}")
        self.assertEqual(self.send("CMD=1020"), END)
        self.assertEqual(self.send("CMD=1010", "ProjectPath=projects/names/a.prj"), END)
        self.assertEqual(len(self.names()), 103)

        self.assertEqual([self.add_text(), self.add_text()], ["Text 104", "Text 105"])
        names = self.names()
        self.assertEqual(self.send("CMD=1900", f"ObjectID={names.index('Text 50')}"), END)
        self.assertEqual(self.add_text(), "Text 50")
        self.assertEqual(self.add_text(), "Text 106")
        repeated = [n for n, count in collections.Counter(self.names()).items() if count > 1]
        self.assertEqual(repeated, [])
        self.assertEqual(len(self.names()), 106)


if __name__ == "__main__":
    unittest.main()

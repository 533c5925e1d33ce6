"""The open decision while the printer's screen holds the project at level 5, for
callers of level 3 and 5."""
import unittest

from gatewayprojects import ProjectGatewayCase


class OpenFromScreenTest(ProjectGatewayCase):
    def test_open_decision_table(self):
        self.check_open_table([("lcd", 3), ("lcd", 5)])


if __name__ == "__main__":
    unittest.main()

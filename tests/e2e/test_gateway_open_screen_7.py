"""The open decision while the printer's screen holds the project at level 5, for
callers of level 7."""
import unittest

from gatewayprojects import ProjectGatewayCase


class OpenFromScreenTest(ProjectGatewayCase):
    def test_open_decision_table(self):
        self.check_open_table([("lcd", 7)])


if __name__ == "__main__":
    unittest.main()

"""Request framing of the editor socket, over the real socket of a running manager."""
import re
import sys
import unittest

from tvqmanager import END, Manager, SharedManagerTest, read_answer, request

# Answers that tell a fresh dispatch from a replay of the previous answer.
UNKNOWN = request("CMD=4242")          # not a command: "__END__" alone
NO_PROJECT = request("CMD=1100")       # needs a project: the error answer
UNKNOWN_ANSWER = END
NO_PROJECT_ANSWER = b"Status=Error\n" + END


def padded(total, cmd="CMD=1100"):
    """A well-framed request of exactly `total` bytes."""
    head = (cmd + "\nPad=").encode()
    pad = total - len(head) - 1 - len(END)
    assert pad >= 0
    return head + b"x" * pad + b"\n" + END


class FramingTest(SharedManagerTest):
    # Level 101 traces the number of request lines of every dispatched request.
    manager_args = ["-i101"]

    def test_blocks_that_get_no_answer(self):
        cases = [
            ("end line alone, 8 bytes", END, False),
            ("1024 bytes", padded(1024), False),
            ("far too long", padded(3000), False),
            ("no end line", b"CMD=1100\nA=1\n", True),
            ("end line without line feed", b"CMD=1100\n__END__", True),
            ("CR LF line ends", b"CMD=1100\r\n__END__\r\n", True),
            ("NUL among the first bytes", b"CMD\x00=1100\n__END__\n", False),
            ("NUL before the end line", b"CMD=1100\nA=1\n\x00__END__\n", False),
            ("nothing at all", b"", True),
            ("end line then more text", b"CMD=1100\n__END__\nX", True),
        ]
        for name, data, half_close in cases:
            with self.subTest(name):
                # A distinct previous answer shows whether the next request is replayed.
                self.assertEqual(self.m.exchange(UNKNOWN), UNKNOWN_ANSWER)
                self.assertEqual(self.m.exchange(data, half_close=half_close), b"")
                # The discarded lines (with their CMD=1100) never reach the next request:
                # it carries no command number and replays the previous answer.
                self.assertEqual(self.m.exchange(request("X=1")), UNKNOWN_ANSWER)
                # A clean request afterwards is answered normally.
                self.assertEqual(self.m.exchange(NO_PROJECT), NO_PROJECT_ANSWER)

    def test_blocks_that_are_dispatched(self):
        cases = [
            ("9 bytes: a line feed and the end line", b"\n" + END, None),
            ("1023 bytes", padded(1023, "CMD=4242"), UNKNOWN_ANSWER),
            ("smallest command", b"CMD=1100\n" + END, NO_PROJECT_ANSWER),
            ("sent in pieces", None, NO_PROJECT_ANSWER),
        ]
        for name, data, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.m.exchange(NO_PROJECT), NO_PROJECT_ANSWER)
                if data is None:
                    s = self.m.connect()
                    try:
                        for piece in (b"CMD=", b"1100\n__EN", b"D__", b"\n"):
                            s.sendall(piece)
                        answer = read_answer(s)
                    finally:
                        s.close()
                else:
                    answer = self.m.exchange(data)
                # None: no command number, so the previous answer comes again.
                self.assertEqual(answer, expected if expected is not None else NO_PROJECT_ANSWER)

    def test_empty_lines_are_skipped(self):
        self.assertEqual(self.m.exchange(b"CMD=1100\n\n\n" + END), NO_PROJECT_ANSWER)
        counts = re.findall(r"No of commands received:(\d+)", self.m.log())
        self.assertEqual(counts[-1], "2")

    def test_command_zero_and_missing_number_replay_byte_for_byte(self):
        for replay in (request("CMD=0"), request("Param1=a"), request("CMD=abc")):
            with self.subTest(replay=replay):
                self.assertEqual(self.m.exchange(NO_PROJECT), NO_PROJECT_ANSWER)
                self.assertEqual(self.m.exchange(replay), NO_PROJECT_ANSWER)
                self.assertEqual(self.m.exchange(UNKNOWN), UNKNOWN_ANSWER)
                self.assertEqual(self.m.exchange(replay), UNKNOWN_ANSWER)

    def test_unknown_command_answers_end_line_alone(self):
        for cmd in ("4242", "1", "-5", "99999"):
            with self.subTest(cmd=cmd):
                self.assertEqual(self.m.exchange(request("CMD=" + cmd)), END)

    def test_key_lookup_takes_first_line_containing_it(self):
        # "XCMD=1100" contains the key, so it is the command line that counts.
        self.assertEqual(self.m.exchange(request("XCMD=1100", "CMD=4242")), NO_PROJECT_ANSWER)


class FirstRequestTest(unittest.TestCase):
    def test_first_replay_sends_nothing(self):
        with Manager() as m:
            m.start()
            self.assertEqual(m.exchange(request("CMD=0")), b"")
            self.assertEqual(m.exchange(request("Param1=x")), b"")
            self.assertEqual(m.exchange(NO_PROJECT), NO_PROJECT_ANSWER)
            self.assertEqual(m.exchange(request("CMD=0")), NO_PROJECT_ANSWER)
            self.assertEqual(m.stop(), 0)


if __name__ == "__main__":
    sys.exit(0 if unittest.main(exit=False).result.wasSuccessful() else 1)

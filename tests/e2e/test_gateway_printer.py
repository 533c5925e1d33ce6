"""Printer control web commands through tvq-www-manager, run as the CGI user runs
it, against a stand-in at the printer's sockets (and the editor's, for 3101): the
frames sent and the answers for each reply."""
import unittest

from printersocketstandin import PrinterGatewayCase, frame, judged, link_error

S = "Status"


class PrinterSocketTest(PrinterGatewayCase):

    def test_judged_commands_frames_and_status(self):
        p = self.web.printer_socket
        cases = [
            ("CMD=10002", [frame("CMD=10002")]),
            ("CMD=10050", [frame("CMD=10050")]),
            ("CMD=10051", [frame("CMD=10051")]),
            ("CMD=11020", [frame("CMD=11020")]),
            ("CMD=30000 DontCheckRemoteLock=1", [frame("CMD=30000")]),
            ("CMD=30001", [frame("CMD=30001")]),
            ("CMD=13100 MsgID=7", [frame("CMD=13100", "UID=7")]),
            ("CMD=13100 MsgID=", [frame("CMD=13100", "UID=-1")]),
            ("CMD=30030", [frame("CMD=30030", "ReportCmd=8")]),
        ]
        self.check_replies(cases, lambda mode, frames: judged(mode, p, frames[0]))

    def test_commands_without_an_answer_of_their_own(self):
        p = self.web.printer_socket
        cases = [
            ("CMD=20300 mode=1", [frame("CMD=10060")]),
            ("CMD=20300 mode=0", [frame("CMD=10061")]),
            ("CMD=20300 mode=2", [frame("CMD=20300")]),
            ("CMD=20300 mode=", [frame("CMD=20300")]),
            ("CMD=20090 clearUserInfo=1 clearServiceInfo=0", [frame("CMD=30030", "ReportCmd=1")]),
            ("CMD=20090 clearUserInfo=0 clearServiceInfo=1", [frame("CMD=30030", "ReportCmd=2")]),
            ("CMD=20090 clearUserInfo=1 clearServiceInfo=1", [frame("CMD=30030", "ReportCmd=3")]),
            ("CMD=20090 clearUserInfo=0 clearServiceInfo=0", []),
            ("CMD=20090 clearUserInfo= clearServiceInfo=", []),
        ]

        def own_answer(mode, frames):
            error = link_error(mode, p) if frames else None
            return [(S, error)] if error else []

        self.check_replies(cases, own_answer)


if __name__ == "__main__":
    unittest.main()

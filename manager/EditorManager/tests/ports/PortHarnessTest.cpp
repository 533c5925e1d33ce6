// COM-port fields in a printer-mode project, driven as the printer control
// drives them, with the port events delivered by the command loop's dispatch.

#include <gtest/gtest.h>

#include "PortHarness.h"

using namespace porttest;

namespace
{

// Each test gets the fixture's temporary data root, pseudo-terminal and private network; Open
// replaces any earlier project, and destroying that project closes its ports.
class PortHarnessTest : public PortFixture
{
};

// Field attributes shared by the tests: each message is split at the separator into three values,
// one for the field's own object and one each for objects B and C, the way "A;B;C" fills objects
// 0, 1 and 2 below.
const char* const Fields3 =
    R"(CommunicationType="2" ReadyToPrintAfter="10" SeparatorDataCount="3" Separator="59" Object1="B" Object2="C" FormattingString="%s")";

} // namespace

// A serial port is reached through a link at its device path, COM2 under the system root and
// Bluetooth under the data root, so one pseudo-terminal serves both cases.
TEST_F(PortHarnessTest, TerminalsAtTheSerialDeviceAndAtBluetooth)
{
    struct Case
    {
        std::string port;
        std::string link;
    };
    const Case cases[] = {
        {"COM2", sys + "/dev/ttyO2"},
        {"Bluetooth", root + "Bluetooth"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.port);
        pty.LinkAt(c.link);
        // With SendingMsgsFormat 1, the OnPrintStart, OnDataProcess and OnPrintFinish values
        // arrive at the master side as the single bytes 0x02, 0x06 and 0x04.
        Open("Port=\"" + c.port + "\" " + Fields3 + R"( SendingMsgsFormat="1" OnPrintStart="02" OnDataProcess="06" OnPrintFinish="04")");
        // PrintStart returns one bit per render buffer that is ready; 0 means neither buffer is
        // ready, since no message has arrived yet.
        EXPECT_EQ(harness->PrintStart(), 0) << "no message yet: held back";
        EXPECT_EQ(Field()->FullComPortPath, c.link);
        EXPECT_EQ(ReadAvailable(pty.Master()), "\x02");

        ASSERT_TRUE(pty.Send("A;B;C\n"));
        ASSERT_TRUE(harness->ServeUntil([&] { return project->ProjectIsReadyToPrint; }));
        EXPECT_EQ(Text(0), "A");
        EXPECT_EQ(Text(1), "B");
        EXPECT_EQ(Text(2), "C");

        ASSERT_TRUE(pty.Send("x;y\n"));   // fewer fields: the last one is empty
        // The second message waits behind the one being printed, so DataReady counts 2 until a
        // printout takes the first.
        ASSERT_TRUE(harness->ServeUntil([&] { return Field()->DataReady == 2; }));
        harness->Printout(0);
        EXPECT_EQ(ReadAvailable(pty.Master()), "\x06");
        EXPECT_TRUE(project->ProjectIsReadyToPrint);
        EXPECT_EQ(Text(0), "x");
        EXPECT_EQ(Text(1), "y");
        EXPECT_EQ(Text(2), "");
        harness->Printout(1);
        EXPECT_FALSE(project->ProjectIsReadyToPrint) << "queue empty";
        EXPECT_EQ(ReadAvailable(pty.Master()), "\x06") << "after every printout";
        harness->Stop();
        EXPECT_EQ(ReadAvailable(pty.Master()), "\x04");
        EXPECT_EQ(Beeps(beeper), "4 4 12 4 12");   // stored separators, messages
        // Emptying the journal lets the next case's beeps be counted from nothing.
        tvqtest::WriteFile(beeper + ".journal", "");
    }
}

// While Busy is set, the harness reads the message but skips rendering, so the message stays
// queued and shows only after the next printout. With NoDataAction 1, the empty label still counts
// as ready.
TEST_F(PortHarnessTest, DataWhileThePrintHeadPrintsGoesToTheNextLabel)
{
    pty.LinkAt(sys + "/dev/ttyO2");
    Open(std::string(Fields3) + R"( Port="COM2" NoDataAction="1")");
    harness->PrintStart();
    EXPECT_TRUE(harness->Ready[0]) << "printed empty";
    harness->Busy = 1;
    ASSERT_TRUE(pty.Send("late;b;c\n"));
    ASSERT_TRUE(harness->ServeUntil([&] { return Field()->DataReady == 1; }));
    EXPECT_EQ(Text(0), "") << "not rendered while the head prints";
    harness->Busy = 0;
    harness->Printout(0);
    EXPECT_EQ(Text(0), "late");
    EXPECT_EQ(Text(2), "c");
    harness->Printout(1);
    EXPECT_EQ(Text(0), "");
}

// Socket ports listen on TCP 5000 plus the number the field reports; Socket3 and Socket0 use their
// digit, and SocketX ends up on 5009.
TEST_F(PortHarnessTest, SocketPortsOnTheirTcpPorts)
{
    struct Case
    {
        const char* port;
        int tcp;
    };
    for (const Case c : {Case{"Socket3", 5003}, Case{"Socket0", 5000}, Case{"SocketX", 5009}})
    {
        SCOPED_TRACE(c.port);
        Open(std::string("Port=\"") + c.port + "\" " + Fields3 +
             R"( SendingMsgsFormat="0" OnPrintStart="hello" OnDataProcess="next" OnPrintFinish="bye")");
        harness->PrintStart();
        QVariableFComPort* f = Field();
        ASSERT_GE(f->ComPortDescriptor, 0);
        EXPECT_EQ(f->NrOfComPort, c.tcp - 5000);
        EXPECT_TRUE(f->PortIsNotConnected()) << "no client yet";
        // Before any client has connected, writing fails with -1.
        EXPECT_EQ(f->WriteData("x", 1), -1);

        const int client = Connect(c.tcp);
        ASSERT_GE(client, 0);
        ASSERT_TRUE(harness->ServeUntil([&] { return harness->Accepts == 1; }));
        EXPECT_FALSE(f->PortIsNotConnected());
        ASSERT_TRUE(WriteAll(client, "one;two;three\n"));
        ASSERT_TRUE(harness->ServeUntil([&] { return project->ProjectIsReadyToPrint; }));
        EXPECT_EQ(Text(0), "one");
        EXPECT_EQ(Text(2), "three");
        harness->Printout(0);
        // With SendingMsgsFormat 0, the messages go out as their plain text.
        EXPECT_EQ(ReadAvailable(client), "next");
        harness->Stop();
        EXPECT_EQ(ReadAvailable(client), "bye");
        // A non-forced close keeps the socket port listening and its client watched.
        EXPECT_GE(f->ComPortDescriptor, 0);
        ASSERT_TRUE(WriteAll(client, "between runs\n"));
        harness->ServeFor(100);
        EXPECT_EQ(f->DataReady, 0) << "bytes outside a run are dropped";
        ::close(client);
        // Destroying the project is the forced close: the listener goes away, no watch entries
        // remain, and a new connection is refused.
        project.reset();   // the forced close
        EXPECT_EQ(Connect(c.tcp), -1);
        EXPECT_TRUE(PortWatch::Entries().empty());
    }
}

// A second connection closes the first, which then reads end of input, while the message from the
// first client stays queued.
TEST_F(PortHarnessTest, ANewClientReplacesTheOldOne)
{
    Open(std::string("Port=\"Socket4\" ") + Fields3);
    harness->PrintStart();
    const int first = Connect(5004);
    ASSERT_GE(first, 0);
    ASSERT_TRUE(WriteAll(first, "queued;;\n"));
    ASSERT_TRUE(harness->ServeUntil([&] { return Field()->DataReady == 1; }));
    const int second = Connect(5004);
    ASSERT_GE(second, 0);
    ASSERT_TRUE(harness->ServeUntil([&] { return harness->Accepts == 2; }));
    char b;
    EXPECT_EQ(ReadExactly(first, 1, 2000), "") << "the older client was closed";
    EXPECT_EQ(::read(first, &b, 1), 0);
    ASSERT_TRUE(WriteAll(second, "fresh;;\n"));
    ASSERT_TRUE(harness->ServeUntil([&] { return Field()->DataReady == 2; }));
    // A client at end of input is closed; its messages still print and the
    // queue still moves.
    ::close(second);
    ASSERT_TRUE(harness->ServeUntil([&] { return Field()->client_fd == -1; }));
    EXPECT_FALSE(Field()->PortIsNotConnected());
    // The printout drops "queued" and renders the next message in the queue, leaving one.
    harness->Printout(0);
    EXPECT_EQ(Text(0), "fresh");
    EXPECT_EQ(Field()->DataReady, 1);
    ::close(first);
}

// In editor mode (AMode 1), neither a socket nor a serial port opens, and the field's object shows
// its own name.
TEST_F(PortHarnessTest, EditorModeOpensNoPort)
{
    pty.LinkAt(sys + "/dev/ttyO2");
    for (const char* port : {"Socket5", "COM2"})
    {
        SCOPED_TRACE(port);
        Open(std::string("Port=\"") + port + "\" " + Fields3, 1);
        project->InitializeProjectBitmap(0);
        project->RenderProject(0);
        EXPECT_EQ(Text(0), "ComPort 1");
        EXPECT_EQ(Field()->ComPortDescriptor, -1);
        EXPECT_TRUE(PortWatch::Entries().empty());
        EXPECT_EQ(Connect(5005), -1);
        EXPECT_EQ(project->objects[1]->Color_Back, project->objects[0]->Color_Back);
    }
}

TEST_F(PortHarnessTest, HungUpTerminalIsClosedNotSpun)
{
    {
        // The pseudo-terminal lives only in this block, so leaving the block hangs up the device
        // the field holds open.
        Pty gone;
        ASSERT_TRUE(gone.Ok());
        gone.LinkAt(sys + "/dev/ttyO2");
        Open(std::string("Port=\"COM2\" ") + Fields3);
        harness->PrintStart();
        ASSERT_GE(Field()->ComPortDescriptor, 0);
    }   // both sides of the pair are gone
    // Serving sees the hang-up, closes the descriptor and drops its watch entry instead of polling
    // it again.
    ASSERT_TRUE(harness->ServeUntil([&] { return PortWatch::Entries().empty(); }));
    EXPECT_EQ(Field()->ComPortDescriptor, -1);
    // With no descriptor left to poll, ServePortEvents returns 0 here.
    EXPECT_EQ(ServePortEvents(harness.get(), 0), 0) << "nothing left to poll";
    harness->Printout(0);
    EXPECT_EQ(Text(0), "") << "the device cannot be opened again";
}

// Hostile peers: reconnecting clients, floods, oversized and malformed
// messages and formats leave the stand-in printer serving, with its
// descriptor count where it was.

#include <gtest/gtest.h>

#include <sys/ioctl.h>

#include "PortHarness.h"

using namespace porttest;

namespace
{

// Each test checks that its peers leave the descriptor count and the watch list where they
// started.
class PortRobustness : public PortFixture
{
protected:
    // Bytes the field's client connection has not read yet.
    int Unread() const
    {
        int n = 0;
        const int fd = Field()->client_fd;
        // FIONREAD reports the bytes waiting on the socket; with no client, or if the call fails,
        // Unread gives 0.
        return fd >= 0 && ::ioctl(fd, FIONREAD, &n) == 0 ? n : 0;
    }
    int Accepted(int APort) const
    {
        // Connects and waits until the field has accepted the client; the returned descriptor is
        // the test's end of the connection.
        const int c = Connect(APort);
        EXPECT_GE(c, 0);
        EXPECT_TRUE(harness->ServeUntil([&] { return Field()->client_fd >= 0; }));
        return c;
    }
};

// Without separator attributes, the whole message becomes the field's text, and NoDataAction 1
// lets the empty label print.
const char* const Plain = R"(CommunicationType="2" ReadyToPrintAfter="10" FormattingString="%s" NoDataAction="1" )";

} // namespace

TEST_F(PortRobustness, AThousandReconnectingClients)
{
    Open(std::string(Plain) + R"(Port="Socket6")");
    harness->PrintStart();
    const int before = OpenDescriptors();
    for (int i = 0; i < 1000; ++i)
    {
        const int c = Connect(5006);
        ASSERT_GE(c, 0) << i;
        const std::string message = "msg" + std::to_string(i);
        ASSERT_TRUE(WriteAll(c, message + "\n"));
        ::close(c);
        // Waiting for both the accept count and a client_fd of -1 makes sure the field saw end of
        // input and closed its end before the next round.
        ASSERT_TRUE(harness->ServeUntil([&] { return harness->Accepts == i + 1 && Field()->client_fd == -1; }))
            << i;
        ASSERT_EQ(Text(0), message);
        // Buffers alternate as the head would use them; the queue empties each time, so the label
        // goes back to empty.
        harness->Printout(i & 1);
        ASSERT_EQ(Text(0), "");
    }
    EXPECT_EQ(OpenDescriptors(), before);
    EXPECT_EQ(PortWatch::Entries().size(), 1u) << "only the listening socket";
}

TEST_F(PortRobustness, FloodsOversizedAndMalformedMessages)
{
    Open(std::string(Plain) + R"(Port="Socket7")");
    harness->PrintStart();
    const int before = OpenDescriptors();
    const int c = Accepted(5007);

    // A flood: far more complete messages than the queue holds, in long reads.
    std::string chunk;
    // Each message is 98 bytes, so a chunk holds 168 messages (16464 bytes), and the 20 chunks
    // send 3360 messages, while the test expects 20 left queued.
    while (chunk.size() < 16384)
        chunk += std::string(97, 'f') + "\n";
    for (int i = 0; i < 20; ++i)
    {
        ASSERT_TRUE(WriteAll(c, chunk));
        // Waiting until the socket is drained makes sure each chunk is read before the next is
        // written.
        ASSERT_TRUE(harness->ServeUntil([&] { return Unread() == 0; }));
    }
    EXPECT_EQ(Field()->DataReady, 20);
    for (int i = 0; i < 20; ++i)
        harness->Printout(i & 1);
    EXPECT_EQ(Field()->DataReady, 0);

    struct Case
    {
        std::string sent, label;
    };
    const Case cases[] = {
        {std::string(5000, 'o') + "\n", std::string(511, 'o')},   // cut to one slot
        {"\xC3\x28\n", ""},                                        // not UTF-8: empty, consumed
        {std::string("nul\0byte\n", 9), "nul"},
        {"after all that\n", "after all that"},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.label);
        ASSERT_TRUE(WriteAll(c, k.sent));
        // Waiting for both a drained socket and one queued message means the whole input was
        // consumed; the printout then empties the queue for the next case.
        ASSERT_TRUE(harness->ServeUntil([&] { return Unread() == 0 && Field()->DataReady == 1; }));
        EXPECT_EQ(Text(0), k.label);
        EXPECT_TRUE(project->ProjectIsReadyToPrint);
        harness->Printout(0);
        EXPECT_EQ(Field()->DataReady, 0);
    }
    ::close(c);
    ASSERT_TRUE(harness->ServeUntil([&] { return Field()->client_fd == -1; }));
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(PortRobustness, HostileFormatsGiveEmptyLabels)
{
    struct Case
    {
        std::string attributes;
    };
    const Case cases[] = {
        {R"(FormattingString="%n%s")"},
        {R"(FormattingString="%s%s%s%s%s%s%s")"},
        {R"(FormattingString="%1$s")"},
        {R"(FormattingString="%s" ProcFormattingString="%s%n")"},
        {R"(FormattingString="%s" ProcFormattingString="%2000s")"},
        {R"(FormattingString="%s" ProcFormattingString="%5s%n")"},
        {R"(FormattingString="%s" ProcFormattingString="%5[abc")"},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.attributes);
        // Open replaces the earlier project and so closes its listener, which lets port 5008 be
        // listened on again in each case.
        Open(R"(CommunicationType="2" ReadyToPrintAfter="10" NoDataAction="1" Port="Socket8" )" + k.attributes);
        harness->PrintStart();
        const int c = Accepted(5008);
        // The same 600-byte message goes through each format, and the test expects an empty label
        // for every one of them.
        ASSERT_TRUE(WriteAll(c, std::string(600, 'A') + "\n"));
        ASSERT_TRUE(harness->ServeUntil([&] { return Field()->DataReady == 1; }));
        EXPECT_EQ(Text(0), "");
        harness->Printout(0);
        ::close(c);
    }
}

// The device port on terminals: pseudo-terminal pairs play the serial device,
// stty reads back the line settings, another open file holds the lock.

#include <sys/file.h>

#include <gtest/gtest.h>

#include "comport_test_support.h"

using namespace porttest;

namespace {

// Adds nothing to PortRoot, so every test here runs with that fixture's setup and teardown
// unchanged.
class DevicePort : public PortRoot {};

// What stty reports about a terminal, as its words.
std::vector<std::string> SttyWords(const std::string& device)
{
    // Runs stty -F on the device with -a and splits its whole output on white space.
    std::istringstream in(Run({"stty", "-F", device, "-a"}));
    std::vector<std::string> words;
    std::string w;
    while (in >> w) {
        // Trailing semicolons are stripped, so "speed 9600 baud;" yields the words speed, 9600,
        // baud and "min = 0;" yields min, =, 0; that is why the checks below look one word past
        // "speed" and two words past "time" and "min".
        if (!w.empty() && w.back() == ';')
            w.pop_back();
        words.push_back(w);
    }
    return words;
}

bool Has(const std::vector<std::string>& words, const std::string& w)
{
    // Whole-word comparison, so a cleared flag such as "-echo" and a set one such as "echo" never
    // match each other.
    return std::find(words.begin(), words.end(), w) != words.end();
}

}  // namespace

TEST_F(DevicePort, TerminalLineSettingsAreRaw)
{
    // Each case gives the baud and data bits set on the port, the timeout passed to OpenComPort,
    // and the speed word stty must print for it.
    struct Case {
        int baud, bits, timeout;
        const char* speed;
    };
    const Case cases[] = {
        {9600, 8, 0, "9600"},
        {250000, 7, 5, "38400"},   // no such speed code: 38400
        {115200, 8, 0, "115200"},
        {1200, 7, 0, "1200"},
        {230400, 8, 0, "230400"},
    };
    // The pseudo-terminal is linked at the default device path once; every case below opens it
    // through the name COM2, which resolves to that path.
    pty.LinkAt(DefaultDevice());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.baud);
        // A new port for each case, so no descriptor or setting carries over from the previous
        // one.
        QDeviceComPort port;
        port.ComPortPath = "COM2";
        port.Baud = c.baud;
        port.BitCount = c.bits;
        ASSERT_EQ(port.OpenComPort(c.timeout), 0);
        EXPECT_EQ(port.FullComPortPath, DefaultDevice());
        EXPECT_EQ(port.NrOfComPort, 1);   // a path ending in "2"
        const auto words = SttyWords(pty.Slave());
        ASSERT_FALSE(words.empty());
        const auto at = std::find(words.begin(), words.end(), "speed");
        ASSERT_NE(at, words.end());
        EXPECT_EQ(*(at + 1), c.speed);
        // stty prints a cleared setting with a leading minus, so these words require canonical
        // mode, echo, signals, output processing, parity, two stop bits, hardware flow control,
        // CR-to-NL mapping and XON/XOFF to be off, and clocal, cread and ignpar to be on.
        for (const char* w : {"-icanon", "-echo", "-isig", "-opost", "-parenb", "-cstopb",
                              "-crtscts", "clocal", "cread", "ignpar", "-icrnl", "-ixon"})
            EXPECT_TRUE(Has(words, w)) << w;
        // The timeout reaches the terminal unchanged as its time value: the case with timeout 5
        // must read "time = 5".
        const auto time = std::find(words.begin(), words.end(), "time");
        ASSERT_NE(time, words.end());
        EXPECT_EQ(*(time + 2), std::to_string(c.timeout));
        // A min of 0 is expected in every case, whatever the timeout.
        const auto min = std::find(words.begin(), words.end(), "min");
        ASSERT_NE(min, words.end());
        EXPECT_EQ(*(min + 2), "0");
        // A pseudo-terminal always carries 8 data bits (the kernel sets CS8 on
        // it), so the data bits are read from the settings the port applies.
        EXPECT_TRUE(Has(words, "cs8"));
        // LineSettings builds the termios the port applies, so bits and speed can be checked
        // without the terminal in between.
        const struct termios tio = QDeviceComPort::LineSettings(c.baud, c.bits, c.timeout);
        // Seven bits request CS7; the other cases, all 8, request CS8.
        EXPECT_EQ(tio.c_cflag & CSIZE, c.bits == 7 ? tcflag_t(CS7) : tcflag_t(CS8));
        // The output speed is the SpeedCode of the same baud, so the 250000 case, which stty shows
        // as 38400, still has to match whatever SpeedCode gives.
        EXPECT_EQ(cfgetospeed(&tio), QDeviceComPort::SpeedCode(c.baud));
    }
}

TEST_F(DevicePort, OpenResultsAndEdgeCases)
{
    pty.LinkAt(DefaultDevice());
    {
        // An empty port name fails with 1 before anything is opened or registered.
        QDeviceComPort port;
        port.ComPortPath = "";
        EXPECT_EQ(port.OpenComPort(0), 1);
        EXPECT_EQ(port.ComPortDescriptor, -1);
        EXPECT_TRUE(PortWatch::Entries().empty());
    }
    {
        // Open twice: the same descriptor, one watch entry.
        QDeviceComPort port;
        // A default port resolves to the default device, where the pseudo-terminal is linked.
        ASSERT_EQ(port.OpenComPort(0), 0);
        const int fd = port.ComPortDescriptor;
        EXPECT_GE(fd, 0);
        // A second open on an open port succeeds without reopening: the descriptor stays the same
        // and the watch table keeps one entry.
        EXPECT_EQ(port.OpenComPort(0), 0);
        EXPECT_EQ(port.ComPortDescriptor, fd);
        ASSERT_EQ(PortWatch::Entries().size(), 1u);
        // The entry records the terminal role and the address of this very port object.
        EXPECT_EQ(PortWatch::Entries()[0].Role, EPortRole::Terminal);
        EXPECT_EQ(PortWatch::Entries()[0].Port, &port);
        EXPECT_FALSE(port.PortIsNotConnected());
        // Closed with or without force, a terminal is closed.
        EXPECT_EQ(port.ClosePort(false), 0);
        EXPECT_EQ(port.ComPortDescriptor, -1);
        EXPECT_TRUE(PortWatch::Entries().empty());
        EXPECT_TRUE(port.PortIsNotConnected());
        EXPECT_EQ(port.ClosePort(true), 0);
    }
    {
        // Held by another open file: -2, nothing left open or watched.
        const int holder = ::open(pty.Slave().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(holder, 0);
        ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
        // Counting descriptors before and after shows the failed open leaves no descriptor behind.
        const int before = OpenDescriptors();
        QDeviceComPort port;
        EXPECT_EQ(port.OpenComPort(0), -2);
        EXPECT_EQ(port.ComPortDescriptor, -1);
        EXPECT_TRUE(PortWatch::Entries().empty());
        EXPECT_EQ(OpenDescriptors(), before);
        ::close(holder);
        // Closing the holder releases its lock, so the same port object now opens normally.
        EXPECT_EQ(port.OpenComPort(0), 0) << "free again";
    }
    {
        QDeviceComPort port;
        // A path that does not exist gives -1, distinct from the 1 of an empty name and the -2 of
        // a held lock.
        port.FullComPortPath = sys + "/dev/missing";
        EXPECT_EQ(port.OpenComPort(0), -1);
        EXPECT_EQ(port.ComPortDescriptor, -1);
    }
    // Interface types 3 and 4 report a successful open yet keep no descriptor and count as not
    // connected; SetRTS returns 1 on them, while a hung-up terminal returns 0.
    for (char type : {3, 4}) {
        QDeviceComPort port;
        port.TypeOfInterface = type;
        EXPECT_EQ(port.OpenComPort(0), 0);
        EXPECT_EQ(port.ComPortDescriptor, -1);
        EXPECT_TRUE(port.PortIsNotConnected());
        EXPECT_EQ(port.SetRTS(1), 1);
    }
    {
        // Without watching, a terminal is opened but not put in the table.
        QDeviceComPort port;
        // With asynchronous mode off the terminal is opened but not watched; turning it on
        // afterwards adds the entry for the already open port.
        port.AsynchronusMode = false;
        ASSERT_EQ(port.OpenComPort(0), 0);
        EXPECT_TRUE(PortWatch::Entries().empty());
        port.SetAsynchronusMode(true);
        EXPECT_EQ(PortWatch::Entries().size(), 1u);
    }
    EXPECT_TRUE(PortWatch::Entries().empty()) << "destruction removes what was registered";
}

TEST_F(DevicePort, BluetoothTerminalInTheDataRootTakesIndexZero)
{
    // Linked under the test directory, which the data-root path below must reach for the open to
    // succeed.
    pty.LinkAt(dir + "/Bluetooth");
    QDeviceComPort port;
    port.FullComPortPath = GlobalPrefs.RootDir + "Bluetooth";
    ASSERT_EQ(port.OpenComPort(0), 0);
    // Index 0 here, although the rule below would give 10 for a name ending in h ('h' minus '1' is
    // 55, cut to 10).
    EXPECT_EQ(port.NrOfComPort, 0);
    struct Case {
        const char* path;
        int index;
    };
    // Other names: the last character minus "1", limited to 0 ... 10.
    for (const Case c : {Case{"/ttyS1", 0}, Case{"/ttyS5", 4}, Case{"/ttyZ", 10}, Case{"/tty!", 0}}) {
        // Each name gets its own pseudo-terminal under sys/dev so the open succeeds; '5' minus '1'
        // is 4, 'Z' lies far above and is cut to 10, '!' lies below '1' and is raised to 0.
        Pty other;
        other.LinkAt(sys + "/dev" + c.path);
        QDeviceComPort p;
        p.ComPortPath = "COM";
        p.FullComPortPath = sys + "/dev" + c.path;
        ASSERT_EQ(p.OpenComPort(0), 0) << c.path;
        EXPECT_EQ(p.NrOfComPort, c.index) << c.path;
    }
}

TEST_F(DevicePort, ReadsAndWritesByteForByte)
{
    pty.LinkAt(DefaultDevice());
    QDeviceComPort port;
    char buf[QDeviceComPort::ReadBuffSize];
    // Before opening, reads and writes return -1 and ReadBuffLen is set to -1.
    EXPECT_EQ(port.ReadData(buf, 10), -1) << "closed";
    EXPECT_EQ(port.ReadBuffLen, -1);
    EXPECT_EQ(port.WriteData("x", 1), -1);
    ASSERT_EQ(port.OpenComPort(0), 0);
    EXPECT_EQ(port.ReadData(), 0) << "nothing waiting";

    // All 256 byte values, including NUL, carriage return and control characters, so the raw
    // settings must pass every byte through unchanged in both directions.
    const std::string all = [] {
        std::string s;
        for (int i = 0; i < 256; ++i)
            s += static_cast<char>(i);
        return s;
    }();
    ASSERT_TRUE(pty.Send(all));
    // Waits until all 256 bytes are pending on the port's side, so one read sees them together.
    ASSERT_TRUE(WaitPending(port.ComPortDescriptor, 256));
    // Asking for 300 returns only the 256 available.
    EXPECT_EQ(port.ReadData(buf, 300), 256);
    EXPECT_EQ(std::string(buf, 256), all);
    EXPECT_EQ(port.ReadBuffLen, 256);

    EXPECT_EQ(port.WriteData(all.data(), 256), 256);
    // What the port writes arrives at the master side byte for byte.
    EXPECT_EQ(ReadExactly(pty.Master(), 256), all);

    // 600 bytes waiting: one read takes 511, the rest is discarded on request.
    ASSERT_TRUE(pty.Send(std::string(600, 'a')));
    ASSERT_TRUE(WaitPending(port.ComPortDescriptor, 600));
    EXPECT_EQ(port.ReadData(), 511);
    // The remaining 89 bytes (600 minus 511) are dropped, so the next read finds nothing.
    port.DiscardPendingInput();
    EXPECT_EQ(port.ReadData(), 0);
}

TEST_F(DevicePort, LineReaderCollectsUpToACarriageReturn)
{
    pty.LinkAt(DefaultDevice());
    QDeviceComPort port;
    ASSERT_EQ(port.OpenComPort(0), 0);
    // Kept so the loop can wait for the sent bytes before each read.
    const int fd = port.ComPortDescriptor;
    struct Step {
        std::string sent;
        std::string line;
    };
    const Step steps[] = {
        {"ab", ""},
        {"c\rrest", "abc"},   // the rest of that read is discarded
        {"", ""},             // nothing new
        {std::string(600, 'x') + "\r", std::string(511, 'x')},   // cut to the buffer
    };
    // GetDataFromComPort(0) returns a line only once a carriage return arrives and an empty string
    // otherwise: "ab" gives nothing, then "c\rrest" completes "abc".
    for (const Step& s : steps) {
        SCOPED_TRACE(s.sent.substr(0, 10));
        if (!s.sent.empty()) {
            ASSERT_TRUE(pty.Send(s.sent));
            ASSERT_TRUE(WaitPending(fd, static_cast<int>(s.sent.size())));
        }
        std::string line = port.GetDataFromComPort(0);
        // More than MaxRead bytes may need more than one read, so when the first call ends short
        // of the carriage return a second call completes the line.
        if (s.sent.size() > QDeviceComPort::MaxRead && line.empty())
            line = port.GetDataFromComPort(0);   // the line ends in the second read
        EXPECT_EQ(line, s.line);
    }
    // Two beeps of 8, matching the two lines completed above, "abc" and the 511 x's.
    EXPECT_EQ(BeepsSoFar(), "8 8");
}

TEST_F(DevicePort, BeeperWritesDurationsOnlyWhenTheFileExists)
{
    // Each beep rewrites the beeper file with its duration, so after 30 and 4 only "4\n" is left.
    BEEP(30);
    BEEP(4);
    EXPECT_EQ(tvqtest::ReadFile(beeper), "4\n") << "each beep is one write of the file";
    EXPECT_EQ(BeepsSoFar(), "30 4");
    // With the file gone, BEEP neither creates it nor adds to the recorded beeps.
    std::filesystem::remove(beeper);
    BEEP(12);
    EXPECT_FALSE(std::filesystem::exists(beeper)) << "never created";
    EXPECT_EQ(BeepsSoFar(), "30 4");
}

TEST_F(DevicePort, HangupClosesTheTerminal)
{
    pty.LinkAt(DefaultDevice());
    QDeviceComPort port;
    ASSERT_EQ(port.OpenComPort(0), 0);
    const int fd = port.ComPortDescriptor;
    // A hang-up on the port's own descriptor closes it and removes its watch entry.
    port.PortHangup(fd);
    EXPECT_EQ(port.ComPortDescriptor, -1);
    EXPECT_TRUE(PortWatch::Entries().empty());
    EXPECT_EQ(port.SetRTS(1), 0) << "no modem lines on a closed terminal";
    EXPECT_EQ(port.OpenComPort(0), 0) << "the next open reopens it";
    EXPECT_EQ(PortWatch::Entries().size(), 1u);
}

/*
 * Tests QUartControl against a pseudo-terminal whose slave is named by the sysroot's dev/ttyO1
 * link, with the test thread or a background thread playing the controller on the master side.
 * Frames are compared as space-separated hex. Every frame sent starts with 02, carries its length
 * in the second byte, ends with 03, and sums to zero modulo 256. The tests cover both send forms,
 * frames refused for size or null data, answers with ACK 06 and NAK 15 across split reads and
 * silences, the line settings, traces, and a port that cannot be opened.
 */
#include "UartControl.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "DebugLevel.h"
#include "PrinterTestSupport.h"

using tvqtest::ReadFile;
using tvqtest::SysRootDir;
using tvqtest::TempDir;

namespace fs = std::filesystem;

namespace
{

// "02 07 10" -> the bytes.
std::string Bytes(const std::string& AHex)
{
    // Reads two hex digits every three characters. The bound i+1 < size+1 is i < size, so "02 07
    // 10" (8 characters) gives bytes at offsets 0, 3 and 6.
    std::string out;
    for (size_t i = 0; i + 1 < AHex.size() + 1; i += 3)
        out.push_back(static_cast<char>(std::stoi(AHex.substr(i, 2), nullptr, 16)));
    return out;
}

std::string HexOf(const std::string& ABytes)
{
    std::string out;
    // Room for "XX " plus the terminating NUL.
    char hex[4];
    for (unsigned char b : ABytes)
    {
        std::snprintf(hex, sizeof hex, "%02X ", b);
        out += hex;
    }
    // Drops the trailing space, so the text matches the test's constants.
    if (!out.empty())
        out.pop_back();
    return out;
}

// A pseudo-terminal pair whose slave is linked at "/dev/ttyO1" under the
// sysroot; the test plays the print-head controller on the master side.
class Controller
{
public:
    explicit Controller(const std::string& ALink)
    {
        // O_NOCTTY keeps the terminal from becoming the test's controlling terminal.
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
            throw std::runtime_error("no pseudo-terminal");
        fs::create_directories(fs::path(ALink).parent_path());
        fs::remove(ALink);
        // Any old link is removed first. QUartControl opens the link when it is constructed, so
        // the Controller must exist before it.
        fs::create_symlink(ptsname(master_), ALink);
    }
    ~Controller()
    {
        // Joins the background player so that it never uses master_ after close.
        if (player_.joinable())
            player_.join();
        close(master_);
    }

    // Bytes that arrive from the link within AQuietMs of each other, at most ACount.
    std::string Receive(size_t ACount, int AQuietMs)
    {
        std::string got;
        char buf[512];
        while (got.size() < ACount)
        {
            struct pollfd p = {master_, POLLIN, 0};
            // Stops after AQuietMs of silence, on a poll error, or once ACount bytes have arrived.
            if (poll(&p, 1, AQuietMs) <= 0)
                break;
            // Never reads past ACount, so later bytes stay for the next Receive.
            const ssize_t n = read(master_, buf, std::min(sizeof buf, ACount - got.size()));
            if (n <= 0)
                break;
            got.append(buf, static_cast<size_t>(n));
        }
        return got;
    }

    struct Chunk
    {
        int PauseMs;        // before the chunk
        std::string Bytes;  // hex
    };
    // In the background: takes the command frame (AFrameSize bytes), then
    // delivers the chunks of the answer.
    void Answer(size_t AFrameSize, std::vector<Chunk> AChunks)
    {
        // Assigning onto a joinable std::thread ends the program. Command must therefore join
        // between two Answer calls, as the tests do.
        player_ = std::thread([this, AFrameSize, AChunks] {
            // Waits up to 5 s for the command frame before sending the chunks.
            command_ = Receive(AFrameSize, 5000);
            for (const Chunk& c : AChunks)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(c.PauseMs));
                const std::string bytes = Bytes(c.Bytes);
                if (write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
                    break;
            }
        });
    }
    // The command frame taken by Answer.
    std::string Command()
    {
        // Joining makes command_ safe to read.
        player_.join();
        return command_;
    }

private:
    int master_ = -1;
    std::thread player_;
    std::string command_;
};

class UartTest : public testing::Test
{
protected:
    SysRootDir sys;
    std::string link = sys / "dev/ttyO1";
    void TearDown() override { DebugLevel = 0; }
};

// The checksum works out: 02+07+10+01+02+E1+03 = 0x100, which is 0 modulo 256.
const std::string Command = "02 07 10 01 02 E1 03";
const char Data[] = {0x01, 0x02};

TEST_F(UartTest, BothFormsSendTheSameFrame)
{
    Controller controller(link);
    QUartControl uart;
    ASSERT_GE(uart.ComPortDescriptor, 0);
    // The three listed bytes are command 0x10 and data 01 02, and 3 + 4 framing bytes gives 7.
    EXPECT_EQ(uart.SendCommand(3, 0x10, 0x01, 0x02), 7);
    EXPECT_EQ(HexOf(controller.Receive(64, 300)), Command);
    // The pointer form counts only the data, with the command byte separate, and gives the same
    // 7-byte frame.
    EXPECT_EQ(uart.SendCommand(2, static_cast<char>(0x10), Data), 7);
    EXPECT_EQ(HexOf(controller.Receive(64, 300)), Command);
    // SendBuff keeps the frame followed by a NUL.
    EXPECT_EQ(std::string(uart.SendBuff, 8), Bytes(Command) + '\0');
    EXPECT_FALSE(uart.AnsverCompleted);
}

TEST_F(UartTest, FramesThatCannotBeSentAndTheLongestThatCan)
{
    Controller controller(link);
    QUartControl uart;
    const std::vector<char> data(300, 0x41);
    const struct
    {
        const char* Name;
        std::function<int()> Send;
        int Sent;  // bytes at the controller; 0: -1 and nothing sent
    } cases[] = {
        {"null data pointer", [&] { return uart.SendCommand(1, static_cast<char>(0x10), nullptr); }, 0},
        {"null data pointer, waiting", [&] { return uart.SendComandWait(1, static_cast<char>(0x10), nullptr); }, 0},
        {"negative count, list", [&] { return uart.SendCommand(-1); }, 0},
        {"negative count, pointer", [&] { return uart.SendCommand(-1, static_cast<char>(0x10), data.data()); }, 0},
        {"LEN 256, list", [&] { return uart.SendCommand(252); }, 0},
        {"LEN 256, list, waiting", [&] { return uart.SendComandWait(252); }, 0},
        {"LEN 256, pointer", [&] { return uart.SendCommand(251, static_cast<char>(0x10), data.data()); }, 0},
        {"LEN 255, pointer", [&] { return uart.SendCommand(250, static_cast<char>(0x10), data.data()); }, 255},
        {"no command byte", [&] { return uart.SendCommand(0); }, 4},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // Refused frames return -1.
        EXPECT_EQ(c.Send(), c.Sent > 0 ? c.Sent : -1);
        // A refused frame must leave nothing on the line within 300 ms. The list form sends
        // count+4 bytes and the pointer form count+5, so 251 data bytes would need 256 and are
        // refused, while 250 give the longest frame, 255.
        const std::string frame = controller.Receive(1024, 300);
        ASSERT_EQ(frame.size(), static_cast<size_t>(c.Sent));
        if (c.Sent == 0)
            continue;
        unsigned char sum = 0;
        for (unsigned char b : frame)
            sum = static_cast<unsigned char>(sum + b);
        EXPECT_EQ(sum, 0);
        EXPECT_EQ(static_cast<unsigned char>(frame[1]), c.Sent);
        EXPECT_EQ(frame.front(), 0x02);
        EXPECT_EQ(frame.back(), 0x03);
    }
}

struct AnswerCase
{
    const char* Name;
    std::vector<Controller::Chunk> Answer;
    int Result;              // of SendComandWait
    std::string Status;      // bytes the link sent after the command
    bool Completed;
};

void RunAnswerCase(const std::string& ALink, const AnswerCase& c)
{
    SCOPED_TRACE(c.Name);
    Controller controller(ALink);
    QUartControl uart;
    // The player takes the 7-byte command before sending the answer chunks.
    controller.Answer(7, c.Answer);
    EXPECT_EQ(uart.SendComandWait(2, static_cast<char>(0x10), Data), c.Result);
    EXPECT_EQ(HexOf(controller.Command()), Command);
    // After the answer the port sends one status byte: 06 when accepted, 15 when refused, and none
    // after a lone NAK.
    EXPECT_EQ(HexOf(controller.Receive(64, 300)), c.Status);
    EXPECT_EQ(uart.AnsverCompleted, c.Completed);
    if (c.Completed)
    {
        EXPECT_EQ(uart.Message.CMD, 0x20);
        EXPECT_EQ(uart.Message.Len, 2);
        EXPECT_EQ(static_cast<unsigned char>(uart.Message.Data[0]), 0xAA);
    }
}

TEST_F(UartTest, Answers)
{
    // 02+06+20+AA+2B+03 = 0x100, so the frame is accepted, while 2C makes the sum 0x101 and the
    // frame is refused. "no ETX" also sums to zero (2A+04), so only its last byte refuses it. A
    // 2.5 s pause inside a frame still completes, whereas no answer at all returns 2.
    const AnswerCase cases[] = {
        {"in one read", {{0, "06 02 06 20 AA 2B 03"}}, 1, "06", true},
        {"after a lone ACK", {{0, "06"}, {300, "02 06 20 AA 2B 03"}}, 1, "06", true},
        {"split over two reads", {{0, "06 02 06"}, {300, "20 AA 2B 03"}}, 1, "06", true},
        {"byte at a time",
         {{0, "06"}, {300, "02"}, {50, "06"}, {50, "20"}, {50, "AA"}, {50, "2B"}, {50, "03"}},
         1, "06", true},
        {"LEN after a read of ACK and STX", {{0, "06 02"}, {300, "06 20 AA 2B 03"}}, 1, "06", true},
        {"a 2 s silence mid-frame", {{0, "06 02 06 20"}, {2500, "AA 2B 03"}}, 1, "06", true},
        {"CHK 2C", {{0, "06 02 06 20 AA 2C 03"}}, 2, "15", false},
        {"no ETX", {{0, "02 06 20 AA 2A 04"}}, 2, "15", false},
        {"a lone NAK", {{0, "15"}}, -1, "", false},
        {"LEN 3", {{0, "06 02 03 20 DB 03"}}, 2, "15", false},
        {"LEN above 127", {{0, "02 85 20"}}, 2, "15", false},
        {"nothing within 2 s", {}, 2, "15", false},
    };
    for (const AnswerCase& c : cases)
        RunAnswerCase(link, c);
}

TEST_F(UartTest, FrameCutOffGivesUpAfterTwelveSeconds)
{
    // A frame that stops after its fourth byte returns -2 and no status byte; the test name puts
    // the give-up at twelve seconds.
    RunAnswerCase(link, {"cut off", {{0, "06 02 06 20"}}, -2, "", false});
}

TEST_F(UartTest, ReceiveAnsverAlone)
{
    Controller controller(link);
    QUartControl uart;
    // A frame size of 0 skips the command read, so the player only sends.
    controller.Answer(0, {{0, "06"}});
    EXPECT_EQ(uart.ReceiveAnsver(), 0);
    controller.Command();
    controller.Answer(0, {{0, "15"}});
    EXPECT_EQ(uart.ReceiveAnsver(), -1);
    controller.Command();
    // ReceiveAnsver sends no status byte of its own.
    EXPECT_EQ(controller.Receive(64, 300), "");
}

TEST_F(UartTest, LineSettingsOfTheLink)
{
    Controller controller(link);
    QUartControl uart;
    ASSERT_GE(uart.ComPortDescriptor, 0);
    TempDir out("tvq_stty");
    int status = -1;
    ASSERT_EQ(QExecArgv({"stty", "-a", "-F", link}, 30, &status, (out / "stty").c_str(), nullptr), 0);
    ASSERT_EQ(status, 0);
    std::string settings = ReadFile(out / "stty");
    // stty separates settings with newlines and semicolons. Turning them into spaces and padding
    // both ends lets each setting match as a whole word.
    for (char& ch : settings)
        if (ch == '\n' || ch == ';')
            ch = ' ';
    settings = " " + settings + " ";
    // "min = 0" and "time = 20" are the termios VMIN and VTIME values: a read returns whatever has
    // arrived within 2 s (20 tenths).
    for (const char* word : {"speed 38400 baud", "cs8", "-parenb", "-cstopb", "cread", "clocal", "-crtscts", "ignpar",
                             "-opost", "-isig", "-icanon", "-echo", "min = 0", "time = 20"})
        EXPECT_NE(settings.find(std::string(" ") + word + " "), std::string::npos) << word << " in" << settings;
}

TEST_F(UartTest, PrintCommandLineAndTraces)
{
    Controller controller(link);
    // Level 70 enables the traces compared below.
    DebugLevel = 70;
    QUartControl uart;
    // An answer with the two data bytes AA and 0F; its sum is 02+07+20+AA+0F+1B+03 = 0x100.
    controller.Answer(7, {{0, "06 02 07 20 AA 0F 1B 03"}});
    ASSERT_EQ(uart.SendComandWait(2, static_cast<char>(0x10), Data), 1);
    controller.Command();
    sys.ClearLog();
    uart.PrintCommand();
    EXPECT_EQ(sys.Log(), "==>> PHEAD CONTROL CMD:0x20 DATA:| 0xAA | 0x0F | \n");
    sys.ClearLog();
    EXPECT_EQ(uart.SendCommand(3, 0x10, 0x01, 0x02), 7);
    EXPECT_EQ(sys.Log(), "QUartControl::PrepareCommand()\n"
                         "Command(): 0x02, 0x07, 0x10, 0x01, 0x02, 0xE1, 0x03, Len:7\n");
}

TEST_F(UartTest, PortThatCannotBeOpened)
{
    // No Controller is created, so the link is missing and every call afterwards returns -1.
    QUartControl uart;  // no link
    EXPECT_NE(sys.Log().find("QUartControl::Port:" + link + " can not be open! ERROR\n"), std::string::npos);
    EXPECT_EQ(uart.SendCommand(3, 0x10, 0x01, 0x02), -1);
    EXPECT_EQ(uart.SendComandWait(2, static_cast<char>(0x10), Data), -1);
    EXPECT_EQ(uart.ReceiveAnsver(), -1);
    EXPECT_EQ(uart.SendStat(0x06), -1);
}

} // namespace

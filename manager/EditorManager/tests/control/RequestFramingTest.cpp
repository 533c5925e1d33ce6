/*
 * FrameRequest turns a received buffer into the parser's command lines only when the whole buffer
 * is one request ending in the end line "__END__\n". RequestReadComplete tells when a read may
 * stop, and AnswerText turns a parser's lines back into reply text. The table cases trace the
 * framing rules: empty lines are dropped, a CR stays inside a value, NUL bytes are allowed only
 * after the end line, and 1024 bytes or more are refused. A refused buffer leaves the parser with
 * no lines.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RequestFraming.h"

namespace
{

std::string Padded(std::size_t total)
{
    std::string head = "CMD=1100\nPad=";
    std::string tail = "\n__END__\n";
    // The head is 13 bytes and the tail 9, so the pad is total minus 22 bytes: Padded(1023) gives
    // 1001 'x' characters, and total must be at least 22.
    return head + std::string(total - head.size() - tail.size(), 'x') + tail;
}

// The expected outcome of one framing call; lines stays empty wherever framed is false.
struct FramingCase
{
    const char* name;
    std::string data;
    bool framed;
    std::vector<std::string> lines;
};

// A literal with an embedded NUL needs its length given, since building from a bare char pointer
// stops at the first NUL.
std::string Bytes(const char* s, std::size_t n)
{
    return std::string(s, n);
}

} // namespace

TEST(RequestFraming, BlocksAndTheirLines)
{
    const std::vector<FramingCase> cases = {
        {"end line alone (8 bytes)", "__END__\n", false, {}},
        {"line feed and end line (9 bytes)", "\n__END__\n", true, {"__END__"}},
        {"plain request", "CMD=1100\n__END__\n", true, {"CMD=1100", "__END__"}},
        {"empty lines skipped", "CMD=1100\n\n\n__END__\n", true, {"CMD=1100", "__END__"}},
        {"end line without line feed", "CMD=1100\n__END__", false, {}},
        {"CR LF line ends", "CMD=1100\r\n__END__\r\n", false, {}},
        {"CR before the line feed of a value", "A=1\r\n__END__\n", true, {"A=1\r", "__END__"}},
        {"NUL in the first bytes", Bytes("CM\0=1100\n__END__\n", 17), false, {}},
        {"NUL before the end line", Bytes("CMD=1100\n\0__END__\n", 18), false, {}},
        {"NUL after the end line", Bytes("CMD=1100\n__END__\n\0\0", 19), true, {"CMD=1100", "__END__"}},
        {"text after the end line", "CMD=1\n__END__\nX", false, {}},
        {"end line inside, not last", "__END__\nCMD=1\n", false, {}},
        {"1023 bytes", Padded(1023), true, {"CMD=1100", "Pad=" + std::string(1023 - 22, 'x'), "__END__"}},
        {"1024 bytes", Padded(1024), false, {}},
        {"2000 bytes", Padded(2000), false, {}},
    };
    for (const FramingCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        QCmdParser parser;
        // The size goes in as long because a failed receive reports -1.
        bool framed = FrameRequest(c.data.data(), static_cast<long>(c.data.size()), parser);
        EXPECT_EQ(framed, c.framed);
        EXPECT_EQ(parser.CommandList, c.lines);
    }
}

TEST(RequestFraming, FailedOrEmptyReceive)
{
    // The buffer holds a valid request, so each refusal below comes from the length alone: -1 is a
    // failed receive, 0 is nothing, 8 is a cut request with no end line, and 1024 and 5000 are too
    // long.
    char buf[RequestBufferSize] = "CMD=1100\n__END__\n";
    for (long n : {-1L, 0L, 8L, 1024L, 5000L})
    {
        QCmdParser parser;
        EXPECT_FALSE(FrameRequest(buf, n, parser)) << n;
        EXPECT_EQ(parser.CommandCount(), 0) << n;
    }
    QCmdParser parser;
    EXPECT_FALSE(FrameRequest(nullptr, 17, parser));
}

TEST(RequestFraming, ReadStopsAtEndLineOrFullBuffer)
{
    struct Case
    {
        std::string data;
        bool complete;
    };
    // A read completes at the end line or once 1024 bytes have arrived, whatever they hold;
    // "__END__\r\n" does not count as the end line.
    const std::vector<Case> cases = {
        {"", false},
        {"CMD=1100\n", false},
        {"CMD=1100\n__END__", false},
        {"CMD=1100\n__END__\n", true},
        {"__END__\n", true},
        {"CMD=1100\r\n__END__\r\n", false},
        {std::string(1023, 'x'), false},
        {std::string(1024, 'x'), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RequestReadComplete(c.data.data(), c.data.size()), c.complete) << c.data.substr(0, 40);
}

TEST(RequestFraming, AnswerTextEndsEveryLine)
{
    QCmdParser answer;
    EXPECT_EQ(AnswerText(answer), "");
    answer.SetCmdValue("Status", "Error");
    // Framing drops empty lines, but the answer keeps an empty command as an empty line.
    answer.SetCommand("");
    answer.SetCommand("__END__");
    EXPECT_EQ(AnswerText(answer), "Status=Error\n\n__END__\n");
}

// libFuzzer target: the request framing of the command sockets and the command
// lists built from it (lookups, value parsing, answer lines, command-line splitting).
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CmdParser.h"
#include "RequestFraming.h"

namespace
{

void Check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

void Exercise(const QCmdParser& p)
{
    p.GetInt("CMD");
    p.GetCmdValue("ProjectPath");
    p.GetCmdValue("");
    p.FindCommand("__END__");
    p.CommandIndex("Param");
    int a = 7, b = 9;
    int got = p.GetMultipleInt("POS", 2, &a, &b);
    Check(got >= 0 && got <= 2);
    int c = 0;
    Check(p.GetMultipleInt("Ctrl", 1, &c) <= 1);
    for (int i = -1; i <= p.CommandCount(); ++i)
    {
        std::string key = p(i, 0);
        std::string value = p(i, 1);
        // Without "=" every mode gives the whole line; with one, other modes give nothing.
        Check(p[i].find('=') == std::string::npos ? p(i, 2) == p[i] : p(i, 2).empty());
        Check(key.size() <= p[i].size() && value.size() <= p[i].size());
    }
}

// Framing checked against its definition: 9 to 1023 bytes, text up to the first
// NUL ending with "__END__" and a line feed, non-empty lines in order.
void CheckFraming(const char* data, std::size_t n)
{
    QCmdParser req;
    bool framed = FrameRequest(data, static_cast<long>(n), req);
    std::string text = n ? std::string(data, strnlen(data, n)) : std::string();
    bool expected = n > 8 && n < RequestBufferSize && text.size() >= 8 &&
                    text.compare(text.size() - 8, 8, "__END__\n") == 0;
    Check(framed == expected);
    if (!framed)
    {
        Check(req.CommandCount() == 0);
        return;
    }
    std::string joined;
    for (const std::string& line : req.CommandList)
    {
        Check(!line.empty());
        Check(line.find('\n') == std::string::npos && line.find('\0') == std::string::npos);
        joined += line;
    }
    std::string withoutFeeds;
    for (char ch : text)
        if (ch != '\n')
            withoutFeeds += ch;
    Check(joined == withoutFeeds);
    const std::string& last = req.CommandList.back();
    Check(last.size() >= 7 && last.compare(last.size() - 7, 7, "__END__") == 0);
    Exercise(req);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The block as the loop reads it: into a zeroed buffer, stopping as soon as the
    // bytes end the request or fill the buffer.
    std::vector<char> buf(RequestBufferSize, '\0');
    std::size_t n = 0;
    while (n < size && !RequestReadComplete(buf.data(), n))
    {
        buf[n] = static_cast<char>(data[n]);
        ++n;
    }
    CheckFraming(buf.data(), n);

    // The whole input as one received block (exact bounds for the sanitizers).
    std::vector<char> whole(data, data + size);
    CheckFraming(whole.data(), whole.size());

    // The comma-separated command-line form.
    std::string line(reinterpret_cast<const char*>(data), size);
    QCmdParser fromLine(line);
    Exercise(fromLine);
    fromLine.CreateCommandLine();
    fromLine.GetList();

    // Answer lines read back.
    if (size >= sizeof(int))
    {
        int v;
        std::memcpy(&v, data, sizeof v);
        QCmdParser answer;
        answer.SetInt("ObjectID", v);
        answer.SetMultipleInt("POS", 2, v, -(v / 2));
        answer.SetCmdValue("Preview", line.c_str());
        if (v != INT_MIN)
            Check(answer.GetInt("ObjectID") == v);
        Check(AnswerText(answer).size() >= 3);
        Exercise(answer);
    }
    return 0;
}

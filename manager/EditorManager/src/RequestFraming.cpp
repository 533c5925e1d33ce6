/*
 * Turns received socket blocks into request lines, and answer lists back into text.
 * RequestReadComplete tells the reader when to stop; FrameRequest then checks the block's size and
 * its "__END__" ending and appends each non-empty line to the parser; AnswerText joins the
 * answer's lines.
 */
#include "RequestFraming.h"

#include <cstring>
#include <string>
#include <string_view>

const char RequestEndLine[] = "__END__";

namespace
{

constexpr std::string_view EndWithLineFeed = "__END__\n";

bool EndsWithEnd(std::string_view text)
{
    return text.size() >= EndWithLineFeed.size() &&
           text.substr(text.size() - EndWithLineFeed.size()) == EndWithLineFeed;
}

} // namespace

bool RequestReadComplete(const char* data, std::size_t n)
{
    return n >= RequestBufferSize || EndsWithEnd(std::string_view(data, n));
}

bool FrameRequest(const char* data, long n, QCmdParser& AParser)
{
    // "__END__\n" alone is 8 bytes, so n <= 8 leaves no room for a command; a full buffer means
    // the read stopped unframed.
    if (!data || n <= 8 || n >= static_cast<long>(RequestBufferSize))
        return false;
    const void* nul = std::memchr(data, '\0', static_cast<std::size_t>(n));
    // Bytes after the first NUL are ignored: "A\n__END__\n\0xy" yields the lines "A" and
    // "__END__".
    std::size_t len = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - data)
                          : static_cast<std::size_t>(n);
    std::string_view text(data, len);
    if (!EndsWithEnd(text))
        return false;

    std::size_t start = 0;
    while (start < text.size())
    {
        std::size_t lf = text.find('\n', start);
        if (lf == std::string_view::npos)
            break;  // unreachable: the text ends with a line feed
        // Empty lines, as between "\n\n", add nothing.
        if (lf > start)
            AParser.AddCommand(std::string(text.substr(start, lf - start)).c_str());
        start = lf + 1;
    }
    return true;
}

std::string AnswerText(const QCmdParser& AAnswer)
{
    std::string out;
    for (const std::string& line : AAnswer.CommandList)
    {
        out += line;
        out += '\n';
    }
    return out;
}

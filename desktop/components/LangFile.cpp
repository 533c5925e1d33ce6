/*
 * Decode turns a language file's raw bytes, little-endian UTF-16 behind an FF FE mark, into units,
 * and the other functions only scan that decoded text. LookUp and ManualList walk the quoted
 * entries through ForEachEntry. ForEachEntry pairs each double quote with the next one. Param
 * instead reads the lines at the head. No function keeps state, so they may be called in any order
 * on the same text.
 */
#include "LangFile.h"

namespace langfile {

namespace {

// Both CR and LF count as a break, so Param treats a CR LF pair, or a run of empty lines, as one
// break.
bool IsBreak(char16_t u)
{
    return u == u'\r' || u == u'\n';
}

// Calls visit(entry) for every quoted entry; stops when visit returns true.
template <class Visit>
void ForEachEntry(std::u16string_view text, Visit visit)
{
    size_t pos = 0;
    while (true) {
        // Quotes pair up in order: the first and second enclose an entry and the third opens the
        // next one. An unmatched last quote ends the walk.
        const size_t open = text.find(u'"', pos);
        if (open == std::u16string_view::npos)
            return;
        const size_t close = text.find(u'"', open + 1);
        if (close == std::u16string_view::npos)
            return;
        if (visit(text.substr(open + 1, close - open - 1)))
            return;
        pos = close + 1;
    }
}

}  // namespace

ReadResult Decode(std::string_view bytes, std::u16string& text)
{
    if (bytes.size() < 2 || static_cast<unsigned char>(bytes[0]) != 0xFF ||
        static_cast<unsigned char>(bytes[1]) != 0xFE)
        return ReadResult::NoByteOrderMark;
    // Checked after the mark, because a trailing single byte would leave half a unit. Seven bytes
    // are rejected, while six give (6 - 2) / 2 = 2 units.
    if (bytes.size() % 2 != 0)
        return ReadResult::OddLength;
    const size_t units = (bytes.size() - 2) / 2;
    // text is assigned only after both checks pass, so it is left untouched on either failure.
    text.assign(units, u'\0');
    for (size_t i = 0; i < units; ++i) {
        const auto lo = static_cast<unsigned char>(bytes[2 + 2 * i]);
        const auto hi = static_cast<unsigned char>(bytes[3 + 2 * i]);
        // Low byte first: the bytes 41 00 give the unit 0x0041.
        text[i] = static_cast<char16_t>(lo | (hi << 8));
    }
    return ReadResult::Loaded;
}

std::optional<std::u16string> LookUp(std::u16string_view text, std::u16string_view key)
{
    std::optional<std::u16string> result;
    ForEachEntry(text, [&](std::u16string_view entry) {
        // An entry is a candidate only when key is followed by a backslash. With key "Open", the
        // entry "Open\..." matches but "Opener\..." does not.
        if (entry.size() <= key.size() || entry.substr(0, key.size()) != key || entry[key.size()] != u'\\')
            return false;
        const size_t from = key.size() + 1;
        // The first unit of the translation never ends it.
        const size_t end = entry.find(u'\\', from + 1);
        if (end != std::u16string_view::npos)
            result = std::u16string(entry.substr(from, end - from));
        // Returning true stops at the first entry with the key, whether or not its translation has
        // an end. A later entry with the same key is never consulted.
        return true;
    });
    return result;
}

std::optional<std::u16string> Param(std::u16string_view text, std::u16string_view name)
{
    std::u16string pattern(name);
    pattern.push_back(u'=');
    size_t lineStart = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        if (!IsBreak(text[pos])) {
            ++pos;
            continue;
        }
        const std::u16string_view line = text.substr(lineStart, pos - lineStart);
        while (pos < text.size() && IsBreak(text[pos]))
            ++pos;
        if (pos >= text.size())
            break;
        // The name may stand anywhere in the line, and the value is everything after the first
        // "name=" up to the break. For name "Font", both "Font=Arial" and "MyFont=Arial" yield
        // "Arial".
        const size_t at = line.find(pattern);
        if (at != std::u16string_view::npos)
            return std::u16string(line.substr(at + pattern.size()));
        lineStart = pos;
    }
    return std::nullopt;
}

std::u16string ManualList(std::u16string_view text)
{
    std::u16string out;
    ForEachEntry(text, [&](std::u16string_view entry) {
        const size_t first = entry.find(u'\\');
        // Entries with fewer than two backslashes are skipped. Everything after the second
        // backslash, further backslashes included, becomes the identifier.
        const size_t second = first == std::u16string_view::npos ? first : entry.find(u'\\', first + 1);
        if (second == std::u16string_view::npos)
            return false;
        out.append(entry.substr(second + 1));
        out.push_back(u'\t');
        out.append(entry.substr(0, first));
        out.push_back(u'\t');
        out.append(entry.substr(first + 1, second - first - 1));
        out.append(u"\r\n");
        // Returning false keeps the walk going, so every entry is listed.
        return false;
    });
    return out;
}

}  // namespace langfile

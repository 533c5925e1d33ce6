/*
 * Builds the list of installed paths, splits a saved list back into lines, merges it with an
 * earlier list, orders it for uninstalling and decides which lines lie inside the installation.
 * Comparisons go through Normalize: Key lower-cases the resolved path for merging, Depth counts
 * its separators for ordering, and InsideInstallation compares it with the two resolved roots.
 * IsDrivePath separately checks a UTF-16 path on its own.
 */
#include "InstallationFiles.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace installfiles {

std::vector<std::string> ListLines(const std::string& D, const std::string& A, const ArchiveEntries& entries)
{
    std::vector<std::string> lines = HeadLines(D);
    // As D ends with "\", these lines carry a doubled separator ("C:\" + "\TVQ-Editor" gives
    // "C:\\TVQ-Editor"); Normalize collapses it wherever the lines are compared.
    for (const auto* list : {&entries.server, &entries.www, &entries.languages}) {
        for (const std::string& name : *list)
            lines.push_back(D + "\\TVQ-Editor\\" + name);
    }
    for (const std::string& name : entries.dataRoot)
        lines.push_back(A + "\\" + name);
    for (const std::string& line : TailLines(D, A))
        lines.push_back(line);
    return lines;
}

std::vector<std::string> HeadLines(const std::string& D)
{
    return {D + "\\TVQ Printers", D + "\\TVQ-Editor", D + "\\TVQ-Editor\\bin"};
}

std::vector<std::string> TailLines(const std::string& D, const std::string& A)
{
    std::vector<std::string> lines;
    for (const char* tail : {"\\TVQ\\Editor\\log", "\\TVQ\\Editor\\log\\editor.log", "\\TVQ\\Editor\\tmp",
                             "\\TVQ\\Editor\\tmp\\editor", "\\TVQ\\Editor\\tmp\\editor\\editor.msg",
                             "\\TVQ\\Editor\\tmp\\editor\\tmp"})
        lines.push_back(A + tail);
    lines.push_back(D + "\\TVQ-Editor\\bin\\Launcher.exe");
    lines.push_back(D + "\\TVQ-Editor\\www\\InstallerLangConfig");
    // The list names its own file among its lines.
    lines.push_back(D + "\\TVQ-Editor\\InstalledFiles.txt");
    return lines;
}

std::string ListText(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

std::vector<std::string> SplitList(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    // A last line without a break is still taken, only a CR just before the LF is dropped, and
    // empty lines are skipped: "a\r\n\r\nb" gives "a" and "b".
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

namespace {

// Declared ahead because Key uses it before its definition further down.
std::string Lower(std::string s);

std::string Key(const std::string& line)
{
    const std::string path = Normalize(line);
    // A line that climbs above its root resolves to empty and is keyed on its own lower-cased text
    // instead.
    return Lower(path.empty() ? line : path);
}

size_t Depth(const std::string& line)
{
    const std::string path = Normalize(line);
    return static_cast<size_t>(std::count(path.begin(), path.end(), '\\'));
}

}  // namespace

std::vector<std::string> MergeLists(const std::vector<std::string>& lines, const std::vector<std::string>& earlier)
{
    std::vector<std::string> merged = lines;
    // The new lines seed the set, so duplicates inside the earlier list are added once, while
    // duplicates already in the new list stay.
    std::set<std::string> seen;
    for (const std::string& line : lines)
        seen.insert(Key(line));
    for (const std::string& line : earlier) {
        if (seen.insert(Key(line)).second)
            merged.push_back(line);
    }
    return merged;
}

std::vector<size_t> UninstallOrder(const std::vector<std::string>& lines)
{
    std::vector<std::pair<size_t, size_t>> keyed;  // (depth, index)
    for (size_t i = 0; i < lines.size(); ++i)
        keyed.emplace_back(Depth(lines[i]), i);
    // Deeper first, then later index first: "C:\a", "C:\a\b" and "C:\c" have depths 1, 2 and 1 and
    // give the order 1, 2, 0.
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second > b.second;
    });
    std::vector<size_t> order;
    for (const auto& k : keyed)
        order.push_back(k.second);
    return order;
}

size_t LongestPath(const std::vector<std::string>& lines, std::u16string (*toWide)(const std::string&))
{
    size_t longest = 0;
    for (const std::string& line : lines)
        longest = std::max(longest, toWide(Normalize(line)).size());
    return longest;
}

std::string Normalize(const std::string& path)
{
    // The root: a drive ("C:") or a leading separator.
    size_t pos = 0;
    std::string root;
    // Only a drive prefix counts as a root; any other path comes out starting with "\".
    // "C:\a\.\b\..\c" gives "C:\a\c", and "C:\.." gives empty.
    if (path.size() >= 2 && path[1] == ':') {
        root = path.substr(0, 2);
        pos = 2;
    }
    std::vector<std::string> steps;
    while (pos <= path.size()) {
        size_t end = path.find_first_of("\\/", pos);
        if (end == std::string::npos)
            end = path.size();
        const std::string step = path.substr(pos, end - pos);
        if (step == "..") {
            if (steps.empty())
                return {};
            steps.pop_back();
        } else if (!step.empty() && step != ".") {
            steps.push_back(step);
        }
        pos = end + 1;
    }
    std::string out = root;
    for (const std::string& step : steps)
        out += "\\" + step;
    // A drive alone resolves without a separator: "C:\" and "C:" both give "C:".
    return out.empty() ? "\\" : out;
}

namespace {

std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

bool Below(const std::string& path, const std::string& root)
{
    const std::string p = Lower(path);
    const std::string r = Lower(root) + "\\";
    const bool onDrive = root.size() > 3 && std::isalpha(static_cast<unsigned char>(root[0])) && root[1] == ':' &&
                         root[2] == '\\';
    // The root must have a name after "X:\", so a bare drive never qualifies, and the path must be
    // longer than root plus "\", which leaves the root itself outside.
    return onDrive && p.size() > r.size() && p.compare(0, r.size(), r) == 0;
}

// Whether Windows keeps a folder name as written: it drops a final space or
// dot, and a device name (with any extension) names the device.
bool NameAsWritten(std::u16string_view name)
{
    if (name == u"." || name == u"..")
        return true;
    // The caller skips empty names, so back() always has a unit to read.
    if (name.back() == u' ' || name.back() == u'.')
        return false;
    // The stem before the first dot, with its trailing spaces removed, is compared, so "nul.txt"
    // and "NUL .log" both count as the device; a stem with any non-ASCII unit is accepted at once.
    std::u16string_view stem = name.substr(0, name.find(u'.'));
    while (!stem.empty() && stem.back() == u' ')
        stem.remove_suffix(1);
    std::string upper;
    for (const char16_t c : stem) {
        if (c > 0x7F)
            return true;
        upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
        if (upper == device)
            return false;
    }
    // COM1 to COM9 and LPT1 to LPT9 are refused; COM0 is not.
    return !(upper.size() == 4 && (upper.compare(0, 3, "COM") == 0 || upper.compare(0, 3, "LPT") == 0) &&
             upper[3] >= '1' && upper[3] <= '9');
}

}  // namespace

bool IsDrivePath(std::u16string_view path)
{
    if (path.size() < 3 || path[1] != u':' || path[2] != u'\\' || path[0] > 0x7F ||
        !std::isalpha(static_cast<unsigned char>(path[0])))
        return false;
    for (const char16_t c : path.substr(3)) {
        // A colon after the drive is refused as well; "/" is not checked here.
        if (c < 0x20 || std::u16string_view(u"<>:\"|?*").find(c) != std::u16string_view::npos)
            return false;
    }
    for (size_t at = 3; at < path.size();) {
        size_t end = path.find(u'\\', at);
        if (end == std::u16string_view::npos)
            end = path.size();
        // Empty names from doubled or trailing separators are skipped.
        if (end > at && !NameAsWritten(path.substr(at, end - at)))
            return false;
        at = end + 1;
    }
    return true;
}

bool InsideInstallation(const std::string& line, const std::string& D, const std::string& A)
{
    const std::string path = Normalize(line);
    if (path.empty())
        return false;
    // Both roots are resolved too, so a D ending in "\" compares correctly, and a line that climbs
    // above its root is refused.
    return Below(path, Normalize(D + "\\TVQ-Editor")) || Below(path, Normalize(A + "\\TVQ\\Editor"));
}

}  // namespace installfiles

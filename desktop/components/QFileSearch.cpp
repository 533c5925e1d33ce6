/*
 * Search reads one folder's entries with std::filesystem and filters the names through
 * MatchesWildcard. It sorts the matches and stores them, prefixed with the folder, in List. The
 * object owns List and frees it.
 */
#include "QFileSearch.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <vector>

QFileSearch::QFileSearch() : List(new TStringList) {}

QFileSearch::~QFileSearch()
{
    delete List;
}

bool MatchesWildcard(const AnsiString& name, const AnsiString& pattern)
{
    // Iterative matcher with one back-tracking point for the last "*".
    size_t n = 0, p = 0, starP = AnsiString::npos, starN = 0;
    auto same = [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    };
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || same(pattern[p], name[n]))) {
            ++n;
            ++p;
        } else if (p < pattern.size() && pattern[p] == '*') {
            // Remembers the star and the name position it started at. At first the star matches
            // nothing.
            starP = p++;
            starN = n;
        } else if (starP != AnsiString::npos) {
            p = starP + 1;
            // On a mismatch the last star takes one more character and matching restarts behind
            // it. For "a*c" against "abxc", the star takes b, then x, and then c matches.
            n = ++starN;
        } else {
            return false;
        }
    }
    // Trailing stars match an empty rest, so "abc*" matches "abc".
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

bool QFileSearch::Search(const AnsiString& folder, const AnsiString& pattern)
{
    std::vector<AnsiString> names;
    std::error_code ec;
    // An empty folder means the current one. An unreadable folder leaves ec set and yields no
    // names instead of throwing.
    std::filesystem::directory_iterator it(folder.empty() ? AnsiString(".") : folder, ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const AnsiString name = it->path().filename().string();
        if (MatchesWildcard(name, pattern))
            names.push_back(name);
    }
    // The stable sort keeps names that differ only in case in the order the directory gave them.
    std::stable_sort(names.begin(), names.end(),
                     [](const AnsiString& a, const AnsiString& b) { return CompareTextNoCase(a, b) < 0; });
    AnsiString prefix = folder;
    // A delimiter is added only when folder lacks one. An empty folder gets no prefix, so bare
    // names are listed.
    if (!prefix.empty() && prefix.back() != '\\' && prefix.back() != '/')
        prefix.push_back(PathDelimiter());
    // List is cleared only here, so afterwards it holds just this search's hits.
    List->Clear();
    for (const auto& name : names)
        List->Add(prefix + name);
    return true;
}

#pragma once
// The installed-files list and the uninstall's confinement: which paths of
// the list an uninstall may delete.

#include <string>
#include <string_view>
#include <vector>

namespace installfiles {

// Entry names of the four archives, in the order they are unpacked.
struct ArchiveEntries {
    std::vector<std::string> server;  // resource 1012, under D + "\TVQ-Editor\"
    std::vector<std::string> www;  // resource 1011, under D + "\TVQ-Editor\"
    std::vector<std::string> languages;  // resource 1000, under D + "\TVQ-Editor\"
    std::vector<std::string> dataRoot;  // resource 1010, under A + "\"
};

// The list's lines: three folders, one line per entry, six data-root paths,
// the Launcher, "InstallerLangConfig" and the list itself. D ends with "\".
std::vector<std::string> ListLines(const std::string& D, const std::string& A, const ArchiveEntries& entries);
// The three folder lines before the entries.
std::vector<std::string> HeadLines(const std::string& D);
// The nine lines after the entries: six data-root paths, the Launcher,
// "InstallerLangConfig" and the list itself.
std::vector<std::string> TailLines(const std::string& D, const std::string& A);
// The lines each ended by CR LF.
std::string ListText(const std::vector<std::string>& lines);
// The lines of a list's text (CR LF or LF), empty ones left out.
std::vector<std::string> SplitList(const std::string& text);
// The new list as it stands, followed by every line of the earlier one that
// it lacks (same resolved path without regard to ASCII case), each once: an
// uninstall removes what either installation put there.
std::vector<std::string> MergeLists(const std::vector<std::string>& lines, const std::vector<std::string>& earlier);
// The order in which an uninstall visits the list: deeper paths first, and
// among paths of one depth the later line first, so that a folder comes after
// everything listed inside it, wherever the lines stand.
std::vector<size_t> UninstallOrder(const std::vector<std::string>& lines);

// The longest path an installation may write, in UTF-16 units: the uninstall's
// calls take no more than MAX_PATH (260) with the ending NUL.
constexpr size_t kPathLimit = 259;
// The UTF-16 length of the longest resolved path among the lines; toWide
// gives a line's UTF-16 form (the lines are in the ANSI code page).
size_t LongestPath(const std::vector<std::string>& lines, std::u16string (*toWide)(const std::string&));

// Resolves "." and ".." steps and doubled separators of an absolute
// Windows-style path ("\" or "/"), as GetFullPathName does; empty when the
// path climbs above its root.
std::string Normalize(const std::string& path);

// Whether a full path names a place on a drive: "X:\" followed by names that
// Windows accepts as written (none of <>:"|?* and no control character; no
// name ending with a space or a dot, which Windows drops; no device name such
// as "NUL" or "COM1", with or without an extension).
bool IsDrivePath(std::u16string_view path);

// Whether the list line may be deleted: its resolved form lies inside
// D + "\TVQ-Editor\" or A + "\TVQ\Editor\" (comparison without regard to
// ASCII case), where D and A are paths on a drive ("X:\..."). The two roots
// themselves are not inside.
bool InsideInstallation(const std::string& line, const std::string& D, const std::string& A);

}  // namespace installfiles

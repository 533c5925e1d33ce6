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

// Resolves "." and ".." steps and doubled separators of an absolute
// Windows-style path ("\" or "/"), as GetFullPathName does; empty when the
// path climbs above its root.
std::string Normalize(const std::string& path);

// Whether a full path names a place on a drive: "X:\" followed by names that
// Windows accepts (none of <>:"|?* and no control character).
bool IsDrivePath(std::u16string_view path);

// Whether the list line may be deleted: its resolved form lies inside
// D + "\TVQ-Editor\" or A + "\TVQ\Editor\" (comparison without regard to
// ASCII case), where D and A are paths on a drive ("X:\..."). The two roots
// themselves are not inside.
bool InsideInstallation(const std::string& line, const std::string& D, const std::string& A);

}  // namespace installfiles

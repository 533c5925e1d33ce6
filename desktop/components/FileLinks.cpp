/*
 * Finds and removes links on the way from a top folder down to a path: entries marked as reparse
 * points, or entries that resolve away from where their folder puts them. FirstLink returns the
 * first such level at or below top's last level. ClearLinks removes it with RemoveLink and
 * searches again, until none is left or a removal fails. Names compare ordinally, ignoring case.
 */
#include "FileLinks.h"

#include <vector>

namespace {

const wchar_t* W(const std::u16string& s)
{
    return reinterpret_cast<const wchar_t*>(s.c_str());
}

bool Separator(char16_t c)
{
    return c == u'\\' || c == u'/';
}

// The names of a path's levels after its drive ("C:" first).
std::vector<std::u16string> Levels(const std::u16string& path)
{
    std::vector<std::u16string> levels;
    size_t at = 0;
    while (at < path.size()) {
        size_t end = at;
        while (end < path.size() && !Separator(path[end]))
            ++end;
        // Empty parts and "." are dropped, so C:\a\.\\b gives C:, a, b.
        if (end > at && path.compare(at, end - at, u".") != 0)
            levels.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    return levels;
}

bool SameName(const std::u16string& a, const std::u16string& b)
{
    return CompareStringOrdinal(W(a), static_cast<int>(a.size()), W(b), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

// The path of the file a handle is open on, "C:\..." or "\\server\...".
std::u16string FinalPath(HANDLE handle)
{
    wchar_t buffer[2048] = {};
    const DWORD n = GetFinalPathNameByHandleW(handle, buffer, 2048, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    // A result of 2048 or more is the size needed, so a longer path counts as unknown.
    if (n == 0 || n >= 2048)
        return {};
    std::u16string path(reinterpret_cast<const char16_t*>(buffer), n);
    if (path.compare(0, 8, u"\\\\?\\UNC\\") == 0)
        path = u"\\\\" + path.substr(8);
    else if (path.compare(0, 4, u"\\\\?\\") == 0)
        path = path.substr(4);
    while (path.size() > 3 && Separator(path.back()))
        path.pop_back();
    return path;
}

HANDLE OpenEntry(const std::u16string& path, DWORD access, DWORD flags)
{
    return CreateFileW(W(path), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
}

std::u16string FinalPath(const std::u16string& path)
{
    // Without FILE_FLAG_OPEN_REPARSE_POINT the open follows links, giving the resolved path; the
    // result is empty when the entry cannot be opened.
    const HANDLE h = OpenEntry(path, FILE_READ_ATTRIBUTES, 0);
    if (h == INVALID_HANDLE_VALUE)
        return {};
    std::u16string final = FinalPath(h);
    CloseHandle(h);
    return final;
}

// Where the entry of path lies when no level of it is a link: its folder's
// own path and its name.
std::u16string EntryPath(const std::u16string& path)
{
    size_t cut = path.size();
    while (cut > 0 && !Separator(path[cut - 1]))
        --cut;
    if (cut == 0 || cut == path.size())
        return {};
    std::u16string folder = FinalPath(path.substr(0, cut));
    if (folder.empty())
        return {};
    // A drive root resolves as C:\, which already ends in a separator, so C:\x yields C:\x.
    if (!Separator(folder.back()))
        folder += u'\\';
    return folder + path.substr(cut);
}

}  // namespace

bool IsLink(const std::u16string& path)
{
    const DWORD attributes = GetFileAttributesW(W(path));
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return false;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return true;
    // Otherwise a link shows as a difference between the two, as when C:\data\x resolves to D:\y;
    // an unknown path on either side means no link.
    const std::u16string final = FinalPath(path);
    const std::u16string entry = EntryPath(path);
    return !final.empty() && !entry.empty() && !SameName(final, entry);
}

bool RemoveLink(const std::u16string& path)
{
    // Opening the reparse point itself makes the delete below take the link, not its target.
    const HANDLE h = OpenEntry(path, DELETE | FILE_READ_ATTRIBUTES, FILE_FLAG_OPEN_REPARSE_POINT);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    FILE_ATTRIBUTE_TAG_INFO tag{};
    const std::u16string entry = EntryPath(path);
    // Only a reparse point whose own path is the entry under its resolved folder is deleted.
    bool removed = GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
                   (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && !entry.empty() &&
                   SameName(FinalPath(h), entry);
    if (removed) {
        // The entry goes when the handle closes.
        FILE_DISPOSITION_INFO disposition{TRUE};
        removed = SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition);
    }
    CloseHandle(h);
    return removed;
}

std::u16string FirstLink(const std::u16string& top, const std::u16string& path)
{
    const std::vector<std::u16string> topLevels = Levels(top);
    const std::vector<std::u16string> levels = Levels(path);
    if (topLevels.size() < 2 || levels.size() < topLevels.size())
        return {};
    for (size_t i = 0; i < topLevels.size(); ++i) {
        if (!SameName(levels[i], topLevels[i]))
            return {};
    }
    std::u16string at = levels[0];
    for (size_t i = 1; i < levels.size(); ++i) {
        at += u'\\' + levels[i];
        // Checking starts at top's last level: for top C:\data and path C:\data\a, C:\data is
        // checked first, then C:\data\a.
        if (i + 1 < topLevels.size())
            continue;
        if (GetFileAttributesW(W(at)) == INVALID_FILE_ATTRIBUTES)
            return {};  // nothing below a missing level
        if (IsLink(at))
            return at;
    }
    return {};
}

bool ClearLinks(const std::u16string& top, const std::u16string& path)
{
    // Each pass rescans from top; a failed removal returns false, and a path outside top returns
    // true.
    for (std::u16string link = FirstLink(top, path); !link.empty(); link = FirstLink(top, path)) {
        if (!RemoveLink(link))
            return false;
    }
    return true;
}

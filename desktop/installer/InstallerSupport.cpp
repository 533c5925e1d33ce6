#include "InstallerSupport.h"

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "CodePage.h"
#include "Controls.h"
#include "InstallationFiles.h"

std::unique_ptr<TMemoryStream> LoadRCDataStream(int identifier)
{
    HRSRC found = FindResourceA(nullptr, MAKEINTRESOURCEA(identifier), MAKEINTRESOURCEA(10));  // RT_RCDATA
    if (found == nullptr)
        return nullptr;
    HGLOBAL loaded = LoadResource(nullptr, found);
    const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (data == nullptr)
        return nullptr;
    auto stream = std::make_unique<TMemoryStream>();
    stream->Assign(data, SizeofResource(nullptr, found));
    return stream;
}

namespace {

bool IsDirectory(const std::u16string& path)
{
    const DWORD attributes = GetFileAttributesW(reinterpret_cast<const wchar_t*>(path.c_str()));
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

bool IsDirectory(const AnsiString& path)
{
    return IsDirectory(codepage::ToWide(path));
}

// Split on the UTF-16 form: in a double-byte code page a character's second
// byte can be a backslash.
bool ForceDirectoryPath(const AnsiString& path)
{
    std::u16string p = codepage::ToWide(path);
    while (!p.empty() && (p.back() == u'\\' || p.back() == u'/'))
        p.pop_back();
    if (p.empty())
        return false;
    // The ends of the levels, outermost first.
    std::vector<size_t> ends;
    for (size_t i = 1; i < p.size(); ++i) {
        if ((p[i] == u'\\' || p[i] == u'/') && p[i - 1] != u'\\' && p[i - 1] != u'/')
            ends.push_back(i);
    }
    ends.push_back(p.size());
    int existing = static_cast<int>(ends.size()) - 1;
    while (existing >= 0 && !IsDirectory(p.substr(0, ends[existing])))
        --existing;
    if (existing < 0)
        return false;
    for (size_t i = existing + 1; i < ends.size(); ++i) {
        const std::u16string level = p.substr(0, ends[i]);
        if (!CreateDirectoryW(reinterpret_cast<const wchar_t*>(level.c_str()), nullptr) && !IsDirectory(level))
            return false;
    }
    return true;
}

AnsiString GetSpecialFolderPath(int folder)
{
    HWND owner = Application != nullptr && Application->MainForm() != nullptr &&
                         Application->MainForm()->HandleAllocated()
                     ? Application->MainForm()->WindowHandle()
                     : nullptr;
    LPITEMIDLIST list = nullptr;
    if (SHGetSpecialFolderLocation(owner, folder, &list) != S_OK || list == nullptr)
        return {};
    char path[MAX_PATH] = {};
    const bool ok = SHGetPathFromIDListA(list, path) != FALSE;
    CoTaskMemFree(list);
    return ok ? AnsiString(path) : AnsiString();
}

bool CreateShortcut(const AnsiString& description, const AnsiString& linkPath, const AnsiString& target,
                    const AnsiString& arguments)
{
    const HRESULT init = CoInitialize(nullptr);
    bool ok = false;
    IShellLinkA* link = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                   reinterpret_cast<void**>(&link)))) {
        const size_t cut = target.find_last_of("\\/");
        const AnsiString folder = cut == AnsiString::npos ? AnsiString() : target.substr(0, cut + 1);
        IPersistFile* file = nullptr;
        wchar_t wide[MAX_PATH] = {};
        ok = SUCCEEDED(link->SetPath(target.c_str())) && SUCCEEDED(link->SetArguments(arguments.c_str())) &&
             SUCCEEDED(link->SetDescription(description.c_str())) &&
             SUCCEEDED(link->SetWorkingDirectory(folder.c_str())) &&
             MultiByteToWideChar(CP_ACP, 0, linkPath.c_str(), -1, wide, MAX_PATH) > 0 &&
             SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)));
        if (ok) {
            ok = SUCCEEDED(file->Save(wide, TRUE));
            file->Release();
        }
        link->Release();
    }
    if (SUCCEEDED(init))
        CoUninitialize();
    return ok;
}

namespace {

// Runs application with the command line and waits for it when asked.
bool Run(const AnsiString& application, AnsiString commandLine, DWORD flags, int show, bool wait)
{
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = static_cast<WORD>(show);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(application.c_str(), commandLine.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr,
                        &si, &pi))
        return false;
    if (wait)
        WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
}

}  // namespace

void RunTaskkill(const AnsiString& exeName)
{
    char system[MAX_PATH] = {};
    const UINT n = GetSystemDirectoryA(system, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return;
    const AnsiString program = AnsiString(system) + "\\taskkill.exe";
    Run(program, "\"" + program + "\" /IM " + exeName, CREATE_NO_WINDOW, SW_HIDE, true);
}

bool StartProgram(const AnsiString& program)
{
    return Run(program, "\"" + program + "\"", 0, SW_SHOWNORMAL, false);
}

namespace {

LONG CreateKeyForWriting(HKEY root, const char* path, HKEY* key)
{
    return RegCreateKeyExA(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, key, nullptr);
}

bool SetString(HKEY key, const char* name, const AnsiString& value)
{
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>(value.size() + 1)) == ERROR_SUCCESS;
}

}  // namespace

LONG (*RegistryCreateKey)(HKEY root, const char* path, HKEY* key) = &CreateKeyForWriting;
const char* const kUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TVQ Web Editor";

bool WriteUninstallEntry(HKEY root, const AnsiString& iconPath, const AnsiString& uninstallPath)
{
    HKEY key = nullptr;
    if (RegistryCreateKey(root, kUninstallKey, &key) != ERROR_SUCCESS)
        return false;
    bool ok = SetString(key, "DisplayIcon", iconPath) && SetString(key, "DisplayName", "TVQ Web Editor") &&
              SetString(key, "UninstallString", "\"" + uninstallPath + "\"");
    ok = RegFlushKey(key) == ERROR_SUCCESS && ok;
    RegCloseKey(key);
    return ok;
}

std::filesystem::path WidePath(const AnsiString& path)
{
    const std::u16string wide = codepage::ToWide(path);
    return std::filesystem::path(std::wstring(wide.begin(), wide.end()));
}

AnsiString FullDrivePath(const AnsiString& path)
{
    const std::u16string wide = codepage::ToWide(path);
    if (wide.empty() || codepage::FromWide(wide) != path)
        return {};
    wchar_t full[1024] = {};
    DWORD n = GetFullPathNameW(reinterpret_cast<const wchar_t*>(wide.c_str()), 1024, full, nullptr);
    if (n == 0 || n >= 1024)
        return {};
    std::u16string out(reinterpret_cast<const char16_t*>(full), n);
    while (out.size() > 3 && out.back() == u'\\')
        out.pop_back();
    const AnsiString ansi = codepage::FromWide(out);
    if (!installfiles::IsDrivePath(out) || codepage::ToWide(ansi) != out)
        return {};
    return ansi;
}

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
    const std::u16string final = FinalPath(path);
    const std::u16string entry = EntryPath(path);
    return !final.empty() && !entry.empty() && !SameName(final, entry);
}

bool RemoveLink(const std::u16string& path)
{
    const HANDLE h = OpenEntry(path, DELETE | FILE_READ_ATTRIBUTES, FILE_FLAG_OPEN_REPARSE_POINT);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    FILE_ATTRIBUTE_TAG_INFO tag{};
    const std::u16string entry = EntryPath(path);
    bool removed = GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
                   (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && !entry.empty() &&
                   SameName(FinalPath(h), entry);
    if (removed) {
        FILE_DISPOSITION_INFO disposition{TRUE};
        removed = SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition);
    }
    CloseHandle(h);
    return removed;
}

std::u16string FirstLink(const AnsiString& top, const AnsiString& path)
{
    const std::vector<std::u16string> topLevels = Levels(codepage::ToWide(top));
    const std::vector<std::u16string> levels = Levels(codepage::ToWide(path));
    if (topLevels.size() < 2 || levels.size() < topLevels.size())
        return {};
    for (size_t i = 0; i < topLevels.size(); ++i) {
        if (!SameName(levels[i], topLevels[i]))
            return {};
    }
    std::u16string at = levels[0];
    for (size_t i = 1; i < levels.size(); ++i) {
        at += u'\\' + levels[i];
        if (i + 1 < topLevels.size())
            continue;
        if (GetFileAttributesW(W(at)) == INVALID_FILE_ATTRIBUTES)
            return {};  // nothing below a missing level
        if (IsLink(at))
            return at;
    }
    return {};
}

bool ClearLinks(const AnsiString& top, const AnsiString& path)
{
    for (std::u16string link = FirstLink(top, path); !link.empty(); link = FirstLink(top, path)) {
        if (!RemoveLink(link))
            return false;
    }
    return true;
}

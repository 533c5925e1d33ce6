/*
 * Wraps the Win32 and shell calls the installer needs: copying a resource of the running program
 * into memory, checking and creating folders, finding shell folders, saving shell links, starting
 * programs, and writing the uninstall registry entry. Most path helpers convert ANSI text to
 * UTF-16 with codepage::ToWide and then call the wide Win32 functions, so the exact characters
 * reach the file system. Registry writes go through the RegistryCreateKey pointer, which starts
 * out at CreateKeyForWriting. The two link helpers at the end only convert their arguments and
 * pass them to the UTF-16 overloads of the same names.
 */
#include "InstallerSupport.h"

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "CodePage.h"
#include "Controls.h"
#include "InstallationFiles.h"

std::unique_ptr<TMemoryStream> LoadRCDataStream(int identifier)
{
    // Type 10 is the numeric resource type RT_RCDATA, and the null module handle searches the
    // running program's own image.
    HRSRC found = FindResourceA(nullptr, MAKEINTRESOURCEA(identifier), MAKEINTRESOURCEA(10));  // RT_RCDATA
    if (found == nullptr)
        return nullptr;
    HGLOBAL loaded = LoadResource(nullptr, found);
    // Loading and locking can each fail, and either gives no stream, the same as a missing
    // resource.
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
    // INVALID_FILE_ATTRIBUTES covers both a missing path and one that cannot be queried, and
    // neither counts as a directory.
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
    // Trailing separators are dropped so that the last level ends at the string's end. A path made
    // only of separators becomes empty and is refused.
    while (!p.empty() && (p.back() == u'\\' || p.back() == u'/'))
        p.pop_back();
    if (p.empty())
        return false;
    // The ends of the levels, outermost first.
    std::vector<size_t> ends;
    // Each separator that follows a non-separator ends a level, so a doubled separator counts
    // once. Index 0 is skipped, so a leading separator never gives an empty prefix. For C:\x\y the
    // ends are 2, 4 and 6, which give C:, C:\x and C:\x\y.
    for (size_t i = 1; i < p.size(); ++i) {
        if ((p[i] == u'\\' || p[i] == u'/') && p[i - 1] != u'\\' && p[i - 1] != u'/')
            ends.push_back(i);
    }
    ends.push_back(p.size());
    int existing = static_cast<int>(ends.size()) - 1;
    // Searches from the deepest level outward for the first one that exists. If none does, not
    // even the drive, nothing is made.
    while (existing >= 0 && !IsDirectory(p.substr(0, ends[existing])))
        --existing;
    if (existing < 0)
        return false;
    // On failure the levels made here are removed again: a refused path
    // leaves nothing behind.
    std::vector<std::u16string> made;
    for (size_t i = existing + 1; i < ends.size(); ++i) {
        const std::u16string level = p.substr(0, ends[i]);
        if (CreateDirectoryW(reinterpret_cast<const wchar_t*>(level.c_str()), nullptr)) {
            made.push_back(level);
        } else if (!IsDirectory(level)) {
            for (auto it = made.rbegin(); it != made.rend(); ++it)
                RemoveDirectoryW(reinterpret_cast<const wchar_t*>(it->c_str()));
            return false;
        }
    }
    return true;
}

AnsiString GetSpecialFolderPath(int folder)
{
    // The shell call is owned by the main form's window only when that form exists and has a
    // handle.
    HWND owner = Application != nullptr && Application->MainForm() != nullptr &&
                         Application->MainForm()->HandleAllocated()
                     ? Application->MainForm()->WindowHandle()
                     : nullptr;
    LPITEMIDLIST list = nullptr;
    if (SHGetSpecialFolderLocation(owner, folder, &list) != S_OK || list == nullptr)
        return {};
    char path[MAX_PATH] = {};
    const bool ok = SHGetPathFromIDListA(list, path) != FALSE;
    // The item list is freed on both paths. A virtual folder has no file-system path, so it yields
    // an empty string.
    CoTaskMemFree(list);
    return ok ? AnsiString(path) : AnsiString();
}

bool CreateShortcut(const AnsiString& description, const AnsiString& linkPath, const AnsiString& target,
                    const AnsiString& arguments)
{
    // CoUninitialize runs only when this call succeeded, S_FALSE included, which keeps COM's
    // per-thread count balanced.
    const HRESULT init = CoInitialize(nullptr);
    bool ok = false;
    IShellLinkA* link = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                   reinterpret_cast<void**>(&link)))) {
        // The working folder is the target up to and including its last separator, so C:\a\b.exe
        // gives C:\a\. A target without a separator gives an empty folder.
        const size_t cut = target.find_last_of("\\/");
        const AnsiString folder = cut == AnsiString::npos ? AnsiString() : target.substr(0, cut + 1);
        IPersistFile* file = nullptr;
        wchar_t wide[MAX_PATH] = {};
        // The chain stops at the first failed step. The link path is converted to UTF-16 for
        // IPersistFile::Save, and the conversion returns 0 when the path does not fit MAX_PATH.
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
    // commandLine is taken by value because CreateProcessA may write into its command-line buffer.
    // The executable comes from application, so the line's first token is only the name the child
    // sees for itself.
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
    // A return of 0 means failure, and a return of MAX_PATH or more is the size the path would
    // need. Either way nothing is run.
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
    // The stored size counts the terminating null, as REG_SZ requires.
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
    // The key is flushed even when a value failed, and a failed flush alone fails the entry.
    ok = RegFlushKey(key) == ERROR_SUCCESS && ok;
    RegCloseKey(key);
    return ok;
}

std::filesystem::path WidePath(const AnsiString& path)
{
    const std::u16string wide = codepage::ToWide(path);
    // Each UTF-16 unit is widened into a wchar_t, which is a 16-bit unit on Windows.
    return std::filesystem::path(std::wstring(wide.begin(), wide.end()));
}

AnsiString FullDrivePath(const AnsiString& path)
{
    const std::u16string wide = codepage::ToWide(path);
    // Text that changes on the round trip through UTF-16 holds a character the code page cannot
    // carry, so it is refused.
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
    // The result is refused unless the full path has a drive letter and converts back to ANSI
    // without loss.
    if (!installfiles::IsDrivePath(out) || codepage::ToWide(ansi) != out)
        return {};
    return ansi;
}

bool ClearLinks(const AnsiString& top, const AnsiString& path)
{
    return ClearLinks(codepage::ToWide(top), codepage::ToWide(path));
}

std::u16string FirstLink(const AnsiString& top, const AnsiString& path)
{
    return FirstLink(codepage::ToWide(top), codepage::ToWide(path));
}

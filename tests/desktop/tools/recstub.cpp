// A program that records its start in the file named by TVQ_RECORD_FILE:
// "<exe path>|<command line>|<current folder>". Called with a URL it only
// records (a browser stand-in); otherwise it keeps a window that closes on
// WM_CLOSE, or none when TVQ_STUB_WINDOWLESS names its file name.
#include <windows.h>

#include <cwchar>
#include <string>

namespace {

LRESULT CALLBACK StubProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg == WM_CLOSE)
        ExitProcess(0);
    return DefWindowProcW(hwnd, msg, wp, lp);
}

std::string Utf8(const std::wstring& w)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.c_str(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
    return out;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    wchar_t exe[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    wchar_t folder[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, folder);
    const std::wstring commandLine = GetCommandLineW();
    wchar_t record[MAX_PATH] = {};
    if (GetEnvironmentVariableW(L"TVQ_RECORD_FILE", record, MAX_PATH) > 0) {
        const std::string line = Utf8(std::wstring(exe) + L"|" + commandLine + L"|" + folder) + "\r\n";
        HANDLE f = CreateFileW(record, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0,
                               nullptr);
        if (f != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            WriteFile(f, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
            CloseHandle(f);
        }
    }
    if (commandLine.find(L"http://") != std::wstring::npos)
        return 0;
    wchar_t windowless[MAX_PATH] = {};
    if (GetEnvironmentVariableW(L"TVQ_STUB_WINDOWLESS", windowless, MAX_PATH) > 0 && windowless[0] != 0 &&
        std::wcsstr(exe, windowless) != nullptr) {
        Sleep(INFINITE);
        return 0;
    }
    WNDCLASSW wc{};
    wc.lpfnWndProc = StubProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"TvqRecStub";
    RegisterClassW(&wc);
    CreateWindowW(L"TvqRecStub", L"stub", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr, wc.hInstance,
                  nullptr);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0)
        DispatchMessageW(&msg);
    return 0;
}

// A program to be closed by name: "windowed" exits 7 on WM_CLOSE,
// "ignoring" has a window that ignores WM_CLOSE, "windowless" has none.
// With TVQ_RECORD_FILE set it first appends "<exe path>|<command line>|
// <current folder>|<process id>" to that file; called with a URL it only records (a
// browser stand-in); it runs windowless when TVQ_STUB_WINDOWLESS names its
// file name, and ends by itself (exit code 3) that many milliseconds after
// its start when TVQ_STUB_ENDS is "<file name>:<milliseconds>" for it.
#include <windows.h>

#include <cstring>
#include <cwchar>
#include <string>

namespace {

bool g_ignoreClose = false;

LRESULT CALLBACK StubProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg == WM_CLOSE) {
        if (!g_ignoreClose)
            ExitProcess(7);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

std::string Utf8(const std::wstring& w)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.c_str(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// Appends this start to the record file, when one is named.
void RecordStart(const wchar_t* exe)
{
    wchar_t record[MAX_PATH] = {};
    if (GetEnvironmentVariableW(L"TVQ_RECORD_FILE", record, MAX_PATH) == 0)
        return;
    wchar_t folder[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, folder);
    const std::string line = Utf8(std::wstring(exe) + L"|" + GetCommandLineW() + L"|" + folder + L"|" +
                                  std::to_wstring(GetCurrentProcessId())) + "\r\n";
    HANDLE f = CreateFileW(record, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0,
                           nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(f, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(f);
}

// Ends the process after the time TVQ_STUB_ENDS gives for this program.
void EndLater(const wchar_t* exe)
{
    wchar_t ends[MAX_PATH] = {};
    if (GetEnvironmentVariableW(L"TVQ_STUB_ENDS", ends, MAX_PATH) == 0)
        return;
    wchar_t* colon = std::wcschr(ends, L':');
    if (colon == nullptr)
        return;
    *colon = 0;
    if (ends[0] == 0 || std::wcsstr(exe, ends) == nullptr)
        return;
    static DWORD milliseconds = 0;
    milliseconds = static_cast<DWORD>(std::wcstoul(colon + 1, nullptr, 10));
    CreateThread(nullptr, 0, [](void*) -> DWORD {
        Sleep(milliseconds);
        ExitProcess(3);
    }, nullptr, 0, nullptr);
}

}  // namespace

int main(int argc, char** argv)
{
    wchar_t exe[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    RecordStart(exe);
    EndLater(exe);
    if (std::wcsstr(GetCommandLineW(), L"http://") != nullptr)
        return 0;
    const char* mode = argc > 1 ? argv[1] : "windowed";
    wchar_t windowless[MAX_PATH] = {};
    if (GetEnvironmentVariableW(L"TVQ_STUB_WINDOWLESS", windowless, MAX_PATH) > 0 && windowless[0] != 0 &&
        std::wcsstr(exe, windowless) != nullptr)
        mode = "windowless";
    if (std::strcmp(mode, "windowless") == 0) {
        Sleep(INFINITE);
        return 0;
    }
    g_ignoreClose = std::strcmp(mode, "ignoring") == 0;
    WNDCLASSW wc{};
    wc.lpfnWndProc = StubProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"TvqProcStub";
    RegisterClassW(&wc);
    CreateWindowW(L"TvqProcStub", L"stub", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr, wc.hInstance,
                  nullptr);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0)
        DispatchMessageW(&msg);
    return 0;
}

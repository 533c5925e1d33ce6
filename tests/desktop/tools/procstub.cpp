// A program to be closed by name: "windowed" exits 7 on WM_CLOSE,
// "ignoring" has a window that ignores WM_CLOSE, "windowless" has none.
#include <windows.h>

#include <cstring>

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

}  // namespace

int main(int argc, char** argv)
{
    const char* mode = argc > 1 ? argv[1] : "windowed";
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

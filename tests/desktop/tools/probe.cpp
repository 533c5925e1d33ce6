// Test probe of the desktop tests, run in wine. Commands:
//   acp                        prints the active ANSI code page
//   syscolor N...              prints "r g b" of each system colour
//   msgbox TITLE               prints the text of the message box with that
//                              title, then closes it
//   layouts                    prints the number of keyboard layouts
//   render FONT HEIGHT WEIGHT HEX OUT.bmp  draws the text (the "FEFF" hex
//                              form) as the controls draw it, unsmoothed,
//                              black on white, and saves it
//   wintext CLASS              prints the wide text of the top-level window
//                              of that class in the "FEFF" hex form
//   kill DIR NAME MODE...      starts DIR\httpd.exe once per MODE, closes
//                              every process called NAME and prints, per
//                              stub, "mode exitcode ms-after-close-request",
//                              then "elapsed ms"
//   killpadded DIR             the same for one windowed stub, with the
//                              process list padded past 1024 identifiers
//   msgboxw ANSWER             waits for a message box, prints its title and
//                              text in the hex form, then presses ANSWER
//                              (1 OK, 6 Yes, 7 No); without one, lists the
//                              top-level boxes and forms on standard error
//   children CLASS             prints the client origin of the top-level
//                              window of that class, then per child window
//                              "x y w h enabled" in screen coordinates
//   post CLASS MSG WP LP       posts a message to the window of that class
//                              (the topmost visible one, if any is)
//   winrect CLASS              prints "x y w h cx cy" of the visible window
//                              of that class (cx cy: its client origin)
//   procs                      prints the running programs' file names
//   startenv NAME VALUE PROGRAM  starts PROGRAM (not waited for) with this
//                              environment, NAME removed when VALUE is "-",
//                              else set to VALUE; prints its process id
//   end NAME ID...             terminates each process of that identifier
//                              whose file name is still NAME, and waits for
//                              its end
//   textwidth FACE HEIGHT HEX  prints the extent of the hex-form text
//   ink FACE HEIGHT HEX        draws the hex-form text black on white and
//                              prints its ink, cropped to the ink's box, as
//                              rows of 0 and 1
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

#include "ProcessRoutines.h"

namespace {

struct Stub {
    std::string mode;
    HANDLE process = nullptr;
    DWORD id = 0;
    ULONGLONG ended = 0;
};

BOOL CALLBACK FindOwned(HWND window, LPARAM data)
{
    auto* wanted = reinterpret_cast<std::pair<DWORD, bool>*>(data);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == wanted->first)
        wanted->second = true;
    return TRUE;
}

bool HasWindow(DWORD processId)
{
    std::pair<DWORD, bool> wanted{processId, false};
    EnumWindows(&FindOwned, reinterpret_cast<LPARAM>(&wanted));
    return wanted.second;
}

BOOL CALLBACK CollectStaticText(HWND child, LPARAM data)
{
    char cls[64] = {};
    GetClassNameA(child, cls, sizeof cls);
    char text[512] = {};
    GetWindowTextA(child, text, sizeof text);
    if (lstrcmpiA(cls, "Static") == 0 && text[0] != '\0')
        *reinterpret_cast<std::string*>(data) += text;
    return TRUE;
}

struct ClassSearch {
    const char* cls;
    HWND found = nullptr;
};

BOOL CALLBACK FindVisibleOfClass(HWND window, LPARAM data)
{
    auto* search = reinterpret_cast<ClassSearch*>(data);
    char cls[64] = {};
    GetClassNameA(window, cls, sizeof cls);
    if (lstrcmpA(cls, search->cls) == 0 && IsWindowVisible(window)) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

// The topmost visible top-level window of that class: a hidden one above it
// (a box being taken down, another program's) does not hide it.
HWND VisibleWindowOfClass(const char* cls)
{
    ClassSearch search{cls};
    EnumWindows(&FindVisibleOfClass, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

BOOL CALLBACK ReportTopLevel(HWND window, LPARAM)
{
    char cls[64] = {};
    GetClassNameA(window, cls, sizeof cls);
    if (lstrcmpA(cls, "#32770") != 0 && std::strncmp(cls, "TForm", 5) != 0)
        return TRUE;
    char title[128] = {};
    GetWindowTextA(window, title, sizeof title);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    std::fprintf(stderr, "window %s process %lu visible %d title '%s'\n", cls, static_cast<unsigned long>(owner),
                 IsWindowVisible(window) ? 1 : 0, title);
    return TRUE;
}

bool StartStub(const std::string& dir, Stub& stub)
{
    const std::string exe = dir + "\\httpd.exe";
    std::string cmd = "\"" + exe + "\" " + stub.mode;
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return false;
    CloseHandle(pi.hThread);
    stub.process = pi.hProcess;
    stub.id = pi.dwProcessId;
    // A stub with a window is ready once its window exists.
    if (stub.mode != "windowless") {
        for (int i = 0; i < 200 && !HasWindow(stub.id); ++i)
            Sleep(50);
    }
    return true;
}

std::vector<DWORD> g_realIds;

BOOL WINAPI PaddedEnumerator(DWORD* ids, DWORD bytes, DWORD* returned)
{
    std::vector<DWORD> all;
    for (DWORD i = 0; i < 1500; ++i)
        all.push_back(0x7FF00000u + 4 * i);  // identifiers no process has
    all.insert(all.end(), g_realIds.begin(), g_realIds.end());
    const DWORD room = bytes / sizeof(DWORD);
    const DWORD n = static_cast<DWORD>(all.size()) < room ? static_cast<DWORD>(all.size()) : room;
    std::memcpy(ids, all.data(), n * sizeof(DWORD));
    *returned = n * sizeof(DWORD);
    return TRUE;
}

int RunKill(const std::string& dir, const char* name, std::vector<Stub> stubs, bool padded)
{
    for (Stub& s : stubs) {
        if (!StartStub(dir, s)) {
            std::printf("cannot start stub\n");
            return 2;
        }
    }
    std::vector<std::thread> watchers;
    for (Stub& s : stubs)
        watchers.emplace_back([&s] {
            WaitForSingleObject(s.process, INFINITE);
            s.ended = GetTickCount64();
        });
    if (padded) {
        g_realIds.clear();
        DWORD ids[4096];
        DWORD bytes = 0;
        EnumProcesses(ids, sizeof ids, &bytes);
        g_realIds.assign(ids, ids + bytes / sizeof(DWORD));
        ProcessEnumerator = &PaddedEnumerator;
    }
    const ULONGLONG start = GetTickCount64();
    KillProcessesByName(name);
    const ULONGLONG elapsed = GetTickCount64() - start;
    // A stub still running after the call is reported (STILL_ACTIVE) and then ended.
    std::vector<DWORD> codes;
    for (Stub& s : stubs) {
        WaitForSingleObject(s.process, 2000);
        DWORD code = 0;
        GetExitCodeProcess(s.process, &code);
        codes.push_back(code);
        if (code == STILL_ACTIVE)
            TerminateProcess(s.process, 99);
    }
    for (auto& w : watchers)
        w.join();
    for (size_t i = 0; i < stubs.size(); ++i) {
        Stub& s = stubs[i];
        const DWORD code = codes[i];
        std::printf("%s %lu %llu\n", s.mode.c_str(), code, s.ended - start);
        CloseHandle(s.process);
    }
    std::printf("elapsed %llu\n", elapsed);
    return 0;
}

void PrintHex(const wchar_t* text, int n)
{
    std::printf("FEFF");
    for (int i = 0; i < n; ++i)
        std::printf("%04X", static_cast<unsigned>(text[i]));
}

BOOL CALLBACK CollectStaticTextW(HWND child, LPARAM data)
{
    wchar_t cls[64] = {};
    GetClassNameW(child, cls, 64);
    wchar_t text[512] = {};
    const int n = GetWindowTextW(child, text, 512);
    if (lstrcmpiW(cls, L"Static") == 0 && n > 0)
        reinterpret_cast<std::wstring*>(data)->append(text, n);
    return TRUE;
}

BOOL CALLBACK ReportChild(HWND child, LPARAM)
{
    RECT r;
    GetWindowRect(child, &r);
    std::printf("%ld %ld %ld %ld %d\n", r.left, r.top, r.right - r.left, r.bottom - r.top,
                IsWindowEnabled(child) ? 1 : 0);
    return TRUE;
}

std::wstring FromHex(const char* hex)
{
    std::wstring out;
    const size_t n = std::strlen(hex);
    for (size_t i = 4; i + 4 <= n; i += 4)
        out.push_back(static_cast<wchar_t>(std::strtoul(std::string(hex + i, 4).c_str(), nullptr, 16)));
    return out;
}

}  // namespace

// Draws a text with the font on white and writes a 24-bit BMP file.
int Render(const char* face, int height, int weight, const std::string& hex, const char* out)
{
    std::wstring text;
    for (size_t i = 4; i + 4 <= hex.size(); i += 4)
        text.push_back(static_cast<wchar_t>(std::stoul(hex.substr(i, 4), nullptr, 16)));
    const int w = 600, h = 60;
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ oldBmp = SelectObject(dc, bmp);
    RECT r{0, 0, w, h};
    FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    HFONT font = CreateFontA(height, 0, 0, 0, weight, 0, 0, 0, DEFAULT_CHARSET, 0, 0, NONANTIALIASED_QUALITY, 0, face);
    HGDIOBJ oldFont = SelectObject(dc, font);
    SetTextColor(dc, RGB(0, 0, 0));
    SetBkMode(dc, TRANSPARENT);
    TextOutW(dc, 10, 10, text.c_str(), static_cast<int>(text.size()));
    GdiFlush();
    const DWORD stride = ((w * 3 + 3) / 4) * 4;
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof file + sizeof info.bmiHeader;
    file.bfSize = file.bfOffBits + stride * h;
    if (std::FILE* f = std::fopen(out, "wb")) {
        std::fwrite(&file, sizeof file, 1, f);
        std::fwrite(&info.bmiHeader, sizeof info.bmiHeader, 1, f);
        std::fwrite(bits, stride * h, 1, f);
        std::fclose(f);
    }
    SelectObject(dc, oldFont);
    SelectObject(dc, oldBmp);
    DeleteObject(font);
    DeleteObject(bmp);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    return 0;
}

// An argument (ASCII, as the tests pass) in UTF-16.
std::wstring Wide(const char* text)
{
    const int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::wstring out(static_cast<size_t>(n > 0 ? n - 1 : 0), L'\0');
    if (n > 1)
        MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), n);
    return out;
}

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const std::string cmd = argv[1];
    if (cmd == "acp") {
        std::printf("%u\n", GetACP());
        return 0;
    }
    if (cmd == "syscolor") {
        for (int i = 2; i < argc; ++i) {
            const COLORREF c = GetSysColor(std::atoi(argv[i]));
            std::printf("%d %d %d\n", GetRValue(c), GetGValue(c), GetBValue(c));
        }
        return 0;
    }
    if (cmd == "wintext" && argc >= 3) {
        HWND w = FindWindowA(argv[2], nullptr);
        if (w == nullptr)
            return 3;
        wchar_t text[512] = {};
        const int n = GetWindowTextW(w, text, 512);
        std::printf("FEFF");
        for (int i = 0; i < n; ++i)
            std::printf("%04X", static_cast<unsigned>(text[i]));
        std::printf("\n");
        return 0;
    }
    if (cmd == "msgbox" && argc >= 3) {
        // The text of a message box with that title, which is then closed.
        for (int i = 0; i < 200; ++i) {
            HWND box = FindWindowA("#32770", argv[2]);
            if (box != nullptr) {
                std::string text;
                EnumChildWindows(box, &CollectStaticText, reinterpret_cast<LPARAM>(&text));
                std::printf("%s\n", text.c_str());
                std::fflush(stdout);
                PostMessageA(box, WM_COMMAND, IDOK, 0);
                return 0;
            }
            Sleep(50);
        }
        return 3;
    }
    if (cmd == "msgboxw" && argc >= 3) {
        for (int i = 0; i < 300; ++i) {
            HWND box = VisibleWindowOfClass("#32770");
            if (box != nullptr) {
                wchar_t title[256] = {};
                const int n = GetWindowTextW(box, title, 256);
                std::wstring text;
                EnumChildWindows(box, &CollectStaticTextW, reinterpret_cast<LPARAM>(&text));
                PrintHex(title, n);
                std::printf(" ");
                PrintHex(text.c_str(), static_cast<int>(text.size()));
                std::printf("\n");
                std::fflush(stdout);
                PostMessageA(box, WM_COMMAND, static_cast<WPARAM>(std::atoi(argv[2])), 0);
                return 0;
            }
            Sleep(50);
        }
        // What is there instead, for the test's report.
        EnumWindows(&ReportTopLevel, 0);
        return 3;
    }
    if (cmd == "children" && argc >= 3) {
        HWND w = FindWindowA(argv[2], nullptr);
        if (w == nullptr)
            return 3;
        POINT origin{0, 0};
        ClientToScreen(w, &origin);
        std::printf("client %ld %ld %d\n", origin.x, origin.y, IsWindowVisible(w) ? 1 : 0);
        EnumChildWindows(w, &ReportChild, 0);
        return 0;
    }
    if (cmd == "post" && argc >= 6) {
        HWND w = VisibleWindowOfClass(argv[2]);
        if (w == nullptr)
            w = FindWindowA(argv[2], nullptr);
        if (w == nullptr)
            return 3;
        PostMessageA(w, static_cast<UINT>(std::strtoul(argv[3], nullptr, 0)),
                     static_cast<WPARAM>(std::strtoull(argv[4], nullptr, 0)),
                     static_cast<LPARAM>(std::strtoll(argv[5], nullptr, 0)));
        return 0;
    }
    if (cmd == "winrect" && argc >= 3) {
        for (int i = 0; i < 200; ++i) {
            HWND w = FindWindowA(argv[2], nullptr);
            if (w != nullptr && IsWindowVisible(w)) {
                RECT r;
                GetWindowRect(w, &r);
                POINT origin{0, 0};
                ClientToScreen(w, &origin);
                std::printf("%ld %ld %ld %ld %ld %ld\n", r.left, r.top, r.right - r.left, r.bottom - r.top, origin.x,
                            origin.y);
                return 0;
            }
            Sleep(50);
        }
        return 3;
    }
    if (cmd == "procs") {
        DWORD ids[4096];
        DWORD bytes = 0;
        EnumProcesses(ids, sizeof ids, &bytes);
        for (DWORD i = 0; i < bytes / sizeof(DWORD); ++i) {
            HANDLE p = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, ids[i]);
            if (p == nullptr)
                continue;
            char name[MAX_PATH] = {};
            if (GetModuleBaseNameA(p, nullptr, name, MAX_PATH) > 0)
                std::printf("%s\n", name);
            CloseHandle(p);
        }
        return 0;
    }
    if (cmd == "startenv" && argc >= 5) {
        const std::wstring name = Wide(argv[2]) + L"=";
        std::wstring block;
        wchar_t* strings = GetEnvironmentStringsW();
        for (const wchar_t* e = strings; *e != 0; e += std::wcslen(e) + 1) {
            if (_wcsnicmp(e, name.c_str(), name.size()) != 0)
                block.append(e).push_back(L'\0');
        }
        FreeEnvironmentStringsW(strings);
        if (std::strcmp(argv[3], "-") != 0)
            block.append(name + Wide(argv[3])).push_back(L'\0');
        block.push_back(L'\0');
        std::wstring commandLine = L"\"" + Wide(argv[4]) + L"\"";
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                            block.data(), nullptr, &si, &pi))
            return 1;
        std::printf("%lu\n", static_cast<unsigned long>(pi.dwProcessId));
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        return 0;
    }
    if (cmd == "end" && argc >= 3) {
        for (int i = 3; i < argc; ++i) {
            HANDLE p = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_INFORMATION | PROCESS_VM_READ,
                                   FALSE, static_cast<DWORD>(std::strtoul(argv[i], nullptr, 10)));
            if (p == nullptr)
                continue;
            char name[MAX_PATH] = {};
            if (GetModuleBaseNameA(p, nullptr, name, MAX_PATH) > 0 && lstrcmpiA(name, argv[2]) == 0 &&
                TerminateProcess(p, 1))
                WaitForSingleObject(p, 10000);
            CloseHandle(p);
        }
        return 0;
    }
    if (cmd == "textwidth" && argc >= 5) {
        HDC dc = GetDC(nullptr);
        HFONT font = CreateFontA(std::atoi(argv[3]), 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, argv[2]);
        HGDIOBJ old = SelectObject(dc, font);
        const std::wstring text = FromHex(argv[4]);
        SIZE size{};
        GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
        SelectObject(dc, old);
        DeleteObject(font);
        ReleaseDC(nullptr, dc);
        std::printf("%ld %ld\n", size.cx, size.cy);
        return 0;
    }
    if (cmd == "ink" && argc >= 5) {
        const std::wstring text = FromHex(argv[4]);
        const int w = 40 + 20 * static_cast<int>(text.size()), h = 80;
        HDC screen = GetDC(nullptr);
        HDC dc = CreateCompatibleDC(screen);
        HBITMAP bitmap = CreateCompatibleBitmap(screen, w, h);
        HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
        RECT all{0, 0, w, h};
        FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        HFONT font = CreateFontA(std::atoi(argv[3]), 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, argv[2]);
        HGDIOBJ oldFont = SelectObject(dc, font);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, RGB(0, 0, 0));
        TextOutW(dc, 10, 10, text.c_str(), static_cast<int>(text.size()));
        int left = w, right = -1, top = h, bottom = -1;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const COLORREF c = GetPixel(dc, x, y);
                if ((GetRValue(c) + GetGValue(c) + GetBValue(c)) / 3 < 128) {
                    left = x < left ? x : left;
                    right = x > right ? x : right;
                    top = y < top ? y : top;
                    bottom = y > bottom ? y : bottom;
                }
            }
        for (int y = top; y <= bottom; ++y) {
            for (int x = left; x <= right; ++x) {
                const COLORREF c = GetPixel(dc, x, y);
                std::printf("%c", (GetRValue(c) + GetGValue(c) + GetBValue(c)) / 3 < 128 ? '1' : '0');
            }
            std::printf("\n");
        }
        SelectObject(dc, oldFont);
        DeleteObject(font);
        SelectObject(dc, oldBitmap);
        DeleteObject(bitmap);
        DeleteDC(dc);
        ReleaseDC(nullptr, screen);
        return 0;
    }
    if (cmd == "render" && argc >= 7)
        return Render(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), argv[5], argv[6]);
    if (cmd == "layouts") {
        HKL layouts[64];
        const int n = GetKeyboardLayoutList(64, layouts);
        std::printf("%d\n", n);
        return 0;
    }
    if (cmd == "kill" && argc >= 4) {
        std::vector<Stub> stubs;
        for (int i = 4; i < argc; ++i)
            stubs.push_back(Stub{argv[i]});
        return RunKill(argv[2], argv[3], stubs, false);
    }
    if (cmd == "killpadded" && argc >= 3)
        return RunKill(argv[2], "httpd.exe", {Stub{"windowed"}}, true);
    return 2;
}

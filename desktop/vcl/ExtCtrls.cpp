/*
 * Implements the tray icon. The constructor creates a zero-size popup window whose GWLP_USERDATA
 * points back at the object. Proc reads that pointer and passes each CallbackMessage event to
 * Callback. SetVisible adds or deletes the shell icon tied to that window.
 */
#include "ExtCtrls.h"

#include <shellapi.h>

#include <cstring>

namespace {

const wchar_t kTrayClass[] = L"TTrayIconWindow";

}  // namespace

TTrayIcon::TTrayIcon(TComponent* owner) : TComponent(owner)
{
    // Function-local static: only the first construction in the process registers the class, and
    // later icons reuse it.
    static bool registered = false;
    if (!registered) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = Proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = kTrayClass;
        RegisterClassW(&wc);
        registered = true;
    }
    hwnd_ = CreateWindowExW(WS_EX_TOOLWINDOW, kTrayClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                            GetModuleHandleW(nullptr), nullptr);
    // Messages that arrive before this line find no pointer, which is why Proc checks it for null.
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

TTrayIcon::~TTrayIcon()
{
    SetVisible(false);
    if (hwnd_ != nullptr)
        DestroyWindow(hwnd_);
}

bool TTrayIcon::SetVisible(bool visible)
{
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = hwnd_;
    // The same id is used for adding and deleting, so NIM_DELETE removes the icon that NIM_ADD
    // made on this window.
    data.uID = 1;
    if (!visible) {
        if (visible_)
            Shell_NotifyIconW(NIM_DELETE, &data);
        visible_ = false;
        return true;
    }
    data.uFlags = NIF_ICON | NIF_MESSAGE | NIF_TIP;
    data.uCallbackMessage = CallbackMessage;
    data.hIcon = Icon != nullptr ? Icon : LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
    MultiByteToWideChar(CP_ACP, 0, Hint.c_str(), -1, data.szTip, static_cast<int>(std::size(data.szTip)) - 1);
    visible_ = true;
    return Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
}

void TTrayIcon::Callback(LPARAM event)
{
    // The low word of lParam carries the mouse message the shell reports.
    switch (LOWORD(event)) {
    case WM_RBUTTONUP:
        if (PopupMenu != nullptr) {
            POINT p{};
            GetCursorPos(&p);
            PopupMenu->Popup(p.x, p.y);
        }
        break;
    case WM_LBUTTONUP:
        if (OnClick)
            OnClick(this);
        break;
    case WM_LBUTTONDBLCLK:
        if (OnDblClick)
            OnDblClick(this);
        break;
    default:
        break;
    }
}

LRESULT CALLBACK TTrayIcon::Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg == CallbackMessage) {
        if (auto* self = reinterpret_cast<TTrayIcon*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)))
            self->Callback(lp);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

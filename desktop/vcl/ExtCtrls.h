#pragma once
// The notification-area (tray) icon of the class library, on
// Shell_NotifyIconW. Its messages arrive at a hidden window of the class
// "TTrayIconWindow": releasing the right button opens PopupMenu at the
// cursor, a click raises OnClick, a double click OnDblClick.

#include <windows.h>

#include "Controls.h"
#include "Menus.h"

class TTrayIcon : public TComponent {
public:
    static constexpr UINT CallbackMessage = WM_APP + 0x100;

    explicit TTrayIcon(TComponent* owner);
    ~TTrayIcon() override;
    HICON Icon = nullptr;  // the program's icon when null
    AnsiString Hint;
    TPopupMenu* PopupMenu = nullptr;
    TNotifyEvent OnClick;
    TNotifyEvent OnDblClick;
    bool Visible() const { return visible_; }
    // Adds or removes the icon; false when the shell refused (no tray host:
    // the icon's window still takes its messages).
    bool SetVisible(bool visible);
    HWND Handle() const { return hwnd_; }

private:
    static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    void Callback(LPARAM event);
    HWND hwnd_ = nullptr;
    bool visible_ = false;
};

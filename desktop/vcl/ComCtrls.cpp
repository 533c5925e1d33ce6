#include "ComCtrls.h"

#include <commctrl.h>

TTrackBar::TTrackBar(TComponent* owner) : TWinControl(owner)
{
    width_ = 150;
    height_ = 45;
}

void TTrackBar::CreateParams(CreateParamsRec& params)
{
    params.windowClass = TRACKBAR_CLASSW;
    params.style = WS_CHILD | WS_TABSTOP | WS_CLIPSIBLINGS | TBS_HORZ | TBS_BOTTOM | TBS_AUTOTICKS;
}

void TTrackBar::AfterCreate()
{
    SendMessageW(hwnd_, TBM_SETRANGEMIN, FALSE, Min);
    SendMessageW(hwnd_, TBM_SETRANGEMAX, FALSE, Max);
    SendMessageW(hwnd_, TBM_SETPOS, TRUE, position_);
}

int TTrackBar::Position() const
{
    return hwnd_ != nullptr ? static_cast<int>(SendMessageW(hwnd_, TBM_GETPOS, 0, 0)) : position_;
}

void TTrackBar::SetPosition(int position)
{
    position = position < Min ? Min : (position > Max ? Max : position);
    const bool moved = position != Position();
    position_ = position;
    if (hwnd_ != nullptr)
        SendMessageW(hwnd_, TBM_SETPOS, TRUE, position);
    if (moved)
        Changed();
}

void TTrackBar::Changed()
{
    if (OnChange)
        OnChange(this);
}

void TTrackBar::WndProc(TMessage& m)
{
    if (m.Msg == CN_HSCROLL || m.Msg == CN_VSCROLL) {
        position_ = Position();
        Changed();
        m.Result = 0;
        return;
    }
    TWinControl::WndProc(m);
}

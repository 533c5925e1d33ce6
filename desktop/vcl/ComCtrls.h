#pragma once
// Common controls of the class library beyond the standard ones: the track
// bar (its position changes reach Changed through the parent's reflected
// scroll notification).

#include <windows.h>

#include "Controls.h"

constexpr UINT CN_HSCROLL = CN_BASE + WM_HSCROLL;
constexpr UINT CN_VSCROLL = CN_BASE + WM_VSCROLL;

class TTrackBar : public TWinControl {
public:
    explicit TTrackBar(TComponent* owner);
    int Min = 0;
    int Max = 10;
    // The slider's position (read from the window once it exists).
    int Position() const;
    void SetPosition(int position);
    TNotifyEvent OnChange;
    void WndProc(TMessage& message) override;

protected:
    void CreateParams(CreateParamsRec& params) override;
    void AfterCreate() override;
    // The position changed (by the user or the program).
    virtual void Changed();
    int position_ = 0;
};

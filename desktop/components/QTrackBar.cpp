/*
 * Draws a caption over a standard track bar. On WM_PAINT, the base control paints first, then
 * TrackBarCaption's string is written centred at topTxt_. The canvas is bound to a window DC for
 * the duration of that message only. drawnPosition_ records which position the caption on screen
 * shows, and Changed invalidates one pixel so that a new position leads to a paint.
 */
#include "QTrackBar.h"

#include "OwnerDrawLayout.h"

QTrackBar::QTrackBar(TComponent* owner) : TTrackBar(owner) {}

void QTrackBar::SetFont(const TFont& font)
{
    font_.Assign(font);
    Invalidate();
}

void QTrackBar::SetFTopTxt(int y)
{
    topTxt_ = y;
    Invalidate();
}

void QTrackBar::SetFQText(const AnsiString& text)
{
    text_ = text;
    Invalidate();
}

void QTrackBar::SetFQTextPos(int place)
{
    textPos_ = place;
    Invalidate();
}

void QTrackBar::WndProc(TMessage& m)
{
    if (m.Msg != WM_PAINT || !HandleAllocated()) {
        TTrackBar::WndProc(m);
        return;
    }
    HDC dc = GetDC(hwnd_);
    canvas_.SetHandle(dc);
    canvas_.Font.Assign(font_);
    canvas_.Brush.Style = bsClear;
    // The caption is measured for the old position so that the rectangle below covers the text
    // still on screen.
    std::string caption = TrackBarCaption(drawnPosition_, text_, textPos_);
    SIZE size = canvas_.TextExtentA(caption);
    const int position = Position();
    if (position != drawnPosition_) {
        // Erase the caption drawn for the old position.
        const RECT old{(width_ - size.cx) / 2, topTxt_, (width_ - size.cx) / 2 + size.cx, topTxt_ + size.cy};
        // TRUE erases that area's background, so the old caption is cleared when the base control
        // paints.
        InvalidateRect(hwnd_, &old, TRUE);
        drawnPosition_ = position;
    }
    TTrackBar::WndProc(m);
    caption = TrackBarCaption(drawnPosition_, text_, textPos_);
    size = canvas_.TextExtentA(caption);
    // The caption is drawn after the base control so it lies on top, and the clear brush set above
    // leaves the background behind the letters.
    canvas_.TextOutA((width_ - size.cx) / 2, topTxt_, caption);
    canvas_.SetHandle(nullptr);
    ReleaseDC(hwnd_, dc);
}

void QTrackBar::Changed()
{
    TTrackBar::Changed();
    if (HandleAllocated()) {
        const RECT dot{0, 0, 1, 1};
        // One pixel is enough to cause a WM_PAINT, where the caption for the new position is
        // drawn.
        InvalidateRect(hwnd_, &dot, FALSE);
    }
}

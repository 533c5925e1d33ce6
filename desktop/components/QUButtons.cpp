#include "QUButtons.h"

void DrawButtonCaption(TWinControl& button, const DRAWITEMSTRUCT& item, const QUnicode& caption)
{
    TCanvas canvas(item.hDC);
    const RECT r{1, 1, item.rcItem.right - 1, item.rcItem.bottom - 1};
    canvas.Brush.Color = button.Color;
    canvas.FillRect(r);
    canvas.Brush.Style = bsClear;
    canvas.Font.Assign(button.Font());
    const bool wide = caption.IsUnicode() != 0;
    const SIZE s = wide ? canvas.TextExtentW(caption.View()) : canvas.TextExtentA(caption.Ansi());
    const int x = ((r.right - r.left) - s.cx) / 2;
    const int y = ((r.bottom - r.top) - s.cy) / 2;
    auto draw = [&](int px, int py) {
        if (wide)
            canvas.TextOutW(px, py, caption.View());
        else
            canvas.TextOutA(px, py, caption.Ansi());
    };
    if (!button.Enabled()) {
        canvas.Font.Color = clBtnHighlight;
        draw(x + 1, y + 1);
        canvas.Font.Color = clBtnShadow;
    }
    draw(x, y);
}

// The inherited caption stays empty; the component keeps its own.
void QUBitBtn::SetCaption(const AnsiString& caption)
{
    TBitBtn::SetCaption("");
    stored_ = caption;
    Invalidate();
}

void QUBitBtn::Dispatch(TMessage& message)
{
    if (message.Msg == CN_DRAWITEM) {
        CNDrawItem(message);
        return;
    }
    TBitBtn::Dispatch(message);
}

void QUBitBtn::CNDrawItem(TMessage& message)
{
    TBitBtn::Dispatch(message);
    DrawCaption(reinterpret_cast<DRAWITEMSTRUCT*>(message.LParam), QUnicode(stored_));
}

void QUBitBtn::DrawCaption(DRAWITEMSTRUCT* item, const QUnicode& caption)
{
    DrawButtonCaption(*this, *item, caption);
}

void QUButton::SetCaption(const AnsiString& caption)
{
    TButton::SetCaption("");
    stored_ = caption;
    Invalidate();
}

void QUButton::Dispatch(TMessage& message)
{
    if (message.Msg == CN_DRAWITEM) {
        CNDrawItem(message);
        return;
    }
    TButton::Dispatch(message);
}

void QUButton::CNDrawItem(TMessage& message)
{
    auto* item = reinterpret_cast<DRAWITEMSTRUCT*>(message.LParam);
    // A push button draws the platform's face before the caption.
    RECT r = item->rcItem;
    UINT state = DFCS_BUTTONPUSH;
    if (item->itemState & ODS_SELECTED)
        state |= DFCS_PUSHED;
    DrawFrameControl(item->hDC, &r, DFC_BUTTON, state);
    DrawCaption(item, QUnicode(stored_));
    message.Result = TRUE;
}

void QUButton::DrawCaption(DRAWITEMSTRUCT* item, const QUnicode& caption)
{
    DrawButtonCaption(*this, *item, caption);
}

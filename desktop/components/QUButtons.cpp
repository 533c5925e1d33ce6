/*
 * Paints a button's caption centred on its owner-drawn face, picking wide or ANSI text output from
 * the caption's form. A disabled button gets a highlight copy drawn one pixel down and right, then
 * the caption in the shadow colour.
 */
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
    // Centring works in the inner rectangle. A face 100 wide gives 98, so a caption 40 wide starts
    // at x 29.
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

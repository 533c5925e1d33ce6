/*
 * Owner-draws the items of a popup menu. The constructor hooks measure and draw handlers onto
 * every item, and both handlers share the font and image list captured at construction.
 * MeasureItem sizes an item from its caption, its shortcut text and the image height through the
 * OwnerDrawLayout helpers. DrawItem paints the image stripe and the text area, then the highlight,
 * check mark and image. It ends with either a separator line or the caption drawn glyph by glyph
 * with the shortcut right-aligned. The layout helpers measure through a callback wrapped around
 * the canvas, so they use whatever font the handler has just assigned.
 */
#include "CMenu.h"

#include <string>

#include "OwnerDrawLayout.h"
#include "QUnicode.h"

namespace {

constexpr TColor kHighlightFill = 0xDEB0B1;
constexpr TColor kCheckEnabled = 0x000080;
constexpr TColor kCheckDisabled = 0x808080;
constexpr TColor kSeparator = 0x808080;

// Captures the canvas pointer, so the callback must not be kept after the handler call that made
// it.
MeasureText CanvasMeasure(TCanvas* canvas)
{
    return [canvas](std::u16string_view text) {
        const SIZE s = canvas->TextExtentW(text);
        return TextExtent{s.cx, s.cy};
    };
}

// Copies the QUnicode view into a string of its own, so the result outlives the temporary
// QUnicode.
std::u16string Widen(const AnsiString& text)
{
    const QUnicode u(text);
    return std::u16string(u.View());
}

}  // namespace

CMenu::CMenu(TPopupMenu* popupMenu, TFont* itemFont)
{
    // A null or empty menu leaves the object unhooked, with menu still nullptr and every member at
    // its default.
    if (popupMenu == nullptr || popupMenu->Items()->Count() == 0)
        return;
    menu = popupMenu;
    flag = 0;
    images = popupMenu->Images;
    font = itemFont;
    HookItems(popupMenu->Items());
}

// Recurses depth-first, so children get their handlers before their parent, and the root item list
// gets them too. The lambdas capture this, so the CMenu must outlive the hooked items or be
// replaced by another hook.
void CMenu::HookItems(TMenuItem* item)
{
    for (int i = 0; i < item->Count(); ++i)
        HookItems(item->Items(i));
    item->OnMeasureItem = [this](TObject* s, TCanvas* c, int& w, int& h) { MeasureItem(s, c, w, h); };
    item->OnDrawItem = [this](TObject* s, TCanvas* c, RECT r, bool selected) { DrawItem(s, c, r, selected); };
}

void CMenu::MeasureItem(TObject* sender, TCanvas* canvas, int& width, int& height)
{
    auto* item = dynamic_cast<TMenuItem*>(sender);
    if (item == nullptr)
        return;
    // Assigning the same font as DrawItem does keeps the measured size equal to what is drawn.
    if (font != nullptr)
        canvas->Font.Assign(*font);
    // Passes -1 as the image height when the menu has no image list.
    const MenuItemSize size = MeasureMenuItem(Widen(item->Caption), Widen(ShortCutToText(item->ShortCut)),
                                              images != nullptr ? images->Height() : -1, CanvasMeasure(canvas));
    width = size.width;
    height = size.height;
}

void CMenu::DrawItem(TObject* sender, TCanvas* canvas, RECT rect, bool selected)
{
    auto* item = dynamic_cast<TMenuItem*>(sender);
    if (item == nullptr)
        return;
    if (font != nullptr)
        canvas->Font.Assign(*font);
    const std::u16string caption = Widen(item->Caption);
    // Only a caption of exactly "-" counts as a separator. It takes no highlight and gets a line
    // instead of text.
    const bool separator = caption == u"-";
    const int y = MenuItemTextY(rect.top, rect.bottom, images != nullptr ? images->Height() : -1,
                                canvas->TextHeight(caption));
    // Centres the image in the stripe. For example, with kMenuStripeRight at 26 and 16-pixel
    // images, x = (26 - 16) / 2 = 5.
    const int imageX = images != nullptr ? (kMenuStripeRight - images->Width()) / 2 : 0;

    // Repaints both background areas on every draw, so the highlight and text of an earlier state
    // are covered.
    canvas->Brush.Style = bsSolid;
    canvas->Brush.Color = clBtnFace;
    canvas->FillRect(RECT{rect.left, rect.top, kMenuStripeRight, rect.bottom});
    canvas->Brush.Color = clWhite;
    canvas->FillRect(RECT{kMenuStripeRight, rect.top, rect.right, rect.bottom});
    if (selected && !separator) {
        const RECT h{rect.left + kMenuHighlightInset, rect.top, rect.right, rect.bottom};
        canvas->Brush.Color = kHighlightFill;
        canvas->FillRect(h);
        canvas->Brush.Color = clBlack;
        canvas->FrameRect(h);
    }

    const int m = MenuItemMiddle(rect.top, rect.bottom);
    // Draws the mark as two joined segments through MenuCheckMark's three points. The pen width
    // goes back to 1 so later lines are thin.
    if (item->Checked) {
        canvas->Pen.Color = item->Enabled ? kCheckEnabled : kCheckDisabled;
        canvas->Pen.Width = 2;
        const auto points = MenuCheckMark(rect.top, rect.bottom);
        canvas->MoveTo(points[0].x, points[0].y);
        canvas->LineTo(points[1].x, points[1].y);
        canvas->LineTo(points[2].x, points[2].y);
        canvas->Pen.Width = 1;
    }

    // An item's own SubMenuImages list takes precedence over the menu's list.
    TCustomImageList* list = item->SubMenuImages != nullptr ? item->SubMenuImages : images;
    if (list != nullptr && item->ImageIndex >= 0)
        list->Draw(canvas, imageX, y, item->ImageIndex, item->Enabled);

    canvas->Font.Color = item->Enabled ? clBlack : clGrayText;
    // The clear brush stops text output from painting over the highlight fill.
    canvas->Brush.Style = bsClear;
    if (separator) {
        canvas->Pen.Color = kSeparator;
        canvas->Pen.Width = 1;
        // The separator sits one pixel above the middle and stops 2 pixels short of the right
        // edge. The return skips caption and shortcut.
        canvas->MoveTo(kMenuSeparatorX, m - 1);
        canvas->LineTo(rect.right - 2, m - 1);
        return;
    }
    // Draws each glyph on its own so that only the accelerator letter gets fsUnderline. The plain
    // style is restored after every glyph.
    const unsigned plain = canvas->Font.Style;
    for (const MenuGlyph& g : MenuCaptionGlyphs(caption, CanvasMeasure(canvas))) {
        canvas->Font.Style = g.underlined ? fsUnderline : plain;
        canvas->TextOutW(g.x, y, std::u16string_view(&g.ch, 1));
        canvas->Font.Style = plain;
    }
    if (item->ShortCut != 0) {
        const std::u16string shortcut = Widen(ShortCutToText(item->ShortCut));
        const int w = canvas->TextExtentW(shortcut).cx;
        // Right-aligns the shortcut text, leaving a gap of kMenuShortcutGap to the right edge.
        canvas->TextOutW(rect.right - w - kMenuShortcutGap, y, shortcut);
    }
}

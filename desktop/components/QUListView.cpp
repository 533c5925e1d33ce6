/*
 * Draws a list view's header items, items and sub-items itself through custom-draw notifications,
 * so texts in the "FEFF" hex form show as Unicode. Header notifications reach the list view's own
 * WndProc, but item notifications go to its parent. Loaded therefore swaps the parent's window
 * procedure, and a static map per parent window keeps the swapped-out procedure together with the
 * views drawn through it. The destructor takes the view out and puts the procedure back when the
 * last view on that parent goes. Each prepaint stage asks for per-item stages, the item stage asks
 * for sub-item stages, and the drawn parts skip default drawing.
 */
#include "QUListView.h"

#include <commctrl.h>

#include <algorithm>
#include <map>
#include <vector>

#include "Menus.h"
#include "QUnicode.h"

namespace {

constexpr TColor kSelectedFill = 0xDEB0B1;  // RGB 177, 176, 222

// The parents whose window procedure is hooked: the procedure saved by the
// first hook and the list views that draw through it.
struct ParentHook {
    // The procedure every message not handled here is passed on to.
    WNDPROC saved = nullptr;
    std::vector<QUListView*> views;
};
std::map<HWND, ParentHook>& Hooks()
{
    static std::map<HWND, ParentHook> hooks;
    return hooks;
}

// The item's rectangle of one kind (LVIR_LABEL, LVIR_ICON, LVIR_BOUNDS).
RECT ItemRect(HWND list, int index, LONG kind)
{
    // The message reads the kind from the left field on input and overwrites the whole rectangle
    // with the result.
    RECT r{kind, 0, 0, 0};
    SendMessageW(list, LVM_GETITEMRECT, index, reinterpret_cast<LPARAM>(&r));
    return r;
}

// Only a prefix test: "FEFF0041" counts as hex form, "AFEFF" does not.
bool IsHex(const AnsiString& text) { return text.rfind("FEFF", 0) == 0; }

// Draws width nested one-pixel frames and shrinks r by one pixel each time, so r ends as the area
// inside the frame. For example, width 2 on left 0 and right 100 leaves left 2 and right 98.
void Frame3D(TCanvas& canvas, RECT& r, TColor topLeft, TColor bottomRight, int width)
{
    for (int i = 0; i < width; ++i) {
        canvas.Pen.Width = 1;
        canvas.Pen.Color = topLeft;
        canvas.MoveTo(r.left, r.bottom - 1);
        canvas.LineTo(r.left, r.top);
        canvas.LineTo(r.right - 1, r.top);
        canvas.Pen.Color = bottomRight;
        canvas.LineTo(r.right - 1, r.bottom - 1);
        canvas.LineTo(r.left - 1, r.bottom - 1);
        InflateRect(&r, -1, -1);
    }
}

}  // namespace

QUListView::QUListView(TComponent* owner) : TListView(owner)
{
    tabFont_.Assign(font_);
}

QUListView::~QUListView()
{
    // Only a view that hooked its parent has an entry to remove.
    if (!hooked_)
        return;
    auto found = Hooks().find(hookedParent_);
    if (found == Hooks().end())
        return;
    auto& views = found->second.views;
    views.erase(std::remove(views.begin(), views.end(), this), views.end());
    // The procedure is put back only when no view is left, because other views on the same parent
    // still draw through the hook; IsWindow covers a parent whose window is already gone.
    if (views.empty()) {
        if (IsWindow(hookedParent_))
            SetWindowLongPtrW(hookedParent_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(found->second.saved));
        Hooks().erase(found);
    }
}

void QUListView::SetTabFont(const TFont& font)
{
    tabFont_.Assign(font);
    Invalidate();
}

void QUListView::Loaded()
{
    TListView::Loaded();
    if (hooked_ || Parent() == nullptr)
        return;
    hookedParent_ = Parent()->Handle();
    ParentHook& hook = Hooks()[hookedParent_];
    // Only the first view on a parent swaps the procedure. A second swap would save
    // SubClassWndProc itself as saved, and CallWindowProcW would then call back into it without
    // end.
    if (hook.saved == nullptr)
        hook.saved = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(
            hookedParent_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&QUListView::SubClassWndProc)));
    hook.views.push_back(this);
    hooked_ = true;
    if (HandleAllocated())
        Invalidate();  // drawn the platform's way until now
}

LRESULT CALLBACK QUListView::SubClassWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    auto found = Hooks().find(hwnd);
    // A window missing from the map has no saved procedure to call.
    if (found == Hooks().end())
        return DefWindowProcW(hwnd, msg, wp, lp);
    if (msg == WM_NOTIFY) {
        const auto* header = reinterpret_cast<const NMHDR*>(lp);
        // The sender is matched against each view on this parent. The first view that handles the
        // notification ends it with its result, and anything unhandled goes on to the saved
        // procedure.
        for (QUListView* view : found->second.views) {
            if (view->HandleAllocated() && header->hwndFrom == view->WindowHandle()) {
                TMessage m{msg, wp, lp, 0};
                if (view->WMNotify(m))
                    return m.Result;
            }
        }
    }
    return CallWindowProcW(found->second.saved, hwnd, msg, wp, lp);
}

void QUListView::WndProc(TMessage& m)
{
    if (m.Msg == WM_NOTIFY) {
        auto* header = reinterpret_cast<NMHDR*>(m.LParam);
        // The header is the list view's child, so its custom-draw notifications arrive here. They
        // are told apart from the list view's own by comparing the sender with the handle
        // LVM_GETHEADER returns.
        if (header->code == NM_CUSTOMDRAW && header->idFrom == 0 &&
            header->hwndFrom == reinterpret_cast<HWND>(SendMessageW(hwnd_, LVM_GETHEADER, 0, 0))) {
            auto& draw = *reinterpret_cast<NMCUSTOMDRAW*>(m.LParam);
            if (draw.dwDrawStage == CDDS_PREPAINT) {
                m.Result = CDRF_NOTIFYITEMDRAW;
                return;
            }
            if (draw.dwDrawStage == CDDS_ITEMPREPAINT) {
                m.Result = DrawHeaderItem(draw);
                return;
            }
        }
    }
    TListView::WndProc(m);
}

LRESULT QUListView::DrawHeaderItem(NMCUSTOMDRAW& draw)
{
    TCanvas canvas(draw.hdc);
    const int column = static_cast<int>(draw.dwItemSpec);
    // A column index past ColumnCount draws an empty caption rather than reading a missing column.
    const AnsiString text = column < ColumnCount() ? Column(column).Caption : AnsiString();
    canvas.Brush.Color = clBtnFace;
    canvas.Font.Assign(tabFont_);
    RECT r = draw.rc;
    const bool pressed = (draw.uItemState & CDIS_SELECTED) != 0;
    // Raised frame normally and sunken while pressed; Frame3D leaves r as the inner area to fill.
    if (pressed)
        Frame3D(canvas, r, clBtnShadow, clBtnHighlight, 2);
    else
        Frame3D(canvas, r, clBtnHighlight, clBtnShadow, 2);
    canvas.Brush.Style = bsSolid;
    canvas.FillRect(r);
    // A negative Height gives the character height, so its absolute value is used. A 24-pixel
    // rectangle at top 0 with a 16-pixel font gives y 4, and the text is drawn at 3.
    const int fontHeight = tabFont_.Height < 0 ? -tabFont_.Height : tabFont_.Height;
    const int y = (r.bottom - r.top - fontHeight) / 2 + r.top;
    canvas.Brush.Style = bsClear;
    DrawText(canvas, r.left + 2, y - 1, r, text);
    return CDRF_SKIPDEFAULT;
}

bool QUListView::WMNotify(TMessage& m)
{
    auto* header = reinterpret_cast<NMHDR*>(m.LParam);
    // Returning false lets other notifications reach the parent's saved procedure.
    if (header->code != NM_CUSTOMDRAW)
        return false;
    auto& draw = *reinterpret_cast<NMLVCUSTOMDRAW*>(m.LParam);
    switch (draw.nmcd.dwDrawStage) {
    case CDDS_PREPAINT:
        m.Result = CDRF_NOTIFYITEMDRAW;
        return true;
    case CDDS_ITEMPREPAINT:
        m.Result = DrawItem(draw);
        return true;
    case CDDS_ITEMPREPAINT | CDDS_SUBITEM:
        m.Result = DrawSubItem(draw);
        return true;
    // Every other custom-draw stage is still claimed here, so the parent's own procedure never
    // sees one.
    default:
        m.Result = CDRF_DODEFAULT;
        return true;
    }
}

void QUListView::DrawText(TCanvas& canvas, int x, int y, const RECT& clip, const AnsiString& text)
{
    // SaveDC and RestoreDC keep the clip from leaking into later drawing on the same DC.
    const int saved = SaveDC(canvas.Handle());
    IntersectClipRect(canvas.Handle(), clip.left, clip.top, clip.right, clip.bottom);
    if (IsHex(text))
        canvas.TextOutW(x, y, QUnicode(text).View());
    else
        canvas.TextOutA(x, y, text);
    RestoreDC(canvas.Handle(), saved);
}

void QUListView::DrawCheckBox(TCanvas& canvas, int x, int y, bool checked)
{
    // Clears a 14 by 14 square with the current brush, then frames a 12 by 12 box two pixels lower
    // in black and puts the caller's brush back.
    canvas.FillRect(RECT{x, y, x + 14, y + 14});
    const RECT box{x, y + 2, x + 12, y + 14};
    const TColor brush = canvas.Brush.Color;
    canvas.Brush.Color = clBlack;
    canvas.FrameRect(box);
    canvas.Brush.Color = brush;
    if (checked) {
        canvas.Pen.Color = 0xFF0000;  // blue
        canvas.Pen.Width = 2;
        // The tick is two segments drawn with a 2-pixel pen; the width goes back to 1 for later
        // drawing.
        canvas.MoveTo(box.left + 4, box.bottom - 5);
        canvas.LineTo(box.left + 6, box.bottom - 2);
        canvas.LineTo(box.right, box.top);
        canvas.Pen.Width = 1;
    }
}

LRESULT QUListView::DrawItem(NMLVCUSTOMDRAW& draw)
{
    const int index = static_cast<int>(draw.nmcd.dwItemSpec);
    if (index < 0 || index >= ItemCount())
        return CDRF_DODEFAULT;
    TListItem* item = Item(index);
    const RECT label = ItemRect(hwnd_, index, LVIR_LABEL);
    const RECT icon = ItemRect(hwnd_, index, LVIR_ICON);
    const RECT bounds = ItemRect(hwnd_, index, LVIR_BOUNDS);
    TCanvas canvas(draw.nmcd.hdc);
    canvas.Font.Assign(font_);
    canvas.Brush.Color = Color;
    canvas.FillRect(label);
    // An item whose OverlayIndex is 0 gets a silver label instead of the list's Color.
    if (item->OverlayIndex == 0) {
        canvas.Brush.Color = clSilver;
        canvas.FillRect(label);
    }
    // With HideSelection off the item's own Selected state decides; with it on only the draw
    // state's selected flag does.
    const bool selected = (item->Selected() && !HideSelection) ||
                          ((draw.nmcd.uItemState & CDIS_SELECTED) != 0 && HideSelection);
    if (selected) {
        canvas.Font.Color = clHighlightText;
        canvas.Brush.Color = kSelectedFill;
        canvas.FillRect(label);
        TListItem* first = Selected();
        // With several items selected, only the first selected one gets the focus rectangle.
        if (SelCount() <= 1 || first == item)
            DrawFocusRect(canvas.Handle(), &label);
    }
    if (SmallImages != nullptr && item->ImageIndex >= 0)
        SmallImages->Draw(&canvas, icon.left, (label.bottom - label.top - SmallImages->Height()) / 2 + label.top,
                          item->ImageIndex, true);
    canvas.Brush.Style = bsClear;
    const SIZE extent = canvas.TextExtentW(QUnicode(item->Caption).View());
    DrawText(canvas, label.left + 2, (label.bottom - label.top - extent.cy) / 2 + label.top, label, item->Caption);
    if (Checkboxes) {
        canvas.Brush.Style = bsSolid;
        canvas.Brush.Color = Color;
        // The check box is centred in the item's bounds: bounds from 0 to 18 give y (18 - 14) / 2
        // = 2.
        DrawCheckBox(canvas, bounds.left + 2, (bounds.bottom - bounds.top - 14) / 2 + bounds.top, item->Checked());
    }
    // Asks for sub-item stages, which DrawSubItem handles.
    return CDRF_NOTIFYSUBITEMDRAW;
}

LRESULT QUListView::DrawSubItem(NMLVCUSTOMDRAW& draw)
{
    const int index = static_cast<int>(draw.nmcd.dwItemSpec);
    // Sub-item 0 is the item itself and was drawn by DrawItem, so it and out-of-range indexes draw
    // nothing but still skip default drawing.
    if (draw.iSubItem > 0 && index >= 0 && index < ItemCount()) {
        TListItem* item = Item(index);
        const RECT bounds = ItemRect(hwnd_, index, LVIR_BOUNDS);
        RECT r = ItemRect(hwnd_, index, LVIR_LABEL);
        r.left = draw.nmcd.rc.left + bounds.left;
        r.right = draw.nmcd.rc.right;
        TCanvas canvas(draw.nmcd.hdc);
        canvas.Font.Assign(font_);
        canvas.Brush.Color = Color;
        canvas.FillRect(r);
        // Sub-item n reads SubItems at n - 1, so sub-item 3 needs at least 3 strings. With fewer,
        // only the blank background is drawn.
        if (item->SubItems.Count() >= draw.iSubItem) {
            const AnsiString& text = item->SubItems.Strings(draw.iSubItem - 1);
            const SIZE extent = canvas.TextExtentW(QUnicode(text).View());
            canvas.Brush.Style = bsClear;
            DrawText(canvas, r.left + 2, (r.bottom - r.top - extent.cy) / 2 + r.top, r, text);
        }
    }
    return CDRF_SKIPDEFAULT;
}

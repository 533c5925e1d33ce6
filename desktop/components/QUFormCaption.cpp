/*
 * Subclasses the owning form's window so the title held in title_ can be painted over the
 * non-client area. The first Refresh creates the form's window and installs SubClassWndProc. A
 * window property ties the window to this instance, and the destructor undoes both. Each setter
 * stores its value and calls Refresh, which either hands the title to the window as wide text
 * (under composition) or forces a frame repaint. Paint then lays out the title with PlaceTitle and
 * TitleTextY and draws it with the chosen font, colour and optional brush.
 */
#include "QUFormCaption.h"

#include <dwmapi.h>

#include "TextLayout.h"

namespace {

constexpr wchar_t kCaptionProp[] = L"TvqFormCaption";

bool PlatformComposition()
{
    BOOL on = FALSE;
    // Composition counts as off when the query fails.
    return SUCCEEDED(DwmIsCompositionEnabled(&on)) && on;
}

}  // namespace

bool (*QUFormCaption::CompositionEnabled)() = &PlatformComposition;

QUFormCaption::QUFormCaption(TComponent* owner) : TComponent(owner)
{
    font_.Color = clWhite;
    brush_.Bitmap = &bitmap_;
    form_ = dynamic_cast<TForm*>(owner);
}

QUFormCaption::~QUFormCaption()
{
    // The old procedure is restored only when the window still exists and was hooked.
    if (form_ != nullptr && oldProc_ != nullptr && form_->HandleAllocated()) {
        HWND hwnd = form_->WindowHandle();
        SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(oldProc_));
        RemovePropW(hwnd, kCaptionProp);
    }
}

// Hooks the form's window procedure once the form has a window.
void QUFormCaption::Apply()
{
    // A non-null oldProc_ means the window is already hooked. Hooking twice would store the
    // subclass procedure as its own predecessor.
    if (form_ == nullptr || oldProc_ != nullptr || !form_->HandleAllocated())
        return;
    HWND hwnd = form_->WindowHandle();
    // The property is set before the procedure is swapped, so the first routed message already
    // finds this instance.
    SetPropW(hwnd, kCaptionProp, this);
    oldProc_ = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&QUFormCaption::SubClassWndProc)));
}

void QUFormCaption::Refresh()
{
    if (form_ == nullptr)
        return;
    // Forces the form's window to exist so Apply can hook it.
    form_->Handle();
    Apply();
    if (CompositionEnabled()) {
        SetWindowTextW(form_->WindowHandle(), title_.wc_str());
        return;
    }
    // WM_NCACTIVATE with TRUE makes the frame repaint through the hook, which then draws the title
    // in active colours.
    SendMessageW(form_->WindowHandle(), WM_NCACTIVATE, TRUE, 0);
}

void QUFormCaption::SetCaption(const AnsiString& caption)
{
    title_ = QUnicode(caption);
    Refresh();
}

AnsiString QUFormCaption::GetCaption() const
{
    const AnsiString ansi = title_.ToAnsiString();
    // Returns the ANSI form when the title converts to one, otherwise the hex form.
    return ansi.empty() ? title_.ToHexString() : ansi;
}

void QUFormCaption::SetFont(const TFont& font)
{
    font_.Assign(font);
    Refresh();
}

void QUFormCaption::SetParentFont(bool on)
{
    parentFont_ = on;
    Refresh();
}

void QUFormCaption::SetCustomColors(bool on)
{
    customColors_ = on;
    Refresh();
}

void QUFormCaption::SetActiveColor(TColor color)
{
    activeColor_ = color;
    Refresh();
}

void QUFormCaption::SetInActiveColor(TColor color)
{
    inactiveColor_ = color;
    Refresh();
}

void QUFormCaption::SetUseBrush(bool on)
{
    useBrush_ = on;
    Refresh();
}

void QUFormCaption::SetBitmap(const TBitmap& bitmap)
{
    bitmap_.Assign(bitmap);
    Refresh();
}

void QUFormCaption::SetBrush(const TBrush& brush)
{
    brush_.Assign(brush);
    // Assign may replace the brush's bitmap, so it is pointed back at bitmap_.
    brush_.Bitmap = &bitmap_;
    Refresh();
}

LRESULT CALLBACK QUFormCaption::SubClassWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    auto* self = static_cast<QUFormCaption*>(GetPropW(hwnd, kCaptionProp));
    if (self == nullptr)
        return DefWindowProcW(hwnd, msg, wp, lp);
    // The original procedure runs first so that the default frame is drawn before the title is
    // painted over it.
    const LRESULT result = CallWindowProcW(self->oldProc_, hwnd, msg, wp, lp);
    if (msg == WM_NCPAINT || msg == WM_NCACTIVATE)
        self->Paint(msg, wp);
    return result;
}

void QUFormCaption::Paint(UINT msg, WPARAM wp)
{
    if (CompositionEnabled() || form_->BorderStyle == bsNone)
        return;
    HWND hwnd = form_->WindowHandle();
    // A caption set on the form itself is taken over as the title.
    const int ownLength = GetWindowTextLengthW(hwnd);
    // Text set on the window directly is moved into title_. The window's own text is then cleared
    // through the old procedure so the default frame draws none, and the frame is reactivated to
    // repaint without it.
    if (ownLength > 0) {
        // ANSI text may need two bytes per UTF-16 unit, plus a terminator.
        std::string own(ownLength * 2 + 1, '\0');
        own.resize(GetWindowTextA(hwnd, own.data(), static_cast<int>(own.size())));
        title_ = QUnicode(own);
        CallWindowProcW(oldProc_, hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L""));
        CallWindowProcW(oldProc_, hwnd, WM_NCACTIVATE, GetActiveWindow() == hwnd, 0);
    }
    // WM_NCPAINT is treated as active, while WM_NCACTIVATE carries the active state in wParam.
    const bool active = msg == WM_NCPAINT || wp != 0;
    TColor color;
    if (active)
        color = customColors_ ? activeColor_ : clCaptionText;
    else
        color = customColors_ ? inactiveColor_ : clInactiveCaptionText;

    RECT window;
    GetWindowRect(hwnd, &window);
    const LONG style = GetWindowLongW(hwnd, GWL_STYLE);
    TitleBorder border = TitleBorder::Other;
    if (form_->BorderStyle == bsSingle)
        border = TitleBorder::Single;
    else if (form_->BorderStyle == bsDialog)
        border = TitleBorder::Dialog;
    const TitleMetrics m{GetSystemMetrics(SM_CXSIZE), GetSystemMetrics(SM_CYSIZE), GetSystemMetrics(SM_CXFRAME),
                         GetSystemMetrics(SM_CYFRAME), GetSystemMetrics(SM_CXBORDER), GetSystemMetrics(SM_CYBORDER)};
    const TitleRect t = PlaceTitle(m, border, window.right - window.left, (style & WS_SYSMENU) != 0,
                                   (style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX)) != 0);

    HDC dc = GetWindowDC(hwnd);
    {
        TCanvas canvas(dc);
        canvas.Font.Assign(parentFont_ ? form_->Font() : font_);
        canvas.Font.Color = color;
        if (useBrush_) {
            canvas.Brush.Assign(brush_);
            canvas.FillRect(RECT{t.left, t.top, t.right, t.bottom});
        }
        canvas.Brush.Style = bsClear;
        const SIZE e = canvas.TextExtentW(title_.View());
        const int y = TitleTextY(t, m.captionButtonHeight, e.cy);
        // Clips text to the title rectangle's right and bottom edges, so a long title does not run
        // onto the caption buttons.
        HRGN clip = CreateRectRgn(0, 0, t.right, t.bottom);
        SelectClipRgn(dc, clip);
        canvas.TextOutW(t.left + 3, y, title_.View());
        SelectClipRgn(dc, nullptr);
        DeleteObject(clip);
    }
    ReleaseDC(hwnd, dc);
}

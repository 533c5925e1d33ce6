/*
 * A rich-edit control that keeps its text as QUnicode and measures where its text's ink lies by
 * scanning a pixel copy of its own window. The measurement keeps the boundary box of its settings
 * object in step. The settings object reaches the edit by invalidating it or by a private message.
 * WndProc lets the base class handle each message first, then paints the box and a flashing arrow,
 * which a timer blinks while the box is taller than TxtMaxHeight. After typed characters and IME
 * messages it re-measures, reports finished edits through OnEditFinished with text and box
 * (optionally one box per character) and can cap the text length.
 */
#include "QURichEdit.h"

#include <richedit.h>

#include <algorithm>
#include <string>

namespace {

// WParam 0 asks for the height to be assigned from AssignText, and 1 asks for a new measurement.
constexpr UINT kPrivateMessage = WM_USER;

HMODULE RichEditLibrary()
{
    // Loaded once by full path from the system folder; a null result makes CreateParams show an
    // error box.
    static HMODULE library = [] {
        wchar_t folder[MAX_PATH] = {};
        GetSystemDirectoryW(folder, MAX_PATH);
        return LoadLibraryW((std::wstring(folder) + L"\\RICHED20.DLL").c_str());
    }();
    return library;
}

}  // namespace

// ------------------------------------------------------------ the settings

void QREBoundaryRect::Repaint()
{
    // Before the edit has a window there is nothing to repaint or notify.
    if (edit_ != nullptr && edit_->HandleAllocated())
        edit_->Invalidate();
}

void QREBoundaryRect::Notify(WPARAM what)
{
    if (edit_ != nullptr && edit_->HandleAllocated())
        SendMessageW(edit_->Handle(), kPrivateMessage, what, 0);
}

void QREBoundaryRect::SetTxtBoundaryBox(bool on)
{
    boundaryBox_ = on;
    Repaint();
}

void QREBoundaryRect::SetRectWidth(int w)
{
    RectWidth = w;
    Repaint();
}

void QREBoundaryRect::SetRectHeight(int h)
{
    RectHeight = h;
    Repaint();
}

void QREBoundaryRect::SetRectTop(int t)
{
    RectTop = t;
    Repaint();
}

void QREBoundaryRect::SetTxtDetectHeight(bool on)
{
    detectHeight_ = on;
    // Turning the setting off only stores it; only turning it on asks for a measurement.
    if (on)
        Notify(1);
}

void QREBoundaryRect::SetTxtAssignHeight(bool on)
{
    assignHeight_ = on;
    if (on)
        Notify(0);
}

void QREBoundaryRect::SetAssignText(const AnsiString& text)
{
    assignText_ = text;
    // A new AssignText triggers a new assignment only when assignment is on.
    if (assignHeight_)
        Notify(0);
}

// --------------------------------------------------------------- the edit

QURichEdit::QURichEdit(TComponent* owner) : TWinControl(owner)
{
    width_ = 185;
    height_ = 89;
    Color = clWindow;
    boundary_.edit_ = this;
    // Starting in the boundary colour is the state OnTimer treats as not flashing.
    arrowColor_ = boundary_.TxtBoundaryColor;
    timer_ = new TTimer(this);
    timer_->SetInterval(500);
    // Each 500 ms tick runs OnTimer, which blinks the warning arrow.
    timer_->OnTimer = [this](TObject*) { OnTimer(); };
}

QURichEdit::~QURichEdit() = default;

void QURichEdit::CreateParams(CreateParamsRec& params)
{
    if (RichEditLibrary() == nullptr) {
        const std::string caption = "'" + (Application ? Application->Title : AnsiString()) + "': Missing system component";
        MessageBoxA(nullptr, "RICHED20.DLL must be installed on your system.", caption.c_str(), MB_OK | MB_ICONERROR);
    }
    params.windowClass = L"RichEdit20A";
    // QSingleLine chooses horizontal auto-scrolling, and its absence a multi-line edit.
    params.style = WS_CHILD | WS_TABSTOP | WS_CLIPSIBLINGS | ES_AUTOVSCROLL | ES_WANTRETURN |
                   (QSingleLine ? ES_AUTOHSCROLL : ES_MULTILINE);
    params.exStyle = WS_EX_CLIENTEDGE;
}

void QURichEdit::Loaded()
{
    TWinControl::Loaded();
    boundary_.edit_ = this;
}

QUnicode QURichEdit::UGetText()
{
    // Without a window the cached text stands in for the control's.
    if (!HandleAllocated())
        return text_;
    GETTEXTLENGTHEX length{GTL_DEFAULT, 1200};
    const LRESULT units = SendMessageW(hwnd_, EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&length), 0);
    if (units <= 0) {
        text_ = QUnicode(u"");
        return text_;
    }
    // One unit more than the length makes room for the terminator. cb is given in bytes, and the
    // buffer is cut to the count returned.
    std::u16string buffer(static_cast<size_t>(units) + 1, u'\0');
    GETTEXTEX get{};
    get.cb = static_cast<DWORD>(buffer.size() * sizeof(char16_t));
    get.flags = GT_DEFAULT;
    get.codepage = 1200;
    const LRESULT got = SendMessageW(hwnd_, EM_GETTEXTEX, reinterpret_cast<WPARAM>(&get),
                                     reinterpret_cast<LPARAM>(buffer.data()));
    buffer.resize(static_cast<size_t>(std::max<LRESULT>(got, 0)));
    // A trailing carriage return from the control is dropped, so "abc\r" reads as "abc".
    if (!buffer.empty() && buffer.back() == u'\r')
        buffer.pop_back();
    text_ = QUnicode(buffer.c_str());
    return text_;
}

void QURichEdit::USetText(const QUnicode& text)
{
    // The cache is updated even without a window, so UGetText and GetTxtLength still return this
    // text.
    text_ = text;
    if (!HandleAllocated())
        return;
    SETTEXTEX set{ST_DEFAULT, 1200};
    SendMessageW(hwnd_, EM_SETTEXTEX, reinterpret_cast<WPARAM>(&set), reinterpret_cast<LPARAM>(text.c_str()));
}

int QURichEdit::GetTxtLength()
{
    if (!HandleAllocated())
        return text_.Length();
    GETTEXTLENGTHEX length{GTL_DEFAULT, 1200};
    return static_cast<int>(SendMessageW(hwnd_, EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&length), 0));
}

AnsiString QURichEdit::Lines()
{
    const QUnicode text = UGetText();
    const AnsiString ansi = text.ToAnsiString();
    // Plain ANSI is returned only when it converts back to the same text; otherwise, and for empty
    // text, the hex form is returned.
    return !ansi.empty() && QUnicode(ansi) == text ? ansi : text.ToHexString();
}

void QURichEdit::SetLines(const AnsiString& text) { USetText(QUnicode(text)); }

void QURichEdit::SetFont(const TFont& font)
{
    font_.Assign(font);
    if (!HandleAllocated())
        return;
    SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(font_.Handle()), TRUE);
    // A new font changes the text's size, so the box is rebuilt, from AssignText when assignment
    // is on and by measuring otherwise.
    if (boundary_.TxtAssignHeight())
        AssignBoundaryHeightToFont();
    else
        DetectTxtSize();
}

void QURichEdit::SetTextColor(TColor color)
{
    CHARFORMAT2W format{};
    format.cbSize = sizeof format;
    format.dwMask = CFM_COLOR;
    format.crTextColor = ColorToRGB(color);
    // SCF_ALL colours the existing text, and SCF_DEFAULT colours text typed later.
    SendMessageW(Handle(), EM_SETCHARFORMAT, SCF_ALL, reinterpret_cast<LPARAM>(&format));
    SendMessageW(Handle(), EM_SETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&format));
}

QURichEdit::Region QURichEdit::DetectRegion(HDC dc, int width, int height)
{
    Region region;
    if (width <= 1 || height <= 0)
        return region;
    // One copy of the pixels, read as 32-bit values (0 is black).
    void* bits = nullptr;
    HDC mem = CreateCompatibleDC(dc);
    HBITMAP copy = CreatePixelSection(mem, width, height, &bits);
    if (copy == nullptr) {
        DeleteDC(mem);
        return region;
    }
    HGDIOBJ old = SelectObject(mem, copy);
    BitBlt(mem, 0, 0, width, height, dc, 0, 0, SRCCOPY);
    // GdiFlush makes sure the copy has finished before the pixel memory is read.
    GdiFlush();
    const auto* px = static_cast<const uint32_t*>(bits);
    // The top byte of each pixel is ignored; a pixel is black when its low 24 bits are zero.
    auto black = [&](int x, int y) { return (px[y * width + x] & 0xFFFFFF) == 0; };
    // The last column is left out of the scan: with width 100, columns 0 to 98 are scanned.
    const int lastX = width - 2;
    auto columnHasInk = [&](int x) {
        for (int y = 0; y < height; ++y)
            if (black(x, y))
                return true;
        return false;
    };
    // A negative field means not yet found. Once any column has ink, the right edge and both row
    // edges are found as well, and the rows are scanned only between the found columns.
    for (int x = 0; x <= lastX && region.left < 0; ++x)
        if (columnHasInk(x))
            region.left = x;
    if (region.left >= 0) {
        for (int x = lastX; x >= 0 && region.right < 0; --x)
            if (columnHasInk(x))
                region.right = x;
        auto rowHasInk = [&](int y) {
            for (int x = region.left; x <= region.right; ++x)
                if (black(x, y))
                    return true;
            return false;
        };
        for (int y = 0; y < height && region.top < 0; ++y)
            if (rowHasInk(y))
                region.top = y;
        for (int y = height - 1; y >= 0 && region.bottom < 0; --y)
            if (rowHasInk(y))
                region.bottom = y;
    }
    SelectObject(mem, old);
    DeleteObject(copy);
    DeleteDC(mem);
    return region;
}

void QURichEdit::DetectTxtSize()
{
    // Does nothing unless the edit has a window and width or height detection is on.
    if (!HandleAllocated() || (!boundary_.TxtDetectWidth && !boundary_.TxtDetectHeight()))
        return;
    CHARRANGE caret{};
    SendMessageW(hwnd_, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&caret));
    RECT client;
    GetClientRect(hwnd_, &client);
    // The whole control is scanned: bounded by TxtMaxHeight, the box could
    // never grow past the limit and the warning arrow would never show.
    const int height = client.bottom;
    // Empty text zeroes the detected sizes without scanning.
    if (GetTxtLength() == 0) {
        if (boundary_.TxtDetectWidth)
            boundary_.RectWidth = 0;
        if (boundary_.TxtDetectHeight())
            boundary_.RectHeight = 0;
        Invalidate();
        return;
    }
    // With decorations off and the caret hidden, the forced synchronous repaint leaves only the
    // text's ink in the pixels that are scanned.
    decorations_ = false;
    HideCaret(hwnd_);
    RedrawWindow(hwnd_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    HDC dc = GetDC(hwnd_);
    Region r = DetectRegion(dc, client.right, height);
    if (CharAngle != 0 && r.left >= 0) {
        // The box rotated in quarter turns, drawn at x 60 and scanned again.
        const int w = r.right - r.left + 1, h = r.bottom - r.top + 1;
        std::vector<COLORREF> pixels(static_cast<size_t>(w) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                pixels[static_cast<size_t>(y) * w + x] = GetPixel(dc, r.left + x, r.top + y);
        int cw = w, ch = h;
        // Each pass turns the copy a quarter turn clockwise and swaps its sizes; 30 by 10 becomes
        // 10 by 30. Angles are taken in steps of 90, so 45 still makes one turn.
        for (int angle = CharAngle; angle > 0; angle -= 90) {
            std::vector<COLORREF> turned(pixels.size());
            for (int y = 0; y < ch; ++y)
                for (int x = 0; x < cw; ++x)
                    turned[static_cast<size_t>(x) * ch + (ch - y - 1)] = pixels[static_cast<size_t>(y) * cw + x];
            pixels.swap(turned);
            std::swap(cw, ch);
        }
        const RECT clear{rotatedX_, 0, client.right, client.bottom};
        // Everything from rotatedX_ rightwards is whitened before the turned copy is drawn, and
        // then the whole client area is scanned again.
        FillRect(dc, &clear, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        for (int y = 0; y < ch; ++y)
            for (int x = 0; x < cw; ++x)
                SetPixel(dc, rotatedX_ + x, y, pixels[static_cast<size_t>(y) * cw + x]);
        Region rr = DetectRegion(dc, client.right, height);
        if (rr.left >= 0)
            r = rr;
    }
    if (boundary_.TxtDetectHeight()) {
        // The box starts one pixel above the ink and adds three: ink rows 10 to 25 give top 9 and
        // height 18. Without ink, top stays and height is 0.
        boundary_.RectTop = r.top >= 0 ? r.top - 1 : boundary_.RectTop;
        boundary_.RectHeight = r.top >= 0 ? r.bottom - r.top + 3 : 0;
        // Rotated text with a maximum height: top alignment takes the full maximum, and centre
        // alignment adds half the difference, so height 20 with maximum 60 becomes 20 + 30 - 10 =
        // 40.
        if (CharAngle != 0 && boundary_.TxtMaxHeight > 0) {
            if (AligmentCharRotate == anTop)
                boundary_.RectHeight = boundary_.TxtMaxHeight;
            else if (AligmentCharRotate == anCenter)
                boundary_.RectHeight += boundary_.TxtMaxHeight / 2 - boundary_.RectHeight / 2;
        }
    }
    if (boundary_.TxtDetectWidth) {
        if (r.left >= 0) {
            // The box starts one pixel left of the ink unless the ink touches column 0: ink
            // columns 5 to 50 give left 4 and width 49.
            boundary_.RectLeft = r.left == 0 ? 0 : r.left - 1;
            boundary_.RectWidth = r.right - boundary_.RectLeft + 3;
        } else {
            boundary_.RectWidth = 0;
        }
    }
    ReleaseDC(hwnd_, dc);
    SendMessageW(hwnd_, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&caret));
    decorations_ = true;
    ShowCaret(hwnd_);
    Invalidate();
}

void QURichEdit::AssignBoundaryHeightToFont()
{
    // Only unrotated text is measured with AssignText in place. The detect flag is forced on for
    // that pass and restored afterwards, and the real text is put back.
    if (CharAngle == 0 && HandleAllocated()) {
        const QUnicode kept = UGetText();
        const bool detect = boundary_.detectHeight_;
        boundary_.detectHeight_ = true;
        USetText(QUnicode(boundary_.AssignText()));
        DetectTxtSize();
        boundary_.detectHeight_ = detect;
        USetText(kept);
    }
    // This final measurement of the real text keeps the assigned height unless height detection is
    // itself on, in which case it is measured over again.
    DetectTxtSize();
}

void QURichEdit::TxtEditFinished(TMessage& message)
{
    // Nothing is reported unless QEditFinishedEvent and at least one trigger flag are set.
    if (!QEditFinishedEvent || !(QEndIMECompEvent || QEnterEvent || QKeyPressEvent))
        return;
    QUnicode text = UGetText();
    if (OnEditFinished) {
        const int length = text.Length();
        if (QCharSeparation && length < 500) {
            std::vector<int> xs(static_cast<size_t>(length) + 1, 0);
            // Each caret position from 1 to length gives the right edge of one character, plus 2.
            // Position 0 stays 0, so character i spans xs[i] to xs[i + 1], and the caret is left
            // after the last character.
            for (int i = 1; i <= length; ++i) {
                CHARRANGE at{i, i};
                SendMessageW(hwnd_, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&at));
                POINT p{};
                GetCaretPos(&p);
                xs[static_cast<size_t>(i)] = p.x + 2;
            }
            // The handlers run on a repainted control without the box, the arrows or the caret.
            decorations_ = false;
            HideCaret(hwnd_);
            Repaint();
            for (int i = 0; i < length; ++i) {
                RECT box{xs[static_cast<size_t>(i)], boundary_.RectTop, xs[static_cast<size_t>(i) + 1],
                         boundary_.RectTop + boundary_.RectHeight};
                QUnicode one = text.SubString(i + 1, 1);
                OnEditFinished(this, message, one, box);
            }
            ShowCaret(hwnd_);
        } else {
            RECT box{boundary_.RectLeft, boundary_.RectTop, boundary_.RectLeft + boundary_.RectWidth,
                     boundary_.RectTop + boundary_.RectHeight};
            OnEditFinished(this, message, text, box);
        }
        decorations_ = true;
    }
    if (QClearOnEditFinish) {
        // The keyboard layout in use before clearing is activated again once the text is emptied.
        HKL layout = GetKeyboardLayout(0);
        USetText(QUnicode(u""));
        ActivateKeyboardLayout(layout, 0);
        if (boundary_.TxtDetectWidth)
            boundary_.RectWidth = 0;
        if (boundary_.TxtDetectHeight())
            boundary_.RectHeight = 0;
        CHARFORMAT2W format{};
        format.cbSize = sizeof format;
        // Copying the default character format onto the selection makes the next typed text use
        // the default format.
        SendMessageW(hwnd_, EM_GETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&format));
        SendMessageW(hwnd_, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
    }
}

void QURichEdit::DrawArrows(HDC dc, int x, int y, int half)
{
    // Twelve points of a double-headed vertical arrow: a shaft from y - half to y + half, with a
    // head 6 pixels beyond each end.
    const POINT p[12] = {{x + 2, y - half - 6}, {x + 7, y - half},     {x + 4, y - half}, {x + 4, y},
                         {x + 4, y + half},     {x + 7, y + half},     {x + 2, y + half + 6}, {x - 3, y + half},
                         {x, y + half},         {x, y},                {x, y - half},     {x - 3, y - half}};
    HBRUSH brush = CreateSolidBrush(ColorToRGB(arrowColor_));
    HGDIOBJ oldBrush = SelectObject(dc, brush);
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
    Polygon(dc, p, 12);
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    DeleteObject(brush);
}

void QURichEdit::WidthLimit()
{
    // Once the box is wider than the control's width minus 40, the text is capped at its current
    // length so nothing more can be typed; when the box fits again, sending 0 undoes the cap.
    if (boundary_.TxtWidthLimit && boundary_.RectWidth > width_ - 40) {
        maxLength_ = GetTxtLength();
        SendMessageW(hwnd_, EM_EXLIMITTEXT, 0, maxLength_);
    } else if (maxLength_ > 0) {
        maxLength_ = 0;
        SendMessageW(hwnd_, EM_EXLIMITTEXT, 0, 0);
    }
}

void QURichEdit::OnTimer()
{
    if (!HandleAllocated())
        return;
    const int limit = boundary_.TxtMaxHeight;
    // While the box is too tall, each tick swaps between red with half 7 and the boundary colour
    // with half 4, so the arrow flashes and changes size. Back within the limit, the colour is
    // reset once.
    if (limit > 0 && boundary_.RectHeight > limit) {
        if (arrowColor_ == boundary_.TxtBoundaryColor) {
            arrowColor_ = 0x0000FF;  // red
            arrowHalf_ = 7;
        } else {
            arrowColor_ = boundary_.TxtBoundaryColor;
            arrowHalf_ = 4;
        }
        Invalidate();
    } else if (arrowColor_ != boundary_.TxtBoundaryColor) {
        arrowColor_ = boundary_.TxtBoundaryColor;
        Invalidate();
    }
}

void QURichEdit::WndProc(TMessage& m)
{
    // The base class handles the message first, so the drawing below lands on top of the control's
    // finished paint.
    TWinControl::WndProc(m);
    switch (m.Msg) {
    case WM_PAINT: {
        HDC dc = GetDC(hwnd_);
        RECT client;
        GetClientRect(hwnd_, &client);
        if (decorations_ && boundary_.TxtMaxHeight > 0 && boundary_.RectHeight > boundary_.TxtMaxHeight)
            DrawArrows(dc, client.right - 14, client.bottom / 2, arrowHalf_);
        if (decorations_ && boundary_.TxtBoundaryBox() && boundary_.RectWidth > 0 && boundary_.RectHeight > 0) {
            RECT box{boundary_.RectLeft, boundary_.RectTop, boundary_.RectLeft + boundary_.RectWidth,
                     boundary_.RectTop + boundary_.RectHeight};
            HBRUSH control = CreateSolidBrush(ColorToRGB(Color));
            // The frame is first drawn in the background colour; the dotted focus outline then
            // uses a background colour mixed by XOR from the control and arrow colours.
            FrameRect(dc, &box, control);
            DeleteObject(control);
            SetBkColor(dc, ColorToRGB(Color) ^ ColorToRGB(arrowColor_));
            DrawFocusRect(dc, &box);
        }
        ReleaseDC(hwnd_, dc);
        break;
    }
    case WM_CHAR:
    case WM_UNICHAR:
        DetectTxtSize();
        // Every character finishes the edit unless QEnterEvent is set, in which case only Enter
        // (13) does.
        if (!QEnterEvent || m.WParam == 13)
            TxtEditFinished(m);
        WidthLimit();
        break;
    case WM_IME_ENDCOMPOSITION:
        // The end of IME composition counts as a finished edit; during composition the text is
        // only measured.
        DetectTxtSize();
        TxtEditFinished(m);
        WidthLimit();
        break;
    case WM_IME_COMPOSITION:
        DetectTxtSize();
        break;
    case WM_IME_CHAR:
        WidthLimit();
        break;
    case kPrivateMessage:
        if (m.WParam == 0)
            AssignBoundaryHeightToFont();
        else if (m.WParam == 1)
            DetectTxtSize();
        break;
    default:
        break;
    }
}

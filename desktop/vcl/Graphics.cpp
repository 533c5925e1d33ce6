/*
 * Implements the GDI wrappers. TFont, TBrush and TBitmap each own one GDI handle and delete it in
 * their destructors; TCanvas draws on a DC it never releases. TFont rebuilds its HFONT only when a
 * property it was built from changed. Every TCanvas drawing call runs Prepare first, and Restore
 * puts the DC's original font and pen back, so SetHandle and the destructor leave the DC as they
 * found it.
 */
#include "Graphics.h"

COLORREF ColorToRGB(TColor color)
{
    // A negative color names a system color by its low byte, looked up with GetSysColor; any other
    // value is already an RGB COLORREF.
    if (color < 0)
        return GetSysColor(color & 0xFF);
    return static_cast<COLORREF>(color);
}

TFont::TFont() = default;

TFont::~TFont()
{
    if (handle_ != nullptr)
        DeleteObject(handle_);
}

void TFont::Assign(const TFont& other)
{
    Name = other.Name;
    Height = other.Height;
    Color = other.Color;
    Charset = other.Charset;
    Style = other.Style;
}

int TFont::Size() const
{
    // Height is in pixels at a fixed 96 per inch, negative for character height: Height -16 gives
    // -MulDiv(-16, 72, 96) = 12 points, and SetSize(12) gives -16 back.
    return -MulDiv(Height, 72, 96);
}

void TFont::SetSize(int points)
{
    Height = -MulDiv(points, 96, 72);
}

HFONT TFont::Handle()
{
    // The cached font is reused only if the fields it was built from are unchanged; Color is not
    // among them because Prepare applies it with SetTextColor.
    if (handle_ != nullptr && madeName_ == Name && madeHeight_ == Height && madeCharset_ == Charset &&
        madeStyle_ == Style)
        return handle_;
    if (handle_ != nullptr)
        DeleteObject(handle_);
    LOGFONTA lf{};
    lf.lfHeight = Height;
    lf.lfWeight = (Style & fsBold) ? FW_BOLD : FW_NORMAL;
    lf.lfItalic = (Style & fsItalic) ? 1 : 0;
    lf.lfUnderline = (Style & fsUnderline) ? 1 : 0;
    lf.lfStrikeOut = (Style & fsStrikeOut) ? 1 : 0;
    lf.lfCharSet = static_cast<BYTE>(Charset);
    lf.lfQuality = NONANTIALIASED_QUALITY;
    lstrcpynA(lf.lfFaceName, Name.c_str(), LF_FACESIZE);
    handle_ = CreateFontIndirectA(&lf);
    madeName_ = Name;
    madeHeight_ = Height;
    madeCharset_ = Charset;
    madeStyle_ = Style;
    return handle_;
}

TBrush::~TBrush()
{
    if (handle_ != nullptr)
        DeleteObject(handle_);
}

void TBrush::Assign(const TBrush& other)
{
    Color = other.Color;
    Style = other.Style;
    Bitmap = other.Bitmap;
}

// A new brush is made on every call and the previous one deleted, so a handle from an earlier call
// must not be used after the next.
HBRUSH TBrush::Handle()
{
    if (handle_ != nullptr)
        DeleteObject(handle_);
    if (Bitmap != nullptr && !Bitmap->Empty())
        handle_ = CreatePatternBrush(Bitmap->Handle());
    else
        handle_ = CreateSolidBrush(ColorToRGB(Color));
    return handle_;
}

HBITMAP CreatePixelSection(HDC dc, int width, int height, void** bits)
{
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = width;
    // Negative height makes a top-down DIB, so row 0 comes first in bits; at 32 bits each row is
    // width × 4 bytes, 40 for width 10.
    bi.bmiHeader.biHeight = -height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    return CreateDIBSection(dc, &bi, DIB_RGB_COLORS, bits, nullptr, 0);
}

TBitmap::~TBitmap()
{
    if (handle_ != nullptr)
        DeleteObject(handle_);
}

void TBitmap::Assign(const TBitmap& other)
{
    if (handle_ != nullptr)
        DeleteObject(handle_);
    // CopyImage gives this bitmap its own copy, so each TBitmap deletes only the handle it owns.
    handle_ = other.handle_ == nullptr
                  ? nullptr
                  : static_cast<HBITMAP>(CopyImage(other.handle_, IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
}

bool TBitmap::LoadFromFile(const AnsiString& path)
{
    HBITMAP loaded = static_cast<HBITMAP>(
        LoadImageA(nullptr, path.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE | LR_CREATEDIBSECTION));
    if (loaded == nullptr)
        return false;
    if (handle_ != nullptr)
        DeleteObject(handle_);
    handle_ = loaded;
    return true;
}

void TBitmap::SetHandle(HBITMAP bitmap)
{
    // Adopting the handle already held must not delete it; any other previous handle is released,
    // and this one is now owned.
    if (handle_ != nullptr && handle_ != bitmap)
        DeleteObject(handle_);
    handle_ = bitmap;
}

int TBitmap::Width() const
{
    BITMAP bm{};
    return handle_ != nullptr && GetObject(handle_, sizeof bm, &bm) ? bm.bmWidth : 0;
}

int TBitmap::Height() const
{
    BITMAP bm{};
    return handle_ != nullptr && GetObject(handle_, sizeof bm, &bm) ? bm.bmHeight : 0;
}

TCanvas::~TCanvas()
{
    Restore();
}

void TCanvas::SetHandle(HDC dc)
{
    Restore();
    dc_ = dc;
}

void TCanvas::Prepare()
{
    HGDIOBJ old = SelectObject(dc_, Font.Handle());
    // Only the first selection records the DC's original font; later ones return this canvas's own
    // font, which Restore must not put back.
    if (oldFont_ == nullptr)
        oldFont_ = old;
    SetTextColor(dc_, ColorToRGB(Font.Color));
    SetBkMode(dc_, Brush.Style == bsClear ? TRANSPARENT : OPAQUE);
    SetBkColor(dc_, ColorToRGB(Brush.Color));
    // The old pen is deselected before deletion, since GDI will not delete a pen still selected
    // into a DC.
    if (pen_ != nullptr) {
        SelectObject(dc_, oldPen_);
        DeleteObject(pen_);
    }
    pen_ = CreatePen(PS_SOLID, Pen.Width, ColorToRGB(Pen.Color));
    oldPen_ = SelectObject(dc_, pen_);
}

void TCanvas::Restore()
{
    if (dc_ == nullptr)
        return;
    if (oldFont_ != nullptr)
        SelectObject(dc_, oldFont_);
    oldFont_ = nullptr;
    if (pen_ != nullptr) {
        SelectObject(dc_, oldPen_);
        DeleteObject(pen_);
        pen_ = nullptr;
    }
}

void TCanvas::FillRect(const RECT& r)
{
    // A clear brush makes FillRect draw nothing, while FrameRect still draws.
    if (Brush.Style == bsClear)
        return;
    Prepare();
    ::FillRect(dc_, &r, Brush.Handle());
}

void TCanvas::FrameRect(const RECT& r)
{
    Prepare();
    ::FrameRect(dc_, &r, Brush.Handle());
}

void TCanvas::MoveTo(int x, int y)
{
    Prepare();
    MoveToEx(dc_, x, y, nullptr);
}

void TCanvas::LineTo(int x, int y)
{
    Prepare();
    ::LineTo(dc_, x, y);
}

void TCanvas::TextOutW(int x, int y, std::u16string_view text)
{
    Prepare();
    ::ExtTextOutW(dc_, x, y, 0, nullptr, reinterpret_cast<const wchar_t*>(text.data()),
                  static_cast<UINT>(text.size()), nullptr);
}

void TCanvas::TextOutA(int x, int y, std::string_view text)
{
    Prepare();
    ::ExtTextOutA(dc_, x, y, 0, nullptr, text.data(), static_cast<UINT>(text.size()), nullptr);
}

SIZE TCanvas::TextExtentW(std::u16string_view text)
{
    Prepare();
    SIZE s{};
    GetTextExtentPoint32W(dc_, reinterpret_cast<const wchar_t*>(text.data()), static_cast<int>(text.size()), &s);
    return s;
}

SIZE TCanvas::TextExtentA(std::string_view text)
{
    Prepare();
    SIZE s{};
    GetTextExtentPoint32A(dc_, text.data(), static_cast<int>(text.size()), &s);
    return s;
}

void TCanvas::Draw(int x, int y, const TBitmap& bitmap)
{
    if (bitmap.Empty())
        return;
    HDC mem = CreateCompatibleDC(dc_);
    HGDIOBJ old = SelectObject(mem, bitmap.Handle());
    BitBlt(dc_, x, y, bitmap.Width(), bitmap.Height(), mem, 0, 0, SRCCOPY);
    SelectObject(mem, old);
    DeleteDC(mem);
}

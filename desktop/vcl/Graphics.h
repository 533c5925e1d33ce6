#pragma once
// Colours, fonts, brushes, pens, bitmaps and the canvas of the class
// library, on GDI.

#include <windows.h>

#include <functional>
#include <string_view>

#include "Classes.h"

// 0x00BBGGRR, or 0x80000000 + a system colour index.
using TColor = int;
constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clNavy = 0x800000;
constexpr TColor clMaroon = 0x000080;
constexpr TColor clBtnFace = static_cast<TColor>(0x80000000 | COLOR_BTNFACE);
constexpr TColor clBtnShadow = static_cast<TColor>(0x80000000 | COLOR_BTNSHADOW);
constexpr TColor clBtnHighlight = static_cast<TColor>(0x80000000 | COLOR_BTNHIGHLIGHT);
constexpr TColor clBtnText = static_cast<TColor>(0x80000000 | COLOR_BTNTEXT);
constexpr TColor clWindow = static_cast<TColor>(0x80000000 | COLOR_WINDOW);
constexpr TColor clWindowText = static_cast<TColor>(0x80000000 | COLOR_WINDOWTEXT);
constexpr TColor clHighlight = static_cast<TColor>(0x80000000 | COLOR_HIGHLIGHT);
constexpr TColor clHighlightText = static_cast<TColor>(0x80000000 | COLOR_HIGHLIGHTTEXT);
constexpr TColor clGrayText = static_cast<TColor>(0x80000000 | COLOR_GRAYTEXT);
constexpr TColor clCaptionText = static_cast<TColor>(0x80000000 | COLOR_CAPTIONTEXT);
constexpr TColor clInactiveCaption = static_cast<TColor>(0x80000000 | COLOR_INACTIVECAPTION);
constexpr TColor clInactiveCaptionText = static_cast<TColor>(0x80000000 | COLOR_INACTIVECAPTIONTEXT);

COLORREF ColorToRGB(TColor color);

// A top-down 32-bit section of width by height pixels (0x00RRGGBB each) for
// reading or changing pixels directly; null when it cannot be made.
HBITMAP CreatePixelSection(HDC dc, int width, int height, void** bits);

enum TBrushStyle { bsSolid, bsClear };

enum TFontStyle : unsigned { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };

class TBitmap;

// Font attributes; the GDI font is made when first asked for.
class TFont : public TObject {
public:
    TFont();
    ~TFont() override;
    TFont(const TFont&) = delete;
    TFont& operator=(const TFont&) = delete;

    void Assign(const TFont& other);
    AnsiString Name = "MS Sans Serif";
    int Height = -11;
    TColor Color = clWindowText;
    int Charset = DEFAULT_CHARSET;
    unsigned Style = 0;
    int Size() const;
    void SetSize(int points);
    HFONT Handle();

private:
    HFONT handle_ = nullptr;
    AnsiString madeName_;
    int madeHeight_ = 0;
    int madeCharset_ = 0;
    unsigned madeStyle_ = 0;
};

class TBrush : public TObject {
public:
    ~TBrush() override;
    void Assign(const TBrush& other);
    TColor Color = clWhite;
    TBrushStyle Style = bsSolid;
    TBitmap* Bitmap = nullptr;  // pattern, not owned
    HBRUSH Handle();

private:
    HBRUSH handle_ = nullptr;
};

class TPen : public TObject {
public:
    TColor Color = clBlack;
    int Width = 1;
};

// A device-independent bitmap held as a GDI bitmap.
class TBitmap : public TObject {
public:
    ~TBitmap() override;
    void Assign(const TBitmap& other);
    bool LoadFromFile(const AnsiString& path);
    // Takes over a GDI bitmap (freed with this one).
    void SetHandle(HBITMAP bitmap);
    bool Empty() const { return handle_ == nullptr; }
    int Width() const;
    int Height() const;
    HBITMAP Handle() const { return handle_; }

private:
    HBITMAP handle_ = nullptr;
};

// Drawing on a device context with the canvas's font, brush and pen.
class TCanvas : public TObject {
public:
    TCanvas() = default;
    explicit TCanvas(HDC dc) : dc_(dc) {}
    ~TCanvas() override;
    TCanvas(const TCanvas&) = delete;
    TCanvas& operator=(const TCanvas&) = delete;

    HDC Handle() const { return dc_; }
    void SetHandle(HDC dc);
    TFont Font;
    TBrush Brush;
    TPen Pen;

    void FillRect(const RECT& r);
    void FrameRect(const RECT& r);
    void MoveTo(int x, int y);
    void LineTo(int x, int y);
    void TextOutW(int x, int y, std::u16string_view text);
    void TextOutA(int x, int y, std::string_view text);
    SIZE TextExtentW(std::u16string_view text);
    SIZE TextExtentA(std::string_view text);
    int TextHeight(std::u16string_view text) { return TextExtentW(text).cy; }
    void Draw(int x, int y, const TBitmap& bitmap);

private:
    void Prepare();
    void Restore();

    HDC dc_ = nullptr;
    HGDIOBJ oldFont_ = nullptr;
    HGDIOBJ oldPen_ = nullptr;
    HPEN pen_ = nullptr;
};

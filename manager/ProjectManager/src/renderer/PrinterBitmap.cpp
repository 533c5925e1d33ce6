/*
 * Builds the column-major print raster and the drawing, copying and checking operations on it. The
 * constructor allocates one zeroed pixel block, either with new or through the allocator callback,
 * plus a table of column pointers into that block. All other members do nothing and return -1, 0
 * or false while image is null. Drawing is clipped to width by height, and the spare rows beyond
 * height are only touched by Clear and PixelCounter. The first raster that gets storage also
 * creates GlobalRenderer, which stays until DeleteGlobalRenderer.
 */
#include "PrinterBitmap.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "DebugLevel.h"
#include "FTRenderer.h"
#include "LogSystem.h"
#include "MessageCodes.h"
#include "MsgInterface.h"

// Shared by every raster. Set at the end of a successful constructor; after DeleteGlobalRenderer
// the next successful construction creates it again.
FTRenderer* GlobalRenderer = nullptr;

namespace {

// Reports a raster that cannot be allocated through the message list, when one exists.
void PostRasterAllocationError()
{
    if (Msg)
        Msg->Add(E10100, "");
}

}  // namespace

PrinterBitmap::PrinterBitmap(int WidthParam, int HeightParam, TCustomMemMgr ACustomMemMgr)
{
    if (DebugLevel > 101)
        lcout << "(Project Manager)PrinterBitmap::PrinterBitmap WidthParam:" << WidthParam
              << ", HeightParam:" << HeightParam << std::endl;
    if (WidthParam < 1 || HeightParam < 1)
        return;

    // With a callback, the column length is rounded up to a power of two, capped at
    // MaxAllocatedColumn. For example, height 300 gives 512, so height_real is 512 and the block
    // is 512 × width bytes. A height above 4096 stays at 4096 and fails the check below.
    long long columnLength = HeightParam;
    if (ACustomMemMgr) {
        columnLength = 1;
        while (columnLength < HeightParam && columnLength < MaxAllocatedColumn)
            columnLength *= 2;
    }
    // The pixel block's size must fit the callback's int size, and every row
    // of the picture must fit its column.
    const long long blockSize = columnLength * WidthParam;
    // Computed in long long so that the product cannot wrap before this test. On failure the
    // fields stay zero and image stays null.
    if (blockSize > INT_MAX || HeightParam > columnLength) {
        lcout << (ACustomMemMgr
                      ? "(Project Manager)PrinterBitmap::PrinterBitmap - (external allocation) Memory local allocation failed!!!"
                      : "(Project Manager)PrinterBitmap::PrinterBitmap - Memory local allocation failed!!!")
              << " Raster " << WidthParam << " x " << HeightParam << " is too large." << std::endl;
        PostRasterAllocationError();
        return;
    }

    width = WidthParam;
    height = HeightParam;
    height_real = static_cast<int>(columnLength);
    CustomMemMgr = ACustomMemMgr;
    if (DebugLevel > 100)
        lcout << "(Project Manager)PrinterBitmap::PrinterBitmap: width x height=" << width << " x "
              << height << ", height_real=" << height_real << std::endl;

    unsigned char** table = new (std::nothrow) unsigned char*[width];
    if (!table) {
        if (CustomMemMgr) {
            lcout << "(Project Manager)PrinterBitmap::PrinterBitmap - (external allocation) Memory local allocation failed!!!"
                  << std::endl;
        } else {
            lcout << "(Project Manager)PrinterBitmap::PrinterBitmap - Memory local allocation failed!!!"
                  << std::endl;
            PostRasterAllocationError();
        }
        return;
    }

    unsigned char* block = nullptr;
    if (CustomMemMgr) {
        block = static_cast<unsigned char*>(CustomMemMgr(1, static_cast<int>(blockSize), nullptr));
        if (!block) {
            delete[] table;
            lcout << "(Project Manager)PrinterBitmap::PrinterBitmap - (external allocation) Memory CustomMemMgr allocation failed!!!"
                  << std::endl;
            return;
        }
    } else {
        block = new (std::nothrow) unsigned char[static_cast<size_t>(blockSize)];
        if (!block) {
            delete[] table;
            lcout << "(Project Manager)PrinterBitmap::PrinterBitmap - Memory local allocation failed!!!"
                  << std::endl;
            return;
        }
    }

    // Column x starts x × height_real bytes into the block, so table[0] is the block itself; the
    // destructor frees through image[0].
    for (int x = 0; x < width; ++x)
        table[x] = block + static_cast<size_t>(x) * height_real;
    std::memset(block, 0, static_cast<size_t>(blockSize));
    image = table;

    if (!GlobalRenderer)
        GlobalRenderer = new FTCachingRenderer(1);
}

PrinterBitmap::~PrinterBitmap()
{
    if (DebugLevel > 101)
        lcout << "(Project Manager)PrinterBitmap::~PrinterBitmap width:" << width << ", height:" << height
              << std::endl;
    if (!image)
        return;
    if (image[0]) {
        // Released with the same size that was requested, height_real × width, which the callback
        // receives again.
        if (CustomMemMgr)
            CustomMemMgr(0, height_real * width, image[0]);
        else
            delete[] image[0];
    }
    delete[] image;
    image = nullptr;
}

int PrinterBitmap::Clear()
{
    if (DebugLevel > 101)
        lcout << "(Project Manager)PrinterBitmap::Clear" << std::endl;
    if (!image)
        return -1;
    // Zeroes the spare rows as well, so PixelCounter sees them as background.
    std::memset(image[0], 0, static_cast<size_t>(height_real) * width);
    return 0;
}

namespace {

// Columns [x0, x1) and rows [y0, y1) of a rectangle clipped to width x height.
struct Span {
    int x0, x1, y0, y1;
    bool empty() const { return x0 >= x1 || y0 >= y1; }
};

// Works in long long so that x + w cannot overflow. For example, x = -5, w = 10 and width 8 give
// columns [0, 5). A non-positive size, or a start beyond the raster, sets x1 = x0 so that empty()
// is true.
Span ClipRect(long long x, long long y, long long w, long long h, int width, int height)
{
    Span s;
    s.x0 = static_cast<int>(std::max(x, 0LL));
    s.x1 = static_cast<int>(std::clamp(x + w, 0LL, static_cast<long long>(width)));
    s.y0 = static_cast<int>(std::max(y, 0LL));
    s.y1 = static_cast<int>(std::clamp(y + h, 0LL, static_cast<long long>(height)));
    if (w <= 0 || h <= 0 || s.x0 >= width || s.y0 >= height)
        s.x1 = s.x0;
    return s;
}

// Sets every dot of a rectangle, clipped to the raster, to AValue.
void SetRect(unsigned char* const* image, int width, int height, int x, int y, int w, int h,
             unsigned char AValue)
{
    const Span s = ClipRect(x, y, w, h, width, height);
    if (s.empty())
        return;
    // Each column is contiguous, so one memset per column covers the clipped rows.
    for (int c = s.x0; c < s.x1; ++c)
        std::memset(image[c] + s.y0, AValue, static_cast<size_t>(s.y1 - s.y0));
}

}  // namespace

int PrinterBitmap::ClearRect(int AXpos, int AYpos, int AWidth, int AHeight)
{
    if (DebugLevel > 101)
        lcout << "(Project Manager)PrinterBitmap::ClearRect" << std::endl;
    if (!image)
        return -1;
    SetRect(image, width, height, AXpos, AYpos, AWidth, AHeight, 0);
    return 0;
}

int PrinterBitmap::FillRect(int AXpos, int AYpos, int AWidth, int AHeight)
{
    if (DebugLevel > 101)
        lcout << "(Project Manager)PrinterBitmap::FillRect" << std::endl;
    if (!image)
        return -1;
    SetRect(image, width, height, AXpos, AYpos, AWidth, AHeight, 1);
    return 0;
}

int PrinterBitmap::CopyBitmap(const PrinterBitmap* ASourceBmp, int Angle)
{
    if (DebugLevel > 101)
        lcout << "(Project Manager)PrinterBitmap::CopyBitmap Angle:" << Angle << std::endl;
    if (!image || !ASourceBmp || !ASourceBmp->image)
        return -1;
    const int W = width, H = height;
    const int w = ASourceBmp->width, h = ASourceBmp->height;
    unsigned char* const* src = ASourceBmp->image;

    switch (Angle) {
    case 0: {
        const int cols = std::min(w, W), rows = std::min(h, H);
        for (int xs = 0; xs < cols; ++xs)
            std::memmove(image[xs], src[xs], static_cast<size_t>(rows));
        return 0;
    }
    // Source dot (xs, ys) lands at (W-1-ys, xs). For example, the source's top-left corner goes to
    // the destination's top-right column, a clockwise turn. The destination's height bounds the
    // source columns and its width bounds the source rows.
    case 90: {
        const int cols = std::min(w, H), rows = std::min(h, W);
        for (int xs = 0; xs < cols; ++xs)
            for (int ys = 0; ys < rows; ++ys)
                image[W - 1 - ys][xs] = src[xs][ys];
        return 0;
    }
    // Source dot (xs, ys) lands at (W-1-xs, H-1-ys). A source smaller than the destination
    // therefore ends up in its bottom-right corner.
    case 180: {
        const int cols = std::min(w, W), rows = std::min(h, H);
        for (int xs = 0; xs < cols; ++xs) {
            unsigned char* dst = image[W - 1 - xs] + (H - 1);
            for (int ys = 0; ys < rows; ++ys)
                *(dst - ys) = src[xs][ys];
        }
        return 0;
    }
    // Source dot (xs, ys) lands at (ys, H-1-xs): the source's top-left corner goes to the
    // destination's bottom-left corner.
    case 270: {
        const int cols = std::min(w, H), rows = std::min(h, W);
        for (int xs = 0; xs < cols; ++xs)
            for (int ys = 0; ys < rows; ++ys)
                image[ys][H - 1 - xs] = src[xs][ys];
        return 0;
    }
    default:
        return -1;
    }
}

int PrinterBitmap::CopyBitmap(const PrinterBitmap* ASourceBmp, int AXpos, int AYpos, char Color_Back,
                              char Color_Text, char AMode, int AWidth, int AHeight)
{
    if (DebugLevel > 101)
        lcout << "(Project Manager)PrinterBitmap::CopyBitmap AXpos:" << AXpos << ", AYpos:" << AYpos
              << std::endl;
    if (!image || !ASourceBmp || !ASourceBmp->image)
        return -1;

    // Sizes are in long long because width - AXpos can overflow int for extreme positions. For
    // example, AXpos = -3 with a 10-wide source and a 20-wide destination gives cw = 10 and
    // firstCol = 3. Source columns 3..9 then go to destination columns 0..6.
    long long cw = std::min<long long>(ASourceBmp->width, static_cast<long long>(width) - AXpos);
    long long ch = std::min<long long>(ASourceBmp->height, static_cast<long long>(height) - AYpos);
    if (AWidth >= 0)
        cw = std::min<long long>(cw, AWidth);
    if (AHeight >= 0)
        ch = std::min<long long>(ch, AHeight);
    const long long firstCol = AXpos < 0 ? -static_cast<long long>(AXpos) : 0;
    const long long firstRow = AYpos < 0 ? -static_cast<long long>(AYpos) : 0;
    const int dstX = std::max(AXpos, 0), dstY = std::max(AYpos, 0);

    // ColorTab is updated before the mode is checked, so a call that returns -1 for an unknown
    // mode still leaves the new colours in it.
    ColorTab[0] = static_cast<unsigned char>(Color_Back);
    ColorTab[1] = static_cast<unsigned char>(Color_Text);
    if (AMode != 0 && AMode != 1)
        return -1;
    // A copy that falls entirely outside the raster still counts as success.
    if (firstCol >= cw || firstRow >= ch)
        return 0;

    const int cols = static_cast<int>(cw - firstCol), rows = static_cast<int>(ch - firstRow);
    const unsigned char back = ColorTab[0], text = ColorTab[1];
    for (int i = 0; i < cols; ++i) {
        const unsigned char* s = ASourceBmp->image[firstCol + i] + firstRow;
        unsigned char* d = image[dstX + i] + dstY;
        if (AMode == 0) {
            for (int j = 0; j < rows; ++j)
                d[j] = s[j] ? text : back;
        } else {
            // A destination byte with its low bit set counts as already drawn, so a dot from
            // either raster is written as text.
            for (int j = 0; j < rows; ++j)
                d[j] = (s[j] || (d[j] & 1)) ? text : back;
        }
    }
    return 0;
}

unsigned int PrinterBitmap::PixelCounter(unsigned char AColor) const
{
    if (DebugLevel > 101)
        lcout << "(Project Manager)PrinterBitmap::PixelCounter" << std::endl;
    if (!image)
        return 0;
    const unsigned char* p = image[0];
    // Spans the whole block, including the spare rows. Counting 0 therefore includes height_real -
    // height rows per column.
    const size_t n = static_cast<size_t>(height_real) * width;
    return static_cast<unsigned int>(std::count(p, p + n, AColor));
}

int PrinterBitmap::blitFTBitmap(const FT_Bitmap& Bitmap, int x, int y)
{
    if (DebugLevel > 102)
        lcout << "(Project Manager)PrinterBitmap::blitFTBitmap" << std::endl;
    if (!image)
        return -1;
    const long long gw = Bitmap.width, gh = Bitmap.rows;
    if (!Bitmap.buffer || gw <= 0 || gh <= 0)
        return 0;
    // Clips the glyph to the raster in glyph coordinates. For example, x = -2 starts at glyph
    // column 2, which is written to raster column 0.
    const long long i0 = std::max(0LL, -static_cast<long long>(x));
    const long long i1 = std::min(gw, static_cast<long long>(width) - x);
    const long long j0 = std::max(0LL, -static_cast<long long>(y));
    const long long j1 = std::min(gh, static_cast<long long>(height) - y);
    for (long long i = i0; i < i1; ++i) {
        unsigned char* col = image[x + i];
        const unsigned char* g = Bitmap.buffer + i;
        for (long long j = j0; j < j1; ++j)
            col[y + j] |= g[j * gw];
    }
    return 0;
}

bool PrinterBitmap::DotsOutside(const FT_Bitmap& Bitmap, int x, int y) const
{
    const long long gw = Bitmap.width, gh = Bitmap.rows;
    if (!Bitmap.buffer || gw <= 0 || gh <= 0)
        return false;
    const long long x0 = x, y0 = y;
    // A glyph placed wholly inside the raster cannot lose a dot, so the scan below is skipped.
    if (x0 >= 0 && y0 >= 0 && x0 + gw <= width && y0 + gh <= height)
        return false;
    for (long long j = 0; j < gh; ++j) {
        // On a row above or below the raster, any set byte is lost. Inside the rows, only the
        // bytes left or right of the raster are lost.
        const bool rowInside = y0 + j >= 0 && y0 + j < height;
        const unsigned char* row = Bitmap.buffer + j * gw;
        for (long long i = 0; i < gw; ++i)
            if (row[i] != 0 && (!rowInside || x0 + i < 0 || x0 + i >= width))
                return true;
    }
    return false;
}

bool PrinterBitmap::DotsBeyond(int AWidth, int AHeight) const
{
    if (!image)
        return false;
    // Negative limits clamp to 0, so the whole picture is then checked. Limits larger than the
    // raster clamp to its size.
    const int w = std::clamp(AWidth, 0, width);
    const int h = std::clamp(AHeight, 0, height);
    if (w == width && h == height)
        return false;
    for (int x = 0; x < width; ++x) {
        const unsigned char* col = image[x];
        // Columns inside the limit are checked only from row h downward, while columns beyond it
        // are checked whole. Spare rows are never read.
        const int from = x < w ? h : 0;
        if (std::any_of(col + from, col + height, [](unsigned char v) { return v != 0; }))
            return true;
    }
    return false;
}

int PrinterBitmap::SaveToImage(const char*, char)
{
    // The base raster has no file format, so every save reports failure.
    return -1;
}

void DeleteGlobalRenderer()
{
    if (DebugLevel > 101)
        lcout << "(Project Manager)DeleteGlobalRenderer" << std::endl;
    // The renderer is deleted even while rasters still exist; the next raster construction that
    // gets storage creates a new one.
    delete GlobalRenderer;
    GlobalRenderer = nullptr;
}

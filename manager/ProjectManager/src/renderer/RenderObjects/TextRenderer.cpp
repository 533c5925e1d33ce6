/*
 * Measures or draws one line of UTF-16 text, from a start index up to the text's end or the next
 * line feed, with bitmap glyphs from an FTRenderer. When drawing, LayoutTextLine first measures
 * the same line with a null raster and uses that box and its offsets to place the glyphs.
 * TextRenderer wraps the layout: Setup builds the rotation matrix from TxtRotate and sets up the
 * renderer, and TextLine_LeftToRight runs Setup and stores the text before drawing from index 0.
 */
#include "TextRenderer.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include FT_BITMAP_H

#include "Conversions.h"
#include "DebugLevel.h"
#include "LogSystem.h"

TextRenderer::TextRenderer(const std::string& AfontPath, FTRenderer* ARenderer)
    : Font(AfontPath), Renderer(ARenderer)
{
    if (DebugLevel > 101)
        lcout << "> > > TextRenderer::TextRenderer" << std::endl;
}

TextRenderer::~TextRenderer()
{
    if (DebugLevel > 101)
        lcout << "> > > TextRenderer::~TextRenderer" << std::endl;
}

void TextRenderer::Setup()
{
    if (DebugLevel > 101)
        lcout << "> > > TextRenderer::Setup" << std::endl;
    matrix = MakeRotationMatrix(TxtRotate);
    if (Renderer)
        Renderer->setup(FullFontPath.c_str(), FontSizeX, FontSizeY, &matrix);
}

namespace {

// Character code at index n of a UTF-16 text and the number of code units it
// takes: a surrogate pair is one character.
int CodeAt(const std::u16string& text, size_t n, size_t& units)
{
    // NextCodePoint moves next past the character, so units is 2 for a surrogate pair and 1
    // otherwise.
    size_t next = n;
    const char32_t code = NextCodePoint(text, next);
    units = next - n;
    return static_cast<int>(code);
}

// A glyph that sets no dot (FreeType renders a blank as an empty or an
// all-background bitmap).
bool IsBlank(const FT_Bitmap& b)
{
    if (b.width == 0 || b.rows == 0 || b.buffer == nullptr)
        return true;
    // A mono bitmap packs 8 pixels per byte, so a width of 10 takes 2 bytes; other modes are read
    // as one byte per column.
    const unsigned rowBytes = b.pixel_mode == FT_PIXEL_MODE_MONO ? (b.width + 7) / 8 : b.width;
    const long pitch = b.pitch;
    for (unsigned r = 0; r < b.rows; ++r) {
        const unsigned char* row =
            pitch >= 0 ? b.buffer + r * pitch : b.buffer + (b.rows - 1 - r) * (-pitch);
        for (unsigned i = 0; i < rowBytes; ++i)
            if (row[i] != 0)
                return false;
    }
    return true;
}

int ClampToInt(long v)
{
    // Negative spans become 0 and spans above INT32_MAX are capped, so the cast cannot wrap.
    return static_cast<int>(std::clamp<long>(v, 0, INT32_MAX));
}

}  // namespace

TextMetricsDim LayoutTextLine(FTRenderer& ARenderer, const std::u16string& AText,
                              PrinterBitmap* Abmp, int AParam, int APosX, int APosY,
                              const TextLineLayout& AHow)
{
    TextMetricsDim result;
    // A negative start index gives all-zero metrics.
    if (AParam < 0)
        return result;
    const size_t len = AText.size();
    auto at = [&](size_t n) -> char16_t { return n < len ? AText[n] : char16_t(0); };
    const size_t start = static_cast<size_t>(AParam);
    result.CurrentChar = at(start);
    // A start at or past the end gives CurrentChar 0 and an empty box.
    if (result.CurrentChar == 0)
        return result;

    // Drawing: the measured box is placed at the position.
    FT_Vector pen{0, 0};
    long correctionX = 0, correctionY = 0;
    if (Abmp) {
        // Measuring pass. Its offsets correct each glyph's position, and its size resolves a
        // negative position.
        const TextMetricsDim m = AHow.MeasureLine
                                     ? AHow.MeasureLine(AParam)
                                     : LayoutTextLine(ARenderer, AText, nullptr, AParam, 0, 0, AHow);
        correctionX = m.xOffset;
        correctionY = m.yOffset;
        // The pen is 16.16 fixed point, like glyph advances. For example, APosX -200 with a
        // measured width of 150 gives pen x = 50, so the box ends at 200.
        pen.x = static_cast<FT_Pos>(APosX >= 0 ? APosX : -static_cast<long>(m.width) - APosX) * 65536;
        pen.y = static_cast<FT_Pos>(APosY >= 0 ? APosY : -static_cast<long>(m.height) - APosY) * 65536;
    }

    // mpen advances like pen but from 0, so the box is measured the same whether or not the line
    // is drawn.
    FT_Vector mpen{0, 0};
    long minX = 0, minY = 0, maxX = 0, maxY = 0;
    long xoffset = 0, yoffset = 0;
    int maxWidth = 0, maxHeight = 0, descent = 0;
    FT_Vector lastAdvance{0, 0};
    FT_Bitmap converted;
    FT_Bitmap_Init(&converted);

    size_t n = start;
    while (at(n) != 0) {
        const char16_t c = at(n);
        result.CurrentChar = c;
        // A later line feed ends the line, and CurrentTxtPos holds its index for the caller.
        if (c == 10 && n != start) {
            result.CurrentTxtPos = static_cast<int>(n);
            break;
        }
        size_t units = 1;
        const int code = CodeAt(AText, n, units);
        FT_Glyph glyph = nullptr;
        ARenderer.getGlyph(code, &glyph);
        // A missing or non-bitmap glyph ends the line early. Only CurrentChar is set, and the
        // conversion buffer is freed first.
        if (!glyph || glyph->format != FT_GLYPH_FORMAT_BITMAP) {
            if (AHow.GlyphMissing)
                AHow.GlyphMissing();
            FT_Bitmap_Done(ARenderer.library, &converted);
            return result;
        }
        const auto* bg = reinterpret_cast<FT_BitmapGlyph>(glyph);
        const long left = bg->left, top = bg->top;
        const long bw = bg->bitmap.width, br = bg->bitmap.rows;
        lastAdvance = glyph->advance;

        const long posX = (mpen.x >> 16) + left;
        // With BlankWidensLine, a space adds its advance to the right edge instead of its empty
        // bitmap width.
        const long posX2 = AHow.BlankWidensLine && IsBlank(bg->bitmap)
                               ? posX + (glyph->advance.x >> 16)
                               : posX + bw;
        const long posY = (mpen.y >> 16) - top, posY2 = posY + br;
        minX = std::min(minX, posX);
        const long deltaX2 = posX2 - maxX;
        if (deltaX2 > 0)
            maxX = posX2;
        minY = std::min(minY, posY);
        const long deltaY2 = posY2 - maxY;
        if (deltaY2 > 0)
            maxY = posY2;
        maxWidth = std::max(maxWidth, static_cast<int>(bw));
        maxHeight = std::max(maxHeight, static_cast<int>(br));
        descent = std::max(descent, static_cast<int>(br - top));
        // xoffset starts from the first glyph only for a line at index 0; otherwise it grows only
        // by how far each glyph pushes the right and bottom edges.
        if (n == 0) {
            xoffset = bw + left;
            yoffset = br - top;
        } else {
            if (deltaX2 > 0)
                xoffset += deltaX2;
            if (deltaY2 > 0)
                yoffset += deltaY2;
        }
        // A line feed at the start is measured as a glyph and then ends the line by itself.
        if (c == 10) {  // only at the start: a line of its own
            result.CurrentTxtPos = static_cast<int>(n);
            break;
        }
        if (Abmp && br > 0 && bw > 0) {
            // The glyph is converted to one byte per pixel with alignment 1 before blitting. The
            // buffer is reused for every glyph.
            FT_Bitmap_Convert(ARenderer.library, &bg->bitmap, &converted, 1);
            const int gx = static_cast<int>((pen.x >> 16) + left + correctionX);
            const int gy = static_cast<int>((pen.y >> 16) - top + correctionY);
            Abmp->blitFTBitmap(converted, gx, gy);
            // The outside test runs only until the first cut is found.
            if (AHow.DotsCut && !*AHow.DotsCut && Abmp->DotsOutside(converted, gx, gy))
                *AHow.DotsCut = true;
        }
        pen.x += glyph->advance.x;
        mpen.x += glyph->advance.x;
        // Advance y is subtracted because FreeType's y axis points up while raster rows go down.
        pen.y -= glyph->advance.y;
        mpen.y -= glyph->advance.y;
        n += units;
    }
    FT_Bitmap_Done(ARenderer.library, &converted);

    result.CurrentChar = at(n);
    result.width = ClampToInt(std::labs(maxX - minX));
    result.height = ClampToInt(std::labs(maxY - minY));
    const FT_Pos ax = lastAdvance.x, ay = lastAdvance.y;
    // With a forward advance, a left overhang (minX < 0) becomes the offset. With a backward
    // advance, as when the text is turned 180 degrees, the offset is measured back from the right
    // edge.
    if (ax >= 0 && minX < 0)
        result.xOffset = static_cast<int>(-minX);
    else if (ax < 0)
        result.xOffset = static_cast<int>(result.width - xoffset);
    if (ay <= 0 && minY < 0)
        result.yOffset = static_cast<int>(-minY);
    else if (ay > 0)
        result.yOffset = static_cast<int>(result.height - yoffset);
    result.DeltaX = static_cast<int>(ax);
    result.DeltaY = static_cast<int>(ay);
    result.MaxWidth = maxWidth;
    // MaxHeight adds the deepest descent below the baseline to the tallest bitmap.
    result.MaxHeight = maxHeight + descent;
    return result;
}

void TraceTextLine(int AParam, const PrinterBitmap* Abmp)
{
    lcout << "--------------------------------------------------------------------------------"
          << std::endl
          << "(Project Manager) TextObject::RenderTextObject_LeftToRight, AParam: " << AParam
          << (Abmp ? ", (Drawing)" : ", (Measuring)") << std::endl
          << "--------------------------------------------------------------------------------"
          << std::endl;
}

TextMetricsDim TextRenderer::RenderTextLine_LeftToRight(PrinterBitmap* Abmp, int AParam, int APosX,
                                                        int APosY)
{
    if (DebugLevel > 101)
        TraceTextLine(AParam, Abmp);
    // Without a face, no glyph can be had, so empty metrics are returned.
    if (!Renderer || !Renderer->face)
        return TextMetricsDim{};
    TextLineLayout how;
    // The measuring callback passes a null raster, so the layout recurses only one level.
    how.MeasureLine = [this](int AStart) { return RenderTextLine_LeftToRight(nullptr, AStart, 0, 0); };
    // DotsCut is passed only when drawing, so a measuring call never sets it.
    if (Abmp)
        how.DotsCut = DotsCut;
    return LayoutTextLine(*Renderer, Text, Abmp, AParam, APosX, APosY, how);
}

TextMetricsDim TextRenderer::TextLine_LeftToRight(PrinterBitmap* Abmp, int APosX, int APosY,
                                                  const std::u16string& AText)
{
    // Setup runs first so the font, sizes and rotation match the current fields before the line is
    // laid out.
    Setup();
    Text = AText;
    return RenderTextLine_LeftToRight(Abmp, 0, APosX, APosY);
}

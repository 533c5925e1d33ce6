#pragma once
// One-line text layout on a glyph source: measure the line that starts at an
// index (up to the end or the next line feed) and, with a raster, draw it so
// that its box starts at the given point, whatever the rotation.

#include <functional>
#include <string>

#include "FTRenderer.h"
#include "PrinterBitmap.h"

// What a user of the one-line layout adds to it.
struct TextLineLayout {
    // Measures the line that starts at the given index (null raster); the
    // layout calls it before it draws, to place the line's box.
    std::function<TextMetricsDim(int AParam)> MeasureLine;
    // Called when a glyph cannot be had, just before the line is given up.
    std::function<void()> GlyphMissing;
    // A glyph that sets no dot widens the line by its advance, not its bitmap.
    bool BlankWidensLine = false;
    // When drawing: set when a glyph sets a dot outside the raster.
    bool* DotsCut = nullptr;
};

// Measures (Abmp null) or draws the line of AText that starts at AParam, up to
// the end or the next line feed, with the glyphs of ARenderer, whose face must
// be set. A negative position counts from the far side: -A puts the box flush
// against the right (bottom) edge of an area A wide.
TextMetricsDim LayoutTextLine(FTRenderer& ARenderer, const std::u16string& AText,
                              PrinterBitmap* Abmp, int AParam, int APosX, int APosY,
                              const TextLineLayout& AHow);

// The trace lines that open a line layout, on the main log.
void TraceTextLine(int AParam, const PrinterBitmap* Abmp);

class TextRenderer {
public:
    TextRenderer(const std::string& AfontPath, FTRenderer* ARenderer);
    ~TextRenderer();
    TextRenderer(const TextRenderer&) = delete;
    TextRenderer& operator=(const TextRenderer&) = delete;

    // Rotation matrix from TxtRotate, then the renderer's setup.
    void Setup();
    // Abmp null: measure only. A negative position counts from the far side:
    // -A puts the box flush against the right (bottom) edge of an area A wide.
    TextMetricsDim RenderTextLine_LeftToRight(PrinterBitmap* Abmp, int AParam, int APosX, int APosY);
    // Setup, Text = AText, then draws the first line; returns its metrics.
    TextMetricsDim TextLine_LeftToRight(PrinterBitmap* Abmp, int APosX, int APosY,
                                        const std::u16string& AText);

    std::string Font;
    int FontSizeX = 12;
    int FontSizeY = 12;
    int FontBold = 0;
    int FontItalic = 0;
    int FontRotate = 0;
    int TxtRotate = 0;
    int LineSpacing = 0;
    std::string FullFontPath;
    std::u16string Text;
    FTRenderer* Renderer = nullptr;
    FT_Matrix matrix{0x10000, 0, 0, 0x10000};
    // When drawing: set when a glyph sets a dot outside the raster.
    bool* DotsCut = nullptr;
};

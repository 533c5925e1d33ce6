#pragma once
// Bitmap fonts: XML font files ("TVQ_Font") of fixed-height glyphs given as
// hexadecimal column bytes, loaded once per renderer and used to measure and
// draw multi-line wide texts dot for dot.

#include <libxml/tree.h>

#include <string>
#include <vector>

#include "PrinterBitmap.h"

// One glyph: its bytes in file order, column after column.
struct QGenTable {
    unsigned char Len = 0;  // number of bytes (at most 255)
    std::vector<unsigned char> CharRow;
};

// One code range of a font file.
struct QCodeRange {
    unsigned int FCC = 0;  // first character code
    unsigned int LCC = 0;  // last character code
};

// One loaded font.
struct QFontStruct {
    std::string Name;                 // path the font was loaded from
    unsigned int FontSizeY = 0;       // glyph height in dots
    unsigned int ByteFontSizeY = 0;   // bytes per glyph column
    unsigned int FontSizeX_VF = 0;    // nominal glyph width (not used for drawing)
    unsigned int GenTableAddress = 0; // glyphs loaded; index of the next glyph
    // One list per code range: entry i is the glyph index of code FCC + i.
    std::vector<std::vector<unsigned int>> ConversionTable;
    std::vector<QGenTable> GenTable;  // glyph 0 is the alternative character
    std::vector<QCodeRange> RangeTable;
};

class IFRenderer {
public:
    // Limits of the layout arguments and of a measured text; arguments or
    // results beyond them are refused (no size, nothing drawn).
    static constexpr int MaxRowMultiply = 1000;
    static constexpr int MaxSpacing = 1000;          // |LetterSpace|, SpaceLine
    static constexpr long long MaxTextSide = 65535;  // dots, either direction
    static constexpr long long MaxTextArea = 1LL << 26;
    // Limits of a font file; a file beyond them is not loaded.
    static constexpr int MaxCharCode = 0xFFFF;
    static constexpr unsigned int MaxGlyphBytes = 255;
    static constexpr unsigned int MaxColumnBytes = 255;
    static constexpr size_t MaxConversionEntries = 1u << 20;

    IFRenderer();
    ~IFRenderer();

    // Index of the font loaded from exactly this path, loading it first when
    // it is not in the list yet. A file that cannot be loaded gives -1 (an
    // index that names no font, now or later) and is tried again next time.
    int FindFont(const char* FileName);

    // Loads one font file and appends it to IntFont: 0 loaded, -1 not loaded
    // (nothing added).
    int GenerateFonts(const char* FileName);

    // Appends the glyph held in the element's first child (a text node) to
    // the font: 0 done, -1 the element has no child, -2 that child holds no
    // text, -3 the glyph has more than MaxGlyphBytes bytes; nothing is
    // appended on failure. `size` is not used.
    int AddContentFromNode(xmlNodePtr node, QFontStruct& DefaultFont, int size);

    // Size in dots of the raster RenderText needs. 0 when measured; -1 when
    // refused (unknown font index, RowMultiply outside 1..MaxRowMultiply,
    // SpaceLine below -FontSizeY or above MaxSpacing, |LetterSpace| above
    // MaxSpacing, or a size beyond MaxTextSide / MaxTextArea): w = h = 0.
    int MeasureText(const std::u16string& Temp, int FontIndex, int SpaceLine, int RowMultiply,
                    int LetterSpace, int& w, int& h) const;

    // Draws the text into the raster from its top-left corner; every write is
    // clipped to the raster. 1 when drawn (also with a null raster, which
    // gets nothing), -1 when refused as by MeasureText (nothing drawn).
    int RenderText(const std::u16string& Temp, int FontIndex, int SpaceLine, int RowMultiply,
                   int LetterSpace, PrinterBitmap* Abmp) const;

    // Glyph index of a character code in a font (0, the alternative
    // character, when the font has none for it); -1 when FontIndex names no
    // font.
    int FindGlyph(int FontIndex, unsigned int Code) const;

    std::vector<QFontStruct> IntFont;  // loaded fonts; position = font index

private:
    const QFontStruct* Font(int FontIndex) const;
    static const QGenTable* Glyph(const QFontStruct& F, unsigned int Code);
};

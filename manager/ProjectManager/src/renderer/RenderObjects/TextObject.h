#pragma once
// The text label object: one or more lines of wide text drawn with an outline
// font (FreeType) or a bitmap font (IFRenderer), turned by 0, 90, 180 or 270
// degrees, with its box following the text or its font following the box.
// The text may be replaced at each render by a variable field, a linked
// object's text or, in printer mode, the result of a user php script.

#include <string>

#include <libxml/tree.h>

#include "FTRenderer.h"
#include "Renderable.h"

class IFRenderer;
class PrinterBitmap;

class TextObject : public Renderable, public QTextLinkData {
public:
    // Largest font size in dots; larger values from files are cut to it.
    static constexpr int MaxFontSize = 1000;
    static constexpr int MaxLetterSpacing = 1000;
    // Outline-font lines beyond this count are neither measured nor drawn.
    static constexpr int MaxLines = 20;
    // Outline font used when the object's font file is missing.
    static constexpr const char* DefaultFontPath =
        "/usr/share/fonts/truetype/freefont/FreeMono.ttf";

    // Axoffset and Ayoffset are not used. A font name ending in "xml" is a
    // bitmap font, looked up in AIFRenderer at once.
    TextObject(int x, int y, int w, int h, int Axoffset, int Ayoffset, std::u16string AText,
               std::string AfontPath, int ASizeX, int ASizeY, IFRenderer* AIFRenderer,
               FTRenderer* ARenderer);
    ~TextObject() override;

    void AutoSizeObject() override;
    int RenderObject(PrinterBitmap* Abmp, char AMode) override;
    void RenderIt(PrinterBitmap* Abmp) override;
    void RefreshIt() override;
    std::u16string ToString() override { return Text; }
    // Reads an "Object" element. 0, or -1 when there is no "Object" element or
    // its Text is not valid UTF-8; on -1 nothing of the object has changed.
    int XML_Load(xmlNodePtr ANode) override;
    int XML_Save(xmlNodePtr ANode, int AObjectIDinfo) override;
    int XML_SaveShortInfo(xmlNodePtr ANode, int AObjectIDinfo) override;

    // Draws every line into the object-sized raster; with null only measures
    // (outline fonts). Bitmap fonts report no metrics.
    virtual TextMetricsDim RenderTextBox(PrinterBitmap* Abmp);
    // Measures (null raster) or draws the outline-font line of Text that
    // starts at AParam. A negative position counts from the far side: -A puts
    // the line's box flush against the right (bottom) edge of an area A wide.
    virtual TextMetricsDim RenderTextLine_LeftToRight(PrinterBitmap* Abmp, int AParam, int APosX,
                                                      int APosY);

    // Printer mode: runs the php script on the text and takes its result as
    // the new text. 1 when it ran, 0 when skipped.
    int GetDataFromExtScript();

    std::string Font;
    int FontSizeX = 0;
    int FontSizeY = 0;
    int FontBold = 0, FontItalic = 0, FontRotate = 0;
    int LineSpacing = 1;
    int LetterSpacing = 1;
    int RowMultiply = 1;
    int FontIndex = 0;
    std::string ExternalScriptName;
    float ScaleX = 1.0f, ScaleY = 1.0f;
    int Prev_Angle = -1;
    int Prev_Length = -1;
    IFRenderer* IRenderer = nullptr;
    FTRenderer* Renderer = nullptr;
    FT_Matrix matrix{0x10000, 0, 0, 0x10000};
    int old_width = 0, old_height = 0;
    int PrevFontX = 0, PrevFontY = 0;
    bool InternalFont = false;
    std::u16string TextParameter;
    std::string FullFontPath;

private:
    // Sets InternalFont, FullFontPath and FontIndex from Font.
    void ResolveFont();
    // Fits the font sizes by ScaleX / ScaleY (axes swapped at 90 and 270).
    void ScaleFontSizes();
    // One log line per problem until the object is loaded again.
    bool LayoutErrorReported = false;
    // Set by the outline layout while the box is drawn: a glyph's dot fell
    // outside the object's raster.
    bool LineDotsCut = false;
};

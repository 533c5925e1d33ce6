#pragma once
// The barcode engine framework: what a barcode object hands its engine, the
// engine interface, the shared frame of the built-in linear symbologies (module
// width from the object's box, raster size, bars and borders at four rotations,
// the human-readable line) and the factory that picks an engine by identifier.

#include <memory>
#include <string>
#include <vector>

class PrinterBitmap;
class Renderable;
class TextRenderer;
class QBarcodeRules;

// Everything a barcode object gives its engine; the object owns it.
struct QBarcodeParams {
    std::string AsciiText;   // the data; some engines write back what they encoded
    std::string BarcodeID;
    std::string Cmd;         // the external generator's command template
    int BorderType = 0;      // 0 none, 1 bearer bars, 2 box
    int BorderSize = 0;
    int ObjectRotate = 0;
    char TransformMode = 0;
    bool Signature = true;   // draw the human-readable line
    int SubType = -1;        // Data Matrix size index
    bool SignatureAdjust = true;
    std::string Font;
    int FontSizeX = 20;
    int FontSizeY = 20;
    int FontBold = 0;
    int FontItalic = 0;
    std::string FullFontPath;
    // An autosized external symbol: the height in the symbol's frame it was
    // made for, so that the box it gave makes it again; -1 none.
    int AutoSizeHeight = -1;
};

class QBarcodeEngine {
public:
    QBarcodeEngine(Renderable* ABarcodeObject, QBarcodeParams* ABParams);
    virtual ~QBarcodeEngine();
    QBarcodeEngine(const QBarcodeEngine&) = delete;
    QBarcodeEngine& operator=(const QBarcodeEngine&) = delete;

    // A new raster holding the finished symbol, turned to the rotation, owned
    // by the caller; null when nothing can be drawn.
    virtual PrinterBitmap* Generate() = 0;

    // False when the data holds characters this engine cannot encode although
    // the symbology's character ranges admit them (reported as illegal data).
    virtual bool AcceptsCharacters(const std::string& AData) const;

    // Whether ARaster, this engine's last symbol, shows cut when only its
    // top-left AWidth by AHeight is printed (a fixed box): by default when a
    // dot lies beyond that part.
    virtual bool CutByBox(const PrinterBitmap& ARaster, int AWidth, int AHeight) const;

    int RenderedWidth = 0;
    int RenderedHeight = 0;
    // The last Generate drew the human-readable line cut by the raster's edge.
    bool LineCut = false;
    std::unique_ptr<TextRenderer> BarcodeEngineTxtRenderer;
    QBarcodeParams* BParams = nullptr;
    Renderable* BarcodeObject = nullptr;

protected:
    std::string IDString() const;
};

// A text field of a linear symbol; left and width count modules.
struct QRect {
    int left = 0, top = 0, width = 0, height = 0;
};

// The bars of the modules from firstModule on begin this many dots below the
// others.
struct QBarLowering {
    int firstModule = 0;
    int dots = 0;
};

// Sizes of a linear symbol at one module width, in the symbol's own frame.
struct QLinearGeometry {
    int module = 0;
    int width = 0;     // along the symbol: modules, margins, borders
    int minHeight = 0; // Tmin
};

// Built-in linear symbologies. Generate is a fixed recipe; each symbology
// supplies its modules, its font formula, its offsets and, where it differs,
// its drawing.
class QBarcodeIntEngine : public QBarcodeEngine {
public:
    // Largest module width in dots.
    static constexpr int MaxModuleWidth = 8;

    QBarcodeIntEngine(Renderable* ABarcodeObject, QBarcodeParams* ABParams);

    PrinterBitmap* Generate() override;

    // Bars and borders of the current modules at the params' rotation.
    void BarcodeDraw(PrinterBitmap* Abmp, int ARotation, int AModule);
    // The human-readable line (Data) centred in the text band.
    void BarcodeSignature(PrinterBitmap* Abmp, int ARotation);
    // A bitmap font file: the path ends in "xml".
    static bool IsXmlFont(const std::string& AFontPath);
    // The module width for a side of a dots along a symbol of n modules:
    // a / n rounded half up (a remainder above n / 2), within 1 to 8.
    static int ModuleWidth(int a, int n);

    int Code_MinBarHeight = 0;
    int TotalMinimalCodeHeight = 0;
    std::vector<int> BarFormat;
    std::vector<int> BarHeight;
    std::string Data;
    int CodeType = 0;
    int BarCount = 0;
    int DataCount = 0;
    int CodeOffset_X1 = 0;
    int CodeOffset_X2 = 0;
    int CodeOffset_Y1 = 0;
    int CodeOffset_Y2 = 0;
    int BorderType = 0;
    int BorderSize = 0;

protected:
    // Fills Data, DataCount, BarCount, BarFormat and BarHeight from the params'
    // AsciiText; false when the data cannot be encoded (no raster).
    virtual bool BuildModules() = 0;
    // The line renderer's font size at module width m, with SignatureAdjust on.
    virtual void AdjustFont(int m) = 0;
    // Offsets and Tmin once the font size is known.
    virtual void SetOffsets();
    // What the engine writes back into the params' AsciiText.
    virtual void WriteBack();
    // Where bars begin below the others: none by default.
    virtual QBarLowering BarLowering() const { return {BarCount, 0}; }
    virtual void DrawSignature(PrinterBitmap* Abmp) { BarcodeSignature(Abmp, 0); }
    virtual const char* TraceName() const = 0;

    // Sizes at module width m (sets the font and the offsets for it).
    QLinearGeometry Geometry(int m);
    // The module width the object's box gives; 0 when the symbol cannot be
    // drawn in the box (fixed size only).
    int ChooseModuleWidth(int a, int b);
    // Fills the rotation-0 rectangle (x, y, w, h) of a raster whose
    // rotation-0 size is W0 by H0, turned clockwise by the params' rotation.
    void FillTurned(PrinterBitmap* Abmp, int W0, int H0, int x, int y, int w, int h) const;
    // Draws the bars of the modules, AModule dots wide from rotation-0 column
    // ALeft and from row ATop, into a raster that holds nothing yet: the dots
    // FillTurned would set with one rectangle a dark module. A raster column
    // across the symbol gets one run a dark module column (the dark modules
    // listed without a branch on the data); a line along it is made once and
    // copied to every row that the same bars cross.
    void DrawModulesTurned(PrinterBitmap* Abmp, int W0, int H0, int ALeft, int ATop, int AModule);
    // Draws AText centred in a field along the symbol (start and width in
    // dots, rotation-0 frame) and in a band across it (top and height).
    void DrawTextInField(PrinterBitmap* Abmp, int W0, int H0, const std::u16string& AText,
                         int AFieldStart, int AFieldWidth, int ABandTop, int ABandHeight);
    // Font path and bitmap-font test; the line renderer gets its glyph source.
    void PrepareFont();
    int Rotation() const;

private:
    std::vector<int> DarkModules;  // DrawModulesTurned's list, kept for its storage
};

// Built-in matrix symbologies; the symbology draws its own modules.
class QBarcode2DIntEngine : public QBarcodeEngine {
public:
    using QBarcodeEngine::QBarcodeEngine;
    std::vector<std::vector<int>> BarFormat;
    std::string Data;
    int DataCount = 0;
    int CodeType = 0;
    int CodeWidth = 0;
    int CodeHeight = 0;
    int CodeOffset_X1 = 0;
    int CodeOffset_X2 = 0;
    int CodeOffset_Y1 = 0;
    int CodeOffset_Y2 = 0;
};

// The engine the identifier names (first matching substring of the table), or
// null. The caller owns it.
QBarcodeEngine* CreateBarcodeEngine(const std::string& ABarcodeID, Renderable* ABarcodeObject,
                                    QBarcodeParams* ABParams, QBarcodeRules* ABarcodeRules);

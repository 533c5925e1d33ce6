#pragma once
// The external barcode generator: the symbology row's program is run with the
// row's command template expanded into an argument vector (no shell), with a
// time limit; the PNG picture it writes is turned, scaled and thresholded into
// the raster.

#include <string>
#include <vector>

#include "BarcodeEngine.h"
#include "PictureCanvas.h"

class QBarcodeRules;

// The time one request may spend on generator runs, all together: a generator
// that hangs delays one request by at most this, and later external barcodes
// of that request get no symbol. Without a scope of the calling thread only
// each run's own limit applies.
class QGeneratorBudget {
public:
    static constexpr int RequestSeconds = 5;
    explicit QGeneratorBudget(int ASeconds = RequestSeconds);
    ~QGeneratorBudget();
    QGeneratorBudget(const QGeneratorBudget&) = delete;
    QGeneratorBudget& operator=(const QGeneratorBudget&) = delete;

    // Whole seconds a run may take now (at most ALimit); 0 when the budget is used up.
    static int RunSeconds(int ALimit);

private:
    long long OuterDeadlineNs;
};

class QBarcodeExtEngine : public QBarcodeEngine {
public:
    // Seconds the generator may run: printing must not stall on it. Tests on
    // a loaded machine may give their stand-in more.
    static inline int TimeLimit = 1;
    // Exit statuses from this one on are failures (zint: 2 is a warning).
    static constexpr int FirstFailureStatus = 5;
    static constexpr int MaxPieces = 10;
    static constexpr int MaxPlaceholders = 50;
    // Engine folders are "barcode" + the manager's process id + "." + a unique part.
    static constexpr const char* FolderPrefix = "barcode";

    QBarcodeExtEngine(Renderable* ABarcodeObject, QBarcodeParams* ABParams,
                      QBarcodeRules* ABarcodeRules);
    ~QBarcodeExtEngine() override;

    PrinterBitmap* Generate() override;
    // Judged by what the box shows of the picture: dots dropped along the
    // symbol lose modules; across it, dropped dots joined to printed ones may
    // only be bars going on past the box (made shorter there), and dots apart
    // from them only the generator's digits line under the bars, wholly
    // dropped, when the object does not show its line. A symbology whose bars'
    // heights carry its data (the postal codes) is cut by any dot dropped.
    bool CutByBox(const PrinterBitmap& ARaster, int AWidth, int AHeight) const override;
    // The generator's symbology (zint's "--barcode=N" in the template) encodes
    // in its bars' heights: a bar made shorter reads as another.
    bool HeightsCarryData() const;

    // The argument vector of a template: split at blanks, each word expanded,
    // "%0" ending a piece, empty words dropped.
    std::vector<std::string> CommandArguments(const std::string& ATemplate) const;
    // What one placeholder letter stands for.
    std::string qsprintf_callback(char APlaceholder) const;

    // Removes the engine folders in ATmpDir left by managers that are no longer
    // running (killed ones): only this system's names, only this user's
    // folders, never through a link. The number removed.
    static int RemoveStaleFolders(const std::string& ATmpDir);

    std::string WorkFolder;   // the engine's own folder (mode 0700)
    std::string ImagePath;
    std::string EngineStdOutFile;
    GdImage Original_im;      // the picture as dots, until it is prepared
    GdImage Transformed_im;
    QBarcodeRules* BarcodeRules = nullptr;

private:
    PrinterBitmap* GenerateFor(int AHalfSource);
    bool ExecuteCommand(const std::string& ATemplate);
    bool LoadImageA();
    bool TransformImage();
    PrinterBitmap* RenderObject() const;
    void ReportEngineError(const std::string& AWhy);

    // The object's side (in the symbol's frame) that "%h" and "%H" halve.
    int HalfSource = -1;   // -1: the box itself
};

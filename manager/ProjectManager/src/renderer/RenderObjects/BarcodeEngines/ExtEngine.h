#pragma once
// The external barcode generator: the symbology row's program is run with the
// row's command template expanded into an argument vector (no shell), with a
// time limit; the PNG picture it writes is turned, scaled and thresholded into
// the raster.

#include <string>
#include <vector>

#include <gd.h>

#include "BarcodeEngine.h"

class QBarcodeRules;

class QBarcodeExtEngine : public QBarcodeEngine {
public:
    // Seconds the generator may run: printing must not stall on it. Tests on
    // a loaded machine may give their stand-in more.
    static inline int TimeLimit = 1;
    // Exit statuses from this one on are failures (zint: 2 is a warning).
    static constexpr int FirstFailureStatus = 5;
    static constexpr int MaxPieces = 10;
    static constexpr int MaxPlaceholders = 50;

    QBarcodeExtEngine(Renderable* ABarcodeObject, QBarcodeParams* ABParams,
                      QBarcodeRules* ABarcodeRules);
    ~QBarcodeExtEngine() override;

    PrinterBitmap* Generate() override;

    // The argument vector of a template: split at blanks, each word expanded,
    // "%0" ending a piece, empty words dropped.
    std::vector<std::string> CommandArguments(const std::string& ATemplate) const;
    // What one placeholder letter stands for.
    std::string qsprintf_callback(char APlaceholder) const;

    std::string WorkFolder;   // the engine's own folder (mode 0700)
    std::string ImagePath;
    std::string EngineStdOutFile;
    gdImagePtr Original_im = nullptr;
    gdImagePtr Transformed_im = nullptr;
    QBarcodeRules* BarcodeRules = nullptr;

private:
    bool ExecuteCommand(const std::string& ATemplate);
    bool LoadImageA();
    bool TransformImage();
    PrinterBitmap* RenderObject() const;
    void ReportEngineError(const std::string& AWhy);
};

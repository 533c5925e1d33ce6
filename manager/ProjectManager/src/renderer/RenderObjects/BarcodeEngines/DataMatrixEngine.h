#pragma once
// Data Matrix ECC 200: tilde escapes, encodation in ASCII, C40, Text and
// Base 256 chosen by a look-ahead test, Reed-Solomon check codewords, the
// standard placement, 24 square and 6 rectangular sizes.

#include <optional>
#include <string>
#include <vector>

#include "BarcodeEngine.h"

namespace datamatrix {

// Size index meaning "the smallest square that holds the data".
constexpr int AutomaticSize = 30;
constexpr int SizeCount = 30;

struct SymbolSize {
    int rows, cols;           // whole symbol
    int regionRows, regionCols;  // one data region
    int dataPerBlock, checkPerBlock, blocks;
};
extern const SymbolSize Sizes[SizeCount];

// Data codewords the size holds.
int Capacity(int ASizeIndex);

// The data codewords of the text (escapes resolved) for the size index, and
// the size index used; empty when the text cannot be encoded in that size.
struct Encoded {
    int size = 0;
    std::vector<int> codewords;   // data codewords, pads included
};
std::optional<Encoded> EncodeText(const std::string& AText, int ASizeIndex);

// Data codewords followed by the interleaved check codewords.
std::vector<int> AddCheckCodewords(const std::vector<int>& AData, int ASizeIndex);

// The module matrix (rows of 1 dark, 0 light) of the codewords.
std::vector<std::vector<int>> PlaceModules(const std::vector<int>& ACodewords, int ASizeIndex);

}  // namespace datamatrix

class QBarcodeIntEngine_DataMatrix : public QBarcode2DIntEngine {
public:
    // The raster is never taller than this many dots.
    static constexpr int MaxRasterHeight = 510;

    QBarcodeIntEngine_DataMatrix(Renderable* ABarcodeObject, QBarcodeParams* ABParams,
                                 int TypeOfCode);
    ~QBarcodeIntEngine_DataMatrix() override;

    PrinterBitmap* Generate() override;

    int ScaleFactorMax = 0;

private:
    // Module size for the box; 0 when the symbol does not fit a fixed box.
    int ModuleSize(int a, int b) const;
};

/*
 * Builds module sequences for Industrial and Interleaved 2 of 5 from a digit string and fits them
 * into the linear engine frame. `BuildModules` checks the text, pads Interleaved data to an even
 * length, picks the module builder and fills the base fields. `AdjustFont` sizes the line from the
 * module width. `WriteBack` returns the padded digits to the params.
 */
#include "Code25Engine.h"

#include <algorithm>
#include <ostream>

#include "BarcodeTables.h"
#include "DebugLevel.h"
#include "LogSystem.h"
#include "TextRenderer.h"

namespace {

// A narrow element is always one module wide.
int Width(char element, int wide) { return element == 'W' ? wide : 1; }

}  // namespace

// Each digit gives five bars, each followed by a one-module space, with wide bars 3 modules. That
// is 2·3 + 3·1 + 5 = 14 modules per digit, matching the reserve.
std::vector<int> Code25Modules(const std::string& ADigits) {
    std::vector<int> out;
    out.reserve(ADigits.size() * 14 + 16);
    barcode::AppendWidths(out, "21211");
    barcode::AppendRun(out, 0, 1);
    for (char d : ADigits) {
        // `d - '0'` indexes the table, so only the digits "0" to "9" can be passed.
        for (char e : std::string(barcode::TwoOfFivePatterns[d - '0'])) {
            barcode::AppendRun(out, 1, Width(e, 3));
            barcode::AppendRun(out, 0, 1);
        }
    }
    barcode::AppendWidths(out, "21112");
    barcode::AppendRun(out, 0, 1);
    return out;
}

std::vector<int> CodeI25Modules(const std::string& ADigits) {
    std::vector<int> out;
    out.reserve(ADigits.size() * 7 + 8);
    // The start is four narrow elements: bar, space, bar, space.
    barcode::AppendWidths(out, "1111");
    // Digits are taken in pairs, the first digit's pattern giving the bars and the second digit's
    // pattern the spaces between them. A lone last digit would be dropped, which the even-count
    // padding in `BuildModules` prevents.
    for (size_t i = 0; i + 1 < ADigits.size(); i += 2) {
        const char* bars = barcode::TwoOfFivePatterns[ADigits[i] - '0'];
        const char* spaces = barcode::TwoOfFivePatterns[ADigits[i + 1] - '0'];
        for (int e = 0; e < 5; ++e) {
            barcode::AppendRun(out, 1, Width(bars[e], 2));
            barcode::AppendRun(out, 0, Width(spaces[e], 2));
        }
    }
    // The stop is a wide bar, a narrow space and a narrow bar.
    barcode::AppendWidths(out, "211");
    return out;
}

QBarcodeIntEngine_Code25::QBarcodeIntEngine_Code25(Renderable* ABarcodeObject,
                                                   QBarcodeParams* ABParams, int TypeOfCode)
    : QBarcodeIntEngine(ABarcodeObject, ABParams) {
    if (DebugLevel > 101)
        lcout << "> > > (Project Manager) QBarcodeIntEngine_Code25::QBarcodeIntEngine_Code25"
              << std::endl;
    // Any type other than Industrial becomes Interleaved.
    CodeType = TypeOfCode == Industrial ? Industrial : Interleaved;
    // This gives a font scaler of 7 for Interleaved and 10 for Industrial.
    FontScaler = 3 * CodeType + 4;
    BorderType = 0;
    BorderSize = 0;
}

QBarcodeIntEngine_Code25::~QBarcodeIntEngine_Code25() {
    if (DebugLevel > 101)
        lcout << "> > > (Project Manager) QBarcodeIntEngine_Code25::~QBarcodeIntEngine_Code25"
              << std::endl;
}

bool QBarcodeIntEngine_Code25::BuildModules() {
    const std::string& text = BParams->AsciiText;
    if (text.empty() || !barcode::IsDigits(text)) return false;
    Data = text;
    // The padding makes the digit count even, so "123" becomes "0123".
    if (CodeType == Interleaved && Data.size() % 2 != 0) Data.insert(Data.begin(), '0');
    DataCount = static_cast<int>(Data.size());
    BarFormat = CodeType == Interleaved ? CodeI25Modules(Data) : Code25Modules(Data);
    BarCount = static_cast<int>(BarFormat.size());
    BarHeight.assign(BarFormat.size(), Code_MinBarHeight);
    return true;
}

void QBarcodeIntEngine_Code25::AdjustFont(int m) {
    TextRenderer& r = *BarcodeEngineTxtRenderer;
    // For example, Interleaved at m = 2 gives 3 + 7 + 9 = 19, with `FontSizeY` = 22. Industrial at
    // m = 8 gives 85, which is capped at 70, with `FontSizeY` = 40.
    r.FontSizeX = std::min(3 * CodeType + FontScaler * (m - 1) + 9, 70);
    r.FontSizeY = std::min(r.FontSizeX + 3, 40);
}

// The padded digits replace the text in the params.
void QBarcodeIntEngine_Code25::WriteBack() { BParams->AsciiText = Data; }

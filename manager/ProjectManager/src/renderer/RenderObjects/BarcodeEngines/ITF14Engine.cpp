/*
 * Builds the module row of an ITF-14 symbol. Thirteen digits are completed with a GS1 check digit
 * and encoded by the shared Interleaved 2 of 5 routine, with blank quiet zones on both sides when
 * the border type is 2. The constructor sizes BarFormat and BarHeight for that row. BuildModules
 * rebuilds BarFormat from the parameters' text and checks its length, and WriteBack returns the
 * fourteen digits to the parameters.
 */
#include "ITF14Engine.h"

#include <algorithm>
#include <ostream>

#include "BarcodeTables.h"
#include "Code25Engine.h"
#include "DebugLevel.h"
#include "LogSystem.h"
#include "TextRenderer.h"

std::optional<std::string> ITF14EncodedText(const std::string& AData) {
    if (AData.size() != 13 || !barcode::IsDigits(AData)) return std::nullopt;
    return AData + barcode::Gs1CheckDigit(AData);
}

QBarcodeIntEngine_ITF14::QBarcodeIntEngine_ITF14(Renderable* ABarcodeObject,
                                                 QBarcodeParams* ABParams, int AMode)
    : QBarcodeIntEngine(ABarcodeObject, ABParams) {
    if (DebugLevel > 101)
        lcout << "> > > (Project Manager) QBarcodeIntEngine_ITF14::QBarcodeIntEngine_ITF14"
              << std::endl;
    CodeType = AMode;
    FontScaler = 2 * AMode;
    QuietZone = BorderType == 2 ? BoxQuietZone : 0;
    DataCount = 14;
    // 14 * 7 + 8 = 106 entries, or 122 with two 8-module quiet zones; BuildModules fails unless
    // CodeI25Modules yields exactly 106 for the fourteen digits.
    BarCount = 14 * 7 + 8 + 2 * QuietZone;
    BarFormat.assign(static_cast<size_t>(BarCount), 0);
    BarHeight.assign(static_cast<size_t>(BarCount), Code_MinBarHeight);
}

QBarcodeIntEngine_ITF14::~QBarcodeIntEngine_ITF14() {
    if (DebugLevel > 101)
        lcout << "> > > (Project Manager) QBarcodeIntEngine_ITF14::~QBarcodeIntEngine_ITF14"
              << std::endl;
}

bool QBarcodeIntEngine_ITF14::BuildModules() {
    const std::optional<std::string> encoded = ITF14EncodedText(BParams->AsciiText);
    if (!encoded) return false;
    Data = *encoded;
    BarFormat.assign(static_cast<size_t>(QuietZone), 0);
    const std::vector<int> symbol = CodeI25Modules(Data);
    BarFormat.insert(BarFormat.end(), symbol.begin(), symbol.end());
    BarFormat.insert(BarFormat.end(), static_cast<size_t>(QuietZone), 0);
    return static_cast<int>(BarFormat.size()) == BarCount;
}

void QBarcodeIntEngine_ITF14::AdjustFont(int m) {
    TextRenderer& r = *BarcodeEngineTxtRenderer;
    // Example: mode 2 gives FontScaler 4, so m = 3 gives 20 by 23, while m = 20 gives 88, clipped
    // to 70 by 40.
    r.FontSizeX = std::min(FontScaler * m + 8, 70);
    r.FontSizeY = std::min(r.FontSizeX + 3, 40);
}

void QBarcodeIntEngine_ITF14::WriteBack() { BParams->AsciiText = Data; }

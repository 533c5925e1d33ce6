/*
 * Builds EAN-13 and EAN-8 barcodes, with an optional 2- or 5-digit add-on, as a row of modules
 * with per-bar heights and the readable digits. EanEncodedText checks the text's length and digits
 * for the code type and inserts the check digit. EanModules turns that text into modules from the
 * parity tables. The engine's constructor sets the bar heights and text fields, BuildModules
 * rebuilds the modules into BarFormat, and DrawSignature draws the digit groups from Data.
 */
#include "EanEngine.h"

#include <algorithm>
#include <ostream>

#include "BarcodeTables.h"
#include "DebugLevel.h"
#include "LogSystem.h"
#include "PrinterBitmap.h"
#include "Renderable.h"
#include "TextRenderer.h"

namespace {

// Guard bars rise this far above the others: the bars' height step.
constexpr int GuardHeight = 20;
// Bars other than the guards end this far above the guards with the line on.
constexpr int DigitBand = 15;

// code is the type number the engine receives; bars counts every module, including the add-on and
// the gap before it.
struct EanType {
    int code;
    int mainDigits;   // without check digit: 12 or 7
    int addon;        // 0, 2 or 5
    int bars;
};
constexpr EanType EanTypes[] = {
    {13, 12, 0, 95}, {8, 7, 0, 67}, {82, 7, 2, 97}, {85, 7, 5, 124}, {132, 12, 2, 125},
    {135, 12, 5, 152}};

const EanType* FindType(int code) {
    for (const EanType& t : EanTypes)
        if (t.code == code) return &t;
    return nullptr;
}

// With an add-on, one separator character between the main digits and the add-on is counted. Type
// 135 expects 12 + 1 + 5 = 18 characters, and EanEncodedText neither checks nor keeps the
// separator.
int DataLength(const EanType& t) { return t.mainDigits + (t.addon ? 1 + t.addon : 0); }

void AppendPattern(std::vector<int>& out, const char* modules) {
    // Each '0' or '1' character becomes one module value.
    for (const char* p = modules; *p; ++p) out.push_back(*p - '0');
}

void AppendDigit(std::vector<int>& out, char digit, char set) {
    const int d = digit - '0';
    AppendPattern(out, set == 'A' ? barcode::EanSetA[d]
                       : set == 'B' ? barcode::EanSetB[d]
                                    : barcode::EanSetC[d]);
}

void AppendAddon(std::vector<int>& out, const std::string& digits) {
    const char* parity;
    // Two digits choose their parity by the number modulo 4, so 34 gives 2. Five digits weight
    // alternate digits by 3 and 9: 12345 sums to 81, giving parity 1.
    if (digits.size() == 2) {
        parity = barcode::Ean2Parity[((digits[0] - '0') * 10 + (digits[1] - '0')) % 4];
    } else {
        int sum = 0;
        for (size_t i = 0; i < digits.size(); ++i) sum += (digits[i] - '0') * (i % 2 == 0 ? 3 : 9);
        parity = barcode::Ean5Parity[sum % 10];
    }
    // The add-on opens with 1011 and separates its digits with 01.
    AppendPattern(out, "1011");
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0) AppendPattern(out, "01");
        AppendDigit(out, digits[i], parity[i]);
    }
}

}  // namespace

std::optional<std::string> EanEncodedText(const std::string& AData, int ACodeType) {
    const EanType* t = FindType(ACodeType);
    // The type must be known and the length must match exactly; the check digit goes right after
    // the main digits.
    if (t == nullptr || static_cast<int>(AData.size()) != DataLength(*t)) return std::nullopt;
    const std::string main = AData.substr(0, static_cast<size_t>(t->mainDigits));
    const std::string addon = AData.substr(AData.size() - static_cast<size_t>(t->addon));
    if (!barcode::IsDigits(main) || !barcode::IsDigits(addon)) return std::nullopt;
    return main + barcode::Gs1CheckDigit(main) + addon;
}

std::vector<int> EanModules(const std::string& AEncoded, int ACodeType) {
    const EanType* t = FindType(ACodeType);
    std::vector<int> out;
    if (t == nullptr) return out;
    out.reserve(static_cast<size_t>(t->bars));
    AppendPattern(out, "101");
    // In EAN-13 the first digit is not drawn as bars; it selects the parity of the next six, and
    // the right half always uses set C. EAN-8 uses set A on the left and C on the right. An
    // unknown type gives an empty row.
    if (t->mainDigits == 12) {
        const char* parity = barcode::EanParity13[AEncoded[0] - '0'];
        for (int i = 1; i <= 6; ++i) AppendDigit(out, AEncoded[i], parity[i - 1]);
        AppendPattern(out, "01010");
        for (int i = 7; i <= 12; ++i) AppendDigit(out, AEncoded[i], 'C');
    } else {
        for (int i = 0; i < 4; ++i) AppendDigit(out, AEncoded[i], 'A');
        AppendPattern(out, "01010");
        for (int i = 4; i < 8; ++i) AppendDigit(out, AEncoded[i], 'C');
    }
    AppendPattern(out, "101");
    if (t->addon > 0) {
        barcode::AppendRun(out, 0, QBarcodeIntEngine_EAN::AddonGap);
        AppendAddon(out, AEncoded.substr(AEncoded.size() - static_cast<size_t>(t->addon)));
    }
    return out;
}

QBarcodeIntEngine_EAN::QBarcodeIntEngine_EAN(Renderable* ABarcodeObject, QBarcodeParams* ABParams,
                                             int BarCodeType)
    : QBarcodeIntEngine(ABarcodeObject, ABParams) {
    if (DebugLevel > 101)
        lcout << "> > > (Project Manager) QBarcodeIntEngine_EAN::QBarcodeIntEngine_EAN"
              << std::endl;
    const EanType* t = FindType(BarCodeType);
    // Unknown types fall back to EAN-13.
    if (t == nullptr) t = FindType(13);
    CodeType = t->code;
    Code_MinBarHeight = GuardHeight;
    BorderType = 0;
    BorderSize = 0;
    CodeOffset_X1 = Ean13() ? 30 : 0;
    DataCount = t->mainDigits + 1 + t->addon;
    BarCount = t->bars;
    BarFormat.assign(static_cast<size_t>(BarCount), 0);
    // Guards: the end guards and the centre guard of the main symbol.
    const int main = t->mainDigits == 12 ? 95 : 67;
    const int centre = t->mainDigits == 12 ? 45 : 31;
    // With Signature on, ordinary bars get height 5 and only the guard bars get GuardHeight; with
    // it off, every bar gets GuardHeight.
    BarHeight.assign(static_cast<size_t>(BarCount), BParams->Signature ? 5 : GuardHeight);
    // For EAN-13 the centre guard is at 45..49 and the end guard at 92..94.
    for (int k : {0, 1, 2, centre, centre + 1, centre + 2, centre + 3, centre + 4, main - 3,
                  main - 2, main - 1})
        BarHeight[static_cast<size_t>(k)] = GuardHeight;
    // Each half holds six digits of seven modules (42) for EAN-13, or four (28) for EAN-8; the
    // right field starts after the five-module centre guard.
    const int half = t->mainDigits == 12 ? 42 : 28;
    TxtField2.left = 3;
    TxtField2.width = half;
    TxtField3.left = centre + 5;
    TxtField3.width = half;
    TxtField4.left = AddonStart();
    TxtField4.width = t->addon == 2 ? 20 : t->addon == 5 ? 47 : 0;
}

QBarcodeIntEngine_EAN::~QBarcodeIntEngine_EAN() {
    if (DebugLevel > 101)
        lcout << "> > > (Project Manager) QBarcodeIntEngine_EAN::~QBarcodeIntEngine_EAN"
              << std::endl;
}

int QBarcodeIntEngine_EAN::AddonDigits() const { return FindType(CodeType)->addon; }

int QBarcodeIntEngine_EAN::AddonStart() const {
    const int digits = AddonDigits();
    // The add-on fills the last 20 or 47 modules; without one, its start is BarCount, past every
    // bar.
    return digits == 2 ? BarCount - 20 : digits == 5 ? BarCount - 47 : BarCount;
}

bool QBarcodeIntEngine_EAN::BuildModules() {
    const std::optional<std::string> encoded = EanEncodedText(BParams->AsciiText, CodeType);
    // Fails on invalid text, or when the modules do not come out at BarCount; on success Data
    // holds the text with its check digit.
    if (!encoded) return false;
    Data = *encoded;
    BarFormat = EanModules(Data, CodeType);
    return static_cast<int>(BarFormat.size()) == BarCount;
}

void QBarcodeIntEngine_EAN::AdjustFont(int m) {
    TextRenderer& r = *BarcodeEngineTxtRenderer;
    // Module width 1 gives a 12 × 15 font; width 3 gives 32 × 30, with the height capped.
    r.FontSizeX = std::min(10 * (m - 1) + 12, 60);
    r.FontSizeY = std::min(r.FontSizeX + 3, 30);
}

void QBarcodeIntEngine_EAN::SetOffsets() {
    CodeOffset_X1 = Ean13() ? BarcodeEngineTxtRenderer->FontSizeX : 0;
    CodeOffset_Y2 = 0;
    // Without digits there is no left margin and no extra height. With them, the offset below the
    // bars is the font height beyond 13.
    if (!BParams->Signature)
        CodeOffset_X1 = 0;
    else
        CodeOffset_Y2 = BarcodeEngineTxtRenderer->FontSizeY - 13;
    TotalMinimalCodeHeight = CodeOffset_Y1 + GuardHeight + CodeOffset_Y2;
}

void QBarcodeIntEngine_EAN::WriteBack() {
    BParams->AsciiText = Data;
    if (DebugLevel == 51) lcout << "BARCODE TEXT:" << Data << std::endl;
}

// The add-on's bars start below the band of its digits.
QBarLowering QBarcodeIntEngine_EAN::BarLowering() const {
    return {AddonStart(), CodeOffset_Y2 + DigitBand};
}

void QBarcodeIntEngine_EAN::DrawSignature(PrinterBitmap* Abmp) {
    const bool quarter = QuarterTurned(Rotation());
    const int W0 = quarter ? Abmp->height : Abmp->width;
    const int H0 = quarter ? Abmp->width : Abmp->height;
    // Recompute the module width from the raster: the bars fill it after X1.
    const int m = (W0 - CodeOffset_X1 - CodeOffset_X2) / BarCount;
    const int band = CodeOffset_Y2 + DigitBand;
    auto group = [&](int first, int count, const QRect& field, int bandTop) {
        const std::string digits = Data.substr(static_cast<size_t>(first), static_cast<size_t>(count));
        DrawTextInField(Abmp, W0, H0, std::u16string(digits.begin(), digits.end()),
                        CodeOffset_X1 + field.left * m, field.width * m, bandTop, band);
    };
    const int mainTop = H0 - band;
    // EAN-13 draws digits 1..6 and 7..12 under their halves and digit 0 in the left margin; EAN-8
    // draws two groups of four.
    if (Ean13()) {
        group(1, 6, TxtField2, mainTop);
        group(7, 6, TxtField3, mainTop);
        const std::u16string first(1, static_cast<char16_t>(Data[0]));
        DrawTextInField(Abmp, W0, H0, first, 0, CodeOffset_X1, mainTop, band);
    } else {
        group(0, 4, TxtField2, mainTop);
        group(4, 4, TxtField3, mainTop);
    }
    const int addon = AddonDigits();
    // The add-on digits are drawn in the top band, above its lowered bars.
    if (addon > 0)
        group(static_cast<int>(Data.size()) - addon, addon, TxtField4, CodeOffset_Y1);
}

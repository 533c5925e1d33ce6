/*
 * Turns the object's text into Code 128 symbol values and then modules for the linear engine
 * frame. For GS1-128, `Gs1Prepare` first flattens the bracketed application identifiers into one
 * string with zero-byte separators. `Code128Values` then picks greedily between code sets B and C
 * and appends the check value. `Code128Modules` expands the values and the stop pattern into 0/1
 * modules. `BuildModules` runs these steps and fills the base fields that `Generate` draws, and
 * `AdjustFont` sizes the human-readable line.
 */
#include "Code128Engine.h"

#include <algorithm>
#include <array>
#include <ostream>

#include "BarcodeTables.h"
#include "DebugLevel.h"
#include "LogSystem.h"
#include "TextRenderer.h"

namespace {

// `SetB` excludes the zero byte, so only GS1 mode lets it through to become FNC1.
constexpr char Separator = '\0';

bool Digit(char c) { return c >= '0' && c <= '9'; }
// The accepted range is 0x20 to 0x7F, and `ValueB` maps space to 0 and 'A' (0x41) to 33.
bool SetB(char c) { return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) <= 0x7F; }
int ValueB(char c) { return static_cast<unsigned char>(c) - 0x20; }
int Pair(char a, char b) { return (a - '0') * 10 + (b - '0'); }

// Application identifiers of predefined length (the two-digit prefixes).
bool PredefinedLength(int ai) {
    // An identifier with one of these two-digit prefixes needs no separator after its element;
    // "[10]", for example, is not among them.
    return (ai >= 0 && ai <= 4) || (ai >= 11 && ai <= 20) || (ai >= 31 && ai <= 36) || ai == 41;
}

// The `i + 3 < s.size()` test comes first, so no read goes past the end.
bool FourDigits(const std::string& s, size_t i) {
    return i + 3 < s.size() && Digit(s[i]) && Digit(s[i + 1]) && Digit(s[i + 2]) &&
           Digit(s[i + 3]);
}

}  // namespace

std::optional<std::string> Gs1Prepare(const std::string& AData) {
    std::string out;
    out.reserve(AData.size() + 8);
    bool afterVariable = false;
    for (size_t i = 0; i < AData.size(); ++i) {
        const char c = AData[i];
        if (c == '[') {
            // A "[" needs two characters after it; whether they are digits is not checked.
            if (i + 2 >= AData.size()) return std::nullopt;
            // 48 is the code of '0'.
            const int ai = 10 * (AData[i + 1] - 48) + (AData[i + 2] - 48);
            // A separator is written only when a variable-length element came before and another
            // identifier follows, so none trails the data. For example, "[01]123[10]AB[21]X" gives
            // "01123", "10AB", a zero byte, then "21X".
            if (afterVariable) out += Separator;
            afterVariable = !PredefinedLength(ai);
        } else if (c != ']') {
            out += c;
        }
    }
    return out;
}

std::optional<std::vector<int>> Code128Values(const std::string& AData, int AMode) {
    const bool gs1 = AMode == 2;
    for (char c : AData)
        if (!SetB(c) && !(gs1 && c == Separator)) return std::nullopt;
    std::vector<int> v;
    v.reserve(AData.size() + 8);
    size_t i = 0;
    // The symbol starts in set C only when the data begins with four digits; otherwise it starts
    // in set B.
    bool setC = FourDigits(AData, 0);
    v.push_back(setC ? barcode::Code128StartC : barcode::Code128StartB);
    // GS1-128 places FNC1 directly after the start value.
    if (gs1) v.push_back(barcode::Code128Fnc1);
    if (setC) {
        v.push_back(Pair(AData[0], AData[1]));
        v.push_back(Pair(AData[2], AData[3]));
        i = 4;
    }
    const size_t n = AData.size();
    while (i < n) {
        const char c = AData[i];
        // A separator becomes FNC1 and leaves the current code set unchanged.
        if (c == Separator) {
            v.push_back(barcode::Code128Fnc1);
            ++i;
        } else if (setC) {
            setC = false;
            if (Digit(c) && i + 1 < n && Digit(AData[i + 1])) {
                v.push_back(Pair(c, AData[i + 1]));
                setC = true;
                i += 2;
            } else if (Digit(c) && i + 1 < n && AData[i + 1] != Separator) {
                v.insert(v.end(), {barcode::Code128CodeB, ValueB(c), ValueB(AData[i + 1])});
                i += 2;
            } else {
                v.insert(v.end(), {barcode::Code128CodeB, ValueB(c)});
                ++i;
            }
        } else if (FourDigits(AData, i)) {
            v.insert(v.end(), {barcode::Code128CodeC, Pair(AData[i], AData[i + 1]),
                               Pair(AData[i + 2], AData[i + 3])});
            setC = true;
            i += 4;
        } else {
            v.push_back(ValueB(c));
            ++i;
        }
    }
    // One remainder at the end: the sum stays far below the range of 64 bits.
    long long sum = v[0];
    // Each value after the start is weighted by its position. For example, start B (104) plus "A"
    // (33) gives 104 + 1·33 = 137, and 137 % 103 = 34.
    for (size_t p = 1; p < v.size(); ++p) sum += static_cast<long long>(p) * v[p];
    v.push_back(static_cast<int>(sum % 103));
    return v;
}

void Code128Modules(const std::vector<int>& AValues, std::vector<int>& AModules) {
    // The patterns are built once, on the first call, through function-local static
    // initialisation.
    static const std::array<unsigned, 106> patterns = [] {
        std::array<unsigned, 106> p{};
        for (size_t v = 0; v < p.size(); ++v)
            p[v] = barcode::ModuleBits(barcode::Code128Widths[v]);
        return p;
    }();
    static const unsigned stop = barcode::ModuleBits(barcode::Code128Stop);
    // Each value takes 11 modules and the stop takes 13. For example, start, one character and
    // check make 3 · 11 + 13 = 46 modules.
    AModules.resize(AValues.size() * 11 + 13);
    int* p = AModules.data();
    for (int value : AValues)
        p = barcode::PutModules(p, patterns[static_cast<size_t>(value)], 11);
    barcode::PutModules(p, stop, 13);
}

std::vector<int> Code128Modules(const std::vector<int>& AValues) {
    std::vector<int> modules;
    Code128Modules(AValues, modules);
    return modules;
}

QBarcodeIntEngine_Code128::QBarcodeIntEngine_Code128(Renderable* ABarcodeObject,
                                                     QBarcodeParams* ABParams, int AMode)
    : QBarcodeIntEngine(ABarcodeObject, ABParams) {
    if (DebugLevel > 101)
        lcout << "> > > (Project Manager) QBarcodeIntEngine_Code128::QBarcodeIntEngine_Code128"
              << std::endl;
    // `CodeType` holds the mode, and `BuildModules` treats 2 as GS1-128.
    CodeType = AMode;
    BorderType = 0;
    BorderSize = 0;
}

QBarcodeIntEngine_Code128::~QBarcodeIntEngine_Code128() {
    if (DebugLevel > 101)
        lcout << "> > > (Project Manager) QBarcodeIntEngine_Code128::~QBarcodeIntEngine_Code128"
              << std::endl;
}

bool QBarcodeIntEngine_Code128::AcceptsCharacters(const std::string& AData) const {
    // Only characters that `SetB` accepts pass, so the zero-byte separator is refused here.
    return std::all_of(AData.begin(), AData.end(), SetB);
}

bool QBarcodeIntEngine_Code128::BuildModules() {
    const std::string& text = BParams->AsciiText;
    // Empty text yields false, so no raster is made.
    if (text.empty()) return false;
    std::optional<std::vector<int>> values;
    Data = text;
    if (CodeType == 2) {
        // The human-readable line shows brackets as parentheses, while the encoding uses the
        // original text.
        std::replace(Data.begin(), Data.end(), '[', '(');
        std::replace(Data.begin(), Data.end(), ']', ')');
        const std::optional<std::string> prepared = Gs1Prepare(text);
        // If `Gs1Prepare` fails, `values` stays empty and `BuildModules` returns false.
        if (prepared) values = Code128Values(*prepared, 2);
    } else {
        values = Code128Values(text, 1);
    }
    if (!values) return false;
    DataCount = static_cast<int>(Data.size());
    // `CodeDataCount` counts symbol values including start, FNC1 and check, whereas `DataCount`
    // counts characters of the line.
    CodeDataCount = static_cast<int>(values->size());
    Code128Modules(*values, BarFormat);
    BarCount = static_cast<int>(BarFormat.size());
    // Every module gets the current `Code_MinBarHeight` as its bar height.
    BarHeight.assign(BarFormat.size(), Code_MinBarHeight);
    // The text field spans all modules of the symbol.
    TxtField1.left = 0;
    TxtField1.width = BarCount;
    return true;
}

void QBarcodeIntEngine_Code128::AdjustFont(int m) {
    TextRenderer& r = *BarcodeEngineTxtRenderer;
    // The size grows with modules per character plus the module width, and `std::max` avoids a
    // division by zero. For example, 200 modules, 20 characters and m = 1 give 10 + 1 + 4 = 15,
    // with `FontSizeY` = 18.
    r.FontSizeX = std::clamp((BarCount * m) / std::max(1, DataCount) + m + 4, 11, 70);
    r.FontSizeY = std::min(r.FontSizeX + 3, 40);
}

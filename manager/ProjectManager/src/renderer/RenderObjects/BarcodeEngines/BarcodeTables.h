#pragma once
// Pattern tables and check digits shared by the built-in linear engines.

#include <string>
#include <string_view>
#include <vector>

namespace barcode {

// Appends a run of `count` modules of `value` (1 bar, 0 space).
void AppendRun(std::vector<int>& AModules, int AValue, int ACount);
// Appends element widths as modules, the first a bar, then alternating.
void AppendWidths(std::vector<int>& AModules, std::string_view AWidths);
// Element widths (the first a bar) as module bits, the last module lowest.
unsigned ModuleBits(std::string_view AWidths);
// Writes the lowest ACount module bits of ABits, the highest first, as
// modules; returns the end.
inline int* PutModules(int* AOut, unsigned ABits, int ACount) {
    for (int k = ACount - 1; k >= 0; --k) *AOut++ = static_cast<int>((ABits >> k) & 1);
    return AOut;
}

// GS1 modulo-10 check digit of the digits of `s` ("0" to "9"): weights 3, 1,
// 3, ... from the rightmost digit leftwards.
char Gs1CheckDigit(std::string_view s);

bool IsDigits(std::string_view s);

// EAN/UPC (ISO/IEC 15420): seven-module digit patterns of set A (L), set B (G)
// and set C (R), as module strings.
extern const char* const EanSetA[10];
extern const char* const EanSetB[10];
extern const char* const EanSetC[10];
// EAN-13 parity of characters 2 to 7 by the first digit: "A" or "B" each.
extern const char* const EanParity13[10];
// EAN-2 parity by value modulo 4 and EAN-5 parity by the add-on check value.
extern const char* const Ean2Parity[4];
extern const char* const Ean5Parity[10];

// Code 128 (ISO/IEC 15417): element widths of the symbol values 0 to 105
// (six elements, bar first, 11 modules) and of the stop pattern with its
// termination bar (seven elements, 13 modules).
extern const char* const Code128Widths[106];
extern const char* const Code128Stop;
constexpr int Code128CodeC = 99;
constexpr int Code128CodeB = 100;
constexpr int Code128Fnc1 = 102;
constexpr int Code128StartB = 104;
constexpr int Code128StartC = 105;

// 2 of 5: narrow/wide pattern of each digit, five elements ("N" or "W").
extern const char* const TwoOfFivePatterns[10];

}  // namespace barcode

/*
 * Expands element-width strings into modules, computes the GS1 modulo-10 check digit, tests for
 * digits, and holds the EAN, Code 128 and 2-of-5 tables that the linear engines index. A width
 * string is digit characters, each the width of one element, with a bar first and then
 * alternating. `AppendWidths` expands such a string into 0/1 ints. `ModuleBits` packs the same
 * modules into an unsigned, which `PutModules` later unpacks.
 */
#include "BarcodeTables.h"

#include <algorithm>

namespace barcode {

void AppendRun(std::vector<int>& AModules, int AValue, int ACount) {
    // All `ACount` copies are inserted at the end in one call.
    AModules.insert(AModules.end(), static_cast<size_t>(ACount), AValue);
}

void AppendWidths(std::vector<int>& AModules, std::string_view AWidths) {
    // The first pass sums the widths so the vector is resized once and then filled through a raw
    // pointer. For example, "21211" becomes 1,1,0,1,1,0,1.
    size_t count = 0;
    for (char w : AWidths) count += static_cast<size_t>(w - '0');
    const size_t start = AModules.size();
    AModules.resize(start + count);
    int* out = AModules.data() + start;
    int value = 1;
    for (char w : AWidths) {
        // `fill_n` returns the end of the run it wrote, so `out` advances, and `value` flips
        // between bar and space.
        out = std::fill_n(out, w - '0', value);
        value ^= 1;
    }
}

unsigned ModuleBits(std::string_view AWidths) {
    // Each element shifts in as many copies of its bit as its width, so the first module ends up
    // highest. For example, "212222" gives the 11 bits 11011001100.
    unsigned bits = 0;
    unsigned bar = 1;
    for (char w : AWidths) {
        for (int k = 0; k < w - '0'; ++k) bits = bits << 1 | bar;
        bar ^= 1;
    }
    return bits;
}

char Gs1CheckDigit(std::string_view s) {
    int sum = 0;
    // Toggling `weight = 4 - weight` alternates 3 and 1 from the rightmost digit. For "12": 2·3 +
    // 1·1 = 7, so the check digit is (10 − 7) % 10 = 3.
    int weight = 3;
    for (size_t i = s.size(); i-- > 0;) {
        sum += (s[i] - '0') * weight;
        weight = 4 - weight;
    }
    // The outer `% 10` turns a sum already divisible by 10 into '0' rather than 10.
    return static_cast<char>('0' + (10 - sum % 10) % 10);
}

// An empty string gives true, so callers test for emptiness separately.
bool IsDigits(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Each set C pattern is the set A pattern with every module inverted, and each set B pattern is
// the set C pattern reversed.
const char* const EanSetA[10] = {"0001101", "0011001", "0010011", "0111101", "0100011",
                                 "0110001", "0101111", "0111011", "0110111", "0001011"};
const char* const EanSetB[10] = {"0100111", "0110011", "0011011", "0100001", "0011101",
                                 "0111001", "0000101", "0010001", "0001001", "0010111"};
const char* const EanSetC[10] = {"1110010", "1100110", "1101100", "1000010", "1011100",
                                 "1001110", "1010000", "1000100", "1001000", "1110100"};
const char* const EanParity13[10] = {"AAAAAA", "AABABB", "AABBAB", "AABBBA", "ABAABB",
                                     "ABBAAB", "ABBBAA", "ABABAB", "ABABBA", "ABBABA"};
const char* const Ean2Parity[4] = {"AA", "AB", "BA", "BB"};
const char* const Ean5Parity[10] = {"BBAAA", "BABAA", "BAABA", "BAAAB", "ABBAA",
                                    "AABBA", "AAABB", "ABABA", "ABAAB", "AABAB"};

// The table is indexed by symbol value, and each string's widths sum to 11 modules.
const char* const Code128Widths[106] = {
    "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312", "132212",
    "221213", "221312", "231212", "112232", "122132", "122231", "113222", "123122", "123221",
    "223211", "221132", "221231", "213212", "223112", "312131", "311222", "321122", "321221",
    "312212", "322112", "322211", "212123", "212321", "232121", "111323", "131123", "131321",
    "112313", "132113", "132311", "211313", "231113", "231311", "112133", "112331", "132131",
    "113123", "113321", "133121", "313121", "211331", "231131", "213113", "213311", "213131",
    "311123", "311321", "331121", "312113", "312311", "332111", "314111", "221411", "431111",
    "111224", "111422", "121124", "121421", "141122", "141221", "112214", "112412", "122114",
    "122411", "142112", "142211", "241211", "221114", "413111", "241112", "134111", "111242",
    "121142", "121241", "114212", "124112", "124211", "411212", "421112", "421211", "212141",
    "214121", "412121", "111143", "111341", "131141", "114113", "114311", "411113", "411311",
    "113141", "114131", "311141", "411131", "211412", "211214", "211232"};
// The widths sum to 13 modules, the termination bar included.
const char* const Code128Stop = "2331112";

// Every pattern has exactly two "W" elements; each engine maps "W" to its own wide width.
const char* const TwoOfFivePatterns[10] = {"NNWWN", "WNNNW", "NWNNW", "WWNNN", "NNWNW",
                                           "WNWNN", "NWWNN", "NNNWW", "WNNWN", "NWNWN"};

}  // namespace barcode

// The built-in linear symbologies' encoders: symbol values and modules against
// the published tables and against an independent encoder (zint --dump).

#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BarcodeEngine.h"
#include "BarcodeTables.h"
#include "Code128Engine.h"
#include "Code25Engine.h"
#include "EanEngine.h"
#include "ITF14Engine.h"
#include "Process.h"
#include "TempDir.h"
#include "barcode_test_support.h"

namespace {

using barcodetest::Bits;

// zint's modules of a linear symbol as "1"/"0" (its hex dump, padding and
// trailing spaces removed).
std::string ZintModules(const std::vector<std::string>& options)
{
    // Checks the built-in linear encoders against worked values and against zint's --dump output:
    // Code 128 values, module counts and GS1 preparation; EAN texts, check digits and modules;
    // standard and interleaved 2 of 5 and ITF-14; and the ModuleWidth and IsXmlFont helpers.
    // ZintModules turns zint's hex dump into a bit string. Trimmed strips the quiet zones at both
    // ends. NarrowWide reduces bits to a narrow/wide pattern, which is used where the two encoders
    // give wide elements different widths.
    tvqtest::TempDir dir("zint");
    std::vector<std::string> argv{"/usr/bin/zint", "--dump"};
    argv.insert(argv.end(), options.begin(), options.end());
    const std::string out = dir / "dump";
    int status = -1;
    EXPECT_EQ(QExecArgv(argv, 20, &status, out.c_str(), (dir / "err").c_str()), 0);
    std::string bits;
    for (char c : tvqtest::ReadFile(out)) {
        int v = -1;
        if (c >= '0' && c <= '9') v = c - '0';
        if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        // Spaces, newlines and anything else that is not an upper-case hex digit is skipped.
        if (v < 0) continue;
        for (int b = 3; b >= 0; --b) bits += (v >> b) & 1 ? '1' : '0';
    }
    // Drops the zeros that pad the final hex digit. A dump with no '1' becomes empty, because npos
    // + 1 wraps to 0.
    bits.erase(bits.find_last_of('1') + 1);
    return bits;
}

// Element widths read as narrow ("N", the narrowest) or wide ("W").
std::string NarrowWide(const std::string& bits)
{
    std::vector<int> runs;
    for (size_t i = 0; i < bits.size();) {
        size_t j = i;
        while (j < bits.size() && bits[j] == bits[i]) ++j;
        runs.push_back(static_cast<int>(j - i));
        i = j;
    }
    // The narrowest run, bar or space, defines narrow; every other width counts as wide. For
    // example, "110100" has runs 2, 1, 1, 2 and gives "WNNW".
    const int narrow = *std::min_element(runs.begin(), runs.end());
    std::string s;
    for (int r : runs) s += r == narrow ? 'N' : 'W';
    return s;
}

std::string Trimmed(std::string bits)
{
    // Strips trailing zeros and then leading zeros: "0011010" gives "1101".
    bits.erase(bits.find_last_of('1') + 1);
    return bits.substr(bits.find('1'));
}

}  // namespace

TEST(Code128Encoder, ValuesOfTheWorkedExamples)
{
    struct Case {
        const char* name;
        std::string data;
        int mode;
        std::vector<int> values;
    };
    const std::string gtin = "12345678901231";
    // Values are the start code (105 for set C, 104 for set B, 102 for FNC1 in GS1 mode), the
    // data, and a final check. For "12345" the check is (105 + 12 × 1 + 34 × 2 + 100 × 3 + 21 × 4)
    // mod 103 = 569 mod 103 = 54. Three digits stay in set B, while four switch to set C.
    const std::vector<Case> cases = {
        {"set C then B for the odd digit", "12345", 1, {105, 12, 34, 100, 21, 54}},
        {"letters in set B", "AB", 1, {104, 33, 34, 102}},
        {"one letter", "A", 1, {104, 33, 34}},
        {"four digits", "1234", 1, {105, 12, 34, 82}},
        {"three digits stay in set B", "123", 1, {104, 17, 18, 19, 8}},
        {"eight digits", "12345678", 1, {105, 12, 34, 56, 78, 47}},
        {"digit run inside letters", "AB1234CD", 1, {104, 33, 34, 99, 12, 34, 100, 35, 36, 102}},
        {"variable AI gets a separator", "[10]ABC[21]5", 2,
         {104, 102, 17, 16, 33, 34, 35, 102, 18, 17, 21, 64}},
        {"separator after the variable AI 21", "[21]5[10]AB", 2,
         {104, 102, 18, 17, 21, 102, 17, 16, 33, 34, 23}},
        {"fixed-length AI 01", "[01]" + gtin, 2,
         {105, 102, 1, 12, 34, 56, 78, 90, 12, 31, 74}},
        {"DEL in GS1", "A\x7F", 2, {104, 102, 33, 95, 42}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<std::string> data = c.data;
        // Mode 2 texts are bracketed GS1 data and must go through Gs1Prepare first.
        if (c.mode == 2) data = Gs1Prepare(c.data);
        ASSERT_TRUE(data.has_value());
        const auto values = Code128Values(*data, c.mode);
        ASSERT_TRUE(values.has_value());
        EXPECT_EQ(*values, c.values);
    }
}

TEST(Code128Encoder, ModuleCountsAndPatterns)
{
    // Each value takes 11 modules and the stop takes 13: "12345" has six values, so 66 + 13 = 79.
    // The GS1 example has 11 values, so 121 + 13 = 134.
    const std::vector<std::pair<std::string, size_t>> counts = {
        {"12345", 79}, {"AB", 57}, {"A", 46}};
    for (const auto& [data, n] : counts)
        EXPECT_EQ(Code128Modules(*Code128Values(data, 1)).size(), n) << data;
    EXPECT_EQ(Code128Modules(*Code128Values(*Gs1Prepare("[01]12345678901231"), 2)).size(), 134u);
    // Each of the 106 width patterns must add up to 11 modules.
    for (int v = 0; v < 106; ++v) {
        const std::string w = barcode::Code128Widths[v];
        int sum = 0;
        for (char c : w) sum += c - '0';
        EXPECT_EQ(sum, 11) << v;
    }
    // Where zint picks the same code sets, the modules agree.
    for (const std::string data : {"AB", "12345678", "Code 128", "x"})
        EXPECT_EQ(Bits(Code128Modules(*Code128Values(data, 1))),
                  ZintModules({"--barcode=20", "-d" + data}))
            << data;
}

TEST(Code128Encoder, RefusesWhatItCannotEncode)
{
    // The explicit lengths keep the embedded NUL in the last case. 0x1F is refused in mode 1, 0x01
    // in mode 2, and 0x80 in mode 1.
    const std::vector<std::pair<std::string, int>> bad = {
        {std::string("A\x1F", 2), 1}, {std::string("\x01", 1), 2}, {"\x80", 1},
        {std::string("12\0" "34", 5), 1}};
    for (const auto& [data, mode] : bad) EXPECT_FALSE(Code128Values(data, mode).has_value());
    // An unclosed bracket anywhere is refused; text without brackets passes through unchanged.
    for (const std::string cut : {"[", "[0", "AB[1", "[01]123[2"})
        EXPECT_FALSE(Gs1Prepare(cut).has_value()) << cut;
    EXPECT_EQ(*Gs1Prepare("ABC"), "ABC");
}

TEST(EanEncoder, EncodedTextAndCheckDigit)
{
    struct Case {
        std::string data;
        int type;
        std::optional<std::string> encoded;
    };
    // The check digit uses weights 1 and 3 in turn: for 590123412345 the sum is 83, so the check
    // is 10 − 3 = 7. For type 82, a digit already in the check place is replaced ("1234567912"
    // gives "1234567012"), but nine digits are refused. Type 13 refuses a 13th digit.
    const std::vector<Case> cases = {
        {"590123412345", 13, "5901234123457"},
        {"000000000000", 13, "0000000000000"},
        {"978014300723", 13, "9780143007234"},
        {"123456789012", 13, "1234567890128"},
        {"9638507", 8, "96385074"},
        {"0000001", 8, "00000017"},
        {"1234567+12", 82, "1234567012"},
        {"123456799", 82, std::nullopt},
        {"1234567912", 82, "1234567012"},
        {"590123412345+12345", 135, "590123412345712345"},
        {"59012341234", 13, std::nullopt},
        {"5901234123451", 13, std::nullopt},
        {"59012341234+", 13, std::nullopt},
        {"12+4567+12", 82, std::nullopt},
        {"1234567+1+", 82, std::nullopt},
        {"1234567", 85, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EanEncodedText(c.data, c.type), c.encoded) << c.data << " type " << c.type;
    }
}

TEST(EanEncoder, ModulesEqualZintWithTheTenModuleGap)
{
    struct Case {
        std::string data;
        int type;
        std::string zintData;
    };
    const std::vector<Case> cases = {
        {"590123412345", 13, "590123412345"},
        {"000000000000", 13, "000000000000"},
        {"978014300723", 13, "978014300723"},
        {"9638507", 8, "9638507"},
        {"1234567+00", 82, "1234567+00"},
        {"1234567+01", 82, "1234567+01"},
        {"1234567+02", 82, "1234567+02"},
        {"1234567+03", 82, "1234567+03"},
        {"1234567+12345", 85, "1234567+12345"},
        {"590123412345+99", 132, "590123412345+99"},
        {"590123412345+52495", 135, "590123412345+52495"},
        {"123456789012+00000", 135, "123456789012+00000"},
        {"123456789012+90000", 135, "123456789012+90000"},
    };
    for (const Case& c : cases) {
        const auto encoded = EanEncodedText(c.data, c.type);
        ASSERT_TRUE(encoded.has_value()) << c.data;
        EXPECT_EQ(Trimmed(Bits(EanModules(*encoded, c.type))),
                  ZintModules({"--barcode=13", "--addongap=10", "-d" + c.zintData}))
            << c.data;
    }
    // Lengths are EAN-13 95 and EAN-8 67. An add-on adds the 10-module gap plus 20 modules for two
    // digits or 47 for five, so 67 + 10 + 20 = 97 and 95 + 10 + 47 = 152.
    const std::vector<std::pair<int, size_t>> sizes = {{13, 95}, {8, 67},   {82, 97},
                                                        {85, 124}, {132, 125}, {135, 152}};
    for (const auto& [type, n] : sizes) {
        // EAN-8 and its add-on types take seven digits and the others twelve. Types 82 and 132 get
        // "+12", and types 85 and 135 get "+12345".
        const std::string data = std::string(type == 8 || type == 82 || type == 85 ? 7 : 12, '1') +
                                 (type == 82 || type == 132 ? "+12" : type == 85 || type == 135 ? "+12345" : "");
        EXPECT_EQ(EanModules(*EanEncodedText(data, type), type).size(), n) << type;
    }
}

TEST(TwoOfFive, CountsAndPatternsAgainstZint)
{
    // Interleaved uses 7 modules per digit plus 8 for start and stop: 4 × 7 + 8 = 36. Standard
    // uses 14 per digit between 8-module start and stop patterns: 8 + 3 × 14 + 8 = 58, so the stop
    // begins at module 50.
    EXPECT_EQ(CodeI25Modules("1234").size(), 36u);
    EXPECT_EQ(Code25Modules("123").size(), 58u);
    EXPECT_EQ(Bits(Code25Modules("123")).substr(0, 8), "11011010");
    EXPECT_EQ(Bits(Code25Modules("123")).substr(50), "11010110");
    for (const std::string digits : {"1234", "00", "9876543210", "555555"}) {
        EXPECT_EQ(NarrowWide(Bits(CodeI25Modules(digits))),
                  NarrowWide(ZintModules({"--barcode=3", "-d" + digits})))
            << digits;
        // The wide element is 2 modules here (zint draws 3).
        EXPECT_EQ(CodeI25Modules(digits).size(), 7 * digits.size() + 8) << digits;
    }
    for (const std::string digits : {"123", "0", "9876543210"}) {
        const std::string ours = Bits(Code25Modules(digits));
        const std::string zint = ZintModules({"--barcode=7", "-d" + digits});
        // zint's start pattern is 10 modules (3-module bars), ours 8.
        EXPECT_EQ(ours.substr(8, 14 * digits.size()), zint.substr(10, 14 * digits.size()))
            << digits;
        EXPECT_EQ(NarrowWide(Trimmed(ours)), NarrowWide(zint)) << digits;
    }
    for (const std::string data : {"1234567890123", "0000000000000", "9501101530003"}) {
        const auto encoded = ITF14EncodedText(data);
        ASSERT_TRUE(encoded.has_value());
        // --border=0 keeps zint's bearer bars out of the comparison; ITF14EncodedText supplies the
        // 14th check digit.
        EXPECT_EQ(NarrowWide(Bits(CodeI25Modules(*encoded))),
                  NarrowWide(ZintModules({"--barcode=89", "--border=0", "-d" + data})))
            << data;
    }
    EXPECT_EQ(*ITF14EncodedText("1234567890123"), "12345678901231");
    EXPECT_EQ(*ITF14EncodedText("0000000000000"), "00000000000000");
    // ITF-14 needs exactly 13 digits and nothing else.
    for (const std::string bad : {"123456789012", "12345678901234", "123456789012[", "12345\\7890123"})
        EXPECT_FALSE(ITF14EncodedText(bad).has_value()) << bad;
}

TEST(LinearFrame, ModuleWidthFromTheBox)
{
    struct Case {
        int a, n, m;
    };
    // ModuleWidth rounds the box size divided by the module count to the nearest whole number,
    // then keeps it between 1 and 8. For example, 200 / 35 = 5.7 gives 6, 143 / 95 = 1.51 gives 2,
    // 142 / 95 = 1.49 gives 1, 5 / 90 gives 1, and 10000 / 90 gives 8.
    for (const Case c : {Case{200, 90, 2}, Case{200, 35, 6}, Case{5, 90, 1}, Case{10000, 90, 8},
                         Case{95, 95, 1}, Case{143, 95, 2}, Case{142, 95, 1}, Case{2000, 95, 8},
                         Case{212, 106, 2}})
        EXPECT_EQ(QBarcodeIntEngine::ModuleWidth(c.a, c.n), c.m) << c.a << "/" << c.n;
    EXPECT_TRUE(QBarcodeIntEngine::IsXmlFont("/root/fonts/Font_5x5.xml"));
    EXPECT_FALSE(QBarcodeIntEngine::IsXmlFont("/root/fonts/FreeSans.ttf"));
    // A name as short as "ml" is not taken as an XML font.
    EXPECT_FALSE(QBarcodeIntEngine::IsXmlFont("ml"));
}

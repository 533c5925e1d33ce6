/*
 * Checks the font files that ship with the program. Each of the six fonts is loaded by itself into
 * a fresh IFRenderer, so it is font 0. Its height, byte height and width settings must match the
 * table. Every required character must have a glyph of its own with dots, and must measure wider
 * than zero and as high as the font. Accented letters must differ from their base letters, and the
 * smallest font's exclamation mark is compared dot by dot.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "IFRenderer.h"
#include "PrinterBitmap.h"
#include "font_test_support.h"

using fonttest::Shipped;

namespace {

// A shipped font file, with the height and FontSizeX_VF width its settings must declare.
struct ShippedFont {
    const char* file;
    unsigned int height;
    unsigned int width;
};

const std::vector<ShippedFont> kFonts = {
    {"Font_5x5.xml", 5, 5},     {"Font_7x5.xml", 7, 5},     {"Font_12x7.xml", 12, 7},
    {"Font_16x10.xml", 16, 10}, {"Font_25x19.xml", 25, 19}, {"Font_32x24.xml", 32, 24},
};

// Printable ASCII, the German and Polish letters, and the Russian alphabet.
std::u16string RequiredCharacters()
{
    std::u16string s;
    for (char16_t c = 0x20; c < 0x7F; ++c)
        s += c;
    s += u"ÄÖÜäöüß";
    s += u"ĄĆĘŁŃÓŚŹŻąćęłńóśźż";
    for (char16_t c = 0x410; c < 0x450; ++c)
        s += c;
    s += u"Ёё";
    return s;
}

// True when any column byte sets a dot; a glyph of only zero bytes would print nothing.
bool HasDots(const QGenTable& g)
{
    for (unsigned char b : g.CharRow)
        if (b)
            return true;
    return false;
}

TEST(ShippedFonts, HeightAndRequiredCharacters)
{
    const std::u16string required = RequiredCharacters();
    for (const ShippedFont& sf : kFonts) {
        SCOPED_TRACE(sf.file);
        IFRenderer r;
        ASSERT_EQ(r.FindFont(Shipped(sf.file).c_str()), 0);
        const QFontStruct& f = r.IntFont[0];
        EXPECT_EQ(f.FontSizeY, sf.height);
        // The byte height rounds up: a 12-dot font needs (12 + 7) / 8 = 2 bytes per column, a
        // 25-dot font 4.
        EXPECT_EQ(f.ByteFontSizeY, (sf.height + 7) / 8);
        EXPECT_EQ(f.FontSizeX_VF, sf.width);
        ASSERT_FALSE(f.GenTable.empty());
        EXPECT_TRUE(HasDots(f.GenTable[0])) << "alternative character";

        for (char16_t c : required) {
            SCOPED_TRACE(::testing::Message() << "U+" << std::hex << unsigned(c));
            const int g = r.FindGlyph(0, c);
            // Glyph 0 is the alternative character, so a result above 0 means the font has a glyph
            // of its own for this code.
            ASSERT_GT(g, 0);
            // The space may be blank.
            if (c != u' ') {
                EXPECT_TRUE(HasDots(f.GenTable[g]));
            }
            int w = 0, h = 0;
            ASSERT_EQ(r.MeasureText(std::u16string(1, c), 0, 0, 1, 0, w, h), 0);
            EXPECT_GT(w, 0);
            EXPECT_EQ(h, static_cast<int>(sf.height));
        }
    }
}

// Accented letters are glyphs of their own, not their base letter again.
TEST(ShippedFonts, AccentedLettersDifferFromTheirBase)
{
    const std::vector<std::u16string> pairs = {
        u"ÄA", u"ÖO", u"ÜU", u"äa", u"öo", u"üu", u"ĄA", u"ĆC", u"ĘE", u"ŁL",
        u"ŃN", u"ÓO", u"ŚS", u"ŹZ", u"ŻZ", u"ŹŻ", u"ąa", u"ćc", u"ęe", u"łl",
        u"ńn", u"óo", u"śs", u"źz", u"żz", u"źż", u"ЁЕ", u"ёе", u"ЙИ", u"йи",
    };
    for (const ShippedFont& sf : kFonts) {
        SCOPED_TRACE(sf.file);
        IFRenderer r;
        ASSERT_EQ(r.FindFont(Shipped(sf.file).c_str()), 0);
        const QFontStruct& f = r.IntFont[0];
        for (const std::u16string& p : pairs) {
            SCOPED_TRACE(::testing::Message() << "U+" << std::hex << unsigned(p[0]));
            // Comparing the column bytes catches a letter that is only a copy of its base glyph.
            EXPECT_NE(f.GenTable[r.FindGlyph(0, p[0])].CharRow,
                      f.GenTable[r.FindGlyph(0, p[1])].CharRow);
        }
    }
}

// The exclamation mark of the 5-dot font is the column 0x1D: dot, dot, dot,
// blank, dot.
TEST(ShippedFonts, ExclamationMarkOfTheSmallestFont)
{
    IFRenderer r;
    ASSERT_EQ(r.FindFont(Shipped("Font_5x5.xml").c_str()), 0);
    int w = 0, h = 0;
    ASSERT_EQ(r.MeasureText(u"!", 0, 0, 1, 0, w, h), 0);
    ASSERT_EQ(w, 1);
    PrinterBitmap b(w, h);
    ASSERT_EQ(r.RenderText(u"!", 0, 0, 1, 0, &b), 1);
    EXPECT_EQ(fonttest::Art(b), (std::vector<std::string>{"#", "#", "#", ".", "#"}));
}

}  // namespace

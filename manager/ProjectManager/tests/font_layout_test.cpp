#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "IFRenderer.h"
#include "PrinterBitmap.h"
#include "font_test_support.h"

using fonttest::Art;
using fonttest::Fill;
using fonttest::Fixture;

namespace {

// tiny_5.xml: glyphs 5 rows high; " " 2 columns, "!" 1, "A" and "B" 3, the
// alternative character 3, Cyrillic "А" 2.
class TinyFont : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(r.FindFont(Fixture("tiny_5.xml").c_str()), 0); }

    // Renders into a raster of the measured size filled with 7 first.
    std::vector<std::string> Draw(const std::u16string& text, int spaceLine, int rowMultiply,
                                  int letterSpace)
    {
        int w = 0, h = 0;
        EXPECT_EQ(r.MeasureText(text, 0, spaceLine, rowMultiply, letterSpace, w, h), 0);
        PrinterBitmap b(w, h);
        Fill(b, 7);
        EXPECT_EQ(r.RenderText(text, 0, spaceLine, rowMultiply, letterSpace, &b), 1);
        return Art(b);
    }

    IFRenderer r;
};

TEST_F(TinyFont, Measure)
{
    struct Case {
        std::u16string text;
        int spaceLine, rowMultiply, letterSpace;
        int w, h;
    };
    const std::vector<Case> cases = {
        {u"AB", 1, 1, 1, 8, 5},
        // The spacing is scaled with the columns: (3 + 1 + 3 + 1) x 2.
        {u"AB", 1, 2, 1, 16, 5},
        {u"!A", 1, 3, 2, 24, 5},
        {u"AB", 1, 1, 0, 6, 5},
        // A negative spacing counts 1 per character.
        {u"AB", 1, 1, -2, 8, 5},
        {u"", 1, 1, 1, 0, 5},
        // Every line feed adds a line, a trailing one too.
        {u"AB\n", 1, 1, 1, 8, 11},
        {u"A\nAB", 2, 1, 1, 8, 12},
        {u"A\n\nA", 0, 1, 1, 4, 15},
        {u"AB\nA", 0, 1, 1, 8, 10},
        // Lines may lie on top of each other.
        {u"A\nA", -5, 1, 1, 4, 5},
        // Unknown characters, a surrogate pair and a lone surrogate measure as
        // one alternative character each.
        {u"Z", 0, 1, 1, 4, 5},
        {u"\U0001F600", 0, 1, 1, 4, 5},
        {std::u16string(1, char16_t(0xD800)), 0, 1, 1, 4, 5},
        {u"\u0410", 0, 1, 0, 2, 5},
        {u"A A", 0, 1, 1, 11, 5},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(::testing::Message() << "case " << i);
        int w = -1, h = -1;
        EXPECT_EQ(r.MeasureText(c.text, 0, c.spaceLine, c.rowMultiply, c.letterSpace, w, h), 0);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
    }
}

TEST_F(TinyFont, LimitsOfTheArguments)
{
    struct Case {
        std::u16string text;
        int font, spaceLine, rowMultiply, letterSpace;
        bool accepted;
        int w, h;
    };
    const std::u16string wide(21667, u'A');  // 65001 columns without spacing
    const std::vector<Case> cases = {
        {u"A\nA", 0, -5, 1, 1, true, 4, 5},
        {u"A\nA", 0, -6, 1, 1, false, 0, 0},
        {u"A\nA", 0, 1000, 1, 1, true, 4, 1010},
        {u"A\nA", 0, 1001, 1, 1, false, 0, 0},
        {u"A", 0, 0, 1000, 0, true, 3000, 5},
        {u"A", 0, 0, 1001, 0, false, 0, 0},
        {u"A", 0, 0, 0, 0, false, 0, 0},
        {u"A", 0, 0, -1, 0, false, 0, 0},
        {u"A", 0, 0, 1, 1000, true, 1003, 5},
        {u"A", 0, 0, 1, 1001, false, 0, 0},
        {u"A", 0, 0, 1, -1000, true, 4, 5},
        {u"A", 0, 0, 1, -1001, false, 0, 0},
        {u"A", 1, 0, 1, 1, false, 0, 0},
        {u"A", -1, 0, 1, 1, false, 0, 0},
        // Size limits: a side above 65535 dots, an area above 2^26 dots.
        {wide, 0, 0, 1, 0, true, 65001, 5},
        {wide + u"A", 0, 0, 1, 1, false, 0, 0},
        {wide + std::u16string(205, u'\n'), 0, 0, 1, 0, true, 65001, 1030},
        {wide + std::u16string(206, u'\n'), 0, 0, 1, 0, false, 0, 0},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(::testing::Message() << "case " << i);
        int w = -9, h = -9;
        EXPECT_EQ(r.MeasureText(c.text, c.font, c.spaceLine, c.rowMultiply, c.letterSpace, w, h),
                  c.accepted ? 0 : -1);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        // Refused arguments draw nothing either.
        PrinterBitmap b(20, 20);
        Fill(b, 7);
        EXPECT_EQ(r.RenderText(c.text, c.font, c.spaceLine, c.rowMultiply, c.letterSpace, &b),
                  c.accepted ? 1 : -1);
        if (!c.accepted) {
            EXPECT_EQ(b.PixelCounter(7), 400u);
        }
    }
}

// Every dot of a glyph cell is written, background included; the spacing
// columns and the measured columns beyond the drawing are left alone.
TEST_F(TinyFont, RenderDotByDot)
{
    struct Case {
        std::u16string text;
        int spaceLine, rowMultiply, letterSpace;
        std::vector<std::string> art;
    };
    const std::vector<Case> cases = {
        {u"AB!", 0, 1, 1,
         {".#.-##.-#-",
          "#.#-#.#-#-",
          "###-##.-#-",
          "#.#-#.#-.-",
          "#.#-##.-#-"}},
        // Each column drawn twice; the spacing is not scaled, so the last
        // measured columns stay untouched.
        {u"AB", 0, 2, 1,
         {"..##..-####..---",
          "##..##-##..##---",
          "######-####..---",
          "##..##-##..##---",
          "##..##-####..---"}},
        // A negative spacing lets the next glyph overwrite the previous one.
        {u"AB", 0, 1, -2,
         {".##.----",
          "##.#----",
          "###.----",
          "##.#----",
          "###.----"}},
        // Moved left of the raster: only the last column of "B" is drawn.
        {u"AB", 0, 1, -5,
         {".#.-----",
          "#.#-----",
          ".##-----",
          "#.#-----",
          "..#-----"}},
        // Lines start at multiples of the height plus the line spacing.
        {u"A\nB!", 2, 1, 0,
         {".#.-",
          "#.#-",
          "###-",
          "#.#-",
          "#.#-",
          "----",
          "----",
          "##.#",
          "#.##",
          "##.#",
          "#.#.",
          "##.#"}},
        // Unknown character: the alternative character.
        {u"Z", 0, 1, 0,
         {"###",
          "#.#",
          "#.#",
          "#.#",
          "###"}},
        // A trailing line feed: one line more measured than drawn.
        {u"!\n", 0, 1, 0,
         {"#",
          "#",
          "#",
          ".",
          "#",
          "-",
          "-",
          "-",
          "-",
          "-"}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(::testing::Message() << "case " << i);
        EXPECT_EQ(Draw(c.text, c.spaceLine, c.rowMultiply, c.letterSpace), c.art);
    }
}

// Writes are clipped to the raster, whatever it measures.
TEST_F(TinyFont, RenderIsClipped)
{
    PrinterBitmap small(5, 3);
    Fill(small, 7);
    EXPECT_EQ(r.RenderText(u"AB", 0, 0, 2, 1, &small), 1);
    EXPECT_EQ(Art(small), (std::vector<std::string>{"..##.", "##..#", "#####"}));

    PrinterBitmap oneLine(3, 5);
    EXPECT_EQ(r.RenderText(u"A\nB\nA", 0, 0, 1, 0, &oneLine), 1);
    EXPECT_EQ(Art(oneLine), (std::vector<std::string>{".#.", "#.#", "###", "#.#", "#.#"}));

    PrinterBitmap none(0, 5);
    EXPECT_EQ(r.RenderText(u"AB", 0, 0, 1, 1, &none), 1);
    EXPECT_EQ(r.RenderText(u"AB", 0, 0, 1, 1, nullptr), 1);
}

// Glyph columns of several bytes: the unused bits lie at the top of the first
// byte, and bytes missing from the last column read as 0.
TEST(FontRender, MultiByteColumns)
{
    IFRenderer r;
    ASSERT_EQ(r.FindFont(Fixture("partial_12.xml").c_str()), 0);
    int w = 0, h = 0;
    ASSERT_EQ(r.MeasureText(u"AB", 0, 0, 1, 0, w, h), 0);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 12);
    PrinterBitmap b(w, h);
    Fill(b, 7);
    ASSERT_EQ(r.RenderText(u"AB", 0, 0, 1, 0, &b), 1);
    // "A" = 0x0F,0xFB: nine dots, a blank, two dots. "B" = 0x0F,0xFF | 0x0A,0xAA | 0x0F.
    EXPECT_EQ(Art(b), (std::vector<std::string>{
                          "####",
                          "##.#",
                          "####",
                          "##.#",
                          "###.",
                          "##..",
                          "###.",
                          "##..",
                          "###.",
                          ".#..",
                          "###.",
                          "##..",
                      }));
}

TEST(FontRender, EmptyPiecesDrawBlankColumns)
{
    IFRenderer r;
    ASSERT_EQ(r.FindFont(Fixture("pieces_5.xml").c_str()), 0);
    int w = 0, h = 0;
    ASSERT_EQ(r.MeasureText(u"A", 0, 0, 1, 0, w, h), 0);
    PrinterBitmap b(w, h);
    Fill(b, 7);
    ASSERT_EQ(r.RenderText(u"A", 0, 0, 1, 0, &b), 1);
    // 0x1D, empty, 0x11, empty after the trailing comma.
    EXPECT_EQ(Art(b), (std::vector<std::string>{"#.#.", "#...", "#...", "....", "#.#."}));
}

// A rendered text turned by the raster's quarter turns shows the glyphs dot by
// dot at each rotation.
std::vector<std::string> Turn(const std::vector<std::string>& art, int angle)
{
    const int h = static_cast<int>(art.size());
    const int w = static_cast<int>(art[0].size());
    std::vector<std::string> out;
    if (angle == 0)
        return art;
    if (angle == 180) {
        for (int y = h - 1; y >= 0; --y)
            out.emplace_back(art[y].rbegin(), art[y].rend());
        return out;
    }
    // Quarter turns: the result is h wide and w high.
    for (int y = 0; y < w; ++y) {
        std::string row;
        for (int x = 0; x < h; ++x)
            row += angle == 90 ? art[h - 1 - x][y] : art[x][w - 1 - y];
        out.push_back(row);
    }
    return out;
}

TEST_F(TinyFont, RotatedRenderingMatchesTheGlyphs)
{
    const std::vector<std::string> glyphs = {
        ".#...##...#",
        "#.#..#.#..#",
        "###..##...#",
        "#.#..#.#...",
        "#.#..##...#",
    };
    // One line-feed-free text, spacing 2 so that the gaps show.
    const std::u16string text = u"AB!";
    int w = 0, h = 0;
    ASSERT_EQ(r.MeasureText(text, 0, 0, 1, 2, w, h), 0);
    ASSERT_EQ(w, 13);
    PrinterBitmap drawn(w, h);
    ASSERT_EQ(r.RenderText(text, 0, 0, 1, 2, &drawn), 1);

    std::vector<std::string> upright = glyphs;
    for (std::string& row : upright)
        row += "..";  // the last spacing, measured but not drawn
    for (int angle : {0, 90, 180, 270}) {
        SCOPED_TRACE(angle);
        const bool quarter = angle == 90 || angle == 270;
        PrinterBitmap turned(quarter ? h : w, quarter ? w : h);
        ASSERT_EQ(turned.CopyBitmap(&drawn, angle), 0);
        EXPECT_EQ(Art(turned), Turn(upright, angle));
    }
}

}  // namespace

// Text objects with bitmap fonts: box sizes, rotation, spacing and the drawn
// dots, checked against the font's glyphs.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "IFRenderer.h"
#include "PrinterBitmap.h"
#include "TextObject.h"
#include "text_test_support.h"

using texttest::Art;
using texttest::TextRoot;

namespace {

// art_5.xml: "F" is 3 columns, "L" 2 columns, 5 rows; anything else draws
// the one-column alternative character (rows 0, 2 and 4).
const std::string ArtFont = R"(FontName="fonts/art_5.xml" )";

using BitmapText = TextRoot;

TEST_F(BitmapText, BoxFollowsTheText)
{
    struct Case {
        std::string text;  // XML attribute text
        int rotate, letter, rowMul, line;
        int w, h;
    };
    const std::vector<Case> cases = {
        {"FL", 0, 1, 1, 0, 7, 5},
        {"FL", 90, 1, 1, 0, 5, 7},
        {"FL", 180, 1, 1, 0, 7, 5},
        {"FL", 270, 1, 1, 0, 5, 7},
        // Spacing is scaled with the columns: (3 + 1 + 2 + 1) x 2.
        {"FL", 0, 1, 2, 0, 14, 5},
        {"FL", 90, 1, 3, 0, 5, 21},
        {"FL", 0, 0, 1, 0, 5, 5},
        {"FL", 0, 4, 1, 0, 13, 5},
        // Out of range letter spacing loads as 0, a row multiplier of 0 as 1.
        {"FL", 0, -5, 1, 0, 5, 5},
        {"FL", 0, 1, 0, 0, 7, 5},
        // Lines: the font height plus the line spacing each.
        {"FL&#10;L", 0, 1, 1, 2, 7, 12},
        {"FL&#10;L", 90, 1, 1, 2, 12, 7},
        {"FL&#10;L", 0, 1, 1, -3, 7, 7},
        {"L&#10;L&#10;L", 0, 1, 1, 0, 3, 15},
        // A trailing line feed adds a line.
        {"FL&#10;", 0, 1, 1, 0, 7, 10},
        // Unknown characters draw the alternative character.
        {"?F", 0, 1, 1, 0, 6, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " rotate " + std::to_string(c.rotate));
        auto o = Load(ArtFont + "AutoSize=\"1\" w=\"40\" h=\"30\" Text=\"" + c.text +
                      "\" ObjectRotate=\"" + std::to_string(c.rotate) + "\" LetterSpacing=\"" +
                      std::to_string(c.letter) + "\" RowMultiply=\"" + std::to_string(c.rowMul) +
                      "\" LineSpacing=\"" + std::to_string(c.line) + "\"");
        ASSERT_TRUE(o->InternalFont);
        const PrinterBitmap* b = Draw(*o);
        EXPECT_EQ(o->width, c.w);
        EXPECT_EQ(o->height, c.h);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->width, c.w);
        EXPECT_EQ(b->height, c.h);
    }
}

TEST_F(BitmapText, BoxStaysWhenNothingIsMeasured)
{
    struct Case {
        std::string attributes;
    };
    const std::vector<Case> cases = {
        {"AutoSize=\"1\" Text=\"\""},            // empty text
        {"AutoSize=\"0\" Text=\"FL\""},          // no autosize
        {"AutoSize=\"2\" Text=\"FL\""},          // font follows box: outline fonts only
        {"AutoSize=\"7\" Text=\"FL\""},          // unknown mode
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        auto o = Load(ArtFont + "w=\"40\" h=\"30\" FontSize=\"9\" " + c.attributes);
        Draw(*o);
        EXPECT_EQ(o->width, 40);
        EXPECT_EQ(o->height, 30);
        EXPECT_EQ(o->FontSizeX, 9);
        EXPECT_EQ(o->FontSizeY, 9);
    }
}

TEST_F(BitmapText, DrawnDotsAtEachRotation)
{
    struct Case {
        int rotate;
        std::vector<std::string> art;
    };
    const std::vector<Case> cases = {
        {0,
         {"###.#..",
          "#...#..",
          "##..#..",
          "#...#..",
          "#...##."}},
        // A quarter turn clockwise: the tops of the letters point right.
        {90,
         {"#####",
          "..#.#",
          "....#",
          ".....",
          "#####",
          "#....",
          "....."}},
        {180,
         {".##...#",
          "..#...#",
          "..#..##",
          "..#...#",
          "..#.###"}},
        {270,
         {".....",
          "....#",
          "#####",
          ".....",
          "#....",
          "#.#..",
          "#####"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rotate);
        auto o = Load(ArtFont + "AutoSize=\"1\" Text=\"FL\" LetterSpacing=\"1\" ObjectRotate=\"" +
                      std::to_string(c.rotate) + "\"");
        EXPECT_EQ(Art(Draw(*o)), c.art);
    }
}

TEST_F(BitmapText, LinesAndRowMultiplyDrawn)
{
    // Columns doubled, the letter spacing added once (so the measured box has
    // two blank columns more than the drawing), lines 5 + 2 apart.
    auto o = Load(ArtFont + "AutoSize=\"1\" Text=\"FL&#10;?\" LetterSpacing=\"1\" "
                            "RowMultiply=\"2\" LineSpacing=\"2\"");
    const std::vector<std::string> art = {
        "######.##.....",
        "##.....##.....",
        "####...##.....",
        "##.....##.....",
        "##.....####...",
        "..............",
        "..............",
        "##............",
        "..............",
        "##............",
        "..............",
        "##............",
    };
    EXPECT_EQ(Art(Draw(*o)), art);
}

TEST_F(BitmapText, GlyphsSitInTheCornerOfALargerBox)
{
    // The 7 by 5 drawing of "FL" turned into a 12 by 12 box.
    struct Case {
        int rotate;
        int x0, y0, x1, y1;  // rectangle of the drawing, inclusive
    };
    const std::vector<Case> cases = {
        {0, 0, 0, 6, 4},
        {90, 7, 0, 11, 6},    // top-right
        {180, 5, 7, 11, 11},  // bottom-right
        {270, 0, 5, 4, 11},   // bottom-left
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rotate);
        auto fitted = Load(ArtFont + "AutoSize=\"1\" Text=\"FL\" LetterSpacing=\"1\" ObjectRotate=\"" +
                           std::to_string(c.rotate) + "\"");
        const std::vector<std::string> expected = Art(Draw(*fitted));
        auto o = Load(ArtFont + "AutoSize=\"0\" w=\"12\" h=\"12\" Text=\"FL\" LetterSpacing=\"1\" "
                                "ObjectRotate=\"" + std::to_string(c.rotate) + "\"");
        const std::vector<std::string> art = Art(Draw(*o));
        ASSERT_EQ(art.size(), 12u);
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 12; ++x) {
                const bool inside = x >= c.x0 && x <= c.x1 && y >= c.y0 && y <= c.y1;
                const char want = inside ? expected[y - c.y0][x - c.x0] : '.';
                ASSERT_EQ(art[y][x], want) << "x " << x << " y " << y;
            }
    }
}

// A box smaller than the text shows the part of the drawing that the turned
// copy takes: the drawing's top-left corner, placed by the rotation.
TEST_F(BitmapText, ABoxSmallerThanTheTextShowsTheTurnedCorner)
{
    const std::string text = "FL&#10;L";
    auto fitted = Load(ArtFont + "AutoSize=\"1\" LetterSpacing=\"1\" LineSpacing=\"1\" Text=\"" +
                       text + "\"");
    const std::vector<std::string> full = Art(Draw(*fitted));
    ASSERT_EQ(full.size(), 11u);
    ASSERT_EQ(full[0].size(), 7u);
    const int w = 7, h = 11;
    struct Case {
        int rotate, W, H;
    };
    const std::vector<Case> cases = {
        {0, 4, 8}, {90, 4, 8}, {180, 4, 8}, {270, 4, 8},
        {0, 5, 3}, {90, 5, 3}, {180, 5, 3}, {270, 5, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rotate << " in " << c.W << "x" << c.H);
        const bool quarter = c.rotate == 90 || c.rotate == 270;
        std::vector<std::string> expected(c.H, std::string(c.W, '.'));
        const int cols = std::min(w, quarter ? c.H : c.W);
        const int rows = std::min(h, quarter ? c.W : c.H);
        for (int xs = 0; xs < cols; ++xs)
            for (int ys = 0; ys < rows; ++ys) {
                int xd = xs, yd = ys;
                if (c.rotate == 90) { xd = c.W - 1 - ys; yd = xs; }
                if (c.rotate == 180) { xd = c.W - 1 - xs; yd = c.H - 1 - ys; }
                if (c.rotate == 270) { xd = ys; yd = c.H - 1 - xs; }
                expected[yd][xd] = full[ys][xs];
            }
        auto o = Load(ArtFont + "AutoSize=\"0\" LetterSpacing=\"1\" LineSpacing=\"1\" w=\"" +
                      std::to_string(c.W) + "\" h=\"" + std::to_string(c.H) + "\" Text=\"" +
                      text + "\" ObjectRotate=\"" + std::to_string(c.rotate) + "\"");
        EXPECT_EQ(Art(Draw(*o)), expected);
    }
}

// The shipped 5-dot font: every dot of a two-line text at each rotation,
// against the glyph bytes of the loaded font.
TEST_F(BitmapText, ShippedFontDotByDot)
{
    const std::u16string text = u"Hej, \u017C\u00F3\u0142w!\n\u0416\u0443\u043A 42";
    const int letter = 1, line = 1;
    for (int rotate : {0, 90, 180, 270}) {
        SCOPED_TRACE(rotate);
        auto o = Load("FontName=\"fonts/Default/Font_5x5.xml\" AutoSize=\"1\" LetterSpacing=\"1\" "
                      "LineSpacing=\"1\" ObjectRotate=\"" + std::to_string(rotate) + "\"");
        o->Text = text;
        const PrinterBitmap* b = Draw(*o);
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(o->FontIndex, 0);
        const QFontStruct& font = ifr_.IntFont[0];
        ASSERT_EQ(font.FontSizeY, 5u);

        // The unturned drawing, glyph by glyph from the font's bytes: every
        // glyph followed by the letter spacing, lines 5 + the spacing apart.
        std::vector<std::u16string> lines(1);
        for (char16_t c : text) {
            if (c == u'\n')
                lines.emplace_back();
            else
                lines.back() += c;
        }
        int w = 0;
        for (const std::u16string& l : lines) {
            int lw = 0;
            for (char16_t c : l)
                lw += static_cast<int>(font.GenTable[ifr_.FindGlyph(0, c)].CharRow.size()) + letter;
            w = std::max(w, lw);
        }
        const int h = static_cast<int>(lines.size()) * (5 + line) - line;
        std::vector<std::string> flat(h, std::string(w, '.'));
        for (size_t n = 0; n < lines.size(); ++n) {
            int x = 0;
            for (char16_t c : lines[n]) {
                const int g = ifr_.FindGlyph(0, c);
                ASSERT_GT(g, 0) << "the test text uses glyphs of the font only";
                for (unsigned char bits : font.GenTable[g].CharRow) {
                    for (int r = 0; r < 5; ++r)
                        flat[n * (5 + line) + r][x] = (bits >> (4 - r)) & 1 ? '#' : '.';
                    ++x;
                }
                x += letter;
            }
        }

        const bool quarter = rotate == 90 || rotate == 270;
        ASSERT_EQ(b->width, quarter ? h : w);
        ASSERT_EQ(b->height, quarter ? w : h);
        for (int ys = 0; ys < h; ++ys)
            for (int xs = 0; xs < w; ++xs) {
                int xd = xs, yd = ys;
                if (rotate == 90) { xd = h - 1 - ys; yd = xs; }
                if (rotate == 180) { xd = w - 1 - xs; yd = h - 1 - ys; }
                if (rotate == 270) { xd = ys; yd = w - 1 - xs; }
                ASSERT_EQ(b->image[xd][yd] != 0, flat[ys][xs] == '#')
                    << "source dot " << xs << "," << ys;
            }
    }
}

TEST_F(BitmapText, RefusedLayoutDrawsNothingAndKeepsTheBox)
{
    struct Case {
        std::string attributes;
    };
    const std::vector<Case> cases = {
        {ArtFont + "RowMultiply=\"-2\""},
        {ArtFont + "RowMultiply=\"1001\""},
        {ArtFont + "LineSpacing=\"-6\""},        // below minus the font height
        {ArtFont + "LineSpacing=\"100000\""},
        {R"(FontName="fonts/missing.xml")"},     // no such font
        {R"(FontName="fonts/../../outside.xml")"},  // outside the data root
    };
    // A font file that exists beside the data root must not be read.
    std::filesystem::copy_file(texttest::Fixture("art_5.xml"), dir_.path() + "/outside.xml");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        rastertest::LogCapture log;
        auto o = Load(c.attributes + " AutoSize=\"1\" w=\"9\" h=\"8\" Text=\"FL&#10;F\"");
        Draw(*o);
        const PrinterBitmap* b = Draw(*o);
        EXPECT_EQ(o->width, 9);
        EXPECT_EQ(o->height, 8);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->PixelCounter(1), 0u);
        const std::string text = log.Text();
        const size_t first = text.find("TextObject ERROR");
        EXPECT_NE(first, std::string::npos);
        EXPECT_EQ(text.find("TextObject ERROR", first + 1), std::string::npos)
            << "reported once per load";
    }
    EXPECT_EQ(ifr_.IntFont.size(), 1u) << "only the data root's own font was loaded";
}

TEST_F(BitmapText, ColourCopyIntoThePrintBitmap)
{
    struct Case {
        bool transparent;
    };
    for (const Case& c : std::vector<Case>{{false}, {true}}) {
        SCOPED_TRACE(c.transparent);
        auto o = Load(ArtFont + "AutoSize=\"1\" x=\"2\" y=\"1\" Text=\"FL\" LetterSpacing=\"1\" "
                                "Transparent=\"" + std::to_string(c.transparent) + "\"");
        PrinterBitmap page(12, 8);
        rastertest::SetAll(page, 1);
        o->RenderIt(&page);
        const std::vector<std::string> box = Art(o->CasheBitmap);
        ASSERT_EQ(box.size(), 5u);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 12; ++x) {
                const bool inside = x >= 2 && x < 9 && y >= 1 && y < 6;
                // Opaque: the box replaces what was there; transparent: only adds.
                const bool want =
                    !inside || c.transparent ? true : box[y - 1][x - 2] == '#';
                ASSERT_EQ(page.image[x][y] != 0, want) << x << "," << y;
            }
    }
}

}  // namespace

// A value is cut by its own box when a glyph's dot lies beyond the box; the
// letter spacing after the last glyph may fall outside. The judgement agrees
// with the dots the box lost against the whole drawing.
TEST_F(BitmapText, CutWhenAGlyphDotLiesBeyondTheBox)
{
    // "FL": 7 by 5 with its spacing, its dots in the first 6 columns.
    auto whole = Load(ArtFont + "AutoSize=\"1\" LetterSpacing=\"1\" Text=\"FL\"");
    const unsigned dots = Draw(*whole)->PixelCounter(1);
    ASSERT_EQ(whole->width, 7);
    struct Case {
        const char* name;
        int rotate, autosize, w, h;
        bool cut;
    };
    const std::vector<Case> cases = {
        {"the measured box", 0, 0, 7, 5, false},
        {"fits exactly, only the spacing outside", 0, 0, 6, 5, false},
        {"one column over", 0, 0, 5, 5, true},
        {"one row over", 0, 0, 6, 4, true},
        {"a larger box", 0, 0, 40, 30, false},
        {"90 fits exactly", 90, 0, 5, 6, false},
        {"90 one column over", 90, 0, 4, 6, true},
        {"90 one row over", 90, 0, 5, 5, true},
        {"180 fits exactly", 180, 0, 6, 5, false},
        {"180 one column over", 180, 0, 5, 5, true},
        {"270 fits exactly", 270, 0, 5, 6, false},
        {"270 one row over", 270, 0, 5, 5, true},
        {"AutoSize on", 0, 1, 1, 1, false},
        {"AutoSize on at 90", 90, 1, 1, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = Load(ArtFont + "LetterSpacing=\"1\" Text=\"FL\" AutoSize=\"" +
                      std::to_string(c.autosize) + "\" w=\"" + std::to_string(c.w) + "\" h=\"" +
                      std::to_string(c.h) + "\" ObjectRotate=\"" + std::to_string(c.rotate) + "\"");
        const PrinterBitmap* b = Draw(*o);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(o->CutInBox, c.cut);
        EXPECT_EQ(b->PixelCounter(1) < dots, c.cut);
    }
    // Drawn again with a shorter value: whole again.
    auto o = Load(ArtFont + "LetterSpacing=\"1\" Text=\"FL\" AutoSize=\"0\" w=\"4\" h=\"5\"");
    Draw(*o);
    EXPECT_TRUE(o->CutInBox);
    o->Text = u"F";
    Draw(*o);
    EXPECT_FALSE(o->CutInBox);
}

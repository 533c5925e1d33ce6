// Text objects with outline fonts: box fitting, rotation, line layout and the
// font that follows the box. Line sizes are checked against the barcode
// text-line renderer, which lays out one line of the same font the same way.

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DebugLevel.h"
#include "PrinterBitmap.h"
#include "TextObject.h"
#include "TextRenderer.h"
#include "text_test_support.h"

using texttest::Art;
using texttest::TextRoot;

namespace {

const std::string Mono = R"(FontName="fonts/FreeMono.ttf" )";

class OutlineText : public TextRoot {
protected:
    // One line measured or drawn by the barcode text-line renderer.
    TextMetricsDim Line(const std::u16string& text, int size, int rotate, PrinterBitmap* b = nullptr,
                        int x = 0, int y = 0)
    {
        TextRenderer tr("FreeMono", &ftr_);
        tr.FullFontPath = root_ + "/fonts/FreeMono.ttf";
        tr.FontSizeX = tr.FontSizeY = size;
        tr.TxtRotate = rotate;
        tr.Setup();
        tr.Text = text;
        return tr.RenderTextLine_LeftToRight(b, 0, x, y);
    }

    static std::string Attr(const std::string& name, int v)
    {
        return name + "=\"" + std::to_string(v) + "\" ";
    }

    // Lines joined by line feeds, as an attribute value.
    static std::string Joined(const std::vector<std::u16string>& lines)
    {
        std::string s;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (i) s += "&#10;";
            for (char16_t c : lines[i]) s += static_cast<char>(c);
        }
        return s;
    }

    // Rectangle of the dots of a raster: {x0, y0, x1, y1}, x0 = -1 when empty.
    static std::vector<int> Ink(const PrinterBitmap* b)
    {
        std::vector<int> r{-1, -1, -1, -1};
        for (int x = 0; x < b->width; ++x)
            for (int y = 0; y < b->height; ++y)
                if (b->image[x][y]) {
                    if (r[0] < 0) r = {x, y, x, y};
                    r[0] = std::min(r[0], x);
                    r[1] = std::min(r[1], y);
                    r[2] = std::max(r[2], x);
                    r[3] = std::max(r[3], y);
                }
        return r;
    }
};

TEST_F(OutlineText, BoxFollowsTheLines)
{
    struct Case {
        std::vector<std::u16string> lines;
        int rotate, spacing;
    };
    const std::vector<Case> cases = {
        {{u"Ab"}, 0, 0},
        {{u"Ab"}, 90, 0},
        {{u"Ab"}, 180, 0},
        {{u"Ab"}, 270, 0},
        {{u"A", u"Ab"}, 0, 0},
        {{u"A", u"Ab"}, 0, 10},
        {{u"A", u"Ab"}, 0, -5},
        {{u"Ab", u"A", u"gj"}, 180, 3},
        {{u"A", u"Ab"}, 90, 10},
        {{u"Ab", u"A", u"gj"}, 270, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Joined(c.lines) + " rotate " + std::to_string(c.rotate) + " spacing " +
                     std::to_string(c.spacing));
        // Lines advance down (0), left (90), up (180) or right (270) by their
        // size across the text plus the line spacing.
        const bool quarter = c.rotate == 90 || c.rotate == 270;
        long along = 0, across = 0;
        for (size_t i = 0; i < c.lines.size(); ++i) {
            const TextMetricsDim m = Line(c.lines[i], 24, c.rotate);
            along = std::max<long>(along, quarter ? m.height : m.width);
            across += (quarter ? m.width : m.height) + (i ? c.spacing : 0);
        }
        auto o = Load(Mono + "AutoSize=\"1\" FontSize=\"24\" " + Attr("ObjectRotate", c.rotate) +
                      Attr("LineSpacing", c.spacing) + "Text=\"" + Joined(c.lines) + "\"");
        Draw(*o);
        EXPECT_EQ(o->width, quarter ? across : along);
        EXPECT_EQ(o->height, quarter ? along : across);
    }
}

TEST_F(OutlineText, OneLineDrawnAsTheLineRenderer)
{
    for (int rotate : {0, 90, 180, 270}) {
        SCOPED_TRACE(rotate);
        auto o = Load(Mono + "AutoSize=\"1\" FontSize=\"24\" Text=\"Tq\" " +
                      Attr("ObjectRotate", rotate));
        const PrinterBitmap* b = Draw(*o);
        ASSERT_NE(b, nullptr);
        PrinterBitmap expected(b->width, b->height);
        expected.Clear();
        Line(u"Tq", 24, rotate, &expected, 0, 0);
        EXPECT_GT(expected.PixelCounter(1), 20u);
        EXPECT_EQ(Art(b), Art(&expected));
    }
}

// Letter spacing and row multiply belong to bitmap fonts: an outline text
// measures and draws the same whatever they are.
TEST_F(OutlineText, LetterSpacingAndRowMultiplyAreForBitmapFontsOnly)
{
    const std::string text = R"(AutoSize="1" FontSize="16" LineSpacing="2" Text="Ab&#10;c" )";
    auto plain = Load(Mono + text);
    const std::vector<std::string> expected = Art(Draw(*plain));
    ASSERT_FALSE(expected.empty());
    struct Case {
        int letter, rowMultiply;
    };
    for (const Case& c : std::vector<Case>{{0, 1}, {7, 1}, {1000, 1}, {1, 3}, {1, -2}, {9, 1000}}) {
        SCOPED_TRACE(::testing::Message() << "letter " << c.letter << " row " << c.rowMultiply);
        auto o = Load(Mono + text + Attr("LetterSpacing", c.letter) +
                      Attr("RowMultiply", c.rowMultiply));
        EXPECT_EQ(Art(Draw(*o)), expected);
        EXPECT_EQ(o->width, plain->width);
        EXPECT_EQ(o->height, plain->height);
    }
}

TEST_F(OutlineText, TrailingBlanksWidenTheBox)
{
    auto bare = Load(Mono + "AutoSize=\"1\" FontSize=\"24\" Text=\"Ab\"");
    auto blank = Load(Mono + "AutoSize=\"1\" FontSize=\"24\" Text=\"Ab \"");
    Draw(*bare);
    Draw(*blank);
    // A blank's right edge is its pen position plus its advance.
    const int advance = Line(u"AA", 24, 0).width - Line(u"A", 24, 0).width;
    EXPECT_GT(advance, 0);
    EXPECT_EQ(blank->width, 3 * advance);
    EXPECT_EQ(blank->height, bare->height);
}

TEST_F(OutlineText, OnlyTwentyLines)
{
    auto lines = [](int n) {
        std::string s = "A";
        for (int i = 1; i < n; ++i) s += "&#10;A";
        return s;
    };
    auto height = [&](int n) {
        auto o = Load(Mono + "AutoSize=\"1\" FontSize=\"10\" LineSpacing=\"2\" Text=\"" +
                      lines(n) + "\"");
        Draw(*o);
        return o->height;
    };
    EXPECT_LT(height(19), height(20));
    EXPECT_EQ(height(20), height(25));

    // Drawn into a taller box, nothing lies below the twentieth line.
    auto o = Load(Mono + "AutoSize=\"0\" w=\"30\" h=\"600\" FontSize=\"10\" LineSpacing=\"2\" "
                         "Text=\"" + lines(25) + "\"");
    const PrinterBitmap* b = Draw(*o);
    const std::vector<int> ink = Ink(b);
    EXPECT_LT(ink[3], height(20));
    EXPECT_GT(ink[3], height(19)) << "the twentieth line is drawn";
}

TEST_F(OutlineText, LinesBeyondTheBoxAreNotWrappedIntoIt)
{
    // Three lines of 24 dots in a box about two lines deep in the direction
    // the lines advance: the third line lies outside and must not show.
    for (int rotate : {0, 90, 180, 270}) {
        SCOPED_TRACE(rotate);
        const bool quarter = rotate == 90 || rotate == 270;
        const std::string box = quarter ? "w=\"20\" h=\"60\" " : "w=\"60\" h=\"20\" ";
        auto two = Load(Mono + "AutoSize=\"0\" FontSize=\"24\" LineSpacing=\"0\" " + box +
                        Attr("ObjectRotate", rotate) + "Text=\"A&#10;A\"");
        auto three = Load(Mono + "AutoSize=\"0\" FontSize=\"24\" LineSpacing=\"0\" " + box +
                          Attr("ObjectRotate", rotate) + "Text=\"A&#10;A&#10;A\"");
        const std::vector<std::string> expected = Art(Draw(*two));
        EXPECT_EQ(Art(Draw(*three)), expected);
    }
}

// A value is cut by its own box when a glyph's dot lies beyond it, at any
// rotation (turned lines are placed from the far side, so they are cut at the
// near one); blanks set no dot. The judgement agrees with the dots the box
// lost against the whole drawing with the same font.
TEST_F(OutlineText, CutWhenAGlyphDotLiesBeyondTheBox)
{
    struct Case {
        const char* name;
        const char* text;
        int rotate, autosize;
        int dw, dh;  // the box: the fitted box of "Ab" and these
        bool cut;
    };
    const std::vector<Case> cases = {
        {"fits exactly", "Ab", 0, 0, 0, 0, false},
        {"one column over", "Ab", 0, 0, -1, 0, true},
        {"one row over", "Ab", 0, 0, 0, -1, true},
        {"trailing blanks beyond the box", "Ab  ", 0, 0, 0, 0, false},
        {"90 fits exactly", "Ab", 90, 0, 0, 0, false},
        {"90 one column over", "Ab", 90, 0, -1, 0, true},
        {"90 one row over", "Ab", 90, 0, 0, -1, true},
        {"180 one column over", "Ab", 180, 0, -1, 0, true},
        {"270 one row over", "Ab", 270, 0, 0, -1, true},
        {"270 fits exactly", "Ab", 270, 0, 0, 0, false},
        {"a second line below the box", "Ab&#10;A", 0, 0, 0, 0, true},
        {"a second line beside the turned box", "Ab&#10;A", 90, 0, 0, 0, true},
        {"AutoSize on", "Ab&#10;A", 0, 1, -20, -20, false},
        {"AutoSize on at 270", "Abc", 270, 1, -20, -20, false},
        {"font follows the box", "Abcd", 0, 2, 40, 20, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto fitted = Load(Mono + "AutoSize=\"1\" FontSize=\"24\" Text=\"Ab\" " +
                           Attr("ObjectRotate", c.rotate));
        Draw(*fitted);
        auto o = Load(Mono + "FontSize=\"24\" Text=\"" + c.text + "\" " +
                      Attr("AutoSize", c.autosize) + Attr("ObjectRotate", c.rotate) +
                      Attr("w", fitted->width + c.dw) + Attr("h", fitted->height + c.dh));
        const PrinterBitmap* b = Draw(*o);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(o->CutInBox, c.cut);
        auto whole = Load(Mono + "AutoSize=\"1\" Text=\"" + c.text + "\" " +
                          Attr("FontSize", o->FontSizeX) + Attr("FontSizeY", o->FontSizeY) +
                          Attr("ObjectRotate", c.rotate));
        EXPECT_EQ(b->PixelCounter(1) < Draw(*whole)->PixelCounter(1), c.cut);
    }
}

TEST_F(OutlineText, RotationSwapsTheBoxAtTheNextRender)
{
    struct Case {
        int from, to;
        bool swapped;
    };
    const std::vector<Case> cases = {
        {0, 90, true}, {0, 180, false}, {0, 270, true},  {90, 270, false},
        {90, 180, true}, {270, 0, true}, {180, 180, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
        auto o = Load(Mono + "AutoSize=\"0\" w=\"40\" h=\"20\" FontSize=\"12\" Text=\"Ab\" " +
                      Attr("ObjectRotate", c.from));
        Draw(*o);
        EXPECT_EQ(o->width, 40);
        // The editor loads the same box back with the new rotation.
        texttest::ObjectXml xml(Mono + "AutoSize=\"0\" w=\"40\" h=\"20\" FontSize=\"12\" "
                                       "Text=\"Ab\" " + Attr("ObjectRotate", c.to) + ">");
        ASSERT_EQ(o->XML_Load(xml.node()), 0);
        EXPECT_EQ(o->width, 40) << "not before the render";
        Draw(*o);
        EXPECT_EQ(o->width, c.swapped ? 20 : 40);
        EXPECT_EQ(o->height, c.swapped ? 40 : 20);
    }
}

TEST_F(OutlineText, FontFollowsAResizedBox)
{
    struct Case {
        int rotate;
        int oldW, oldH, newW, newH;
        int fontX, fontY;  // expected fitted sizes, from 12 x 12
    };
    const std::vector<Case> cases = {
        {0, 100, 20, 200, 40, 24, 24},
        {0, 100, 20, 199, 20, 23, 12},   // truncated, not rounded
        {180, 100, 20, 50, 30, 6, 18},
        // Turned a quarter, the box's width scales the font's height.
        {90, 20, 100, 40, 100, 12, 24},
        {270, 20, 100, 20, 150, 18, 12},
        // An old side of 0 leaves that axis unscaled instead of dividing by 0.
        {0, 0, 20, 50, 40, 12, 24},
        {0, 100, 0, 200, 40, 24, 12},
        // Kept within the sizes a file may hold; never 0.
        {0, 10, 10, 2000, 2000, 1000, 1000},
        {0, 1000, 1000, 10, 10, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rotate << ": " << c.oldW << "x" << c.oldH
                                          << " -> " << c.newW << "x" << c.newH);
        auto o = Load(Mono + "AutoSize=\"2\" FontSize=\"12\" Text=\"Ab\" " +
                      Attr("ObjectRotate", c.rotate));
        // Fitted before at the old box with 12 x 12; then the user resized it.
        o->old_width = c.oldW;
        o->old_height = c.oldH;
        o->PrevFontX = o->PrevFontY = 12;
        o->Prev_Length = 2;
        o->width = c.newW;
        o->height = c.newH;
        o->AutoSizeObject();
        EXPECT_EQ(o->FontSizeX, c.fontX);
        EXPECT_EQ(o->FontSizeY, c.fontY);
        if (c.fontX == 24 && c.fontY == 24) {
            // The box becomes the text measured with the new font.
            const TextMetricsDim m = Line(u"Ab", c.fontX, c.rotate);
            EXPECT_EQ(o->width, m.width);
            EXPECT_EQ(o->height, m.height);
        }
        EXPECT_EQ(o->old_width, o->width);
        EXPECT_EQ(o->PrevFontX, o->FontSizeX);
    }
}

TEST_F(OutlineText, FontOfAnUnchangedBox)
{
    // Fitted state: box 60 x 30 with fonts 12 x 12 for a text of 2 characters.
    auto fitted = [&](const std::string& text) {
        auto o = Load(Mono + "AutoSize=\"2\" w=\"60\" h=\"30\" FontSize=\"12\" Text=\"" + text +
                      "\"");
        o->old_width = 60;
        o->old_height = 30;
        o->PrevFontX = o->PrevFontY = 12;
        o->Prev_Length = 2;
        o->Prev_Angle = 0;
        return o;
    };
    {
        SCOPED_TRACE("a font size edited in the editor is set back");
        auto o = fitted("Ab");
        o->FontSizeX = 30;
        o->FontSizeY = 30;
        o->AutoSizeObject();
        EXPECT_EQ(o->FontSizeX, 12);
        EXPECT_EQ(o->FontSizeY, 12);
        EXPECT_EQ(o->width, 60);
        EXPECT_EQ(o->height, 30);
    }
    {
        SCOPED_TRACE("a new text length fits the font to the box");
        auto o = fitted("Abcd");
        const TextMetricsDim m = Line(u"Abcd", 12, 0);
        o->AutoSizeObject();
        EXPECT_EQ(o->FontSizeX, static_cast<int>(60.0f / m.width * 12));
        EXPECT_EQ(o->FontSizeY, static_cast<int>(30.0f / m.height * 12));
        EXPECT_EQ(o->width, 60);
        EXPECT_EQ(o->height, 30);
        EXPECT_EQ(o->Prev_Length, 4);
    }
    {
        SCOPED_TRACE("the first render of a loaded object fits too");
        auto o = Load(Mono + "AutoSize=\"2\" w=\"60\" h=\"30\" FontSize=\"12\" Text=\"Ab\"");
        const TextMetricsDim m = Line(u"Ab", 12, 0);
        Draw(*o);
        EXPECT_EQ(o->FontSizeX, static_cast<int>(60.0f / m.width * 12));
        EXPECT_EQ(o->width, 60);
        EXPECT_EQ(o->height, 30);
    }
}

TEST_F(OutlineText, AutoSizeLeavesAnEmptyTextsBox)
{
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        auto o = Load(Mono + Attr("AutoSize", mode) + "w=\"33\" h=\"22\" FontSize=\"12\" Text=\"\"");
        Draw(*o);
        EXPECT_EQ(o->width, 33);
        EXPECT_EQ(o->height, 22);
        EXPECT_EQ(o->FontSizeX, 12);
    }
}

TEST_F(OutlineText, UnreadableFontDrawsNothing)
{
    {
        std::ofstream bad(root_ + "/fonts/bad.ttf");
        bad << "not a font";
    }
    auto o = Load("FontName=\"fonts/bad.ttf\" AutoSize=\"1\" w=\"30\" h=\"10\" FontSize=\"12\" "
                  "Text=\"Ab\"");
    ::testing::internal::CaptureStdout();
    const PrinterBitmap* b = Draw(*o);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("'TextObject' Error: No font Renderer! Cannot render this object!"),
              std::string::npos);
    EXPECT_EQ(o->width, 30);
    EXPECT_EQ(o->height, 10);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->PixelCounter(1), 0u);
}

TEST_F(OutlineText, HugeLineSpacingStaysInRange)
{
    for (int spacing : {2147483647, -2147483647 - 1, 100000, -100000}) {
        SCOPED_TRACE(spacing);
        auto o = Load(Mono + "AutoSize=\"1\" FontSize=\"12\" " + Attr("LineSpacing", spacing) +
                      "Text=\"A&#10;A&#10;A\"");
        const PrinterBitmap* b = Draw(*o);
        ASSERT_NE(b, nullptr);
        EXPECT_GE(o->width, 1);
        EXPECT_GE(o->height, 1);
        EXPECT_EQ(o->LineSpacing, spacing) << "kept as loaded";
    }
}

TEST_F(OutlineText, TracedAtTheirLevels)
{
    struct Case {
        int level;
        std::string line;
    };
    const std::vector<Case> cases = {
        {102, "TEXT:Ab"},
        {102, "(Project Manager) TextObject::RenderTextObject_LeftToRight, AParam: 0, (Drawing)"},
        {99, "(Project Manager)RenderTextObject_LeftToRight time[ms]:"},
        {99, "(Project Manager) TextObject::RenderIt: CopyBitmap time [us]:"},
        {65, "(Project Manager) TextObject::AutoSizeObject w:"},
    };
    const int saved = DebugLevel;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        rastertest::LogCapture log;
        DebugLevel = c.level;
        auto o = Load(Mono + "AutoSize=\"1\" FontSize=\"12\" Text=\"Ab\"");
        PrinterBitmap page(60, 30);
        o->RenderIt(&page);
        DebugLevel = saved;
        EXPECT_NE(log.Text().find(c.line), std::string::npos);
    }
}

}  // namespace

/*
 * Tests the FreeType line renderer and its glyph sources by drawing into small rasters and
 * comparing ink boxes, dot counts and metrics. TextLineTest ties one TextRenderer to one
 * FTCachingRenderer at 20 dots of FreeSans. Its Measure and Draw helpers both set Text and call
 * Setup before RenderTextLine_LeftToRight; Measure passes no raster, so only the metrics come
 * back. The FtCache, FtPlainRenderer and FtGlobalRenderer tests drive the renderers directly
 * through setup and getGlyph and check how faces are shared, keyed, replaced and released.
 */
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FTRenderer.h"
#include "TextRenderer.h"
#include "raster_test_support.h"

using namespace rastertest;

namespace {

// The tests load these system font files, so they must be installed where these paths point.
const std::string kSans = "/usr/share/fonts/truetype/freefont/FreeSans.ttf";
const std::string kMono = "/usr/share/fonts/truetype/freefont/FreeMono.ttf";
const std::string kSerif = "/usr/share/fonts/truetype/freefont/FreeSerif.ttf";

// Tests that change the font path, size or rotation call Setup again, or draw through the helpers,
// which call it, before anything is measured.
class TextLineTest : public ::testing::Test {
protected:
    TextLineTest() : line("FreeSans", &renderer)
    {
        line.FullFontPath = kSans;
        line.FontSizeX = line.FontSizeY = 20;
    }
    // A null raster makes the call measure only, so the same text can be measured and drawn
    // without touching a bitmap.
    TextMetricsDim Measure(const std::u16string& text, int start = 0)
    {
        line.Text = text;
        line.Setup();
        return line.RenderTextLine_LeftToRight(nullptr, start, 0, 0);
    }
    TextMetricsDim Draw(PrinterBitmap& b, const std::u16string& text, int x, int y, int start = 0)
    {
        line.Text = text;
        line.Setup();
        return line.RenderTextLine_LeftToRight(&b, start, x, y);
    }

    // Declared before line so it is built before line takes its address, and destroyed after line.
    FTCachingRenderer renderer{1};
    TextRenderer line;
};

// Every field zero is the result expected when nothing was laid out: no text, a start outside it,
// or no usable font.
bool AllZero(const TextMetricsDim& m)
{
    return m.width == 0 && m.height == 0 && m.xOffset == 0 && m.yOffset == 0 && m.DeltaX == 0 &&
           m.DeltaY == 0 && m.MaxWidth == 0 && m.MaxHeight == 0 && m.CurrentTxtPos == 0 &&
           m.CurrentChar == 0;
}

// The bitmap of a glyph as text, to compare glyph shapes.
std::string Shape(FT_Glyph g)
{
    // Null or non-bitmap glyphs give an empty string. Otherwise "WxH:" is followed by the raw
    // rows, pitch bytes each, so two glyphs compare equal only when their size and every stored
    // bit match.
    if (!g || g->format != FT_GLYPH_FORMAT_BITMAP)
        return "";
    const FT_Bitmap& b = reinterpret_cast<FT_BitmapGlyph>(g)->bitmap;
    std::string s = std::to_string(b.width) + "x" + std::to_string(b.rows) + ":";
    for (unsigned r = 0; r < b.rows; ++r)
        s.append(reinterpret_cast<const char*>(b.buffer + r * b.pitch), static_cast<size_t>(b.pitch));
    return s;
}

}  // namespace

TEST_F(TextLineTest, LineEndsAndEmptyTexts)
{
    // Measured first so the table can expect the second line of "AB\nCD" to be exactly as wide as
    // "CD" alone.
    const TextMetricsDim cd = Measure(u"CD");
    ASSERT_GT(cd.width, 0);
    struct Case {
        const char* name;
        std::u16string text;
        int start;
        bool zero;
        char16_t currentChar;
        int currentTxtPos;
        int width;  // -1: not checked
    };
    // CurrentChar 10 is the line feed that stopped the line and CurrentTxtPos its index. In
    // "AB\n\nCD" a start of 3 lands on the second line feed, so the line is empty and stops at 3,
    // yet is not all zero because CurrentChar is set.
    const Case cases[] = {
        {"empty text", u"", 0, true, 0, 0, 0},
        {"start beyond the end", u"AB", 5, true, 0, 0, 0},
        {"negative start", u"AB", -1, true, 0, 0, 0},
        {"line feed ends the line", u"AB\nCD", 0, false, 10, 2, -1},
        {"second line runs to the end", u"AB\nCD", 3, false, 0, 0, cd.width},
        {"a line of only a line feed", u"AB\n\nCD", 3, false, 10, 3, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TextMetricsDim m = Measure(c.text, c.start);
        EXPECT_EQ(AllZero(m), c.zero);
        EXPECT_EQ(m.CurrentChar, c.currentChar);
        EXPECT_EQ(m.CurrentTxtPos, c.currentTxtPos);
        // A width of -1 in the table skips the width check.
        if (c.width >= 0) {
            EXPECT_EQ(m.width, c.width);
        }
    }
    // The first line is measured without the characters after the line feed.
    EXPECT_EQ(Measure(u"AB\nCD").width, Measure(u"AB").width);
}

TEST_F(TextLineTest, TrailingBlankEndsAtItsBitmap)
{
    // A blank's right edge is that of its bitmap, not its pen position plus
    // its advance (the text object's rule).
    const TextMetricsDim ab = Measure(u"AB");
    ASSERT_GT(ab.width, 0);
    struct Glyph {
        long advance, left, width;
    };
    auto glyph = [&](char16_t c) {
        FT_Glyph g = nullptr;
        renderer.getGlyph(c, &g);
        EXPECT_NE(g, nullptr);
        if (!g)
            return Glyph{0, 0, 0};
        const auto* bg = reinterpret_cast<FT_BitmapGlyph>(g);
        return Glyph{g->advance.x, bg->left, static_cast<long>(bg->bitmap.width)};
    };
    const Glyph a = glyph(u'A'), b = glyph(u'B'), blank = glyph(u' ');
    // Advances are 16.16 fixed point, so shifting by 16 gives whole dots. If the blank's bitmap
    // were as wide as its advance, both rules would give the same width and the test would prove
    // nothing.
    ASSERT_NE(blank.width, blank.advance >> 16);
    const long pen = (a.advance + b.advance) >> 16;  // where the blank starts
    // The blank's bitmap edge: pen position, its left bearing and bitmap width, shifted by the
    // line's xOffset as the measured width is.
    const long right = pen + blank.left + blank.width + ab.xOffset;
    EXPECT_EQ(Measure(u"AB ").width, std::max<long>(ab.width, right));
}
// A negative position places the text against the right or bottom edge of the raster: drawing at
// -50 in a 50-dot raster must match drawing at 50 - width.
TEST_F(TextLineTest, NegativePositionsDrawFlushRightAndBottom)
{
    const std::u16string text = u"Hello";
    const TextMetricsDim m = Measure(text);
    ASSERT_GT(m.width, 0);
    // The text must fit, or the flush-right and flush-bottom comparisons would be cut off by the
    // raster edges.
    ASSERT_LT(m.width, 50);
    ASSERT_LT(m.height, 40);

    PrinterBitmap left(50, 40), right(50, 40), rightAt(50, 40), bottom(50, 40), bottomAt(50, 40);
    Draw(left, text, 0, 0);
    Draw(right, text, -50, 0);
    Draw(rightAt, text, 50 - m.width, 0);
    Draw(bottom, text, -50, -40);
    Draw(bottomAt, text, 50 - m.width, 40 - m.height);

    const Box l = InkBox(left), r = InkBox(right), b = InkBox(bottom);
    ASSERT_GT(l.count, 0);
    EXPECT_GE(l.x, 0);
    EXPECT_LE(l.x + l.w, m.width);
    EXPECT_EQ(l.y, 0);
    EXPECT_GE(r.x, 50 - m.width);
    EXPECT_EQ(r.x + r.w, 50);  // flush against the right edge
    EXPECT_TRUE(SameDots(right, rightAt));
    EXPECT_EQ(b.y + b.h, 40);  // and the bottom edge
    EXPECT_TRUE(SameDots(bottom, bottomAt));
    EXPECT_EQ(r.count, l.count);
}

TEST_F(TextLineTest, DrawingOrsIntoTheRaster)
{
    PrinterBitmap ink(60, 30), both(60, 30);
    Draw(ink, u"WAVE", 0, 0);
    // A pattern of dots already in the raster stays; the glyphs add theirs.
    for (int x = 0; x < 60; x += 3)
        for (int y = 0; y < 30; y += 2)
            both.image[x][y] = 1;
    Draw(both, u"WAVE", 0, 0);
    for (int x = 0; x < 60; ++x)
        for (int y = 0; y < 30; ++y) {
            const bool pattern = x % 3 == 0 && y % 2 == 0;
            // Each dot must be the pattern ORed with the glyphs drawn alone: drawing never clears
            // a dot that was already set.
            ASSERT_EQ(both.image[x][y], (pattern || ink.image[x][y]) ? 1 : 0) << x << "," << y;
        }
}

TEST_F(TextLineTest, OverlappingGlyphsOfOneLineMerge)
{
    // An italic f reaches past its advance into the next f.
    line.FullFontPath = "/usr/share/fonts/truetype/freefont/FreeSerifItalic.ttf";
    line.FontSizeX = line.FontSizeY = 40;
    line.Setup();
    FT_Glyph g = nullptr;
    renderer.getGlyph('f', &g);
    ASSERT_NE(g, nullptr);
    const auto* f = reinterpret_cast<FT_BitmapGlyph>(g);
    const int advance = static_cast<int>(g->advance.x >> 16);
    // The advance must be a whole number of dots, so shifting the lone f by it reproduces the
    // second f exactly.
    ASSERT_EQ(g->advance.x & 0xFFFF, 0);
    // Without this overlap the merge below could not tell OR from overwrite.
    ASSERT_GT(f->left + static_cast<int>(f->bitmap.width), advance);  // the glyphs overlap

    PrinterBitmap one(100, 60), two(100, 60), expected(100, 60);
    Draw(one, u"f", 0, 0);
    Draw(two, u"ff", 0, 0);
    // The second f is the first moved by one advance, ORed over it.
    expected.CopyBitmap(&one, 0, 0, 0, 1, 1);
    expected.CopyBitmap(&one, advance, 0, 0, 1, 1);
    EXPECT_TRUE(SameDots(two, expected));
}

TEST_F(TextLineTest, MissingFontDrawsNothing)
{
    // An empty path, a file that does not exist and a directory must each leave the renderer
    // without a face.
    const std::vector<std::string> paths = {"", "/nonexistent/font.ttf", TVQ_TEST_DIR};
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        line.FullFontPath = path;
        PrinterBitmap b(40, 40);
        const TextMetricsDim m = Draw(b, u"AB", 0, 0);
        EXPECT_EQ(renderer.face, nullptr);
        EXPECT_TRUE(AllZero(m));
        EXPECT_EQ(b.PixelCounter(1), 0u);
    }
    // Without a renderer nothing is drawn either.
    TextRenderer orphan("x", nullptr);
    orphan.Text = u"AB";
    orphan.Setup();
    PrinterBitmap b(10, 10);
    EXPECT_TRUE(AllZero(orphan.RenderTextLine_LeftToRight(&b, 0, 0, 0)));
}

TEST_F(TextLineTest, EachRotationHasItsBoxAndDots)
{
    const std::u16string text = u"Hxg AV";
    // A value of -1 means unset: the first rotation's dot count becomes the reference, and each
    // later one must be within a thirtieth of it.
    int reference = -1;
    for (int rotation : {0, 90, 180, 270}) {
        SCOPED_TRACE(rotation);
        line.TxtRotate = rotation;
        const TextMetricsDim m = Measure(text);
        PrinterBitmap b(200, 200);
        Draw(b, text, 10, 10);
        const Box k = InkBox(b);
        ASSERT_GT(k.count, 0);
        // The ink lies inside the measured box placed at (10, 10).
        EXPECT_GE(k.x, 10);
        EXPECT_GE(k.y, 10);
        EXPECT_LE(k.x + k.w, 10 + m.width);
        EXPECT_LE(k.y + k.h, 10 + m.height);
        const bool upright = rotation == 0 || rotation == 180;
        // Across the line the ink fills the box; along it only the side
        // bearing of the end glyph is left over.
        const int along = upright ? m.width : m.height, across = upright ? m.height : m.width;
        const int inkAlong = upright ? k.w : k.h, inkAcross = upright ? k.h : k.w;
        EXPECT_EQ(inkAcross, across);
        EXPECT_GE(inkAlong, along - 3);
        // "Hxg AV" at 20 dots is much longer than high, so the wrong axis choice would fail this
        // check.
        EXPECT_GT(along, 3 * across);
        // The advance points along the reading direction (FreeType's y up).
        const int step = 20 * 65536;
        EXPECT_EQ(m.DeltaX > 0, rotation == 0);
        EXPECT_EQ(m.DeltaX < 0, rotation == 180);
        // FreeType's y axis points up, so a quarter turn that reads downward has a negative y
        // advance.
        EXPECT_EQ(m.DeltaY < 0, rotation == 90);
        EXPECT_EQ(m.DeltaY > 0, rotation == 270);
        EXPECT_LT(std::abs(m.DeltaX) + std::abs(m.DeltaY), step);
        if (reference < 0)
            reference = k.count;
        EXPECT_NEAR(k.count, reference, reference / 30);
    }
}

// Checks that glyphs of one rotation are not reused for another in the same font and size, in both
// directions.
TEST_F(TextLineTest, QuarterTurnAfterUprightLineInTheSameFontIsRotated)
{
    PrinterBitmap upright(120, 120), turned(120, 120);
    line.TxtRotate = 0;
    Draw(upright, u"HHHHH", 0, 0);
    line.TxtRotate = 90;
    Draw(turned, u"HHHHH", 0, 0);
    const Box u = InkBox(upright), t = InkBox(turned);
    EXPECT_GT(u.w, 3 * u.h);
    EXPECT_GT(t.h, 3 * t.w);
    // And back: the upright line is upright again.
    PrinterBitmap again(120, 120);
    line.TxtRotate = 0;
    Draw(again, u"HHHHH", 0, 0);
    EXPECT_TRUE(SameDots(again, upright));
}

TEST_F(TextLineTest, NonLatinGlyphsComeFromTheFace)
{
    struct Case {
        const char* name;
        std::string font;
        std::u16string text;
        int code;
    };
    const Case cases[] = {
        {"Cyrillic", kSans, u"\u0416", 0x416},
        {"Greek", kSans, u"\u03A9", 0x3A9},
        {"Hebrew", kSans, u"\u05D0", 0x5D0},
        {"outside the Basic Multilingual Plane", kSerif, u"\U0001D400", 0x1D400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        line.FullFontPath = c.font;
        line.Setup();
        ASSERT_NE(renderer.face, nullptr);
        // Glyph index 0 would mean the face has no such character and the line would show the
        // missing-glyph box.
        EXPECT_NE(FT_Get_Char_Index(renderer.face, c.code), 0u);
        FT_Glyph missing = nullptr, glyph = nullptr;
        // U+E000 is a private-use code point, so the face is expected to give its missing-glyph
        // shape here.
        renderer.getGlyph(0xE000, &missing);  // private use: the missing-glyph shape
        const std::string missingShape = Shape(missing);
        renderer.getGlyph(c.code, &glyph);
        const std::string shape = Shape(glyph);
        ASSERT_FALSE(shape.empty());
        EXPECT_NE(shape, missingShape);

        // The line draws that one glyph: a surrogate pair is one character.
        const TextMetricsDim m = Measure(c.text);
        // CurrentChar 0 means the line ran to the end of the text without a line feed.
        EXPECT_EQ(m.CurrentChar, 0);
        // For U+1D400 the text is two UTF-16 units. MaxWidth equal to one glyph's bitmap width
        // shows the pair was read as one character.
        EXPECT_EQ(m.MaxWidth, static_cast<int>(reinterpret_cast<FT_BitmapGlyph>(glyph)->bitmap.width));
        PrinterBitmap b(60, 60);
        Draw(b, c.text, 0, 0);
        EXPECT_GT(b.PixelCounter(1), 0u);
    }
    // A lone surrogate gets the missing-glyph shape and the line goes on.
    line.FullFontPath = kSans;
    // A lone high surrogate between A and B must draw a missing-glyph box, making the line wider
    // than "AB", and must not end the line.
    const TextMetricsDim lone = Measure(u"A\xD835" u"B");
    EXPECT_EQ(lone.CurrentChar, 0);
    EXPECT_GT(lone.width, Measure(u"AB").width);
}

TEST(FtCache, EqualPathsInDifferentStringsShareOneFace)
{
    FTCachingRenderer r(1);
    std::string a = kSans, b = kSans;
    // The two strings hold the same path in different buffers, so matching faces below show the
    // face key follows the path text, not its address.
    ASSERT_NE(static_cast<const void*>(a.c_str()), static_cast<const void*>(b.c_str()));
    r.setup(a.c_str(), 16, 16, nullptr);
    FT_Face fa = r.face;
    FTC_FaceID ida = r.imType.face_id;
    r.setup(b.c_str(), 16, 16, nullptr);
    ASSERT_NE(fa, nullptr);
    EXPECT_EQ(r.face, fa);
    EXPECT_EQ(r.imType.face_id, ida);
    // The key does not hang on the caller's text: freeing it changes nothing.
    a.assign(200, 'x');
    b.clear();
    b.shrink_to_fit();
    FT_Glyph g = nullptr;
    EXPECT_EQ(r.getGlyph('A', &g), 0);
    EXPECT_NE(g, nullptr);
    // An identity rotation is the same face as none.
    FT_Matrix identity = MakeRotationMatrix(0);
    r.setup(kSans.c_str(), 16, 16, &identity);
    EXPECT_EQ(r.face, fa);
}

TEST(FtCache, ChangedPathTextDrawsTheNewFont)
{
    FTCachingRenderer r(1);
    std::string path = kSans;
    r.setup(path.c_str(), 16, 16, nullptr);
    ASSERT_NE(r.face, nullptr);
    EXPECT_STREQ(r.face->family_name, "FreeSans");
    FT_Glyph g = nullptr;
    r.getGlyph('M', &g);
    const std::string sansM = Shape(g);

    // Same storage, new content (both names have the same length).
    const char* before = path.c_str();
    // "FreeSans" and "FreeMono" have the same length, so the copy changes the text in place and
    // the pointer stays the same; only the content tells the cache that the font changed.
    std::memcpy(path.data(), kMono.data(), kMono.size());
    ASSERT_EQ(path.c_str(), before);
    r.setup(path.c_str(), 16, 16, nullptr);
    ASSERT_NE(r.face, nullptr);
    EXPECT_STREQ(r.face->family_name, "FreeMono");
    r.getGlyph('M', &g);
    EXPECT_NE(Shape(g), sansM);
}

TEST(FtCache, RotationIsPartOfTheGlyphKey)
{
    FTCachingRenderer r(1);
    FT_Matrix turn = MakeRotationMatrix(90);
    // A quarter turn in 16.16 fixed point: xx and yy zero, xy +1.0 (0x10000) and yx -1.0.
    EXPECT_EQ(turn.xx, 0);
    EXPECT_EQ(turn.yy, 0);
    EXPECT_EQ(turn.xy, 0x10000);
    EXPECT_EQ(turn.yx, -0x10000);

    r.setup(kSans.c_str(), 24, 24, nullptr);
    FT_Glyph g = nullptr;
    r.getGlyph('L', &g);
    ASSERT_NE(g, nullptr);
    const FT_Bitmap upright = reinterpret_cast<FT_BitmapGlyph>(g)->bitmap;
    const FT_Vector uprightAdvance = g->advance;

    r.setup(kSans.c_str(), 24, 24, &turn);
    r.getGlyph('L', &g);
    ASSERT_NE(g, nullptr);
    const FT_Bitmap turned = reinterpret_cast<FT_BitmapGlyph>(g)->bitmap;
    // The turned L's bitmap swaps width and rows, and its advance moves from x to -y, so rotated
    // and upright glyphs are cached apart.
    EXPECT_EQ(turned.width, upright.rows);
    EXPECT_EQ(turned.rows, upright.width);
    EXPECT_EQ(g->advance.x, 0);
    EXPECT_EQ(g->advance.y, -uprightAdvance.x);
}

TEST(FtCache, LookupFailuresLeaveNoFace)
{
    FTCachingRenderer r(0);
    r.setup("/nonexistent.ttf", 12, 12, nullptr);
    EXPECT_EQ(r.face, nullptr);
    // A non-null value that is not a glyph, so the test can see getGlyph set it to null. Without a
    // face the caching renderer still returns 0.
    FT_Glyph g = reinterpret_cast<FT_Glyph>(&r);  // must be reset
    EXPECT_EQ(r.getGlyph('A', &g), 0);
    EXPECT_EQ(g, nullptr);
    r.setup(nullptr, 12, 12, nullptr);
    EXPECT_EQ(r.face, nullptr);
}

TEST(FtPlainRenderer, OpensItsOwnFaceAndHandsGlyphsOver)
{
    FTRenderer r;
    r.setup("/nonexistent.ttf", 12, 12, nullptr);
    EXPECT_EQ(r.face, nullptr);
    FT_Glyph g = nullptr;
    // Unlike the caching renderer, the plain one returns -1 when it has no face.
    EXPECT_EQ(r.getGlyph('A', &g), -1);
    EXPECT_EQ(g, nullptr);

    r.setup(kMono.c_str(), 12, 12, nullptr);
    ASSERT_NE(r.face, nullptr);
    // The renderer opened this face itself and marks it to be destroyed by itself.
    EXPECT_TRUE(r.DestroyFace);
    ASSERT_EQ(r.getGlyph('A', &g), 0);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->format, FT_GLYPH_FORMAT_BITMAP);
    EXPECT_EQ(reinterpret_cast<FT_BitmapGlyph>(g)->bitmap.pixel_mode, FT_PIXEL_MODE_MONO);
    // Glyphs from the plain renderer belong to the caller, which frees them with FT_Done_Glyph.
    FT_Done_Glyph(g);
    // A second setup releases the first face.
    r.setup(kSans.c_str(), 12, 12, nullptr);
    EXPECT_STREQ(r.face->family_name, "FreeSans");
}

TEST(FtGlobalRenderer, BarcodeLineOnTheGlobalRenderer)
{
    // Starts from a fresh global renderer; the test expects GlobalRenderer to be set again before
    // it is used below.
    DeleteGlobalRenderer();
    PrinterBitmap b(120, 40);
    ASSERT_NE(GlobalRenderer, nullptr);
    TextRenderer t("/fonts/Default/FreeSans.ttf", GlobalRenderer);
    t.FullFontPath = kSans;
    t.FontSizeX = t.FontSizeY = 14;
    t.Text = u"5901234123457";
    t.Setup();
    const TextMetricsDim m = t.RenderTextLine_LeftToRight(nullptr, 0, 0, 0);
    // Drawn at -120, -40 in a 120 by 40 raster, the digits must sit flush against the right and
    // bottom edges.
    t.RenderTextLine_LeftToRight(&b, 0, -120, -40);
    const Box k = InkBox(b);
    EXPECT_EQ(k.x + k.w, 120);
    EXPECT_EQ(k.y + k.h, 40);
    EXPECT_GE(k.x, 120 - m.width);
    // Deleted again so later tests do not inherit this renderer's faces.
    DeleteGlobalRenderer();
}

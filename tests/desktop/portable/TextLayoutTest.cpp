/*
 * Checks the text-box, label and title layout helpers with a fake measurer, so every position can
 * be worked out by hand. LayOutTextBox turns text, box settings, a shift table and the measurer
 * into drawn lines with x, y and text. It also returns the final size when the box may grow.
 * PlaceLabel and PlaceTitle place a single line of text within a given area.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TextLayout.h"

namespace {

// Every unit 10 pixels wide, "W" 60, lines 12 high.
TextExtent Measure(std::u16string_view s)
{
    int cx = 0;
    for (char16_t u : s)
        cx += u == u'W' ? 60 : 10;
    return {cx, 12};
}

struct LayoutCase {
    const char* name;
    std::u16string text;
    TextBoxSettings settings;
    std::vector<TextLine> lines;
};

// A break before any text moves the first line down by the magnitude of fontHeight, 11, rather
// than by the 12-pixel line height.
TextBoxSettings Box(int w, int h, bool wrap = false, bool word = false)
{
    TextBoxSettings s;
    s.width = w;
    s.height = h;
    s.fontHeight = -11;
    s.wrapLines = wrap;
    s.wordBreak = word;
    return s;
}

}  // namespace

TEST(TextBoxLayout, BreaksWrapsAndStops)
{
    const ShiftTable noShift{};
    // CR LF and LF LF each count as one break, while CR CR and LF CR count as two, so "cd" lands
    // at 2 × 12 = 24. In width 50, five units of 10 fit. Word break goes back to the last blank
    // that fits and drops it: "ab cd efg" is 90 wide, so it breaks after "ab cd" (50 ≤ 75). A unit
    // wider than the box, like W at 60, stops the paint and keeps only the lines above it. With
    // height 20 the line at 12 still draws although it ends at 24, but the line at 24 does not.
    const LayoutCase cases[] = {
        {"CR LF is one break", u"ab\r\ncd", Box(200, 100), {{0, 0, u"ab"}, {0, 12, u"cd"}}},
        {"LF LF is one break", u"ab\n\ncd", Box(200, 100), {{0, 0, u"ab"}, {0, 12, u"cd"}}},
        {"CR CR is two breaks", u"ab\r\rcd", Box(200, 100), {{0, 0, u"ab"}, {0, 24, u"cd"}}},
        {"LF CR is two breaks", u"ab\n\rcd", Box(200, 100), {{0, 0, u"ab"}, {0, 24, u"cd"}}},
        {"leading break advances by the font height", u"\nab", Box(200, 100), {{0, 11, u"ab"}}},
        {"no wrap draws past the edge", u"abcdefgh", Box(50, 100), {{0, 0, u"abcdefgh"}}},
        {"wrap at the unit", u"abcdefgh", Box(50, 100, true), {{0, 0, u"abcde"}, {0, 12, u"fgh"}}},
        {"word break drops the blank", u"abc defgh", Box(60, 100, true, true),
         {{0, 0, u"abc"}, {0, 12, u"defgh"}}},
        {"word break at the last blank", u"ab cd efg", Box(75, 100, true, true),
         {{0, 0, u"ab cd"}, {0, 12, u"efg"}}},
        {"a leading blank is no break point", u" abcdefg", Box(50, 100, true, true),
         {{0, 0, u" abcd"}, {0, 12, u"efg"}}},
        {"an oversize unit ends the paint", u"ab\r\nW after", Box(50, 100, true), {{0, 0, u"ab"}}},
        {"an oversize unit after text wraps first", u"abW xy", Box(50, 100, true), {{0, 0, u"ab"}}},
        {"lines below the box are not drawn", u"a\nb\nc\nd", Box(50, 20), {{0, 0, u"a"}, {0, 12, u"b"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TextBoxLayout out = LayOutTextBox(c.text, c.settings, noShift, Measure);
        EXPECT_EQ(out.lines, c.lines);
    }
}

TEST(TextBoxLayout, ShiftEntriesAndGrowSwitches)
{
    ShiftTable shifts{};
    // Entry i holds i, so each line's x shows which entry it used: lines up to 49 use their own
    // entry, and later lines keep entry 49.
    for (int i = 0; i < kShiftEntries; ++i)
        shifts[i] = i;
    std::u16string text;
    for (int i = 0; i < 55; ++i)
        text += u"x\n";
    TextBoxSettings s = Box(100, 10000);
    const TextBoxLayout out = LayOutTextBox(text, s, shifts, Measure);
    ASSERT_EQ(out.lines.size(), 55u);
    EXPECT_EQ(out.lines[48].x, 48);
    EXPECT_EQ(out.lines[49].x, 49) << "entry 49 from line 49";
    EXPECT_EQ(out.lines[54].x, 49);

    // With both grow switches the 20 × 5 box takes the text's size. The widest line, "abcd", is 4
    // × 10 = 40 wide, and two lines are 2 × 12 = 24 high.
    TextBoxSettings grow = Box(20, 5);
    grow.alginWidth = true;
    grow.alginHeight = true;
    const TextBoxLayout g = LayOutTextBox(u"abcd\nxy", grow, ShiftTable{}, Measure);
    EXPECT_EQ(g.width, 40);
    EXPECT_EQ(g.height, 24);
    EXPECT_EQ(g.extentRight, 40);
    EXPECT_EQ(g.extentBottom, 24);
    EXPECT_EQ(g.lines.size(), 2u);
}

TEST(LabelPlacement, AlignsByTheTextExtent)
{
    struct Case {
        const char* name;
        TQULabelAlgin algin;
        int textWidth;
        bool xScaled;
        int x;
        int width;
    };
    // In a width of 100, left text starts at 1, centred text at (100 − 41) / 2 = 29 and right text
    // at 100 − 40 = 60. Text as wide as the area or wider starts at 1. y is (21 − 14) / 2 = 3 in
    // every case.
    const Case cases[] = {
        {"left", qulLeft, 40, false, 1, 100},
        {"centre", qulCenter, 41, false, 29, 100},
        {"right", qulRight, 40, false, 60, 100},
        {"too wide centred starts at 1", qulCenter, 140, false, 1, 100},
        {"too wide right starts at 1", qulRight, 100, false, 1, 100},
        {"scaled width", qulRight, 40, true, 2, 42},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LabelPlacement p = PlaceLabel(100, 21, {c.textWidth, 14}, c.algin, c.xScaled, false);
        EXPECT_EQ(p.x, c.x);
        EXPECT_EQ(p.width, c.width);
        EXPECT_EQ(p.y, 3);
    }
    EXPECT_EQ(PlaceLabel(100, 21, {10, 14}, qulLeft, false, true).height, 16);
}

TEST(TitlePlacement, FollowsTheBorderAndButtons)
{
    const TitleMetrics m{18, 18, 4, 4, 1, 1};
    struct Case {
        const char* name;
        TitleBorder border;
        bool sysMenu;
        bool minMax;
        TitleRect rect;
    };
    // The system menu moves the left edge from 3 to 23 and takes 21 off the width (297 to 276).
    // Minimise buttons take 34 more. The sizeable border moves the top-left corner one pixel
    // further in while keeping the same width.
    const Case cases[] = {
        {"single with system menu and minimise", TitleBorder::Single, true, true, {23, 3, 300 - 24 - 34, 21}},
        {"single with system menu", TitleBorder::Single, true, false, {23, 3, 276, 21}},
        {"dialog", TitleBorder::Dialog, true, false, {3, 3, 276, 21}},
        {"sizeable", TitleBorder::Other, true, true, {24, 4, 242, 22}},
        {"no system menu", TitleBorder::Single, false, false, {3, 3, 297, 21}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PlaceTitle(m, c.border, 300, c.sysMenu, c.minMax), c.rect);
    }
    // A 23-high text gets the same y, 5, as a 13-high one, so text taller than the 18 passed is
    // not moved upward.
    EXPECT_EQ(TitleTextY({0, 3, 0, 21}, 18, 13), 5);
    EXPECT_EQ(TitleTextY({0, 3, 0, 21}, 18, 23), 5);
}

/*
 * Checks the owner-drawn menu and track-bar helpers. They are pure functions that take a measuring
 * callback, so every expected size and position below can be worked out by hand from the fake
 * Measure. Each test walks a table of cases and tags each failure with the case name or inputs.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OwnerDrawLayout.h"

namespace {

// Every unit 7 pixels wide, "&" 3, lines 13 high.
TextExtent Measure(std::u16string_view s)
{
    int cx = 0;
    for (char16_t u : s)
        cx += u == u'&' ? 3 : 7;
    // The height is 13 whatever the text, so even an empty string measures {0, 13}.
    return {cx, 13};
}

}  // namespace

TEST(MenuLayout, ItemSizeAddsTheFixedMargins)
{
    // The expected width is the caption without its first "&", plus the shortcut, plus 44. For
    // example "&A&&b" keeps "A&&b" = 7 + 3 + 3 + 7 = 20, giving 64. The height is the larger of 13
    // and the image height, plus 4, and an image height of -1 means there are no images.
    const struct {
        const char* name;
        std::u16string caption, shortcut;
        int imageHeight;
        MenuItemSize size;
    } cases[] = {
        {"plain, no images", u"Close", u"", -1, {5 * 7 + 44, 13 + 4}},
        {"first & dropped only", u"&A&&b", u"", -1, {7 + 3 + 3 + 7 + 44, 17}},
        {"shortcut adds its width", u"Copy", u"Ctrl+C", -1, {4 * 7 + 6 * 7 + 44, 17}},
        {"small image keeps the text height", u"x", u"", 10, {7 + 44, 17}},
        {"tall image sets the height", u"x", u"", 16, {7 + 44, 20}},
    };
    for (const auto& c : cases) {
        const MenuItemSize s = MeasureMenuItem(c.caption, c.shortcut, c.imageHeight, Measure);
        EXPECT_EQ(s.width, c.size.width) << c.name;
        EXPECT_EQ(s.height, c.size.height) << c.name;
    }
}

TEST(MenuLayout, CaptionGlyphsUnderlineTheCharacterAfterAnAmpersand)
{
    using G = MenuGlyph;
    // The first glyph always sits at x 41 and each next one moves right by the width of the glyph
    // before it, so in "&&x" the x lands at 41 + 3 = 44. Only the unit right after the first "&"
    // is underlined.
    const struct {
        const char* name;
        std::u16string caption;
        std::vector<MenuGlyph> glyphs;
    } cases[] = {
        {"no accelerator", u"Ab", {G{u'A', 41, false}, G{u'b', 48, false}}},
        {"accelerator", u"&Ab", {G{u'A', 41, true}, G{u'b', 48, false}}},
        {"inner accelerator", u"a&b", {G{u'a', 41, false}, G{u'b', 48, true}}},
        {"doubled: underlined & then plain letter", u"&&x", {G{u'&', 41, true}, G{u'x', 44, false}}},
        {"empty", u"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MenuCaptionGlyphs(c.caption, Measure), c.glyphs) << c.name;
}

TEST(MenuLayout, VerticalPlacesAndCheckMark)
{
    EXPECT_EQ(MenuItemTextY(10, 31, 16, 13), 12);   // (21 - 16) / 2 + 10
    EXPECT_EQ(MenuItemTextY(10, 31, -1, 13), 14);   // no image list: the text height
    EXPECT_EQ(MenuItemTextY(0, 10, 16, 13), -3);    // rounds toward zero
    // (10 + 31) / 2 is 20 after integer truncation.
    EXPECT_EQ(MenuItemMiddle(10, 31), 20);
    EXPECT_EQ(MenuCheckMark(10, 31), (std::vector<MenuPoint>{{31, 22}, {33, 26}, {40, 13}}));
}

TEST(TrackBarCaption, TextInsertedAtItsPlace)
{
    // textPos is a 1-based place in the decimal text: 1 puts the text first and 2 after the first
    // digit, while 0 or anything past the end appends. Negative values count back from the end, so
    // -1 goes before the last digit and -7 clamps to the front.
    const struct {
        int position;
        const char* text;
        int textPos;
        const char* caption;
    } cases[] = {
        {25, " mm", 0, "25 mm"},  {25, " mm", 1, " mm25"},   {25, " mm", -1, "2 mm5"},
        {25, " mm", 2, "2 mm5"},  {25, " mm", 3, "25 mm"},   {25, " mm", 9, "25 mm"},
        {25, " mm", -7, " mm25"}, {-4, "%", 0, "-4%"},       {0, "", 0, "0"},
        {123, "x", -2, "1x23"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TrackBarCaption(c.position, c.text, c.textPos), c.caption) << c.position << " " << c.textPos;
}

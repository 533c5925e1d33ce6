#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "IFRenderer.h"
#include "font_test_support.h"
#include "raster_test_support.h"

using fonttest::Fixture;

namespace {

TEST(FontLoading, ReadsSettingsRangesAndGlyphs)
{
    IFRenderer r;
    const std::string path = Fixture("tiny_5.xml");
    ASSERT_EQ(r.GenerateFonts(path.c_str()), 0);
    ASSERT_EQ(r.IntFont.size(), 1u);
    const QFontStruct& f = r.IntFont[0];
    EXPECT_EQ(f.Name, path);
    EXPECT_EQ(f.FontSizeY, 5u);
    EXPECT_EQ(f.ByteFontSizeY, 1u);
    EXPECT_EQ(f.FontSizeX_VF, 3u);
    // Alternative character plus four glyphs in the first range and one in the second.
    EXPECT_EQ(f.GenTableAddress, 6u);
    ASSERT_EQ(f.GenTable.size(), 6u);
    EXPECT_EQ(f.GenTable[0].CharRow, (std::vector<unsigned char>{0x1F, 0x11, 0x1F}));
    EXPECT_EQ(f.GenTable[0].Len, 3);
    ASSERT_EQ(f.RangeTable.size(), 2u);
    EXPECT_EQ(f.RangeTable[0].FCC, 0x20u);
    EXPECT_EQ(f.RangeTable[0].LCC, 0x7Eu);
    // "0410" without the prefix is hexadecimal too.
    EXPECT_EQ(f.RangeTable[1].FCC, 0x410u);
    ASSERT_EQ(f.ConversionTable.size(), 2u);
    // 0x20, 0x21, then a gap up to 0x40 answered by the alternative, 0x41, 0x42.
    ASSERT_EQ(f.ConversionTable[0].size(), 0x42u - 0x20u + 1u);
    EXPECT_EQ(f.ConversionTable[0][0], 1u);
    EXPECT_EQ(f.ConversionTable[0][1], 2u);
    EXPECT_EQ(f.ConversionTable[0][2], 0u);
    EXPECT_EQ(f.ConversionTable[0][0x41 - 0x20], 3u);
    EXPECT_EQ(f.ConversionTable[1], (std::vector<unsigned int>{5u}));
}

// Each piece between commas is one byte: blanks and line breaks skipped, "0x"
// optional, the low 8 bits kept, an empty piece (also after a trailing comma)
// and a piece that is no number read as 0.
TEST(FontLoading, GlyphBytePieces)
{
    IFRenderer r;
    ASSERT_EQ(r.GenerateFonts(Fixture("pieces_5.xml").c_str()), 0);
    const std::vector<QGenTable>& g = r.IntFont[0].GenTable;
    ASSERT_EQ(g.size(), 5u);
    struct Case {
        const char* text;
        std::vector<unsigned char> bytes;
    };
    const std::vector<Case> cases = {
        {"0x1D,,0x11,", {0x1D, 0x00, 0x11, 0x00}},
        {" 1d ,\\n 0X1f", {0x1D, 0x1F}},
        {"0x1FF", {0xFF}},
        {"zz", {0x00}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].text);
        EXPECT_EQ(g[i + 1].CharRow, cases[i].bytes);
        EXPECT_EQ(g[i + 1].Len, cases[i].bytes.size());
    }
}

TEST(FontLoading, GlyphOf255BytesIsTheLongestAccepted)
{
    IFRenderer r;
    ASSERT_EQ(r.FindFont(Fixture("long_255.xml").c_str()), 0);
    EXPECT_EQ(r.IntFont[0].GenTable[1].Len, 255);
    int w = 0, h = 0;
    ASSERT_EQ(r.MeasureText(u"A", 0, 0, 1, 0, w, h), 0);
    EXPECT_EQ(w, 255);
    EXPECT_EQ(h, 5);
}

// Glyph lookup: the first range holding the code, its list entry, and the
// alternative character (0) for codes in gaps, past the last glyph of a range
// and outside every range.
TEST(FontLoading, GlyphLookup)
{
    struct Case {
        const char* file;
        unsigned int code;
        int glyph;
    };
    const std::vector<Case> cases = {
        // Range 0x20..0x7D holding only 0x20 and 0x22.
        {"gap_5.xml", 0x20, 1},
        {"gap_5.xml", 0x21, 0},
        {"gap_5.xml", 0x22, 2},
        {"gap_5.xml", 0x23, 0},
        {"gap_5.xml", 0x7D, 0},
        {"gap_5.xml", 0x7E, 0},
        {"gap_5.xml", 0x1F, 0},
        // Codes out of order: the second 0x41 takes the place of 0x42, and 0x44
        // (after a gap of two) answers to 0x45.
        {"order_5.xml", 0x41, 1},
        {"order_5.xml", 0x42, 2},
        {"order_5.xml", 0x43, 0},
        {"order_5.xml", 0x44, 0},
        {"order_5.xml", 0x45, 3},
        {"order_5.xml", 0x46, 0},
        // A glyph without text: its code answers with the next glyph read; when
        // no glyph follows, with the alternative character.
        {"empty_el_5.xml", 0x41, 1},
        {"empty_el_5.xml", 0x42, 1},
        {"empty_el_5.xml", 0x43, 0},
        // Two ranges; a code beyond 16 bits (a joined surrogate pair) is in none.
        {"tiny_5.xml", 0x41, 3},
        {"tiny_5.xml", 0x410, 5},
        {"tiny_5.xml", 0x411, 0},
        {"tiny_5.xml", 0x1F600, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " code " + std::to_string(c.code));
        IFRenderer r;
        ASSERT_EQ(r.FindFont(Fixture(c.file).c_str()), 0);
        EXPECT_EQ(r.FindGlyph(0, c.code), c.glyph);
    }
    IFRenderer none;
    EXPECT_EQ(none.FindGlyph(0, 0x41), -1);
}

TEST(FontLoading, EmptyGlyphTextsAddNoGlyph)
{
    IFRenderer r;
    ASSERT_EQ(r.GenerateFonts(Fixture("empty_el_5.xml").c_str()), 0);
    const QFontStruct& f = r.IntFont[0];
    EXPECT_EQ(f.GenTableAddress, 2u);
    EXPECT_EQ(f.GenTable.size(), 2u);
    EXPECT_EQ(f.ConversionTable[0], (std::vector<unsigned int>{1u, 1u, 2u}));
}

// Malformed files load as errors: nothing is added, a loaded font stays usable
// and the failed path names no font.
TEST(FontLoading, MalformedFilesAreRefused)
{
    struct Case {
        std::string file;
        const char* log;  // expected in the main log; empty: nothing logged
    };
    const char* parse = "FONT: ->XML_ReadFile: Could not parse XML file";
    const std::vector<Case> cases = {
        {Fixture("missing_font.xml"), ""},
        {Fixture(""), parse},  // the fixture folder itself
        {Fixture("bad_empty.xml"), parse},
        {Fixture("bad_not_xml.xml"), parse},
        {Fixture("bad_truncated.xml"), parse},
        {Fixture("bad_root.xml"), "no TVQ_Font root element"},
        {Fixture("bad_no_settings.xml"), "no FontSetings element"},
        {Fixture("bad_no_alternative.xml"), "no AlternativeChar element"},
        {Fixture("bad_no_fontparams.xml"), "a Font element has no FontParams"},
        {Fixture("bad_ybyte_zero.xml"), "YFontSize must lie in"},
        {Fixture("bad_ybyte_missing.xml"), "YFontSize must lie in"},
        {Fixture("bad_ybyte_huge.xml"), "YFontSize must lie in"},
        {Fixture("bad_yfont_zero.xml"), "YFontSize must lie in"},
        {Fixture("bad_yfont_negative.xml"), "YFontSize must lie in"},
        {Fixture("bad_yfont_above_bytes.xml"), "YFontSize must lie in"},
        {Fixture("bad_char_huge.xml"), "character code lies outside"},
        {Fixture("bad_char_overflow.xml"), "character code lies outside"},
        {Fixture("bad_char_negative.xml"), "character code lies outside"},
        {Fixture("bad_range_huge.xml"), "character code lies outside"},
        {Fixture("bad_glyph_256.xml"), "more than 255 bytes"},
        {Fixture("bad_alternative_256.xml"), "more than 255 bytes"},
        {Fixture("bad_too_many_codes.xml"), "too many character codes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        rastertest::LogCapture log;
        IFRenderer r;
        ASSERT_EQ(r.FindFont(Fixture("tiny_5.xml").c_str()), 0);

        EXPECT_EQ(r.GenerateFonts(c.file.c_str()), -1);
        EXPECT_EQ(r.FindFont(c.file.c_str()), -1);
        ASSERT_EQ(r.IntFont.size(), 1u);

        int w = 9, h = 9;
        EXPECT_EQ(r.MeasureText(u"A", -1, 0, 1, 1, w, h), -1);
        EXPECT_EQ(w, 0);
        EXPECT_EQ(h, 0);
        ASSERT_EQ(r.MeasureText(u"A", 0, 0, 1, 1, w, h), 0);
        EXPECT_EQ(w, 4);

        const std::string text = log.Text();
        if (*c.log) {
            EXPECT_NE(text.find(c.log), std::string::npos) << text;
        } else {
            EXPECT_EQ(text, "");
        }
    }
}

TEST(FindFont, LoadsEachPathOnce)
{
    tvqtest::TempDir dir;
    const std::string path = dir / "font.xml";
    std::filesystem::copy_file(Fixture("tiny_5.xml"), path);

    IFRenderer r;
    EXPECT_EQ(r.FindFont(path.c_str()), 0);
    // Another spelling of the same file is another font.
    const std::string other = dir.path() + "/./font.xml";
    EXPECT_EQ(r.FindFont(other.c_str()), 1);
    // The file is not read again: the font stays even when the file is gone.
    std::filesystem::remove(path);
    EXPECT_EQ(r.FindFont(path.c_str()), 0);
    EXPECT_EQ(r.FindFont(other.c_str()), 1);
    EXPECT_EQ(r.IntFont.size(), 2u);
    EXPECT_EQ(r.FindFont(nullptr), -1);
}

// A path that failed is tried again, and its failed index never comes to name
// a font loaded later.
TEST(FindFont, RetriesAFailedPath)
{
    tvqtest::TempDir dir;
    const std::string path = dir / "later.xml";
    IFRenderer r;
    const int failed = r.FindFont(path.c_str());
    EXPECT_EQ(failed, -1);
    EXPECT_EQ(r.FindFont(Fixture("gap_5.xml").c_str()), 0);

    int w = 0, h = 0;
    EXPECT_EQ(r.MeasureText(u"A", failed, 0, 1, 1, w, h), -1);

    std::filesystem::copy_file(Fixture("tiny_5.xml"), path);
    EXPECT_EQ(r.FindFont(path.c_str()), 1);
    EXPECT_EQ(r.IntFont.size(), 2u);
}

}  // namespace

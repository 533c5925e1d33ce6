/*
 * Checks that PNG_Bitmap and PNG_Bitmap_EM write PNG files that an outside decoder reads back as
 * expected. The areas covered are the palette index order behind raster values, a save palette
 * that changes entry 2 for one save only, spare rows left out of the file, failed saves that leave
 * no file behind, and cropped selection previews with their compact palette and transparency. Each
 * test writes into its own TempDir and inspects the result only through Decode, so the numbers
 * checked are what the decoder reports, not what the writer holds in memory.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PNG_Bitmap.h"
#include "png_test_support.h"
#include "raster_test_support.h"

using namespace rastertest;
using pngtest::Decode;
using pngtest::Decoded;
using tvqtest::TempDir;

namespace {

// The editor palette in index order, as the decoder prints it. Entries 0 and 2 are both white, so
// raster value 2 cannot be told from value 0 in an editor-palette file.
const std::vector<std::string> kEditorPalette = {
    "FFFFFF", "000000", "FFFFFF", "ACBFF1", "87BEBF", "87BE89", "7EE4E5", "7DE294", "ECB4B4",
    "D9B08B", "E0E18D", "B68BB8", "A799C8", "CACBCC", "969696", "DCDCDC", "F5F5FF"};

// The palette expected when the save flag is 1: the editor palette with only entry 2 changed.
std::vector<std::string> SavePalette()
{
    std::vector<std::string> p = kEditorPalette;
    // Index 2 is the only entry that differs. With green B1, it matches the 0xB1 checked after
    // AllocatePaletteToSavePng below.
    p[2] = "0FB189";
    return p;
}

}  // namespace

// The colour constants must equal their palette positions so that a raster byte can be used
// directly as a gd palette index.
TEST(PngOutput, PaletteIndexesAreRasterValues)
{
    gdImagePtr im = gdImageCreate(1, 1);
    AllocateBasicPalette(im);
    EXPECT_EQ(gdImageColorsTotal(im), 17);
    // Listed in allocation order, so entry i of this vector must equal i.
    const std::vector<int> indexes = {white, black, white2, blue, teal, green, aqua, lime, red,
                                      orange, yellow, purple, fuchsia, gray, gray1, gray2, clHighlight};
    for (int i = 0; i < 17; ++i)
        EXPECT_EQ(indexes[i], i);
    // The palettes are swapped by releasing one and allocating the other on the same image. The
    // total stays 17 and only entry 2 changes: green 0xB1 under the save palette, back to 0xFF
    // under the basic one.
    DeallocateBasicPallete(im);
    AllocatePaletteToSavePng(im);
    EXPECT_EQ(gdImageColorsTotal(im), 17);
    EXPECT_EQ(gdImageGreen(im, 2), 0xB1);
    DeallocateToSavePngPallete(im);
    AllocateBasicPalette(im);
    EXPECT_EQ(gdImageGreen(im, 2), 0xFF);
    gdImageDestroy(im);

    // The additional palette is a separate three-entry set whose constants are checked as indexes
    // 0, 1 and 2.
    gdImagePtr t = gdImageCreate(1, 1);
    AllocateAdditionalPalette(t);
    EXPECT_EQ(A_transparent, 0);
    EXPECT_EQ(A_black, 1);
    EXPECT_EQ(A_transparent2, 2);
    gdImageDestroy(t);
}

TEST(PngOutput, SavePaletteAppliesToOneSaveOnly)
{
    TempDir dir;
    // Row 0 holds 0, 1, 2, 12; row 1 holds 13, 16, 200 (no palette entry) and 3.
    PNG_Bitmap b(4, 2);
    const unsigned char values[2][4] = {{0, 1, 2, 12}, {13, 16, 200, 3}};
    // The image member is indexed column first, as image[x][y], so the row-major values table is
    // transposed while it is copied.
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 2; ++y)
            b.image[x][y] = values[y][x];

    struct Case {
        char palette;
        std::vector<std::string> entries;
        std::string third;  // colour of raster value 2
    };
    // Flag 1 selects the save palette, and any other value gives the editor palette. The third
    // case shows that the save palette does not stick to the bitmap after a flag-1 save.
    const Case cases[] = {
        {0, kEditorPalette, "FFFFFFFF"},
        {1, SavePalette(), "0FB189FF"},
        {0, kEditorPalette, "FFFFFFFF"},  // the next save shows the editor palette again
        {5, kEditorPalette, "FFFFFFFF"},  // any other flag is the editor palette
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "save " << n << " flag " << int(c.palette));
        // A new file name for each case keeps one save's output from being read for another.
        const std::string file = dir / ("p" + std::to_string(n++) + ".png");
        ASSERT_EQ(b.SaveToImage(file.c_str(), c.palette), 0);
        const Decoded d = Decode(file, dir);
        EXPECT_EQ(d.width, 4);
        EXPECT_EQ(d.height, 2);
        EXPECT_EQ(d.mode, "P");
        // All 17 palette entries are written even though the raster uses only 8 values, and no
        // tRNS chunk appears.
        EXPECT_EQ(d.palette, c.entries);
        EXPECT_TRUE(d.trns.empty());
        ASSERT_EQ(d.pixels.size(), 8u);
        EXPECT_EQ(d.Pixel(0, 0), "FFFFFFFF");
        EXPECT_EQ(d.Pixel(1, 0), "000000FF");
        // Only raster value 2 changes colour between the flags. Value 12 decodes as A799C8 and 13
        // as CACBCC in every case.
        EXPECT_EQ(d.Pixel(2, 0), c.third);
        EXPECT_EQ(d.Pixel(3, 0), "A799C8FF");
        EXPECT_EQ(d.Pixel(0, 1), "CACBCCFF");
        EXPECT_EQ(d.Pixel(1, 1), "F5F5FFFF");
        EXPECT_EQ(d.Pixel(2, 1), "000000FF");  // a value beyond the palette is a dot
        EXPECT_EQ(d.Pixel(3, 1), "ACBFF1FF");
    }
}

TEST(PngOutput, SpareRowsAreNotWritten)
{
    TempDir dir;
    // This allocator receives a positive op to allocate size bytes and any other op to free p,
    // letting the test supply the bitmap's storage.
    PNG_Bitmap b(3, 5, [](int op, int size, void* p) -> void* {
        if (op > 0)
            return new unsigned char[static_cast<size_t>(size)];
        delete[] static_cast<unsigned char*>(p);
        return nullptr;
    });
    // A height of 5 is stored as 8 real rows. Only the first 5 rows belong in the file, so the dot
    // placed in spare row 6 must not appear.
    ASSERT_EQ(b.height_real, 8);
    b.image[1][4] = 1;
    b.image[1][6] = 1;  // spare row
    const std::string file = dir / "spare.png";
    ASSERT_EQ(b.SaveToImage(file.c_str(), 0), 0);
    const Decoded d = Decode(file, dir);
    EXPECT_EQ(d.width, 3);
    EXPECT_EQ(d.height, 5);
    // Exactly one black pixel, the one at (1, 4), shows that nothing from row 6 leaked into the
    // written rows.
    int black = 0;
    for (const std::string& p : d.pixels)
        black += p == "000000FF";
    EXPECT_EQ(black, 1);
    EXPECT_EQ(d.Pixel(1, 4), "000000FF");
}

TEST(PngOutput, FailuresWriteNothing)
{
    TempDir dir;
    // A zero-width bitmap is refused with -1 under both palette flags, and no file is created.
    PNG_Bitmap empty(0, 7);
    const std::string none = dir / "none.png";
    EXPECT_EQ(empty.SaveToImage(none.c_str(), 0), -1);
    EXPECT_EQ(empty.SaveToImage(none.c_str(), 1), -1);
    EXPECT_FALSE(std::filesystem::exists(none));

    PNG_Bitmap b(2, 2);
    // Saving into directories that do not exist fails with -1, and neither the file nor its
    // folders appear.
    const std::string missingFolder = dir / "no/such/folder/x.png";
    EXPECT_EQ(b.SaveToImage(missingFolder.c_str(), 0), -1);
    EXPECT_FALSE(std::filesystem::exists(missingFolder));

    // A failed save leaves the editor palette in place for the next one.
    EXPECT_EQ(b.SaveToImage(missingFolder.c_str(), 1), -1);
    b.image[0][0] = 2;
    const std::string ok = dir / "ok.png";
    // Raster value 2 reads back as white, not 0FB189, so the failed flag-1 save above left the
    // editor palette in place.
    ASSERT_EQ(b.SaveToImage(ok.c_str(), 0), 0);
    EXPECT_EQ(Decode(ok, dir).Pixel(0, 0), "FFFFFFFF");

    // A new save replaces the old file whole; no temporary file stays behind.
    b.image[1][1] = 1;
    ASSERT_EQ(b.SaveToImage(ok.c_str(), 0), 0);
    EXPECT_EQ(Decode(ok, dir).Pixel(1, 1), "000000FF");
    // Files ending in .txt are skipped because Decode leaves its decoded.txt in the same
    // directory. Counting 1 means only ok.png remains after the overwrite.
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        files += e.path().extension() != ".txt";
    EXPECT_EQ(files, 1);
}

TEST(PngOutput, SelectionPreviewRectangles)
{
    TempDir dir;
    // Two object rasters combined on the canvas in mode 1 with the colours 0 and 1.
    PNG_Bitmap_EM canvas(6, 4);
    ASSERT_NE(canvas.Big, nullptr);
    // a covers (0,0) to (1,1). b, placed at (1,1), covers (1,1) to (3,1). Their union is 2 dots in
    // row 0 and 4 in row 1, giving the 6 counted below, with the shared dot (1,1) counted once.
    PrinterBitmap a(2, 2), b(3, 1);
    SetAll(a, 1);
    SetAll(b, 1);
    EXPECT_EQ(canvas.PNG_CopyImage(&a, 0, 0, 0, 1, 1), 0);
    EXPECT_EQ(canvas.PNG_CopyImage(&b, 1, 1, 0, 1, 1), 0);  // overlaps a: both stay
    EXPECT_EQ(canvas.PixelCounter(1), 6u);
    // A raster of size 0x0 has no storage, and copying it is refused with -1.
    PrinterBitmap noStorage(0, 0);
    EXPECT_EQ(canvas.PNG_CopyImage(&noStorage, 0, 0, 0, 1, 1), -1);

    // Uncovered pixels decode as white with alpha 0, and dots as opaque black.
    const std::string T = "FFFFFF00", D = "000000FF";
    struct Case {
        const char* name;
        int x, y, w, h;
        std::vector<std::string> rows;  // one char per pixel: '#' dot, '.' transparent
    };
    // Parts of the requested rectangle outside the canvas come out transparent. With x and y at
    // -1, every canvas dot appears one column right and one row down.
    const Case cases[] = {
        {"inside", 0, 0, 4, 2, {"##..", "####"}},
        {"larger than the raster", 4, 2, 4, 3, {"....", "....", "...."}},
        {"reaching past the edges", -1, -1, 8, 6,
         {"........", ".##.....", ".####...", "........", "........", "........"}},
        {"a single dot", 3, 1, 1, 1, {"#"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir / "sel.png";
        // The same file name is reused, so each case overwrites the previous preview.
        ASSERT_EQ(canvas.PNG_SaveBigImage(file.c_str(), c.x, c.y, c.w, c.h), 0);
        const Decoded d = Decode(file, dir);
        EXPECT_EQ(d.width, c.w);
        EXPECT_EQ(d.height, c.h);
        bool anyDot = false;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                const bool dot = c.rows[y][x] == '#';
                anyDot |= dot;
                EXPECT_EQ(d.Pixel(x, y), dot ? D : T) << x << "," << y;
            }
        // The compact palette: the colours met, the transparent white first.
        if (anyDot && c.rows.size() * c.rows[0].size() > 1) {
            // A preview with dots and more than one pixel gets white at index 0, marked
            // transparent, followed by black. A 1x1 dot gets black alone with no transparency
            // table.
            EXPECT_EQ(d.palette, (std::vector<std::string>{"FFFFFF", "000000"}));
            EXPECT_EQ(d.trns, std::vector<int>{0});
        } else if (!anyDot) {
            EXPECT_EQ(d.palette, std::vector<std::string>{"FFFFFF"});
            EXPECT_EQ(d.trns, std::vector<int>{0});
        } else {
            EXPECT_EQ(d.palette, std::vector<std::string>{"000000"});
            EXPECT_TRUE(d.trns.empty());
        }
    }
}

TEST(PngOutput, SelectionPreviewOfNothingHasOneTransparentColour)
{
    TempDir dir;
    // A canvas with nothing copied onto it.
    PNG_Bitmap_EM canvas(5, 5);
    const std::string file = dir / "empty.png";
    ASSERT_EQ(canvas.PNG_SaveBigImage(file.c_str(), 0, 0, 5, 5), 0);
    const Decoded d = Decode(file, dir);
    // A preview of an empty area still gets a palette, holding only white, and that white is fully
    // transparent.
    EXPECT_EQ(d.palette, std::vector<std::string>{"FFFFFF"});
    EXPECT_EQ(d.trns, std::vector<int>{0});
    for (const std::string& p : d.pixels)
        EXPECT_EQ(p, "FFFFFF00");
}

TEST(PngOutput, SelectionPreviewRefusals)
{
    TempDir dir;
    PNG_Bitmap_EM canvas(4, 4);
    const std::string file = dir / "refused.png";
    // Any zero or negative width or height is refused with -1, and no file is written.
    const std::vector<std::pair<int, int>> sizes = {{0, 3}, {3, 0}, {-2, 3}, {3, -1}, {0, 0}};
    for (auto [w, h] : sizes) {
        SCOPED_TRACE(::testing::Message() << w << " x " << h);
        EXPECT_EQ(canvas.PNG_SaveBigImage(file.c_str(), 0, 0, w, h), -1);
        EXPECT_FALSE(std::filesystem::exists(file));
    }
    // A zero-width canvas and a 70000x70000 one both end up with no Big raster, and saving from
    // either fails with -1.
    PNG_Bitmap_EM noCanvas(0, 4), tooLarge(70000, 70000);
    for (PNG_Bitmap_EM* c : {&noCanvas, &tooLarge}) {
        EXPECT_EQ(c->Big, nullptr);
        EXPECT_EQ(c->PNG_SaveBigImage(file.c_str(), 0, 0, 2, 2), -1);
    }
    EXPECT_FALSE(std::filesystem::exists(file));
    const std::string missing = dir / "missing/sel.png";
    EXPECT_EQ(canvas.PNG_SaveBigImage(missing.c_str(), 0, 0, 2, 2), -1);
    EXPECT_FALSE(std::filesystem::exists(missing));
    // The missing folder is not created on the way to the failure.
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

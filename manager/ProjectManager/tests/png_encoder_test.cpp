// The palette PNG encoder against gd's own writer: Pillow must read the same picture
// from both files, and pngcheck must find ours clean.
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PNG_Bitmap.h"
#include "PalettePng.h"
#include "Process.h"
#include "TempDir.h"

using tvqtest::TempDir;

namespace {

void WriteBytes(const std::string& path, const std::string& bytes)
{
    // A temporary ofstream opened in binary mode writes the bytes unaltered and flushes them when
    // it is destroyed at the end of the statement.
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string GdPng(gdImagePtr im)
{
    int size = 0;
    // gd's own writer at compression level 1, the level also passed to EncodePalettePng. The
    // buffer comes from gd and must be released with gdFree once it is copied.
    void* data = gdImagePngPtrEx(im, &size, 1);
    std::string png(static_cast<const char*>(data), static_cast<size_t>(size));
    gdFree(data);
    return png;
}

std::string RunText(const std::vector<std::string>& argv, const TempDir& dir, int* status)
{
    const std::string out = dir / "out.txt";
    // Standard output and standard error go to the same file, which is read back whole; the exit
    // status comes back through status.
    EXPECT_EQ(QExecArgv(argv, 120, status, out.c_str(), out.c_str()), 0);
    std::ifstream in(out);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using Palette = std::function<void(gdImagePtr)>;
using Fill = std::function<unsigned char(int x, int y, std::mt19937&)>;

}  // namespace

TEST(PalettePng, ReadsAsGdsOwnFile)
{
    // The program's three palette allocators, plus hand-built palettes: entries with mixed alpha,
    // and the editor palette with holes left by releasing entries 3 and 9.
    const std::vector<std::pair<std::string, Palette>> palettes = {
        {"editor", AllocateBasicPalette},
        {"save", AllocatePaletteToSavePng},
        {"transparent canvas", AllocateAdditionalPalette},
        {"two colours",
         [](gdImagePtr im) {
             gdImageColorAllocate(im, 255, 255, 255);
             gdImageColorAllocate(im, 0, 0, 0);
         }},
        {"half transparent among opaque",
         [](gdImagePtr im) {
             gdImageColorAllocate(im, 1, 2, 3);
             gdImageColorAllocateAlpha(im, 4, 5, 6, 64);
             gdImageColorAllocate(im, 7, 8, 9);
             gdImageColorAllocateAlpha(im, 10, 11, 12, 127);
             gdImageColorAllocate(im, 13, 14, 15);
         }},
        {"editor with entries released",
         [](gdImagePtr im) {
             AllocateBasicPalette(im);
             gdImageColorDeallocate(im, 3);
             gdImageColorDeallocate(im, 9);
         }},
    };
    struct Raster {
        std::string name;
        int w, h;
        Fill fill;
    };
    const std::vector<Raster> rasters = {
        {"empty", 40, 30, [](int, int, std::mt19937&) { return 0; }},
        {"full", 40, 30, [](int, int, std::mt19937&) { return 1; }},
        {"1xN", 1, 77, [](int, int y, std::mt19937&) { return y % 3; }},
        {"Nx1", 77, 1, [](int x, int, std::mt19937&) { return x % 5; }},
        {"odd width stripes", 13, 9, [](int x, int y, std::mt19937&) { return (x + y) % 2; }},
        {"2000x1024 random", 2000, 1024, [](int, int, std::mt19937& r) { return r() & 0xFF; }},
        // Bands of equal rows (filtered "up") between changing ones, as a label's
        // blank rows and bars; the first row and the last one repeat their neighbours.
        {"label rows", 203, 61,
         [](int x, int y, std::mt19937&) {
             if (y < 2 || y > 58 || (y >= 20 && y < 40))
                 return (x / 3) % 2;  // bars
             if (y >= 10 && y < 20)
                 return 0;  // blank
             return (x * 7 + y * 13) % 11 == 0 ? 1 : 0;  // text-like, every row its own
         }},
    };
    TempDir dir;
    for (const auto& [paletteName, allocate] : palettes) {
        for (const Raster& raster : rasters) {
            SCOPED_TRACE(paletteName + ", " + raster.name);
            gdImagePtr im = gdImageCreate(raster.w, raster.h);
            allocate(im);
            const int total = gdImageColorsTotal(im);
            std::vector<int> inUse;
            // gd marks free palette slots in open[]; only allocated indices are collected, so
            // released entries never reach the pixels.
            for (int i = 0; i < total; ++i)
                if (!im->open[i])
                    inUse.push_back(i);
            // The fixed seed gives the same random raster on every run, so a failure can be
            // repeated.
            std::mt19937 random(7);
            for (int y = 0; y < raster.h; ++y)
                for (int x = 0; x < raster.w; ++x)
                    im->pixels[y][x] =
                        static_cast<unsigned char>(inUse[raster.fill(x, y, random) % inUse.size()]);
            const std::string ours = EncodePalettePng(im, 1);
            ASSERT_FALSE(ours.empty());
            WriteBytes(dir / "gd.png", GdPng(im));
            WriteBytes(dir / "ours.png", ours);
            gdImageDestroy(im);

            int status = -1;
            // The script prints "same" when Pillow decodes both files to the same picture; any
            // other output fails the case.
            EXPECT_EQ(RunText({"/usr/bin/python3", std::string(TVQ_TEST_DIR) + "/png_compare.py",
                               dir / "gd.png", dir / "ours.png"},
                              dir, &status),
                      "same\n");
            EXPECT_EQ(status, 0);
            const std::string check = RunText({"/usr/bin/pngcheck", dir / "ours.png"}, dir, &status);
            EXPECT_EQ(status, 0) << check;
            // zlib level 1 marks itself in the stream header as the fastest level.
            const size_t idat = ours.find("IDAT");
            ASSERT_NE(idat, std::string::npos);
            // The zlib stream starts right after the four type bytes, and the top two bits of its
            // second byte are FLEVEL, where 0 means the fastest level.
            EXPECT_EQ(static_cast<unsigned char>(ours[idat + 5]) >> 6, 0);
        }
    }
}

TEST(PalettePng, RefusesWhatItCannotEncode)
{
    // A truecolour image has no palette, and an image with no allocated colour has nothing to
    // index; both give an empty string instead of a file.
    gdImagePtr truecolour = gdImageCreateTrueColor(4, 4);
    EXPECT_EQ(EncodePalettePng(truecolour, 1), "");
    gdImageDestroy(truecolour);
    gdImagePtr none = gdImageCreate(4, 4);  // no colour allocated
    EXPECT_EQ(EncodePalettePng(none, 1), "");
    gdImageDestroy(none);
}

// The preview path whole: a raster saved by PNG_Bitmap reads, in Pillow, as gd's own
// writer's file of the same picture (pixels, palette, transparency), and pngcheck
// finds it clean. The sizes are no multiples of the copy's 8 x 8 tiles; values
// beyond the palette are dots.
TEST(PalettePng, PreviewReadsAsGdsOwnFile)
{
    TempDir dir;
    std::mt19937 random(11);
    for (auto [w, h] : {std::pair{2000, 1024}, std::pair{203, 61}, std::pair{7, 9}}) {
        for (char palette : {0, 1}) {
            SCOPED_TRACE(::testing::Message() << w << " x " << h << " palette " << int(palette));
            // PNG_Bitmap stores columns, image[x][y], while gd stores rows, pixels[y][x]; the copy
            // below swaps the indices.
            PNG_Bitmap bmp(w, h);
            for (int x = 0; x < w; ++x)
                for (int y = 0; y < h; ++y) {
                    const unsigned r = random();
                    // Mostly background with dots and bars; a few palette and
                    // out-of-palette values.
                    bmp.image[x][y] = static_cast<unsigned char>(
                        r % 97 == 0 ? r % 256 : (y > h / 2 && x % 5 < 2) || r % 9 == 0 ? 1 : 0);
                }
            const std::string ours = dir / "preview.png";
            // Palette 1 is compared against AllocatePaletteToSavePng and 0 against
            // AllocateBasicPalette, matching how the reference image is built below.
            ASSERT_EQ(bmp.SaveToImage(ours.c_str(), palette), 0);

            gdImagePtr im = gdImageCreate(w, h);
            palette == 1 ? AllocatePaletteToSavePng(im) : AllocateBasicPalette(im);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    im->pixels[y][x] = bmp.image[x][y] < BasicPaletteSize ? bmp.image[x][y] : 1;
            WriteBytes(dir / "gd.png", GdPng(im));
            gdImageDestroy(im);

            int status = -1;
            EXPECT_EQ(RunText({"/usr/bin/python3", std::string(TVQ_TEST_DIR) + "/png_compare.py",
                               dir / "gd.png", ours},
                              dir, &status),
                      "same\n");
            EXPECT_EQ(status, 0);
            const std::string check = RunText({"/usr/bin/pngcheck", ours}, dir, &status);
            EXPECT_EQ(status, 0) << check;
        }
    }
}

// Canvas merges, done in 8 x 8 tiles, against a dot-by-dot reference: sizes around
// the tile size, canvases reaching past every edge of the raster, all three modes.
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "PictureCanvas.h"
#include "PrinterBitmap.h"

namespace {

// Writes a value from 0 to 3 into every dot of each column, over height_real rows rather than
// height, drawing from the caller's generator so that each box and mode gets a different raster.
void Fill(PrinterBitmap& bmp, std::mt19937& random)
{
    for (int x = 0; x < bmp.width; ++x)
        for (int y = 0; y < bmp.height_real; ++y)
            bmp.image[x][y] = static_cast<unsigned char>(random() % 4);
}

}  // namespace

TEST(RasterTiles, MergeMatchesDotByDot)
{
    // A fixed seed gives the same canvases and rasters on every run, so a failing box and mode
    // repeats exactly.
    std::mt19937 random(5);
    // Neither 29 nor 21 is a multiple of 8, so the tiles along the right and bottom edges are
    // partial.
    const int rasterW = 29, rasterH = 21;
    struct Box {
        int x, y, w, h;
    };
    // The boxes cover the whole raster, one tile, an inner box, boxes hanging over each edge, a
    // single dot, a box meeting only the corner dot 28,20, and boxes lying wholly outside (x from
    // -9 to -2, x 30, y 22) that must change nothing.
    const Box boxes[] = {{0, 0, 29, 21}, {0, 0, 8, 8}, {3, 5, 17, 9}, {-5, -3, 20, 15}, {20, 12, 16, 16},
                         {-9, 4, 8, 30}, {1, 1, 1, 1}, {28, 20, 9, 9}, {30, 0, 5, 5}, {0, 22, 5, 5}};
    for (const Box& b : boxes) {
        for (EMerge mode : {EMerge::Copy, EMerge::Or, EMerge::Xor}) {
            SCOPED_TRACE(::testing::Message() << b.x << "," << b.y << " " << b.w << "x" << b.h << " mode "
                                              << static_cast<int>(mode));
            // The reference reads only canvas rows 0 to h-1 and columns 0 to w-1, so the extra
            // column and row must never reach the raster.
            GdImage canvas = NewCanvas(b.w + 2, b.h + 1);  // larger than the box: the box counts
            ASSERT_TRUE(canvas);
            for (int y = 0; y < gdImageSY(canvas.get()); ++y)
                for (int x = 0; x < gdImageSX(canvas.get()); ++x)
                    canvas->pixels[y][x] = static_cast<unsigned char>(random() % 5);
            PrinterBitmap raster(rasterW, rasterH);
            Fill(raster, random);
            std::vector<std::vector<unsigned char>> expected(rasterW);
            for (int x = 0; x < rasterW; ++x)
                expected[x].assign(raster.image[x], raster.image[x] + raster.height_real);
            for (int r = 0; r < b.h; ++r)
                for (int c = 0; c < b.w; ++c) {
                    const int x = b.x + c, y = b.y + r;
                    // Canvas dot c,r lands at b.x+c, b.y+r; for the box at -5,-3 its first 5
                    // columns and 3 rows fall off the raster and are skipped.
                    if (x < 0 || y < 0 || x >= rasterW || y >= rasterH)
                        continue;
                    const unsigned char v = canvas->pixels[r][c];
                    unsigned char& dot = expected[x][y];
                    // Copy replaces the dot, Or sets its bits, Xor flips them: dot 2 with value 3
                    // gives 3, 3 and 1.
                    dot = mode == EMerge::Copy ? v : mode == EMerge::Or ? dot | v : dot ^ v;
                }
            MergeCanvas(&raster, canvas.get(), b.x, b.y, b.w, b.h, mode);
            // All height_real rows are compared, so rows below height must come through the merge
            // unchanged.
            for (int x = 0; x < rasterW; ++x)
                for (int y = 0; y < raster.height_real; ++y)
                    ASSERT_EQ(raster.image[x][y], expected[x][y]) << "at " << x << "," << y;
        }
    }
}

/*
 * Tests of PrinterBitmap: how it is built with or without an allocator callback, how its columns
 * are laid out, how fills, copies and glyph blits are clipped, how turned and coloured copies
 * work, how dots are counted, and what happens when an allocation fails. TestAllocator is a plain
 * function pointer, so it writes every call into the shared gAlloc. SetUp resets gAlloc before
 * each test, and the looping tests reset it again for each case, so a check on gAlloc.calls sees
 * only the raster built in that case.
 */
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "FTRenderer.h"
#include "MessageCodes.h"
#include "PrinterBitmap.h"
#include "raster_test_support.h"

using namespace rastertest;

namespace {

// Allocator callback that hands out heap blocks and records every call.
struct AllocatorLog {
    // One record per allocator call: a positive operation asks for size bytes, any other operation
    // releases pointer together with the size it was given.
    struct Call {
        int operation;
        int size;
        void* pointer;
    };
    // Calls in the order they came; refuse makes every allocation request return null.
    std::vector<Call> calls;
    bool refuse = false;
};
AllocatorLog gAlloc;

// Has the callback shape PrinterBitmap takes. Returning null, when refusing or when the size is
// zero or less, plays a failed external allocation.
void* TestAllocator(int operation, int size, void* pointer)
{
    gAlloc.calls.push_back({operation, size, pointer});
    if (operation > 0) {
        if (gAlloc.refuse || size <= 0)
            return nullptr;
        // Garbage, so that the constructor's clearing shows.
        void* p = std::malloc(static_cast<size_t>(size));
        std::memset(p, 0xAB, static_cast<size_t>(size));
        return p;
    }
    std::free(pointer);
    return nullptr;  // not looked at
}

class RasterTest : public ::testing::Test {
protected:
    // Gives every test an empty call log that does not refuse.
    void SetUp() override { gAlloc = AllocatorLog{}; }
};

}  // namespace

// A side of zero or less leaves width, height and height_real at 0 and no image. Every drawing
// call then returns -1 and counting returns 0, whether the empty raster is the target or the
// source.
TEST_F(RasterTest, SizeBelowOneHasNoStorageAndEveryOperationFails)
{
    DeleteGlobalRenderer();
    const std::vector<std::pair<int, int>> sizes = {{5, 0}, {0, 5}, {-1, 3}, {3, -7}, {0, 0}};
    PrinterBitmap source(2, 2);
    // source has already made the shared renderer, so deleting it here lets the final check show
    // that rasters without storage do not make one.
    DeleteGlobalRenderer();
    for (auto [w, h] : sizes) {
        SCOPED_TRACE(::testing::Message() << w << " x " << h);
        PrinterBitmap b(w, h, TestAllocator);
        EXPECT_EQ(b.image, nullptr);
        EXPECT_EQ(b.width, 0);
        EXPECT_EQ(b.height, 0);
        EXPECT_EQ(b.height_real, 0);
        EXPECT_EQ(b.Clear(), -1);
        EXPECT_EQ(b.FillRect(0, 0, 10, 10), -1);
        EXPECT_EQ(b.ClearRect(0, 0, 10, 10), -1);
        EXPECT_EQ(b.CopyBitmap(&source, 0), -1);
        EXPECT_EQ(b.CopyBitmap(&source, 0, 0, 0, 1, 0), -1);
        EXPECT_EQ(b.PixelCounter(0), 0u);
        unsigned char glyph[4] = {1, 1, 1, 1};
        FT_Bitmap g{};
        g.width = 2;
        g.rows = 2;
        g.buffer = glyph;
        EXPECT_EQ(b.blitFTBitmap(g, 0, 0), -1);
        // Nothing without storage may serve as a copy source either.
        EXPECT_EQ(source.CopyBitmap(&b, 90), -1);
        EXPECT_EQ(source.CopyBitmap(&b, 0, 0, 0, 1, 0), -1);
    }
    // No size below one reaches the callback.
    EXPECT_TRUE(gAlloc.calls.empty());
    EXPECT_EQ(GlobalRenderer, nullptr);
}

// Without a callback the column length is the height itself: 13 stays 13. The 7 columns lie back
// to back in one zeroed block.
TEST_F(RasterTest, HeapRasterIsZeroedWithContiguousColumns)
{
    PrinterBitmap b(7, 13);
    ASSERT_NE(b.image, nullptr);
    EXPECT_EQ(b.height_real, 13);
    for (int x = 0; x < 7; ++x)
        EXPECT_EQ(b.image[x], b.image[0] + x * 13);
    EXPECT_EQ(b.PixelCounter(0), 7u * 13u);
}

// With a callback the column length is rounded up to the next power of two, for example height 100
// gives 128 and a block of 3 * 128 = 384 bytes. The destructor releases the block with the same
// size and pointer that were allocated.
TEST_F(RasterTest, AllocatorColumnLengths)
{
    // height -> stored column length
    const std::vector<std::pair<int, int>> cases = {
        {1, 1}, {3, 4}, {100, 128}, {128, 128}, {129, 256}, {4095, 4096}, {4096, 4096}};
    for (auto [h, real] : cases) {
        SCOPED_TRACE(h);
        gAlloc = AllocatorLog{};
        void* block = nullptr;
        {
            PrinterBitmap b(3, h, TestAllocator);
            ASSERT_NE(b.image, nullptr);
            EXPECT_EQ(b.height_real, real);
            EXPECT_EQ(b.height, h);
            ASSERT_EQ(gAlloc.calls.size(), 1u);
            EXPECT_EQ(gAlloc.calls[0].operation, 1);
            EXPECT_EQ(gAlloc.calls[0].size, 3 * real);
            EXPECT_EQ(gAlloc.calls[0].pointer, nullptr);
            block = b.image[0];
            EXPECT_EQ(b.image[2], b.image[0] + 2 * real);
            // The whole block, spare rows included, starts at 0.
            EXPECT_EQ(b.PixelCounter(0), static_cast<unsigned>(3 * real));
        }
        // Leaving the scope destroyed b, so its release is the second call.
        ASSERT_EQ(gAlloc.calls.size(), 2u);
        EXPECT_EQ(gAlloc.calls[1].operation, 0);
        EXPECT_EQ(gAlloc.calls[1].size, 3 * real);
        EXPECT_EQ(gAlloc.calls[1].pointer, block);
    }
}

// Height 100 gives columns of 128, so rows 100..127 are spare. The fill (1000 tall), the 20 x 200
// source and the 150-row glyph all reach past row 99, and none of them may write there.
TEST_F(RasterTest, SpareRowsStayUntouchedByClippedDrawing)
{
    PrinterBitmap b(10, 100, TestAllocator);
    ASSERT_EQ(b.height_real, 128);
    b.FillRect(0, 0, 10, 1000);
    PrinterBitmap src(20, 200);
    SetAll(src, 1);
    b.CopyBitmap(&src, 0, 0, 0, 1, 0);
    b.CopyBitmap(&src, 0);
    unsigned char glyph[300];
    std::memset(glyph, 1, sizeof glyph);
    FT_Bitmap g{};
    g.width = 2;
    g.rows = 150;
    g.buffer = glyph;
    b.blitFTBitmap(g, 0, 0);
    for (int x = 0; x < 10; ++x)
        for (int y = 100; y < 128; ++y)
            ASSERT_EQ(b.image[x][y], 0) << x << "," << y;
    // 10 columns of 100 rows: 1000 dots set, and 10 * 28 = 280 spare dots still 0.
    EXPECT_EQ(b.PixelCounter(1), 1000u);
    EXPECT_EQ(b.PixelCounter(0), 10u * 28u);
    // Clear empties the spare rows too.
    b.image[3][120] = 1;
    // After Clear all 10 * 128 = 1280 stored dots are 0.
    EXPECT_EQ(b.Clear(), 0);
    EXPECT_EQ(b.PixelCounter(0), 10u * 128u);
}

// With a callback, a refused allocation calls the callback once and posts nothing. A column longer
// than 4096, or a byte count beyond int, is turned down before the callback is asked; it posts
// E10100 and logs a line. For example 600000 * 4096 = 2,457,600,000 and 70000 * 70000 =
// 4,900,000,000 both exceed 2,147,483,647.
TEST_F(RasterTest, RefusedAndFailedAllocations)
{
    struct Case {
        const char* name;
        int w, h;
        bool callback, refuse;
        bool posted;         // E10100 posted
        int callbackCalls;   // calls of the allocator
        const char* logLine;
    };
    const Case cases[] = {
        {"callback returns null", 4, 100, true, true, false, 1,
         "(Project Manager)PrinterBitmap::PrinterBitmap - (external allocation) Memory CustomMemMgr allocation failed!!!"},
        {"column longer than 4096 with callback", 2, 4097, true, false, true, 0,
         "(external allocation) Memory local allocation failed!!!"},
        {"block beyond int with callback", 600000, 4096, true, false, true, 0,
         "(external allocation) Memory local allocation failed!!!"},
        {"block beyond int on the heap", 70000, 70000, false, false, true, 0,
         "(Project Manager)PrinterBitmap::PrinterBitmap - Memory local allocation failed!!!"},
        {"largest int product", INT_MAX, INT_MAX, false, false, true, 0,
         "Memory local allocation failed!!!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gAlloc = AllocatorLog{};
        gAlloc.refuse = c.refuse;
        // Both swap themselves in for this case only and restore the message object and the log
        // when they are destroyed.
        RecordingMsg msg;
        LogCapture log;
        {
            PrinterBitmap b(c.w, c.h, c.callback ? TestAllocator : nullptr);
            EXPECT_EQ(b.image, nullptr);
            EXPECT_EQ(b.FillRect(0, 0, 5, 5), -1);
            EXPECT_EQ(b.PixelCounter(0), 0u);
        }
        EXPECT_EQ(static_cast<int>(gAlloc.calls.size()), c.callbackCalls);
        EXPECT_EQ(msg.codes, c.posted ? std::vector<int>{E10100} : std::vector<int>{});
        EXPECT_NE(log.Text().find(c.logLine), std::string::npos) << log.Text();
    }
}

// The first raster built while no shared renderer exists makes an FTCachingRenderer, and later
// rasters reuse it. After DeleteGlobalRenderer the next raster makes a new one.
TEST_F(RasterTest, GlobalRendererFollowsTheFirstRasterAfterDeletion)
{
    DeleteGlobalRenderer();
    EXPECT_EQ(GlobalRenderer, nullptr);
    {
        PrinterBitmap first(2, 2);
        ASSERT_NE(GlobalRenderer, nullptr);
        EXPECT_NE(dynamic_cast<FTCachingRenderer*>(GlobalRenderer), nullptr);
        FTRenderer* made = GlobalRenderer;
        PrinterBitmap second(3, 3);
        EXPECT_EQ(GlobalRenderer, made);
    }
    DeleteGlobalRenderer();
    EXPECT_EQ(GlobalRenderer, nullptr);
    DeleteGlobalRenderer();  // a second call is harmless
    PrinterBitmap again(1, 1);
    EXPECT_NE(GlobalRenderer, nullptr);
    // Leaves no renderer behind for other tests.
    DeleteGlobalRenderer();
}

// Rectangles on a 10 x 10 raster and the columns [x0, x1) and rows [y0, y1)
// they cover after clipping (x0 == x1: nothing).
struct RectCase {
    int x, y, w, h;
    int x0, x1, y0, y1;
};

// Example: {-3, -3, 5, 5} spans columns and rows -3..1, which clip to [0, 2). The INT_MIN and
// INT_MAX rows check that start plus extent cannot wrap into the picture.
const RectCase kRectCases[] = {
    {2, 3, 4, 5, 2, 6, 3, 8},
    {-3, -3, 5, 5, 0, 2, 0, 2},
    {8, 8, 5, 5, 8, 10, 8, 10},
    {2, 3, 0, 4, 0, 0, 0, 0},
    {2, 3, -5, 4, 0, 0, 0, 0},
    {2, 3, 4, -1, 0, 0, 0, 0},
    {12, 0, 3, 3, 0, 0, 0, 0},
    {0, 10, 3, 3, 0, 0, 0, 0},
    {-10, -10, 5, 5, 0, 0, 0, 0},
    {0, 0, INT_MAX, INT_MAX, 0, 10, 0, 10},
    {INT_MIN, INT_MIN, INT_MAX, INT_MAX, 0, 0, 0, 0},
    {INT_MAX, 0, INT_MAX, 1, 0, 0, 0, 0},
    {-5, 4, 20, 1, 0, 10, 4, 5},
};

// Both calls return 0 even when nothing is covered. fill, with its spare rows, and clear, filled
// with 1, must change exactly the clipped rectangle.
TEST_F(RasterTest, FillRectAndClearRectClipToThePicture)
{
    for (const RectCase& c : kRectCases) {
        SCOPED_TRACE(::testing::Message() << c.x << "," << c.y << "," << c.w << "," << c.h);
        PrinterBitmap fill(10, 10, TestAllocator);  // columns of 16: spare rows 10..15
        PrinterBitmap clear(10, 10);
        SetAll(clear, 1);
        EXPECT_EQ(fill.FillRect(c.x, c.y, c.w, c.h), 0);
        EXPECT_EQ(clear.ClearRect(c.x, c.y, c.w, c.h), 0);
        for (int x = 0; x < 10; ++x)
            for (int y = 0; y < 10; ++y) {
                const bool inside = x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1;
                ASSERT_EQ(fill.image[x][y], inside ? 1 : 0) << x << "," << y;
                ASSERT_EQ(clear.image[x][y], inside ? 0 : 1) << x << "," << y;
            }
        // For {2, 3, 4, 5}: 4 * 5 = 20 dots set.
        EXPECT_EQ(fill.PixelCounter(1), static_cast<unsigned>((c.x1 - c.x0) * (c.y1 - c.y0)));
    }
}

// A 2 x 3 source whose dot (x, y) holds 1 + 3x + y, copied into a 10 x 10
// raster filled with 9; the dots expected to change as (x, y, value).
struct AngleCase {
    int angle;
    int result;
    std::vector<std::tuple<int, int, int>> dots;
};

// Turns of 90 and 270 give the 2 x 3 source a 3 x 2 footprint. A dot (x, y) lands at (9 - y, x)
// for 90, at (9 - x, 9 - y) for 180 and at (y, 9 - x) for 270. Angles other than 0, 90, 180 and
// 270 return -1 and leave the raster as it was. Rows 10..15 of the callback raster must stay 0.
TEST_F(RasterTest, CopyByAnglePlacesTheSourceInTheRightCorner)
{
    const AngleCase cases[] = {
        {0, 0, {{0, 0, 1}, {0, 1, 2}, {0, 2, 3}, {1, 0, 4}, {1, 1, 5}, {1, 2, 6}}},
        // Quarter turn clockwise: the top edge becomes the right edge, top-right corner.
        {90, 0, {{9, 0, 1}, {9, 1, 4}, {8, 0, 2}, {8, 1, 5}, {7, 0, 3}, {7, 1, 6}}},
        {180, 0, {{9, 9, 1}, {9, 8, 2}, {9, 7, 3}, {8, 9, 4}, {8, 8, 5}, {8, 7, 6}}},
        // Quarter turn counter-clockwise: the top edge becomes the left edge, bottom-left.
        {270, 0, {{0, 9, 1}, {1, 9, 2}, {2, 9, 3}, {0, 8, 4}, {1, 8, 5}, {2, 8, 6}}},
        {45, -1, {}},
        {-90, -1, {}},
    };
    PrinterBitmap src(2, 3);
    for (int x = 0; x < 2; ++x)
        for (int y = 0; y < 3; ++y)
            src.image[x][y] = static_cast<unsigned char>(1 + 3 * x + y);
    for (const AngleCase& c : cases) {
        SCOPED_TRACE(c.angle);
        PrinterBitmap dst(10, 10, TestAllocator);
        SetAll(dst, 9);
        EXPECT_EQ(dst.CopyBitmap(&src, c.angle), c.result);
        std::vector<std::vector<int>> expected(10, std::vector<int>(10, 9));
        for (auto [x, y, v] : c.dots)
            expected[x][y] = v;
        for (int x = 0; x < 10; ++x)
            for (int y = 0; y < 16; ++y)
                ASSERT_EQ(dst.image[x][y], y < 10 ? expected[x][y] : 0) << x << "," << y;
    }
}

// A source larger than the target is clipped at every angle rather than refused, and the call
// still returns 0.
TEST_F(RasterTest, CopyByAngleClipsALargerSource)
{
    PrinterBitmap src(6, 5);
    SetAll(src, 1);
    for (int angle : {0, 90, 180, 270}) {
        SCOPED_TRACE(angle);
        PrinterBitmap dst(3, 2, TestAllocator);
        EXPECT_EQ(dst.CopyBitmap(&src, angle), 0);
        EXPECT_EQ(dst.PixelCounter(1), 6u);  // every picture dot, no spare row
    }
}

// Four quarter turns bring the source back, a half turn equals two quarter turns, 270 undoes 90,
// and two half turns bring it back too. q1 and q3 are h x w because a quarter turn swaps the
// sides. The fixed seed keeps the dots the same on every run.
TEST_F(RasterTest, FourQuarterTurnsGiveBackTheOriginal)
{
    std::mt19937 rng(12345);
    const std::vector<std::pair<int, int>> sizes = {{1, 1}, {7, 3}, {13, 29}, {64, 5}, {31, 31}};
    for (auto [w, h] : sizes) {
        SCOPED_TRACE(::testing::Message() << w << " x " << h);
        PrinterBitmap src(w, h);
        for (int x = 0; x < w; ++x)
            for (int y = 0; y < h; ++y)
                src.image[x][y] = static_cast<unsigned char>(rng() & 0xFF);
        PrinterBitmap q1(h, w), q2(w, h), q3(h, w), q4(w, h);
        ASSERT_EQ(q1.CopyBitmap(&src, 90), 0);
        ASSERT_EQ(q2.CopyBitmap(&q1, 90), 0);
        ASSERT_EQ(q3.CopyBitmap(&q2, 90), 0);
        ASSERT_EQ(q4.CopyBitmap(&q3, 90), 0);
        EXPECT_TRUE(SameDots(q4, src));

        PrinterBitmap half(w, h), back(w, h);
        ASSERT_EQ(half.CopyBitmap(&src, 180), 0);
        EXPECT_TRUE(SameDots(half, q2));
        PrinterBitmap undo(w, h);
        ASSERT_EQ(undo.CopyBitmap(&q1, 270), 0);
        EXPECT_TRUE(SameDots(undo, src));
        ASSERT_EQ(back.CopyBitmap(&half, 180), 0);
        EXPECT_TRUE(SameDots(back, src));
    }
}

// In mode 0 a zero source dot writes ColorTab[0] (5) and any non-zero value writes ColorTab[1]
// (7). Mode 1 gives 5 for background over an even destination and 7 otherwise. Mode 2 returns -1
// and writes nothing, yet the colour table is still set to 5 and 7.
TEST_F(RasterTest, ColourCopyModes)
{
    struct Case {
        const char* name;
        unsigned char source, destination;
        char mode;
        int result;
        unsigned char expected;
    };
    const Case cases[] = {
        {"replace background", 0, 9, 0, 0, 5},
        {"replace dot", 1, 9, 0, 0, 7},
        {"combine: background over even value", 0, 2, 1, 0, 5},
        {"combine: background over odd value", 0, 3, 1, 0, 7},
        {"combine: dot over background", 1, 0, 1, 0, 7},
        {"picture value counts as a dot (replace)", 200, 9, 0, 0, 7},
        {"picture value counts as a dot (combine)", 254, 2, 1, 0, 7},
        {"unknown mode writes nothing", 1, 9, 2, -1, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrinterBitmap src(1, 1), dst(1, 1);
        src.image[0][0] = c.source;
        dst.image[0][0] = c.destination;
        // Arguments after the source: x, y, background colour, text colour, mode.
        EXPECT_EQ(dst.CopyBitmap(&src, 0, 0, 5, 7, c.mode), c.result);
        EXPECT_EQ(dst.image[0][0], c.expected);
        EXPECT_EQ(dst.ColorTab[0], 5);
        EXPECT_EQ(dst.ColorTab[1], 7);
    }
}

// The source is placed at (x, y). A non-negative w or h limits how many source columns or rows are
// copied: 0 copies nothing, and a negative value means no limit. The INT_MIN and INT_MAX offsets
// must copy nothing.
TEST_F(RasterTest, ColourCopyPositionsAndLimits)
{
    // Source 4 x 3 with a distinct dot pattern; destination 10 x 10.
    const int sw = 4, sh = 3;
    PrinterBitmap src(sw, sh);
    for (int x = 0; x < sw; ++x)
        for (int y = 0; y < sh; ++y)
            src.image[x][y] = (x * 7 + y * 3) % 2;
    struct Case {
        int x, y, w, h;
    };
    const Case cases[] = {{0, 0, -1, -1}, {3, 4, -1, -1}, {-1, -2, -1, -1}, {8, 9, -1, -1},
                          {-4, 0, -1, -1}, {10, 0, -1, -1}, {0, 0, 2, 1},  {-1, -1, 2, 2},
                          {6, 6, 0, 0},    {INT_MIN, INT_MIN, -1, -1}, {INT_MAX, 0, -1, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x << "," << c.y << " limit " << c.w << "," << c.h);
        PrinterBitmap dst(10, 10, TestAllocator);
        SetAll(dst, 9);
        EXPECT_EQ(dst.CopyBitmap(&src, c.x, c.y, 20, 21, 0, c.w, c.h), 0);
        for (int dx = 0; dx < 10; ++dx)
            for (int dy = 0; dy < 10; ++dy) {
                // Destination dot (dx, dy) shows source dot (dx - x, dy - y) when
                // that lies in the source and inside the size limits.
                const long long sx = static_cast<long long>(dx) - c.x;
                const long long sy = static_cast<long long>(dy) - c.y;
                const bool copied = sx >= 0 && sx < sw && sy >= 0 && sy < sh &&
                                    (c.w < 0 || sx < c.w) && (c.h < 0 || sy < c.h);
                // For offset (3, 4): destination (3, 4) shows source (0, 0), whose value (0 + 0) %
                // 2 = 0 gives background colour 20.
                const int expected = copied ? (src.image[sx][sy] ? 21 : 20) : 9;
                ASSERT_EQ(dst.image[dx][dy], expected) << dx << "," << dy;
            }
        // Rows 10..15 of each column: 10 * 6 = 60 spare dots still 0.
        EXPECT_EQ(dst.PixelCounter(0), 10u * 6u);  // spare rows untouched
    }
}

// Non-zero glyph bytes set dots to 1, and glyph rows that fall outside the raster are skipped.
TEST_F(RasterTest, BlitOrsGlyphBitmapsClipped)
{
    // 3 x 2 glyph: rows "1 0 1" and "0 1 1".
    unsigned char bits[6] = {1, 0, 1, 0, 1, 1};
    FT_Bitmap g{};
    g.width = 3;
    g.rows = 2;
    g.pitch = 99;  // the stride is the width, whatever the pitch says
    g.buffer = bits;
    struct Case {
        int x, y;
        std::vector<std::pair<int, int>> dots;
    };
    // At (-1, -1) only glyph row 1 ("0 1 1") is inside, and its columns 1 and 2 land at x 0 and 1.
    // At (8, 9) only glyph dot (0, 0) fits.
    const Case cases[] = {
        {0, 0, {{0, 0}, {2, 0}, {1, 1}, {2, 1}}},
        {-1, -1, {{0, 0}, {1, 0}}},
        {8, 9, {{8, 9}}},
        {-3, 0, {}},
        {10, 10, {}},
        {INT_MIN, INT_MAX, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x << "," << c.y);
        PrinterBitmap b(10, 10, TestAllocator);
        EXPECT_EQ(b.blitFTBitmap(g, c.x, c.y), 0);
        EXPECT_EQ(b.PixelCounter(1), c.dots.size());
        for (auto [x, y] : c.dots)
            EXPECT_EQ(b.image[x][y], 1) << x << "," << y;
    }
    // Overlapping blits merge; dots already set stay set.
    PrinterBitmap b(10, 10);
    b.image[1][0] = 1;
    b.blitFTBitmap(g, 0, 0);
    b.blitFTBitmap(g, 1, 0);
    const std::vector<std::pair<int, int>> merged = {{0, 0}, {1, 0}, {2, 0}, {3, 0},
                                                     {1, 1}, {2, 1}, {3, 1}};
    EXPECT_EQ(b.PixelCounter(1), merged.size());
    for (auto [x, y] : merged)
        EXPECT_EQ(b.image[x][y], 1) << x << "," << y;
}

// PixelCounter counts dots equal to the exact value: of the 12 dots, 2 hold 1, 1 holds 7, 9 hold 0
// and none holds 255.
TEST_F(RasterTest, PixelCounterCountsEveryValue)
{
    PrinterBitmap b(4, 3);
    b.image[0][0] = 1;
    b.image[3][2] = 1;
    b.image[2][1] = 7;
    EXPECT_EQ(b.PixelCounter(1), 2u);
    EXPECT_EQ(b.PixelCounter(7), 1u);
    EXPECT_EQ(b.PixelCounter(0), 9u);
    EXPECT_EQ(b.PixelCounter(255), 0u);
    EXPECT_EQ(b.SaveToImage("unused.png", 0), -1);  // a plain raster writes nothing
}

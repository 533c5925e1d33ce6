// Rendering a text line into a raster with a warm glyph cache; encoding a
// print-bitmap-sized palette picture as PNG in memory (ours and gd's writer, the same
// picture); writing it as a preview file on tmpfs, so that no disk sync is timed.
// With TVQ_PNG_RAW set, the picture's indexes are also written to that file, one byte
// a dot row by row, for bench/png_writer.py's Pillow side.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "FTRenderer.h"
#include "PNG_Bitmap.h"
#include "PalettePng.h"
#include "TextRenderer.h"

namespace {

const char* const kFont = "/usr/share/fonts/truetype/freefont/FreeSans.ttf";

void BM_RenderTextLine40(benchmark::State& state)
{
    FTCachingRenderer renderer(1);
    TextRenderer line("FreeSans", &renderer);
    line.FullFontPath = kFont;
    line.FontSizeX = line.FontSizeY = 24;
    line.TxtRotate = static_cast<int>(state.range(0));
    line.Text = u"The quick brown fox jumps over 13 dogs!!";  // 40 characters
    PrinterBitmap bmp(800, 800);
    line.Setup();
    line.RenderTextLine_LeftToRight(&bmp, 0, 0, 0);  // warm the cache
    for (auto _ : state) {
        line.Setup();
        TextMetricsDim m = line.RenderTextLine_LeftToRight(&bmp, 0, 0, 0);
        benchmark::DoNotOptimize(m);
    }
    state.SetItemsProcessed(state.iterations() * 40);
}
BENCHMARK(BM_RenderTextLine40)->Arg(0)->Arg(90);

// A label-like preview: white with about one black dot in eight, the editor palette.
void FillPreview(PrinterBitmap& bmp)
{
    std::mt19937 rng(7);
    for (int x = 0; x < bmp.width; ++x)
        for (int y = 0; y < bmp.height; ++y)
            bmp.image[x][y] = (rng() % 8 == 0) ? 1 : 0;
}

gdImagePtr PreviewPicture()
{
    PNG_Bitmap bmp(2000, 1024);
    FillPreview(bmp);
    gdImagePtr im = gdImageCreate(bmp.width, bmp.height);
    AllocateBasicPalette(im);
    for (int y = 0; y < bmp.height; ++y)
        for (int x = 0; x < bmp.width; ++x)
            im->pixels[y][x] = bmp.image[x][y];
    if (const char* raw = std::getenv("TVQ_PNG_RAW")) {
        std::ofstream out(raw, std::ios::binary);
        for (int y = 0; y < bmp.height; ++y)
            out.write(reinterpret_cast<const char*>(im->pixels[y]), bmp.width);
    }
    return im;
}

void BM_EncodePng2000x1024(benchmark::State& state)
{
    gdImagePtr im = PreviewPicture();
    for (auto _ : state) {
        const std::string png = EncodePalettePng(im, 1);
        if (png.empty())
            state.SkipWithError("encoding failed");
        benchmark::DoNotOptimize(png.data());
    }
    gdImageDestroy(im);
    state.SetBytesProcessed(state.iterations() * 2000LL * 1024LL);
}
BENCHMARK(BM_EncodePng2000x1024)->Unit(benchmark::kMillisecond);

void BM_EncodePng2000x1024_Gd(benchmark::State& state)
{
    gdImagePtr im = PreviewPicture();
    for (auto _ : state) {
        int size = 0;
        void* png = gdImagePngPtrEx(im, &size, 1);
        if (!png)
            state.SkipWithError("encoding failed");
        benchmark::DoNotOptimize(png);
        gdFree(png);
    }
    gdImageDestroy(im);
    state.SetBytesProcessed(state.iterations() * 2000LL * 1024LL);
}
BENCHMARK(BM_EncodePng2000x1024_Gd)->Unit(benchmark::kMillisecond);

// The whole preview save (copy into the picture, encode, atomic write) on tmpfs.
void BM_SavePng2000x1024(benchmark::State& state)
{
    PNG_Bitmap bmp(2000, 1024);
    FillPreview(bmp);
    const std::string file = "/dev/shm/bench_png_" + std::to_string(getpid()) + ".png";
    for (auto _ : state) {
        const int r = bmp.SaveToImage(file.c_str(), static_cast<char>(state.range(0)));
        if (r != 0)
            state.SkipWithError("SaveToImage failed");
    }
    std::filesystem::remove(file);
    state.SetBytesProcessed(state.iterations() * 2000LL * 1024LL);
}
BENCHMARK(BM_SavePng2000x1024)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

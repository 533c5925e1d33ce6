// Rendering a text line into a raster with a warm glyph cache, and writing a
// print-bitmap-sized raster as a PNG file.
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "FTRenderer.h"
#include "PNG_Bitmap.h"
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

void BM_SavePng2000x1024(benchmark::State& state)
{
    PNG_Bitmap bmp(2000, 1024);
    std::mt19937 rng(7);
    for (int x = 0; x < bmp.width; ++x)
        for (int y = 0; y < bmp.height; ++y)
            bmp.image[x][y] = (rng() % 8 == 0) ? 1 : 0;  // about one dot in eight
    const std::string file =
        (std::filesystem::temp_directory_path() / ("bench_png_" + std::to_string(getpid()) + ".png")).string();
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

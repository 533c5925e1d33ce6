// Encoding and rasterising one symbol with our engines and with libzint, for
// the same data, in one run (1 dot per module, no human-readable line).
#include <cstring>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <zint.h>

#include "BarcodeEngine.h"
#include "BarcodeObject.h"
#include "PrinterBitmap.h"

namespace {

struct Symbol {
    const char* id;
    int zintType;
    const char* data;
    int modules;   // box width: 1 dot per module
};

const Symbol kSymbols[] = {
    {"In:13(13)", BARCODE_EANX, "590123412345", 95},
    {"In:20", BARCODE_CODE128, "Code 128 benchmark 1234567890", 0},
};

void BM_OurEngine(benchmark::State& state)
{
    const Symbol& s = kSymbols[state.range(0)];
    QBarcodeObject object(0, 0, s.modules ? s.modules : 400, 50);
    object.autosize = 1;
    object.BParams.Signature = false;
    std::unique_ptr<QBarcodeEngine> engine(
        CreateBarcodeEngine(s.id, &object, &object.BParams, &object.BarcodeRules));
    for (auto _ : state) {
        object.BParams.AsciiText = s.data;
        std::unique_ptr<PrinterBitmap> raster(engine->Generate());
        if (!raster) state.SkipWithError("no raster");
        benchmark::DoNotOptimize(raster->image);
    }
}
BENCHMARK(BM_OurEngine)->Arg(0)->Arg(1);

void BM_Libzint(benchmark::State& state)
{
    const Symbol& s = kSymbols[state.range(0)];
    zint_symbol* symbol = ZBarcode_Create();
    for (auto _ : state) {
        ZBarcode_Clear(symbol);
        symbol->symbology = s.zintType;
        symbol->show_hrt = 0;
        symbol->scale = 0.5f;
        symbol->height = 50;
        const int r = ZBarcode_Encode_and_Buffer(
            symbol, reinterpret_cast<const unsigned char*>(s.data),
            static_cast<int>(std::strlen(s.data)), 0);
        if (r >= ZINT_ERROR) state.SkipWithError("zint failed");
        benchmark::DoNotOptimize(symbol->bitmap);
    }
    ZBarcode_Delete(symbol);
}
BENCHMARK(BM_Libzint)->Arg(0)->Arg(1);

// Data Matrix, automatic size, 2 dots a module: a short and a long text.
std::string DataMatrixText(int64_t n)
{
    const std::string words = "Label 2026-12-14 lot 4711 expiry 2027-06 ";
    std::string s;
    while (static_cast<int64_t>(s.size()) < n) s += words;
    return s.substr(0, static_cast<size_t>(n));
}

void BM_OurDataMatrix(benchmark::State& state)
{
    const std::string text = DataMatrixText(state.range(0));
    // A box below one module: 2 dots a module, as zint's scale 1.
    QBarcodeObject object(0, 0, 1, 1);
    object.autosize = 1;
    std::unique_ptr<QBarcodeEngine> engine(
        CreateBarcodeEngine("In:71", &object, &object.BParams, &object.BarcodeRules));
    for (auto _ : state) {
        object.BParams.AsciiText = text;
        std::unique_ptr<PrinterBitmap> raster(engine->Generate());
        if (!raster) state.SkipWithError("no raster");
        benchmark::DoNotOptimize(raster->image);
    }
}
BENCHMARK(BM_OurDataMatrix)->Arg(10)->Arg(500);

void BM_LibzintDataMatrix(benchmark::State& state)
{
    const std::string text = DataMatrixText(state.range(0));
    zint_symbol* symbol = ZBarcode_Create();
    for (auto _ : state) {
        ZBarcode_Clear(symbol);
        symbol->symbology = BARCODE_DATAMATRIX;
        const int r = ZBarcode_Encode_and_Buffer(
            symbol, reinterpret_cast<const unsigned char*>(text.data()),
            static_cast<int>(text.size()), 0);
        if (r >= ZINT_ERROR) state.SkipWithError("zint failed");
        benchmark::DoNotOptimize(symbol->bitmap);
    }
    ZBarcode_Delete(symbol);
}
BENCHMARK(BM_LibzintDataMatrix)->Arg(10)->Arg(500);

}  // namespace

BENCHMARK_MAIN();

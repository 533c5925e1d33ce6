// Our built-in barcode engines against libzint, for every built-in symbology, on
// equal work: the same data, 1 dot a module (Data Matrix 2, as zint's scale 1),
// bars 50 dots high, no quiet zones, no guard-bar descent, no human-readable text.
// Each pair's rasters are checked equal in size and in dark dots before timing;
// the two sides are then timed in alternating batches (the order flips every batch).
// Prints, per symbology: both raster sizes and dark-dot counts, time per symbol of
// each side and the ratio ours / libzint.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <zint.h>

#include "BarcodeEngine.h"
#include "BarcodeObject.h"
#include "PrinterBitmap.h"

namespace {

struct Symbol {
    const char* name;
    const char* id;
    int zintType;
    std::string data;
    bool matrix;  // Data Matrix: automatic size, 2 dots a module
};

std::string Text(size_t n)
{
    const std::string words = "Label 2026-12-14 lot 4711 expiry 2027-06 ";
    std::string s;
    while (s.size() < n)
        s += words;
    return s.substr(0, n);
}

struct Raster {
    int width = 0, height = 0;
    long dark = 0;
};

class Ours {
public:
    // A box as wide as zint's symbol: autosize then draws 1 dot a module.
    Ours(const Symbol& s, int boxWidth)
        : s_(s), object_(0, 0, s.matrix ? 1 : boxWidth, s.matrix ? 1 : 50)
    {
        object_.autosize = 1;
        object_.BParams.Signature = false;
        engine_.reset(CreateBarcodeEngine(s.id, &object_, &object_.BParams, &object_.BarcodeRules));
    }
    Raster Run()
    {
        object_.BParams.AsciiText = s_.data;
        std::unique_ptr<PrinterBitmap> bmp(engine_->Generate());
        Raster r;
        if (!bmp)
            return r;
        r.width = bmp->width;
        r.height = bmp->height;
        for (int x = 0; x < bmp->width; ++x)
            for (int y = 0; y < bmp->height; ++y)
                r.dark += bmp->image[x][y] != 0;
        return r;
    }

private:
    const Symbol& s_;
    QBarcodeObject object_;
    std::unique_ptr<QBarcodeEngine> engine_;
};

class Zint {
public:
    explicit Zint(const Symbol& s) : s_(s), symbol_(ZBarcode_Create()) {}
    ~Zint() { ZBarcode_Delete(symbol_); }
    Raster Run()
    {
        ZBarcode_Clear(symbol_);
        symbol_->symbology = s_.zintType;
        symbol_->show_hrt = 0;
        symbol_->whitespace_width = 0;
        symbol_->border_width = 0;
        symbol_->output_options = BARCODE_NO_QUIET_ZONES;
        if (!s_.matrix) {
            symbol_->scale = 0.5f;  // 1 pixel a module
            symbol_->height = 50;
            symbol_->guard_descent = 0;
        }
        if (s_.zintType == BARCODE_GS1_128)
            symbol_->input_mode = GS1_MODE;
        if (s_.zintType == BARCODE_EANX && std::strchr(s_.data.c_str(), '+'))
            symbol_->option_2 = 10;  // our add-on gap
        Raster r;
        if (ZBarcode_Encode_and_Buffer(symbol_, reinterpret_cast<const unsigned char*>(s_.data.data()),
                                       static_cast<int>(s_.data.size()), 0) >= ZINT_ERROR)
            return r;
        r.width = symbol_->bitmap_width;
        r.height = symbol_->bitmap_height;
        const long n = static_cast<long>(r.width) * r.height;
        for (long i = 0; i < n; ++i)
            r.dark += symbol_->bitmap[i * 3] == 0;
        return r;
    }

private:
    const Symbol& s_;
    zint_symbol* symbol_;
};

template <typename Side>
double NsPerSymbol(Side& side, int count)
{
    const auto start = std::chrono::steady_clock::now();
    long sink = 0;
    for (int i = 0; i < count; ++i)
        sink += side.Run().dark;
    const auto end = std::chrono::steady_clock::now();
    if (sink < 0)
        std::puts("");
    return std::chrono::duration<double, std::nano>(end - start).count() / count;
}

}  // namespace

int main()
{
    const std::vector<Symbol> symbols = {
        {"EAN-13", "In:13(13)", BARCODE_EANX, "590123412345", false},
        {"EAN-8", "In:13(8)", BARCODE_EANX, "9638507", false},
        {"EAN-8+2", "In:13(8+2)", BARCODE_EANX, "9638507+12", false},
        {"EAN-8+5", "In:13(8+5)", BARCODE_EANX, "9638507+12345", false},
        {"EAN-13+2", "In:13(13+2)", BARCODE_EANX, "590123412345+12", false},
        {"EAN-13+5", "In:13(13+5)", BARCODE_EANX, "590123412345+12345", false},
        {"Code 128 (30 chars)", "In:20", BARCODE_CODE128, "CODE 128 BENCHMARK TEXT ABCDEF", false},
        {"GS1-128", "In:16", BARCODE_GS1_128, "[01]09501101530003[10]ABC123", false},
        {"Industrial 2 of 5", "In:2", BARCODE_C25IND, "12345678901234", false},
        {"Interleaved 2 of 5", "In:3", BARCODE_C25INTER, "12345678901234", false},
        {"ITF-14", "In:72", BARCODE_ITF14, "1234567890123", false},
        {"Data Matrix 10", "In:71", BARCODE_DATAMATRIX, Text(10), true},
        {"Data Matrix 500", "In:71", BARCODE_DATAMATRIX, Text(500), true},
    };
    constexpr int Batches = 10;
    std::printf("%-20s %16s %16s %5s %12s %12s %7s\n", "symbology", "ours WxH/dark", "zint WxH/dark",
                "equal", "ours ns", "zint ns", "ratio");
    int unequal = 0;
    for (const Symbol& s : symbols) {
        Zint zint(s);
        const Raster b = zint.Run();
        Ours ours(s, b.width);
        const Raster a = ours.Run();
        const bool equal = a.width == b.width && a.height == b.height && a.dark == b.dark && a.width > 0;
        unequal += !equal;
        // A batch lasts a few milliseconds on either side.
        const double probe = std::max(1.0, NsPerSymbol(ours, 5));
        const int count = std::clamp(static_cast<int>(5e6 / probe), 5, 20000);
        double oursNs = 0, zintNs = 0;
        for (int batch = 0; batch < Batches; ++batch) {
            if (batch % 2 == 0) {
                oursNs += NsPerSymbol(ours, count);
                zintNs += NsPerSymbol(zint, count);
            } else {
                zintNs += NsPerSymbol(zint, count);
                oursNs += NsPerSymbol(ours, count);
            }
        }
        char sa[40], sb[40];
        std::snprintf(sa, sizeof sa, "%dx%d/%ld", a.width, a.height, a.dark);
        std::snprintf(sb, sizeof sb, "%dx%d/%ld", b.width, b.height, b.dark);
        std::printf("%-20s %16s %16s %5s %12.0f %12.0f %7.2f\n", s.name, sa, sb, equal ? "yes" : "NO",
                    oursNs / Batches, zintNs / Batches, oursNs / zintNs);
    }
    if (unequal)
        std::printf("%d symbologies with unequal rasters: their ratios compare unequal work "
                    "(zint draws 2 of 5 and ITF-14 wide elements 3 modules wide, ours 2, and ITF-14 "
                    "with bearer bars; a long Data Matrix text may take other encodation modes)\n",
                    unequal);
    return unequal ? 1 : 0;
}

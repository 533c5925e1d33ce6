// Our built-in barcode engines against libzint, for every built-in symbology, on
// equal work: the same data, 1 dot a module (Data Matrix 2, as zint's scale 1),
// bars 50 dots high, no quiet zones, no guard-bar descent, no human-readable text.
// Each side is timed on its encoding and raster alone (our engine's Generate,
// libzint's ZBarcode_Encode_and_Buffer into its one-byte-a-dot raster, the
// OUT_BUFFER_INTERMEDIATE option: its fastest raster, one byte a dot as ours), in
// alternating batches (the order flips every batch, after an untimed warm-up
// batch); the two rasters are compared dot for dot outside the timed loops. The
// machine may be shared: each pair of neighbouring batches ran under the same load,
// so the ratio printed is the median of the pairs' ratios.
// Prints, per symbology: both raster sizes and dark-dot counts, whether the rasters
// are equal dot for dot (else how many dots differ), the median time per symbol of
// each side's batches and the median ratio ours / libzint of the batch pairs.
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

std::string Digits(size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += static_cast<char>('0' + (i * 7 + i / 10) % 10);
    return s;
}

// A raster as dark (1) and light (0) dots, row by row.
struct Raster {
    int width = 0, height = 0;
    std::vector<unsigned char> dots;
    long Dark() const { return std::count(dots.begin(), dots.end(), 1); }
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
    // The timed work: encoding and the raster.
    std::unique_ptr<PrinterBitmap> Run()
    {
        object_.BParams.AsciiText = s_.data;
        return std::unique_ptr<PrinterBitmap>(engine_->Generate());
    }
    Raster Dots()
    {
        const std::unique_ptr<PrinterBitmap> bmp = Run();
        Raster r;
        if (!bmp)
            return r;
        r.width = bmp->width;
        r.height = bmp->height;
        r.dots.resize(static_cast<size_t>(r.width) * r.height);
        for (int y = 0; y < r.height; ++y)
            for (int x = 0; x < r.width; ++x)
                r.dots[static_cast<size_t>(y) * r.width + x] = bmp->image[x][y] != 0;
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
    // The timed work: encoding and the raster (zint's one-byte-a-dot buffer, "0"
    // light and "1" dark).
    bool Run()
    {
        ZBarcode_Clear(symbol_);
        symbol_->symbology = s_.zintType;
        symbol_->show_hrt = 0;
        symbol_->whitespace_width = 0;
        symbol_->border_width = 0;
        symbol_->output_options = BARCODE_NO_QUIET_ZONES | OUT_BUFFER_INTERMEDIATE;
        if (!s_.matrix) {
            symbol_->scale = 0.5f;  // 1 pixel a module
            symbol_->height = 50;
            symbol_->guard_descent = 0;
        }
        if (s_.zintType == BARCODE_GS1_128)
            symbol_->input_mode = GS1_MODE;
        if (s_.zintType == BARCODE_EANX && std::strchr(s_.data.c_str(), '+'))
            symbol_->option_2 = 10;  // our add-on gap
        return ZBarcode_Encode_and_Buffer(symbol_, reinterpret_cast<const unsigned char*>(s_.data.data()),
                                          static_cast<int>(s_.data.size()), 0) < ZINT_ERROR;
    }
    Raster Dots()
    {
        Raster r;
        if (!Run())
            return r;
        r.width = symbol_->bitmap_width;
        r.height = symbol_->bitmap_height;
        r.dots.resize(static_cast<size_t>(r.width) * r.height);
        for (size_t i = 0; i < r.dots.size(); ++i)
            r.dots[i] = symbol_->bitmap[i] == '1';
        return r;
    }

private:
    const Symbol& s_;
    zint_symbol* symbol_;
};

// Dots that differ between two rasters of one size; -1 when the sizes differ or a
// side made no raster.
long DifferingDots(const Raster& a, const Raster& b)
{
    if (a.width != b.width || a.height != b.height || a.dots.empty())
        return -1;
    long n = 0;
    for (size_t i = 0; i < a.dots.size(); ++i)
        n += a.dots[i] != b.dots[i];
    return n;
}

double NsPerSymbol(Ours& side, int count)
{
    const auto start = std::chrono::steady_clock::now();
    long made = 0;
    for (int i = 0; i < count; ++i)
        made += side.Run() != nullptr;
    const auto end = std::chrono::steady_clock::now();
    if (made != count)
        std::puts("our engine failed while timed");
    return std::chrono::duration<double, std::nano>(end - start).count() / count;
}

double NsPerSymbol(Zint& side, int count)
{
    const auto start = std::chrono::steady_clock::now();
    long made = 0;
    for (int i = 0; i < count; ++i)
        made += side.Run();
    const auto end = std::chrono::steady_clock::now();
    if (made != count)
        std::puts("libzint failed while timed");
    return std::chrono::duration<double, std::nano>(end - start).count() / count;
}

double Median(std::vector<double> v)
{
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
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
        {"Data Matrix 500 dig.", "In:71", BARCODE_DATAMATRIX, Digits(500), true},
    };
    constexpr int Batches = 51;
    std::printf("%-20s %16s %16s %9s %12s %12s %7s\n", "symbology", "ours WxH/dark", "zint WxH/dark",
                "equal", "ours ns", "zint ns", "ratio");
    int unequal = 0;
    for (const Symbol& s : symbols) {
        Zint zint(s);
        const Raster b = zint.Dots();
        Ours ours(s, b.width);
        const Raster a = ours.Dots();
        const long differing = DifferingDots(a, b);
        unequal += differing != 0;
        // A batch lasts about a millisecond on either side, shorter than a time slice.
        const double probe = std::max(1.0, NsPerSymbol(ours, 5));
        const int count = std::clamp(static_cast<int>(1e6 / probe), 5, 20000);
        NsPerSymbol(ours, count);
        NsPerSymbol(zint, count);
        std::vector<double> oursNs, zintNs, ratios;
        for (int batch = 0; batch < Batches; ++batch) {
            double o, z;
            if (batch % 2 == 0) {
                o = NsPerSymbol(ours, count);
                z = NsPerSymbol(zint, count);
            } else {
                z = NsPerSymbol(zint, count);
                o = NsPerSymbol(ours, count);
            }
            oursNs.push_back(o);
            zintNs.push_back(z);
            ratios.push_back(o / z);
        }
        char sa[40], sb[40], eq[24];
        std::snprintf(sa, sizeof sa, "%dx%d/%ld", a.width, a.height, a.Dark());
        std::snprintf(sb, sizeof sb, "%dx%d/%ld", b.width, b.height, b.Dark());
        if (differing == 0)
            std::snprintf(eq, sizeof eq, "yes");
        else if (differing < 0)
            std::snprintf(eq, sizeof eq, "NO size");
        else
            std::snprintf(eq, sizeof eq, "NO %ld", differing);
        std::printf("%-20s %16s %16s %9s %12.0f %12.0f %7.2f\n", s.name, sa, sb, eq, Median(oursNs),
                    Median(zintNs), Median(ratios));
    }
    if (unequal)
        std::printf("%d symbologies whose rasters differ (\"NO n\": n dots differ): their ratios compare "
                    "unequal work (zint draws 2 of 5 and ITF-14 wide elements 3 modules wide, ours 2, and "
                    "ITF-14 with bearer bars; zint's EAN add-on bars begin some rows higher than ours; a long "
                    "Data Matrix text of small letters may take other encodation modes)\n",
                    unequal);
    return unequal ? 1 : 0;
}

#include "BarcodeEngine.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <ostream>

#include "DebugLevel.h"
#include "LogSystem.h"
#include "PrinterBitmap.h"
#include "Renderable.h"
#include "TextRenderer.h"

namespace {

constexpr const char* DefaultLineFont = "/fonts/Default/FreeSans.ttf";
// Font sizes taken from an object file are kept within what a line can use.
constexpr int MaxLineFontSize = 1000;

}  // namespace

// ---------------------------------------------------------------- QBarcodeEngine

QBarcodeEngine::QBarcodeEngine(Renderable* ABarcodeObject, QBarcodeParams* ABParams)
    : BarcodeEngineTxtRenderer(std::make_unique<TextRenderer>(DefaultLineFont, GlobalRenderer)),
      BParams(ABParams),
      BarcodeObject(ABarcodeObject) {}

QBarcodeEngine::~QBarcodeEngine() = default;

bool QBarcodeEngine::AcceptsCharacters(const std::string&) const { return true; }

bool QBarcodeEngine::CutByBox(const PrinterBitmap& ARaster, int AWidth, int AHeight) const {
    return ARaster.DotsBeyond(AWidth, AHeight);
}

std::string QBarcodeEngine::IDString() const {
    return BarcodeObject ? BarcodeObject->GetObjectIDString() : std::string("[!?]");
}

// ---------------------------------------------------------------- QBarcodeIntEngine

QBarcodeIntEngine::QBarcodeIntEngine(Renderable* ABarcodeObject, QBarcodeParams* ABParams)
    : QBarcodeEngine(ABarcodeObject, ABParams) {
    BorderType = BParams->BorderType;
    BorderSize = BorderType != 0 ? std::clamp(BParams->BorderSize, 0, 1000) : 0;
    Code_MinBarHeight = 2 * BorderSize + 5;
}

bool QBarcodeIntEngine::IsXmlFont(const std::string& AFontPath) {
    return AFontPath.size() >= 3 && AFontPath.compare(AFontPath.size() - 3, 3, "xml") == 0;
}

int QBarcodeIntEngine::ModuleWidth(int a, int n) {
    if (n <= 0) return 1;
    int m = a / n;
    if (a % n > n / 2) ++m;
    return std::clamp(m, 1, MaxModuleWidth);
}

int QBarcodeIntEngine::Rotation() const { return BParams->ObjectRotate; }

void QBarcodeIntEngine::PrepareFont() {
    BarcodeEngineTxtRenderer->FullFontPath = BParams->FullFontPath;
    if (IsXmlFont(BParams->FullFontPath)) BParams->Signature = false;
}

void QBarcodeIntEngine::SetOffsets() {
    CodeOffset_Y2 = BParams->Signature ? BarcodeEngineTxtRenderer->FontSizeY + 2 : 0;
    TotalMinimalCodeHeight = Code_MinBarHeight + CodeOffset_Y1 + CodeOffset_Y2 + 2 * BorderSize;
}

void QBarcodeIntEngine::WriteBack() {}

QLinearGeometry QBarcodeIntEngine::Geometry(int m) {
    TextRenderer& r = *BarcodeEngineTxtRenderer;
    if (BParams->SignatureAdjust) {
        AdjustFont(m);
    } else {
        r.FontSizeX = std::clamp(BParams->FontSizeX, 1, MaxLineFontSize);
        r.FontSizeY = std::clamp(BParams->FontSizeY, 1, MaxLineFontSize);
    }
    SetOffsets();
    QLinearGeometry g;
    g.module = m;
    g.width = BarCount * m + CodeOffset_X1 + CodeOffset_X2 + 2 * BorderSize;
    g.minHeight = TotalMinimalCodeHeight;
    return g;
}

// With the box following the raster, a box that some module width fills
// exactly keeps that width, so that regenerating in it gives the same raster.
// A fixed box takes the rounded width when the raster fits along the symbol,
// else the widest that fits.
int QBarcodeIntEngine::ChooseModuleWidth(int a, int b) {
    const int rounded = ModuleWidth(a, BarCount);
    if (BarcodeObject == nullptr || BarcodeObject->autosize != 0) {
        for (int k = 1; k <= MaxModuleWidth; ++k)
            if (Geometry(k).width == a) return k;
        return rounded;
    }
    for (int m = rounded; m >= 1; --m) {
        const QLinearGeometry g = Geometry(m);
        if (g.width <= a) return b >= g.minHeight ? m : 0;
    }
    return 0;
}

PrinterBitmap* QBarcodeIntEngine::Generate() {
    if (DebugLevel > 101)
        lcout << "> > > (Project Manager) " << TraceName() << "::Generate" << IDString()
              << std::endl;
    LineCut = false;
    if (BarcodeObject == nullptr) return nullptr;
    const int rotation = Rotation();
    const bool quarter = QuarterTurned(rotation) || !RightAngle(rotation);
    const int a = quarter ? BarcodeObject->height : BarcodeObject->width;
    const int b = quarter ? BarcodeObject->width : BarcodeObject->height;
    if (!BuildModules() || BarCount <= 0) return nullptr;
    PrepareFont();
    const int m = ChooseModuleWidth(a, b);
    if (m == 0) return nullptr;
    const QLinearGeometry g = Geometry(m);
    const int W0 = g.width;
    const int H0 = std::max(b, g.minHeight);
    auto* raster = quarter ? new PrinterBitmap(H0, W0) : new PrinterBitmap(W0, H0);
    if (RightAngle(rotation)) {
        BarcodeDraw(raster, 0, m);
        if (BParams->Signature) DrawSignature(raster);
    }
    WriteBack();
    return raster;
}

void QBarcodeIntEngine::FillTurned(PrinterBitmap* Abmp, int W0, int H0, int x, int y, int w,
                                   int h) const {
    switch (Rotation()) {
        case 0: Abmp->FillRect(x, y, w, h); break;
        case 90: Abmp->FillRect(H0 - y - h, x, h, w); break;
        case 180: Abmp->FillRect(W0 - x - w, H0 - y - h, w, h); break;
        case 270: Abmp->FillRect(y, W0 - x - w, h, w); break;
        default: break;
    }
}

namespace {

// Modules [first, end) whose bars cover the symbol rows [top, bottom); the
// dark ones are [firstDark, endDark) of a list.
struct ModuleRange {
    int first, end, top, bottom, firstDark, endDark;
};

// Sets a run of n dots in 32-dot steps (the last overlapping), without a call.
inline void SetRun(unsigned char* dst, size_t n) {
    static constexpr unsigned char dots[32] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                               1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    if (n < 32) {
        std::memset(dst, 1, n);
        return;
    }
    for (size_t i = 0; i + 32 < n; i += 32) std::memcpy(dst + i, dots, 32);
    std::memcpy(dst + n - 32, dots, 32);
}

// Sets rows [top, top + run) of the AModule columns of each listed module
// (from column ALeft, mirrored when `mirrored`) of a raster W0 columns wide.
// Made for the wider stores of the processor it runs on.
__attribute__((target_clones("avx2", "default"))) void SetModuleColumns(
    unsigned char* const* image, int W0, const int* modules, int count, int ALeft, int AModule,
    bool mirrored, int top, size_t run) {
    for (int d = 0; d < count; ++d) {
        const int x0 = ALeft + modules[d] * AModule;
        for (int x = x0; x < x0 + AModule; ++x)
            if (x >= 0 && x < W0) SetRun(image[mirrored ? W0 - 1 - x : x] + top, run);
    }
}

}  // namespace

void QBarcodeIntEngine::DrawModulesTurned(PrinterBitmap* Abmp, int W0, int H0, int ALeft,
                                          int ATop, int AModule) {
    const int rotation = Rotation();
    if (!Abmp->HasStorage() || !RightAngle(rotation) || AModule <= 0) return;
    const int n = std::min<int>(BarCount, static_cast<int>(BarFormat.size()));
    const QBarLowering lowering = BarLowering();
    const int rise = H0 - TotalMinimalCodeHeight;
    const int* modules = BarFormat.data();
    // Split the modules where the rows of their bars change (few places), and
    // list the dark ones without a branch on the data.
    std::vector<ModuleRange> ranges;
    DarkModules.resize(static_cast<size_t>(n));
    int* dark = DarkModules.data();
    int darkCount = 0;
    for (int a = 0; a < n;) {
        const bool lowered = a >= lowering.firstModule;
        const int limit = lowered ? n : std::min(n, lowering.firstModule);
        const int height = BarHeight[a];
        const int firstDark = darkCount;
        int b = a;
        do {
            dark[static_cast<size_t>(darkCount)] = b;
            darkCount += modules[b] == 1;
            ++b;
        } while (b < limit && BarHeight[b] == height);
        const int top = ATop + (lowered ? lowering.dots : 0);
        const int bottom = top + std::max(rise + height, 0);
        if (std::max(top, 0) < std::min(bottom, H0))
            ranges.push_back({a, b, std::max(top, 0), std::min(bottom, H0), firstDark, darkCount});
        a = b;
    }
    unsigned char* const* image = Abmp->image;
    // Calls f(column, dark) for each column inside the raster of the range's
    // modules.
    auto eachColumn = [&](const ModuleRange& r, auto f) {
        for (int k = r.first, x = ALeft + r.first * AModule; k < r.end; ++k)
            for (int j = 0; j < AModule; ++j, ++x)
                if (x >= 0 && x < W0) f(x, modules[k] == 1);
    };
    if (!QuarterTurned(rotation)) {
        // A raster column crosses the symbol: the rows of a dark module's bar
        // are one run in each of its columns.
        const bool half = rotation == 180;
        for (const ModuleRange& r : ranges)
            SetModuleColumns(image, W0, dark + r.firstDark, r.endDark - r.firstDark, ALeft,
                             AModule, half, half ? H0 - r.bottom : r.top,
                             static_cast<size_t>(r.bottom - r.top));
        return;
    }
    // A raster column runs along the symbol: the rows between two neighbouring
    // range edges are all one line.
    std::vector<int> edges;
    for (const ModuleRange& r : ranges) edges.insert(edges.end(), {r.top, r.bottom});
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    const bool reversed = rotation == 270;
    std::vector<unsigned char> line(static_cast<size_t>(W0));
    for (size_t e = 0; e + 1 < edges.size(); ++e) {
        const int ya = edges[e], yb = edges[e + 1];
        std::fill(line.begin(), line.end(), 0);
        bool crossed = false;
        for (const ModuleRange& r : ranges) {
            if (r.top > ya || r.bottom < yb) continue;
            crossed = true;
            eachColumn(r, [&](int x, bool isDark) {
                line[static_cast<size_t>(reversed ? W0 - 1 - x : x)] = isDark;
            });
        }
        if (!crossed) continue;
        for (int y = ya; y < yb; ++y)
            std::memcpy(image[reversed ? y : H0 - 1 - y], line.data(), line.size());
    }
}

void QBarcodeIntEngine::BarcodeDraw(PrinterBitmap* Abmp, int, int AModule) {
    if (DebugLevel > 101)
        lcout << "> > > (Project Manager)QBarcodeIntEngine::BarcodeDraw" << std::endl;
    const bool quarter = QuarterTurned(Rotation());
    const int W0 = quarter ? Abmp->height : Abmp->width;
    const int H0 = quarter ? Abmp->width : Abmp->height;
    const int B = BorderSize;
    DrawModulesTurned(Abmp, W0, H0, CodeOffset_X1 + B, CodeOffset_Y1 + B, AModule);
    if (B <= 0 || (BorderType != 1 && BorderType != 2) || BarHeight.empty()) return;
    const int s = H0 - TotalMinimalCodeHeight + BarHeight[0] + B;
    FillTurned(Abmp, W0, H0, 0, 0, W0, B);
    FillTurned(Abmp, W0, H0, 0, s, W0, B);
    if (BorderType == 2) {
        FillTurned(Abmp, W0, H0, 0, 0, B, s);
        FillTurned(Abmp, W0, H0, W0 - B, 0, B, s);
    }
}

void QBarcodeIntEngine::DrawTextInField(PrinterBitmap* Abmp, int W0, int H0,
                                        const std::u16string& AText, int AFieldStart,
                                        int AFieldWidth, int ABandTop, int ABandHeight) {
    TextRenderer& r = *BarcodeEngineTxtRenderer;
    r.Renderer = GlobalRenderer;
    r.TxtRotate = Rotation();
    r.Setup();
    r.Text = AText;
    const TextMetricsDim size = r.RenderTextLine_LeftToRight(nullptr, 0, 0, 0);
    const bool quarter = QuarterTurned(Rotation());
    const int along = quarter ? size.height : size.width;
    const int across = quarter ? size.width : size.height;
    const int alongNear = std::max(0, AFieldStart + (AFieldWidth - along) / 2);
    const int alongFar = std::max(0, (W0 - AFieldStart - AFieldWidth) + (AFieldWidth - along) / 2);
    const int acrossNear = std::max(0, ABandTop + (ABandHeight - across) / 2);
    const int acrossFar = std::max(0, (H0 - ABandTop - ABandHeight) + (ABandHeight - across) / 2);
    int x = 0, y = 0;
    switch (Rotation()) {
        case 0: x = alongNear; y = acrossNear; break;
        case 90: x = acrossFar; y = alongNear; break;
        case 180: x = alongFar; y = acrossFar; break;
        case 270: x = acrossNear; y = alongFar; break;
        default: return;
    }
    // A line wider than the raster (or taller than its band) loses the dots
    // past the raster's edge: the digits then show cut.
    r.DotsCut = &LineCut;
    r.RenderTextLine_LeftToRight(Abmp, 0, x, y);
    r.DotsCut = nullptr;
}

void QBarcodeIntEngine::BarcodeSignature(PrinterBitmap* Abmp, int) {
    if (DebugLevel > 101)
        lcout << "> > > (Project Manager)QBarcodeIntEngine::BarcodeSignature" << std::endl;
    const bool quarter = QuarterTurned(Rotation());
    const int W0 = quarter ? Abmp->height : Abmp->width;
    const int H0 = quarter ? Abmp->width : Abmp->height;
    const std::string line = Data.substr(0, static_cast<size_t>(std::max(0, DataCount)));
    DrawTextInField(Abmp, W0, H0, std::u16string(line.begin(), line.end()), CodeOffset_X1,
                    W0 - CodeOffset_X1 - CodeOffset_X2, H0 - CodeOffset_Y2, CodeOffset_Y2);
}

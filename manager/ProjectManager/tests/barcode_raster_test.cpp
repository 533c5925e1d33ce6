// The bars the built-in linear engines draw, dot for dot, against a model: one
// rectangle a dark module (and the border's four), each dot turned on its own
// to the rotation.

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BarcodeObject.h"
#include "Code128Engine.h"
#include "Code25Engine.h"
#include "EanEngine.h"
#include "ITF14Engine.h"
#include "PrinterBitmap.h"

namespace {

// An engine that draws its bars and borders but not the human-readable line,
// so that the raster holds nothing the model does not.
template <class Engine>
class BarsOnly : public Engine {
public:
    using Engine::Engine;

protected:
    void DrawSignature(PrinterBitmap*) override {}
};

// The add-on's bars begin this far below the top of the band of its digits.
constexpr int AddonDigitBand = 15;

struct Case {
    const char* name;
    std::string data;
    int addonModules;  // EAN: modules of the add-on, lowered with the line on
    std::function<QBarcodeIntEngine*(QBarcodeObject&)> make;
    int borderType = 0;
    int borderSize = 0;
};

template <class Engine>
std::function<QBarcodeIntEngine*(QBarcodeObject&)> Make(int type)
{
    return [type](QBarcodeObject& o) { return new BarsOnly<Engine>(&o, &o.BParams, type); };
}

// The model: the rotation-0 frame (W0 by H0 dots) of the engine's modules.
std::vector<std::vector<bool>> Model(const QBarcodeIntEngine& e, const Case& c, int W0, int H0)
{
    std::vector<std::vector<bool>> dots(static_cast<size_t>(W0),
                                        std::vector<bool>(static_cast<size_t>(H0)));
    auto fill = [&](int x, int y, int w, int h) {
        for (int i = std::max(x, 0); i < std::min(x + w, W0); ++i)
            for (int j = std::max(y, 0); j < std::min(y + h, H0); ++j)
                dots[static_cast<size_t>(i)][static_cast<size_t>(j)] = true;
    };
    const int B = e.BorderSize;
    const int m = (W0 - e.CodeOffset_X1 - e.CodeOffset_X2 - 2 * B) / e.BarCount;
    const int lowering = e.CodeOffset_Y2 + AddonDigitBand;
    for (int k = 0; k < e.BarCount; ++k) {
        if (e.BarFormat[static_cast<size_t>(k)] != 1) continue;
        const bool addon = k >= e.BarCount - c.addonModules;
        fill(e.CodeOffset_X1 + B + k * m, e.CodeOffset_Y1 + B + (addon ? lowering : 0), m,
             H0 - e.TotalMinimalCodeHeight + e.BarHeight[static_cast<size_t>(k)]);
    }
    if (B > 0 && (e.BorderType == 1 || e.BorderType == 2)) {
        const int s = H0 - e.TotalMinimalCodeHeight + e.BarHeight[0] + B;
        fill(0, 0, W0, B);
        fill(0, s, W0, B);
        if (e.BorderType == 2) {
            fill(0, 0, B, s);
            fill(W0 - B, 0, B, s);
        }
    }
    return dots;
}

// Draws the case at `modules` dots a module and the rotation, and compares
// every dot with the model turned to the rotation.
void ExpectTheModel(const Case& c, bool line, int modules, int rotation)
{
    const bool quarter = rotation == 90 || rotation == 270;
    QBarcodeObject o(0, 0, 1, 1);
    o.autosize = 1;
    o.BParams.Signature = line;
    o.BParams.ObjectRotate = rotation;
    o.BParams.BorderType = c.borderType;
    o.BParams.BorderSize = c.borderSize;
    o.BParams.AsciiText = c.data;
    std::unique_ptr<QBarcodeIntEngine> probe(c.make(o));
    ASSERT_NE(std::unique_ptr<PrinterBitmap>(probe->Generate()), nullptr);
    // A box of that many dots a module along the symbol, with room below.
    (quarter ? o.height : o.width) = probe->BarCount * modules;
    (quarter ? o.width : o.height) = 90;
    o.BParams.AsciiText = c.data;
    std::unique_ptr<QBarcodeIntEngine> e(c.make(o));
    const std::unique_ptr<PrinterBitmap> bmp(e->Generate());
    ASSERT_NE(bmp, nullptr);
    const int W0 = quarter ? bmp->height : bmp->width;
    const int H0 = quarter ? bmp->width : bmp->height;
    EXPECT_EQ(W0 - e->CodeOffset_X1 - e->CodeOffset_X2 - 2 * e->BorderSize,
              e->BarCount * modules);
    const auto model = Model(*e, c, W0, H0);
    long differing = 0, dark = 0;
    for (int x = 0; x < W0; ++x)
        for (int y = 0; y < H0; ++y) {
            int rx = x, ry = y;
            if (rotation == 90) rx = H0 - 1 - y, ry = x;
            if (rotation == 180) rx = W0 - 1 - x, ry = H0 - 1 - y;
            if (rotation == 270) rx = y, ry = W0 - 1 - x;
            const bool drawn = bmp->image[rx][ry] != 0;
            differing += drawn != model[static_cast<size_t>(x)][static_cast<size_t>(y)];
            dark += drawn;
        }
    EXPECT_EQ(differing, 0);
    EXPECT_GT(dark, 0);
}

TEST(BarcodeRaster, BarsEqualTheModelAtEveryRotation)
{
    const std::vector<Case> cases = {
        {"EAN-13", "590123412345", 0, Make<QBarcodeIntEngine_EAN>(13)},
        {"EAN-8", "9638507", 0, Make<QBarcodeIntEngine_EAN>(8)},
        {"EAN-8+2", "9638507+12", 20, Make<QBarcodeIntEngine_EAN>(82)},
        {"EAN-8+5", "9638507+12345", 47, Make<QBarcodeIntEngine_EAN>(85)},
        {"EAN-13+2", "590123412345+99", 20, Make<QBarcodeIntEngine_EAN>(132)},
        {"EAN-13+5", "590123412345+52495", 47, Make<QBarcodeIntEngine_EAN>(135)},
        {"Code 128", "CODE 128 BENCHMARK TEXT ABCDEF", 0, Make<QBarcodeIntEngine_Code128>(1)},
        {"GS1-128", "[01]09501101530003[10]ABC123", 0, Make<QBarcodeIntEngine_Code128>(2)},
        {"Industrial 2 of 5", "12345678901234", 0, Make<QBarcodeIntEngine_Code25>(2)},
        {"Interleaved 2 of 5", "1234", 0, Make<QBarcodeIntEngine_Code25>(1)},
        {"ITF-14", "1234567890123", 0, Make<QBarcodeIntEngine_ITF14>(2)},
        {"ITF-14 bearer bars", "1234567890123", 0, Make<QBarcodeIntEngine_ITF14>(2), 1, 3},
        {"ITF-14 box", "1234567890123", 0, Make<QBarcodeIntEngine_ITF14>(2), 2, 4},
    };
    for (const Case& c : cases)
        for (const bool line : {false, true})
            for (const int modules : {1, 2, 3})
                for (const int rotation : {0, 90, 180, 270}) {
                    SCOPED_TRACE(std::string(c.name) + (line ? " with line" : "") +
                                 ", module " + std::to_string(modules) + ", rotation " +
                                 std::to_string(rotation));
                    ExpectTheModel(c, line, modules, rotation);
                }
}

}  // namespace

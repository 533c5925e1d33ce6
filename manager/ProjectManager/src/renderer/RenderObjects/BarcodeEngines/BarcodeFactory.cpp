// The engine of each symbology identifier: the first substring of the table
// that the identifier contains decides ("In:20" stands before "In:2").

#include <string_view>

#include "BarcodeEngine.h"
#include "Code128Engine.h"
#include "Code25Engine.h"
#include "DataMatrixEngine.h"
#include "EanEngine.h"
#include "ExtEngine.h"
#include "ITF14Engine.h"

namespace {

using EngineMaker = QBarcodeEngine* (*)(Renderable*, QBarcodeParams*, QBarcodeRules*);

// The external engine is the only maker that passes the rules object on; the built-in makers
// ignore it.
QBarcodeEngine* MakeExternal(Renderable* o, QBarcodeParams* p, QBarcodeRules* r) {
    return new QBarcodeExtEngine(o, p, r);
}
// The template argument is passed unchanged as the EAN engine's type code, for example 82 for
// "In:13(8+2)" and 135 for "In:13(13+5)".
template <int CodeType>
QBarcodeEngine* MakeEan(Renderable* o, QBarcodeParams* p, QBarcodeRules*) {
    return new QBarcodeIntEngine_EAN(o, p, CodeType);
}
// Mode 1 builds plain Code 128 and mode 2 builds GS1-128, the mode that `BuildModules` tests for.
template <int Mode>
QBarcodeEngine* MakeCode128(Renderable* o, QBarcodeParams* p, QBarcodeRules*) {
    return new QBarcodeIntEngine_Code128(o, p, Mode);
}
// Mode 2 is Industrial and mode 1 is Interleaved, so "In:2" builds Industrial and "In:3" builds
// Interleaved 2 of 5.
template <int Mode>
QBarcodeEngine* MakeCode25(Renderable* o, QBarcodeParams* p, QBarcodeRules*) {
    return new QBarcodeIntEngine_Code25(o, p, Mode);
}
QBarcodeEngine* MakeDataMatrix(Renderable* o, QBarcodeParams* p, QBarcodeRules*) {
    // The Data Matrix size index is read from the params' `SubType` when the engine is created.
    return new QBarcodeIntEngine_DataMatrix(o, p, p->SubType);
}
QBarcodeEngine* MakeITF14(Renderable* o, QBarcodeParams* p, QBarcodeRules*) {
    return new QBarcodeIntEngine_ITF14(o, p, 2);
}

struct EngineEntry {
    std::string_view substring;
    EngineMaker make;
};

// Matching is by substring, so order decides: "In:20" also contains "In:2" and must be listed
// before it to reach Code 128.
constexpr EngineEntry Engines[] = {
    {"Ex:", MakeExternal},
    {"In:13(13)", MakeEan<13>},      {"In:13(8)", MakeEan<8>},
    {"In:13(8+2)", MakeEan<82>},     {"In:13(8+5)", MakeEan<85>},
    {"In:13(13+2)", MakeEan<132>},   {"In:13(13+5)", MakeEan<135>},
    {"In:20", MakeCode128<1>},       {"In:16", MakeCode128<2>},
    {"In:2", MakeCode25<2>},         {"In:3", MakeCode25<1>},
    {"In:71", MakeDataMatrix},       {"In:72", MakeITF14},
};

}  // namespace

QBarcodeEngine* CreateBarcodeEngine(const std::string& ABarcodeID, Renderable* ABarcodeObject,
                                    QBarcodeParams* ABParams, QBarcodeRules* ABarcodeRules) {
    // The entries are tried in table order, and the first entry whose substring occurs anywhere in
    // the identifier makes the engine.
    for (const EngineEntry& e : Engines)
        if (ABarcodeID.find(e.substring) != std::string::npos)
            return e.make(ABarcodeObject, ABParams, ABarcodeRules);
    // A null return means no entry matched the identifier, and the caller must handle it.
    return nullptr;
}

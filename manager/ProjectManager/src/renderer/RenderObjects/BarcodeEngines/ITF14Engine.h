#pragma once
// ITF-14: fourteen digits (the last a GS1 check digit) in Interleaved 2 of 5,
// with bearer bars or a box with quiet zones inside it.

#include <optional>
#include <string>
#include <vector>

#include "BarcodeEngine.h"

// The fourteen digits of thirteen; empty for any other data.
std::optional<std::string> ITF14EncodedText(const std::string& AData);

class QBarcodeIntEngine_ITF14 : public QBarcodeIntEngine {
public:
    // Quiet zone inside a box, in modules.
    static constexpr int BoxQuietZone = 8;

    QBarcodeIntEngine_ITF14(Renderable* ABarcodeObject, QBarcodeParams* ABParams, int AMode);
    ~QBarcodeIntEngine_ITF14() override;

    int FontScaler = 4;
    int QuietZone = 0;

protected:
    bool BuildModules() override;
    void AdjustFont(int m) override;
    void WriteBack() override;
    const char* TraceName() const override { return "QBarcodeIntEngine_ITF14"; }
};

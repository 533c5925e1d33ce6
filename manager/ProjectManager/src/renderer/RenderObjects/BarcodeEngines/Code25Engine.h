#pragma once
// Industrial 2 of 5 (mode 2) and Interleaved 2 of 5 (mode 1).

#include <string>
#include <vector>

#include "BarcodeEngine.h"

// Modules of the digits: Industrial (wide bars 3 modules, start and stop with
// 2-module bars) or Interleaved (wide elements 2 modules; an even count of
// digits). The digits must be "0" to "9".
std::vector<int> Code25Modules(const std::string& ADigits);
std::vector<int> CodeI25Modules(const std::string& ADigits);

class QBarcodeIntEngine_Code25 : public QBarcodeIntEngine {
public:
    static constexpr int Interleaved = 1;
    static constexpr int Industrial = 2;

    QBarcodeIntEngine_Code25(Renderable* ABarcodeObject, QBarcodeParams* ABParams, int TypeOfCode);
    ~QBarcodeIntEngine_Code25() override;

    int FontScaler = 0;

protected:
    bool BuildModules() override;
    void AdjustFont(int m) override;
    void WriteBack() override;
    const char* TraceName() const override { return "QBarcodeIntEngine_Code25"; }
};

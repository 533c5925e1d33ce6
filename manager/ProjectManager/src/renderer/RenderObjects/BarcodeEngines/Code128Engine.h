#pragma once
// Code 128 (code sets B and C) and GS1-128.

#include <optional>
#include <string>
#include <vector>

#include "BarcodeEngine.h"

// GS1-128 data with its application identifiers in brackets, brackets
// removed, with a separator (a zero byte) after each variable-length element
// that another element follows. Empty when a "[" is not followed by two
// characters.
std::optional<std::string> Gs1Prepare(const std::string& AData);
// Symbol values of the data, start and check value included (mode 1 Code 128,
// mode 2 GS1-128 from prepared data). Empty when the data holds a character
// the code sets cannot encode.
std::optional<std::vector<int>> Code128Values(const std::string& AData, int AMode);
// Modules of the values followed by the stop pattern.
std::vector<int> Code128Modules(const std::vector<int>& AValues);
// The same into AModules, whose storage is reused.
void Code128Modules(const std::vector<int>& AValues, std::vector<int>& AModules);

class QBarcodeIntEngine_Code128 : public QBarcodeIntEngine {
public:
    QBarcodeIntEngine_Code128(Renderable* ABarcodeObject, QBarcodeParams* ABParams, int AMode);
    ~QBarcodeIntEngine_Code128() override;

    // Only 0x20 to 0x7F: the code sets hold no control characters.
    bool AcceptsCharacters(const std::string& AData) const override;

    QRect TxtField1;
    int FontScaler = 4;
    int CodeDataCount = 0;

protected:
    bool BuildModules() override;
    void AdjustFont(int m) override;
    const char* TraceName() const override { return "QBarcodeIntEngine_Code128"; }
};

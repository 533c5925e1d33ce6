#pragma once
// EAN-13 and EAN-8, alone or with a 2- or 5-digit add-on.

#include <optional>
#include <string>
#include <vector>

#include "BarcodeEngine.h"

// The encoded text of the data for a code type (13, 8, 82, 85, 132, 135):
// the main digits with the check digit in place, then the add-on digits.
// Empty when the data does not have the code type's length or holds anything
// but digits outside the add-on separator's place.
std::optional<std::string> EanEncodedText(const std::string& AData, int ACodeType);
// Modules of an encoded text (1 bar, 0 space), main symbol, gap and add-on.
std::vector<int> EanModules(const std::string& AEncoded, int ACodeType);

class QBarcodeIntEngine_EAN : public QBarcodeIntEngine {
public:
    // The gap between the main symbol and the add-on, in modules.
    static constexpr int AddonGap = 10;

    QBarcodeIntEngine_EAN(Renderable* ABarcodeObject, QBarcodeParams* ABParams, int BarCodeType);
    ~QBarcodeIntEngine_EAN() override;

    QRect TxtField2;
    QRect TxtField3;
    QRect TxtField4;

protected:
    bool BuildModules() override;
    void AdjustFont(int m) override;
    void SetOffsets() override;
    void WriteBack() override;
    QBarLowering BarLowering() const override;
    void DrawSignature(PrinterBitmap* Abmp) override;
    const char* TraceName() const override { return "QBarcodeIntEngine_EAN"; }

private:
    bool Ean13() const { return CodeType == 13 || CodeType == 132 || CodeType == 135; }
    int AddonStart() const;   // first add-on module, or BarCount without add-on
    int AddonDigits() const;  // 0, 2 or 5
};

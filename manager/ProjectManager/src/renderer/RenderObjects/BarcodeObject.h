#pragma once
// The barcode label object and the description of its symbology (the row of
// the barcode configuration file): the data is checked against the row at
// every regeneration, the engine draws the symbol, the object caches it.

#include <memory>
#include <string>

#include <libxml/tree.h>

#include "BarcodeEngine.h"
#include "Renderable.h"

// Byte form of a wide text for the data test and the engines: each unit below
// 0x80 becomes that byte; any other unit becomes 0xFF, which no range admits.
// A unit 0 ends the data.
void WStringToString(const std::u16string& s, std::string& AAsciiStr);

class QBarcodeRules {
public:
    // Longest data of a "variable" row.
    static constexpr int VariableLength = 500;
    static constexpr int MaxRanges = 5;

    // 0 loaded, -1 not loaded (file not parsable, or no row for the identifier).
    int XML_LoadSettings(const std::string& ASettingsFile, const std::string& ABarcodeID);
    // 0 valid, 2 empty, -2 wrong length, -3 illegal characters.
    int TestBarcodeData(const std::string& AData);
    // Count of the characters outside AC1 to AC2, collected in AUnresolvedChars.
    int CheckRange(const std::string& AData, std::string& AUnresolvedChars, unsigned char AC1,
                   unsigned char AC2);
    void PrintBarcodeSettings();
    std::string GetObjectIDString() const;

    std::string BarcodeID;
    std::string BarcodeName;
    int LenMin = 1;
    int LenMax = 0;
    std::string Engine;
    std::string BBindCmd;
    std::string BBoxCmd;
    std::string DataScope;
    // The row's command template: the one the external generator runs.
    std::string Cmd;
    Renderable* BarcodeObject = nullptr;
    int RangeVal1[MaxRanges] = {};
    int RangeVal2[MaxRanges] = {};
    int RangeEntryCount = 0;
};

class QBarcodeObject : public Renderable {
public:
    static constexpr const char* DefaultFont = "/fonts/Default/FreeSans.ttf";
    static constexpr const char* FallbackFont = "/usr/share/fonts/truetype/freefont/FreeMono.ttf";

    QBarcodeObject(int x, int y, int w, int h);
    ~QBarcodeObject() override;

    void AutoSizeObject() override;
    int RenderObject(PrinterBitmap* Abmp, char AMode) override;
    void RenderIt(PrinterBitmap* Abmp) override;
    void RefreshIt() override;
    // 0; -1 when there is no "Object" element or its Text is not valid UTF-8
    // (the object is then unchanged).
    int XML_Load(xmlNodePtr ANode) override;
    int XML_Save(xmlNodePtr ANode, int AObjectIDinfo) override;
    int XML_SaveShortInfo(xmlNodePtr ANode, int AObjectIDinfo) override;

    QBarcodeParams BParams;
    QBarcodeRules BarcodeRules;
    std::unique_ptr<QBarcodeEngine> BEngine;
    std::u16string TextParameter;
    std::string BarcodeData;
    std::string PrevBarcodeEngineData;

private:
    // The last regeneration's data gave no symbol (refused, or the engine drew none).
    bool NoSymbol = false;
    // The last regeneration drew the symbol with its human-readable line cut.
    bool LineCut = false;
    void ResolveFont();
    void DropCache();
};

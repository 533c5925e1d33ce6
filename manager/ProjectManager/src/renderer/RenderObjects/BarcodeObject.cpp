/*
 * Implements the barcode label object and the symbology rules its data is checked against.
 * XML_Load reads the object's attributes, resolves its font, loads the matching row of the barcode
 * configuration file into BarcodeRules and creates a fresh engine for the barcode identifier.
 * RenderIt regenerates when there is no cached bitmap or Refresh is set. RenderObject then turns
 * Text into bytes, tests them against the rules and the engine, and has the engine generate the
 * cached bitmap. RenderIt sizes the box to that bitmap, decides CutInBox and copies the cache onto
 * the page.
 */
#include "BarcodeObject.h"

#include <cstdio>
#include <exception>
#include <ostream>
#include <utility>

#include "Conversions.h"
#include "DebugLevel.h"
#include "Files.h"
#include "GlobalPrefs.h"
#include "LogSystem.h"
#include "MessageCodes.h"
#include "MsgInterface.h"
#include "PrinterBitmap.h"
#include "Stopwatch.h"
#include "VariableFieldsManager.h"
#include "XmlAccess.h"

namespace {

void WriteInt(xmlNodePtr node, const char* name, int value) {
    xmlWriteFormatAttribute(node, name, "%d", value);
}

// The value goes through "%s" so that a percent sign in it is written as text, not read as a
// format.
void WriteText(xmlNodePtr node, const char* name, const std::string& value) {
    xmlWriteFormatAttribute(node, name, "%s", value.c_str());
}

std::string Attribute(xmlNodePtr node, const char* name) {
    return xml2string(node, name, "");
}

// A font name below the data root, written with a leading "/".
bool FontIsConfined(const std::string& root, const std::string& font) {
    // Leading slashes are skipped so the rest is checked as a path relative to the root:
    // "/fonts/a.ttf" is tested as "fonts/a.ttf", and an empty name or one of slashes only is never
    // confined.
    const size_t start = font.find_first_not_of('/');
    return start != std::string::npos && PathIsConfined(root, font.substr(start));
}

void Trace(const char* what, const std::string& id) {
    if (DebugLevel > 101) lcout << "> > > (Project Manager)" << what << id << std::endl;
}

}  // namespace

void WStringToString(const std::u16string& s, std::string& AAsciiStr) {
    AAsciiStr.clear();
    AAsciiStr.reserve(s.size());
    for (char16_t u : s) {
        if (u == 0) break;
        // A character beyond the 16-bit range arrives as two surrogate units, so it becomes two
        // 0xFF bytes and counts twice toward the data length.
        AAsciiStr += u < 0x80 ? static_cast<char>(u) : static_cast<char>(0xFF);
    }
}

// ---------------------------------------------------------------- QBarcodeRules

std::string QBarcodeRules::GetObjectIDString() const {
    return BarcodeObject ? BarcodeObject->GetObjectIDString() : std::string("[!?]");
}

int QBarcodeRules::XML_LoadSettings(const std::string& ASettingsFile,
                                    const std::string& ABarcodeID) {
    if (DebugLevel > 101)
        lcout << "> > > > (Project Manager) QBarcodeRules::XML_LoadSettings; ASettingsFile="
              << ASettingsFile << ", ABarcodeID=" << ABarcodeID << std::endl;
    xmlDocPtr doc = XML_ReadFile(ASettingsFile, "UTF-8");
    if (doc == nullptr) {
        lcout << "> > > > (Project Manager) QBarcodeRules::XML_LoadSettings: Could not parse XML "
                 "file"
              << std::endl;
        // Nothing in the rules has been changed yet when the file cannot be parsed.
        return -1;
    }
    // The row must sit under a TVQ_Barcodes element and carry a BarcodeID attribute equal to
    // ABarcodeID.
    xmlNodePtr root = XML_FindNode("TVQ_Barcodes", xmlDocGetRootElement(doc), false);
    xmlNodePtr row = root ? XML_FindPropertyNode("Barcode", root->children, "BarcodeID",
                                                 ABarcodeID.c_str())
                          : nullptr;
    if (row == nullptr) {
        xmlFreeDoc(doc);
        // No earlier row's generator may run for an identifier the file lacks.
        Engine.clear();
        // Only Engine and Cmd are cleared; the lengths, ranges and names of an earlier row stay in
        // place.
        Cmd.clear();
        lcout << GetObjectIDString() << MessageLogLine(E11035) << std::endl;
        Msg->Add(E11035, BarcodeObject ? BarcodeObject->ObjectID : -1, "");
        return -1;
    }
    if (DebugLevel > 100)
        lcout << "Loading barcode settings - found Barcode ID: \"" << ABarcodeID
              << "\", Name: " << xml2string(row, "Name", "---") << std::endl;
    // Each attribute the row lacks becomes empty, replacing the earlier row's value.
    BarcodeID = Attribute(row, "BarcodeID");
    BarcodeName = Attribute(row, "Name");
    Engine = Attribute(row, "Engine");
    BBindCmd = Attribute(row, "BBindCmd");
    BBoxCmd = Attribute(row, "BBoxCmd");
    DataScope = Attribute(row, "DataScope");
    Cmd = Attribute(row, "Cmd");
    // An empty DataScope leaves RangeEntryCount and the range bounds of an earlier load as they
    // were.
    if (!DataScope.empty()) {
        unsigned v[2 * MaxRanges] = {};
        // Up to five hex ranges are read in order until the text stops matching; "[30-39],[41-5A]"
        // fills four values and gives two ranges, 0x30 to 0x39 and 0x41 to 0x5A.
        const int got = std::sscanf(DataScope.c_str(), "[%x-%x],[%x-%x],[%x-%x],[%x-%x],[%x-%x]",
                                    &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8],
                                    &v[9]);
        // An odd count drops the unpaired low bound, so three values give one range; a result of 0
        // or -1 gives no ranges.
        RangeEntryCount = got > 0 ? got / 2 : 0;
        for (int i = 0; i < RangeEntryCount; ++i) {
            RangeVal1[i] = static_cast<int>(v[2 * i]);
            RangeVal2[i] = static_cast<int>(v[2 * i + 1]);
        }
    }
    LenMin = 1;
    const std::string len = Attribute(row, "DataLen");
    // Any DataLen containing "variable" allows up to 500 characters; otherwise its number is the
    // maximum, 0 when absent, which makes every non-empty data fail the length test.
    LenMax = len.find("variable") != std::string::npos ? VariableLength
                                                       : xml2int(row, "DataLen", 0);
    xmlFreeDoc(doc);
    if (DebugLevel > 100) PrintBarcodeSettings();
    return 0;
}

void QBarcodeRules::PrintBarcodeSettings() {
    lcout << "> > > > (Project Manager) Barcode settings:" << GetObjectIDString() << std::endl
          << "BarcodeID=" << BarcodeID << std::endl
          << "BarcodeName=" << BarcodeName << std::endl
          << "LenMin=" << LenMin << std::endl
          << "LenMax=" << LenMax << std::endl
          << "DataScope=" << DataScope << std::endl;
}

int QBarcodeRules::CheckRange(const std::string& AData, std::string& AUnresolvedChars,
                              unsigned char AC1, unsigned char AC2) {
    AUnresolvedChars.clear();
    for (char ch : AData) {
        // Compared as signed bytes: 0x80 and above are never in a range.
        const signed char c = static_cast<signed char>(ch);
        // Example: a range 0x30 to 0x39 over "12A" leaves "A" and returns 1.
        if (c < AC1 || c > AC2) AUnresolvedChars += ch;
    }
    return static_cast<int>(AUnresolvedChars.size());
}

int QBarcodeRules::TestBarcodeData(const std::string& AData) {
    // Empty data is reported before the length test, so LenMin never refuses it.
    if (AData.empty()) return 2;
    const int len = static_cast<int>(AData.size());
    if (len < LenMin || len > LenMax) {
        if (DebugLevel > 101)
            lcout << "> > > > (Project Manager) QBarcodeRules::TestBarcodeData - Incorrect data "
                     "length!"
                  << std::endl;
        return -2;
    }
    std::string left = AData;
    std::string next;
    // The ranges act as a union applied in turn: each takes the characters still left, and the
    // data is valid as soon as one leaves nothing. "1A" with [30-39],[41-5A] leaves "A" after the
    // first and nothing after the second. With no ranges, any non-empty data of valid length is
    // refused.
    for (int i = 0; i < RangeEntryCount && i < MaxRanges; ++i) {
        if (CheckRange(left, next, static_cast<unsigned char>(RangeVal1[i]),
                       static_cast<unsigned char>(RangeVal2[i])) == 0)
            return 0;
        left.swap(next);
    }
    if (DebugLevel > 101)
        lcout << "> > > > (Project Manager) QBarcodeRules::TestBarcodeData - Incorrect data "
                 "content detected (illegal characters)!"
              << std::endl;
    return -3;
}

// ---------------------------------------------------------------- QBarcodeObject

QBarcodeObject::QBarcodeObject(int x, int y, int w, int h) : Renderable(x, y, w, h) {
    ObjectType = "BarcodeObject";
    ObjectName = "Barcode X";
    ObjectRotate = 0;
    BParams.BorderType = 0;
    BParams.BorderSize = 0;
    BParams.Signature = true;
    BParams.SubType = -1;
    BParams.SignatureAdjust = true;
    BParams.Font = DefaultFont;
    BParams.FullFontPath = GlobalPrefs.RootDir + BParams.Font;
    BParams.FontSizeX = 20;
    BParams.FontSizeY = 20;
    // The rules use this pointer for the object's identifier in their log lines and messages.
    BarcodeRules.BarcodeObject = this;
    Trace("QBarcodeObject constructor", GetObjectIDString());
}

QBarcodeObject::~QBarcodeObject() {
    Trace("QBarcodeObject destructor", GetObjectIDString());
    BEngine.reset();
}

void QBarcodeObject::ResolveFont() {
    const std::string& root = GlobalPrefs.RootDir;
    // With automatic text adjustment on, the default font is used whatever FontName holds.
    const std::string& font = BParams.SignatureAdjust ? std::string(DefaultFont) : BParams.Font;
    BParams.FullFontPath = root + font;
    const bool confined = FontIsConfined(root, font);
    // The chosen font is used only when it lies under the data root and exists; otherwise the
    // system fallback font is tried, and if that is missing too the first path stays only when
    // confined.
    if (confined && FileExists(BParams.FullFontPath)) return;
    lcout << "(Project Manager)BarcodeObject INFO: Missing font: " << BParams.FullFontPath
          << ". Trying to use default font: " << FallbackFont << GetObjectIDString() << std::endl;
    if (FileExists(FallbackFont)) {
        BParams.FullFontPath = FallbackFont;
        return;
    }
    lcout << "(Project Manager)BarcodeObject INFO: Missing default font: " << FallbackFont
          << ". Object can NOT be rendered!!!" << GetObjectIDString() << std::endl;
    // A path outside the data root is never opened.
    if (!confined) BParams.FullFontPath.clear();
}

int QBarcodeObject::XML_Load(xmlNodePtr ANode) {
    Trace("QBarcodeObject::XML_Load", GetObjectIDString());
    if (!XML_CheckObjectElement(ANode)) return -1;
    std::u16string text;
    try {
        // Converted first so that a failure can return before any field is assigned.
        text = UtfConverter::FromUtf8(xml2string(ANode, "Text", ""));
    } catch (const std::exception&) {
        lcout << GetObjectIDString()
              << "(Project Manager) BarcodeObject ERROR: the attribute Text is not valid UTF-8; "
                 "the object was not loaded"
              << std::endl;
        Msg->Add(E10000, ObjectID, "");
        return -1;
    }

    XML_LoadCommon(ANode);
    autosize = static_cast<char>(xml2int(ANode, "AutoSize", 0));
    transparent = xml2int(ANode, "Transparent", 0) != 0;
    BParams.TransformMode = static_cast<char>(xml2int(ANode, "TransformMode", 0));
    ObjectRotate = xml2int(ANode, "ObjectRotate", 0);
    BParams.ObjectRotate = ObjectRotate;
    MustEdit = xml2int(ANode, "MustEdit", 0) != 0;
    Printable = xml2int(ANode, "Printable", 1) != 0;
    BParams.BarcodeID = xml2string(ANode, "BarcodeID", "");
    BParams.BorderType = xml2int(ANode, "BorderType", 0);
    BParams.BorderSize = xml2int(ANode, "BorderSize", 0);
    BParams.Signature = xml2int(ANode, "Signature", 1) != 0;
    BParams.SubType = xml2int(ANode, "SubType", -1);
    BParams.SignatureAdjust = xml2int(ANode, "AutoAdjustText", 1) != 0;
    BParams.Font = xml2string(ANode, "FontName", DefaultFont);
    BParams.FontSizeX = xml2int(ANode, "FontSize", 12);
    // FontSizeY defaults to the FontSize just read, so a file without it gets equal sizes.
    BParams.FontSizeY = xml2int(ANode, "FontSizeY", BParams.FontSizeX);
    BParams.FontBold = xml2int(ANode, "FontBold", 0);
    BParams.FontItalic = xml2int(ANode, "FontItalic", 0);
    // Runs after FontName and AutoAdjustText are read, since both choose the font.
    ResolveFont();
    BParams.Cmd = xml2string(ANode, "Cmd", "");
    BParams.AutoSizeHeight = xml2int(ANode, "AutoSizeHeight", -1);
    TextParameter = std::move(text);
    Text = TextParameter;

    // The result is not checked: on a missing row the rules keep their earlier lengths and ranges,
    // and the engine is still created below.
    BarcodeRules.XML_LoadSettings(GlobalPrefs.SettingsDir + "static/Barcode-config.xml",
                                  BParams.BarcodeID);
    // The first load builds the variable-field manager from the children; later loads reload the
    // existing one from its VariableFManager child.
    if (VarFieldsManager == nullptr)
        VarFieldsManager = XML_CreateVariableManager(this, ANode->children);
    else
        VarFieldsManager->XML_Load(XML_FindNode("VariableFManager", ANode->children, false));
    EditorData.XML_Load(ANode->children);

    WStringToString(Text, BarcodeData);
    // The key joins identifier, command and data; a change only produces the log line, since
    // Refresh is set below in any case.
    std::string key = BParams.BarcodeID + BParams.Cmd + BarcodeData;
    if (key != PrevBarcodeEngineData && DebugLevel > 101)
        lcout << "> > > (Project Manager) QBarcodeObject::XML_Load - barcode change - setting "
                 "Refresh to 1 ***"
              << std::endl;
    PrevBarcodeEngineData = std::move(key);

    Refresh = true;
    // The old engine is destroyed before the new one is made, so the two never exist together.
    BEngine.reset();
    BEngine.reset(CreateBarcodeEngine(BParams.BarcodeID, this, &BParams, &BarcodeRules));
    SetConstraints();
    return 0;
}

int QBarcodeObject::XML_Save(xmlNodePtr ANode, int AObjectIDinfo) {
    xmlNodePtr node = XML_NewObjectElement(ANode);
    if (node == nullptr) return -1;
    XML_SaveName(node, AObjectIDinfo);
    XML_SaveBox(node);
    WriteInt(node, "AutoSize", autosize);
    WriteInt(node, "Transparent", transparent ? 1 : 0);
    WriteInt(node, "TransformMode", BParams.TransformMode);
    WriteInt(node, "ObjectRotate", ObjectRotate);
    WriteInt(node, "MustEdit", MustEdit ? 1 : 0);
    WriteInt(node, "Printable", Printable ? 1 : 0);
    WriteText(node, "BarcodeID", BParams.BarcodeID);
    WriteInt(node, "BorderType", BParams.BorderType);
    WriteInt(node, "BorderSize", BParams.BorderSize);
    WriteInt(node, "Signature", BParams.Signature ? 1 : 0);
    WriteInt(node, "SubType", BParams.SubType);
    WriteInt(node, "AutoAdjustText", BParams.SignatureAdjust ? 1 : 0);
    WriteText(node, "FontName", BParams.Font);
    WriteInt(node, "FontSize", BParams.FontSizeX);
    WriteInt(node, "FontSizeY", BParams.FontSizeY);
    WriteInt(node, "FontBold", BParams.FontBold);
    WriteInt(node, "FontItalic", BParams.FontItalic);
    WriteText(node, "Cmd", BParams.Cmd);
    // AutoSizeHeight is written only for an autosized object with a height set; otherwise a later
    // load reads -1.
    if (autosize != 0 && BParams.AutoSizeHeight >= 0)
        WriteInt(node, "AutoSizeHeight", BParams.AutoSizeHeight);
    // TextParameter, the text as loaded, is saved rather than Text.
    WriteText(node, "Text", UtfConverter::ToUtf8(TextParameter));
    if (VarFieldsManager != nullptr) VarFieldsManager->XML_Save(node);
    EditorData.XML_Save(node, -1);
    return 0;
}

int QBarcodeObject::XML_SaveShortInfo(xmlNodePtr ANode, int AObjectIDinfo) {
    xmlNodePtr node = XML_NewObjectElement(ANode);
    if (node == nullptr) return -1;
    XML_SaveName(node, -1);
    XML_SaveBox(node);
    XML_SaveIDInfo(node, AObjectIDinfo);
    return 0;
}

void QBarcodeObject::DropCache() {
    // Also clears the pointer so later null tests and a second call see no bitmap.
    delete CasheBitmap;
    CasheBitmap = nullptr;
}

int QBarcodeObject::RenderObject(PrinterBitmap* Abmp, char AMode) {
    Trace("QBarcodeObject::RenderObject", GetObjectIDString());
    const bool timed = DebugLevel == 99;
    if (timed) QmsPerformanceTest(0);
    // The engines read the data from BParams.AsciiText, so it is refreshed from Text on every
    // regeneration.
    WStringToString(Text, BParams.AsciiText);
    int r = BarcodeRules.TestBarcodeData(BParams.AsciiText);
    // The engine may refuse characters that the configuration's ranges admit; that counts as
    // illegal characters.
    if (r == 0 && BEngine && !BEngine->AcceptsCharacters(BParams.AsciiText)) r = -3;
    // Data that is not empty has no symbol until the engine makes one.
    NoSymbol = r != 2;
    LineCut = false;
    // Empty data is not an error: no message is added, the cached bitmap is kept and 0 is
    // returned.
    if (r == 2) {
        Refresh = false;
        return 0;
    }
    if (r == -2) {
        lcout << MessageLogLine(E11031, ObjectID) << std::endl;
        Msg->Add(E11031, ObjectID, "");
        return -1;
    }
    if (r == -3) {
        mcout << MessageLogLine(E11030, ObjectID) << std::endl;
        lcout << mcout;
        Msg->Add(E11030, ObjectID, "");
        return -2;
    }
    // Without an engine the data passes, but NoSymbol stays set and the earlier cache is kept.
    if (BEngine) {
        DropCache();
        // The bitmap comes from the engine and is owned here until DropCache deletes it; a null
        // result gets the same message as wrong-length data, yet RenderObject still returns 0.
        CasheBitmap = BEngine->Generate();
        if (CasheBitmap == nullptr) Msg->Add(E11031, ObjectID, "");
        NoSymbol = CasheBitmap == nullptr;
        LineCut = CasheBitmap != nullptr && BEngine->LineCut;
    }
    // With a target and a non-zero mode the symbol is also copied to the target's origin.
    if (CasheBitmap != nullptr && Abmp != nullptr && AMode != 0)
        Abmp->CopyBitmap(CasheBitmap, 0, 0, 0, 1, 0);
    if (timed)
        lcout << "> > > (Project Manager)QBarcodeObject - RenderObject time[ms]:"
              << QmsPerformanceTest(1) << GetObjectIDString() << std::endl;
    return 0;
}

void QBarcodeObject::RenderIt(PrinterBitmap* Abmp) {
    Trace("QBarcodeObject::RenderIt", GetObjectIDString());
    // Regeneration is forced when nothing is cached; with a cache and Refresh set, the cache is
    // cleared first, so data now refused or empty leaves a blank bitmap rather than the old
    // symbol.
    if (CasheBitmap == nullptr)
        Refresh = true;
    else if (Refresh)
        CasheBitmap->Clear();
    if (Refresh) RenderObject(nullptr, 0);
    // The digits line under a code is part of its value.
    CutInBox = NoSymbol || LineCut;
    if (CasheBitmap != nullptr) {
        // Autosizing runs first so the cut test below sees the box's final size.
        AutoSizeObject();
        // A fixed box prints the symbol's top-left part; the engine judges
        // whether that shows it cut.
        if (!CutInBox && autosize == 0)
            CutInBox = BEngine ? BEngine->CutByBox(*CasheBitmap, width, height)
                               : CasheBitmap->DotsBeyond(width, height);
        if (Abmp != nullptr) {
            const bool timed = DebugLevel == 99;
            if (timed) QusPerformanceTest(0);
            Abmp->CopyBitmap(CasheBitmap, xpos, ypos, Color_Back, Color_Text,
                             transparent ? 1 : 0, width, height);
            if (timed)
                lcout << "(Project Manager) QBarcodeObject::RenderIt: CopyBitmap time [us]:"
                      << QusPerformanceTest(1) << GetObjectIDString() << std::endl;
        }
    }
    // Cleared whether or not a symbol was made, so the next call regenerates only when Refresh is
    // set again or the cache is gone.
    Refresh = false;
    if (VarFieldsManager != nullptr) VarFieldsManager->RenderingAfter();
}

void QBarcodeObject::RefreshIt() {
    // Gives the variable fields their turn before rendering; the cache is not touched here.
    if (VarFieldsManager != nullptr) VarFieldsManager->RenderingBefore();
}

void QBarcodeObject::AutoSizeObject() {
    if (DebugLevel == 97)
        lcout << "> > > (Project Manager) QBarcodeObject::AutoSizeObject [OLD] W: " << width
              << " H:" << height << std::endl;
    // An autosized box takes the cached bitmap's size; SetConstraints runs whether or not the size
    // changed.
    if (autosize != 0 && CasheBitmap != nullptr) {
        width = CasheBitmap->width;
        height = CasheBitmap->height;
    }
    SetConstraints();
    if (DebugLevel == 97)
        lcout << "> > > (Project Manager) QBarcodeObject::AutoSizeObject ->W: " << width
              << " H:" << height << std::endl;
}

// The barcode object and its rules: loading and saving, the data test and its
// messages, the engine choice and the box the symbol is drawn in.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BarcodeEngine.h"
#include "BarcodeObject.h"
#include "Code128Engine.h"
#include "Code25Engine.h"
#include "EanEngine.h"
#include "ITF14Engine.h"
#include "MessageCodes.h"
#include "PrinterBitmap.h"
#include "TextRenderer.h"
#include "barcode_test_support.h"

namespace {

using rastertest::RecordingMsg;

// Each test runs inside BarcodeRoot's data root. That root holds a copied barcode configuration
// and line font, with GlobalPrefs pointed at it and restored in TearDown. dir_ is scratch space
// for configuration files.
class BarcodeObjectTest : public barcodetest::BarcodeRoot {
protected:
    // Renders the object's cache and gives the render result.
    int Render(QBarcodeObject& o) { return o.RenderObject(nullptr, 0); }

    // Writes the given Barcode rows inside a TVQ_Barcodes root and returns the file's path. Every
    // call overwrites the same config.xml, so each load reads only the rows written just before
    // it.
    std::string Config(const std::string& rows)
    {
        const std::string path = dir_ / "config.xml";
        tvqtest::WriteFile(path, "<?xml version=\"1.0\"?><TVQ_Barcodes>" + rows +
                                     "</TVQ_Barcodes>");
        return path;
    }
};

}  // namespace

// Each row gives the render result, the exact message codes posted and whether a cache raster
// exists. A negative result means the rules refused the data (-1 too long, -2 a character out of
// range). A 0 with E11031 means the rules passed but the engine drew nothing.
TEST_F(BarcodeObjectTest, DataTestPostsTheStatedMessage)
{
    struct Case {
        const char* name;
        std::string id;
        std::u16string text;
        int result;
        std::vector<int> codes;
        bool drawn;
    };
    // 500 characters sit on the Code 128 length bound: 500 draws, and one more gives -1 with
    // E11031.
    const std::u16string long500(500, u'A');
    const std::vector<Case> cases = {
        {"empty text", "In:20", u"", 0, {}, false},
        {"EAN-13 too long", "In:13(13)", u"1234567890123", -1, {E11031}, false},
        {"EAN-13 with a letter", "In:13(13)", u"12345678901A", -2, {E11030}, false},
        {"EAN-13 too short for the engine", "In:13(13)", u"12345678901", 0, {E11031}, false},
        {"EAN-8+2 with + in the main digits", "In:13(8+2)", u"12+4567+12", 0, {E11031}, false},
        {"EAN digits and plus in any order pass the rules", "In:13(8+2)", u"1234567+12", 0, {},
         true},
        {"Code 128 of 500 characters", "In:20", long500, 0, {}, true},
        {"Code 128 of 501 characters", "In:20", long500 + u"A", -1, {E11031}, false},
        {"Code 128 DEL is outside its range", "In:20", u"A\x7F", -2, {E11030}, false},
        {"dotless i is not the digit 1", "In:13(13)", u"12345678901\u0131", -2, {E11030}, false},
        {"a low byte 0 does not cut the data", "In:20", u"AB\u0100", -2, {E11030}, false},
        {"GS1 control character", "In:16", u"[10]A\x01" "B", -2, {E11030}, false},
        {"GS1 bracket at the end", "In:16", u"[01]1234[1", 0, {E11031}, false},
        {"ITF-14 short", "In:72", u"123456789012", 0, {E11031}, false},
        {"ITF-14 with a bracket", "In:72", u"123456[890123", 0, {E11031}, false},
        {"Industrial 2 of 5", "In:2", u"123", 0, {}, true},
        {"unknown identifier draws nothing", "In:99", u"123", -1, {E11035, E11031}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh recorder per case, so msg.codes holds only what this case's render posted.
        RecordingMsg msg;
        auto o = std::make_unique<QBarcodeObject>(0, 0, 200, 200);
        // The loaded box (900 by 100, AutoSize on) is large enough that only the data decides the
        // outcome.
        texttest::ObjectXml xml("w=\"900\" h=\"100\" AutoSize=\"1\" BarcodeID=\"" + c.id + "\">");
        ASSERT_EQ(o->XML_Load(xml.node()), 0);
        // Text is set after loading, so the data test runs at render time, not while reading the
        // XML.
        o->Text = c.text;
        EXPECT_EQ(Render(*o), c.result);
        EXPECT_EQ(msg.codes, c.codes);
        // A raster exists only when the render produced a symbol; a refused value leaves
        // CasheBitmap null.
        EXPECT_EQ(o->CasheBitmap != nullptr, c.drawn);
        // For empty text the render still ends with Refresh false, even though nothing is drawn
        // and no message is posted.
        if (c.text.empty()) {
            EXPECT_FALSE(o->Refresh);
        }
    }
}

// The rules are loaded from one Barcode row, picked by BarcodeID. TestBarcodeData uses its own
// codes: 2 for empty data, -2 for data over DataLen, -3 for a character outside every scope range.
TEST_F(BarcodeObjectTest, RulesReadTheRowAndItsScope)
{
    struct Case {
        std::string scope;
        int ranges;
        std::string data;
        int result;
    };
    // A scope is a comma-separated list of bracketed ranges. A malformed range after a good one is
    // dropped (one range counted). A malformed or unbracketed first range leaves no ranges, and
    // then any data gives -3.
    const std::vector<Case> cases = {
        {"[0x30-0x39],[0x2B-0x2B]", 2, "+1+2", 0},
        {"[0x30-0x39],[0x41", 1, "12", 0},
        {"[0x30-0x39],[0x41", 1, "1A", -3},
        {"[0x30", 0, "1", -3},
        {"0x30-0x39", 0, "1", -3},
        {"[0x01-0x7F]", 1, "\x7F\x01", 0},
        {"[0x01-0xFF]", 1, "\x80", -3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scope);
        QBarcodeRules rules;
        const std::string file = Config("<Barcode BarcodeID=\"X:1\" Name=\"One\" DataLen=\"4\" "
                                        "DataScope=\"" + c.scope + "\" Engine=\"/e\" Cmd=\"c %T\"/>");
        ASSERT_EQ(rules.XML_LoadSettings(file, "X:1"), 0);
        EXPECT_EQ(rules.RangeEntryCount, c.ranges);
        EXPECT_EQ(rules.TestBarcodeData(c.data), c.result);
        // With DataLen 4, empty data gives 2 and five characters give -2, whatever the scope.
        EXPECT_EQ(rules.TestBarcodeData(""), 2);
        EXPECT_EQ(rules.TestBarcodeData("12345"), -2);
        EXPECT_EQ(rules.Cmd, "c %T");
    }
    // DataLen "variable" loads as the bounds 1 to 500.
    QBarcodeRules rules;
    ASSERT_EQ(rules.XML_LoadSettings(Config("<Barcode BarcodeID=\"V\" DataLen=\"variable\" "
                                            "Engine=\"/e\" Cmd=\"c\"/>"),
                                     "V"),
              0);
    EXPECT_EQ(rules.LenMin, 1);
    EXPECT_EQ(rules.LenMax, 500);
    EXPECT_EQ(rules.Engine, "/e");
    {
        RecordingMsg msg;
        // An identifier with no matching row returns -1 and posts E11035. It also clears Engine
        // and Cmd left by the previous successful load.
        EXPECT_EQ(rules.XML_LoadSettings(Config("<Barcode BarcodeID=\"V\"/>"), "W"), -1);
        EXPECT_EQ(msg.codes, std::vector<int>{E11035});
        // No earlier row's generator stays selected.
        EXPECT_EQ(rules.Engine, "");
        EXPECT_EQ(rules.Cmd, "");
        // A truncated file also returns -1 but posts nothing more, so the recorder still holds the
        // single E11035.
        tvqtest::WriteFile(dir_ / "bad.xml", "<TVQ_Barcodes><Barcode");
        EXPECT_EQ(rules.XML_LoadSettings(dir_ / "bad.xml", "V"), -1);
        EXPECT_EQ(msg.codes.size(), 1u);
    }
}

// Extra characters before or after the identifier ("In:20x", "xIn:72") still select the engine. An
// unknown or empty identifier gives a null engine.
TEST_F(BarcodeObjectTest, EngineChosenBySubstring)
{
    QBarcodeParams p;
    QBarcodeObject o(0, 0, 10, 10);
    auto kind = [&](const std::string& id) -> std::string {
        // The caller owns the created engine; the unique_ptr frees it after the lambda classifies
        // it by dynamic_cast.
        std::unique_ptr<QBarcodeEngine> e(CreateBarcodeEngine(id, &o, &p, nullptr));
        if (!e) return "none";
        if (auto* ean = dynamic_cast<QBarcodeIntEngine_EAN*>(e.get()))
            return "EAN " + std::to_string(ean->CodeType);
        if (auto* c = dynamic_cast<QBarcodeIntEngine_Code128*>(e.get()))
            return "Code128 " + std::to_string(c->CodeType);
        if (auto* c = dynamic_cast<QBarcodeIntEngine_Code25*>(e.get()))
            return "Code25 " + std::to_string(c->CodeType);
        if (dynamic_cast<QBarcodeIntEngine_ITF14*>(e.get())) return "ITF14";
        return "other";
    };
    // EAN CodeType joins the digits of the form: "8+2" gives 82 and "13+5" gives 135.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"In:13(13)", "EAN 13"},     {"In:13(8)", "EAN 8"},       {"In:13(8+2)", "EAN 82"},
        {"In:13(8+5)", "EAN 85"},    {"In:13(13+2)", "EAN 132"},  {"In:13(13+5)", "EAN 135"},
        {"In:20", "Code128 1"},      {"In:20x", "Code128 1"},     {"In:16", "Code128 2"},
        {"In:2", "Code25 2"},        {"In:3", "Code25 1"},        {"xIn:72", "ITF14"},
        {"In:9", "none"},            {"", "none"},
    };
    for (const auto& [id, expected] : cases) EXPECT_EQ(kind(id), expected) << id;
}

TEST_F(BarcodeObjectTest, AttributesLoadWithDefaultsAndSaveInOrder)
{
    // BarcodeName is given here but is neither used nor written back; it is absent from the saved
    // order below.
    auto o = Load("ObjectName=\"Code\" x=\"5\" y=\"6\" w=\"300\" h=\"90\" BarcodeID=\"In:20\" "
                  "BarcodeName=\"ignored\" FontSize=\"30\" Text=\"A&#xE9;B\"");
    // FontSize alone sets both the X and the Y size.
    EXPECT_EQ(o->BParams.FontSizeX, 30);
    EXPECT_EQ(o->BParams.FontSizeY, 30);
    EXPECT_TRUE(o->BParams.Signature);
    EXPECT_TRUE(o->BParams.SignatureAdjust);
    EXPECT_EQ(o->BParams.SubType, -1);
    EXPECT_EQ(o->BParams.Font, "/fonts/Default/FreeSans.ttf");
    // RootDir ends in "/" and Font begins with "/", hence the double slash in the full path.
    EXPECT_EQ(o->BParams.FullFontPath, root_ + "//fonts/Default/FreeSans.ttf");
    // autosize reads 0 when AutoSize is absent, yet AutoSize is still written on save.
    EXPECT_EQ(o->autosize, 0);
    EXPECT_TRUE(o->Printable);
    // Changing Text after loading does not change what XML_Save writes. The saved Text attribute
    // below is still the loaded value, with the é entity stored as its UTF-8 bytes.
    o->Text = u"changed by a field";

    xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
    xmlNodePtr root = xmlNewNode(nullptr, BAD_CAST "Objects");
    xmlDocSetRootElement(doc, root);
    ASSERT_EQ(o->XML_Save(root, 3), 0);
    std::vector<std::string> names;
    std::string text;
    for (const auto& [name, value] : texttest::Attributes(root->children)) {
        names.push_back(name);
        if (name == "Text") text = value;
    }
    const std::vector<std::string> order = {
        "ObjectType", "ObjectName", "ObjectIDinfo", "x", "y", "w", "h", "AutoSize",
        "Transparent", "TransformMode", "ObjectRotate", "MustEdit", "Printable", "BarcodeID",
        "BorderType", "BorderSize", "Signature", "SubType", "AutoAdjustText", "FontName",
        "FontSize", "FontSizeY", "FontBold", "FontItalic", "Cmd", "Text"};
    // XML_Save writes the attributes in exactly this order, including Cmd, which was never loaded.
    EXPECT_EQ(names, order);
    EXPECT_EQ(text, "A\xC3\xA9" "B");
    xmlFreeDoc(doc);

    RecordingMsg msg;
    QBarcodeObject bad(0, 0, 10, 10);
    texttest::ObjectXml none(">");
    // Loading from the lookup of a Root node that the object XML lacks returns -1 and posts only
    // E10000.
    EXPECT_EQ(bad.XML_Load(XML_FindNode("Root", none.node(), false)), -1);
    EXPECT_EQ(msg.codes, std::vector<int>{E10000});
}

// An XML bitmap font cannot draw the digits line, so rendering with it turns Signature off, and
// the save then writes Signature as 0.
TEST_F(BarcodeObjectTest, BitmapFontSwitchesTheLineOff)
{
    std::filesystem::copy_file(std::string(TVQ_DATA_DIR) + "/fonts/Default/Font_5x5.xml",
                               root_ + "/fonts/Default/Font_5x5.xml");
    auto o = Load("w=\"300\" h=\"90\" BarcodeID=\"In:20\" AutoAdjustText=\"0\" "
                  "FontName=\"/fonts/Default/Font_5x5.xml\" Text=\"AB\"");
    ASSERT_EQ(Render(*o), 0);
    ASSERT_NE(o->CasheBitmap, nullptr);
    EXPECT_FALSE(o->BParams.Signature);
    xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
    xmlNodePtr root = xmlNewNode(nullptr, BAD_CAST "Objects");
    xmlDocSetRootElement(doc, root);
    o->XML_Save(root, -1);
    EXPECT_EQ(xml2int(root->children, "Signature", -1), 0);
    xmlFreeDoc(doc);
    // A font outside the data root is never taken.
    auto outside = Load("w=\"300\" h=\"90\" BarcodeID=\"In:20\" AutoAdjustText=\"0\" "
                        "FontName=\"/../../etc/passwd\" Text=\"AB\"");
    // A FontName climbing out of the root with ".." is not resolved under it; the full path
    // becomes FallbackFont.
    EXPECT_EQ(outside->BParams.FullFontPath, QBarcodeObject::FallbackFont);
}

// With AutoSize off, the raster must fit the box whole, choosing fewer dots a module if needed.
// Otherwise nothing is drawn and only E11031 is posted.
TEST_F(BarcodeObjectTest, FixedBoxHoldsTheWholeSymbolOrNothing)
{
    struct Case {
        const char* name;
        std::string id, text;
        int w, h;
        int width;   // expected raster width; 0: no raster
    };
    // At 320 the EAN-13 takes 3 dots a module and a 317-dot raster. Code 128 "AB" (57 modules) at
    // 114 takes 2 dots a module and fills the width exactly.
    const std::vector<Case> cases = {
        // 143 rounds to 2 dots a module, whose raster (190 + 22) does not fit: 1.
        {"EAN-13 narrower than the rounded width", "In:13(13)", "590123412345", 143, 100, 107},
        {"EAN-13 at three dots", "In:13(13)", "590123412345", 320, 100, 317},
        {"EAN-13 lower than its least height", "In:13(13)", "590123412345", 320, 36, 0},
        {"EAN-13 narrower than one dot a module", "In:13(13)", "590123412345", 100, 100, 0},
        {"ITF-14 box with its border", "In:72", "1234567890123", 249, 100, 128},
        {"Code 128 at the box's width", "In:20", "AB", 114, 60, 114},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingMsg msg;
        auto o = Load("w=\"" + std::to_string(c.w) + "\" h=\"" + std::to_string(c.h) +
                      "\" AutoSize=\"0\" BarcodeID=\"" + c.id + "\" Text=\"" + c.text + "\"" +
                      (c.id == "In:72" ? " BorderType=\"2\" BorderSize=\"3\"" : ""));
        // The render result is ignored; the outcome is judged by the raster and the messages
        // alone.
        Render(*o);
        if (c.width == 0) {
            EXPECT_EQ(o->CasheBitmap, nullptr);
            EXPECT_EQ(msg.codes, std::vector<int>{E11031});
        } else {
            ASSERT_NE(o->CasheBitmap, nullptr);
            EXPECT_EQ(o->CasheBitmap->width, c.width);
            EXPECT_LE(o->CasheBitmap->height, c.h);
        }
    }
}

// With AutoSize on, the object's width is set to the raster's width. A second render from that new
// width must give the same raster, so the written-back width never changes the module size on the
// next pass.
TEST_F(BarcodeObjectTest, AutoSizeRegeneratesTheSameRaster)
{
    for (const std::string id : {"In:13(13)", "In:13(13+5)", "In:20", "In:72", "In:3"}) {
        for (int w : {95, 143, 500, 700, 1300}) {
            SCOPED_TRACE(id + " at " + std::to_string(w));
            const std::string text = id == "In:13(13)" ? "590123412345"
                                     : id == "In:13(13+5)" ? "590123412345+52495"
                                     : id == "In:72"       ? "1234567890123"
                                                           : "12345";
            auto o = Load("w=\"" + std::to_string(w) + "\" h=\"10\" AutoSize=\"1\" BarcodeID=\"" +
                          id + "\" Text=\"" + text + "\"");
            o->RenderIt(nullptr);
            ASSERT_NE(o->CasheBitmap, nullptr);
            const auto first = texttest::Art(o->CasheBitmap);
            EXPECT_EQ(o->width, o->CasheBitmap->width);
            // Refresh forces the symbol to be generated again instead of the cache being reused.
            o->Refresh = true;
            o->RenderIt(nullptr);
            EXPECT_EQ(texttest::Art(o->CasheBitmap), first);
        }
    }
    // The rounded width holds while the box is not one the symbol filled.
    auto o = Load("w=\"143\" h=\"10\" AutoSize=\"1\" Signature=\"0\" BarcodeID=\"In:13(13)\" "
                  "Text=\"590123412345\"");
    o->RenderIt(nullptr);
    // 143 dots over 95 modules is about 1.5, which rounds to 2 dots a module. That gives 95 × 2 =
    // 190 with the line off, and the box grows to it.
    EXPECT_EQ(o->width, 190);
}

// Boxes of 10 by 1 dots with AutoSize on force one dot a module and the least height. A type-1
// border widens ITF-14 (106 to 112) but leaves Code 128 at 57; type 2 widens ITF-14 to 128.
TEST_F(BarcodeObjectTest, BordersAndLeastHeight)
{
    struct Case {
        std::string id, text, border;
        int width, height;
    };
    // Low boxes: the raster is Tmin high. Code 128 "AB": 57 modules, a line of
    // 57 / 2 + 5 = 33 by 36 dots.
    const std::vector<Case> cases = {
        {"In:72", "1234567890123", "", 106, 5 + 17},
        {"In:72", "1234567890123", "BorderType=\"1\" BorderSize=\"3\" ", 112, 5 + 6 + 17 + 6},
        {"In:72", "1234567890123", "BorderType=\"2\" BorderSize=\"3\" ", 128, 5 + 6 + 17 + 6},
        {"In:20", "AB", "", 57, 5 + 38},
        {"In:20", "AB", "BorderType=\"1\" BorderSize=\"3\" ", 57, 5 + 6 + 38},
        {"In:3", "1234", "BorderType=\"2\" BorderSize=\"2\" ", 36, 5 + 4 + 17},
    };
    for (const Case& c : cases) {
        for (int rotation : {0, 90}) {
            SCOPED_TRACE(c.id + " " + c.border + std::to_string(rotation));
            // At 90 the box is turned, 1 by 10, so the symbol still runs along the 10-dot side.
            auto o = Load("w=\"" + std::string(rotation ? "1" : "10") + "\" h=\"" +
                          (rotation ? "10" : "1") + "\" AutoSize=\"1\" ObjectRotate=\"" +
                          std::to_string(rotation) + "\" BarcodeID=\"" + c.id + "\" " + c.border +
                          "Text=\"" + c.text + "\"");
            Render(*o);
            ASSERT_NE(o->CasheBitmap, nullptr);
            // At 90 the symbol's length is the raster's height, so width and height are read
            // swapped.
            EXPECT_EQ(rotation ? o->CasheBitmap->height : o->CasheBitmap->width, c.width);
            EXPECT_EQ(rotation ? o->CasheBitmap->width : o->CasheBitmap->height, c.height);
        }
    }
}

// A value is cut by the object's own box when its data gives no symbol (the
// engine cannot draw it in the fixed box, or the data is refused) or the
// symbol is larger than the fixed box; an empty value draws nothing and is
// not cut.
TEST_F(BarcodeObjectTest, CutWhenTheDataGivesNoWholeSymbolInTheBox)
{
    struct Case {
        const char* name;
        std::string id, text;
        int w, h, rotate, autosize;
        bool cut;
    };
    // "AB" needs 57 dots at one dot a module: 56 is cut, and 113 fits at one dot a module because
    // 2 dots would need 114.
    const std::vector<Case> cases = {
        // "AB" is 57 modules: a narrower box first takes narrower modules.
        {"Code 128 fits exactly", "In:20", "AB", 57, 40, 0, 0, false},
        {"Code 128 one column over", "In:20", "AB", 56, 40, 0, 0, true},
        {"Code 128 narrower modules", "In:20", "AB", 113, 40, 0, 0, false},
        {"Code 128 fits exactly at 90", "In:20", "AB", 40, 57, 90, 0, false},
        {"Code 128 one row over at 90", "In:20", "AB", 40, 56, 90, 0, true},
        {"Code 128 one column over at 180", "In:20", "AB", 56, 40, 180, 0, true},
        {"Code 128 lower than its least height", "In:20", "AB", 57, 4, 0, 0, true},
        {"a counter's 95 in 60 dots", "In:20", "95", 60, 40, 0, 0, false},
        {"a counter's 100 in 60 dots", "In:20", "100", 60, 40, 0, 0, true},
        {"AutoSize on", "In:20", "100", 60, 40, 0, 1, false},
        {"AutoSize on at 270", "In:20", "AB", 10, 10, 270, 1, false},
        {"EAN-13 lower than its least height", "In:13(13)", "590123412345", 320, 4, 0, 0, true},
        {"EAN-13 one digit too long", "In:13(13)", "5901234123457", 320, 100, 0, 0, true},
        {"EAN-13 with a letter", "In:13(13)", "59012341234A", 320, 100, 0, 0, true},
        {"empty", "In:20", "", 60, 40, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingMsg msg;
        auto o = Load("w=\"" + std::to_string(c.w) + "\" h=\"" + std::to_string(c.h) +
                      "\" AutoSize=\"" + std::to_string(c.autosize) + "\" ObjectRotate=\"" +
                      std::to_string(c.rotate) + "\" Signature=\"0\" BarcodeID=\"" + c.id +
                      "\" Text=\"" + c.text + "\"");
        o->RenderIt(nullptr);
        EXPECT_EQ(o->CutInBox, c.cut);
        // A message is posted exactly when the value is cut, and never otherwise.
        EXPECT_EQ(!msg.codes.empty(), c.cut);
        // An uncut symbol's raster always lies within the object's box.
        if (!c.cut && !c.text.empty()) {
            ASSERT_NE(o->CasheBitmap, nullptr);
            EXPECT_LE(o->CasheBitmap->width, o->width);
            EXPECT_LE(o->CasheBitmap->height, o->height);
        }
    }
    // The next value that fits is drawn whole again; one that is refused after
    // a symbol was drawn leaves the cleared drawing, and is cut.
    auto o = Load("w=\"60\" h=\"40\" AutoSize=\"0\" Signature=\"0\" BarcodeID=\"In:20\" "
                  "Text=\"100\"");
    o->RenderIt(nullptr);
    EXPECT_TRUE(o->CutInBox);
    const std::vector<std::pair<std::u16string, bool>> next = {
        {u"95", false}, {u"A\x7F", true}, {u"", false}};
    for (const auto& [text, cut] : next) {
        // A UTF-16 text cannot be streamed into the trace, so its size identifies the step.
        SCOPED_TRACE(text.size());
        o->Text = text;
        o->Refresh = true;
        o->RenderIt(nullptr);
        EXPECT_EQ(o->CutInBox, cut);
    }
}

// The digits line under a code is part of its value: a line that loses dots
// at the edge of the symbol's raster (wider than its bars) is a cut, fixed
// box or not, at every rotation; a whole line is not.
TEST_F(BarcodeObjectTest, DigitsLineCutAtTheRasterIsACut)
{
    const std::u16string digits = u"1234567890";
    // The line drawn alone, out of any raster's reach: its dots.
    auto dotsAlone = [&](int size) {
        // Draws the digits with the default font at the given size. Each dot it sets is counted,
        // giving the whole line's dot count for comparison.
        TextRenderer r(QBarcodeObject::DefaultFont, GlobalRenderer);
        // FullFontPath is set by hand because this renderer is not loaded through an object.
        r.FullFontPath = root_ + QBarcodeObject::DefaultFont;
        r.FontSizeX = r.FontSizeY = size;
        PrinterBitmap big(1000, 200);
        r.TextLine_LeftToRight(&big, 10, 10, digits);
        return big.PixelCounter(1);
    };
    // Code 128 of ten digits is 90 modules: a box 100 dots long takes 1 dot a
    // module, one of 200 takes 2.
    int cut = 0, whole = 0;
    for (int along : {100, 200})
        for (int size : {10, 12, 14, 16, 20, 24, 28, 32}) {
            // Rotation 0: the line's dots in the text band against the line alone.
            auto flat = Load("w=\"" + std::to_string(along) + "\" h=\"80\" AutoSize=\"0\" "
                             "BarcodeID=\"In:20\" AutoAdjustText=\"0\" FontSize=\"" +
                             std::to_string(size) + "\" Text=\"1234567890\"");
            flat->RenderIt(nullptr);
            ASSERT_NE(flat->CasheBitmap, nullptr);
            // The cast to the built-in engine base gives CodeOffset_Y2, the band below the bars
            // where the line is drawn.
            const auto* engine = dynamic_cast<const QBarcodeIntEngine*>(flat->BEngine.get());
            ASSERT_NE(engine, nullptr);
            const PrinterBitmap& c = *flat->CasheBitmap;
            unsigned band = 0;
            // Counts dark dots in the bottom CodeOffset_Y2 rows across the full raster width.
            // Fewer than the line alone means the raster clipped it.
            for (int x = 0; x < c.width; ++x)
                for (int y = c.height - engine->CodeOffset_Y2; y < c.height; ++y) band += c.image[x][y] != 0;
            const bool shownCut = band < dotsAlone(size);
            (shownCut ? cut : whole) += 1;
            // The rotation-0 fixed-box result is the reference. Every rotation, with AutoSize on
            // or off, must report the same CutInBox.
            for (int autosize : {0, 1})
                for (int rotation : {0, 90, 180, 270}) {
                    SCOPED_TRACE(::testing::Message() << "FontSize " << size << " along " << along
                                                      << " autosize " << autosize << " at " << rotation);
                    // Quarter turns swap w and h so the symbol still has `along` dots along its
                    // length.
                    const bool quarter = rotation % 180 != 0;
                    RecordingMsg msg;
                    auto o = Load("w=\"" + std::to_string(quarter ? 80 : along) + "\" h=\"" +
                                  std::to_string(quarter ? along : 80) + "\" AutoSize=\"" +
                                  std::to_string(autosize) + "\" ObjectRotate=\"" + std::to_string(rotation) +
                                  "\" BarcodeID=\"In:20\" AutoAdjustText=\"0\" FontSize=\"" +
                                  std::to_string(size) + "\" Text=\"1234567890\"");
                    o->RenderIt(nullptr);
                    ASSERT_NE(o->CasheBitmap, nullptr);
                    EXPECT_EQ(o->CutInBox, shownCut);
                    // No message: the line holds at such a label, with its own.
                    EXPECT_TRUE(msg.codes.empty());
                }
        }
    // Both sides of the edge are in the table.
    EXPECT_GT(cut, 0);
    EXPECT_GT(whole, 0);
    // The size the web editor keeps for the line fits: the adjusted font.
    auto adjusted = Load("w=\"100\" h=\"80\" BarcodeID=\"In:20\" AutoAdjustText=\"1\" Text=\"1234567890\"");
    // With no FontSize and AutoAdjustText on, the line is sized to fit at one dot a module in 100
    // dots.
    adjusted->RenderIt(nullptr);
    EXPECT_FALSE(adjusted->CutInBox);
}

// Text objects in files: the attributes read and written, their defaults and
// limits, fonts found or replaced, and elements that cannot be loaded.

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <libxml/tree.h>

#include "MessageCodes.h"
#include "TextObject.h"
#include "VariableFieldsManager.h"
#include "XmlAccess.h"
#include "text_test_support.h"

using texttest::Attributes;
using texttest::ObjectXml;
using texttest::TextRoot;

namespace {

using Attrs = std::vector<std::pair<std::string, std::string>>;

class TextFiles : public TextRoot {
protected:
    void SetUp() override
    {
        TextRoot::SetUp();
        // The document owns the root element from here on, so the single xmlFreeDoc in TearDown
        // also frees every element a test saves under parent_.
        doc_ = xmlNewDoc(BAD_CAST "1.0");
        parent_ = xmlNewNode(nullptr, BAD_CAST "TVQ_PrinterProjectObject");
        xmlDocSetRootElement(doc_, parent_);
    }
    void TearDown() override
    {
        xmlFreeDoc(doc_);
        TextRoot::TearDown();
    }
    // The element written last by XML_Save / XML_SaveShortInfo.
    xmlNodePtr Written() const { return xmlGetLastChild(parent_); }
    // Saves o under parent_ with the given identifier, expects status 0 and returns the written
    // element's attributes; because the result is a vector of pairs, comparing it with an Attrs
    // list checks the attribute order as well as the values.
    Attrs Saved(TextObject& o, int id)
    {
        EXPECT_EQ(o.XML_Save(parent_, id), 0);
        return Attributes(Written());
    }

    // Both stay null outside SetUp and TearDown, so Written and Saved may only be used inside a
    // test body.
    xmlDocPtr doc_ = nullptr;
    xmlNodePtr parent_ = nullptr;
};

// Sets every attribute the tests read back, with entities, a line feed and non-ASCII letters in
// Text; it stops before the element's closing ">" so each test can add ">" or child elements
// itself.
const std::string Full =
    R"(ObjectType="TextObject" ObjectName="Text 7" x="3" y="4" w="50" h="20" AutoSize="0" )"
    R"(Transparent="1" Text="Zoë &amp; &quot;Ж&quot;&#10;line 2" FontName="fonts/FreeMono.ttf" )"
    R"(FontSize="14" FontSizeY="16" FontBold="1" FontItalic="1" FontRotate="2" )"
    R"(LineSpacing="-3" LetterSpacing="5" RowMultiply="3" ObjectRotate="270" IsLinked="1" )"
    R"(LinkedToObject="Text 2" ExternalScript="upper.php" MustEdit="1" Printable="0")";

TEST_F(TextFiles, FullElementRoundTrip)
{
    auto o = New();
    ObjectXml xml(Full + R"(><EditorData Field0="a" Field3="d"/>)");
    ASSERT_EQ(o->XML_Load(xml.node()), 0);
    // Entities are decoded on load: &amp; becomes "&", &quot; a quote and &#10; a line feed; Text
    // and OrgText start out as copies of TextParameter.
    EXPECT_EQ(o->TextParameter, u"Zo\u00EB & \"\u0416\"\nline 2");
    EXPECT_EQ(o->Text, o->TextParameter);
    EXPECT_EQ(o->OrgText, o->TextParameter);
    // The font name is joined to the data root root_, and a .ttf name leaves InternalFont false.
    EXPECT_EQ(o->FullFontPath, root_ + "/fonts/FreeMono.ttf");
    EXPECT_FALSE(o->InternalFont);

    // With identifier 5, ObjectIDinfo is written third, straight after ObjectName.
    const Attrs expected = {
        {"ObjectType", "TextObject"}, {"ObjectName", "Text 7"}, {"ObjectIDinfo", "5"},
        {"x", "3"}, {"y", "4"}, {"w", "50"}, {"h", "20"}, {"AutoSize", "0"},
        {"Transparent", "1"}, {"Text", "Zo\u00EB & \"\u0416\"\nline 2"},
        {"FontName", "fonts/FreeMono.ttf"}, {"FontSize", "14"}, {"FontSizeY", "16"},
        {"FontBold", "1"}, {"FontItalic", "1"}, {"FontRotate", "2"}, {"LineSpacing", "-3"},
        {"LetterSpacing", "5"}, {"RowMultiply", "3"}, {"ObjectRotate", "270"},
        {"IsLinked", "1"}, {"LinkedToObject", "Text 2"}, {"ExternalScript", "upper.php"},
        {"MustEdit", "1"}, {"Printable", "0"},
    };
    EXPECT_EQ(Saved(*o, 5), expected);
    // The editor's texts come last, all 15 of them.
    xmlNodePtr editor = xmlGetLastChild(Written());
    ASSERT_NE(editor, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(editor->name), "EditorData");
    const Attrs fields = Attributes(editor);
    // Only Field0 and Field3 were loaded, yet all 15 fields are written; the test checks the
    // values of just the two that were set.
    ASSERT_EQ(fields.size(), 15u);
    EXPECT_EQ(fields[0].second, "a");
    EXPECT_EQ(fields[3].second, "d");

    // Without an identifier there is no ObjectIDinfo; reloading the saved
    // element gives the same element again.
    Attrs noId = expected;
    // Index 2 is ObjectIDinfo, which an identifier of -1 leaves out.
    noId.erase(noId.begin() + 2);
    EXPECT_EQ(Saved(*o, -1), noId);
    // Loading the element just written and saving it again must give the same list, so this set of
    // attributes passes through load and save unchanged.
    auto again = New();
    ASSERT_EQ(again->XML_Load(Written()), 0);
    EXPECT_EQ(Saved(*again, -1), noId);
}

TEST_F(TextFiles, TheSavedTextIsTheEditedOne)
{
    auto o = Load(Full);
    o->Text = u"from a variable field";
    // Without ObjectIDinfo, Text is the ninth attribute (ObjectType, ObjectName, x, y, w, h,
    // AutoSize, Transparent, Text), hence a[8]; it holds TextParameter, while ToString reports the
    // edited Text.
    const Attrs a = Saved(*o, -1);
    EXPECT_EQ(a[8], (std::pair<std::string, std::string>("Text", "Zo\u00EB & \"\u0416\"\nline 2")));
    EXPECT_EQ(o->ToString(), u"from a variable field");
}

TEST_F(TextFiles, DefaultsAndLimits)
{
    struct Case {
        std::string attributes;
        std::string name;   // member checked
        int value;
        std::vector<int> messages;
    };
    // A FontSize of 5000 is limited to 1000 on both axes with a single W11040, but a LetterSpacing
    // of -5 or 1001 is brought into 0..1000 without any message; a RowMultiply of 0 becomes 1
    // while -4 is kept as it is.
    const std::vector<Case> cases = {
        {"", "FontSizeX", 0, {}},
        {R"(FontSize="17")", "FontSizeY", 17, {}},  // FontSizeY defaults to FontSize
        {R"(FontSize="5000")", "FontSizeX", 1000, {W11040}},
        {R"(FontSize="5000")", "FontSizeY", 1000, {W11040}},  // takes the limited size
        {R"(FontSize="20" FontSizeY="2000")", "FontSizeY", 1000, {W11040}},
        {R"(FontSize="1000")", "FontSizeX", 1000, {}},
        {"", "LetterSpacing", 0, {}},
        {R"(LetterSpacing="-5")", "LetterSpacing", 0, {}},
        {R"(LetterSpacing="1001")", "LetterSpacing", 1000, {}},
        {"", "RowMultiply", 1, {}},
        {R"(RowMultiply="0")", "RowMultiply", 1, {}},
        {R"(RowMultiply="-4")", "RowMultiply", -4, {}},  // kept; the layout refuses it
        {"", "LineSpacing", 0, {}},
        {"", "autosize", 0, {}},
        {"", "transparent", 0, {}},
        {R"(Transparent="7")", "transparent", 1, {}},
        {"", "Printable", 1, {}},
        {R"(Printable="0")", "Printable", 0, {}},
        {R"(IsLinked="2")", "IsLinked", 1, {}},
        {"", "ObjectRotate", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes + " " + c.name);
        // Created for each case, so msg.codes holds only the codes raised by this one load.
        rastertest::RecordingMsg msg;
        auto o = Load(c.attributes);
        // std::map::at throws for a name missing from the table, and gtest reports that exception
        // as a test failure rather than reading a wrong member.
        const std::map<std::string, int> values = {
            {"FontSizeX", o->FontSizeX},       {"FontSizeY", o->FontSizeY},
            {"LetterSpacing", o->LetterSpacing}, {"RowMultiply", o->RowMultiply},
            {"LineSpacing", o->LineSpacing},   {"autosize", o->autosize},
            {"transparent", o->transparent},   {"Printable", o->Printable},
            {"IsLinked", o->IsLinked},         {"ObjectRotate", o->ObjectRotate},
        };
        EXPECT_EQ(values.at(c.name), c.value);
        EXPECT_EQ(msg.codes, c.messages);
    }
}

TEST_F(TextFiles, MissingAttributesKeepNameAndScript)
{
    auto o = New();
    o->ObjectName = "Text 4";
    o->ExternalScriptName = "keep.php";
    // ">" alone makes an element with no attributes; the load still succeeds, keeps the name and
    // script that were set beforehand, leaves LinkToObjName empty and sets Refresh.
    ObjectXml xml(">");
    ASSERT_EQ(o->XML_Load(xml.node()), 0);
    EXPECT_EQ(o->ObjectName, "Text 4");
    EXPECT_EQ(o->ExternalScriptName, "keep.php");
    EXPECT_EQ(o->LinkToObjName, "");
    EXPECT_TRUE(o->Refresh);
}

TEST_F(TextFiles, FontsFoundOrReplaced)
{
    namespace fs = std::filesystem;
    // outside.xml is a real font file beside the data root, and link.ttf points from inside fonts
    // to a system font; both must be treated as missing.
    fs::copy_file(texttest::Fixture("art_5.xml"), dir_.path() + "/outside.xml");
    fs::create_symlink("/usr/share/fonts/truetype/freefont/FreeSans.ttf",
                       root_ + "/fonts/link.ttf");
    const std::string def = TextObject::DefaultFontPath;
    struct Case {
        std::string font;
        std::string fullPath;  // "" stands for the data root + font
        bool internal;
        bool loaded;           // a bitmap font found in the renderer
        bool logged;           // "Missing font" written
    };
    const std::vector<Case> cases = {
        {"fonts/FreeMono.ttf", "", false, false, false},
        {"fonts/art_5.xml", "", true, true, false},
        {"fonts/none.ttf", def, false, false, true},
        {"fonts/none.xml", def, true, false, true},
        // Outside the data root, through ".." or a link: as if missing.
        {"../outside.xml", def, true, false, true},
        {"fonts/link.ttf", def, false, false, true},
        {"/usr/share/fonts/truetype/freefont/FreeSans.ttf", def, false, false, true},
        {"", "", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.font);
        rastertest::LogCapture log;
        // A fresh renderer for each case, so IntFont.size counts only the bitmap font that this
        // load added.
        IFRenderer fonts;
        auto o = std::make_unique<TextObject>(0, 0, 1, 1, 0, 0, std::u16string(), std::string(),
                                              12, 12, &fonts, &ftr_);
        ObjectXml xml("FontName=\"" + c.font + "\" Text=\"x\">");
        ASSERT_EQ(o->XML_Load(xml.node()), 0);
        EXPECT_EQ(o->Font, c.font) << "the name is kept as given";
        // An empty fullPath in the table means root_ + "/" + font; for the empty font name that is
        // root_ + "/", with nothing logged.
        EXPECT_EQ(o->FullFontPath, c.fullPath.empty() ? root_ + "/" + c.font : c.fullPath);
        EXPECT_EQ(o->InternalFont, c.internal);
        if (c.internal) {
            // A bitmap font name that cannot be loaded leaves FontIndex at -1 and adds nothing to
            // IntFont.
            EXPECT_EQ(o->FontIndex, c.loaded ? 0 : -1);
            EXPECT_EQ(fonts.IntFont.size(), c.loaded ? 1u : 0u);
        }
        EXPECT_EQ(log.Text().find("(Project Manager)TextObject INFO: Missing font: ") !=
                      std::string::npos,
                  c.logged);
    }
}

TEST_F(TextFiles, ConstructorFindsABitmapFont)
{
    // The constructor loads the bitmap font straight away into ifr_, at index 0, and copies the
    // text into both Text and TextParameter.
    TextObject bitmap(0, 0, 10, 10, 0, 0, u"AB", "fonts/art_5.xml", 12, 12, &ifr_, &ftr_);
    EXPECT_TRUE(bitmap.InternalFont);
    EXPECT_EQ(bitmap.FontIndex, 0);
    EXPECT_EQ(bitmap.Text, u"AB");
    EXPECT_EQ(bitmap.TextParameter, u"AB");
    EXPECT_STREQ(bitmap.ObjectType, "TextObject");
    TextObject outline(0, 0, 10, 10, 0, 0, u"", "xml", 12, 12, &ifr_, &ftr_);
    EXPECT_TRUE(outline.InternalFont) << "a name of 3 characters ending in xml";
    // "ml" is too short to carry the suffix, so it counts as an outline font and FontIndex stays
    // 0.
    TextObject none(0, 0, 10, 10, 0, 0, u"", "ml", 12, 12, &ifr_, &ftr_);
    EXPECT_FALSE(none.InternalFont);
    EXPECT_EQ(none.FontIndex, 0);
}

TEST_F(TextFiles, ShortInfoElement)
{
    // The VariableFManager child makes the load create a variable field manager, whose VarFManType
    // the short element then reports.
    auto o = Load(Full + R"(><VariableFManager VarFManType="Counter" UniqeID="VF1"/>)");
    ASSERT_NE(o->VarFieldsManager, nullptr);
    ASSERT_EQ(o->XML_SaveShortInfo(parent_, 6), 0);
    // The short element carries only the position, the size, the link, the field type and, unlike
    // XML_Save, ObjectIDinfo at the end; it has no child elements.
    const Attrs expected = {
        {"ObjectType", "TextObject"}, {"ObjectName", "Text 7"}, {"x", "3"}, {"y", "4"},
        {"w", "50"}, {"h", "20"}, {"LinkedToObject", "Text 2"}, {"VarFManType", "Counter"},
        {"ObjectIDinfo", "6"},
    };
    EXPECT_EQ(Attributes(Written()), expected);
    EXPECT_EQ(Written()->children, nullptr);
}

TEST_F(TextFiles, VariableFieldLoadedAndSaved)
{
    auto o = Load(Full + R"(><VariableFManager VarFManType="Counter" UniqeID="VF1"/>)"
                         R"(<EditorData Field1="b"/>)");
    ASSERT_NE(o->VarFieldsManager, nullptr);
    QVariableFieldsManager* field = o->VarFieldsManager;
    EXPECT_EQ(field->UniqeID, "VF1");
    ASSERT_EQ(o->XML_Save(parent_, -1), 0);
    // XML_Save writes the VariableFManager child before EditorData.
    xmlNodePtr first = Written()->children;
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(first->name), "VariableFManager");
    EXPECT_STREQ(reinterpret_cast<const char*>(first->next->name), "EditorData");

    // Loading again keeps the field and lets it read its own element.
    ObjectXml xml(Full + R"(><VariableFManager VarFManType="Counter" UniqeID="VF2"/>)");
    // A second load reuses the same manager object, which reads the new UniqeID from its element.
    ASSERT_EQ(o->XML_Load(xml.node()), 0);
    EXPECT_EQ(o->VarFieldsManager, field);
    EXPECT_EQ(field->UniqeID, "VF2");
}

TEST_F(TextFiles, NoObjectElement)
{
    rastertest::RecordingMsg msg;
    rastertest::LogCapture log;
    auto o = Load(Full);
    o->ObjectID = 3;
    const Attrs before = Saved(*o, -1);
    xmlNodePtr other = xmlNewNode(nullptr, BAD_CAST "Group");
    // A node with another name and a null node are both refused with -1, and each raises E10000
    // once.
    EXPECT_EQ(o->XML_Load(other), -1);
    EXPECT_EQ(o->XML_Load(nullptr), -1);
    xmlFreeNode(other);
    EXPECT_EQ(msg.codes, (std::vector<int>{E10000, E10000}));
    // The logged line carries ObjectID 3 in brackets before the message code.
    EXPECT_NE(log.Text().find(
                  "[3](E10000) ERROR: Cannot load required object data from project file!"),
              std::string::npos);
    // A refused load leaves every saved attribute as it was before.
    EXPECT_EQ(Saved(*o, -1), before);
}

TEST_F(TextFiles, MalformedTextLeavesTheObjectAsItWas)
{
    // Bytes a parser would refuse, set on the element directly.
    const std::vector<std::string> texts = {
        "\xC3\x28",             // a lead byte without its continuation
        "ab\x80",               // a lone continuation byte
        "\xE2\x82",             // truncated
        "\xC0\xAF",             // overlong "/"
        "\xED\xA0\x80",         // an encoded surrogate
        "\xF4\x90\x80\x80",     // above U+10FFFF
    };
    for (const std::string& bad : texts) {
        SCOPED_TRACE(::testing::PrintToString(bad));
        rastertest::RecordingMsg msg;
        rastertest::LogCapture log;
        auto o = Load(Full);
        o->ObjectID = 2;
        const Attrs before = Saved(*o, -1);
        ObjectXml xml(R"(ObjectName="Other" x="99" FontName="fonts/art_5.xml">)");
        xmlNodePtr node = xml.node();
        // xmlSetProp stores the bytes without checking them, so the invalid UTF-8 reaches XML_Load
        // just as it is.
        xmlSetProp(node, BAD_CAST "Text", BAD_CAST bad.c_str());
        // The whole element is refused: ObjectName, x and FontName are not applied, no font is
        // looked up, and only one E10000 is raised, with ObjectID 2 in the logged line.
        EXPECT_EQ(o->XML_Load(node), -1);
        EXPECT_EQ(Saved(*o, -1), before);
        EXPECT_EQ(ifr_.IntFont.size(), 0u) << "nothing was looked up either";
        EXPECT_EQ(msg.codes, std::vector<int>{E10000});
        EXPECT_NE(log.Text().find("[2](Project Manager) TextObject ERROR: the attribute Text is "
                                  "not valid UTF-8"),
                  std::string::npos);
    }
}

}  // namespace

// Variable-field framework: creators, identities, text hand-over, report locks,
// the field count and the shared store document.

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "Conversions.h"
#include "VFCounter.h"
#include "VFDateTime.h"
#include "VFTextFile.h"
#include "vf_test_support.h"

using namespace vftest;

namespace {
class VFFrameworkTest : public DataRootTest {};
}  // namespace

TEST_F(VFFrameworkTest, CreateVariableManagerByCode) {
    struct Case {
        int code;
        const char* kind;   // nullptr: no field
        const char* name;   // the owner's name afterwards
    };
    const Case cases[] = {
        {VF_TYPE_COUNTER, "Counter", "Counter"},
        {VF_TYPE_DATE_TIME, "UnivDateTime", "Date & time"},
        {VF_TYPE_TXTFILE, "TxtFile", "Text file"},
        {VF_TYPE_COMPORT, "ComPort", "TextObject"},
        {0, nullptr, "TextObject"},
        {11, nullptr, "TextObject"},
        {-1, nullptr, "TextObject"},
    };
    for (const auto& c : cases) {
        Owner owner;
        // Codes 0, 11 and -1 give nullptr and leave the default name; the COM-port code makes a
        // field but still keeps "TextObject".
        QVariableFieldsManager* field = CreateVariableManager(&owner, c.code);
        owner.VarFieldsManager = field;
        EXPECT_EQ(field != nullptr, c.kind != nullptr) << c.code;
        EXPECT_EQ(owner.ObjectName, c.name) << c.code;
        if (field) {
            EXPECT_EQ(field->Parent, &owner);
            // The saved element names its kind through the VarFManType attribute, e.g.
            // VarFManType="UnivDateTime" for the date-time code.
            EXPECT_NE(SavedElement(*field).find(std::string("VarFManType=\"") + c.kind + "\""),
                      std::string::npos);
        }
    }
    // A name that is no longer the type text stays.
    Owner named;
    // Creation renames the owner only while its name is still "TextObject"; here "Text 3" survives
    // a counter being made.
    named.ObjectName = "Text 3";
    named.VarFieldsManager = CreateVariableManager(&named, VF_TYPE_COUNTER);
    EXPECT_EQ(named.ObjectName, "Text 3");
}

TEST_F(VFFrameworkTest, XmlCreateVariableManagerByTypeText) {
    struct Case {
        const char* xml;
        const char* kind;  // nullptr: no field
    };
    // The type text is matched case-sensitively ("counter" and "Clock" give nothing), a missing
    // attribute gives nothing, and only direct children of the object are searched: a preceding
    // EditorData sibling is stepped over, but a VariableFManager nested inside X is not found.
    const Case cases[] = {
        {"<Object><VariableFManager VarFManType=\"Counter\"/></Object>", "Counter"},
        {"<Object><VariableFManager VarFManType=\"UnivDateTime\"/></Object>", "UnivDateTime"},
        {"<Object><VariableFManager VarFManType=\"TxtFile\"/></Object>", "TxtFile"},
        {"<Object><EditorData/><VariableFManager VarFManType=\"Counter\"/></Object>", "Counter"},
        {"<Object><VariableFManager VarFManType=\"counter\"/></Object>", nullptr},
        {"<Object><VariableFManager VarFManType=\"Clock\"/></Object>", nullptr},
        {"<Object><VariableFManager/></Object>", nullptr},
        {"<Object><EditorData/></Object>", nullptr},
        {"<Object><X><VariableFManager VarFManType=\"Counter\"/></X></Object>", nullptr},
        {"<Object><VariableFManager VarFManType=\"ComPort\" Port=\"\"/></Object>", "ComPort"},
    };
    for (const auto& c : cases) {
        XmlElement xml(c.xml);
        Owner owner;
        // The creator is handed the first child and walks the sibling list from there.
        owner.VarFieldsManager = XML_CreateVariableManager(&owner, xml.node()->children);
        EXPECT_EQ(owner.VarFieldsManager != nullptr, c.kind != nullptr) << c.xml;
        if (owner.VarFieldsManager) {
            EXPECT_NE(SavedElement(*owner.VarFieldsManager)
                          .find(std::string("VarFManType=\"") + c.kind + "\""),
                      std::string::npos)
                << c.xml;
        }
    }
    // The element found is the one that is loaded.
    XmlElement xml(
        "<Object><VariableFManager VarFManType=\"UnivDateTime\" FormattingString=\"%Y\" "
        "DateOffset=\"3\"/></Object>");
    Owner owner;
    owner.VarFieldsManager = XML_CreateVariableManager(&owner, xml.node()->children);
    auto* dt = dynamic_cast<QVariableFDateTime*>(owner.VarFieldsManager);
    ASSERT_NE(dt, nullptr);
    // The element that was matched is also loaded into the new field, so its FormattingString and
    // DateOffset attributes arrive without a separate XML_Load.
    EXPECT_EQ(dt->FormattingString, u"%Y");
    EXPECT_EQ(dt->DateOffset, 3);
}

TEST_F(VFFrameworkTest, ReloadingKeepsTheKind) {
    Owner owner;
    auto* counter = new QVariableCounter(&owner);
    owner.VarFieldsManager = counter;
    XmlElement xml("<VariableFManager VarFManType=\"TxtFile\" UniqeID=\"T1\" Min_1=\"4\"/>");
    // XML_Load ignores VarFManType: the counter stays a counter but takes UniqeID and Min_1 from
    // an element typed TxtFile.
    owner.VarFieldsManager->XML_Load(xml.node());
    EXPECT_EQ(counter->UniqeID, "T1");
    EXPECT_EQ(counter->Cntr[0].Min, 4);
    owner.VarFieldsManager->XML_Load(nullptr);  // null reads nothing
    EXPECT_EQ(counter->Cntr[0].Min, 4);
}

TEST_F(VFFrameworkTest, IdentitiesAreDistinctAndOfTheVfForm) {
    // FNUnique rises by one for each field constructed, whatever its kind, so two constructions
    // add exactly 2.
    const long before = FNUnique;
    Owner a, b;
    QVariableCounter first(&a);
    QVariableFTxtFile second(&b);
    EXPECT_EQ(FNUnique, before + 2);
    const std::regex form("VF[0-9]+");
    EXPECT_TRUE(std::regex_match(first.UniqeID, form)) << first.UniqeID;
    EXPECT_TRUE(std::regex_match(second.UniqeID, form)) << second.UniqeID;
    EXPECT_NE(first.UniqeID, second.UniqeID);
    // The digits after the "VF" prefix are parsed so the two identities can be compared as
    // numbers.
    const long n1 = std::stol(first.UniqeID.substr(2)), n2 = std::stol(second.UniqeID.substr(2));
    EXPECT_TRUE(n2 == n1 + 1 || n2 == n1 + 2) << n1 << " " << n2;  // the clock may tick between
}

TEST_F(VFFrameworkTest, LoadedIdentitiesMustNameAnElement) {
    struct Case {
        const char* attr;  // nullptr: attribute missing
        bool taken;
    };
    // A loaded UniqeID is kept only if it can serve as an XML element name: letters (including the
    // UTF-8 é), digits after the first character, '.', '-' and '_'. Empty, a leading digit or '-',
    // a space, ':', '/' and the entity-decoded "x><y" are refused, and a missing or refused value
    // leaves the generated identity.
    const Case cases[] = {
        {"VF1718000000", true}, {"Line_2.a-b", true}, {"\xc3\xa9tiquette", true},
        {nullptr, false},       {"", false},         {"1abc", false},
        {"a b", false},         {"a:b", false},      {"x&gt;&lt;y", false},
        {"-x", false},          {"a/b", false},
    };
    for (const auto& c : cases) {
        Owner owner;
        QVariableCounter field(&owner);
        const std::string generated = field.UniqeID;
        std::string xml = "<VariableFManager VarFManType=\"Counter\" Visible_1=\"1\" Step_1=\"1\" "
                          "Max_1=\"9\" FormattingString_1=\"%d\"";
        if (c.attr) xml += std::string(" UniqeID=\"") + c.attr + "\"";
        XmlElement element(xml + "/>");
        field.XML_Load(element.node());
        const std::string expected =
            c.taken ? std::string(c.attr) : generated;
        EXPECT_EQ(field.UniqeID, expected) << (c.attr ? c.attr : "(missing)");

        // Whatever the identity, the store file stays well-formed with one entry.
        field.VF_First();
        field.RenderingBefore();
        field.VF_Next(1);
        field.VF_Store();
        // Releases the shared loaded document, as the project's store step does, before the file
        // on disk is inspected.
        QVariableFieldsManager::StoreXmlDocDestruct();
        EXPECT_EQ(StoredAttr(storeFile, field.UniqeID, "S1"), "0") << field.UniqeID;
    }
}

TEST_F(VFFrameworkTest, SetObjectTextWithAndWithoutChangeTest) {
    struct Case {
        const char16_t* before;
        const char16_t* text;
        bool check;
        bool result;
    };
    // The owner's Text is always set to the new text. The result is true when check is false; when
    // check is true it is true only if the text changed, e.g. "a" to "a" gives false and "a" to
    // "b" gives true.
    const Case cases[] = {
        {u"a", u"a", false, true},
        {u"a", u"b", false, true},
        {u"a", u"a", true, false},
        {u"a", u"b", true, true},
        {u"", u"", true, false},
    };
    for (const auto& c : cases) {
        Owner owner;
        QVariableCounter field(&owner);
        owner.Text = c.before;
        EXPECT_EQ(field.VF_SetObjectText(c.text, c.check), c.result);
        EXPECT_EQ(owner.Text, c.text);
    }
    // Without an owner nothing is written, false is returned, and the object ID string falls back
    // to "[-1]".
    QVariableCounter orphan(nullptr);
    EXPECT_FALSE(orphan.VF_SetObjectText(u"x", false));
    EXPECT_EQ(orphan.GetObjectIDString(), "[-1]");
}

TEST_F(VFFrameworkTest, ReportLocksWriteOnceUntilCleared) {
    Owner owner;
    owner.ObjectID = 4;
    QVariableCounter field(&owner);
    lcout.ContentTmp.clear();
    // GetObjectIDString turns ObjectID 4 into "[4]"; the report adds nothing in front of a
    // message, only a trailing newline.
    EXPECT_EQ(field.VF_ReportFrequentError(field.GetObjectIDString() + "first"), 0);
    EXPECT_EQ(lcout.ContentTmp, "[4]first\n");
    EXPECT_EQ(field.VF_ReportFrequentError("second"), 1);
    // The error lock is now set: the call returns 1 and nothing new reaches lcout.
    EXPECT_EQ(lcout.ContentTmp, "[4]first\n");
    EXPECT_EQ(field.VF_ReportFrequentWarning("warn"), 0);  // its own lock
    // ContentTmp holds only the latest message, so after the warning it reads "warn\n" alone; the
    // warning lock is separate from the error lock.
    EXPECT_EQ(lcout.ContentTmp, "warn\n");
    EXPECT_EQ(field.VF_ReportFrequentWarning(std::string("warn again")), 1);
    field.VF_FreqErrorLock = false;
    EXPECT_EQ(field.VF_ReportFrequentError(std::string("third")), 0);
    EXPECT_EQ(lcout.ContentTmp, "third\n");
}

TEST_F(VFFrameworkTest, TheLastFieldReleasesTheSharedDocument) {
    // VFObjCntr counts live fields of every kind, so the test works relative to whatever already
    // exists.
    const int base = QVariableFieldsManager::VFObjCntr;
    auto* a = new QVariableCounter(nullptr);
    auto* b = new QVariableFTxtFile(nullptr);
    EXPECT_EQ(QVariableFieldsManager::VFObjCntr, base + 2);
    a->VF_First();
    ASSERT_NE(a->Store().Doc, nullptr);
    const xmlDocPtr shared = a->Store().Doc;
    b->VF_First();  // uses the document that is loaded
    EXPECT_EQ(b->Store().Doc, shared);
    delete a;
    // Deleting one field leaves the shared document loaded while another field still counts.
    EXPECT_EQ(b->Store().Doc, shared);
    delete b;
    EXPECT_EQ(QVariableFieldsManager::VFObjCntr, base);
    // The release can only be checked when no other field was alive before the test; then a fresh
    // probe sees no loaded document.
    if (base == 0) {
        const QVariableCounter probe(nullptr);
        EXPECT_EQ(probe.Store().Doc, nullptr);
    }
}

TEST_F(VFFrameworkTest, RenderingAfterRecordsTheSizePerBitmap) {
    Owner owner;
    owner.width = 33;
    owner.height = 7;
    for (auto* field : {static_cast<QVariableFieldsManager*>(new QVariableCounter(&owner)),
                        static_cast<QVariableFieldsManager*>(new QVariableFDateTime(&owner)),
                        static_cast<QVariableFieldsManager*>(new QVariableFTxtFile(&owner))}) {
        // RenderingAfter writes the owner's width and height into PreviousDim at
        // GlobalPrefs.BitmapIndex and leaves the other slots alone. For example, index 1 gets
        // 33×7, and then index 0 gets width 12 while index 1 keeps 33.
        GlobalPrefs.BitmapIndex = 1;
        field->RenderingAfter();
        EXPECT_EQ(field->PreviousDim[1].width, 33);
        EXPECT_EQ(field->PreviousDim[1].height, 7);
        EXPECT_EQ(field->PreviousDim[0].width, 0);
        GlobalPrefs.BitmapIndex = 0;
        owner.width = 12;
        field->RenderingAfter();
        EXPECT_EQ(field->PreviousDim[0].width, 12);
        EXPECT_EQ(field->PreviousDim[1].width, 33);
        owner.width = 33;
        EXPECT_EQ(field->VF_Finish(), 0);
        delete field;
    }
}

TEST_F(VFFrameworkTest, PreviewTextsPerKind) {
    Owner owner;
    QVariableFTxtFile textFile(&owner);
    // A text-file field with nothing loaded previews as the empty string.
    EXPECT_EQ(textFile.GetPreview(), "");
    QVariableFDateTime dateTime(&owner);
    dateTime.FormattingString = u"x%%y";
    // With no conversion in it, the date-time preview only collapses "%%" to "%", so "x%%y"
    // previews as "x%y".
    EXPECT_EQ(dateTime.GetPreview(), "x%y");
}

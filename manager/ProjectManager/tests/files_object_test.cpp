// Object files (one object or a selection), loading them back, appending their
// objects, and the editor's texts of an object.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "MessageCodes.h"
#include "Project.h"
#include "files_test_support.h"
#include "raster_test_support.h"

using namespace filestest;
using rastertest::LogCapture;
using rastertest::RecordingMsg;

namespace {

// A project of five text objects "Text 1" ... "Text 5" at x = 0, 10, ...
struct Five {
    // Objects get IDs 0 to 4, each 8×8, named by the last argument of Put; their texts start
    // empty.
    Five() {
        for (int i = 0; i < 5; ++i) p.Put("TextObject", i * 10, 0, 8, 8, "Text " + std::to_string(i + 1));
    }
    FileProject p;
};

// Wraps Object elements in the object-file root, with a Group element first as the object savers
// write it.
std::string ObjectFile(const std::string& objects) {
    return "<TVQ_PrinterProjectObject><Group x=\"0\" y=\"0\" w=\"1\" h=\"1\"/>" + objects +
           "</TVQ_PrinterProjectObject>";
}

}  // namespace

// ---------------------------------------------------------------- saving

TEST(ObjectFile, OneObjectWithItsOwnGroup) {
    DataRoot root;
    Five f;
    const std::string file = root / "Object.tmp";
    // Object 3 sits at x=30 with width 8, so the group written for a single object is that
    // object's own box.
    ASSERT_EQ(f.p.XML_ObjectSave(3, file.c_str()), 0);
    Doc doc = Parse(file);
    xmlNodePtr r = xmlDocGetRootElement(doc.get());
    EXPECT_STREQ(reinterpret_cast<const char*>(r->name), "TVQ_PrinterProjectObject");
    EXPECT_EQ(ChildNames(r), (std::vector<std::string>{"Group", "Object"}));
    xmlNodePtr g = Child(r, "Group");
    EXPECT_EQ(AttrNames(g), (std::vector<std::string>{"x", "y", "w", "h"}));
    EXPECT_EQ(Attr(g, "x"), "30");
    EXPECT_EQ(Attr(g, "w"), "8");
    EXPECT_EQ(Attr(Child(r, "Object"), "ObjectIDinfo"), "3");
    EXPECT_EQ(Xmllint(file), 0);

    // -1, 5 (one past the last of five objects) and 99 are refused, and no file is created.
    for (int bad : {-1, 5, 99}) {
        const std::string none = root / ("none" + std::to_string(bad));
        EXPECT_EQ(f.p.XML_ObjectSave(bad, none.c_str()), -1) << bad;
        EXPECT_FALSE(std::filesystem::exists(none)) << bad;
    }
}

TEST(ObjectFile, SelectionWithTheGivenGroupFirst) {
    DataRoot root;
    Five f;
    const std::string file = root / "Object.tmp";
    // The duplicate 4 is kept in list order, and the group takes the given box (-3, 7, 90, 12) as
    // it is.
    ASSERT_EQ(f.p.XML_ObjectListSave({4, 1, 4}, file.c_str(), -3, 7, 90, 12), 0);
    Doc doc = Parse(file);
    xmlNodePtr r = xmlDocGetRootElement(doc.get());
    EXPECT_EQ(ChildNames(r), (std::vector<std::string>{"Group", "Object", "Object", "Object"}));
    xmlNodePtr g = Child(r, "Group");
    EXPECT_EQ(AttrNames(g), (std::vector<std::string>{"x", "y", "w", "h"}));
    EXPECT_EQ(Attr(g, "x"), "-3");
    EXPECT_EQ(Attr(g, "h"), "12");
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i) ids.push_back(Attr(Child(r, "Object", i), "ObjectIDinfo"));
    EXPECT_EQ(ids, (std::vector<std::string>{"4", "1", "4"}));

    LogCapture log;
    struct Case {
        std::vector<int> list;
        bool logged;
    };
    // An empty list fails without logging; a list holding an out-of-range ID (5, or -1) fails with
    // the range message.
    const Case cases[] = {{{}, false}, {{0, 5}, true}, {{-1}, true}};
    for (const Case& c : cases) {
        const std::string none = root / "none.tmp";
        // Every failing call leaves no file behind.
        EXPECT_EQ(f.p.XML_ObjectListSave(c.list, none.c_str(), 0, 0, 1, 1), -1);
        EXPECT_FALSE(std::filesystem::exists(none));
        EXPECT_EQ(log.Text().find("> > (Project Manager) ERROR: QProject::XML_ObjectListSave - Object "
                                  "ID beyond range!") != std::string::npos,
                  c.logged);
    }
}

// ---------------------------------------------------------------- loading back

TEST(ObjectFile, ObjectLoadResults) {
    DataRoot root;
    const std::string file = root / "Object.tmp";
    struct Case {
        const char* name;
        const char* content;   // null: no file
        int id;
        int result;
        const char* logLine;   // expected in the main log, or null
        const char* text;      // object 1's text afterwards
    };
    // Results: 0 loaded, -2 no file, -3 target ID out of range, -1 parse error, no Object element,
    // a thrown error, or a refused element. "no root" returns 0 without changing the object.
    const Case cases[] = {
        {"loaded", "<TVQ_PrinterProjectObject><Group/><Object ObjectIDinfo=\"4\" Text=\"new\"/>"
                   "<Object Text=\"second\"/></TVQ_PrinterProjectObject>", 1, 0, nullptr, "new"},
        {"missing", nullptr, 1, -2, nullptr, ""},
        {"bad id", "<TVQ_PrinterProjectObject><Object Text=\"x\"/></TVQ_PrinterProjectObject>", 5, -3, nullptr, ""},
        {"negative id", "<TVQ_PrinterProjectObject><Object Text=\"x\"/></TVQ_PrinterProjectObject>", -1, -3, nullptr, ""},
        {"truncated", "<TVQ_PrinterProjectObject><Object Text=\"x", 1, -1,
         "> > (Project Manager) QProject::XML_ObjectLoad: Could not parse XML file", ""},
        {"no object", "<TVQ_PrinterProjectObject><Group/></TVQ_PrinterProjectObject>", 1, -1,
         "(Project Manager) QProject::XML_ObjectLoad: No Object entry!", ""},
        {"no root", "<TVQ_PrinterProject><Object Text=\"x\"/></TVQ_PrinterProject>", 1, 0, nullptr, ""},
        {"error", "<TVQ_PrinterProjectObject><Object Throw=\"bad object\"/></TVQ_PrinterProjectObject>", 1, -1,
         "bad object", ""},
        {"refused", "<TVQ_PrinterProjectObject><Object Refuse=\"1\" ObjectName=\"Text 9\" Text=\"x\"/>"
                    "</TVQ_PrinterProjectObject>", 1, -1, nullptr, ""},
    };
    // A new project for each case, so no case sees another case's changes.
    for (const Case& c : cases) {
        std::filesystem::remove(file);
        if (c.content) WriteFile(file, c.content);
        Five f;
        LogCapture log;
        EXPECT_EQ(f.p.XML_ObjectLoad(c.id, file.c_str()), c.result) << c.name;
        EXPECT_EQ(UtfConverter::ToUtf8(f.p.Obj(1)->Text), c.text) << c.name;
        // The object keeps its ID 1 whatever identifier the file carries.
        EXPECT_EQ(f.p.Obj(1)->ObjectID, 1) << c.name;
        // No case names object 1 anew: its name and reservation stay.
        EXPECT_EQ(f.p.Obj(1)->ObjectName, "Text 2") << c.name;
        // Name.Text is indexed by the number of a default name minus one: "Text 2" is index 1 and
        // "Text 9" would be index 8.
        EXPECT_TRUE(f.p.Name.Text[1]) << c.name;
        EXPECT_FALSE(f.p.Name.Text[8]) << c.name;
        if (c.logLine) {
            EXPECT_NE(log.Text().find(c.logLine), std::string::npos) << c.name;
        }
    }
}

TEST(ObjectFile, ObjectLoadMovesTheNameReservation) {
    DataRoot root;
    Five f;
    const std::string file = root / "Object.tmp";
    // Loading "Text 9" over object 1 ("Text 2") frees index 1 and reserves index 8.
    WriteFile(file, ObjectFile("<Object ObjectName=\"Text 9\"/>"));
    ASSERT_EQ(f.p.XML_ObjectLoad(1, file.c_str()), 0);
    EXPECT_EQ(f.p.objects[1]->ObjectName, "Text 9");
    EXPECT_FALSE(f.p.Name.Text[1]);
    EXPECT_TRUE(f.p.Name.Text[8]);
    // A name another object bears is kept as it is.
    WriteFile(file, ObjectFile("<Object ObjectName=\"Text 1\"/>"));
    // Object 2 ("Text 3") takes "Text 1" although object 0 holds it, and only its own old
    // reservation (index 2) is freed.
    ASSERT_EQ(f.p.XML_ObjectLoad(2, file.c_str()), 0);
    EXPECT_EQ(f.p.objects[2]->ObjectName, "Text 1");
    EXPECT_FALSE(f.p.Name.Text[2]);
}

TEST(ObjectFile, ListLoadFollowsTheFileIdentifiers) {
    DataRoot root;
    const std::string file = root / "Object.tmp";
    struct Case {
        const char* name;
        std::vector<int> list;
        std::string content;   // empty: no file
        int result;
        std::vector<std::string> texts;   // texts of the five objects afterwards
    };
    // The file's ObjectIDinfo picks each target, not the list. Elements without an ID, or with one
    // outside 0..4, are skipped with result 0. An empty list gives -3, and a list whose last entry
    // is out of range gives -1.
    const Case cases[] = {
        {"id 2", {0}, ObjectFile("<Object ObjectIDinfo=\"2\" Text=\"two\"/>"), 0, {"", "", "two", "", ""}},
        {"several", {4}, ObjectFile("<Object ObjectIDinfo=\"4\" Text=\"four\"/><Object ObjectIDinfo=\"0\" Text=\"zero\"/>"),
         0, {"zero", "", "", "", "four"}},
        {"no id", {0}, ObjectFile("<Object Text=\"x\"/>"), 0, {"", "", "", "", ""}},
        {"id 99", {0}, ObjectFile("<Object ObjectIDinfo=\"99\" Text=\"x\"/>"), 0, {"", "", "", "", ""}},
        {"missing", {0}, "", -2, {"", "", "", "", ""}},
        {"empty list", {}, ObjectFile("<Object ObjectIDinfo=\"0\" Text=\"x\"/>"), -3, {"", "", "", "", ""}},
        {"last beyond", {0, 7}, ObjectFile("<Object ObjectIDinfo=\"0\" Text=\"x\"/>"), -1, {"", "", "", "", ""}},
        {"truncated", {0}, "<TVQ_PrinterProjectObject><Object", -1, {"", "", "", "", ""}},
        {"no root", {0}, "<Other><Object ObjectIDinfo=\"0\" Text=\"x\"/></Other>", 0, {"", "", "", "", ""}},
        {"error keeps earlier", {0},
         ObjectFile("<Object ObjectIDinfo=\"3\" Text=\"three\"/><Object ObjectIDinfo=\"1\" Throw=\"no\"/>"
                    "<Object ObjectIDinfo=\"0\" Text=\"zero\"/>"),
         -1, {"", "", "", "three", ""}},
        // An object that refuses its element stays as it was; the others load,
        // and the result tells that not everything was loaded.
        {"refused", {0},
         ObjectFile("<Object ObjectIDinfo=\"3\" Text=\"three\"/><Object ObjectIDinfo=\"1\" Refuse=\"1\" Text=\"no\"/>"
                    "<Object ObjectIDinfo=\"0\" Text=\"zero\"/>"),
         -1, {"zero", "", "", "three", ""}},
    };
    // A new project for each case; all five texts are compared afterwards.
    for (const Case& c : cases) {
        std::filesystem::remove(file);
        if (!c.content.empty()) WriteFile(file, c.content);
        Five f;
        EXPECT_EQ(f.p.XML_ObjectListLoad(c.list, file.c_str()), c.result) << c.name;
        std::vector<std::string> texts;
        for (int i = 0; i < 5; ++i) texts.push_back(UtfConverter::ToUtf8(f.p.Obj(i)->Text));
        EXPECT_EQ(texts, c.texts) << c.name;
    }
}

// ---------------------------------------------------------------- appending

TEST(ObjectFile, AppendObjectFile) {
    // The project already holds "Text 1" to "Text 5", so the first appended name must change; the
    // other two are free and kept.
    DataRoot root;
    const std::string file = root / "clip.tmp";
    WriteFile(file, ObjectFile("<Object ObjectType=\"TextObject\" ObjectName=\"Text 2\" Text=\"a\"/>"
                              "<Object ObjectType=\"ImageObject\" ObjectName=\"Image 1\"/>"
                              "<Object ObjectType=\"SpecialObject\" Type=\"0\" ObjectName=\"LineDivider 1\"/>"));
    Five f;
    std::vector<int> ids = {42};
    // The result is the ID of the last object made. New IDs are added after the 42 already in the
    // vector, not in its place.
    EXPECT_EQ(f.p.XML_ObjectsAppend(file.c_str(), ids), 7);
    EXPECT_EQ(ids, (std::vector<int>{42, 5, 6, 7}));
    ASSERT_EQ(f.p.objects.size(), 8u);
    // The lowest free number of the Text family is 6.
    EXPECT_EQ(f.p.objects[5]->ObjectName, "Text 6");   // "Text 2" is taken
    EXPECT_EQ(f.p.objects[6]->ObjectName, "Image 1");
    EXPECT_EQ(f.p.objects[7]->ObjectName, "LineDivider 1");
    // IDs stay equal to positions after an append.
    for (size_t i = 0; i < f.p.objects.size(); ++i) EXPECT_EQ(f.p.objects[i]->ObjectID, int(i));
}

// A full project file can be appended too; its two objects become IDs 5 and 6.
TEST(ObjectFile, AppendProjectFileAndUnknownLastElement) {
    DataRoot root;
    const std::string file = root / "projects/p.prj";
    {
        FileProject src;
        src.Put("TextObject", 0, 0, 4, 4, "Text 1");
        src.Put("ShapeObject", 0, 0, 4, 4, "Line 1");
        ASSERT_EQ(src.XML_Save(file.c_str()), 0);
    }
    Five f;
    std::vector<int> ids;
    EXPECT_EQ(f.p.XML_ObjectsAppend(file.c_str(), ids), 6);
    EXPECT_EQ(ids, (std::vector<int>{5, 6}));

    // The result is that of the last element: an unknown one made nothing.
    const std::string clip = root / "clip.tmp";
    // The text object is made as ID 7, and the unknown type adds nothing.
    WriteFile(clip, ObjectFile("<Object ObjectType=\"TextObject\"/><Object ObjectType=\"Unknown\"/>"));
    ids.clear();
    EXPECT_EQ(f.p.XML_ObjectsAppend(clip.c_str(), ids), -1);
    EXPECT_EQ(ids, (std::vector<int>{7}));
    // 5 + 2 from the project file + 1 from the clip file = 8.
    EXPECT_EQ(f.p.objects.size(), 8u);
}

// Every failure leaves the object list, the name table and the caller's ID vector as they were. In
// "error in the middle", the first object, already read, is not kept either, and "Text 7" is not
// reserved.
TEST(ObjectFile, AppendFailuresAddNothing) {
    DataRoot root;
    const std::string file = root / "clip.tmp";
    struct Case {
        const char* name;
        std::string content;   // empty: no file
        int result;
        const char* logLine;
    };
    const Case cases[] = {
        {"missing", "", -2, nullptr},
        {"truncated", "<TVQ_PrinterProjectObject><Object ObjectType=", -1,
         "> > (Project Manager) QProject::XML_ObjectLoad: Could not parse XML file"},
        {"no object", ObjectFile(""), -1, "(Project Manager) QProject::XML_ObjectLoad: No Object entry!"},
        {"other root", "<Other><Object ObjectType=\"TextObject\"/></Other>", 0, nullptr},
        {"error in the middle",
         ObjectFile("<Object ObjectType=\"TextObject\" ObjectName=\"Text 7\"/>"
                    "<Object ObjectType=\"TextObject\" Throw=\"cannot make it\"/>"
                    "<Object ObjectType=\"TextObject\"/>"),
         -1, "cannot make it"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(file);
        if (!c.content.empty()) WriteFile(file, c.content);
        Five f;
        // Pointers are compared, so the project must still hold the very same objects.
        const std::vector<Renderable*> before = f.p.objects;
        const std::vector<bool> names = f.p.Name.Text;
        std::vector<int> ids = {1};
        LogCapture log;
        EXPECT_EQ(f.p.XML_ObjectsAppend(file.c_str(), ids), c.result) << c.name;
        EXPECT_EQ(ids, (std::vector<int>{1})) << c.name;
        EXPECT_EQ(f.p.objects, before) << c.name;
        EXPECT_EQ(f.p.Name.Text, names) << c.name;
        if (c.logLine) {
            EXPECT_NE(log.Text().find(c.logLine), std::string::npos) << c.name;
        }
    }
}

// ---------------------------------------------------------------- object element

TEST(ObjectElement, EditorDataCases) {
    // Only a direct EditorData child is read, and only the first one. When it is present, all
    // fifteen fields are replaced and those it lacks become empty; without it, the old values
    // stay.
    struct Case {
        const char* name;
        const char* children;            // children of the Object element
        std::vector<std::string> fields; // afterwards; the object starts with "old0" ... "old14"
    };
    std::vector<std::string> old, onlyField3(15, "");
    for (int i = 0; i < 15; ++i) old.push_back("old" + std::to_string(i));
    onlyField3[3] = "three";
    const Case cases[] = {
        {"only Field3", "<EditorData Field3=\"three\"/>", onlyField3},
        {"none", "", old},
        {"deeper only", "<Inner><EditorData Field0=\"x\"/></Inner>", old},
        {"first of two", "<EditorData Field3=\"three\"/><EditorData Field3=\"later\"/>", onlyField3},
    };
    DataRoot root;
    for (const Case& c : cases) {
        const std::string file = root / "Object.tmp";
        WriteFile(file, ObjectFile(std::string("<Object>") + c.children + "</Object>"));
        Five f;
        // Seeds every field so a case can show whether it was kept or cleared.
        for (int i = 0; i < 15; ++i) f.p.Obj(0)->EditorData[i] = old[static_cast<size_t>(i)];
        ASSERT_EQ(f.p.XML_ObjectLoad(0, file.c_str()), 0) << c.name;
        std::vector<std::string> fields;
        for (int i = 0; i < 15; ++i) fields.push_back(f.p.Obj(0)->EditorData[i]);
        EXPECT_EQ(fields, c.fields) << c.name;
    }

    // Written with all fifteen attributes in order, empty ones too.
    Five f;
    // Only the last field is set, to show that empty fields are written too and that the order is
    // Field0 to Field14.
    f.p.Obj(0)->EditorData[14] = "1";
    ASSERT_EQ(f.p.XML_ObjectSave(0, (root / "o.tmp").c_str()), 0);
    Doc doc = Parse(root / "o.tmp");
    xmlNodePtr ed = Child(Child(xmlDocGetRootElement(doc.get()), "Object"), "EditorData");
    std::vector<std::string> expected;
    for (int i = 0; i < 15; ++i) expected.push_back("Field" + std::to_string(i));
    EXPECT_EQ(AttrNames(ed), expected);
    EXPECT_EQ(Attr(ed, "Field0"), "");
    EXPECT_EQ(Attr(ed, "Field14"), "1");
}

// An object element is accepted only when its next sibling is named "Object". Otherwise the load
// returns -1, leaves the position unchanged, sends E10000 and logs the message.
TEST(ObjectElement, MissingObjectElementIsReported) {
    RecordingMsg msg;
    LogCapture log;
    FileProject p;
    FileObject* o = p.Put("TextObject", 3, 4, 5, 6, "Text 1");
    // A document built by hand with libxml2; it is freed at the end with xmlFreeDoc.
    xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
    xmlNodePtr group = xmlNewDocNode(doc, nullptr, BAD_CAST "Group", nullptr);
    xmlDocSetRootElement(doc, group);
    xmlSetProp(group, BAD_CAST "x", BAD_CAST "99");
    EXPECT_EQ(o->XML_Load(group), -1);
    EXPECT_EQ(o->xpos, 3);
    EXPECT_EQ(msg.codes, (std::vector<int>{E10000}));
    EXPECT_NE(log.Text().find("[0](E10000) ERROR: Cannot load required object data from project file!"),
              std::string::npos);
    // An element followed by an "Object" sibling passes; its own attributes are read.
    xmlNodePtr sibling = xmlNewDocNode(doc, nullptr, BAD_CAST "Object", nullptr);
    xmlAddNextSibling(group, sibling);
    // With the sibling in place, the group element's own x=99 is read.
    EXPECT_EQ(o->XML_Load(group), 0);
    EXPECT_EQ(o->xpos, 99);
    xmlFreeDoc(doc);
}

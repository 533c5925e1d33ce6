// Project, short-info and MustEdit files: their frames, the load modes, the
// round trip, and what a bad file leaves behind.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "MessageCodes.h"
#include "PrinterBitmap.h"
#include "Project.h"
#include "files_test_support.h"
#include "raster_test_support.h"

using namespace filestest;
using rastertest::LogCapture;
using rastertest::RecordingMsg;

namespace {

// The PrintingParams attributes in the order they are written; the project and short-info files
// share this order.
const std::vector<std::string> kParamNames = {
    "ExternParamsFile", "UseExternParamsFile", "ImpulseGeneratorSource", "TriggerType",
    "TriggerSignalMode", "PhotocellSource", "Resolution", "PrintDistance", "TxtRepetitions",
    "RepetitionDistance", "RowMultiply", "UpsideDownPrint", "ReversePrint", "ShaftDirection",
    "TextHeight", "CleaningRows", "Pressure", "DotSize"};

// Everything a failed load must leave as it was.
struct Snapshot {
    // Takes what a failed load must not change: the object pointers and names, both project paths,
    // bitmap size, printout count, head name, pressure and the Text name table. Without a bitmap,
    // the size is taken as 0.
    explicit Snapshot(FileProject& p)
        : objects(p.objects), names(NameList(p)), path(GlobalPrefs.ProjectPath),
          store(p.VFStore.ProjectPath),
          w(p.CurrentBitmap ? p.CurrentBitmap->width : 0),
          h(p.CurrentBitmap ? p.CurrentBitmap->height : 0), printouts(p.Stat_PrintoutCount),
          head(p.PrintHeadName), pressure(p.PrintingParams.Pressure),
          textTable(p.Name.Text) {}
    static std::vector<std::string> NameList(const FileProject& p) {
        std::vector<std::string> r;
        for (const Renderable* o : p.objects) r.push_back(o->ObjectName);
        return r;
    }
    // ASSERT_NE returns only from this function, so a missing bitmap skips the later checks here
    // and fails the test.
    void ExpectSame(FileProject& p) const {
        EXPECT_EQ(p.objects, objects);
        EXPECT_EQ(NameList(p), names);
        EXPECT_EQ(GlobalPrefs.ProjectPath, path);
        EXPECT_EQ(p.VFStore.ProjectPath, store);
        ASSERT_NE(p.CurrentBitmap, nullptr);
        EXPECT_EQ(p.CurrentBitmap->width, w);
        EXPECT_EQ(p.CurrentBitmap->height, h);
        EXPECT_EQ(p.Stat_PrintoutCount, printouts);
        EXPECT_EQ(p.PrintHeadName, head);
        EXPECT_EQ(p.PrintingParams.Pressure, pressure);
        EXPECT_EQ(p.Name.Text, textTable);
    }
    std::vector<Renderable*> objects;
    std::vector<std::string> names;
    std::string path, store;
    int w, h;
    long printouts;
    std::string head;
    int pressure;
    std::vector<bool> textTable;
};

// A project of three objects whose values use every kind of text.
void Populate(FileProject& p) {
    // The values mix XML-special characters, quotes, tab, line breaks (LF and CR LF) and
    // characters beyond ASCII, so escaping is checked in both directions.
    p.PrintHeadName = "Head <A&B>";
    p.FriendlyName = "Zażółć \"gęślą\" jaźń";
    auto* a = p.Put("TextObject", 10, 5, 40, 20, "Text 1");
    a->Text = u"Line 1\nLine 2 & <tag> \"q\" 'a' \t tab €😀";
    a->EditorData[0] = "a&b<c>";
    a->EditorData[14] = "1";
    a->EditorData[7] = "x\ny\r\nz";
    // The image object is marked MustEdit, and the special object gets Type 1; both affect which
    // attributes and files carry them.
    auto* b = p.Put("ImageObject", 100, 0, 5, 7, "Image 1");
    b->MustEdit = true;
    auto* c = p.Put("SpecialObject", 60, 0, 3, 100, "Spacer 1");
    c->Type = 1;
    p.PrintingParams.Pressure = 41;
    p.PrintingParams.ExternParamsFile = "projects/a&b.par";
}

}  // namespace

// ---------------------------------------------------------------- frames

TEST(ProjectFile, FrameAndAttributeOrder) {
    DataRoot root;
    // The constructor's arguments set the bitmap size written as w and h.
    FileProject p(300, 90);
    Populate(p);
    const std::string file = root / "projects/p.prj";
    ASSERT_EQ(p.XML_Save(file.c_str()), 0);

    Doc doc = Parse(file);
    ASSERT_TRUE(doc);
    xmlNodePtr r = xmlDocGetRootElement(doc.get());
    EXPECT_STREQ(reinterpret_cast<const char*>(r->name), "TVQ_PrinterProject");
    EXPECT_EQ(ChildNames(r), (std::vector<std::string>{"ProjectSettings", "PrintingParams",
                                                       "Object", "Object", "Object"}));
    xmlNodePtr s = Child(r, "ProjectSettings");
    EXPECT_EQ(AttrNames(s), (std::vector<std::string>{"DataFormat", "PrintHeadName", "FriendlyName",
                                                      "w", "h", "ObjectsCount", "ManagerInfo",
                                                      "min_w"}));
    EXPECT_EQ(Attr(s, "DataFormat"), "10");
    EXPECT_EQ(Attr(s, "w"), "300");
    EXPECT_EQ(Attr(s, "h"), "90");
    EXPECT_EQ(Attr(s, "ObjectsCount"), "3");
    EXPECT_EQ(Attr(s, "ManagerInfo"), "1");
    // min_w is the largest right edge: the text ends at 10+40=50, the image at 100+5=105, the
    // spacer at 60+3=63, so 105.
    EXPECT_EQ(Attr(s, "min_w"), "105");
    EXPECT_EQ(AttrNames(Child(r, "PrintingParams")), kParamNames);
    // Full form without identifier; EditorData last.
    xmlNodePtr o = Child(r, "Object");
    // The project file writes objects without ObjectIDinfo, and their EditorData comes as the only
    // child.
    EXPECT_EQ(AttrNames(o), (std::vector<std::string>{"ObjectType", "ObjectName", "x", "y", "w", "h",
                                                      "Text", "MustEdit"}));
    EXPECT_EQ(ChildNames(o), (std::vector<std::string>{"EditorData"}));
    // A special object carries Type right after ObjectType.
    EXPECT_EQ(AttrNames(Child(r, "Object", 2)),
              (std::vector<std::string>{"ObjectType", "Type", "ObjectName", "x", "y", "w", "h",
                                        "Text", "MustEdit"}));
    // A successful save makes the file the project's path, both globally and in the VF store.
    EXPECT_EQ(GlobalPrefs.ProjectPath, file);
    EXPECT_EQ(p.VFStore.ProjectPath, file);
}

TEST(ProjectFile, MinWidthIsTheLargestRightEdge) {
    struct Case {
        std::vector<QBox> boxes;
        const char* min_w;
    };
    // Right edges: empty gives 0; a box ending at -10 gives 0, not a negative value.
    // 2147483000+2000 passes the int range and is expected as 2147483647.
    const Case cases[] = {
        {{{10, 0, 40, 5}, {100, 0, 5, 5}}, "105"},
        {{}, "0"},
        {{{-20, 0, 10, 5}}, "0"},
        {{{-20, 0, 30, 5}, {3, 0, 2, 5}}, "10"},
        {{{2147483000, 0, 2000, 5}}, "2147483647"},
    };
    DataRoot root;
    for (const Case& c : cases) {
        FileProject p;
        int n = 1;
        // Image objects are used so the boxes are written without any object-specific changes.
        for (const QBox& b : c.boxes) p.Put("ImageObject", b.x, b.y, b.w, b.h, "Image " + std::to_string(n++));
        const std::string file = root / "projects/m.prj";
        ASSERT_EQ(p.XML_Save(file.c_str()), 0);
        Doc doc = Parse(file);
        EXPECT_EQ(Attr(Child(xmlDocGetRootElement(doc.get()), "ProjectSettings"), "min_w"), c.min_w)
            << c.boxes.size() << " objects";
    }
}

TEST(ProjectFile, ObjectIDinfoPositionByFileKind) {
    DataRoot root;
    FileProject p;
    Populate(p);
    const std::string prj = root / "projects/p.prj", info = root / "Project.tmp",
                      must = root / "MustEdit.tmp", obj = root / "Object.tmp",
                      list = root / "List.tmp";
    ASSERT_EQ(p.XML_Save(prj.c_str()), 0);
    ASSERT_EQ(p.XML_SaveShortProjectInfo(info.c_str()), 0);
    ASSERT_EQ(p.XML_SaveMustEdit(must.c_str()), 0);
    ASSERT_EQ(p.XML_ObjectSave(1, obj.c_str()), 0);
    ASSERT_EQ(p.XML_ObjectListSave({2, 0}, list.c_str(), 1, 2, 3, 4), 0);

    struct Case {
        std::string file;
        int object;                    // n-th Object element
        std::vector<std::string> attrs;
        const char* id;
    };
    const std::vector<std::string> full = {"ObjectType", "ObjectName", "ObjectIDinfo", "x", "y", "w", "h",
                                           "Text", "MustEdit"};
    // ObjectIDinfo position by file: none in the project file; last, after LinkedToObject, in the
    // short info (which has no Text or MustEdit); right after ObjectName in the MustEdit, object
    // and list files.
    const Case cases[] = {
        {prj, 1, {"ObjectType", "ObjectName", "x", "y", "w", "h", "Text", "MustEdit"}, "<missing>"},
        {info, 1, {"ObjectType", "ObjectName", "x", "y", "w", "h", "LinkedToObject", "ObjectIDinfo"}, "1"},
        {info, 2, {"ObjectType", "Type", "ObjectName", "x", "y", "w", "h", "LinkedToObject", "ObjectIDinfo"}, "2"},
        {must, 0, full, "1"},
        {obj, 0, full, "1"},
        {list, 0, {"ObjectType", "Type", "ObjectName", "ObjectIDinfo", "x", "y", "w", "h", "Text", "MustEdit"}, "2"},
        {list, 1, full, "0"},
    };
    for (const Case& c : cases) {
        Doc doc = Parse(c.file);
        ASSERT_TRUE(doc) << c.file;
        xmlNodePtr o = Child(xmlDocGetRootElement(doc.get()), "Object", c.object);
        EXPECT_EQ(AttrNames(o), c.attrs) << c.file << " object " << c.object;
        EXPECT_EQ(Attr(o, "ObjectIDinfo"), c.id) << c.file << " object " << c.object;
    }
}

TEST(ShortInfoFile, SettingsCarryShortInfoPixCountAndCustomParams) {
    DataRoot root;
    FileProject p(64, 16);
    Populate(p);
    p.CustomParam[0] = "www";
    p.CustomParam[1] = "3";
    // 5 × 4 filled dots give PixCount 20.
    p.CurrentBitmap->FillRect(0, 0, 5, 4);   // 20 dots
    const std::string info = root / "tmp/editor/Project.tmp";
    std::filesystem::create_directories(root / "tmp/editor");
    ASSERT_EQ(p.XML_SaveShortProjectInfo(info.c_str()), 0);
    Doc doc = Parse(info);
    ASSERT_TRUE(doc);
    xmlNodePtr r = xmlDocGetRootElement(doc.get());
    EXPECT_EQ(ChildNames(r), (std::vector<std::string>{"ProjectSettings", "PrintingParams", "Object",
                                                       "Object", "Object"}));
    xmlNodePtr s = Child(r, "ProjectSettings");
    EXPECT_EQ(AttrNames(s), (std::vector<std::string>{"DataFormat", "PrintHeadName", "FriendlyName", "w",
                                                      "h", "ObjectsCount", "ShortInfo", "PixCount",
                                                      "CustomParam_0", "CustomParam_1"}));
    EXPECT_EQ(Attr(s, "ShortInfo"), "1");
    EXPECT_EQ(Attr(s, "PixCount"), "20");
    EXPECT_EQ(Attr(s, "CustomParam_0"), "www");
    EXPECT_EQ(Attr(s, "CustomParam_1"), "3");
    EXPECT_EQ(AttrNames(Child(r, "PrintingParams")), kParamNames);

    // Without a print bitmap there is no PixCount.
    p.FreeBitmap();
    ASSERT_EQ(p.XML_SaveShortProjectInfo(info.c_str()), 0);
    Doc again = Parse(info);
    xmlNodePtr s2 = Child(xmlDocGetRootElement(again.get()), "ProjectSettings");
    EXPECT_EQ(Attr(s2, "PixCount"), "<missing>");
    EXPECT_EQ(Attr(s2, "w"), "0");
}

// The editor's short-info file is a work file: written again only when its text
// changes, and still refused when it would hold what XML cannot.
TEST(ShortInfoFile, EditorFileWrittenOnlyWhenItChanges) {
    DataRoot root;
    FileProject p(64, 16);
    Populate(p);
    const std::string info = root / "tmp/editor/Project.tmp";
    std::filesystem::create_directories(root / "tmp/editor");
    ASSERT_EQ(p.XML_SaveShortProjectInfo(info.c_str()), 0);
    // The inode shows whether the file was replaced: an unchanged text keeps the same inode, so no
    // new file was written.
    const ino_t first = tvqtest::InodeOf(info);
    const std::string text = ReadFile(info);
    ASSERT_EQ(p.XML_SaveShortProjectInfo(info.c_str()), 0);
    EXPECT_EQ(tvqtest::InodeOf(info), first);

    // A control character that XML 1.0 cannot hold makes the save fail and leaves the old text in
    // place.
    p.CustomParam[0] = "a\x01";
    EXPECT_EQ(p.XML_SaveShortProjectInfo(info.c_str()), -1);
    EXPECT_EQ(ReadFile(info), text);
    p.CustomParam[0] = "b";
    ASSERT_EQ(p.XML_SaveShortProjectInfo(info.c_str()), 0);
    // A changed text does produce a new file, seen as a new inode.
    EXPECT_NE(tvqtest::InodeOf(info), first);
    EXPECT_EQ(Attr(Child(xmlDocGetRootElement(Parse(info).get()), "ProjectSettings"), "CustomParam_0"), "b");
}

// Only marked objects (object 0 and the image) are written, and no PrintingParams. ObjectsCount is
// still the full count of 3.
TEST(MustEditFile, MarkedObjectsOnlyAndNoParameters) {
    DataRoot root;
    FileProject p;
    Populate(p);
    p.Obj(0)->MustEdit = true;
    const std::string must = root / "MustEdit.tmp";
    ASSERT_EQ(p.XML_SaveMustEdit(must.c_str()), 0);
    Doc doc = Parse(must);
    xmlNodePtr r = xmlDocGetRootElement(doc.get());
    EXPECT_STREQ(reinterpret_cast<const char*>(r->name), "TVQ_PrinterProject");
    EXPECT_EQ(ChildNames(r), (std::vector<std::string>{"ProjectSettings", "Object", "Object"}));
    EXPECT_EQ(AttrNames(Child(r, "ProjectSettings")), (std::vector<std::string>{"DataFormat", "ObjectsCount"}));
    EXPECT_EQ(Attr(Child(r, "ProjectSettings"), "ObjectsCount"), "3");
    EXPECT_EQ(Attr(Child(r, "Object", 0), "ObjectIDinfo"), "0");
    EXPECT_EQ(Attr(Child(r, "Object", 1), "ObjectIDinfo"), "1");
}

TEST(MustEditFile, NothingMarkedLeavesTheFileUntouched) {
    DataRoot root;
    const std::string must = root / "MustEdit.tmp";
    WriteFile(must, "old content");
    struct stat before {};
    ASSERT_EQ(stat(must.c_str(), &before), 0);

    FileProject empty;
    // With no objects at all, the save reports -1; with only unmarked objects it reports 0.
    // Neither touches the file: content, inode and mtime nanoseconds stay the same.
    EXPECT_EQ(empty.XML_SaveMustEdit(must.c_str()), -1);
    FileProject p;
    p.Put("TextObject", 0, 0, 5, 5, "Text 1");
    EXPECT_EQ(p.XML_SaveMustEdit(must.c_str()), 0);

    struct stat after {};
    ASSERT_EQ(stat(must.c_str(), &after), 0);
    EXPECT_EQ(ReadFile(must), "old content");
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

// ---------------------------------------------------------------- round trip

TEST(ProjectFile, SaveLoadSaveIsByteIdenticalAndWellFormed) {
    DataRoot root;
    const std::string first = root / "projects/a.prj", second = root / "projects/sub/b.prj";
    {
        FileProject p;
        Populate(p);
        ASSERT_EQ(p.XML_Save(first.c_str()), 0);
        const std::vector<std::string> others = {root / "Project.tmp", root / "MustEdit.tmp",
                                                 root / "Object.tmp", root / "List.tmp"};
        ASSERT_EQ(p.XML_SaveShortProjectInfo(others[0].c_str()), 0);
        ASSERT_EQ(p.XML_SaveMustEdit(others[1].c_str()), 0);
        ASSERT_EQ(p.XML_ObjectSave(0, others[2].c_str()), 0);
        ASSERT_EQ(p.XML_ObjectListSave({0, 1, 2}, others[3].c_str(), 0, 0, 105, 100), 0);
        for (const std::string& f : others) EXPECT_EQ(Xmllint(f), 0) << f;
    }
    EXPECT_EQ(Xmllint(first), 0);

    FileProject q;
    ASSERT_EQ(q.XML_Load(first.c_str(), 0), 0);
    ASSERT_EQ(q.objects.size(), 3u);
    EXPECT_EQ(q.Obj(0)->Text, u"Line 1\nLine 2 & <tag> \"q\" 'a' \t tab €😀");
    EXPECT_EQ(q.Obj(0)->EditorData[7], "x\ny\r\nz");
    EXPECT_EQ(q.FriendlyName, "Zażółć \"gęślą\" jaźń");
    EXPECT_EQ(q.PrintingParams.ExternParamsFile, "projects/a&b.par");
    // The second path is in a folder that does not exist yet.
    ASSERT_EQ(q.XML_Save(second.c_str()), 0);
    EXPECT_EQ(ReadFile(second), ReadFile(first));
    EXPECT_EQ(ReadFile(first).rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", 0), 0u);
}

TEST(ProjectFile, FoldersAreCreatedAndNotWorldWritable) {
    DataRoot root;
    FileProject p;
    const std::string file = root / "projects/x/y/z.prj";
    ASSERT_EQ(p.XML_Save(file.c_str()), 0);
    struct stat st {};
    ASSERT_EQ(stat((root / "projects/x/y").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Created folders must not be writable by others.
    EXPECT_EQ(st.st_mode & S_IWOTH, 0u);
}

TEST(ProjectFile, SaveFailuresAreReportedAndLeaveTheOldFile) {
    DataRoot root;
    RecordingMsg msg;
    LogCapture log;
    FileProject p;
    p.Put("TextObject", 0, 0, 5, 5, "Text 1");

    // A folder that cannot be created: a file stands in its place.
    WriteFile(root / "projects/blocker", "file");
    EXPECT_EQ(p.XML_Save((root / "projects/blocker/a.prj").c_str()), -1);
    EXPECT_EQ(msg.codes, (std::vector<int>{E10104}));
    EXPECT_NE(log.Text().find("(E10104) ERROR: Cannot save project (cannot create directory tree "
                              "contatining project)"),
              std::string::npos);

    // The write itself fails (a folder of that name): reported, nothing replaced.
    msg.codes.clear();
    // A folder where the file must go: the save fails with E10105 and the folder stays. The
    // short-info and object saves to the same path fail as well.
    std::filesystem::create_directories(root / "projects/taken.prj");
    EXPECT_EQ(p.XML_Save((root / "projects/taken.prj").c_str()), -1);
    EXPECT_EQ(msg.codes, (std::vector<int>{E10105}));
    EXPECT_TRUE(std::filesystem::is_directory(root / "projects/taken.prj"));
    EXPECT_EQ(p.XML_SaveShortProjectInfo((root / "projects/taken.prj").c_str()), -1);
    EXPECT_EQ(p.XML_ObjectSave(0, (root / "projects/taken.prj").c_str()), -1);

}

// A save over the file a project was read from (or last saved as) goes only
// while that file holds what was read: another writer's save since stays, and
// the save answers E10106 and changes nothing. Under another name, as a copy,
// or once read again, it goes.
TEST(ProjectFile, ASaveNeverGoesOverAnotherWritersSave) {
    DataRoot root;
    RecordingMsg msg;
    LogCapture log;
    const std::string file = root / "projects/a.prj";
    FileProject first;
    first.Put("TextObject", 0, 0, 5, 5, "Text 1");
    ASSERT_EQ(first.XML_Save(file.c_str()), 0);

    FileProject p;
    ASSERT_EQ(p.XML_Load(file.c_str(), 0), 0);
    // Loaded and saved at once, with no other writer in between, so the save succeeds.
    ASSERT_EQ(p.XML_Save(file.c_str()), 0);  // nothing came between
    // Another process saves its project over the file.
    FileProject other;
    other.Put("TextObject", 0, 0, 5, 5, "Text 1");
    other.Put("TextObject", 10, 0, 5, 5, "Text 2");
    ASSERT_EQ(other.XML_Save(file.c_str()), 0);
    const std::string theirs = ReadFile(file);

    // The second spelling adds "//." but names the same file, and it must be refused as well.
    const std::string spellings[] = {file, root.path() + "/projects//./a.prj"};
    for (const std::string& spelling : spellings) {
        SCOPED_TRACE(spelling);
        msg.codes.clear();
        // A refused save must not move the project path.
        const std::string path = GlobalPrefs.ProjectPath;
        EXPECT_EQ(p.XML_Save(spelling.c_str()), -1);
        EXPECT_EQ(msg.codes, (std::vector<int>{E10106}));
        EXPECT_EQ(ReadFile(file), theirs);
        EXPECT_EQ(GlobalPrefs.ProjectPath, path);
    }
    EXPECT_NE(log.Text().find("(E10106) ERROR: Project not saved: another program saved over the project file"),
              std::string::npos);
    // The log names the file relative to the data root.
    EXPECT_NE(log.Text().find("Project: projects/a.prj"), std::string::npos);
    // A copy (the quiet backup) is no save of the project's own file.
    ASSERT_EQ(p.XML_SaveCopy((root / "projects/a.prj.bkp").c_str()), 0);
    // The earlier copy did not make a.prj the project's own again, so a save there is still
    // refused.
    EXPECT_EQ(p.XML_Save(file.c_str()), -1);

    // Under a new name it goes, and that file is the project's own from then on.
    msg.codes.clear();
    const std::string renamed = root / "projects/b.prj";
    // The second save succeeds because b.prj still holds what the first save wrote.
    ASSERT_EQ(p.XML_Save(renamed.c_str()), 0);
    ASSERT_EQ(p.XML_Save(renamed.c_str()), 0);
    EXPECT_TRUE(msg.codes.empty());
    EXPECT_EQ(ReadFile(file), theirs);
    // Another writer's save over that one since is kept as well.
    WriteFile(renamed, theirs);
    EXPECT_EQ(p.XML_Save(renamed.c_str()), -1);
    EXPECT_EQ(ReadFile(renamed), theirs);

    // Read again, it is the project's own once more.
    ASSERT_EQ(p.XML_Load(file.c_str(), 0), 0);
    // Reading again takes in the other writer's two objects, after which saving over the file goes
    // again.
    ASSERT_EQ(p.objects.size(), 2u);
    ASSERT_EQ(p.XML_Save(file.c_str()), 0);
    // Gone since: nothing to keep, it is made again.
    std::filesystem::remove(file);
    // A file removed since the last read or save holds nothing to keep, so the save recreates it.
    ASSERT_EQ(p.XML_Save(file.c_str()), 0);
    EXPECT_TRUE(std::filesystem::exists(file));
}

TEST(ProjectFile, PathsUnderTheDataRootStayInside) {
    DataRoot root;
    DataRoot other;   // a folder outside the first data root
    // Paths are checked against this data root.
    GlobalPrefs.RootDir = root.path();
    FileProject p;
    p.Put("TextObject", 0, 0, 5, 5, "Text 1");
    ASSERT_EQ(p.XML_Save((root / "projects/real.prj").c_str()), 0);
    std::filesystem::create_directory_symlink(other.path(), root / "projects/link");
    WriteFile(other / "outside.prj", ReadFile(root / "projects/real.prj"));

    // Refused: a path with a ".." segment even though it leads back inside, and paths through a
    // symlink to a folder outside, both for an existing file and a new one.
    const std::string refused[] = {root / "projects/../projects/real.prj",
                                   root / "projects/link/outside.prj",
                                   root / "projects/link/new.prj"};
    for (const std::string& path : refused) {
        EXPECT_EQ(p.XML_Save(path.c_str()), -1) << path;
        // A refused load reports -2, the same as a missing file, and a refused append also reports
        // -2.
        EXPECT_EQ(p.XML_Load(path.c_str(), 0), -2) << path;
        EXPECT_EQ(p.XML_ObjectSave(0, path.c_str()), -1) << path;
        std::vector<int> ids;
        EXPECT_EQ(p.XML_ObjectsAppend(path.c_str(), ids), -2) << path;
    }
    // Nothing was created through the link, and the refused loads and appends left the single
    // object in place.
    EXPECT_FALSE(std::filesystem::exists(other / "new.prj"));
    EXPECT_EQ(p.objects.size(), 1u);
    // A leading "/" after the root is a path inside it.
    EXPECT_EQ(p.XML_Load((root.path() + "/projects/real.prj").c_str(), 0), 0);
}

// ---------------------------------------------------------------- loading

TEST(ProjectFile, LoadModes) {
    DataRoot root;
    const std::string file = root / "projects/src.prj";
    {
        FileProject src(320, 64);
        src.Put("TextObject", 1, 2, 30, 10, "Text 1");
        src.Put("ImageObject", 40, 2, 20, 10, "Image 1");
        src.PrintHeadName = "Head";
        src.FriendlyName = "Friendly";
        src.PrintingParams.Pressure = 12;
        ASSERT_EQ(src.XML_Save(file.c_str()), 0);
    }
    struct Case {
        char mode;
        size_t objects;      // objects afterwards (the target starts with one)
        int width;           // bitmap width afterwards
        const char* head;
        bool pathIsFile;
    };
    // Mode 0 replaces the objects and takes size, head and path. Mode 1 keeps the target's object
    // but takes size, head and path. Mode 2 keeps objects, size and head and clears the path.
    // Every mode resets the printout count and reads the printing parameters.
    const Case cases[] = {
        {0, 2, 320, "Head", true},
        {1, 1, 320, "Head", true},
        {2, 1, 100, "Old", false},
    };
    for (const Case& c : cases) {
        // Set before each load so the change of the path is visible.
        GlobalPrefs.ProjectPath = "previous";
        FileProject p(100, 50);
        p.PrintHeadName = "Old";
        p.Put("ShapeObject", 0, 0, 4, 4, "Rectangle 1");
        p.Stat_PrintoutCount = 77;
        ASSERT_EQ(p.XML_Load(file.c_str(), c.mode), 0) << int(c.mode);
        EXPECT_EQ(p.objects.size(), c.objects) << int(c.mode);
        EXPECT_EQ(p.CurrentBitmap->width, c.width) << int(c.mode);
        EXPECT_EQ(p.PrintHeadName, c.head) << int(c.mode);
        EXPECT_EQ(GlobalPrefs.ProjectPath, c.pathIsFile ? file : std::string()) << int(c.mode);
        EXPECT_EQ(p.Stat_PrintoutCount, 0) << int(c.mode);
        EXPECT_EQ(p.PrintingParams.Pressure, 12) << int(c.mode);
    }
}

TEST(ProjectFile, SettingsDefaultsAndPrinterModeWidth) {
    DataRoot root;
    struct Case {
        const char* settings;     // the ProjectSettings element, or "" for none
        char mode;                // GlobalPrefs.Mode of the project
        int w, h;
        const char* head;
        std::vector<int> codes;
    };
    // Without ProjectSettings, the defaults are 500×128 and "Undefined", with E10101. In printer
    // mode (0) the width is the larger of w (or the 500 default) and min_w. Attributes are read
    // like atoi, so "12abc" gives 12. An unreadable h reports E01011, and the height listed for
    // that case is expected.
    const Case cases[] = {
        {"", 1, 500, 128, "Undefined", {E10101}},
        {"<ProjectSettings PrintHeadName=\"H\"/>", 1, 500, 128, "H", {}},
        {"<ProjectSettings w=\"300\" h=\"40\" min_w=\"120\"/>", 1, 300, 40, "Undefined", {}},
        // Printer mode: as wide as the project, whatever extent the objects were saved with.
        {"<ProjectSettings w=\"300\" h=\"40\" min_w=\"120\"/>", 0, 300, 40, "Undefined", {}},
        {"<ProjectSettings w=\"300\" h=\"40\" min_w=\"340\"/>", 0, 340, 40, "Undefined", {}},
        {"<ProjectSettings h=\"40\" min_w=\"120\"/>", 0, 500, 40, "Undefined", {}},
        {"<ProjectSettings h=\"40\" min_w=\"620\"/>", 0, 620, 40, "Undefined", {}},
        {"<ProjectSettings w=\"300\" h=\"40\" min_w=\"0\"/>", 0, 300, 40, "Undefined", {}},
        {"<ProjectSettings w=\"300\" h=\"40\"/>", 0, 300, 40, "Undefined", {}},
        {"<ProjectSettings w=\"12abc\" h=\"x9\"/>", 1, 12, 7, "Undefined", {E01011}},
    };
    for (const Case& c : cases) {
        const std::string file = root / "projects/d.prj";
        WriteFile(file, std::string("<TVQ_PrinterProject>") + c.settings +
                           "<PrintingParams/></TVQ_PrinterProject>");
        RecordingMsg msg;
        FileProject p(100, 50, c.mode);
        ASSERT_EQ(p.XML_Load(file.c_str(), 0), 0) << c.settings;
        EXPECT_EQ(p.CurrentBitmap->width, c.w) << c.settings;
        EXPECT_EQ(p.CurrentBitmap->height, c.h) << c.settings;
        EXPECT_EQ(p.PrintHeadName, c.head) << c.settings;
        // FriendlyName stays at its "Undefined" default even when the file names a print head.
        EXPECT_EQ(p.FriendlyName, c.head == std::string("H") ? "Undefined" : c.head) << c.settings;
        EXPECT_EQ(msg.codes, c.codes) << c.settings;
        // A second bitmap exists only in printer mode.
        EXPECT_EQ(p.Bitmap[1] != nullptr, c.mode == 0) << c.settings;
    }
}

TEST(ProjectFile, EntitiesAreNotExpanded) {
    DataRoot root;
    WriteFile(root / "projects/inject.xml", "<Object ObjectType=\"TextObject\" ObjectName=\"Injected\"/>");
    const std::string file = root / "projects/entity.prj";
    // The external entity must not be expanded: the project loads, but inject.xml's object does
    // not appear.
    WriteFile(file, "<!DOCTYPE TVQ_PrinterProject [<!ENTITY e SYSTEM \"inject.xml\">]>"
                   "<TVQ_PrinterProject><ProjectSettings/>&e;</TVQ_PrinterProject>");
    FileProject p;
    ASSERT_EQ(p.XML_Load(file.c_str(), 0), 0);
    EXPECT_TRUE(p.objects.empty());
}

TEST(ProjectFile, ProjectRootMayBeAChildOfTheDocumentRoot) {
    DataRoot root;
    const std::string file = root / "projects/wrapped.prj";
    // The project root may sit one level under the document root. Two levels down is refused as
    // "deeper root" in BadFilesChangeNothing.
    WriteFile(file, "<Wrapper><TVQ_PrinterProject><ProjectSettings w=\"77\" h=\"20\"/>"
                   "<Object ObjectType=\"TextObject\" ObjectName=\"Text 4\"/></TVQ_PrinterProject></Wrapper>");
    FileProject p;
    ASSERT_EQ(p.XML_Load(file.c_str(), 0), 0);
    EXPECT_EQ(p.CurrentBitmap->width, 77);
    ASSERT_EQ(p.objects.size(), 1u);
    EXPECT_EQ(p.objects[0]->ObjectName, "Text 4");
}

TEST(ProjectFile, LoadingInStages) {
    DataRoot root;
    const std::string file = root / "projects/stages.prj";
    WriteFile(file, "<TVQ_PrinterProject><ProjectSettings w=\"60\" h=\"20\"/>"
                   "<Object ObjectType=\"ImageObject\" ObjectName=\"Image 1\" x=\"50\" y=\"0\" w=\"40\" h=\"10\"/>"
                   "</TVQ_PrinterProject>");
    // The target bitmap is 500 wide, while the file asks for 60.
    FileProject p(500, 100);
    ASSERT_EQ(p.XML_Load(file.c_str(), 0), 0);
    ASSERT_EQ(p.objects.size(), 1u);
    FileObject* o = p.Obj(0);
    // Path and store path known before the object was made; fitted to the new bitmap.
    EXPECT_EQ(o->seenProjectPath, file);
    EXPECT_EQ(o->seenStorePath, file);
    EXPECT_EQ(o->seenBitmapWidth, 60);
    // The image at x=50, 40 wide, is cut to width 10 so that its right edge is the new bitmap's
    // 60.
    EXPECT_EQ(o->xpos + o->width, 60);
    EXPECT_EQ(o->width, 10);

    // Reloading keeps the name tables: the reloaded name is taken, so it is renamed.
    ASSERT_EQ(p.XML_Load(file.c_str(), 0), 0);
    ASSERT_EQ(p.objects.size(), 1u);
    EXPECT_EQ(p.objects[0]->ObjectName, "Image 2");
}

TEST(ProjectFile, NamesAndClassesOnLoad) {
    DataRoot root;
    const std::string file = root / "projects/names.prj";
    // The unknown type and the lower-case "textobject" are skipped, and so is the "Other" element.
    // The second "Text 1" is renamed to the lowest free "Text 2", and a name outside the families
    // ("my spacer") is kept.
    WriteFile(file, "<TVQ_PrinterProject><ProjectSettings/>"
                   "<Object ObjectType=\"TextObject\" ObjectName=\"Text 1\"/>"
                   "<Object ObjectType=\"NoSuchObject\" ObjectName=\"Text 5\"/>"
                   "<Object ObjectType=\"TextObject\" ObjectName=\"Text 1\"/>"
                   "<Other ObjectType=\"TextObject\"/>"
                   "<Object ObjectType=\"SpecialObject\" Type=\"1\" ObjectName=\"my spacer\"/>"
                   "<Object ObjectType=\"textobject\" ObjectName=\"Text 9\"/>"
                   "</TVQ_PrinterProject>");
    FileProject p;
    ASSERT_EQ(p.XML_Load(file.c_str(), 0), 0);
    std::vector<std::string> names, types;
    for (const Renderable* o : p.objects) {
        names.push_back(o->ObjectName);
        types.push_back(o->ObjectType);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Text 1", "Text 2", "my spacer"}));
    EXPECT_EQ(types, (std::vector<std::string>{"TextObject", "TextObject", "SpecialObject"}));
    // The skipped elements leave no gaps: IDs still equal positions.
    for (size_t i = 0; i < p.objects.size(); ++i) EXPECT_EQ(p.objects[i]->ObjectID, int(i));
    EXPECT_FALSE(p.Name.Text[4]);   // the skipped "Text 5" reserved nothing
}

// Default names past the 100 entries of a name table, in every family, across
// a save and a reopen and after deletes: the lowest free number, never one that
// an object holds.
TEST(ProjectFile, NamesPastTheTableStayUniqueAcrossSaveAndReopen) {
    DataRoot root;
    struct Family {
        int code;  // object type, or variable-field code given to a text object
        const char* word;
    };
    const Family families[] = {
        {OBJECT_TYPE_TEXT, "Text"},           {OBJECT_TYPE_IMAGE, "Image"},
        {OBJECT_TYPE_BARCODE, "Barcode"},     {OBJECT_TYPE_RECTANGLE, "Rectangle"},
        {OBJECT_TYPE_ELLIPSE, "Ellipse"},     {OBJECT_TYPE_LINE, "Line"},
        {OBJECT_TYPE_SPACER, "Spacer"},       {OBJECT_TYPE_LINE_DIVIDER, "LineDivider"},
        {VF_TYPE_COUNTER, "Counter"},         {VF_TYPE_DATE_TIME, "DataTime"},
        {VF_TYPE_COMPORT, "ComPort"},         {VF_TYPE_TXTFILE, "TextFile"},
    };
    const std::string file = root / "projects/many.prj";
    for (const Family& f : families) {
        SCOPED_TRACE(f.word);
        auto name = [&f](int n) { return std::string(f.word) + " " + std::to_string(n); };
        auto add = [&f](FileProject& p) {
            // Codes below OBJECT_TYPE_TEXT are variable-field codes, which are given to a new text
            // object; the family word then follows the field type.
            const bool field = f.code < OBJECT_TYPE_TEXT;
            const int id = p.NewObject(field ? OBJECT_TYPE_TEXT : f.code, 0, 0, 0, 0, 0);
            if (field) p.SetObjectVF(id, f.code);
            return p.objects.at(static_cast<size_t>(id))->ObjectName;
        };
        auto remove = [](FileProject& p, const std::string& n) {
            for (size_t i = 0; i < p.objects.size(); ++i)
                if (p.objects[i]->ObjectName == n) {
                    ASSERT_EQ(p.DeleteObject(static_cast<int>(i)), 0);
                    return;
                }
            FAIL() << "no object " << n;
        };
        auto expectUnique = [](const FileProject& p) {
            std::set<std::string> seen;
            for (const Renderable* o : p.objects)
                EXPECT_TRUE(seen.insert(o->ObjectName).second) << o->ObjectName << " twice";
        };

        {
            FileProject p;
            // 103 objects go past the 100 entries of the table.
            for (int i = 1; i <= 103; ++i) ASSERT_EQ(add(p), name(i));
            ASSERT_EQ(p.XML_Save(file.c_str()), 0);
        }
        FileProject q;
        ASSERT_EQ(q.XML_Load(file.c_str(), 0), 0);
        ASSERT_EQ(q.objects.size(), 103u);
        EXPECT_EQ(q.objects[102]->ObjectName, name(103));
        // After a reopen, numbering goes on above every held name, past the table.
        EXPECT_EQ(add(q), name(104));
        EXPECT_EQ(add(q), name(105));
        remove(q, name(50));
        remove(q, name(102));
        // Deleted 50 and 102 are reused lowest first, before any new number (106).
        EXPECT_EQ(add(q), name(50));
        EXPECT_EQ(add(q), name(102));
        EXPECT_EQ(add(q), name(106));
        expectUnique(q);

        remove(q, name(104));
        remove(q, name(3));
        ASSERT_EQ(q.XML_Save(file.c_str()), 0);
        FileProject r;
        ASSERT_EQ(r.XML_Load(file.c_str(), 0), 0);
        // 106 made minus 104 and 3 deleted leaves 104 objects. After reopening, the free 3 and 104
        // come before the next new number, 107.
        EXPECT_EQ(r.objects.size(), 104u);
        EXPECT_EQ(add(r), name(3));
        EXPECT_EQ(add(r), name(104));
        EXPECT_EQ(add(r), name(107));
        expectUnique(r);
    }
}

// Numbers far past the table in a file: a repeated one is renamed to the
// lowest free number, and the numbers given later step over those held.
TEST(ProjectFile, FarNumbersInAFileAreHeld) {
    DataRoot root;
    const std::string file = root / "projects/far.prj";
    WriteFile(file, "<TVQ_PrinterProject><ProjectSettings/>"
                   "<Object ObjectType=\"TextObject\" ObjectName=\"Text 150\"/>"
                   "<Object ObjectType=\"TextObject\" ObjectName=\"Text 150\"/>"
                   "<Object ObjectType=\"TextObject\" ObjectName=\"Text 101\"/>"
                   "</TVQ_PrinterProject>");
    FileProject p;
    ASSERT_EQ(p.XML_Load(file.c_str(), 0), 0);
    std::vector<std::string> names;
    for (const Renderable* o : p.objects) names.push_back(o->ObjectName);
    // The repeated "Text 150" becomes "Text 1", the lowest free number; "Text 101" is kept as it
    // is.
    EXPECT_EQ(names, (std::vector<std::string>{"Text 150", "Text 1", "Text 101"}));
    // Fills "Text 2" to "Text 100", so the whole table is taken.
    for (int i = 2; i <= 100; ++i) p.NewObject(OBJECT_TYPE_TEXT, 0, 0, 0, 0, 0);
    EXPECT_EQ(p.objects.back()->ObjectName, "Text 100");
    const int id = p.NewObject(OBJECT_TYPE_TEXT, 0, 0, 0, 0, 0);
    // 101 is held by an object, so the next number is 102.
    EXPECT_EQ(p.objects[static_cast<size_t>(id)]->ObjectName, "Text 102");
    ASSERT_EQ(p.DeleteObject(2), 0);  // "Text 101"
    ASSERT_EQ(p.DeleteObject(0), 0);  // "Text 150"
    // Both calls succeed on the name now that no object holds it.
    EXPECT_EQ(p.SetNameRezervation("Text 150", 1), 0);  // free again
    EXPECT_EQ(p.SetNameRezervation("Text 150", 0), 0);
    p.NewObject(OBJECT_TYPE_TEXT, 0, 0, 0, 0, 0);
    // With 101 free again, it is the lowest free number above the full table.
    EXPECT_EQ(p.objects.back()->ObjectName, "Text 101");
}

TEST(ProjectFile, CommonValuesReadLikeAtoi) {
    DataRoot root;
    struct Case {
        const char* x;   // attribute text, or null for none
        int expected;
    };
    // Like atoi: leading digits count, leading spaces are skipped, text without digits, an empty
    // value or no attribute at all give 0.
    const Case cases[] = {{"12", 12}, {"12abc", 12}, {"abc", 0}, {"", 0}, {nullptr, 0}, {" -7", -7}};
    for (const Case& c : cases) {
        const std::string file = root / "projects/n.prj";
        std::string obj = "<Object ObjectType=\"ImageObject\" y=\"3\" w=\"10\" h=\"10\"";
        if (c.x) obj += std::string(" x=\"") + c.x + "\"";
        WriteFile(file, "<TVQ_PrinterProject><ProjectSettings w=\"400\" h=\"100\"/>" + obj +
                           "/></TVQ_PrinterProject>");
        FileProject p;
        ASSERT_EQ(p.XML_Load(file.c_str(), 0), 0);
        ASSERT_EQ(p.objects.size(), 1u);
        EXPECT_EQ(p.objects[0]->xpos, c.expected) << (c.x ? c.x : "(none)");
        EXPECT_EQ(p.objects[0]->ypos, 3);
    }
}

TEST(ProjectFile, BadFilesChangeNothing) {
    DataRoot root;
    struct Case {
        const char* name;
        const char* content;   // null: no file
        // A result of 1 marks the cases whose load is expected to throw instead of returning a
        // value.
        int result;            // 1: the parse error is raised
        std::vector<int> codes;
    };
    const Case cases[] = {
        {"missing", nullptr, -2, {}},
        {"empty", "", 1, {}},
        {"truncated", "<TVQ_PrinterProject><ProjectSettings w=\"10\"/><Object ObjectType=\"Text", 1, {}},
        {"not xml", "just text", 1, {}},
        {"other root", "<TVQ_PrinterProjectObject><Group/></TVQ_PrinterProjectObject>", -1, {E10100}},
        {"deeper root", "<a><b><TVQ_PrinterProject/></b></a>", -1, {E10100}},
    };
    // Every bad file is tried in all three load modes.
    for (char mode : {0, 1, 2}) {
        for (const Case& c : cases) {
            const std::string file = root / "projects/bad.prj";
            std::filesystem::remove(file);
            if (c.content) WriteFile(file, c.content);
            FileProject p(150, 60);
            // A null path is answered with -2 before anything is read.
            ASSERT_EQ(p.XML_Load(nullptr, 0), -2);
            p.Put("TextObject", 1, 1, 10, 10, "Text 1");
            p.PrintHeadName = "Head";
            p.Stat_PrintoutCount = 9;
            GlobalPrefs.ProjectPath = "open.prj";
            p.VFStore.ProjectPath = "open.prj";
            const Snapshot before(p);
            RecordingMsg msg;
            // Parse failures throw std::runtime_error with this fixed text; the state must still
            // match the snapshot afterwards.
            if (c.result == 1) {
                try {
                    p.XML_Load(file.c_str(), mode);
                    ADD_FAILURE() << c.name << ": no error raised";
                } catch (const std::runtime_error& e) {
                    EXPECT_STREQ(e.what(), "Could not parse XML file") << c.name;
                }
            } else {
                EXPECT_EQ(p.XML_Load(file.c_str(), mode), c.result) << c.name;
            }
            EXPECT_EQ(msg.codes, c.codes) << c.name;
            before.ExpectSame(p);
            // The project is still usable after the failed load.
            EXPECT_EQ(p.RenderProject(0), 0) << c.name;   // still renders
        }
    }
}

TEST(ProjectFile, AnObjectErrorDuringLoadRestoresTheProject) {
    DataRoot root;
    const std::string file = root / "projects/throws.prj";
    WriteFile(file, "<TVQ_PrinterProject><ProjectSettings w=\"40\" h=\"30\" PrintHeadName=\"New\"/>"
                   "<Object ObjectType=\"TextObject\" ObjectName=\"Text 2\"/>"
                   "<Object ObjectType=\"TextObject\" ObjectName=\"Text 3\" Throw=\"object broke\"/>"
                   "</TVQ_PrinterProject>");
    // Mode 0 keeps two bitmaps, so both modes are checked for what the failed load leaves.
    for (char managerMode : {0, 1}) {   // the printer mode keeps two bitmaps
        FileProject p(150, 60, managerMode);
        p.Put("TextObject", 1, 1, 10, 10, "Text 1");
        p.PrintHeadName = "Head";
        GlobalPrefs.ProjectPath = "open.prj";
        p.VFStore.ProjectPath = "open.prj";
        const Snapshot before(p);
        try {
            // The object's error passes out of the load with its own message. The objects, size,
            // head and paths taken before are all restored, and mode 0 keeps its second bitmap.
            p.XML_Load(file.c_str(), 0);
            ADD_FAILURE() << "no error raised";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "object broke");
        }
        before.ExpectSame(p);
        EXPECT_EQ(p.Bitmap[1] != nullptr, managerMode == 0);
        EXPECT_EQ(p.RenderProject(0), 0);
    }
}

TEST(ProjectFile, UpdateFromMustEdit) {
    DataRoot root;
    FileProject p;
    for (int i = 0; i < 3; ++i) p.Put("TextObject", i * 10, 0, 8, 8, "Text " + std::to_string(i + 1));
    const std::string must = root / "MustEdit.tmp";
    // Update follows ObjectIDinfo. ID 7 does not exist and an element without an ID is skipped. A
    // later element for the same ID wins ("zero again"), and the element tag's ObjectType is not
    // applied.
    WriteFile(must, "<TVQ_PrinterProject><ProjectSettings DataFormat=\"10\" ObjectsCount=\"3\"/>"
                   "<Object ObjectType=\"ImageObject\" ObjectIDinfo=\"2\" Text=\"two\" x=\"5\"/>"
                   "<Object ObjectIDinfo=\"0\" Text=\"zero\"/>"
                   "<Object ObjectIDinfo=\"7\" Text=\"seven\"/>"
                   "<Object ObjectIDinfo=\"0\" Text=\"zero again\"/>"
                   "<Object Text=\"none\"/>"
                   "</TVQ_PrinterProject>");
    GlobalPrefs.ProjectPath = "kept";
    ASSERT_EQ(p.XML_Update(must.c_str()), 0);
    EXPECT_EQ(p.Obj(0)->Text, u"zero again");
    EXPECT_EQ(p.Obj(1)->Text, u"");
    EXPECT_EQ(p.Obj(2)->Text, u"two");
    EXPECT_EQ(p.Obj(2)->xpos, 5);
    EXPECT_EQ(std::string(p.Obj(2)->ObjectType), "TextObject");   // the tag is not read
    // Updating from a MustEdit file leaves the project path alone.
    EXPECT_EQ(GlobalPrefs.ProjectPath, "kept");

    for (int i = 0; i < 3; ++i) p.Obj(i)->Text.clear();
    struct Case {
        int id;
        int result;  // 1: the file holds no values for that object
        const char* text0;
        const char* text2;
    };
    // Loading one object takes the first element with that ID ("zero", not "zero again"). An ID
    // that the file lacks, or one out of range, gives 1 and changes nothing.
    const Case cases[] = {{0, 0, "zero", ""}, {2, 0, "", "two"}, {1, 1, "", ""}, {7, 1, "", ""}, {-1, 1, "", ""}};
    for (const Case& c : cases) {
        ASSERT_EQ(p.XML_LoadFromMustEdit(c.id, must.c_str()), c.result) << c.id;
        EXPECT_EQ(UtfConverter::ToUtf8(p.Obj(0)->Text), c.text0) << c.id;
        EXPECT_EQ(UtfConverter::ToUtf8(p.Obj(2)->Text), c.text2) << c.id;
        for (int i = 0; i < 3; ++i) p.Obj(i)->Text.clear();
    }

    RecordingMsg msg;
    // No file gives -2; a wrong root gives -1 and one E10100 for each call; a truncated file
    // throws.
    EXPECT_EQ(p.XML_Update((root / "none.tmp").c_str()), -2);
    EXPECT_EQ(p.XML_LoadFromMustEdit(0, (root / "none.tmp").c_str()), -2);
    WriteFile(must, "<Wrong/>");
    EXPECT_EQ(p.XML_Update(must.c_str()), -1);
    EXPECT_EQ(p.XML_LoadFromMustEdit(0, must.c_str()), -1);
    EXPECT_EQ(msg.codes, (std::vector<int>{E10100, E10100}));
    WriteFile(must, "<TVQ_PrinterProject><Object");
    EXPECT_THROW(p.XML_Update(must.c_str()), std::runtime_error);
    EXPECT_THROW(p.XML_LoadFromMustEdit(0, must.c_str()), std::runtime_error);
}

TEST(ProjectFile, ShortInfoLoadedBackInModesOneAndTwo) {
    DataRoot root;
    FileProject p(200, 64);
    p.Put("TextObject", 0, 0, 10, 10, "Text 1");
    p.PrintHeadName = "Head";
    const std::string info = root / "Project.tmp";
    ASSERT_EQ(p.XML_SaveShortProjectInfo(info.c_str()), 0);

    // The gateway edits the width and a parameter, then the editor reloads it.
    Doc doc = Parse(info);
    xmlNodePtr r = xmlDocGetRootElement(doc.get());
    xmlSetProp(Child(r, "ProjectSettings"), BAD_CAST "w", BAD_CAST "333");
    xmlSetProp(Child(r, "PrintingParams"), BAD_CAST "Pressure", BAD_CAST "44");
    // Written back as the edited document, the way another program would change the file.
    ASSERT_EQ(XML_SaveAtomic(doc.get(), info), 0);

    // Kept to show that mode 1 leaves the existing object in place instead of making a new one.
    Renderable* before = p.objects[0];
    ASSERT_EQ(p.XML_Load(info.c_str(), 1), 0);
    EXPECT_EQ(p.CurrentBitmap->width, 333);
    EXPECT_EQ(p.PrintingParams.Pressure, 44);
    ASSERT_EQ(p.objects.size(), 1u);
    EXPECT_EQ(p.objects[0], before);
    EXPECT_EQ(GlobalPrefs.ProjectPath, info);

    xmlSetProp(Child(r, "PrintingParams"), BAD_CAST "Pressure", BAD_CAST "45");
    xmlSetProp(Child(r, "ProjectSettings"), BAD_CAST "w", BAD_CAST "50");
    ASSERT_EQ(XML_SaveAtomic(doc.get(), info), 0);
    // Mode 2 takes the new pressure but keeps the width at 333, and clears the project path.
    ASSERT_EQ(p.XML_Load(info.c_str(), 2), 0);
    EXPECT_EQ(p.CurrentBitmap->width, 333);
    EXPECT_EQ(p.PrintingParams.Pressure, 45);
    EXPECT_EQ(GlobalPrefs.ProjectPath, "");
}

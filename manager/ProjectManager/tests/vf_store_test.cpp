// The variable-field store file: where it lies, what survives a store, what
// happens to a store file that cannot be read, and that a killed writer never
// leaves it broken.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "Conversions.h"
#include "Project.h"
#include "VFCounter.h"
#include "VFTextFile.h"
#include "project_test_support.h"
#include "vf_test_support.h"

using namespace vftest;

namespace {

class VFStoreTest : public DataRootTest {
protected:
    // A counter with identity `id` that shows 0.. and records every printout.
    static void LoadCounter(QVariableCounter& c, const std::string& id, int startMode = 3) {
        XmlElement xml("<VariableFManager VarFManType=\"Counter\" UniqeID=\"" + id +
                       "\" Min_1=\"0\" Max_1=\"2000000000\" Step_1=\"1\" StartMode_1=\"" +
                       std::to_string(startMode) + "\" Visible_1=\"1\" FormattingString_1=\"%d\"/>");
        c.XML_Load(xml.node());
    }
    // n printouts: show, advance, record.
    static void Print(QVariableFieldsManager& f, int n) {
        for (int i = 0; i < n; ++i) {
            f.RenderingBefore();
            f.VF_Next(1);
        }
    }
};

// Counts the files renamed into place under one name in a folder (every whole-file
// write ends with such a rename).
class RenameCounter {
public:
    RenameCounter(const std::string& AFolder, std::string AName) : name(std::move(AName)) {
        fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        EXPECT_GE(fd, 0);
        EXPECT_GE(inotify_add_watch(fd, AFolder.c_str(), IN_MOVED_TO), 0);
    }
    ~RenameCounter() { close(fd); }
    RenameCounter(const RenameCounter&) = delete;
    RenameCounter& operator=(const RenameCounter&) = delete;
    // The renames since the last call.
    int Take() {
        int n = 0;
        alignas(inotify_event) char buf[4096];
        ssize_t len;
        while ((len = read(fd, buf, sizeof buf)) > 0)
            for (char* q = buf; q < buf + len;) {
                const auto* e = reinterpret_cast<const inotify_event*>(q);
                if (e->len > 0 && name == e->name) ++n;
                q += sizeof(inotify_event) + e->len;
            }
        return n;
    }

private:
    int fd = -1;
    std::string name;
};

// A project whose objects own counters of one sequence (ids C0..Cn-1, text and
// barcode objects in turn) and one text-file field (T1).
class StoreStepTest : public VFStoreTest {
protected:
    void SetUp() override {
        VFStoreTest::SetUp();
        WriteFile(dir + "/lines.txt", "a\nb\nc\nd\ne\nf\n");
        for (int i = 0; i < Counters; ++i) {
            auto* o = project.Add(
                new projecttest::TestObject(i % 2 ? "BarcodeObject" : "TextObject", 0, 0, 5, 5));
            auto* c = new QVariableCounter(o);
            o->VarFieldsManager = c;
            LoadCounter(*c, "C" + std::to_string(i));
        }
        auto* o = project.Add(new projecttest::TestObject("TextObject", 0, 0, 5, 5));
        auto* t = new QVariableFTxtFile(o);
        o->VarFieldsManager = t;
        text = t;
        XmlElement xml("<VariableFManager VarFManType=\"TxtFile\" UniqeID=\"T1\" "
                       "FilePath=\"lines.txt\" LineCount=\"1\" LineStartVal=\"1\" StartMode=\"1\"/>");
        t->XML_Load(xml.node());
    }
    // n printouts of the whole project: show, advance, record.
    void PrintAll(int n) {
        for (int i = 0; i < n; ++i) {
            for (Renderable* o : project.objects) o->VarFieldsManager->RenderingBefore();
            project.VF_Next(1);
        }
    }
    // S1 of every counter in the store file.
    std::vector<std::string> StoredCounters() {
        std::vector<std::string> out;
        for (int i = 0; i < Counters; ++i)
            out.push_back(StoredAttr(storeFile, "C" + std::to_string(i), "S1"));
        return out;
    }
    static std::vector<std::string> Same(const std::string& AValue) {
        return std::vector<std::string>(Counters, AValue);
    }

    // The text-file field's recorded line, as the store file must hold it.
    std::string TextLine() const { return std::to_string(text->LineLastVal); }

    static constexpr int Counters = 8;
    projecttest::TestProject project{100, 40, 1};
    QVariableFTxtFile* text = nullptr;
};

}  // namespace

TEST_F(StoreStepTest, StoreStepWritesTheStoreFileOnceWithEveryField) {
    project.VF_First();
    RenameCounter renames(GlobalPrefs.StorageVFDir + "projects", "test.sav");
    PrintAll(5);
    EXPECT_EQ(project.VF_Store(), 0);
    EXPECT_EQ(renames.Take(), 1);
    EXPECT_EQ(StoredCounters(), Same("4"));
    EXPECT_EQ(StoredAttr(storeFile, "T1", "Val"), TextLine());
    EXPECT_EQ(project.VFStore.Doc, nullptr);

    // A new run continues from the store file, all fields in step.
    project.VF_First();
    PrintAll(3);
    project.VF_Store();
    EXPECT_EQ(renames.Take(), 1);
    EXPECT_EQ(StoredCounters(), Same("6"));
    // Nothing recorded since: nothing written.
    project.VF_Store();
    EXPECT_EQ(renames.Take(), 0);
}

TEST_F(StoreStepTest, ResetsWriteAtOnce) {
    project.VF_First();
    PrintAll(5);
    project.VF_Store();
    RenameCounter renames(GlobalPrefs.StorageVFDir + "projects", "test.sav");
    // One field: written at once, the others' entries as they were.
    project.VF_Reset(2);
    EXPECT_EQ(renames.Take(), 1);
    std::vector<std::string> expected = Same("4");
    expected[2] = "0";
    EXPECT_EQ(StoredCounters(), expected);
    // Every field: one write with all start values.
    project.VF_Reset(-1);
    EXPECT_EQ(renames.Take(), 1);
    EXPECT_EQ(StoredCounters(), Same("0"));
}

TEST_F(StoreStepTest, FailedStoreStepKeepsEveryValueForTheNextOne) {
    project.VF_First();
    PrintAll(5);
    // A folder stands where the store file must go: the one write fails.
    std::filesystem::create_directories(storeFile + "/inner");
    lcout.ContentTmp.clear();
    project.VF_Store();
    size_t at = lcout.ContentTmp.find("Cannot write variable-field store file");
    ASSERT_NE(at, std::string::npos) << lcout.ContentTmp;
    EXPECT_EQ(lcout.ContentTmp.find("Cannot write variable-field store file", at + 1), std::string::npos)
        << lcout.ContentTmp;

    std::filesystem::remove_all(storeFile);
    project.VF_Store();  // every field's values are still marked
    EXPECT_EQ(StoredCounters(), Same("4"));
    EXPECT_EQ(StoredAttr(storeFile, "T1", "Val"), TextLine());
}

TEST_F(VFStoreTest, StorePathFollowsTheProjectPath) {
    const std::string root = GlobalPrefs.RootDir, store = GlobalPrefs.StorageVFDir;
    std::filesystem::create_directories(dir + "/outside");
    std::filesystem::create_directory_symlink(dir + "/outside", store + "linked");
    struct Case {
        std::string project;
        std::string expected;  // "" refused
        std::string folder;    // created, when not empty
    };
    const Case cases[] = {
        {root + "projects/line1/label.prj", store + "projects/line1/label.sav",
         store + "projects/line1"},
        {root + "label.prj", store + "label.sav", ""},
        {root + "projects/v1.2/label", store + "projects/v1.sav", ""},
        {"", "", ""},  // a project without a file has no store: unnamed ones would share one
        {"other/label.prj", store + "other/label.sav", ""},
        {root + "projects/../../escape.prj", "", ""},
        {root + "linked/label.prj", "", ""},
        {"../escape.prj", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QVariableFieldsManager::StorePathFor(c.project), c.expected) << c.project;
        if (!c.folder.empty()) {
            EXPECT_TRUE(std::filesystem::is_directory(c.folder)) << c.folder;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(store + "other"));  // not under the root: no folder
    EXPECT_FALSE(std::filesystem::exists(dir + "/escape.sav"));
    EXPECT_TRUE(std::filesystem::is_empty(dir + "/outside"));
}

TEST_F(VFStoreTest, ValuesGoWhereTheProjectWasLastSaved) {
    const std::string fileA = GlobalPrefs.StorageVFDir + "projects/A.sav";
    const std::string fileB = GlobalPrefs.StorageVFDir + "projects/B.sav";
    QVariableFieldsManager::SetStoreProjectPath(GlobalPrefs.RootDir + "projects/A.prj");
    Owner owner;
    QVariableCounter counter(&owner);
    LoadCounter(counter, "C1");
    counter.VF_First();
    Print(counter, 3);
    counter.VF_Store();
    EXPECT_EQ(StoredAttr(fileA, "C1", "S1"), "2");

    // Saved under another name: the next store lands in the new store file.
    QVariableFieldsManager::SetStoreProjectPath(GlobalPrefs.RootDir + "projects/B.prj");
    Print(counter, 2);
    counter.VF_Store();
    EXPECT_EQ(StoredAttr(fileB, "C1", "S1"), "4");
    EXPECT_EQ(StoredAttr(fileA, "C1", "S1"), "2");

    // A new run reads the store file of the current project.
    QVariableFieldsManager::StoreXmlDocDestruct();
    QVariableCounter reloaded(&owner);
    LoadCounter(reloaded, "C1");
    reloaded.VF_First();
    reloaded.RenderingBefore();
    EXPECT_EQ(UtfConverter::ToUtf8(owner.Text), "4");
}

// Through the project: the short-info reloads of the editor (mode 1) and of
// the printer's parameter changes (mode 2) never move the store file; saving
// under another name does.
TEST_F(VFStoreTest, ProjectLoadsAndSavesChooseTheStoreFile) {
    const std::string root = GlobalPrefs.RootDir, store = GlobalPrefs.StorageVFDir;
    const std::string fileA = root + "projects/run/A.prj", fileB = root + "projects/run/B.prj";
    WriteFile(fileA,
              "<TVQ_PrinterProject><ProjectSettings w=\"100\" h=\"20\"/>"
              "<Object ObjectType=\"TextObject\" ObjectName=\"Counter 1\" Text=\"\">"
              "<VariableFManager VarFManType=\"Counter\" UniqeID=\"VFrun\" Min_1=\"0\" "
              "Max_1=\"999\" Step_1=\"1\" StartMode_1=\"3\" Visible_1=\"1\" "
              "FormattingString_1=\"%d\"/></Object></TVQ_PrinterProject>");
    std::unique_ptr<QProjectInterface> project(
        Project::NewProject(root, store, root + "tmp/", root + "etc/", 0, 100, 20, 1, nullptr));
    ASSERT_EQ(project->XML_Load(fileA.c_str(), 0), 0);
    // One print run of n labels: the values shown are recorded and stored.
    auto run = [&](int n) {
        project->VF_First();
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(project->RenderProject(1), 0);
            project->VF_Next(1);
        }
        project->VF_Store();
    };
    const std::string savA = store + "projects/run/A.sav", savB = store + "projects/run/B.sav";
    run(3);
    EXPECT_EQ(StoredAttr(savA, "VFrun", "S1"), "2");

    const std::string info = root + "tmp/editor/Project.tmp";
    std::filesystem::create_directories(root + "tmp/editor");
    ASSERT_EQ(project->XML_SaveShortProjectInfo(info.c_str()), 0);
    struct Case {
        char mode;
        const char* shown;  // value stored after two more labels
    };
    for (const Case& c : {Case{1, "3"}, Case{2, "4"}}) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        ASSERT_EQ(project->XML_Load(info.c_str(), c.mode), 0);
        // A field made now stores beside the others too.
        const int id = project->NewObject(OBJECT_TYPE_TEXT, 0, 0, 0, 0, 0);
        ASSERT_GE(id, 0);
        ASSERT_EQ(project->SetObjectVF(id, VF_TYPE_COUNTER), 0);
        const QVariableFieldsManager* added =
            static_cast<QProject&>(*project).objects[static_cast<size_t>(id)]->VarFieldsManager;
        ASSERT_NE(added, nullptr);
        run(2);
        EXPECT_EQ(StoredAttr(savA, "VFrun", "S1"), c.shown);
        EXPECT_EQ(StoredAttr(savA, added->UniqeID, "S1"), "1");
    }
    EXPECT_FALSE(std::filesystem::exists(store + "tmp")) << "no store beside the short-info file";
    EXPECT_FALSE(std::filesystem::exists(store + ".sav")) << "no store for an empty path";

    ASSERT_EQ(project->XML_Save(fileB.c_str()), 0);
    run(2);
    EXPECT_EQ(StoredAttr(savB, "VFrun", "S1"), "5");
    EXPECT_EQ(StoredAttr(savA, "VFrun", "S1"), "4");

    // Opening A again continues from A's own store file.
    ASSERT_EQ(project->XML_Load(fileA.c_str(), 0), 0);
    run(1);
    EXPECT_EQ(StoredAttr(savA, "VFrun", "S1"), "4");
    EXPECT_EQ(StoredAttr(savB, "VFrun", "S1"), "5");

    // A save that fails (a folder stands where the file should go) keeps A's store file.
    const std::string blocked = root + "projects/run/C.prj";
    std::filesystem::create_directories(blocked);
    EXPECT_EQ(project->XML_Save(blocked.c_str()), -1);
    EXPECT_EQ(GlobalPrefs.ProjectPath, fileA);
    run(1);
    EXPECT_FALSE(std::filesystem::exists(store + "projects/run/C.sav"));
    EXPECT_EQ(StoredAttr(savB, "VFrun", "S1"), "5");

    // A copy (the quiet backup) is written, and the project keeps its file and store.
    const std::string beforeCopy = StoredAttr(savA, "VFrun", "S1");
    ASSERT_EQ(project->XML_SaveCopy((fileA + ".bkp").c_str()), 0);
    EXPECT_TRUE(std::filesystem::exists(fileA + ".bkp"));
    EXPECT_EQ(GlobalPrefs.ProjectPath, fileA);
    run(2);
    EXPECT_NE(StoredAttr(savA, "VFrun", "S1"), beforeCopy);
    EXPECT_FALSE(std::filesystem::exists(store + "projects/run/A.prj.sav"));
}

TEST_F(VFStoreTest, UnreadableStoreFileIsLostCountsNeverReplaced) {
    // Each case puts something unreadable where the store file is (APlant), or
    // nothing for a first run.
    struct Case {
        const char* name;
        std::function<void()> plant;
    };
    const auto content = [&](std::string text) { return [&, text] { WriteFile(storeFile, text); }; };
    const Case cases[] = {
        {"torn", content("<?xml version=\"1.0\"?>\n<VF_Stored>\n  <C1 S1=\"4")},
        {"empty", content("")},
        {"another root", content("<?xml version=\"1.0\"?><TVQ_PrinterProject/>")},
        {"binary", content(std::string("\0\x01\x02\xff", 4))},
        {"fifo", [&] { ASSERT_EQ(mkfifo(storeFile.c_str(), 0660), 0); }},
        {"link", [&] {
             WriteFile(dir + "/elsewhere.sav", "<?xml version=\"1.0\"?>\n<VF_Stored><C1 S1=\"9\"/></VF_Stored>\n");
             std::filesystem::create_symlink(dir + "/elsewhere.sav", storeFile);
         }},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(storeFile);
        c.plant();
        const auto planted = std::filesystem::symlink_status(storeFile).type();
        const std::string before = planted == std::filesystem::file_type::regular ? ReadFile(storeFile) : "";
        Owner owner;
        QVariableCounter counter(&owner);
        LoadCounter(counter, "C1");
        lcout.ContentTmp.clear();
        EXPECT_EQ(counter.VF_First(), -1) << c.name;
        EXPECT_NE(lcout.ContentTmp.find("store file cannot be read"), std::string::npos) << c.name;
        Print(counter, 2);
        EXPECT_EQ(counter.VF_Store(), -1) << c.name;
        EXPECT_EQ(counter.VF_Reset(), -1) << c.name;
        // Logged once, and the file is left as it was for the user.
        EXPECT_EQ(lcout.ContentTmp.find("cannot be read", lcout.ContentTmp.find("cannot be read") + 1),
                  std::string::npos) << c.name;
        EXPECT_EQ(std::filesystem::symlink_status(storeFile).type(), planted) << c.name;
        if (planted == std::filesystem::file_type::regular) {
            EXPECT_EQ(ReadFile(storeFile), before) << c.name;
        }
        for (const auto& e : std::filesystem::directory_iterator(GlobalPrefs.StorageVFDir + "projects"))
            EXPECT_EQ(e.path().filename(), "test.sav") << c.name << ": nothing moved aside or left beside it";

        // Put right (here: removed, a first run), the same field reads and stores again.
        std::filesystem::remove(storeFile);
        EXPECT_EQ(counter.VF_First(), 0) << c.name;
        Print(counter, 2);
        EXPECT_EQ(counter.VF_Store(), 0) << c.name;
        EXPECT_EQ(StoredAttr(storeFile, "C1", "S1"), "1") << c.name;
        EXPECT_NE(lcout.ContentTmp.find("can be read again"), std::string::npos) << c.name;
        QVariableFieldsManager::StoreXmlDocDestruct();
    }
}

TEST_F(VFStoreTest, MissingStoreFileIsTheNormalFirstRun) {
    Owner owner;
    QVariableCounter counter(&owner);
    LoadCounter(counter, "C1");
    lcout.ContentTmp.clear();
    counter.VF_First();
    EXPECT_EQ(lcout.ContentTmp, "");
    EXPECT_FALSE(std::filesystem::exists(storeFile));
    counter.RenderingBefore();
    EXPECT_EQ(UtfConverter::ToUtf8(owner.Text), "0");
}

TEST_F(VFStoreTest, FailedWriteIsLoggedAndRetried) {
    Owner owner;
    QVariableCounter counter(&owner);
    LoadCounter(counter, "C1");
    counter.VF_First();
    Print(counter, 5);
    // A folder stands where the store file must go: the write fails.
    std::filesystem::create_directories(storeFile + "/inner");
    lcout.ContentTmp.clear();
    counter.VF_Store();
    EXPECT_NE(lcout.ContentTmp.find("Cannot write variable-field store file"), std::string::npos)
        << lcout.ContentTmp;
    EXPECT_TRUE(std::filesystem::is_directory(storeFile + "/inner"));

    std::filesystem::remove_all(storeFile);
    counter.VF_Store();  // the values are still marked
    EXPECT_EQ(StoredAttr(storeFile, "C1", "S1"), "4");
}

TEST_F(VFStoreTest, OtherEntriesSurviveEveryStore) {
    WriteFile(storeFile,
              "<?xml version=\"1.0\"?>\n<VF_Stored keep=\"1\"><Old S1=\"9\" Note=\"x\"><Deep/></Old>"
              "<C1 S1=\"5\" Extra=\"y\"/></VF_Stored>");
    WriteFile(dir + "/lines.txt", "a\nb\nc\nd\n");
    Owner o1, o2;
    QVariableCounter counter(&o1);
    LoadCounter(counter, "C1");
    QVariableFTxtFile text(&o2);
    XmlElement xml("<VariableFManager VarFManType=\"TxtFile\" UniqeID=\"T1\" "
                   "FilePath=\"lines.txt\" LineCount=\"1\" LineStartVal=\"1\" StartMode=\"0\"/>");
    text.XML_Load(xml.node());

    counter.VF_First();
    text.VF_First();
    Print(counter, 2);
    Print(text, 3);
    counter.VF_Store();
    text.VF_Store();
    QVariableFieldsManager::StoreXmlDocDestruct();  // the project's store step

    EXPECT_EQ(StoredAttr(storeFile, "C1", "S1"), "6");
    EXPECT_EQ(StoredAttr(storeFile, "C1", "Extra"), "y");
    EXPECT_EQ(StoredAttr(storeFile, "T1", "Val"), "3");
    EXPECT_EQ(StoredAttr(storeFile, "Old", "Note"), "x");

    // Resets after the store step load the file again before writing.
    o2.Text.clear();
    text.VF_Reset();
    EXPECT_EQ(StoredAttr(storeFile, "T1", "Val"), "4");  // CurrentLineStart of the last read
    QVariableFieldsManager::StoreXmlDocDestruct();
    counter.VF_Reset();
    EXPECT_EQ(StoredAttr(storeFile, "C1", "S1"), "0");
    EXPECT_EQ(StoredAttr(storeFile, "T1", "Val"), "4");
    EXPECT_EQ(StoredAttr(storeFile, "Old", "Note"), "x");
    const std::string content = ReadFile(storeFile);
    EXPECT_NE(content.find("<Deep/>"), std::string::npos) << content;
    EXPECT_NE(content.find("keep=\"1\""), std::string::npos) << content;
}

TEST_F(VFStoreTest, StoreFileRoundTripsThroughXmllint) {
    Owner o1, o2;
    QVariableCounter counter(&o1);
    LoadCounter(counter, "C1");
    QVariableCounter second(&o2);
    LoadCounter(second, "VF1718000123");
    counter.VF_First();
    second.VF_First();
    Print(counter, 7);
    Print(second, 2);
    counter.VF_Store();
    second.VF_Store();

    int status = -1;
    RunProgram({"xmllint", "--noout", storeFile}, {}, &status);
    EXPECT_EQ(status, 0);
    const std::string formatted = RunProgram({"xmllint", "--format", storeFile}, {}, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(formatted, ReadFile(storeFile));
    EXPECT_EQ(formatted,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VF_Stored>\n"
              "  <C1 S1=\"6\" S2=\"0\" S3=\"0\"/>\n"
              "  <VF1718000123 S1=\"1\" S2=\"0\" S3=\"0\"/>\n</VF_Stored>\n");
}

TEST_F(VFStoreTest, KilledWhileStoringNeverLosesTheLastStoredValue) {
    long lastSeen = -1;
    std::mt19937 rng(7);
    // A fixed number of kills, not a time window: a busy machine must not thin the test out.
    int kills = 0;
    while (kills < 20) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            alarm(10);
            QVariableFieldsManager::StoreXmlDocDestruct();
            Owner owner;
            QVariableCounter counter(&owner);
            LoadCounter(counter, "C1");
            counter.VF_First();  // continues from the store file
            for (;;) {
                counter.RenderingBefore();
                counter.VF_Next(1);
                counter.VF_Store();
                const long stored = counter.Cntr[0].LastValue;
                if (write(fds[1], &stored, sizeof stored) != sizeof stored) _exit(3);
            }
        }
        close(fds[1]);
        // Wait for a first store, then kill at a random moment.
        long value = 0;
        ASSERT_EQ(read(fds[0], &value, sizeof value), static_cast<ssize_t>(sizeof value));
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::uniform_int_distribution<int>(0, 15000)(rng)));
        kill(pid, SIGKILL);
        int st = 0;
        waitpid(pid, &st, 0);
        ASSERT_TRUE(WIFSIGNALED(st));
        long reported = value;
        while (read(fds[0], &value, sizeof value) == static_cast<ssize_t>(sizeof value))
            reported = value;
        close(fds[0]);
        ++kills;

        const std::string stored = StoredAttr(storeFile, "C1", "S1");
        ASSERT_NE(stored, "<unreadable>") << "after kill " << kills;
        ASSERT_NE(stored, "<none>") << "after kill " << kills;
        const long onDisk = std::stol(stored);
        // Everything reported as stored is on disk; at most the store in progress beyond.
        EXPECT_GE(onDisk, reported) << "after kill " << kills;
        EXPECT_LE(onDisk, reported + 1) << "after kill " << kills;
        EXPECT_GE(onDisk, lastSeen) << "after kill " << kills;
        lastSeen = onDisk;
        EXPECT_FALSE(std::filesystem::exists(storeFile + ".bad")) << "after kill " << kills;
    }
}

namespace {

// Two holders of one project, as the web editor's manager and the printing
// manager are: each with its own store of "projects/test.prj" and counters C0, C1.
class SharedStoreTest : public VFStoreTest {
protected:
    struct Holder {
        projecttest::TestProject project{100, 40, 1};
        QVariableCounter* counter[2] = {};
    };
    void SetUp() override {
        VFStoreTest::SetUp();
        for (Holder* h : {&a, &b}) {
            h->project.VFStore.ProjectPath = GlobalPrefs.RootDir + "projects/test.prj";
            for (int i = 0; i < 2; ++i) {
                auto* o = h->project.Add(new projecttest::TestObject("TextObject", 0, 0, 5, 5));
                o->VFStore = &h->project.VFStore;
                auto* c = new QVariableCounter(o);
                o->VarFieldsManager = c;
                LoadCounter(*c, "C" + std::to_string(i));
                h->counter[i] = c;
            }
        }
    }
    static void PrintAll(Holder& h, int n) {
        for (int i = 0; i < n; ++i) {
            for (Renderable* o : h.project.objects) o->VarFieldsManager->RenderingBefore();
            h.project.VF_Next(1);
        }
    }
    std::pair<std::string, std::string> Stored() const {
        return {StoredAttr(storeFile, "C0", "S1"), StoredAttr(storeFile, "C1", "S1")};
    }
    Holder a, b;
};

}  // namespace

TEST_F(SharedStoreTest, EachHolderWritesOnlyWhatItStored) {
    // b reads the store (as an open or a preview does) and keeps its copy.
    b.project.VF_First();
    a.project.VF_First();
    PrintAll(a, 30);
    EXPECT_EQ(a.project.VF_Store(), 0);
    EXPECT_EQ(Stored(), std::make_pair(std::string("29"), std::string("29")));
    // b's reset of C0 is written over the file as it stands: C1 stays a's.
    EXPECT_EQ(b.project.VF_Reset(0), 0);
    EXPECT_EQ(Stored(), std::make_pair(std::string("0"), std::string("29")));
    // a's next start reads the reset, and its stores keep it.
    a.project.VF_First();
    PrintAll(a, 5);
    EXPECT_EQ(a.project.VF_Store(), 0);
    EXPECT_EQ(Stored(), std::make_pair(std::string("4"), std::string("33")));
}

// A save onto the project left unfinished by a process that ended: another
// holder's store write settles it first, so the dead save's counts are put
// back before the write, never kept under it nor later put back over it. A
// record that cannot be settled refuses the write.
TEST_F(SharedStoreTest, AStoreWriteSettlesAnUnfinishedSaveFirst) {
    const std::string project = GlobalPrefs.RootDir + "projects/test.prj";
    WriteFile(project, "old");
    a.project.VF_First();
    PrintAll(a, 30);
    ASSERT_EQ(a.project.VF_Store(), 0);
    const std::string own = ReadFile(storeFile);
    {
        QStoreAs as;
        as.Path = storeFile;
        as.Existed = true;
        as.Before = own;
        const std::string reserved =
            "<?xml version=\"1.0\"?>\n<VF_Stored><C0 S1=\"3\"/><C1 S1=\"3\"/></VF_Stored>\n";
        ASSERT_EQ(as.Record(project, "saved", reserved), 0);
        WriteFile(storeFile, reserved);
        as.Intent.clear();  // killed before its project file
        as.Path.clear();
    }
    const std::string intent = StoreIntentPath(storeFile);
    b.project.VF_First();
    EXPECT_EQ(b.project.VF_Reset(0), 0);
    EXPECT_FALSE(std::filesystem::exists(intent));
    EXPECT_EQ(Stored(), std::make_pair(std::string("0"), std::string("29")));

    // One that cannot be read refuses every write, and stays, until it is removed.
    const std::string reset = ReadFile(storeFile);
    const std::string damaged = "TVQ store intent 1\nstore 3\nabc\n";
    WriteFile(intent, damaged);
    for (int again = 0; again < 2; ++again) {
        EXPECT_EQ(b.project.VF_Reset(1), QProjectInterface::VF_StoreRecordUnread);
        EXPECT_EQ(b.project.VF_UnreadableRecord(), "tmp/intents/StorageDiskVar%2Fprojects%2Ftest.sav");
        EXPECT_EQ(ReadFile(storeFile), reset);
        EXPECT_EQ(ReadFile(intent), damaged);
        EXPECT_FALSE(std::filesystem::exists(intent + ".bad"));
    }
    std::filesystem::remove(intent);
    EXPECT_EQ(b.project.VF_Reset(1), 0);
    EXPECT_EQ(b.project.VF_UnreadableRecord(), "");
}

TEST_F(SharedStoreTest, ResetRefusedWhileAnotherHolderPrints) {
    a.project.VF_First();
    PrintAll(a, 10);
    EXPECT_EQ(a.project.VF_Store(), 0);
    ASSERT_EQ(a.project.VF_Hold(true), 0);
    a.project.VF_First();
    EXPECT_EQ(a.project.VF_Reserve(50), 0);
    const std::string reserved = ReadFile(storeFile);
    EXPECT_EQ(b.project.VF_Reset(0), QProjectInterface::VF_StoreBusy);
    EXPECT_EQ(b.project.VF_Reset(-1), QProjectInterface::VF_StoreBusy);
    EXPECT_EQ(ReadFile(storeFile), reserved);
    // The holder's own reset is not refused by its hold.
    EXPECT_EQ(a.project.VF_Hold(true), 0);
    // Stopped and stored: the hold is let go and the reset applies.
    PrintAll(a, 3);
    EXPECT_EQ(a.project.VF_Store(), 0);
    EXPECT_EQ(a.project.VF_Hold(false), 0);
    EXPECT_EQ(b.project.VF_Reset(0), 0);
    EXPECT_EQ(StoredAttr(storeFile, "C0", "S1"), "0");
    // The lock files lie in the data root's "tmp/locks/", none beside the store.
    for (const auto& e : std::filesystem::directory_iterator(GlobalPrefs.StorageVFDir + "projects"))
        EXPECT_EQ(e.path().filename(), "test.sav");
    EXPECT_TRUE(std::filesystem::exists(dir + "/tmp/locks/StorageDiskVar%2Fprojects%2Ftest.sav.lock"));
}

// A record as an older build wrote it: the project file's identity as it was
// (the status of a whole-file write's new file differs), and the store's bytes.
std::string OlderStoreRecord(const std::string& AProject, const std::string& AStore, const char* ABefore) {
    struct stat st {};
    const std::string identity = lstat(AProject.c_str(), &st) != 0
                                     ? std::string("none")
                                     : std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " " +
                                           std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) +
                                           " " + std::to_string(st.st_mtim.tv_nsec);
    std::string text = "TVQ store intent 1\n";
    const auto item = [&](const char* AKey, const std::string& AValue) {
        text += std::string(AKey) + " " + std::to_string(AValue.size()) + "\n" + AValue + "\n";
    };
    item("pid", "1");
    item("project", AProject);
    item("store", AStore);
    item("file", identity);
    if (ABefore) item("before", ABefore);
    item("end", "");
    return text;
}

// A save under a new name recorded before its store write and left half done:
// kept only when the store and the project file both hold the bytes the save
// was writing; otherwise the store goes back to its bytes (or goes), and so
// does a project file that holds the save's bytes. A project file saved since
// by another process is not the save's. An older build's record goes by the
// project file's replacement.
TEST_F(VFStoreTest, HalfDoneSavesAreFinishedOrUndone) {
    namespace fs = std::filesystem;
    const std::string project = GlobalPrefs.RootDir + "projects/n.prj";
    const std::string store = QVariableFieldsManager::StorePathFor(project);
    const std::string intent = StoreIntentPath(store);
    ASSERT_FALSE(intent.empty());
    const struct {
        const char* Name;
        bool ProjectBefore, StoreBefore;
        const char* Written;  // put at the project file's name after the store; null: nothing
        bool OldRecord;       // a record of an older build
        const char* Project;  // what the project file holds after
        const char* Store;    // what the store holds after; "" none
        bool StoreWritten = true;  // the store holds the save's bytes
    } cases[] = {
        {"new name, killed before the project file", false, false, nullptr, false, nullptr, ""},
        {"new name, project file written", false, false, "saved", false, "saved", "reserved"},
        {"existing name, killed before the project file", true, true, nullptr, false, "old", "old counts"},
        {"existing name, project file written", true, true, "saved", false, "saved", "reserved"},
        {"existing name without a store, killed before", true, false, nullptr, false, "old", ""},
        {"existing name, saved since by another process", true, true, "other", false, "other", "old counts"},
        {"new name, saved since by another process", false, false, "other", false, "other", ""},
        {"existing name rewritten as it was", true, true, "old", false, "old", "old counts"},
        {"killed before the store, project file written", true, true, "saved", false, "old", "old counts", false},
        {"new name killed before the store, project file written", false, false, "saved", false, nullptr, "",
         false},
        {"older record, project file replaced", true, true, "other", true, "other", "reserved"},
        {"older record, killed before the project file", true, true, nullptr, true, "old", "old counts"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove(project);
        fs::remove(store);
        if (c.ProjectBefore) WriteFile(project, "old");
        if (c.StoreBefore) WriteFile(store, "old counts");
        {
            QStoreAs as;
            as.Path = store;
            as.Existed = c.StoreBefore;
            as.Before = c.StoreBefore ? "old counts" : "";
            if (c.OldRecord) {
                fs::create_directories(fs::path(intent).parent_path());
                WriteFile(intent, OlderStoreRecord(project, store, c.StoreBefore ? "old counts" : nullptr));
            } else {
                ASSERT_EQ(as.Record(project, "saved", "reserved"), 0);
            }
            EXPECT_TRUE(fs::exists(intent));
            if (c.StoreWritten) WriteFile(store, "reserved");
            if (c.Written) {
                ASSERT_TRUE(WriteFileAtomic(project, c.Written));
            }
            as.Intent.clear();  // the process ends here: the record stays
            as.Path.clear();
        }
        EXPECT_EQ(FinishStoreIntent(store), 0);
        EXPECT_FALSE(fs::exists(intent));
        if (c.Project) {
            EXPECT_EQ(ReadFile(project), c.Project);
        } else {
            EXPECT_FALSE(fs::exists(project));
        }
        if (*c.Store) {
            EXPECT_EQ(ReadFile(store), c.Store);
        } else {
            EXPECT_FALSE(fs::exists(store));
        }
    }
    // A record left at the start is settled then.
    fs::remove(project);
    fs::remove(store);
    {
        QStoreAs as;
        as.Path = store;
        ASSERT_EQ(as.Record(project, "saved", "reserved"), 0);
        WriteFile(store, "reserved");
        as.Intent.clear();
        as.Path.clear();
    }
    EXPECT_EQ(FinishStoreIntents(), 1);
    EXPECT_FALSE(fs::exists(intent));
    EXPECT_FALSE(fs::exists(store));
    // A record that cannot be read is never acted on, and stays where it is: one
    // cut short too, since a record is written whole before it has its name.
    for (const std::string damaged : {"TVQ store intent 1\nstore 3\nabc\n", "TVQ intent 2\npid 4\n12", ""}) {
        SCOPED_TRACE(damaged);
        WriteFile(store, "reserved");
        WriteFile(intent, damaged);
        EXPECT_EQ(FinishStoreIntent(store), StoreIntentUnreadable);
        EXPECT_EQ(FinishProjectIntent(project), StoreIntentUnreadable);
        EXPECT_EQ(FinishStoreIntents(), 0);
        EXPECT_EQ(ReadFile(intent), damaged);
        EXPECT_FALSE(fs::exists(intent + ".bad"));
        EXPECT_EQ(ReadFile(store), "reserved");
    }
}

/*
 * Tests the editor's object commands through the control object's request loop. Each request is a
 * list of lines, such as "CMD=1900" plus its arguments, and the fixture's Run returns the answer
 * lines, which are compared with End or Error. Most tests open a real, empty 128 by 128 project
 * and build three text objects "A", "B" and "C". They select some and edit the object file the way
 * the web side does, then check what a change, delete or move does to the objects, the selection,
 * ProjectSaved and the files on disk. Two tests call the selection-renumbering and system-action
 * helpers directly, and the last two put FakeProject subclasses in place of the project to force
 * failures.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "ControlTestSupport.h"
#include "Conversions.h"
#include "EditorObjectCommands.h"
#include "FakeProject.h"
#include "Project.h"
#include "QBasicControl.h"
#include "TextObject.h"

namespace fs = std::filesystem;

namespace
{

using tvqtest::ReadFile;
using tvqtest::WriteFile;

// A control object on a temporary data root with a real, empty project open.
class ObjectCommandsTest : public tvqtest::ControlFixture
{
protected:
    // The base SetUp must run first, because it makes control_ and its prefs; the real project is
    // then built from those prefs with a 128 by 128 size.
    void SetUp() override
    {
        ControlFixture::SetUp();
        const QDevicePrefs& prefs = control_->Prefs;
        control_->ProjectManager =
            Project::NewProject(prefs.RootPath, prefs.VFStorePath, prefs.ESessionTmpDir, prefs.SettingsPath,
                                prefs.DeviceSettings.DevicePortUseMode, 128, 128, 1, nullptr);
    }

    // Only meaningful while ProjectManager holds the QProject made in SetUp; tests that swap in a
    // FakeProject must not call it.
    QProject& Project() { return *dynamic_cast<QProject*>(control_->ProjectManager); }
    std::string ObjectText(int id)
    {
        // at() throws std::out_of_range for an identifier past the end, and an object that is not
        // text gives an empty string.
        auto* text = dynamic_cast<TextObject*>(Project().objects.at(id));
        return text ? UtfConverter::ToUtf8(text->TextParameter) : std::string();
    }
    // Commands 1200 and 1500 write this file, and 1300 reads it back into the project.
    std::string ObjectFile() const { return control_->Prefs.EObjectXml; }

    // Three text objects side by side, "A", "B" and "C" (identifiers 0, 1, 2).
    void MakeThreeTexts()
    {
        const char* texts[] = {"A", "B", "C"};
        for (int i = 0; i < 3; ++i)
        {
            // Each object goes 40 units right of the previous one, so objects 0, 1 and 2 start at
            // x 0, 40 and 80; a plain "__END__" answer means success.
            ASSERT_EQ(Run({"CMD=1400", "POS=" + std::to_string(i * 40) + " 0"}), std::vector<std::string>{"__END__"});
            SelectAndEdit(i, texts[i]);
            // 1300 applies the edited object file, and reading the text back proves the edit
            // reached the project. An ASSERT here leaves only this helper; the calling test goes
            // on.
            ASSERT_EQ(Run({"CMD=1300"}), std::vector<std::string>{"__END__"});
            ASSERT_EQ(ObjectText(i), texts[i]);
        }
    }

    // Selects the objects and sets the texts in their object file, as the web side does.
    void SelectAndEdit(const std::vector<int>& ids, const std::string& text)
    {
        // The first select uses Ctrl=0 and each later one Ctrl=1, so the selection is built from
        // exactly these identifiers, in this order.
        for (std::size_t i = 0; i < ids.size(); ++i)
            ASSERT_EQ(Run({"CMD=1200", "ObjectID=" + std::to_string(ids[i]), i == 0 ? "Ctrl=0" : "Ctrl=1"}),
                      std::vector<std::string>{"__END__"});
        const std::string xml = ReadFile(ObjectFile());
        // Each selected identifier must appear as an ObjectIDinfo attribute before the file is
        // edited.
        for (int id : ids)
            ASSERT_NE(xml.find("ObjectIDinfo=\"" + std::to_string(id) + "\""), std::string::npos);
        // Every Text attribute is replaced, so all selected objects get the same text; the leading
        // space stops the pattern from matching inside a longer attribute name.
        WriteFile(ObjectFile(), std::regex_replace(xml, std::regex(" Text=\"[^\"]*\""), " Text=\"" + text + "\""));
    }
    void SelectAndEdit(int id, const std::string& text) { SelectAndEdit(std::vector<int>{id}, text); }
};

const std::vector<std::string> End{"__END__"};
// An error answer carries one status line before the frame end; a success carries none.
const std::vector<std::string> Error{"Status=Error", "__END__"};

} // namespace

// Deleting drops the deleted identifier and moves every higher one down by one, so deleting 0
// turns {1, 3} into {0, 2}. Moving 1 to 3 turns 1 into 3 and pulls 2 and 3 down to 1 and 2, giving
// {0, 3, 1, 2}. The order of the selection is kept.
TEST(SelectionRenumbering, FollowsDeletedAndMovedObjects)
{
    struct Case
    {
        const char* name;
        std::vector<int> before;
        // A negative `to` makes the case a delete.
        int from, to;  // to < 0: delete `from`
        std::vector<int> after;
    };
    const Case cases[] = {
        {"delete a selected object", {0, 2, 3}, 2, -1, {0, 2}},
        {"delete before the selection", {1, 3}, 0, -1, {0, 2}},
        {"delete behind the selection", {1, 3}, 4, -1, {1, 3}},
        {"delete the only selected", {2}, 2, -1, {}},
        {"move forward", {0, 1, 2, 3}, 1, 3, {0, 3, 1, 2}},
        {"move backward", {0, 1, 2, 3}, 3, 1, {0, 2, 3, 1}},
        {"move in place", {0, 1, 2}, 1, 1, {0, 1, 2}},
        {"move outside the selection", {4, 0}, 1, 3, {4, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<int> selection = c.before;
        if (c.to < 0)
            SelectionAfterDelete(selection, c.from);
        else
            SelectionAfterMove(selection, c.from, c.to);
        EXPECT_EQ(selection, c.after);
    }
}

// Only four command lines pass: "hwclock -w", the calibration program, fbgrab to the one path
// shown, and date with twelve digits, a dot and two digits. Each is returned as argv with the root
// put in front of the program, and of fbgrab's file too. Doubled or trailing spaces, chained
// commands, substitutions, other flags or paths, and a bad digit pattern are all refused.
TEST(SystemActions, OnlyTheGatewaysLinesWithCheckedArguments)
{
    const std::string root = "/sys-root";
    struct Case
    {
        std::string command;
        std::vector<std::string> argv;  // empty: refused
    };
    const Case cases[] = {
        {"hwclock -w", {"/sys-root/sbin/hwclock", "-w"}},
        {"/root/factory/lcd-calibration", {"/sys-root/root/factory/lcd-calibration"}},
        {"fbgrab /tmp/tvq/editor/test.png", {"/sys-root/usr/bin/fbgrab", "/sys-root/tmp/tvq/editor/test.png"}},
        {"date 013109052025.03", {"/sys-root/bin/date", "013109052025.03"}},
        {"date 01310905202.03", {}},
        {"date 013109052025.3", {}},
        {"date 013109052025-03", {}},
        {"date 013109052025.03; touch /tmp/x", {}},
        {"date 0131090520a5.03", {}},
        {"date  013109052025.03", {}},
        {"date", {}},
        {"hwclock -w ", {}},
        {"hwclock -w; reboot", {}},
        {"hwclock -s", {}},
        {"fbgrab /etc/passwd", {}},
        {"fbgrab /tmp/tvq/editor/test.png && rm x", {}},
        {"/root/factory/lcd-calibration $(id)", {}},
        {"sleep 5", {}},
        {"", {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.command);
        std::vector<std::string> argv;
        // The return value must match whether an argv is expected; argv itself is checked only for
        // accepted lines.
        EXPECT_EQ(AllowedSystemAction(c.command, root, argv), !c.argv.empty());
        if (!c.argv.empty())
        {
            EXPECT_EQ(argv, c.argv);
        }
    }
}

// After a delete or move, the object file's ObjectIDinfo values name other objects than the ones
// selected when it was written. 1300 must then answer Error and leave the texts, ProjectSaved and
// the file exactly as they were.
TEST_F(ObjectCommandsTest, StaleObjectFileAfterDeleteOrMoveChangesNothing)
{
    struct Case
    {
        const char* name;
        std::vector<int> selected;
        std::vector<std::string> change;  // the delete or move
        std::vector<int> selectionAfter;
        std::vector<std::string> textsAfter;
    };
    const Case cases[] = {
        // The selected "B" is now object 0, and the file's identifier 1 names "C".
        {"delete before the selection", {1}, {"CMD=1900", "ObjectID=0"}, {0}, {"B", "C"}},
        {"delete the selection", {1}, {"CMD=1900", "ObjectID=1"}, {}, {"A", "C"}},
        {"move the selection", {0}, {"CMD=1910", "ObjectID=0", "ObjectID_New=2"}, {2}, {"B", "C", "A"}},
        // Both identifiers of the file are still selected, but name each other's object.
        {"move among selected objects", {0, 1}, {"CMD=1910", "ObjectID=1", "ObjectID_New=0"}, {1, 0},
         {"B", "A", "C"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The fixture's own TearDown still runs once after the test and clears the last case's
        // folder.
        TearDown();  // a fresh project for each case
        SetUp();
        MakeThreeTexts();
        SelectAndEdit(c.selected, "Edited");
        // A snapshot of the file, so the failed 1300 can be shown to have left it unchanged.
        const std::string objectFile = ReadFile(ObjectFile());

        EXPECT_EQ(Run(c.change), End);
        // The selection follows the renumbering checked in SelectionRenumbering; moving 0 to 2
        // turns {0} into {2}.
        EXPECT_EQ(control_->ObjGroupIdList, c.selectionAfter);

        // A change that was applied would clear this flag, so it must stay true after the refused
        // change.
        control_->ProjectSaved = true;
        EXPECT_EQ(Run({"CMD=1300"}), Error);
        std::vector<std::string> texts;
        for (std::size_t i = 0; i < Project().objects.size(); ++i)
            texts.push_back(ObjectText(static_cast<int>(i)));
        EXPECT_EQ(texts, c.textsAfter);
        EXPECT_TRUE(control_->ProjectSaved);
        EXPECT_EQ(ReadFile(ObjectFile()), objectFile);
    }
}

// A change names its object; a selection made since (a page's select that ran
// late) has put another object into the object file, which must not take it.
TEST_F(ObjectCommandsTest, ChangeOfAnObjectNoLongerSelectedChangesNothing)
{
    struct Case
    {
        const char* name;
        std::vector<int> selected;     // the page's selection, then its edit
        std::vector<int> selectedLate; // another page's select running before the change; empty: none
        std::vector<std::string> change;
        std::vector<std::string> answer;
        std::vector<std::string> textsAfter;
    };
    // ObjectID names the object the change is meant for; -1 or no ObjectID applies the file to
    // whatever is selected now. In the first case the late select of 1 rewrote the file, so a
    // change naming 2 is refused, while the same file without a name turns "B" into "X".
    const Case cases[] = {
        {"names an object selected no longer", {2}, {1}, {"CMD=1300", "ObjectID=2"}, Error, {"A", "B", "C"}},
        {"names the selected object", {1}, {}, {"CMD=1300", "ObjectID=1"}, End, {"A", "X", "C"}},
        {"names one of the selection", {0, 2}, {}, {"CMD=1300", "ObjectID=2"}, End, {"X", "B", "X"}},
        {"the selection as it is", {2}, {1}, {"CMD=1300", "ObjectID=-1"}, End, {"A", "X", "C"}},
        {"names none", {2}, {1}, {"CMD=1300"}, End, {"A", "X", "C"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TearDown();  // a fresh project for each case
        SetUp();
        MakeThreeTexts();
        SelectAndEdit(c.selected, "X");
        if (!c.selectedLate.empty())
            SelectAndEdit(c.selectedLate, "X");
        control_->ProjectSaved = true;
        EXPECT_EQ(Run(c.change), c.answer);
        std::vector<std::string> texts;
        for (std::size_t i = 0; i < Project().objects.size(); ++i)
            texts.push_back(ObjectText(static_cast<int>(i)));
        EXPECT_EQ(texts, c.textsAfter);
        // The flag stays true exactly when the change was refused.
        EXPECT_EQ(control_->ProjectSaved, c.answer == Error);
    }
}

TEST_F(ObjectCommandsTest, DeleteOrMoveOfAMissingObjectIsAnErrorThatChangesNothing)
{
    MakeThreeTexts();
    // The fourth object, at x 120, gets identifier 3, so the valid identifiers are 0 to 3 and 4,
    // 42 and -1 name nothing.
    ASSERT_EQ(Run({"CMD=1400", "POS=120 0"}), End);  // a fourth object, the last created
    ASSERT_EQ(Run({"CMD=1200", "ObjectID=1", "Ctrl=0"}), End);
    const QDevicePrefs& prefs = control_->Prefs;
    // Project summary, project image, object file and object image must all be left byte for byte
    // unchanged by a refused delete or move.
    const std::vector<std::string> files = {prefs.EProjectShortInfoXml, prefs.EProjectImage, prefs.EObjectXml,
                                            prefs.EObjectImage};
    std::vector<std::string> before;
    for (const std::string& file : files)
        before.push_back(ReadFile(file));
    const std::vector<std::string> noObject{"Status=Error:No object", "__END__"};

    const std::vector<std::vector<std::string>> requests = {
        {"CMD=1900", "ObjectID=42"},
        {"CMD=1900", "ObjectID=4"},
        {"CMD=1900", "ObjectID=-1"},
        {"CMD=1910", "ObjectID=42", "ObjectID_New=0"},
        {"CMD=1910", "ObjectID=4", "ObjectID_New=0"},
        {"CMD=1910", "ObjectID=0", "ObjectID_New=4"},
        {"CMD=1910", "ObjectID=-1", "ObjectID_New=2"},
    };
    for (const auto& request : requests)
    {
        SCOPED_TRACE(request.front() + " " + request[1] + (request.size() > 2 ? " " + request[2] : ""));
        control_->ProjectSaved = true;
        EXPECT_EQ(Run(request), noObject);
        ASSERT_EQ(Project().objects.size(), 4u);
        EXPECT_EQ((std::vector<std::string>{ObjectText(0), ObjectText(1), ObjectText(2)}),
                  (std::vector<std::string>{"A", "B", "C"}));
        EXPECT_EQ(control_->ObjGroupIdList, std::vector<int>{1});
        // Identifier 3, the last created, must stay recorded after each refused request.
        EXPECT_EQ(control_->RecentlyCreatedObjectID, 3);
        EXPECT_TRUE(control_->ProjectSaved);
        for (std::size_t i = 0; i < files.size(); ++i)
            EXPECT_EQ(ReadFile(files[i]), before[i]) << files[i];
    }

    // A project without objects: nothing to delete.
    for (int id = 3; id >= 0; --id)
        ASSERT_EQ(Run({"CMD=1900", "ObjectID=" + std::to_string(id)}), End);
    // The loop above deleted from the highest identifier down, so each identifier it named still
    // existed; with the project empty, even 0 is missing.
    EXPECT_EQ(Run({"CMD=1900", "ObjectID=0"}), noObject);
    EXPECT_EQ(Run({"CMD=1910", "ObjectID=0", "ObjectID_New=0"}), noObject);
}

TEST_F(ObjectCommandsTest, ObjectFileOfOneSelectedObjectIsLoaded)
{
    // 1500 writes the file of the one object it was given, not of the whole selection.
    MakeThreeTexts();
    ASSERT_EQ(Run({"CMD=1200", "ObjectID=0", "Ctrl=0"}), End);
    ASSERT_EQ(Run({"CMD=1200", "ObjectID=2", "Ctrl=1"}), End);
    // The selection is {0, 2}, but 1500 names only object 2, so the file must describe that object
    // alone.
    ASSERT_EQ(Run({"CMD=1500", "ObjectID=2", "VF_TYPE=0"}), End);
    const std::string xml = ReadFile(ObjectFile());
    const std::regex idInfo("ObjectIDinfo=\"([0-9]+)\"");
    std::vector<std::string> ids;
    // Collects every ObjectIDinfo value in the file; exactly one, "2", is expected.
    for (std::sregex_iterator it(xml.begin(), xml.end(), idInfo), end; it != end; ++it)
        ids.push_back((*it)[1]);
    ASSERT_EQ(ids, std::vector<std::string>{"2"});
    // Moving only the file's object to x 77 shows that 1300 changes object 2 and leaves object 0
    // at x 0.
    WriteFile(ObjectFile(), std::regex_replace(xml, std::regex(" x=\"[^\"]*\""), " x=\"77\""));
    EXPECT_EQ(Run({"CMD=1300"}), End);
    EXPECT_EQ(Project().objects.at(2)->xpos, 77);
    EXPECT_EQ(Project().objects.at(0)->xpos, 0);
}

TEST_F(ObjectCommandsTest, ObjectFileThatCannotBeLoadedIsAnError)
{
    MakeThreeTexts();
    const struct
    {
        const char* name;
        // The three contents: no file, text that is not XML, and XML cut off inside an element.
        const char* content;  // null: no file
    } cases[] = {
        {"missing", nullptr},
        {"garbage", "this is no XML <<<"},
        {"truncated", "<?xml version=\"1.0\"?>\n<TVQ_PrinterProjectObject>\n  <Object ObjectIDinfo=\"1\" Text=\"X\""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Run({"CMD=1200", "ObjectID=1", "Ctrl=0"}), End);
        // 1200 has just written a valid file, which is removed and then replaced by the case's
        // content, if it has any.
        fs::remove(ObjectFile());
        if (c.content)
            WriteFile(ObjectFile(), c.content);
        EXPECT_EQ(Run({"CMD=1300"}), Error);
        EXPECT_EQ(ObjectText(1), "B");
        // The refused change leaves the text "B" and the selection {1} as they were.
        EXPECT_EQ(control_->ObjGroupIdList, std::vector<int>{1});
    }
}

TEST_F(ObjectCommandsTest, ChangeObjectTimesItsStepsAtLevel99Only)
{
    const std::vector<std::string> labels = {
        "(Editor Manager) ED_CHANGE_OBJECT - XML Object load time[ms]:",
        "(Editor Manager) ED_CHANGE_OBJECT - VF_First() time[ms]:",
        ">>>>>(Editor Manager) ED_CHANGE_OBJECT - RenderProject time[ms]:",
        "(Editor Manager) ED_CHANGE_OBJECT - Object PNG save time[ms]:",
        "(Editor Manager) ED_CHANGE_OBJECT - Object XML save time[ms]:",
        "(Editor Manager) ED_CHANGE_OBJECT - Project PNG save time[ms]:",
        "(Editor Manager) ED_CHANGE_OBJECT - Total time[ms]:",
    };
    MakeThreeTexts();
    SelectAndEdit(1, "Timed");
    // Levels below and above 99 run first and must log none of the labels; only 99 must log all of
    // them.
    for (const int level : {98, 100, 99})
    {
        SCOPED_TRACE(level);
        QBasicControl::DebugLevel = level;
        // Only the part of the log written after this offset is searched, so earlier runs cannot
        // satisfy the checks.
        const std::size_t from = ReadFile(control_->Prefs.EditorLog).size();
        EXPECT_EQ(Run({"CMD=1300"}), End);
        // DebugLevel is static; it is reset at once, before any check, so later cases and tests
        // run at level 1.
        QBasicControl::DebugLevel = 1;
        const std::string log = ReadFile(control_->Prefs.EditorLog).substr(from);
        std::size_t at = 0;
        for (const std::string& label : labels)
        {
            // Each search starts after the previous label, so the labels must appear in the listed
            // order.
            const std::size_t found = log.find(label, at);
            if (level != 99)
            {
                EXPECT_EQ(log.find(label), std::string::npos) << label;
                continue;
            }
            ASSERT_NE(found, std::string::npos) << label;
            // Each label is followed by the milliseconds (not -1: every stop has its start).
            EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(log[found + label.size()]))) << label;
            at = found + label.size();
        }
    }
    EXPECT_EQ(ObjectText(1), "Timed");
}

TEST_F(ObjectCommandsTest, UnavailableObjectKindIsAnErrorThatChangesNothing)
{
    // A project whose object classes cannot be made (NewObject gives -1) and
    // that counts every other call the creation commands make.
    struct NoClassesProject : FakeProject
    {
        int Calls = 0;
        // The comma expression counts the call and still returns 0.
        int RenderProject(int) override { return ++Calls, 0; }
        int XML_ObjectSave(int, const char*) override { return ++Calls, 0; }
        int PNG_ObjectSave(int, const char*) override { return ++Calls, 0; }
        int XML_SaveShortProjectInfo(const char*) override { return ++Calls, 0; }
    };
    auto* project = new NoClassesProject;
    delete control_->ProjectManager;
    control_->ProjectManager = project;
    // Selection, last created identifier and saved flag are preset so that any change a failed
    // creation makes would show.
    control_->ObjGroupIdList = {1};
    control_->RecentlyCreatedObjectID = 2;
    control_->ProjectSaved = true;
    const std::vector<std::vector<std::string>> requests = {
        {"CMD=1400", "POS=5 5"}, {"CMD=1420", "POS=5 5"}, {"CMD=1440", "POS=5 5"},
        {"CMD=1460", "POS=5 5", "POS2=9 9", "ShapeType=0"}, {"CMD=1460", "POS=5 5", "POS2=9 9", "ShapeType=2"},
        {"CMD=1480", "POS=5 5", "ObjectType=0"}, {"CMD=1480", "POS=5 5", "ObjectType=1"},
    };
    for (const auto& lines : requests)
    {
        SCOPED_TRACE(lines.back());
        EXPECT_EQ(Run(lines), Error);
        EXPECT_EQ(control_->ObjGroupIdList, std::vector<int>{1});
        EXPECT_EQ(control_->RecentlyCreatedObjectID, 2);
        EXPECT_TRUE(control_->ProjectSaved);
        // No render, object save or summary save may be reached, and no PNG written, once the
        // object cannot be made.
        EXPECT_EQ(project->Calls, 0);
        EXPECT_TRUE(project->PngSaves.empty());
    }
}

TEST_F(ObjectCommandsTest, ExceptionFromTheProjectBecomesTheErrorAnswer)
{
    struct ThrowingProject : FakeProject
    {
        // Creating, deleting and renumbering succeed, so each command goes on to RenderProject or
        // VF_First, which throw.
        int NewObject(int, int, int, int, int, int) override { return 0; }
        int DeleteObject(int) override { return 0; }
        int ChangeObjectID(int, int) override { return 0; }
        int RenderProject(int) override { throw std::runtime_error("Could not parse XML file"); }
        int VF_First() override { throw std::bad_alloc(); }
    };
    delete control_->ProjectManager;
    control_->ProjectManager = new ThrowingProject;
    const std::vector<std::vector<std::string>> requests = {
        {"CMD=1300"}, {"CMD=1310", "FilePath=x.tmp"}, {"CMD=1400", "POS=1 1"},
        {"CMD=1460", "ShapeType=0"}, {"CMD=1500", "ObjectID=0", "VF_TYPE=10"}, {"CMD=1505", "ObjectID=0"},
        {"CMD=1900", "ObjectID=0"}, {"CMD=1910", "ObjectID=0", "ObjectID_New=1"}, {"CMD=3000"}, {"CMD=3010"},
    };
    for (const auto& lines : requests)
    {
        SCOPED_TRACE(lines.front());
        // Unlike Run, no "__END__" line is added, and the return value of ProcessCommands is
        // checked as well.
        QCmdParser request;
        for (const std::string& line : lines)
            request.AddCommand(line.c_str());
        QCmdParser answer;
        // Even when a project call throws, ProcessCommands returns true and the exception becomes
        // the plain error answer.
        EXPECT_TRUE(control_->ProcessCommands(request, answer));
        EXPECT_EQ(answer.CommandList, Error);
    }
}

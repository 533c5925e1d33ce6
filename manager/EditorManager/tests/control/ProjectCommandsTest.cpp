/*
 * Tests the editor's project path rules and how project commands treat the selection.
 * ReplaceFileExt and ProjectPreviewPath change only the extension of the last path component.
 * ProjectPathAllowed accepts only relative paths that stay below the data root, following relative
 * links and refusing absolute ones. Run, from the fixture, sends request lines to the control and
 * returns the answer lines. Each command that replaces or closes the project, or fails in the
 * attempt, leaves ObjGroupIdList empty. A refused path leaves the open project and its selection
 * as they were.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ControlTestSupport.h"
#include "EditorProjectCommands.h"
#include "QBasicControl.h"
#include "QProjectInterface.h"

namespace fs = std::filesystem;

namespace
{

struct ExtCase
{
    const char* path;
    const char* expected;
};

TEST(ProjectNaming, ExtensionOfTheLastComponentOnly)
{
    // Only a dot in the last component counts: "a.b.c" becomes "a.b.prj", the dot in "v1.2/" is
    // left alone, and "" becomes just ".prj".
    const ExtCase cases[] = {
        {"projects/A", "projects/A.prj"},
        {"projects/A.prj", "projects/A.prj"},
        {"projects/A.txt", "projects/A.prj"},
        {"projects/a.b.c", "projects/a.b.prj"},
        {"projects/v1.2/a", "projects/v1.2/a.prj"},
        {"projects/v1.2/a.x", "projects/v1.2/a.prj"},
        {"projects//sub/a.prj", "projects//sub/a.prj"},
        {"A", "A.prj"},
        {"", ".prj"},
    };
    for (const ExtCase& c : cases)
        EXPECT_EQ(ReplaceFileExt(c.path, ".prj"), c.expected) << c.path;
    EXPECT_EQ(ProjectPreviewPath("/root/UnnamedProject.xml"), "/root/UnnamedProject.prv");
    EXPECT_EQ(ProjectPreviewPath("/root/projects/v1.2/a.prj"), "/root/projects/v1.2/a.prv");
}

// A control object on a temporary data root.
using ProjectCommandsTest = tvqtest::ControlFixture;

TEST_F(ProjectCommandsTest, PathsStayInsideTheDataRoot)
{
    // "out" leads outside the root, "in" is a relative link back to projects itself, and "absin"
    // is an absolute link into projects.
    fs::create_directories(dir_ / "outside");
    fs::create_symlink(dir_ / "outside", root_ / "projects/out");
    fs::create_symlink(".", root_ / "projects/in");
    fs::create_symlink(root_ / "projects", root_ / "projects/absin");  // absolute links are refused
    const struct
    {
        std::string path;
        bool allowed;
    } cases[] = {
        {"projects/a.prj", true},
        {"projects//sub/new/a.prj", true},
        {"projects/in/a.prj", true},
        {"UnnamedProject.xml", true},
        {"", false},
        {"../a.prj", false},
        {"projects/../projects/a.prj", false},
        {"/etc/a.prj", false},
        {root_.string() + "projects/a.prj", false},
        {"projects/out/a.prj", false},
        {"projects/out", false},
        {"projects/absin/a.prj", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProjectPathAllowed(*control_, c.path), c.allowed) << c.path;
}

TEST_F(ProjectCommandsTest, ReplacingOrClosingTheProjectClearsTheSelection)
{
    const std::vector<std::string> end = {"__END__"};
    const std::vector<std::string> error = {"Status=Error", "__END__"};
    const struct
    {
        std::vector<std::string> request;
        std::vector<std::string> answer;
    } cases[] = {
        {{"CMD=1000", "ProjectPath=projects/N"}, end},
        {{"CMD=1001", "ProjectTemplatePath=ProjectTemplates/none", "ProjectPath=projects/T"}, error},
        {{"CMD=1010", "ProjectPath=projects/N"}, end},
        {{"CMD=1010", "ProjectPath=projects/missing"}, error},
        {{"CMD=1050"}, end},
    };
    for (const auto& c : cases)
    {
        // When the previous case closed the project, projects/N is reopened, so each case starts
        // with a project and a selection.
        if (!control_->IsProjestOpened())
        {
            ASSERT_EQ(Run({"CMD=1000", "ProjectPath=projects/N"}), end);
        }
        control_->ObjGroupIdList = {0, 3};
        EXPECT_EQ(Run(c.request), c.answer) << c.request[0];
        // This holds for the error answers too, such as the missing template or the missing
        // project.
        EXPECT_TRUE(control_->ObjGroupIdList.empty()) << c.request[0];
    }
}

TEST_F(ProjectCommandsTest, RefusedPathLeavesTheOpenProjectAndSelection)
{
    // Param1 ends up in the project's CustomParam[0], checked below.
    ASSERT_EQ(Run({"CMD=1000", "ProjectPath=projects/N", "Param1=www"}), std::vector<std::string>{"__END__"});
    QProjectInterface* open = control_->ProjectManager;
    control_->ObjGroupIdList = {0};
    EXPECT_EQ(Run({"CMD=1010", "ProjectPath=../x"}), (std::vector<std::string>{"Status=Error", "__END__"}));
    EXPECT_EQ(control_->ProjectManager, open);
    // The stored path has gained the .prj extension.
    EXPECT_EQ(control_->ProjectPathPart, "projects/N.prj");
    EXPECT_EQ(control_->ObjGroupIdList, std::vector<int>{0});
    EXPECT_EQ(open->CustomParam[0], "www");
}

} // namespace

/*
 * Tests SendObjectGroupInfo. It reads the selected objects' XML file and the project's short-info
 * file. It writes into jsonOutput the selection's group box, each object's id, type, variable
 * field type and box, its link data, and the boxes of project objects linked to it. Each answer
 * rewrites or removes both files first, so no case sees another's files. The expected texts fix
 * the defaults: -1 for a missing box value or id, 0 for a missing part of a linked box, an empty
 * type, and Normal for a missing field type.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "EditorPaths.h"
#include "GatewayDataRoot.h"
#include "JsonWriter.h"
#include "ObjectGroupInfo.h"

namespace fs = std::filesystem;

namespace {

// jsonOutput is global, so it is cleared around each test and before each answer.
class GroupInfoTest : public ::testing::Test {
protected:
  void SetUp() override { jsonOutput.Clear(); }
  void TearDown() override { jsonOutput.Clear(); }
  // The answer for the two files (null: missing).
  std::string Answer(const char* object, const char* project) {
    fs::remove(EDITOR_XML_OBJECT_FILE);
    fs::remove(EDITOR_XML_PROJECT_FILE);
    if (object) tvqtest::WriteFile(EDITOR_XML_OBJECT_FILE, object);
    if (project) tvqtest::WriteFile(EDITOR_XML_PROJECT_FILE, project);
    jsonOutput.Clear();
    SendObjectGroupInfo();
    return jsonOutput.Serialize();
  }
  tvqtest::GatewayDataRoot root_{"tvq_groupinfo"};
};

// In the short-info project, B and C link to A and D links to AA, so names must match in full. C
// lacks y, w and h.
const char* const Project =
    R"(<TVQ_PrinterProject><ProjectSettings w="500" h="100"/>)"
    R"(<Object ObjectName="A" ObjectType="TextObject" x="1" y="2" w="3" h="4"/>)"
    R"(<Object ObjectName="B" ObjectType="TextObject" LinkedToObject="A" x="5" y="6" w="7" h="8"/>)"
    R"(<Object ObjectName="C" ObjectType="TextObject" LinkedToObject="A" x="9"/>)"
    R"(<Object ObjectName="D" ObjectType="TextObject" LinkedToObject="AA" x="1" y="1" w="1" h="1"/>)"
    R"(</TVQ_PrinterProject>)";

TEST_F(GroupInfoTest, Answers) {
  const struct {
    const char* name;
    const char* object;
    const char* project;
    const char* answer;
  } cases[] = {
      {"one object, linked to by two, with a field",
       R"(<TVQ_PrinterProjectObject><Group x="1" y="2" w="3" h="4"/>)"
       R"(<Object ObjectIDinfo="0" ObjectType="TextObject" ObjectName="A" x="1" y="2" w="3" h="4">)"
       R"(<VariableFManager VarFManType="Counter"/></Object></TVQ_PrinterProjectObject>)",
       Project,
       R"({"Status":"OK","Group":{"x":1,"y":2,"w":3,"h":4},"ObjectList":[{"Id":0,"Type":"TextObject",)"
       R"("VarFManType":"Counter","x":1,"y":2,"w":3,"h":4,"LinkedObjectsList":[{"x":5,"y":6,"w":7,"h":8},)"
       R"({"x":9,"y":0,"w":0,"h":0}]}]})"},
      {"linked to a live and to a deleted object; missing values",
       R"(<TVQ_PrinterProjectObject><Group x="5"/>)"
       R"(<Object ObjectIDinfo="1" ObjectType="TextObject" ObjectName="B" IsLinked="1" LinkedToObject="A"/>)"
       R"(<Object ObjectName="E" IsLinked="2" LinkedToObject="gone" x="3" y="3" w="3" h="3"/>)"
       R"(<Object ObjectName="F" IsLinked="0" LinkedToObject="A"/>)"
       R"(</TVQ_PrinterProjectObject>)",
       Project,
       R"({"Status":"OK","Group":{"x":5,"y":-1,"w":-1,"h":-1},"ObjectList":[)"
       R"({"Id":1,"Type":"TextObject","VarFManType":"Normal","x":-1,"y":-1,"w":-1,"h":-1,"isLinked":1,)"
       R"("ObjectLinkedInfo":{"x":1,"y":2,"w":3,"h":4},"LinkedObjectsList":[]},)"
       R"({"Id":-1,"Type":"","VarFManType":"Normal","x":3,"y":3,"w":3,"h":3,"isLinked":1,)"
       R"("ObjectLinkedInfo":{"x":0,"y":0,"w":0,"h":0},"LinkedObjectsList":[]},)"
       R"({"Id":-1,"Type":"","VarFManType":"Normal","x":-1,"y":-1,"w":-1,"h":-1,"LinkedObjectsList":[]}]})"},
      {"empty selection needs no short-info file", R"(<TVQ_PrinterProjectObject><Group/></TVQ_PrinterProjectObject>)",
       nullptr, R"({"Status":"OK","Group":{"x":-1,"y":-1,"w":-1,"h":-1},"ObjectList":[]})"},
      {"root below another element",
       R"(<Outer><TVQ_PrinterProjectObject><Object ObjectName="X"/></TVQ_PrinterProjectObject></Outer>)",
       R"(<TVQ_PrinterProject/>)",
       R"({"Status":"OK","Group":{"x":-1,"y":-1,"w":-1,"h":-1},"ObjectList":[)"
       R"({"Id":-1,"Type":"","VarFManType":"Normal","x":-1,"y":-1,"w":-1,"h":-1,"LinkedObjectsList":[]}]})"},
      {"unparseable object file", "<TVQ_PrinterProjectObject><Obj", Project,
       R"({"Status":"Could not parse XML file"})"},
      {"missing object file", nullptr, Project, R"({"Status":"Could not parse XML file"})"},
      {"object file without root", R"(<Other><Object/></Other>)", Project, "{}"},
      {"short-info file missing", R"(<TVQ_PrinterProjectObject><Object ObjectName="A"/></TVQ_PrinterProjectObject>)",
       nullptr, R"({"Status":"Error"})"},
      {"short-info file without root",
       R"(<TVQ_PrinterProjectObject><Object ObjectName="A"/></TVQ_PrinterProjectObject>)", "<Other/>",
       R"({"Status":"Error"})"},
  };
  // isLinked, written as 1, and ObjectLinkedInfo appear only for an object with a nonzero
  // IsLinked. That box comes from the project object named by LinkedToObject, or is all zeros when
  // no such object exists. A missing or broken object file answers "Could not parse XML file", and
  // a file without the root anywhere answers nothing. A non-empty selection without a usable
  // short-info file answers Error.
  for (const auto& c : cases) EXPECT_EQ(Answer(c.object, c.project), c.answer) << c.name;
}

// Each call appends a LinkedObjectsList member, even when nothing links or the file is gone, as
// the repeated key in the answer shows.
TEST_F(GroupInfoTest, ListLinkedObjectsReadsTheShortInfoFile) {
  tvqtest::WriteFile(EDITOR_XML_PROJECT_FILE, Project);
  QJsonNode entry;
  ListLinkedObjects(entry, "A");
  ListLinkedObjects(entry, "D");
  fs::remove(EDITOR_XML_PROJECT_FILE);
  ListLinkedObjects(entry, "A");
  EXPECT_EQ(entry.Serialize(), R"({"LinkedObjectsList":[{"x":5,"y":6,"w":7,"h":8},{"x":9,"y":0,"w":0,"h":0}],)"
                               R"("LinkedObjectsList":[],"LinkedObjectsList":[]})");
}

}  // namespace

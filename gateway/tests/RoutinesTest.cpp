/*
 * Checks the shared helper routines: list lookup, extension check, byte-to-char16 widening,
 * loading the editor's object and project XML, and the beeper write. ObjectFileTest runs inside a
 * temporary data root. It clears jsonOutput before and after each test, and calls SetDoc(nullptr)
 * on teardown so that a loaded document does not carry over into the next test.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <string>

#include "EditorPaths.h"
#include "GatewayDataRoot.h"
#include "GatewayRoutines.h"
#include "JsonWriter.h"
#include "TempDir.h"
#include "XmlAccess.h"

namespace fs = std::filesystem;

namespace {

// The scan stops at the first empty entry, so "x" after it is not found, while "" matches that
// empty entry. An array with no empty entry is scanned to its last slot, where "z" is found and ""
// is not.
TEST(Routines, InArrayStopsAtTheFirstEmptyEntry) {
  const std::array<std::string, 10> list = {"Text", "FontName", "", "x"};
  const struct {
    std::string text;
    bool found;
  } cases[] = {{"Text", true}, {"FontName", true}, {"x", false}, {"", true}, {"Tex", false}};
  for (const auto& c : cases) EXPECT_EQ(in_array(c.text, list), c.found) << c.text;
  std::array<std::string, 10> full;
  full.fill("a");
  full[9] = "z";
  EXPECT_TRUE(in_array("z", full));
  EXPECT_FALSE(in_array("", full));
}

// CheckExt needs the name to end with the extension and to have a stem before it that does not
// itself end with the same extension: ".prj" and "a.prj.prj" fail. StringToWString widens each
// byte to one char16_t without decoding, so three bytes become three units.
TEST(Routines, CheckExtAndWiden) {
  const struct {
    std::string name, ext;
    bool ok;
  } cases[] = {{"a.prj", ".prj", true},     {".prj", ".prj", false}, {"a.prj.prj", ".prj", false},
               {"a.prjx", ".prj", false},   {"font.xml", "xml", true}, {"", "", false}};
  for (const auto& c : cases) EXPECT_EQ(CheckExt(c.name, c.ext), c.ok) << c.name;
  std::u16string wide;
  StringToWString(wide, "A\xC3\xA9");
  EXPECT_EQ(wide, (std::u16string{u'A', 0xC3, 0xA9}));
}

class ObjectFileTest : public ::testing::Test {
protected:
  void SetUp() override { jsonOutput.Clear(); }
  void TearDown() override {
    SetDoc(nullptr);
    jsonOutput.Clear();
  }
  tvqtest::GatewayDataRoot root_{"tvq_routines"};
  const tvqtest::TempDir& dir_ = root_.dir;
};

// Without create, a missing or unparsable file returns null and writes the "Could not parse XML
// file" status. A file with another root returns null silently. With create, an unparsable file
// returns null without a status. The first Object element is returned and a preceding Group is
// skipped.
TEST_F(ObjectFileTest, GetObjectXMLNode) {
  const struct {
    const char* name;
    const char* file;  // null: missing
    bool create;
    const char* objectName;  // null: no element
    const char* answer;
  } cases[] = {
      {"object", "<TVQ_PrinterProjectObject><Group/><Object ObjectName=\"T1\"/><Object ObjectName=\"T2\"/>"
                 "</TVQ_PrinterProjectObject>", false, "T1", "{}"},
      {"unreadable", "<TVQ_PrinterProjectObject><Obj", false, nullptr,
       "{\"Status\":\"Could not parse XML file\"}"},
      {"missing", nullptr, false, nullptr, "{\"Status\":\"Could not parse XML file\"}"},
      {"another root", "<Other><Object ObjectName=\"T1\"/></Other>", false, nullptr, "{}"},
      {"unreadable, create", "<TVQ_PrinterProjectObject><Obj", true, nullptr, "{}"},
      {"object, create", "<TVQ_PrinterProjectObject><Object ObjectName=\"T3\"/></TVQ_PrinterProjectObject>", true,
       "T3", "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The answer and the file are reset in each case so that statuses do not pile up across cases.
    jsonOutput.Clear();
    fs::remove(EDITOR_XML_OBJECT_FILE);
    if (c.file) tvqtest::WriteFile(EDITOR_XML_OBJECT_FILE, c.file);
    const xmlNodePtr object = GetObjectXMLNode(c.create);
    if (c.objectName) {
      ASSERT_NE(object, nullptr);
      EXPECT_EQ(xml2string(object, "ObjectName", ""), c.objectName);
    } else {
      EXPECT_EQ(object, nullptr);
    }
    EXPECT_EQ(jsonOutput.Serialize(), c.answer);
  }
  tvqtest::WriteFile(EDITOR_XML_PROJECT_FILE,
                     "<TVQ_PrinterProject><ProjectSettings w=\"200\"/></TVQ_PrinterProject>");
  EXPECT_EQ(xml2int(GetProjectXMLNode(), "w", 0), 200);
}

// The driver file lies under sys/devices/tvq-printer of the data root. Beeper writes the value
// plus a line feed only into a file that already exists, replacing its old text, and never creates
// one.
TEST_F(ObjectFileTest, BeeperWritesOnlyAnExistingFile) {
  const std::string beeper = PrinterDriverFile("beeper");
  EXPECT_EQ(beeper, dir_.path() + "/sys/devices/tvq-printer/beeper");
  Beeper("20");
  EXPECT_FALSE(fs::exists(beeper));
  fs::create_directories(fs::path(beeper).parent_path());
  tvqtest::WriteFile(beeper, "old text");
  Beeper("20");
  EXPECT_EQ(tvqtest::ReadFile(beeper), "20\n");
}

}  // namespace

/*
 * Checks the texts built from a parameter's unit string: a choice picked out of a bracketed list,
 * the two-group trigger form, and a value joined to its unit. Also checks the stored path of a
 * parameter file, and where the print head name and its default parameters are read from. The
 * PrintHeadTest fixture creates the printer driver folder and etc/static below a temporary data
 * root before each test. Every case table is filled when it is built, so each call runs before its
 * comparison.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "EditorPaths.h"
#include "GatewayDataRoot.h"
#include "PrintingParams.h"

namespace fs = std::filesystem;

namespace {

// The unit has two bracketed groups split by '|'. The trigger type picks the group and the signal
// item picks an entry of that group's '/' list. Type 0 with item 1 gives "negative edge", and type
// 1 with item 0 gives "high".
const std::string TriggerUnit = "[positive/negative edge]|[high/low level]";

// ChoiceForm drops the brackets, splits on '/' and keeps each item's blanks. An index past the
// end, a negative index, or a unit too short to hold brackets gives an empty text. PlainForm
// always puts one blank between value and unit, even when the unit is empty.
TEST(UnitForms, ChoicesAndTriggerSignal) {
  const struct {
    const char* name;
    std::string result, expected;
  } cases[] = {
      {"choice", ChoiceForm("[edge/level]", 1), "level"},
      {"items keep their blanks", ChoiceForm("[internal generator / external source]", 1), " external source"},
      {"item out of range", ChoiceForm("[edge/level]", 2), ""},
      {"negative item", ChoiceForm("[edge/level]", -1), ""},
      {"empty unit", ChoiceForm("", 0), ""},
      {"one-character unit", ChoiceForm("[", 0), ""},
      {"trigger edge, negative", TriggerSignalForm(TriggerUnit, 0, 1), "negative edge"},
      {"trigger level, high", TriggerSignalForm(TriggerUnit, 1, 0), "high"},
      {"trigger type out of range", TriggerSignalForm(TriggerUnit, 2, 0), ""},
      {"trigger unit of a level", TriggerSignalUnit(TriggerUnit, 1), "high/low level"},
      {"trigger unit out of range", TriggerSignalUnit(TriggerUnit, 5), ""},
      {"plain", PlainForm("5000", "[dpm] (dots per meter)"), "5000 [dpm] (dots per meter)"},
      {"plain without a unit", PlainForm("3", ""), "3 "},
  };
  for (const auto& c : cases) EXPECT_EQ(c.result, c.expected) << c.name;
}

// "projects/" is put in front and ".par" is appended in every case, with no normalising. A leading
// slash gives a double slash, an upper-case ".PAR" is not recognised, and subfolders are kept.
TEST(PrintingParams, StoredPath) {
  const struct {
    std::string name, stored;
  } cases[] = {{"line2", "projects/line2.par"},
               {"/line2.par", "projects//line2.par"},
               {"line2.PAR", "projects/line2.PAR.par"},
               {"", "projects/.par"},
               {"a/b.par", "projects/a/b.par"}};
  for (const auto& c : cases) EXPECT_EQ(StoredParamsPath(c.name), c.stored) << c.name;
}

class PrintHeadTest : public ::testing::Test {
protected:
  void SetUp() override {
    fs::create_directories(root_.dir.path() + "/sys/devices/tvq-printer");
    fs::create_directories(HOME_PATH + "/etc/static");
  }
  tvqtest::GatewayDataRoot root_{"tvq_printhead"};
};

// A "PrintHeadName:" line in the info file wins, and the text after the colon is kept verbatim,
// leading blank and CR included. Only when there is no info file is the editor project's
// PrintHeadName attribute used. An info file without the line returns false instead of falling
// back to the project.
TEST_F(PrintHeadTest, NameFromTheInfoFileOrTheEditorProject) {
  const std::string info = PrinterDriverFile("info");
  tvqtest::WriteFile(EDITOR_XML_PROJECT_FILE,
                     "<TVQ_PrinterProject><ProjectSettings PrintHeadName=\"Editor head\"/></TVQ_PrinterProject>");
  const struct {
    const char* name;
    const char* info;  // null: no info file
    bool found;
    std::string head;
  } cases[] = {
      {"no info file", nullptr, true, "Editor head"},
      {"blank kept", "A: 1\nPrintHeadName: X\nB: 2\n", true, " X"},
      {"first line wins, no line feed", "PrintHeadName:Y\rZ", true, "Y\rZ"},
      {"no head line", "A: 1\n", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The info file is removed before each case so that one case's file never leaks into the next.
    fs::remove(info);
    if (c.info) tvqtest::WriteFile(info, c.info);
    std::string head;
    EXPECT_EQ(PrinterPrintHeadName(head), c.found);
    EXPECT_EQ(head, c.head);
  }
  fs::remove(info);
  fs::remove(EDITOR_XML_PROJECT_FILE);
  std::string head;
  EXPECT_FALSE(PrinterPrintHeadName(head));
}

// The first PrintHeadDescription named "B" is used, so the later one with DotSize 4 is ignored.
// The 17 defaults run from EncoderConstant at index 0 to DotSize at index 16, and attributes not
// present stay empty. An entry without PrintingParams, an unknown name and a missing file all
// return false.
TEST_F(PrintHeadTest, DefaultsOfTheFirstMatchingEntry) {
  tvqtest::WriteFile(PRINTER_HEADS_FILE,
                     "<TVQ_PrintHeads>"
                     "<PrintHeadDescription PrintHeadName=\"A\"/>"
                     "<PrintHeadDescription PrintHeadName=\"B\"><PrintingParams DotSize=\"3\" EncoderConstant=\"9\" "
                     "DotSize_Max=\"5\"/></PrintHeadDescription>"
                     "<PrintHeadDescription PrintHeadName=\"B\"><PrintingParams DotSize=\"4\"/></PrintHeadDescription>"
                     "</TVQ_PrintHeads>");
  std::array<std::string, 17> defaults;
  ASSERT_TRUE(PrintHeadDefaults("B", defaults));
  EXPECT_EQ(defaults[0], "9");    // EncoderConstant first
  EXPECT_EQ(defaults[16], "3");   // DotSize last
  EXPECT_EQ(defaults[1], "");     // missing: empty
  EXPECT_FALSE(PrintHeadDefaults("A", defaults));  // an entry without PrintingParams
  EXPECT_FALSE(PrintHeadDefaults("C", defaults));
  fs::remove(PRINTER_HEADS_FILE);
  EXPECT_FALSE(PrintHeadDefaults("B", defaults));
}

}  // namespace

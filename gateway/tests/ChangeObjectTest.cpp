/*
 * Tests the helpers that turn a change-object request into stored values: the serial port field's
 * ready and separator values, the separator target names, size and coordinate texts, the name
 * check against the project, the barcode configuration lookup, the text file path, and which
 * values an object type reads. Each test runs a table of cases through one function and compares
 * the result; a field node made for a case is freed at the end of that case.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CgiReaders.h"
#include "ChangeObject.h"
#include "EditorPaths.h"
#include "TempDir.h"
#include "XmlAccess.h"

namespace fs = std::filesystem;

namespace {

// Builds the values a serial port field's change sends, with the field type fixed to "ComPort".
QChangeRequest ComPortRequest(int type, int asciiCode, const std::string& ready, const std::string& separator,
                              int separatorCode) {
  QChangeRequest r;
  r.SetText("SelectedObjectVFType", "ComPort");
  r.SetInt("CommunicationType", type);
  r.SetInt("ASCIICode", asciiCode);
  r.SetText("ReadyToPrintAfter", ready);
  r.SetText("Separator", separator);
  r.SetInt("SeparatorASCIICode", separatorCode);
  return r;
}

TEST(ChangeObject, ReadyToPrintAfterByCommunicationType) {
  // Type 0 keeps the value within 4..1000 and takes 4 for an empty or non-numeric text, and type 1
  // keeps it within 1..100 when asciiCode is 1. Type 2 with asciiCode 0 stores the code of the
  // first character (";" gives 59, "13" gives 49, empty gives 0, a first byte 0xC3 gives -61, so
  // the byte counts as signed); with asciiCode 1 it stores the number, or -1. Type 3 is not
  // bounded.
  const struct {
    int type, asciiCode;
    std::string ready;
    int stored;
  } cases[] = {
      {0, 1, "2", 4},      {0, 1, "5000", 1000}, {0, 1, "", 4},      {0, 1, "17", 17},
      {1, 1, "0", 1},      {1, 1, "250", 100},   {1, 1, "-3", 1},    {1, 0, "50", 50},
      {2, 0, ";", 59},     {2, 0, "13", 49},     {2, 1, "13", 13},   {2, 0, "", 0},
      {2, 0, "\xC3\xA9", -61}, {2, 1, "abc", -1}, {3, 0, "5000", 5000}, {0, 0, "x", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.asciiCode) + " '" + c.ready + "'");
    EXPECT_EQ(ReadyToPrintAfterValue(ComPortRequest(c.type, c.asciiCode, c.ready, "", 0)), c.stored);
  }
}

TEST(ChangeObject, SeparatorTypedAsCharacterOrCode) {
  const struct {
    std::string separator;
    int code;
    std::string stored;
  } cases[] = {{",", 0, "44"}, {"44", 1, "44"}, {"\t", 0, "9"}, {"", 0, "0"}, {"9", 0, "57"}};
  // Code 0 takes the separator as one character and stores its code ("," gives 44, a tab 9, "9"
  // gives 57, empty 0); code 1 stores the text as the number itself.
  for (const auto& c : cases) {
    const QChangeRequest r = ComPortRequest(2, 1, "13", c.separator, c.code);
    xmlNodePtr field = xmlNewNode(nullptr, BAD_CAST "VariableFManager");
    // Only the third member of the target is set, a bare VariableFManager node; Separator is read
    // back from it, "?" when nothing was written.
    WriteChangeValues(FieldChangeTable("ComPort")->Writes, r, {nullptr, nullptr, field});
    EXPECT_EQ(xml2string(field, "Separator", "?"), c.stored) << c.separator;
    xmlFreeNode(field);
  }
}

TEST(ChangeObject, SeparatorTargetObjects) {
  const auto twelve = [] {
    std::vector<std::string> n;
    for (int i = 1; i <= 12; ++i) n.push_back("O" + std::to_string(i));
    return n;
  };
  // Three variants of O1..O12 that break the rules at the last places.
  std::vector<std::string> repeatLast = twelve(), emptyLast = twelve(), emptyEleventh = twelve();
  repeatLast[11] = repeatLast[10];
  emptyLast[11] = "";
  emptyEleventh[10] = "";
  // A separatorDataCount of N asks for N-1 names, at most 12, and 0 or 1 asks for none. A single
  // name is not tested, so even an empty one passes. With more names the first may be empty, every
  // later one must be filled, and no two may be equal; names past N-1 are not read.
  const struct {
    const char* name;
    int count;
    std::vector<std::string> names;
    bool ok;
    size_t written;
  } cases[] = {
      {"3: A,B", 3, {"A", "B"}, true, 2},
      {"3: A,A", 3, {"A", "A"}, false, 0},
      {"2: one name, no test", 2, {""}, true, 1},
      {"1: none", 1, {"A", "A"}, true, 0},
      {"0: none", 0, {"A"}, true, 0},
      {"13: twelve distinct", 13, twelve(), true, 12},
      {"99: at most twelve", 99, twelve(), true, 12},
      {"13: twelfth repeats the eleventh", 13, repeatLast, false, 0},
      {"13: twelfth empty", 13, emptyLast, false, 0},
      {"13: eleventh empty", 13, emptyEleventh, false, 0},
      {"4: empty first, then A,A", 4, {"", "A", "A"}, false, 0},
      {"4: empty first, then A,B", 4, {"", "A", "B"}, true, 3},
      {"4: later equals the first", 4, {"A", "B", "A"}, false, 0},
      {"3: a later empty", 3, {"A", ""}, false, 0},
      {"3: names beyond the count are not looked at", 3, {"A", "B", "A", ""}, true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QChangeRequest r;
    r.SetInt("separatorDataCount", c.count);
    for (size_t i = 0; i < c.names.size(); ++i) r.SetText("separatorObject" + std::to_string(i + 1), c.names[i]);
    std::vector<std::string> names;
    EXPECT_EQ(SeparatorObjectNames(r, names), c.ok);
    if (c.ok) {
      ASSERT_EQ(names.size(), c.written);
      for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(names[i], c.names[i]);
    }
  }
}

TEST(ChangeObject, DimensionsAndCoordsLine) {
  // "AxB" with an optional sign on each part: a missing part, a letter, a second x, an empty text
  // or a number beyond int fails.
  const struct {
    std::string text;
    bool ok;
    int a, b;
  } dims[] = {{"50x20", true, 50, 20}, {"5x0", true, 5, 0}, {"-3x+4", true, -3, 4}, {"50", false, 0, 0},
              {"x20", false, 0, 0},    {"50x", false, 0, 0}, {"5ax2", false, 0, 0},  {"1x2x3", false, 0, 0},
              {"99999999999x1", false, 0, 0}, {"", false, 0, 0}};
  for (const auto& c : dims) {
    int a = 0, b = 0;
    EXPECT_EQ(SplitDimensions(c.text, a, b), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(std::make_pair(a, b), std::make_pair(c.a, c.b)) << c.text;
    }
  }
  // A line must carry SendCmdOnly, ObjectID and Mode=Coords, then x, y, w and h in that order;
  // values after h are ignored, while a swapped order, a missing h or a bad or overlong number
  // fails.
  const struct {
    std::string line;
    bool ok;
  } lines[] = {
      {"CMD=1300 SendCmdOnly=0 ObjectID=0 Mode=Coords x=20 y=10 w=120 h=50", true},
      {"CMD=1300 SendCmdOnly=0 ObjectID=0 Mode=Coords x=20 y=10 w=120 h=50 extra=1", true},
      {"CMD=1300 SendCmdOnly=0 ObjectID=0 Mode=Coords x=20 y=10 h=50 w=120", false},
      {"CMD=1300 SendCmdOnly=0 ObjectID=0 Mode=Coords x=20 y=10 w=120", false},
      {"CMD=1300 SendCmdOnly=0 ObjectID=0 Mode= x=20 y=10 w=120 h=50", false},
      {"CMD=1300 SendCmdOnly=0 ObjectID=0 Mode=Coords x=2a y=10 w=120 h=50", false},
      {"CMD=1300 ObjectID=0 Mode=Coords x=20 y=10 w=120 h=50", false},
      {"CMD=1300 SendCmdOnly=0 ObjectID=0 Mode=Coords x=20 y=10 w=120 h=99999999999", false},
  };
  for (const auto& c : lines) {
    int x = 0, y = 0, w = 0, h = 0;
    EXPECT_EQ(ParseCoordsLine(c.line, x, y, w, h), c.ok) << c.line;
    if (c.ok) {
      EXPECT_EQ((std::vector<int>{x, y, w, h}), (std::vector<int>{20, 10, 120, 50}));
    }
  }
}

TEST(ChangeObject, NameCheckLooksBehindTheEditedObject) {
  const XmlDocOwner project(XML_ReadMemory(
      "<TVQ_PrinterProject><ProjectSettings w=\"100\"/><PrintingParams/>"
      "<Object ObjectName=\"A\" ObjectIDinfo=\"0\"/><Object ObjectName=\"B\" ObjectIDinfo=\"1\"/>"
      "<Object ObjectName=\"Twin\" ObjectIDinfo=\"2\"/><Object ObjectName=\"Twin\" ObjectIDinfo=\"3\"/>"
      "<Object ObjectName=\"Solo\" ObjectIDinfo=\"4\"/></TVQ_PrinterProject>"));
  const XmlDocOwner wrapped(XML_ReadMemory(
      "<Wrap><TVQ_PrinterProject><Object ObjectName=\"A\" ObjectIDinfo=\"0\"/></TVQ_PrinterProject></Wrap>"));
  const XmlDocOwner other(XML_ReadMemory("<Other><Object ObjectName=\"A\" ObjectIDinfo=\"0\"/></Other>"));
  // Objects after the edited one count too (Solo, id 4, is taken for id 1), and a name two objects
  // share is taken for either. With id -1 the used name A is taken. The project element is found
  // below a wrapping top element; another root or no document gives NoProject.
  const struct {
    const char* name;
    xmlDocPtr doc;
    std::string newName;
    int id;
    ENameCheck result;
  } cases[] = {
      {"own name", project.get(), "B", 1, ENameCheck::Free},
      {"a new name", project.get(), "C", 1, ENameCheck::Free},
      {"another object's name", project.get(), "A", 1, ENameCheck::Taken},
      {"a name behind the edited object", project.get(), "Solo", 1, ENameCheck::Taken},
      {"the first of two sharing a name", project.get(), "Twin", 2, ENameCheck::Taken},
      {"the second of two sharing a name", project.get(), "Twin", 3, ENameCheck::Taken},
      {"no identifier", project.get(), "A", -1, ENameCheck::Taken},
      {"root below the top element", wrapped.get(), "A", 0, ENameCheck::Free},
      {"another root", other.get(), "A", 1, ENameCheck::NoProject},
      {"no file", nullptr, "A", 1, ENameCheck::NoProject},
  };
  for (const auto& c : cases) EXPECT_EQ(CheckObjectName(c.doc, c.newName, c.id), c.result) << c.name;
}

TEST(ChangeObject, BarcodeConfigurationRow) {
  const XmlDocOwner config(XML_ReadMemory(
      "<TVQ_Barcodes><Barcode Name=\"Int\" BarcodeID=\"In:13(13)\"/>"
      "<Barcode Name=\"EAN-2\" BarcodeID=\"Ex:13(2)\" Cmd=\"zint -d%T\"/>"
      "<Barcode Name=\"Second\" BarcodeID=\"Ex:13(2)\" Cmd=\"other\"/></TVQ_Barcodes>"));
  // The first Barcode whose BarcodeID matches gives the name and command ("Ex:13(2)" finds EAN-2,
  // not Second). A row without Cmd gives an empty command, and no match or no document clears both
  // outputs, which start as "stale" to show this.
  const struct {
    xmlDocPtr doc;
    std::string id, name, cmd;
  } cases[] = {{config.get(), "Ex:13(2)", "EAN-2", "zint -d%T"},
               {config.get(), "In:13(13)", "Int", ""},
               {config.get(), "Nope", "", ""},
               {nullptr, "Ex:13(2)", "", ""}};
  for (const auto& c : cases) {
    std::string name = "stale", cmd = "stale";
    BarcodeConfigRow(c.doc, c.id, name, cmd);
    EXPECT_EQ(std::make_pair(name, cmd), std::make_pair(c.name, c.cmd)) << c.id;
  }
}

TEST(ChangeObject, TextFilePathStaysInTheUserTextFolder) {
  tvqtest::TempDir dir("tvq_change");
  // ALLUSERSPROFILE points at the temporary directory while SetEditorPaths runs, and HOME_PATH is
  // created only after that.
  tvqtest::ScopedEnv profile("ALLUSERSPROFILE", dir.path().c_str());
  SetEditorPaths();
  fs::create_directories(HOME_PATH);
  // A relative path is stored with "UserPlacesDisk/CustomData/" in front, whether the folder
  // exists or not, and an empty path is stored empty. A path with ".." or an absolute path gives
  // BadFilePath and writes neither FilePath nor LineCount.
  const struct {
    const char* path;
    bool folder;  // the user's text folder exists
    EFieldWrite result;
    const char* stored;  // null: nothing written
  } cases[] = {
      {"lines.txt", true, EFieldWrite::Written, "UserPlacesDisk/CustomData/lines.txt"},
      {"sub/lines.txt", true, EFieldWrite::Written, "UserPlacesDisk/CustomData/sub/lines.txt"},
      {"", true, EFieldWrite::Written, ""},
      {"../x", true, EFieldWrite::BadFilePath, nullptr},
      {"../../etc/var/Users.xml", true, EFieldWrite::BadFilePath, nullptr},
      {"/etc/passwd", true, EFieldWrite::BadFilePath, nullptr},
      {"lines.txt", false, EFieldWrite::Written, "UserPlacesDisk/CustomData/lines.txt"},
      {"../x", false, EFieldWrite::BadFilePath, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    fs::remove_all(HOME_PATH + "/UserPlacesDisk");
    if (c.folder) fs::create_directories(HOME_PATH + "/UserPlacesDisk/CustomData");
    QChangeRequest r;
    r.SetText("SelectedObjectVFType", "TxtFile");
    r.SetText("FilePath", c.path);
    r.SetInt("LineCount", 2);
    xmlNodePtr field = xmlNewNode(nullptr, BAD_CAST "VariableFManager");
    EXPECT_EQ(WriteFieldValues(r, {nullptr, nullptr, field}), c.result);
    EXPECT_EQ(xml2string(field, "FilePath", "(none)"), c.stored ? c.stored : "(none)");
    EXPECT_EQ(xml2int(field, "LineCount", -7), c.stored ? 2 : -7);
    xmlFreeNode(field);
  }
}

TEST(ChangeObject, ValuesOfAnotherTypeAreNotRead) {
  // A shape reads no font values, so its LineWidth is the value after ObjectPosition.
  instream.Assign("SelectedObjectType=ShapeObject SelectedObjectVFType=Normal ObjectName=S ObjectSize=5x6 "
                  "ObjectPosition=1x2 Transparent=1 LineWidth=3 ShapeType=2 LineType=4 Invert=1 Rest=9");
  QChangeRequest r;
  ReadChangeValues(ObjectChangeTable().Reads, r);
  EXPECT_EQ(r.Int("Transparent"), 1);
  EXPECT_EQ(r.Int("LineWidth"), 3);
  EXPECT_EQ(r.Int("LineType"), 4);
  EXPECT_EQ(r.Int("Filled"), 0);
  EXPECT_EQ(r.Int("Invert"), 1);
  // The next value read is Rest=9, so the reads stopped right after Invert.
  EXPECT_EQ(ReadCGIIntValue(), 9);
  // Values a shape does not carry are written by their kind: "" for a text, 0 for a number.
  EXPECT_EQ(r.Value("FontName"), "");
  EXPECT_EQ(r.Value("FontSize"), "0");
  EXPECT_EQ(FieldChangeTable("Normal"), nullptr);
  EXPECT_EQ(FieldChangeTable("Counter")->Reads.size(), 35u);
  EXPECT_EQ(FieldChangeTable("ComPort")->Reads.size(), 33u);
}

}  // namespace

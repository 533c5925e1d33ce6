// The text routines of the printer, message and report commands.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "PrinterCommands.h"
#include "TempDir.h"

// StatusCodeOf is expected to return the five characters from offset 15, cut short at the end of
// the text and empty when the text has 15 characters or fewer. For example, in "Driver status:
// D0102" the prefix "Driver status: " is 15 characters long, so the code is "D0102". In "Current
// project:x", offsets 15 and 16 hold ":x".
TEST(PrinterText, StatusCodeAndMarkedTextStayInsideTheText) {
  struct Case { std::string control, code, project; };
  const Case cases[] = {
      {"Driver status: D0102 running\nCurrent project: /a.prj\nmore", "D0102", " /a.prj"},
      {"Driver status: D0100", "D0100", ""},
      {"Driver status: D01", "D01", ""},            // under 20 characters
      {"Driver status:", "", ""},                    // under 16
      {"", "", ""},
      {"Current project:x", ":x", "x"},               // no line feed after it
      {"123456789012345D0101Current project:\n", "D0101", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StatusCodeOf(c.control), c.code) << c.control;
    // TextAfterMark returns what follows the mark, up to the next line feed or the end of the
    // text. It is empty when the mark is missing or a line feed follows it at once.
    EXPECT_EQ(TextAfterMark(c.control, "Current project:"), c.project) << c.control;
  }
}

// SkipChars drops the first n characters and gives an empty text when the input is not longer than
// n. FirstLine keeps everything before the first line feed, or the whole text if there is none.
TEST(PrinterText, SkippedCharactersNeverPassTheEnd) {
  EXPECT_EQ(SkipChars("Status:(S90010) OK", 7), "(S90010) OK");
  EXPECT_EQ(SkipChars("Status:", 7), "");
  EXPECT_EQ(SkipChars("abc", 7), "");
  EXPECT_EQ(FirstLine("87\nrest"), "87");
  EXPECT_EQ(FirstLine("87"), "87");
}

// The parameter name may stand after leading blanks. After the '=', blanks and tabs are skipped,
// and the rest of the line is kept as it is, so "17 x" keeps its inner blank. A bare
// "MConveyorParam=" still counts as found. Other names return false and leave the value empty.
TEST(PrinterText, ConveyorParameterAfterItsName) {
  struct Case { std::string line; bool found; std::string value; };
  const Case cases[] = {
      {"MConveyorParam= 2500", true, "2500"},
      {"MConveyorParam=2500", true, "2500"},
      {"MConveyorParam=\t  17 x", true, "17 x"},
      {"MConveyorParam=", true, ""},
      {"  MConveyorParam=3", true, "3"},
      {"MEncoderConst=2500", false, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    std::string value;
    EXPECT_EQ(ConveyorParamOf(c.line, value), c.found) << c.line;
    EXPECT_EQ(value, c.value) << c.line;
  }
}

// Only leading decimal digits count. A letter, a blank or a sign in front gives 0. Leading zeros
// are dropped ("007" gives 7). A digit run too long for an int ("99999999999") also gives 0.
TEST(PrinterText, ObjectIdInfoIsTheLeadingDigitsOfTheId) {
  const struct {
    const char* id;
    int info;
  } cases[] = {{"E1100", 0}, {"12", 12}, {"", 0}, {"7x", 7}, {"007", 7}, {"99999999999", 0}, {" 5", 0}, {"-3", 0}};
  for (const auto& c : cases) EXPECT_EQ(ObjectIdInfo(c.id), c.info) << c.id;
}

// Bit 0 is set only when user is exactly 1, and bit 1 only when service is exactly 1. Any other
// value, such as 2 or -1, means not asked. For example, (2, 1) gives 2.
TEST(PrinterText, StatisticsMaskSendsOnlyWhatWasAsked) {
  struct Case { int user, service, mask; };
  const Case cases[] = {{1, 0, 1}, {0, 1, 2}, {1, 1, 3}, {0, 0, 0}, {-1, -1, 0}, {2, 1, 2}, {1, -1, 1}};
  for (const Case& c : cases) EXPECT_EQ(StatisticsClearMask(c.user, c.service), c.mask) << c.user << c.service;
}

// The block is an 80-character title line, the message text, and a closing line of 80 dashes, each
// ended by a line feed.
TEST(PrinterText, ConfirmedBlockAndReportName) {
  const std::string block = ConfirmedMessagesBlock("<m/>\n");
  const std::string header = block.substr(0, block.find('\n'));
  EXPECT_EQ(header.size(), 80u);
  EXPECT_EQ(header, "------------------------------- USER CONFIRMED MESSAGES ------------------------");
  EXPECT_EQ(block, header + "\n<m/>\n" + std::string(80, '-') + "\n");
  // One log line per message line: controls shown, a long line cut, the last one ended.
  const std::string footer = std::string(80, '-') + "\n";
  // Control characters such as ESC and CR become '?', empty lines are kept, and a last line
  // without a line feed gets one.
  EXPECT_EQ(ConfirmedMessagesBlock("<m a=\"\x1b[2J\r\"/>\n\n<n/>"), header + "\n<m a=\"?[2J?\"/>\n\n<n/>\n" + footer);
  // A 5000-character line is cut to its first 1024 characters.
  EXPECT_EQ(ConfirmedMessagesBlock(std::string(5000, 'x') + "\n"), header + "\n" + std::string(1024, 'x') + "\n" + footer);
  EXPECT_EQ(ReportNameOf("report.zip\n"), "report.zip");
  EXPECT_EQ(ReportNameOf("report.zip"), "report.zip");
  // Only one trailing line feed is removed, so "a\n\n" keeps one.
  EXPECT_EQ(ReportNameOf("a\n\n"), "a\n");
  EXPECT_EQ(ReportNameOf(""), "");
}

// ReadTextFile reads at most the given count of characters (2000 written, 1023 read) and stops at
// the first NUL byte. It returns false for a folder and for a missing path.
TEST(PrinterText, ReadTextFileIsBoundedAndRefusesFolders) {
  tvqtest::TempDir dir;
  const std::string path = dir.path() + "/control";
  std::ofstream(path) << std::string(2000, 'a');
  std::string text;
  ASSERT_TRUE(ReadTextFile(path, text, 1023));
  EXPECT_EQ(text, std::string(1023, 'a'));
  // Opening the stream again truncates the file, so only these five bytes remain.
  std::ofstream(path, std::ios::binary) << std::string("ab\0cd", 5);
  ASSERT_TRUE(ReadTextFile(path, text, 1023));
  EXPECT_EQ(text, "ab");
  EXPECT_FALSE(ReadTextFile(dir.path(), text, 1023));
  EXPECT_FALSE(ReadTextFile(dir.path() + "/missing", text, 1023));
}

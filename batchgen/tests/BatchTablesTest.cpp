/*
 * Checks the batch generator's helpers against tables of inputs and expected results: font choice
 * from a height, the run deadline read from an environment variable, zero padding, substring
 * replacement, row and field splitting, name and object-text checks, and the writing of result
 * lines. Each table is walked in a loop that streams the input into the failure message, so a
 * failing case names itself. In the deadline test, each case sets the variable through a ScopedEnv
 * built inside the loop.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Batch.h"
#include "TempDir.h"

namespace {

TEST(BatchTables, GetFontName) {
  const struct {
    std::string height;
    const char* font;
  } cases[] = {
      {"5", "fonts/Default/Font_5x5.xml"},     {"7", "fonts/Default/Font_7x5.xml"},
      {"12", "fonts/Default/Font_12x7.xml"},   {"16", "fonts/Default/Font_16x10.xml"},
      {"16\r", "fonts/Default/Font_16x10.xml"}, {" +25x", "fonts/Default/Font_25x19.xml"},
      {"32", "fonts/Default/Font_32x24.xml"},  {"0", "fonts/Default/Font_32x24.xml"},
      {"33", "fonts/Default/Font_32x24.xml"},  {"abc", "fonts/Default/Font_32x24.xml"},
      {"", "fonts/Default/Font_32x24.xml"},    {"-7", "fonts/Default/Font_32x24.xml"},
      {"99999999999", "fonts/Default/Font_32x24.xml"},
  };
  // Heights go through LeadingInt first, so "16\r" and " +25x" pick the font of their digits.
  // Zero, negative, unparsable, overflowing and over-32 heights all get the 32x24 font.
  for (const auto& c : cases) EXPECT_EQ(GetFontName(LeadingInt(c.height)), c.font) << c.height;
}

// The bound of a run under the web server: 570 s unless the variable lowers it.
TEST(BatchTables, BatchDeadline) {
  const struct {
    const char* value;  // null: unset
    int seconds;
  } cases[] = {
      {nullptr, 570}, {"3", 3}, {"1", 1}, {"570", 570}, {"571", 570}, {"0", 570},
      {"-5", 570},    {"", 570}, {"3x", 570}, {"abc", 570}, {"99999999999999999999", 570},
  };
  // One start time serves all cases, so each check compares a duration, not a clock reading.
  const auto start = std::chrono::steady_clock::now();
  for (const auto& c : cases) {
    tvqtest::ScopedEnv env(BatchSecondsVariable, c.value);
    // Only whole values from 1 to 570 are taken. "571", "0", "-5", "3x", the empty string and an
    // overflowing number all keep 570.
    EXPECT_EQ(BatchDeadline(start) - start, std::chrono::seconds(c.seconds)) << (c.value ? c.value : "(unset)");
  }
}

TEST(BatchTables, StrPad) {
  const struct {
    std::string in;
    unsigned n;
    std::string out;
  } cases[] = {{"7", 2, "07"}, {"123", 2, "123"}, {"", 3, "000"}, {"ab", 2, "ab"}, {"x", 0, "x"}, {"1", 4, "0001"}};
  for (const auto& c : cases) {
    std::string s = c.in;
    // Pads on the left up to n characters and never shortens, so "123" stays as it is at width 2.
    str_pad(s, c.n, '0');
    EXPECT_EQ(s, c.out) << c.in << " " << c.n;
  }
}

TEST(BatchTables, ReplaceAll) {
  const struct {
    std::string s, search, replacement, out;
  } cases[] = {
      {"a;b;c", ";", ",", "a,b,c"},
      {"aaa", "a", "aa", "aaaaaa"},  // a replacement holding the search text ends
      {"abab", "ab", "b", "bb"},
      {"xyz", "q", "r", "xyz"},
      {"abc", "", "z", "abc"},
      {"", "a", "b", ""},
      {"%20%20", "%20", " ", "  "},
  };
  // An empty search leaves the text unchanged, and replaced text is not searched again.
  for (const auto& c : cases) EXPECT_EQ(ReplaceAll(c.s, c.search, c.replacement), c.out) << c.s;
}

TEST(BatchTables, RowsAndFields) {
  const struct {
    std::string text;
    std::vector<std::string> rows;
  } files[] = {
      {"a;Hello;16\nb;World;7\n", {"a;Hello;16", "b;World;7"}},
      {"a;Hello;16\nb;World;7", {"a;Hello;16", "b;World;7"}},
      {"\xEF\xBB\xBF" "a;x;1\r\nb;y;2\r\n", {"a;x;1\r", "b;y;2\r"}},
      {"", {}},
      {"\n\n", {"", ""}},
  };
  // A leading UTF-8 byte-order mark is dropped and rows split only on line feeds, so CRLF rows
  // keep their "\r". A missing final line feed still yields the last row, and empty text yields no
  // rows.
  for (const auto& f : files) EXPECT_EQ(CsvRows(f.text), f.rows) << f.text;
  const struct {
    std::string row;
    std::vector<std::string> fields;
  } rows[] = {
      {";Hello;16", {"", "Hello", "16"}},
      {"a;;16", {"a", "", "16"}},
      {"a;b;c;d", {"a", "b", "c", "d"}},
      {"a;b", {"a", "b"}},
      {"", {""}},
      {"a;b;", {"a", "b", ""}},
  };
  // Empty fields survive at the start, middle and end, and an empty row is one empty field.
  for (const auto& r : rows) EXPECT_EQ(SplitRow(r.row), r.fields) << r.row;
}

TEST(BatchTables, NamesAndTexts) {
  const struct {
    std::string name;
    bool plain;
  } names[] = {
      {"Batch", true}, {"Grüße", true}, {"a b", true}, {".hidden", true}, {"", false},
      {".", false},    {"..", false},   {"../x", false}, {"a/b", false}, {"a\\b", false},
      {"a\tb", false}, {"a\rb", false}, {"\xE9t\xE9", false}, {std::string("a\0b", 3), false},
      {"a\xEF\xBF\xBF", false}, {"\xED\xA0\x80", false},
  };
  for (const auto& n : names) {
    EXPECT_EQ(IsPlainName(n.name, false), n.plain) << n.name;
    // Passing true accepts the empty name as well; every other answer stays the same.
    EXPECT_EQ(IsPlainName(n.name, true), n.plain || n.name.empty()) << n.name;
  }
  const struct {
    std::string text;
    bool ok;
  } texts[] = {{"Hello", true}, {"a\tb", true}, {"€ 5", true}, {"a\rb", false}, {"\xE9t\xE9", false},
               {"x\x7f", false}, {"", true}, {"\xF0\x9F\x98\x80", true}, {"\xC0\x80", false},
               {"\xEF\xBF\xBE", false}, {"\xEF\xBF\xBF", false}};
  // Invalid or overlong UTF-8, carriage return and DEL fail; tab, multibyte characters and empty
  // text pass.
  for (const auto& t : texts) EXPECT_EQ(IsObjectText(t.text), t.ok) << t.text;
}

// A line the results file does not take (a full disk) is a failure, also when
// the stream buffers it.
TEST(BatchResults, WriteFailuresAreReported) {
  // On Linux, /dev/full opens but fails writes for lack of space, so the failure must surface even
  // though the stream buffers the line.
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  EXPECT_FALSE(WriteResultLine("1/2 - D/a.prj - Hello", full));
  std::fclose(full);
  std::FILE* results = std::tmpfile();
  ASSERT_NE(results, nullptr);
  EXPECT_TRUE(WriteResultLine("Completed!", results));
  std::rewind(results);
  char line[32] = {};
  ASSERT_NE(std::fgets(line, sizeof line, results), nullptr);
  // The line is written with a trailing line feed.
  EXPECT_STREQ(line, "Completed!\n");
  std::fclose(results);
}

}  // namespace

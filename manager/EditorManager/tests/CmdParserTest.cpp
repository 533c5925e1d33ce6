/*
 * Table-driven tests of QCmdParser that pin down how it looks up lines by key, reads one or
 * several numbers, appends lines, indexes lines and their parts, splits a comma-separated text
 * into lines and joins them back. The Lines helper fills a parser with SetCommand in order, and
 * each table row runs through one TEST_P named "case" plus the row index. Many rows depend on line
 * order, because a key matches the first line that contains it anywhere, not only a line whose key
 * is exactly that key.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "CmdParser.h"

namespace {

// Lines go in exactly in the given order, so a row's expected index is the position of the first
// line holding the key.
QCmdParser Lines(const std::vector<std::string>& lines) {
  QCmdParser p;
  for (const auto& l : lines) p.SetCommand(l.c_str());
  return p;
}

// One lookup row: the key's expected CommandIndex (None on a miss), GetCmdValue text and GetInt
// number for the given lines.
struct LookupCase {
  const char* name;
  std::vector<std::string> lines;
  const char* key;
  unsigned index;     // CommandIndex
  std::string value;  // GetCmdValue
  int number;         // GetInt
};

// None is the unsigned value -1, which CommandIndex is expected to return when no line contains
// the key.
const unsigned None = static_cast<unsigned>(-1);

// A request with a command number, a quoted path and a closing line that has no "=".
const std::vector<std::string> Request = {"CMD=1010", "ProjectPath='projects/Line1.prj'", "__END__"};

// A value loses its leading blanks but keeps trailing ones, and loses one enclosing pair of quotes
// only when the quotes open and close it. Matching is by containment, so "POS2=3 4" answers "POS",
// and "KEY" matches inside the value "xKEYy". A line without "=" is its own value: with key "123",
// "12345" gives 12345.
const LookupCase LookupCases[] = {
    {"command number", Request, "CMD", 0, "1010", 1010},
    {"quoted path loses its quotes", Request, "ProjectPath", 1, "projects/Line1.prj", 0},
    {"line without = is its own value", Request, "__END__", 2, "__END__", 0},
    {"missing key", Request, "Nothing", None, "", 0},
    {"empty list", {}, "CMD", None, "", 0},
    {"leading blanks go, trailing blank stays", {"K=  a "}, "K", 0, "a ", 0},
    {"blanks only stay", {"K=   "}, "K", 0, "   ", 0},
    {"empty value", {"K="}, "K", 0, "", 0},
    {"quoted value followed by a blank keeps quotes", {"K='abc' "}, "K", 0, "'abc' ", 0},
    {"two quotes give empty text", {"K=''"}, "K", 0, "", 0},
    {"single quote alone unchanged", {"K='"}, "K", 0, "'", 0},
    {"blanks then quotes", {"K=  'q'"}, "K", 0, "q", 0},
    {"one pair of quotes only", {"K=''a''"}, "K", 0, "'a'", 0},
    {"inner quote stays", {"K='a'b'"}, "K", 0, "a'b", 0},
    {"value after the first =", {"K=a=b"}, "K", 0, "a=b", 0},
    {"POS2 before POS answers POS", {"POS2=3 4", "POS=1 2"}, "POS", 0, "3 4", 3},
    {"longer key first wins", {"ObjectID_New=9", "ObjectID=4"}, "ObjectID", 0, "9", 9},
    {"key inside a value matches", {"A=xKEYy", "KEY=1"}, "KEY", 0, "xKEYy", 0},
    {"case-sensitive", {"cmd=5", "CMD=6"}, "CMD", 1, "6", 6},
    {"first of duplicate keys", {"ObjectID=-5", "ObjectID=7"}, "ObjectID", 0, "-5", -5},
    {"digits without = read from line start", {"12345"}, "123", 0, "12345", 12345},
    {"atoi prefix and white space", {"K= -42xyz"}, "K", 0, "-42xyz", -42},
    {"non-numeric value", {"K=abc"}, "K", 0, "abc", 0},
    {"= last gives 0", {"K7="}, "K7", 0, "", 0},
    {"plus sign accepted", {"K=+8"}, "K", 0, "+8", 8},
};

class CmdParserLookup : public testing::TestWithParam<LookupCase> {};

// A miss must return a reference to the shared EmptyString, checked by address. A hit returns the
// whole matched line.
TEST_P(CmdParserLookup, FirstLineContainingKey) {
  const LookupCase& c = GetParam();
  SCOPED_TRACE(c.name);
  const QCmdParser p = Lines(c.lines);
  EXPECT_EQ(p.CommandIndex(c.key), c.index);
  EXPECT_EQ(p.GetCmdValue(c.key), c.value);
  EXPECT_EQ(p.GetInt(c.key), c.number);
  if (c.index == None)
    EXPECT_EQ(&p.FindCommand(c.key), &EmptyString);
  else
    EXPECT_EQ(p.FindCommand(c.key), c.lines[c.index]);
}

// Rows are named by index, and SCOPED_TRACE adds the row's readable name to a failure.
INSTANTIATE_TEST_SUITE_P(Table, CmdParserLookup, testing::ValuesIn(LookupCases),
                         [](const testing::TestParamInfo<LookupCase>& i) { return "case" + std::to_string(i.index); });

// Both variables start at -99, so a variable that GetMultipleInt leaves unwritten can be seen.
struct MultiCase {
  const char* name;
  std::vector<std::string> lines;
  const char* key;
  int varCount;
  int result;
  int a, b;  // variables after the call (both start at -99)
};

// Reading starts after the first "="; text between numbers is skipped, but a new number starts
// only after a blank or comma. So "1-2" yields one number. A lone sign reads as 0. The result
// counts the variables written, at most varCount.
const MultiCase MultiCases[] = {
    {"one number leaves the second", {"POS=7"}, "POS", 2, 1, 7, -99},
    {"three numbers, two read", {"POS=1 2 3"}, "POS", 2, 2, 1, 2},
    {"text between numbers skipped", {"POS=10, x 20"}, "POS", 2, 2, 10, 20},
    {"next number only after blank or comma", {"POS=1-2"}, "POS", 2, 1, 1, -99},
    {"negatives and comma", {"POS=-3,-4"}, "POS", 2, 2, -3, -4},
    {"no = reads nothing", {"POS 5 6"}, "POS", 2, 0, -99, -99},
    {"digits line without = reads nothing", {"12 34"}, "POS", 2, 0, -99, -99},
    {"no digits", {"POS=abc"}, "POS", 2, 0, -99, -99},
    {"missing key", {"X=1"}, "POS", 2, 0, -99, -99},
    {"one variable", {"Ctrl=5 6"}, "Ctrl", 1, 1, 5, -99},
    {"POS2 first answers POS", {"POS2=8 9", "POS=1 2"}, "POS", 2, 2, 8, 9},
    {"sign without digits reads 0", {"POS=- 5"}, "POS", 2, 2, 0, 5},
    {"VarCount 0 reads nothing", {"POS=1 2"}, "POS", 0, 0, -99, -99},
};

class CmdParserMulti : public testing::TestWithParam<MultiCase> {};

TEST_P(CmdParserMulti, ReadsNumbers) {
  const MultiCase& c = GetParam();
  SCOPED_TRACE(c.name);
  const QCmdParser p = Lines(c.lines);
  int a = -99, b = -99;
  EXPECT_EQ(p.GetMultipleInt(c.key, c.varCount, &a, &b), c.result);
  EXPECT_EQ(a, c.a);
  EXPECT_EQ(b, c.b);
}

INSTANTIATE_TEST_SUITE_P(Table, CmdParserMulti, testing::ValuesIn(MultiCases),
                         [](const testing::TestParamInfo<MultiCase>& i) { return "case" + std::to_string(i.index); });

// SetInt writes "key=value" in plain decimal, INT_MIN and INT_MAX included, and GetInt reads the
// same value back.
TEST(CmdParser, SetIntText) {
  const struct {
    int value;
    const char* line;
  } cases[] = {{0, "K=0"}, {-5, "K=-5"}, {12, "K=12"}, {INT_MAX, "K=2147483647"}, {INT_MIN, "K=-2147483648"}};
  for (const auto& c : cases) {
    QCmdParser p;
    p.SetInt("K", c.value);
    ASSERT_EQ(p.CommandCount(), 1);
    EXPECT_EQ(p[0], c.line);
    EXPECT_EQ(p.GetInt("K"), c.value);
  }
}

// Numbers beyond int range saturate in both readers; for example 2147483648, one above INT_MAX,
// reads as INT_MAX.
TEST(CmdParser, OutOfRangeValuesSaturate) {
  const struct {
    const char* line;
    int value;
  } cases[] = {{"K=99999999999", INT_MAX},
               {"K=-99999999999", INT_MIN},
               {"K=2147483648", INT_MAX},
               {"K=99999999999999999999999", INT_MAX}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    QCmdParser p;
    p.SetCommand(c.line);
    EXPECT_EQ(p.GetInt("K"), c.value);
    int v = 0;
    EXPECT_EQ(p.GetMultipleInt("K", 1, &v), 1);
    EXPECT_EQ(v, c.value);
  }
}

// Setters never replace an earlier line: a second ObjectID is appended, and GetInt still answers
// -5 from the first. AddCommand refuses empty or null text and returns 0, but SetCommand appends
// even an empty line.
TEST(CmdParser, AddingAppendsAndNeverReplaces) {
  QCmdParser p;
  p.SetInt("ObjectID", -5);
  p.SetInt("ObjectID", 7);
  p.SetCmdValue("Name", "a b='c'");
  p.SetCmdValue(std::string("Path"), std::string("x,y"));
  p.SetMultipleInt("POS", 3, 1, -2, INT_MIN);
  EXPECT_EQ(p.AddCommand(""), 0);
  EXPECT_EQ(p.AddCommand(nullptr), 0);
  EXPECT_EQ(p.AddCommand("Line=1"), 1);
  p.SetCommand("");
  p.SetCommand("__END__");

  const std::vector<std::string> expected = {"ObjectID=-5", "ObjectID=7", "Name=a b='c'", "Path=x,y",
                                             "POS=1 -2 -2147483648", "Line=1", "", "__END__"};
  EXPECT_EQ(p.CommandList, expected);
  EXPECT_EQ(p.GetInt("ObjectID"), -5);
  EXPECT_EQ(p.GetCmdValue("Name"), "a b='c'");
}

// Mode 0 gives the text before "=" untrimmed, mode 1 the value without leading blanks, and other
// modes give "". An index out of range gives EmptyString, and Clear also empties CommandString.
TEST(CmdParser, IndexingAndParts) {
  QCmdParser p = Lines({"  Key =  v", "plain"});
  EXPECT_EQ(p[0], "  Key =  v");
  EXPECT_EQ(&p[2], &EmptyString);
  EXPECT_EQ(&p[-1], &EmptyString);
  EXPECT_EQ(p(0, 0), "  Key ");
  EXPECT_EQ(p(0, 1), "v");
  EXPECT_EQ(p(0, 2), "");
  EXPECT_EQ(p(1, 0), "plain");  // no "=": whole line in every mode
  EXPECT_EQ(p(1, 7), "plain");
  EXPECT_EQ(p(2, 1), "");
  EXPECT_EQ(p(-1, 0), "");
  p.CommandString = "x";
  p.Clear();
  EXPECT_EQ(p.CommandCount(), 0);
  EXPECT_TRUE(p.CommandString.empty());
  EXPECT_EQ(p.GetCmdValue("Key"), "");
}

struct SplitCase {
  std::string line;
  std::vector<std::string> pieces;
};

// A trailing comma adds no piece, but a doubled comma adds an empty one. Pieces are trimmed at
// both ends, except that a piece of blanks only is kept as it is. A quoted value keeps its commas
// up to a quote followed by a comma; without such a quote, the piece runs to the end.
const SplitCase SplitCases[] = {
    {"", {}},
    {"a=1,b=2", {"a=1", "b=2"}},
    {"a=1,,b=2", {"a=1", "", "b=2"}},
    {"a=1,", {"a=1"}},
    {" a = 1 , b ", {"a = 1", "b"}},
    {"   ,x", {"   ", "x"}},
    {"p='x,y',q=1", {"p='x,y'", "q=1"}},
    {"p='x,y'", {"p='x,y'"}},
    {"p='x,y' ,q=1", {"p='x,y' ,q=1"}},  // no "'," after the quote: runs to the end
    {"a,'b", {"a", "'b"}},
    {"a='b',c='d,e',f", {"a='b'", "c='d,e'", "f"}},
};

class CmdParserSplit : public testing::TestWithParam<SplitCase> {};

// The std::string and const char* constructors must split alike.
TEST_P(CmdParserSplit, GetList) {
  const SplitCase& c = GetParam();
  EXPECT_EQ(QCmdParser(c.line).CommandList, c.pieces) << c.line;
  EXPECT_EQ(QCmdParser(c.line.c_str()).CommandList, c.pieces) << c.line;
}

INSTANTIATE_TEST_SUITE_P(Table, CmdParserSplit, testing::ValuesIn(SplitCases),
                         [](const testing::TestParamInfo<SplitCase>& i) { return "case" + std::to_string(i.index); });

// CreateCommandLine returns the number of lines joined; with none it returns 0 and leaves
// CommandString untouched.
TEST(CmdParser, CreateCommandLine) {
  QCmdParser p;
  p.CommandString = "kept";
  EXPECT_EQ(p.CreateCommandLine(), 0);
  EXPECT_EQ(p.CommandString, "kept");

  p = Lines({"a=1", "b=x,y"});
  EXPECT_EQ(p.CreateCommandLine(), 2);
  EXPECT_EQ(p.CommandString, "a=1,b=x,y");
  // Commas inside lines are not quoted, so the text splits into other lines.
  EXPECT_EQ(p.GetList(), (std::vector<std::string>{"a=1", "b=x", "y"}));
}

// A null text builds an empty parser rather than failing.
TEST(CmdParser, NullConstructorText) { EXPECT_EQ(QCmdParser(static_cast<const char*>(nullptr)).CommandCount(), 0); }

}  // namespace

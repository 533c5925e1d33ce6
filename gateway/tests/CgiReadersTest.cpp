#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "CgiReaders.h"
#include "TempDir.h"

namespace {

// One step of a reading script: 's' text reader, 'i' integer reader.
struct Read {
  char kind;
  std::string text;
  int number;
};

struct ReadCase {
  const char* name;
  std::string body;
  std::vector<Read> reads;  // after the command number
};

TEST(CgiReaders, ValuesInTheirOrder) {
  const std::string long3k(3000, 'v');
  const ReadCase cases[] = {
      {"empty in the middle", "CMD=5 a=0 b= c=x%20y",
       {{'i', "", 0}, {'s', "", 0}, {'s', "x y", 0}}},
      {"decoded once; next value still found", "CMD=5 a=x%3Dy b=z", {{'s', "x=y", 0}, {'s', "z", 0}}},
      {"plus passes unchanged", "CMD=5 a=a+b", {{'s', "a+b", 0}}},
      {"negative integer", "CMD=5 a=-1 b=7", {{'i', "", -1}, {'i', "", 7}}},
      {"empty integer", "CMD=5 a= b=7", {{'i', "", -1}, {'i', "", 7}}},
      {"integer not decoded", "CMD=5 a=%31 b=8", {{'i', "", -1}, {'i', "", 8}}},
      {"integer stops at a non-digit", "CMD=5 a=12abc b=3", {{'i', "", 12}, {'i', "", 3}}},
      {"out of range reads -1, later values read", "CMD=5 a=99999999999 b=4", {{'i', "", -1}, {'i', "", 4}}},
      {"text value as integer", "CMD=5 a=abc b=4", {{'i', "", -1}, {'i', "", 4}}},
      {"end of request fails every read", "CMD=5 a=1", {{'i', "", 1}, {'s', "", 0}, {'i', "", -1}, {'s', "", 0}}},
      {"value at the very end", "CMD=5 a=", {{'s', "", 0}, {'i', "", -1}}},
      {"value without key never reached", "CMD=5 loose a=1", {{'i', "", 1}}},
      {"bad escapes pass", "CMD=5 a=%zz%4 b=%41%42", {{'s', "%zz%4", 0}, {'s', "AB", 0}}},
      {"3 KB value, then the next", "CMD=5 a=" + long3k + " b=9", {{'s', long3k, 0}, {'i', "", 9}}},
      {"integer after a 3 KB value looks 1000 further", "CMD=5 a=" + long3k + " b=9",
       {{'i', "", -1}, {'i', "", -1}, {'i', "", -1}, {'i', "", -1}, {'i', "", 9}}},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    instream.Assign(c.body);
    EXPECT_EQ(instream.ReadCommandNumber(), 5);
    EXPECT_EQ(ReadCGIIntValue(), 5);  // every handler reads the number again first
    for (const Read& r : c.reads) {
      if (r.kind == 's')
        EXPECT_EQ(ReadCGIStringValue(), r.text);
      else
        EXPECT_EQ(ReadCGIIntValue(), r.number);
    }
  }
}

TEST(CgiReaders, CommandNumber) {
  const struct {
    std::string body;
    int cmd;
  } cases[] = {
      {"CMD=1050", 1050}, {"", 0},           {"CMD=", 0},          {"CMD=abc", 0},
      {"CMD= 7 a=1", 7},  {"CMD=-3", -3},    {"x=99999", 99999},   {"CMD=1e3", 1},
      {"CMD=99999999999", 0}, {"noequals", 0},
  };
  for (const auto& c : cases) {
    instream.Assign(c.body);
    EXPECT_EQ(instream.ReadCommandNumber(), c.cmd) << c.body;
    EXPECT_EQ(instream.Position(), 0u) << c.body;
    EXPECT_FALSE(instream.Failed()) << c.body;
  }
}

TEST(Explode, PiecesAtTheSeparator) {
  const struct {
    std::string text;
    std::vector<std::string> pieces;
  } cases[] = {
      {"a;b;;c", {"a", "b", "c"}}, {"a;b;", {"a", "b", ""}}, {"", {""}}, {";;a", {"a"}},
      {"abc", {"abc"}},           {";", {""}},
  };
  for (const auto& c : cases) EXPECT_EQ(explode(c.text, ';'), c.pieces) << c.text;
}

// The body as the web server hands it over: CONTENT_LENGTH and standard input.
TEST(CgiBody, ContentLength) {
  const std::string big(70000, 'x');
  const struct {
    const char* length;  // null: unset
    std::string input;
    ECgiBody result;
    std::string line;
  } cases[] = {
      {nullptr, "CMD=1", ECgiBody::NoLength, ""},
      {"abc", "CMD=1", ECgiBody::NoLength, ""},
      {"-5", "CMD=1", ECgiBody::NoLength, ""},
      {"0", "CMD=1", ECgiBody::Read, ""},
      {"5", "CMD=12345", ECgiBody::Read, "CMD=1"},
      {"9xyz", "CMD=12345", ECgiBody::Read, "CMD=12345"},
      {"100", "CMD=1 a=2\nCMD=3", ECgiBody::Read, "CMD=1 a=2"},
      {"65535", "CMD=2", ECgiBody::Read, "CMD=2"},
      {"70000", big, ECgiBody::TooLong, ""},
      {"99999999999999999999", "CMD=1", ECgiBody::TooLong, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length ? c.length : "(unset)");
    tvqtest::ScopedEnv env("CONTENT_LENGTH", c.length);
    std::FILE* in = fmemopen(const_cast<char*>(c.input.data()), c.input.size(), "r");
    ASSERT_NE(in, nullptr);
    instream.Assign("stale");
    EXPECT_EQ(ReadCGIBody(in), c.result);
    if (c.result != ECgiBody::NoLength) {
      EXPECT_EQ(instream.Text(), c.line);
    }
    if (c.result == ECgiBody::TooLong) {
      EXPECT_EQ(std::ftell(in), static_cast<long>(c.input.size()));  // drained
    }
    std::fclose(in);
  }
}

}  // namespace

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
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

// A pipe that carries `input` to the reader; the writing end stays open (a client
// that went quiet) when `keepOpen`.
class BodyPipe {
 public:
  BodyPipe(std::string input, bool keepOpen) : input_(std::move(input)) {
    if (pipe(ends_) != 0) ends_[0] = ends_[1] = -1;
    writer_ = std::thread([this, keepOpen] {
      for (size_t done = 0; done < input_.size();) {
        const ssize_t n = write(ends_[1], input_.data() + done, input_.size() - done);
        if (n <= 0) break;  // the reader left
        done += static_cast<size_t>(n);
      }
      if (!keepOpen) CloseWriter();
    });
  }
  ~BodyPipe() {
    writer_.join();
    CloseWriter();
    close(ends_[0]);
  }
  int Reader() const { return ends_[0]; }
  // What the reader left unread (the writer closes its end once done).
  size_t Unread() {
    char buffer[4096];
    size_t left = 0;
    for (ssize_t n; (n = read(ends_[0], buffer, sizeof buffer)) > 0;) left += static_cast<size_t>(n);
    return left;
  }

 private:
  void CloseWriter() {
    if (ends_[1] >= 0) close(ends_[1]);
    ends_[1] = -1;
  }
  std::string input_;
  int ends_[2];
  std::thread writer_;
};

// The body as the web server hands it over: CONTENT_LENGTH and standard input.
TEST(CgiBody, ContentLength) {
  const std::string big(70000, 'x');
  const struct {
    const char* length;  // null: unset
    std::string input;
    ECgiBody result;
    std::string line;
    size_t unread;  // what the reader leaves of the input
  } cases[] = {
      {nullptr, "CMD=1", ECgiBody::NoLength, "", 0},
      {nullptr, big, ECgiBody::NoLength, "", 0},  // a chunked body: read and dropped
      {"abc", "CMD=1", ECgiBody::NoLength, "", 0},
      {"-5", "CMD=1", ECgiBody::NoLength, "", 0},
      {"0", "CMD=1", ECgiBody::Read, "", 5},
      {"5", "CMD=12345", ECgiBody::Read, "CMD=1", 4},
      {"9xyz", "CMD=12345", ECgiBody::Read, "CMD=12345", 0},
      {"15", "CMD=1 a=2\nCMD=3", ECgiBody::Read, "CMD=1 a=2", 0},  // the rest is dropped
      {"9", "CMD=1 a=2\n", ECgiBody::Read, "CMD=1 a=2", 1},
      {"65535", "CMD=2", ECgiBody::Short, "", 0},
      {"6", "CMD=2\n", ECgiBody::Read, "CMD=2", 0},
      {"70000", big, ECgiBody::TooLong, "", 0},
      {"99999999999999999999", "CMD=1", ECgiBody::TooLong, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.length ? c.length : "(unset)") + " " + c.input.substr(0, 20));
    tvqtest::ScopedEnv env("CONTENT_LENGTH", c.length);
    BodyPipe body(c.input, false);
    instream.Assign("stale");
    EXPECT_EQ(ReadCGIBody(body.Reader()), c.result);
    EXPECT_EQ(instream.Text(), c.line);
    EXPECT_EQ(body.Unread(), c.unread);
  }
}

// A client that sends less than it announced and goes quiet, or sends a chunked
// body that never ends, holds the reader until its time limit (never less; the
// writer stays open, so a reader without a limit would never return).
TEST(CgiBody, StalledBodyEndsAtTheTimeLimit) {
  const struct {
    const char* length;
    ECgiBody result;
  } cases[] = {{"100", ECgiBody::Short}, {"70000", ECgiBody::TooLong}, {nullptr, ECgiBody::NoLength}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length ? c.length : "(unset)");
    tvqtest::ScopedEnv env("CONTENT_LENGTH", c.length);
    BodyPipe body("CMD=1050 a=", true);
    instream.Assign("stale");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ReadCGIBody(body.Reader(), {.Seconds = 1}), c.result);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_EQ(instream.Text(), "");
  }
}

// A body that keeps coming is read past the first bound, as long as each piece
// moves the bound on (here 4 bytes a second do: 40 bytes every 0.5 s); one that
// keeps coming too long ends at the last bound all the same.
TEST(CgiBody, BodyThatKeepsComingIsRead) {
  const struct {
    const char* name;
    QBodyTime time;
    int pieces;
    ECgiBody result;
  } cases[] = {
      {"within the last bound", {.Seconds = 1, .MinRate = 4, .MaxSeconds = 60}, 6, ECgiBody::Read},
      {"past the last bound", {.Seconds = 1, .MinRate = 4, .MaxSeconds = 2}, 8, ECgiBody::Short},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string piece = "a=" + std::string(38, 'x');
    const std::string length = std::to_string(piece.size() * c.pieces);
    tvqtest::ScopedEnv env("CONTENT_LENGTH", length.c_str());
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::thread writer([&] {
      for (int i = 0; i < c.pieces; ++i) {
        if (write(ends[1], piece.data(), piece.size()) != static_cast<ssize_t>(piece.size())) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
      }
    });
    EXPECT_EQ(ReadCGIBody(ends[0], c.time), c.result);
    EXPECT_EQ(instream.Text().size(), c.result == ECgiBody::Read ? piece.size() * c.pieces : 0u);
    writer.join();  // the pipe holds what the reader left
    close(ends[0]);
    close(ends[1]);
  }
}

}  // namespace

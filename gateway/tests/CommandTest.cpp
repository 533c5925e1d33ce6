#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <sys/wait.h>

#include <string>

#include "TempDir.h"
#include "fileOperations.h"

namespace {

TEST(Command, ResultsAndOutput) {
  // 202 bytes in one write: "abc", zero, "def", 190 "x", zero, "tail".
  const std::string zeros = "import os; os.write(1, b'abc\\0def' + b'x' * 190 + b'\\0tail')";
  const struct {
    const char* name;
    std::string program;
    std::vector<std::string> argv;
    int result;
    std::string output;  // expected exactly; "*" followed by text: contains
  } cases[] = {
      {"missing program", "/nonexistent/prog", {"prog"}, CommandFailed,
       "command :: Return not expected. Must be an execv error\n"},
      {"no program", "", {"x"}, CommandFailed, ""},
      {"no argument vector", "/bin/true", {}, CommandFailed, ""},
      {"exit status", "/bin/sh", {"sh", "-c", "echo out; echo err >&2; exit 7"}, 7, "out\nerr\n"},
      {"empty environment", "/usr/bin/env", {"env"}, 0, ""},
      {"ended by a signal", "/bin/sh", {"sh", "-c", "kill -9 $$"}, CommandFailed, ""},
      // Each piece of at most 79 bytes is cut at its first zero byte.
      {"zero bytes cut each piece", "/usr/bin/python3", {"python3", "-c", zeros}, 0,
       "abc" + std::string(79, 'x') + std::string(39, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    EXPECT_EQ(command(c.program, c.argv, &out), c.result);
    EXPECT_EQ(out, c.output);
  }
}

TEST(Command, ChildPastTheLimitIsStoppedAndReaped) {
  tvqtest::TempDir dir;
  const std::string marker = dir / "grandchild";
  std::string out;
  // The child starts a grandchild in its group that would write a marker later. A
  // child that ran out its 30 s would end well (not CommandFailed).
  EXPECT_EQ(command("/bin/sh", {"sh", "-c", "(sleep 2; touch " + marker + ") & echo started; sleep 30"}, &out, 1),
            CommandFailed);
  EXPECT_EQ(out, "started\n");
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);  // nothing left to reap
  sleep(2);
  EXPECT_FALSE(std::filesystem::exists(marker));
}

// The child sees its standard descriptors alone, not the parent's files or its pipe.
TEST(Command, ChildKeepsOnlyTheStandardDescriptors) {
  tvqtest::TempDir dir;
  const int plain = open((dir / "plain").c_str(), O_WRONLY | O_CREAT, 0600);
  const int high = dup2(plain, 200);
  ASSERT_TRUE(plain >= 0 && high == 200);
  std::string out;
  EXPECT_EQ(command("/bin/sh", {"sh", "-c", "/bin/ls /proc/$$/fd"}, &out), 0);
  EXPECT_EQ(out, "0\n1\n2\n");
  close(plain);
  close(high);
}

TEST(CopyFile, ReplacesTheTargetWhole) {
  tvqtest::TempDir dir;
  tvqtest::WriteFile(dir / "lock", "127.0.0.1\nanna\n3");
  tvqtest::WriteFile(dir / "backup", "old content that is longer");
  EXPECT_TRUE(CopyFile(dir / "lock", dir / "backup"));
  EXPECT_EQ(tvqtest::ReadFile(dir / "backup"), "127.0.0.1\nanna\n3");
  EXPECT_FALSE(CopyFile(dir / "missing", dir / "backup"));
  EXPECT_EQ(tvqtest::ReadFile(dir / "backup"), "127.0.0.1\nanna\n3");
}

}  // namespace

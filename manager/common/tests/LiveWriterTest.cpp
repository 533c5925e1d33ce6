// A write at work in another pid namespace (a container sharing the data root):
// its temporary file survives this namespace's writes of the same file (which
// take another name at once) and its start-up clean-up, and its rename then
// succeeds.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "Files.h"
#include "TempDir.h"

using tvqtest::InodeOf;
using tvqtest::ReadFile;
using tvqtest::TempDir;
using tvqtest::WriteFile;

namespace fs = std::filesystem;

namespace {

constexpr const char* WriterVariable = "TVQ_LIVE_WRITER_FILE";

// The writer: this test program started with WriterVariable naming the file
// writes it once and ends, before any test runs.
[[maybe_unused]] const bool writerRan = [] {
  const char* path = std::getenv(WriterVariable);
  if (path != nullptr) _exit(WriteFileAtomic(path, "<writer/>") ? 0 : 1);
  return false;
}();

std::string SelfPath() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// The process of this namespace that is `nsPid` in a namespace below, and its
// state letter; 0 when there is none.
pid_t ProcessOfInnerPid(pid_t nsPid, char& state) {
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream status(e.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("State:", 0) == 0) {
        std::istringstream in(line.substr(6));
        in >> state;
      }
      if (line.rfind("NSpid:", 0) != 0) continue;
      std::istringstream in(line.substr(6));
      pid_t outer = 0, inner = 0;
      if (in >> outer >> inner && inner == nsPid) return outer;
      break;
    }
  }
  return 0;
}

bool Installed(const char* program) { return access(program, X_OK) == 0; }

// The path of the one entry of `folder` but `file`; empty when there is none.
std::string OtherEntry(const std::string& folder, const std::string& file) {
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename() != file) return e.path();
  return std::string();
}

TEST(TemporaryFiles, LiveWriteOfAnotherPidNamespaceSurvivesWritesAndStart) {
  if (geteuid() != 0) GTEST_SKIP() << "a pid namespace needs root";
  if (!Installed("/usr/bin/strace") || !Installed("/usr/bin/unshare")) GTEST_SKIP() << "needs strace and unshare";
  TempDir dir;
  const std::string file = dir / "s.xml";
  WriteFile(file, "<old/>");
  // The writer gets a pid that no process of this namespace has.
  pid_t inner = 3000;
  while (fs::exists("/proc/" + std::to_string(inner))) ++inner;
  // strace stops the writer once its temporary file is named (linked), before it
  // is renamed into place.
  const pid_t tracer = fork();
  ASSERT_GE(tracer, 0);
  if (tracer == 0) {
    setenv(WriterVariable, file.c_str(), 1);
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    const std::string self = SelfPath(), pid = std::to_string(inner);
    execl("/usr/bin/strace", "strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=link,linkat", "-e",
          "inject=link,linkat:signal=SIGSTOP:when=1", "--", "/usr/bin/unshare", "--pid",
          "--fork", "--mount-proc", "/bin/sh", "-c",
          "echo $(($1 - 1)) > /proc/sys/kernel/ns_last_pid || exit 3; shift; \"$@\"; exit $?", "sh", pid.c_str(),
          self.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string tmp;  // the writer's temporary file
  pid_t writer = 0;
  char state = 0;
  // Whatever fails, the writer and its tracer end.
  struct QEnd {
    pid_t& writer;
    pid_t tracer;
    ~QEnd() {
      if (writer > 0) kill(writer, SIGKILL);
      if (tracer <= 0) return;
      kill(tracer, SIGKILL);
      waitpid(tracer, nullptr, 0);
    }
  } end{writer, tracer};
  for (int i = 0; i < 3000 && !(writer > 0 && (state == 'T' || state == 't') && !tmp.empty()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    writer = ProcessOfInnerPid(inner, state);
    tmp = OtherEntry(dir.path(), "s.xml");
  }
  ASSERT_GT(writer, 0) << "the writer did not start as pid " << inner << " of its namespace";
  ASSERT_TRUE(state == 'T' || state == 't') << state;
  const ino_t live = InodeOf(tmp);
  ASSERT_NE(live, 0u) << "no temporary file";

  // This namespace's start-up clean-up, and a write of the same file, which takes
  // another name at once.
  EXPECT_EQ(RemoveStaleTemporaryFiles(dir.path()), 0);
  EXPECT_EQ(RemoveTemporaryFilesOf(file), 0);
  EXPECT_TRUE(WriteFileAtomic(file, "<next/>"));
  EXPECT_EQ(InodeOf(tmp), live);
  EXPECT_EQ(ReadFile(file), "<next/>");

  ASSERT_EQ(kill(writer, SIGCONT), 0);
  int status = 0;
  ASSERT_EQ(waitpid(tracer, &status, 0), tracer);
  writer = 0;
  end.tracer = 0;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the live write failed: " << status;
  EXPECT_EQ(ReadFile(file), "<writer/>");
  EXPECT_FALSE(fs::exists(tmp));
}

}  // namespace

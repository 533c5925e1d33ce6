/*
 * Checks the process runners QExecArgv, QExecProgram, QExecCommand_wait2 and QExecCommand_wait,
 * and ProcessStartTicks. The runners return 0 once the program has finished, whatever its exit
 * status, 1 for a missing program or argument list, and -2 when the time limit stopped it. The
 * exit status comes back through an out-pointer: 128 plus the signal number for a signal, and 127
 * when the program cannot be started. The tests also expect the child to start with default signal
 * handling and only descriptors 0 to 2, and a timed-out child and its own children to be gone on
 * return.
 */
#include "Process.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "TempDir.h"

using tvqtest::ReadFile;
using tvqtest::TempDir;
using tvqtest::WriteFile;

namespace {

// seconds is the time limit, result the expected return value and status the exit status written
// back; -1 is the status expected when nothing is run.
struct RunCase {
  const char* what;
  std::vector<std::string> argv;
  int seconds;
  int result;
  int status;
};

TEST(QExecArgv, ResultsAndExitStatus) {
  // A name without a slash is looked up in PATH, and an argument holding blanks and a semicolon
  // reaches the program as one unsplit word, so the test script sees it intact and exits 0.
  const RunCase cases[] = {
      {"exits at once", {"true"}, 5, 0, 0},
      {"exit status 3", {"sh", "-c", "exit 3"}, 5, 0, 3},
      {"absolute program path", {"/bin/sh", "-c", "exit 7"}, 5, 0, 7},
      {"killed by a signal", {"sh", "-c", "kill -TERM $$"}, 5, 0, 128 + SIGTERM},
      {"program missing", {"/nonexistent/program"}, 5, 0, 127},
      {"program not in PATH", {"no-such-program-tvq"}, 5, 0, 127},
      {"argument stays one word", {"sh", "-c", "[ \"$1\" = 'a b;exit 9' ]", "x", "a b;exit 9"}, 5, 0, 0},
      {"empty vector", {}, 5, 1, -1},
      {"empty program", {""}, 5, 1, -1},
  };
  for (const auto& c : cases) {
    // 999 matches no case, so every case shows the runner writes the status, even when it refuses
    // the call.
    int status = 999;
    EXPECT_EQ(QExecArgv(c.argv, c.seconds, &status), c.result) << c.what;
    EXPECT_EQ(status, c.status) << c.what;
  }
}

// When the exec fails, the output file receives the line "child thread exiting" and the status is
// still 127.
TEST(QExecArgv, ExecFailureReportsOnStdout) {
  TempDir dir;
  int status = 0;
  EXPECT_EQ(QExecArgv({"/nonexistent/program"}, 5, &status, (dir / "out").c_str()), 0);
  EXPECT_EQ(status, 127);
  EXPECT_EQ(ReadFile(dir / "out"), "child thread exiting\n");
}

TEST(QExecCommandWait2, RedirectsOutputAndError) {
  TempDir dir;
  // The stale text shows the output file is truncated, not appended to.
  WriteFile(dir / "out", "old text that must be truncated");
  const char* argv[] = {"sh", "-c", "echo hi; echo err >&2", nullptr};
  EXPECT_EQ(QExecCommand_wait2("/bin/sh", const_cast<char* const*>(argv), 5, (dir / "out").c_str(),
                               (dir / "err").c_str()),
            0);
  // Standard output and standard error go to separate files.
  EXPECT_EQ(ReadFile(dir / "out"), "hi\n");
  EXPECT_EQ(ReadFile(dir / "err"), "err\n");

  // A null program path or a null argument array is refused with 1.
  EXPECT_EQ(QExecCommand_wait2(nullptr, const_cast<char* const*>(argv), 5, nullptr, nullptr), 1);
  EXPECT_EQ(QExecCommand_wait2("/bin/sh", nullptr, 5, nullptr, nullptr), 1);
  // An output file that cannot be opened: the program is not run.
  EXPECT_EQ(QExecCommand_wait2("/bin/sh", const_cast<char* const*>(argv), 5,
                               (dir / "missing/out").c_str(), nullptr),
            0);
  // QExecCommand_wait takes only the argument vector and a time limit; exit 4 still gives 0, as
  // the return value reports that the program ran, not its status.
  EXPECT_EQ(QExecCommand_wait({"sh", "-c", "exit 4"}, 5), 0);
}

// The caller's blocked and ignored signals must not leak into the child.
TEST(QExecArgv, ChildGetsDefaultSignals) {
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  // SIGUSR1 is blocked and ignored here; if either reached the child, its kill of itself would do
  // nothing and it would exit 0 instead of dying by the signal.
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &old), 0);
  sighandler_t oldHandler = signal(SIGUSR1, SIG_IGN);
  int status = 0;
  const int r = QExecArgv({"sh", "-c", "kill -USR1 $$; exit 0"}, 5, &status);
  // The caller's handler and mask are put back before the checks, so a failing check does not
  // leave them changed for later tests.
  signal(SIGUSR1, oldHandler);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(status, 128 + SIGUSR1);
}

// Dead: no such process, or an orphan already dead and only waiting for the
// system's reaper (orphans belong to it, not to the caller).
bool Dead(pid_t pid) {
  // Polls for up to about a second, 100 tries 10 ms apart.
  for (int i = 0; i < 100; ++i) {
    // kill with signal 0 only tests that the process exists; ESRCH means it is gone.
    if (kill(pid, 0) != 0 && errno == ESRCH) return true;
    // In /proc/<pid>/stat the state letter follows the last ')' and a blank; rfind is used because
    // the command name inside the parentheses may itself hold ')'. Z is a zombie and X a process
    // being removed.
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t paren = stat.rfind(')');
    if (paren != std::string::npos && paren + 2 < stat.size() &&
        (stat[paren + 2] == 'Z' || stat[paren + 2] == 'X'))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(QExecArgv, TimeOutLeavesNothingBehind) {
  TempDir dir;
  const std::string pids = dir / "pids";
  struct Case {
    const char* what;
    std::string script;
    int seconds;
  };
  // Each script writes its own pid and a background child's pid to the pids file, then sleeps far
  // past the limit. In the second case the background child ignores SIGTERM, so it dies only if
  // the runner goes further than that signal. The third case allows no time and writes the shell's
  // pid twice.
  const Case cases[] = {
      {"child and grandchild sleep", "sleep 30 & echo $$ $! > '" + pids + "'; sleep 30", 1},
      {"grandchild ignores SIGTERM",
       "(trap '' TERM; sleep 30) & echo $$ $! > '" + pids + "'; sleep 30", 1},
      {"no time at all", "echo $$ $$ > '" + pids + "'; sleep 30", 0},
  };
  for (const auto& c : cases) {
    // Removing the file first keeps an earlier case's pids from being read when the shell is
    // stopped before writing.
    std::remove(pids.c_str());
    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    // -2 is the timeout result.
    EXPECT_EQ(QExecArgv({"sh", "-c", c.script}, c.seconds, &status), -2) << c.what;
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Never before the limit; -2 shows it stopped the 30 s sleep.
    EXPECT_GE(elapsed, c.seconds) << c.what;
    EXPECT_EQ(status, 128 + SIGTERM) << c.what;

    pid_t child = 0, grandchild = 0;
    std::istringstream(ReadFile(pids)) >> child >> grandchild;
    if (c.seconds == 0 && child == 0) continue;  // stopped before the shell wrote its ids
    ASSERT_GT(child, 0) << c.what;
    ASSERT_GT(grandchild, 0) << c.what;
    // The child is reaped at once: no zombie left to the caller.
    errno = 0;
    EXPECT_EQ(waitpid(child, nullptr, WNOHANG), -1) << c.what;
    EXPECT_EQ(errno, ECHILD) << c.what;
    EXPECT_TRUE(kill(child, 0) != 0 && errno == ESRCH) << c.what;
    // The grandchild is not the caller's to reap, so Dead also accepts a zombie.
    EXPECT_TRUE(Dead(grandchild)) << c.what;
  }
}

// Descriptors of the parent, with and without close-on-exec, never reach the child.
TEST(QExecArgv, ChildKeepsOnlyTheStandardDescriptors) {
  TempDir dir;
  const int plain = open((dir / "plain").c_str(), O_WRONLY | O_CREAT, 0600);
  const int cloexec = open((dir / "cloexec").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  // Descriptor 200 lies well above the others, so closing only the lowest numbers would leave it
  // open in the child.
  const int high = dup2(plain, 200);
  ASSERT_TRUE(plain >= 0 && cloexec >= 0 && high == 200);
  // The shell lists its own descriptors; ls opens the folder with its own descriptor, which
  // /proc/$$ does not show, since $$ is the shell.
  const std::string list = "ls /proc/$$/fd";
  const std::string out = dir / "out";
  const std::vector<std::string> argv = {"sh", "-c", list};

  // Each of the three runners must leave exactly the three standard entries in the output file.
  EXPECT_EQ(QExecArgv(argv, 5, nullptr, out.c_str()), 0);
  EXPECT_EQ(ReadFile(out), "0\n1\n2\n");
  EXPECT_EQ(QExecProgram("/bin/sh", argv, 5, nullptr, "/dev/null", out.c_str()), 0);
  EXPECT_EQ(ReadFile(out), "0\n1\n2\n");
  const char* args[] = {"sh", "-c", list.c_str(), nullptr};
  EXPECT_EQ(QExecCommand_wait2("/bin/sh", const_cast<char* const*>(args), 5, out.c_str(), nullptr), 0);
  EXPECT_EQ(ReadFile(out), "0\n1\n2\n");

  for (int fd : {plain, cloexec, ends[0], ends[1], high}) close(fd);
}

// A process's start time names it for as long as it runs; one that has ended,
// reaped or not, has none.
TEST(ProcessStartTicks, OnlyWhileTheProcessRuns) {
  // Zero stands for no process; pid 0 and -1 both give it, and a running process gives the same
  // value on every call.
  EXPECT_GT(ProcessStartTicks(getpid()), 0u);
  EXPECT_EQ(ProcessStartTicks(getpid()), ProcessStartTicks(getpid()));
  EXPECT_EQ(ProcessStartTicks(0), 0u);
  EXPECT_EQ(ProcessStartTicks(-1), 0u);
  // The pipe keeps the child alive until the parent closes its write end, so the start time can be
  // read while the child runs.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    // The child drops its copy of the write end, or its read would never see end-of-file.
    close(ready[1]);
    char c;
    (void)!read(ready[0], &c, 1);
    _exit(0);
  }
  ASSERT_GT(child, 0);
  EXPECT_GT(ProcessStartTicks(child), 0u);
  close(ready[1]);  // the child ends; not reaped yet
  siginfo_t info{};
  // WNOWAIT waits for the exit but leaves the child unreaped, so the zombie is checked before
  // waitpid reaps it.
  ASSERT_EQ(waitid(P_PID, child, &info, WEXITED | WNOWAIT), 0);
  EXPECT_EQ(ProcessStartTicks(child), 0u);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  EXPECT_EQ(ProcessStartTicks(child), 0u);
  close(ready[0]);
}

}  // namespace

#include "Process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr long kPollNs = 10L * 1000 * 1000;  // 10 ms between checks
constexpr int kGraceChecks = 20;             // about 200 ms between SIGTERM and SIGKILL

long long MonotonicNs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

void SleepPoll() {
  struct timespec ts = {0, kPollNs};
  nanosleep(&ts, nullptr);  // an interrupted sleep just shortens one poll step
}

bool RedirectTo(const char* file, int targetFd) {
  if (!file) return true;
  const int fd = open(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
  if (fd < 0) return false;
  const bool ok = dup2(fd, targetFd) >= 0;  // dup2 clears close-on-exec on the copy
  close(fd);
  return ok;
}

bool ReadFrom(const char* file) {
  if (!file) return true;
  const int fd = open(file, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = dup2(fd, STDIN_FILENO) >= 0;
  close(fd);
  return ok;
}

// Runs in the child after fork: only async-signal-safe calls. An `err` equal
// to `out` shares its open file, so the two streams do not overwrite each other.
[[noreturn]] void ChildExec(const char* program, char* const argv[], const char* out,
                            const char* err, const char* in) {
  setpgid(0, 0);
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &sa, nullptr);  // invalid ones fail harmlessly
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  const bool shared = out && err && strcmp(out, err) == 0;
  if (ReadFrom(in) && RedirectTo(out, STDOUT_FILENO) &&
      (shared ? dup2(STDOUT_FILENO, STDERR_FILENO) >= 0 : RedirectTo(err, STDERR_FILENO))) {
    CloseDescriptorsFrom(STDERR_FILENO + 1);
    if (strchr(program, '/'))
      execv(program, argv);
    else
      execvp(program, argv);
  }
  WriteTextSignalSafe(STDOUT_FILENO, "child thread exiting\n");
  _exit(127);
}

int DecodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Reaps the child, retrying after interruptions; true with its status.
bool Reap(pid_t pid, int& status) {
  for (;;) {
    const pid_t r = waitpid(pid, &status, 0);
    if (r == pid) return true;
    if (r < 0 && errno == EINTR) continue;
    return false;
  }
}

// Ended but not yet reaped, so its process id (and group id) stays reserved.
// 1 ended, 0 running, -1 waiting failed.
int HasEnded(pid_t pid) {
  for (;;) {
    siginfo_t info;
    memset(&info, 0, sizeof info);
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0)
      return info.si_pid == pid ? 1 : 0;
    if (errno != EINTR) return -1;
  }
}

int RunAndWait(const char* program, char* const argv[], int seconds, int* exitStatus,
               const char* out, const char* err, const char* in = nullptr) {
  if (exitStatus) *exitStatus = -1;
  if (!program || !argv || !argv[0]) return 1;
  if (seconds < 0) seconds = 0;

  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) ChildExec(program, argv, out, err, in);
  setpgid(pid, pid);  // also here, so the group exists before any signal is sent

  const long long deadline = MonotonicNs() + static_cast<long long>(seconds) * 1000000000LL;
  for (;;) {
    const int ended = HasEnded(pid);
    if (ended < 0) {
      // The child cannot be watched any more: stop its group rather than leave it running.
      kill(-pid, SIGKILL);
      int status;
      Reap(pid, status);
      return -1;
    }
    if (ended > 0) {
      int status;
      if (!Reap(pid, status)) return -1;
      if (exitStatus) *exitStatus = DecodeStatus(status);
      return 0;
    }
    SleepPoll();
    if (MonotonicNs() >= deadline && HasEnded(pid) == 0) break;
  }

  // Time is up: the child (still unreaped, so its group id cannot be reused) and
  // everything it started get SIGTERM, then SIGKILL after a short grace.
  kill(-pid, SIGTERM);
  for (int i = 0; i < kGraceChecks && HasEnded(pid) == 0; ++i) SleepPoll();
  kill(-pid, SIGKILL);
  int status;
  if (Reap(pid, status) && exitStatus) *exitStatus = DecodeStatus(status);
  return -2;
}

}  // namespace

void WriteTextSignalSafe(int fd, const char* text) {
  size_t left = strlen(text);
  while (left > 0) {
    const ssize_t n = write(fd, text, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    left -= static_cast<size_t>(n);
  }
}

void CloseDescriptorsFrom(int lowest) {
  if (lowest < 0) lowest = 0;
  if (syscall(SYS_close_range, static_cast<unsigned>(lowest), ~0U, 0U) == 0) return;
  // A kernel without close_range: every number up to the descriptor limit.
  struct rlimit limit;
  const long last = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                        ? static_cast<long>(limit.rlim_cur)
                        : 65536;
  for (long fd = lowest; fd < last; ++fd) close(static_cast<int>(fd));
}

// The null-terminated list of an argument vector (pointing into it).
static std::vector<char*> ArgList(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  return args;
}

int QExecArgv(const std::vector<std::string>& argv, int seconds, int* exitStatus, const char* out,
              const char* err) {
  if (exitStatus) *exitStatus = -1;
  if (argv.empty() || argv[0].empty()) return 1;
  std::vector<char*> args = ArgList(argv);
  return RunAndWait(args[0], args.data(), seconds, exitStatus, out, err);
}

int QExecProgram(const std::string& program, const std::vector<std::string>& argv, int seconds,
                 int* exitStatus, const char* in, const char* outAndErr) {
  if (exitStatus) *exitStatus = -1;
  if (program.empty() || program[0] != '/' || argv.empty()) return 1;
  std::vector<char*> args = ArgList(argv);
  return RunAndWait(program.c_str(), args.data(), seconds, exitStatus, outAndErr, outAndErr, in);
}

int QExecCommand_wait(const std::vector<std::string>& argv, int seconds) {
  return QExecArgv(argv, seconds);
}

int QExecCommand_wait2(const char* program, char* const argv[], int seconds, const char* out,
                       const char* err) {
  if (!program || !argv) return 1;
  return RunAndWait(program, argv, seconds, nullptr, out, err);
}

unsigned long long ProcessStartTicks(pid_t pid) {
  if (pid <= 0) return 0;
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char line[1024];
  ssize_t n;
  do {
    n = read(fd, line, sizeof line - 1);
  } while (n < 0 && errno == EINTR);
  close(fd);
  if (n <= 0) return 0;
  line[n] = '\0';
  // "PID (NAME) STATE PPID ...": the name may hold spaces and parentheses; the
  // start time is the 20th field after it.
  const char* at = std::strrchr(line, ')');
  if (at == nullptr || at[1] != ' ') return 0;
  at += 2;
  if (*at == 'Z' || *at == 'X') return 0;
  for (int field = 0; field < 19; ++field) {
    at = std::strchr(at, ' ');
    if (at == nullptr) return 0;
    ++at;
  }
  char* end = nullptr;
  errno = 0;
  const unsigned long long ticks = std::strtoull(at, &end, 10);
  return errno == 0 && end != at ? ticks : 0;
}

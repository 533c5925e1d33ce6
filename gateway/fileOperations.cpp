/*
 * Copies files through an atomic write, and runs a program under a deadline with its output piped
 * back. `command` forks, and the child puts itself in its own process group before exec. The
 * parent drains the pipe with ReadUntilEnd, then reaps with WaitEnded against the same deadline.
 * If either runs out, the whole group gets SIGTERM, then SIGKILL after 200 ms.
 */
#include "fileOperations.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "Files.h"
#include "Process.h"

bool CopyFile(const std::string& source, const std::string& target) {
  std::ifstream in(source, std::ios::binary);
  if (!in) return false;
  std::ostringstream data;
  data << in.rdbuf();
  // bad() marks a read error part way through the source, not merely its end.
  if (in.bad()) return false;
  return WriteFileAtomic(target, data.str());
}

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t PieceSize = 79;
constexpr int GraceMs = 200;  // between SIGTERM and SIGKILL

// In the child after fork: only async-signal-safe calls.
[[noreturn]] void RunChild(int readEnd, int writeEnd, const char* program, char* const argv[]) {
  setpgid(0, 0);
  close(readEnd);
  dup2(writeEnd, STDOUT_FILENO);
  dup2(writeEnd, STDERR_FILENO);
  CloseDescriptorsFrom(STDERR_FILENO + 1);  // the pipe's ends and everything else of the parent
  char* const noEnvironment[] = {nullptr};
  execve(program, argv, noEnvironment);
  WriteTextSignalSafe(STDOUT_FILENO, "command :: Return not expected. Must be an execv error\n");
  abort();
}

// Appends a piece up to its first zero byte.
void TakePiece(const char* piece, size_t n, std::string* output) {
  const size_t len = strnlen(piece, n);
  if (output) {
    output->append(piece, len);
  } else {
    std::cout.flush();
    std::fwrite(piece, 1, len, stdout);
  }
}

// Reads the pipe to its end; false when the deadline passed first.
bool ReadUntilEnd(int fd, Clock::time_point deadline, std::string* output) {
  char piece[PieceSize];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    struct pollfd p = {fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return ready == 0 ? false : true;
    const ssize_t n = read(fd, piece, sizeof piece);
    if (n < 0 && errno == EINTR) continue;
    // A read of 0 bytes means every write end is closed: the child and anything it started that
    // kept the pipe have exited or closed it.
    if (n <= 0) return true;
    TakePiece(piece, static_cast<size_t>(n), output);
  }
}

bool WaitEnded(pid_t pid, int& status, Clock::time_point deadline) {
  for (;;) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return true;
    if (r < 0 && errno != EINTR) return false;
    if (Clock::now() >= deadline) return false;
    // Polls every 5 ms, because WNOHANG never blocks.
    usleep(5000);
  }
}

}  // namespace

int command(const std::string& program, const std::vector<std::string>& argv, std::string* output,
            int timeoutSeconds) {
  if (program.empty() || argv.empty()) return CommandFailed;
  std::vector<char*> args;
  // execve takes non-const pointers. The strings stay owned by `argv` for the whole call.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  int fds[2];
  // With O_CLOEXEC the original pipe ends close at exec, while the dup2 copies on descriptors 1
  // and 2 stay open, since dup2 clears that flag on the copy.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    std::cout << "Pipe() failed. Redireciton of stdout impossible." << std::endl;
    return CommandFailed;
  }
  // Flushed before fork so that buffered output is not written a second time by the child.
  std::cout.flush();
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid < 0) {
    std::cout << "command :: fork error" << std::endl;
    close(fds[0]);
    close(fds[1]);
    return CommandFailed;
  }
  if (pid == 0) RunChild(fds[0], fds[1], program.c_str(), args.data());
  setpgid(pid, pid);  // also here, so the group exists before a signal is sent
  // The parent's write end must close, or the read would never see the end of the pipe.
  close(fds[1]);

  // One deadline covers both reading and reaping: with 10 s, a child that writes for 9 s leaves 1
  // s for it to exit.
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
  const bool ended = ReadUntilEnd(fds[0], deadline, output);
  close(fds[0]);
  int status = 0;
  if (!ended || !WaitEnded(pid, status, deadline)) {
    // Past the limit: the child and whatever it started are stopped and reaped.
    kill(-pid, SIGTERM);
    if (!WaitEnded(pid, status, Clock::now() + std::chrono::milliseconds(GraceMs))) {
      kill(-pid, SIGKILL);
      // After SIGKILL the reap blocks and is retried on EINTR, so no zombie is left.
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
    return CommandFailed;
  }
  // A child ended by a signal, including the abort after a failed execve, gives CommandFailed.
  if (!WIFEXITED(status)) return CommandFailed;
  return WEXITSTATUS(status);
}

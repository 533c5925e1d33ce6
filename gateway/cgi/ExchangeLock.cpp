#include "ExchangeLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "SharedFiles.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* TurnLockName = "editor-exchange-turn.lock";
constexpr const char* ExchangeLockName = "editor-exchange.lock";
constexpr const char* BatchMarkName = "editor-batch.lock";

// How often a waiter looks again: short beside a command's exchange with the manager.
constexpr Clock::duration PollInterval = std::chrono::milliseconds(5);

int OpenLockFile(int folderFd, const char* name) {
  return openat(folderFd, name, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0660);
}

enum class ETry { Locked, Busy, Failed };

ETry TryLock(int fd) {
  int rc;
  do {
    rc = flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return ETry::Locked;
  return errno == EWOULDBLOCK ? ETry::Busy : ETry::Failed;
}

QExchangeLock::EState Wait(int fd, Clock::time_point deadline, const volatile std::sig_atomic_t* stop) {
  for (;;) {
    switch (TryLock(fd)) {
      case ETry::Locked:
        return QExchangeLock::EState::Held;
      case ETry::Failed:
        return QExchangeLock::EState::Failed;
      case ETry::Busy:
        break;
    }
    const Clock::time_point now = Clock::now();
    if ((stop != nullptr && *stop != 0) || now >= deadline) return QExchangeLock::EState::TimedOut;
    std::this_thread::sleep_for(std::min(PollInterval, deadline - now));
  }
}

}  // namespace

QExchangeLock::QExchangeLock(Clock::time_point deadline, const volatile std::sig_atomic_t* stop) {
  const QLockFolder folder;
  if (folder.Fd() >= 0) folderFd_ = fcntl(folder.Fd(), F_DUPFD_CLOEXEC, 0);
  Take(deadline, stop);
}

QExchangeLock::QExchangeLock(Clock::time_point deadline, const volatile std::sig_atomic_t* stop,
                             const QLockFolder& folder)
    : folderFd_(folder.Fd()), ownsFolder_(false) {
  Take(deadline, stop);
}

void QExchangeLock::Take(Clock::time_point deadline, const volatile std::sig_atomic_t* stop) {
  if (folderFd_ < 0) return;
  const int turn = OpenLockFile(folderFd_, TurnLockName);
  if (turn < 0) return;
  state_ = Wait(turn, deadline, stop);
  if (state_ == EState::Held) {
    fd_ = OpenLockFile(folderFd_, ExchangeLockName);
    state_ = fd_ < 0 ? EState::Failed : Wait(fd_, deadline, stop);
    if (state_ != EState::Held && fd_ >= 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  close(turn);  // the next waiter's turn
}

QExchangeLock::~QExchangeLock() {
  if (fd_ >= 0) close(fd_);
  if (folderFd_ >= 0 && ownsFolder_) close(folderFd_);
}

bool QExchangeLock::BatchRunning() const {
  if (!Held()) return false;
  const int fd = OpenLockFile(folderFd_, BatchMarkName);
  if (fd < 0) return false;  // no run could have taken it either
  const bool running = TryLock(fd) == ETry::Busy;
  close(fd);  // lets go of the mark when it was free
  return running;
}

QBatchMark::QBatchMark(const QExchangeLock& lock) {
  if (!lock.Held()) return;
  fd_ = OpenLockFile(lock.folderFd_, BatchMarkName);
  if (fd_ >= 0 && TryLock(fd_) != ETry::Locked) {
    close(fd_);
    fd_ = -1;
  }
}

QBatchMark::~QBatchMark() {
  if (fd_ >= 0) close(fd_);
}

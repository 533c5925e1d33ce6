#include "LockFiles.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "Files.h"

namespace {

using Clock = std::chrono::steady_clock;

// How often the timer signal comes again once the deadline has passed: a signal
// that came just before the blocking flock started is not the last one.
constexpr long RepeatNs = 10'000'000;

// A lock file found removed or replaced after its flock was had is taken again at
// most this often (a folder that keeps being replaced).
constexpr int TakeAttempts = 100;

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// True while the file open at `fd` is the one at `path` (a link there is not).
bool AtName(int fd, const std::string& path) {
  struct stat held, named;
  return fstat(fd, &held) == 0 && held.st_nlink > 0 && lstat(path.c_str(), &named) == 0 && SameFile(held, named);
}

bool Stopped(const QLockWait& wait) {
  return (wait.Stop != nullptr && *wait.Stop != 0) || Clock::now() >= wait.Deadline;
}

int TimerSignal() { return SIGRTMIN + 6; }

extern "C" void OnLockTimer(int) {}

// A timer that sends the calling thread its signal at the deadline (and every
// RepeatNs after it) while it lives, with the signal unblocked in that thread and
// caught by a handler that does nothing and does not restart: a blocking flock in
// its scope ends with EINTR. Whatever is left pending goes with it.
class QWaitTimer {
public:
  explicit QWaitTimer(Clock::time_point deadline) {
    if (deadline == Clock::time_point::max()) return;  // no bound
    const int sig = TimerSignal();
    struct sigaction current {};
    if (sigaction(sig, nullptr, &current) != 0) return;
    if (current.sa_handler != OnLockTimer) {
      struct sigaction action {};
      action.sa_handler = OnLockTimer;
      sigemptyset(&action.sa_mask);
      action.sa_flags = 0;  // no SA_RESTART: the flock is interrupted
      if (sigaction(sig, &action, nullptr) != 0) return;
    }
    struct sigevent event {};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = sig;
    event._sigev_un._tid = gettid();
    if (timer_create(CLOCK_MONOTONIC, &event, &timer_) != 0) return;
    // steady_clock counts CLOCK_MONOTONIC.
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
    struct itimerspec spec {};
    spec.it_value.tv_sec = since > 0 ? since / 1'000'000'000 : 0;
    spec.it_value.tv_nsec = since > 0 ? since % 1'000'000'000 : 1;
    spec.it_interval.tv_nsec = RepeatNs;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    if (timer_settime(timer_, TIMER_ABSTIME, &spec, nullptr) != 0 ||
        pthread_sigmask(SIG_UNBLOCK, &set, &old_) != 0) {
      timer_delete(timer_);
      return;
    }
    armed_ = true;
  }
  ~QWaitTimer() {
    if (!armed_) return;
    const int saved = errno;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, TimerSignal());
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    timer_delete(timer_);
    const struct timespec none {};
    while (sigtimedwait(&set, nullptr, &none) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    errno = saved;
  }
  QWaitTimer(const QWaitTimer&) = delete;
  QWaitTimer& operator=(const QWaitTimer&) = delete;
  bool Armed() const { return armed_; }

private:
  timer_t timer_{};
  sigset_t old_{};
  bool armed_ = false;
};

// A waiter's mark on the lock file (a read lock on its first byte, apart from the
// flock): a taker that sees one queues behind it instead of coming in first.
bool Marked(int fd) {
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = 0;
  probe.l_len = 1;
  return fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

void Mark(int fd, bool on) {
  struct flock mark {};
  mark.l_type = on ? F_RDLCK : F_UNLCK;
  mark.l_whence = SEEK_SET;
  mark.l_start = 0;
  mark.l_len = 1;
  fcntl(fd, F_OFD_SETLK, &mark);
}

}  // namespace

bool LockPathNormalForm(const std::string& path, std::string& normal) {
  std::string result;
  if (!path.empty() && path[0] == '/') result.push_back('/');
  bool any = false;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    if (part == "..") return false;
    if (!part.empty() && part != ".") {
      if (any) result += '/';
      result += part;
      any = true;
    }
    start = end + 1;
  }
  if (!any) return false;
  normal = std::move(result);
  return true;
}

std::string LockNameFor(const std::string& root, const std::string& path, const char* suffix) {
  std::string normal;
  if (!LockPathNormalForm(path, normal)) return std::string();
  std::string home;
  if (LockPathNormalForm(root, home) && home[0] == '/') {
    home += '/';
    if (normal.compare(0, home.size(), home) == 0) normal.erase(0, home.size());
  }
  // No leading "/": a path relative to the data root given as "/x" is "x".
  if (normal[0] == '/') normal.erase(0, 1);
  return SharedLockFileName(normal) + (suffix ? suffix : "");
}

namespace {

// `path` with its links resolved; as given when it cannot be.
std::string Resolved(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return path;
  std::string resolved(real);
  free(real);
  return resolved;
}

}  // namespace

std::string ResolvedLockNameFor(const std::string& root, const std::string& path, const char* suffix) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  return LockNameFor(root.empty() ? root : Resolved(root), Resolved(folder) + "/" + leaf, suffix);
}

// ---------------------------------------------------------------- the folder

std::string LockFolderOf(const std::string& root) {
  if (root.empty()) return std::string();
  return root + (root.back() == '/' ? "" : "/") + "tmp/locks";
}

QLockPlace MessageLockPlace(const std::string& root, const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  char* real = realpath(folder.c_str(), nullptr);
  const std::string resolved = real != nullptr ? std::string(real) : std::string();
  free(real);
  // As ResolvedLockNameFor names it, each path resolved once.
  const std::string within = (resolved.empty() ? folder : resolved) + "/" + leaf;
  const std::string home = root.empty() ? root : Resolved(root);
  std::string file, normalHome;
  if (!root.empty() && LockPathNormalForm(within, file) && LockPathNormalForm(home, normalHome) &&
      file.compare(0, normalHome.size() + 1, normalHome + "/") == 0)
    return {LockFolderOf(root), LockNameFor(home, within, ".lock")};
  if (resolved.empty() || leaf.empty() || leaf == "." || leaf == "..") return {folder, std::string()};
  return {resolved, SharedLockFileName(leaf) + ".lock"};
}

QLockDir::QLockDir(const std::string& folder) : path_(folder) {}

QLockDir::~QLockDir() {
  if (fd_ >= 0) close(fd_);
}

int QLockDir::Open(bool again) {
  if (fd_ >= 0 && !again) return fd_;
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (path_.empty()) {
    errno = ENOENT;
    return -1;
  }
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  fd_ = open(path_.c_str(), flags);
  if (fd_ < 0 && errno == ENOENT) {
    // Made when missing, with the folder that holds it ("tmp").
    const std::string parent = RemovePathSection(path_);
    if (!parent.empty() && parent != path_ && mkdir(parent.c_str(), 0770) != 0 && errno != EEXIST) return -1;
    if (mkdir(path_.c_str(), 0770) != 0 && errno != EEXIST) return -1;
    fd_ = open(path_.c_str(), flags);
  }
  if (fd_ >= 0) ++opens_;
  return fd_;
}

// ---------------------------------------------------------------- the flock

ELock LockFd(int fd, const QLockWait& wait) {
  int rc;
  do {
    rc = flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return ELock::Held;
  if (errno != EWOULDBLOCK) return ELock::Failed;
  if (!wait.Wait) return ELock::Busy;
  if (Stopped(wait)) return ELock::TimedOut;
  const QWaitTimer timer(wait.Deadline);
  if (!timer.Armed() && wait.Deadline != Clock::time_point::max()) return ELock::Failed;
  for (;;) {
    if (flock(fd, LOCK_EX) == 0) return ELock::Held;
    if (errno != EINTR) return ELock::Failed;
    if (Stopped(wait)) return ELock::TimedOut;
  }
}

// ---------------------------------------------------------------- the lock file

QLockFile::QLockFile(QLockFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      made_(std::exchange(other.made_, false)),
      name_(std::move(other.name_)),
      path_(std::move(other.path_)) {}

QLockFile& QLockFile::operator=(QLockFile&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = std::exchange(other.fd_, -1);
    made_ = std::exchange(other.made_, false);
    name_ = std::move(other.name_);
    path_ = std::move(other.path_);
  }
  return *this;
}

namespace {

// The flock of the lock file open at `fd`, fair to the waiters marked on it: with
// the mark set, the turn is waited for first, then the lock.
ELock LockFair(QLockDir& dir, int fd, const char* turn, const QLockWait& wait) {
  if (!Marked(fd)) {
    const ELock now = LockFd(fd, QLockWait::None());
    if (now != ELock::Busy) return now;
  }
  if (!wait.Wait) return ELock::Busy;
  Mark(fd, true);
  QLockFile turnLock;
  ELock result = turnLock.Take(dir, turn, wait);
  if (result == ELock::Held) result = LockFd(fd, wait);
  Mark(fd, false);
  return result;  // the turn goes to the next waiter
}

}  // namespace

ELock QLockFile::Take(QLockDir& dir, const std::string& name, const QLockWait& wait, const char* turn) {
  Release();
  if (name.empty()) {
    errno = EINVAL;
    return ELock::Failed;
  }
  const std::string path = dir.Path() + "/" + name;
  for (int attempt = 0; attempt < TakeAttempts; ++attempt) {
    // After the first try, the folder is looked up again: it may have been replaced.
    const int folder = dir.Open(attempt > 0);
    if (folder < 0) return ELock::Failed;
    int fd = openat(folder, name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    bool made = false;
    if (fd < 0 && errno == ENOENT) {
      fd = openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0660);
      made = fd >= 0;
    }
    if (fd < 0) {
      if (errno == EEXIST || errno == ENOENT) continue;  // made meanwhile, or the folder went
      return ELock::Failed;
    }
    const ELock result = turn != nullptr ? LockFair(dir, fd, turn, wait) : LockFd(fd, wait);
    if (result != ELock::Held) {
      const int saved = errno;
      close(fd);
      errno = saved;
      return result;
    }
    if (AtName(fd, path)) {
      fd_ = fd;
      made_ = made;
      name_ = name;
      path_ = path;
      return ELock::Held;
    }
    close(fd);  // removed or replaced meanwhile: the lock is the file now there
    if (wait.Wait && Stopped(wait)) return ELock::TimedOut;
  }
  errno = EAGAIN;
  return ELock::Failed;
}

bool QLockFile::AtItsName() const { return fd_ >= 0 && AtName(fd_, path_); }

void QLockFile::Release(bool remove) {
  if (fd_ < 0) return;
  const int saved = errno;
  if (remove && AtName(fd_, path_)) unlink(path_.c_str());
  close(fd_);
  fd_ = -1;
  made_ = false;
  name_.clear();
  path_.clear();
  errno = saved;
}

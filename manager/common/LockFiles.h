// The one routine behind every lock of the system (shared files, stores and print
// holds, the open project's exchange, the login lock): an exclusive flock on a lock
// file of its own in the data root's "tmp/locks/", named after the guarded file's
// path relative to the data root in one normal form, so that one file has one lock
// however its path is spelt.
//
// Taking a lock: the folder is opened without following a link (made 0770 when
// missing), the lock file is opened in it (made 0660, a link never followed), and
// its flock is taken at once when free; otherwise, when waiting, by a blocking flock
// that a timer signal of the waiting thread ends at the deadline (no polling). Once
// held, the file must still be the one at its name (a holder may have removed it,
// or the folder may have been removed or replaced): if not, it is taken again.
#pragma once

#include <chrono>
#include <csignal>
#include <string>

// The normal form of `path`: its parts without empty and "." ones, joined by one "/",
// with one leading "/" when the path is absolute. False (with `normal` unchanged)
// when a part is "..", or nothing is left.
bool LockPathNormalForm(const std::string& path, std::string& normal);

// The lock name of the file `path` (absolute, or relative to the data root): its
// normal form relative to the data root `root` (an absolute path outside it keeps
// its leading "/"), written as SharedLockFileName does, then `suffix`. Empty when
// the path has no normal form (a ".." part).
std::string LockNameFor(const std::string& root, const std::string& path, const char* suffix);

// The same for a file whose folder is reached through a link by some of its users
// (the printer's message file: the gateway reaches it through the data root's
// "tmp/printer", the manager in its own work folder): the file's folder and the data
// root resolved first (each kept as given when it cannot be), so that every spelling
// names one lock.
std::string ResolvedLockNameFor(const std::string& root, const std::string& path, const char* suffix);

// The lock folder of the data root `root`: ROOT/tmp/locks.
std::string LockFolderOf(const std::string& root);

// Where a lock file lies: its folder and its name there (empty: none can be had).
struct QLockPlace {
  std::string Folder;
  std::string Name;
};

// The lock of a message file ("editor.msg", "printer.msg"), one for every process
// that posts to, reads or empties it, whichever spelling of its path it was given
// and whether or not it knows the data root: with the file's folder resolved, a
// file in the data root `root` has the data root's lock (ResolvedLockNameFor), and
// any other file ("printer.msg" of the printer's work folder, which the data root
// reaches through a link) the lock beside it, "NAME.lock" in its resolved folder,
// the one a poster that was given its path alone takes. None when the file lies in
// no data root and its folder cannot be resolved.
QLockPlace MessageLockPlace(const std::string& root, const std::string& path);

// The data root's folder of lock files, "tmp/locks/", kept open for many locks in a
// row. Opened when first asked for, and opened again (made when missing) when a
// lock finds that the one it has is no longer at that path.
class QLockDir {
public:
  // `folder`: the lock folder's path (LockFolderOf the data root).
  explicit QLockDir(const std::string& folder);
  ~QLockDir();
  QLockDir(const QLockDir&) = delete;
  QLockDir& operator=(const QLockDir&) = delete;

  const std::string& Path() const { return path_; }
  // The folder open, or -1 with errno set when it cannot be made or opened (a link
  // or a file in its place). With `again` the open one is dropped first.
  int Open(bool again = false);
  // How often the folder has been opened: it moves when a lock looks the folder up
  // again (it found its file missing or replaced, or the folder gone).
  unsigned Opens() const { return opens_; }

private:
  std::string path_;
  int fd_ = -1;
  unsigned opens_ = 0;
};

enum class ELock {
  Held,
  Busy,      // another holder has it, and the lock was not waited for
  TimedOut,  // another holder kept it until the deadline, or the stop flag was set
  Failed,    // the lock folder or file cannot be made, opened or locked (errno set)
};

// How a lock is waited for: not at all, or until a deadline and while `*Stop`
// (when given) stays 0. A stop set by a signal handler installed without
// SA_RESTART ends a wait at once.
struct QLockWait {
  bool Wait = false;
  std::chrono::steady_clock::time_point Deadline{};
  const volatile std::sig_atomic_t* Stop = nullptr;

  static QLockWait None() { return {}; }
  static QLockWait Until(std::chrono::steady_clock::time_point deadline,
                         const volatile std::sig_atomic_t* stop = nullptr) {
    return {true, deadline, stop};
  }
  static QLockWait For(std::chrono::steady_clock::duration bound) {
    return Until(std::chrono::steady_clock::now() + bound);
  }
};

// One held lock file.
class QLockFile {
public:
  QLockFile() = default;
  ~QLockFile() { Release(); }
  QLockFile(const QLockFile&) = delete;
  QLockFile& operator=(const QLockFile&) = delete;
  QLockFile(QLockFile&& other) noexcept;
  QLockFile& operator=(QLockFile&& other) noexcept;

  // Takes the lock file `name` of `dir` (a lock held before is let go first).
  // With `turn` (the name of a second lock file of `dir`), the lock is fair to its
  // waiters: a taker that finds the lock taken, or a waiter before it, takes the
  // turn first and lets it go once it holds the lock, so that a holder who takes the
  // lock again and again comes in after those who were waiting.
  ELock Take(QLockDir& dir, const std::string& name, const QLockWait& wait, const char* turn = nullptr);
  // Lets go; with `remove` the lock file goes first (while still held, and only when
  // it is still the one at its name).
  void Release(bool remove = false);

  bool Held() const { return fd_ >= 0; }
  // True while held on the file that is still at its name: a lock whose file or
  // folder was removed or replaced meanwhile no longer keeps others out, and what
  // was done under it must not count as done under the lock.
  bool AtItsName() const;
  // True when this holder made the lock file.
  bool Made() const { return made_; }
  const std::string& Name() const { return name_; }

private:
  int fd_ = -1;
  bool made_ = false;
  std::string name_;
  std::string path_;  // of the lock file
};

// The flock of the open file `fd`, as QLockFile takes it (not waited for, or
// blocking until the deadline): Held, Busy, TimedOut or Failed.
ELock LockFd(int fd, const QLockWait& wait);

#include "LockFiles.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"

using tvqtest::InodeOf;
using tvqtest::TempDir;

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto Long = std::chrono::seconds(60);  // a wait that a working lock never reaches

// The lock name of one project file, however its path is spelt.
TEST(LockFiles, EverySpellingOfAPathNamesOneLock) {
  const std::string root = "/data/TVQ/Editor";
  const std::string expected = "projects%2Fx.prj.lock";
  for (const std::string& spelling : std::vector<std::string>{"projects/x.prj", "projects/./x.prj", "projects//x.prj", "./projects/x.prj", "/projects/x.prj",
        "projects/x.prj/", "//projects///./x.prj", root + "/projects/x.prj", root + "//projects/./x.prj",
        "/data//TVQ/./Editor/projects/x.prj"}) {
    SCOPED_TRACE(spelling);
    EXPECT_EQ(LockNameFor(root, spelling, ".lock"), expected);
    EXPECT_EQ(LockNameFor(root + "/", spelling, ".lock"), expected);
  }
  // Paths that have no normal form name no lock.
  for (const std::string refused : {"", ".", "/", "projects/../x.prj", "../x.prj", "./"})
    EXPECT_EQ(LockNameFor(root, refused, ".lock"), "") << refused;
  std::string normal;
  ASSERT_TRUE(LockPathNormalForm("/a//./b/", normal));
  EXPECT_EQ(normal, "/a/b");
}

// A message file has one lock for every process, whichever spelling of its path
// it was given and whether it knows the data root: the data root's for a file in
// it, else the one beside the file in its resolved folder (the printer's file,
// which the data root reaches through a link, and a poster given its path alone).
TEST(LockFiles, AMessageFileHasOneLockWhateverItsPathAndRoot) {
  TempDir base("tvq_msglock");
  const std::string root = base / "TVQ/Editor";
  const std::string work = base / "sys/tmp/tvq/printer";
  fs::create_directories(root + "/tmp/editor");
  fs::create_directories(work);
  fs::create_directory_symlink(work, root + "/tmp/printer");
  fs::create_directory_symlink(root, base / "alias");
  const QLockPlace printer{work, "printer.msg.lock"};
  const QLockPlace editor{root + "/tmp/locks", "tmp%2Feditor%2Feditor.msg.lock"};
  const struct {
    std::string root, path;
    QLockPlace place;
  } cases[] = {
      {root, work + "/printer.msg", printer},
      {root, root + "/tmp/printer/printer.msg", printer},
      {"", work + "/printer.msg", printer},
      {"", root + "/tmp/printer/./printer.msg", printer},
      {base / "alias", base / "alias/tmp/printer/printer.msg", printer},
      {root, root + "/tmp/editor/editor.msg", editor},
      {root, root + "//tmp/./editor/editor.msg", editor},
      {root, base / "alias/tmp/editor/editor.msg", editor},
      {"", root + "/tmp/editor/editor.msg", {root + "/tmp/editor", "editor.msg.lock"}},
      // No folder to resolve, outside the data root: no lock can be had.
      {root, base / "missing/printer.msg", {base / "missing", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root + " " + c.path);
    const QLockPlace place = MessageLockPlace(c.root, c.path);
    // The data root's lock folder keeps the root as given.
    EXPECT_EQ(fs::path(place.Folder).lexically_normal(), fs::path(c.place.Folder).lexically_normal());
    EXPECT_EQ(place.Name, c.place.Name);
  }
}

TEST(LockFiles, OneLockForEverySpellingAndBusyWithoutWaiting) {
  TempDir root("tvq_lockfiles");
  QLockDir dir(LockFolderOf(root.path()));  // made by the first lock
  QLockFile held;
  ASSERT_EQ(held.Take(dir, LockNameFor(root.path(), "projects//x.prj", ".lock"), QLockWait::None()), ELock::Held);
  EXPECT_TRUE(held.Made());
  EXPECT_TRUE(fs::is_regular_file(root / "tmp/locks/projects%2Fx.prj.lock"));
  for (const std::string& spelling :
       std::vector<std::string>{"projects/./x.prj", "./projects/x.prj", "/projects/x.prj", root / "projects/x.prj"}) {
    SCOPED_TRACE(spelling);
    QLockDir other(LockFolderOf(root.path()));
    QLockFile second;
    const auto start = Clock::now();
    EXPECT_EQ(second.Take(other, LockNameFor(root.path(), spelling, ".lock"), QLockWait::None()), ELock::Busy);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));  // no wait at all
    EXPECT_FALSE(second.Held());
  }
  held.Release();
  QLockFile again;
  EXPECT_EQ(again.Take(dir, LockNameFor(root.path(), "./projects/x.prj", ".lock"), QLockWait::None()), ELock::Held);
  EXPECT_FALSE(again.Made());  // the same lock file
  // A path with no normal form is refused, not locked under some other name.
  QLockFile none;
  EXPECT_EQ(none.Take(dir, LockNameFor(root.path(), "projects/../x.prj", ".lock"), QLockWait::None()), ELock::Failed);
  EXPECT_EQ(errno, EINVAL);
}

// The wait ends at the deadline by itself: TimedOut, nothing held, and it did not
// end long before or after.
TEST(LockFiles, ABoundReachedHoldsNothing) {
  TempDir root("tvq_lockfiles");
  QLockDir dir(LockFolderOf(root.path()));
  QLockFile held;
  ASSERT_EQ(held.Take(dir, "a.lock", QLockWait::None()), ELock::Held);
  for (const auto bound : {std::chrono::milliseconds(0), std::chrono::milliseconds(150)}) {
    QLockFile waiter;
    const auto start = Clock::now();
    EXPECT_EQ(waiter.Take(dir, "a.lock", QLockWait::Until(start + bound)), ELock::TimedOut);
    const auto took = Clock::now() - start;
    EXPECT_GE(took, bound);
    EXPECT_LT(took, bound + std::chrono::milliseconds(500));
    EXPECT_FALSE(waiter.Held());
  }
  // A stop flag already set ends the wait as the deadline does.
  volatile std::sig_atomic_t stop = 1;
  QLockFile stopped;
  EXPECT_EQ(stopped.Take(dir, "a.lock", QLockWait::Until(Clock::time_point::max(), &stop)), ELock::TimedOut);
  // A thread that blocks every signal (the printer's print thread) is woken all the
  // same, and keeps its mask with nothing left pending.
  const int timerSignal = SIGRTMIN + 6;
  sigset_t all, old, mask, pending;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  {
    QLockFile waiter;
    EXPECT_EQ(waiter.Take(dir, "a.lock", QLockWait::For(std::chrono::milliseconds(50))), ELock::TimedOut);
  }
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  sigpending(&pending);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  EXPECT_TRUE(sigismember(&mask, timerSignal));
  EXPECT_FALSE(sigismember(&pending, timerSignal));
  // A blocking wait that the holder ends: held as soon as it is let go.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    held.Release();
  });
  QLockFile waiter;
  EXPECT_EQ(waiter.Take(dir, "a.lock", QLockWait::Until(Clock::now() + Long)), ELock::Held);
  release.join();
}

// A lock file removed or replaced while a waiter blocks on it: the waiter ends up
// holding the file that is at the name, and another taker then finds it busy.
TEST(LockFiles, AWaiterHoldsTheFileNowAtTheName) {
  TempDir root("tvq_lockfiles");
  const std::string folder = LockFolderOf(root.path());
  for (const bool replace : {false, true}) {
    SCOPED_TRACE(replace);
    QLockDir dir(folder);
    QLockFile holder;
    ASSERT_EQ(holder.Take(dir, "b.lock", QLockWait::None()), ELock::Held);
    const ino_t first = InodeOf(folder + "/b.lock");
    std::atomic<bool> done{false};
    QLockFile waiter;
    std::thread wait([&] {
      QLockDir own(folder);
      EXPECT_EQ(waiter.Take(own, "b.lock", QLockWait::Until(Clock::now() + Long)), ELock::Held);
      done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_FALSE(done);
    // The holder lets go of a file that is no longer at its name.
    if (replace) {
      tvqtest::WriteFile(folder + "/b.tmp", "");
      ASSERT_EQ(rename((folder + "/b.tmp").c_str(), (folder + "/b.lock").c_str()), 0);
    } else {
      ASSERT_EQ(unlink((folder + "/b.lock").c_str()), 0);
    }
    holder.Release();
    wait.join();
    ASSERT_TRUE(waiter.Held());
    EXPECT_TRUE(waiter.AtItsName());
    if (replace) {
      EXPECT_NE(InodeOf(folder + "/b.lock"), first);
    }
    QLockDir other(folder);
    QLockFile late;
    EXPECT_EQ(late.Take(other, "b.lock", QLockWait::None()), ELock::Busy);
    waiter.Release(true);
    EXPECT_FALSE(fs::exists(folder + "/b.lock"));  // removed while still held
  }
}

// The lock folder removed, or replaced by another folder, a link or a file, after a
// taker opened it: the lock is taken in the folder now at the path, where the next
// taker sees it; a link or a file there is never followed or used.
TEST(LockFiles, ARemovedOrReplacedFolder) {
  TempDir root("tvq_lockfiles");
  TempDir elsewhere("tvq_lockfiles_out");
  const std::string folder = LockFolderOf(root.path());
  for (const std::string how : {"removed", "replaced", "link", "file"}) {
    SCOPED_TRACE(how);
    QLockDir kept(folder);
    QLockFile before;  // held while the folder goes: no longer a lock that others see
    ASSERT_EQ(before.Take(kept, "d.lock", QLockWait::None()), ELock::Held);
    EXPECT_TRUE(before.AtItsName());
    fs::remove_all(folder);
    EXPECT_FALSE(before.AtItsName());
    if (how == "replaced") fs::create_directory(folder);
    if (how == "link") fs::create_directory_symlink(elsewhere.path(), folder);
    if (how == "file") tvqtest::WriteFile(folder, "");
    QLockFile lock;
    const ELock result = lock.Take(kept, "c.lock", QLockWait::None());
    if (how == "link" || how == "file") {
      EXPECT_EQ(result, ELock::Failed);
      EXPECT_TRUE(fs::is_empty(elsewhere.path()));
      fs::remove(folder);
      continue;
    }
    ASSERT_EQ(result, ELock::Held);
    EXPECT_TRUE(fs::exists(folder + "/c.lock"));
    QLockDir other(folder);
    QLockFile second;
    EXPECT_EQ(second.Take(other, "c.lock", QLockWait::None()), ELock::Busy);
  }
}

}  // namespace

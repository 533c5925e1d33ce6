#include "Files.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "PiMutex.h"
#include "TempDir.h"

using tvqtest::InodeOf;
using tvqtest::ReadFile;
using tvqtest::ScopedEnv;
using tvqtest::TempDir;
using tvqtest::WriteFile;

namespace fs = std::filesystem;

namespace {

// The folders a write test runs in: the temporary folder as it is (on disk here)
// and one in memory (tmpfs), where a work file is put in place by a plain rename.
const char* const FileSystems[] = {nullptr, "/dev/shm"};

// Points the temporary folder at `base` for its scope; null leaves it as it is.
class OnFileSystem {
 public:
  explicit OnFileSystem(const char* base) {
    if (base) env_.emplace("TMPDIR", base);
  }

 private:
  std::optional<ScopedEnv> env_;
};

struct StrCase {
  std::string in;
  std::string out;
};

TEST(PathRoutines, NormalizePath) {
  const StrCase cases[] = {
      {"  /a/b/", "/a/b"}, {"/a/b//", "/a/b/"}, {"/", ""},       {"", ""},
      {"   ", ""},         {"a/b", "a/b"},      {" a", "a"},     {"\t/a/", "\t/a"},
      {"//", "/"},         {"a/ ", "a/ "},      {"/a b/", "/a b"},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizePath(c.in), c.out) << "[" << c.in << "]";
}

TEST(PathRoutines, GetPathPartAndDepth) {
  struct Case {
    std::string path;
    int n;
    std::string part;
    int depth;  // GetPathDepth(path, n)
  };
  const Case cases[] = {
      {"a/b/c", 1, "a/", 1},         {"a/b/c", 0, "", 0},          {"a/b/c", -1, "", 0},
      {"/a/b/c", 1, "/a/", 1},       {"/a/b/c", 2, "/a/b/", 2},    {"/a/b/c", 3, "/a/b/c", 3},
      {"/a/b/c", 9, "/a/b/c", 3},    {"", 1, "", 0},               {"/", 5, "", 0},
      {"/a/b/", 2, "/a/b", 2},       {"  x/y/", 5, "x/y", 2},      {"a", 5, "a", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetPathPart(c.path, c.n), c.part) << c.path << " " << c.n;
    EXPECT_EQ(GetPathDepth(c.path, c.n), c.depth) << c.path << " " << c.n;
  }
}

TEST(PathRoutines, RemoveFileExtAndPathSection) {
  const StrCase ext[] = {{"/a.b/c", "/a"}, {"x.prj", "x"}, {"noext", "noext"},
                         {"a.b.c", "a.b"}, {".hidden", ""}, {"", ""}};
  for (const auto& c : ext) EXPECT_EQ(RemoveFileExt(c.in), c.out) << c.in;
  const StrCase sect[] = {{"name", "name"}, {"/a/b", "/a"}, {"a/b/", "a/b"}, {"/x", ""}, {"", ""}};
  for (const auto& c : sect) EXPECT_EQ(RemovePathSection(c.in), c.out) << c.in;
}

TEST(FileStatus, ExistsAndSize) {
  TempDir dir;
  WriteFile(dir / "f", "hello");
  EXPECT_TRUE(FileExists(dir / "f"));
  EXPECT_TRUE(FileExists(dir.path()));
  EXPECT_FALSE(FileExists(dir / "missing"));
  EXPECT_EQ(FileSize(dir / "f"), 5);
  EXPECT_EQ(FileSize(dir / "missing"), -1);
}

TEST(MkdirTree, CreatesMissingLevels) {
  TempDir dir;
  struct Case {
    std::string rel;
    std::string mustExist;
  };
  const Case cases[] = {
      {"a/b/c", "a/b/c"},
      {"d/e/", "d/e"},
      {"a/b/c/d", "a/b/c/d"},  // partly existing
  };
  for (const auto& c : cases) {
    errno = EINVAL;
    EXPECT_EQ(mkdir_tree(dir / c.rel, 0777), 0) << c.rel;
    EXPECT_EQ(errno, 0);
    EXPECT_TRUE(fs::is_directory(dir / c.mustExist)) << c.rel;
  }
}

TEST(MkdirTree, ExistingFolderCreatesNothing) {
  TempDir dir;
  fs::create_directory(dir / "x");
  const auto before = fs::last_write_time(dir.path());
  EXPECT_EQ(mkdir_tree(dir / "x", 0777), 0);
  EXPECT_EQ(mkdir_tree("", 0777), 0);
  EXPECT_EQ(fs::last_write_time(dir.path()), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// Processes making one tree at once (managers starting together) all succeed,
// whichever makes each level: none fails on a folder another one made first.
TEST(MkdirTree, MakersAtOnceAllSucceed) {
  struct Case {
    const char* path;
    int makers, rounds;
    mode_t mode;
  };
  for (const Case& c : {Case{"a/b/c/d/e", 8, 50, 0777}, Case{"tmp/tvq/printer/tmp", 4, 200, 0770}}) {
    for (int round = 0; round < c.rounds; ++round) {
      TempDir dir;
      const std::string path = dir / c.path;
      std::atomic<int> ready{0};
      std::vector<int> results(c.makers, -2);
      std::vector<std::thread> makers;
      for (int i = 0; i < c.makers; ++i)
        makers.emplace_back([&, i] {
          ++ready;
          while (ready < c.makers) {
          }
          results[i] = mkdir_tree(path, c.mode);
        });
      for (std::thread& t : makers) t.join();
      ASSERT_EQ(results, std::vector<int>(c.makers, 0)) << c.path << " round " << round;
      ASSERT_TRUE(fs::is_directory(path));
    }
  }
}

TEST(MkdirTree, FileInTheWayFails) {
  TempDir dir;
  WriteFile(dir / "x", "file");
  errno = 0;
  EXPECT_EQ(mkdir_tree(dir / "x/y", 0777), -1);
  EXPECT_NE(errno, 0);  // the error of the failed creation is kept
  EXPECT_FALSE(fs::exists(dir / "x/y"));
}

TEST(MkdirTree, StopsAtTwentyLevels) {
  TempDir dir;
  const int base = GetPathDepth(dir.path(), 100);
  ASSERT_LT(base, 18);
  std::string path = dir.path();
  std::string level20;
  for (int level = base + 1; level <= 23; ++level) {
    path += "/l" + std::to_string(level);
    if (level == 20) level20 = path;
  }
  EXPECT_EQ(mkdir_tree(path, 0777), 0);
  EXPECT_TRUE(fs::is_directory(level20));
  EXPECT_FALSE(fs::exists(level20 + "/l21"));
}

TEST(WriteFileAtomic, ReplacesContent) {
  TempDir dir;
  const std::string target = dir / "data.xml";
  ASSERT_TRUE(WriteFileAtomic(target, "first"));
  EXPECT_EQ(ReadFile(target), "first");
  const std::string big(300000, 'z');
  ASSERT_TRUE(WriteFileAtomic(target, big));
  EXPECT_EQ(ReadFile(target), big);
  ASSERT_TRUE(WriteFileAtomic(target, ""));
  EXPECT_EQ(ReadFile(target), "");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

mode_t ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// A new file is shared with the group (0660 under the umask); a rewritten one
// keeps the mode it had, whatever the umask.
TEST(WriteFileAtomic, NewFileGroupSharedRewriteKeepsMode) {
  for (const char* base : FileSystems) {
    for (const EFileKind kind : {EFileKind::Durable, EFileKind::Work}) {
      const OnFileSystem tmp(base);
      const std::string where = std::string(base ? base : "disk") + (kind == EFileKind::Work ? ", work" : "");
      TempDir dir;
      const mode_t old = umask(007);
      EXPECT_TRUE(WriteFileAtomic(dir / "new", "a", kind));
      EXPECT_EQ(ModeOf(dir / "new"), 0660u) << where;
      umask(077);
      EXPECT_TRUE(WriteFileAtomic(dir / "new", "b", kind));
      EXPECT_EQ(ModeOf(dir / "new"), 0660u) << where;
      EXPECT_TRUE(WriteFileAtomic(dir / "other", "c", kind));
      EXPECT_EQ(ModeOf(dir / "other"), 0600u) << where;
      ASSERT_EQ(chmod((dir / "other").c_str(), 0640), 0);
      umask(007);
      EXPECT_TRUE(WriteFileAtomic(dir / "other", "d", kind));
      EXPECT_EQ(ModeOf(dir / "other"), 0640u) << where;
      EXPECT_EQ(ReadFile(dir / "other"), "d") << where;
      umask(old);
    }
  }
}

TEST(PathRoutines, ReplaceFileExt) {
  const StrCase cases[] = {
      {"projects/A", "projects/A.prj"},     {"projects/a.b.c", "projects/a.b.prj"},
      {"projects/v1.2/a", "projects/v1.2/a.prj"}, {"A.txt", "A.prj"}, {"", ".prj"},
  };
  for (const StrCase& c : cases) EXPECT_EQ(ReplaceFileExt(c.in, ".prj"), c.out) << c.in;
}

TEST(WriteFileAtomic, ReplacesLinkNotItsTarget) {
  TempDir dir;
  WriteFile(dir / "victim", "keep");
  fs::create_symlink(dir / "victim", dir / "link");
  ASSERT_TRUE(WriteFileAtomic(dir / "link", "new"));
  EXPECT_EQ(ReadFile(dir / "victim"), "keep");
  EXPECT_FALSE(fs::is_symlink(dir / "link"));
  EXPECT_EQ(ReadFile(dir / "link"), "new");
}

// Every failure leaves the old file (or folder) as it was and no temporary file.
TEST(WriteFileAtomic, FailureKeepsOldFile) {
  TempDir dir;
  fs::create_directory(dir / "sub");
  WriteFile(dir / "sub/inner", "inner");
  WriteFile(dir / "old", "old content");

  struct Case {
    const char* what;
    std::string target;
  };
  const Case cases[] = {
      {"target is a folder", dir / "sub"},
      {"folder missing", dir / "nofolder/file"},
      {"empty path", ""},
      {"path ends in slash", dir / "sub/"},
  };
  for (const auto& c : cases) EXPECT_FALSE(WriteFileAtomic(c.target, "new")) << c.what;
  EXPECT_EQ(ReadFile(dir / "sub/inner"), "inner");

  if (geteuid() != 0) {
    fs::create_directory(dir / "ro");
    WriteFile(dir / "ro/file", "old");
    chmod((dir / "ro").c_str(), 0555);
    EXPECT_FALSE(WriteFileAtomic(dir / "ro/file", "new"));
    EXPECT_EQ(ReadFile(dir / "ro/file"), "old");
    chmod((dir / "ro").c_str(), 0755);
  }

  // A write that fails half-way (file size limit) must not touch the old file.
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  sighandler_t oldHandler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 4;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool wrote = WriteFileAtomic(dir / "old", "a text longer than the limit");
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(wrote);
  EXPECT_EQ(ReadFile(dir / "old"), "old content");

  size_t entries = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    ++entries;
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
  }
  EXPECT_EQ(entries, geteuid() != 0 ? 3u : 2u);
}



// A work file that already holds the data is left as it is; anything else at
// its name (other data, data changed in place, a link, a pipe, nothing) is
// replaced by a regular file holding the data.
TEST(WriteFileAtomic, WorkFileWrittenOnlyWhenItsDataDiffer) {
  const std::string data = "<TVQ_PrinterProject w=\"2000\"/>\n";
  struct Case {
    const char* what;
    std::function<void(const std::string& path, const std::string& other)> before;
    bool leftAlone;
  };
  const Case cases[] = {
      {"same data", [&](const std::string& p, const std::string&) { WriteFile(p, data); }, true},
      {"same data, other mode",
       [&](const std::string& p, const std::string&) {
         WriteFile(p, data);
         chmod(p.c_str(), 0640);
       },
       true},
      {"other data of the same size",
       [&](const std::string& p, const std::string&) { WriteFile(p, std::string(data.size(), 'x')); }, false},
      {"one byte more", [&](const std::string& p, const std::string&) { WriteFile(p, data + " "); }, false},
      {"one byte less",
       [&](const std::string& p, const std::string&) { WriteFile(p, data.substr(0, data.size() - 1)); }, false},
      {"empty", [&](const std::string& p, const std::string&) { WriteFile(p, ""); }, false},
      {"missing", [&](const std::string&, const std::string&) {}, false},
      {"link to a file with the data",
       [&](const std::string& p, const std::string& other) {
         WriteFile(other, data);
         fs::create_symlink(other, p);
       },
       false},
      {"pipe", [&](const std::string& p, const std::string&) { ASSERT_EQ(mkfifo(p.c_str(), 0660), 0); }, false},
  };
  for (const char* base : FileSystems) {
    const OnFileSystem tmp(base);
    for (const Case& c : cases) {
      const std::string what = std::string(c.what) + " (" + (base ? base : "disk") + ")";
      TempDir dir;
      const std::string path = dir / "Project.tmp";
      c.before(path, dir / "other");
      const ino_t before = InodeOf(path);
      ASSERT_TRUE(WriteFileAtomic(path, data, EFileKind::Work)) << what;
      EXPECT_EQ(ReadFile(path), data) << what;
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << what;
      EXPECT_EQ(InodeOf(path) == before, c.leftAlone) << what;
      if (fs::exists(dir / "other")) {
        EXPECT_EQ(ReadFile(dir / "other"), data) << what;
      }
      for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_NE(e.path().filename().string()[0], '.') << what << ": a temporary file left";
    }
  }
}

// The file is judged by what it holds, not by what this process wrote last: a
// change in place by another writer, even to the same size, is written over.
TEST(WriteFileAtomic, WorkFileChangedInPlaceIsWrittenAgain) {
  TempDir dir;
  const std::string path = dir / "Object.tmp";
  ASSERT_TRUE(WriteFileAtomic(path, "first", EFileKind::Work));
  const ino_t first = InodeOf(path);
  ASSERT_TRUE(WriteFileAtomic(path, "first", EFileKind::Work));
  EXPECT_EQ(InodeOf(path), first);
  {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(0);
    f << "F";
  }
  ASSERT_TRUE(WriteFileAtomic(path, "first", EFileKind::Work));
  EXPECT_EQ(ReadFile(path), "first");
  EXPECT_NE(InodeOf(path), first);
  const std::string big(300000, 'p');
  ASSERT_TRUE(WriteFileAtomic(path, big, EFileKind::Work));
  const ino_t second = InodeOf(path);
  ASSERT_TRUE(WriteFileAtomic(path, big, EFileKind::Work));
  EXPECT_EQ(InodeOf(path), second);
  EXPECT_EQ(ReadFile(path), big);
}

// The check of the data runs only when the data is to be written: not for a
// work file that already holds it. A refusal writes nothing and counts no
// failed write.
TEST(WriteFileAtomic, CheckRunsOnlyForDataToBeWritten) {
  struct Case {
    const char* what;
    EFileKind kind;
    std::string data;
    bool passes, checked, written;
  } cases[] = {
      {"work file, same data", EFileKind::Work, "old", false, false, false},
      {"work file, other data", EFileKind::Work, "new", true, true, true},
      {"work file, other data refused", EFileKind::Work, "new", false, true, false},
      {"durable file, same data", EFileKind::Durable, "old", true, true, true},
      {"durable file refused", EFileKind::Durable, "new", false, true, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir / "Project.tmp";
    WriteFile(path, "old");
    const ino_t before = InodeOf(path);
    const unsigned long failed = FailedWriteCount();
    int checks = 0;
    const bool ok = WriteFileAtomic(path, c.data, c.kind, [&] {
      ++checks;
      return c.passes;
    });
    EXPECT_EQ(ok, c.written || !c.checked) << c.what;
    if (!ok) {
      EXPECT_EQ(errno, EINVAL) << c.what;
    }
    EXPECT_EQ(checks, c.checked ? 1 : 0) << c.what;
    EXPECT_EQ(InodeOf(path) != before, c.written) << c.what;
    EXPECT_EQ(ReadFile(path), c.written ? c.data : "old") << c.what;
    EXPECT_EQ(FailedWriteCount(), failed) << c.what;
    const fs::directory_iterator entries(dir.path());
    EXPECT_EQ(std::distance(begin(entries), end(entries)), 1) << c.what;
  }
}

// A file is read whole whatever its size against the read buffer (64 KiB), with
// the status of the file read; a pipe in a file's place reads as empty.
TEST(ReadFileAt, WholeFileAndItsStatus) {
  for (const char* base : FileSystems) {
    const OnFileSystem tmp(base);
    TempDir dir;
    const int folder = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    for (const size_t size : {0ul, 1ul, 65535ul, 65536ul, 65537ul, 131072ul, 200001ul}) {
      std::string data(size, 'a');
      for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>('a' + i % 23);
      WriteFile(dir / "f", data);
      ASSERT_EQ(chmod((dir / "f").c_str(), 0640), 0);
      std::string read = "stale";
      struct stat st{};
      ASSERT_TRUE(ReadFileAt(folder, "f", read, 64u << 20, &st)) << size;
      EXPECT_EQ(read, data) << size << " bytes (" << (base ? base : "disk") << ")";
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_mode & 07777, 0640u);
      EXPECT_EQ(st.st_ino, InodeOf(dir / "f"));
    }
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0660), 0);
    std::string read = "stale";
    struct stat st{};
    EXPECT_TRUE(ReadFileAt(folder, "pipe", read, 64u << 20, &st));
    EXPECT_EQ(read, "");
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    close(folder);
  }
}

// A work file written with the status of the file its caller read keeps the mode
// that status gives, whatever the umask, and leaves no temporary file.
TEST(WriteFileAt, WorkFileKeepsTheModeOfTheFileRead) {
  for (const char* base : FileSystems) {
    const OnFileSystem tmp(base);
    TempDir dir;
    const int folder = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    WriteFile(dir / "Object.tmp", "old");
    ASSERT_EQ(chmod((dir / "Object.tmp").c_str(), 0640), 0);
    std::string current;
    struct stat st{};
    ASSERT_TRUE(ReadFileAt(folder, "Object.tmp", current, 64u << 20, &st));
    // The status given stands for the file: a mode changed since is not looked at.
    ASSERT_EQ(chmod((dir / "Object.tmp").c_str(), 0600), 0);
    const mode_t old = umask(077);
    EXPECT_TRUE(WriteFileAt(folder, "Object.tmp", "new", EFileKind::Work, {}, &current, &st));
    umask(old);
    EXPECT_EQ(ReadFile(dir / "Object.tmp"), "new");
    EXPECT_EQ(ModeOf(dir / "Object.tmp"), 0640u);
    const fs::directory_iterator entries(dir.path());
    EXPECT_EQ(std::distance(begin(entries), end(entries)), 1);
    close(folder);
  }
}

// A durable file is always written anew (and flushed), even with the same data.
TEST(WriteFileAtomic, DurableFileRewrittenWithTheSameData) {
  TempDir dir;
  const std::string path = dir / "K.prj";
  ASSERT_TRUE(WriteFileAtomic(path, "project"));
  const ino_t first = InodeOf(path);
  ASSERT_TRUE(WriteFileAtomic(path, "project"));
  EXPECT_NE(InodeOf(path), first);
  EXPECT_EQ(ReadFile(path), "project");
}

// A thread holding the lock twice writes a large file inside a QWritesUnlocked
// scope; another thread already waiting for the lock gets it before the write
// is over only when the scope lets go, and the writer holds it twice again after.
TEST(WritesUnlocked, LetsGoOfTheLockForTheDiskWork) {
  TempDir dir;
  const std::string data(32 << 20, 'x');
  for (const bool letGo : {true, false}) {
    QPiRecursiveMutex lock;
    std::atomic<bool> printing{letGo};
    std::atomic<bool> written{false}, waiting{false}, takenDuringWrite{false};
    lock.lock();
    lock.lock();
    std::thread other([&] {
      waiting = true;
      lock.lock();
      takenDuringWrite = !written.load();
      lock.unlock();
    });
    while (!waiting) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    {
      QWritesUnlocked scope(lock, &printing);
      errno = 0;
      EXPECT_TRUE(WriteFileAtomic(dir / "big", data));
      written = true;
    }
    EXPECT_EQ(lock.Release(), 2) << letGo;  // still held twice
    lock.Reacquire(2);
    lock.unlock();
    lock.unlock();
    other.join();
    EXPECT_EQ(takenDuringWrite.load(), letGo);
    EXPECT_EQ(fs::file_size(dir / "big"), data.size());
  }
  EXPECT_EQ(QWritesUnlocked::Current(), nullptr);
}

// A write that replaces only the file it read: another writer's file (a hand edit
// that takes no lock) stays, whichever way it came, and nothing else is left.
TEST(WriteFileIfUnchanged, ReplacesOnlyTheFileRead) {
  const struct {
    const char* name;
    const char* before;  // null: no file when read
    std::function<void(const std::string& path)> meanwhile;
    EWriteIf result;
    const char* after;  // null: no file
  } cases[] = {
      {"unchanged", "old", [](const std::string&) {}, EWriteIf::Written, "new"},
      {"replaced by rename",
       "old",
       [](const std::string& path) {
         WriteFile(path + ".hand", "hand");
         fs::rename(path + ".hand", path);
       },
       EWriteIf::Changed, "hand"},
      {"rewritten in place, same size", "old", [](const std::string& path) { WriteFile(path, "odd"); },
       EWriteIf::Changed, "odd"},
      {"replaced by the same bytes", "old", [](const std::string& path) {
         WriteFile(path + ".hand", "old");
         fs::rename(path + ".hand", path);
       },
       EWriteIf::Written, "new"},
      {"removed", "old", [](const std::string& path) { fs::remove(path); }, EWriteIf::Changed, nullptr},
      {"none, still none", nullptr, [](const std::string&) {}, EWriteIf::Written, "new"},
      {"none, made meanwhile", nullptr, [](const std::string& path) { WriteFile(path, "hand"); },
       EWriteIf::Changed, "hand"},
  };
  for (const char* base : FileSystems) {
    OnFileSystem on(base);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (base ? " in memory" : ""));
      TempDir dir;
      const std::string path = dir / "Users.xml";
      if (c.before) WriteFile(path, c.before);
      const std::string read = c.before ? c.before : "";
      c.meanwhile(path);
      EXPECT_EQ(WriteFileIfUnchanged(path, "new", c.before ? &read : nullptr), c.result);
      EXPECT_EQ(fs::exists(path), c.after != nullptr);
      if (c.after) {
        EXPECT_EQ(ReadFile(path), c.after);
      }
      EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), c.after ? 1 : 0);
    }
  }
}

// Neither a reader's shared flock nor a stranger's exclusive one on the file holds
// up a write that must not undo another's: it compares and replaces at once (a
// write that waited for the holder, who lets go only after it, would not end),
// and still finds a file rewritten since it was read.
TEST(WriteFileIfUnchanged, AFlockOnTheFileHoldsNothingUp) {
  for (const char* base : FileSystems) {
    OnFileSystem on(base);
    for (const int how : {LOCK_SH, LOCK_EX})
      for (const bool rewritten : {false, true}) {
        SCOPED_TRACE(std::string(how == LOCK_SH ? "reader" : "stranger") + (rewritten ? ", rewritten" : "") +
                     (base ? " in memory" : ""));
        TempDir dir;
        const std::string path = dir / "demo.prj";
        WriteFile(path, "old");
        const std::string read = "old";
        const int holder = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(holder, 0);
        ASSERT_EQ(flock(holder, how | LOCK_NB), 0);
        if (rewritten) WriteFile(path, "odd");
        auto write = std::async(std::launch::async, [&] { return WriteFileIfUnchanged(path, "new", &read); });
        const bool ended = write.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        close(holder);
        ASSERT_TRUE(ended) << "the write waited for the flock";
        EXPECT_EQ(write.get(), rewritten ? EWriteIf::Changed : EWriteIf::Written);
        EXPECT_EQ(ReadFile(path), rewritten ? "odd" : "new");
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
      }
  }
}

// The file's own lock (LockFiles), given to the write, is taken for the compare
// and the replace: another holder makes a write that does not wait for it fail at
// once (EBUSY, the lock file named, nothing written); one that waits writes once
// the holder lets go. A lock file that a failed write made goes with it.
TEST(WriteFileIfUnchanged, TakesTheFilesLockForTheCompareAndReplace) {
  TempDir dir;
  const std::string locks = dir / "locks", path = dir / "demo.prj", name = "demo.prj.lock";
  WriteFile(path, "old");
  const std::string read = "old";
  QLockDir lockDir(locks);
  QLockFile held;
  ASSERT_EQ(held.Take(lockDir, name, QLockWait::None()), ELock::Held);

  const QFileLock none{locks, name, QLockWait::None()};
  errno = 0;
  EXPECT_EQ(WriteFileIfUnchanged(path, "new", &read, EFileKind::Durable, {}, &none), EWriteIf::Failed);
  EXPECT_EQ(errno, EBUSY);
  EXPECT_EQ(LastWriteObstacle(), locks + "/" + name);
  EXPECT_EQ(ReadFile(path), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);

  std::thread letGo([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    held.Release();
  });
  const QFileLock waiting{locks, name, QLockWait::For(std::chrono::seconds(30))};
  EXPECT_EQ(WriteFileIfUnchanged(path, "new", &read, EFileKind::Durable, {}, &waiting), EWriteIf::Written);
  letGo.join();
  EXPECT_EQ(ReadFile(path), "new");
  EXPECT_TRUE(fs::exists(locks + "/" + name));

  const std::string other = dir / "other.prj", otherName = "other.prj.lock";
  WriteFile(other, "changed");
  const QFileLock fresh{locks, otherName, QLockWait::None()};
  EXPECT_EQ(WriteFileIfUnchanged(other, "new", &read, EFileKind::Durable, {}, &fresh), EWriteIf::Changed);
  EXPECT_FALSE(fs::exists(locks + "/" + otherName));
}

// A writer that retries on Changed under the file's lock, racing one that takes no
// lock and replaces the file by rename every few milliseconds (a careful hand
// editor: it too writes only over what it read): each adds its lines to what it
// reads, and every line of both is there once at the end.
TEST(WriteFileIfUnchanged, RacingWritersLoseNoLine) {
  constexpr int Lines = 200;
  for (const char* base : FileSystems) {
    OnFileSystem on(base);
    SCOPED_TRACE(base ? "in memory" : "on disk");
    TempDir dir;
    const std::string path = dir / "list";
    WriteFile(path, "");
    std::atomic<int> failed{0};
    auto writer = [&](const char* name, int pauseMin, int pauseMax, unsigned seed, bool locked) {
      std::mt19937 rng(seed);
      std::uniform_int_distribution<int> pause(pauseMin, pauseMax);
      for (int i = 0; i < Lines; ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(pause(rng)));
        for (;;) {
          const std::string read = ReadFile(path);
          const std::string line = std::string(name) + std::to_string(i) + "\n";
          const QFileLock lock{dir / "locks", "list.lock", QLockWait::For(std::chrono::seconds(30))};
          const EWriteIf result =
              WriteFileIfUnchanged(path, read + line, &read, EFileKind::Work, {}, locked ? &lock : nullptr);
          if (result == EWriteIf::Written) break;
          if (result == EWriteIf::Failed) ++failed;
        }
      }
    };
    std::thread web(writer, "web", 0, 500, 1, true);
    std::thread hand(writer, "hand", 1000, 3000, 2, false);
    web.join();
    hand.join();
    EXPECT_EQ(failed.load(), 0);
    std::istringstream in(ReadFile(path));
    std::map<std::string, int> seen;
    for (std::string line; std::getline(in, line);) ++seen[line];
    EXPECT_EQ(seen.size(), static_cast<size_t>(2 * Lines));
    for (const char* name : {"web", "hand"})
      for (int i = 0; i < Lines; ++i) EXPECT_EQ(seen[name + std::to_string(i)], 1) << name << i;
    fs::remove_all(dir / "locks");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  }
}

}  // namespace

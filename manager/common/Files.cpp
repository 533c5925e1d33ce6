#include "Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <vector>

#include "LockFiles.h"
#include "PiMutex.h"

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

int FileSize(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(static_cast<unsigned int>(st.st_size & 0xffffffffu));
}

std::string NormalizePath(const std::string& path) {
  const size_t first = path.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  std::string s = path.substr(first);
  const size_t lastSlash = s.rfind('/');
  const size_t lastOther = s.find_last_not_of('/');
  if (lastSlash != std::string::npos && (lastOther == std::string::npos || lastSlash > lastOther))
    s.erase(lastSlash);
  return s;
}

namespace {

// Positions of the counted separators of a normalised path (not one at position 0).
std::vector<size_t> Separators(const std::string& s) {
  std::vector<size_t> seps;
  for (size_t i = 1; i < s.size(); ++i)
    if (s[i] == '/') seps.push_back(i);
  return seps;
}

}  // namespace

bool WriteAll(int fd, const std::string& data) {
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    const ssize_t n = write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

int GetPathDepth(const std::string& path, int max) {
  if (max <= 0) return 0;
  const std::string s = NormalizePath(path);
  if (s.empty()) return 0;
  const size_t depth = Separators(s).size() + 1;
  return depth > static_cast<size_t>(max) ? max : static_cast<int>(depth);
}

std::string GetPathPart(const std::string& path, int n) {
  if (n <= 0) return std::string();
  const std::string s = NormalizePath(path);
  const std::vector<size_t> seps = Separators(s);
  if (static_cast<size_t>(n) > seps.size()) return s;
  return s.substr(0, seps[n - 1] + 1);
}

std::string RemoveFileExt(const std::string& path) {
  const size_t dot = path.rfind('.');
  return dot == std::string::npos ? path : path.substr(0, dot);
}

std::string ReplaceFileExt(const std::string& path, const std::string& ext) {
  const size_t slash = path.rfind('/');
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = path.rfind('.');
  if (dot != std::string::npos && dot >= start) return path.substr(0, dot) + ext;
  return path + ext;
}

std::string RemovePathSection(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(0, slash);
}

int mkdir_tree(const std::string& path, int mode) {
  const std::string s = NormalizePath(path);
  if (s.empty()) {
    errno = 0;
    return 0;
  }
  const int levels = GetPathDepth(s, 20);
  for (int level = 1; level <= levels; ++level) {
    const std::string part = GetPathPart(s, level);
    struct stat st;
    if (stat(part.c_str(), &st) == 0) continue;
    if (mkdir(part.c_str(), static_cast<mode_t>(mode)) == 0) continue;
    const int error = errno;
    // Made by another process meanwhile (managers starting at once): a folder is there.
    if (error == EEXIST && stat(part.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    errno = error;
    return -1;
  }
  errno = 0;
  return 0;
}

namespace {

std::atomic<bool> forceWalk{false};
std::atomic<bool> noOpenat2{false};  // the kernel answered ENOSYS once
// The temporary names of a file's whole-file writes (TempName): this mark and
// one digit, the name's slot, end each of them.
constexpr char TempMark[] = ".tvqtmp";
constexpr int TempSlots = 8;

// FNV-1a of the bytes of `text`.
uint64_t Fnv1a(const std::string& text) {
  uint64_t hash = 14695981039346656037ull;
  for (const unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

constexpr int MaxLinks = 40;

thread_local unsigned long failedWrites = 0;
thread_local std::string lastFailedWrite;

thread_local std::string lastObstacle;

// What a write that replaces only the file read expects at its leaf (WriteFileIfUnchanged).
struct QExpected {
  const std::string* read;  // the bytes read; null: there was no file
  const QFileLock* lock;    // taken for the compare and the rename; null: the caller holds it
  bool changed = false;     // set when another writer came first
};

bool WriteAt(int folderFd, const std::string& leaf, const std::string& data, EFileKind kind,
             const WriteCheck& check = {}, bool* refused = nullptr, const std::string* current = nullptr,
             const struct stat* currentStatus = nullptr, QExpected* expected = nullptr);

void NoteFailedWrite(const std::string& what) {
  ++failedWrites;
  lastFailedWrite = what;
}

// Splits a relative path into its components ("" and "." dropped). EXDEV for an
// absolute path or a ".." component, ENOENT for a path without components,
// EINVAL for a NUL byte.
bool SplitRelative(const std::string& rel, std::vector<std::string>& parts) {
  parts.clear();
  if (rel.find('\0') != std::string::npos) {
    errno = EINVAL;
    return false;
  }
  if (!rel.empty() && rel[0] == '/') {
    errno = EXDEV;
    return false;
  }
  size_t pos = 0;
  while (pos <= rel.size()) {
    size_t next = rel.find('/', pos);
    if (next == std::string::npos) next = rel.size();
    std::string comp = rel.substr(pos, next - pos);
    if (comp == "..") {
      errno = EXDEV;
      return false;
    }
    if (!comp.empty() && comp != ".") parts.push_back(std::move(comp));
    pos = next + 1;
  }
  if (parts.empty()) {
    errno = ENOENT;
    return false;
  }
  return true;
}

std::string JoinParts(const std::vector<std::string>& parts, size_t count) {
  std::string out;
  for (size_t i = 0; i < count && i < parts.size(); ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  return out;
}

void CloseKeepErrno(int fd) {
  const int saved = errno;
  if (fd >= 0) close(fd);
  errno = saved;
}

int Openat2(int dirFd, const std::string& path, int flags, mode_t mode) {
  struct open_how how;
  std::memset(&how, 0, sizeof how);
  how.flags = static_cast<unsigned long long>(flags | O_CLOEXEC);
  if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) how.mode = mode;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const long fd = syscall(SYS_openat2, dirFd, path.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno != EAGAIN && errno != EINTR) return -1;
  }
  return -1;
}

// The walk: one component at a time from `dirFd`, never following a link by
// name; a relative link's target is walked in its place, ".." in it leaves a
// folder of the walk and may not leave the base.
int WalkOpen(int dirFd, const std::vector<std::string>& parts, int flags, mode_t mode) {
  std::vector<int> stack;  // folders of the walk below dirFd, owned
  const auto top = [&] { return stack.empty() ? dirFd : stack.back(); };
  const auto fail = [&](int err) {
    for (int fd : stack) close(fd);
    errno = err;
    return -1;
  };
  std::deque<std::string> todo(parts.begin(), parts.end());
  int links = 0;
  int retries = 0;
  while (!todo.empty()) {
    std::string c = std::move(todo.front());
    todo.pop_front();
    const bool last = todo.empty();
    if (c == "..") {
      if (stack.empty()) return fail(EXDEV);
      close(stack.back());
      stack.pop_back();
      if (last) todo.push_back(".");
      continue;
    }
    if (c != ".") {
      struct stat st;
      if (fstatat(top(), c.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        if (++links > MaxLinks) return fail(ELOOP);
        char buf[PATH_MAX];
        const ssize_t n = readlinkat(top(), c.c_str(), buf, sizeof buf - 1);
        if (n < 0) {
          if (errno == EINVAL && ++retries < 100) {  // no longer a link: look again
            todo.push_front(std::move(c));
            continue;
          }
          return fail(errno);
        }
        const std::string target(buf, static_cast<size_t>(n));
        if (target.empty()) return fail(ENOENT);
        if (target[0] == '/') return fail(EXDEV);
        std::vector<std::string> comps;
        size_t pos = 0;
        while (pos <= target.size()) {
          size_t next = target.find('/', pos);
          if (next == std::string::npos) next = target.size();
          std::string comp = target.substr(pos, next - pos);
          if (!comp.empty() && comp != ".") comps.push_back(std::move(comp));
          pos = next + 1;
        }
        if (comps.empty()) comps.push_back(".");
        todo.insert(todo.begin(), comps.begin(), comps.end());
        continue;
      }
    }
    if (!last) {
      const int fd = openat(top(), c.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) {
        if ((errno == ENOTDIR || errno == ELOOP) && c != "." && ++retries < 100) {
          struct stat st;
          if (fstatat(top(), c.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
            todo.push_front(std::move(c));  // became a link meanwhile: follow it
            continue;
          }
        }
        return fail(errno);
      }
      stack.push_back(fd);
      continue;
    }
    const int fd = openat(top(), c.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 && (flags & O_PATH)) {
      struct stat st;
      if (fstat(fd, &st) == 0 && S_ISLNK(st.st_mode) && ++retries < 100) {
        close(fd);
        todo.push_front(std::move(c));
        continue;
      }
    }
    if (fd < 0) {
      if ((errno == ELOOP || errno == ENOTDIR) && c != "." && ++retries < 100) {
        struct stat st;
        if (fstatat(top(), c.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
          todo.push_front(std::move(c));
          continue;
        }
      }
      return fail(errno);
    }
    for (int f : stack) close(f);
    return fd;
  }
  return fail(ENOENT);
}

int OpenParts(int dirFd, const std::vector<std::string>& parts, int flags, mode_t mode) {
  if (!forceWalk.load() && !noOpenat2.load()) {
    const int fd = Openat2(dirFd, JoinParts(parts, parts.size()), flags, mode);
    if (fd >= 0 || errno != ENOSYS) return fd;
    noOpenat2.store(true);
  }
  return WalkOpen(dirFd, parts, flags, mode);
}

int OpenFolder(const std::string& folder) {
  if (folder.empty()) {
    errno = ENOENT;
    return -1;
  }
  return open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// The folder of the first `count` components, made where missing.
int OpenFolderMaking(int dirFd, const std::vector<std::string>& parts, size_t count) {
  if (count == 0) return openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const std::vector<std::string> all(parts.begin(), parts.begin() + static_cast<long>(count));
  int fd = OpenParts(dirFd, all, O_RDONLY | O_DIRECTORY, 0);
  if (fd >= 0 || errno != ENOENT) return fd;
  int cur = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (size_t k = 1; k <= count && cur >= 0; ++k) {
    const std::vector<std::string> prefix(parts.begin(), parts.begin() + static_cast<long>(k));
    int next = OpenParts(dirFd, prefix, O_RDONLY | O_DIRECTORY, 0);
    if (next < 0 && errno == ENOENT) {
      if (mkdirat(cur, parts[k - 1].c_str(), 0770) != 0 && errno != EEXIST) {
        CloseKeepErrno(cur);
        return -1;
      }
      next = OpenParts(dirFd, prefix, O_RDONLY | O_DIRECTORY, 0);
    }
    CloseKeepErrno(cur);
    cur = next;
  }
  return cur;
}

// The temporary name of slot `slot` of the whole-file writes of `leaf`:
// ".LEAF.tvqtmpN" (N the slot, 0 to TempSlots - 1). A leaf past 180 bytes keeps
// its first 160 and a hash of the whole name (within NAME_MAX, and two long names
// get two sets of names).
std::string TempName(const std::string& leaf, int slot) {
  std::string name(1, '.');
  if (leaf.size() <= 180) {
    name += leaf;
  } else {
    char hash[24];
    std::snprintf(hash, sizeof hash, "~%016llx", static_cast<unsigned long long>(Fnv1a(leaf)));
    name.append(leaf, 0, 160).append(hash);
  }
  return name.append(TempMark).append(1, static_cast<char>('0' + slot));
}

bool LeafIsName(const std::string& leaf) {
  return !leaf.empty() && leaf != "." && leaf != ".." && leaf.find('/') == std::string::npos &&
         leaf.find('\0') == std::string::npos;
}

// True when `name` has the form of a temporary name of whole-file writes
// (TempName): names of that form are the system's, nobody else's.
bool IsTempName(const std::string& name) {
  const size_t mark = sizeof TempMark - 1;
  if (name.size() < mark + 3 || name[0] != '.') return false;
  const char slot = name.back();
  return slot >= '0' && slot < '0' + TempSlots && name.compare(name.size() - 1 - mark, mark, TempMark) == 0;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

std::mutex noteLock;
void (*noteSink)(const std::string&) = nullptr;
std::set<std::string> noted;  // told once each
constexpr size_t NotedLimit = 256;

// Tells the note sink, once per path (with `always` again), of what lies at the
// temporary name `tmp` of the folder open at `folderFd` and keeps a write from
// it, and keeps it for LastWriteObstacle. errno is kept.
void NoteObstacle(int folderFd, const std::string& tmp, const char* what, bool always = false) {
  const int saved = errno;
  char buf[PATH_MAX];
  const ssize_t n = readlink(FdPath(folderFd).c_str(), buf, sizeof buf - 1);
  const std::string path = (n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string(".")) + "/" + tmp;
  lastObstacle = path;
  const std::lock_guard<std::mutex> guard(noteLock);
  const bool told = noted.count(path) != 0;
  if (!told && noted.size() < NotedLimit) noted.insert(path);
  if (noteSink != nullptr && (always || (!told && noted.count(path) != 0)))
    noteSink("A file at a temporary name of the system's writes cannot be removed (" + std::string(what) + ": " +
             std::strerror(saved) + "), writes take another name; remove it by hand once no write of its file "
             "runs: " + path);
  errno = saved;
}

// What lay at a temporary name (RemoveLeftover).
enum class ELeftover {
  None,     // nothing (any more)
  Removed,  // a killed write's file, now gone
  Live,     // a live write's file
  Blocked,  // something this process can neither judge nor remove (errno set)
};

// Removes what lies at the temporary name `tmp` of the folder open at `folderFd`
// when a write that was killed left it; waits for nothing. A live write holds
// the flock of every file at its temporary name (the new file, or after a trade
// the old one) until it is gone from there; a file whose flock is free is a
// leftover, removed by whoever holds that flock, and only while it still lies at
// that name. The pid of a writer plays no part: pids repeat across pid
// namespaces. A file this process may not open (another account's) or not remove
// cannot be judged: Blocked.
ELeftover RemoveLeftover(int folderFd, const std::string& tmp) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int fd = openat(folderFd, tmp.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) return ELeftover::None;
      // A link or a socket: no write of this system left it, and none can be at work
      // on it.
      if ((errno == ELOOP || errno == ENXIO) && (unlinkat(folderFd, tmp.c_str(), 0) == 0 || errno == ENOENT))
        return ELeftover::Removed;
      return ELeftover::Blocked;
    }
    const ELock lock = LockFd(fd, QLockWait::None());
    if (lock != ELock::Held) {
      CloseKeepErrno(fd);
      if (lock == ELock::Failed) return ELeftover::Blocked;
      errno = EBUSY;
      return ELeftover::Live;
    }
    struct stat held, named;
    const bool same = fstat(fd, &held) == 0 && fstatat(folderFd, tmp.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                      SameFile(held, named);
    const bool removed = same && unlinkat(folderFd, tmp.c_str(), 0) == 0;
    CloseKeepErrno(fd);
    if (removed) return ELeftover::Removed;
    if (same) return ELeftover::Blocked;
    // Gone, or another file there meanwhile: looked at again.
  }
  errno = EAGAIN;
  return ELeftover::Blocked;
}

// RemoveLeftover, with what cannot be removed noted (with `always` even when
// told before).
ELeftover ClearTemporaryName(int folderFd, const std::string& tmp, bool always = false) {
  const ELeftover left = RemoveLeftover(folderFd, tmp);
  if (left == ELeftover::Blocked) NoteObstacle(folderFd, tmp, "cannot be judged or removed", always);
  return left;
}

// What killed writes of `leaf` left at its temporary names from slot `from` up to
// the first free one goes: one look at each name, no folder read. A write takes a
// later name only past one in the way, so what it leaves lies next to what was in
// the way then; names past a free one are the start's. errno is kept.
void ClearTemporaryNames(int folderFd, const std::string& leaf, int from) {
  const int saved = errno;
  for (int slot = from; slot < TempSlots; ++slot) {
    const std::string tmp = TempName(leaf, slot);
    struct stat st;
    if (fstatat(folderFd, tmp.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) break;
    ClearTemporaryName(folderFd, tmp);
  }
  errno = saved;
}

int RemoveStaleIn(int dirFd, bool recursive, int depth) {
  if (depth > 64) return 0;
  const int fd = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  DIR* dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    return 0;
  }
  int removed = 0;
  std::vector<std::string> folders;
  while (struct dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (IsTempName(name)) {
      // The start tells of every file it leaves, whatever the writes told before.
      if (ClearTemporaryName(fd, name, true) == ELeftover::Removed) ++removed;
      continue;
    }
    struct stat st;
    if (recursive && fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
      folders.push_back(name);
  }
  for (const std::string& f : folders) {
    const int sub = openat(fd, f.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) continue;
    removed += RemoveStaleIn(sub, true, depth + 1);
    close(sub);
  }
  closedir(dir);
  return removed;
}

}  // namespace

void ForceConfinedWalk(bool force) { forceWalk.store(force); }

int OpenConfinedAt(int folderFd, const std::string& relativePath, int flags, mode_t mode) {
  std::vector<std::string> parts;
  if (!SplitRelative(relativePath, parts)) return -1;
  return OpenParts(folderFd, parts, flags, mode);
}

int OpenConfined(const std::string& folder, const std::string& relativePath, int flags, mode_t mode) {
  std::vector<std::string> parts;
  if (!SplitRelative(relativePath, parts)) return -1;
  const int dirFd = OpenFolder(folder);
  if (dirFd < 0) return -1;
  const int fd = OpenParts(dirFd, parts, flags, mode);
  CloseKeepErrno(dirFd);
  return fd;
}

int OpenConfinedParent(const std::string& folder, const std::string& relativePath, bool makeFolders,
                       std::string& leaf) {
  std::vector<std::string> parts;
  if (!SplitRelative(relativePath, parts)) return -1;
  const int dirFd = OpenFolder(folder);
  if (dirFd < 0) return -1;
  const size_t count = parts.size() - 1;
  int fd;
  if (makeFolders) {
    fd = OpenFolderMaking(dirFd, parts, count);
  } else if (count == 0) {
    fd = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } else {
    const std::vector<std::string> dirParts(parts.begin(), parts.end() - 1);
    fd = OpenParts(dirFd, dirParts, O_RDONLY | O_DIRECTORY, 0);
  }
  CloseKeepErrno(dirFd);
  if (fd >= 0) leaf = parts.back();
  return fd;
}

namespace {

// Reads the open file `fd` to its end and closes it; as ReadFileConfined. In a
// regular file (`regular`) a read that returns less than asked ends the file.
bool ReadWholeAndClose(int fd, std::string& data, size_t limit, bool regular = false) {
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      CloseKeepErrno(fd);
      return false;
    }
    if (n == 0) break;
    if (out.size() + static_cast<size_t>(n) > limit) {
      close(fd);
      errno = EFBIG;
      return false;
    }
    out.append(buf, static_cast<size_t>(n));
    if (regular && static_cast<size_t>(n) < sizeof buf) break;
  }
  close(fd);
  data = std::move(out);
  return true;
}

}  // namespace

bool ReadFileConfined(const std::string& folder, const std::string& relativePath, std::string& data,
                      size_t limit) {
  const int fd = OpenConfined(folder, relativePath, O_RDONLY);
  return fd >= 0 && ReadWholeAndClose(fd, data, limit);
}

bool ReadFileAt(int folderFd, const std::string& name, std::string& data, size_t limit, struct stat* status) {
  const int fd = openat(folderFd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    CloseKeepErrno(fd);
    return false;
  }
  if (status) *status = st;
  return ReadWholeAndClose(fd, data, limit, S_ISREG(st.st_mode));
}

bool WriteFileConfined(const std::string& folder, const std::string& relativePath,
                       const std::string& data, bool makeFolders, EFileKind kind) {
  std::string leaf;
  const int dirFd = OpenConfinedParent(folder, relativePath, makeFolders, leaf);
  const bool ok = dirFd >= 0 && WriteAt(dirFd, leaf, data, kind);
  CloseKeepErrno(dirFd);
  if (!ok) {
    const int saved = errno;
    NoteFailedWrite(folder + (folder.empty() || folder.back() == '/' ? "" : "/") + relativePath);
    errno = saved;
  }
  return ok;
}

unsigned long FailedWriteCount() { return failedWrites; }

std::string LastFailedWrite() { return lastFailedWrite; }

namespace {

thread_local QWritesUnlocked* writesUnlocked = nullptr;

}  // namespace

QWritesUnlocked::QWritesUnlocked(QPiRecursiveMutex& ALock, const std::atomic<bool>* AWhile)
    : Lock(ALock), While(AWhile), Outer(writesUnlocked) {
  writesUnlocked = this;
}

QWritesUnlocked::~QWritesUnlocked() { writesUnlocked = Outer; }

QWritesUnlocked* QWritesUnlocked::Current() { return writesUnlocked; }

QFileWorkUnlocked::QFileWorkUnlocked() {
  QWritesUnlocked* scope = QWritesUnlocked::Current();
  if (scope && (!scope->While || scope->While->load())) {
    Lock = &scope->Lock;
    Depth = Lock->Release();
  }
}

QFileWorkUnlocked::~QFileWorkUnlocked() {
  if (Lock == nullptr) return;
  const int saved = errno;
  Lock->Reacquire(Depth);
  errno = saved;
}

namespace {

// True when the file open at `fd` is a regular file that holds exactly `data`.
// It is read, not judged by its size and times: another writer may have replaced
// it or written it in place since this process last wrote it.
bool FdHoldsData(int fd, const std::string& data) {
  struct stat st;
  bool same = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<unsigned long long>(st.st_size) == data.size();
  char buf[65536];
  size_t at = 0;
  while (same) {
    const ssize_t n = pread(fd, buf, sizeof buf, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      same = n == 0 && at == data.size();
      break;
    }
    const size_t got = static_cast<size_t>(n);
    same = got <= data.size() - at && std::memcmp(buf, data.data() + at, got) == 0;
    at += got;
    if (got < sizeof buf) {  // a regular file's short read ends it
      same = same && at == data.size();
      break;
    }
  }
  return same;
}

// The file `leaf` opened for reading (a link not followed, a FIFO not waited for),
// or -1 with errno set.
int OpenToRead(int folderFd, const std::string& leaf) {
  return openat(folderFd, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

// True when `leaf` is a regular file that holds exactly `data` (FdHoldsData).
bool HoldsData(int folderFd, const std::string& leaf, const std::string& data) {
  const int saved = errno;
  const int fd = OpenToRead(folderFd, leaf);
  const bool same = fd >= 0 && FdHoldsData(fd, data);
  if (fd >= 0) close(fd);
  errno = saved;
  return same;
}

// True when the file system of device `dev` (the folder open at `folderFd`) keeps
// its files in memory only: no rename there starts a disk write. Asked once per
// device and thread.
bool InMemoryFileSystem(int folderFd, dev_t dev) {
  thread_local dev_t known = 0;
  thread_local bool knownInMemory = false;
  if (known != dev || dev == 0) {
    struct statfs fs;
    if (fstatfs(folderFd, &fs) != 0) return false;
    known = dev;
    knownInMemory = fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC;
  }
  return knownInMemory;
}

// A file opened and marked, while it lives, with a shared flock (closed with
// it): a file that a write has moved to its temporary name is live there
// (RemoveLeftover) while marked, and the shared flock of a reader of the file
// (a backup tool, a script) is no obstacle to the mark.
class QMarkedFile {
 public:
  QMarkedFile() = default;
  ~QMarkedFile() { CloseKeepErrno(fd_); }
  QMarkedFile(const QMarkedFile&) = delete;
  QMarkedFile& operator=(const QMarkedFile&) = delete;
  // Opens `leaf` for reading and marks it at once; false (errno set, nothing
  // held) when it does not open, or EBUSY when another process holds its
  // exclusive flock: nothing is waited for.
  bool Take(int folderFd, const std::string& leaf) {
    fd_ = OpenToRead(folderFd, leaf);
    if (fd_ < 0) return false;
    int rc;
    do {
      rc = flock(fd_, LOCK_SH | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) return true;
    if (errno == EWOULDBLOCK) errno = EBUSY;
    CloseKeepErrno(fd_);
    fd_ = -1;
    return false;
  }
  int Fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// Puts the file named `tmp` in the place of `leaf`. With `exchange` the two trade
// places (one atomic step, as a rename) and the old file, now at `tmp`, is
// removed: ext4 starts writing a file's data out when it is renamed over another
// one, a wait that a work file is spared. The old file is marked while it lies at
// `tmp` (RemoveLeftover): when it cannot be at once, or where there is nothing to
// trade with or the file system cannot trade, it is a rename. On failure `tmp` is
// the new file.
bool PutInPlace(int folderFd, const std::string& tmp, const std::string& leaf, bool exchange) {
  QMarkedFile old;
  if (exchange && old.Take(folderFd, leaf)) {
    if (renameat2(folderFd, tmp.c_str(), folderFd, leaf.c_str(), RENAME_EXCHANGE) == 0) {
      if (unlinkat(folderFd, tmp.c_str(), 0) == 0) return true;
      // A folder took the old file's place meanwhile: put it back, as a rename
      // over it would have failed.
      const int saved = errno;
      renameat2(folderFd, tmp.c_str(), folderFd, leaf.c_str(), RENAME_EXCHANGE);
      errno = saved;
      return false;
    }
    if (errno != ENOENT && errno != EINVAL && errno != ENOSYS) return false;
  }
  return renameat(folderFd, tmp.c_str(), folderFd, leaf.c_str()) == 0;
}

// PutInPlace for a write that replaces only the file read (`ours`: the new file's
// status), made under the file's lock that every such writer takes. A writer that
// takes no lock (a hand edit) is caught too: the new file trades places with the
// one there, and a file that is not the one read goes back at once. On failure
// `tmp` is a file to remove: the new one, or one that another writer put in place
// and a later one replaced.
bool PutIfUnchanged(int folderFd, const std::string& tmp, const std::string& leaf, const struct stat& ours,
                    QExpected& expected) {
  if (expected.read == nullptr) {
    if (renameat2(folderFd, tmp.c_str(), folderFd, leaf.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) {
      expected.changed = errno == EEXIST;
      return false;
    }
    struct stat st;
    if (fstatat(folderFd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) {
      expected.changed = true;
      return false;
    }
    return renameat(folderFd, tmp.c_str(), folderFd, leaf.c_str()) == 0;
  }
  // Looked at first, so that a file replaced since it was read is not even
  // traded for a moment; marked while it lies at `tmp` after the trade. One that
  // cannot be marked at once (another process holds its exclusive flock) is not
  // traded: it is compared, then renamed over.
  QMarkedFile old;
  const bool marked = old.Take(folderFd, leaf);
  if (!marked && errno != EBUSY) {
    expected.changed = true;
    return false;
  }
  if (marked ? !FdHoldsData(old.Fd(), *expected.read) : !HoldsData(folderFd, leaf, *expected.read)) {
    expected.changed = true;
    return false;
  }
  if (!marked) return renameat(folderFd, tmp.c_str(), folderFd, leaf.c_str()) == 0;
  if (renameat2(folderFd, tmp.c_str(), folderFd, leaf.c_str(), RENAME_EXCHANGE) != 0) {
    if (errno == ENOENT) expected.changed = true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    return renameat(folderFd, tmp.c_str(), folderFd, leaf.c_str()) == 0;
  }
  if (HoldsData(folderFd, tmp, *expected.read) && unlinkat(folderFd, tmp.c_str(), 0) == 0) return true;
  // Another writer put its file in place between the look and the trade: it goes
  // back at once. Should a later writer have replaced the new file meanwhile, that
  // one's file is what came back, and it is put in place again.
  expected.changed = true;
  if (renameat2(folderFd, tmp.c_str(), folderFd, leaf.c_str(), RENAME_EXCHANGE) == 0) {
    struct stat back;
    if (fstatat(folderFd, tmp.c_str(), &back, AT_SYMLINK_NOFOLLOW) == 0 && !SameFile(back, ours))
      renameat2(folderFd, tmp.c_str(), folderFd, leaf.c_str(), RENAME_EXCHANGE);
  }
  return false;
}

// Gives the new file its temporary name: the first name of `leaf` (TempName, slot
// 0 up) that is free, or is freed because a killed write's file lies there. A
// name that a live write holds, or that holds what this process can neither
// judge nor remove, is passed over at once: no write waits for another, nor for
// a stranger at its name. `fd` is the new file, unnamed (it is linked), or -1:
// the file is made at the name (mode `mode`) and opened into `fd`, its flock
// held. The slot, or -1 with errno set (EBUSY: every name is in the way).
int TakeTemporaryName(int folderFd, const std::string& leaf, int& fd, mode_t mode) {
  const std::string self = fd >= 0 ? FdPath(fd) : std::string();
  for (int slot = 0; slot < TempSlots; ++slot) {
    const std::string tmp = TempName(leaf, slot);
    for (int attempt = 0; attempt < 10; ++attempt) {
      if (!self.empty()) {
        if (linkat(AT_FDCWD, self.c_str(), folderFd, tmp.c_str(), AT_SYMLINK_FOLLOW) == 0) return slot;
      } else {
        const int made = openat(folderFd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (made >= 0) {
          // Between its making and its flock the file may have been taken for a
          // leftover and removed (then it is made again), or flocked by another.
          struct stat st;
          if (LockFd(made, QLockWait::None()) == ELock::Held && fstat(made, &st) == 0 && st.st_nlink > 0) {
            fd = made;
            return slot;
          }
          close(made);
          continue;
        }
      }
      if (errno != EEXIST) return -1;
      const ELeftover left = ClearTemporaryName(folderFd, tmp);
      if (left == ELeftover::Live || left == ELeftover::Blocked) break;
    }
  }
  errno = EBUSY;
  NoteObstacle(folderFd, TempName(leaf, TempSlots - 1), "every temporary name of its file is in use");
  return -1;
}

// Takes `lock` as `what` says. False, with errno set (EBUSY: another holder has
// it; LastWriteObstacle names its file), when it is not held.
bool TakeFileLock(const QFileLock& what, QLockFile& lock) {
  QLockDir dir(what.Folder);
  const ELock taken = lock.Take(dir, what.Name, what.Wait);
  if (taken == ELock::Held) return true;
  if (taken != ELock::Failed) errno = EBUSY;
  lastObstacle = what.Folder + "/" + what.Name;
  return false;
}

// `refused` is set when `check` refused the data.
bool WriteAt(int folderFd, const std::string& leaf, const std::string& data, EFileKind kind,
             const WriteCheck& check, bool* refused, const std::string* current, const struct stat* currentStatus,
             QExpected* expected) {
  if (folderFd < 0 || !LeafIsName(leaf)) {
    errno = EINVAL;
    return false;
  }
  QFileWorkUnlocked unlocked;
  if (kind == EFileKind::Work && (current ? *current == data : HoldsData(folderFd, leaf, data))) return true;
  if (check && !check()) {
    if (refused) *refused = true;
    errno = EINVAL;
    return false;
  }
  // The new file keeps the mode of the regular file it replaces, else the shared
  // default (narrowed by the umask).
  struct stat old{};
  if (current && currentStatus)
    old = *currentStatus;
  else if (fstatat(folderFd, leaf.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0)
    old.st_mode = 0;
  const bool keepOld = S_ISREG(old.st_mode);
  const mode_t mode = keepOld ? (old.st_mode & 07777) : 0660;
  // A write of `leaf` names its file with one of its temporary names, and holds
  // the flock of what lies there until it is gone: what a killed write left is
  // found by those names, and removed by the next write (RemoveLeftover). A
  // lasting file starts unnamed: a write killed before it is whole leaves nothing
  // behind. A work file is small and made again, and takes its name at once,
  // which spares the link through /proc.
  int fd = kind == EFileKind::Work ? -1 : openat(folderFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (fd >= 0 && LockFd(fd, QLockWait::None()) != ELock::Held) {
    CloseKeepErrno(fd);
    return false;
  }
  int slot = -1;
  if (fd < 0) {
    if (kind != EFileKind::Work && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT)
      return false;
    slot = TakeTemporaryName(folderFd, leaf, fd, mode);
    if (slot < 0) return false;
  }
  // The old file's mode is taken as it was, whatever the umask says now.
  bool ok = (!keepOld || fchmod(fd, mode) == 0) && WriteAll(fd, data) &&
            (kind == EFileKind::Work || fsync(fd) == 0);
  if (ok && slot < 0) ok = (slot = TakeTemporaryName(folderFd, leaf, fd, mode)) >= 0;
  const std::string tmp = slot >= 0 ? TempName(leaf, slot) : std::string();
  struct stat ours{};
  if (expected && ok && fstat(fd, &ours) != 0) ok = false;
  // A write that must not undo another's compares and replaces under the file's
  // lock, held for these two steps only. Its lock file stays with the file (one
  // that a failed write made goes).
  QLockFile lock;
  if (ok && expected && expected->lock && !TakeFileLock(*expected->lock, lock)) ok = false;
  const bool exchange = kind == EFileKind::Work && keepOld && !InMemoryFileSystem(folderFd, old.st_dev);
  if (ok && !(expected ? PutIfUnchanged(folderFd, tmp, leaf, ours, *expected)
                       : PutInPlace(folderFd, tmp, leaf, exchange)))
    ok = false;
  lock.Release(!ok && lock.Made());
  if (!ok && slot >= 0) {
    const int saved = errno;
    unlinkat(folderFd, tmp.c_str(), 0);
    errno = saved;
  }
  // Held until the temporary name is let go.
  CloseKeepErrno(fd);
  if (ok && kind == EFileKind::Committed && fsync(folderFd) != 0) ok = false;
  // What killed writes of the file left at its next names goes too.
  if (slot >= 0) ClearTemporaryNames(folderFd, leaf, slot + 1);
  return ok;
}

// The folder that holds `path`, opened, and the name in it in `leaf`; -1 when that
// name is no plain name or the folder does not open.
int OpenFolderOf(const std::string& path, std::string& leaf) {
  const size_t slash = path.rfind('/');
  const std::string dir =
      slash == std::string::npos ? std::string(".") : (slash == 0 ? std::string("/") : path.substr(0, slash));
  leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  return LeafIsName(leaf) ? OpenFolder(dir) : -1;
}

}  // namespace

bool WriteFileAt(int folderFd, const std::string& leaf, const std::string& data, EFileKind kind,
                 const WriteCheck& check, const std::string* current, const struct stat* currentStatus) {
  bool refused = false;
  if (WriteAt(folderFd, leaf, data, kind, check, &refused, current, currentStatus)) return true;
  if (refused) return false;
  const int saved = errno;
  NoteFailedWrite(leaf);
  errno = saved;
  return false;
}

bool PathUnderFolder(const std::string& folder, const std::string& path, std::string& relativePath) {
  if (folder.empty()) return false;
  std::string root = folder;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  if (path.compare(0, root.size(), root) != 0) return false;
  if (path.size() > root.size() && path[root.size()] != '/' && root != "/") return false;
  const size_t first = path.find_first_not_of('/', root.size());
  relativePath = first == std::string::npos ? std::string() : path.substr(first);
  return true;
}

std::string PathShownUnder(const std::string& root, const std::string& path) {
  std::string relative;
  if (PathUnderFolder(root, path, relative) && !relative.empty()) return relative;
  return path.substr(path.rfind('/') + 1);
}

std::string FdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

int RemoveStaleTemporaryFiles(const std::string& folder, bool recursive) {
  const int fd = OpenFolder(folder);
  if (fd < 0) return 0;
  const int removed = RemoveStaleIn(fd, recursive, 0);
  close(fd);
  return removed;
}

int RemoveTemporaryFilesOf(const std::string& path) {
  std::string leaf;
  const int fd = OpenFolderOf(path, leaf);
  if (fd < 0) return 0;
  const int saved = errno;
  int removed = 0;
  for (int slot = 0; slot < TempSlots; ++slot)
    if (ClearTemporaryName(fd, TempName(leaf, slot)) == ELeftover::Removed) ++removed;
  close(fd);
  errno = saved;
  return removed;
}

bool IsTemporaryName(const std::string& name) { return IsTempName(name); }

void SetWriteNoteSink(void (*sink)(const std::string& line)) {
  const std::lock_guard<std::mutex> guard(noteLock);
  noteSink = sink;
}

std::string LastWriteObstacle() { return lastObstacle; }

bool WriteFileAtomic(const std::string& path, const std::string& data, EFileKind kind,
                     const WriteCheck& check) {
  std::string leaf;
  const int dirFd = OpenFolderOf(path, leaf);
  bool refused = false;
  const bool ok = dirFd >= 0 && WriteAt(dirFd, leaf, data, kind, check, &refused);
  CloseKeepErrno(dirFd);
  if (!ok && !refused) {
    const int saved = errno;
    NoteFailedWrite(path);
    errno = saved;
  }
  return ok;
}

EWriteIf WriteFileIfUnchanged(const std::string& path, const std::string& data, const std::string* read,
                              EFileKind kind, const WriteCheck& check, const QFileLock* lock) {
  std::string leaf;
  const int dirFd = OpenFolderOf(path, leaf);
  if (dirFd < 0) {
    const int saved = errno;
    NoteFailedWrite(path);
    errno = saved;
    return EWriteIf::Failed;
  }
  const EWriteIf result = WriteFileIfUnchangedAt(dirFd, leaf, data, read, kind, check, path, lock);
  CloseKeepErrno(dirFd);
  return result;
}

EWriteIf WriteFileIfUnchangedAt(int folderFd, const std::string& leaf, const std::string& data,
                                const std::string* read, EFileKind kind, const WriteCheck& check,
                                const std::string& shownAs, const QFileLock* lock) {
  bool refused = false;
  QExpected expected{read, lock};
  if (WriteAt(folderFd, leaf, data, kind, check, &refused, nullptr, nullptr, &expected)) return EWriteIf::Written;
  if (expected.changed) return EWriteIf::Changed;
  if (!refused) {
    const int saved = errno;
    NoteFailedWrite(shownAs.empty() ? leaf : shownAs);
    errno = saved;
  }
  return EWriteIf::Failed;
}

bool ResolveConfinedPath(const std::string& folder, const std::string& relativePath,
                         std::string& resolved) {
  std::vector<std::string> parts;
  if (folder.empty() || !SplitRelative(relativePath, parts)) return false;
  const int dirFd = OpenFolder(folder);
  if (dirFd < 0) return false;
  // The deepest existing part, opened confined; the rest must be missing entries.
  size_t count = parts.size();
  int fd = -1;
  for (;; --count) {
    if (count == 0) {
      fd = openat(dirFd, ".", O_PATH | O_CLOEXEC);
      break;
    }
    const std::vector<std::string> prefix(parts.begin(), parts.begin() + static_cast<long>(count));
    fd = OpenParts(dirFd, prefix, O_PATH, 0);
    if (fd >= 0 || errno != ENOENT) break;
  }
  close(dirFd);
  if (fd < 0) return false;
  bool ok = true;
  if (count < parts.size()) {
    struct stat st;
    // A dangling link is not a missing entry; the next name must not exist at all.
    ok = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) &&
         fstatat(fd, parts[count].c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
  }
  char buf[PATH_MAX];
  const ssize_t n = ok ? readlink(FdPath(fd).c_str(), buf, sizeof buf - 1) : -1;
  close(fd);
  if (n <= 0) return false;
  std::string out(buf, static_cast<size_t>(n));
  for (size_t i = count; i < parts.size(); ++i) out += (out == "/" ? "" : "/") + parts[i];
  resolved = out;
  return true;
}

bool PathIsConfined(const std::string& folder, const std::string& relativePath) {
  std::string unused;
  return ResolveConfinedPath(folder, relativePath, unused);
}

std::string SharedLockFileName(const std::string& relative) {
  constexpr size_t limit = 200;  // well below NAME_MAX, with room for the hash
  std::string name;
  for (const char c : relative) {
    if (c == '%')
      name += "%25";
    else if (c == '/')
      name += "%2F";
    else
      name += c;
  }
  if (name.size() > limit) {
    char text[24];
    std::snprintf(text, sizeof text, "~%016llx", static_cast<unsigned long long>(Fnv1a(relative)));
    name = name.substr(0, limit) + text;
  }
  return name;
}

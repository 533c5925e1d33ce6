#include "Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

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
    if (mkdir(part.c_str(), static_cast<mode_t>(mode)) != 0) return -1;
  }
  errno = 0;
  return 0;
}

// The mode a rewritten file keeps: the old regular file's permission bits, else
// the shared default (the umask may narrow it).
static mode_t ModeForRewrite(const std::string& path, bool& keepOld) {
  struct stat st;
  keepOld = lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  return keepOld ? (st.st_mode & 07777) : 0660;
}

bool WriteFileAtomic(const std::string& path, const std::string& data) {
  if (path.empty()) return false;
  bool keepOld = false;
  const mode_t mode = ModeForRewrite(path, keepOld);
  static std::atomic<unsigned> counter{0};
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.empty()) return false;
  if (base.size() > 180) base.resize(180);  // keep the temporary name within NAME_MAX

  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmp = dir + "." + base + ".tmp" + std::to_string(getpid()) + "_" +
          std::to_string(counter.fetch_add(1));
    fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;

  // The old file's mode is taken as it was, whatever the umask says now.
  bool ok = !keepOld || fchmod(fd, mode) == 0;
  const char* p = data.data();
  size_t left = data.size();
  while (ok && left > 0) {
    const ssize_t n = write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
    } else {
      p += n;
      left -= static_cast<size_t>(n);
    }
  }
  if (ok && fsync(fd) != 0) ok = false;
  if (close(fd) != 0) ok = false;
  if (ok && rename(tmp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) {
    const int saved = errno;
    unlink(tmp.c_str());
    errno = saved;
  }
  return ok;
}

namespace {

bool IsInside(const std::string& root, const std::string& p) {
  if (p == root) return true;
  if (root == "/") return !p.empty() && p[0] == '/';
  return p.size() > root.size() && p.compare(0, root.size(), root) == 0 && p[root.size()] == '/';
}

std::string RealPath(const std::string& p, bool& ok) {
  char* r = realpath(p.c_str(), nullptr);
  ok = r != nullptr;
  std::string out = ok ? std::string(r) : std::string();
  free(r);
  return out;
}

}  // namespace

bool ResolveConfinedPath(const std::string& folder, const std::string& relativePath,
                         std::string& resolved) {
  if (folder.empty() || relativePath.empty() || relativePath[0] == '/') return false;

  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos <= relativePath.size()) {
    size_t next = relativePath.find('/', pos);
    if (next == std::string::npos) next = relativePath.size();
    const std::string comp = relativePath.substr(pos, next - pos);
    if (comp == "..") return false;
    if (!comp.empty() && comp != ".") parts.push_back(comp);
    pos = next + 1;
  }
  if (parts.empty()) return false;

  bool ok = false;
  const std::string root = RealPath(folder, ok);
  if (!ok) return false;
  struct stat st;
  if (stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;

  std::string cur = root;
  size_t i = 0;
  for (; i < parts.size(); ++i) {
    const std::string candidate = (cur == "/" ? std::string() : cur) + "/" + parts[i];
    if (lstat(candidate.c_str(), &st) != 0) {
      if (errno == ENOENT) break;  // missing tail: nothing further can be a link
      return false;
    }
    // Resolve links (also dangling or looping ones, which are refused).
    const std::string real = RealPath(candidate, ok);
    if (!ok || !IsInside(root, real)) return false;
    cur = real;
  }
  for (; i < parts.size(); ++i) cur += "/" + parts[i];
  resolved = cur;
  return true;
}

bool PathIsConfined(const std::string& folder, const std::string& relativePath) {
  std::string unused;
  return ResolveConfinedPath(folder, relativePath, unused);
}

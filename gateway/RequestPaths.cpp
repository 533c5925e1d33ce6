/*
 * Resolves web request paths against a base folder, then reports what they name or removes it, and
 * refuses paths that leave the folder. EntryBeneath and RemoveBeneath strip leading slashes and
 * leave confinement to PathIsConfined and OpenConfined or OpenConfinedParent. They map errno from
 * those calls onto the result enums. A refused path under a folder that does not exist answers
 * Missing, not Refused.
 */
#include "RequestPaths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Files.h"

namespace {

// "///a/b" gives "a/b"; a path made only of slashes gives an empty string.
std::string WithoutLeadingSlashes(const std::string& path) {
  const size_t start = path.find_first_not_of('/');
  return start == std::string::npos ? std::string() : path.substr(start);
}

bool FolderMissing(const std::string& folder) {
  struct stat st;
  // Only ENOENT counts as missing; a stat failing another way, such as EACCES, keeps the answer at
  // Refused.
  return stat(folder.c_str(), &st) != 0 && errno == ENOENT;
}

}  // namespace

bool BeneathFolder(const std::string& folder, const std::string& path, std::string& relative) {
  relative = WithoutLeadingSlashes(path);
  return PathIsConfined(folder, relative);
}

EEntryKind EntryBeneath(const std::string& folder, const std::string& path) {
  std::string relative;
  // An empty relative path names the folder itself and is never reported Missing.
  if (!BeneathFolder(folder, path, relative))
    return FolderMissing(folder) && !relative.empty() ? EEntryKind::Missing : EEntryKind::Refused;
  const int fd = OpenConfined(folder, relative, O_PATH);
  // ENOTDIR means a middle component is not a folder, so nothing by that name can exist.
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? EEntryKind::Missing : EEntryKind::Refused;
  struct stat st;
  const bool file = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  close(fd);
  return file ? EEntryKind::File : EEntryKind::Other;
}

ERemove RemoveBeneath(const std::string& folder, const std::string& path, bool regularOnly) {
  std::string relative;
  if (!BeneathFolder(folder, path, relative))
    return FolderMissing(folder) && !relative.empty() ? ERemove::Missing : ERemove::Refused;
  std::string leaf;
  const int dirFd = OpenConfinedParent(folder, relative, false, leaf);
  if (dirFd < 0) return errno == ENOENT || errno == ENOTDIR ? ERemove::Missing : ERemove::Refused;
  ERemove result = ERemove::Removed;
  struct stat st;
  // AT_SYMLINK_NOFOLLOW looks at the leaf itself, so a link is judged, and then unlinked, as a
  // link.
  if (fstatat(dirFd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    result = errno == ENOENT ? ERemove::Missing : ERemove::Failed;
  else if (S_ISDIR(st.st_mode) || (regularOnly && !S_ISREG(st.st_mode)))
    result = ERemove::Failed;
  else if (unlinkat(dirFd, leaf.c_str(), 0) != 0)
    result = errno == ENOENT ? ERemove::Missing : ERemove::Failed;
  close(dirFd);
  return result;
}

bool LinkFreeBeneath(const std::string& folder, const std::string& path) {
  const std::string relative = WithoutLeadingSlashes(path);
  std::string walked = folder;
  size_t start = 0;
  while (start < relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    // Empty components from doubled slashes are skipped.
    if (end > start) {
      walked.push_back('/');
      walked.append(relative, start, end - start);
      struct stat st;
      // A missing component ends the walk as link-free; any other lstat error answers false.
      if (lstat(walked.c_str(), &st) != 0) return errno == ENOENT;
      if (S_ISLNK(st.st_mode)) return false;
    }
    start = end + 1;
  }
  return true;
}

bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

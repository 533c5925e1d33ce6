#include "LogFiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "Conversions.h"
#include "Files.h"

int OpenLogFile(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0660);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

ELogRotate RotateFullLog(int& fd, const std::string& path) {
  struct stat held {};
  if (fstat(fd, &held) != 0 || held.st_size <= LogRotateSize) return ELogRotate::NotFull;
  // Held until the close below; a writer that waited here then finds the name moved.
  while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  struct stat named {};
  const bool stillNamed =
      lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino;
  // rename replaces a link planted at the old name instead of following it.
  if (stillNamed && std::rename(path.c_str(), (path + ".01").c_str()) != 0) {
    flock(fd, LOCK_UN);
    return ELogRotate::RenameFailed;
  }
  close(fd);
  fd = -1;
  return ELogRotate::Moved;
}

namespace {

// True when `path` names the file open on `fd`.
bool NamesFile(int fd, const std::string& path) {
  struct stat held {}, named {};
  return fstat(fd, &held) == 0 && lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
         named.st_ino == held.st_ino;
}

void Lock(int fd, int operation) {
  while (flock(fd, operation) != 0 && errno == EINTR) {
  }
}

}  // namespace

QLogWrite WriteLogEntry(int& fd, const std::string& path, const std::string& text) {
  QLogWrite result;
  // A few rounds: each one that finds the file moved opens the one at the name.
  for (int round = 0; round < 4; ++round) {
    if (fd < 0 && (fd = OpenLogFile(path)) < 0) return result;
    Lock(fd, LOCK_SH);
    if (!NamesFile(fd, path)) {
      close(fd);  // releases the lock
      fd = -1;
      continue;
    }
    result.Written = WriteAll(fd, text);
    const int error = errno;
    Lock(fd, LOCK_UN);
    if (result.Written && RotateFullLog(fd, path) == ELogRotate::RenameFailed) result.RenameFailed = true;
    errno = error;
    return result;
  }
  errno = EAGAIN;
  return result;
}

bool AppendToLog(const std::string& path, const std::string& text) {
  int fd = OpenLogFile(path);
  if (fd < 0) return false;
  const bool written = WriteLogEntry(fd, path, text).Written;
  const int error = errno;
  if (fd >= 0) close(fd);
  errno = error;
  return written;
}

std::string LogValue(const std::string& value, size_t limit) {
  std::string line;
  size_t i = 0;
  while (i < value.size()) {
    const size_t start = i;
    char32_t cp = 0;
    if (!NextUtf8Char(value, i, cp)) {
      i = start + 1;
      cp = 0;  // an ill-formed byte is shown as a control is
    }
    const bool control = IsControlChar(cp);
    const size_t length = control ? 1 : i - start;
    if (line.size() + length > limit) break;
    if (control)
      line += '?';
    else
      line.append(value, start, length);
  }
  return line;
}

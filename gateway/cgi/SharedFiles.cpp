#include "SharedFiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "EditorPaths.h"
#include "Files.h"
#include "XmlAccess.h"

namespace {

// The path with "." components and repeated "/" dropped.
std::string TidyPath(const std::string& path) {
  std::string result;
  if (!path.empty() && path[0] == '/') result.push_back('/');
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    if (!part.empty() && part != ".") {
      if (!result.empty() && result.back() != '/') result += '/';
      result += part;
    }
    start = end + 1;
  }
  return result;
}

// The locks folder, opened without following a link; -1 when it cannot be made.
int OpenLockFolder() {
  if (TMP_PATH.empty()) {
    errno = ENOENT;
    return -1;
  }
  const std::string folder = SharedLockFolder();
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  const int fd = open(folder.c_str(), flags);
  if (fd >= 0 || errno != ENOENT) return fd;
  if (mkdir(folder.c_str(), 0770) != 0 && errno != EEXIST) return -1;
  return open(folder.c_str(), flags);
}

// Where a cycle finds its file: the path `name` (folderFd AT_FDCWD), or the file
// `name` of the folder open at `folderFd`, with the document last known for it.
struct QPlace {
  int folderFd;
  const std::string& name;
  QEditFolder::QKnown* known;
};

// LoadXmlForEdit on a place; `text` receives the bytes read and `status` their
// file's status.
EXmlLoad Load(QPlace place, const char* rootName, bool createRoot, xmlDocPtr& doc, std::string& text,
              struct stat& status) {
  doc = nullptr;
  // One open reads the file; the name's status is looked at only when that fails.
  if (!ReadFileAt(place.folderFd, place.name, text, 64u << 20, &status)) {
    struct stat st;
    if (fstatat(place.folderFd, place.name.c_str(), &st, 0) == 0) return EXmlLoad::Unreadable;
    if (createRoot) {
      doc = xmlNewDoc(BAD_CAST "1.0");
      xmlCreateRootNode_checking(doc, rootName);
    }
    return EXmlLoad::Missing;
  }
  if (place.known && place.known->doc && place.known->text == text)
    doc = place.known->doc.release();
  else
    doc = XML_ReadMemory(text);
  const xmlNodePtr root = doc ? xmlDocGetRootElement(doc) : nullptr;
  if (root == nullptr || std::strcmp(reinterpret_cast<const char*>(root->name), rootName) != 0) {
    if (doc) xmlFreeDoc(doc);
    doc = nullptr;
    return EXmlLoad::Unreadable;
  }
  return EXmlLoad::Loaded;
}

// Keeps `doc` as the document of the file's bytes `text`.
void Remember(QPlace place, std::string&& text, XmlDocOwner&& doc) {
  if (place.known == nullptr) return;
  place.known->text = std::move(text);
  place.known->doc = std::move(doc);
}

// One cycle on a file of an open folder whose lock is held: load, edit, save
// atomically. A work file is compared with the bytes just read, not read again.
EXmlEdit Edit(QPlace place, const char* rootName, bool createMissing, const XmlEditStep& edit, EFileKind kind) {
  xmlDocPtr doc = nullptr;
  std::string old;
  struct stat status;
  const EXmlLoad loaded = Load(place, rootName, createMissing, doc, old, status);
  if (loaded == EXmlLoad::Unreadable) return EXmlEdit::Unreadable;
  if (doc == nullptr) return EXmlEdit::Missing;
  XmlDocOwner owner(doc);
  if (!edit(doc, xmlDocGetRootElement(doc))) return EXmlEdit::Unchanged;
  XML_InitOnce();
  std::string text;
  WriteCheck check;
  if (!XML_TextToWrite(doc, kind, text, check)) return EXmlEdit::WriteFailed;
  const std::string* current = loaded == EXmlLoad::Loaded ? &old : nullptr;
  if (!WriteFileAt(place.folderFd, place.name, text, kind, check, current, current ? &status : nullptr))
    return EXmlEdit::WriteFailed;
  Remember(place, std::move(text), std::move(owner));
  return EXmlEdit::Saved;
}

}  // namespace

QGuardedState GuardedState(const std::string& file) { return GuardedStateAt(AT_FDCWD, file); }

QGuardedState GuardedStateAt(int folderFd, const std::string& name) {
  struct stat st;
  if (fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {errno != ENOENT};
  return {true, st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec,
          st.st_ctim.tv_nsec};
}

std::string SharedLockFolder() { return TMP_PATH + "/locks"; }

std::string SharedLockName(const std::string& file) {
  std::string path = TidyPath(file);
  const std::string home = TidyPath(HOME_PATH) + "/";
  if (!HOME_PATH.empty() && path.compare(0, home.size(), home) == 0) path.erase(0, home.size());
  return SharedLockFileName(path) + ".lock";
}

std::string SharedLockPath(const std::string& file) { return SharedLockFolder() + "/" + SharedLockName(file); }

QLockFolder::QLockFolder() : fd_(OpenLockFolder()) {}

QLockFolder::~QLockFolder() {
  if (fd_ >= 0) close(fd_);
}

QSharedFileLock::QSharedFileLock(std::vector<std::string> files) { Take(std::move(files), true); }

QSharedFileLock::QSharedFileLock(std::vector<std::string> files, const QLockFolder& folder) {
  if (folder.Fd() >= 0) {
    folderFd_ = folder.Fd();
    ownsFolder_ = false;
  }
  Take(std::move(files), true);
}

QSharedFileLock::QSharedFileLock(const std::string& file, bool wait) { Take({file}, wait); }

void QSharedFileLock::Take(std::vector<std::string> files, bool wait) {
  std::vector<std::pair<std::string, std::string>> wanted;  // lock name, guarded file
  for (const std::string& file : files) wanted.emplace_back(SharedLockName(file), file);
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end(),
                           [](const auto& a, const auto& b) { return a.first == b.first; }),
               wanted.end());
  if (folderFd_ < 0) folderFd_ = OpenLockFolder();
  if (folderFd_ < 0) {
    held_ = false;
    return;
  }
  for (const auto& [name, file] : wanted) {
    // A holder removes the lock file of a file that does not exist before it lets
    // go (see the destructor): a lock that turns out to be on a removed lock file
    // is given up and taken anew on the file now at that name.
    for (;;) {
      // Opened as it is, else made: a lock file this holder made goes again with a
      // cycle that changed nothing (see the destructor).
      int fd = openat(folderFd_, name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
      const bool made = fd < 0 && errno == ENOENT;
      if (made) {
        fd = openat(folderFd_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0660);
        if (fd < 0 && errno == EEXIST) continue;
      }
      if (fd < 0) {
        held_ = false;
        return;
      }
      int rc;
      do {
        rc = flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB);
      } while (rc != 0 && errno == EINTR);
      if (rc != 0) {
        busy_ = errno == EWOULDBLOCK;
        held_ = false;
        close(fd);
        return;
      }
      struct stat st;
      if (fstat(fd, &st) == 0 && st.st_nlink > 0) {
        locks_.push_back({fd, name, file, made, made ? GuardedState(file) : QGuardedState{}});
        break;
      }
      close(fd);
    }
  }
}

bool QSharedFileLock::Guards(const std::string& file) const {
  return std::any_of(locks_.begin(), locks_.end(), [&](const QHeld& held) { return held.file == file; });
}

QSharedFileLock::~QSharedFileLock() {
  // Released in reverse order of taking. The lock file of a file that does not
  // exist (never made, or the command failed or removed it) goes while it is still
  // held, and so does one that this holder made for a file that it left as it
  // was: refused and failed commands leave no lock files behind.
  for (auto it = locks_.rbegin(); it != locks_.rend(); ++it) {
    const QGuardedState now = GuardedState(it->file);
    if (!now.Exists || (it->made && now == it->before)) unlinkat(folderFd_, it->name.c_str(), 0);
    close(it->fd);
  }
  if (folderFd_ >= 0 && ownsFolder_) close(folderFd_);
}

QEditFolder::QEditFolder(std::string folder)
    : folder_(std::move(folder)), fd_(open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

QEditFolder::~QEditFolder() {
  if (fd_ >= 0) close(fd_);
}

QXmlRead ReadXmlForEdit(const std::string& path, const char* rootName, bool createRoot) {
  QXmlRead read;
  xmlDocPtr doc = nullptr;
  struct stat status;
  read.Load = Load({AT_FDCWD, path, nullptr}, rootName, createRoot, doc, read.Text, status);
  read.Doc.reset(doc);
  return read;
}

EWriteIf CommitXmlFile(const std::string& path, const QXmlRead& read, EFileKind kind) {
  XML_InitOnce();
  std::string text;
  WriteCheck check;
  if (!read.Doc || !XML_TextToWrite(read.Doc.get(), kind, text, check)) return EWriteIf::Failed;
  return WriteFileIfUnchanged(path, text, read.Load == EXmlLoad::Loaded ? &read.Text : nullptr, kind, check);
}

EXmlLoad LoadXmlForEdit(const std::string& path, const char* rootName, bool createRoot, xmlDocPtr& doc) {
  std::string text;
  struct stat status;
  return Load({AT_FDCWD, path, nullptr}, rootName, createRoot, doc, text, status);
}

EXmlLoad ReadXmlFile(QEditFolder& folder, const std::string& name, const char* rootName,
                     const std::function<void(xmlNodePtr root)>& read) {
  if (folder.Fd() < 0) return EXmlLoad::Unreadable;
  const QPlace place{folder.Fd(), name, &folder.Known(name)};
  xmlDocPtr doc = nullptr;
  std::string text;
  struct stat status;
  const EXmlLoad loaded = Load(place, rootName, false, doc, text, status);
  XmlDocOwner owner(doc);
  if (loaded != EXmlLoad::Loaded) return loaded;
  read(xmlDocGetRootElement(doc));
  Remember(place, std::move(text), std::move(owner));
  return loaded;
}

EXmlEdit EditXmlFile(const std::string& path, const char* rootName, bool createMissing,
                     const XmlEditStep& edit, EFileKind kind) {
  const QSharedFileLock lock(path);
  if (!lock.Held()) return EXmlEdit::NotLocked;
  for (int attempt = 0; attempt < XmlEditAttempts; ++attempt) {
    QXmlRead read = ReadXmlForEdit(path, rootName, createMissing);
    if (read.Load == EXmlLoad::Unreadable) return EXmlEdit::Unreadable;
    if (!read.Doc) return EXmlEdit::Missing;
    if (!edit(read.Doc.get(), xmlDocGetRootElement(read.Doc.get()))) return EXmlEdit::Unchanged;
    switch (CommitXmlFile(path, read, kind)) {
      case EWriteIf::Written:
        return EXmlEdit::Saved;
      case EWriteIf::Failed:
        return EXmlEdit::WriteFailed;
      case EWriteIf::Changed:
        break;
    }
  }
  return EXmlEdit::WriteFailed;
}

EXmlEdit EditLockedXmlFile(const QSharedFileLock& lock, QEditFolder& folder, const std::string& name,
                           const char* rootName, bool createMissing, const XmlEditStep& edit, EFileKind kind) {
  if (!lock.Held() || !lock.Guards(folder.PathOf(name))) return EXmlEdit::NotLocked;
  if (folder.Fd() < 0) return EXmlEdit::Unreadable;
  return Edit({folder.Fd(), name, &folder.Known(name)}, rootName, createMissing, edit, kind);
}

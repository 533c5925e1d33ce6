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
#include "LockFiles.h"
#include "SocketLink.h"
#include "XmlAccess.h"

namespace {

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
  else if (place.known)
    doc = XML_ReadMemoryInThread(text);  // an open folder's files are edited by one thread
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

std::string SharedLockName(const std::string& file) { return LockNameFor(HOME_PATH, file, ".lock"); }

std::string SharedLockPath(const std::string& file) { return SharedLockFolder() + "/" + SharedLockName(file); }

std::chrono::steady_clock::time_point SharedLockDeadline() {
  return std::min(std::chrono::steady_clock::now() + SharedLockWait, LinkDeadline());
}

QMessageFileLock::QMessageFileLock(const std::string& file)
    : place_(MessageLockPlace(HOME_PATH, file)), dir_(place_.Folder) {
  if (place_.Name.empty()) {
    errno = ENOENT;
    return;
  }
  state_ = lock_.Take(dir_, place_.Name, QLockWait::Until(SharedLockDeadline()));
}

QLockFolder::QLockFolder() : dir_(TMP_PATH.empty() ? std::string() : SharedLockFolder()) { dir_.Open(); }

QLockFolder::~QLockFolder() = default;

QSharedFileLock::QSharedFileLock(std::vector<std::string> files) { Take(std::move(files), true); }

QSharedFileLock::QSharedFileLock(std::vector<std::string> files, const QLockFolder& folder) : dir_(&folder.Dir()) {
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
  if (dir_ == nullptr) {
    ownDir_ = std::make_unique<QLockDir>(TMP_PATH.empty() ? std::string() : SharedLockFolder());
    dir_ = ownDir_.get();
  }
  // One bound for all the locks of the cycle.
  const QLockWait until = wait ? QLockWait::Until(SharedLockDeadline()) : QLockWait::None();
  for (const auto& [name, file] : wanted) {
    QLockFile lock;
    const ELock result = lock.Take(*dir_, name, until);
    if (result != ELock::Held) {
      busy_ = result == ELock::Busy;
      held_ = false;
      return;
    }
    const bool made = lock.Made();
    locks_.push_back({std::move(lock), file, made ? GuardedState(file) : QGuardedState{}});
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
    it->lock.Release(!now.Exists || (it->lock.Made() && now == it->before));
  }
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

bool XmlFileChange(const std::string& path, const QXmlRead& read, QFileChange& change) {
  XML_InitOnce();
  WriteCheck check;
  change.Path = path;
  change.Read = read.Load == EXmlLoad::Loaded ? &read.Text : nullptr;
  return read.Doc && XML_TextToWrite(read.Doc.get(), EFileKind::Durable, change.Text, check) && (!check || check());
}

EWriteIf CommitFilesAsOne(const std::string& intent, const std::vector<QFileChange>& changes) {
  std::vector<QIntentFile> files;
  for (const QFileChange& change : changes)
    files.push_back({change.Path, "", change.Read != nullptr, change.Read ? *change.Read : std::string(), change.Text});
  if (!WriteIntentRecord(intent, HOME_PATH, files)) return EWriteIf::Failed;
  // Each file's folder is flushed after its rename: the record goes only once
  // every file the change put in place is on the disk, whatever the order in
  // which the file system writes out its folders.
  EWriteIf written = EWriteIf::Written;
  for (const QFileChange& change : changes) {
    written = WriteFileIfUnchanged(change.Path, change.Text, change.Read, EFileKind::Committed);
    if (written != EWriteIf::Written) break;
  }
  if (written == EWriteIf::Written && RemoveIntentRecord(intent)) return written;
  // Settled by its own rule: whole when every file holds its change (a failure
  // after the last write, or a record that did not go), else put back.
  std::vector<std::string> paths;
  for (const QFileChange& change : changes) paths.push_back(change.Path);
  QIntentSettle settle;
  if (!SettleIntent(intent, paths, &settle)) return EWriteIf::Failed;
  if (settle.Result == EIntentSettled::Kept || (settle.Result == EIntentSettled::None && written == EWriteIf::Written))
    return EWriteIf::Written;
  return written == EWriteIf::Written ? EWriteIf::Failed : written;
}

bool SettleIntent(const std::string& intent, const std::vector<std::string>& files, QIntentSettle* result) {
  const QIntentSettle settle = SettleIntentRecord(intent, HOME_PATH, [&](const std::string& key, QIntentFile& file) {
    for (const std::string& path : files)
      if (IntentFileKey(HOME_PATH, path) == key) {
        file.Path = path;
        return true;
      }
    return false;
  }, /*holdsSecrets=*/true);  // users' password hashes
  if (settle.Result != EIntentSettled::None)
    for (const std::string& file : files) RemoveTemporaryFilesOf(file);
  if (result) *result = settle;
  return settle.Settled();
}

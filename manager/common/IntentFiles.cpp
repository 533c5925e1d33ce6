#include "IntentFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

#include "Files.h"
#include "LockFiles.h"

namespace {

// The record: its head, then items "KEY LENGTH", a line feed, LENGTH bytes and a
// line feed: "pid", then per file "file" (its key), "before" (its bytes) or
// "none", and "after"; "end" last.
constexpr const char* RecordHead = "TVQ intent 2\n";
// The older builds' forms.
constexpr const char* UsersHead = "TVQ-Intent 1\n";
constexpr const char* StoreHead = "TVQ store intent 1\n";
constexpr size_t RecordLimit = 256u << 20;

void AddItem(std::string& text, const char* key, const std::string& value) {
  text += std::string(key) + " " + std::to_string(value.size()) + "\n" + value + "\n";
}

// The keys of the items of this system's records.
constexpr const char* ItemKeys[] = {"pid", "file", "before", "none", "after", "end",
                                    "store", "project", "written"};

bool IsItemKey(const std::string& key) {
  for (const char* known : ItemKeys)
    if (key == known) return true;
  return false;
}

// The items of `text` after the head, in order, up to and with "end", which must
// be the last bytes. False when it is anything else: a record is written whole
// before it has its name, so one that ends early was cut by hand or damaged.
bool ParseItems(const std::string& text, size_t pos, std::vector<std::pair<std::string, std::string>>& items) {
  while (pos < text.size()) {
    const size_t eol = text.find('\n', pos);
    const size_t blank = text.find(' ', pos);
    if (eol == std::string::npos || blank == std::string::npos || blank > eol) return false;
    if (!IsItemKey(text.substr(pos, blank - pos))) return false;
    const std::string number = text.substr(blank + 1, eol - blank - 1);
    if (number.empty() || number.size() > 10 || number.find_first_not_of("0123456789") != std::string::npos)
      return false;
    const unsigned long long length = std::stoull(number);
    const size_t start = eol + 1;
    if (length >= text.size() - start || text[start + length] != '\n') return false;
    items.emplace_back(text.substr(pos, blank - pos), text.substr(start, length));
    pos = start + length + 1;
    if (items.back().first == "end") return pos == text.size();
  }
  return false;
}

struct QRecord {
  std::string Pid;
  std::vector<std::pair<std::string, QIntentFile>> Files;  // key, file
};

// True for a whole record of this system's form.
bool ParseRecord(const std::string& text, QRecord& record) {
  const size_t head = std::strlen(RecordHead);
  if (text.compare(0, head, RecordHead) != 0) return false;
  std::vector<std::pair<std::string, std::string>> items;
  if (!ParseItems(text, head, items)) return false;
  size_t i = 0;
  const auto at = [&](const char* key) { return i < items.size() && items[i].first == key; };
  if (!at("pid")) return false;
  record.Pid = items[i++].second;
  while (!at("end")) {
    if (!at("file") || items[i].second.empty()) return false;
    std::pair<std::string, QIntentFile> file;
    file.first = items[i++].second;
    if (at("before")) {
      file.second.HadFile = true;
      file.second.Before = items[i++].second;
    } else if (at("none") && items[i].second.empty()) {
      ++i;
    } else {
      return false;
    }
    if (!at("after")) return false;
    file.second.After = items[i++].second;
    record.Files.push_back(std::move(file));
  }
  return !record.Files.empty() && !record.Pid.empty();
}

// ---- The users and groups files' older form: "TVQ-Intent 1", then per file its
// key, a line "OLDSIZE NEWSIZE" ("-": no file before) and the bytes; "end".

bool NextLine(const std::string& text, size_t& at, std::string& line) {
  const size_t end = text.find('\n', at);
  if (end == std::string::npos) return false;
  line = text.substr(at, end - at);
  at = end + 1;
  return true;
}

bool NextBytes(const std::string& text, size_t& at, size_t count, std::string& bytes) {
  if (count > text.size() - at) return false;
  bytes = text.substr(at, count);
  at += count;
  return true;
}

bool ParseLength(const std::string& text, size_t& length) {
  if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  length = std::stoull(text);
  return true;
}

// False for anything but a whole record in this form.
bool ParseUsersRecord(const std::string& text, QRecord& record) {
  const std::string head = UsersHead;
  const std::string trailer = "end\n";
  if (text.compare(0, head.size(), head) != 0) return false;
  size_t at = head.size();
  while (text.size() - at != trailer.size() || text.compare(at, trailer.size(), trailer) != 0) {
    std::pair<std::string, QIntentFile> file;
    std::string sizes;
    if (!NextLine(text, at, file.first) || !NextLine(text, at, sizes)) return false;
    const size_t blank = sizes.find(' ');
    if (blank == std::string::npos) return false;
    const std::string oldSize = sizes.substr(0, blank);
    size_t oldLength = 0, newLength = 0;
    file.second.HadFile = oldSize != "-";
    if ((file.second.HadFile && !ParseLength(oldSize, oldLength)) || !ParseLength(sizes.substr(blank + 1), newLength))
      return false;
    if (!NextBytes(text, at, oldLength, file.second.Before) || !NextBytes(text, at, newLength, file.second.After))
      return false;
    record.Files.push_back(std::move(file));
  }
  return true;
}

// The folder that holds the file, opened (beneath its Folder when it has one),
// and its name there; -1 with errno set.
int OpenParentOf(const QIntentFile& file, std::string& leaf) {
  if (!file.Folder.empty()) {
    std::string relative;
    if (!PathUnderFolder(file.Folder, file.Path, relative) || relative.empty()) {
      errno = EXDEV;
      return -1;
    }
    return OpenConfinedParent(file.Folder, relative, false, leaf);
  }
  const size_t slash = file.Path.rfind('/');
  const std::string folder =
      slash == std::string::npos ? std::string(".") : (slash == 0 ? std::string("/") : file.Path.substr(0, slash));
  leaf = slash == std::string::npos ? file.Path : file.Path.substr(slash + 1);
  return open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

enum class EHolds { After, Other, Unreadable };

// Whether the file holds the bytes the change writes.
EHolds Holds(const QIntentFile& file) {
  std::string leaf;
  const int folderFd = OpenParentOf(file, leaf);
  if (folderFd < 0) return errno == ENOENT ? EHolds::Other : EHolds::Unreadable;
  std::string now;
  const bool read = ReadFileAt(folderFd, leaf, now, file.After.size() + 1);
  const int error = errno;
  close(folderFd);
  if (read) return now == file.After ? EHolds::After : EHolds::Other;
  return error == ENOENT || error == EFBIG ? EHolds::Other : EHolds::Unreadable;
}

// Gives the file its bytes before the change (or removes it), durably; with
// `always` whatever it holds, else only while it holds the change's bytes.
bool PutBack(const QIntentFile& file, bool always) {
  if (!always) {
    const EHolds holds = Holds(file);
    if (holds == EHolds::Unreadable) return false;
    if (holds == EHolds::Other) return true;
  }
  std::string leaf;
  const int folderFd = OpenParentOf(file, leaf);
  if (folderFd < 0) return errno == ENOENT && !file.HadFile;
  bool ok;
  if (!file.HadFile) {
    ok = (unlinkat(folderFd, leaf.c_str(), 0) == 0 || errno == ENOENT) && fsync(folderFd) == 0;
  } else if (file.Folder.empty() && !always) {
    // A writer that takes no lock (a hand edit) may come between: its file stays.
    close(folderFd);
    return WriteFileIfUnchanged(file.Path, file.Before, &file.After, EFileKind::Committed) != EWriteIf::Failed;
  } else {
    ok = WriteFileAt(folderFd, leaf, file.Before, EFileKind::Committed);
  }
  close(folderFd);
  return ok;
}

// Flushes the folder of each file (once each) that lies there: the renames that
// put them in place are on the disk before the record goes.
bool FlushFolders(const std::vector<QIntentFile>& files) {
  std::vector<std::pair<dev_t, ino_t>> flushed;
  for (const QIntentFile& file : files) {
    std::string leaf;
    const int folderFd = OpenParentOf(file, leaf);
    if (folderFd < 0) {
      if (errno == ENOENT) continue;
      return false;
    }
    struct stat st;
    bool ok = fstat(folderFd, &st) == 0;
    const std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
    if (ok && std::find(flushed.begin(), flushed.end(), id) == flushed.end()) {
      ok = fsync(folderFd) == 0;
      flushed.push_back(id);
    }
    close(folderFd);
    if (!ok) return false;
  }
  return true;
}

// The identity of a file as a whole-file write replaces it ("none": no file;
// empty: its status cannot be read), as the older store records name it.
std::string FileIdentity(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT ? "none" : std::string();
  return std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " " + std::to_string(st.st_size) + " " +
         std::to_string(st.st_mtim.tv_sec) + " " + std::to_string(st.st_mtim.tv_nsec);
}

// A record that cannot be read stays where it is: what it was to put back may be
// in it, and nothing may be written over its files until the user has looked.
QIntentSettle Damaged(const std::string& intent, QIntentSettle settle, const std::string& cause, bool holdsSecrets) {
  if (holdsSecrets) {
    settle.Result = RemoveIntentRecord(intent) ? EIntentSettled::Damaged : EIntentSettled::Failed;
    settle.Cause = cause + (settle.Result == EIntentSettled::Damaged ? ": removed" : ": it cannot be removed");
    return settle;
  }
  settle.Result = EIntentSettled::Damaged;
  settle.Cause = cause + ": it stays at " + intent;
  return settle;
}

QIntentSettle Failed(QIntentSettle settle, const std::string& cause) {
  settle.Result = EIntentSettled::Failed;
  settle.Cause = cause;
  return settle;
}

// The record goes: the change is settled as `result`.
QIntentSettle Done(const std::string& intent, QIntentSettle settle, EIntentSettled result) {
  if (!RemoveIntentRecord(intent)) return Failed(std::move(settle), "the record cannot be removed");
  settle.Result = result;
  return settle;
}

// The older store form: the store put back unless the project file was replaced
// since the record (by the bytes the save was writing, when they are named).
QIntentSettle SettleStoreRecord(const std::string& intent, const std::string& root, const std::string& text,
                                const IntentPlace& place, QIntentSettle settle) {
  std::vector<std::pair<std::string, std::string>> list;
  std::map<std::string, std::string> items;
  if (ParseItems(text, std::strlen(StoreHead), list))
    for (auto& [key, value] : list) items[key] = std::move(value);
  QIntentFile store;
  const std::string storeKey = IntentFileKey(root, items["store"]);
  if (items.count("end") == 0 || items["project"].empty() || storeKey.empty() || !place(storeKey, store))
    return Damaged(intent, std::move(settle), "not a record of this store", false);
  settle.Pid = items["pid"];
  settle.Keys = {storeKey, IntentFileKey(root, items["project"])};
  const std::string& project = items["project"];
  bool replaced = FileIdentity(project) != items["file"];
  const auto written = items.find("written");
  if (replaced && written != items.end()) {
    QIntentFile file{project, "", false, "", written->second};
    const EHolds holds = Holds(file);
    if (holds == EHolds::Unreadable) return Failed(std::move(settle), "the project file cannot be read");
    replaced = holds == EHolds::After;
  }
  if (replaced) {
    const QIntentFile projectFile{project, "", false, "", ""};
    if (!FlushFolders({store, projectFile})) return Failed(std::move(settle), "a folder cannot be flushed");
    return Done(intent, std::move(settle), EIntentSettled::Kept);
  }
  const auto before = items.find("before");
  store.HadFile = before != items.end();
  if (store.HadFile) store.Before = before->second;
  if (!PutBack(store, true)) return Failed(std::move(settle), "the store cannot be put back");
  return Done(intent, std::move(settle), EIntentSettled::PutBack);
}

}  // namespace

std::string IntentFileKey(const std::string& root, const std::string& path) {
  std::string key;
  if (!LockPathNormalForm(path, key)) return std::string();
  std::string home;
  if (LockPathNormalForm(root, home)) {
    home += '/';
    if (key.compare(0, home.size(), home) == 0) key.erase(0, home.size());
  }
  return key;
}

bool WriteIntentRecord(const std::string& intent, const std::string& root, const std::vector<QIntentFile>& files) {
  std::string text = RecordHead;
  AddItem(text, "pid", std::to_string(getpid()));
  for (const QIntentFile& file : files) {
    const std::string key = IntentFileKey(root, file.Path);
    if (key.empty()) {
      errno = EINVAL;
      return false;
    }
    AddItem(text, "file", key);
    AddItem(text, file.HadFile ? "before" : "none", file.HadFile ? file.Before : std::string());
    AddItem(text, "after", file.After);
  }
  AddItem(text, "end", "");
  if (files.empty() || text.size() > RecordLimit) {
    errno = files.empty() ? EINVAL : EFBIG;
    return false;
  }
  // Written whole before it has its name, never over another record: a kill or
  // a power cut leaves a whole record at the name or none, so anything else
  // there is damage. The file starts unnamed and is linked to the name (which
  // fails where one lies) once its bytes are on the disk; where the file system
  // has no unnamed files, the whole-file write puts it in place, refusing to
  // replace one.
  QIntentFile place{intent, "", false, "", ""};
  std::string leaf;
  const int folderFd = OpenParentOf(place, leaf);
  if (folderFd < 0) return false;
  bool ok = false;
  const int fd = openat(folderFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0660);
  if (fd >= 0) {
    ok = WriteAll(fd, text) && fsync(fd) == 0 &&
         linkat(AT_FDCWD, FdPath(fd).c_str(), folderFd, leaf.c_str(), AT_SYMLINK_FOLLOW) == 0;
    const int saved = errno;
    close(fd);
    errno = saved;
  }
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    const EWriteIf written = WriteFileIfUnchangedAt(folderFd, leaf, text, nullptr, EFileKind::Durable, {}, intent);
    if (written == EWriteIf::Changed) errno = EEXIST;
    ok = written == EWriteIf::Written;
  }
  // Named but not on the disk: it goes, as a record that was never written.
  if (ok && fsync(folderFd) != 0) {
    const int saved = errno;
    unlinkat(folderFd, leaf.c_str(), 0);
    errno = saved;
    ok = false;
  }
  const int saved = errno;
  close(folderFd);
  errno = saved;
  return ok;
}

bool RemoveIntentRecord(const std::string& intent) {
  QIntentFile place{intent, "", false, "", ""};
  std::string leaf;
  const int folderFd = OpenParentOf(place, leaf);
  if (folderFd < 0) return errno == ENOENT;
  const bool ok = (unlinkat(folderFd, leaf.c_str(), 0) == 0 || errno == ENOENT) && fsync(folderFd) == 0;
  close(folderFd);
  return ok;
}

bool IntentRecordPending(const std::string& intent) {
  struct stat st;
  return lstat(intent.c_str(), &st) == 0 || errno != ENOENT;
}

std::vector<std::string> IntentRecordKeys(const std::string& intent, const std::string& root) {
  std::vector<std::string> keys;
  std::string text;
  if (!ReadFileAt(AT_FDCWD, intent, text, RecordLimit)) return keys;
  if (text.compare(0, std::strlen(StoreHead), StoreHead) == 0) {
    std::vector<std::pair<std::string, std::string>> items;
    if (!ParseItems(text, std::strlen(StoreHead), items)) return keys;
    for (const char* name : {"store", "project"})
      for (const auto& [key, value] : items)
        if (key == name && !value.empty()) keys.push_back(IntentFileKey(root, value));
    if (keys.size() != 2) keys.clear();
    return keys;
  }
  QRecord record;
  const bool users = text.compare(0, std::strlen(UsersHead), UsersHead) == 0;
  const bool whole = users ? ParseUsersRecord(text, record) : ParseRecord(text, record);
  if (whole)
    for (const auto& file : record.Files) keys.push_back(file.first);
  return keys;
}

QIntentSettle SettleIntentRecord(const std::string& intent, const std::string& root, const IntentPlace& place,
                                 bool holdsSecrets) {
  QIntentSettle settle;
  std::string text;
  if (!ReadFileAt(AT_FDCWD, intent, text, RecordLimit)) {
    if (errno == ENOENT) return settle;
    return Failed(std::move(settle), std::string("the record cannot be read: ") + std::strerror(errno));
  }
  if (text.compare(0, std::strlen(StoreHead), StoreHead) == 0)
    return SettleStoreRecord(intent, root, text, place, std::move(settle));

  QRecord record;
  const bool users = text.compare(0, std::strlen(UsersHead), UsersHead) == 0;
  // Older builds wrote the users and groups record in place, before any file:
  // one of theirs cut short was cut by a kill, and nothing had been touched.
  if (users && !ParseUsersRecord(text, record)) return Done(intent, std::move(settle), EIntentSettled::Dropped);
  if (!users && !ParseRecord(text, record))
    return Damaged(intent, std::move(settle), "not a whole record this system writes", holdsSecrets);
  settle.Pid = record.Pid;
  std::vector<QIntentFile> files;
  for (auto& [key, file] : record.Files) {
    settle.Keys.push_back(key);
    QIntentFile target;
    if (!place(key, target)) {
      // The older users form leaves a file it may not touch alone.
      if (users) continue;
      return Damaged(intent, std::move(settle), "it names a file it may not touch: " + key, holdsSecrets);
    }
    file.Path = std::move(target.Path);
    file.Folder = std::move(target.Folder);
    files.push_back(std::move(file));
  }
  // Kept only when every file holds its own change; the older users form is
  // always put back.
  bool kept = !users;
  for (const QIntentFile& file : files) {
    if (!kept) break;
    const EHolds holds = Holds(file);
    if (holds == EHolds::Unreadable) return Failed(std::move(settle), "a file cannot be read: " + file.Path);
    kept = holds == EHolds::After;
  }
  if (kept) {
    if (!FlushFolders(files)) return Failed(std::move(settle), "a folder cannot be flushed");
    return Done(intent, std::move(settle), EIntentSettled::Kept);
  }
  // The last written first.
  for (auto it = files.rbegin(); it != files.rend(); ++it)
    if (!PutBack(*it, false)) return Failed(std::move(settle), "a file cannot be put back: " + it->Path);
  return Done(intent, std::move(settle), EIntentSettled::PutBack);
}

// Read-modify-write of the files that gateway processes, the batch generator and
// the web pages share. Each cycle holds an exclusive flock on a lock file of its
// own for every file it touches, in the data root's "tmp/locks/" folder (taken in
// path order, so two cycles never wait on each other crosswise), and writes whole
// files atomically. A file that exists but does not parse is never overwritten.
#pragma once

#include <libxml/tree.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Files.h"
#include "IntentFiles.h"
#include "LockFiles.h"
#include "XmlAccess.h"

// What a lock's holder looks at of the file it guards: whether it exists (a file
// whose status cannot be read counts as existing), and which file with which
// contents' times. A whole-file write puts a new file in place, so any change shows.
struct QGuardedState {
  bool Exists = false;
  dev_t Dev = 0;
  ino_t Ino = 0;
  off_t Size = 0;
  time_t MtimeSec = 0;
  long MtimeNsec = 0;
  time_t CtimeSec = 0;
  long CtimeNsec = 0;
  bool operator==(const QGuardedState&) const = default;
};
QGuardedState GuardedState(const std::string& file);
// The same for the file `name` of the folder open at `folderFd`.
QGuardedState GuardedStateAt(int folderFd, const std::string& name);

// Exclusive flocks on the lock files (mode 0660) of the files given, held for the
// life of the object, taken through the system's lock routine (LockFiles.h): one
// lock per file however its path is spelt. Waits for other holders, at most
// SharedLockWait; a lock that is not had leaves Held() false. A lock file stays only while its
// file exists, and one that the holder made only when the file changed meanwhile:
// the others are removed on release.
class QLockFolder;

class QSharedFileLock {
public:
  explicit QSharedFileLock(std::vector<std::string> files);
  // The same, with the lock files in `folder` (open for many locks in a row).
  QSharedFileLock(std::vector<std::string> files, const QLockFolder& folder);
  explicit QSharedFileLock(const std::string& file) : QSharedFileLock(std::vector<std::string>{file}) {}
  // With `wait` false a lock that another holder has is not waited for: Busy().
  QSharedFileLock(const std::string& file, bool wait);
  ~QSharedFileLock();
  QSharedFileLock(const QSharedFileLock&) = delete;
  QSharedFileLock& operator=(const QSharedFileLock&) = delete;

  // False when a lock file could not be opened or locked (nothing may be written then).
  bool Held() const { return held_; }
  // True when, not waiting, the lock was found taken by another holder.
  bool Busy() const { return busy_; }
  // True when the lock is held on `file` (named as it was given).
  bool Guards(const std::string& file) const;

private:
  void Take(std::vector<std::string> files, bool wait);

  struct QHeld {
    QLockFile lock;
    std::string file;      // the file it guards
    QGuardedState before;  // the guarded file when the lock was taken (when its lock file was made)
  };
  std::unique_ptr<QLockDir> ownDir_;  // the folder opened for this lock alone
  QLockDir* dir_ = nullptr;
  std::vector<QHeld> locks_;
  bool held_ = true;
  bool busy_ = false;
};

// The folder of the lock files: TMP_PATH + "/locks" (made 0770 when missing).
std::string SharedLockFolder();

// The lock files' folder, opened (made when missing) once for the life of the
// object: a holder that takes lock after lock does not look it up each time.
class QLockFolder {
public:
  QLockFolder();
  ~QLockFolder();
  QLockFolder(const QLockFolder&) = delete;
  QLockFolder& operator=(const QLockFolder&) = delete;
  // -1 when the folder could not be opened.
  int Fd() const { return dir_.Open(); }
  // The folder as the lock routine takes it (opened again when found replaced).
  QLockDir& Dir() const { return dir_; }

private:
  mutable QLockDir dir_;
};

// How long a shared-file lock is waited for: far beyond any holder's cycle, and
// never past the deadline of the web command under way (LinkDeadline), so that
// every lock wait of a command gets what is left of its one deadline.
constexpr std::chrono::seconds SharedLockWait{30};

// The end of a lock wait that begins now: SharedLockWait, or the command's
// deadline when it comes first.
std::chrono::steady_clock::time_point SharedLockDeadline();

// The lock of a message file ("editor.msg", "printer.msg"), the one the message
// library takes for each change: taken for the life of the object, waited for until
// SharedLockDeadline(). Its lock file lies where MessageLockPlace says (the printer's
// file, reached through a link, has its lock beside it, where a poster given its
// path alone finds it), and goes as the lock is let go (as the library's does).
class QMessageFileLock {
public:
  explicit QMessageFileLock(const std::string& file);
  ~QMessageFileLock() { lock_.Release(true); }
  QMessageFileLock(const QMessageFileLock&) = delete;
  QMessageFileLock& operator=(const QMessageFileLock&) = delete;
  ELock State() const { return state_; }
  bool Held() const { return state_ == ELock::Held; }

private:
  QLockPlace place_;
  QLockDir dir_;
  QLockFile lock_;
  ELock state_ = ELock::Failed;
};

// The name of a file's lock file: the normal form of its path (LockNameFor: below
// the data root when it lies there; empty and "." parts, leading and repeated "/"
// dropped) with "%" and "/" written as "%25" and "%2F", and ".lock" (empty for a
// path with a ".." part); a name too long for a file name keeps its start
// and ends with a hash of the whole path. Two paths never share a name unless
// both are too long and their hashes meet.
std::string SharedLockName(const std::string& file);

// SharedLockFolder() + "/" + SharedLockName(file).
std::string SharedLockPath(const std::string& file);

enum class EXmlLoad { Loaded, Missing, Unreadable };

// Loads an XML file for a change. Loaded: `doc` is the file (its root may still
// lack the name the caller wants). Missing: with `createRoot` set `doc` is a new
// document with that root element, else null. Unreadable: the file exists but
// does not parse (or has another root than `rootName`); `doc` is null.
EXmlLoad LoadXmlForEdit(const std::string& path, const char* rootName, bool createRoot,
                        xmlDocPtr& doc);

// An XML file as a read-modify-write read it (LoadXmlForEdit), kept for its commit.
struct QXmlRead {
  EXmlLoad Load = EXmlLoad::Missing;
  XmlDocOwner Doc;   // as LoadXmlForEdit's `doc`
  std::string Text;  // the bytes read (Loaded)
};
QXmlRead ReadXmlForEdit(const std::string& path, const char* rootName, bool createRoot);

// Writes `read`'s document over `path` (as a file of `kind`) only while the file
// still holds what was read (WriteFileIfUnchanged): Changed means another writer
// (a hand edit takes no lock) came first and nothing was written: read it again
// and apply the change to what is there.
EWriteIf CommitXmlFile(const std::string& path, const QXmlRead& read, EFileKind kind = EFileKind::Durable);

// How often a cycle reads its file again when writers that take no lock keep
// replacing it before it can commit.
constexpr int XmlEditAttempts = 100;

enum class EXmlEdit { Saved, Unchanged, Missing, Unreadable, WriteFailed, NotLocked };

using XmlEditStep = std::function<bool(xmlDocPtr doc, xmlNodePtr root)>;

// One locked cycle on one XML file: load (as LoadXmlForEdit), run `edit` on the
// document's root, save atomically (as a file of `kind`) when `edit` returns true.
// A file changed since it was read (by a writer that takes no lock) is read again
// and `edit` runs on it anew (CommitXmlFile). The document is freed.
EXmlEdit EditXmlFile(const std::string& path, const char* rootName, bool createMissing,
                     const XmlEditStep& edit, EFileKind kind = EFileKind::Durable);

// A folder whose files a run reads and edits over and over (batchgen's exchange
// files): opened once, its files are then read and written by name in it. It keeps
// the last document of each file with the file's bytes: a cycle that finds the file
// still holding those bytes takes that document instead of parsing them again.
class QEditFolder {
public:
  explicit QEditFolder(std::string folder);
  ~QEditFolder();
  QEditFolder(const QEditFolder&) = delete;
  QEditFolder& operator=(const QEditFolder&) = delete;
  // -1 when the folder could not be opened.
  int Fd() const { return fd_; }
  // The path of the file `name` in it, as a lock names it.
  std::string PathOf(const std::string& name) const { return folder_ + "/" + name; }

  struct QKnown {
    std::string text;  // the file's bytes
    XmlDocOwner doc;   // their document
  };
  QKnown& Known(const std::string& name) { return known_[name]; }

private:
  std::string folder_;
  int fd_;
  std::map<std::string, QKnown> known_;
};

// Reads the file `name` of `folder` (Loaded only with the root `rootName`) and runs
// `read` on its root, which it must leave as it is; Unreadable when the folder is
// not open.
EXmlLoad ReadXmlFile(QEditFolder& folder, const std::string& name, const char* rootName,
                     const std::function<void(xmlNodePtr root)>& read);

// The cycle of EditXmlFile on the file `name` of `folder`, under a lock that the
// caller holds on its path (for several cycles in a row); NotLocked when `lock`
// does not guard it, Unreadable when the folder is not open.
EXmlEdit EditLockedXmlFile(const QSharedFileLock& lock, QEditFolder& folder, const std::string& name,
                           const char* rootName, bool createMissing, const XmlEditStep& edit,
                           EFileKind kind = EFileKind::Durable);

// ---- Changes that span several files
//
// A change of several files is made as one through a record of its intent
// (IntentFiles.h): a change that fails or is cut off part-way is put back, one
// whose every file was written is kept, and what the writes left (temporary
// files, the old file a trade put aside) is removed.

struct QFileChange {
  std::string Path;
  const std::string* Read = nullptr;  // the bytes read; null: there was no file
  std::string Text;                   // the bytes to write
};

// The change of the XML file `path` as `read` read it to its document (as a
// durable file: the checks of XML_TextToWrite). False when refused.
bool XmlFileChange(const std::string& path, const QXmlRead& read, QFileChange& change);

// Writes the changes in order (WriteFileIfUnchanged, each folder flushed after its
// rename) under the record `intent`, whose folder must exist; the caller holds the
// files' locks and has settled any earlier record (SettleIntent). Written: all are in place. Changed: a file was
// changed by a writer that takes no lock: nothing is changed (read again and
// redo). Failed: nothing is changed, or, when even putting back failed, the
// record stays for the next SettleIntent.
EWriteIf CommitFilesAsOne(const std::string& intent, const std::vector<QFileChange>& changes);

// Settles a record at `intent` that a change of `files` left (SettleIntentRecord;
// the caller holds their locks; a file the record names outside them makes it
// damaged), and removes the temporary files of the writes of `files`. True when
// no record is left; `result`, when given, receives how it was settled.
bool SettleIntent(const std::string& intent, const std::vector<std::string>& files, QIntentSettle* result = nullptr);

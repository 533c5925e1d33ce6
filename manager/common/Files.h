// File tests, path cutting, folder trees, atomic whole-file writes and path confinement.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>

#include "LockFiles.h"

// The umask of every program of the system: the data root is shared with the web
// server's group, others get nothing (folders 0770, files 0660).
constexpr mode_t SharedUmask = 007;

// True when the status of the path can be read (file, folder or anything else).
bool FileExists(const std::string& path);

// Size in bytes (low 32 bits); -1 when the status cannot be read.
int FileSize(const std::string& path);

// Leading blanks removed, then exactly one trailing "/" removed ("/" alone gives "").
std::string NormalizePath(const std::string& path);

// Number of components of the normalised path, at most `max`; 0 for "" or max <= 0.
int GetPathDepth(const std::string& path, int max);

// The normalised path up to and including its n-th separating "/" (a leading "/"
// is not counted), or the whole normalised path when it has fewer; "" for n <= 0.
std::string GetPathPart(const std::string& path, int n);

// Text before the last "." anywhere in the text; unchanged without ".".
std::string RemoveFileExt(const std::string& path);

// The path with the extension of its last component replaced by `ext`: the text
// from the last "." of the last component is cut off ("projects/v1.2/a" ->
// "projects/v1.2/a.prj"; a dot in a folder name is kept).
std::string ReplaceFileExt(const std::string& path, const std::string& ext);

// Text before the last "/"; unchanged without "/".
std::string RemovePathSection(const std::string& path);

// Writes all of `data` to `fd`, going on after short writes and EINTR. False on
// any other write error.
bool WriteAll(int fd, const std::string& data);

// Creates every missing folder of the path (at most 20 levels) with the mode.
// 0 on success (errno cleared), -1 at the first folder that cannot be created
// (errno of the failed creation kept).
int mkdir_tree(const std::string& path, int mode);

// ---- Confined files
//
// A path that comes from outside names something beneath a folder. It is opened
// relative to an open descriptor of that folder with openat2 (RESOLVE_BENEATH and
// RESOLVE_NO_MAGICLINKS), or, where the kernel has no openat2, by a walk over its
// components with O_NOFOLLOW that follows a link only when it is relative and
// stays beneath (at most 40 links). Both give the same answers. Absolute paths,
// ".." components, absolute links (even ones pointing inside) and links that lead
// out fail with EXDEV; loops with ELOOP. The result is a descriptor: every read or
// write goes through it, never through the name again.

// Opens `relativePath` beneath `folder` (or the folder open at `folderFd`) with the
// flags of open(2) (O_CLOEXEC is added). The descriptor, or -1 with errno set.
int OpenConfined(const std::string& folder, const std::string& relativePath, int flags,
                 mode_t mode = 0);
int OpenConfinedAt(int folderFd, const std::string& relativePath, int flags, mode_t mode = 0);

// Opens (O_DIRECTORY) the folder that holds the last component of `relativePath`;
// with `makeFolders` the missing folders are made on the way (mkdirat, 0770).
// `leaf` receives the last component. The descriptor, or -1 with errno set.
int OpenConfinedParent(const std::string& folder, const std::string& relativePath,
                       bool makeFolders, std::string& leaf);

// Reads the whole confined file (at most `limit` bytes, else EFBIG). False with
// errno set on failure; `data` is then left as it was.
bool ReadFileConfined(const std::string& folder, const std::string& relativePath,
                      std::string& data, size_t limit = 64u << 20);

// Reads the whole file `name` of the folder open at `folderFd` (with AT_FDCWD, the
// path `name`), as ReadFileConfined but without confinement. Opened without
// blocking: a FIFO in a file's place reads as empty. `status`, when given,
// receives the status of the file read.
bool ReadFileAt(int folderFd, const std::string& name, std::string& data, size_t limit = 64u << 20,
                struct stat* status = nullptr);

// What a whole-file write owes the disk.
enum class EFileKind {
  // Holds the user's work or counts: flushed with fsync before the rename, so
  // that after a power cut the name holds the old or the new file.
  Durable,
  // Made again by the next command (the editor's exchange files, previews):
  // put in place without fsync and without the disk write that ext4 starts for
  // a rename over a file, and left alone when it already holds exactly the data.
  // After a power cut it may be old, empty or missing.
  Work,
  // Durable, and its rename is on the disk when the write returns (the folder
  // is flushed too): a value that a power cut right after must not undo.
  Committed,
};

// A check of the data of a whole-file write (WriteFileAt), run only once the
// data is to be written: a work file that already holds it is left alone
// unchecked. False refuses the write: the result is false with errno EINVAL,
// nothing is written and no failed write is counted.
using WriteCheck = std::function<bool()>;

// Writes the confined file whole (see WriteFileAt), making missing folders when asked.
bool WriteFileConfined(const std::string& folder, const std::string& relativePath,
                       const std::string& data, bool makeFolders = false,
                       EFileKind kind = EFileKind::Durable);

// Replaces `leaf` in the folder open at `folderFd`: the data goes to an unnamed
// temporary file in that folder (O_TMPFILE; a named one where the file system
// refuses it or for a work file), is flushed with fsync (a durable file), gets a
// temporary name of `leaf` just before it is renamed over `leaf` (on a file
// system on disk a work file trades places with the regular file there, which is
// then removed). A link at `leaf` is replaced, never followed. A work file whose
// regular file at `leaf` reads back as the data byte for byte is not written
// again. `check`, when given, runs as WriteCheck says.
//
// Temporary names: ".LEAF.tvqtmpN", N a slot from 0 to 7 (a leaf past 180 bytes
// keeps its first 160 and a hash of the whole); names of that form are the
// system's. A write takes the first name that is free, holds the flock of what
// lies there (its new file, or the old one it traded places with) until the name
// is free again, and waits for nothing: a name that a live write holds (in any
// process, whatever its pid namespace), or that holds what this process can
// neither judge nor remove (another account's file), is passed over at once, and
// only when every name is in the way does the write fail (EBUSY). What a killed
// write left at a name is found by the name, its flock free, and removed by the
// next write of `leaf` that reaches it: each write looks at the names in order
// from the first up to the first free one after its own (a write takes a later
// name only past one in the way); what lies past a free name waits for the start
// (RemoveStaleTemporaryFiles). What cannot be removed is told to the note sink
// (SetWriteNoteSink). No write reads its folder, nor takes a lock that a reader
// of `leaf` can hold.
//
// On failure the old file stays and the result is false. `current`, when given,
// is what the file holds (read by the caller, under its lock): a work file is
// compared with it instead of being read back; `currentStatus`, given with it,
// is that file's status and stands for the file at `leaf`.
bool WriteFileAt(int folderFd, const std::string& leaf, const std::string& data,
                 EFileKind kind = EFileKind::Durable, const WriteCheck& check = {},
                 const std::string* current = nullptr, const struct stat* currentStatus = nullptr);

class QPiRecursiveMutex;

// While one lives on a thread, that thread's whole-file writes (WriteFileAt and
// the helpers on it) let go of `ALock` for their file work (create, write,
// fsync, rename), when the thread holds it and, if given, `AWhile` reads true:
// the data is already in memory, and a thread waiting for the lock need not wait
// for the disk. Scopes nest; the innermost one counts.
class QWritesUnlocked {
 public:
  explicit QWritesUnlocked(QPiRecursiveMutex& ALock, const std::atomic<bool>* AWhile = nullptr);
  ~QWritesUnlocked();
  QWritesUnlocked(const QWritesUnlocked&) = delete;
  QWritesUnlocked& operator=(const QWritesUnlocked&) = delete;

  // The scope of the calling thread, or null.
  static QWritesUnlocked* Current();
  QPiRecursiveMutex& Lock;
  const std::atomic<bool>* While;

 private:
  QWritesUnlocked* Outer;
};

// Lets go, for its scope, of the lock of the calling thread's QWritesUnlocked
// scope (when there is one and its condition holds): for file work on data the
// caller has in hand, like the writes themselves. errno survives taking it back.
class QFileWorkUnlocked {
 public:
  QFileWorkUnlocked();
  ~QFileWorkUnlocked();
  QFileWorkUnlocked(const QFileWorkUnlocked&) = delete;
  QFileWorkUnlocked& operator=(const QFileWorkUnlocked&) = delete;

 private:
  QPiRecursiveMutex* Lock = nullptr;
  int Depth = 0;
};

// Failed whole-file writes (WriteFileAt and the helpers on it) of the calling
// thread so far, and the path (or name) of the last one: a command that wrote
// work files compares the count before and after.
unsigned long FailedWriteCount();
std::string LastFailedWrite();

// When `path` starts with `folder` (given with or without its final "/"),
// `relativePath` receives the rest without leading "/" and the result is true.
bool PathUnderFolder(const std::string& folder, const std::string& path, std::string& relativePath);

// A file as a message or an answer names it: its path below `root`, or its name
// alone when it lies elsewhere (they hold no path of the machine).
std::string PathShownUnder(const std::string& root, const std::string& path);

// "/proc/self/fd/N": the file open at `fd`, for libraries that want a name.
std::string FdPath(int fd);

// Removes what killed whole-file writes left in `folder` (and with `recursive`
// in every folder below it): the files at temporary names (".NAME.tvqtmpN") whose
// flock no live write holds, for the start of a program. Nothing of another
// name is touched. It reads every folder it looks in. The number removed.
int RemoveStaleTemporaryFiles(const std::string& folder, bool recursive = true);

// Removes what a killed write of `path` left at its temporary names, as the next
// write of `path` would (a live write's file stays): for a caller that holds the
// file's lock and reads it before any write. A killed write leaves the new file
// there, or (killed after trading places) the old one. The number removed.
int RemoveTemporaryFilesOf(const std::string& path);

// True when `name` (a file name, no folder) has the form of a temporary name of
// the whole-file writes.
bool IsTemporaryName(const std::string& name);

// Where the whole-file writes tell, once per path and process, of a file at a
// temporary name that keeps a write from that name and cannot be removed (another
// account's, a folder), and of a file whose every temporary name is in use: one
// line naming it, for the program's log (RemoveStaleTemporaryFiles tells of each
// such file it leaves, told before or not). Null: not told. Called on the
// writing thread.
void SetWriteNoteSink(void (*sink)(const std::string& line));

// The file in the way of the calling thread's last whole-file write that met one:
// a temporary name it could not use, or the lock file another holder had
// (WriteFileIfUnchanged). Empty when none was met yet.
std::string LastWriteObstacle();

// Test seam: true makes the confined open take the component walk even where
// openat2 is available.
void ForceConfinedWalk(bool force);

// Writes `data` whole over `path` (a fixed path, not one from outside): opens the
// path's folder and writes with WriteFileAt. On any
// failure the old file stays as it was and the result is false.
bool WriteFileAtomic(const std::string& path, const std::string& data,
                     EFileKind kind = EFileKind::Durable, const WriteCheck& check = {});

// What WriteFileIfUnchanged did.
enum class EWriteIf { Written, Changed, Failed };

// The lock that every writer of a file that must not undo another's takes through
// the one lock routine (LockFiles.h): its lock file `Name` in the folder `Folder`
// (the data root's "tmp/locks/"), waited for as `Wait` says.
struct QFileLock {
  std::string Folder;
  std::string Name;
  QLockWait Wait;
};

// WriteFileAtomic for a read-modify-write that must not undo another writer's
// change: `path` is replaced only while it still holds `read`, the bytes the
// caller read (null: there was no file). The compare and the replace are made
// under the file's lock that every such writer takes: held by the caller for its
// whole cycle, or, given as `lock`, taken for these two steps only (once the new
// file is whole; not had: Failed with EBUSY, LastWriteObstacle names it). A
// writer that takes no lock (a hand edit) is caught too: the new file trades
// places with the one there (one atomic step), which is then compared with
// `read`; when another writer came first they trade back, that writer's file
// stays and the result is Changed (nothing written: read again and redo). Where
// the file system cannot trade, or the file there cannot be marked at once
// (another process holds its exclusive flock), it is compared just before a
// rename. No flock on the file is waited for.
EWriteIf WriteFileIfUnchanged(const std::string& path, const std::string& data, const std::string* read,
                              EFileKind kind = EFileKind::Durable, const WriteCheck& check = {},
                              const QFileLock* lock = nullptr);
// WriteFileIfUnchanged of `leaf` in the folder open at `folderFd` (a confined one);
// a failure is noted under `shownAs` when given, else under `leaf`.
EWriteIf WriteFileIfUnchangedAt(int folderFd, const std::string& leaf, const std::string& data,
                                const std::string* read, EFileKind kind = EFileKind::Durable,
                                const WriteCheck& check = {}, const std::string& shownAs = {},
                                const QFileLock* lock = nullptr);

// True when `relativePath` names something inside `folder` (an existing folder),
// with the answers of OpenConfined: absolute paths, any ".." component, absolute
// links and links that resolve outside are refused, as is a loop. Missing trailing
// components are allowed (files to be created). "." components and repeated "/"
// are ignored; an empty relative path (or one of only "." and "/") is refused.
// A yes/no for early refusals only: open the file with OpenConfined.
bool PathIsConfined(const std::string& folder, const std::string& relativePath);

// As PathIsConfined; on success `resolved` receives the absolute path (the folder
// resolved by realpath, then the components as walked, missing tail appended).
// On failure `resolved` is left unchanged. The name can change before it is
// opened: open through OpenConfined instead.
bool ResolveConfinedPath(const std::string& folder, const std::string& relativePath,
                         std::string& resolved);

// The name of the lock file in the data root's "tmp/locks/" that guards a shared file:
// its path relative to the data root (`relative`), "/" and "%" written as "%2F" and
// "%25"; a name past 200 bytes is cut and given a hash of the whole path. Every
// program names the lock of one file alike.
std::string SharedLockFileName(const std::string& relative);

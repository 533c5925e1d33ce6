// Log files: how every writer (the manager's logs, the gateway's appends) opens
// one, the size rule they all keep, and the form of a client's value in a line.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

// A log that grows past this size is moved to its path + ".01" (one older
// generation, replaced each time) and begun anew.
constexpr off_t LogRotateSize = 200000;

// Opens a log for appending: created (0660 under the umask) when missing, never
// through a link (O_NOFOLLOW), never inherited by a child (O_CLOEXEC), never
// blocking on a FIFO. Anything but a regular file is refused (EINVAL; ENXIO for a
// FIFO without a reader). The descriptor, or -1 with errno set.
int OpenLogFile(const std::string& path);

enum class ELogRotate {
  NotFull,       // at or below the limit: `fd` stays open
  Moved,         // `fd` is closed (-1): its file is no longer the log; open the log anew
  RenameFailed,  // the rename failed: `fd` stays open on the full file, tried again next time
};

// The size rule, applied after each append through `fd`, a descriptor of the
// log at `path`. A file past LogRotateSize is renamed to path + ".01". Several
// processes write one log, so the rename is made under an flock of the full file
// and only while `path` still names it: of the writers that find it full, one
// moves it and the others only reopen; a name that now holds anything else (a
// newer log, a planted link) is never moved.
ELogRotate RotateFullLog(int& fd, const std::string& path);

// What became of one entry written by WriteLogEntry.
struct QLogWrite {
  bool Written = false;       // the whole entry is in the log (false: errno set)
  bool RenameFailed = false;  // a full log could not be moved (tried again next time)
};

// Writes one entry through `fd`, a descriptor of the log at `path` that the
// writer may keep between entries, then applies the size rule (RotateFullLog).
// The entry goes to the file that `path` names when it is written: `fd` is opened
// anew when another writer (or another program) moved or removed its file, and
// the check and the write hold a shared flock of the file, which RotateFullLog
// holds exclusively, so that no writer moves it in between and an entry never
// follows, in ".01", entries already in the new log. `fd` is -1 afterwards when
// the log could not be opened or was moved.
QLogWrite WriteLogEntry(int& fd, const std::string& path, const std::string& text);

// Appends `text` with one open, write and close (WriteLogEntry): the writer that
// keeps no descriptor (the gateway's one entry per request). False, with errno
// set, when the log cannot be opened or written.
bool AppendToLog(const std::string& path, const std::string& text);

// The bound of one client value in a log line, in bytes.
constexpr size_t LogValueLimit = 256;

// A client's value as it stands in a log line: every control character (C0, DEL,
// C1) and every byte of ill-formed UTF-8 becomes "?", and the text is cut to at
// most `limit` bytes at a character boundary.
std::string LogValue(const std::string& value, size_t limit = LogValueLimit);

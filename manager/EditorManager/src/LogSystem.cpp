#include "LogSystem.h"

#include "Files.h"
#include "HandOff.h"
#include "LogFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include <map>

// Signal safety: signal handlers in this program only record the signal
// (flag and self-pipe byte) and never write to a log, so an entry is never
// interleaved with one from a handler.

QLogSystem lcout;
QLogSystem mcout;
QLogSystem icout;

namespace {

void WriteStdout(const std::string& text) {
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

QLogSystem::QLogSystem() : ScreenOutput(false), Date(false), Time(false) {}

QLogSystem::QLogSystem(std::string Path) : QLogSystem() { LogToFile(std::move(Path)); }

QLogSystem::~QLogSystem() { CloseFile(); }

void QLogSystem::CloseFile() {
  if (OutputFd >= 0) close(OutputFd);
  OutputFd = -1;
  WriteFailed = false;
}

// The log lies in a shared folder: a link or anything but a regular file planted
// at its name is refused (and reported once on the console), never written through.
void QLogSystem::OpenAppend() {
  CloseFile();
  OutputFd = OpenLogFile(LogFilePath);
  if (OutputFd >= 0) {
    RefusalReported = false;
    return;
  }
  const int error = errno;
  if ((error == ELOOP || error == EINVAL || error == ENXIO) && !RefusalReported) {
    RefusalReported = true;
    WriteStdout("Log file " + LogFilePath + " refused: " +
                (error == ELOOP ? "it is a link" : "it is not a regular file") + "\n");
  }
}

void QLogSystem::LogToFile(std::string Path) {
  CloseFile();
  LogFilePath = std::move(Path);
  RefusalReported = false;
  // A failed open leaves the file closed; the next entry retries it.
  if (!LogFilePath.empty()) OpenAppend();
}

void QLogSystem::CloseLogFile() {
  CloseFile();
  LogFilePath.clear();
}

void QLogSystem::ClearLogFile() {
  CloseFile();
  if (LogFilePath.empty()) return;
  // Truncated through no link; whatever is not a regular file is refused by the reopen.
  const int fd = open(LogFilePath.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) close(fd);
  OpenAppend();
}

std::stringstream& QLogSystem::OtherEntry() {
  thread_local std::map<const QLogSystem*, std::stringstream> entries;
  return entries[this];
}

QLogSystem& QLogSystem::operator<<(std::ostream& (*Manip)(std::ostream&)) {
  std::stringstream& entry = Entry();
  if (Manip) Manip(entry);
  Write(entry.str());
  entry.str(std::string());
  entry.clear();  // keeps the format flags (base, fill) for later entries
  return *this;
}

QLogSystem& QLogSystem::operator<<(const QLogSystem& Other) {
  Entry() << Other.ContentTmp;
  return *this;
}

void QLogSystem::ProcessContent() { Write(Content.str()); }

void QLogSystem::WriteEntry(const std::string& AText) { Write(AText); }

void QLogSystem::Write(const std::string& text) {
  if (HandOffLog(*this, text)) return;
  std::lock_guard<QPiMutex> hold(WriteLock);
  ContentTmp = text;
  char prefix[100];
  prefix[0] = '\0';
  if (Date || Time) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const char* format = Date && Time ? "%Y-%m-%d,%H:%M:%S: " : Date ? "%Y-%m-%d: " : "%H:%M:%S: ";
    if (std::strftime(prefix, sizeof prefix, format, &local) == 0) prefix[0] = '\0';
  }

  if (LogFilePath.empty()) {
    WriteStdout(text);
    return;
  }

  if (OutputFd < 0 || WriteFailed) {
    // Failed open or earlier failed write: try again; the entry is dropped
    // while the file stays unwritable.
    OpenAppend();
    if (OutputFd < 0) return;
  }

  // The entry goes to the file the name holds, under the size rule that the
  // gateway's appends keep too.
  const QLogWrite written = WriteLogEntry(OutputFd, LogFilePath, prefix + text);
  WriteFailed = !written.Written;
  if (ScreenOutput) WriteStdout(text);
  // Once until a rotation succeeds again: the console stays small.
  if (written.RenameFailed && !RenameFailReported) WriteStdout("Rename failed!\n");
  if (written.Written) RenameFailReported = written.RenameFailed;
  if (written.Written && OutputFd < 0) OpenAppend();  // moved: a new empty log begins
}

std::string operator<<(std::string a, std::string b) { return a + b; }

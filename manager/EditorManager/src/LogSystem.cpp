#include "LogSystem.h"

#include "HandOff.h"

#include <cstdio>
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

QLogSystem::~QLogSystem() {
  if (OutputStream.is_open()) OutputStream.close();
}

void QLogSystem::OpenAppend() { OutputStream.open(LogFilePath, std::ios::out | std::ios::app); }

void QLogSystem::LogToFile(std::string Path) {
  if (OutputStream.is_open()) OutputStream.close();
  OutputStream.clear();
  LogFilePath = std::move(Path);
  // A failed open leaves the stream failed; the next entry retries it.
  if (!LogFilePath.empty()) OpenAppend();
}

void QLogSystem::CloseLogFile() {
  if (OutputStream.is_open()) OutputStream.close();
  LogFilePath.clear();
}

void QLogSystem::ClearLogFile() {
  if (OutputStream.is_open()) OutputStream.close();
  OutputStream.clear();
  if (!LogFilePath.empty()) OutputStream.open(LogFilePath, std::ios::out | std::ios::trunc);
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

  if (!OutputStream.is_open() || OutputStream.fail()) {
    // Failed open or earlier failed write: try again; the entry is dropped
    // while the file stays unwritable.
    if (OutputStream.is_open()) OutputStream.close();
    OutputStream.clear();
    OpenAppend();
    if (!OutputStream.is_open() || OutputStream.fail()) return;
  }

  OutputStream << prefix << text;
  OutputStream.flush();
  if (ScreenOutput) WriteStdout(text);

  // The file is written in append mode, so after the flush the write
  // position is the file's size.
  const std::streamoff size = OutputStream.tellp();
  if (size > RotateSize) {
    OutputStream.close();
    const std::string old = LogFilePath + ".01";
    if (std::rename(LogFilePath.c_str(), old.c_str()) != 0) WriteStdout("Rename failed!\n");
    OutputStream.clear();
    OpenAppend();
  }
}

std::string operator<<(std::string a, std::string b) { return a + b; }

/*
 * Keeps the batch run record, a file of "Run=<pid> <start ticks>" and "UnsavedRow=<path>" lines,
 * and uses it to recognize and clean up a run that died. A run counts as live only when the named
 * process still has the recorded start ticks, so a reused pid does not count.
 * `CloseDeadBatchProject` asks the manager to close the open project and, only after an answer,
 * removes the run's projects and then the record itself.
 */
#include "BatchRecord.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "EditorPaths.h"
#include "Files.h"
#include "Process.h"
#include "XmlAccess.h"

namespace {

constexpr const char* RunKey = "Run=";
constexpr const char* UnsavedRowKey = "UnsavedRow=";
// Reading stops once this many bytes are in, so at most one more 1024-byte buffer goes past it.
constexpr size_t RecordLimit = 4096;

struct QRecord {
  pid_t Pid = 0;
  unsigned long long StartTicks = 0;
  std::string UnsavedRow;
};

// The record as it lies there; a missing, unreadable or foreign one names no process
// and no row.
QRecord ReadRecord() {
  QRecord record;
  // With `O_NOFOLLOW`, a link at the path reads as no record.
  const int fd = open(BatchRecordPath().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return record;
  std::string text;
  char buf[1024];
  ssize_t n;
  while (text.size() < RecordLimit && ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)))
    if (n > 0) text.append(buf, static_cast<size_t>(n));
  close(fd);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.rfind(RunKey, 0) == 0) {
      const char* at = line.c_str() + std::char_traits<char>::length(RunKey);
      char* next = nullptr;
      errno = 0;
      const long pid = std::strtol(at, &next, 10);
      // For example "Run=123 456" gives pid 123 and ticks 456. "Run=123", "Run=0 5" and "Run=12
      // 34x" are skipped, and a later valid line overrides an earlier one.
      if (errno != 0 || next == at || *next != ' ' || pid <= 0) continue;
      const char* ticksAt = next + 1;
      const unsigned long long ticks = std::strtoull(ticksAt, &next, 10);
      if (errno != 0 || next == ticksAt || *next != '\0') continue;
      record.Pid = static_cast<pid_t>(pid);
      record.StartTicks = ticks;
    } else if (line.rfind(UnsavedRowKey, 0) == 0) {
      record.UnsavedRow = line.substr(std::char_traits<char>::length(UnsavedRowKey));
    }
  }
  return record;
}

// Removes the project at `path` (relative to the data root, below "projects") and
// its preview, never through a link and never outside that folder.
void RemoveRowProject(const std::string& path) {
  // Anything outside the projects folder, or refused by `ProjectPathAllowed`, is left alone.
  if (path.rfind(PROJECTS_ROOT_PATH + "/", 0) != 0 || !ProjectPathAllowed(HOME_PATH, path)) return;
  std::string leaf;
  const int folder = OpenConfinedParent(HOME_PATH, path, false, leaf);
  if (folder < 0) return;
  for (const std::string& name : {leaf, ReplaceFileExt(leaf, ".prv")}) {
    struct stat st;
    // Only regular files are unlinked; a link or folder under that name stays.
    if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      unlinkat(folder, name.c_str(), 0);
  }
  close(folder);
}

}  // namespace

const char* const BatchFirstProjectPath = "tmp/editor/tvq_editor-batch_template.prj";

std::string BatchRecordPath() { return TMP_PATH + "/editor/tvq_editor-batch_openedProject"; }

bool WriteBatchRecord(const std::string& unsavedRow) {
  const pid_t self = getpid();
  // The start ticks let `BatchRecordOfLiveRun` tell this process apart from a later one reusing
  // its pid.
  std::string text = RunKey + std::to_string(self) + " " + std::to_string(ProcessStartTicks(self)) + "\n";
  if (!unsavedRow.empty()) text += UnsavedRowKey + unsavedRow + "\n";
  // What a killed write of it left goes with this write.
  return WriteFileAtomic(BatchRecordPath(), text, EFileKind::Work);
}

void RemoveBatchRecord() { unlink(BatchRecordPath().c_str()); }

bool BatchRecordLeft() {
  struct stat st;
  // `lstat`, so a link at the path also counts as a record.
  return lstat(BatchRecordPath().c_str(), &st) == 0;
}

bool BatchRecordOfLiveRun() {
  if (!BatchRecordLeft()) return false;
  const QRecord record = ReadRecord();
  // Zero ticks mean no valid "Run=" line was read, so the record names no live run.
  return record.StartTicks != 0 && ProcessStartTicks(record.Pid) == record.StartTicks;
}

void RemoveBatchFirstProject() {
  const std::string path = HOME_PATH + "/" + BatchFirstProjectPath;
  unlink(path.c_str());
  unlink(ReplaceFileExt(path, ".prv").c_str());
}

EDeadBatchClose CloseDeadBatchProject(const QLinkBound& bound) {
  std::string block;
  BuildRequestBlock(1050, {}, block);
  const ELinkResult result =
      UnansweredIfSent(SocketExchange(SOCKET_EDITOR, block, LinkTimeoutMs, bound), SOCKET_EDITOR);
  if (result == ELinkResult::Unanswered) {
    // The close may have happened, so no web editor project is taken as open, but the run's files
    // and the record stay for the next holder.
    RemoveOpenedProjectMarker();
    return EDeadBatchClose::MayBeClosed;
  }
  if (result != ELinkResult::Answered || AnswerHasError()) return EDeadBatchClose::NotClosed;
  RemoveOpenedProjectMarker();
  // The manager has carried out or dropped every request of the run by now.
  RemoveBatchFirstProject();
  const QRecord record = ReadRecord();
  if (!record.UnsavedRow.empty()) RemoveRowProject(record.UnsavedRow);
  // The record goes last, so a cut before this point leaves it for the next lock holder to settle
  // again.
  RemoveBatchRecord();
  RemoveTemporaryFilesOf(BatchRecordPath());
  return EDeadBatchClose::Closed;
}

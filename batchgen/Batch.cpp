#include "Batch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <utility>

#include "BatchRecord.h"
#include "EditorPaths.h"
#include "ExchangeLock.h"
#include "Files.h"
#include "SharedFiles.h"
#include "XmlAccess.h"

std::string OutputLogPath() { return TMP_PATH + "/editor/tmp/project_generator_results"; }
std::string CsvUploadFolder() { return TMP_PATH + "/editor/tmp"; }

std::chrono::steady_clock::time_point BatchDeadline(std::chrono::steady_clock::time_point start) {
  int seconds = BatchServerSeconds;
  if (const char* value = std::getenv(BatchSecondsVariable)) {
    char* end = nullptr;
    errno = 0;
    const long asked = std::strtol(value, &end, 10);
    if (errno == 0 && end != value && *end == '\0' && asked >= 1 && asked <= BatchServerSeconds)
      seconds = static_cast<int>(asked);
  }
  return start + std::chrono::seconds(seconds);
}

const char* QRunBound::Reason() const {
  if (Stop != nullptr && *Stop != 0) return "Stopped on SIGTERM";
  if (std::chrono::steady_clock::now() >= Deadline) return "Stopped at the time limit";
  return nullptr;
}

std::string GetFontName(int height) {
  switch (height) {
    case 5: return "fonts/Default/Font_5x5.xml";
    case 7: return "fonts/Default/Font_7x5.xml";
    case 12: return "fonts/Default/Font_12x7.xml";
    case 16: return "fonts/Default/Font_16x10.xml";
    case 25: return "fonts/Default/Font_25x19.xml";
    default: return "fonts/Default/Font_32x24.xml";
  }
}

void str_pad(std::string& s, unsigned n, char c) {
  if (s.size() < n) s.insert(0, n - s.size(), c);
}

std::string ReplaceAll(std::string s, const std::string& search, const std::string& replacement) {
  if (search.empty()) return s;
  for (size_t at = s.find(search); at != std::string::npos; at = s.find(search, at + replacement.size())) {
    s.replace(at, search.size(), replacement);
  }
  return s;
}

int LeadingInt(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  long long v = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    v = v * 10 + (text[i] - '0');
    if (v > INT_MAX) return 0;  // out of range: no font height of the table
  }
  return static_cast<int>(negative ? -v : v);
}

std::vector<std::string> SplitRow(const std::string& row) {
  std::vector<std::string> fields(1);
  for (char c : row) {
    if (c == ';')
      fields.emplace_back();
    else
      fields.back() += c;
  }
  return fields;
}

std::vector<std::string> CsvRows(std::string text) {
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  std::vector<std::string> rows;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    rows.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return rows;
}

namespace {

bool HasControl(const std::string& text, bool allowTab) {
  for (unsigned char c : text)
    if ((c < 0x20 && !(allowTab && c == '\t')) || c == 0x7F) return true;
  return false;
}

}  // namespace

bool IsPlainName(const std::string& name, bool allowEmpty) {
  if (name.empty()) return allowEmpty;
  if (name == "." || name == "..") return false;
  if (name.find_first_of("/\\") != std::string::npos) return false;
  return !HasControl(name, false) && XML_CanHold(name);
}

bool IsObjectText(const std::string& text) { return !HasControl(text, true) && XML_CanHold(text); }

namespace {

// The outcome of one editor command, judged by the link's rules.
enum class EStep { Ok, Refused, LinkFailed };

// A stop of the whole run: message and exit status.
struct QStop {
  std::string Message;
  int Status;
};

// What the project file at a row's path holds, looked at when a run is cut while the
// row's save is still with the manager.
enum class ERowOnDisk {
  Absent,  // no file there: the save has not been carried out (yet)
  Holds,   // a project with the row's one object, its text and font
  Other,   // something else (a project of an earlier run, another row of the same name)
};

ERowOnDisk RowOnDisk(const std::string& path, const std::string& text, const std::string& font) {
  struct stat st;
  if (lstat((HOME_PATH + "/" + path).c_str(), &st) != 0 && errno == ENOENT) return ERowOnDisk::Absent;
  const xmlDocPtr doc = XML_ReadConfined(HOME_PATH, path);
  if (doc == nullptr) return ERowOnDisk::Other;
  std::vector<xmlNodePtr> objects;
  const xmlNodePtr root = xmlDocGetRootElement(doc);
  if (root != nullptr && xmlStrcmp(root->name, BAD_CAST "TVQ_PrinterProject") == 0)
    for (xmlNodePtr node = root->children; node != nullptr; node = node->next)
      if (node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, BAD_CAST "Object") == 0) objects.push_back(node);
  const bool holds = objects.size() == 1 && xml2string(objects[0], "Text", "") == text &&
                     xml2string(objects[0], "FontName", "") == font;
  xmlFreeDoc(doc);
  return holds ? ERowOnDisk::Holds : ERowOnDisk::Other;
}

// The run's folder takes new files: the folder, or where it is still to be made
// (the manager makes it with the first save), the folder that will hold it. Looked
// at before the first project replaces the open one, which a refused folder leaves
// open.
bool RowFolderWritable(const std::string& directory) {
  std::string folder = PROJECTS_ROOT_PATH + "/" + directory;
  for (;;) {
    const std::string path = HOME_PATH + "/" + folder;
    if (faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return true;
    if (errno != ENOENT || folder.empty()) return false;
    const size_t slash = folder.rfind('/');
    folder = slash == std::string::npos ? std::string() : folder.substr(0, slash);
  }
}

class QBatch {
public:
  QBatch(const QBatchValues& values, std::FILE* results, std::FILE* out, const QRunBound& bound)
      : values_(values),
        results_(results),
        out_(out),
        bound_(bound),
        bottom_(values.AlignToBottom == "1"),
        exchange_(RemovePathSection(EDITOR_XML_PROJECT_FILE)) {}

  int Run(const std::string& csvText);

private:
  // The stop of a run that its bound ended, for the reason given.
  QStop Cut(const char* reason) const;
  // A row's save that the run's bound left with the manager: counted when its
  // project is there with the row; when none is there yet, the record names it for
  // whoever settles the record to take back.
  void SettleCutSave();
  // False once the run's mark is no longer at its name (its lock folder was removed):
  // web commands may no longer see the run by it.
  bool MarkStillHeld();
  // Ends the run: as cut when the bound ended an exchange, otherwise with `stop`.
  int Stop(const QStop& stop);
  // The stop of a run whose exchange lock was not had.
  QStop LockStop(const QExchangeLock& exchange) const;
  // Writes a line to the results file; false, with `stop` filled, when it is not written.
  bool Result(const std::string& line, QStop& stop);
  void TakeRows(const std::string& csvText);
  EStep Send(int command, const QLinkValues& body);
  std::string RowPath(const std::string& name) const;
  // The fields of row i when it can be made; otherwise the reason.
  bool RowFields(size_t i, std::vector<std::string>& fields, std::string& reason) const;
  bool CreateFirstProject(QStop& stop);
  // One row; false with `stop` filled when the run must end.
  bool ProcessRow(size_t i, QStop& stop);

  const QBatchValues& values_;
  std::FILE* results_;
  std::FILE* out_;
  const QRunBound& bound_;
  bool bottom_;
  QEditFolder exchange_;  // the folder of the two exchange files, open for the run
  QLockFolder locks_;     // the folder of their lock files, open for the run
  std::optional<QBatchMark> mark_;  // from the first project on: web changes of the open project are refused
  unsigned markOpens_ = 0;          // the lock folder's opens when the mark was last seen at its name
  std::vector<std::string> rows_;
  size_t made_ = 0;  // rows saved as their projects
  bool cut_ = false;  // an exchange was ended by the run's bound
  // The open project may hold changes of a row that were not saved: the run's
  // record (BatchRecord.h) stays when the run ends, for the next one to close it.
  bool dirty_ = false;
  bool recordWritten_ = false;  // by this run: only it removes the record
  unsigned width_ = 1;
  // The row whose save (1020) is with the manager, its text and font.
  std::string saving_, savingText_, savingFont_;
};

bool QBatch::Result(const std::string& line, QStop& stop) {
  if (WriteResultLine(line, results_)) return true;
  stop = {"Can't write output file", BatchNoOutput};
  return false;
}

QStop QBatch::Cut(const char* reason) const {
  return {std::string(reason) + ": " + std::to_string(made_) + " of " + std::to_string(rows_.size()) + " rows made",
          BatchCut};
}

int QBatch::Stop(const QStop& stop) {
  // A run whose bound has ended by now (the stop flag set while a step failed)
  // ends as cut as well.
  const char* reason = bound_.Reason();
  const bool cut = cut_ || reason != nullptr;
  if (cut) SettleCutSave();
  if (recordWritten_) {
    RemoveBatchFirstProject();
    if (!dirty_) RemoveBatchRecord();
  }
  const QStop& end = cut ? Cut(reason) : stop;
  return StopRun(end.Message, end.Status, results_, out_);
}

void QBatch::SettleCutSave() {
  if (saving_.empty()) return;
  switch (RowOnDisk(saving_, savingText_, savingFont_)) {
    case ERowOnDisk::Holds:
      ++made_;  // saved before the cut; the answer did not come
      break;
    case ERowOnDisk::Absent:
      WriteBatchRecord(saving_);
      break;
    case ERowOnDisk::Other:
      break;
  }
  saving_.clear();
}

bool QBatch::MarkStillHeld() {
  // Only a lock that looked the folder up again can have found it replaced.
  const unsigned opens = locks_.Dir().Opens();
  if (opens == markOpens_) return true;
  markOpens_ = opens;
  return mark_->AtItsName();
}

QStop QBatch::LockStop(const QExchangeLock& exchange) const {
  // A wait ends only at the run's deadline or on its stop flag.
  const char* reason = bound_.Reason();
  if (exchange.State() == QExchangeLock::EState::TimedOut && reason != nullptr) return Cut(reason);
  return {"Can't lock the open project", BatchNoLock};
}

void QBatch::TakeRows(const std::string& csvText) {
  rows_ = CsvRows(csvText);
  width_ = static_cast<unsigned>(std::to_string(rows_.size()).size());
}

EStep QBatch::Send(int command, const QLinkValues& body) {
  std::string block;
  if (!BuildRequestBlock(command, body, block)) return EStep::Refused;
  if (SocketExchange(SOCKET_EDITOR, block, LinkTimeoutMs, {bound_.Deadline, bound_.Stop}) != ELinkResult::Answered) {
    // An exchange that the run's bound ended ends the run as cut.
    if (bound_.Reason() != nullptr) cut_ = true;
    return EStep::LinkFailed;
  }
  return AnswerHasError() ? EStep::Refused : EStep::Ok;
}

std::string QBatch::RowPath(const std::string& name) const {
  return "projects/" + values_.Directory + "/" + name + ".prj";
}

bool QBatch::RowFields(size_t i, std::vector<std::string>& fields, std::string& reason) const {
  fields = SplitRow(rows_[i]);
  if (fields.size() < 3) {
    reason = "fewer than three fields";
  } else if (fields[0].empty()) {
    reason = "no project name";
  } else if (!IsPlainName(fields[0], false)) {
    reason = "bad project name";
  } else if (fields[1].empty()) {
    reason = "no text";
  } else if (!IsObjectText(fields[1])) {
    reason = "text is not UTF-8 or holds control characters";
  } else {
    str_pad(fields[0], width_, '0');
    std::string block;
    if (BuildRequestBlock(1020, {{"ProjectPath", RowPath(fields[0])}}, block)) return true;
    reason = "request too long";
  }
  return false;
}

// A stop of a step that failed: the link's text before the message when the
// manager was not reached.
QStop StepStop(EStep step, const char* message, int status) {
  return {step == EStep::LinkFailed ? answer + "\n" + message : message, status};
}

bool QBatch::CreateFirstProject(QStop& stop) {
  // Made under a name of its own, not the first row's: a run that ends before that
  // row's save leaves no project under the row's name. Only the exchange files of a
  // project that this run's 1001 made are edited: a refused 1001 leaves the open
  // project, and its files, to their user.
  // The run's projects replace the web editor's: the page's marker would name a
  // project that is no longer open.
  RemoveOpenedProjectMarker();
  const EStep created = Send(1001, {{"ProjectPath", BatchFirstProjectPath}, {"ProjectTemplatePath", BatchTemplatePath}});
  if (created != EStep::Ok || !FileExists(EDITOR_XML_PROJECT_FILE)) {
    // A 1001 the manager refused left the user's project open: nothing of a row.
    if (created == EStep::Refused) dirty_ = false;
    stop = StepStop(created, "Project not created", BatchProjectNotCreated);
    return false;
  }
  EStep step = Send(1400, {{"POS", "'0 0'"}});
  if (step == EStep::Ok) step = Send(1200, {{"ObjectID", "0"}, {"Ctrl", "0"}});
  if (step != EStep::Ok || !FileExists(EDITOR_XML_OBJECT_FILE)) {
    stop = StepStop(step, "Object not created", BatchObjectNotCreated);
    return false;
  }
  return true;
}

constexpr const char* ProjectFile = "Project.tmp";
constexpr const char* ObjectFile = "Object.tmp";

// Sets attributes of the first `child` under `root` in an exchange file, under the
// row's lock, written back atomically. False when the file cannot be read or written.
bool EditExchange(const QSharedFileLock& lock, QEditFolder& folder, const char* file, const char* root,
                  const char* child, const std::function<void(xmlNodePtr)>& edit) {
  const EXmlEdit result = EditLockedXmlFile(
      lock, folder, file, root, false,
      [&](xmlDocPtr, xmlNodePtr rootNode) {
        const xmlNodePtr node = XML_FindNode(child, rootNode->children, false);
        if (node == nullptr) return false;
        edit(node);
        return true;
      },
      EFileKind::Work);
  return result == EXmlEdit::Saved;
}

bool ObjectSize(QEditFolder& folder, int& w, int& h) {
  bool found = false;
  ReadXmlFile(folder, ObjectFile, "TVQ_PrinterProjectObject", [&](xmlNodePtr root) {
    const xmlNodePtr object = XML_FindNode("Object", root->children, false);
    w = xml2int(object, "w", 0);
    h = xml2int(object, "h", 0);
    found = object != nullptr;
  });
  return found;
}

bool SetProjectWidth(const QSharedFileLock& lock, QEditFolder& folder, int w) {
  return EditExchange(lock, folder, ProjectFile, "TVQ_PrinterProject", "ProjectSettings",
                      [&](xmlNodePtr node) { xmlWriteFormatAttribute(node, "w", "%d", w); });
}

bool SetObject(const QSharedFileLock& lock, QEditFolder& folder, const std::string& text,
               const std::string& font) {
  return EditExchange(lock, folder, ObjectFile, "TVQ_PrinterProjectObject", "Object", [&](xmlNodePtr node) {
    xmlWriteFormatAttribute(node, "y", "%d", 0);
    xmlSetProp(node, BAD_CAST "Text", BAD_CAST text.c_str());
    xmlSetProp(node, BAD_CAST "FontName", BAD_CAST font.c_str());
  });
}

// Moves the object down to the label's bottom edge, by the height its last render
// gave it (read in the same cycle).
bool AlignObjectToBottom(const QSharedFileLock& lock, QEditFolder& folder) {
  return EditExchange(lock, folder, ObjectFile, "TVQ_PrinterProjectObject", "Object", [&](xmlNodePtr node) {
    xmlWriteFormatAttribute(node, "y", "%d", BatchLabelHeight - xml2int(node, "h", 0));
  });
}

bool QBatch::ProcessRow(size_t i, QStop& stop) {
  const std::string number = std::to_string(i + 1);
  std::vector<std::string> fields;
  std::string reason;
  if (!RowFields(i, fields, reason)) return Result("Error: row " + number + ": " + reason, stop);
  if (!Result(number + "/" + std::to_string(rows_.size()) + " - " + values_.Directory + "/" + fields[0] +
                  ".prj - " + fields[1],
              stop))
    return false;
  const std::string font = GetFontName(LeadingInt(fields[2]));
  const std::string path = RowPath(fields[0]);

  // Each step: false ends the row with its reason; a failed exchange ends the run.
  auto command = [&](int cmd, const QLinkValues& body, const char* what) {
    const EStep step = Send(cmd, body);
    if (step == EStep::LinkFailed) stop = {answer, BatchStopped};
    if (step != EStep::Ok) reason = std::string("the manager refused ") + what;
    return step == EStep::Ok;
  };
  auto file = [&](bool ok, const char* what) {
    if (!ok) reason = std::string("cannot edit ") + what;
    return ok;
  };
  // The row's exchanges and its edits of both exchange files are one step under the
  // open project's exchange lock; the files' own lock is taken once for all edits.
  const QExchangeLock exchange(bound_.Deadline, bound_.Stop, locks_);
  if (!exchange.Held()) {
    stop = LockStop(exchange);
    return false;
  }
  if (!MarkStillHeld()) {
    stop = {"Stopped on a lost lock: " + std::to_string(made_) + " of " + std::to_string(rows_.size()) + " rows made",
            BatchNoLock};
    return false;
  }
  dirty_ = true;
  const QSharedFileLock lock({exchange_.PathOf(ProjectFile), exchange_.PathOf(ObjectFile)}, locks_);
  int w = 0, h = 0;
  bool ok = file(SetProjectWidth(lock, exchange_, 2000), ProjectFile) && command(2000, {}, "the project width") &&
            file(SetObject(lock, exchange_, fields[1], font), ObjectFile) &&
            command(1300, {{"ObjectID", "-1"}}, "the text");
  if (ok && bottom_)
    ok = file(AlignObjectToBottom(lock, exchange_), ObjectFile) &&
         command(1300, {{"ObjectID", "-1"}}, "the alignment");
  ok = ok && file(ObjectSize(exchange_, w, h), ObjectFile) && file(SetProjectWidth(lock, exchange_, w), ProjectFile) &&
       command(2000, {}, "the project width");
  if (ok) {
    saving_ = path;
    savingText_ = fields[1];
    savingFont_ = font;
    ok = command(1020, {{"ProjectPath", path}}, "the save");
    // Answered: carried out or refused. Unanswered, it stays for a stop to settle.
    if (stop.Message.empty()) saving_.clear();
  }
  if (!stop.Message.empty()) return false;
  dirty_ = !ok;
  if (ok) ++made_;
  return ok || Result("Error: row " + number + ": " + reason, stop);
}

int QBatch::Run(const std::string& csvText) {
  QStop stop;
  TakeRows(csvText);
  {
    // The run's mark and its first project come in one hold of the exchange lock:
    // from then on web commands leave the open project and its selection to the run.
    const QExchangeLock exchange(bound_.Deadline, bound_.Stop, locks_);
    if (!exchange.Held()) return Stop(LockStop(exchange));
    mark_.emplace(exchange);
    if (!mark_->Held()) return Stop({"Can't lock the open project", BatchNoLock});
    markOpens_ = locks_.Dir().Opens();
    // Another run that still goes on (its lock folder was removed under it).
    if (BatchRecordOfLiveRun()) return Stop({"Generator busy", BatchBusy});
    // A run that ended in the middle of a row left its project open: closed first,
    // so that the first project does not back that row up.
    if (BatchRecordLeft() && CloseDeadBatchProject({bound_.Deadline, bound_.Stop}) != EDeadBatchClose::Closed) {
      if (bound_.Reason() != nullptr) cut_ = true;
      return Stop(StepStop(EStep::LinkFailed, "Project not created", BatchProjectNotCreated));
    }
    // The first project is made when a row can be made.
    for (size_t i = 0; i < rows_.size(); ++i) {
      std::vector<std::string> fields;
      std::string reason;
      if (!RowFields(i, fields, reason)) continue;
      if (!RowFolderWritable(values_.Directory)) return Stop({"Project not created", BatchProjectNotCreated});
      if (!WriteBatchRecord()) return Stop({"Can't write the batch record", BatchNoOutput});
      recordWritten_ = true;
      dirty_ = true;
      if (!CreateFirstProject(stop)) return Stop(stop);
      break;
    }
  }
  for (size_t i = 0; i < rows_.size(); ++i) {
    if (const char* reason = bound_.Reason()) return Stop(Cut(reason));
    if (!ProcessRow(i, stop)) return Stop(stop);
  }
  if (recordWritten_) {
    RemoveBatchFirstProject();
    if (!dirty_) RemoveBatchRecord();
  }
  if (!Result("Completed!", stop)) return Stop(stop);
  return BatchDone;
}

}  // namespace

bool WriteResultLine(const std::string& line, std::FILE* results) {
  return std::fputs(line.c_str(), results) >= 0 && std::fputc('\n', results) != EOF && std::fflush(results) == 0;
}

int StopRun(const std::string& message, int status, std::FILE* results, std::FILE* out) {
  // The results file first: the server may no longer read the answer (its script
  // limit passed). A results file that cannot take the stop fails the run all the same.
  WriteResultLine(message + "\nCompleted!", results);
  std::fprintf(out, "%s\n", message.c_str());
  std::fflush(out);
  return status;
}

bool BatchFolderAllowed(const std::string& directory) {
  if (!IsPlainName(directory, true)) return false;
  const std::string folder = PROJECTS_ROOT_PATH + "/" + directory;
  if (!ProjectPathAllowed(HOME_PATH, folder)) return false;
  const int fd = OpenConfined(HOME_PATH, folder, O_PATH | O_DIRECTORY);
  if (fd < 0) return errno == ENOENT;
  close(fd);
  return true;
}

int PrepareBatch(const QBatchValues& values, std::string& csvText, std::string& message) {
  if (!BatchFolderAllowed(values.Directory)) {
    message = "Bad directory";
    return BatchBadRequest;
  }
  if (!FileExists(values.CsvPath)) {
    message = "CSV File not exists";
    return BatchCsvMissing;
  }
  message = "Can't open CSV file";
  const int fd = open(values.CsvPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) close(fd);
    return BatchCsvUnreadable;
  }
  std::string text;
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  if (n < 0) return BatchCsvUnreadable;
  csvText = std::move(text);
  message.clear();
  return BatchDone;
}

int RunBatch(const QBatchValues& values, const std::string& csvText, std::FILE* results, std::FILE* out,
             const QRunBound& bound) {
  return QBatch(values, results, out, bound).Run(csvText);
}

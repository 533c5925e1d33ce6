// User messages of the editor and the printer, the statistics commands and the
// maintenance report state.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "CgiReaders.h"
#include "CommandHandlers.h"
#include "EditorPaths.h"
#include "JsonWriter.h"
#include "LinkPlan.h"
#include "LogFiles.h"
#include "PrinterCommands.h"
#include "SharedFiles.h"
#include "SocketLink.h"
#include "XmlAccess.h"

namespace {

constexpr size_t ReportNameLimit = 4096;
constexpr size_t MessageLineLimit = 1024;  // bytes of one message file line in a log block
constexpr const char* MessageAttributes[] = {"Type", "ID", "Priority", "Time", "Text", "UID"};

std::string Attribute(xmlNodePtr node, const char* name) {
  xmlChar* value = xmlGetProp(node, BAD_CAST name);
  if (value == nullptr) return "";
  std::string text(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return text;
}

// What became of reading or emptying a message file.
enum class EMessageFile { Done, Missing, Busy };

// True when something stands at the path (a missing file takes no lock).
bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// Opens the message file, never through a link; -1 when it cannot be (ENOENT:
// there is none). The caller holds its lock.
int OpenMessageFile(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0 && errno == ELOOP)
    std::fprintf(stderr, "Error: %s is a link, not a message file: refused\n", path.c_str());
  return fd;
}

void ReportNotHeld(const std::string& path, const QMessageFileLock& lock) {
  if (lock.State() == ELock::Failed)
    std::fprintf(stderr, "Error: the lock of %s cannot be taken: %s\n", path.c_str(), std::strerror(errno));
  else
    std::fprintf(stderr, "Error: the lock of %s was not had before the command's deadline\n", path.c_str());
}

// The message file under its lock (the message library appends in place under
// it); `doc` is null for anything but a regular file that parses.
EMessageFile ReadMessageFile(const std::string& path, XmlDocOwner& doc) {
  if (!Exists(path)) return EMessageFile::Missing;
  const QMessageFileLock lock(path);
  if (!lock.Held()) {
    ReportNotHeld(path, lock);
    return EMessageFile::Busy;
  }
  const int fd = OpenMessageFile(path, O_RDONLY);
  if (fd < 0) return EMessageFile::Missing;
  struct stat st {};
  doc.reset(::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? XML_ReadFd(fd) : nullptr);
  ::close(fd);
  return EMessageFile::Done;
}

// One entry per element from the root's first `Msg` on; nothing for a file that
// is missing, does not parse or has another root.
void AppendMessages(QJsonNode& list, xmlDocPtr messages, bool printer) {
  const xmlNodePtr root = messages ? xmlDocGetRootElement(messages) : nullptr;
  if (root == nullptr || std::strcmp(reinterpret_cast<const char*>(root->name), "TVQ_Messages") != 0) return;
  for (xmlNodePtr node = XML_FindNode("Msg", root->children, false); node != nullptr; node = node->next) {
    if (node->type != XML_ELEMENT_NODE) continue;
    QJsonNode& entry = list.PushObject();
    for (const char* name : MessageAttributes) {
      const std::string value = Attribute(node, name);
      entry.Add(name, value);
      if (printer && std::strcmp(name, "ID") == 0) entry.Add("ObjectIDinfo", ObjectIdInfo(value));
    }
    entry.Add("MsgSource", printer ? "Printer" : "Editor");
  }
}

// Appends a message file to its log and empties it. The file is read and
// truncated through one descriptor under its lock, so no message posted
// meanwhile is lost; it is emptied only after the whole block reached the log.
EMessageFile ConfirmMessages(const std::string& messagePath, const std::string& logPath) {
  if (!Exists(messagePath)) return EMessageFile::Missing;
  const QMessageFileLock lock(messagePath);
  if (!lock.Held()) {
    ReportNotHeld(messagePath, lock);
    return EMessageFile::Busy;
  }
  const int fd = OpenMessageFile(messagePath, O_RDWR);
  if (fd < 0) {
    if (errno != ENOENT)
      std::fprintf(stderr, "Error: cannot open %s: %s\n", messagePath.c_str(), std::strerror(errno));
    return EMessageFile::Missing;
  }
  struct stat st {};
  std::string text;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  char buffer[8192];
  while (ok) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  // One append: O_APPEND keeps the block whole beside the manager's own lines.
  if (ok && !text.empty() && !AppendToLog(logPath, ConfirmedMessagesBlock(text))) {
    std::fprintf(stderr, "Error: cannot append to %s: %s\n", logPath.c_str(), std::strerror(errno));
    ok = false;
  }
  if (ok && ::ftruncate(fd, 0) != 0)
    std::fprintf(stderr, "Error: cannot empty %s: %s\n", messagePath.c_str(), std::strerror(errno));
  ::close(fd);
  return EMessageFile::Done;
}

}  // namespace

// ---- text routines

int ObjectIdInfo(const std::string& id) {
  long long value = 0;
  for (char c : id) {
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
    if (value > INT_MAX) return 0;
  }
  return static_cast<int>(value);
}

int StatisticsClearMask(int clearUserInfo, int clearServiceInfo) {
  return (clearUserInfo == 1 ? 1 : 0) | (clearServiceInfo == 1 ? 2 : 0);
}

std::string ConfirmedMessagesBlock(const std::string& messages) {
  std::string block = std::string(31, '-') + " USER CONFIRMED MESSAGES " + std::string(24, '-') + "\n";
  for (size_t start = 0; start < messages.size();) {
    const size_t end = std::min(messages.find('\n', start), messages.size());
    block += LogValue(messages.substr(start, end - start), MessageLineLimit) + "\n";
    start = end + 1;
  }
  return block + std::string(80, '-') + "\n";
}

std::string ReportNameOf(const std::string& marker) {
  if (!marker.empty() && marker.back() == '\n') return marker.substr(0, marker.size() - 1);
  return marker;
}

// ---- handlers

void Handle_ED_MSG_CONFIRM(const QCaller&) {
  ReadCGIIntValue();
  const int uid = ReadCGIIntValue();
  SendCommand(3100, {{"UID", std::to_string(uid)}});
  AppendJudgedStatus();
}

void Handle_ED_MSG_REMOVE_TYPE(const QCaller&) {
  ReadCGIIntValue();
  const QLinkValues type = {{"Type", std::to_string(ReadCGIIntValue())}};
  QLinkPlan plan(2);  // both managers' messages: time for both, or neither is sent
  if (!plan.Begin()) return;
  plan.Send(ELinkPeer::Editor, 3101, type);
  plan.Send(ELinkPeer::Printer, 13101, type);
  AppendJudgedStatus();
}

void Handle_P_MSG_CONFIRM(const QCaller&) {
  ReadCGIIntValue();
  const int uid = ReadCGIIntValue();
  P_SendCommand(13100, {{"UID", std::to_string(uid)}});
  AppendJudgedStatus();
}

// A file whose lock was not had by the command's deadline leaves its array empty
// and the answer's `Status` "Error".
void Handle_ED_CHECK_OPERATION_STATUS(const QCaller&) {
  ReadCGIIntValue();
  XmlDocOwner editor, printer;
  const bool editorRead = ReadMessageFile(EDITOR_MSG_FILE, editor) != EMessageFile::Busy;
  const bool printerRead = ReadMessageFile(PRINTER_MSG_FILE, printer) != EMessageFile::Busy;
  jsonOutput.Add("Status", editorRead && printerRead ? "OK" : "Error");
  AppendMessages(jsonOutput.AddArray("EditorMessages"), editor.get(), false);
  AppendMessages(jsonOutput.AddArray("PrinterMessages"), printer.get(), true);
}

// A file whose lock was not had by the command's deadline stays as it is, and the
// answer is `Status` "Error".
void Handle_ED_CONFIRM_OPERATION_STATUS(const QCaller&) {
  ReadCGIIntValue();
  const bool editorDone = ConfirmMessages(EDITOR_MSG_FILE, EDITOR_LOG_FILE) != EMessageFile::Busy;
  const bool printerDone = ConfirmMessages(PRINTER_MSG_FILE, PRINTER_LOG_FILE) != EMessageFile::Busy;
  if (!editorDone || !printerDone) jsonOutput.Add("Status", "Error");
}

void Handle_ED_IS_REPORT_READY(const QCaller&) {
  ReadCGIIntValue();
  struct stat st {};
  if (::stat(SERVICE_REPORT_COMPLETE_FILE.c_str(), &st) == 0) {
    std::string marker;
    ReadTextFile(SERVICE_REPORT_COMPLETE_FILE, marker, ReportNameLimit);
    jsonOutput.Add("Status", "Complete").Add("Message", ReportNameOf(marker));
  } else if (::stat(SERVICE_REPORT_ERROR_FILE.c_str(), &st) == 0) {
    jsonOutput.Add("Status", "Error");
  } else {
    jsonOutput.Add("Status", "Wait");
  }
}

void Handle_CMD_CLEAR_STATISTICS(const QCaller&) {
  ReadCGIIntValue();
  const int clearUserInfo = ReadCGIIntValue();
  const int clearServiceInfo = ReadCGIIntValue();
  const int mask = StatisticsClearMask(clearUserInfo, clearServiceInfo);
  if (mask != 0) P_SendCommand(30030, {{"ReportCmd", std::to_string(mask)}});
}

void Handle_ED_REPORT_CMD(const QCaller&) {
  ReadCGIIntValue();
  P_SendCommand(30030, {{"ReportCmd", "8"}});
  AppendJudgedStatus();
}

// Web commands of the settings window, the date and time page, the log viewer
// and the managers of pictures, fonts and text files.
#include "SettingsCommands.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <utility>

#include "CgiReaders.h"
#include "CommandHandlers.h"
#include "EditorPaths.h"
#include "Files.h"
#include "JsonWriter.h"
#include "LinkPlan.h"
#include "PrintingParams.h"
#include "RequestPaths.h"
#include "SharedFiles.h"
#include "SocketLink.h"

namespace {

// Microseconds slept after the date line is sent and before the hardware clock line.
constexpr useconds_t ClockAfterDateMicroseconds = 200;

void AnswerError() { jsonOutput.Add("Status", "Error"); }

// An empty text is rejected here, so a blank page field never passes as a number.
bool AllDigits(const std::string& text) {
  if (text.empty()) return false;
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// One or two digits within [low, high], padded to two.
bool TimeField(const std::string& text, int low, int high, std::string& padded) {
  // The two-character limit keeps std::stoi in range and makes "007" fail; the range check then
  // lets "0" through only where low is 0, as for hours but never for day.
  if (text.size() > 2 || !AllDigits(text)) return false;
  const int value = std::stoi(text);
  if (value < low || value > high) return false;
  // Example: hours "7" becomes "07", while "12" is kept as given.
  padded = text.size() == 1 ? "0" + text : text;
  return true;
}

// Covers the five characters with meaning in HTML text and attributes, so a file's content shows
// literally in the preview.
std::string HtmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Element text set as given: no entity reference is parsed out of it.
void SetElementText(xmlNodePtr node, const std::string& text) {
  // Clearing with null content first drops every existing child, so the add below leaves the
  // element holding just this text.
  xmlNodeSetContent(node, nullptr);
  xmlNodeAddContent(node, BAD_CAST text.c_str());
}

const std::string& SelectedLog(const std::string& logFile) {
  // Any value other than "editor", an empty one included, selects the printer log.
  return logFile == "editor" ? EDITOR_LOG_FILE : PRINTER_LOG_FILE;
}

// The log as the page gets it: the data root, as the programs spell it and as it
// resolves, is left out of the paths below it (the longer spelling first, since
// the other may lie within it).
void AnswerLog(const std::string& path) {
  // A missing or unreadable log yields an empty message that is still answered with status OK.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  if (in) text << in.rdbuf();
  std::string message = text.str();
  std::string roots[2] = {HOME_PATH, HOME_PATH};
  // When the root cannot be resolved, both entries keep the spelling from HOME_PATH.
  if (char* resolved = realpath(HOME_PATH.c_str(), nullptr)) {
    roots[1] = resolved;
    free(resolved);
  }
  // Example: with roots "/data" and "/data/real", stripping "/data" first would turn
  // "/data/real/x" into "real/x" and leave the longer root unmatched.
  if (roots[1].size() > roots[0].size()) std::swap(roots[0], roots[1]);
  for (const std::string& root : roots) message = LogWithoutDataRoot(message, root);
  jsonOutput.Add("Status", "OK").Add("Message", message);
}

// Missing counts as success, so removing something already gone answers OK; a single Failed or
// Refused result turns the whole answer into an error.
void AnswerRemoved(std::initializer_list<ERemove> results) {
  for (const ERemove r : results)
    if (r == ERemove::Failed || r == ERemove::Refused) {
      AnswerError();
      return;
    }
  jsonOutput.Add("Status", "OK");
}

std::string CustomDataFolder() { return HOME_PATH + "/" + USER_PLACES_ROOT_PATH; }

}  // namespace

bool SystemDateArgument(const std::string& day, const std::string& month, const std::string& year,
                        const std::string& hours, const std::string& minutes, const std::string& seconds,
                        std::string& argument) {
  std::string d, mo, h, mi, s;
  if (!TimeField(day, 1, 31, d) || !TimeField(month, 1, 12, mo) || !TimeField(hours, 0, 23, h) ||
      !TimeField(minutes, 0, 59, mi) || !TimeField(seconds, 0, 59, s) || year.size() != 4 || !AllDigits(year))
    return false;
  // Example: hours "9", minutes "30" and seconds "0" put "0930" after month and day and ".00"
  // after the year.
  argument = mo + d + h + mi + year + "." + s;
  return true;
}

std::string LogWithoutDataRoot(const std::string& text, const std::string& root) {
  // An empty root or "/" would match nearly every path, so the text comes back unchanged.
  if (root.empty() || root == "/") return text;
  const auto inPath = [](unsigned char c) {
    return c >= 0x80 || std::isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-';
  };
  std::string out;
  size_t done = 0;
  // Searching again from at + 1 also finds overlapping matches; those starting inside a part
  // already consumed are skipped by the at < done test.
  for (size_t at = text.find(root); at != std::string::npos; at = text.find(root, at + 1)) {
    // A root preceded by a path character belongs to a longer path, such as "/x/data" for root
    // "/data", and is left alone.
    if (at < done || (at > 0 && inPath(text[at - 1]))) continue;
    size_t end = at + root.size();
    // Example: root "/data" in "see /data//tmp/x" drops "/data//", giving "see tmp/x".
    if (end < text.size() && text[end] == '/') {
      while (end < text.size() && text[end] == '/') ++end;
      out.append(text, done, at - done);
    } else if (end == text.size() || !inPath(text[end])) {
      // Example: "/data ok" with root "/data" becomes ". ok".
      out.append(text, done, at - done).append(".");
    } else {
      continue;  // a longer name that begins like the root
    }
    done = end;
  }
  return out.append(text, done, std::string::npos);
}

std::string TextFilePreview(const std::string& text) {
  std::string preview;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find('\n', start);
    // A trailing line feed still yields a final empty line: "a\nb\n" becomes "a<br/>b<br/><br/>",
    // and an empty text gives a single "<br/>".
    preview += HtmlEscape(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    preview += "<br/>";
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // Carriage returns of CRLF line ends survive the split on line feeds, so they become blanks
  // here.
  for (char& c : preview)
    if (c == '\r') c = ' ';
  return preview;
}

bool IsPictureName(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  // A name whose only dot comes first, like ".png", has no extension and is refused.
  if (dot == std::string::npos || dot == 0) return false;
  std::string extension = name.substr(dot + 1);
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const char* picture : {"png", "jpg", "jpeg", "gif", "bmp"})
    if (extension == picture) return true;
  return false;
}

std::string FontListEntry(const std::string& name, const std::string& kind) {
  // The last four characters are cut as a dot and a three-letter extension: "Sans.ttf" of kind
  // "User" gives "Sans,User/Sans.ttf,User".
  return name.substr(0, name.size() - 4) + "," + kind + "/" + name + "," + kind;
}

// ---------------------------------------------------------------- handlers

void Handle_ED_SAVE_SETTINGS(const QCaller&) {
  ReadCGIIntValue();
  const std::string language = ReadCGIStringValue();
  const std::string offlinePrinthead = ReadCGIStringValue();
  const std::string reportLevel = ReadCGIStringValue();
  ReadCGIStringValue();  // the page's default print head, not kept
  const std::string dateFormat = ReadCGIStringValue();
  const std::string dateSeparator = ReadCGIStringValue();
  const std::string timeFormat = ReadCGIStringValue();
  const std::string timeSeparator = ReadCGIStringValue();
  // The pairs hold references to the strings above, which outlive the edit callback that reads
  // them.
  const std::pair<const char*, const std::string&> elements[] = {
      {"DateFormat", dateFormat}, {"DateSeparator", dateSeparator}, {"TimeFormat", timeFormat},
      {"TimeSeparator", timeSeparator}, {"Language", language}, {"OfflineEditorPrinthead", offlinePrinthead},
      {"ReportLevel", reportLevel}};
  QLinkPlan plan(1);  // the file and the printer's reload: time for the reload, or no file
  if (!plan.Begin()) return;
  // Elements the file lacks are not created.
  const EXmlEdit edit =
      EditXmlFile(XML_DEVICE_SETTINGS_FILE, "TVQ_DeviceSettings", false, [&](xmlDocPtr, xmlNodePtr root) {
        for (const auto& [name, value] : elements)
          if (const xmlNodePtr node = ChildElement(root, name)) SetElementText(node, value);
        return true;
      });
  // Any result other than Saved answers an error and sends no reload.
  if (edit != EXmlEdit::Saved) {
    AnswerError();
    return;
  }
  plan.Wrote(XML_DEVICE_SETTINGS_FILE);
  plan.Send(ELinkPeer::Printer, 30040);  // CHANGE_DEVICE_SETTINGS
}

void Handle_CMD_GET_SYSTEM_TIME(const QCaller&) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  // The fields are space-separated, with "_" between the date and the time; if the text did not
  // fit, strftime would return 0 and DateTime would be empty.
  const size_t length = std::strftime(text, sizeof text, "%d %m %Y_%H %M %S", &local);
  jsonOutput.Add("Status", "OK").Add("DateTime", std::string(text, length));
}

void Handle_CMD_SET_SYSTEM_TIME(const QCaller&) {
  ReadCGIIntValue();
  std::string fields[6];  // day, month, year, hours, minutes, seconds
  for (std::string& field : fields) field = ReadCGIStringValue();
  std::string argument;
  // A malformed field ends the command before any link plan begins.
  if (!SystemDateArgument(fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], argument)) {
    AnswerError();
    return;
  }
  // The date and the hardware clock: time for both, or neither is sent.
  QLinkPlan plan(2);
  if (!plan.Begin()) return;
  // The date line always goes before "hwclock -w", so the hardware clock is written from the newly
  // set system time.
  for (const std::string& line : {"date " + argument, std::string("hwclock -w")}) {
    // A reply carrying an error sets the error status, but the loop still goes on to the next
    // line.
    if (plan.Send(ELinkPeer::Editor, 30010, {{"Command", line}}, LineWord(line)) == ELinkResult::Answered &&
        AnswerHasError())
      AnswerError();
    // The pause follows only the date line, not the last one.
    if (line != "hwclock -w") usleep(ClockAfterDateMicroseconds);
  }
}

void Handle_ED_READ_EDITOR_LOG(const QCaller&) {
  ReadCGIIntValue();
  AnswerLog(SelectedLog(ReadCGIStringValue()));
}

void Handle_ED_CLEAR_EDITOR_LOG(const QCaller&) {
  ReadCGIIntValue();
  const std::string& path = SelectedLog(ReadCGIStringValue());
  // Emptied in place: the manager keeps it open for appending.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0660);
  if (fd < 0) {
    AnswerError();
    return;
  }
  close(fd);
  // The answer is the log read again, which after the truncation holds only what was appended
  // since.
  AnswerLog(path);
}

void Handle_CMD_FILE_EXISTS(const QCaller&) {
  ReadCGIIntValue();
  const std::string currentDir = ReadCGIStringValue();
  // Folder and name are joined as given, so the page must supply the separator between them.
  const std::string path = currentDir + ReadCGIStringValue();
  std::string relative;
  // Only an absolute path is considered; one that is refused or lies outside HOME_PATH answers as
  // not existing.
  const bool beneath = !path.empty() && path[0] == '/' && PathUnderFolder(HOME_PATH, path, relative);
  const EEntryKind kind = beneath ? EntryBeneath(HOME_PATH, relative) : EEntryKind::Refused;
  // A folder also counts as existing; missing and refused paths both answer plain OK.
  jsonOutput.Add("Status", kind == EEntryKind::File || kind == EEntryKind::Other ? "File exists" : "OK");
}

void Handle_GET_TXTFILE_PREVIEW(const QCaller&) {
  ReadCGIIntValue();
  const std::string filePath = ReadCGIStringValue();
  std::string relative, text;
  const bool read =
      BeneathFolder(CustomDataFolder(), filePath, relative) && ReadFileConfined(CustomDataFolder(), relative, text);
  // A refused path or unreadable file still answers OK, with an empty preview.
  jsonOutput.Add("Status", "OK").Add("Preview", read ? TextFilePreview(text) : std::string());
}

void Handle_CMD_UNINSTALL_IMAGE(const QCaller&) {
  ReadCGIIntValue();
  const std::string filename = ReadCGIStringValue();
  // Joined to the data root without a separator: the name must bring its own. Only
  // pictures go, so the page's free choice of folder reaches no other file.
  if (filename.empty() || filename[0] != '/' || !IsPictureName(filename) ||
      !LinkFreeBeneath(HOME_PATH, filename)) {
    AnswerError();
    return;
  }
  // regularOnly keeps a folder, link or other special entry at that path from being removed even
  // after the checks above passed.
  AnswerRemoved({RemoveBeneath(HOME_PATH, filename, true)});
}

void Handle_CMD_UNINSTALL_FONT(const QCaller&) {
  ReadCGIIntValue();
  const std::string name = ReadCGIStringValue();
  // Rejecting "/", "." and ".." keeps the name a single entry of the User fonts folder.
  if (!IsPlainName(name)) {
    AnswerError();
    return;
  }
  const std::string folder = HOME_PATH + "/" + FONTS_ROOT_PATH + "/User";
  // The font is removed before its picture; both removals run even when the first fails, and a
  // missing one of the pair is no error.
  const ERemove font = RemoveBeneath(folder, name + ".ttf", false);
  AnswerRemoved({font, RemoveBeneath(folder, name + ".png", false)});
}

void Handle_CMD_UNINSTALL_TXTFILE(const QCaller&) {
  ReadCGIIntValue();
  AnswerRemoved({RemoveBeneath(CustomDataFolder(), ReadCGIStringValue(), false)});
}

void Handle_CMD_GET_FONT_LIST(const QCaller&) {
  jsonOutput.Add("Status", "OK");
  QJsonNode& list = jsonOutput.AddArray("FontsList");
  const std::string fonts = HOME_PATH + "/" + FONTS_ROOT_PATH;
  const struct {
    std::string folder;
    const char* extension;
    const char* kind;
  } passes[] = {{fonts + "/Default/", "xml", "Default"},
                {fonts + "/Default/", "ttf", "Default"},
                {fonts + "/User", "ttf", "User"}};
  // The Default folder is read twice, xml entries first and then ttf ones, so Default entries come
  // grouped by extension ahead of User fonts.
  for (const auto& pass : passes) {
    DIR* dir = opendir(pass.folder.c_str());
    if (dir == nullptr) continue;  // a missing folder lists nothing
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      // Only the last three characters are compared, without checking for a dot; names shorter
      // than four, such as "." and "..", are skipped.
      if (name.size() >= 4 && name.compare(name.size() - 3, 3, pass.extension) == 0)
        list.Push(FontListEntry(name, pass.kind));
    }
    closedir(dir);
  }
}

// Printer control: print start and stop, status, opening and saving the
// printer's project, purge, measurements, autostart, the touch-screen
// calibration, the printer's screen, power-off and restart, editor printouts.
#include "PrinterCommands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "CgiReaders.h"
#include "CommandHandlers.h"
#include "DriverFiles.h"
#include "EditorPaths.h"
#include "Files.h"
#include "GatewayRoutines.h"
#include "GatewaySecrets.h"
#include "JsonWriter.h"
#include "LinkPlan.h"
#include "SharedFiles.h"
#include "SocketLink.h"
#include "XmlAccess.h"
#include "fileOperations.h"

namespace {

// Upper bound on the bytes read from the driver's control file. The status code and the current
// project are taken only from this prefix.
constexpr size_t ControlTextLimit = 1023;
// Cap for the battery files, the ink report and the driver's info file; bytes past it are not
// read.
constexpr size_t SmallFileLimit = 4096;
// The mark that ConveyorParamOf looks for anywhere in a line of the driver's parameters file.
constexpr const char* ConveyorMark = "MConveyorParam=";
// The command line that goes with command 30010 to refresh the printer-screen picture. Both the
// refresh handler and the click handler send it.
constexpr const char* ScreenGrabLine = "fbgrab /tmp/tvq/editor/test.png";
constexpr const char* CalibrationLine = "/root/factory/lcd-calibration";

// True whenever stat succeeds, so a directory or a device counts as well, unlike IsRegularFile.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Like stat, it follows symbolic links; false for a directory, a device or a missing path.
bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Built on SysRoot(), as is the ink report path on the next line.
std::string BatteryFile(const char* name) { return SysRoot() + "/sys/devices/tvq_avr_com/" + name; }
std::string InkReportFile() { return SysRoot() + "/tmp/tvq/ims_report"; }

// The first line of a small file; "" when it cannot be read.
std::string FirstLineOf(const std::string& path) {
  // ReadTextFile stops at SmallFileLimit bytes and at the first zero byte, so the line returned
  // comes from that prefix only.
  std::string text;
  if (!ReadTextFile(path, text, SmallFileLimit)) return "";
  return FirstLine(text);
}

// Gives nullptr for a null parent, so lookups can be chained on a root or element that may be
// absent.
xmlNodePtr FirstChildNamed(xmlNodePtr parent, const char* name) {
  return parent ? XML_FindNode(name, parent->children, false) : nullptr;
}

// The `Startup` element of the start-up settings root, added when missing.
xmlNodePtr StartupElement(xmlNodePtr root) {
  xmlNodePtr startup = FirstChildNamed(root, "Startup");
  // Adding the element lets the callers set attributes on a settings file that lacks it. The
  // callers check for a nullptr result.
  if (startup == nullptr) startup = xmlNewChild(root, nullptr, BAD_CAST "Startup", nullptr);
  return startup;
}

// Sends a printer command that carries no values and judges its answer.
void JudgedPrinterCommand(int number) {
  // AppendJudgedStatus judges the latest answer, so nothing may be sent between these two calls.
  P_SendCommand(number);
  AppendJudgedStatus();
}

// The print head a project names in its `ProjectSettings` element; "" when the
// project cannot be read or names none. The page's path begins with "/" and stays
// inside the projects folder.
std::string ProjectPrintHead(const std::string& pagePath) {
  // Rejects "", "/" and any relative path. Example: "/a.xml" becomes "a.xml" under
  // HOME_PATH/PROJECTS_ROOT_PATH.
  if (pagePath.size() < 2 || pagePath[0] != '/') return "";
  const std::string relative = pagePath.substr(1);
  const std::string folder = HOME_PATH + "/" + PROJECTS_ROOT_PATH;
  // A path that PathIsConfined rejects gives "" without the file being opened; the caller then
  // answers UndefinedPrintHeadType.
  if (!PathIsConfined(folder, relative)) return "";
  const xmlDocPtr project = XML_ReadConfined(folder, relative);
  if (project == nullptr) return "";
  std::string head;
  const xmlNodePtr root = xmlDocGetRootElement(project);
  // A document with any other root name counts as no project, so head stays "".
  if (root != nullptr && std::strcmp(reinterpret_cast<const char*>(root->name), "TVQ_PrinterProject") == 0)
    head = xml2string(FirstChildNamed(root, "ProjectSettings"), "PrintHeadName", "");
  xmlFreeDoc(project);
  return head;
}

// The printer's print head from the driver's info file; "" without the file.
std::string PrinterPrintHead() {
  std::string info;
  // The head is the rest of the first line after "PrintHeadName:", untrimmed. Example:
  // "PrintHeadName:H1\n" gives "H1".
  if (!ReadTextFile(PrinterDriverFile("info"), info, SmallFileLimit)) return "";
  return TextAfterMark(info, "PrintHeadName:");
}

// The screen grab of the printer's user interface into the page's picture.
void GrabPrinterScreen() { SendCommand(30010, {{"Command", ScreenGrabLine}}); }

}  // namespace

// ---- text routines

void AppendJudgedStatus() { jsonOutput.Add("Status", AnswerHasError() ? "Error" : "OK"); }

bool ReadTextFile(const std::string& path, std::string& text, size_t limit) {
  text.clear();
  // O_NONBLOCK keeps the open from waiting when the path is a FIFO with no writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  // fstat checks the descriptor that is read, and a directory is refused.
  bool ok = ::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
  // The buffer is sized to the limit, so a larger file is cut at `limit` bytes and still reported
  // as read.
  std::string data(limit, '\0');
  size_t got = 0;
  while (ok && got < limit) {
    const ssize_t n = ::read(fd, data.data() + got, limit - got);
    // An interrupted read is retried; any other error ends the loop with ok false.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    // n == 0 is end of file.
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  if (!ok) return false;
  data.resize(got);
  // The text is cut at the first zero byte. Example: "ab\0cd" gives "ab"; without a zero byte the
  // whole text is kept.
  text = data.substr(0, data.find('\0'));
  return true;
}

// A text of 17 characters gives only its last 2; a text of 15 or fewer gives "".
std::string StatusCodeOf(const std::string& control) { return SkipChars(control, 15).substr(0, 5); }

std::string TextAfterMark(const std::string& text, const std::string& mark) {
  // Only the first occurrence counts, and a "\r" before the line feed is kept. Example: "Current
  // project: a\n" gives " a".
  const size_t at = text.find(mark);
  if (at == std::string::npos) return "";
  const size_t from = at + mark.size();
  const size_t end = text.find('\n', from);
  return text.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

std::string SkipChars(const std::string& line, size_t count) {
  // A line of exactly `count` characters also gives "".
  return line.size() > count ? line.substr(count) : std::string();
}

bool ConveyorParamOf(const std::string& line, std::string& value) {
  const size_t at = line.find(ConveyorMark);
  if (at == std::string::npos) return false;
  size_t from = at + std::strlen(ConveyorMark);
  while (from < line.size() && (line[from] == ' ' || line[from] == '\t')) ++from;
  value = line.substr(from);
  return true;
}

// A text without a line feed is returned whole.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// ---- handlers

void Handle_ED_PRINTOUT_FIRST(const QCaller&) {
  // Each handler reads and discards its first integer value before reading its own values.
  ReadCGIIntValue();
  SendCommand(CMD);
  AppendJudgedStatus();
}

void Handle_PRINTER_START_PRINT(const QCaller&) {
  ReadCGIIntValue();
  const int forcePrint = ReadCGIIntValue();
  // Only an explicit 0 stops at the objects the operator must edit first; an
  // empty value (-1) goes on as 1 does.
  if (forcePrint == 0 && Exists(MUST_EDIT_XML_FILE)) {
    jsonOutput.Add("Status", "MustEdit");
    return;
  }
  // The reset takes over the must-edit values; one that failed, or whose answer
  // came too late, starts nothing. Time for both, or neither is sent.
  QLinkPlan plan(2);
  // When Begin fails the handler returns without adding a Status itself.
  if (!plan.Begin()) return;
  plan.Send(ELinkPeer::Printer, 15050);
  // 10000 is sent only when the reset was answered without error. The status then judges the last
  // exchange.
  if (!AnswerHasError()) plan.Send(ELinkPeer::Printer, 10000);
  AppendJudgedStatus();
}

void Handle_PRINTER_ISTOP_PRINT(const QCaller&) {
  ReadCGIIntValue();
  JudgedPrinterCommand(10002);
}

void Handle_PRINTER_CHECK_STATUS(const QCaller&) {
  ReadCGIIntValue();
  const std::string controlPath = PrinterDriverFile("control");
  // Without the control file no printer members are answered, but the ink members still are.
  if (Exists(controlPath)) {
    std::string control;
    // The result is ignored: an unreadable file leaves control "", so the code is "" and
    // IsPrinting is 0.
    ReadTextFile(controlPath, control, ControlTextLimit);
    const std::string code = StatusCodeOf(control);
    const bool printing = code.find("D0101") != std::string::npos || code.find("D0102") != std::string::npos;
    jsonOutput.Add("Status", "OK")
        .Add("IsPrinting", printing ? 1 : 0)
        .Add("StatusCode", code)
        .Add("CurrentProject", TextAfterMark(control, "Current project:"))
        .Add("BatteryCapacity", FirstLineOf(BatteryFile("bat_capacity")))
        .Add("BatteryStatus", FirstLineOf(BatteryFile("bat_status")));
  }
  const std::string inkPath = InkReportFile();
  // A missing report gives three empty ink members. An existing report that cannot be read gives
  // no ink members at all.
  if (!Exists(inkPath)) {
    jsonOutput.Add("InkStatus", "").Add("InkLevel", "").Add("InkColor", "");
    return;
  }
  std::string report;
  if (!ReadTextFile(inkPath, report, SmallFileLimit)) return;
  // Splits off at most the first three lines. resize pads the missing ones with "", so lines[0..2]
  // always exist. Example: "a\nb" gives {"a","b",""}.
  const std::vector<std::string> lines = [&] {
    std::vector<std::string> out;
    size_t from = 0;
    while (out.size() < 3 && from <= report.size()) {
      const size_t end = report.find('\n', from);
      out.push_back(report.substr(from, end == std::string::npos ? std::string::npos : end - from));
      if (end == std::string::npos) break;
      from = end + 1;
    }
    out.resize(3);
    return out;
  }();
  // Fixed prefixes of 7, 14 and 10 characters are dropped from the three lines; a line that is not
  // longer gives "".
  jsonOutput.Add("InkStatus", SkipChars(lines[0], 7))
      .Add("InkLevel", SkipChars(lines[1], 14))
      .Add("InkColor", SkipChars(lines[2], 10));
}

void Handle_P_MEASURE_ENCODER(const QCaller&) {
  ReadCGIIntValue();
  JudgedPrinterCommand(CMD);
}

void Handle_P_OPEN_EXISTING_PROJECT(const QCaller&) {
  ReadCGIIntValue();
  const int differentHeadConfirmed = ReadCGIIntValue();
  const std::string pagePath = ReadCGIStringValue();
  const std::string projectHead = ProjectPrintHead(pagePath);
  if (projectHead.empty()) {
    jsonOutput.Add("Status", "UndefinedPrintHeadType");
    return;
  }
  // With no info file PrinterPrintHead gives "", which differs from every named head. Such an open
  // is then refused unless it was confirmed.
  if (projectHead != PrinterPrintHead() && differentHeadConfirmed == 0) {
    jsonOutput.Add("Status", "DifferentPrintHeadType");
    return;
  }
  // pagePath keeps its leading "/". Example: a root of "p" and "/a.xml" give "p/a.xml".
  const std::string recent = PROJECTS_ROOT_PATH + pagePath;
  P_SendCommand(11010, {{"ProjectPath", recent}});
  // The startup settings are only changed after the printer has accepted the project.
  if (AnswerHasError()) return;
  // Status OK follows whatever the edit returns, since the printer has already opened the project
  // by then.
  EditXmlFile(STARTUP_SETTINGS_FILE, "TVQ_StartupSettings", false, [&](xmlDocPtr, xmlNodePtr root) {
    const xmlNodePtr startup = StartupElement(root);
    return startup != nullptr &&
           xmlSetProp(startup, BAD_CAST "RecentProject", BAD_CAST recent.c_str()) != nullptr;
  });
  jsonOutput.Add("Status", "OK");
  Beeper("20");
}

void Handle_PRINTER_SAVE_PROJECT(const QCaller&) {
  ReadCGIIntValue();
  JudgedPrinterCommand(11020);
}

void Handle_ED_CHECK_AUTOSTART_STATUS(const QCaller&) {
  ReadCGIIntValue();
  int autostart = 0;
  // A missing or unreadable settings file, or one with another root, gives Autostart 0 with Status
  // OK.
  const xmlDocPtr settings = XML_ReadFile(STARTUP_SETTINGS_FILE);
  if (settings != nullptr) {
    const xmlNodePtr root = xmlDocGetRootElement(settings);
    if (root != nullptr && std::strcmp(reinterpret_cast<const char*>(root->name), "TVQ_StartupSettings") == 0)
      autostart = xml2int(FirstChildNamed(root, "Startup"), "Autostart", 0);
    xmlFreeDoc(settings);
  }
  jsonOutput.Add("Status", "OK").Add("Autostart", autostart);
}

void Handle_START_TOUCHSCREEN_CALIBRATION(const QCaller&) {
  ReadCGIIntValue();
  const std::string typed = ReadCGIStringValue();
  // An empty typed code is refused before the comparison, whatever GatewaySecret returns.
  const std::string code = GatewaySecret("Calibration", "AccessCode", "quorpak");
  if (typed.empty() || typed != code) {
    jsonOutput.Add("Status", "Bad passwd");
    return;
  }
  SendCommand(30010, {{"Command", CalibrationLine}});
  AppendJudgedStatus();
}

void Handle_READ_CONVEYOR_PARAMETERS(const QCaller&) {
  ReadCGIIntValue();
  const std::string control = PrinterDriverFile("control");
  if (Exists(control)) {
    std::string status;
    command("/bin/cat", {"/bin/cat", control}, &status);
    // A status holding "(D0110)" means a measurement is under way, and then no parameters are
    // answered.
    if (status.find("(D0110)") != std::string::npos) {
      jsonOutput.Add("Status", "Measuring");
      return;
    }
  }
  const std::string parameters = PrinterDriverFile("parameters");
  if (!Exists(parameters)) {
    jsonOutput.Add("Status", "BadMeasure");
    return;
  }
  std::string text;
  command("/bin/cat", {"/bin/cat", parameters}, &text);
  // Each matching line adds Status and MConveyorParam again. With no matching line nothing at all
  // is answered.
  for (const std::string& line : explode(text, '\n')) {
    std::string value;
    if (ConveyorParamOf(line, value)) jsonOutput.Add("Status", "OK").Add("MConveyorParam", value);
  }
}

void Handle_PRINTER_SEND_PURGE(const QCaller&) {
  ReadCGIIntValue();
  const int mode = ReadCGIIntValue();
  // Mode 1 sends 10060 and mode 0 sends 10061; any other value, an empty one included, sends
  // 20300. No Status is added here.
  P_SendCommand(mode == 1 ? 10060 : mode == 0 ? 10061 : 20300);
}

void Handle_TOOGLE_AUTOSTART(const QCaller&) {
  ReadCGIIntValue();
  const int value = ReadCGIIntValue();
  std::string recent;
  const EXmlEdit result =
      EditXmlFile(STARTUP_SETTINGS_FILE, "TVQ_StartupSettings", false, [&](xmlDocPtr, xmlNodePtr root) {
        const xmlNodePtr startup = StartupElement(root);
        if (startup == nullptr) return false;
        recent = xml2string(startup, "RecentProject", "");
        const std::string fullPath = HOME_PATH + "/" + recent;
        // Autostart needs a project to start: a regular file inside the data root.
        const bool project = !recent.empty() && PathIsConfined(HOME_PATH, recent) && IsRegularFile(fullPath);
        // Without a usable project, Autostart is written as "0" whatever value was asked. Example:
        // a request of 1 with an empty RecentProject stores "0".
        const std::string flag = std::to_string(project ? value : 0);
        return xmlSetProp(startup, BAD_CAST "Autostart", BAD_CAST flag.c_str()) != nullptr;
      });
  // Any result other than Saved or Unchanged answers Error, even though recent may already have
  // been read.
  if (result != EXmlEdit::Saved && result != EXmlEdit::Unchanged) {
    jsonOutput.Add("Status", "Error");
    return;
  }
  // The project as the settings name it, relative to the data root: an answer
  // names no path of the machine.
  jsonOutput.Add("Status", "OK").Add("ProjectPath", recent);
}

void Handle_CMD_REFRESH_PUI_PREVIEW(const QCaller&) {
  ReadCGIIntValue();
  GrabPrinterScreen();
  AppendJudgedStatus();
}

void Handle_CMD_CLICK_PUI(const QCaller&) {
  ReadCGIIntValue();
  const int x = ReadCGIIntValue();
  const int y = ReadCGIIntValue();
  QLinkPlan plan(2);  // the click and the grab: time for both, or neither is sent
  if (!plan.Begin()) return;
  // The click is sent as a raw line. Example: x=120, y=40 gives "MOVE: 120,40\n".
  plan.SendLine("MOVE: " + std::to_string(x) + "," + std::to_string(y) + "\n");
  // Taken before the grab, because AnswerHasError only judges the latest exchange.
  const bool clickFailed = AnswerHasError();
  std::this_thread::sleep_for(std::chrono::seconds(1));  // the printer's screen follows the click
  plan.Send(ELinkPeer::Editor, 30010, {{"Command", ScreenGrabLine}});
  jsonOutput.Add("Status", clickFailed || AnswerHasError() ? "Error" : "OK");
}

void Handle_TURN_OFF_SYSTEM(const QCaller&) {
  ReadCGIIntValue();
  JudgedPrinterCommand(CMD);
}

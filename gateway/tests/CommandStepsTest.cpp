// The command table's Steps column: the table of what every web command does
// (CommandSteps.txt beside this file is made from it), and the commands run against
// stand-in managers, which count their exchanges, and on a data root whose files
// are compared before and after. A command of several steps goes through the one
// plan: it begins it before its first change, so that with less time left than
// its exchanges need it sends nothing and writes nothing.
#include <gtest/gtest.h>
#include <fnmatch.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CgiReaders.h"
#include "CommandTable.h"
#include "EditorPaths.h"
#include "GatewayDataRoot.h"
#include "GatewayRoutines.h"
#include "JsonWriter.h"
#include "LinkPlan.h"
#include "SocketLink.h"
#include "clipboard.h"
#include "trash.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// ---------------------------------------------------------------- the column

struct QStep {
  char Kind = 0;     // 'E' editor, 'P' printer, 'S' screen, 'N' network, 'F' file
  int Number = -1;   // E, P: the command; -1: any
  std::string Path;  // F: a pattern relative to the data root
  bool Optional = false, List = false;
};

// The steps of a row; an item outside the grammar fails the test.
std::vector<QStep> ParseSteps(const QWebCommand& row) {
  std::vector<QStep> steps;
  std::istringstream words(row.Steps ? row.Steps : "");
  std::string word;
  while (words >> word) {
    QStep step;
    step.Kind = word[0];
    std::string rest = word.substr(1);
    while (!rest.empty() && (rest.back() == '?' || rest.back() == '*') && step.Kind != 'F') {
      (rest.back() == '?' ? step.Optional : step.List) = true;
      rest.pop_back();
    }
    if (step.Kind == 'F') {
      if (rest.size() > 1 && rest.back() == '?') {
        step.Optional = true;
        rest.pop_back();
      }
      EXPECT_TRUE(rest.size() > 1 && rest[0] == ':') << row.Number << ": " << word;
      step.Path = rest.substr(1);
    } else if (step.Kind == 'E' || step.Kind == 'P') {
      if (!rest.empty()) {
        EXPECT_TRUE(std::all_of(rest.begin(), rest.end(), ::isdigit)) << row.Number << ": " << word;
        step.Number = std::atoi(rest.c_str());
      }
    } else {
      EXPECT_TRUE((step.Kind == 'S' || step.Kind == 'N') && rest.empty()) << row.Number << ": " << word;
    }
    steps.push_back(step);
  }
  return steps;
}

bool IsExchange(const QStep& s) { return s.Kind == 'E' || s.Kind == 'P' || s.Kind == 'S'; }

// A command of several steps that talks to a manager: more than one exchange, or a
// file before an exchange.
bool SeveralSteps(const std::vector<QStep>& steps) {
  int exchanges = 0;
  bool fileFirst = false, anyFile = false;
  for (const QStep& s : steps) {
    if (IsExchange(s)) {
      exchanges += s.List ? 2 : 1;
      fileFirst = fileFirst || anyFile;
    }
    anyFile = anyFile || s.Kind == 'F';
  }
  return exchanges > 1 || fileFirst;
}

std::string CountText(const std::vector<QStep>& steps, char kind) {
  int least = 0, most = 0;
  bool list = false;
  std::string numbers;
  for (const QStep& s : steps) {
    if (s.Kind != kind) continue;
    least += s.Optional ? 0 : 1;
    most += 1;
    list = list || s.List;
    numbers += (numbers.empty() ? "" : " ") + (s.Number < 0 ? std::string("any") : std::to_string(s.Number)) +
               (s.Optional ? "?" : "") + (s.List ? "*" : "");
  }
  if (most == 0) return "-";
  const std::string count = list ? std::to_string(least) + "-n" : least == most ? std::to_string(most)
                                                                               : std::to_string(least) + "-" +
                                                                                     std::to_string(most);
  return kind == 'N' || kind == 'S' ? count : count + " (" + numbers + ")";
}

// The table of CommandSteps.txt.
std::string StepsTable() {
  std::string table =
      "# What every web command does, made from the Steps column of gateway/CommandTable.cpp\n"
      "# (CommandStepsTest.cpp checks that the two agree). Exchanges with the editor manager,\n"
      "# the printer manager and the printer's screen: how many (\"1-2\": as the request asks,\n"
      "# \"1-n\": one per identifier) and which commands (\"?\" only for some requests, \"*\"\n"
      "# one per identifier; command 1: the request the manager answers without acting on it,\n"
      "# sent before the work files are read and written for it to load); network: requests\n"
      "# to printers; files: what it writes or removes, relative to the data root; plan:\n"
      "# \"yes\" when it goes through the one plan.\n";
  char line[512];
  std::snprintf(line, sizeof line, "%-6s %-38s %-22s %-16s %-6s %-7s %-4s %s\n", "number", "name", "editor",
                "printer", "screen", "network", "plan", "files");
  table += line;
  for (const QWebCommand& row : WebCommands()) {
    const std::vector<QStep> steps = ParseSteps(row);
    std::string files;
    for (const QStep& s : steps)
      if (s.Kind == 'F') files += (files.empty() ? "" : " ") + s.Path + (s.Optional ? "?" : "");
    std::snprintf(line, sizeof line, "%-6d %-38s %-22s %-16s %-6s %-7s %-4s %s\n", row.Number, row.Name,
                  CountText(steps, 'E').c_str(), CountText(steps, 'P').c_str(), CountText(steps, 'S').c_str(),
                  CountText(steps, 'N').c_str(), SeveralSteps(steps) ? "yes" : "-",
                  files.empty() ? "-" : files.c_str());
    table += line;
  }
  return table;
}

// Keeps the readable table (CommandSteps.txt) in step with the Steps column; what
// each command does is checked against the column by the tests below.
TEST(CommandSteps, TheTableIsMadeFromTheColumn) {
  for (const QWebCommand& row : WebCommands()) EXPECT_NE(row.Steps, nullptr) << row.Number;
  // Line by line: a row that differs is named with what it is now.
  std::istringstream made(StepsTable());
  std::istringstream kept(tvqtest::ReadFile(std::string(TVQ_TEST_DIR) + "/CommandSteps.txt"));
  std::string now, then;
  for (int line = 1; std::getline(made, now); ++line) {
    if (!std::getline(kept, then)) then = "(missing)";
    EXPECT_EQ(then, now) << "gateway/tests/CommandSteps.txt line " << line << " is not the Steps column's";
  }
  EXPECT_FALSE(std::getline(kept, then)) << "gateway/tests/CommandSteps.txt has more lines: " << then;
}

// ---------------------------------------------------------------- stand-ins

// Stand-ins of the editor manager, the printer manager and the printer's screen on
// their sockets: each answers every request at once (with the reply the command
// number is given, else "__END__") and notes it ("E1400", "P13101", "S") in one
// list, in the order they came.
class QStandIns {
public:
  QStandIns() {
    std::filesystem::create_directories(TMP_PATH + "/printer");
    for (const auto& [path, kind] : {std::pair{SOCKET_EDITOR, 'E'}, {SOCKET_PRINTER, 'P'}, {SOCKET_PUI, 'S'}})
      Listen(path, kind);
    thread_ = std::thread([this] { Serve(); });
  }
  ~QStandIns() {
    stop_ = true;
    thread_.join();
    for (const auto& l : listeners_) close(l.fd);
  }
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> guard(mutex_);
    return requests_;
  }

private:
  struct QListener {
    int fd;
    char kind;
  };
  void Listen(const std::string& path, char kind) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
    EXPECT_EQ(listen(fd, 8), 0);
    listeners_.push_back({fd, kind});
  }
  static std::string Reply(int command) {
    switch (command) {
      case 1030: return "ProjectPath=Other.prj\nIsSaved=1\n__END__\n";
      case 1210:
      case 1310: return "ObjectID=1\n__END__\n";
      case 1510: return "Preview=7\n__END__\n";
      default: return "__END__\n";
    }
  }
  void Serve() {
    while (!stop_) {
      std::vector<pollfd> fds;
      for (const auto& l : listeners_) fds.push_back({l.fd, POLLIN, 0});
      if (poll(fds.data(), fds.size(), 20) <= 0) continue;
      for (size_t i = 0; i < fds.size(); ++i)
        if (fds[i].revents & POLLIN) Answer(listeners_[i]);
    }
  }
  void Answer(const QListener& l) {
    const int c = accept(l.fd, nullptr, nullptr);
    if (c < 0) return;
    std::string request;
    char buf[2048];
    struct pollfd p = {c, POLLIN, 0};
    while (poll(&p, 1, 2000) > 0) {
      const ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, static_cast<size_t>(n));
      if (l.kind == 'S' ? request.find('\n') != std::string::npos
                        : request.size() >= 8 && request.compare(request.size() - 8, 8, "__END__\n") == 0)
        break;
    }
    std::string noted(1, l.kind);
    std::string reply = "OK\n";
    if (l.kind != 'S') {
      const int command = request.compare(0, 4, "CMD=") == 0 ? std::atoi(request.c_str() + 4) : -1;
      noted += std::to_string(command);
      reply = Reply(command);
    }
    {
      std::lock_guard<std::mutex> guard(mutex_);
      requests_.push_back(noted);
    }
    send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
    close(c);
  }

  std::vector<QListener> listeners_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// ---------------------------------------------------------------- the data root

const char* const ObjectFile =
    "<?xml version=\"1.0\"?>\n<TVQ_PrinterProjectObject><Group x=\"1\" y=\"2\" w=\"50\" h=\"20\"/>"
    "<Object ObjectIDinfo=\"1\" ObjectType=\"TextObject\" ObjectName=\"Text 1\" x=\"1\" y=\"2\" w=\"50\" "
    "h=\"20\"><VariableFManager VarFManType=\"Counter\" StartVal_1=\"1\"/><EditorData Field14=\"1\"/></Object>"
    "</TVQ_PrinterProjectObject>\n";

std::string ShortInfo() {
  std::string text =
      "<?xml version=\"1.0\"?>\n<TVQ_PrinterProject><ProjectSettings w=\"200\" h=\"64\" PrintHeadName=\"HeadX\" "
      "CustomParam_0=\"www\" CustomParam_1=\"5\"/><PrintingParams Pressure=\"35\" UseExternParamsFile=\"0\"/>";
  for (int i = 0; i < 4; ++i)
    text += "<Object ObjectIDinfo=\"" + std::to_string(i) + "\" ObjectName=\"T" + std::to_string(i) +
            "\" ObjectType=\"TextObject\" x=\"" + std::to_string(30 * i) + "\" y=\"0\" w=\"20\" h=\"10\"/>";
  return text + "</TVQ_PrinterProject>\n";
}

void Write(const std::string& relative, const std::string& text) {
  const std::string path = HOME_PATH + "/" + relative;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  tvqtest::WriteFile(path, text);
}

// The files the commands read: an open project with four objects, object 1 selected
// (a counter), a project to open, a template, the print head's defaults, device
// and start-up settings, the printer's project, and an entry in the clipboard and
// in the trash.
void MakeDataRoot() {
  const std::string project =
      "<?xml version=\"1.0\"?>\n<TVQ_PrinterProject><ProjectSettings PrintHeadName=\"HeadX\"/></TVQ_PrinterProject>\n";
  Write("tmp/editor/Object.tmp", ObjectFile);
  Write("tmp/editor/ObjectBackup.tmp", ObjectFile);
  Write("tmp/editor/Object.prv", "picture");
  Write("tmp/editor/Project.tmp", ShortInfo());
  Write("tmp/editor/tvq_editor-www_openedProject", "Mine.prj");
  Write("tmp/printer/Project.tmp", ShortInfo());
  Write("projects/Other.prj", project);
  Write("ProjectTemplates/Example.prj", project);
  Write("etc/static/PrintHeads.xml",
        "<?xml version=\"1.0\"?>\n<TVQ_PrintHeads><PrintHeadDescription PrintHeadName=\"HeadX\"><PrintingParams "
        "Pressure=\"30\" Resolution=\"300\"/></PrintHeadDescription></TVQ_PrintHeads>\n");
  Write("etc/var/DeviceSettings.xml",
        "<?xml version=\"1.0\"?>\n<TVQ_DeviceSettings><Language>English</Language><ReportLevel>0</ReportLevel>"
        "<DateFormat>d</DateFormat><PrintingParams EncoderConstant=\"1\" ConveyorSpeed=\"2\" Pressure=\"3\"/>"
        "</TVQ_DeviceSettings>\n");
  Write("StorageDiskVar/StartupSettings.xml",
        "<?xml version=\"1.0\"?>\n<TVQ_StartupSettings><Startup Autostart=\"0\"/></TVQ_StartupSettings>\n");
  Clipboard().CopyToClipboard();
  Trash().MoveToTrash();
  // Another selection since: putting an entry back writes the object file anew.
  std::string other = ObjectFile;
  other.replace(other.find("x=\"1\""), 5, "x=\"5\"");
  Write("tmp/editor/Object.tmp", other);
}

// Every file below the data root but the lock files and sockets, with what tells a
// write: content, inode and change time.
std::map<std::string, std::string> Snapshot() {
  std::map<std::string, std::string> files;
  const std::string root = HOME_PATH + "/";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(HOME_PATH)) {
    const std::string path = entry.path().string();
    const std::string relative = path.substr(root.size());
    if (!entry.is_regular_file() || relative.compare(0, 10, "tmp/locks/") == 0) continue;
    struct stat st {};
    stat(path.c_str(), &st);
    files[relative] = tvqtest::ReadFile(path) + "|" + std::to_string(st.st_ino) + "|" +
                      std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec);
  }
  return files;
}

std::vector<std::string> Changed(const std::map<std::string, std::string>& before,
                                 const std::map<std::string, std::string>& after) {
  std::vector<std::string> changed;
  for (const auto& [path, state] : after) {
    const auto it = before.find(path);
    if (it == before.end() || it->second != state) changed.push_back(path);
  }
  for (const auto& [path, state] : before)
    if (after.find(path) == after.end()) changed.push_back(path);
  return changed;
}

// ---------------------------------------------------------------- the runs

const std::string CounterParams =
    "CMD=1300 SendCmdOnly=0 ObjectID=1 Mode=Params SelectedObjectType=TextObject SelectedObjectVFType=Counter "
    "ObjectName=Text%201 ObjectSize=50x20 ObjectPosition=3x4 RowMultiply=1 LetterSpacing=2 FontSize=24 "
    "FontSizeY=10 ConstrainProportions=1 FontName=Default%2FFont_16x10.xml LineSpacing=3 MustEdit=1 "
    "ExternalScript=s.php AutoSize=1 ObjectRotate=90 Transparent=1 "
    "Visible1=1 Min1=1 Max1=99 StartVal1=1 Step1=1 Length1=2 Suffix1= StartMode1=0 FillIn1=0 Event1=0 "
    "FormattingString_1=02ld Visible2=0 Min2=1 Max2=99 StartVal2=1 Step2=1 Length2=2 Suffix2= StartMode2=0 "
    "FillIn2=0 Event2=0 FormattingString_2=02ld Visible3=0 Min3=1 Max3=99 StartVal3=1 Step3=1 Length3=2 "
    "Suffix3= StartMode3=0 FillIn3=0 Event3=0 FormattingString_3=02ld AdvancedSettings=1 CascadeDir=2";

const std::string PrinterParams =
    " TriggerType=0 TriggerSignalMode=0 PhotocellSource=0 Resolution=300 PrintDistance=1 TxtRepetitions=1 "
    "RepetitionDistance=1 CleaningRows=0 DotSize=1 Pressure=31 TextHeight=5 ReversePrint=0 UpsideDownPrint=0 "
    "ShaftDirection=0 RowMultiply=1 ImpulseGeneratorSource=0";

// A request and the exchanges it makes against stand-ins that answer at once.
const struct QStepCase {
  std::string Body;
  const char* Exchanges;
} Cases[] = {
    {"CMD=1000 name=New.prj overwrite=0 x=0", "E1000"},
    {"CMD=1001 Directory= Filename=New overwriteFile=0 ForceOpen=0 CreateProjectDir=0 TemplatePath=Example "
     "UserLevel=5",
     "E1001"},
    {"CMD=1010 DifferentPrintHeadOpen=1 ForceOpen=0 ProjectPath=Other.prj UserLevel=5", "E1050 E1010"},
    {"CMD=1010 DifferentPrintHeadOpen=1 ForceOpen=1 ProjectPath=Other.prj UserLevel=5", "E1010"},
    {"CMD=1020 overwriteFile=0 Filename=", "E1020"},
    {"CMD=1030 UserLevel=5", "E1030"},
    {"CMD=1050", "E1050"},
    {"CMD=1100", "E1100"},
    {"CMD=1200 ObjectID=1 ctrlKey=0", "E1200"},
    {"CMD=1210 x=1 y=1 x2=-1 y2=-1 ctrlKey=0 ObjectID=-1", "E1210"},
    {"CMD=1300 SendCmdOnly=1 ObjectID=1 Mode=Params", "E1300"},
    {"CMD=1300 SendCmdOnly=0 ObjectID=1 Mode=Coords x=20 y=10 w=120 h=50", "E1 E1300"},
    {CounterParams, "E1 E1300 E1510"},
    {"CMD=1400 PosX=1 PosY=2 VF_TYPE=0", "E1400"},
    {"CMD=1400 PosX=1 PosY=2 VF_TYPE=10", "E1400 E1500"},
    {"CMD=1420 PosX=1 PosY=2", "E1420"},
    {"CMD=1440 PosX=1 PosY=2 VF_TYPE=20", "E1440 E1500"},
    {"CMD=1460 ShapeType=0 PosX=1 PosY=2 PosX2=30 PosY2=40", "E1460 E1300"},
    {"CMD=1480 SpecialObjectType=0 PosX=4 PosY=5", "E1480"},
    {"CMD=1500 ObjectID=1 VF_TYPE=10", "E1500"},
    {"CMD=1505 ObjectID=1 SelectedObjectVFType=10 a=1 b=2 c=3", "E1 E1505"},
    {"CMD=1900 ObjectID=1 moveToTrash=0", "E1900"},
    {"CMD=1900 ObjectID=1,3,2 moveToTrash=0", "E1900 E1900 E1900"},
    {"CMD=1900 ObjectID=0,1,2,3 moveToTrash=0", "E1900 E1900 E1900 E1900"},
    {"CMD=1900 ObjectID=1,2 moveToTrash=1", "E1 E1900 E1900"},
    {"CMD=1910 ObjectID=1 ObjectID_New=2", "E1910"},
    {"CMD=2000 ProjectWidth=300", "E1 E2000"},
    {"CMD=3000", "E3000"},
    {"CMD=3010", "E3010"},
    {"CMD=3100 MsgID=1", "E3100"},
    {"CMD=3101 Type=2", "E3101 P13101"},
    {"CMD=5000 Mode=editor ExternParamsFile=line2 UseExternParamsFile=0" + PrinterParams, "E1 E2005"},
    {"CMD=5000 Mode=printer ExternParamsFile=line2 UseExternParamsFile=1" + PrinterParams, "P1 P12005"},
    {"CMD=10000 forcePrint=1", "P15050 P10000"},
    {"CMD=10002", "P10002"},
    {"CMD=10050", "P10050"},
    {"CMD=10051", "P10051"},
    {"CMD=11010 DifferentPrintHeadOpen=1 ProjectPath=/Other.prj", "P11010"},
    {"CMD=11020", "P11020"},
    {"CMD=13100 MsgID=1", "P13100"},
    {"CMD=20000 Lang=English OfflineEditorPrinthead=HeadX ReportLevel=1 PrinterHead=HeadX dateFormat=d "
     "dateSeparator=. timeFormat=t timeSeparator=:",
     "P30040"},
    {"CMD=20006 day=1 month=2 year=2024 hours=3 minutes=4 seconds=5", "E30010 E30010"},
    {"CMD=20016 passwd=quorpak", "E30010"},
    {"CMD=20081 ObjectID=1", "E1 E1300"},
    {"CMD=20085 Mode=left", "E1 E1300"},
    {"CMD=20090 clearUserInfo=1 clearServiceInfo=0", "P30030"},
    {"CMD=20142 Type=default", "E1 E2000 E1020"},
    {"CMD=20142 Type=local", "E1 E2000 E1020"},
    {"CMD=20300 mode=1", "P10060"},
    {"CMD=20500", "E30010"},
    {"CMD=20501 x=1 y=2", "S E30010"},
    {"CMD=21002 id=0", "E1 E1310"},
    {"CMD=21011 id=0", "E1 E1310"},
    {"CMD=30000", "P30000"},
    {"CMD=30001", "P30001"},
    {"CMD=30030", "P30030"},
};

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// True when the exchanges made follow the row's steps in order (files aside).
bool FollowsSteps(const std::vector<std::string>& made, const std::vector<QStep>& steps) {
  size_t i = 0;
  for (const QStep& s : steps) {
    if (!IsExchange(s)) continue;
    const auto matches = [&](const std::string& w) {
      return w[0] == s.Kind && (s.Kind == 'S' || s.Number < 0 || std::atoi(w.c_str() + 1) == s.Number);
    };
    size_t n = 0;
    while (i < made.size() && matches(made[i]) && (n == 0 || s.List)) {
      ++i;
      ++n;
    }
    if (n == 0 && !s.Optional) return false;
  }
  return i == made.size();
}

// The time a command's plan needs for these exchanges: a list's share is bounded.
int PlanNeedMs(const std::vector<std::string>& made, const std::vector<QStep>& steps) {
  int exchanges = static_cast<int>(made.size());
  for (const QStep& s : steps) {
    if (!s.List) continue;
    const std::string word = std::string(1, s.Kind) + std::to_string(s.Number);
    const int n = static_cast<int>(std::count(made.begin(), made.end(), word));
    exchanges += std::min(n, 2) - n;
  }
  return exchanges * LinkAnswerReserveMs;
}

class CommandStepsTest : public ::testing::Test {
protected:
  void SetUp() override {
    root_ = std::make_unique<tvqtest::GatewayDataRoot>("tvq_steps");
    MakeDataRoot();
    jsonOutput.Clear();
    ClearCommandJournal();
    caller_.Address = "127.0.0.1";
    caller_.HoldsLock = true;
    caller_.Login = "admin";
    caller_.Level = 0;
    caller_.GroupsRead = true;
    caller_.StrongestLevel = 0;
  }
  void TearDown() override {
    SetLinkDeadline(Clock::time_point::max());
    jsonOutput.Clear();
    ClearCommandJournal();
    root_.reset();
  }

  // A fresh data root and state for the case; the row of its command (null: none).
  const QWebCommand* StartCase(const QStepCase& c) {
    TearDown();
    SetUp();
    instream.Assign(c.Body);
    return FindWebCommand(instream.ReadCommandNumber());
  }

  // Runs the request with `left` of its deadline; the exchanges the stand-ins saw.
  std::vector<std::string> Run(const std::string& body, milliseconds left, bool dispatch) {
    QStandIns peers;
    instream.Assign(body);
    CMD = instream.ReadCommandNumber();
    SetLinkDeadline(Clock::now() + left);
    testing::internal::CaptureStderr();
    if (dispatch) {
      DispatchCommand(CMD, caller_);
    } else {
      // The handler alone, as the dispatcher runs it once the command has its turn.
      ClearCommandJournal();
      FindWebCommand(CMD)->Handler(caller_);
      AnswerWhatWasDone();
    }
    testing::internal::GetCapturedStderr();
    return peers.Requests();
  }

  std::unique_ptr<tvqtest::GatewayDataRoot> root_;
  QCaller caller_;
};

TEST_F(CommandStepsTest, EachCommandMakesTheExchangesAndWritesTheFilesItsRowStates) {
  std::vector<int> run;
  for (const QStepCase& c : Cases) {
    SCOPED_TRACE(c.Body);
    const QWebCommand* row = StartCase(c);
    ASSERT_NE(row, nullptr);
    run.push_back(row->Number);
    const std::vector<QStep> steps = ParseSteps(*row);
    const auto before = Snapshot();
    const std::vector<std::string> made = Run(c.Body, milliseconds(40000), true);
    EXPECT_EQ(made, Words(c.Exchanges)) << jsonOutput.Serialize();
    EXPECT_TRUE(FollowsSteps(made, steps)) << row->Steps;
    // Every file written is one the row names, and every file it always writes is written.
    const std::vector<std::string> changed = Changed(before, Snapshot());
    for (const std::string& path : changed) {
      const bool named = std::any_of(steps.begin(), steps.end(), [&](const QStep& s) {
        return s.Kind == 'F' && fnmatch(s.Path.c_str(), path.c_str(), FNM_PATHNAME) == 0;
      });
      EXPECT_TRUE(named) << path << " written, not in: " << row->Steps;
    }
    for (const QStep& s : steps) {
      if (s.Kind != 'F' || s.Optional) continue;
      EXPECT_TRUE(std::any_of(changed.begin(), changed.end(), [&](const std::string& path) {
        return fnmatch(s.Path.c_str(), path.c_str(), FNM_PATHNAME) == 0;
      })) << s.Path << " not written";
    }
    // A several-step command sends every exchange through its plan, and a command
    // that did all it was asked answers no more than before.
    if (SeveralSteps(steps)) {
      for (const QStepRecord& step : CommandJournal()) EXPECT_TRUE(step.Planned) << step.What;
    }
    EXPECT_EQ(jsonOutput.Find("Done"), nullptr) << jsonOutput.Serialize();
    EXPECT_EQ(jsonOutput.Find("MayBeDone"), nullptr) << jsonOutput.Serialize();
  }
  // Every row whose steps talk to a manager or the screen has a case.
  for (const QWebCommand& row : WebCommands()) {
    const std::vector<QStep> steps = ParseSteps(row);
    if (std::any_of(steps.begin(), steps.end(), IsExchange)) {
      EXPECT_NE(std::find(run.begin(), run.end(), row.Number), run.end()) << row.Number << " has no case";
    }
  }
}

// With a second less than its exchanges need, a command sends nothing and writes no
// file: a command of several steps decides before its first change (a file write
// included), not after it.
TEST_F(CommandStepsTest, WithTooLittleTimeForAllItsExchangesACommandChangesNothing) {
  for (const QStepCase& c : Cases) {
    SCOPED_TRACE(c.Body);
    const QWebCommand* row = StartCase(c);
    ASSERT_NE(row, nullptr);
    const std::vector<QStep> steps = ParseSteps(*row);
    const int need = PlanNeedMs(Words(c.Exchanges), steps);
    const auto before = Snapshot();
    EXPECT_EQ(Run(c.Body, milliseconds(need - 1000), false), std::vector<std::string>());
    EXPECT_EQ(Changed(before, Snapshot()), std::vector<std::string>());
    const std::string answered = jsonOutput.Serialize();
    EXPECT_NE(answered.find(std::string("\"Status\":\"") + ProjectBusyStatus + "\""), std::string::npos)
        << answered;
    if (SeveralSteps(steps)) {
      EXPECT_EQ(jsonOutput.Serialize(), std::string("{\"Status\":\"") + ProjectBusyStatus + "\"}");
    }
  }
}

}  // namespace

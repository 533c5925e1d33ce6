#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>

#include "EditorPaths.h"
#include "JsonWriter.h"
#include "LinkPlan.h"
#include "SocketLink.h"
#include "TempDir.h"

namespace {

// A manager stand-in on a Unix socket: accepts one connection, takes one
// receive, then answers as scripted and records whether the client closed.
class ScriptedPeer {
public:
  enum class EMode { Reply, Silent, CloseAtOnce };

  ScriptedPeer(const std::string& path, EMode mode, std::string reply = "")
      : mode_(mode), reply_(std::move(reply)) {
    unlink(path.c_str());
    fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(listen(fd_, 4), 0);
    thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedPeer() {
    Join();
    close(fd_);
  }
  void Join() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  const std::string& FirstReceive() const { return first_; }
  int Receives() const { return receives_; }
  bool ClientClosed() const { return clientClosed_; }
  bool Connected() const { return connected_; }

private:
  static bool WaitReadable(int fd, int ms) {
    struct pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, ms) > 0;
  }
  void Serve() {
    // A client that connected before Join is served; without one Join ends the wait.
    for (int i = 0; i < 500 && !WaitReadable(fd_, 10); ++i)
      if (stop_) return;
    if (!WaitReadable(fd_, 0)) return;
    const int c = accept(fd_, nullptr, nullptr);
    connected_ = true;
    char buf[4096];
    if (WaitReadable(c, 5000)) {
      const ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n > 0) first_.assign(buf, static_cast<size_t>(n));
      receives_ = n > 0 ? 1 : 0;
    }
    if (mode_ == EMode::Reply) send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
    if (mode_ != EMode::CloseAtOnce) {
      // Anything more from the client counts as a further receive; its close ends the wait.
      while (WaitReadable(c, 10000)) {
        const ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) {
          clientClosed_ = n == 0;
          break;
        }
        ++receives_;
      }
    }
    close(c);
  }

  int fd_ = -1;
  EMode mode_;
  std::string reply_;
  std::string first_;
  std::atomic<int> receives_{0};
  std::atomic<bool> clientClosed_{false}, connected_{false}, stop_{false};
  std::thread thread_;
};

class SocketLinkTest : public ::testing::Test {
protected:
  void SetUp() override {
    env_ = std::make_unique<tvqtest::ScopedEnv>("ALLUSERSPROFILE", dir_.path().c_str());
    SetEditorPaths();
    std::filesystem::create_directories(TMP_PATH + "/editor");
    jsonOutput.Clear();
    answer = "stale";
  }
  void TearDown() override { jsonOutput.Clear(); }
  tvqtest::TempDir dir_{"tvq_link"};
  std::unique_ptr<tvqtest::ScopedEnv> env_;
};

TEST_F(SocketLinkTest, CloseIsExactlyOneBlockInOneReceive) {
  ScriptedPeer peer(SOCKET_EDITOR, ScriptedPeer::EMode::Reply, "__END__\n");
  EXPECT_EQ(SendCommand(1050), ELinkResult::Answered);
  peer.Join();
  EXPECT_EQ(peer.FirstReceive(), "CMD=1050\n__END__\n");
  EXPECT_EQ(peer.FirstReceive().size(), 17u);
  EXPECT_EQ(peer.Receives(), 1);
  EXPECT_TRUE(peer.ClientClosed());  // closed after the receive, so the manager's pause ends
  EXPECT_EQ(answer, "__END__\n");
  EXPECT_FALSE(AnswerHasError());
  EXPECT_EQ(jsonOutput.Serialize(), "{}");
}

TEST_F(SocketLinkTest, ValuesAreLinesOfTheBlock) {
  ScriptedPeer peer(SOCKET_EDITOR, ScriptedPeer::EMode::Reply, "Status=Error\n__END__\n");
  SendCommand(1010, {{"ProjectPath", "projects/a b.prj"}, {"Param1", "www"}, {"Param2", ""}});
  peer.Join();
  EXPECT_EQ(peer.FirstReceive(), "CMD=1010\nProjectPath=projects/a b.prj\nParam1=www\nParam2=\n__END__\n");
  EXPECT_TRUE(AnswerHasError());
}

TEST_F(SocketLinkTest, RepliesThatFailAndTheFirstHundredBytes) {
  const std::string noAnswer = "Error:(SendCommand) No answer: editor manager";
  const struct {
    const char* name;
    ScriptedPeer::EMode mode;
    std::string reply;
    ELinkResult result;
    std::string answer;
  } cases[] = {
      {"silent", ScriptedPeer::EMode::Silent, "", ELinkResult::NoAnswer, noAnswer},
      {"closed without reply", ScriptedPeer::EMode::CloseAtOnce, "", ELinkResult::NoAnswer, noAnswer},
      {"300 bytes", ScriptedPeer::EMode::Reply, std::string(300, 'r'), ELinkResult::Answered,
       std::string(100, 'r')},
      {"zero byte ends the text", ScriptedPeer::EMode::Reply, std::string("ab\0Error", 8),
       ELinkResult::Answered, "ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    jsonOutput.Clear();
    answer = "Status=Error from before";
    ScriptedPeer peer(SOCKET_EDITOR, c.mode, c.reply);
    EXPECT_EQ(SocketExchange(SOCKET_EDITOR, "CMD=1100\n__END__\n", 700), c.result);
    peer.Join();
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(jsonOutput.Serialize(), "{}");  // the plain exchange leaves the answer object alone
  }
}

TEST_F(SocketLinkTest, ChangeNotWrittenAndItsFile) {
  const struct {
    const char* name;
    std::string reply;
    bool notWritten;
    std::string file;
  } cases[] = {
      {"named", "Status=Error:NotWritten\nNotWritten=tmp/editor/Project.tmp\n__END__\n", true,
       "tmp/editor/Project.tmp"},
      {"name cut by the size limit", "Status=Error:NotWritten\nNotWritten=" + std::string(70, 'n'), true, ""},
      {"without a name", "Status=Error:NotWritten\n__END__\n", true, ""},
      {"refused", "Status=Error\n__END__\n", false, ""},
      {"another error", "Status=Error:NotWrittenX\n__END__\n", false, ""},
      {"not at the start", "ProjectPath=a.prj\nStatus=Error:NotWritten\n", false, ""},
      {"done", "__END__\n", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer = c.reply;
    std::string file = "before";
    EXPECT_EQ(AnswerNotWritten(&file), c.notWritten);
    if (c.notWritten) {
      EXPECT_EQ(file, c.file);
      EXPECT_TRUE(AnswerHasError());  // still an error to every other reader
    }
  }
}

TEST_F(SocketLinkTest, ACommandRemembersAChangeNotWritten) {
  EXPECT_FALSE(LinkNotWritten());
  {
    ScriptedPeer peer(SOCKET_EDITOR, ScriptedPeer::EMode::Reply,
                      "Status=Error:NotWritten\nNotWritten=tmp/editor/Object.prv\n__END__\n");
    EXPECT_EQ(SendCommand(1400, {{"POS", "'1 1'"}}), ELinkResult::Answered);
  }
  {
    // A later exchange of the same command that writes its files does not hide it.
    ScriptedPeer peer(SOCKET_EDITOR, ScriptedPeer::EMode::Reply, "__END__\n");
    EXPECT_EQ(SendCommand(1500), ELinkResult::Answered);
  }
  std::string file;
  EXPECT_TRUE(LinkNotWritten(&file));
  EXPECT_EQ(file, "tmp/editor/Object.prv");
  EXPECT_EQ(jsonOutput.Serialize(), "{}");  // the dispatcher answers it
}

TEST_F(SocketLinkTest, NoListenerGivesOneStatusPerExchange) {
  SendCommand(1050);
  SendCommand(1010, {{"ProjectPath", "x"}});
  const std::string status = "Error:(SendCommand) Connect not established: editor manager not reached";
  EXPECT_EQ(answer, status);
  EXPECT_EQ(jsonOutput.Serialize(), "{\"Status\":\"" + status + "\",\"Status\":\"" + status + "\"}");
  jsonOutput.Clear();
  EXPECT_EQ(P_SendCommand(10010), ELinkResult::NoConnect);
  EXPECT_EQ(answer, "Error:(SendCommand) Connect not established: printer manager not reached");
  jsonOutput.Clear();
  EXPECT_EQ(SendSocketData(SOCKET_PUI, "MOVE: 1,2\n"), ELinkResult::NoConnect);
  EXPECT_EQ(jsonOutput.Serialize(),
            "{\"Status\":\"Error:(SendCommand) Connect not established: printer screen not reached\"}");
}

// No failure text names a path of the machine; the log (standard error) keeps it.
TEST_F(SocketLinkTest, FailuresNameThePeerNotThePath) {
  const std::string block = "CMD=1\n__END__\n";
  const struct {
    const char* name;
    std::string path;
    std::string message;
    ELinkResult result;
    std::string answer;
  } cases[] = {
      {"no listener", SOCKET_EDITOR, block, ELinkResult::NoConnect,
       "Error:(SendCommand) Connect not established: editor manager not reached"},
      {"no folder", TMP_PATH + "/printer/socket_printer", block, ELinkResult::NoConnect,
       "Error:(SendCommand) Connect not established: printer manager not reached"},
      {"block too long", SOCKET_PUI, std::string(LinkBlockLimit + 1, 'x'), ELinkResult::BadRequest,
       "Error:(SendCommand) Bad request: printer screen"},
      {"another socket", dir_.path() + "/other", block, ELinkResult::NoConnect,
       "Error:(SendCommand) Connect not established: manager not reached"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    EXPECT_EQ(SocketExchange(c.path, c.message, 1000), c.result);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(answer.find(dir_.path()), std::string::npos);
    EXPECT_NE(log.find(c.path), std::string::npos) << log;
  }
}

TEST_F(SocketLinkTest, RefusedBeforeAnythingIsSent) {
  ScriptedPeer peer(SOCKET_EDITOR, ScriptedPeer::EMode::Reply, "__END__\n");
  const QLinkValues refused[] = {
      {{"ProjectPath", "a\nCMD=1050"}}, {{"ProjectPath", "a\rb"}},
      {{"ProjectPath", std::string("a\0b", 3)}}, {{"Key\n", "v"}},
      {{"ProjectPath", std::string(1100, 'p')}},
  };
  for (const QLinkValues& values : refused) {
    jsonOutput.Clear();
    EXPECT_EQ(SendCommand(1010, values), ELinkResult::BadRequest);
    EXPECT_EQ(answer, "Error:(SendCommand) Bad request: editor manager");
    EXPECT_EQ(jsonOutput.Serialize(), "{\"Status\":\"" + answer + "\"}");
  }
  peer.Join();
  EXPECT_FALSE(peer.Connected());
  // The largest block that fits is sent.
  std::string block;
  EXPECT_TRUE(BuildRequestBlock(1, {{"k", std::string(1023 - 17, 'v')}}, block));
  EXPECT_EQ(block.size(), 1023u);
  EXPECT_FALSE(BuildRequestBlock(1, {{"k", std::string(1023 - 16, 'v')}}, block));
}

// The caller's bound ends an exchange with a silent peer before the link's own
// limit: its deadline, or its stop flag (with the interruption a signal handler
// makes), before or while the exchange waits.
TEST_F(SocketLinkTest, TheCallersBoundEndsTheWait) {
  const std::string noAnswer = "Error:(SendCommand) No answer: editor manager";
  volatile std::sig_atomic_t stop = 0;
  const auto now = std::chrono::steady_clock::now;
  const struct {
    const char* name;
    QLinkBound bound;
    bool stopBefore, stopWhileWaiting, connects;
    const char* reason;
  } cases[] = {
      {"deadline passed", {now() - std::chrono::milliseconds(1), nullptr}, false, false, false, "time limit"},
      {"deadline while waiting", {now() + std::chrono::milliseconds(200), nullptr}, false, false, true,
       "time limit"},
      {"stopped before", {std::chrono::steady_clock::time_point::max(), &stop}, true, false, false, "stopped"},
      {"stopped while waiting", {std::chrono::steady_clock::time_point::max(), &stop}, false, true, true,
       "stopped"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stop = c.stopBefore ? 1 : 0;
    ScriptedPeer peer(SOCKET_EDITOR, ScriptedPeer::EMode::Silent);
    std::thread stopper;
    if (c.stopWhileWaiting)
      stopper = std::thread([&] {
        while (peer.Receives() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        stop = 1;
        InterruptLinkWait();
      });
    testing::internal::CaptureStderr();
    EXPECT_EQ(SocketExchange(SOCKET_EDITOR, "CMD=1100\n__END__\n", LinkTimeoutMs, c.bound), ELinkResult::NoAnswer);
    const std::string log = testing::internal::GetCapturedStderr();
    if (stopper.joinable()) stopper.join();
    peer.Join();
    EXPECT_EQ(answer, noAnswer);
    EXPECT_NE(log.find(std::string(": ") + c.reason + "\n"), std::string::npos) << log;
    EXPECT_EQ(peer.Connected(), c.connects);
    // The client closed while the peer still waited on it (not at the link's own limit).
    if (c.connects) {
      EXPECT_TRUE(peer.ClientClosed());
    }
  }
  InterruptLinkWait();  // between exchanges: nothing to shut down
}

// A web command's exchange goes only while the manager has time to answer it
// within the command's deadline; otherwise nothing is sent (the manager would run
// a request whose sender gave up on it) and the command is busy.
TEST_F(SocketLinkTest, TooLittleOfTheDeadlineLeftSendsNothing) {
  using std::chrono::milliseconds;
  const struct {
    const char* name;
    milliseconds left;
    ELinkResult result;
  } cases[] = {
      {"deadline passed", milliseconds(-5), ELinkResult::TooLate},
      {"just short of the reserve", milliseconds(LinkAnswerReserveMs - 50), ELinkResult::TooLate},
      {"room for an answer", milliseconds(LinkAnswerReserveMs + 20000), ELinkResult::Answered},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    jsonOutput.Clear();
    ScriptedPeer peer(SOCKET_EDITOR, ScriptedPeer::EMode::Reply, "__END__\n");
    SetLinkDeadline(std::chrono::steady_clock::now() + c.left);
    testing::internal::CaptureStderr();
    EXPECT_EQ(SendCommand(1400, {{"POS", "'1 1'"}}), c.result);
    testing::internal::GetCapturedStderr();
    SetLinkDeadline(std::chrono::steady_clock::time_point::max());
    peer.Join();
    if (c.result == ELinkResult::TooLate) {
      EXPECT_FALSE(peer.Connected());
      EXPECT_EQ(answer, "Error:ProjectBusy");
      EXPECT_TRUE(AnswerHasError());
      EXPECT_EQ(jsonOutput.Serialize(), "{\"Status\":\"Error:ProjectBusy\"}");
    } else {
      EXPECT_EQ(peer.FirstReceive(), "CMD=1400\nPOS='1 1'\n__END__\n");
      EXPECT_EQ(jsonOutput.Serialize(), "{}");
    }
  }
}

TEST_F(SocketLinkTest, PlannedExchangesAreSentAllOrNone) {
  using Clock = std::chrono::steady_clock;
  using std::chrono::milliseconds;
  const std::string late = "Error:(SendCommand) No answer in time: editor manager; the command may have been carried out";
  testing::internal::CaptureStderr();

  // Too little left for both shares, though enough for one: nothing is sent.
  {
    ScriptedPeer peer(SOCKET_EDITOR, ScriptedPeer::EMode::Reply, "__END__\n");
    SetLinkDeadline(Clock::now() + milliseconds(2 * LinkAnswerReserveMs - 300));
    QLinkPlan plan(2);
    EXPECT_FALSE(plan.Begin());
    EXPECT_EQ(plan.Send(ELinkPeer::Editor, 1900, {{"ObjectID", "3"}}), ELinkResult::TooLate);
    peer.Join();
    EXPECT_FALSE(peer.Connected());
    EXPECT_EQ(jsonOutput.Serialize(), "{\"Status\":\"Error:ProjectBusy\"}");
  }

  // Room for both: the first, unanswered, is given up on when only the second's share
  // is left, and says it may have been carried out; the second is sent all the same,
  // with less left than a single command needs.
  jsonOutput.Clear();
  ClearCommandJournal();
  const Clock::time_point deadline = Clock::now() + milliseconds(2 * LinkAnswerReserveMs + 500);
  SetLinkDeadline(deadline);
  QLinkPlan plan(2);
  ASSERT_TRUE(plan.Begin());
  {
    ScriptedPeer silent(SOCKET_EDITOR, ScriptedPeer::EMode::Silent);
    EXPECT_EQ(plan.Send(ELinkPeer::Editor, 1900, {{"ObjectID", "3"}}, "3"), ELinkResult::Unanswered);
    EXPECT_GE(Clock::now(), deadline - milliseconds(LinkAnswerReserveMs));
    silent.Join();
    EXPECT_EQ(silent.FirstReceive(), "CMD=1900\nObjectID=3\n__END__\n");
    EXPECT_EQ(answer, late);
  }
  ASSERT_LT(deadline - Clock::now(), milliseconds(LinkAnswerReserveMs));
  {
    ScriptedPeer peer(SOCKET_EDITOR, ScriptedPeer::EMode::Reply, "__END__\n");
    EXPECT_EQ(plan.Send(ELinkPeer::Editor, 1900, {{"ObjectID", "2"}}, "2"), ELinkResult::Answered);
    peer.Join();
    EXPECT_EQ(peer.FirstReceive(), "CMD=1900\nObjectID=2\n__END__\n");
  }
  EXPECT_EQ(jsonOutput.Serialize(), "{\"Status\":\"" + late + "\"}");
  // The answer names what may have been done and what was, beside the link's text.
  AnswerWhatWasDone();
  EXPECT_EQ(jsonOutput.Serialize(),
            "{\"Status\":\"" + late + "\",\"Done\":[\"editor 1900 2\"],\"MayBeDone\":[\"editor 1900 3\"]}");
  // Unplanned, a command with that little left is not sent.
  jsonOutput.Clear();
  EXPECT_EQ(SendCommand(1100), ELinkResult::TooLate);
  SetLinkDeadline(Clock::time_point::max());
  ClearCommandJournal();
  testing::internal::GetCapturedStderr();
}

// Before a command reads the work files that it then has the manager load, the
// manager answers a request it does not act on: one still silent within that share
// (busy with an earlier request) leaves the command busy, with nothing sent after it.
TEST_F(SocketLinkTest, ASettledPlanWaitsForTheManagerFirst) {
  using Clock = std::chrono::steady_clock;
  using std::chrono::milliseconds;
  testing::internal::CaptureStderr();
  ClearCommandJournal();
  {
    ScriptedPeer peer(SOCKET_EDITOR, ScriptedPeer::EMode::Reply, "__END__\n");
    SetLinkDeadline(Clock::now() + milliseconds(30000));
    QLinkPlan plan(1);
    EXPECT_TRUE(plan.BeginSettled(ELinkPeer::Editor));
    peer.Join();
    EXPECT_EQ(peer.FirstReceive(), "CMD=" + std::to_string(SettleCommand) + "\n__END__\n");
    EXPECT_EQ(jsonOutput.Serialize(), "{}");
    EXPECT_TRUE(CommandJournal().empty());  // not a step of the command's own
  }
  {
    ScriptedPeer silent(SOCKET_EDITOR, ScriptedPeer::EMode::Silent);
    const Clock::time_point deadline = Clock::now() + milliseconds(2 * LinkAnswerReserveMs + 500);
    SetLinkDeadline(deadline);
    QLinkPlan plan(1);
    EXPECT_FALSE(plan.BeginSettled(ELinkPeer::Editor));
    // Given up on when only the plan's own exchange's share was left.
    EXPECT_GE(Clock::now(), deadline - milliseconds(LinkAnswerReserveMs));
    EXPECT_LT(Clock::now(), deadline);
    EXPECT_EQ(plan.Send(ELinkPeer::Editor, 2000), ELinkResult::TooLate);
    silent.Join();
    EXPECT_EQ(silent.Receives(), 1);
    EXPECT_EQ(jsonOutput.Serialize(), "{\"Status\":\"Error:ProjectBusy\"}");
  }
  SetLinkDeadline(Clock::time_point::max());
  ClearCommandJournal();
  testing::internal::GetCapturedStderr();
}

TEST_F(SocketLinkTest, SocketPathTooLongIsARefusedConnect) {
  const std::string path = "/tmp/" + std::string(103, 's');
  EXPECT_EQ(SocketExchange(path, "CMD=1\n__END__\n", 1000), ELinkResult::NoConnect);
  EXPECT_EQ(answer,
            "Error:(SendCommand) Connect not established: manager not reached (socket path too long for a "
            "Unix-domain socket)");
}

}  // namespace

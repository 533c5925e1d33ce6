// The client side of the manager's command sockets: one connection per exchange,
// the whole request block in one send, the first piece of the reply (at most 100
// bytes) in one receive. The outcome is in `answer`; a failed exchange also
// appends a `Status` member with the same text to jsonOutput. A failure's text
// names the peer ("editor manager", "printer manager", "printer screen"), never
// the socket's path: that goes with the reason to standard error (the web
// server's log).
#pragma once

#include <chrono>
#include <csignal>
#include <string>
#include <utility>
#include <vector>

// The last reply, or the text of the last failed exchange. Cleared by every exchange.
extern std::string answer;

// The values of a command: key and value, sent as "key=value" lines in order.
using QLinkValues = std::vector<std::pair<std::string, std::string>>;

constexpr int LinkTimeoutMs = 30000;   // connect, send and receive together
constexpr size_t LinkReplyLimit = 100;  // bytes of the reply that are looked at
constexpr size_t LinkBlockLimit = 1023; // the manager reads at most this many bytes
// A web command's exchange is sent only while this much of the command's deadline
// is left: a manager that runs a request answers it within that, so a request is
// not sent that its sender would give up on while the manager carries it out.
constexpr int LinkAnswerReserveMs = 3000;

// The answer of a command that had too little of its deadline left to wait for
// the open project (the exchange lock, or an answer of the manager).
constexpr const char* ProjectBusyStatus = "Error:ProjectBusy";

enum class ELinkResult {
  Answered,    // at least one byte of reply in `answer`
  NoSocket,    // "Error:(SendCommand) Socket not created"
  NoConnect,   // "Error:(SendCommand) Connect not established: <peer> not reached"
  NoAnswer,    // "Error:(SendCommand) No answer: <peer>" (empty reply, failed receive, time limit)
  BadRequest,  // "Error:(SendCommand) Bad request: <peer>": a value holding CR, LF or NUL,
               // or a block over LinkBlockLimit; nothing sent
  TooLate,     // ProjectBusyStatus: less than LinkAnswerReserveMs of the command's
               // deadline left; nothing sent
  Unanswered,  // "Error:(SendCommand) No answer in time: <peer>; the command may have been
               // carried out": the request was sent and no answer came within the time
               // (or the peer closed without one). Only the web commands' exchanges
               // (SendSocketData, SendCommand, P_SendCommand, QLinkSteps) tell it from NoAnswer.
};

// A further exchange of a planned command that repeats the kind of the one before
// it (one more deletion) needs this much of the deadline.
constexpr int LinkStepShareMs = 1000;

// The peer behind a socket path, by the socket's file name: "editor manager",
// "printer manager", "printer screen", else "manager".
std::string LinkPeerName(const std::string& socketPath);

// True when the last SocketExchange sent its request.
bool LinkRequestSent();

// A request that was sent and not answered may have been carried out: NoAnswer
// after the send becomes Unanswered, with its text in `answer`. Other results
// are returned as they are.
ELinkResult UnansweredIfSent(ELinkResult result, const std::string& socketPath);

// What else ends an exchange (as NoAnswer): the caller's deadline, when it comes
// before the exchange's own limit, and a flag set by a signal handler. The handler
// calls InterruptLinkWait(), which ends a wait under way at once.
struct QLinkBound {
  std::chrono::steady_clock::time_point Deadline = std::chrono::steady_clock::time_point::max();
  const volatile std::sig_atomic_t* Stop = nullptr;
};

// One exchange within `timeoutMs` and `bound`: `answer` receives the reply or the
// failure's text; nothing is appended to the answer object. A send that fails for
// another reason than the time limit or the stop prints "send: <reason>" to
// standard error and ends the process with 1.
ELinkResult SocketExchange(const std::string& socketPath, const std::string& message,
                           int timeoutMs, const QLinkBound& bound = {});

// Async-signal-safe: shuts down the socket of the exchange under way, if any, so
// that its send or receive returns at once. For the handler that sets the stop flag.
void InterruptLinkWait();

// The deadline of the web command under way: SendSocketData, SendCommand and
// P_SendCommand end every exchange by it (none until it is set).
void SetLinkDeadline(std::chrono::steady_clock::time_point deadline);
std::chrono::steady_clock::time_point LinkDeadline();

// One exchange with the full time limit, within the command's deadline, sent only
// while LinkAnswerReserveMs of that deadline is left; a failure also appends
// `Status` with its text to jsonOutput. Used for raw lines to the printer's screen
// socket.
ELinkResult SendSocketData(const std::string& socketPath, const std::string& message);

// The request block "CMD=<n>\n", the values' lines and "__END__\n"; false (block
// left empty) when a key or value holds CR, LF or NUL or the block is too long.
bool BuildRequestBlock(int command, const QLinkValues& values, std::string& block);

// A framed command to the editor socket / the printer socket.
ELinkResult SendCommand(int command, const QLinkValues& values = {});
ELinkResult P_SendCommand(int command, const QLinkValues& values = {});

// A web command of several exchanges with the editor manager decides before the
// first one that changes anything whether what is left of its deadline holds them
// all, each with its own share; once the first is sent the others are sent too,
// whatever is left: each waits for its answer until the deadline less the shares of
// those after it, so that an answer that comes in its time leaves the next one its
// share.
class QLinkSteps {
public:
  // The shares (ms) of the exchanges, in the order they are sent. False, with
  // `Status` ProjectBusyStatus in the answer and nothing sent, when what is left of
  // the command's deadline is less than their sum.
  bool Plan(std::vector<int> sharesMs);

  // The next exchange of the plan, as SendCommand; a failure appends its `Status`.
  ELinkResult Send(int command, const QLinkValues& values = {});

private:
  std::vector<int> shares_;
  size_t next_ = 0;
};

// The handlers' test: a command failed when its reply (or the link) says "Error".
inline bool AnswerHasError() { return answer.find("Error") != std::string::npos; }

// The editor manager's answer of a command that did its change but could not write
// a file of it (a work file, a preview: a full disk): the reply starts with
// "Status=" and this, then "NotWritten=" and the file relative to the data root.
// AnswerHasError() sees it too.
constexpr const char* NotWrittenStatus = "Error:NotWritten";

// True when the last reply is that answer; `file` (when given) receives the file.
bool AnswerNotWritten(std::string* file = nullptr);

// True when an exchange of the web command under way (SendCommand, QLinkSteps...)
// had that answer; `file` (when given) receives the file the last one named.
bool LinkNotWritten(std::string* file = nullptr);

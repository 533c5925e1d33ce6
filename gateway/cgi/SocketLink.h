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

#include "NotWritten.h"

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

// The end of the link's text for a request sent and not answered in time.
constexpr const char* LateAnswerText = "the command may have been carried out";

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
               // (SendSocketData, SendCommand, P_SendCommand, QLinkPlan) tell it from NoAnswer.
};

// The peer behind a socket path, by the socket's file name: "editor manager",
// "printer manager", "printer screen", else "manager".
std::string LinkPeerName(const std::string& socketPath);
// Its word in a command's journal: "editor", "printer", "screen", else "manager".
std::string LinkPeerWord(const std::string& socketPath);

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
// socket. The web commands' exchanges go into the command's journal (LinkPlan.h).
ELinkResult SendSocketData(const std::string& socketPath, const std::string& message);

// The request block "CMD=<n>\n", the values' lines and "__END__\n"; false (block
// left empty) when a key or value holds CR, LF or NUL or the block is too long.
bool BuildRequestBlock(int command, const QLinkValues& values, std::string& block);

// A framed command to the editor socket / the printer socket.
ELinkResult SendCommand(int command, const QLinkValues& values = {});
ELinkResult P_SendCommand(int command, const QLinkValues& values = {});

// One exchange of a planned command (QLinkPlan, LinkPlan.h), sent whatever is left
// of the deadline, waiting for its answer until `waitEnd`; `label` says in the
// journal what it acts on. As SendCommand otherwise.
ELinkResult SendPlannedCommand(const std::string& socketPath, int command, const QLinkValues& values,
                               std::chrono::steady_clock::time_point waitEnd, const std::string& label);
// The same with a raw line (as SendSocketData).
ELinkResult SendPlannedLine(const std::string& socketPath, const std::string& line,
                            std::chrono::steady_clock::time_point waitEnd);

// The first word of a raw line (up to a blank or ":"), which names it in the journal.
std::string LineWord(const std::string& line);

// The handlers' test: a command failed when its reply (or the link) says "Error".
inline bool AnswerHasError() { return answer.find("Error") != std::string::npos; }

// The editor manager's answer of a command that did its change but could not write
// a file of it (NotWritten.h). AnswerHasError() sees it too.

// True when the last reply is that answer; `file` (when given) receives the file.
bool AnswerNotWritten(std::string* file = nullptr);

// The manager carried the last command out: it answered without an error, or did
// the change and could not write a file of it.
inline bool LinkCarriedOut(ELinkResult result) {
  return result == ELinkResult::Answered && (!AnswerHasError() || AnswerNotWritten());
}

// True when an exchange of the web command under way (SendCommand, QLinkPlan...)
// had that answer; `file` (when given) receives the file the last one named.
bool LinkNotWritten(std::string* file = nullptr);

// Forgets that answer, at the start of a web command.
void ForgetLinkNotWritten();

#include "SocketLink.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "EditorPaths.h"
#include "JsonWriter.h"
#include "LinkPlan.h"

std::string answer;

namespace {

std::chrono::steady_clock::time_point linkDeadline = std::chrono::steady_clock::time_point::max();
bool requestSent = false;  // the last SocketExchange sent its request
// An answer of the web command said a file was not written; the file it named.
bool notWritten = false;
std::string notWrittenFile;

using Clock = std::chrono::steady_clock;

ELinkResult Fail(ELinkResult result, const std::string& text) {
  answer = text;
  return result;
}

// The answer names the peer only; the log line keeps the path and the reason.
ELinkResult FailOn(ELinkResult result, const std::string& socketPath, const char* reason) {
  const std::string peer = LinkPeerName(socketPath);
  const char* what = result == ELinkResult::NoConnect  ? "Connect not established"
                     : result == ELinkResult::NoAnswer ? "No answer"
                                                       : "Bad request";
  std::fprintf(stderr, "%s: %s %s: %s\n", program_invocation_short_name, what, socketPath.c_str(), reason);
  std::fflush(stderr);
  if (result == ELinkResult::NoConnect)
    return Fail(result, "Error:(SendCommand) Connect not established: " + peer + " not reached");
  return Fail(result, std::string("Error:(SendCommand) ") + what + ": " + peer);
}

// The socket's two time limits (SO_SNDTIMEO for connect and send, SO_RCVTIMEO for
// the receive), kept to what is left before the deadline. A limit is set when its
// first step comes and set again only when the time left has moved on by a
// millisecond since: a usual exchange sets each once.
class QTimeLimits {
public:
  QTimeLimits(int fd, Clock::time_point deadline) : fd_(fd), deadline_(deadline) {}

  // Before a step that waits through `option`; false when the time is up or the
  // limit cannot be set.
  bool Before(int option) {
    const Clock::time_point now = Clock::now();
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline_ - now);
    if (left.count() <= 0) return false;
    Clock::time_point& set = option == SO_SNDTIMEO ? sendSet_ : receiveSet_;
    if (set != Clock::time_point() && now - set < std::chrono::milliseconds(1)) return true;
    struct timeval tv;
    tv.tv_sec = static_cast<time_t>(left.count() / 1000000);
    tv.tv_usec = static_cast<suseconds_t>(left.count() % 1000000);
    if (setsockopt(fd_, SOL_SOCKET, option, &tv, sizeof tv) != 0) return false;
    set = now;
    return true;
  }

private:
  int fd_;
  Clock::time_point deadline_;
  Clock::time_point sendSet_, receiveSet_;  // when each limit was set; epoch: not yet
};

bool TimedOut(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINPROGRESS; }

const char* ErrnoText(int error) {
  if (error == 0) return "closed without answering";
  return TimedOut(error) ? "time limit" : std::strerror(error);
}

// The socket of the exchange under way, for InterruptLinkWait; -1 between exchanges.
volatile std::sig_atomic_t waitingFd = -1;

// Names the socket as the one under way for its lifetime; declared after the
// socket, so that it ends before the socket is closed.
class QWaiting {
public:
  explicit QWaiting(int fd) { waitingFd = fd; }
  ~QWaiting() { waitingFd = -1; }
  QWaiting(const QWaiting&) = delete;
  QWaiting& operator=(const QWaiting&) = delete;
};

class QSocket {
public:
  QSocket() : fd_(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  ~QSocket() {
    if (fd_ >= 0) close(fd_);
  }
  QSocket(const QSocket&) = delete;
  QSocket& operator=(const QSocket&) = delete;
  int fd() const { return fd_; }

private:
  int fd_;
};

}  // namespace

namespace {

struct QLinkPeer {
  const char* Socket;  // the socket's file name
  const char* Word;    // in a command's journal
  const char* Name;    // in a failure's text
};

constexpr QLinkPeer LinkPeers[] = {
    {"socket_editor", "editor", "editor manager"},
    {"socket_printer", "printer", "printer manager"},
    {"socket_pui", "screen", "printer screen"},
};

const QLinkPeer* FindLinkPeer(const std::string& socketPath) {
  const size_t slash = socketPath.rfind('/');
  const std::string name = slash == std::string::npos ? socketPath : socketPath.substr(slash + 1);
  for (const QLinkPeer& peer : LinkPeers)
    if (name == peer.Socket) return &peer;
  return nullptr;
}

}  // namespace

std::string LinkPeerName(const std::string& socketPath) {
  const QLinkPeer* peer = FindLinkPeer(socketPath);
  return peer != nullptr ? peer->Name : "manager";
}

std::string LinkPeerWord(const std::string& socketPath) {
  const QLinkPeer* peer = FindLinkPeer(socketPath);
  return peer != nullptr ? peer->Word : "manager";
}

void InterruptLinkWait() {
  const int fd = waitingFd;
  if (fd >= 0) shutdown(fd, SHUT_RDWR);
}

ELinkResult SocketExchange(const std::string& socketPath, const std::string& message,
                           int timeoutMs, const QLinkBound& bound) {
  answer.clear();
  requestSent = false;
  const Clock::time_point deadline = std::min(Clock::now() + std::chrono::milliseconds(timeoutMs), bound.Deadline);
  const auto noAnswer = [&](const char* reason) { return FailOn(ELinkResult::NoAnswer, socketPath, reason); };
  const auto stopped = [&] { return bound.Stop != nullptr && *bound.Stop != 0; };
  if (message.size() > LinkBlockLimit) return FailOn(ELinkResult::BadRequest, socketPath, "request too long");

  QSocket sock;
  if (sock.fd() < 0) return Fail(ELinkResult::NoSocket, "Error:(SendCommand) Socket not created");
  // From here a stop shuts the socket down: a send or receive under way, or the
  // next one, returns at once. (A connect that waits for room in the manager's
  // backlog waits on until its limit.)
  const QWaiting waiting(sock.fd());
  if (stopped()) return noAnswer("stopped");

  struct sockaddr_un addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // A path that does not fit (with its terminating zero) cannot be connected to;
  // the answer says why (a data root too deep), without the path.
  if (socketPath.empty() || socketPath.size() >= sizeof addr.sun_path) {
    FailOn(ELinkResult::NoConnect, socketPath, "path too long for a socket address");
    answer += " (socket path too long for a Unix-domain socket)";
    return ELinkResult::NoConnect;
  }
  std::memcpy(addr.sun_path, socketPath.data(), socketPath.size());
  const socklen_t len = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + socketPath.size());

  QTimeLimits limits(sock.fd(), deadline);
  if (!limits.Before(SO_SNDTIMEO)) return noAnswer("time limit");
  if (connect(sock.fd(), reinterpret_cast<const struct sockaddr*>(&addr), len) != 0) {
    const int error = errno;
    if (stopped()) return noAnswer("stopped");
    return FailOn(TimedOut(error) ? ELinkResult::NoAnswer : ELinkResult::NoConnect, socketPath,
                  std::strerror(error));
  }

  if (stopped()) return noAnswer("stopped");
  if (!limits.Before(SO_SNDTIMEO)) return noAnswer("time limit");
  ssize_t sent;
  do {
    sent = send(sock.fd(), message.data(), message.size(), MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR && !stopped());
  if (sent < 0) {
    if (stopped()) return noAnswer("stopped");
    if (TimedOut(errno)) return noAnswer("time limit");
    std::fflush(stdout);
    std::perror("send");
    std::exit(1);
  }
  requestSent = true;

  char reply[LinkReplyLimit];
  ssize_t got;
  for (;;) {
    if (!limits.Before(SO_RCVTIMEO)) return noAnswer("time limit");
    got = recv(sock.fd(), reply, sizeof reply, 0);
    // The kernel counts the limit in its own ticks and may end it a little before
    // the deadline: the wait goes on for what is left, so that a time limit
    // reported is one that has passed.
    if (got < 0 && (errno == EINTR || TimedOut(errno)) && !stopped()) continue;
    break;
  }
  if (got <= 0 && stopped()) return noAnswer("stopped");
  if (got <= 0) return noAnswer(ErrnoText(got == 0 ? 0 : errno));
  // The reply is a text: a zero byte ends it.
  answer.assign(reply, strnlen(reply, static_cast<size_t>(got)));
  return ELinkResult::Answered;
}

void SetLinkDeadline(std::chrono::steady_clock::time_point deadline) { linkDeadline = deadline; }

std::chrono::steady_clock::time_point LinkDeadline() { return linkDeadline; }

bool LinkRequestSent() { return requestSent; }

ELinkResult UnansweredIfSent(ELinkResult result, const std::string& socketPath) {
  if (result != ELinkResult::NoAnswer || !requestSent) return result;
  return Fail(ELinkResult::Unanswered, "Error:(SendCommand) No answer in time: " + LinkPeerName(socketPath) + "; " +
                                           LateAnswerText);
}

bool AnswerNotWritten(std::string* file) {
  const std::string status = std::string("Status=") + NotWrittenStatus + "\n";
  if (answer.compare(0, status.size(), status) != 0) return false;
  if (file != nullptr) {
    static const std::string key = std::string(NotWrittenKey) + "=";
    file->clear();
    if (answer.compare(status.size(), key.size(), key) == 0) {
      const size_t start = status.size() + key.size();
      const size_t end = answer.find('\n', start);
      // A name cut by the reply's size limit is not given as a name.
      if (end != std::string::npos) *file = answer.substr(start, end - start);
    }
  }
  return true;
}

bool LinkNotWritten(std::string* file) {
  if (notWritten && file != nullptr) *file = notWrittenFile;
  return notWritten;
}

void ForgetLinkNotWritten() {
  notWritten = false;
  notWrittenFile.clear();
}

namespace {

// One exchange of a web command, waiting for its answer until `waitEnd` (and the
// link's own limit). Unless `planned`, it is sent only while LinkAnswerReserveMs of
// the command's deadline is left. A request sent and not answered may have been
// carried out: its text says so. A failure appends `Status` with its text; the
// outcome goes into the command's journal as `what`.
ELinkResult WebExchange(const std::string& socketPath, const std::string& message, Clock::time_point waitEnd,
                        bool planned, const std::string& what) {
  ELinkResult result;
  if (!planned && linkDeadline - Clock::now() < std::chrono::milliseconds(LinkAnswerReserveMs)) {
    std::fprintf(stderr, "%s: not sent to %s: too little of the command's time left for an answer\n",
                 program_invocation_short_name, socketPath.c_str());
    std::fflush(stderr);
    result = Fail(ELinkResult::TooLate, ProjectBusyStatus);
  } else {
    result = SocketExchange(socketPath, message, LinkTimeoutMs, {waitEnd});
    if (result == ELinkResult::Answered && AnswerNotWritten(&notWrittenFile)) notWritten = true;
    result = UnansweredIfSent(result, socketPath);
  }
  if (result != ELinkResult::Answered) jsonOutput.Add("Status", answer);
  NoteExchange(socketPath, what, result, planned);
  return result;
}

}  // namespace

std::string LineWord(const std::string& line) { return line.substr(0, line.find_first_of(" :\n")); }

ELinkResult SendSocketData(const std::string& socketPath, const std::string& message) {
  return WebExchange(socketPath, message, linkDeadline, false, LineWord(message));
}

ELinkResult SendPlannedLine(const std::string& socketPath, const std::string& line, Clock::time_point waitEnd) {
  return WebExchange(socketPath, line, waitEnd, true, LineWord(line));
}

bool BuildRequestBlock(int command, const QLinkValues& values, std::string& block) {
  block = "CMD=" + std::to_string(command) + "\n";
  for (const auto& [key, value] : values) {
    for (const std::string* text : {&key, &value}) {
      if (text->find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
        block.clear();
        return false;
      }
    }
    block += key;
    block += '=';
    block += value;
    block += '\n';
  }
  block += "__END__\n";
  if (block.size() > LinkBlockLimit) {
    block.clear();
    return false;
  }
  return true;
}

namespace {

ELinkResult SendFramed(const std::string& socketPath, int command, const QLinkValues& values,
                       Clock::time_point waitEnd = linkDeadline, bool planned = false, const std::string& label = "") {
  const std::string what = std::to_string(command) + (label.empty() ? "" : " " + label);
  std::string block;
  if (!BuildRequestBlock(command, values, block)) {
    FailOn(ELinkResult::BadRequest, socketPath, "a value holds CR, LF or NUL, or the request is too long");
    jsonOutput.Add("Status", answer);
    NoteExchange(socketPath, what, ELinkResult::BadRequest, planned);
    return ELinkResult::BadRequest;
  }
  return WebExchange(socketPath, block, waitEnd, planned, what);
}

}  // namespace

ELinkResult SendCommand(int command, const QLinkValues& values) {
  return SendFramed(SOCKET_EDITOR, command, values);
}

ELinkResult P_SendCommand(int command, const QLinkValues& values) {
  return SendFramed(SOCKET_PRINTER, command, values);
}

ELinkResult SendPlannedCommand(const std::string& socketPath, int command, const QLinkValues& values,
                               Clock::time_point waitEnd, const std::string& label) {
  return SendFramed(socketPath, command, values, waitEnd, true, label);
}

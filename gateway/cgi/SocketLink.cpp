#include "SocketLink.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "EditorPaths.h"
#include "JsonWriter.h"

std::string answer;

namespace {

using Clock = std::chrono::steady_clock;

ELinkResult Fail(ELinkResult result, const std::string& text) {
  answer = text;
  return result;
}

// Sets both socket time limits to what is left before `deadline`; false when
// nothing is left.
bool ArmTimeouts(int fd, Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
  if (left.count() <= 0) return false;
  struct timeval tv;
  tv.tv_sec = static_cast<time_t>(left.count() / 1000000);
  tv.tv_usec = static_cast<suseconds_t>(left.count() % 1000000);
  return setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0 &&
         setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

bool TimedOut(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINPROGRESS; }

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

ELinkResult SocketExchange(const std::string& socketPath, const std::string& message,
                           int timeoutMs) {
  answer.clear();
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  const std::string noConnect = "Error:(SendCommand) Connect not established " + socketPath;
  const std::string noAnswer = "Error:(SendCommand) No answer " + socketPath;
  if (message.size() > LinkBlockLimit)
    return Fail(ELinkResult::BadRequest, "Error:(SendCommand) Bad request " + socketPath);

  QSocket sock;
  if (sock.fd() < 0) return Fail(ELinkResult::NoSocket, "Error:(SendCommand) Socket not created");

  struct sockaddr_un addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // A path that does not fit (with its terminating zero) cannot be connected to.
  if (socketPath.empty() || socketPath.size() >= sizeof addr.sun_path)
    return Fail(ELinkResult::NoConnect, noConnect);
  std::memcpy(addr.sun_path, socketPath.data(), socketPath.size());
  const socklen_t len = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + socketPath.size());

  if (!ArmTimeouts(sock.fd(), deadline)) return Fail(ELinkResult::NoAnswer, noAnswer);
  if (connect(sock.fd(), reinterpret_cast<const struct sockaddr*>(&addr), len) != 0)
    return Fail(TimedOut(errno) ? ELinkResult::NoAnswer : ELinkResult::NoConnect,
                TimedOut(errno) ? noAnswer : noConnect);

  if (!ArmTimeouts(sock.fd(), deadline)) return Fail(ELinkResult::NoAnswer, noAnswer);
  ssize_t sent;
  do {
    sent = send(sock.fd(), message.data(), message.size(), MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) {
    if (TimedOut(errno)) return Fail(ELinkResult::NoAnswer, noAnswer);
    std::fflush(stdout);
    std::perror("send");
    std::exit(1);
  }

  if (!ArmTimeouts(sock.fd(), deadline)) return Fail(ELinkResult::NoAnswer, noAnswer);
  char reply[LinkReplyLimit];
  ssize_t got;
  do {
    got = recv(sock.fd(), reply, sizeof reply, 0);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return Fail(ELinkResult::NoAnswer, noAnswer);
  // The reply is a text: a zero byte ends it.
  answer.assign(reply, strnlen(reply, static_cast<size_t>(got)));
  return ELinkResult::Answered;
}

ELinkResult SendSocketData(const std::string& socketPath, const std::string& message) {
  const ELinkResult result = SocketExchange(socketPath, message, LinkTimeoutMs);
  if (result != ELinkResult::Answered) jsonOutput.Add("Status", answer);
  return result;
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

ELinkResult SendFramed(const std::string& socketPath, int command, const QLinkValues& values) {
  std::string block;
  if (!BuildRequestBlock(command, values, block)) {
    Fail(ELinkResult::BadRequest, "Error:(SendCommand) Bad request " + socketPath);
    jsonOutput.Add("Status", answer);
    return ELinkResult::BadRequest;
  }
  return SendSocketData(socketPath, block);
}

}  // namespace

ELinkResult SendCommand(int command, const QLinkValues& values) {
  return SendFramed(SOCKET_EDITOR, command, values);
}

ELinkResult P_SendCommand(int command, const QLinkValues& values) {
  return SendFramed(SOCKET_PRINTER, command, values);
}

// One request of the bench clients over the manager's editor socket: a connection
// of its own, the frame sent whole, the answer read to its closing "__END__".
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace benchclient {

// The whole answer in `answer`; false with the reason in `error` when the socket
// cannot be reached or the answer is cut short.
inline bool Exchange(const std::string& socketPath, const std::string& frame, std::string& answer,
                     std::string& error) {
  answer.clear();
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (fd < 0 || socketPath.size() >= sizeof addr.sun_path) {
    if (fd >= 0) close(fd);
    error = "no socket";
    return false;
  }
  std::memcpy(addr.sun_path, socketPath.data(), socketPath.size());
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    error = "cannot connect";
    return false;
  }
  for (size_t sent = 0; sent < frame.size();) {
    const ssize_t k = send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (k <= 0) {
      close(fd);
      error = "send failed";
      return false;
    }
    sent += static_cast<size_t>(k);
  }
  static const std::string end = "__END__\n";
  auto whole = [&] {
    return answer.size() >= end.size() && answer.compare(answer.size() - end.size(), end.size(), end) == 0;
  };
  char buf[4096];
  while (!whole()) {
    const ssize_t k = recv(fd, buf, sizeof buf, 0);
    if (k <= 0) break;
    answer.append(buf, static_cast<size_t>(k));
  }
  close(fd);
  if (!whole()) {
    error = "answer cut short: " + answer;
    return false;
  }
  return true;
}

}  // namespace benchclient

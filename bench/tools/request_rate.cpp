// request_rate: one client of bench/work_files.sh. Sends COUNT requests to the
// editor socket, one connection each, in turn taking the frames given (each frame
// is its lines, separated by "|", without the closing "__END__"), reads every
// answer to its end and prints the seconds the whole run took. Any answer that
// is not whole or names an error ends the run with status 1.
// Usage: request_rate SOCKET COUNT FRAME [FRAME...]
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Die(const std::string& message) {
  std::fprintf(stderr, "request_rate: %s\n", message.c_str());
  std::exit(1);
}

std::string Frame(const char* spec) {
  std::string frame;
  for (const char* p = spec;; ++p) {
    if (*p == '|' || *p == '\0') {
      frame += '\n';
      if (*p == '\0') break;
    } else {
      frame += *p;
    }
  }
  return frame + "__END__\n";
}

void Exchange(const std::string& socketPath, const std::string& frame) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (fd < 0 || socketPath.size() >= sizeof addr.sun_path) Die("no socket");
  std::memcpy(addr.sun_path, socketPath.data(), socketPath.size());
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) Die("cannot connect");
  for (size_t sent = 0; sent < frame.size();) {
    const ssize_t k = send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (k <= 0) Die("send failed");
    sent += static_cast<size_t>(k);
  }
  static const std::string end = "__END__\n";
  std::string answer;
  char buf[4096];
  while (answer.size() < end.size() || answer.compare(answer.size() - end.size(), end.size(), end) != 0) {
    const ssize_t k = recv(fd, buf, sizeof buf, 0);
    if (k <= 0) break;
    answer.append(buf, static_cast<size_t>(k));
  }
  close(fd);
  if (answer.size() < end.size() || answer.compare(answer.size() - end.size(), end.size(), end) != 0)
    Die("answer cut short: " + answer);
  if (answer.find("Error") != std::string::npos) Die("refused: " + answer);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) Die("usage: request_rate SOCKET COUNT FRAME [FRAME...]");
  const std::string socketPath = argv[1];
  const long count = std::strtol(argv[2], nullptr, 10);
  if (count <= 0) Die("COUNT must be positive");
  std::vector<std::string> frames;
  for (int i = 3; i < argc; ++i) frames.push_back(Frame(argv[i]));
  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < count; ++i) Exchange(socketPath, frames[static_cast<size_t>(i) % frames.size()]);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("%.6f\n", took.count());
  return 0;
}

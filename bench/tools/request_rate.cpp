// request_rate: one client of bench/work_files.sh. Sends COUNT requests to the
// editor socket, one connection each, in turn taking the frames given (each frame
// is its lines, separated by "|", without the closing "__END__"), reads every
// answer to its end and prints the seconds the whole run took. Any answer that
// is not whole or names an error ends the run with status 1.
// Usage: request_rate SOCKET COUNT FRAME [FRAME...]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "socket_exchange.h"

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
  std::string answer, error;
  if (!benchclient::Exchange(socketPath, frame, answer, error)) Die(error);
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

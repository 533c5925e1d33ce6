// Test tool: runs the gateway's library pieces on their own, as the CGI program
// does, so that end-to-end tests can drive them with a real environment, body and
// socket peer.
//   gateway_probe read <kinds>        reads the body (CONTENT_LENGTH, stdin), the command
//                                     number, then one value per kind: s text, i integer;
//                                     prints them as a JSON array
//   gateway_probe explode <sep> <text>  prints the pieces as a JSON array
//   gateway_probe send <n> <count> [key=value ...]
//                                     sends the command <count> times to the editor socket;
//                                     prints the answer object and then `answer`
//   gateway_probe hold <file> ...     takes the locks of the files as the gateway does (a
//                                     file ending in ".msg" as a message file), prints
//                                     "held" and keeps them until its input ends
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CgiReaders.h"
#include "EditorPaths.h"
#include "Files.h"
#include "JsonWriter.h"
#include "SharedFiles.h"
#include "SocketLink.h"

namespace {

int Usage() {
  std::fputs("usage: gateway_probe read <kinds> | explode <sep> <text> | send <n> <count> [k=v ...] | "
             "hold <file> ...\n",
             stderr);
  return 2;
}

void Print(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// Holds the locks of the files until standard input ends; 1 when one was not had.
int Hold(int count, char** files) {
  umask(SharedUmask);  // lock files the gateway's user may open, as the gateway makes them
  SetEditorPaths();
  std::vector<std::unique_ptr<QMessageFileLock>> messages;
  std::vector<std::unique_ptr<QSharedFileLock>> shared;
  for (int i = 0; i < count; ++i) {
    const std::string file = files[i];
    const bool message = file.size() > 4 && file.compare(file.size() - 4, 4, ".msg") == 0;
    const bool held = message ? messages.emplace_back(std::make_unique<QMessageFileLock>(file))->Held()
                              : shared.emplace_back(std::make_unique<QSharedFileLock>(file))->Held();
    if (!held) {
      std::fprintf(stderr, "not held: %s\n", file.c_str());
      return 1;
    }
  }
  std::puts("held");
  std::fflush(stdout);
  char buffer[64];
  while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string mode = argv[1];
  if (mode == "hold") return Hold(argc - 2, argv + 2);
  Print("Content-type: application/json\n\n");
  if (mode == "read") {
    if (ReadCGIPostData() != 1) return 0;
    QJsonNode& values = jsonOutput.AddArray("values");
    values.Push(instream.ReadCommandNumber());
    values.Push(ReadCGIIntValue());
    for (const char* k = argv[2]; *k; ++k) {
      if (*k == 's')
        values.Push(ReadCGIStringValue());
      else
        values.Push(ReadCGIIntValue());
    }
  } else if (mode == "explode" && argc == 4) {
    QJsonNode& pieces = jsonOutput.AddArray("pieces");
    for (const std::string& p : explode(argv[3], argv[2][0])) pieces.Push(p);
  } else if (mode == "send" && argc >= 4) {
    SetEditorPaths();
    QLinkValues values;
    for (int i = 4; i < argc; ++i) {
      const char* eq = std::strchr(argv[i], '=');
      if (eq == nullptr) return Usage();
      values.emplace_back(std::string(argv[i], static_cast<size_t>(eq - argv[i])), std::string(eq + 1));
    }
    for (int n = std::atoi(argv[3]); n > 0; --n) SendCommand(std::atoi(argv[2]), values);
    Print(jsonOutput.Serialize() + "\n" + answer);
    return 0;
  } else {
    return Usage();
  }
  Print(jsonOutput.Serialize() + "\n");
  return 0;
}

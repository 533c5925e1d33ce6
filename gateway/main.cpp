// tvq-www-manager: the CGI program that the web server starts for each web
// command. It reads the command from the POST body, runs its handler and prints
// one JSON object.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "CgiReaders.h"
#include "CommandTable.h"
#include "EditorPaths.h"
#include "Files.h"
#include "GatewayRoutines.h"
#include "JsonWriter.h"
#include "LogFiles.h"

namespace {

constexpr const char* ManagerVersion = "1.7.1";
constexpr size_t VersionWordLimit = 255;

void Print(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// The first white-space-delimited word of the web UI's version file ("" when missing).
std::string WebVersion() {
  std::ifstream in(WebVersionFile());
  std::string word;
  in >> word;
  if (word.size() > VersionWordLimit) word.resize(VersionWordLimit);
  return word;
}

// What the file writes tell (a temporary name in the way) goes to the editor's log.
void NoteInLog(const std::string& line) { AppendToLog(EDITOR_LOG_FILE, "(WWW Manager) " + line + "\n"); }

int PrintAnswer() {
  Print(jsonOutput.Serialize() + "\n");
  SetDoc(nullptr);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const auto start = std::chrono::steady_clock::now();
  umask(SharedUmask);
  Print("Content-type: application/json\n\n");
  // Apache hands a query string without "=" over as arguments: under the web
  // server the command-line options are never looked at.
  if (!UnderWebServer() && argc > 1 && std::strcmp(argv[1], "-v") == 0) {
    Print(std::string("TVQ WWW Manager Version: ") + ManagerVersion + "\n");
    // The web UI's version file; without one (no web UI installed) the line says so.
    const std::string web = WebVersion();
    Print("TVQ WWW Editor Version: " + (web.empty() ? "none (no version in " + WebVersionFile() + ")" : web) +
          "\n");
    return 1;
  }
  const bool haveDataRoot = SetEditorPaths();
  if (haveDataRoot) SetWriteNoteSink(NoteInLog);
  switch (ReadCGIPostData()) {
    case -1:
      return 0;  // no CONTENT_LENGTH: the header alone
    case -2:  // body over the limit
    case -3:  // body shorter than announced, or too slow
      jsonOutput.Add("Status", "Error");  // nothing dispatched
      return PrintAnswer();
    default:
      break;
  }
  if (!haveDataRoot) {
    jsonOutput.Add("Status", "Error");
    return PrintAnswer();
  }
  CMD = instream.ReadCommandNumber();
  ProcessCommand(CMD, start + WebCommandLimit);
  return PrintAnswer();
}

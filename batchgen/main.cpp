// batchgen: makes a batch of projects from a CSV file through the manager. A CGI
// program of the batch page (values in the POST body), or run locally with "-d".
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Batch.h"
#include "BatchRecord.h"
#include "CgiReaders.h"
#include "EditorPaths.h"
#include "Files.h"
#include "LogFiles.h"
#include "LoginLock.h"
#include "SharedFiles.h"
#include "SocketLink.h"

namespace {

// Set by SIGTERM (the web server's end of a script that ran too long); the run
// looks at it between rows, and an exchange with the manager that waits ends at once.
volatile std::sig_atomic_t terminated = 0;

extern "C" void OnTerminate(int) {
  terminated = 1;
  InterruptLinkWait();
}

void CatchTerminate() {
  struct sigaction action {};
  action.sa_handler = OnTerminate;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  // An answer the server no longer reads (its script limit passed) fails its
  // write; the run still ends with its results file.
  std::signal(SIGPIPE, SIG_IGN);
}

constexpr const char* CsvUploadPrefix = "/editor/tmp/";

// The CSV path of a web request stays in the upload folder, without a link out.
bool CsvPathAllowed(const std::string& value) {
  const std::string prefix = CsvUploadPrefix;
  return value.find('\0') == std::string::npos && value.compare(0, prefix.size(), prefix) == 0 &&
         PathIsConfined(CsvUploadFolder(), value.substr(prefix.size()));
}

// Opens the results file for writing, emptied, never through a planted link.
std::FILE* OpenResults() {
  const int fd = open(OutputLogPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0660);
  if (fd < 0) return nullptr;
  std::FILE* f = fdopen(fd, "w");
  if (f == nullptr) close(fd);
  return f;
}

// A refusal before the run: the message is the answer, no file is touched.
int Refuse(const std::string& message, int status) {
  std::printf("%s\n", message.c_str());
  return status;
}

// The results file of the run that `runLock` lets in; null, with the refusal
// answered and its status in `status`, when another run holds the generator or
// the file cannot be opened.
std::FILE* StartRun(const QSharedFileLock& runLock, int& status) {
  // A run that goes on after its lock folder was removed holds its record still.
  if (runLock.Busy() || BatchRecordOfLiveRun()) {
    status = Refuse("Generator busy", BatchBusy);
    return nullptr;
  }
  std::FILE* results = runLock.Held() ? OpenResults() : nullptr;
  if (results == nullptr) status = Refuse("Can't open output file", BatchNoOutput);
  return results;
}

// What the file writes tell (a temporary name in the way) goes to the editor's log.
void NoteInLog(const std::string& line) { AppendToLog(EDITOR_LOG_FILE, "(batchgen) " + line + "\n"); }

}  // namespace

int main(int argc, char** argv) {
  const auto start = std::chrono::steady_clock::now();
  CatchTerminate();
  umask(SharedUmask);
  std::fputs("Content-type: text/html\n\n", stdout);
  // Apache hands a query string without "=" over as arguments: under the web
  // server the command-line options are never looked at.
  const bool underServer = UnderWebServer();
  const std::string option = !underServer && argc > 1 ? argv[1] : "";
  if (option == "-v") {
    std::fputs("batchgen version: 1.0\n", stdout);
    return BatchVersion;
  }
  if (SetEditorPaths()) SetWriteNoteSink(NoteInLog);

  if (option == "-d") {
    QSharedFileLock runLock(OutputLogPath(), false);
    int status = BatchDone;
    std::FILE* results = StartRun(runLock, status);
    if (results == nullptr) return status;
    if (argc < 5) {
      std::printf("Usage: %s %s CSVFile Directory AlignToBottom\n", argv[0], argv[1]);
      return BatchUsage;
    }
    const QBatchValues values = {argv[2], argv[3], argv[4]};
    std::printf("CSV File:%s\nDirectory:%s\nAlignToBottom:%s\n", values.CsvPath.c_str(),
                values.Directory.c_str(), values.AlignToBottom.c_str());
    std::string csvText, message;
    const int prepared = PrepareBatch(values, csvText, message);
    if (prepared != BatchDone) return StopRun(message, prepared, results, stdout);
    return RunBatch(values, csvText, results, stdout, {.Stop = &terminated});
  }

  // A web request: every check comes before the run lock and the results file, so
  // a refusal, or a run already going on, answers at once and changes nothing.
  switch (ReadCGIBody(STDIN_FILENO)) {
    case ECgiBody::NoLength:
      return BatchDone;
    case ECgiBody::TooLong:
      return Refuse("Request too long", BatchBadRequest);
    case ECgiBody::Short:
      return Refuse("Request incomplete", BatchBadRequest);
    case ECgiBody::Read:
      break;
  }
  if (instream.Text().size() > BatchRequestLimit) return Refuse("Request too long", BatchBadRequest);
  const std::string csv = ReadCGIStringValue();
  QBatchValues values;
  values.Directory = ReadCGIStringValue();
  values.AlignToBottom = ReadCGIStringValue();
  // A batch changes projects: only the holder of the login lock may run one.
  if (!IdentifyCaller().HoldsLock) return Refuse("Error:NotLoggedIn", BatchNotLoggedIn);
  if (!CsvPathAllowed(csv)) return Refuse("CSV File not exists", BatchCsvMissing);
  values.CsvPath = TMP_PATH + csv;
  std::string csvText, message;
  const int prepared = PrepareBatch(values, csvText, message);
  if (prepared != BatchDone) return Refuse(message, prepared);

  QSharedFileLock runLock(OutputLogPath(), false);
  int status = BatchDone;
  std::FILE* results = StartRun(runLock, status);
  if (results == nullptr) return status;
  return RunBatch(values, csvText, results, stdout, {BatchDeadline(start), &terminated});
}

// batchgen: makes a batch of projects from a CSV file through the manager. A CGI
// program of the batch page (values in the POST body), or run locally with "-d".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Batch.h"
#include "CgiReaders.h"
#include "EditorPaths.h"
#include "Files.h"
#include "LoginLock.h"
#include "SharedFiles.h"

namespace {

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

}  // namespace

int main(int argc, char** argv) {
  umask(SharedUmask);
  std::fputs("Content-type: text/html\n\n", stdout);
  // Apache hands a query string without "=" over as arguments: under the web
  // server the command-line options are never looked at.
  const bool underServer = std::getenv("GATEWAY_INTERFACE") != nullptr;
  const std::string option = !underServer && argc > 1 ? argv[1] : "";
  if (option == "-v") {
    std::fputs("batchgen version: 1.0\n", stdout);
    return BatchVersion;
  }
  SetEditorPaths();

  // One run at a time: a second one waits here until the first has ended.
  QSharedFileLock runLock(OutputLogPath());
  std::FILE* results = runLock.Held() ? OpenResults() : nullptr;
  if (results == nullptr) {
    std::fputs("Can't open output file\n", stdout);
    return BatchNoOutput;
  }

  QBatchValues values;
  if (option == "-d") {
    if (argc < 5) {
      std::printf("Usage: %s %s CSVFile Directory AlignToBottom\n", argv[0], argv[1]);
      return BatchUsage;
    }
    values = {argv[2], argv[3], argv[4]};
    std::printf("CSV File:%s\nDirectory:%s\nAlignToBottom:%s\n", values.CsvPath.c_str(),
                values.Directory.c_str(), values.AlignToBottom.c_str());
    return RunBatch(values, results, stdout);
  }

  switch (ReadCGIBody(STDIN_FILENO)) {
    case ECgiBody::NoLength:
      return BatchDone;
    case ECgiBody::TooLong:
      return StopRun("Request too long", BatchBadRequest, results, stdout);
    case ECgiBody::Short:
      return StopRun("Request incomplete", BatchBadRequest, results, stdout);
    case ECgiBody::Read:
      break;
  }
  if (instream.Text().size() > BatchRequestLimit)
    return StopRun("Request too long", BatchBadRequest, results, stdout);
  const std::string csv = ReadCGIStringValue();
  values.Directory = ReadCGIStringValue();
  values.AlignToBottom = ReadCGIStringValue();
  // A batch changes projects: only the holder of the login lock may run one.
  if (!IdentifyCaller().HoldsLock) return StopRun("Error:NotLoggedIn", BatchNotLoggedIn, results, stdout);
  if (!CsvPathAllowed(csv)) return StopRun("CSV File not exists", BatchCsvMissing, results, stdout);
  values.CsvPath = TMP_PATH + csv;
  return RunBatch(values, results, stdout);
}

// The batch project generator: one run turns a semicolon-separated CSV file into a
// folder of projects through the manager's editor commands and the two exchange
// files, reporting progress in the results file that the batch page polls.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "SocketLink.h"

// Exit statuses of a run.
enum EBatchStatus {
  BatchDone = 0,
  BatchVersion = 1,          // "-v"
  BatchStopped = 1,          // a failed exchange after the first project was made
  BatchCsvMissing = -1,
  BatchCsvUnreadable = -2,
  BatchProjectNotCreated = -3,
  BatchObjectNotCreated = -4,
  BatchUsage = -5,
  BatchNoOutput = -6,         // the results file cannot be opened or written
  BatchBadRequest = -7,      // request over 1023 bytes or incomplete, or a bad Directory
  BatchNotLoggedIn = -8,
  BatchBusy = -9,            // another run holds the generator
  BatchCut = -10,            // ended at its time limit or on SIGTERM, before the server cuts it
  BatchNoLock = -11,         // the open project's exchange lock (or the run's mark) cannot be taken
};

// The web server's script limit is 600 s (CGIDScriptTimeout), and it ends the
// program with SIGTERM and then SIGKILL: a run under the server ends itself before.
constexpr int BatchServerSeconds = 570;
// A lower bound, in whole seconds, for tests: the environment variable (1 to
// BatchServerSeconds; anything else keeps the default).
constexpr const char* BatchSecondsVariable = "TVQ_BATCH_SECONDS";

// The bound of a run under the web server, counted from `start`.
std::chrono::steady_clock::time_point BatchDeadline(std::chrono::steady_clock::time_point start);

// What ends a run early, looked at before each row and bounding each exchange
// with the manager: a deadline and a stop flag (set by the SIGTERM handler).
struct QRunBound {
  std::chrono::steady_clock::time_point Deadline = std::chrono::steady_clock::time_point::max();
  const volatile std::sig_atomic_t* Stop = nullptr;

  // The reason to end now, or null.
  const char* Reason() const;
};

// The results file beside the batch page's upload, below TMP_PATH.
std::string OutputLogPath();  // TMP_PATH + "/editor/tmp/project_generator_results"
// The folder that CSV paths of a web request must stay in.
std::string CsvUploadFolder();  // TMP_PATH + "/editor/tmp"

constexpr const char* BatchTemplatePath = "ProjectTemplates/TVQ-Electromagnetic-32 nozzles.prj";
constexpr int BatchLabelHeight = 32;  // the template's height, for bottom alignment
constexpr size_t BatchRequestLimit = 1023;

// The bitmap font of a font height (relative to the data root).
std::string GetFontName(int height);

// Inserts copies of `c` in front of `s` until it is `n` long; a longer `s` stays.
void str_pad(std::string& s, unsigned n, char c);

// `s` with every occurrence of `search` replaced, the search going on behind each
// inserted text (an empty search text replaces nothing).
std::string ReplaceAll(std::string s, const std::string& search, const std::string& replacement);

// The leading decimal number after optional blanks and a sign; 0 when none.
int LeadingInt(const std::string& text);

// Fields of a row: cut at every ";", empty fields kept.
std::vector<std::string> SplitRow(const std::string& row);

// The rows of a CSV text: lines ended by a line feed (the last may lack it), a
// UTF-8 byte-order mark at the start dropped; a carriage return stays in its row.
std::vector<std::string> CsvRows(std::string text);

// One plain name of a file or folder: valid UTF-8, no "/", "\" or control
// character, not "." or "..". `allowEmpty` admits "".
bool IsPlainName(const std::string& name, bool allowEmpty);

// A text for the object: valid UTF-8 without control characters other than tab.
bool IsObjectText(const std::string& text);

// The folder of a run below "projects": a plain name (IsPlainName, empty allowed)
// that the manager takes in a project path, naming a folder or nothing yet.
bool BatchFolderAllowed(const std::string& directory);

struct QBatchValues {
  std::string CsvPath;
  std::string Directory;
  std::string AlignToBottom;
};

// Writes a line and its line feed to the results file and flushes it: the page
// reads it at once. False when any of it was not written.
bool WriteResultLine(const std::string& line, std::FILE* results);

// Ends a run after its values are taken: the message and "Completed!" (the page's
// end marker) to the results file, then the message to `out`. Returns `status`.
int StopRun(const std::string& message, int status, std::FILE* results, std::FILE* out);

// The checks of a run that come before anything is written: the folder (BatchFolderAllowed), and
// the CSV file, which must be a regular file (opened without blocking, so a FIFO
// or a device never holds the run). BatchDone with `csvText` read, or the exit
// status of the refusal with its message.
int PrepareBatch(const QBatchValues& values, std::string& csvText, std::string& message);

// One run on the prepared values: progress lines go to `results` (flushed line by
// line), messages to `out`. Returns the exit status; every stop writes its message
// and then "Completed!" to the results file. A run that `bound` ends stops between
// rows, or in a row when it ends an exchange, its message telling how many rows
// were made (BatchCut): a row whose save it left with the manager counts when its
// project is there with the row, and otherwise is taken back if it comes late
// (BatchRecord.h). A run whose mark was removed stops at its next row (BatchNoLock).
int RunBatch(const QBatchValues& values, const std::string& csvText, std::FILE* results, std::FILE* out,
             const QRunBound& bound = {});

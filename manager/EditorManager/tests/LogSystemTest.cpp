/*
 * Tests QLogSystem, a logger fed through operator<<: an entry is ended by std::endl, std::flush or
 * a null manipulator and is then written to standard output, or to the file attached by LogToFile,
 * with an optional date and time prefix. Parameter tables cover the prefix forms, rotation to a
 * ".01" backup once the file passes 200000 bytes, and links planted at the log or backup name.
 * Single tests cover stream formatting state, value types, an unopenable file, a failed rename, a
 * FIFO and the descriptor's flags. Each test works in a fresh temporary folder owned by the
 * fixture.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <iomanip>
#include <regex>
#include <string>

#include "TempDir.h"
#include "LogSystem.h"

using tvqtest::ReadFile;
using tvqtest::TempDir;
using tvqtest::WriteFile;

namespace {

namespace fs = std::filesystem;

// Every test gets its own TempDir, so log files and backups never leak between tests; File() reads
// the whole log back as one string.
class LogSystemTest : public testing::Test {
protected:
  TempDir dir;
  std::string path = dir / "test.log";

  std::string File() const { return ReadFile(path); }
};

struct PrefixCase {
  bool date, time;
  const char* pattern;
};

// Each row gives the Date and Time flags and a regex that the whole file must match; with both
// set, the date and the time are joined by a comma and the prefix ends in ": ".
const PrefixCase PrefixCases[] = {
    {true, true, R"(\d{4}-\d{2}-\d{2},\d{2}:\d{2}:\d{2}: hello\n)"},
    {true, false, R"(\d{4}-\d{2}-\d{2}: hello\n)"},
    {false, true, R"(\d{2}:\d{2}:\d{2}: hello\n)"},
    {false, false, R"(hello\n)"},
};

class LogPrefix : public LogSystemTest, public testing::WithParamInterface<PrefixCase> {};

TEST_P(LogPrefix, FileEntryHasPrefix) {
  const PrefixCase& c = GetParam();
  QLogSystem log;
  log.Date = c.date;
  log.Time = c.time;
  log.LogToFile(path);
  log << "hello" << std::endl;
  const std::string text = File();
  EXPECT_TRUE(std::regex_match(text, std::regex(c.pattern))) << text;
}

// Rows carry no identifier-safe name, so the generated test names are "case0" to "case3", taken
// from the row index.
INSTANTIATE_TEST_SUITE_P(Table, LogPrefix, testing::ValuesIn(PrefixCases),
                         [](const testing::TestParamInfo<PrefixCase>& i) { return "case" + std::to_string(i.index); });

// With no file attached, Date and Time are ignored and nothing is prefixed; ContentTmp keeps the
// last ended entry ("b") after it has been written.
TEST_F(LogSystemTest, WithoutFileEntriesGoToStdoutUnprefixed) {
  QLogSystem log;
  log.Date = log.Time = log.ScreenOutput = true;
  testing::internal::CaptureStdout();
  log << "a=" << 5 << std::endl;
  log << "b" << std::flush;
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "a=5\nb");
  EXPECT_EQ(log.ContentTmp, "b");
}

// The console echo stays unprefixed while the file copy of the same entry gets the time prefix.
TEST_F(LogSystemTest, ScreenOutputEchoesWithoutPrefix) {
  QLogSystem log;
  log.Time = true;
  log.ScreenOutput = true;
  log.LogToFile(path);
  testing::internal::CaptureStdout();
  log << "echo" << std::endl;
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "echo\n");
  EXPECT_TRUE(std::regex_match(File(), std::regex(R"(\d{2}:\d{2}:\d{2}: echo\n)")));
}

TEST_F(LogSystemTest, EntryEndingManipulators) {
  QLogSystem log;
  log.Date = true;
  log.LogToFile(path);
  // std::flush ends the entry without a line feed, so the next entry's prefix follows on the same
  // line.
  log << "first" << std::flush;  // no line feed: the next prefix follows on the same line
  log << "second" << std::endl;
  log << "third";
  log << static_cast<std::ostream& (*)(std::ostream&)>(nullptr);  // ends the entry, adds nothing
  // Never ended, so it is not written, and ContentTmp still holds "third" rather than this text.
  log << "dropped";                                                // unfinished entry
  const std::string d = R"(\d{4}-\d{2}-\d{2}: )";
  const std::string text = File();
  EXPECT_TRUE(std::regex_match(text, std::regex(d + "first" + d + "second\n" + d + "third"))) << text;
  EXPECT_EQ(log.ContentTmp, "third");
}

// Flags such as hex and the fill character persist across entries, but setw applies to one value
// only: 16 prints as "10", the first 7 as "0007", the second 7 as "7".
TEST_F(LogSystemTest, FormattingStaysForLaterEntries) {
  QLogSystem log;
  log.LogToFile(path);
  log << std::hex << 255 << std::endl;
  log << 16 << ' ' << std::setw(4) << std::setfill('0') << 7 << ' ' << 7 << std::endl;
  log << std::dec << 16 << std::endl;
  EXPECT_EQ(File(), "ff\n10 0007 7\n16\n");
}

// Without boolalpha, true and false print as "1" and "0", giving "10"; the printed value of
// failbit depends on the library, so the expectation computes it instead of naming a number.
TEST_F(LogSystemTest, ValueTypes) {
  QLogSystem log;
  log.LogToFile(path);
  char buf[] = "mutable";
  const std::string s = "str";
  log << true << false << ' ' << buf << ' ' << s << ' ' << -3L << ' ' << 4u << ' ' << 5ul << ' ' << 2.5f << ' '
      << std::ios_base::failbit << std::endl;
  EXPECT_EQ(File(), "10 mutable str -3 4 5 2.5 " + std::to_string(static_cast<int>(std::ios_base::failbit)) + "\n");
}

// Streaming one logger into another appends the source's last entry, line feed included, to the
// target's open entry without ending it, so "next" lands on its own line and the pair carries a
// single prefix.
TEST_F(LogSystemTest, LogToLogAppendsLastEntryToNextEntry) {
  QLogSystem msg;
  QLogSystem log;
  log.Time = true;
  log.LogToFile(path);
  testing::internal::CaptureStdout();
  msg << "(E1100) ERROR: text" << std::endl;
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "(E1100) ERROR: text\n");
  log << msg;
  EXPECT_EQ(File(), "") << "appending does not end the entry";
  log << "next" << std::endl;
  EXPECT_TRUE(std::regex_match(File(), std::regex(R"(\d{2}:\d{2}:\d{2}: \(E1100\) ERROR: text\nnext\n)"))) << File();
}

// The folder does not exist yet, so entries are dropped rather than sent to stdout; once it
// exists, later entries reach the file, which shows the open is tried again for each entry.
TEST_F(LogSystemTest, UnopenableFileDropsEntriesUntilWritable) {
  const std::string sub = dir / "later";
  const std::string file = sub + "/x.log";
  QLogSystem log;
  log.LogToFile(file);
  testing::internal::CaptureStdout();
  log << "lost 1" << std::endl;
  log << "lost 2" << std::endl;
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "dropped entries do not fall back to stdout";
  EXPECT_FALSE(fs::exists(file));

  fs::create_directory(sub);
  log << "kept 1" << std::endl;
  log << "kept 2" << std::endl;
  EXPECT_EQ(ReadFile(file), "kept 1\nkept 2\n");
}

// ClearLogFile empties the file but keeps it attached; CloseLogFile detaches it, and entries then
// go to stdout.
TEST_F(LogSystemTest, CloseAndClear) {
  QLogSystem log(path);
  log << "one" << std::endl;
  log.ClearLogFile();
  EXPECT_EQ(File(), "");
  log << "two" << std::endl;
  EXPECT_EQ(File(), "two\n");
  log.CloseLogFile();
  EXPECT_TRUE(log.LogFilePath.empty());
  testing::internal::CaptureStdout();
  log << "three" << std::endl;
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "three\n");
  EXPECT_EQ(File(), "two\n");
}

// A row states the file's size before attaching, the entry's size and whether the entry must
// trigger a rotation.
struct RotateCase {
  const char* name;
  std::size_t existing;  // bytes already in the file before it is attached
  std::size_t entry;     // bytes of the entry, line feed included
  bool rotated;
};

// A rotation happens when the file would exceed 200000 bytes after the entry: 199990 + 10 = 200000
// stays, while 199990 + 11 = 200001 rotates; a 300000-byte file rotates on its next entry, however
// short.
const RotateCase RotateCases[] = {
    {"exactly 200000 stays", 0, 200000, false},
    {"one byte past rotates", 0, 200001, true},
    {"existing file reaches exactly 200000", 199990, 10, false},
    {"existing file passes 200000", 199990, 11, true},
    {"existing large file rotates on next entry", 300000, 2, true},
};

class LogRotate : public LogSystemTest, public testing::WithParamInterface<RotateCase> {};

TEST_P(LogRotate, PastLimitMovesFileToBackup) {
  const RotateCase& c = GetParam();
  SCOPED_TRACE(c.name);
  const std::string before(c.existing, 'o');
  // The log is given c.entry - 1 characters plus std::endl, so c.entry counts the line feed.
  const std::string entry = std::string(c.entry - 1, 'x') + "\n";
  if (c.existing) WriteFile(path, before);
  // A pre-existing backup shows that a rotation replaces it and that without one it stays
  // untouched.
  WriteFile(path + ".01", "old backup");

  QLogSystem log;
  log.LogToFile(path);
  log << std::string(c.entry - 1, 'x') << std::endl;
  if (!c.rotated) {
    EXPECT_EQ(File(), before + entry);
    EXPECT_EQ(ReadFile(path + ".01"), "old backup");
    return;
  }
  // The entry is written whole before the move; a new empty file follows.
  EXPECT_EQ(ReadFile(path + ".01"), before + entry);
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(File(), "");
  log << "next" << std::endl;
  EXPECT_EQ(File(), "next\n");
}

INSTANTIATE_TEST_SUITE_P(Table, LogRotate, testing::ValuesIn(RotateCases),
                         [](const testing::TestParamInfo<RotateCase>& i) { return "case" + std::to_string(i.index); });

TEST_F(LogSystemTest, FailedRenameIsReportedAndLogContinues) {
  // With rotation failing, every entry still goes to the same file: 200001 bytes for the long
  // entry plus 100 × 6 bytes of "after\n".
  fs::create_directories(path + ".01/blocker");  // a non-empty folder cannot be replaced by rename
  QLogSystem log;
  log.LogToFile(path);
  testing::internal::CaptureStdout();
  log << std::string(200000, 'x') << std::endl;
  for (int i = 0; i < 100; ++i) log << "after" << std::endl;
  // Said once while the rotation keeps failing: the console stays small.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Rename failed!\n");
  const std::string text = File();
  EXPECT_EQ(text.size(), 200001u + 600u);
  EXPECT_EQ(text.substr(200001, 6), "after\n");

  // Once the blocker is gone, the next entry rotates: the backup holds everything so far plus
  // "last\n" (5 bytes), and the fresh log file is empty.
  fs::remove_all(path + ".01");
  log << "last" << std::endl;
  EXPECT_EQ(ReadFile(path + ".01").size(), 200001u + 600u + 5u);
  EXPECT_EQ(File(), "");
  // A new failure after a rotation that worked is said again.
  fs::remove(path + ".01");
  fs::create_directories(path + ".01/blocker");
  testing::internal::CaptureStdout();
  log << std::string(200000, 'y') << std::endl;
  log << "again" << std::endl;
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Rename failed!\n");
}

// A link planted at the log's name, at the rotated name, or after the file was
// opened never lets an entry reach the file it points to.
struct LinkCase {
  const char* name;
  bool atLog;      // link at the log's name before the log is attached
  bool atRotated;  // link at the rotated name
  bool swapped;    // log file replaced by a link after it was opened
};

// Each row plants one link: at the log's name before attaching, at the backup name, or in place of
// the log after it was opened.
const LinkCase LinkCases[] = {
    {"at the log's name", true, false, false},
    {"at the rotated name", false, true, false},
    {"swapped in after opening", false, false, true},
};

class LogLinks : public LogSystemTest, public testing::WithParamInterface<LinkCase> {};

TEST_P(LogLinks, LinkedFileStaysUntouched) {
  const LinkCase& c = GetParam();
  SCOPED_TRACE(c.name);
  const std::string canary = dir / "canary";
  WriteFile(canary, "secret\n");
  if (c.atLog) fs::create_symlink(canary, path);
  if (c.atRotated) fs::create_symlink(canary, path + ".01");

  QLogSystem log;
  testing::internal::CaptureStdout();
  log.LogToFile(path);
  log << "first" << std::endl;
  if (c.swapped) {
    fs::remove(path);
    fs::create_symlink(canary, path);
  }
  // 200000 characters plus the line feed pass the limit, so this entry triggers a rotation.
  log << std::string(200000, 'x') << std::endl;  // rotates
  log << "after" << std::endl;
  log << "more" << std::endl;
  const std::string out = testing::internal::GetCapturedStdout();

  // In every case the file the link points to keeps its original content.
  EXPECT_EQ(ReadFile(canary), "secret\n");
  if (c.atLog || c.swapped) {
    // Refused and reported once; entries are dropped while the link stays (a
    // rotation never moves a name that no longer holds the file it wrote).
    EXPECT_EQ(out, "Log file " + path + " refused: it is a link\n");
    EXPECT_TRUE(fs::is_symlink(path));
    return;
  }
  EXPECT_EQ(out, "");
  // The rotation moved the name away (a link at the rotated name was replaced, not followed).
  if (c.atRotated) {
    EXPECT_FALSE(fs::is_symlink(path + ".01"));
  }
  EXPECT_FALSE(fs::is_symlink(path));
  EXPECT_EQ(File(), "after\nmore\n");
}

INSTANTIATE_TEST_SUITE_P(Table, LogLinks, testing::ValuesIn(LinkCases),
                         [](const testing::TestParamInfo<LinkCase>& i) { return "case" + std::to_string(i.index); });

// A FIFO with no reader would block on an open for writing, so refusing it is what keeps this test
// from hanging.
TEST_F(LogSystemTest, FifoAtLogNameIsRefusedWithoutBlocking) {
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  QLogSystem log;
  testing::internal::CaptureStdout();
  log.LogToFile(path);
  log << "entry" << std::endl;
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Log file " + path + " refused: it is not a regular file\n");
}

// FD_CLOEXEC stops child processes from inheriting the log descriptor; O_APPEND makes each write
// go to the current end of the file.
TEST_F(LogSystemTest, DescriptorIsClosedOnExec) {
  QLogSystem log;
  log.LogToFile(path);
  ASSERT_GE(log.OutputFd, 0);
  EXPECT_TRUE(fcntl(log.OutputFd, F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(fcntl(log.OutputFd, F_GETFL) & O_APPEND);
}

// The free operator<< on two strings returns them joined; two empty strings give an empty string.
TEST(LogSystemFree, StringConcatenation) {
  EXPECT_EQ(std::string("ab") << std::string("cd"), "abcd");
  EXPECT_EQ(std::string() << std::string(), "");
}

}  // namespace

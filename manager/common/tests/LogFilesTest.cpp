/*
 * Checks the log helpers. LogValue replaces control characters and ill-formed UTF-8 with '?' and
 * cuts its result to a byte limit without splitting a character. OpenLogFile, AppendToLog and
 * RotateFullLog handle the log file itself. The file tests share a fixture whose log sits in a
 * fresh temporary folder, with the moved generation at the same path plus ".01". They expect a log
 * past 200000 bytes to be moved once, even with two writers, a failed move to leave the descriptor
 * open, and links and FIFOs to be refused.
 */
#include "LogFiles.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "TempDir.h"

using tvqtest::ReadFile;
using tvqtest::TempDir;
using tvqtest::WriteFile;

namespace fs = std::filesystem;

namespace {

TEST(LogValue, ControlsShownAndCutAtACharacter) {
  const struct {
    const char* name;
    std::string in;
    size_t limit;
    std::string out;
  } cases[] = {
      {"plain", "anna 1.2", 256, "anna 1.2"},
      {"line breaks and tab", "a\nb\r\nc\td", 256, "a?b??c?d"},
      {"escape sequence", "\x1b[2J\x1b]0;x\x07", 256, "?[2J?]0;x?"},
      {"NUL, VT, FF, DEL", std::string("\0\v\f\x7f", 4), 256, "????"},
      {"C1 controls (CSI, NEL)", "\xc2\x9b" "1m\xc2\x85", 256, "?1m?"},
      {"just outside C1", "\xc2\xa0\xc2\x7f", 256, "\xc2\xa0??"},
      {"ill-formed bytes", "\xff\xc0\xaf" "a\xed\xa0\x80", 256, "???a???"},
      {"truncated sequence", "ok\xe2\x82", 256, "ok??"},
      {"characters kept", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", 256, "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
      {"cut to the bound", std::string(300, 'a'), 256, std::string(256, 'a')},
      {"cut before a character that does not fit", std::string(255, 'a') + "\xe2\x82\xac", 256,
       std::string(255, 'a')},
      {"replacements count", std::string(300, '\n'), 256, std::string(256, '?')},
      {"empty", "", 256, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(LogValue(c.in, c.limit), c.out) << c.name;
  // Without a limit argument the default LogValueLimit applies, so a long plain input comes back
  // exactly that long.
  EXPECT_EQ(LogValue(std::string(60000, 'x')).size(), LogValueLimit);
}

// Each test gets its own folder, so both path and rotated start absent; rotated is the name a full
// log is moved to.
class LogFilesTest : public testing::Test {
protected:
  TempDir dir{"logfiles"};
  std::string path = dir.path() + "/editor.log";
  std::string rotated = path + ".01";
};

TEST_F(LogFilesTest, AppendRotatesPastTheLimit) {
  WriteFile(path, std::string(199990, 'o'));
  ASSERT_TRUE(AppendToLog(path, std::string(9, 'x') + "\n"));  // exactly 200000: kept
  EXPECT_EQ(fs::file_size(path), 200000u);
  EXPECT_FALSE(fs::exists(rotated));
  ASSERT_TRUE(AppendToLog(path, "y\n"));  // written whole, then moved
  // 200000 + 2 bytes: the size is checked after the write, and path stays absent until the next
  // append creates it.
  EXPECT_EQ(fs::file_size(rotated), 200002u);
  EXPECT_FALSE(fs::exists(path));
  // The next append starts a new log and leaves the moved generation as it was.
  ASSERT_TRUE(AppendToLog(path, "next\n"));
  EXPECT_EQ(ReadFile(path), "next\n");
  EXPECT_EQ(fs::file_size(rotated), 200002u);
}

// A writer that keeps its descriptor (the manager) and one that appends once (the
// gateway) share the log: the first to find it full moves it, the other only
// reopens, and the older generation is not replaced by the newer log.
TEST_F(LogFilesTest, WritersRotateOnce) {
  WriteFile(path, std::string(199990, 'o'));
  int held = OpenLogFile(path);
  ASSERT_GE(held, 0);
  // 199990 + 21 bytes takes the log past the limit, so this appender moves it; the next line then
  // lands in a new file at path.
  ASSERT_TRUE(AppendToLog(path, std::string(20, 'g') + "\n"));
  ASSERT_TRUE(AppendToLog(path, "gateway\n"));
  ASSERT_EQ(write(held, "m\n", 2), 2);  // lands in the moved file
  // The held descriptor still refers to the moved, full file. RotateFullLog reports Moved, closes
  // it and sets it to -1, yet rotated keeps the older generation and path keeps the gateway's
  // line.
  EXPECT_EQ(RotateFullLog(held, path), ELogRotate::Moved);
  EXPECT_EQ(held, -1);
  EXPECT_EQ(ReadFile(path), "gateway\n");
  EXPECT_EQ(ReadFile(rotated), std::string(199990, 'o') + std::string(20, 'g') + "\nm\n");
  // After Moved the caller reopens the path; the new file holds only a few bytes, so NotFull
  // leaves the descriptor open.
  held = OpenLogFile(path);
  ASSERT_GE(held, 0);
  ASSERT_EQ(write(held, "m2\n", 3), 3);
  EXPECT_EQ(RotateFullLog(held, path), ELogRotate::NotFull);
  close(held);
  EXPECT_EQ(ReadFile(path), "gateway\nm2\n");
}

TEST_F(LogFilesTest, FailedRenameKeepsTheFileOpen) {
  fs::create_directories(rotated + "/blocker");  // a non-empty folder cannot be replaced
  int fd = OpenLogFile(path);
  ASSERT_GE(fd, 0);
  const std::string big(200001, 'x');
  ASSERT_EQ(write(fd, big.data(), big.size()), static_cast<ssize_t>(big.size()));
  // The file is past the limit, but rotated is a non-empty folder, so the rename fails; the
  // descriptor stays open with its data.
  EXPECT_EQ(RotateFullLog(fd, path), ELogRotate::RenameFailed);
  EXPECT_GE(fd, 0);
  fs::remove_all(rotated);
  // Once the folder is gone the same descriptor can be retried, and all 200001 bytes move.
  EXPECT_EQ(RotateFullLog(fd, path), ELogRotate::Moved);
  EXPECT_EQ(fs::file_size(rotated), big.size());
}

TEST_F(LogFilesTest, LinksAndFifosAreRefused) {
  const std::string canary = dir.path() + "/canary";
  WriteFile(canary, "secret\n");
  fs::create_symlink(canary, path);
  // errno is cleared so the check below sees only what AppendToLog set.
  errno = 0;
  EXPECT_FALSE(AppendToLog(path, "line\n"));
  EXPECT_EQ(errno, ELOOP);
  // Neither the link's target nor the link itself is changed.
  EXPECT_EQ(ReadFile(canary), "secret\n");
  EXPECT_TRUE(fs::is_symlink(path));

  fs::remove(path);
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  EXPECT_FALSE(AppendToLog(path, "line\n"));  // does not block on the FIFO
  // ENXIO is what a non-blocking write-only open of a FIFO without a reader gives, so the call
  // fails at once.
  EXPECT_EQ(errno, ENXIO);
}

TEST_F(LogFilesTest, OpenedForAppendingAndClosedOnExec) {
  const int fd = OpenLogFile(path);
  ASSERT_GE(fd, 0);
  // Close-on-exec keeps the log out of programs started later; O_APPEND puts each write at the end
  // even after another writer has appended.
  EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(fcntl(fd, F_GETFL) & O_APPEND);
  close(fd);
}

}  // namespace

#include "DriverFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "TempDir.h"

using tvqtest::ReadFile;
using tvqtest::ScopedEnv;
using tvqtest::TempDir;
using tvqtest::WriteFile;

namespace fs = std::filesystem;

namespace {

class DriverFilesTest : public testing::Test {
protected:
  TempDir dir;
  // Members initialise in declaration order, so `dir` exists before the variable points at it, and
  // the variable is restored before `dir` is removed.
  ScopedEnv sysroot{"TVQ_SYSROOT", dir.path().c_str()};
  std::string files = dir / "sys/devices/tvq-printer/";
  std::string node = dir / "dev/tvq_phead0";

  void SetUp() override {
    fs::create_directories(files);
    fs::create_directories(dir / "dev");
  }
};

TEST_F(DriverFilesTest, PathsFollowTheSysroot) {
  EXPECT_EQ(SysRoot(), dir.path());
  EXPECT_EQ(DriverDeviceNode(), node);
  // A null value unsets the variable for this scope, and the paths fall back to the real root.
  ScopedEnv none("TVQ_SYSROOT", nullptr);
  EXPECT_EQ(SysRoot(), "");
  EXPECT_EQ(DriverDeviceNode(), "/dev/tvq_phead0");
}

TEST_F(DriverFilesTest, StandInOnlyWhenTheNodeIsAFolder) {
  EXPECT_FALSE(DriverStandIn());  // missing
  WriteFile(node, "");
  EXPECT_FALSE(DriverStandIn());  // a file
  fs::remove(node);
  fs::create_directory(node);
  EXPECT_TRUE(DriverStandIn());
}

TEST_F(DriverFilesTest, WriteTruncatesAndEndsTheLine) {
  const std::string control = files + "control";
  WriteFile(control, "an older and much longer command line\n");
  EXPECT_TRUE(DriverFileExists(control));
  EXPECT_TRUE(WriteDriverFile(control, "PID=42"));
  EXPECT_EQ(ReadFile(control), "PID=42\n");
  EXPECT_TRUE(WriteDriverFile(control, "A=1\nB=2\n"));
  // A newline is always appended, even after text that already ends in one.
  EXPECT_EQ(ReadFile(control), "A=1\nB=2\n\n");
}

TEST_F(DriverFilesTest, MissingFileIsSkippedAndNotCreated) {
  // The node is a folder here, so a journal would be written if the driver file existed.
  fs::create_directory(node);
  const std::string beeper = files + "beeper";
  EXPECT_FALSE(DriverFileExists(beeper));
  EXPECT_FALSE(WriteDriverFile(beeper, "100"));
  EXPECT_FALSE(fs::exists(beeper));
  EXPECT_FALSE(fs::exists(beeper + ".journal"));
  // A missing folder too.
  EXPECT_FALSE(WriteDriverFile(dir / "nowhere/control", "PrintStart"));
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

TEST_F(DriverFilesTest, JournalKeepsEveryLineInOrderInStandInMode) {
  fs::create_directory(node);
  const std::string control = files + "control";
  const std::string parameters = files + "parameters";
  WriteFile(control, "");
  WriteFile(parameters, "");
  const std::vector<std::pair<std::string, std::string>> writes = {
      {control, "PID=7"},
      {parameters, "ProjectPath=projects/a.prj\nEncoderConstant=10000\n"},
      {control, "PrintStart"},
      {files + "settings", "SoundOptions=1\n"},  // missing: no line anywhere
      {control, "IPrintStop"},
  };
  // Each write appends its text plus a newline to that file's own journal. The file itself keeps
  // only the last write.
  for (const auto& [path, text] : writes) WriteDriverFile(path, text);
  EXPECT_EQ(ReadFile(control), "IPrintStop\n");
  EXPECT_EQ(ReadFile(control + ".journal"), "PID=7\nPrintStart\nIPrintStop\n");
  EXPECT_EQ(ReadFile(parameters + ".journal"), "ProjectPath=projects/a.prj\nEncoderConstant=10000\n\n");
  EXPECT_FALSE(fs::exists(files + "settings.journal"));
}

TEST_F(DriverFilesTest, NoJournalWithoutTheStandIn) {
  const std::string control = files + "control";
  WriteFile(control, "");
  for (const bool nodeIsFile : {false, true}) {
    if (nodeIsFile) WriteFile(node, "");
    EXPECT_TRUE(WriteDriverFile(control, "PrintStart"));
    EXPECT_EQ(ReadFile(control), "PrintStart\n");
    EXPECT_FALSE(fs::exists(control + ".journal")) << "node is a file: " << nodeIsFile;
  }
}

}  // namespace

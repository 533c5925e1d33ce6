/*
 * Tests of QDevicePrefs against a temporary tree. The fixture sets ALLUSERSPROFILE to dir/all and
 * TVQ_SYSROOT to dir/sys, so the data root is dir/all/TVQ/Editor/ and the printer paths fall under
 * dir/sys. The tests cover the derived paths, which folders the constructor creates, what happens
 * without a data root, how DeviceSettings.xml is parsed, how values survive a failed read, and the
 * exact DisplaySettings output. SetUp switches the log to plain standard output so captured text
 * can be compared exactly.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "TempDir.h"
#include "DevicePrefs.h"
#include "LogSystem.h"

using tvqtest::ScopedEnv;
using tvqtest::TempDir;
using tvqtest::WriteFile;

namespace {

namespace fs = std::filesystem;

// The exact line expected on standard output whenever reading the settings fails, including when
// the file is missing.
const char* const ParseError =
    "> > > > (Device Preferences) GetDeviceSettings Could not parse (DeviceSettings) XML file\n";

class DevicePrefsTest : public testing::Test {
protected:
  // Members are built in declaration order, so dir exists before the two ScopedEnv members use its
  // path. Both variables are set before any test builds a QDevicePrefs.
  TempDir dir;
  ScopedEnv profile{"ALLUSERSPROFILE", (dir / "all").c_str()};
  ScopedEnv sysroot{"TVQ_SYSROOT", (dir / "sys").c_str()};
  std::string root = dir / "all/TVQ/Editor/";
  std::string settingsFile = root + "etc/var/DeviceSettings.xml";

  void SetUp() override {
    // The etc/var folder exists so that tests can write a settings file before building the
    // object.
    fs::create_directories(root + "etc/var");
    // Log lines of these tests go to the standard output, unprefixed.
    lcout.CloseLogFile();
    lcout.Date = lcout.Time = lcout.ScreenOutput = false;
  }

  void WriteSettings(const std::string& body) { WriteFile(settingsFile, body); }
};

TEST_F(DevicePrefsTest, PathsUnderDataRootAndSysroot) {
  const QDevicePrefs p;
  ASSERT_TRUE(p.Valid());
  const std::string R = root;
  const std::string P = dir / "sys/tmp/tvq/printer/";
  const std::string S = dir / "sys";
  const std::string rtc = S + "/sys/devices/platform/omap/omap_i2c.3/i2c-3/3-0051/rtc/rtc0/";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {p.TmpDir, R + "tmp/"},
      {p.EditorTmpDir, R + "tmp/editor/"},
      {p.PrinterTmpDir, P},
      {p.RunTempDir, S + "/tmp/tvq/run/"},
      {p.ESessionTmpDir, R + "tmp/editor/tmp/"},
      {p.PSessionTmpDir, P + "tmp/"},
      {p.SocketEditor, R + "tmp/editor/socket_editor"},
      {p.SocketPrinter, P + "socket_printer"},
      {p.RootPath, R},
      {p.SettingsPath, R + "etc/"},
      {p.VFStorePath, R + "StorageDiskVar/"},
      {p.ProjectExt, ".prj"},
      {p.EProjectImage, R + "tmp/editor/Project.prv"},
      {p.EProjectPreviewImage, R + "tmp/editor/Preview.prv"},
      {p.EObjectImage, R + "tmp/editor/Object.prv"},
      {p.EObjectXml, R + "tmp/editor/Object.tmp"},
      {p.EProjectShortInfoXml, R + "tmp/editor/Project.tmp"},
      {p.PProjectShortInfoXml, P + "Project.tmp"},
      {p.PProjectImage, P + "Project.prv"},
      {p.PProjectMustEditXml, P + "MustEdit.tmp"},
      {p.EditorLog, R + "log/editor.log"},
      {p.EditorMsg, R + "tmp/editor/editor.msg"},
      {p.PrinterLog, R + "log/printer.log"},
      {p.PrinterMsg, P + "printer.msg"},
      {p.PrinterInkMsg, P + "waste_bottle_overflow"},
      {p.PrinterInternalMsg, P + "internal.msg"},
      {p.DriverParameters, S + "/sys/devices/tvq-printer/parameters"},
      {p.DriverControl, S + "/sys/devices/tvq-printer/control"},
      {p.DriverSettings, S + "/sys/devices/tvq-printer/settings"},
      {p.DriverBeeper, S + "/sys/devices/tvq-printer/beeper"},
      {p.DriverRTC_ConfigTime, rtc + "config"},
      {p.DriverRTC_RamMem, rtc + "ram_mem"},
  };
  // The row number in the message identifies which path differs.
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].first, cases[i].second) << "row " << i;

  // A copy carries the same values.
  const QDevicePrefs copy = p;
  EXPECT_EQ(copy.SocketEditor, p.SocketEditor);
  EXPECT_EQ(copy.DriverRTC_RamMem, p.DriverRTC_RamMem);
}

// Without TVQ_SYSROOT, the printer, run and driver paths are absolute system paths. The editor
// paths still follow ALLUSERSPROFILE.
TEST_F(DevicePrefsTest, FixedPathsWithoutSysroot) {
  ScopedEnv noSys("TVQ_SYSROOT", nullptr);
  ScopedEnv data("ALLUSERSPROFILE", (dir / "data").c_str());
  fs::create_directories(dir / "data/TVQ/Editor");
  const QDevicePrefs p;
  EXPECT_EQ(p.SocketEditor, dir / "data/TVQ/Editor/tmp/editor/socket_editor");
  EXPECT_EQ(p.EditorLog, dir / "data/TVQ/Editor/log/editor.log");
  EXPECT_EQ(p.SocketPrinter, "/tmp/tvq/printer/socket_printer");
  EXPECT_EQ(p.RunTempDir, "/tmp/tvq/run/");
  EXPECT_EQ(p.DriverControl, "/sys/devices/tvq-printer/control");
}

// Only tmp, tmp/editor and log are created under the data root, none writable by others. The
// session folder, the storage folder and anything under the sysroot are left alone.
TEST_F(DevicePrefsTest, CreatesOnlyItsThreeFoldersNotWorldWritable) {
  const QDevicePrefs p;
  for (const std::string f : {"tmp", "tmp/editor", "log"}) {
    struct stat st{};
    ASSERT_EQ(::stat((root + f).c_str(), &st), 0) << f;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << f;
    EXPECT_EQ(st.st_mode & S_IWOTH, 0u) << f;
  }
  for (const std::string f : {"tmp/editor/tmp", "StorageDiskVar"}) EXPECT_FALSE(fs::exists(root + f)) << f;
  EXPECT_FALSE(fs::exists(dir / "sys")) << "nothing is created outside the data root";
}

// An unset and an empty ALLUSERSPROFILE behave alike: DataRootFromEnv returns false and leaves its
// argument unchanged. The object is invalid, the editor paths are empty, the printer paths still
// come from the sysroot, the language keeps its default, and nothing is printed. Once the loop's
// ScopedEnv has restored the variable, the fixture's root is found again, ending in a slash.
TEST_F(DevicePrefsTest, UnsetOrEmptyDataRootIsDetected) {
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    ScopedEnv env("ALLUSERSPROFILE", value);
    std::string r = "unchanged";
    EXPECT_FALSE(QDevicePrefs::DataRootFromEnv(r));
    EXPECT_EQ(r, "unchanged");
    testing::internal::CaptureStdout();
    const QDevicePrefs p;
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(p.Valid());
    EXPECT_TRUE(p.RootPath.empty());
    EXPECT_TRUE(p.SocketEditor.empty());
    EXPECT_TRUE(p.EditorLog.empty());
    EXPECT_EQ(p.SocketPrinter, dir / "sys/tmp/tvq/printer/socket_printer");
    EXPECT_EQ(p.DeviceSettings.Language, "english");
    EXPECT_EQ(out, "") << "nothing is read without a data root";
  }
  std::string r;
  EXPECT_TRUE(QDevicePrefs::DataRootFromEnv(r));
  EXPECT_EQ(r, root);
}

struct SettingsCase {
  const char* name;
  // A null body means no file is written; result is what GetDeviceSettings returns.
  const char* body;  // null: no file
  int result;
  const char* language;
  int report, sound, laser, portMode;
};

// A wrong root element still returns 0, with defaults kept. Only direct children of the root count
// as settings. DevicePortMode keeps its low eight bits, so 258 becomes 2. Numbers are read
// atoi-style, so " 12abc" gives 12. An empty Language yields "", not the default.
const SettingsCase SettingsCases[] = {
    {"no file", nullptr, -1, "english", 0, 0, 0, 0},
    {"wrong root keeps defaults", "<Other><Language>german</Language><ReportLevel>4</ReportLevel></Other>", 0,
     "english", 0, 0, 0, 0},
    {"all values",
     "<?xml version=\"1.0\"?>\n<TVQ_DeviceSettings><Language>german</Language><ReportLevel>4</ReportLevel>"
     "<SoundOptions>3</SoundOptions><LaserOptions>1</LaserOptions><DevicePortMode>1</DevicePortMode>"
     "<PrintingParams><EncoderConstant>5</EncoderConstant></PrintingParams></TVQ_DeviceSettings>",
     0, "german", 4, 3, 1, 1},
    {"port mode keeps low eight bits", "<TVQ_DeviceSettings><DevicePortMode>258</DevicePortMode></TVQ_DeviceSettings>",
     0, "english", 0, 0, 0, 2},
    {"empty elements", "<TVQ_DeviceSettings><Language/><ReportLevel></ReportLevel></TVQ_DeviceSettings>", 0, "", 0,
     0, 0, 0},
    {"atoi prefix", "<TVQ_DeviceSettings><ReportLevel> 12abc</ReportLevel><SoundOptions>-2</SoundOptions>"
                    "</TVQ_DeviceSettings>",
     0, "english", 12, -2, 0, 0},
    {"nested element is not a setting",
     "<TVQ_DeviceSettings><Group><Language>german</Language></Group></TVQ_DeviceSettings>", 0, "english", 0, 0, 0,
     0},
    {"malformed", "<TVQ_DeviceSettings><Language>german</Language>", -1, "english", 0, 0, 0, 0},
    {"empty file", "", -1, "english", 0, 0, 0, 0},
};

// Combining the fixture with WithParamInterface gives every row its own temporary tree and
// environment.
class DeviceSettingsFile : public DevicePrefsTest, public testing::WithParamInterface<SettingsCase> {};

// The constructor reads the file once. A copy then reads it again, and GetDeviceSettings must
// return the row's result; that second output is captured and dropped.
TEST_P(DeviceSettingsFile, Reads) {
  const SettingsCase& c = GetParam();
  SCOPED_TRACE(c.name);
  if (c.body) WriteSettings(c.body);
  testing::internal::CaptureStdout();
  const QDevicePrefs p;
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, c.result == 0 ? "" : ParseError);
  const QDeviceSettings& s = p.DeviceSettings;
  EXPECT_EQ(s.Language, c.language);
  EXPECT_EQ(s.ReportLevel, c.report);
  EXPECT_EQ(s.Drv_SoundOptions, c.sound);
  EXPECT_EQ(s.Drv_LaserOptions, c.laser);
  EXPECT_EQ(static_cast<int>(s.DevicePortUseMode), c.portMode);

  QDevicePrefs again = p;
  testing::internal::CaptureStdout();
  EXPECT_EQ(again.GetDeviceSettings(), c.result);
  testing::internal::GetCapturedStdout();
}

INSTANTIATE_TEST_SUITE_P(Table, DeviceSettingsFile, testing::ValuesIn(SettingsCases),
                         [](const testing::TestParamInfo<SettingsCase>& i) { return "case" + std::to_string(i.index); });

// After one good read, broken or missing files return -1 and leave every earlier value in place.
// GetSerializedSettings lists only SoundOptions and LaserOptions.
TEST_F(DevicePrefsTest, FailedReadKeepsPreviousValues) {
  WriteSettings(
      "<TVQ_DeviceSettings><Language>polish</Language><SoundOptions>3</SoundOptions><LaserOptions>1</LaserOptions>"
      "<DevicePortMode>2</DevicePortMode></TVQ_DeviceSettings>");
  QDevicePrefs p;
  EXPECT_EQ(p.GetSerializedSettings(), "SoundOptions=3\nLaserOptions=1\n");

  for (const char* broken : {"<TVQ_DeviceSettings><Language>x</Lang>", "\xff\xfe<", "<?xml"}) {
    WriteSettings(broken);
    testing::internal::CaptureStdout();
    EXPECT_EQ(p.GetDeviceSettings(), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), ParseError);
    EXPECT_EQ(p.DeviceSettings.Language, "polish");
    EXPECT_EQ(p.DeviceSettings.Drv_SoundOptions, 3);
    EXPECT_EQ(p.DeviceSettings.DevicePortUseMode, 2);
  }
  fs::remove(settingsFile);
  testing::internal::CaptureStdout();
  EXPECT_EQ(p.GetDeviceSettings(), -1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(p.DeviceSettings.Language, "polish");

  // A readable file with missing elements sets them to their defaults.
  WriteSettings("<TVQ_DeviceSettings><SoundOptions>7</SoundOptions></TVQ_DeviceSettings>");
  // A readable file resets each missing element to its default, so Language returns to english and
  // LaserOptions to 0.
  EXPECT_EQ(p.GetDeviceSettings(), 0);
  EXPECT_EQ(p.DeviceSettings.Language, "english");
  EXPECT_EQ(p.GetSerializedSettings(), "SoundOptions=7\nLaserOptions=0\n");
}

// Twelve lines are expected. Socket_Editor, Socket_Printer and PrinterInternalMsg have no blank
// after their colon, so the exact text matters.
TEST_F(DevicePrefsTest, DisplaySettingsLines) {
  QDevicePrefs p;
  testing::internal::CaptureStdout();
  p.DisplaySettings();
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string expected = "EditorTmpDir: " + p.EditorTmpDir + "\nPrinterTmpDir: " + p.PrinterTmpDir +
                               "\nSocket_Editor:" + p.SocketEditor + "\nSocket_Printer:" + p.SocketPrinter +
                               "\nProjectImage: " + p.EProjectImage + "\nObjectImage: " + p.EObjectImage +
                               "\nObjectXml: " + p.EObjectXml + "\nEditorLog: " + p.EditorLog +
                               "\nEditorMsg: " + p.EditorMsg + "\nPrinterLog: " + p.PrinterLog +
                               "\nPrinterMsg: " + p.PrinterMsg + "\nPrinterInternalMsg:" + p.PrinterInternalMsg + "\n";
  EXPECT_EQ(out, expected);
}

}  // namespace

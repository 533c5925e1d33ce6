/*
 * Tests QWorkStatistics, which keeps operating time and printout counts in four XML files (main,
 * backup, maintenance and user), each with a CRC over the two values. Helpers write files with
 * chosen values, read them back through xmllint, and hash the four files to show whether an action
 * changed any of them. The tests compare the CRC with a Python reference and check a fresh
 * printer's defaults, recovery from a damaged main or backup file, and project counts in the user
 * file. SaveCounters is covered through its journal: it is written, then the commit callback runs,
 * then the files are written and the journal removed. A journal left by a killed process is
 * finished or set aside at the next start.
 */
#include "WorkStatistics.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>

#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "DebugLevel.h"
#include "PrinterTestSupport.h"

using tvqtest::ReadFile;
using tvqtest::RunPython;
using tvqtest::SysRootDir;
using tvqtest::TempDir;
using tvqtest::WriteFile;

namespace fs = std::filesystem;

namespace
{

// Packs both values into 8 bytes, lowest byte first, time before printouts. For example, Crc(3600,
// 100) is 0x0307B4D4, which the files hold as 50836692.
uint32_t Crc(uint32_t ATime, uint32_t APrintouts)
{
    unsigned char bytes[8];
    for (int i = 0; i < 4; ++i)
    {
        bytes[i] = static_cast<unsigned char>(ATime >> (8 * i));
        bytes[4 + i] = static_cast<unsigned char>(APrintouts >> (8 * i));
    }
    return CRC32_BlockCalculate(bytes, 8);
}

// Output of a program run with its arguments ("" when it failed).
std::string Output(const std::vector<std::string>& AArgv)
{
    TempDir out("tvq_out");
    int status = -1;
    // Standard error goes to /dev/null so tool messages never mix into the value. A start failure
    // or a non-zero status gives "".
    if (QExecArgv(AArgv, 60, &status, (out / "out").c_str(), "/dev/null") != 0 || status != 0)
        return "";
    std::string text = ReadFile(out / "out");
    // Drops the one trailing newline the tool prints.
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// "time printouts crc" of a statistics file, read by xmllint.
std::string Items(const std::string& AFile)
{
    // Joins the three values with single spaces, e.g. "3600 100 50836692".
    const std::string item = "/TVQ_PrinterStatistics/Basic_Statistics/item[@name='";
    return Output({"xmllint", "--xpath",
                   "concat(" + item + "OperateTime']/@value,' '," + item + "MadePrintouts']/@value,' '," + item +
                       "CRC']/@value)",
                   AFile});
}

std::string XPath(const std::string& AFile, const std::string& AExpression)
{
    return Output({"xmllint", "--xpath", AExpression, AFile});
}

// A statistics file with the given (possibly inconsistent) values.
void WriteStats(const std::string& AFile, int32_t ATime, int32_t APrintouts, int32_t ACrc)
{
    std::ostringstream s;
    s << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TVQ_PrinterStatistics>\n  <Basic_Statistics>\n"
      << "    <item name=\"OperateTime\" value=\"" << ATime << "\"/>\n"
      << "    <item name=\"MadePrintouts\" value=\"" << APrintouts << "\"/>\n"
      << "    <item name=\"CRC\" value=\"" << ACrc << "\"/>\n  </Basic_Statistics>\n</TVQ_PrinterStatistics>\n";
    WriteFile(AFile, s.str());
}

void WriteValidStats(const std::string& AFile, uint32_t ATime, uint32_t APrintouts)
{
    // The values are cast to int32_t because the files hold signed numbers: 0xFFFFFFFF is written
    // as -1.
    WriteStats(AFile, static_cast<int32_t>(ATime), static_cast<int32_t>(APrintouts),
               static_cast<int32_t>(Crc(ATime, APrintouts)));
}

// The text Items returns for a consistent file holding these values.
std::string Triple(uint32_t ATime, uint32_t APrintouts)
{
    return std::to_string(static_cast<int32_t>(ATime)) + " " + std::to_string(static_cast<int32_t>(APrintouts)) +
           " " + std::to_string(static_cast<int32_t>(Crc(ATime, APrintouts)));
}

class StatisticsTest : public testing::Test
{
protected:
    SysRootDir sys;
    std::string userDir = sys / "home/printer/StorageDiskVar";

    void SetUp() override { fs::create_directories(userDir); }
    void TearDown() override { DebugLevel = 0; }

    // The order is main, backup, maintenance, user; PrintoutsOf and the hash comparisons follow
    // it.
    static std::vector<std::string> Files(const QWorkStatistics& s)
    {
        return {s.Info_File, s.Info_BackupFile, s.ServiceInfo_File, s.UserInfo_File};
    }
    // sha256sum of every file that exists, and the names of those that don't.
    static std::string Sha256(const std::vector<std::string>& AFiles)
    {
        // Missing files are appended by name, so a file created or removed also changes the text.
        std::vector<std::string> argv = {"sha256sum"};
        std::string missing;
        for (const std::string& file : AFiles)
        {
            if (fs::exists(file))
                argv.push_back(file);
            else
                missing += " missing " + file;
        }
        return Output(argv) + missing;
    }
};

TEST(StatisticsCrc, CheckValueAndExamples)
{
    const unsigned char check[] = "123456789";
    // The standard check input; a length of 0 gives 0.
    EXPECT_EQ(CRC32_BlockCalculate(check, 9), 0x0328B978u);
    EXPECT_EQ(CRC32_BlockCalculate(check, 0), 0u);
    EXPECT_EQ(Crc(3600, 100), 0x0307B4D4u);
    EXPECT_EQ(Crc(0, 0), 0u);
    EXPECT_EQ(CRC32_Calculate(0), 0u);
    EXPECT_EQ(CRC32_Calculate(0x80), 0x04C11DB7u);
}

TEST_F(StatisticsTest, CrcAndFileValuesAgreeWithReferences)
{
    const struct
    {
        uint32_t Time;
        uint32_t Printouts;
    } cases[] = {{0, 0},
                 {3600, 100},
                 {0x7FFFFFFF, 1},
                 {0x80000000, 0x7FFFFFFF},
                 {0xFFFFFFFF, 0x80000000},
                 {0x12345678, 0xFFFFFFFF}};
    std::vector<std::string> args = {"check"};
    for (const auto& c : cases)
        args.push_back(std::to_string(c.Time) + ":" + std::to_string(c.Printouts));
    std::string out;
    // The script prints the check value first, then one CRC per case in order, and the stream
    // reads them in turn.
    ASSERT_EQ(RunPython("crc_reference.py", args, &out), 0) << out;
    std::istringstream reference(out);
    uint64_t expected = 0;
    ASSERT_TRUE(reference >> expected);
    EXPECT_EQ(expected, 0x0328B978u);

    QWorkStatistics stats;
    const std::string file = sys / "values.xml";
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.Time) + ":" + std::to_string(c.Printouts));
        stats.Time = c.Time;
        stats.Printouts = c.Printouts;
        ASSERT_TRUE(reference >> expected);
        EXPECT_EQ(stats.CalcCrc(), expected);
        // Every CRC is expected below 0x08000000.
        EXPECT_LT(stats.CalcCrc(), 0x08000000u);

        fs::remove(file);
        ASSERT_EQ(stats.SaveBasicInfoToFile(file, true), 0);
        // Stored as signed 32-bit numbers: negative from 0x80000000 on.
        EXPECT_EQ(Items(file), std::to_string(static_cast<int32_t>(c.Time)) + " " +
                                   std::to_string(static_cast<int32_t>(c.Printouts)) + " " +
                                   std::to_string(expected));
        // Setting the fields to 1 means a read that leaves any of them unset fails the checks.
        stats.Time = stats.Printouts = stats.CRC = 1;
        ASSERT_EQ(stats.GetFromFile(file), 0);
        EXPECT_EQ(stats.Time, c.Time);
        EXPECT_EQ(stats.Printouts, c.Printouts);
        EXPECT_EQ(stats.CRC, expected);
    }
}

TEST_F(StatisticsTest, FreshPrinterGetsFoldersAndDefaultFiles)
{
    QWorkStatistics stats;
    // All four paths sit under the sysroot, so each test gets its own files.
    EXPECT_EQ(stats.Info_File, sys / "media/iflash2/Info/InfoReport.xml");
    EXPECT_EQ(stats.Info_BackupFile, sys / "media/iflash1/InfoBackUp/InfoReport.xml");
    EXPECT_EQ(stats.ServiceInfo_File, sys / "media/iflash2/Info/ServiceInfoReport.xml");
    EXPECT_EQ(stats.UserInfo_File, sys / "home/printer/StorageDiskVar/UserInfoReport.xml");
    for (const std::string& file : Files(stats))
        EXPECT_EQ(Items(file), "0 0 0") << file;
    EXPECT_EQ(XPath(stats.UserInfo_File, "string(/TVQ_PrinterStatistics/Extra_Statistics/@LastSaved)"), "0");
    EXPECT_EQ(XPath(stats.UserInfo_File, "name(/TVQ_PrinterStatistics/*[1])"), "Basic_Statistics");
    EXPECT_EQ(XPath(stats.UserInfo_File, "name(/TVQ_PrinterStatistics/*[2])"), "Extra_Statistics");
    // Root, section and three items make 5 elements.
    EXPECT_EQ(XPath(stats.Info_File, "count(//*)"), "5");
}

TEST_F(StatisticsTest, UserFolderIsNotCreatedAndItsWritesFail)
{
    // The user folder is removed before construction. The constructor does not recreate it and
    // logs that SaveProjectInfo could not open its file.
    fs::remove(userDir);
    QWorkStatistics stats;
    EXPECT_FALSE(fs::exists(userDir));
    EXPECT_NE(sys.Log().find("> > (Printer Manager) QWorkStatistics::SaveProjectInfo Could not Open XML file\n"),
              std::string::npos);
    EXPECT_EQ(stats.SaveProjectInfo("projects/a.prj", 5), -1);
    EXPECT_EQ(stats.UpdateInfo(stats.UserInfo_File, 1, 1), -1);
    stats.Time = stats.Printouts = 0;
    EXPECT_EQ(stats.SaveBasicInfoToFile(stats.UserInfo_File, true), -1);
    EXPECT_NE(sys.Log().find("> > (Printer Manager) QWorkStatistics::SaveBasicInfoToFile Could not Open XML file\n"),
              std::string::npos);
}

// The edge cases, each on a freshly constructed printer.
TEST_F(StatisticsTest, EdgeCases)
{
    struct Expect
    {
        std::string (*File)(const QWorkStatistics&);
        std::string XPath;  // empty: the three basic items
        std::string Value;
    };
    auto main = [](const QWorkStatistics& s) { return s.Info_File; };
    auto backup = [](const QWorkStatistics& s) { return s.Info_BackupFile; };
    auto service = [](const QWorkStatistics& s) { return s.ServiceInfo_File; };
    auto user = [](const QWorkStatistics& s) { return s.UserInfo_File; };
    const std::string project = "/TVQ_PrinterStatistics/Project";
    const std::string lastSaved = "string(/TVQ_PrinterStatistics/Extra_Statistics/@LastSaved)";
    // add returns an action that sets the values and updates. total starts at 7, so a call that
    // never sets it shows. On success, or on codes -4 and below, total must equal Time after the
    // call; otherwise it must be 0.
    auto add = [](uint32_t t, uint32_t p) {
        return [t, p](QWorkStatistics& s) {
            s.Time = t;
            s.Printouts = p;
            uint32_t total = 7;
            const int r = s.UpdateBasicInfo(total);
            // The new total is known once the values were read, written or not.
            EXPECT_EQ(total, r == 0 || r <= -4 ? s.Time : 0u);
            return r;
        };
    };
    // The user file starts with LastSaved 40 and project a at 10. Saving 55 for a adds 55-40 = 15,
    // giving 25. A new project gets the 15 as its own entry, and 0, being below LastSaved, moves
    // only LastSaved.
    const std::string listed = "<?xml version=\"1.0\"?>\n<TVQ_PrinterStatistics><Basic_Statistics/>"
                               "<Extra_Statistics LastSaved=\"40\"/>"
                               "<Project Name=\"projects/a.prj\" MadePrintouts=\"10\"/></TVQ_PrinterStatistics>\n";
    // Counters add modulo 2^32: 0xFFFFFFFE + 3 gives 1, and 1 + 0xFFFFFFFF gives 0.
    const struct
    {
        const char* Name;
        std::function<void(QWorkStatistics&)> Arrange;
        std::function<int(QWorkStatistics&)> Act;
        int Result;
        std::vector<Expect> Values;
        // Checked by comparing the hashes of all four files before and after the action.
        bool Unchanged;  // no file changed
    } cases[] = {
        {"3600 s and 100 printouts into default files", nullptr,
         [&](QWorkStatistics& s) {
             const int r = add(3600, 100)(s);
             // The OR of the results is 0 only when all three calls return 0.
             return r | s.UpdateInfo(s.ServiceInfo_File, 3600, 100) | s.UpdateInfo(s.UserInfo_File, 3600, 100);
         },
         0,
         {{main, "", "3600 100 50836692"},
          {backup, "", "3600 100 50836692"},
          {service, "", "3600 100 50836692"},
          {user, "", "3600 100 50836692"}},
         false},
        {"main CRC altered, backup intact: the backup's values",
         [](QWorkStatistics& s) {
             // CRC 1234 does not match 100 and 5, so the backup's 50 and 2 plus the added 10 and 1
             // give 60 and 3 in both files.
             WriteStats(s.Info_File, 100, 5, 1234);
             WriteValidStats(s.Info_BackupFile, 50, 2);
         },
         add(10, 1), 0, {{main, "", Triple(60, 3)}, {backup, "", Triple(60, 3)}}, false},
        {"both CRCs altered",
         [](QWorkStatistics& s) {
             WriteStats(s.Info_File, 100, 5, 1234);
             // Both CRCs are wrong, so the call returns -3 and writes nothing.
             WriteStats(s.Info_BackupFile, 50, 2, 99);
         },
         add(10, 1), -3, {}, true},
        {"main CRC altered, backup unreadable",
         [](QWorkStatistics& s) {
             WriteStats(s.Info_File, 100, 5, 1234);
             // An unclosed root makes the backup unreadable, so the call returns -2.
             WriteFile(s.Info_BackupFile, "<TVQ_PrinterStatistics>");
         },
         add(10, 1), -2, {}, true},
        {"main unparsable, backup intact: the backup's values",
         [](QWorkStatistics& s) {
             WriteFile(s.Info_File, "\x01garbage");
             WriteValidStats(s.Info_BackupFile, 50, 2);
         },
         add(10, 1), 0, {{main, "", Triple(60, 3)}, {backup, "", Triple(60, 3)}}, false},
        {"main without Basic_Statistics, backup intact",
         [](QWorkStatistics& s) {
             WriteFile(s.Info_File, "<TVQ_PrinterStatistics/>");
             // 0xFFFFFFFF plus 10 wraps to 9.
             WriteValidStats(s.Info_BackupFile, 0xFFFFFFFF, 2);
         },
         add(10, 1), 0, {{main, "", Triple(9, 3)}, {backup, "", Triple(9, 3)}}, false},
        {"main unparsable, backup CRC altered",
         [](QWorkStatistics& s) {
             // An empty main file and a backup with a wrong CRC give -1.
             WriteFile(s.Info_File, "");
             WriteStats(s.Info_BackupFile, 50, 2, 99);
         },
         add(10, 1), -1, {}, true},
        {"backup folder removed after construction",
         [](QWorkStatistics& s) {
             WriteValidStats(s.Info_File, 100, 5);
             // Without the backup folder the call returns -5 and the main file keeps 100 and 5.
             // The hashes are taken after Arrange, so the missing backup appears in both.
             fs::remove_all(s.InfoPath_Backup);
         },
         add(10, 1), -5, {{main, "", Triple(100, 5)}}, true},
        {"main folder removed after construction, backup intact",
         [](QWorkStatistics& s) {
             WriteValidStats(s.Info_BackupFile, 50, 2);
             // Without the main folder the call returns -4 and the backup keeps 50 and 2.
             fs::remove_all(s.InfoPath);
         },
         add(10, 1), -4, {{backup, "", Triple(50, 2)}}, true},
        {"SaveProjectInfo 55 after 40 with total 10", [&](QWorkStatistics& s) { WriteFile(s.UserInfo_File, listed); },
         [](QWorkStatistics& s) { return s.SaveProjectInfo("projects/a.prj", 55); }, 0,
         {{user, "string(" + project + "[@Name='projects/a.prj']/@MadePrintouts)", "25"},
          {user, lastSaved, "55"},
          {user, "count(" + project + ")", "1"}},
         false},
        {"SaveProjectInfo 55 for a new project", [&](QWorkStatistics& s) { WriteFile(s.UserInfo_File, listed); },
         [](QWorkStatistics& s) { return s.SaveProjectInfo("projects/b & c.prj", 55); }, 0,
         {{user, "string(" + project + "[2]/@Name)", "projects/b & c.prj"},
          {user, "string(" + project + "[2]/@MadePrintouts)", "15"},
          {user, "string(" + project + "[1]/@MadePrintouts)", "10"},
          {user, lastSaved, "55"}},
         false},
        {"SaveProjectInfo 0 changes only LastSaved", [&](QWorkStatistics& s) { WriteFile(s.UserInfo_File, listed); },
         [](QWorkStatistics& s) { return s.SaveProjectInfo("projects/a.prj", 0); }, 0,
         {{user, "string(" + project + "/@MadePrintouts)", "10"},
          {user, "count(" + project + ")", "1"},
          {user, lastSaved, "0"}},
         false},
        {"maintenance file with a wrong CRC stays refused",
         [](QWorkStatistics& s) { WriteStats(s.ServiceInfo_File, 10, 10, 10); },
         [](QWorkStatistics& s) {
             // The two results are added; both calls refuse the file, which stays 10 10 10.
             return s.UpdateInfo(s.ServiceInfo_File, 5, 5) + s.UpdateInfo(s.ServiceInfo_File, 5, 5);
         },
         -4, {{service, "", "10 10 10"}}, true},
        {"maintenance file reset after a wrong CRC",
         [](QWorkStatistics& s) { WriteStats(s.ServiceInfo_File, 10, 10, 10); },
         [](QWorkStatistics& s) {
             fs::remove(s.ServiceInfo_File);
             // After removal, SetDefault writes a fresh zero file, so the update is accepted and
             // stores 5 and 6.
             s.SetDefault(s.ServiceInfo_File);
             return s.UpdateInfo(s.ServiceInfo_File, 5, 6);
         },
         0, {{service, "", Triple(5, 6)}}, false},
        {"counters add modulo 2^32", [](QWorkStatistics& s) { WriteValidStats(s.UserInfo_File, 0xFFFFFFFE, 1); },
         [](QWorkStatistics& s) { return s.UpdateInfo(s.UserInfo_File, 3, 0xFFFFFFFF); }, 0,
         {{user, "", Triple(1, 0)}}, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // A fresh sysroot per case replaces the fixture's one for that case. The user folder is
        // created here because the constructor does not create it.
        SysRootDir caseRoot;
        fs::create_directories(caseRoot / "home/printer/StorageDiskVar");
        QWorkStatistics stats;
        if (c.Arrange)
            c.Arrange(stats);
        // The file list and hashes are taken after Arrange, so only the action's own changes
        // count.
        const std::vector<std::string> files = Files(stats);
        const std::string before = Sha256(files);
        EXPECT_EQ(c.Act(stats), c.Result);
        for (const Expect& e : c.Values)
        {
            const std::string file = e.File(stats);
            EXPECT_EQ(e.XPath.empty() ? Items(file) : XPath(file, e.XPath), e.Value) << file << " " << e.XPath;
        }
        if (c.Unchanged)
            EXPECT_EQ(Sha256(files), before);
        else
            EXPECT_NE(Sha256(files), before);
    }
}

TEST_F(StatisticsTest, ResetKeepsNoStaleItems)
{
    QWorkStatistics stats;
    WriteValidStats(stats.ServiceInfo_File, 70, 80);
    // SetDefault rewrites the file with zeros and exactly three items, so neither 70 nor 80
    // remains.
    stats.SetDefault(stats.ServiceInfo_File);
    EXPECT_EQ(Items(stats.ServiceInfo_File), "0 0 0");
    EXPECT_EQ(XPath(stats.ServiceInfo_File, "count(//item)"), "3");
}

TEST_F(StatisticsTest, TraceLinesAtTheirTopic)
{
    QWorkStatistics stats;
    // The lines are expected at level 92, and none at 93.
    DebugLevel = 92;
    sys.ClearLog();
    stats.Time = 3600;
    stats.Printouts = 100;
    uint32_t total = 0;
    ASSERT_EQ(stats.UpdateBasicInfo(total), 0);
    const std::string log = sys.Log();
    for (const char* line : {"GET INFO: Time:0 Printouts:0 Crc:0\n",
                             "==> Previous Value of Operate Time:0 Value to add:3600\n",
                             "==> Previous Value of Made Printouts:0 Value to add:100\n",
                             "SAVE: TIME:3600 PRINTOUTS:100\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    DebugLevel = 93;
    sys.ClearLog();
    stats.Time = 1;
    stats.Printouts = 1;
    ASSERT_EQ(stats.UpdateBasicInfo(total), 0);
    EXPECT_EQ(sys.Log(), "");
}

// A maintenance or user file that cannot be read is named in the log; the save goes
// on with the other files, and a damaged maintenance file is left as it is.
TEST_F(StatisticsTest, UnreadableFileIsNamedInTheLog)
{
    auto service = [](const QWorkStatistics& s) { return s.ServiceInfo_File; };
    auto user = [](const QWorkStatistics& s) { return s.UserInfo_File; };
    const struct
    {
        const char* Name;
        std::string (*File)(const QWorkStatistics&);
        const char* Content;
        const char* Line;
    } cases[] = {
        {"maintenance file cut short", service, "<TVQ_PrinterStatistics><Basic_", "Could not parse XML file"},
        {"user file cut short", user, "<TVQ_PrinterStatistics><Basic_", "Could not parse XML file"},
        {"maintenance file without its section", service, "<TVQ_PrinterStatistics/>", "Could not find node"},
        {"maintenance file of another kind", service, "<Other/>", "Could not find root_node"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Name);
        SysRootDir caseRoot;
        fs::create_directories(caseRoot / "home/printer/StorageDiskVar");
        QWorkStatistics stats;
        const std::string file = c.File(stats);
        WriteFile(file, c.Content);
        caseRoot.ClearLog();
        uint32_t total = 0;
        // One unreadable file does not fail the save: the call returns 0 and the main file gets 10
        // and 1.
        EXPECT_EQ(stats.SaveCounters(10, 1, total, nullptr), 0);
        EXPECT_NE(caseRoot.Log().find(std::string("> > (Printer Manager) QWorkStatistics::GetFromFile ") + c.Line +
                                      ": " + file + "\n"),
                  std::string::npos)
            << caseRoot.Log();
        EXPECT_EQ(Items(stats.Info_File), Triple(10, 1));
        if (c.File == service)
        {
            // The damaged maintenance file must stay byte for byte as written.
            EXPECT_EQ(ReadFile(file), c.Content);
        }
    }
}

// A process killed in the middle of its saves leaves every file whole.
TEST_F(StatisticsTest, KilledDuringSavesLeavesEveryFileParsable)
{
    QWorkStatistics stats;
    // The child saves in an endless loop until it is killed, so it never returns into the test
    // framework.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        for (int i = 1;; ++i)
        {
            stats.Time = 1;
            stats.Printouts = 2;
            uint32_t total = 0;
            stats.UpdateBasicInfo(total);
            stats.UpdateInfo(stats.ServiceInfo_File, 1, 2);
            stats.UpdateInfo(stats.UserInfo_File, 1, 2);
            stats.SaveProjectInfo("projects/p" + std::to_string(i % 7) + ".prj", i);
        }
    }
    // Let it run until it has saved a few dozen times.
    QWorkStatistics reader;
    // Polls every 5 ms for up to 30 s until the main file reads with Time at least 30. Each loop
    // of the child adds 1 to Time.
    for (int tries = 0; tries < 6000; ++tries)
    {
        if (reader.GetFromFile(stats.Info_File) == 0 && reader.Time >= 30)
            break;
        usleep(5000);
    }
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    for (const std::string& file : Files(stats))
    {
        // Wherever the kill landed, each file must parse, its CRC must match, and its time must be
        // above 0.
        ASSERT_EQ(reader.GetFromFile(file), 0) << file;
        EXPECT_EQ(reader.CRC, reader.CalcCrc()) << file;
        EXPECT_GT(reader.Time, 0u) << file;
    }
}

// "printouts" of each of the four files, in the order of Files().
std::vector<int64_t> PrintoutsOf(const std::vector<std::string>& AFiles)
{
    std::vector<int64_t> out;
    for (const std::string& file : AFiles)
    {
        QWorkStatistics reader;
        // -1 marks a file that cannot be read.
        out.push_back(reader.GetFromFile(file) == 0 ? static_cast<int64_t>(reader.Printouts) : -1);
    }
    return out;
}

TEST_F(StatisticsTest, SaveCountersWritesTheFourFilesTogether)
{
    QWorkStatistics stats;
    // The project count of 40 is recorded first and must survive the counters save.
    stats.SaveProjectInfo("projects/a.prj", 40);
    int committed = 0;
    uint32_t total = 0;
    // The callback runs once, after the journal commit and before any file is written.
    EXPECT_EQ(stats.SaveCounters(3600, 100, total, [&] {
        ++committed;
        // Taken right after the commit: the journal is in place, no file written yet.
        EXPECT_FALSE(fs::exists(stats.Journal_File + ".new"));
        EXPECT_TRUE(fs::exists(stats.Journal_File));
        EXPECT_EQ(Items(stats.Info_File), Triple(0, 0));
    }), 0);
    EXPECT_EQ(committed, 1);
    // total is the new operating time, 0 + 3600.
    EXPECT_EQ(total, 3600u);
    for (const std::string& file : Files(stats))
        EXPECT_EQ(Items(file), Triple(3600, 100)) << file;
    EXPECT_EQ(XPath(stats.UserInfo_File, "string(//Extra_Statistics/@LastSaved)"), "0");
    EXPECT_EQ(XPath(stats.UserInfo_File, "string(//Project[@Name='projects/a.prj']/@MadePrintouts)"), "40");
    EXPECT_FALSE(fs::exists(stats.Journal_File));
    EXPECT_FALSE(fs::exists(stats.Journal_File + ".new"));
}

// A journal that cannot be written takes no counts and writes nothing.
TEST_F(StatisticsTest, FailedJournalTakesNothing)
{
    QWorkStatistics stats;
    const std::string before = Sha256(Files(stats));
    // A directory at the .new path prevents the journal from being written.
    fs::create_directories(stats.Journal_File + ".new/in-the-way");
    int taken = 0;
    uint32_t total = 0;
    // The call returns -6 and never runs the callback, so the caller keeps its counts.
    EXPECT_EQ(stats.SaveCounters(10, 1, total, [&] { ++taken; }), -6);
    EXPECT_EQ(taken, 0);
    EXPECT_EQ(Sha256(Files(stats)), before);
    EXPECT_FALSE(fs::exists(stats.Journal_File));
}

TEST_F(StatisticsTest, FailedMainUpdateCommitsNothing)
{
    const struct
    {
        const char* Name;
        std::function<void(QWorkStatistics&)> Break;
        int Result;
    } cases[] = {
        {"main and backup unparsable",
         [](QWorkStatistics& s) {
             WriteFile(s.Info_File, "<TVQ");
             WriteFile(s.Info_BackupFile, "<TVQ");
         },
         -1},
        {"both CRCs wrong",
         [](QWorkStatistics& s) {
             WriteStats(s.Info_File, 1, 2, 3);
             WriteStats(s.Info_BackupFile, 1, 2, 3);
         },
         -3},
        {"backup folder gone",
         [](QWorkStatistics& s) {
             fs::remove_all(s.InfoPath_Backup);
             // The backup folder is replaced by a plain file of the same name, the path without
             // its trailing slash.
             WriteFile(s.InfoPath_Backup.substr(0, s.InfoPath_Backup.size() - 1), "a file");
         },
         -5},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // Removing media lets the constructor create fresh default files for each case.
        fs::remove_all(sys / "media");
        QWorkStatistics stats;
        c.Break(stats);
        const std::string before = Sha256(Files(stats));
        bool committed = false;
        uint32_t total = 0;
        EXPECT_EQ(stats.SaveCounters(10, 1, total, [&] { committed = true; }), c.Result);
        EXPECT_FALSE(committed);
        EXPECT_EQ(Sha256(Files(stats)), before);
        EXPECT_FALSE(fs::exists(stats.Journal_File));
    }
}

TEST_F(StatisticsTest, CommittedSaveIsFinishedAtTheNextStart)
{
    {
        QWorkStatistics stats;
        WriteValidStats(stats.ServiceInfo_File, 5, 6);
    }
    // Hashes taken through a temporary object, whose construction also runs any finishing step.
    const std::string held = Sha256(Files(QWorkStatistics()));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        // Ends with a journal written but not committed: nothing is applied
        // (the counts were never taken), and the journal is dropped.
        QWorkStatistics stats;
        // Only the .new journal with its header is written: the save was prepared but not
        // committed.
        WriteFile(stats.Journal_File + ".new", "TVQ statistics journal 1\n");
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    {
        QWorkStatistics probe;
        // The next construction drops the uncommitted journal and leaves every file unchanged.
        EXPECT_EQ(Sha256(Files(probe)), held);
        EXPECT_FALSE(fs::exists(probe.Journal_File));
        EXPECT_FALSE(fs::exists(probe.Journal_File + ".new"));
    }
    const pid_t second = fork();
    ASSERT_GE(second, 0);
    if (second == 0)
    {
        // Ends after the commit with a file unwritten (its folder away meanwhile).
        QWorkStatistics stats;
        const std::string backup = stats.InfoPath_Backup.substr(0, stats.InfoPath_Backup.size() - 1);
        uint32_t total = 0;
        // The callback moves the backup folder away right after the commit, so the backup write
        // fails and the journal remains. Exit status 0 reports that the journal stayed.
        stats.SaveCounters(70, 7, total, [&] { fs::rename(backup, backup + ".away"); });
        fs::rename(backup + ".away", backup);
        _exit(fs::exists(stats.Journal_File) ? 0 : 1);
    }
    ASSERT_EQ(waitpid(second, &status, 0), second);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    QWorkStatistics probe;  // its start finishes the save
    EXPECT_EQ(Items(probe.Info_File), Triple(70, 7));
    EXPECT_EQ(Items(probe.Info_BackupFile), Triple(70, 7));
    // The maintenance file already held 5 and 6, so it becomes 5+70 = 75 and 6+7 = 13.
    EXPECT_EQ(Items(probe.ServiceInfo_File), Triple(75, 13));
    EXPECT_EQ(Items(probe.UserInfo_File), Triple(70, 7));
    EXPECT_FALSE(fs::exists(probe.Journal_File));
}

TEST_F(StatisticsTest, UnwrittenSaveHoldsBackEveryOtherWrite)
{
    QWorkStatistics stats;
    const std::string backupFolder = stats.InfoPath_Backup.substr(0, stats.InfoPath_Backup.size() - 1);
    uint32_t total = 0;
    // The backup folder goes right after the commit: its write fails.
    EXPECT_EQ(stats.SaveCounters(10, 1, total, [&] { fs::rename(backupFolder, backupFolder + ".away"); }), 0);
    EXPECT_TRUE(fs::exists(stats.Journal_File));
    const std::string held = Sha256({stats.Info_File, stats.ServiceInfo_File, stats.UserInfo_File});
    bool committed = false;
    // While a committed journal is unfinished, a new save returns -7 without committing.
    EXPECT_EQ(stats.SaveCounters(20, 2, total, [&] { committed = true; }), -7);
    EXPECT_FALSE(committed);
    // SaveProjectInfo is refused as well while the journal is pending.
    EXPECT_EQ(stats.SaveProjectInfo("projects/a.prj", 5), -1);
    EXPECT_EQ(Sha256({stats.Info_File, stats.ServiceInfo_File, stats.UserInfo_File}), held);

    fs::rename(backupFolder + ".away", backupFolder);
    // With the folder back, the pending save is finished and the new one applied: 1+2 = 3
    // printouts in every file.
    EXPECT_EQ(stats.SaveCounters(20, 2, total, nullptr), 0);
    EXPECT_EQ(PrintoutsOf(Files(stats)), std::vector<int64_t>(4, 3));
    EXPECT_FALSE(fs::exists(stats.Journal_File));
}

TEST_F(StatisticsTest, DamagedJournalIsKeptAsideAndNotApplied)
{
    QWorkStatistics stats;
    // A header, a "main" entry with length 3, and its content line. The cases vary what follows.
    const std::string good = "TVQ statistics journal 1\nmain 3\nabc\n";
    const std::string cases[] = {
        good,                                  // no end line
        good + "end 1\n",                      // wrong CRC
        "TVQ statistics journal 1\nmain 99\nabc\nend 0\n",  // length beyond the end
        "TVQ statistics journal 1\n../x 3\nabc\nend 0\n",   // unknown key
    };
    for (const std::string& journal : cases)
    {
        SCOPED_TRACE(journal);
        const std::string before = Sha256(Files(stats));
        WriteFile(stats.Journal_File, journal);
        // FinishSave returns 0 for each damaged journal, moves it to .bad unchanged, and applies
        // nothing.
        EXPECT_EQ(stats.FinishSave(), 0);
        EXPECT_FALSE(fs::exists(stats.Journal_File));
        EXPECT_EQ(ReadFile(stats.Journal_File + ".bad"), journal);
        EXPECT_EQ(Sha256(Files(stats)), before);
    }
}

// A driver (this process) counts printouts into a shared page while a saver
// (a child, killed and restarted at random moments) moves them into the files.
// Nothing is lost or counted twice.
TEST_F(StatisticsTest, KilledSaversLoseAndDoubleNothing)
{
    struct Page
    {
        uint32_t Time;
        uint32_t Printouts;
    };
    // A shared anonymous mapping lets the forked savers and this process see the same counters.
    // Every access goes through atomic_ref.
    void* mem = mmap(nullptr, sizeof(Page), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mem, MAP_FAILED);
    Page* page = new (mem) Page{0, 0};
    uint32_t produced = 0;
    // The fixed seed makes the step counts and kill moments repeatable.
    std::mt19937 rng(40);
    for (int kill = 0; kill < 40; ++kill)
    {
        int saved[2];
        ASSERT_EQ(pipe(saved), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            close(saved[0]);
            QWorkStatistics stats;
            for (;;)
            {
                // The saver reads both counters, saves them, and after the commit subtracts
                // exactly what it saved, so counts added meanwhile stay on the page.
                const uint32_t time = std::atomic_ref<uint32_t>(page->Time).load();
                const uint32_t printouts = std::atomic_ref<uint32_t>(page->Printouts).load();
                uint32_t total = 0;
                stats.SaveCounters(time, printouts, total, [&] {
                    std::atomic_ref<uint32_t>(page->Time).fetch_sub(time);
                    std::atomic_ref<uint32_t>(page->Printouts).fetch_sub(printouts);
                });
                // One byte per finished save, which the parent reads to time the saves.
                if (write(saved[1], "s", 1) != 1)
                    _exit(3);
            }
        }
        close(saved[1]);
        // 1 to 20 steps, each adding one printout and 2 units of time.
        const int steps = std::uniform_int_distribution<int>(1, 20)(rng);
        for (int i = 0; i < steps; ++i)
        {
            std::atomic_ref<uint32_t>(page->Printouts).fetch_add(1);
            std::atomic_ref<uint32_t>(page->Time).fetch_add(2);
            ++produced;
            usleep(std::uniform_int_distribution<int>(0, 2000)(rng));
        }
        // One whole save in this life, timed; then a kill at a random moment of the next.
        char byte;
        // The first byte shows that a whole save finished in this saver's life.
        ASSERT_EQ(read(saved[0], &byte, 1), 1);
        std::atomic_ref<uint32_t>(page->Printouts).fetch_add(1);
        std::atomic_ref<uint32_t>(page->Time).fetch_add(2);
        ++produced;
        const auto began = std::chrono::steady_clock::now();
        // Times the next save, which sets the range for the kill delay.
        ASSERT_EQ(read(saved[0], &byte, 1), 1);
        std::atomic_ref<uint32_t>(page->Printouts).fetch_add(1);
        std::atomic_ref<uint32_t>(page->Time).fetch_add(2);
        ++produced;
        const auto save = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began);
        // The kill lands at a random point within one save's duration.
        usleep(std::uniform_int_distribution<int>(0, static_cast<int>(save.count()))(rng));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        close(saved[0]);
    }
    // The savers moved most of it.
    EXPECT_LT(page->Printouts, produced / 2);
    QWorkStatistics stats;
    uint32_t total = 0;
    // The final save takes what is left, and its callback zeroes the page.
    ASSERT_EQ(stats.SaveCounters(page->Time, page->Printouts, total, [&] { *page = {0, 0}; }), 0);
    EXPECT_EQ(PrintoutsOf(Files(stats)), std::vector<int64_t>(4, produced));
    // Each printout came with 2 units of time, so the total is twice the printouts.
    EXPECT_EQ(total, 2 * produced);
    munmap(mem, sizeof(Page));
}

} // namespace

/*
 * Tests the editor control's request socket, command dispatcher, quiet backup, signal work and
 * shutdown. ControlFixture supplies control_ on a temporary root, and OpenFake puts in a
 * FakeProject that records each save it is asked for. SendRequest, ReadAnswer and Exchange act as
 * a client that sends lines over a Unix socket and reads until "__END__". In the signal tests,
 * raising a signal only records it and makes SignalWakeFd readable; ProcessPendingSignals then
 * runs the backup (SIGUSR2) and sets PS_Stop (SIGTERM). In the loop tests, CommandParser runs on
 * the test thread while a client thread sends requests and ends the loop with SIGTERM.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ControlTestSupport.h"
#include "FakeProject.h"
#include "QBasicControl.h"
#include "Signals.h"

namespace fs = std::filesystem;

namespace
{

using tvqtest::ReadFile;

// A control object on a temporary data root and system root.
class ControlTest : public tvqtest::ControlFixture
{
protected:
    // The fake becomes the control's project; with saved false it has unsaved edits, and the
    // backup tests depend on that.
    FakeProject* OpenFake(const std::string& path, bool saved)
    {
        auto* p = new FakeProject;
        control_->ProjectManager = p;
        control_->ProjectPathPart = path;
        control_->ProjectSaved = saved;
        return p;
    }

    std::string Log() { return ReadFile(control_->Prefs.EditorLog); }
};

// A connection that has sent the request whole; -1 when either failed.
int SendRequest(const std::string& path, const std::string& request)
{
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    // A manager that never answers fails the test instead of hanging it.
    timeval limit{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    // snprintf cuts off a path that does not fit in sun_path instead of writing past it.
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
    {
        close(fd);
        return -1;
    }
    return fd;
}

// What comes back, up to the end of an answer or the manager's close.
std::string ReadAnswer(int fd)
{
    std::string answer;
    char buf[256];
    ssize_t k;
    // Stops at the "__END__" line, at end of file, or on an error such as the five-second receive
    // timeout, and returns whatever part has arrived.
    while (answer.find("__END__\n") == std::string::npos && (k = recv(fd, buf, sizeof buf, 0)) > 0)
        answer.append(buf, static_cast<std::size_t>(k));
    return answer;
}

std::string Exchange(const std::string& path, const std::string& request)
{
    const int fd = SendRequest(path, request);
    // A failed connection gives "", the same answer as a dropped request, which the answer
    // comparisons rely on.
    if (fd < 0)
        return "";
    std::string answer = ReadAnswer(fd);
    close(fd);
    return answer;
}

// The editor control, recording the command of each request it runs.
class RecordingControl : public QBasicControl
{
public:
    using QBasicControl::QBasicControl;
    bool ProcessCommands(QCmdParser& AParser, QCmdParser& AAnswer) override
    {
        // The command is recorded before it runs; tests read Ran only after the client thread has
        // joined.
        Ran.push_back(AParser.GetInt("CMD"));
        return QBasicControl::ProcessCommands(AParser, AAnswer);
    }
    std::vector<int> Ran;  // on the loop's thread only
};

} // namespace

// Construction made a socket with mode 0660, a pid file below the system root, and a fresh state
// with nothing open.
TEST_F(ControlTest, StartsListeningWithNothingOpen)
{
    struct stat st = {};
    ASSERT_EQ(stat(control_->Prefs.SocketEditor.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    EXPECT_GE(control_->sockfd_in, 0);
    EXPECT_EQ(ReadFile(control_->Prefs.RunTempDir + "pid_editor-manager"), std::to_string(getpid()) + "\n");
    EXPECT_EQ(control_->Prefs.RunTempDir.rfind((dir_ / "sysroot").string(), 0), 0u);
    EXPECT_FALSE(control_->IsProjestOpened());
    EXPECT_TRUE(control_->ProjectSaved);
    EXPECT_EQ(control_->RecentlyCreatedObjectID, -1);
    EXPECT_EQ(control_->Mode, 1);
}

// Without CMD the answer is left as it was and false comes back. An unknown CMD resets the answer
// to just "__END__". CMD 1200 with no project answers with an error and logs E1100.
TEST_F(ControlTest, DispatcherContract)
{
    QCmdParser answer;
    answer.SetCommand("previous");

    QCmdParser none;
    none.AddCommand("Param1=x");
    none.AddCommand("__END__");
    EXPECT_FALSE(control_->ProcessCommands(none, answer));
    EXPECT_EQ(answer.CommandList, std::vector<std::string>{"previous"});

    QCmdParser unknown;
    unknown.AddCommand("CMD=4242");
    EXPECT_TRUE(control_->ProcessCommands(unknown, answer));
    EXPECT_EQ(answer.CommandList, std::vector<std::string>{"__END__"});

    QCmdParser needsProject;
    needsProject.AddCommand("CMD=1200");
    EXPECT_TRUE(control_->ProcessCommands(needsProject, answer));
    EXPECT_EQ(answer.CommandList, (std::vector<std::string>{"Status=Error", "__END__"}));
    EXPECT_NE(Log().find("(E1100) ERROR: Cannot perform this operation because no project is open!\n"),
              std::string::npos);
}

TEST_F(ControlTest, QuietBackupNamesAndState)
{
    struct Case
    {
        const char* name;
        std::string path;
        bool saved;
        int saveResult;
        std::string backup;   // expected XML_Save target below the data root, "" for none
        std::string preview;  // expected PNG_Save target, "" for none
        bool savedAfter;
        std::string pathAfter;
    };
    // A project with no name is backed up to projects/UnnamedProject.xml.bkp and keeps
    // "UnnamedProject.xml" as its path. A save result of -1 leaves ProjectSaved false and no
    // preview is written.
    const Case cases[] = {
        {"unsaved project", "projects/Line1.prj", false, 0, "projects/Line1.prj.bkp",
         "projects/Line1.prv.bkp", true, "projects/Line1.prj"},
        {"saved project", "projects/Line1.prj", true, 0, "", "", true, "projects/Line1.prj"},
        {"project without name", "", false, 0, "projects/UnnamedProject.xml.bkp",
         "projects/UnnamedProject.prv.bkp", true, "UnnamedProject.xml"},
        {"dot in a folder name", "projects/v1.2/a.prj", false, 0, "projects/v1.2/a.prj.bkp",
         "projects/v1.2/a.prv.bkp", true, "projects/v1.2/a.prj"},
        {"failed save", "projects/Line1.prj", false, -1, "projects/Line1.prj.bkp", "", false,
         "projects/Line1.prj"},
    };
    // A real directory for the case with a dot in a folder name.
    fs::create_directories(root_ / "projects" / "v1.2");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FakeProject* p = OpenFake(c.path, c.saved);
        p->SaveResult = c.saveResult;
        control_->DoProjectBackup();
        EXPECT_EQ(p->XmlSaves, c.backup.empty() ? std::vector<std::string>{}
                                                : std::vector<std::string>{(root_ / c.backup).string()});
        EXPECT_EQ(p->PngSaves, c.preview.empty() ? std::vector<std::string>{}
                                                 : std::vector<std::string>{(root_ / c.preview).string()});
        if (!c.preview.empty())
        {
            EXPECT_EQ(p->PngPalettes, std::vector<int>{1});
        }
        EXPECT_EQ(control_->ProjectSaved, c.savedAfter);
        EXPECT_EQ(control_->ProjectPathPart, c.pathAfter);
        if (!c.preview.empty())
        {
            EXPECT_NE(Log().find("(Editor Manager) *** Project quietly saved:\"" + c.pathAfter + "\" ***\n"),
                      std::string::npos);
        }
        // Each case removes its fake, so the next OpenFake starts with no project.
        delete control_->ProjectManager;
        control_->ProjectManager = nullptr;
    }
}

// The first backup marks the project saved, so the second finds nothing to write.
TEST_F(ControlTest, SecondBackupWithoutEditWritesNothing)
{
    FakeProject* p = OpenFake("projects/A.prj", false);
    control_->DoProjectBackup();
    control_->DoProjectBackup();
    EXPECT_EQ(p->XmlSaves.size(), 1u);
    EXPECT_TRUE(fs::exists(root_ / "projects/A.prj.bkp"));
    EXPECT_TRUE(fs::exists(root_ / "projects/A.prv.bkp"));
}

TEST_F(ControlTest, SignalsOnlyRecordUntilTheWorkRuns)
{
    ASSERT_TRUE(InstallSignalHandlers());
    DeviceControl = control_;
    FakeProject* p = OpenFake("projects/B.prj", false);

    // Each handler only records: no backup is done and the run level stays PS_Work until the work
    // runs.
    raise(SIGUSR2);
    raise(SIGTERM);
    EXPECT_TRUE(p->XmlSaves.empty());  // nothing done inside the handler
    EXPECT_EQ(ProgramRunLevel, PS_Work);
    // The wake descriptor is readable after the signals and drained again after
    // ProcessPendingSignals.
    pollfd wake = {SignalWakeFd(), POLLIN, 0};
    EXPECT_EQ(poll(&wake, 1, 0), 1);

    ProcessPendingSignals();
    EXPECT_EQ(p->XmlSaves, std::vector<std::string>{(root_ / "projects/B.prj.bkp").string()});
    EXPECT_EQ(ProgramRunLevel, PS_Stop);
    EXPECT_EQ(poll(&wake, 1, 0), 0);

    ProcessPendingSignals();  // nothing new: no second backup
    EXPECT_EQ(p->XmlSaves.size(), 1u);
}

// The XML save is tried once and its exception is logged. ProjectSaved stays false, no preview is
// written, and the pending SIGTERM still takes effect.
TEST_F(ControlTest, FailedSignalWorkIsLoggedAndTheRestStillRuns)
{
    ASSERT_TRUE(InstallSignalHandlers());
    ProcessPendingSignals();  // nothing left over from other tests
    DeviceControl = control_;
    FakeProject* p = OpenFake("projects/E.prj", false);
    p->SaveThrows = true;

    raise(SIGUSR2);
    raise(SIGTERM);
    EXPECT_NO_THROW(ProcessPendingSignals());
    EXPECT_EQ(p->XmlSaves.size(), 1u);
    EXPECT_FALSE(control_->ProjectSaved);
    EXPECT_FALSE(fs::exists(root_ / "projects/E.prv.bkp"));
    EXPECT_EQ(ProgramRunLevel, PS_Stop);  // the termination still counts
    EXPECT_NE(Log().find("(Editor Manager) ERROR: quiet backup failed: save failed\n"), std::string::npos);
}

TEST_F(ControlTest, LoopServesThenEndsOnTermination)
{
    ASSERT_TRUE(InstallSignalHandlers());
    DeviceControl = control_;
    FakeProject* p = OpenFake("projects/C.prj", false);
    const std::string sock = control_->Prefs.SocketEditor;

    std::string answer;
    std::atomic<bool> backedUp{false};
    std::thread client([&] {
        // 4242 is an unknown command, so the answer is just "__END__".
        answer = Exchange(sock, "CMD=4242\n__END__\n");
        kill(getpid(), SIGUSR2);
        // The backup runs on the loop's thread; a request served afterwards shows it is done.
        for (int i = 0; i < 200 && !backedUp; ++i)
        {
            Exchange(sock, "CMD=0\n__END__\n");
            backedUp = fs::exists(root_ / "projects/C.prj.bkp");
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(getpid(), SIGTERM);
    });
    EXPECT_TRUE(control_->CommandParser());
    client.join();
    EXPECT_EQ(answer, "__END__\n");
    EXPECT_TRUE(backedUp);
    EXPECT_EQ(p->XmlSaves.size(), 1u);
    EXPECT_EQ(ProgramRunLevel, PS_Stop);
}

// Three cases: unsaved (backup written), saved (none), and a save that throws (none, with the
// exception kept out of the shutdown).
TEST_F(ControlTest, ShutdownBacksUpAnUnsavedProjectFirst)
{
    struct Case
    {
        const char* name;
        bool saved;
        bool saveThrows;
        bool backupExpected;
    };
    for (const Case& c : {Case{"unsaved", false, false, true}, Case{"saved", true, false, false},
                          Case{"backup raises an error", false, true, false}})
    {
        SCOPED_TRACE(c.name);
        // Removes the previous case's backups, so the existence checks see only this case.
        fs::remove(root_ / "projects/D.prj.bkp");
        fs::remove(root_ / "projects/D.prv.bkp");
        OpenFake("projects/D.prj", c.saved)->SaveThrows = c.saveThrows;
        DeviceControl = control_;
        EXPECT_NO_THROW(ShutdownDeviceControl());
        // After the shutdown control_ is dropped, and a fresh control is made for the next case
        // and for teardown.
        control_ = nullptr;
        EXPECT_EQ(DeviceControl, nullptr);
        EXPECT_EQ(fs::exists(root_ / "projects/D.prj.bkp"), c.backupExpected);
        EXPECT_EQ(fs::exists(root_ / "projects/D.prv.bkp"), c.backupExpected);
        control_ = new QBasicControl(1);
    }
}

// Requests that wait whole while the loop does not run (a manager held up): one
// whose client has gone by the time it is to run is dropped; one whose client
// still waits for the answer (also with its sending side shut) runs, in order.
TEST_F(ControlTest, RequestWhoseClientHasGoneIsNotRun)
{
    // Puts the recording control in place of the fixture's before the handlers are installed.
    delete control_;
    auto* control = new RecordingControl(1);
    control_ = control;
    ASSERT_TRUE(InstallSignalHandlers());
    DeviceControl = control_;
    const std::string sock = control_->Prefs.SocketEditor;

    enum class EClient { Closes, ShutsDown, HalfCloses, Waits };
    const struct
    {
        int cmd;
        EClient client;
    } cases[] = {
        {7001, EClient::Closes}, {7002, EClient::HalfCloses}, {7003, EClient::ShutsDown},
        {7004, EClient::Waits},  {7005, EClient::Closes},
    };
    std::vector<int> fds;
    for (const auto& c : cases)
    {
        // Every request is sent whole before the loop starts, so all five wait together.
        int fd = SendRequest(sock, "CMD=" + std::to_string(c.cmd) + "\n__END__\n");
        ASSERT_GE(fd, 0);
        if (c.client == EClient::Closes)
        {
            close(fd);
            // -1 keeps fds in step with cases.
            fd = -1;
        }
        else if (c.client == EClient::ShutsDown)
            shutdown(fd, SHUT_RDWR);
        else if (c.client == EClient::HalfCloses)
            shutdown(fd, SHUT_WR);
        fds.push_back(fd);
    }

    std::vector<std::string> answers(fds.size());
    std::thread client([&] {
        // Only the clients that still read get answers; the others keep "".
        for (std::size_t i = 0; i < fds.size(); ++i)
            if (cases[i].client == EClient::HalfCloses || cases[i].client == EClient::Waits)
                answers[i] = ReadAnswer(fds[i]);
        // Served after every request before it.
        answers.push_back(Exchange(sock, "CMD=7009\n__END__\n"));
        // 7009 is sent on a new connection after the earlier answers, so the loop ends after
        // serving it.
        kill(getpid(), SIGTERM);
    });
    EXPECT_TRUE(control_->CommandParser());
    client.join();
    for (int fd : fds)
        if (fd >= 0)
            close(fd);

    // 7003, shut in both directions, counts as gone like the closed ones; 7002, which shut only
    // its sending side, still runs.
    EXPECT_EQ(control->Ran, (std::vector<int>{7002, 7004, 7009}));
    EXPECT_EQ(answers, (std::vector<std::string>{"", "__END__\n", "", "__END__\n", "", "__END__\n"}));
    const std::string log = Log();
    for (int gone : {7001, 7003, 7005})
        EXPECT_NE(log.find("(Editor Manager) Request not run: its client has gone (CMD=" + std::to_string(gone) + ")\n"),
                  std::string::npos)
            << log;
    // The half-closed request is run, so it is never logged as gone.
    EXPECT_EQ(log.find("(CMD=7002)"), std::string::npos);
}

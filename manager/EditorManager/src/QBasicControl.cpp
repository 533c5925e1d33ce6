#include "QBasicControl.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <exception>
#include <iostream>

#include "EditorProjectCommands.h"
#include "Files.h"
#include "LogSystem.h"
#include "PortEvents.h"
#include "PrinterEvents.h"
#include "QProjectInterface.h"
#include "Signals.h"

int QBasicControl::DebugLevel = 0;

namespace
{

using Clock = std::chrono::steady_clock;

int MsLeft(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits up to `ms` for the self-pipe only (a pause that a signal cuts short).
void PauseForSignals(int ms)
{
    struct pollfd p = {SignalWakeFd(), POLLIN, 0};
    poll(&p, 1, ms);
}

std::string UserName(uid_t uid)
{
    struct passwd* pw = getpwuid(uid);
    return pw && pw->pw_name ? pw->pw_name : "(unknown)";
}

} // namespace

QBasicControl::QBasicControl(int ADebugLevel)
{
    Mode = 1;
    Prefs.GetDeviceSettings();
    DebugLevel = ADebugLevel;
    CustomMemMgr = nullptr;
    RecentlyCreatedObjectID = -1;
    ProjectPathPart = "";
    Init();
    lcout.LogToFile(Prefs.EditorLog);
    ProjectManager = nullptr;
}

QBasicControl::QBasicControl()
{
    RecentlyCreatedObjectID = -1;
    Prefs.GetDeviceSettings();
}

QBasicControl::~QBasicControl()
{
    if (DebugLevel >= 102)
        lcout << "(Editor Manager) Function: ~QBasicControl" << std::endl;
    if (FifoInFile.is_open())
        FifoInFile.close();
    if (FifoOutFile.is_open())
        FifoOutFile.close();
    // The project goes without a variable-field finish and without a backup.
    delete ProjectManager;
    ProjectManager = nullptr;
    CloseConnection();
    if (sockfd_in >= 0)
        close(sockfd_in);
    sockfd_in = -1;
}

const char* QBasicControl::ManagerName() const
{
    return Mode == 0 ? "(Printer Manager)" : "(Editor Manager)";
}

bool QBasicControl::Init()
{
    if (DebugLevel >= 102)
        lcout << "(Editor Manager) QBasicControl::Init" << std::endl;
    umask(027);
    ChangePermissions(1000);

    mkdir_tree(Prefs.EditorTmpDir, 0777);
    if (DebugLevel >= 101)
        lcout << "EditorTmpDir mkdir. Errno status: " << std::strerror(errno) << std::endl;
    mkdir_tree(Prefs.ESessionTmpDir, 0777);
    if (DebugLevel >= 101)
        lcout << "ESessionTmpDir mkdir. Errno status: " << std::strerror(errno) << std::endl;
    errno = 0;
    mkdir_tree(Prefs.RunTempDir, 0777);
    if (DebugLevel >= 101)
        lcout << "RunTempDir mkdir. Errno status: " << std::strerror(errno) << std::endl;

    // The run folder lies outside the data root: never write through a planted link.
    std::string pidFile = Prefs.RunTempDir + "pid_editor-manager";
    int fd = open(pidFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (fd >= 0)
    {
        std::string pid = std::to_string(getpid()) + "\n";
        ssize_t w = write(fd, pid.data(), pid.size());
        (void)w;
        close(fd);
    }

    CreateSocket();

    if (DebugLevel >= 100)
        Prefs.DisplaySettings();
    return true;
}

int QBasicControl::ChangePermissions(int UserID)
{
    if (DebugLevel >= 102)
        lcout << "(Editor Manager) QBasicControl::ChangePermissions" << std::endl;
    if (DebugLevel >= 100)
    {
        lcout << "(Editor Manager) Current UID: " << getuid() << ", User name: " << UserName(getuid())
              << std::endl;
        lcout << "(Editor Manager) Current GID:" << getgid() << std::endl;
        lcout << "(Editor Manager) Current EUID:" << geteuid() << std::endl;
        lcout << "(Editor Manager) Current EGID:" << getegid() << std::endl;
        lcout << "(Editor Manager) New User ID:" << UserID << std::endl;
        lcout << "(Editor Manager) New UID: " << getuid() << ", User name: " << UserName(getuid())
              << std::endl;
        lcout << "(Editor Manager) New GID:" << getgid() << std::endl;
        lcout << "(Editor Manager) New EUID:" << geteuid() << std::endl;
        lcout << "(Editor Manager) New EGID:" << getegid() << std::endl;
    }
    return 0;
}

bool QBasicControl::CreatePipes()
{
    return true;
}

bool QBasicControl::CreateSocket()
{
    if (DebugLevel >= 102)
        lcout << "(Editor Manager) QBasicControl::CreateSocket" << std::endl;
    return ListenOn(Prefs.SocketEditor, "Editor");
}

bool QBasicControl::ListenOn(const std::string& APath, const char* AName)
{
    const char* who = ManagerName();
    if (sockfd_in >= 0)
        close(sockfd_in);
    sockfd_in = -1;

    std::memset(&sock_addr_in, 0, sizeof sock_addr_in);
    sock_addr_in.sun_family = AF_UNIX;
    if (APath.empty() || APath.size() >= sizeof sock_addr_in.sun_path)
    {
        lcout << who << " Socket path too long for a Unix-domain socket: " << APath << std::endl;
        return false;
    }
    std::memcpy(sock_addr_in.sun_path, APath.data(), APath.size());

    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
    {
        if (DebugLevel == 97)
            lcout << who << " Socket for " << AName << " - not created" << std::endl;
        return false;
    }

    unlink(APath.c_str());  // a socket file left by an earlier run
    socklen_t len = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + APath.size());
    if (bind(fd, reinterpret_cast<struct sockaddr*>(&sock_addr_in), len) != 0)
    {
        int err = errno;
        if (DebugLevel == 97)
        {
            lcout << who << " Bind not established !!!" << std::endl;
            lcout << who << " ERROR to Bind " << AName << " file to Socket !!! ERR :" << err
                  << " MSG:" << std::strerror(err) << std::endl;
        }
        close(fd);
        return false;
    }
    chmod(APath.c_str(), 0660);
    if (DebugLevel == 97)
        lcout << who << " Socket Bind to:" << APath << " established !" << std::endl;

    if (listen(fd, 3) != 0)
    {
        int err = errno;
        std::cerr << "listen: " << std::strerror(err) << std::endl;
        if (DebugLevel == 97)
            lcout << who << " ERROR Listening " << AName << " !!! ERR:" << err << " MSG:"
                  << std::strerror(err) << std::endl;
        close(fd);
        return false;
    }
    if (DebugLevel == 97)
        lcout << who << " Listening " << AName << " (waiting for commands)..." << std::endl;
    sockfd_in = fd;
    return true;
}

bool QBasicControl::CommandParser()
{
    const char* who = ManagerName();
    if (DebugLevel >= 102)
        lcout << who << " QBasicControl::RunCommandParser" << std::endl;
    if (DebugLevel == 97 || DebugLevel == 101)
        lcout << who << " Sock Path:" << (Mode == 0 ? Prefs.SocketPrinter : Prefs.SocketEditor) << std::endl;
    Parser.Clear();

    for (;;)
    {
        std::memset(EditorCmdBuf, 0, sizeof EditorCmdBuf);
        std::vector<pollfd> p = {{sockfd_in, POLLIN, 0}, {SignalWakeFd(), POLLIN, 0}};
        QPortPollSet ports;
        ports.Append(p);
        int r = poll(p.data(), p.size(), -1);
        bool served = false;
        if (r > 0 && (p[1].revents & POLLIN))
        {
            ProcessPendingSignals();  // an interrupted wait
        }
        else if (r > 0 && (p[0].revents & POLLIN))
        {
            served = ServeConnection();
        }
        else if (r > 0 && (p[0].revents & (POLLERR | POLLHUP | POLLNVAL)))
        {
            PauseForSignals(100);  // a broken listening socket must not spin the loop
        }
        if (r > 0)
            ports.Dispatch(p, dynamic_cast<QPrinterEvents*>(this));

        if (!served && ProgramRunLevel != PS_Work)
        {
            if (DebugLevel >= 100)
                lcout << who << "  Program runlevel: PS_Restart or PS_Stop. Leaving Command parser!"
                      << std::endl;
            return true;
        }
    }
}

bool QBasicControl::ServeConnection()
{
    socklen_t alen = sizeof sock_addr_out;
    sockfd_out = accept4(sockfd_in, reinterpret_cast<struct sockaddr*>(&sock_addr_out), &alen,
                         SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (sockfd_out < 0)
    {
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
            PauseForSignals(100);
        return false;
    }

    const char* who = ManagerName();
    long n = ReadRequest();
    if (DebugLevel == 97)
    {
        std::cout << who << " Received bytes: " << n << std::endl;
        if (n > 0 && EditorCmdBuf[0] != '\0')
            lcout << "(TEST) Socket get msg: "
                  << std::string(EditorCmdBuf, strnlen(EditorCmdBuf, static_cast<std::size_t>(n)))
                  << std::endl;
    }

    Parser.Clear();
    bool framed = FrameRequest(EditorCmdBuf, n, Parser);
    if (DebugLevel == 97)
    {
        for (const std::string& line : Parser.CommandList)
            std::cout << "Parser command: " << line << std::endl;
        std::string text(EditorCmdBuf, n > 0 ? strnlen(EditorCmdBuf, static_cast<std::size_t>(n)) : 0);
        std::cout << "Command status 1:" << (framed ? 0 : 1) << " - COMPARE:"
                  << (text.size() >= 8 ? text.substr(text.size() - 8) : text) << std::endl;
    }
    if (!framed)
    {
        // Ill-framed, too long, empty or failed: no answer, the lines are dropped.
        Parser.Clear();
        CloseConnection();
        return false;
    }

    if (DebugLevel >= 100 || DebugLevel == 97)
        lcout << who << "  Processing received commands..." << std::endl;
    try
    {
        ProcessCommands(Parser, AnswerCommands);
    }
    catch (...)
    {
        // The dispatcher answers its own failures; this only guards the loop.
        AnswerCommands.Clear();
        AnswerCommands.SetCmdValue("Status", "Error");
        AnswerCommands.SetCommand(RequestEndLine);
    }
    if (DebugLevel == 97)
        lcout << who << "  After Command Process!" << std::endl;

    std::string answer = AnswerText(AnswerCommands);
    if (DebugLevel == 97)
    {
        for (int i = 0; i < AnswerCommands.CommandCount(); ++i)
            std::cout << who << " Answer commands => [" << i << "]: " << AnswerCommands[i] << std::endl;
        std::cout << who << " Answer: [" << answer << "] Len:" << answer.size() << std::endl;
    }
    SendAnswer(answer);
    LingerAndClose();
    Parser.Clear();
    return true;
}

long QBasicControl::ReadRequest()
{
    std::size_t n = 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(RequestTimeoutMs);
    while (!RequestReadComplete(EditorCmdBuf, n))
    {
        int left = MsLeft(deadline);
        if (left <= 0)
            break;  // the time limit: what came so far is framed as it is
        struct pollfd p[2] = {{sockfd_out, POLLIN, 0}, {SignalWakeFd(), POLLIN, 0}};
        int r = poll(p, 2, left);
        if (r < 0)
        {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (r == 0)
            break;
        if (p[1].revents & POLLIN)
        {
            ProcessPendingSignals();
            if (ProgramRunLevel != PS_Work)
                return -1;
        }
        if (p[0].revents & (POLLIN | POLLHUP | POLLERR))
        {
            ssize_t k = recv(sockfd_out, EditorCmdBuf + n, sizeof EditorCmdBuf - n, 0);
            if (k > 0)
                n += static_cast<std::size_t>(k);
            else if (k == 0)
                break;  // the client closed its side
            else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                return -1;
        }
    }
    return static_cast<long>(n);
}

void QBasicControl::SendAnswer(const std::string& AText)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(RequestTimeoutMs);
    std::size_t off = 0;
    while (off < AText.size())
    {
        ssize_t k = send(sockfd_out, AText.data() + off, AText.size() - off, MSG_NOSIGNAL);
        if (k > 0)
        {
            off += static_cast<std::size_t>(k);
            continue;
        }
        if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        {
            int left = MsLeft(deadline);
            struct pollfd p = {sockfd_out, POLLOUT, 0};
            if (left <= 0 || poll(&p, 1, left) == 0)
                return;
            continue;
        }
        return;  // client gone: nothing more to do
    }
}

void QBasicControl::LingerAndClose()
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(AnswerLingerMs);
    for (;;)
    {
        int left = MsLeft(deadline);
        if (left <= 0)
            break;
        struct pollfd p = {sockfd_out, POLLIN | POLLRDHUP, 0};
        int r = poll(&p, 1, left);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0 || (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)))
            break;
        char scratch[256];
        ssize_t k = recv(sockfd_out, scratch, sizeof scratch, 0);
        if (k == 0 || (k < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            break;  // the client has closed its side
    }
    CloseConnection();
}

void QBasicControl::CloseConnection()
{
    if (sockfd_out >= 0)
        close(sockfd_out);
    sockfd_out = -1;
}

void QBasicControl::EventProjectOpened() {}

void QBasicControl::EventProjectBeforeClose() {}

void QBasicControl::EventTimer_handler() {}

bool QBasicControl::IsProjestOpened() const
{
    return ProjectManager != nullptr;
}

void QBasicControl::EventSignal_handler()
{
    if (DebugLevel >= 100)
        lcout << "(Editor Manager) SAVE_PROJECT_QUIET" << std::endl;
    if (ProjectManager)
        DoProjectBackup();
}

void QBasicControl::DoProjectBackup()
{
    if (ProjectSaved || !ProjectManager)
        return;
    if (ProjectPathPart.empty())
        ProjectPathPart = UnnamedProjectFile;

    const std::string file = Prefs.RootPath + ProjectPathPart;
    const std::string backup = file + ".bkp";
    const std::string preview = ProjectPreviewPath(file) + ".bkp";
    if (ProjectManager->XML_Save(backup.c_str()) == 0)
    {
        ProjectManager->PNG_Save(preview.c_str(), 1);
        lcout << "(Editor Manager) *** Project quietly saved:\"" << ProjectPathPart << "\" ***" << std::endl;
        ProjectSaved = true;
    }
    SyncFileSystems(*this);
}

void ShutdownDeviceControl()
{
    if (!DeviceControl)
        return;
    if (DeviceControl->Mode == 1 && DeviceControl->IsProjestOpened())
    {
        // A failed backup must not keep the program from ending in order.
        try
        {
            DeviceControl->DoProjectBackup();
        }
        catch (const std::exception& e)
        {
            lcout << "(Editor Manager) ERROR: quiet backup failed: " << e.what() << std::endl;
        }
        catch (...)
        {
            lcout << "(Editor Manager) ERROR: quiet backup failed" << std::endl;
        }
    }
    delete DeviceControl;
    DeviceControl = nullptr;
}

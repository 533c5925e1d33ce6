#include "QBasicControl.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <exception>
#include <iostream>

#include "EditorProjectCommands.h"
#include "ExtEngine.h"
#include "Files.h"
#include "LogSystem.h"
#include "ManagerPlace.h"
#include "MsgInterface.h"
#include "PortEvents.h"
#include "PrinterEvents.h"
#include "Project.h"
#include "QProjectInterface.h"
#include "Signals.h"

int QBasicControl::DebugLevel = 0;

namespace
{

int MsLeft(std::chrono::steady_clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits up to `ms` for the self-pipe only (a pause that a signal cuts short).
void PauseForSignals(int ms)
{
    struct pollfd p = {SignalWakeFd(), POLLIN, 0};
    poll(&p, 1, ms);
}

// True while the client can still take an answer: one that closed its
// connection (or shut it down both ways) has given up on it. A client that only
// ended its sending side still waits.
bool ClientWaits(int fd)
{
    struct pollfd p = {fd, 0, 0};  // hang-up and errors are reported unasked
    int r;
    do
        r = poll(&p, 1, 0);
    while (r < 0 && errno == EINTR);
    return r <= 0 || (p.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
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
    // Before the start's clean-up, whose notes belong in the log.
    lcout.LogToFile(Prefs.EditorLog);
    Init();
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
    for (Connection& c : Connections)
        CloseConnection(c);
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
    umask(SharedUmask);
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

    RemoveKilledWrites({Prefs.RunTempDir});
    // Barcode generator folders of managers that were killed.
    for (const std::string& dir : {Prefs.ESessionTmpDir, Prefs.PSessionTmpDir})
    {
        const int folders = QBarcodeExtEngine::RemoveStaleFolders(dir);
        if (folders > 0)
            lcout << "(Editor Manager) Removed " << folders << " barcode generator folders of ended processes"
                  << std::endl;
    }

    // Written whole (a reader never sees an empty file); removed as the process ends.
    WritePidFile(Prefs.RunTempDir + "pid_editor-manager");

    CreateSocket();

    if (DebugLevel >= 100)
        Prefs.DisplaySettings();
    return true;
}

void QBasicControl::RemoveKilledWrites(std::initializer_list<std::string> AFolders)
{
    // Saves under a new name left half done: each becomes whole, before or after.
    if (Prefs.Valid())
    {
        const int saves = Project::FinishInterruptedSaves(Prefs.RootPath, Prefs.VFStorePath);
        if (saves > 0)
            lcout << ManagerName() << " Finished " << saves << " saves of ended processes" << std::endl;
    }
    // Temporary files of whole-file writes whose process was killed half-way: in
    // the data root only where the programs write (a project may be saved in a
    // folder of its own below projects/ or the templates), the data root itself
    // (a project saved without a name) not below.
    int stale = 0;
    if (Prefs.Valid())
    {
        stale += RemoveStaleTemporaryFiles(Prefs.RootPath, false);
        for (const char* folder : {"etc", "projects", "ProjectTemplates", "StorageDiskVar", "tmp"})
            stale += RemoveStaleTemporaryFiles(Prefs.RootPath + folder);
    }
    for (const std::string& folder : AFolders)
        if (!folder.empty())
            stale += RemoveStaleTemporaryFiles(folder);
    if (stale > 0)
        lcout << ManagerName() << " Removed " << stale << " temporary files of ended processes" << std::endl;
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
    if (!FitsSocketAddress(APath))
    {
        ListenError = "Socket path too long for a Unix-domain socket";
        lcout << who << " " << ListenError << ": " << APath << std::endl;
        return false;
    }
    std::memcpy(sock_addr_in.sun_path, APath.data(), APath.size());

    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
    {
        ListenError = std::string("socket: ") + std::strerror(errno);
        if (DebugLevel == 97)
            lcout << who << " Socket for " << AName << " - not created" << std::endl;
        return false;
    }

    unlink(APath.c_str());  // a socket file left by an earlier run
    socklen_t len = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + APath.size());
    if (bind(fd, reinterpret_cast<struct sockaddr*>(&sock_addr_in), len) != 0)
    {
        int err = errno;
        ListenError = std::string("bind: ") + std::strerror(err);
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

    if (listen(fd, SOMAXCONN) != 0)
    {
        int err = errno;
        ListenError = std::string("listen: ") + std::strerror(err);
        std::cerr << ListenError << std::endl;
        if (DebugLevel == 97)
            lcout << who << " ERROR Listening " << AName << " !!! ERR:" << err << " MSG:"
                  << std::strerror(err) << std::endl;
        close(fd);
        return false;
    }
    if (DebugLevel == 97)
        lcout << who << " Listening " << AName << " (waiting for commands)..." << std::endl;
    sockfd_in = fd;
    ListenError.clear();
    return true;
}

void QBasicControl::AddLoopDescriptor(int fd, short events, LoopHandler handler)
{
    RemoveLoopDescriptor(fd);
    LoopDescriptors.push_back({fd, events, std::move(handler), false});
}

void QBasicControl::RemoveLoopDescriptor(int fd)
{
    for (LoopDescriptor& d : LoopDescriptors)
        if (d.fd == fd)
            d.removed = true;
}

bool QBasicControl::CommandParser()
{
    const char* who = ManagerName();
    if (DebugLevel >= 102)
        lcout << who << " QBasicControl::RunCommandParser" << std::endl;
    if (DebugLevel == 97 || DebugLevel == 101)
        lcout << who << " Sock Path:" << (Mode == 0 ? Prefs.SocketPrinter : Prefs.SocketEditor) << std::endl;
    Parser.Clear();

    std::vector<struct pollfd> set;
    std::vector<Connection*> polled;
    for (;;)
    {
        if (ProgramRunLevel != PS_Work)
        {
            FinishConnections();
            if (DebugLevel >= 100)
                lcout << who << "  Program runlevel: PS_Restart or PS_Stop. Leaving Command parser!"
                      << std::endl;
            return true;
        }

        // The poll set: listening socket (while there is room), self-pipe,
        // connections, then the registered descriptors.
        set.clear();
        polled.clear();
        const bool accepting = sockfd_in >= 0 && Clock::now() >= AcceptPausedUntil;
        set.push_back({accepting ? sockfd_in : -1, POLLIN, 0});
        set.push_back({SignalWakeFd(), POLLIN, 0});
        for (Connection& c : Connections)
        {
            short events = 0;
            if (c.stage == Connection::Stage::Reading || c.stage == Connection::Stage::Lingering)
                events = POLLIN | POLLRDHUP;
            else if (c.stage == Connection::Stage::Sending)
                events = POLLOUT;
            else
                continue;
            set.push_back({c.fd, events, 0});
            polled.push_back(&c);
        }
        const std::size_t extraStart = set.size();
        const std::size_t extraCount = LoopDescriptors.size();
        for (const LoopDescriptor& d : LoopDescriptors)
            set.push_back({d.removed ? -1 : d.fd, d.events, 0});
        QPortPollSet ports;  // the device ports' watched descriptors come last
        ports.Append(set);

        const int timeout = ReadyRequests.empty() ? NextTimeoutMs() : 0;
        const int r = poll(set.data(), set.size(), timeout);
        if (r < 0 && errno != EINTR)
            PauseForSignals(100);

        if (r > 0)
        {
            if (set[1].revents & POLLIN)
                ProcessPendingSignals();  // between dispatches
            if (set[0].revents & POLLIN)
                AcceptPending();
            else if (set[0].revents & (POLLERR | POLLHUP | POLLNVAL))
                AcceptPausedUntil = Clock::now() + std::chrono::milliseconds(100);  // broken socket: no spin
            for (std::size_t i = 0; i < polled.size(); ++i)
            {
                const short re = set[2 + i].revents;
                Connection& c = *polled[i];
                if (!re || c.stage == Connection::Stage::Closed)
                    continue;
                if (c.stage == Connection::Stage::Reading)
                    ReadFrom(c);
                else if (c.stage == Connection::Stage::Sending)
                    SendFrom(c);
                else if (c.stage == Connection::Stage::Lingering)
                    LingerOn(c);
            }
            for (std::size_t i = 0; i < extraCount; ++i)
            {
                const short re = set[extraStart + i].revents;
                if (re && i < LoopDescriptors.size() && !LoopDescriptors[i].removed)
                {
                    LoopHandler handler = LoopDescriptors[i].handler;  // may remove itself
                    try
                    {
                        handler(re);
                    }
                    catch (const std::exception& e)
                    {
                        lcout << who << " ERROR: descriptor handler failed: " << e.what() << std::endl;
                    }
                }
            }
        }
        if (r > 0)
            ports.Dispatch(set, dynamic_cast<QPrinterEvents*>(this));
        std::erase_if(LoopDescriptors, [](const LoopDescriptor& d) { return d.removed; });
        CheckDeadlines();
        RetryWaitingMessages();
        if (ProgramRunLevel == PS_Work && !ReadyRequests.empty())
        {
            // A signal can land after poll took its readiness and before it returned:
            // its work still comes before the request that followed it.
            ProcessPendingSignals();
            if (ProgramRunLevel == PS_Work)
                DispatchNext();
        }
        Connections.remove_if([](const Connection& c) { return c.stage == Connection::Stage::Closed; });
    }
}

void QBasicControl::AcceptPending()
{
    // A bounded round, so that the loop polls (and reads) between rounds even
    // while clients keep reconnecting.
    for (std::size_t accepted = 0; accepted < MaxAcceptsPerRound; ++accepted)
    {
        const auto open = std::count_if(Connections.begin(), Connections.end(), [](const Connection& c) {
            return c.stage != Connection::Stage::Closed;
        });
        const bool full = static_cast<std::size_t>(open) >= MaxConnections;
        if (full)
        {
            // Nobody can make room (yet): the rest waits in the backlog.
            Clock::time_point until{};
            if (RoomMaker(nullptr, until) == nullptr)
            {
                if (until != Clock::time_point{})
                    AcceptPausedUntil = until;  // the first silent one's grace ends
                return;
            }
        }
        socklen_t alen = sizeof sock_addr_out;
        const int fd = accept4(sockfd_in, reinterpret_cast<struct sockaddr*>(&sock_addr_out), &alen,
                               SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
        {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                AcceptPausedUntil = Clock::now() + std::chrono::milliseconds(100);
            return;  // EAGAIN: every pending connection is in
        }
        Connection& c = Connections.emplace_back();
        c.fd = fd;
        c.deadline = Clock::now() + std::chrono::milliseconds(RequestTimeoutMs);
        c.lastRead = Clock::now();
        // What it already sent: a request sent whole is framed now and never makes room.
        ReadFrom(c);
        Clock::time_point until;
        if (full && c.stage != Connection::Stage::Closed)
            if (Connection* victim = RoomMaker(&c, until))
                CloseConnection(*victim);  // removed from the list after this round
    }
}

QBasicControl::Connection* QBasicControl::RoomMaker(const Connection* ANewcomer, Clock::time_point& AUntil)
{
    // A client that is sending its request outlives every one that has sent
    // nothing yet: of those, the one accepted first goes, once its grace is
    // over (a request may still be on its way; a client held up between its
    // connect and its send is not closed for what idle clients do). Only when
    // no other incomplete one is silent does the one idle longest go (of
    // equals, the one accepted first).
    const Clock::time_point now = Clock::now();
    const auto grace = std::chrono::milliseconds(SilentGraceMs);
    Connection* idlest = nullptr;
    bool youngSilent = false;
    for (Connection& c : Connections)
    {
        if (c.stage != Connection::Stage::Reading || &c == ANewcomer)
            continue;
        if (c.n == 0)
        {
            // Silent: lastRead is its accept time, and the list is in accept order.
            if (now - c.lastRead >= grace)
                return &c;
            if (!youngSilent)
                AUntil = c.lastRead + grace;
            youngSilent = true;
            continue;
        }
        if (idlest == nullptr || c.lastRead < idlest->lastRead)
            idlest = &c;
    }
    return youngSilent ? nullptr : idlest;
}

void QBasicControl::ReadFrom(Connection& AConn)
{
    const ssize_t k = recv(AConn.fd, AConn.buf + AConn.n, sizeof AConn.buf - AConn.n, 0);
    if (k > 0)
    {
        AConn.n += static_cast<std::size_t>(k);
        AConn.lastRead = Clock::now();
        if (RequestReadComplete(AConn.buf, AConn.n))
            FrameConnection(AConn, static_cast<long>(AConn.n));
    }
    else if (k == 0)
    {
        FrameConnection(AConn, static_cast<long>(AConn.n));  // the client closed its side
    }
    else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
    {
        FrameConnection(AConn, -1);
    }
}

void QBasicControl::FrameConnection(Connection& AConn, long n)
{
    const char* who = ManagerName();
    if (DebugLevel == 97)
    {
        std::cout << who << " Received bytes: " << n << std::endl;
        if (n > 0 && AConn.buf[0] != '\0')
            lcout << "(TEST) Socket get msg: "
                  << std::string(AConn.buf, strnlen(AConn.buf, static_cast<std::size_t>(n))) << std::endl;
    }
    AConn.request.Clear();
    const bool framed = FrameRequest(AConn.buf, n, AConn.request);
    if (DebugLevel == 97)
    {
        for (const std::string& line : AConn.request.CommandList)
            std::cout << "Parser command: " << line << std::endl;
        std::string text(AConn.buf, n > 0 ? strnlen(AConn.buf, static_cast<std::size_t>(n)) : 0);
        std::cout << "Command status 1:" << (framed ? 0 : 1) << " - COMPARE:"
                  << (text.size() >= 8 ? text.substr(text.size() - 8) : text) << std::endl;
    }
    if (!framed)
    {
        // Ill-framed, too long, empty or failed: no answer, the lines are dropped.
        AConn.request.Clear();
        CloseConnection(AConn);
        return;
    }
    AConn.stage = Connection::Stage::Framed;
    ReadyRequests.push_back(&AConn);
}

void QBasicControl::DispatchNext()
{
    Connection& c = *ReadyRequests.front();
    ReadyRequests.pop_front();
    const char* who = ManagerName();
    if (DebugLevel >= 100 || DebugLevel == 97)
        lcout << who << "  Processing received commands..." << std::endl;
    Parser = std::move(c.request);
    c.request.Clear();
    // Its client gave up waiting (a time limit, a stop): it was told the command
    // failed, so the command must not run now. Checked last before the run.
    if (!ClientWaits(c.fd))
    {
        lcout << who << " Request not run: its client has gone (CMD=" << Parser.GetInt("CMD") << ")" << std::endl;
        Parser.Clear();
        CloseConnection(c);
        return;
    }
    sockfd_out = c.fd;
    try
    {
        QGeneratorBudget generators;
        ProcessCommands(Parser, AnswerCommands);
    }
    catch (...)
    {
        // The dispatcher answers its own failures; this only guards the loop.
        AnswerCommands.Clear();
        AnswerCommands.SetCmdValue("Status", "Error");
        AnswerCommands.SetCommand(RequestEndLine);
    }
    sockfd_out = -1;
    Parser.Clear();
    if (DebugLevel == 97)
        lcout << who << "  After Command Process!" << std::endl;

    c.answer = AnswerText(AnswerCommands);
    if (DebugLevel == 97)
    {
        for (int i = 0; i < AnswerCommands.CommandCount(); ++i)
            std::cout << who << " Answer commands => [" << i << "]: " << AnswerCommands[i] << std::endl;
        std::cout << who << " Answer: [" << c.answer << "] Len:" << c.answer.size() << std::endl;
    }
    c.sent = 0;
    c.stage = Connection::Stage::Sending;
    c.deadline = Clock::now() + std::chrono::milliseconds(RequestTimeoutMs);
    SendFrom(c);  // most answers leave at once
}

void QBasicControl::SendFrom(Connection& AConn)
{
    while (AConn.sent < AConn.answer.size())
    {
        const ssize_t k = send(AConn.fd, AConn.answer.data() + AConn.sent, AConn.answer.size() - AConn.sent,
                               MSG_NOSIGNAL);
        if (k > 0)
        {
            AConn.sent += static_cast<std::size_t>(k);
            continue;
        }
        if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return;  // the rest when the socket takes it
        break;       // client gone: the pause and the close follow as usual
    }
    AConn.answer.clear();
    AConn.stage = Connection::Stage::Lingering;
    AConn.deadline = Clock::now() + std::chrono::milliseconds(AnswerLingerMs);
}

void QBasicControl::LingerOn(Connection& AConn)
{
    char scratch[256];
    const ssize_t k = recv(AConn.fd, scratch, sizeof scratch, 0);
    if (k == 0 || (k < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
        CloseConnection(AConn);  // the client has closed its side
}

void QBasicControl::CloseConnection(Connection& AConn)
{
    if (AConn.fd >= 0)
        close(AConn.fd);
    AConn.fd = -1;
    AConn.stage = Connection::Stage::Closed;
}

void QBasicControl::CheckDeadlines()
{
    const auto now = Clock::now();
    for (Connection& c : Connections)
    {
        if (c.deadline > now)
            continue;
        switch (c.stage)
        {
        case Connection::Stage::Reading:
            FrameConnection(c, static_cast<long>(c.n));  // what came so far is framed as it is
            break;
        case Connection::Stage::Sending:
        case Connection::Stage::Lingering:
            CloseConnection(c);
            break;
        default:
            break;
        }
    }
}

void QBasicControl::RetryWaitingMessages()
{
    if (!MessagesWaiting())
        return;
    const auto now = Clock::now();
    if (now < NextMessageRetry)
        return;
    PostWaitingMessages(0);
    NextMessageRetry = now + MessageRetryInterval;
}

int QBasicControl::NextTimeoutMs() const
{
    int best = -1;
    if (MessagesWaiting())
        best = MsLeft(NextMessageRetry) + 1;
    for (const Connection& c : Connections)
    {
        if (c.stage == Connection::Stage::Framed || c.stage == Connection::Stage::Closed)
            continue;
        const int left = MsLeft(c.deadline);
        if (best < 0 || left < best)
            best = left;
    }
    if (Clock::now() < AcceptPausedUntil)
    {
        const int left = MsLeft(AcceptPausedUntil) + 1;
        if (best < 0 || left < best)
            best = left;
    }
    return best;
}

void QBasicControl::FinishConnections()
{
    ReadyRequests.clear();
    for (Connection& c : Connections)
        if (c.stage != Connection::Stage::Sending && c.stage != Connection::Stage::Closed)
            CloseConnection(c);
    for (;;)
    {
        std::vector<struct pollfd> set;
        std::vector<Connection*> sending;
        int timeout = -1;
        for (Connection& c : Connections)
        {
            if (c.stage != Connection::Stage::Sending)
                continue;
            const int left = MsLeft(c.deadline);
            if (left <= 0)
            {
                CloseConnection(c);
                continue;
            }
            set.push_back({c.fd, POLLOUT, 0});
            sending.push_back(&c);
            if (timeout < 0 || left < timeout)
                timeout = left;
        }
        if (set.empty())
            break;
        if (poll(set.data(), set.size(), timeout) < 0 && errno != EINTR)
            break;
        for (std::size_t i = 0; i < set.size(); ++i)
            if (set[i].revents)
            {
                SendFrom(*sending[i]);
                if (sending[i]->stage != Connection::Stage::Sending)
                    CloseConnection(*sending[i]);
            }
    }
    for (Connection& c : Connections)
        CloseConnection(c);
    Connections.clear();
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

bool QBasicControl::DoProjectBackup()
{
    ForgetShortInfo();
    if (ProjectSaved || !ProjectManager)
        return true;
    const std::string previousPath = ProjectPathPart;
    if (ProjectPathPart.empty())
        ProjectPathPart = UnnamedProjectFile;

    // A project without a name is backed up among the projects: the data root
    // itself is root's when the run script started as root.
    const std::string file = Prefs.RootPath + (ProjectPathPart == UnnamedProjectFile ? UnnamedBackupFolder : "") +
                             ProjectPathPart;
    const std::string backup = file + ".bkp";
    const std::string preview = ProjectPreviewPath(file) + ".bkp";
    if (ProjectManager->XML_SaveCopy(backup.c_str()) == 0)
    {
        ProjectManager->PNG_Save(preview.c_str(), 1);
        lcout << "(Editor Manager) *** Project quietly saved:\"" << ProjectPathPart << "\" ***" << std::endl;
        ProjectSaved = true;
    }
    else
    {
        lcout << "(Editor Manager) ERROR: Project not quietly saved:\"" << ProjectPathPart << "\" ***" << std::endl;
        ProjectPathPart = previousPath;
    }
    SyncFileSystems(*this);
    return ProjectSaved;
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

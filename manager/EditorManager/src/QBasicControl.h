// Control object of editor mode and base of the printer control: device
// preferences, the open project, the selection and the command socket with its
// loop. The loop polls every open connection at once (each with its own buffer
// and deadlines), dispatches well-framed requests one at a time in the order
// they became complete, and sends answers and lingers per connection, so that
// no client can stall another.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <fstream>
#include <functional>
#include <list>
#include <initializer_list>
#include <string>
#include <vector>

#include "CmdParser.h"
#include "DevicePrefs.h"
#include "RequestFraming.h"

class QProjectInterface;

// Memory provider of the print bitmaps (printer mode only).
using TCustomMemManager = void* (*)(int operation, int size, void* pointer);

class QBasicControl
{
public:
    std::string ProjectPathPart;  // open project file, relative to Prefs.RootPath
    QDevicePrefs Prefs;
    bool ProjectSaved = true;     // nothing to back up until the project is changed
    std::vector<int> ObjGroupIdList;  // selection, in selection order
    static int DebugLevel;
    int Mode = 1;                 // 1 editor, 0 printer
    int RecentlyCreatedObjectID = -1;
    QProjectInterface* ProjectManager = nullptr;  // owned; null when no project is open
    int sockfd_in = -1;
    std::string ListenError;      // why the socket does not listen (sockfd_in < 0)
    int sockfd_out = -1;
    struct sockaddr_un sock_addr_in = {};
    struct sockaddr_un sock_addr_out = {};
    std::ifstream FifoInFile;
    std::ofstream FifoOutFile;
    TCustomMemManager CustomMemMgr = nullptr;

    // The short-info text that 1030 wrote last, with what it was made for: the open
    // project and its custom parameters. A 1030 that finds nothing else run since
    // writes it again as it stands. Whatever may change the project, its objects or
    // its picture (every other editor command, a quiet backup) forgets it.
    struct QShortInfoKept
    {
        const QProjectInterface* Project = nullptr;
        std::string Params[2];
        std::string Text;
    };
    QShortInfoKept ShortInfoKept;
    void ForgetShortInfo() { ShortInfoKept = {}; }

    // Editor mode: computes the preferences, runs Init (folders, process-id
    // file, socket) and attaches the main log to its file.
    explicit QBasicControl(int ADebugLevel);
    QBasicControl(const QBasicControl&) = delete;
    QBasicControl& operator=(const QBasicControl&) = delete;

    virtual ~QBasicControl();
    virtual bool Init();
    virtual bool CreatePipes();
    // At start-up: finishes the saves that ended processes left half done, then
    // removes the temporary files of their killed writes in the data root's
    // folders that the programs write and in each of AFolders and the folders
    // below.
    void RemoveKilledWrites(std::initializer_list<std::string> AFolders);
    virtual bool CreateSocket();
    // The command loop; returns true once the run level has left PS_Work.
    virtual bool CommandParser();
    // The editor dispatcher. False (answer untouched) for a request without a
    // command number; otherwise the answer is cleared, refilled and ends with "__END__".
    virtual bool ProcessCommands(QCmdParser& AParser, QCmdParser& AAnswerCommands);
    virtual void EventProjectOpened();
    virtual void EventProjectBeforeClose();
    virtual void EventTimer_handler();

    // Descriptors that join the command loop's poll set (device ports, a print
    // thread's pipe). The handler runs on the loop's thread between dispatches
    // with poll's revents; it must not block. Removal is safe from a handler.
    using LoopHandler = std::function<void(short revents)>;
    void AddLoopDescriptor(int fd, short events, LoopHandler handler);
    void RemoveLoopDescriptor(int fd);

    int ChangePermissions(int UserID);
    bool IsProjestOpened() const;
    // SIGUSR2 in editor mode: the quiet backup of an open project.
    void EventSignal_handler();
    // Writes the open project and its preview beside its file with ".bkp"
    // appended (a project without a name: in projects/), when it has unsaved
    // changes. True when the project is backed up or needed no backup; false
    // when the save failed (its message is posted), and then ProjectPathPart
    // and ProjectSaved are as they were.
    bool DoProjectBackup();

    // Limits of one exchange on the command socket.
    static constexpr int RequestTimeoutMs = 1000;  // reading a request, sending its answer
    static constexpr int AnswerLingerMs = 100;     // pause after the answer (ends when the client closes)
    static constexpr std::size_t MaxConnections = 128;  // open at once; then a silent or the idlest incomplete one goes
    static constexpr std::size_t MaxAcceptsPerRound = 32;  // accepted between two polls
    // A connection that has sent nothing makes room only once it is this old: a
    // client that sends right after connecting is read before it can go.
    static constexpr int SilentGraceMs = 250;

protected:
    // Printer control: builds the members only.
    QBasicControl();

    // The answer of the last dispatched request; replayed for a request
    // without a command number.
    QCmdParser AnswerCommands;
    QCmdParser Parser;  // the request being dispatched

    // Binds and listens on a Unix-domain stream socket at APath (an old file
    // there is removed first). True when it listens.
    bool ListenOn(const std::string& APath, const char* AName);

private:
    using Clock = std::chrono::steady_clock;
    struct Connection
    {
        enum class Stage { Reading, Framed, Sending, Lingering, Closed };
        int fd = -1;
        Stage stage = Stage::Reading;
        char buf[RequestBufferSize] = {};
        std::size_t n = 0;
        Clock::time_point deadline;
        Clock::time_point lastRead;  // accepted or last received bytes
        QCmdParser request;   // the framed request, until it is dispatched
        std::string answer;   // built at dispatch
        std::size_t sent = 0;
    };
    struct LoopDescriptor
    {
        int fd;
        short events;
        LoopHandler handler;
        bool removed;
    };

    std::list<Connection> Connections;      // in the order they were accepted
    std::deque<Connection*> ReadyRequests;  // framed, in the order they became complete
    std::vector<LoopDescriptor> LoopDescriptors;
    Clock::time_point AcceptPausedUntil;
    Clock::time_point NextMessageRetry;
    static constexpr std::chrono::milliseconds MessageRetryInterval{200};

    void AcceptPending();
    // The connection that makes room in a full table (never ANewcomer); null when
    // every silent one is younger than its grace: AUntil then says when the first
    // of them may go.
    Connection* RoomMaker(const Connection* ANewcomer, Clock::time_point& AUntil);
    void ReadFrom(Connection& AConn);
    void FrameConnection(Connection& AConn, long n);
    void DispatchNext();
    void SendFrom(Connection& AConn);
    void LingerOn(Connection& AConn);
    void CloseConnection(Connection& AConn);
    void CheckDeadlines();
    // Messages that found the message file's lock taken are written on a timer,
    // without waiting for the lock.
    void RetryWaitingMessages();
    int NextTimeoutMs() const;
    // Termination: answers already built are sent (within their time limit), every
    // other connection is closed.
    void FinishConnections();
    const char* ManagerName() const;
};

// Shutdown of DeviceControl: in editor mode an unsaved project is first backed
// up quietly (its edits would be lost otherwise); then the control object goes
// with its project and DeviceControl becomes null.
void ShutdownDeviceControl();

// Control object of editor mode and base of the printer control: device
// preferences, the open project, the selection and the command socket with its
// loop (wait for one connection, read one request, dispatch, answer, close).
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <fstream>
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
    int sockfd_out = -1;
    struct sockaddr_un sock_addr_in = {};
    struct sockaddr_un sock_addr_out = {};
    std::ifstream FifoInFile;
    std::ofstream FifoOutFile;
    TCustomMemManager CustomMemMgr = nullptr;

    // Editor mode: computes the preferences, runs Init (folders, process-id
    // file, socket) and attaches the main log to its file.
    explicit QBasicControl(int ADebugLevel);
    QBasicControl(const QBasicControl&) = delete;
    QBasicControl& operator=(const QBasicControl&) = delete;

    virtual ~QBasicControl();
    virtual bool Init();
    virtual bool CreatePipes();
    virtual bool CreateSocket();
    // The command loop; returns true once the run level has left PS_Work.
    virtual bool CommandParser();
    // The editor dispatcher. False (answer untouched) for a request without a
    // command number; otherwise the answer is cleared, refilled and ends with "__END__".
    virtual bool ProcessCommands(QCmdParser& AParser, QCmdParser& AAnswerCommands);
    virtual void EventProjectOpened();
    virtual void EventProjectBeforeClose();
    virtual void EventTimer_handler();

    int ChangePermissions(int UserID);
    bool IsProjestOpened() const;
    // SIGUSR2 in editor mode: the quiet backup of an open project.
    void EventSignal_handler();
    // Writes the open project and its preview beside its file with ".bkp"
    // appended, when it has unsaved changes.
    void DoProjectBackup();

    // Limits of one exchange on the command socket.
    static constexpr int RequestTimeoutMs = 1000;  // reading a request
    static constexpr int AnswerLingerMs = 100;     // pause after the answer (ends when the client closes)

protected:
    // Printer control: builds the members only.
    QBasicControl();

    // The answer of the last dispatched request; replayed for a request
    // without a command number.
    QCmdParser AnswerCommands;
    QCmdParser Parser;
    char EditorCmdBuf[RequestBufferSize] = {};

    // Binds and listens on a Unix-domain stream socket at APath (an old file
    // there is removed first). True when it listens.
    bool ListenOn(const std::string& APath, const char* AName);

private:
    // One accepted connection: read, dispatch, answer, close. False when the
    // exchange was unsuccessful (nothing dispatched).
    bool ServeConnection();
    // Reads one request into EditorCmdBuf; the byte count, or -1 when the
    // receive failed or a stop request arrived while reading.
    long ReadRequest();
    void SendAnswer(const std::string& AText);
    void LingerAndClose();
    void CloseConnection();
    const char* ManagerName() const;
};

// Shutdown of DeviceControl: in editor mode an unsaved project is first backed
// up quietly (its edits would be lost otherwise); then the control object goes
// with its project and DeviceControl becomes null.
void ShutdownDeviceControl();

// Entry of tvq-editor_manager: options, signals, output redirection, the
// message library, the control object of the chosen mode and its command loop.

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "DevicePrefs.h"
#include "Files.h"
#include "LogSystem.h"
#include "ManagerPlace.h"
#include "MsgInterface.h"
#include "PrintHeadDriver.h"
#include "PrinterControl.h"
#include "Project.h"
#include "QBasicControl.h"
#include "Signals.h"

namespace
{

const char* const ProgramVersion = "1.9.05";
const char* const Credits = "TVQ label and marking-printer project editor - Editor Manager 1.9.05";

// The entry's trace level (option "-i"); also the level of the signal work.
int DebugLevel = 1;

int ParseLevel(const char* text)
{
    errno = 0;
    long v = std::strtol(text, nullptr, 10);
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

// The write end of the pipe on which a daemon's child tells its parent that it
// listens; -1 when not started with "-D" or once told.
int StartedPipe = -1;

// The "-D" parent: waits until the child listens (a byte on the pipe: 0) or
// ends before that (the pipe closes: the child's exit status, 1 for a signal).
[[noreturn]] void AwaitDaemonStart(pid_t AChild, int AReadEnd)
{
    char byte = 0;
    ssize_t n;
    do
        n = read(AReadEnd, &byte, 1);
    while (n < 0 && errno == EINTR);
    if (n == 1)
        _exit(0);
    int status = 0;
    while (waitpid(AChild, &status, 0) < 0)
    {
        if (errno != EINTR)
            _exit(1);
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

// The child listens: its parent ends with 0.
void ReportStarted()
{
    ReleaseCallerStderr();
    if (StartedPipe < 0)
        return;
    const char byte = 0;
    ssize_t w = write(StartedPipe, &byte, 1);
    (void)w;
    close(StartedPipe);
    StartedPipe = -1;
}

// "-D": the child leaves the terminal and goes on; the parent ends with the
// start's status (AwaitDaemonStart).
void CreateDeamon()
{
    std::cout.flush();
    int started[2];
    if (pipe2(started, O_CLOEXEC) != 0)
        std::exit(1);
    pid_t pid = fork();
    if (pid < 0)
        std::exit(1);
    if (pid > 0)
    {
        close(started[1]);
        AwaitDaemonStart(pid, started[0]);
    }
    close(started[0]);
    StartedPipe = started[1];
    umask(SharedUmask);
    if (setsid() < 0)
        std::exit(1);
    // Standard input goes; /dev/null keeps descriptor 0 from being reused by a
    // socket or port (0 marks an unused port slot).
    int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd >= 0 && fd != STDIN_FILENO)
    {
        dup2(fd, STDIN_FILENO);
        close(fd);
    }
    else if (fd < 0)
        close(STDIN_FILENO);
}

void RealTimePriority()
{
    struct sched_param param = {};
    int max = sched_get_priority_max(SCHED_FIFO);
    if (DebugLevel >= 2)
    {
        std::cout << "sched_get_priority_max:" << max << std::endl;
        sched_getparam(0, &param);
        std::cout << "sched_getparam - param.sched_priority:" << param.sched_priority << std::endl;
    }
    param.sched_priority = max;
    sched_setscheduler(0, SCHED_FIFO, &param);  // result ignored
    if (DebugLevel >= 2)
    {
        sched_getparam(0, &param);
        std::cout << "sched_getparam - param.sched_priority:" << param.sched_priority << std::endl;
    }
}

// Reopens a standard descriptor onto a truncated file of the work folder; a
// failure is said on standard error and the stream stays as it was.
void RedirectTo(int target, const std::string& path)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (fd < 0 || dup2(fd, target) < 0)
        std::cerr << "Cannot redirect to " << path << ": " << std::strerror(errno) << std::endl;
    if (fd >= 0)
        close(fd);
}

} // namespace

int main(int argc, char** argv)
{
    umask(SharedUmask);
    std::cout << "--------- Start ---------" << std::endl;

    std::setlocale(LC_ALL, "");
    std::setlocale(LC_NUMERIC, "C");

    if (!InstallSignalHandlers())
        std::cerr << "Signal handlers could not be installed: " << std::strerror(errno) << std::endl;

    std::cout << "INFO!!! EDITOR MANAGER for WINDOWS OS !!!" << std::endl;

    int Mode = 1;
    bool ConsoleOutput = false;
    for (int i = 1; i < argc; ++i)
    {
        const char* arg = argv[i];
        if (std::strstr(arg, "-p"))
        {
            Mode = 0;
            RealTimePriority();
        }
        if (std::strstr(arg, "-c"))
            ConsoleOutput = true;
        if (std::strstr(arg, "-i"))
        {
            DebugLevel = ParseLevel(arg + 2);
            Project::SetDebugLevel(DebugLevel, static_cast<char>(Mode));
        }
        if (std::strstr(arg, "-D"))
            CreateDeamon();
        if (std::strstr(arg, "-info"))
        {
            std::cout << std::endl << Credits << std::endl << std::endl << std::endl;
            return 0;
        }
        if (std::strstr(arg, "-v"))
        {
            std::cout << ProgramVersion << std::endl;
            return 0;
        }
    }
    SetSignalDebugLevel(DebugLevel);
    SetSignalPrinterMode(Mode == 0);
    SetWriteNoteSink([](const std::string& ALine) { lcout << "(Files) " << ALine << std::endl; });

    std::cout << "Printer/Editor Manager version: " << ProgramVersion << std::endl;

    std::string root;
    if (!QDevicePrefs::DataRootFromEnv(root))
    {
        std::cout << "ERROR: ALLUSERSPROFILE is not set; the data root cannot be found." << std::endl;
        std::cerr << "ERROR: ALLUSERSPROFILE is not set; the data root cannot be found." << std::endl;
        return 1;
    }
    QDevicePrefs Prefs;

    // One manager per mode and data root: another one's lock or socket refuses the
    // start before any file is touched, the driver's included (nothing is made
    // for this look). Then printer mode opens its print head: without the driver
    // the start is refused before any file of the mode is made. Then the mode's
    // place is taken, its work folder and lock file made where missing.
    const std::string& workDir = Mode == 0 ? Prefs.PrinterTmpDir : Prefs.EditorTmpDir;
    const std::string& socketPath = Mode == 0 ? Prefs.SocketPrinter : Prefs.SocketEditor;
    std::string refusal;
    const auto refuse = [&](int ACode) {
        std::cerr << "ERROR: " << refusal << std::endl
                  << "ERROR: the " << (Mode == 0 ? "printer" : "editor") << " manager does not start." << std::endl;
        return ACode;
    };
    if (const int code = CheckManagerPlace(workDir, socketPath, refusal); code != 0)
        return refuse(code);

    // The control object takes the driver over open.
    if (Mode == 0)
    {
        Driver = new QPrintHeadDriverInterface();
        Driver->Open();  // ends the process when the device cannot be opened
    }

    mkdir_tree(workDir, 0770);
    if (const int code = TakeManagerPlace(workDir, socketPath, refusal); code != 0)
        return refuse(code);

    if (!ConsoleOutput)
    {
        std::cout.flush();
        std::cerr.flush();
        std::fflush(nullptr);
        // The work folder was made above, also at a first start.
        KeepCallerStderr();
        RedirectTo(STDOUT_FILENO, workDir + "stdout.log");
        RedirectTo(STDERR_FILENO, workDir + "stderr.log");
    }
    else
    {
        lcout.ScreenOutput = true;
        mcout.ScreenOutput = true;
    }

    QMsgLibrary library;
    switch (library.Load(Prefs.RootPath + "bin/Notix.dll"))
    {
    case EMsgLibResult::CannotOpen:
        std::cout << "DynamiC library Open Error:" << library.Error() << std::endl;
        SayStartFailure("ERROR: the message library cannot be opened: " + library.Error());
        return 1;
    case EMsgLibResult::MissingSymbol:
        std::cout << "DynamiC library Error Can not create pointers:" << library.Error() << std::endl;
        SayStartFailure("ERROR: the message library lacks its functions: " + library.Error());
        return 2;
    case EMsgLibResult::Ok:
        break;
    }

    if (Mode == 0)
    {
        if (!InstallInterruptHandler())
            std::cerr << "SIGINT handler could not be installed: " << std::strerror(errno) << std::endl;
        // The printer folders and files are shared with the gateway through the group.
        umask(007);
        library.Bind(Prefs.PrinterMsg, Prefs.RootPath);
        DeviceControl = new QPrinterControl(DebugLevel);
    }
    else
    {
        if (!InstallEditorInterruptHandler())
            std::cerr << "SIGINT handler could not be installed: " << std::strerror(errno) << std::endl;
        library.Bind(Prefs.EditorMsg, Prefs.RootPath);
        DeviceControl = new QBasicControl(DebugLevel);
    }

    if (DeviceControl->sockfd_in < 0)
    {
        lcout << (Mode == 0 ? "(Printer Manager)" : "(Editor Manager)") << " ERROR: cannot listen on "
              << socketPath << ": " << DeviceControl->ListenError << std::endl;
        SayStartFailure("ERROR: cannot listen on " + socketPath + ": " + DeviceControl->ListenError);
        ShutdownDeviceControl();
        library.Destroy();
        return ExitCannotListen;
    }

    ReportStarted();

    lcout << std::endl;
    lcout.Date = true;
    lcout.Time = true;
    lcout << "*****    Dovrelle    *****" << std::endl;
    lcout << "Program version: " << ProgramVersion << std::endl;
    lcout << "Current user: " << getuid() << std::endl;
    lcout << "MSG LIB Ver: " << Msg->PrintVersion() << std::endl;

    DeviceControl->Prefs = Prefs;

    if (QBasicControl::DebugLevel > 0)
        lcout << (Mode == 0 ? "Printer Manager started. Waiting for commands..."
                            : "Editor Manager started. Waiting for commands...")
              << std::endl;

    DeviceControl->CommandParser();

    // Shutdown. An unsaved project is backed up quietly before it goes; the
    // message library goes after the project, since saving can post.
    ShutdownDeviceControl();
    library.Destroy();
    lcout << "Exiting program... Bye." << std::endl;
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    close(STDOUT_FILENO);
    close(STDERR_FILENO);
    return 0;
}

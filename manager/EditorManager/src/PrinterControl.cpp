#include "PrinterControl.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <mutex>
#include <stdexcept>

#include "DriverFiles.h"
#include "EditorProjectCommands.h"
#include "Files.h"
#include "HandOff.h"
#include "LogSystem.h"
#include "ManagerPlace.h"
#include "MessageCodes.h"
#include "MsgInterface.h"
#include "PrintHeadDriver.h"
#include "Project.h"
#include "QProjectInterface.h"
#include "Signals.h"
#include "Stopwatch.h"

namespace
{

bool TraceFrom(int ALevel)
{
    return QBasicControl::DebugLevel >= ALevel;
}

bool TraceAt(int ALevel)
{
    return QBasicControl::DebugLevel == ALevel;
}

// Gives a work or run folder the data root's group, set-group-id, so that the
// gateway (in that group) reaches the socket and exchange files; a link planted
// at the folder's place is not followed.
void ShareFolderWithGroup(const std::string& AFolder, gid_t AGroup)
{
    const int fd = open(AFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    if (fchown(fd, static_cast<uid_t>(-1), AGroup) != 0 && TraceFrom(101))
        lcout << "(Printer Manager) Cannot give " << AFolder << " its group: " << std::strerror(errno) << std::endl;
    fchmod(fd, 02770);
    close(fd);
}

QSharedData* Page()
{
    return Driver ? Driver->SharedData : nullptr;
}

uint32_t PageWord(uint32_t QSharedData::*AWord)
{
    QSharedData* page = Page();
    return page ? PageLoad(page->*AWord) : 0;
}

} // namespace

int QAVR_Communication::LedOn(const char*, int, int)
{
    return 0;
}

int QAVR_Communication::LedOff(const char*)
{
    return 0;
}

// Writes a text that may end with a line end as one driver-file entry.
static bool WriteDriverText(const std::string& APath, std::string AText)
{
    if (!AText.empty() && AText.back() == '\n')
        AText.pop_back();
    return WriteDriverFile(APath, AText);
}

QPrinterControl::QPrinterControl(int ADebugLevel) : QBasicControl()
{
    DebugLevel = ADebugLevel;
    if (TraceFrom(102))
        lcout << "(Printer Manager) QPrinterControl::QPrinterControl" << std::endl;
    Mode = 0;
    ProjectManager = nullptr;
    CustomMemMgr = CustomMemManager;
    ProjectPathPart.clear();
    SimpleProjectPath.clear();
    ProjectPathFull.clear();
    IsPrintingON = false;
    SkippedPrintouts = 0;
    SkippedPrintoutsFlag = false;
    PrintoutIsNotReadyFlag = false;
    Init();
}

QPrinterControl::~QPrinterControl()
{
    if (TraceFrom(102))
        lcout << "(Printer Manager) QPrinterControl::~QPrinterControl" << std::endl;
    StopPrintThread();
    // What the print thread handed on is done while this object lives.
    RunHandedOff();
    if (StoreRetryFd >= 0)
    {
        RemoveLoopDescriptor(StoreRetryFd);
        close(StoreRetryFd);
        StoreRetryFd = -1;
    }
    DevicePort.ClosePort(false);
    // The project's print bitmaps live in driver memory: they go back while the
    // driver is still open.
    delete ProjectManager;
    ProjectManager = nullptr;
    if (Driver)
    {
        Driver->Close();
        delete Driver;
        Driver = nullptr;
    }
}

bool QPrinterControl::Init()
{
    if (TraceFrom(102))
        lcout << "(Printer Manager) Function: Init" << std::endl;
    umask(007);

    mkdir_tree(Prefs.PrinterTmpDir, 0770);
    if (TraceFrom(101))
        lcout << "PrinterTmpDir mkdir. Errno status: " << std::strerror(errno) << std::endl;
    mkdir_tree(Prefs.PSessionTmpDir, 0770);
    if (TraceFrom(101))
        lcout << "PSessionTmpDir mkdir. Errno status: " << std::strerror(errno) << std::endl;
    errno = 0;
    mkdir_tree(Prefs.RunTempDir, 0770);
    if (TraceFrom(101))
        lcout << "RunTempDir mkdir. Errno status: " << std::strerror(errno) << std::endl;
    struct stat root = {};
    if (stat(Prefs.RootPath.c_str(), &root) == 0)
    {
        for (const std::string* folder : {&Prefs.PrinterTmpDir, &Prefs.PSessionTmpDir, &Prefs.RunTempDir})
            ShareFolderWithGroup(*folder, root.st_gid);
    }

    // Before the start's clean-up, whose notes belong in the log.
    lcout.LogToFile(Prefs.PrinterLog);
    icout.LogToFile(Prefs.PrinterInternalMsg);

    // Every folder this mode writes: the data root's (projects, stores), its work
    // and run folders and the statistics folders of the sysroot.
    RemoveKilledWrites({Prefs.PrinterTmpDir, Prefs.RunTempDir, OperateStatistics.InfoPath,
                        OperateStatistics.InfoPath_Backup, OperateStatistics.UserInfoPath});

    // Written whole (a reader never sees an empty file); removed as the process ends.
    WritePidFile(Prefs.RunTempDir + "pid_printer-manager");

    // The entry opens the driver before anything is written; opened here otherwise.
    if (!Driver)
    {
        Driver = new QPrintHeadDriverInterface();
        Driver->Open();  // ends the process when the device cannot be opened
    }

    if (DriverFileExists(Prefs.DriverControl))
        WriteDriverFile(Prefs.DriverControl, "PID=" + std::to_string(getpid()));
    SetPrintReady(*Driver->SharedData, 0, false);
    SetPrintReady(*Driver->SharedData, 1, false);
    if (DriverFileExists(Prefs.DriverSettings))
        WriteDriverText(Prefs.DriverSettings, Prefs.GetSerializedSettings());

    if (PageWord(&QSharedData::InkLevel) == 0)
        LogAndPost(I99024);
    if (PageWord(&QSharedData::PrintError) == 8)
        LogAndPost(I99130);

    ChangePermissions(1000);
    CreateSocket();

    if (TraceFrom(100))
        Prefs.DisplaySettings();
    Prefs.GetDeviceSettings();
    if (TraceAt(67))
    {
        const QDeviceSettings& s = Prefs.DeviceSettings;
        lcout << "DEVICE SETTINGS Language:" << s.Language << " ReportLevel:" << s.ReportLevel
              << " Sound Options:" << s.Drv_SoundOptions << " Laser Options:" << s.Drv_LaserOptions
              << " Device Com Port:" << static_cast<int>(s.DevicePortUseMode) << std::endl;
    }
    SaveStatistics();
    AVR_Communication.LedOff("led_print");
    StoreRetryFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (StoreRetryFd >= 0)
        AddLoopDescriptor(StoreRetryFd, POLLIN, [this](short) {
            uint64_t expiries = 0;
            if (read(StoreRetryFd, &expiries, sizeof expiries) > 0)
                EventStoreReserve_handler();
        });
    StartPrintThread();
    return true;
}

void QPrinterControl::StartPrintThread()
{
    if (PrintThread.joinable() || pipe2(PrintPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    // The thread takes the signal mask in force when it is made. The driver's
    // two signals go to the print thread alone, every other signal to the
    // command loop: a loop thread stuck in the disk (an fsync) must not hold a
    // printout signal back until the next one merges with it.
    sigset_t all, driver, old;
    sigfillset(&all);
    sigdelset(&all, SIGUSR1);
    sigdelset(&all, SIGUSR2);
    sigemptyset(&driver);
    sigaddset(&driver, SIGUSR1);
    sigaddset(&driver, SIGUSR2);
    SetDriverWork(PrintPipe[1], &Driver->SharedData->PrintError);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    PrintThreadStop = false;
    PrintThread = std::thread([this] { PrintThreadLoop(); });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    pthread_sigmask(SIG_BLOCK, &driver, nullptr);

    // The print thread keeps the process's first-in-first-out priority; the
    // command loop goes one below it, so that a refill preempts a command.
    int policy = 0;
    struct sched_param param = {};
    if (pthread_getschedparam(pthread_self(), &policy, &param) == 0 && policy == SCHED_FIFO &&
        param.sched_priority > sched_get_priority_min(SCHED_FIFO))
    {
        --param.sched_priority;
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    }
    if (TraceFrom(101))
        lcout << "(Printer Manager) Print thread started, command loop policy:" << policy
              << " priority:" << param.sched_priority << std::endl;
}

void QPrinterControl::StopPrintThread()
{
    if (!PrintThread.joinable())
        return;
    SetDriverWork(-1, nullptr);
    PrintThreadStop = true;
    char b = 0;
    ssize_t w = write(PrintPipe[1], &b, 1);
    (void)w;
    PrintThread.join();
    // Driver signals from here on are the loop's again.
    sigset_t driver;
    sigemptyset(&driver);
    sigaddset(&driver, SIGUSR1);
    sigaddset(&driver, SIGUSR2);
    pthread_sigmask(SIG_UNBLOCK, &driver, nullptr);
    close(PrintPipe[0]);
    close(PrintPipe[1]);
    PrintPipe[0] = PrintPipe[1] = -1;
}

void QPrinterControl::PrintThreadLoop()
{
    // Log lines, posts and file work go to the command loop.
    HandOffThisThread();
    struct pollfd p = {PrintPipe[0], POLLIN, 0};
    while (!PrintThreadStop)
    {
        if (poll(&p, 1, -1) < 0 && errno != EINTR)
            break;
        char buf[64];
        while (read(PrintPipe[0], buf, sizeof buf) > 0)
        {
        }
        if (PrintThreadStop)
            break;
        RunDriverWork();
    }
}

void QPrinterControl::SyncUnlocked()
{
    QUnlockedScope unlocked(ProjectLock);
    SyncFileSystems(*this);
}

bool QPrinterControl::CreatePipes()
{
    return true;
}

bool QPrinterControl::CreateSocket()
{
    if (TraceFrom(102))
        lcout << "(Printer Manager) QPrinterControl::CreateSocket" << std::endl;
    return ListenOn(Prefs.SocketPrinter, "Printer");
}

void QPrinterControl::RearmWarnings()
{
    std::lock_guard<QPiMutex> hold(WarningLock);
    SkippedPrintoutsFlag = false;
    PrintoutIsNotReadyFlag = false;
    SkippedPrintouts = 0;
    for (QWarningWindow& w : DriverWarnings)
        w = {};
}

bool QPrinterControl::ProcessCommands(int ACommand)
{
    std::lock_guard<QPiRecursiveMutex> action(ActionLock);
    std::lock_guard<QPiRecursiveMutex> hold(ProjectLock);
    RearmWarnings();
    bool done = true;
    switch (ACommand)
    {
    case ActionPrintStop:
        done = PrintStop();
        break;
    case ActionPrintStart:
        PrintStart();
        break;
    case ActionOpenFollowUp:
        OpenFollowUp();
        break;
    default:
        break;
    }
    return done;
}

bool QPrinterControl::PrintStop()
{
    bool stored = true;
    bool countsStored = true;
    if (TraceFrom(100))
        lcout << "(Printer Manager) Command: P_PRINT_STOP / P_PRINT_ISTOP" << std::endl;
    IsPrintingON = false;
    EndLineHeld();

    if (DriverFileExists(Prefs.DriverControl))
    {
        // The head stops first; then every printout it made is taken in, so
        // that the store holds the first number it has not printed.
        QSharedData& page = *Driver->SharedData;
        const uint32_t stops = StandInStopsDone(page);
        WriteDriverFile(Prefs.DriverControl, "IPrintStop");
        if (DriverStandIn())
            AwaitStandInStop(page, stops, StopAnswerLimitMs);
        lcout << "(Printer Manager) PRINT ISTOP" << std::endl;
        // The buffers the head printed get their next labels now (the printout
        // signals still to come find nothing left to do): the variable fields
        // then stand after every label the head printed.
        if (ProjectManager && LabelTaken())
            FillLabels(false);
        // The fields record the label before the one drawn last; when only the
        // last one waits for the head (no double buffering), it is recorded.
        if (ProjectManager && LabelUnprinted(0) != LabelUnprinted(1))
            ProjectManager->VF_RecordLastLabel();
        if (ProjectManager)
            lcout << "(Printer Manager) Project '" << ProjectPathPart
                  << "' printouts count:" << ProjectManager->Stat_PrintoutCount << std::endl;
        AVR_Communication.LedOff("led_print");
        if (ProjectManager)
        {
            ProjectManager->VF_Finish();
            // The exact values replace a reservation, even when nothing was printed.
            if (ProjectManager->Stat_PrintoutCount > 0 || StoreReserved)
            {
                if (TraceAt(99))
                    QmsPerformanceTest(0);
                StoreReserved = false;
                if (const int result = ProjectManager->VF_Store())
                {
                    // What was not written stays marked for the next store, and
                    // the store keeps the reservation: nothing is printed twice.
                    PostStoreFailure(result, *this);
                    stored = false;
                }
                if (TraceAt(99))
                    lcout << "(Printer Manager) All project VF_Store time[ms]:" << QmsPerformanceTest(1)
                          << std::endl;
            }
            countsStored = stored;
        }
        SyncUnlocked();
    }
    // Stored: the store is the other processes' again. Not stored: held until a
    // stop stores it.
    CountsUnstored = !countsStored;
    if (ProjectManager && countsStored)
    {
        ProjectManager->VF_Hold(false);
        StoreHeld = false;
    }

    if (ProjectManager)
    {
        const uint32_t made = PageWord(&QSharedData::MadePrintouts);
        if (TraceAt(92) || TraceAt(67))
            lcout << "Report:" << Prefs.DeviceSettings.ReportLevel << " Project:" << ProjectPathPart
                  << " saved with: " << made << " printouts" << std::endl;
        if (Prefs.DeviceSettings.ReportLevel == 1)
        {
            const std::string project = ProjectPathPart;
            QUnlockedScope unlocked(ProjectLock);
            std::lock_guard<QPiMutex> hold(StatisticsLock);
            if (OperateStatistics.SaveProjectInfo(project, static_cast<int>(made)) != 0)
            {
                lcout << MessageLogLine(E1005) << " " << project << std::endl;
                Msg->Add(E1005, project);
                stored = false;
            }
        }
    }
    else
    {
        LogAndPost(E1100);
    }
    return stored;
}

void QPrinterControl::PrintStart()
{
    if (TraceFrom(100))
        lcout << "(Printer Manager) Command: P_PRINT_START" << std::endl;
    if (!ProjectManager)
    {
        LogAndPost(E1100);
        return;
    }
    QSharedData& page = *Driver->SharedData;
    if (PageLoad(page.PrintError) == 8)
    {
        LogAndPost(E99130);
        return;
    }
    if (IsPrintingON)
    {
        // A second start leaves the labels and their fields where they are:
        // the line goes on with the next number.
        lcout << "(Printer Manager) PRINT START while printing: the line goes on" << std::endl;
        return;
    }
    // The store is held from before the fields read it until the stop has stored
    // the exact values: another process's reset is refused meanwhile. A start
    // that fails lets go of a hold it took.
    const bool heldBefore = StoreHeld;
    if (const int result = ProjectManager->VF_Hold(true))
    {
        PostStoreFailure(result, *this);
        throw std::runtime_error("the variable-field store cannot be locked");
    }
    StoreHeld = true;
    struct QHoldOnFailure
    {
        QPrinterControl& Control;
        bool Keep;
        ~QHoldOnFailure()
        {
            if (!Keep && !Control.IsPrintingON && Control.ProjectManager)
            {
                Control.ProjectManager->VF_Hold(false);
                Control.StoreHeld = false;
            }
        }
    } holdOnFailure{*this, heldBefore};

    AVR_Communication.LedOn("led_print", 1, 0);

    ProjectManager->XML_Update(Prefs.PProjectMustEditXml.c_str());
    // The driver starts with buffer 0.
    RestartLabels(0, true);
    // The head prints nothing the store does not cover.
    if (const int result = ReserveStore())
    {
        PostStoreFailure(result, *this);
        for (int b : {0, 1})
        {
            SetPrintReady(page, b, false);
            Label[b] = EBufferLabel::Free;
        }
        throw std::runtime_error("the variable-field store cannot be written");
    }
    if (TraceAt(90) || TraceAt(92))
    {
        lcout << "(START) Driver.SharedData->PrintReady[0]:" << PageLoad(page.PrintReady[0]) << std::endl;
        lcout << "(START) Driver.SharedData->PrintReady[1]:" << PageLoad(page.PrintReady[1]) << std::endl;
        lcout << "CURRENT BUFFOR:" << PageLoad(page.CurrentBuffor) << std::endl;
        lcout << "CURRENT Render BUFFOR:" << ProjectManager->CurrentRenderBuffer << std::endl;
    }

    if (DriverFileExists(Prefs.DriverControl))
    {
        WriteDriverText(Prefs.DriverParameters, ProjectManager->GetSerializedPrintingParams());
        const QPrintingParams& params = ProjectManager->PrintingParams;
        // The page holds at most ListSize entries of each list.
        const int dividers = static_cast<int>(std::min<unsigned>(params.DividerCount, QPrintingParams::ListSize));
        const int spacers = static_cast<int>(std::min<unsigned>(params.SpacerCount, QPrintingParams::ListSize));
        for (int i = 0; i < dividers; ++i)
            PageStore(page.DividerList[i], static_cast<uint32_t>(params.DividerList[i]));
        PageStore(page.DividerCount, static_cast<int32_t>(dividers));
        for (int i = 0; i < spacers; ++i)
        {
            PageStore(page.SpacerList[i][0], static_cast<uint32_t>(params.SpacerList[i][0]));
            PageStore(page.SpacerList[i][1], static_cast<uint32_t>(params.SpacerList[i][1]));
        }
        PageStore(page.SpacerCount, static_cast<int32_t>(spacers));
        WriteDriverFile(Prefs.DriverControl, "PrintStart");
        lcout << "(Printer Manager) PRINT START" << std::endl;
        if (TraceAt(61))
        {
            lcout << "(Printer Manager) Dividers" << std::endl;
            for (int i = 0; i < dividers; ++i)
                lcout << "(Printer Manager) Divider[" << i << "]=" << params.DividerList[i] << std::endl;
            lcout << "(Printer Manager) Spacers" << std::endl;
            for (int i = 0; i < spacers; ++i)
                lcout << "(Printer Manager) Spacer[" << i << "] x=" << params.SpacerList[i][0]
                      << ", d=" << params.SpacerList[i][1] << std::endl;
        }
    }
    IsPrintingON = true;
}

void QPrinterControl::OpenFollowUp()
{
    AVR_Communication.LedOff("led_print");
    SimpleProjectPath.clear();
    if (!ProjectManager)
    {
        LogAndPost(E1100);
        return;
    }
    unlink(Prefs.PProjectMustEditXml.c_str());
    unlink(Prefs.PProjectShortInfoXml.c_str());

    if (ProjectManager->XML_Load(ProjectPathFull.c_str(), 0) != 0)
        throw std::runtime_error("the project file cannot be loaded");
    ProjectManager->XML_SaveShortProjectInfo(Prefs.PProjectShortInfoXml.c_str());
    ProjectManager->XML_SaveMustEdit(Prefs.PProjectMustEditXml.c_str());
    ProjectManager->RenderProject(0);
    ProjectManager->PNG_Save(Prefs.PProjectImage.c_str(), 0);
    RecentlyCreatedObjectID = -1;
    WriteDriverText(Prefs.DriverParameters,
                    "ProjectPath=" + ProjectPathPart + "\n" + ProjectManager->GetSerializedPrintingParams());
}

QPrinterControl::EClose QPrinterControl::EventProjectClose()
{
    const bool stored = !ProjectManager || ProcessCommands(ActionPrintStop);
    // A stop that could not store the counts keeps the project (and them) open.
    if (ProjectManager && CountsUnstored)
        return EClose::Kept;
    if (DriverFileExists(Prefs.DriverControl))
    {
        WriteDriverFile(Prefs.DriverControl, "IPrintStop");
        WriteDriverFile(Prefs.DriverParameters, "ProjectPath= ");
    }
    return stored ? EClose::Closed : EClose::ClosedUnstored;
}

bool QPrinterControl::SaveStatistics()
{
    QUnlockedScope unlocked(ProjectLock);
    std::lock_guard<QPiMutex> hold(StatisticsLock);
    QSharedData* page = Page();
    const uint32_t time = page ? PageLoad(page->OperateTime) : 0;
    const uint32_t printouts = page ? PageLoad(page->MadePrintouts) : 0;
    if (TraceAt(92))
        lcout << "===>>> TIME:" << time << " PRINTOUTS:" << printouts << std::endl;

    // All four files or none: the counts leave the page once the save is
    // committed, and what the driver counted since the read stays in it.
    uint32_t total = 0;
    const int result = OperateStatistics.SaveCounters(time, printouts, total, [&] {
        if (page)
        {
            std::atomic_ref<uint32_t>(page->OperateTime).fetch_sub(time);
            std::atomic_ref<uint32_t>(page->MadePrintouts).fetch_sub(printouts);
        }
    });
    if (TraceAt(92))
        lcout << "(Printer Manager) QPrinterControl::Work Time :" << total << " Result:" << result << std::endl;

    if (result != 0)
    {
        // The counters stay in the page for the next attempt.
        if (TraceAt(92))
            lcout << "(Printer Manager) QPrinterControl::SaveStatistic() Result:" << result << std::endl;
        return false;
    }
    if (DriverFileExists(Prefs.DriverControl))
    {
        WriteDriverFile(Prefs.DriverControl, "StatisticReset");
        if (TraceAt(92))
            lcout << "(Printer Manager) QPrinterControl::Reset Information Statistic!" << std::endl;
    }
    return true;
}

void QPrinterControl::SendMessageSignal()
{
    const int value = IsPrintingON ? 4 : 5;
    WriteDriverFile(Prefs.DriverControl, "PMSignal=" + std::to_string(value));
    if (TraceAt(96) || TraceFrom(100))
        lcout << "(Printer Manager) -> Driver:PMSignal=" << value << std::endl;
}

void QPrinterControl::NewProjectForPrinting(const std::string& AParam1, const std::string& AParam2)
{
    if (ProjectManager)
    {
        ProjectManager->VF_Finish();
        delete ProjectManager;
        ProjectManager = nullptr;
    }
    StoreHeld = false;  // the project let go of its store
    CountsUnstored = false;
    Label[0] = Label[1] = EBufferLabel::Free;
    NextFill = 0;
    ProjectManager = Project::NewProject(Prefs.RootPath, Prefs.VFStorePath, Prefs.PSessionTmpDir, Prefs.SettingsPath,
                                         Prefs.DeviceSettings.DevicePortUseMode, 128, 128, 0, CustomMemMgr);
    ProjectManager->CustomParam[0] = AParam1;
    ProjectManager->CustomParam[1] = AParam2;
}

void QPrinterControl::ReplaceByEmptyProject()
{
    ProjectPathPart.clear();
    NewProjectForPrinting("", "");
}

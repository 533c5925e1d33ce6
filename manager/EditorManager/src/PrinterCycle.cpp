// The print cycle and the driver and port events of printer mode: one refill
// step per finished printout, the driver's event codes, the rate-limited timing
// warnings and the ink check. The printout step and the driver events run on
// the print thread, port events and the ink check on the command loop's. A
// step refills every buffer the head has consumed, in the order it prints
// them, and a buffer is marked ready only once its label is whole.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <iostream>
#include <mutex>
#include <stdexcept>

#include "DriverFiles.h"
#include "EditorProjectCommands.h"
#include "Files.h"
#include "HandOff.h"
#include "LogSystem.h"
#include "MessageCodes.h"
#include "MsgInterface.h"
#include "PrintHeadDriver.h"
#include "PrinterControl.h"
#include "QProjectInterface.h"
#include "Signals.h"

namespace
{

constexpr int SkippedWindowSeconds = 20;
constexpr int NotReadyWindowSeconds = 5;
const char* const WasteWarning = "(W3000) WARNING: Waste bootle is overflown! Please empty this bottle. Next purge "
                                 "might damage air-pump. Press OK button after empty bootle.";

long long MonotonicSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int Level()
{
    return QBasicControl::DebugLevel;
}

void SetReady(int ABuffer, bool AReady, const char* ATrace)
{
    QSharedData& page = *Driver->SharedData;
    SetPrintReady(page, ABuffer, AReady);
    if (ATrace && Level() == 90)
        lcout << ATrace << " DRIVER PrintReady BUF:" << ABuffer << " IS SET :" << PageLoad(page.PrintReady[ABuffer & 1])
              << std::endl;
}

} // namespace

long long (*QPrinterControl::WarningClock)() = nullptr;

namespace
{

long long WarningNow()
{
    return QPrinterControl::WarningClock ? QPrinterControl::WarningClock() : MonotonicSeconds();
}

} // namespace

bool QPrinterControl::LabelUnprinted(int ABuffer)
{
    const int b = ABuffer & 1;
    // A label marked ready that the page no longer shows ready was taken by
    // the head: printed, or being printed. It stays on record until the next
    // label drawn into its buffer counts it.
    if (Label[b] == EBufferLabel::Ready && PageLoad(Driver->SharedData->PrintReady[b]) != 1)
        Label[b] = EBufferLabel::Taken;
    return Label[b] == EBufferLabel::Ready || Label[b] == EBufferLabel::Waiting || Label[b] == EBufferLabel::Unfit;
}

bool QPrinterControl::LabelTaken()
{
    bool taken = false;
    for (int b : {0, 1})
        taken = (!LabelUnprinted(b) && Label[b] == EBufferLabel::Taken) || taken;
    return taken;
}

int QPrinterControl::HeadNextBuffer()
{
    // The head prints the buffers in turn and the labels are laid in turn:
    // next it prints the oldest label it has not printed, or, when it has
    // printed them all, the buffer the next label goes into.
    if (LabelUnprinted(NextFill))
        return NextFill;
    if (LabelUnprinted(NextFill ^ 1))
        return NextFill ^ 1;
    return NextFill;
}

void QPrinterControl::SelectBuffer(int ABuffer)
{
    // With double buffering the project renders into the buffer named, without
    // it into the other one.
    ProjectManager->SwitchCurrentBitmap(ABuffer);
    if (ProjectManager->CurrentRenderBuffer != ABuffer)
        ProjectManager->SwitchCurrentBitmap(ABuffer ^ 1);
}

bool QPrinterControl::DoubleBuffered()
{
    ProjectManager->SwitchCurrentBitmap(0);
    return ProjectManager->CurrentRenderBuffer == 0;
}

void QPrinterControl::MarkLabel(int ABuffer, const char* ATrace)
{
    const int b = ABuffer & 1;
    const bool ready = ProjectManager->ProjectIsReadyToPrint;
    // A value drawn cut is never printed: the label keeps its numbers for the
    // stop to give back.
    const bool fits = ProjectManager->UnfitField[b].empty();
    Label[b] = !fits ? EBufferLabel::Unfit : ready ? EBufferLabel::Ready : EBufferLabel::Waiting;
    SetReady(b, fits && ready, ATrace);
}

int QPrinterControl::UnfitLabel() const
{
    for (int b : {0, 1})
        if (Label[b] == EBufferLabel::Unfit)
            return b;
    return -1;
}

bool QPrinterControl::StoreCovers(int ALabels)
{
    if (!IsPrintingON)
        return true;  // a stop draws labels the head will not print
    const long left = ReservedSteps - ProjectManager->VF_Steps;
    // After a failed reservation the retry timer asks, not every trigger.
    if (left - ALabels < StoreReserve / 2 && !ReserveFailed && !ReserveAsked.exchange(true))
        HandOffUrgent([this] { EventStoreReserve_handler(); });
    return left >= ALabels;
}

int QPrinterControl::ReserveStore()
{
    QWritesUnlocked writes(ProjectLock, &IsPrintingON);
    const long steps = ProjectManager->VF_Steps;
    // A field whose cycle this reaches around (StoreReserve labels or fewer)
    // stores the start of its next cycle instead: after a power cut it begins
    // the next cycle, never goes back in the current one.
    const int result = ProjectManager->VF_Reserve(StoreReserve - 1);
    ReserveAsked = false;
    if (result != 0)
    {
        // Each cause is logged once until a reservation is stored.
        if (ReserveResult.exchange(result) != result)
        {
            if (result == QProjectInterface::VF_StoreLocked)
                lcout << "(Printer Manager) Another process holds the variable-field store: the reservation is "
                         "tried again, the line prints on within the stored values"
                      << std::endl;
            else if (result == QProjectInterface::VF_StoreRecordUnread)
                lcout << "(Printer Manager) ERROR: the record of an unfinished save of the variable-field store "
                         "cannot be read: no label is drawn past the stored values until it is dealt with: "
                      << ProjectManager->VF_UnreadableRecord() << std::endl;
            else
                lcout << "(Printer Manager) ERROR: the variable-field store cannot be "
                      << (result == QProjectInterface::VF_StoreUnread ? "read" : "written")
                      << ": no label is drawn past the stored values until it can" << std::endl;
        }
        ReserveFailed = true;
        ArmStoreRetry(IsPrintingON);
        return result;
    }
    if (ReserveFailed)
        lcout << "(Printer Manager) The variable-field store is written again" << std::endl;
    ReserveFailed = false;
    ReserveResult = 0;
    ArmStoreRetry(false);
    // Up to two labels drawn may be unprinted: the label after the last one
    // allowed is stored, at most StoreReserve past the first unprinted.
    ReservedSteps = steps + StoreReserve - 2;
    StoreReserved = true;
    return 0;
}

void QPrinterControl::ArmStoreRetry(bool AArm)
{
    if (StoreRetryFd < 0)
        return;
    struct itimerspec at = {};
    if (AArm)
        at.it_value.tv_nsec = StoreRetryMs * 1000000L;
    timerfd_settime(StoreRetryFd, 0, &at, nullptr);
}

void QPrinterControl::EventStoreReserve_handler()
{
    std::lock_guard<QPiRecursiveMutex> action(ActionLock);
    std::lock_guard<QPiRecursiveMutex> hold(ProjectLock);
    if (!ProjectManager || !IsPrintingON)
    {
        ReserveAsked = false;
        return;
    }
    // A line held at the stored values goes on (its triggers in between found
    // no label ready: the disk was slower than the reservation lasts).
    const bool held = ProjectManager->VF_Steps >= ReservedSteps;
    const int before = ReserveResult;
    if (const int result = ReserveStore())
    {
        // The operator learns each cause once (a lock another process holds
        // for a moment is only tried again); the timer tries again.
        if (result != before && result != QProjectInterface::VF_StoreLocked)
            PostStoreFailure(result, *this);
        return;
    }
    if (held)
        lcout << "(Printer Manager) WARNING: the line waited for the variable-field store" << std::endl;
    FillLabels(false);
}

void QPrinterControl::RestartLabels(char AMode, bool APrintStart)
{
    QSharedData& page = *Driver->SharedData;
    // Labels drawn anew while printing take numbers too.
    if (!APrintStart && !StoreCovers(2) && ReserveStore() != 0)
        throw std::runtime_error("the variable-field store cannot be written");
    // The head starts with buffer 0; while printing it goes on with the buffer
    // after the one it printed last.
    const int headNext = APrintStart ? 0 : HeadNextBuffer();
    int free = 0;
    for (int b : {0, 1})
    {
        if (!IsPrintingON)
            SetPrintReady(page, b, false);
        // A buffer the head holds keeps its label; one that waits is replaced.
        if (ClaimPrintBuffer(page, b))
        {
            free |= 1 << b;
            Label[b] = EBufferLabel::Free;
        }
    }
    if (free == 0)
        return;
    const int first = free == 3 ? headNext : (free == 1 ? 0 : 1);
    const int bits = ProjectManager->InitializeProjectBitmap(AMode, first, free);
    // A first label that does not fit is the only one drawn: the line holds at it.
    const bool firstFits = ProjectManager->UnfitField[first].empty();
    const bool both = free == 3 && DoubleBuffered() && firstFits;
    ProjectManager->CurrentRenderBuffer = first;
    // Without double buffering the second buffer holds the first label again:
    // it is never printed (its number would be printed twice); the next label
    // is drawn into it once the first is printed.
    const int second = first ^ 1;
    if (free & (1 << second))
    {
        Label[second] = !both                                   ? EBufferLabel::Free
                        : !ProjectManager->UnfitField[second].empty() ? EBufferLabel::Unfit
                        : (bits & (1 << second))                ? EBufferLabel::Ready
                                                                : EBufferLabel::Waiting;
        SetPrintReady(page, second, Label[second] == EBufferLabel::Ready);
    }
    Label[first] = !firstFits                ? EBufferLabel::Unfit
                   : (bits & (1 << first)) ? EBufferLabel::Ready
                                           : EBufferLabel::Waiting;
    SetPrintReady(page, first, Label[first] == EBufferLabel::Ready);
    NextFill = both ? first : first ^ 1;
}

void QPrinterControl::FillLabels(bool AStep)
{
    QSharedData& page = *Driver->SharedData;
    // How many labels may wait for the head: two with double buffering, one
    // without (its content is made as late as it can be).
    const int room = DoubleBuffered() ? 2 : 1;
    int waiting = (LabelUnprinted(0) ? 1 : 0) + (LabelUnprinted(1) ? 1 : 0);
    bool firstDone = false;
    // Nothing is drawn past a label that does not fit: the line holds there.
    while (waiting < room && UnfitLabel() < 0)
    {
        // The next label goes into the buffer after the last one drawn, once
        // the head has printed what that buffer held (into the other one when
        // the head printed that first); nothing draws over a label the head
        // has not printed, nor into a buffer it still reads.
        int b = NextFill;
        if (LabelUnprinted(b))
            b ^= 1;
        if (LabelUnprinted(b) || !StoreCovers(1) || !ClaimPrintBuffer(page, b))
            break;
        SelectBuffer(b);
        SetReady(b, false, "(IN)");
        if (Level() >= 102)
            lcout << "(Printer Manager) QPrinterControl::EventPrintoutFinish_handler - rendering..." << std::endl;
        ProjectManager->VF_Next(1);
        ProjectManager->RenderProject(2);
        ++ProjectManager->Stat_PrintoutCount;
        if (AStep && !firstDone)
        {
            // The head may print this buffer, and signal again, at once.
            firstDone = true;
            DriverStepDone();
        }
        MarkLabel(b, "(OUT)");
        EndLineHeld();
        // The fields now stand after every label the head has taken.
        if (Label[b ^ 1] == EBufferLabel::Taken)
            Label[b ^ 1] = EBufferLabel::Free;
        NextFill = b ^ 1;
        ++waiting;
        if (Label[b] == EBufferLabel::Waiting)
            break;  // no data for a label yet: nothing more to draw
    }
}

void QPrinterControl::EventPrintoutFinish_handler()
{
    std::lock_guard<QPiRecursiveMutex> hold(ProjectLock);
    QSharedData& page = *Driver->SharedData;
    const int printed = static_cast<int>(PageLoad(page.CurrentBuffor) & 1);
    if (Level() >= 102)
        lcout << "(Printer Manager) QPrinterControl::EventPrintoutFinish_handler - ABuffIndex (CurrentBuffor)="
              << printed << std::endl;
    if (!ProjectManager)
        return;
    if (Level() == 90)
        lcout << "==> No of printed Buffer:" << printed << std::endl;
    FillLabels(true);
}

void QPrinterControl::EventDriver_handler(int ACode)
{
    QSharedData& page = *Driver->SharedData;
    if (Level() == 90)
        lcout << "===>  DRIVER ERROR:" << ACode << std::endl;
    // The print thread waits on no file: the file work of an event, and the
    // actions that print start and stop run, goes to the command loop, in order.
    switch (ACode)
    {
    case 5:
    {
        // A buffer the head found printed gets the next label now, unless a
        // label waits for data. A trigger missed is never a number lost.
        std::lock_guard<QPiRecursiveMutex> hold(ProjectLock);
        if (const int unfit = ProjectManager ? UnfitLabel() : -1; unfit >= 0)
            EventLineHeld(ProjectManager->UnfitField[unfit]);
        else if (StoreHoldsLine())
            EventLineHeld();
        else
            EventPrintIsNotReady(0);
        if (ProjectManager && IsPrintingON)
            FillLabels(false);
        break;
    }
    case 6:
        HandOffAction([this] { WasteBottleFull(); });
        break;
    case 7:
        if (Level() == 95)
            lcout << "(Printer Manager) PurgeCount:" << PageLoad(page.PurgeCount) << std::endl;
        break;
    case 9:
        HandOffAction([this] { SyncFileSystems(*this); });
        break;
    case 16:
    case 17:
        EventDriverWarning(ACode);
        break;
    case 18:
        if (Level() >= 1)
            lcout << "Dot size too big - automatically limited" << std::endl;
        Msg->Add(I99200, "");
        break;
    case 10000:
        HandOffAction([this] {
            std::lock_guard<QPiRecursiveMutex> action(ActionLock);
            std::lock_guard<QPiRecursiveMutex> hold(ProjectLock);
            DriverPrintStart();
        });
        break;
    case 10002:
        HandOffAction([this] { ProcessCommands(ActionPrintStop); });
        break;
    default:
        break;
    }
}

void QPrinterControl::WasteBottleFull()
{
    if (FileExists(Prefs.PrinterInkMsg))
        return;
    // A dangling link planted at the file's place is never followed.
    struct stat st = {};
    int fd = -1;
    if (lstat(Prefs.PrinterInkMsg.c_str(), &st) != 0)
        fd = open(Prefs.PrinterInkMsg.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0660);
    bool written = false;
    if (fd >= 0)
    {
        const std::string line = std::string(WasteWarning) + "\n";
        written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
        close(fd);
    }
    if (!written)
    {
        lcout << WasteWarning << std::endl;
        Msg->Add(W3000, "");
    }
}

void QPrinterControl::DriverPrintStart()
{
    // While printing the open project stays: the start then changes nothing.
    if (!IsPrintingON && !SimpleProjectPath.empty() && SimpleProjectPath != ProjectPathPart)
    {
        if (Level() == 98)
            lcout << "(Printer Manager) D Start - Simple:" << SimpleProjectPath << " Part:" << ProjectPathPart
                  << std::endl;
        ProjectPathPart = SimpleProjectPath;
        ProjectPathFull = Prefs.RootPath + ProjectPathPart;
        lcout << "(Printer Manager) *** Loading project:\"" << ProjectPathPart << "\" ***" << std::endl;
        if (Level() >= 100)
            lcout << "(Printer Manager) Full project path:\"" << ProjectPathFull << "\"" << std::endl;
        // A path that leaves the data root is a missing file.
        if (!ProjectPathAllowed(*this, ProjectPathPart) || !FileExists(ProjectPathFull))
        {
            LogAndPost(E1003);
            ProjectPathPart.clear();
            SimpleProjectPath.clear();
            return;
        }
        try
        {
            if (!ProjectManager)
                NewProjectForPrinting("", "");
            ProcessCommands(ActionOpenFollowUp);
        }
        catch (...)
        {
            LogAndPost(E1002);
            ReplaceByEmptyProject();
            return;
        }
    }
    // The action of the queued event code (print start).
    ProcessCommands(ActionPrintStart);
}

void QPrinterControl::EventSkippedPrintout(int ACount)
{
    std::lock_guard<QPiMutex> hold(WarningLock);
    const long long now = WarningNow();
    if (SkippedPrintoutsFlag)
    {
        if (Level() == 90)
            lcout << "TimeMoment:" << SkippedTime << " SkippedPrintoutsFlag:" << SkippedPrintoutsFlag << std::endl;
        if (now - SkippedTime > SkippedWindowSeconds)
            SkippedPrintoutsFlag = false;
    }
    if (!SkippedPrintoutsFlag)
    {
        SkippedPrintoutsFlag = true;
        lcout << MessageLogLine(W1111) << std::endl;
        Msg->Add(W1111, "");
        lcout << "No of skipped printouts: " << ACount << std::endl;
        SkippedTime = now;
    }
}

void QPrinterControl::EventPrintIsNotReady(int)
{
    std::lock_guard<QPiMutex> hold(WarningLock);
    const long long now = WarningNow();
    if (PrintoutIsNotReadyFlag)
    {
        if (Level() == 90)
            lcout << " Skipped:" << SkippedPrintouts << std::endl;
        if (now - NotReadyTime > NotReadyWindowSeconds)
            PrintoutIsNotReadyFlag = false;
        else
            ++SkippedPrintouts;
    }
    if (!PrintoutIsNotReadyFlag)
    {
        PrintoutIsNotReadyFlag = true;
        ++SkippedPrintouts;
        lcout << MessageLogLine(W1112) << std::endl;
        Msg->Add(W1112, "");
        lcout << "No of skipped photodetector event: " << SkippedPrintouts << std::endl;
        SkippedPrintouts = 0;
        NotReadyTime = now;
    }
}

bool QPrinterControl::StoreHoldsLine()
{
    return IsPrintingON && ProjectManager && ReserveFailed && ReservedSteps - ProjectManager->VF_Steps < 1;
}

void QPrinterControl::EventLineHeld(const std::string& AUnfitField)
{
    bool first = false;
    {
        std::lock_guard<QPiMutex> hold(WarningLock);
        const long long now = WarningNow();
        ++LineHeld.Held;
        first = !LineHeldEpisode.exchange(true);
        if (first)
            LineHeldField = AUnfitField;
        if (!first && LineHeld.Open && now - LineHeld.Since < HeldWindowSeconds)
            return;
        LineHeld.Open = true;
        LineHeld.Since = now;
    }
    if (!AUnfitField.empty())
    {
        const std::string text = "\"" + AUnfitField + "\" (project " + ProjectPathPart + ")";
        if (first)
            lcout << MessageLogLine(E11055) << " " << text << std::endl;
        Msg->Add(E11055, MessageCodeText(E11055) + " " + text);
        return;
    }
    const int result = ReserveResult;
    const std::string text = ProjectPathPart + " (" +
                             (result == QProjectInterface::VF_StoreUnread   ? "the store file cannot be read"
                              : result == QProjectInterface::VF_StoreLocked ? "another process holds the store"
                              : result == QProjectInterface::VF_StoreRecordUnread
                                  ? "the record of an unfinished save cannot be read"
                                  : "the store file cannot be written") +
                             ")";
    if (first)
        lcout << MessageLogLine(E11054) << " " << text << std::endl;
    Msg->Add(E11054, MessageCodeText(E11054) + " " + text);
}

void QPrinterControl::EndLineHeld()
{
    if (!LineHeldEpisode)
        return;
    int held = 0;
    std::string field;
    {
        std::lock_guard<QPiMutex> hold(WarningLock);
        held = LineHeld.Held;
        field.swap(LineHeldField);
        LineHeld = {};
        LineHeldEpisode = false;
    }
    if (field.empty())
        lcout << "(Printer Manager) The line is no longer held by its store; triggers that found no label: " << held
              << std::endl;
    else
        lcout << "(Printer Manager) The line is no longer held by field \"" << field
              << "\"; triggers that found no label: " << held << std::endl;
}

void QPrinterControl::EventDriverWarning(int ACode)
{
    int held = 0;
    {
        std::lock_guard<QPiMutex> hold(WarningLock);
        QWarningWindow& w = DriverWarnings[ACode == 16 ? 0 : 1];
        const long long now = WarningNow();
        if (w.Open && now - w.Since <= NotReadyWindowSeconds)
        {
            ++w.Held;
            return;
        }
        held = w.Held;
        w = {true, now, 0};
    }
    if (ACode == 16)
    {
        if (Level() >= 1)
            lcout << "Parameters too high !!!" << std::endl;
        Msg->Add(W99200, "");
    }
    else
        LogAndPost(W99023);
    if (held)
        lcout << "No of driver events " << ACode << " not posted: " << held << std::endl;
}

void QPrinterControl::EventTimer_handler()
{
    if (!Driver || !Driver->SharedData)
        return;
    const int ink = static_cast<int>(PageLoad(Driver->SharedData->InkLevel));
    if (ink < 2 && PrevInkLevel > 1)
        LogAndPost(W99023);
    PrevInkLevel = ink;
}

void QPrinterControl::EventDevComPortSendInterupt_hanlder(int ADescriptor)
{
    std::lock_guard<QPiRecursiveMutex> hold(ProjectLock);
    if (!ProjectManager)
        return;
    QSharedData& page = *Driver->SharedData;
    const int busy = (PageLoad(page.PrinterStatus) & 2) != 0 ? 1 : 0;
    if (Level() == 90)
        lcout << "QPrinterControl::EventDevComPortSendInterupt_hanlder PortDescriptor:" << ADescriptor
              << " Status:" << busy << std::endl;
    // The data is for the label the head prints next: a label still waiting
    // for the head is taken back (the head cannot take it meanwhile), drawn
    // again with the data and marked ready again. A label the head has taken
    // keeps what it shows; the data then goes to the next label, as while the
    // head prints.
    // A label that new data leaves as it is (a queued message is for a later
    // label) stays ready.
    const int buffer = HeadNextBuffer();
    bool draw = false;
    if (!busy && (Label[buffer] == EBufferLabel::Waiting ||
                  (Label[buffer] == EBufferLabel::Ready && ProjectManager->VF_ComPortTakesData(ADescriptor))))
    {
        // A ready label that cannot be claimed is the head's already.
        draw = Label[buffer] == EBufferLabel::Waiting || ClaimPrintBuffer(page, buffer);
        Label[buffer] = draw ? EBufferLabel::Waiting : EBufferLabel::Taken;
    }
    ProjectManager->VF_ComPortGetContent(ADescriptor, draw ? 0 : 1);
    if (!draw)
        return;
    SelectBuffer(buffer);
    ProjectManager->RenderProject(2);
    MarkLabel(buffer, nullptr);
    if (Level() == 90)
    {
        const std::string dashes(41, '-');
        lcout << dashes << std::endl;
        lcout << "ProjectIsReadyToPrint:" << ProjectManager->ProjectIsReadyToPrint << std::endl;
        lcout << "Driver->SharedData->PrintReady:" << PageLoad(page.PrintReady[buffer]) << std::endl;
        lcout << "(OUT - Signal) DRIVER PrintReady BUF:" << buffer << " IS SET :" << PageLoad(page.PrintReady[buffer])
              << std::endl;
        lcout << dashes << std::endl;
    }
}

void QPrinterControl::EventConnectFromClient(int ADescriptor)
{
    std::lock_guard<QPiRecursiveMutex> hold(ProjectLock);
    if (ProjectManager)
        ProjectManager->VF_ComPortAccept(ADescriptor);
}

void QPrinterControl::EventDevComPortRecvInterupt_hanlder(int)
{
    if (Level() == 90)
        lcout << "=====>>> Event is POLLOUT - IOCTL RECEIVE" << std::endl;
    Driver->SetIoctl(0);
}

void QPrinterControl::EventIMS_handler() {}

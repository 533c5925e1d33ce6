// Control object of printer mode: work folders and logs, the print-head driver,
// the work statistics, the printer command set and the actions that commands
// and driver events share (print start, print stop, the follow-up of opening a
// project and the stop before a project is replaced).
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "CmdParser.h"
#include "DeviceComPort.h"
#include "PiMutex.h"
#include "PrinterEvents.h"
#include "QBasicControl.h"
#include "WorkStatistics.h"

// LED control of the controller board; this printer has no LEDs to drive.
class QAVR_Communication
{
public:
    int LedOn(const char* ALed, int AArg1, int AArg2);
    int LedOff(const char* ALed);
};

// Printer mode runs two threads: the command loop (commands, port input, the
// timer) and the print thread, which handles the driver signals (printout
// steps and driver events, the internal actions these start). ProjectLock
// guards the open project and the project paths: every command, action and
// port event holds it around its project work, and lets go of it for file
// system syncs and the statistics files (QUnlockedScope). While printing, a
// command also lets go of it for the disk work of its whole-file writes, so a
// refill never waits for an fsync; ActionLock, held by commands and actions
// (taken before ProjectLock), keeps the driver's start and stop out of that
// gap, so only a printout step can come in between.
class QPrinterControl : public QBasicControl, public QPrinterEvents
{
public:
    QWorkStatistics OperateStatistics;
    QPiMutex StatisticsLock;  // around every use of OperateStatistics
    QAVR_Communication AVR_Communication;
    QDeviceComPort DevicePort;  // constructed with its defaults, never opened
    int SkippedPrintouts = 0;
    bool SkippedPrintoutsFlag = false;
    bool PrintoutIsNotReadyFlag = false;
    std::string ProjectPathFull;
    std::string SimpleProjectPath;
    std::atomic<bool> IsPrintingON{false};
    QPiRecursiveMutex ProjectLock;
    QPiRecursiveMutex ActionLock;

    // Internal actions (ProcessCommands with a number).
    static constexpr int ActionPrintStart = 10000;
    static constexpr int ActionPrintStop = 10002;
    static constexpr int ActionOpenFollowUp = 11010;
    // How long a stop waits for the stand-in's head to act on it before going
    // on without it (a simulator that does not answer).
    static constexpr int StopAnswerLimitMs = 2000;
    // While printing, the store holds values at or past every label the head
    // may print and at most this many labels past the first one it has not
    // printed (the gap a power cut can leave). The print thread draws no label
    // the store does not cover; once fewer than half are left it asks the
    // command loop to store the next reservation (at 10 ms a label, 5 s ahead).
    static constexpr int StoreReserve = 1000;

    explicit QPrinterControl(int ADebugLevel);
    ~QPrinterControl() override;

    bool Init() override;
    bool CreatePipes() override;
    bool CreateSocket() override;
    // The printer dispatcher. False (answer untouched) for a request without a
    // command number; otherwise the answer is cleared, refilled and ends with "__END__".
    bool ProcessCommands(QCmdParser& AParser, QCmdParser& AAnswerCommands) override;
    void EventTimer_handler() override;

    // Runs print start, print stop or the open follow-up; other numbers do
    // nothing. Re-arms the two rate-limited warnings first. False when a stop
    // could not store the counts (posted; the store keeps its reservation).
    bool ProcessCommands(int ACommand);
    // Moves the driver's counters into the statistics files. False when they
    // could not be stored: they stay in the driver's page for the next save.
    bool SaveStatistics();
    // The stop before the open project is replaced.
    // Stops the line and closes the project's print on the driver. Kept: the
    // stop could not store the counts, the project stays (stopped), so that a
    // later stop stores them. ClosedUnstored: closed, but the stop could not
    // store something else (the statistics).
    enum class EClose { Closed, ClosedUnstored, Kept };
    EClose EventProjectClose();
    // Both buffers marked not ready, then the project's first label (variable
    // fields from their first value with mode 0, else their next) rendered into
    // the buffer the driver prints next (buffer 0 at print start) and the label
    // after it into the other (print start and command 12000); a buffer the
    // head holds keeps its label.
    void RestartLabels(char AMode, bool APrintStart = false);

    // Driver and port events.
    void EventPrintoutFinish_handler() override;
    void EventDriver_handler(int ACode) override;
    void EventSkippedPrintout(int ACount) override;
    void EventConnectFromClient(int ADescriptor) override;
    void EventDevComPortSendInterupt_hanlder(int ADescriptor) override;
    void EventIMS_handler() override;
    // Stores the next reservation and draws on (the command loop; the print
    // thread hands it on from StoreCovers). Takes both locks itself.
    void EventStoreReserve_handler();
    // How often a line held by a store it cannot write tries it again.
    static constexpr int StoreRetryMs = 250;

    // Driver event 5: W1112, at most once per 5 seconds, with the events counted in between.
    void EventPrintIsNotReady(int ACount);
    // Driver event 5 while the line is held by its store (StoreHoldsLine):
    // E11054 naming the project and the cause, posted again once a window
    // while it holds; the log says it once per episode, which ends when a
    // label is drawn again (EndLineHeld). With AUnfitField, the line is held
    // at a label whose value of that field does not fit its object or the project:
    // E11055 naming the field and the project, in the same way.
    void EventLineHeld(const std::string& AUnfitField = std::string());
    static constexpr int HeldWindowSeconds = 10;
    // Driver events 16 and 17, the driver's warnings (W99200, W99023): each at
    // most once per 5 seconds in the same way.
    void EventDriverWarning(int ACode);
    // Not called: traces and clears the driver's receive request.
    void EventDevComPortRecvInterupt_hanlder(int ADescriptor);

    // Replaces the open project (after its variable fields are finished) by a
    // new empty one with the two custom parameters.
    void NewProjectForPrinting(const std::string& AParam1, const std::string& AParam2);
    // A project that failed to load is not printed: an empty, unnamed one takes its place.
    void ReplaceByEmptyProject();

    // Seconds of the clock of the two warning windows; null: the monotonic
    // clock (tests step their own).
    static long long (*WarningClock)();

    // The file-system sync, with the project lock let go.
    void SyncUnlocked();

    // The "PMSignal=" control line (4 while printing, 5 otherwise).
    void SendMessageSignal();
    // Re-arms the two rate-limited warnings.
    void RearmWarnings();

private:
    long long SkippedTime = 0;   // when W1111 was last posted
    long long NotReadyTime = 0;  // when W1112 was last posted
    struct QWarningWindow
    {
        bool Open = false;  // posted, and the window not yet over
        long long Since = 0;
        int Held = 0;       // events in the window, not posted
    };
    QWarningWindow DriverWarnings[2];  // driver events 16 and 17
    // The episode of a line held by its store: posted at Since (Open: within
    // the window), triggers that found no label for it (Held).
    QWarningWindow LineHeld;
    std::atomic<bool> LineHeldEpisode{false};
    std::string LineHeldField;  // the episode's unfit field, empty when the store holds it
    int PrevInkLevel = 0;
    QPiMutex WarningLock;        // the two warning windows and their counts

    int PrintPipe[2] = {-1, -1};
    std::atomic<bool> PrintThreadStop{false};
    std::thread PrintThread;

    // Starts the print thread (it takes the process's real-time priority) and
    // puts the command loop one priority below it.
    void StartPrintThread();
    void StopPrintThread();
    void PrintThreadLoop();

    // What a print buffer holds: nothing the head has still to print (the
    // first label again, nothing, a taken label that is accounted for), a
    // label marked ready, a label that waits for port data (not ready), a
    // label with a value that does not fit its object or the project (never ready:
    // the line holds there and nothing is drawn after it), or a label the
    // head has taken (printed, or being printed) that no step has yet
    // counted. A label's numbers are taken when it is drawn: it is printed,
    // or replaced only by print start and command 12000.
    enum class EBufferLabel
    {
        Free,
        Ready,
        Waiting,
        Unfit,
        Taken,
    };
    EBufferLabel Label[2] = {EBufferLabel::Free, EBufferLabel::Free};
    int NextFill = 0;  // the buffer the next label goes into
    long ReservedSteps = 0;       // the last label (VF_Steps) the store covers (project lock)
    bool StoreReserved = false;   // a reservation was stored since print start (project lock)
    bool StoreHeld = false;       // the project holds its store (VF_Hold) since a print start
    bool CountsUnstored = false;  // the last stop could not store the counts
    // The last reservation was not written: logged and posted once; the retry
    // timer tries again (set by the command loop, read by the print thread).
    std::atomic<bool> ReserveFailed{false};
    std::atomic<bool> ReserveAsked{false};
    // The result of the last reservation that failed (what holds the line).
    std::atomic<int> ReserveResult{0};
    int StoreRetryFd = -1;        // one-shot timer of the next retry
    void ArmStoreRetry(bool AArm);
    // Stores a reservation from the label drawn last (command loop, both locks
    // held; the print thread draws on meanwhile). 0 written, else the
    // project's VF_Reserve result (logged once until one is written).
    int ReserveStore();
    // While printing: whether the store covers ALabels more labels; asks for
    // the next reservation when it runs short.
    bool StoreCovers(int ALabels);
    // While printing: the store covers no further label and its reservation
    // could not be stored (project lock held): triggers find no label.
    bool StoreHoldsLine();
    // A label was drawn: a held line's episode ends (logged).
    void EndLineHeld();
    // Whether the label in ABuffer is still to be printed (project lock held);
    // a ready label the head has taken is marked taken.
    bool LabelUnprinted(int ABuffer);
    // Whether the head has taken a label that no step has counted yet.
    bool LabelTaken();
    // The buffer the head prints next.
    int HeadNextBuffer();
    // The project renders into ABuffer from now on.
    void SelectBuffer(int ABuffer);
    bool DoubleBuffered();
    // Marks ABuffer's new label ready or waiting, as the project is ready,
    // or unfit when one of its values does not fit its object or the project.
    void MarkLabel(int ABuffer, const char* ATrace);
    // The buffer whose label does not fit (the line holds at it), or -1.
    int UnfitLabel() const;
    // The next labels into every buffer the head has printed, in the order it
    // prints them (project lock held); AStep: the printout step, which lets
    // the signal work know once its first label is ready.
    void FillLabels(bool AStep);
    void WasteBottleFull();
    void DriverPrintStart();
    void PrintStart();
    // False when the counts could not be stored (posted).
    bool PrintStop();
    void OpenFollowUp();
};

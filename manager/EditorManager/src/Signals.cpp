#include "Signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <iostream>

#include "HandOff.h"
#include "LogSystem.h"
#include "ManagerPlace.h"
#include "PortEvents.h"
#include "PrinterEvents.h"
#include "QBasicControl.h"

volatile EProgramRunLevel ProgramRunLevel = PS_Work;
QBasicControl* DeviceControl = nullptr;

namespace
{

int WakePipe[2] = {-1, -1};
int SignalDebugLevel = 1;

// Counters written by the handlers; the work keeps the values it has handled.
volatile std::sig_atomic_t CountHUP = 0, CountTERM = 0, CountALRM = 0, CountIO = 0,
                           CountPIPE = 0, CountINT = 0, CountBackup = 0;
std::sig_atomic_t SeenHUP = 0, SeenTERM = 0, SeenALRM = 0, SeenIO = 0, SeenPIPE = 0,
                  SeenINT = 0, SeenBackup = 0;

// Driver signals in printer mode, shared by the handler (which may interrupt
// either thread, and itself) and the print thread: lock-free atomics only.
// A SIGUSR1 always leaves a step waiting; one arriving while a step already
// waits or is being drawn is counted as a skipped printout (the next step
// refills every buffer the head has consumed). Driver events, port work and
// commands only delay a step. A SIGUSR2's event code is read from the page by
// the handler and queued: none is dropped or counted.
volatile std::sig_atomic_t PrinterMode = 0;
std::atomic<int> DrvPending{0};   // a SIGUSR1 waits
std::atomic<int> StepBusy{0};     // the print thread has taken a step and draws it
std::atomic<int> BusySignalize{0};  // total skipped since start
std::atomic<unsigned> PrintoutsSignalled{0};  // every SIGUSR1 since start
int BusyReported = 0;             // print thread only
int BusyTraced = 0;
std::atomic<uint32_t*> EventWord{nullptr};  // the page's PrintError
std::atomic<int> DriverWake{-1};           // write end of the print thread's pipe

constexpr unsigned EventSlots = 256;
std::atomic<unsigned> EventTail{0};  // slots taken by handlers
std::atomic<unsigned> EventHead{0};  // slots handled (print thread)
std::atomic<int> EventReady[EventSlots];
std::atomic<uint32_t> EventCode[EventSlots];
std::atomic<int> EventsLost{0};  // only when the whole queue is full

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<uint32_t*>::is_always_lock_free);

bool EventsQueued()
{
    return EventTail.load() != EventHead.load();
}

void QueueEvent()
{
    uint32_t* word = EventWord.load();
    const uint32_t code = word ? std::atomic_ref<uint32_t>(*word).load() : 0;
    unsigned tail = EventTail.load();
    do
    {
        if (tail - EventHead.load() >= EventSlots)
        {
            EventsLost.fetch_add(1);
            return;
        }
    } while (!EventTail.compare_exchange_weak(tail, tail + 1));
    EventCode[tail % EventSlots].store(code);
    EventReady[tail % EventSlots].store(1, std::memory_order_release);
}

// The next queued code, in the order the signals came.
bool NextEvent(uint32_t& ACode)
{
    const unsigned head = EventHead.load();
    if (head == EventTail.load())
        return false;
    std::atomic<int>& ready = EventReady[head % EventSlots];
    while (!ready.load(std::memory_order_acquire))
    {
        // A handler took the slot and is writing it (it may have interrupted
        // this very thread only when the signal is not blocked here).
    }
    ACode = EventCode[head % EventSlots].load();
    ready.store(0);
    EventHead.store(head + 1);
    return true;
}

void WakeDriver(int AFd)
{
    char b = 1;
    ssize_t r = write(AFd, &b, 1);  // a full pipe already wakes the thread
    (void)r;
}

void Wake()
{
    if (WakePipe[1] >= 0)
    {
        char b = 1;
        ssize_t r = write(WakePipe[1], &b, 1);  // a full pipe already wakes the loop
        (void)r;
    }
}

extern "C" void signal_handler_SYS(int sig)
{
    int saved = errno;
    if (sig == SIGHUP)
        CountHUP = CountHUP + 1;
    else if (sig == SIGTERM)
        CountTERM = CountTERM + 1;
    else if (sig == SIGALRM)
        CountALRM = CountALRM + 1;
    Wake();
    errno = saved;
}

extern "C" void signal_handler_DRV(int sig)
{
    int saved = errno;
    if (PrinterMode)
    {
        if (sig == SIGUSR2)
            QueueEvent();
        else
        {
            PrintoutsSignalled.fetch_add(1);
            if (DrvPending.exchange(1) || StepBusy.load())
                BusySignalize.fetch_add(1);
        }
        const int fd = DriverWake.load();
        if (fd >= 0)
            WakeDriver(fd);
        else
            Wake();
    }
    else
    {
        if (sig == SIGUSR2)
            CountBackup = CountBackup + 1;
        Wake();
    }
    errno = saved;
}

extern "C" void signal_handler_IO(int)
{
    int saved = errno;
    CountIO = CountIO + 1;
    Wake();
    errno = saved;
}

extern "C" void signal_handler_PIPE(int, siginfo_t*, void*)
{
    int saved = errno;
    CountPIPE = CountPIPE + 1;
    Wake();
    errno = saved;
}

extern "C" void signal_handler_IMS(int)
{
    int saved = errno;
    CountINT = CountINT + 1;
    Wake();
    errno = saved;
}

bool Install(int sig, void (*handler)(int), int flags)
{
    struct sigaction sa = {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = flags;  // no SA_RESTART: a signal interrupts the wait
    return sigaction(sig, &sa, nullptr) == 0;
}

bool Taken(volatile std::sig_atomic_t& count, std::sig_atomic_t& seen)
{
    std::sig_atomic_t now = count;
    if (now == seen)
        return false;
    seen = now;
    return true;
}

QPrinterEvents* PrinterControl()
{
    return dynamic_cast<QPrinterEvents*>(DeviceControl);
}

bool TraceAt(int a, int b)
{
    return SignalDebugLevel == a || SignalDebugLevel == b;
}

void DrainWakePipe()
{
    char buf[64];
    while (read(WakePipe[0], buf, sizeof buf) > 0)
    {
    }
}

const char* ManagerName()
{
    return PrinterControl() ? "(Printer Manager)" : "(Editor Manager)";
}

// Runs one piece of signal work: a failure in it is logged and never ends the
// manager, and the work of the other signals still runs.
template <typename F>
void Guarded(const char* AWhat, F&& AWork)
{
    try
    {
        AWork();
    }
    catch (const std::exception& e)
    {
        lcout << ManagerName() << " ERROR: " << AWhat << " failed: " << e.what() << std::endl;
    }
    catch (...)
    {
        lcout << ManagerName() << " ERROR: " << AWhat << " failed" << std::endl;
    }
}

void DoTerm()
{
    std::cout << "Signal: SIGTERM/SIGKILL" << std::endl;
    if (SignalDebugLevel >= 100)
    {
        lcout << ManagerName() << " Signal: SIGTERM/SIGKILL received" << std::endl;
    }
    ProgramRunLevel = PS_Stop;
}

// Editor mode's Ctrl+C: the process ends by the signal, as with its default
// action, without the pid file that names it.
[[noreturn]] void DoEditorInterrupt()
{
    RemovePidFile();
    signal(SIGINT, SIG_DFL);
    raise(SIGINT);
    std::_Exit(128 + SIGINT);  // not reached: SIGINT is not blocked here
}

// Every driver signal waiting, one after the other: the skipped count first,
// then the printout step (before any queued event: an event only delays a
// step) or the next queued event.
void DoDriver()
{
    QPrinterEvents* printer = PrinterControl();
    if (!printer)
        return;
    for (;;)
    {
        const int total = BusySignalize.load();
        if (total != BusyTraced)
        {
            BusyTraced = total;
            if (SignalDebugLevel == 90)
                lcout << "BUSY:" << total << std::endl;
        }
        if (DrvPending.load() == 0 && !EventsQueued())
            return;
        // Busy before the pending mark is taken: a printout signalled from
        // here until the step's first buffer is ready counts as skipped.
        StepBusy.store(1);
        // Cleared however the work ends, so that a failed step does not turn
        // every later printout signal into a skipped printout.
        struct BusyReset
        {
            ~BusyReset() { StepBusy.store(0); }
        } busyReset;
        uint32_t code = 0;
        const bool step = DrvPending.exchange(0) != 0;
        if (!step)
        {
            StepBusy.store(0);
            if (!NextEvent(code))
                continue;
        }
        const int skipped = BusySignalize.load() - BusyReported;
        if (skipped > 0)
        {
            BusyReported += skipped;
            printer->EventSkippedPrintout(skipped);
        }
        if (const int lost = EventsLost.exchange(0))
            lcout << ManagerName() << " ERROR: " << lost << " driver events lost (queue full)" << std::endl;
        if (SignalDebugLevel == 90)
            lcout << " ****** SIGUSR ******" << std::endl;
        if (step)
        {
            if (SignalDebugLevel == 90)
                lcout << " EventPrintoutFinish_handler" << std::endl;
            printer->EventPrintoutFinish_handler();
        }
        else
        {
            if (SignalDebugLevel == 90)
                lcout << " EventDriver_handler" << std::endl;
            printer->EventDriver_handler(static_cast<int>(code));
        }
    }
}

// SIGPIPE or SIGIO: the device ports are looked at without waiting (the
// command loop watches them too; the ports themselves ask for no signals).
void DoPortSignal(const char* AName)
{
    if (TraceAt(90, 91))
        lcout << std::endl << "** Interrupt ** SIG: " << AName << std::endl;
    int r = ServePortEvents(PrinterControl(), 0);
    if (TraceAt(90, 70))
        lcout << "Return from Poll:" << r << std::endl;
}

} // namespace

bool InstallSignalHandlers()
{
    if (WakePipe[0] < 0 && pipe2(WakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    SetHandOffWake(Wake);
    bool ok = Install(SIGHUP, signal_handler_SYS, 0);
    ok = Install(SIGTERM, signal_handler_SYS, 0) && ok;
    ok = Install(SIGALRM, signal_handler_SYS, 0) && ok;
    // A driver signal is not blocked while its own handler runs.
    ok = Install(SIGUSR1, signal_handler_DRV, SA_NODEFER) && ok;
    ok = Install(SIGUSR2, signal_handler_DRV, SA_NODEFER) && ok;
    ok = Install(SIGIO, signal_handler_IO, 0) && ok;

    struct sigaction sa = {};
    sa.sa_sigaction = signal_handler_PIPE;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO;
    ok = sigaction(SIGPIPE, &sa, nullptr) == 0 && ok;
    return ok;
}

bool InstallInterruptHandler()
{
    return Install(SIGINT, signal_handler_IMS, 0);
}

bool InstallEditorInterruptHandler()
{
    struct sigaction current = {};
    if (sigaction(SIGINT, nullptr, &current) != 0)
        return false;
    if (current.sa_handler == SIG_IGN)
        return true;
    // Reset to the default action once it has run: a second Ctrl+C ends a loop
    // that does not come back to its signals.
    return Install(SIGINT, signal_handler_IMS, SA_RESETHAND);
}

void SetSignalPrinterMode(bool printerMode)
{
    PrinterMode = printerMode ? 1 : 0;
}

void SetSignalDebugLevel(int level)
{
    SignalDebugLevel = level;
}

int SignalWakeFd()
{
    return WakePipe[0];
}

int SkippedDriverSignals()
{
    return BusySignalize.load();
}

void SetDriverWork(int AWakeFd, uint32_t* APrintError)
{
    EventWord.store(APrintError);
    DriverWake.store(AWakeFd);
}

unsigned PrintoutSignals()
{
    return PrintoutsSignalled.load();
}

bool PrintoutStepWaiting()
{
    return DrvPending.load() || StepBusy.load();
}

void DriverStepDone()
{
    StepBusy.store(0);
}

void RunDriverWork()
{
    Guarded("driver event", DoDriver);
}

void ProcessPendingSignals()
{
    if (WakePipe[0] >= 0)
        DrainWakePipe();
    // What the print thread handed on: its log lines, posts and file work, a
    // slice at a time so that a slow disk does not keep requests waiting.
    Guarded("print thread work", [] { RunHandedOffFor(HandOffSlice); });

    if (Taken(CountHUP, SeenHUP))
        lcout << "Signal: SIGHUP" << std::endl;

    if (Taken(CountALRM, SeenALRM))
    {
        if (PrinterControl() && DeviceControl)
            Guarded("timer event", [] { DeviceControl->EventTimer_handler(); });
    }

    if (Taken(CountBackup, SeenBackup) && DeviceControl && !PrinterControl())
        Guarded("quiet backup", [] { DeviceControl->EventSignal_handler(); });

    if (DriverWake.load() < 0)
        Guarded("driver event", DoDriver);

    if (Taken(CountPIPE, SeenPIPE))
        Guarded("port connection", [] { DoPortSignal("PIPE"); });
    if (Taken(CountIO, SeenIO))
        Guarded("port input", [] { DoPortSignal("IO"); });

    if (Taken(CountINT, SeenINT))
    {
        if (!PrinterMode)
            DoEditorInterrupt();
        if (QPrinterEvents* printer = PrinterControl())
            Guarded("interrupt event", [printer] { printer->EventIMS_handler(); });
    }

    if (Taken(CountTERM, SeenTERM))
        DoTerm();
}

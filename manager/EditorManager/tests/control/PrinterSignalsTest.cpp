/*
 * Tests how signals reach a printer control. A raised signal is only recorded;
 * ProcessPendingSignals turns it into events on DeviceControl, or, when SetDriverWork is given a
 * wake descriptor, printouts and driver codes wait for RunDriverWork instead. RecordingPrinter
 * logs each event as a string, so each test compares the exact order. The fixture installs both
 * handlers, drains anything pending, then installs the recording printer as DeviceControl and
 * turns printer mode on. TearDown undoes this and empties the port watch table.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ControlTestSupport.h"
#include "DeviceComPort.h"
#include "PrinterEvents.h"
#include "QBasicControl.h"
#include "Signals.h"

namespace
{

// Stands in for the printer control: records the events the signal work delivers.
class RecordingPrinter : public QBasicControl, public QPrinterEvents
{
public:
    // Mode 0 sets it apart from the editor control built with mode 1 in the last test.
    RecordingPrinter() { Mode = 0; }
    std::vector<std::string> Events;
    bool PrintoutThrows = false;
    // A one-shot hook run inside the printout handler, so a test can raise signals while a step is
    // being drawn.
    std::function<void()> DuringPrintout;

    void EventTimer_handler() override { Events.push_back("timer"); }
    void EventPrintoutFinish_handler() override
    {
        Events.push_back("printout");
        if (DuringPrintout)
            std::exchange(DuringPrintout, nullptr)();
        // The throw comes after the event is recorded, so the failing printout still appears in
        // Events.
        if (PrintoutThrows)
            throw std::runtime_error("render failed");
    }
    void EventDriver_handler(int ACode) override { Events.push_back("driver " + std::to_string(ACode)); }
    void EventSkippedPrintout(int ACount) override { Events.push_back("skipped " + std::to_string(ACount)); }
    void EventConnectFromClient(int ADescriptor) override { Events.push_back("connect " + std::to_string(ADescriptor)); }
    void EventDevComPortSendInterupt_hanlder(int ADescriptor) override
    {
        Events.push_back("input " + std::to_string(ADescriptor));
    }
    void EventIMS_handler() override { Events.push_back("ims"); }
};

class PrinterSignalsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Each test gets its own temporary data root, dropped again in TearDown.
        data_.emplace("tvq_psig");
        ASSERT_TRUE(InstallSignalHandlers());
        ASSERT_TRUE(InstallInterruptHandler());
        ProcessPendingSignals();  // nothing left over from other tests
        printer_ = new RecordingPrinter;
        DeviceControl = printer_;
        // Printer mode is turned on only once a control is there to receive the events.
        SetSignalPrinterMode(true);
    }

    void TearDown() override
    {
        SetSignalPrinterMode(false);
        // Restores the default SIGINT action, so this fixture's interrupt handler does not outlive
        // the test.
        signal(SIGINT, SIG_DFL);
        DeviceControl = nullptr;
        ProgramRunLevel = PS_Work;
        delete printer_;
        // Removes the front entry until none are left, so descriptors watched by a test that
        // failed before its own cleanup do not reach the next test.
        while (!PortWatch::Entries().empty())
            PortWatch::Remove(PortWatch::Entries().front().Descriptor);
        data_.reset();
    }

    std::optional<tvqtest::DataRootDir> data_;
    RecordingPrinter* printer_ = nullptr;
};

} // namespace

// Trace: the first SIGUSR1 leaves a step waiting, and the other two count as skipped (2). Each
// SIGUSR2 takes printError as it is when raised (10000, then 10002). The drain reports the skip
// count first, then the printout, then the driver codes in the order they were raised.
TEST_F(PrinterSignalsTest, PrintoutsWhileOneIsPendingCountAsSkippedEventsAreQueued)
{
    uint32_t printError = 0;
    // With -1 as the wake descriptor, ProcessPendingSignals runs the driver work itself; the
    // driver code is read through the pointer.
    SetDriverWork(-1, &printError);
    raise(SIGUSR1);
    raise(SIGUSR1);  // arrives while the first waits: skipped
    printError = 10000;
    raise(SIGUSR2);  // queued with the code of this moment
    printError = 10002;
    raise(SIGUSR2);
    raise(SIGUSR1);  // the step still waits: skipped
    EXPECT_TRUE(printer_->Events.empty());
    ProcessPendingSignals();
    EXPECT_EQ(printer_->Events,
              (std::vector<std::string>{"skipped 2", "printout", "driver 10000", "driver 10002"}));

    printer_->Events.clear();
    printError = 5;
    raise(SIGUSR2);
    ProcessPendingSignals();
    EXPECT_EQ(printer_->Events, (std::vector<std::string>{"driver 5"}));
    // The fixture never resets this counter, so only a lower bound is checked.
    EXPECT_GE(SkippedDriverSignals(), 2);
    // Clears the pointer so no later signal reads this test's local variable.
    SetDriverWork(-1, nullptr);
}

// A printout signalled while the step draws is skipped, and a step still
// follows it (it refills what the head consumed); once the step is done (its
// first buffer about to be marked ready) the next one waits as the next step.
TEST_F(PrinterSignalsTest, PrintoutWhileTheStepDrawsIsSkippedAfterItIsTheNextStep)
{
    uint32_t printError = 0;
    SetDriverWork(-1, &printError);
    printer_->DuringPrintout = [] { raise(SIGUSR1); };
    raise(SIGUSR1);
    ProcessPendingSignals();
    // The second SIGUSR1 came while the first step was drawing, so it counts as skipped, and a
    // second printout still follows.
    EXPECT_EQ(printer_->Events, (std::vector<std::string>{"printout", "skipped 1", "printout"}));

    printer_->Events.clear();
    printer_->DuringPrintout = [] {
        // The step is marked done before the raise, so the new printout is the plain next step and
        // is not skipped.
        DriverStepDone();
        raise(SIGUSR1);
    };
    raise(SIGUSR1);
    ProcessPendingSignals();
    EXPECT_EQ(printer_->Events, (std::vector<std::string>{"printout", "printout"}));
    SetDriverWork(-1, nullptr);
}

// A printout signalled while driver events wait or are handled is only
// delayed: it is never counted as skipped, and its step runs before them.
TEST_F(PrinterSignalsTest, PrintoutAfterADriverEventIsNotSkipped)
{
    uint32_t printError = 1;
    SetDriverWork(-1, &printError);
    // Each SIGUSR2 takes the code current at its raise: 1, 6, 9, 5.
    for (uint32_t code : {1u, 6u, 9u, 5u})
    {
        printError = code;
        raise(SIGUSR2);
    }
    raise(SIGUSR1);
    ProcessPendingSignals();
    // The printout was raised last but runs before the waiting driver events.
    EXPECT_EQ(printer_->Events,
              (std::vector<std::string>{"printout", "driver 1", "driver 6", "driver 9", "driver 5"}));
    // Read after the first round, so the second round can be shown to add no skips.
    const int skippedBefore = SkippedDriverSignals();
    printer_->Events.clear();
    printError = 16;
    raise(SIGUSR2);
    raise(SIGUSR1);
    raise(SIGUSR2);
    ProcessPendingSignals();
    // Both SIGUSR2 take code 16, because printError does not change between them.
    EXPECT_EQ(printer_->Events, (std::vector<std::string>{"printout", "driver 16", "driver 16"}));
    EXPECT_EQ(SkippedDriverSignals(), skippedBefore);
    SetDriverWork(-1, nullptr);
}

TEST_F(PrinterSignalsTest, DriverSignalsWakeThePrintThreadNotTheLoop)
{
    int wake[2];
    // Non-blocking, so the read below returns at once even if fewer bytes were written.
    ASSERT_EQ(pipe2(wake, O_NONBLOCK | O_CLOEXEC), 0);
    uint32_t printError = 6;
    SetDriverWork(wake[1], &printError);
    raise(SIGUSR2);
    raise(SIGUSR1);
    ProcessPendingSignals();  // the command loop leaves them alone
    EXPECT_TRUE(printer_->Events.empty());
    char b[8];
    // One byte per signal: the driver SIGUSR2 and the printout SIGUSR1 each wake the print thread.
    EXPECT_EQ(read(wake[0], b, sizeof b), 2);
    RunDriverWork();
    EXPECT_EQ(printer_->Events, (std::vector<std::string>{"printout", "driver 6"}));
    SetDriverWork(-1, nullptr);
    close(wake[0]);
    close(wake[1]);
}

TEST_F(PrinterSignalsTest, FailedEventDoesNotTurnLaterSignalsIntoSkippedPrintouts)
{
    printer_->PrintoutThrows = true;
    raise(SIGUSR1);
    // The printout's exception is kept out of the drain.
    EXPECT_NO_THROW(ProcessPendingSignals());
    printer_->PrintoutThrows = false;
    raise(SIGUSR1);
    ProcessPendingSignals();
    // The second printout is a normal step; it is not counted as skipped after the failure.
    EXPECT_EQ(printer_->Events, (std::vector<std::string>{"printout", "printout"}));
}

TEST_F(PrinterSignalsTest, TimerInterruptAndTermination)
{
    raise(SIGALRM);
    raise(SIGINT);
    raise(SIGTERM);
    ProcessPendingSignals();
    // SIGTERM yields no event; it only sets the run level, which TearDown puts back to PS_Work.
    EXPECT_EQ(printer_->Events, (std::vector<std::string>{"timer", "ims"}));
    EXPECT_EQ(ProgramRunLevel, PS_Stop);
}

TEST_F(PrinterSignalsTest, PortReadinessReachesThePrinterControl)
{
    int listening[2], client[2];
    ASSERT_EQ(pipe(listening), 0);
    ASSERT_EQ(pipe(client), 0);
    // A socket port as the watch table knows it: the pipes stand in for its
    // listening socket and its client.
    QDeviceComPort port;
    port.TypeOfInterface = 2;
    port.ComPortDescriptor = listening[0];
    PortWatch::Add(listening[0], EPortRole::Listener, &port);
    PortWatch::Add(client[0], EPortRole::Client, &port);

    ASSERT_EQ(write(listening[1], "x", 1), 1);
    // With the listener readable, SIGPIPE leads to a connect event that names the listener's
    // descriptor.
    raise(SIGPIPE);
    ProcessPendingSignals();
    EXPECT_EQ(printer_->Events, std::vector<std::string>{"connect " + std::to_string(listening[0])});

    // Data from a port's client is reported with the port's own descriptor.
    printer_->Events.clear();
    char b;
    // Drains the listener's byte, so the next round sees only the client's data.
    ASSERT_EQ(read(listening[0], &b, 1), 1);
    ASSERT_EQ(write(client[1], "y", 1), 1);
    raise(SIGIO);
    ProcessPendingSignals();
    EXPECT_EQ(printer_->Events, std::vector<std::string>{"input " + std::to_string(listening[0])});

    PortWatch::Remove(listening[0]);
    PortWatch::Remove(client[0]);
    // The stack port stops naming a descriptor that is about to be closed.
    port.ComPortDescriptor = -1;
    for (int fd : {listening[0], listening[1], client[0], client[1]})
        close(fd);
}

TEST_F(PrinterSignalsTest, CommandLoopWatchesThePorts)
{
    int terminal[2];
    ASSERT_EQ(pipe(terminal), 0);
    QDeviceComPort port;
    port.ComPortDescriptor = terminal[0];
    PortWatch::Add(terminal[0], EPortRole::Terminal, &port);
    ASSERT_EQ(write(terminal[1], "z", 1), 1);
    // CommandParser returns true once the loop ends; the pending SIGTERM makes it end after one
    // round.
    raise(SIGTERM);   // the loop ends after this round
    EXPECT_TRUE(printer_->CommandParser());
    EXPECT_EQ(printer_->Events, std::vector<std::string>{"input " + std::to_string(terminal[0])});

    PortWatch::Remove(terminal[0]);
    port.ComPortDescriptor = -1;
    for (int fd : terminal)
        close(fd);
}

TEST_F(PrinterSignalsTest, EditorControlGetsNoPrinterEvents)
{
    // With printer mode off and a mode-1 control in place, the printout and timer signals yield no
    // printer events.
    SetSignalPrinterMode(false);
    QBasicControl* editor = new QBasicControl(1);
    DeviceControl = editor;
    raise(SIGUSR1);
    raise(SIGALRM);
    ProcessPendingSignals();
    EXPECT_TRUE(printer_->Events.empty());
    DeviceControl = nullptr;
    delete editor;
}

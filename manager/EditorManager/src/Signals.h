// Process-wide state of the running manager and its signal handling.
//
// The handlers only record what happened and write one byte to a self-pipe;
// the command loop polls the pipe's read end (SignalWakeFd) and runs the work
// on the main thread with ProcessPendingSignals. In printer mode the driver
// signals wake the print thread instead (SetDriverWork, RunDriverWork).
#pragma once

#include <poll.h>

#include <cstdint>

class QBasicControl;

enum EProgramRunLevel : int
{
    PS_Work = 0,
    PS_Restart = 1,
    PS_Stop = 2,
};

// Any value but PS_Work ends the command loop at its next unsuccessful receive.
extern volatile EProgramRunLevel ProgramRunLevel;

// The control object of the running mode (null before start-up and after shutdown).
extern QBasicControl* DeviceControl;

// Creates the self-pipe and installs the handlers of SIGHUP, SIGTERM, SIGALRM,
// SIGUSR1, SIGUSR2, SIGIO and SIGPIPE (empty blocked set, no automatic restart).
// False when the pipe or a handler cannot be set up.
bool InstallSignalHandlers();

// Installs the SIGINT handler of printer mode.
bool InstallInterruptHandler();

// Editor mode: SIGINT (Ctrl+C) still ends the process without the shutdown
// steps, on the main thread between requests, once the pid file is gone; a
// second SIGINT before that ends it at once. Nothing is installed when SIGINT
// is ignored (a manager started in a shell's background keeps ignoring it).
bool InstallEditorInterruptHandler();

// Printer mode counts a printout signal that arrives while the step of a
// previous one still waits or is being drawn as a skipped printout (a step
// still follows it); editor mode only keeps the quiet-backup request of SIGUSR2.
void SetSignalPrinterMode(bool printerMode);

// Trace level of the signal work (the entry's level, option "-i").
void SetSignalDebugLevel(int level);

// Read end of the self-pipe: readable while signal work is pending.
int SignalWakeFd();

// Runs the work of every signal recorded since the last call: termination
// (run level PS_Stop), the quiet backup, SIGHUP's log line and, for a printer
// control, the timer, print cycle, driver events and port input (SIGIO and
// SIGPIPE look at the device ports without waiting). A failure in
// one piece of work is logged and the others still run. Main thread only.
void ProcessPendingSignals();

// Skipped driver signals counted since start (printer mode).
int SkippedDriverSignals();

// Printer mode's print thread: the driver signals wake it through AWakeFd (the
// write end of its pipe) instead of the command loop, and a SIGUSR2 queues the
// event code found in APrintError at that moment. (-1, null) gives the driver
// signals back to the command loop.
void SetDriverWork(int AWakeFd, uint32_t* APrintError);
// Runs the driver signals waiting, in order (the print thread). A failure is
// logged; the signals after it are still handled at the next call.
void RunDriverWork();
// The printout step is about to mark its first buffer ready: the head may
// print it and signal at once, and that signal waits as the next step (it is
// no longer one that comes while the step is drawn).
void DriverStepDone();
// Printout signals (SIGUSR1) received since start, in printer mode.
unsigned PrintoutSignals();
// A printout step waits or is being drawn.
bool PrintoutStepWaiting();

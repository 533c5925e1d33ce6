// Events that the signal work delivers to the printer control. The printer
// control derives from QBasicControl and from this interface; the signal work
// recognises it at run time (dynamic_cast), so a plain QBasicControl gets none
// of these calls.
#pragma once

class QPrinterEvents
{
public:
    virtual ~QPrinterEvents() = default;

    // SIGUSR1: a printout is finished.
    virtual void EventPrintoutFinish_handler() = 0;
    // SIGUSR2: a driver event; the argument is the event code that the status
    // page held when the signal came.
    virtual void EventDriver_handler(int ACode) = 0;
    // Driver signals that arrived while the previous one was still pending.
    virtual void EventSkippedPrintout(int ACount) = 0;
    // SIGPIPE: a connection waits on the listening socket of an input port.
    virtual void EventConnectFromClient(int ADescriptor) = 0;
    // SIGIO: data arrived on an input port (the port's own descriptor).
    virtual void EventDevComPortSendInterupt_hanlder(int ADescriptor) = 0;
    // SIGINT.
    virtual void EventIMS_handler() = 0;
};

// The device ports in the command loop: their watched descriptors join the
// loop's poll set, and the ports that poll finds ready are handed to the
// printer control on the main thread, between requests. A listening socket
// with a waiting client gives EventConnectFromClient; input on a terminal or
// on a socket port's client gives EventDevComPortSendInterupt_hanlder with
// the port's own descriptor.
#pragma once

#include <poll.h>

#include <vector>

class QPrinterEvents;

class QPortPollSet
{
public:
    // Appends one entry per watched port descriptor to ASet.
    void Append(std::vector<pollfd>& ASet);
    // Runs the events of the appended entries that poll reported. A descriptor
    // still registered after its event with a hang-up or error reported is
    // given up by its port, so that it cannot keep the loop spinning. Without
    // a printer control (AEvents null) ready descriptors are no longer watched.
    void Dispatch(const std::vector<pollfd>& ASet, QPrinterEvents* AEvents);

private:
    std::size_t First = 0;
    std::vector<unsigned long> Serials;
};

// Waits up to ATimeoutMs (0: not at all) for the port descriptors alone and
// dispatches what is ready; the number of ready descriptors, or -1.
int ServePortEvents(QPrinterEvents* AEvents, int ATimeoutMs);

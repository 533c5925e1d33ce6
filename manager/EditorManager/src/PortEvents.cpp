/*
 * Joins the watched port descriptors to a poll set and turns what poll reports into
 * printer-control events. Append records where its entries begin in a set that may already hold
 * other descriptors, and it stores each entry's serial. Dispatch takes the same set after poll and
 * looks each reported descriptor up in the watch table again, by number and by serial, before
 * acting on it. A descriptor that an earlier event of the same round removed, or whose number was
 * reused, is therefore skipped. ServePortEvents runs this pair on a set of port descriptors alone,
 * and Guarded logs any exception so that the loop goes on.
 */
#include "PortEvents.h"

#include <exception>
#include <iostream>

#include "DeviceComPort.h"
#include "LogSystem.h"
#include "PrinterEvents.h"

namespace
{

// A failed event is logged and never ends the manager.
template <typename F>
void Guarded(const char* AWhat, F&& AWork)
{
    try
    {
        AWork();
    }
    catch (const std::exception& e)
    {
        lcout << "(Printer Manager) ERROR: " << AWhat << " failed: " << e.what() << std::endl;
    }
    catch (...)
    {
        lcout << "(Printer Manager) ERROR: " << AWhat << " failed" << std::endl;
    }
}

// True only while the same registration still holds AFd. A matching number with a different serial
// is a descriptor that was reused after the old one closed.
bool StillWatched(int AFd, unsigned long ASerial)
{
    const QPortWatchEntry* e = PortWatch::Find(AFd);
    return e && e->Serial == ASerial;
}

} // namespace

void QPortPollSet::Append(std::vector<pollfd>& ASet)
{
    // ASet may already hold other descriptors of the loop, so First marks where the port entries
    // begin and Dispatch reads only from there.
    First = ASet.size();
    Serials.clear();
    for (const QPortWatchEntry& e : PortWatch::Entries())
    {
        ASet.push_back({e.Descriptor, POLLIN, 0});
        Serials.push_back(e.Serial);
    }
}

void QPortPollSet::Dispatch(const std::vector<pollfd>& ASet, QPrinterEvents* AEvents)
{
    // The bound on ASet.size() keeps a set shorter than the one appended to from being read past
    // its end.
    for (std::size_t k = 0; k < Serials.size() && First + k < ASet.size(); ++k)
    {
        const pollfd& p = ASet[First + k];
        const short ready = p.revents;
        if (ready == 0)
            continue;
        // The table may have changed in an earlier event of this round: a
        // descriptor closed there, or its number reused, is not this entry.
        const QPortWatchEntry* e = PortWatch::Find(p.fd);
        if (!e || e->Serial != Serials[k])
            continue;
        // This is a copy, so later uses do not read through e after the handler or Remove changes
        // the table.
        const QPortWatchEntry entry = *e;
        // POLLNVAL means the descriptor is not open, so dropping it keeps poll from reporting it
        // again every round.
        if (ready & POLLNVAL)
        {
            PortWatch::Remove(entry.Descriptor);
            continue;
        }
        if (!AEvents || !entry.Port)
        {
            lcout << "(Editor Manager) Port descriptor " << entry.Descriptor
                  << " is ready but nothing serves ports; no longer watched" << std::endl;
            PortWatch::Remove(entry.Descriptor);
            continue;
        }
        if (entry.Role == EPortRole::Listener)
            Guarded("port connection", [&] { AEvents->EventConnectFromClient(entry.Descriptor); });
        else
        {
            // For a client entry the event gets the port's descriptor, not the client socket's own
            // descriptor.
            const int portFd = entry.Role == EPortRole::Client ? entry.Port->ComPortDescriptor : entry.Descriptor;
            Guarded("port input", [&] { AEvents->EventDevComPortSendInterupt_hanlder(portFd); });
        }
        // The hang-up is handled after the event, so input that arrived together with it is read
        // first. StillWatched skips a descriptor that the handler has already dropped.
        if ((ready & (POLLHUP | POLLERR)) && StillWatched(entry.Descriptor, entry.Serial))
            entry.Port->PortHangup(entry.Descriptor);
    }
}

int ServePortEvents(QPrinterEvents* AEvents, int ATimeoutMs)
{
    std::vector<pollfd> set;
    QPortPollSet ports;
    ports.Append(set);
    if (set.empty())
        return 0;
    // poll gives -1 on an error and 0 on a timeout. Only a positive count has revents to dispatch.
    int r = poll(set.data(), set.size(), ATimeoutMs);
    if (r > 0)
        ports.Dispatch(set, AEvents);
    return r;
}

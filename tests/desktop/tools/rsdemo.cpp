// Drives a QRS from commands on standard input, one per line, and prints
// what it reports (the worker's events as they arrive):
//   list | port NAME | open 0/1 | baud N | bytesize N | write TEXT |
//   read N | state | pin | timeout MS | count | quit
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <atomic>
#include <mutex>
#include <string>

#include "QRS.h"

namespace {

// Serializes output, since the QRS handlers may call Say while the main loop is printing too; the
// flush makes each line reach a reading pipe at once instead of waiting in the buffer.
std::mutex g_out;

void Say(const std::string& line)
{
    std::lock_guard<std::mutex> lock(g_out);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Two uppercase digits per byte, high half first: the bytes 0x4A 0x0D give "4A0D", and n of zero
// gives an empty string.
std::string Hex(const char* data, DWORD n)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (DWORD i = 0; i < n; ++i) {
        out += digits[(static_cast<unsigned char>(data[i]) >> 4) & 15];
        out += digits[static_cast<unsigned char>(data[i]) & 15];
    }
    return out;
}

}  // namespace

int main()
{
    QRS rs(nullptr);
    // Atomic because the timeout handler increments it while the main loop reads and resets it.
    std::atomic<int> timeouts{0};
    // Declared outside the loop because WriteFile is given an overlapped structure and may still
    // be sending from this buffer after the call returns; the data stays alive until the next
    // write command replaces it.
    std::string outgoing;
    // Prints BytesRead bytes of the worker's buffer in hex, with " complete" added when the worker
    // marks the read complete.
    rs.SetOnRead([](TRS_Trans* w) {
        Say("read " + std::to_string(w->BytesRead) + " " + Hex(w->Buffer().data(), w->BytesRead) +
            (w->ReadComplete ? " complete" : ""));
    });
    rs.SetOnWrite([](TRS_Trans* w) { Say("wrote " + std::to_string(w->BytesWritten)); });
    // Timeouts are only counted, not printed; the count command reports them.
    rs.SetOnTimeout([&timeouts](TRS_Trans*) { ++timeouts; });
    Say("ready");
    std::string line;
    while (std::getline(std::cin, line)) {
        // Strips a carriage return so input with Windows line ends does not carry it into the
        // argument.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // The command is the text before the first space and the argument everything after it:
        // "write a b" gives "write" and "a b", and "quit" gives an empty argument.
        const auto space = line.find(' ');
        const std::string cmd = line.substr(0, space);
        const std::string arg = space == std::string::npos ? "" : line.substr(space + 1);
        if (cmd == "list") {
            const TStringList& ports = rs.ComPortList();
            std::string names;
            for (int i = 0; i < ports.Count(); ++i)
                names += (i ? "," : "") + ports.Strings(i);
            Say("ports " + names);
        } else if (cmd == "port") {
            rs.SetComPort(arg);
            Say("port");
        } else if (cmd == "open") {
            // Only "1" opens; any other argument closes. The reply shows the resulting state and
            // the port handle as a plain number.
            rs.SetOpened(arg == "1");
            Say("opened " + std::to_string(rs.Opened() ? 1 : 0) + " " +
                std::to_string(reinterpret_cast<uintptr_t>(rs.Worker()->PortHandle())));
        } else if (cmd == "baud") {
            // atoi gives 0 for text that is not a number; the reply echoes what Baud reports
            // afterwards, not what was typed.
            rs.SetBaud(std::atoi(arg.c_str()));
            Say("baud " + std::to_string(rs.Baud()));
        } else if (cmd == "bytesize") {
            rs.SetByteSize(static_cast<WORD>(std::atoi(arg.c_str())));
            Say("bytesize " + std::to_string(rs.ByteSize()));
        } else if (cmd == "write") {
            outgoing = arg;
            TRS_Trans* w = rs.Worker();
            // Prints nothing here: with no byte count and an overlapped structure the result comes
            // later, and any report comes from the write handler.
            WriteFile(w->PortHandle(), outgoing.data(), static_cast<DWORD>(outgoing.size()), nullptr,
                      w->WriteOverlapped());
        } else if (cmd == "read") {
            TRS_Trans* w = rs.Worker();
            // The requested length is stored on the worker and also used as the ReadFile count
            // into the worker's buffer; "reading" only confirms the request, the bytes arrive
            // through the read handler.
            w->BytesToRead = static_cast<DWORD>(std::atoi(arg.c_str()));
            ReadFile(w->PortHandle(), w->Buffer().data(), w->BytesToRead, nullptr, w->ReadOverlapped());
            Say("reading");
        } else if (cmd == "state") {
            DCB dcb{};
            dcb.DCBlength = sizeof dcb;
            // On failure ok prints 0 and the fields stay at the zeros of dcb{}.
            const BOOL ok = GetCommState(rs.Worker()->PortHandle(), &dcb);
            Say("state " + std::to_string(ok) + " " + std::to_string(dcb.BaudRate) + " " +
                std::to_string(dcb.ByteSize) + " " + std::to_string(dcb.fBinary) + " " +
                std::to_string(dcb.fAbortOnError) + " " + std::to_string(dcb.fRtsControl));
        } else if (cmd == "pin") {
            Say("pin " + std::to_string(static_cast<int>(rs.PinState())));
        } else if (cmd == "timeout") {
            rs.SetWForMObjTimeout(std::atoi(arg.c_str()));
            // Resetting the counter makes count report only timeouts under the new wait time.
            timeouts = 0;
            Say("timeout");
        } else if (cmd == "count") {
            Say("count " + std::to_string(timeouts.load()));
        } else if (cmd == "quit") {
            // Ending standard input leaves the loop as well.
            break;
        }
    }
    return 0;
}

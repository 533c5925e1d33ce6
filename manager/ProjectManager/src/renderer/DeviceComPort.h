#pragma once
// The manager's port to an outside device that sends data to be printed: a
// serial or Bluetooth terminal, or a TCP server socket on which one client
// connects. Open ports put their descriptors into one process-wide watch
// table; the command loop polls those descriptors and hands the ready ones
// back to the port's owner on the main thread. No readiness signals are used.
//
// Descriptors are -1 while closed. Every use is synchronous and works without
// the command loop: open, write, read (a terminal waits up to its read
// time-out), close.

#include <termios.h>

#include <string>
#include <vector>

class QDeviceComPort;

// What a watched descriptor is to its port.
enum class EPortRole : char {
    Terminal = 1,  // the terminal itself: input is port data
    Listener = 2,  // a listening socket: input is a connecting client
    Client = 3,    // the accepted client of a socket port: input is port data
};

struct QPortWatchEntry {
    int Descriptor = -1;
    EPortRole Role = EPortRole::Terminal;
    QDeviceComPort* Port = nullptr;
    // Tells an entry from a later one that got the same descriptor number
    // after a close.
    unsigned long Serial = 0;
};

// The watch table, keyed by descriptor. Main thread only.
namespace PortWatch {
// Adds (or replaces) the entry of ADescriptor.
void Add(int ADescriptor, EPortRole ARole, QDeviceComPort* APort);
// Removes the entry of ADescriptor only; nothing when there is none.
void Remove(int ADescriptor);
// The entry of ADescriptor, or null. Valid until the table changes.
const QPortWatchEntry* Find(int ADescriptor);
const std::vector<QPortWatchEntry>& Entries();
}  // namespace PortWatch

// Sounds the printer's beeper: writes the decimal duration and a line feed to
// the driver file "/sys/devices/tvq-printer/beeper" under TVQ_SYSROOT (as every
// driver-file line). Nothing happens when the file cannot be opened.
void BEEP(int duration);
// The beeper file's path.
std::string BeeperPath();

class QDeviceComPort {
public:
    static constexpr int ReadBuffSize = 522;
    static constexpr int MaxRead = 511;       // bytes taken by one read
    static constexpr int SocketPortBase = 5000;
    static constexpr int MaxSocketIndex = 9;
    static constexpr int MaxTerminalIndex = 10;

    // Terminal "/dev/ttyO2" (under TVQ_SYSROOT), "Bluetooth", 38400 baud, 8 bits.
    QDeviceComPort();
    // Closes the port with force.
    virtual ~QDeviceComPort();
    QDeviceComPort(const QDeviceComPort&) = delete;
    QDeviceComPort& operator=(const QDeviceComPort&) = delete;

    // Opens the port as configured. 1 nothing configured (ComPortPath empty);
    // 0 open (also when it already was, and for interface types other than 1
    // and 2, which open nothing); -1 the device cannot be opened or the socket
    // cannot be created; -2 the socket option, the bind or the exclusive lock
    // failed (nothing is left open). ATimeOut: a terminal's read time-out in
    // tenths of a second.
    virtual int OpenComPort(int ATimeOut);
    // A terminal is closed whatever AForce says; a socket port only with
    // AForce (its listening socket and client), otherwise it stays listening.
    // Removes from the watch table exactly what the port registered. 0.
    int ClosePort(bool AForce);
    // Socket port: true until a client has connected since the port opened,
    // or when the pending-error option of the current client cannot be read.
    // Terminal: true when closed. Other types: true.
    bool PortIsNotConnected();
    // Reads at most ALen bytes that are waiting into AData (zeroed first): the
    // count, 0 (nothing waiting, or a client at end of input, which is then
    // closed) or -1 (closed port, failed read); also kept in ReadBuffLen.
    int ReadData(char* AData, int ALen);
    // The same into ReadBuff, at most MaxRead bytes.
    int ReadData();
    // Discards queued output, then writes the bytes to the client (socket) or
    // the device (terminal). The count written, or -1.
    int WriteData(const char* AData, int ALen);
    // Line reader: collects bytes into ReadBuff up to a carriage return (beep
    // 8); the completed line, or "" while the line is incomplete. Bytes beyond
    // the buffer's capacity are dropped.
    std::string GetDataFromComPort(int PrinterStatus);
    // Terminal: sets (level != 0) or clears RTS; 0 when the modem lines cannot
    // be read or written, else 1. Other types: 1.
    int SetRTS(short level);

    // Sets AsynchronusMode and starts or stops watching the open terminal or
    // client accordingly.
    void SetAsynchronusMode(bool AOn);
    // Discards input waiting on a terminal. A socket port's pending bytes stay
    // for its next read.
    void DiscardPendingInput();
    // The command loop found ADescriptor of this port hung up or in error
    // after its input was handled: a client is closed, a terminal closed (the
    // next open reopens it), a listening socket is no longer watched.
    void PortHangup(int ADescriptor);
    // Closes the client connection of a socket port and stops watching it.
    void CloseClient();

    std::string FullComPortPath;
    int ComPortDescriptor = -1;
    char ReadBuff[ReadBuffSize] = {};
    int ReadBuffLen = 0;
    int NrOfComPort = 0;
    std::string ComPortPath = "Bluetooth";
    int Baud = 38400;
    int BitCount = 8;
    // Watch the terminal (a socket port's listening socket is always watched,
    // its client only with this set).
    bool AsynchronusMode = true;
    char TypeOfInterface = 1;   // 1 terminal, 2 TCP server socket, 3 pipe, 4 text file
    int client_fd = -1;
    // A client has connected since the port opened.
    bool ClientConnected = false;

    // The line settings' speed code of a baud rate (unknown rates: 38400).
    static unsigned SpeedCode(int ABaud);
    // The raw line settings of a terminal: 7 or 8 data bits, no parity, one
    // stop bit, no flow control, no echo, reads return what is waiting after
    // at most ATimeOut tenths of a second.
    static struct termios LineSettings(int ABaud, int ABitCount, int ATimeOut);

protected:
    int OpenTerminal(int ATimeOut);
    int OpenSocket();
    // Closes a half-opened descriptor and reports the failure.
    int FailOpen(int AResult, const char* AWhat);
    // Bytes of the line being collected by the line reader.
    int LineLength = 0;
};

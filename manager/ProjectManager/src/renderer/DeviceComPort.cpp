/*
 * Implements the device port: a process-wide table of watched descriptors, the beeper write, and
 * the open, read, write and close paths of a terminal or of a TCP listening socket with one
 * client. Each path that opens a descriptor adds it to the watch table, and each path that closes
 * one removes it before the close, so the command loop does not poll a number that has been
 * closed. OpenComPort first checks any descriptor it already holds, then dispatches on
 * TypeOfInterface to OpenTerminal or OpenSocket. Both report failures through FailOpen, which
 * leaves the port closed.
 */
#include "DeviceComPort.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ostream>

#include "DebugLevel.h"
#include "DriverFiles.h"
#include "LogSystem.h"

// ---------------------------------------------------------------- watch table

namespace {
// Add removes any earlier entry with the same number before it appends, so each descriptor has at
// most one entry.
std::vector<QPortWatchEntry> WatchTable;
// Only ever incremented, so a descriptor that is added again gets a larger Serial than its earlier
// entry had.
unsigned long WatchSerial = 0;

// Open and hangup traces show at level 90 or at any level above 101.
bool TraceOpen() { return DebugLevel == 90 || DebugLevel > 101; }
// Read failures also show at level 70.
bool TraceRead() { return DebugLevel == 70 || DebugLevel == 90 || DebugLevel > 101; }
}  // namespace

namespace PortWatch {

// A negative descriptor, such as a failed open or a closed client at -1, never enters the table.
// When an existing descriptor is added again, its entry moves to the end with a fresh serial and
// takes the new role and port.
void Add(int ADescriptor, EPortRole ARole, QDeviceComPort* APort) {
    if (ADescriptor < 0) return;
    Remove(ADescriptor);
    WatchTable.push_back(QPortWatchEntry{ADescriptor, ARole, APort, ++WatchSerial});
}

// Erases every entry with this number; because Add keeps one entry per number, that is at most
// one.
void Remove(int ADescriptor) {
    std::erase_if(WatchTable,
                  [ADescriptor](const QPortWatchEntry& e) { return e.Descriptor == ADescriptor; });
}

// A linear search that returns a pointer into the vector; any later Add or Remove may reallocate
// or shift the elements behind it.
const QPortWatchEntry* Find(int ADescriptor) {
    for (const QPortWatchEntry& e : WatchTable)
        if (e.Descriptor == ADescriptor) return &e;
    return nullptr;
}

// A live reference, so entries added or removed by port calls show through it at once.
const std::vector<QPortWatchEntry>& Entries() { return WatchTable; }

}  // namespace PortWatch

// ---------------------------------------------------------------- beeper

std::string BeeperPath() { return SysRoot() + "/sys/devices/tvq-printer/beeper"; }

// The path is rebuilt from SysRoot on each call, and the duration is written as text, e.g. BEEP(8)
// writes "8".
void BEEP(int duration) { WriteDriverFile(BeeperPath(), std::to_string(duration)); }

// ---------------------------------------------------------------- port

QDeviceComPort::QDeviceComPort() : FullComPortPath(SysRoot() + "/dev/ttyO2") {}

// The close is forced so that a socket port also closes its listener and its client and leaves the
// watch table.
QDeviceComPort::~QDeviceComPort() { ClosePort(true); }

// Only these ten rates are mapped; any other value, including zero or a negative one, falls back
// to 38400 instead of failing the open.
unsigned QDeviceComPort::SpeedCode(int ABaud) {
    switch (ABaud) {
        case 1200: return B1200;
        case 1800: return B1800;
        case 2400: return B2400;
        case 4800: return B4800;
        case 9600: return B9600;
        case 19200: return B19200;
        case 38400: return B38400;
        case 57600: return B57600;
        case 115200: return B115200;
        case 230400: return B230400;
        default: return B38400;
    }
}

struct termios QDeviceComPort::LineSettings(int ABaud, int ABitCount, int ATimeOut) {
    // Value-initialised, so every flag not set below is zero: no parity bit, one stop bit.
    struct termios tio {};
    tio.c_iflag = IGNPAR;
    tio.c_oflag = 0;
    tio.c_cflag = (ABitCount == 7 ? CS7 : CS8) | CREAD | CLOCAL;
    tio.c_lflag = 0;
    // With VMIN 0, a read returns as soon as any byte is waiting, or returns 0 after VTIME tenths
    // of a second.
    tio.c_cc[VMIN] = 0;
    // VTIME holds one byte, so the time-out is clamped: 300 tenths becomes 255 (25.5 s), and a
    // negative value becomes 0 (a read returns at once).
    tio.c_cc[VTIME] = static_cast<cc_t>(std::clamp(ATimeOut, 0, 255));
    const speed_t speed = SpeedCode(ABaud);
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    return tio;
}

int QDeviceComPort::FailOpen(int AResult, const char* AWhat) {
    // errno is saved because close and the trace may change it, and it is restored so the caller
    // still sees the cause of the failure.
    const int err = errno;
    if (ComPortDescriptor >= 0) {
        PortWatch::Remove(ComPortDescriptor);
        ::close(ComPortDescriptor);
    }
    ComPortDescriptor = -1;
    if (TraceOpen())
        lcout << "(Project Manager) QDeviceComPort::OpenComPort " << FullComPortPath << ": "
              << AWhat << " failed: " << std::strerror(err) << std::endl;
    errno = err;
    return AResult;
}

int QDeviceComPort::OpenComPort(int ATimeOut) {
    // Returning 1 lets the caller tell "nothing configured" apart from a failed open.
    if (ComPortPath.empty()) return 1;
    errno = 0;
    if (ComPortDescriptor >= 0) {
        // Both queries succeed only on a descriptor that is still open; in that case the port is
        // kept and is not reopened.
        if (fcntl(ComPortDescriptor, F_GETFD) != -1 && fcntl(ComPortDescriptor, F_GETFL) != -1)
            return 0;
        // Closed behind the port's back: forget it and what was registered.
        PortWatch::Remove(ComPortDescriptor);
        // The client belongs to the lost listener, so it is closed as well.
        if (client_fd >= 0) CloseClient();
        ComPortDescriptor = -1;
    }
    switch (TypeOfInterface) {
        case 1: return OpenTerminal(ATimeOut);
        case 2: return OpenSocket();
        default: return 0;
    }
}

int QDeviceComPort::OpenTerminal(int ATimeOut) {
    // Opened without waiting for the carrier, then switched back to blocking
    // reads so that the read time-out applies.
    ComPortDescriptor =
        ::open(FullComPortPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (ComPortDescriptor < 0) return FailOpen(-1, "open");
    // The lock is exclusive and non-blocking: if another holder has it, the open fails at once
    // with -2 instead of waiting.
    if (flock(ComPortDescriptor, LOCK_EX | LOCK_NB) != 0) return FailOpen(-2, "lock");
    const int flags = fcntl(ComPortDescriptor, F_GETFL);
    // Clearing O_NONBLOCK makes reads wait up to VTIME; if the flags cannot be read, the
    // descriptor stays non-blocking.
    if (flags != -1) fcntl(ComPortDescriptor, F_SETFL, flags & ~O_NONBLOCK);

    if (ComPortPath == "Bluetooth") {
        NrOfComPort = 0;
    } else {
        // The index comes from the last character of the path: "/dev/ttyO2" ends in '2', which
        // gives 1. Any other character is clamped into 0..MaxTerminalIndex.
        const int last = FullComPortPath.empty() ? '1' : FullComPortPath.back();
        NrOfComPort = std::clamp(last - '1', 0, MaxTerminalIndex);
    }
    if (AsynchronusMode) PortWatch::Add(ComPortDescriptor, EPortRole::Terminal, this);

    const struct termios tio = LineSettings(Baud, BitCount, ATimeOut);
    // A failed tcsetattr does not fail the open; the terminal keeps its previous settings and the
    // failure is only traced.
    if (tcsetattr(ComPortDescriptor, TCSANOW, &tio) != 0 && TraceOpen())
        lcout << "(Project Manager) QDeviceComPort::OpenComPort " << FullComPortPath
              << ": line settings not applied: " << std::strerror(errno) << std::endl;
    // Drops input and output that were queued before these settings took effect.
    tcflush(ComPortDescriptor, TCIOFLUSH);
    return 0;
}

int QDeviceComPort::OpenSocket() {
    // Non-blocking, so accept on this listener returns at once when no client is waiting.
    ComPortDescriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (ComPortDescriptor < 0) return FailOpen(-1, "socket");
    const int on = 1;
    if (setsockopt(ComPortDescriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        return FailOpen(-2, "SO_REUSEADDR");

    const int last = FullComPortPath.empty() ? '0' : FullComPortPath.back();
    // A path ending in '3' listens on port 5003 (SocketPortBase plus 3) on every local address.
    NrOfComPort = std::clamp(last - '0', 0, MaxSocketIndex);

    struct sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(SocketPortBase + NrOfComPort));
    if (bind(ComPortDescriptor, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0)
        return FailOpen(-2, "bind");
    if (listen(ComPortDescriptor, 3) != 0) return FailOpen(-2, "listen");
    if (flock(ComPortDescriptor, LOCK_EX | LOCK_NB) != 0) return FailOpen(-2, "lock");
    // A new listener has had no client yet, so PortIsNotConnected reports true until a client is
    // accepted.
    ClientConnected = false;
    // The listener is registered whatever AsynchronusMode says.
    PortWatch::Add(ComPortDescriptor, EPortRole::Listener, this);
    return 0;
}

void QDeviceComPort::CloseClient() {
    // With no client this does nothing. ClientConnected is left set, so once the client is gone
    // PortIsNotConnected still reports connected.
    if (client_fd < 0) return;
    PortWatch::Remove(client_fd);
    ::close(client_fd);
    client_fd = -1;
}

int QDeviceComPort::ClosePort(bool AForce) {
    if (ComPortDescriptor < 0) return 0;
    // Without AForce, a socket port keeps its listener and its client, and nothing is closed.
    if (TypeOfInterface == 2 && !AForce) return 0;
    // The entry is removed and the lock released before close, so the table never holds the closed
    // number.
    PortWatch::Remove(ComPortDescriptor);
    flock(ComPortDescriptor, LOCK_UN);
    if (TypeOfInterface == 2) {
        CloseClient();
        ClientConnected = false;
    }
    ::close(ComPortDescriptor);
    ComPortDescriptor = -1;
    return 0;
}

// Dispatches on which descriptor hung up. Any other number, such as the listener, is only
// unwatched and stays open.
void QDeviceComPort::PortHangup(int ADescriptor) {
    if (ADescriptor < 0) return;
    if (ADescriptor == client_fd) {
        CloseClient();
    } else if (ADescriptor == ComPortDescriptor && TypeOfInterface == 1) {
        if (TraceOpen())
            lcout << "(Project Manager) QDeviceComPort: terminal " << FullComPortPath
                  << " hung up; closed" << std::endl;
        // The next OpenComPort finds the descriptor at -1 and reopens the terminal.
        ClosePort(false);
    } else {
        lcout << "(Project Manager) QDeviceComPort: descriptor " << ADescriptor << " of "
              << FullComPortPath << " reports an error; no longer watched" << std::endl;
        PortWatch::Remove(ADescriptor);
    }
}

bool QDeviceComPort::PortIsNotConnected() {
    switch (TypeOfInterface) {
        case 1:
            return ComPortDescriptor < 0;
        case 2: {
            if (ComPortDescriptor < 0) return true;
            // With no current client, the port counts as connected only if a client has connected
            // since it opened.
            if (client_fd < 0) return !ClientConnected;
            int err = 0;
            socklen_t len = sizeof err;
            // Only a failure to read SO_ERROR counts; the error value itself is not consulted.
            return getsockopt(client_fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0;
        }
        default:
            return true;
    }
}

int QDeviceComPort::ReadData(char* AData, int ALen) {
    // Returning through the assignment keeps ReadBuffLen equal to every result.
    if (AData == nullptr || ALen <= 0) return ReadBuffLen = 0;
    // Zeroing first leaves NUL bytes after a short read, e.g. 10 bytes read into 511 leaves 501
    // zeros.
    std::memset(AData, 0, static_cast<size_t>(ALen));
    const bool socket = TypeOfInterface == 2;
    const int fd = socket ? client_fd : ComPortDescriptor;
    if (fd < 0) return ReadBuffLen = -1;

    ssize_t n;
    // A read interrupted by a signal is retried, so EINTR never reaches the caller.
    do {
        n = socket ? ::recv(fd, AData, static_cast<size_t>(ALen), 0)
                   : ::read(fd, AData, static_cast<size_t>(ALen));
    } while (n < 0 && errno == EINTR);

    // No data on a non-blocking descriptor counts as 0, and the client is kept.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return ReadBuffLen = 0;
    if (n < 0 && TraceRead())
        lcout << "(Project Manager) QDeviceComPort::ReadData " << FullComPortPath
              << ": read failed: " << std::strerror(errno) << std::endl;
    // A client at end of input or in error is closed, so that its descriptor
    // does not stay ready for ever.
    if (socket && n <= 0) CloseClient();
    return ReadBuffLen = n < 0 ? -1 : static_cast<int>(n);
}

int QDeviceComPort::ReadData() { return ReadData(ReadBuff, MaxRead); }

// Loops because send and write may take only part of the bytes. MSG_NOSIGNAL turns a closed peer
// into an error return instead of a signal.
int QDeviceComPort::WriteData(const char* AData, int ALen) {
    const bool socket = TypeOfInterface == 2;
    const int fd = socket ? client_fd : ComPortDescriptor;
    if (fd < 0 || AData == nullptr || ALen < 0) return -1;
    // For a terminal, output still queued from earlier writes is dropped before this message.
    if (!socket) tcflush(fd, TCOFLUSH);
    size_t done = 0;
    while (done < static_cast<size_t>(ALen)) {
        const ssize_t n = socket ? ::send(fd, AData + done, ALen - done, MSG_NOSIGNAL)
                                 : ::write(fd, AData + done, ALen - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A client that takes nothing more must not hold up the loop.
            if (done > 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<int>(done);
}

void QDeviceComPort::SetAsynchronusMode(bool AOn) {
    AsynchronusMode = AOn;
    // A terminal watches its own descriptor and a socket port its client; the listener is left
    // alone. With nothing open, only the flag changes.
    const int fd = TypeOfInterface == 1 ? ComPortDescriptor : client_fd;
    if (fd < 0 || (TypeOfInterface != 1 && TypeOfInterface != 2)) return;
    if (AOn)
        PortWatch::Add(fd, TypeOfInterface == 1 ? EPortRole::Terminal : EPortRole::Client, this);
    else
        PortWatch::Remove(fd);
}

void QDeviceComPort::DiscardPendingInput() {
    // Only a terminal is flushed; unread bytes on a socket stay for the next read.
    if (TypeOfInterface == 1 && ComPortDescriptor >= 0) tcflush(ComPortDescriptor, TCIFLUSH);
}

// Bytes collect in ReadBuff across calls at LineLength. On a carriage return, the text before it
// is returned and the collector is reset, while the rest of that chunk and any pending terminal
// input are dropped.
std::string QDeviceComPort::GetDataFromComPort(int) {
    char chunk[MaxRead + 1];
    const int n = ReadData(chunk, MaxRead);
    for (int i = 0; i < n; ++i) {
        if (chunk[i] == '\r') {
            BEEP(8);
            std::string line(ReadBuff, static_cast<size_t>(LineLength));
            LineLength = 0;
            ReadBuffLen = 0;
            std::memset(ReadBuff, 0, sizeof ReadBuff);
            DiscardPendingInput();
            return line;
        }
        // Once MaxRead bytes are held, later bytes are dropped, so a 600-byte line returns only
        // its first 511.
        if (LineLength < MaxRead) ReadBuff[LineLength++] = chunk[i];
    }
    return std::string();
}

int QDeviceComPort::SetRTS(short level) {
    // Only a terminal has modem lines; other types return 1 and change nothing.
    if (TypeOfInterface != 1) return 1;
    int lines = 0;
    if (ComPortDescriptor < 0 || ioctl(ComPortDescriptor, TIOCMGET, &lines) != 0) return 0;
    // Read-modify-write, so only RTS changes and the other modem lines keep their state.
    if (level != 0)
        lines |= TIOCM_RTS;
    else
        lines &= ~TIOCM_RTS;
    return ioctl(ComPortDescriptor, TIOCMSET, &lines) != 0 ? 0 : 1;
}

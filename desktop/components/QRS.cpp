/*
 * Drives a serial port through two layers. QRS keeps the device-control block, the time-outs and
 * the event mask, and reapplies all of them after every property change. TRS_Trans owns the port
 * handle and a thread that waits on five events. Open, Close, Apply and the status calls take the
 * worker's recursive lock, so Open may call Apply and Close while holding it. On waking, the
 * thread resets the signalled event, copies the overlapped result into public fields and calls the
 * matching handler on its own thread.
 */
#include "QRS.h"

#include <cstring>

namespace {

HANDLE OpenOverlapped(const std::string& name)
{
    const std::string path = "\\\\.\\" + name;
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                       nullptr);
}

void StoreFlags(DCB& dcb, const QRSFlags& flags)
{
    // The bit fields follow DCBlength and BaudRate.
    const uint32_t word = PackDcbFlags(flags);
    // The packed word is copied over the bytes of all the bit fields at once, since bit fields
    // cannot be addressed one by one.
    std::memcpy(reinterpret_cast<char*>(&dcb) + 2 * sizeof(DWORD), &word, sizeof word);
}

}  // namespace

// ------------------------------------------------------------------ worker

TRS_Trans::TRS_Trans(const std::string& name, const DCB* dcb, const QRSTimeouts& timeouts, DWORD mask, bool openNow)
    : TThread(true)
{
    // These are manual-reset events, unsignalled at first, so the worker must reset each one it
    // wakes on.
    for (HANDLE& e : events_)
        e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Records 0 to 2 signal events 1 to 3, so a finished event wait, read or write wakes the
    // worker at index 1, 2 or 3. The terminate and wake-up events have no record.
    for (int i = 0; i < 3; ++i)
        overlapped_[i].hEvent = events_[i + 1];
    buffer_.assign(1024, 0);
    if (dcb != nullptr && !name.empty() && openNow)
        Open(name, *dcb, timeouts, mask);
    // The thread is started last, once the events, records and buffer exist.
    Start();
}

TRS_Trans::~TRS_Trans()
{
    // The thread is stopped and joined before the port and events are closed, because it waits on
    // those handles.
    SignalTerminate();
    WaitFor();
    Close();
    for (HANDLE e : events_)
        CloseHandle(e);
}

void TRS_Trans::SignalTerminate() { SetEvent(events_[0]); }

void TRS_Trans::SetWaitTimeout(DWORD ms)
{
    waitTimeout_ = ms;
    // Setting the wake-up event ends a wait that may be INFINITE, so the new time-out applies on
    // the next pass of the loop.
    SetEvent(events_[4]);
}

bool TRS_Trans::IsOpen() const
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    // GetFileType also checks that the handle still refers to a character device.
    return port_ != INVALID_HANDLE_VALUE && GetFileType(port_) == FILE_TYPE_CHAR;
}

bool TRS_Trans::Open(const std::string& name, const DCB& dcb, const QRSTimeouts& timeouts, DWORD mask)
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (port_ != INVALID_HANDLE_VALUE) {
        // Opening the same name again keeps the handle and only reapplies the settings. A
        // different name closes the old port first.
        if (name == name_)
            return Apply(dcb, timeouts, mask);
        Close();
    }
    Sleep(5);
    port_ = OpenOverlapped(name);
    name_ = name;
    if (port_ == INVALID_HANDLE_VALUE)
        return false;
    if (!Apply(dcb, timeouts, mask)) {
        // A port whose settings cannot be applied is closed again.
        Close();
        return false;
    }
    return true;
}

void TRS_Trans::Close()
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (port_ == INVALID_HANDLE_VALUE)
        return;
    Sleep(5);
    CloseHandle(port_);
    port_ = INVALID_HANDLE_VALUE;
}

bool TRS_Trans::Apply(const DCB& dcb, const QRSTimeouts& timeouts, DWORD mask)
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (port_ == INVALID_HANDLE_VALUE)
        return false;
    DCB block = dcb;
    // DCBlength is set here, whatever the caller's block holds.
    block.DCBlength = sizeof block;
    COMMTIMEOUTS t{timeouts.ReadIntervalTimeout, timeouts.ReadTotalTimeoutMultiplier,
                   timeouts.ReadTotalTimeoutConstant, timeouts.WriteTotalTimeoutMultiplier,
                   timeouts.WriteTotalTimeoutConstant};
    // Every step is attempted even after one fails, and ok reports whether all of them succeeded.
    bool ok = SetCommState(port_, &block) != FALSE;
    ok = SetCommMask(port_, mask) != FALSE && ok;
    ok = SetCommTimeouts(port_, &t) != FALSE && ok;
    // The purge aborts pending transfers and empties both queues before SetupComm sizes them from
    // InQueue and OutQueue.
    ok = PurgeComm(port_, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR) != FALSE && ok;
    ok = SetupComm(port_, InQueue, OutQueue) != FALSE && ok;
    return ok;
}

DWORD TRS_Trans::ModemStatus() const
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    DWORD bits = 0;
    if (port_ == INVALID_HANDLE_VALUE || !GetCommModemStatus(port_, &bits))
        return static_cast<DWORD>(-1);
    return bits;
}

bool TRS_Trans::ExtendedFunction(DWORD code)
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    return port_ != INVALID_HANDLE_VALUE && EscapeCommFunction(port_, code) != FALSE;
}

void TRS_Trans::Execute()
{
    while (!Terminated()) {
        // With several events signalled, the wait reports the lowest index, so the terminate event
        // wins over pending completions.
        const DWORD which = WaitForMultipleObjects(5, events_, FALSE, waitTimeout_.load());
        switch (which) {
        case WAIT_OBJECT_0:
            // The handler runs before Terminate, still on the worker thread.
            if (OnTerminate)
                OnTerminate(this);
            Terminate();
            break;
        case WAIT_OBJECT_0 + 1:
            // The event is reset before the handler runs, so a new port event that arrives during
            // the handler stays signalled.
            ResetEvent(events_[1]);
            if (OnEvent)
                OnEvent(this);
            break;
        case WAIT_OBJECT_0 + 2: {
            DWORD n = 0;
            // Passing TRUE waits for the read to finish, so the fields are filled before OnRead
            // reads them.
            LastResult = GetOverlappedResult(port_, &overlapped_[1], &n, TRUE) != FALSE;
            BytesRead = n;
            ResetEvent(events_[2]);
            // ReadComplete is true when all the requested bytes arrived or no count was set.
            // Asking for 10 bytes and getting 7 gives false.
            ReadComplete = BytesRead == BytesToRead || BytesToRead == 0;
            if (OnRead)
                OnRead(this);
            break;
        }
        case WAIT_OBJECT_0 + 3: {
            DWORD n = 0;
            LastResult = GetOverlappedResult(port_, &overlapped_[2], &n, TRUE) != FALSE;
            BytesWritten = n;
            ResetEvent(events_[3]);
            if (OnWrite)
                OnWrite(this);
            break;
        }
        case WAIT_OBJECT_0 + 4:
            ResetEvent(events_[4]);  // the time-out changed
            break;
        case WAIT_TIMEOUT:
            if (OnTimeout)
                OnTimeout(this);
            break;
        default:
            Sleep(1);  // a failed wait: do not spin
            break;
        }
    }
}

// --------------------------------------------------------------- component

QRS::QRS(TComponent* owner) : TComponent(owner)
{
    dcb_.DCBlength = sizeof dcb_;
    dcb_.BaudRate = 9600;
    StoreFlags(dcb_, flags_);
    dcb_.XonLim = 100;
    dcb_.XoffLim = 100;
    dcb_.ByteSize = 8;
    dcb_.Parity = 0;
    dcb_.StopBits = 0;
    dcb_.XonChar = 1;
    dcb_.XoffChar = 2;
    dcb_.ErrorChar = static_cast<char>(255);
    dcb_.EofChar = 10;
    dcb_.EvtChar = 10;
    // The worker gets an empty name and openNow false, so no port opens until SetOpened(true).
    worker_ = new TRS_Trans("", &dcb_, timeouts_, mask_, false);
}

QRS::~QRS() { delete worker_; }

// Every setter ends here. With no port open, Apply returns false and the setter ignores it; the
// stored values are applied on the next Open.
bool QRS::Reapply() { return worker_->Apply(dcb_, timeouts_, mask_); }

void QRS::SetDataBuffer(WORD size)
{
    dataBuffer_ = size;
    // The worker's buffer is replaced by a new zero-filled one of that size.
    worker_->SetBufferSize(size);
}

void QRS::SetInBuffSize(WORD size)
{
    // The queue sizes are kept on the worker because Apply passes them to SetupComm.
    worker_->InQueue = size;
    Reapply();
}

void QRS::SetOutBuffSize(WORD size)
{
    worker_->OutQueue = size;
    Reapply();
}

void QRS::SetBaud(int baud)
{
    dcb_.BaudRate = static_cast<DWORD>(baud);
    Reapply();
}

void QRS::SetFlags(const QRSFlags& flags)
{
    flags_ = flags;
    StoreFlags(dcb_, flags_);
    Reapply();
}

// Each generated setter casts the value to the field's own type and then reapplies the whole
// block.
#define QRS_SETTER(Name, field, type)       \
    void QRS::Set##Name(type value)         \
    {                                       \
        dcb_.field = static_cast<decltype(dcb_.field)>(value); \
        Reapply();                          \
    }
QRS_SETTER(XonLim, XonLim, WORD)
QRS_SETTER(XoffLim, XoffLim, WORD)
QRS_SETTER(ByteSize, ByteSize, WORD)
QRS_SETTER(Parity, Parity, WORD)
QRS_SETTER(StopBits, StopBits, WORD)
QRS_SETTER(XonChar, XonChar, char)
QRS_SETTER(XoffChar, XoffChar, char)
QRS_SETTER(ErrorChar, ErrorChar, char)
QRS_SETTER(EofChar, EofChar, char)
QRS_SETTER(EvtChar, EvtChar, char)
#undef QRS_SETTER

void QRS::SetTimeouts(const QRSTimeouts& timeouts)
{
    timeouts_ = timeouts;
    Reapply();
}

void QRS::SetCommMask(int mask)
{
    mask_ = static_cast<DWORD>(mask);
    Reapply();
}

const TStringList& QRS::ComPortList()
{
    ports_.Clear();
    // Each of COM1 to COM10 is opened with share mode 0, so a port held by another program fails
    // to open and is left out.
    for (int n = 1; n <= 10; ++n) {
        const std::string name = "COM" + std::to_string(n);
        HANDLE h = OpenOverlapped(name);
        if (h == INVALID_HANDLE_VALUE)
            continue;
        DCB state{};
        state.DCBlength = sizeof state;
        GetCommState(h, &state);
        ports_.Add(name);
        Sleep(5);
        CloseHandle(h);
        Sleep(5);
    }
    return ports_;
}

void QRS::SetOpened(bool open)
{
    if (open && !comPort_.empty())
        worker_->Open(comPort_, dcb_, timeouts_, mask_);
    else
        worker_->Close();
}

#pragma once
// A serial port of the PC as a component: its line settings and time-outs,
// open and close in overlapped mode, the list of ports that can be opened,
// the modem lines, and a worker thread that waits on the port's overlapped
// operations and raises events (on the worker thread) when they complete.
// The component starts no transfer itself: its user starts overlapped reads,
// writes or event waits on the worker's handle with the worker's records.

#include <windows.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Classes.h"
#include "SerialSettings.h"
#include "Threads.h"

class TRS_Trans;
using TRSEvent = std::function<void(TRS_Trans* sender)>;

struct QRSTimeouts {
    DWORD ReadIntervalTimeout = 20;
    DWORD ReadTotalTimeoutMultiplier = 1;
    DWORD ReadTotalTimeoutConstant = 500;
    DWORD WriteTotalTimeoutMultiplier = 0;
    DWORD WriteTotalTimeoutConstant = 0;
};

class TRS_Trans : public TThread {
public:
    // Opens the port at once only when a block is given, the name is not
    // empty and openNow is set; the component passes false.
    TRS_Trans(const std::string& name, const DCB* dcb, const QRSTimeouts& timeouts, DWORD mask, bool openNow);
    ~TRS_Trans() override;

    bool Open(const std::string& name, const DCB& dcb, const QRSTimeouts& timeouts, DWORD mask);
    void Close();
    bool Apply(const DCB& dcb, const QRSTimeouts& timeouts, DWORD mask);
    bool IsOpen() const;
    // The modem status bits, or -1 (all bits set) when the port is not open.
    DWORD ModemStatus() const;
    bool ExtendedFunction(DWORD code);
    // Asks the worker to stop (the terminate handler runs on it).
    void SignalTerminate();

    // What a user needs to start overlapped operations.
    HANDLE PortHandle() const { return port_; }
    OVERLAPPED* EventOverlapped() { return &overlapped_[0]; }
    OVERLAPPED* ReadOverlapped() { return &overlapped_[1]; }
    OVERLAPPED* WriteOverlapped() { return &overlapped_[2]; }
    std::vector<char>& Buffer() { return buffer_; }
    void SetBufferSize(size_t size) { buffer_.assign(size, 0); }
    DWORD EventMask = 0;            // filled by a WaitCommEvent the user starts
    DWORD BytesToRead = 0;          // set by the user before a read
    DWORD BytesRead = 0;
    DWORD BytesWritten = 0;
    bool LastResult = false;
    bool ReadComplete = false;
    WORD InQueue = 1024, OutQueue = 1024;
    // The wait's time-out in ms (INFINITE at first, so an idle worker rests);
    // a change takes effect at once.
    DWORD WaitTimeout() const { return waitTimeout_.load(); }
    void SetWaitTimeout(DWORD ms);
    bool SynchronousRead = false;

    TRSEvent OnTerminate, OnEvent, OnRead, OnWrite, OnTimeout;

protected:
    void Execute() override;

private:
    mutable std::recursive_mutex lock_;
    HANDLE port_ = INVALID_HANDLE_VALUE;
    std::string name_;
    std::atomic<DWORD> waitTimeout_{INFINITE};
    HANDLE events_[5] = {};  // terminate, port event, read done, write done; wake-up
    OVERLAPPED overlapped_[3] = {};
    std::vector<char> buffer_;
};

class QRS : public TComponent {
public:
    explicit QRS(TComponent* owner);
    ~QRS() override;

    WORD DataBuffer() const { return dataBuffer_; }
    void SetDataBuffer(WORD size);
    WORD InBuffSize() const { return worker_->InQueue; }
    void SetInBuffSize(WORD size);
    WORD OutBuffSize() const { return worker_->OutQueue; }
    void SetOutBuffSize(WORD size);
    const std::string& ComPort() const { return comPort_; }
    void SetComPort(const std::string& name) { comPort_ = name; }
    DWORD PinState() const { return worker_->ModemStatus(); }
    void SetPinState(DWORD code) { worker_->ExtendedFunction(code); }

    int Baud() const { return static_cast<int>(dcb_.BaudRate); }
    void SetBaud(int baud);
    // The flag bits of the device-control block.
    const QRSFlags& Flags() const { return flags_; }
    void SetFlags(const QRSFlags& flags);
    WORD XonLim() const { return dcb_.XonLim; }
    void SetXonLim(WORD value);
    WORD XoffLim() const { return dcb_.XoffLim; }
    void SetXoffLim(WORD value);
    WORD ByteSize() const { return dcb_.ByteSize; }
    void SetByteSize(WORD value);  // the low byte is kept
    WORD Parity() const { return dcb_.Parity; }
    void SetParity(WORD value);
    WORD StopBits() const { return dcb_.StopBits; }
    void SetStopBits(WORD value);
    char XonChar() const { return dcb_.XonChar; }
    void SetXonChar(char c);
    char XoffChar() const { return dcb_.XoffChar; }
    void SetXoffChar(char c);
    char ErrorChar() const { return dcb_.ErrorChar; }
    void SetErrorChar(char c);
    char EofChar() const { return dcb_.EofChar; }
    void SetEofChar(char c);
    char EvtChar() const { return dcb_.EvtChar; }
    void SetEvtChar(char c);
    const QRSTimeouts& Timeouts() const { return timeouts_; }
    void SetTimeouts(const QRSTimeouts& timeouts);
    int CommMask() const { return static_cast<int>(mask_); }
    void SetCommMask(int mask);
    int WForMObjTimeout() const { return static_cast<int>(worker_->WaitTimeout()); }
    void SetWForMObjTimeout(int ms) { worker_->SetWaitTimeout(static_cast<DWORD>(ms)); }

    // The ports COM1 to COM10 that can be opened now, one per line.
    const TStringList& ComPortList();
    bool Opened() const { return worker_->IsOpen(); }
    // True opens the port named ComPort (an empty name closes instead); false closes.
    void SetOpened(bool open);
    bool SynchronousRead() const { return worker_->SynchronousRead; }
    void SetSynchronousRead(bool on) { worker_->SynchronousRead = on; }

    void SetOnTerminate(TRSEvent e) { worker_->OnTerminate = std::move(e); }
    void SetOnEvent(TRSEvent e) { worker_->OnEvent = std::move(e); }
    void SetOnRead(TRSEvent e) { worker_->OnRead = std::move(e); }
    void SetOnWrite(TRSEvent e) { worker_->OnWrite = std::move(e); }
    void SetOnTimeout(TRSEvent e) { worker_->OnTimeout = std::move(e); }
    TRS_Trans* Worker() { return worker_; }
    // The block as it is applied.
    const DCB& ControlBlock() const { return dcb_; }

private:
    bool Reapply();

    TRS_Trans* worker_ = nullptr;
    DCB dcb_{};
    QRSFlags flags_;
    QRSTimeouts timeouts_;
    DWORD mask_ = EV_RXFLAG;
    TStringList ports_;
    std::string comPort_;
    WORD dataBuffer_ = 1024;
};

// Reception side of the COM-port field: accepting a socket client, framing
// incoming bytes into messages, the processing script step and the queue of
// 20 message slots.

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cstring>
#include <ostream>

#include "DebugLevel.h"
#include "ExternalScript.h"
#include "LogSystem.h"
#include "MessageCodes.h"
#include "VFComPort.h"

namespace {
constexpr int BeepSeparator = 4;
constexpr int BeepMessage = 12;
constexpr int BeepQueueFull = 30;
constexpr int BeepNoResult = 40;
// Result bytes read from the script's file before line ends are taken out.
constexpr size_t MaxScriptResultRead = 64 * 1024;

bool TraceQueue() { return DebugLevel == 90 || DebugLevel == 91; }

// The text without its line ends.
std::string JoinLines(const std::string& AText) {
    std::string out;
    out.reserve(AText.size());
    for (char c : AText)
        if (c != '\n' && c != '\r') out += c;
    return out;
}

// At most AMax bytes, never ending inside a UTF-8 sequence.
void CutUtf8(std::string& s, size_t AMax) {
    if (s.size() <= AMax) return;
    size_t n = AMax;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    s.resize(n);
}
}  // namespace

int QVariableFComPort::AcceptClientConnection() {
    if (DebugLevel == 90)
        lcout << "(Project Manager)QVariableFComPort::AcceptClientConnection(): for FD:"
              << ComPortDescriptor << std::endl;
    if (TypeOfInterface != 2 || ComPortDescriptor < 0) return -1;
    const int fd = accept4(ComPortDescriptor, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return -1;
    // One client at a time: the newer one replaces the older, which is closed.
    CloseClient();
    client_fd = fd;
    ClientConnected = true;
    if (AsynchronusMode) PortWatch::Add(fd, EPortRole::Client, this);
    struct timeval timeout {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return fd;
}

bool QVariableFComPort::ChangeIndexOfData(int& Value) {
    if (Value < 0 || Value >= QueueSize - 1) {
        Value = 0;
        return true;
    }
    ++Value;
    return false;
}

int QVariableFComPort::SetIdexOfDataToPrint(int AValue) {
    if (InputDataBuffering != 0) return 0;
    return AValue <= 0 || AValue >= QueueSize ? QueueSize - 1 : AValue - 1;
}

bool QVariableFComPort::IfTempReadBuffIsFull() {
    if (InputDataBuffering != 1 || DataReady < QueueSize) return false;
    VF_ReportFrequentWarning(MessageLogLine(W2000));
    BEEP(BeepQueueFull);
    return true;
}

int QVariableFComPort::ChangeBufferIndex() {
    if (!(RecivedWhilePrinting && InputDataBuffering == 0)) BEEP(BeepMessage);
    LastSeparatorPosition = 0;
    NrOfSeparatorReceived = 0;
    if (DataReady < QueueSize) {
        ++DataReady;
        ChangeIndexOfData(IndexOfDataInTempReadBuff);
        if (InputDataBuffering == 0) TempReadBuffLen[IndexOfDataInTempReadBuff] = 0;
    }
    if (InputDataBuffering == 0 && DataReady > 0) DataReady = 1;
    if (TraceQueue())
        lcout << "QVariableFComPort::ChangeBufferIndex w:" << IndexOfDataInTempReadBuff
              << " p:" << IdexOfDataToPrint << " DataReady:" << DataReady << std::endl;
    return 0;
}

int QVariableFComPort::GetDataFromScript() {
    if (ScriptName.empty()) {
        ++NrOfSeparatorReceived;
        return 0;
    }
    const int w = IndexOfDataInTempReadBuff;
    int& len = TempReadBuffLen[w];
    const int start = std::clamp(LastSeparatorPosition, 0, len);
    const std::string field(TempReadBuff[w] + start, static_cast<size_t>(len - start));

    const QScriptRun run = RunCustomDataScript(ScriptName, field, ScriptResultPath("ExternalTextData"),
                                               MaxScriptResultRead);
    if (run.Result == EScriptResult::BadName)
        VF_ReportFrequentWarning(GetObjectIDString() +
                                 "(Project Manager) ComPort ERROR: the script must be a file name "
                                 "without a folder: " + ScriptName);
    else if (run.Result == EScriptResult::NotRemovable)
        VF_ReportFrequentWarning(GetObjectIDString() +
                                 "(Project Manager) ComPort ERROR: cannot remove the script's "
                                 "result file: " + run.Detail);
    else if (run.TimedOut)
        VF_ReportFrequentWarning(GetObjectIDString() + "(Project Manager) ComPort ERROR: the script " +
                                 ScriptName + " ran past its limit and was ended");

    if (run.Result != EScriptResult::Result) {
        // The message received so far is dropped; the next bytes start anew.
        len = 0;
        LastSeparatorPosition = 0;
        NrOfSeparatorReceived = 0;
        BEEP(BeepNoResult);
        return -1;
    }
    std::string result = JoinLines(run.Data);
    // Room for the result and the separator that ends its field.
    CutUtf8(result, static_cast<size_t>(std::max(SlotCapacity - start - 1, 0)));
    std::memcpy(TempReadBuff[w] + start, result.data(), result.size());
    len = start + static_cast<int>(result.size());
    if (len < SlotCapacity) TempReadBuff[w][len++] = Separator;
    LastSeparatorPosition = len;
    ++NrOfSeparatorReceived;
    return 0;
}

bool QVariableFComPort::StoreByte(char AByte) {
    const int w = IndexOfDataInTempReadBuff;
    if (TempReadBuffLen[w] >= SlotCapacity) {
        VF_ReportFrequentWarning(MessageLogLine(W2001));
        return false;
    }
    TempReadBuff[w][TempReadBuffLen[w]++] = AByte;
    return true;
}

void QVariableFComPort::StoreSeparator(char AByte) {
    if (StoreByte(AByte) && (!RecivedWhilePrinting || InputDataBuffering == 1))
        BEEP(BeepSeparator);
}

// A separator ends a field; whether it also ends the message depends on the
// mode. With a script the step has already put the separator after the
// field's result, so the received one is not stored again.
void QVariableFComPort::FrameSeparator(char AByte, bool AMayComplete) {
    const int step = GetDataFromScript();
    if (AMayComplete && step == 0 && NrOfSeparatorReceived == NrOfSeparatedData)
        ChangeBufferIndex();
    else if (ScriptName.empty())
        StoreSeparator(AByte);
}

void QVariableFComPort::FrameByte(char AByte) {
    switch (CommunicationType) {
        case 2:
            if (AByte == Separator) {
                FrameSeparator(AByte, UseSeparatorChar);
            } else if (AByte == ReadDataEndCharacter && !UseSeparatorChar) {
                if (GetDataFromScript() == 0) ChangeBufferIndex();
            } else {
                StoreByte(AByte);
            }
            break;
        case 1:
            if (AByte == Separator) {
                FrameSeparator(AByte, true);
            } else {
                StoreByte(AByte);
                if (TempReadBuffLen[IndexOfDataInTempReadBuff] >= ReadDataLength &&
                    GetDataFromScript() == 0)
                    ChangeBufferIndex();
            }
            break;
        default:
            break;  // pause mode reads the port at each label
    }
}

int QVariableFComPort::GetDataFromComPort(int APrinterStatus) {
    const int n = ReadData();
    if (n <= 0) return n;
    char bytes[MaxRead];
    std::memcpy(bytes, ReadBuff, static_cast<size_t>(n));
    if (TraceQueue())
        lcout << "QVariableFComPort::GetDataFromComPort received " << n << " bytes: "
              << std::string(bytes, static_cast<size_t>(n)) << std::endl;

    if (APrinterStatus == 1 && !RecivedWhilePrinting) {
        // The data belongs to the label after the one being printed. The
        // write slot is the print slot when no message waits (it moves on,
        // emptied, for that label) and when the queue is full: then the next
        // slot holds the next label's message, which stays.
        if (IdexOfDataToPrint == IndexOfDataInTempReadBuff && DataReady < QueueSize) {
            ChangeIndexOfData(IndexOfDataInTempReadBuff);
            LastSeparatorPosition = 0;
            NrOfSeparatorReceived = 0;
            TempReadBuffLen[IndexOfDataInTempReadBuff] = 0;
        }
        ChangeIndexOfData(IdexOfDataToPrint);
        RecivedWhilePrinting = true;
        DataArrivedOnEmptyQueue = DataReady == 0;
    }

    if (IsPrintStarted) {
        const bool endChar = CommunicationType == 2 && !UseSeparatorChar;
        int i = 0;
        for (; i < n; ++i) {
            if (SkipToMessageEnd) {
                if (!endChar || bytes[i] == ReadDataEndCharacter) SkipToMessageEnd = false;
                continue;
            }
            if (IfTempReadBuffIsFull()) break;
            const int w = IndexOfDataInTempReadBuff;
            if (InputDataBuffering == 1 && LastClearedLenIndex != w) {
                TempReadBuffLen[w] = 0;
                LastClearedLenIndex = w;
            }
            FrameByte(bytes[i]);
        }
        // Bytes that found the queue full are lost; a message cut there is
        // lost whole, so that the next one read is not its tail.
        if (i < n && endChar && bytes[n - 1] != ReadDataEndCharacter) SkipToMessageEnd = true;
    }
    DiscardPendingInput();
    return 0;
}

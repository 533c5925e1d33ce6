/*
 * Builds command frames for the print-head controller, writes them to the serial port, and
 * collects and checks the answer frames. Both SendCommand forms and both SendComandWait forms lead
 * to SendFrame, which adds STX, LEN, the checksum and ETX, clears ReceiveBuff and AnsverCompleted,
 * and writes the frame. ReceiveAnsver reads, sorts out a lone ACK or NAK, and gathers frame bytes
 * across reads until LEN bytes are in. TakeFrame then checks ETX and the sum, fills Message, and
 * replies with ACK, or with NAK when the frame is bad. A command must go out before its answer is
 * read, because only SendFrame resets the answer state.
 */
#include "UartControl.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <iomanip>

#include "DebugLevel.h"
#include "DriverFiles.h"
#include "LogSystem.h"

namespace
{

using Clock = std::chrono::steady_clock;

bool Tracing()
{
    // Tracing is on for debug level 70 or any level above 101.
    return DebugLevel == 70 || DebugLevel > 101;
}

// A byte as two upper-case hexadecimal digits.
struct Hex
{
    unsigned char Byte;
};
// Width applies to one output only; afterwards the stream is set back to decimal, lower case and
// space fill, so later numbers print normally.
QLogSystem& operator<<(QLogSystem& ALog, Hex AHex)
{
    return ALog << std::uppercase << std::hex << std::setw(2) << std::setfill('0')
                << static_cast<unsigned>(AHex.Byte) << std::dec << std::nouppercase << std::setfill(' ');
}

void TraceBytes(const char* ATitle, const char* ABytes, int ACount)
{
    lcout << ATitle;
    for (int i = 0; i < ACount; ++i)
        lcout << " 0x" << Hex{static_cast<unsigned char>(ABytes[i])} << ",";
    lcout << " Len:" << ACount << std::endl;
}

} // namespace

QUartControl::QUartControl()
{
    if (Tracing())
        lcout << "QUartControl::QUartControl()" << std::endl;
    FullComPortPath = SysRoot() + "/dev/ttyO1";
    ComPortPath = "ttyO1";
    Baud = 38400;
    BitCount = 8;
    AsynchronusMode = false;
    TypeOfInterface = 1;
    NrOfComPort = 0;
    ReadBuffLen = 0;
    ReadBuff[0] = 0;
    if (Tracing())
        lcout << "QUartControl::FullComPortPath:" << FullComPortPath << std::endl;
    // ReadTimeOut is 20 tenths, so each read blocks for at most 2 s; a failed open is only logged
    // and the object is still built.
    if (OpenComPort(ReadTimeOut) != 0)
        lcout << "QUartControl::Port:" << FullComPortPath << " can not be open! ERROR" << std::endl;
    else if (Tracing())
        lcout << "Port Succesfuly open FD:" << ComPortDescriptor << std::endl;
}

QUartControl::~QUartControl()
{
    if (Tracing())
        lcout << "QUartControl::~QUartControl()" << std::endl;
    ClosePort(false);
}

int QUartControl::SendFrame(const unsigned char* ABody, int ACount)
{
    if (Tracing())
        lcout << "QUartControl::PrepareCommand()" << std::endl;
    // The frame adds four bytes around the body: STX, LEN, CHK and ETX. For example, ACount 2
    // gives len 6 and uses SendBuff[0..5], with the zero at SendBuff[6].
    const int len = ACount + 4;
    if (ACount < 0 || len > MaxFrame)
        return -1;
    SendBuff[0] = static_cast<char>(STX);
    SendBuff[1] = static_cast<char>(len);
    std::memcpy(SendBuff + 2, ABody, static_cast<size_t>(ACount));
    // CHK is the negated 8-bit sum of every other byte, so the whole frame sums to 0. For example,
    // with STX 02, LEN 05, CMD 10 and ETX 03, the sum is 1A, CHK is E6, and the total is 100,
    // which is 0 in 8 bits.
    unsigned char sum = STX + static_cast<unsigned char>(len) + ETX;
    for (int i = 0; i < ACount; ++i)
        sum += ABody[i];
    SendBuff[len - 2] = static_cast<char>(0 - sum);
    SendBuff[len - 1] = static_cast<char>(ETX);
    SendBuff[len] = 0;
    if (Tracing())
        TraceBytes("Command():", SendBuff, len);

    // Resetting before the write means an earlier answer cannot be taken for this command's
    // answer.
    AnsverCompleted = false;
    std::memset(ReceiveBuff, 0, sizeof ReceiveBuff);
    return WriteData(SendBuff, len);
}

int QUartControl::SendList(int ACount, va_list AArgs)
{
    if (ACount < 0 || ACount + 4 > MaxFrame)
        return -1;
    unsigned char body[MaxFrame];
    for (int i = 0; i < ACount; ++i)
        body[i] = static_cast<unsigned char>(va_arg(AArgs, int));
    return SendFrame(body, ACount);
}

int QUartControl::SendCommand(int ACount, ...)
{
    va_list args;
    va_start(args, ACount);
    const int result = SendList(ACount, args);
    va_end(args);
    return result;
}

int QUartControl::SendCommand(int ACount, char ACmd, const char* AData)
{
    // The command byte adds one to the body, hence 5 rather than 4.
    if (!AData || ACount < 0 || ACount + 5 > MaxFrame)
        return -1;
    unsigned char body[MaxFrame];
    body[0] = static_cast<unsigned char>(ACmd);
    std::memcpy(body + 1, AData, static_cast<size_t>(ACount));
    return SendFrame(body, ACount + 1);
}

int QUartControl::ReceiveAfterAck(int AResult)
{
    if (AResult < 0)
        return AResult;
    const int answer = ReceiveAnsver();
    // A lone ACK means the controller took the command and its answer frame is still to come, so
    // the code reads once more. A second lone ACK returns 0.
    return answer == 0 ? ReceiveAnsver() : answer;
}

int QUartControl::SendComandWait(int ACount, ...)
{
    va_list args;
    va_start(args, ACount);
    const int result = SendList(ACount, args);
    va_end(args);
    return ReceiveAfterAck(result);
}

int QUartControl::SendComandWait(int ACount, char ACmd, const char* AData)
{
    return ReceiveAfterAck(SendCommand(ACount, ACmd, AData));
}

int QUartControl::TakeFrame(int ALen, unsigned char ASum)
{
    // ASum also covers the CHK byte, so a correct frame arrives here with ASum 0.
    if (ReceiveBuff[ALen - 1] != static_cast<char>(ETX) || ASum != 0)
    {
        if (Tracing())
        {
            TraceBytes("Data received:", ReceiveBuff, ALen);
            lcout << "SUM:" << static_cast<unsigned>(ASum) << std::endl;
        }
        SendStat(static_cast<char>(NAK));
        return 2;
    }
    // Len counts CMD plus data, so Data receives Len - 1 bytes taken after the CMD byte.
    Message.Len = ALen - 4;
    Message.CMD = ReceiveBuff[2];
    std::memcpy(Message.Data, ReceiveBuff + 3, static_cast<size_t>(Message.Len - 1));
    if (Tracing())
        TraceBytes("Ansver received CMD:", ReceiveBuff + 2, Message.Len);
    AnsverCompleted = true;
    SendStat(static_cast<char>(ACK));
    return 1;
}

int QUartControl::ReceiveAnsver()
{
    // The deadline starts before the first read, so the first read's own blocking time counts
    // against AnswerTime.
    const Clock::time_point deadline = Clock::now() + AnswerTime;
    int got = ReadData();
    if (got < 0)
        return got;
    if (Tracing())
        lcout << "Ansver received! Len:" << got << std::endl;
    if (got == 1 && ReadBuff[0] == static_cast<char>(ACK))
    {
        if (Tracing())
            lcout << "Ansver received: ACK only!" << std::endl;
        return 0;
    }
    if (got == 1 && ReadBuff[0] == static_cast<char>(NAK))
    {
        if (Tracing())
            lcout << "Ansver received: NAK only!" << std::endl;
        return -1;
    }
    if (got == 0)
    {
        SendStat(static_cast<char>(NAK));
        return 2;
    }

    int pos = 0;
    // An ACK that arrives in the same read as the frame is skipped, not taken into the frame.
    if (ReadBuff[0] == static_cast<char>(ACK))
    {
        pos = 1;
        if (Tracing())
            lcout << "First received ACK" << std::endl;
    }
    int taken = 0;
    int len = 0;  // known once the frame's second byte is taken
    unsigned char sum = 0;
    for (;;)
    {
        for (; pos < got; ++pos)
        {
            const char byte = ReadBuff[pos];
            ReceiveBuff[taken++] = byte;
            sum = static_cast<unsigned char>(sum + static_cast<unsigned char>(byte));
            if (taken == 2)
            {
                // LEN is read as signed, so a byte of 0x80 or above becomes negative, fails the
                // MinFrame check and is answered with NAK.
                len = static_cast<signed char>(byte);
                if (Tracing())
                    lcout << "Frame Lenght:" << len << std::endl;
                if (len < MinFrame)
                {
                    SendStat(static_cast<char>(NAK));
                    return 2;
                }
            }
            // Before the second byte arrives, len is 0 and taken is already at least 1, so the
            // frame cannot end early.
            if (taken == len)
                return TakeFrame(len, sum);
        }
        // The frame is incomplete: read on until its time is up.
        if (Clock::now() >= deadline)
            return -2;
        got = ReadData();
        if (got < 0)
            return got;
        pos = 0;
    }
}

int QUartControl::SendStat(char AStatus)
{
    if (ComPortDescriptor < 0)
        return -1;
    if (Tracing() || DebugLevel == 90)
        lcout << "QUartControl::Status:" << (AStatus == static_cast<char>(ACK) ? "ACK" : "NAK") << std::endl;
    ssize_t written;
    do
        written = write(ComPortDescriptor, &AStatus, 1);
    while (written < 0 && errno == EINTR);
    return static_cast<int>(written);
}

void QUartControl::PrintCommand()
{
    lcout << "==>> PHEAD CONTROL CMD:0x" << Hex{static_cast<unsigned char>(Message.CMD)} << " DATA:| ";
    for (int i = 0; i < Message.Len - 1; ++i)
        lcout << "0x" << Hex{static_cast<unsigned char>(Message.Data[i])} << " | ";
    lcout << std::endl;
}

// Framed request and answer link to the print-head controller on the serial
// device "/dev/ttyO1" (under TVQ_SYSROOT). One command frame goes out, the
// controller acknowledges and answers with a frame of the same form, which is
// checked and acknowledged in turn. Synchronous: reads block their caller (each
// at most 2.0 s); the port is never watched by the command loop.
//
// Frame: STX 0x02, LEN (bytes from STX to ETX, one byte), CMD, data, CHK (makes
// the 8-bit sum of the whole frame 0), ETX 0x03. Single status bytes: ACK 0x06,
// NAK 0x15.
#pragma once

#include <chrono>
#include <cstdarg>

#include "DeviceComPort.h"

struct PheadControlStruct
{
    char CMD = 0;        // the answer's command byte
    char Data[511] = {}; // the answer's data bytes
    int Len = 0;         // command and data bytes: LEN minus 4
};

class QUartControl : public QDeviceComPort
{
public:
    static constexpr unsigned char STX = 0x02;
    static constexpr unsigned char ETX = 0x03;
    static constexpr unsigned char ACK = 0x06;
    static constexpr unsigned char NAK = 0x15;
    static constexpr int BuffSize = 512;
    static constexpr int MaxFrame = 255;      // LEN is one byte
    static constexpr int MinFrame = 5;        // STX, LEN, CMD, CHK, ETX
    static constexpr int ReadTimeOut = 20;    // tenths of a second per read
    // An answer must be complete this long after its first read began.
    static constexpr std::chrono::seconds AnswerTime{12};

    PheadControlStruct Message;         // the last valid answer
    char SendBuff[BuffSize] = {};       // the frame being sent, then a zero byte
    char ReceiveBuff[BuffSize] = {};    // the answer frame as collected
    bool AnsverCompleted = false;       // a valid answer arrived since the last command

    // Sets up and opens the link (logged when it cannot be opened).
    QUartControl();
    ~QUartControl() override;

    // ACount bytes (CMD and data), each passed as an int (its low byte is sent).
    // The bytes written, or -1 (port not open, ACount below 0, frame too long).
    int SendCommand(int ACount, ...);
    // The command byte and ACount data bytes. -1 also for a null AData.
    int SendCommand(int ACount, char ACmd, const char* AData);
    // A command and its answer: the result of the command when negative, else
    // that of ReceiveAnsver, taken a second time after a lone ACK.
    int SendComandWait(int ACount, ...);
    int SendComandWait(int ACount, char ACmd, const char* AData);
    // 0 lone ACK; -1 lone NAK; 1 valid answer (Message filled, ACK sent);
    // 2 not a valid frame, or nothing within the first read (NAK sent);
    // -2 the frame stayed incomplete; other negative values: a failed read.
    int ReceiveAnsver();
    // Writes one status byte (ACK or NAK); the write's result, -1 when not open.
    int SendStat(char AStatus);
    // The last answer's command and data bytes to the main log.
    void PrintCommand();

private:
    // The variable-argument bytes framed and written.
    int SendList(int ACount, va_list AArgs);
    // Frames ACount bytes of ABody (CMD and data) and writes the frame.
    int SendFrame(const unsigned char* ABody, int ACount);
    // Waits for the rest of an answer after a lone ACK.
    int ReceiveAfterAck(int AResult);
    // Checks a complete frame of ALen bytes in ReceiveBuff whose sum is ASum.
    int TakeFrame(int ALen, unsigned char ASum);
};

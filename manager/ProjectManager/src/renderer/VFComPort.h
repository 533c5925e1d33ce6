#pragma once
// COM-port field: prints messages that arrive on a device port while the
// printer runs. Messages are framed from the incoming bytes (pause, fixed
// length or end character), may pass through a processing script field by
// field, and wait in a ring of 20 slots until labels take them. The first
// field of a message is the object's own text, further fields go to objects
// named in the configuration. The field can answer the port at print start,
// after each label and at print finish. Printer mode only: in editor mode the
// port is never opened and the object shows its own name.

#include <string>
#include <vector>

#include "DeviceComPort.h"
#include "VariableFieldsManager.h"

// A message sent to the port: text, or hexadecimal byte values.
class QFComBuff {
public:
    static constexpr int Capacity = 512;

    // Keeps the text and builds the bytes: AMode 0 the text's bytes; any other
    // mode the white-space separated hexadecimal numbers of the text, one byte
    // (the low 8 bits) each, up to the first item that is not one.
    void Assign(const std::string& AString, int AMode);
    int length() const { return len; }
    const char* GetBufferPtr() const { return Buffer; }
    std::string GetString() const { return String; }

    char Buffer[522] = {};
    int len = 0;
    std::string String;
    int Mode = 0;
};

class QVariableFComPort : public QVariableFieldsManager,
                          public QComPortFieldData,
                          public QDeviceComPort {
public:
    static constexpr int QueueSize = 20;
    static constexpr int SlotSize = 522;
    // Bytes a slot holds; later bytes of a message are dropped.
    static constexpr int SlotCapacity = 511;
    static constexpr int ProcBufSize = 1024;
    static constexpr int MaxConversions = 5;
    static constexpr int MaxFormattedChars = 511;

    explicit QVariableFComPort(Renderable* AParent);
    ~QVariableFComPort() override;

    int XML_Load(xmlNodePtr ANode) override;
    int XML_Save(xmlNodePtr ANode) override;
    int XML_SaveShortInfo(xmlNodePtr ANode) override;
    void RenderingBefore() override;
    void RenderingAfter() override;
    int VF_First() override;
    int VF_Next(int AMode) override;
    int VF_Store() override { return 0; }
    int VF_Reset() override { return 0; }
    int VF_Finish() override;

    // QComPortFieldData
    int GetComPortDescriptor() const override { return ComPortDescriptor; }
    // Reads new bytes from the port and frames them into the queue while a
    // print run is active (otherwise they are dropped). APrinterStatus 1: the
    // head is printing the current label. The read's result when nothing was
    // read, else 0.
    int GetDataFromComPort(int APrinterStatus) override;
    bool LabelTakesData() const override { return InputDataBuffering == 0 || NoData; }
    // Accepts the client waiting on the listening socket; a previous client is
    // closed. The new descriptor, or -1.
    int AcceptClientConnection() override;

    // The text of the next label, from the queue (printer mode).
    std::u16string CreateVFContent();
    // Divides the message in ReadBuff into SeparatedDataBuff; -1 when it had
    // fewer fields than NrOfSeparatedData, else 0.
    int SeparateDataFromComPort();
    // Clears both report locks and closes the port without force (a socket
    // port keeps listening, its client stays watched). 0.
    int CloseComPort();

    // Reception steps.
    // The field step at the end of each field: runs the script on the field
    // (when one is configured) and counts the field. 0, or -1 when the script
    // left no result (the message received so far is dropped).
    int GetDataFromScript();
    // Completes the message in the write slot. 0.
    int ChangeBufferIndex();
    // Moves a slot index on; true when it wrapped to 0.
    bool ChangeIndexOfData(int& Value);
    // Without queueing the slot before AValue, with queueing 0.
    int SetIdexOfDataToPrint(int AValue);
    // Queueing on and 20 messages waiting: W2000, beep 30, true.
    bool IfTempReadBuffIsFull();

    // Checks a label format: text, "%%" and up to five "%s" / "%ls" with "-",
    // width and precision.
    static bool FormattingStringIsValid(const std::u16string& AFormat);
    // Checks an extraction format: text, "%%", suppressed conversions and up
    // to five "%s", "%c" or "%[...]", each with no width or one of 1 to 1023.
    // ABounded receives the format with the buffer's width where none is given.
    static bool ProcFormattingStringIsValid(const std::string& AFormat,
                                            std::string* ABounded = nullptr);
    // Applies a valid label format to the texts (missing ones are empty); at
    // most MaxFormattedChars characters.
    static std::u16string FormatText(const std::u16string& AFormat,
                                     const std::vector<std::u16string>& ATexts);

    int CommunicationType = 2;
    int ReadyToPrintAfter = 13;
    int NextMessageReadDelay = 4;
    char ReadDataEndCharacter = 10;
    int ReadDataLength = 1;
    bool NoData = false;
    char TempReadBuff[QueueSize][SlotSize] = {};
    int IndexOfDataInTempReadBuff = 0;
    int IdexOfDataToPrint = 0;
    int TempReadBuffLen[QueueSize] = {};
    int LastClearedLenIndex = 0;
    int DataReady = 0;
    bool RecivedWhilePrinting = false;
    // The rest of a message whose start found the queue full is dropped.
    bool SkipToMessageEnd = false;
    // The first data of RecivedWhilePrinting came while no message waited: the
    // label being printed used none, so the printout takes nothing from the queue.
    bool DataArrivedOnEmptyQueue = false;
    bool IsPrintStarted = false;
    int InputDataBuffering = 1;
    char Separator = 9;
    bool UseSeparatorChar = false;
    int NrOfSeparatorReceived = 0;
    int LastSeparatorPosition = 0;
    int SendingMsgsFormat = 0;
    QFComBuff BOnPrintStart;
    QFComBuff BOnPrintFinish;
    QFComBuff BOnDataProcess;
    std::string ProcFormattingString;
    std::string ScriptName;
    int MaxRepeatCount = 0;
    int RepeatCounter = 0;
    std::u16string FormattingString = u"%ls";
    int NoDataAction = 0;
    std::u16string VFText;
    char ProcBuf1[ProcBufSize] = {};
    char ProcBuf2[ProcBufSize] = {};

private:
    // Appends a byte to the write slot; a full slot drops it (W2001): false.
    bool StoreByte(char AByte);
    // A stored separator beeps 4 unless data of the next label arrives while
    // the head prints without queueing.
    void StoreSeparator(char AByte);
    void FrameSeparator(char AByte, bool AMayComplete);
    void FrameByte(char AByte);
    // Drops the message being written: its bytes and its field count.
    void DropPartialMessage();
    // Writes a configured message to the port when it has bytes.
    void Send(const QFComBuff& ABuff);
    // The message's fields formatted into the label text.
    std::u16string FormatFields();
    // Printer mode with a port configured: the only case in which the port is
    // opened, so the only one in which a closed port is an error.
    bool UsesPort() const;
    void ReportNotOpen();
    void ReportBadData();
    // Port kind and device path from ComPortPath.
    void FormPortKind();

    bool FormatValid = true;
    bool ProcFormatValid = true;
    std::string ProcFormatBounded;  // ProcFormattingString with every stored conversion bounded
};

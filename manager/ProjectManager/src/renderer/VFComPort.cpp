/*
 * Implements the ComPort variable field, whose label text comes from messages read on a serial
 * device, a socket, a pipe or a text file. XML_Load reads the settings, picks the interface and
 * path in FormPortKind and checks both format strings once, so rendering only tests the stored
 * flags. In a print run, VF_First opens the port and sends the start message. RenderingBefore
 * builds each label's text through CreateVFContent: it reads or takes a queued message, splits it
 * at the separator, scans it with ProcFormattingString and lays it out with FormattingString.
 * VF_Next steps the base class's message queue (DataReady, the TempReadBuff slots and their
 * indexes) after each label, and VF_Finish sends the finish message and closes the port.
 */
#include "VFComPort.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <thread>

#include "Conversions.h"
#include "DebugLevel.h"
#include "DevicePrefs.h"
#include "GlobalPrefs.h"
#include "LogSystem.h"
#include "MessageCodes.h"
#include "Renderable.h"
#include "XmlAccess.h"

namespace {
constexpr int MinMessageReadDelay = 4;
constexpr int MaxMessageReadDelay = 1000;
// Milliseconds VF_First waits after sending OnPrintStart, in pause mode only.
constexpr int PrintStartPauseMs = 300;

bool Contains(const std::string& AText, const char* AWord) {
    return AText.find(AWord) != std::string::npos;
}

// Printable ASCII: the characters an extraction format may hold.
bool IsPrintableAscii(const std::string& AText) {
    // Control characters and every byte from 0x7F up fail, so any multi-byte UTF-8 character fails
    // too; an empty text passes.
    return std::all_of(AText.begin(), AText.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x20 && u < 0x7F;
    });
}

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Reads a decimal number at f[i], capped at ACap.
int ReadNumber(const std::u16string& f, size_t& i, int ACap) {
    int v = 0;
    while (i < f.size() && IsDigit(f[i])) {
        // Capping at each digit keeps v at most ACap·10 + 9 before min, within int; "%999999999s"
        // gives width 100000.
        v = std::min(ACap, v * 10 + (f[i] - u'0'));
        ++i;
    }
    return v;
}

// At most AMax UTF-16 units, never splitting a surrogate pair.
std::u16string CutUnits(const std::u16string& s, size_t AMax) {
    if (s.size() <= AMax) return s;
    size_t n = AMax;
    // Example: "a" followed by an emoji is 3 units. With AMax 2 the cut would end on a high
    // surrogate, so n drops to 1 and "a" is returned.
    if (n > 0 && s[n - 1] >= 0xD800 && s[n - 1] <= 0xDBFF) --n;
    return s.substr(0, n);
}

// Walks a label format. With AOut, appends the formatted text (at most
// AMaxChars units). False when the format holds anything but text, "%%" and
// up to five "%s"/"%ls" with "-", width and precision.
bool WalkLabelFormat(const std::u16string& f, const std::vector<std::u16string>* ATexts,
                     std::u16string* AOut, size_t AMaxChars) {
    constexpr int Cap = 100000;
    size_t next = 0;
    int conversions = 0;
    std::u16string out;
    // Example: u"%-5s|" with texts {"ab"} reads left, width 5, pads 3 after the value and gives
    // "ab   |".
    for (size_t i = 0; i < f.size();) {
        if (f[i] != u'%') {
            out += f[i++];
            continue;
        }
        ++i;
        if (i < f.size() && f[i] == u'%') {
            out += u'%';
            ++i;
            continue;
        }
        bool left = false;
        while (i < f.size() && f[i] == u'-') {
            left = true;
            ++i;
        }
        const int width = ReadNumber(f, i, Cap);
        int precision = -1;
        if (i < f.size() && f[i] == u'.') {
            ++i;
            precision = ReadNumber(f, i, Cap);
        }
        if (i < f.size() && f[i] == u'l') ++i;
        // An optional 'l' must be followed by 's'; a trailing lone "%" or any other conversion
        // such as "%d" rejects the whole format.
        if (i >= f.size() || f[i] != u's') return false;
        ++i;
        // Conversions are counted in validation too, so validation and formatting accept exactly
        // the same formats.
        if (++conversions > QVariableFComPort::MaxConversions) return false;
        if (AOut == nullptr) continue;
        std::u16string text;
        // A missing value formats as an empty text, so "%5s" with no texts still yields five
        // spaces.
        if (ATexts != nullptr && next < ATexts->size()) text = (*ATexts)[next];
        ++next;
        if (precision >= 0) text = CutUnits(text, static_cast<size_t>(precision));
        // The pad is capped at AMaxChars, so a width of 100000 never appends more than the limit
        // at once.
        const size_t pad = static_cast<size_t>(width) > text.size()
                               ? std::min(static_cast<size_t>(width) - text.size(), AMaxChars)
                               : 0;
        if (!left) out.append(pad, u' ');
        out += text;
        if (left) out.append(pad, u' ');
        // Trimming after each conversion keeps out from growing past the limit plus one piece.
        if (out.size() > AMaxChars) out = CutUnits(out, AMaxChars);
    }
    // The final cut also bounds literal text that follows the last conversion.
    if (AOut != nullptr) *AOut = CutUnits(out, AMaxChars);
    return true;
}

// Skips a scanset after its "[" ; false when it is not closed.
bool SkipScanset(const std::string& f, size_t& i) {
    // A ']' right after "[" or "[^" belongs to the set, as scanf treats it, so it is passed before
    // the closing bracket is looked for.
    if (i < f.size() && f[i] == '^') ++i;
    if (i < f.size() && f[i] == ']') ++i;
    while (i < f.size() && f[i] != ']') ++i;
    if (i >= f.size()) return false;
    ++i;
    return true;
}

// Decodes UTF-8; false (and an empty text) when it is not valid.
bool DecodeUtf8(const char* AData, std::u16string& AText) {
    try {
        AText = UtfConverter::FromUtf8(AData);
        return true;
    } catch (const std::exception&) {
        // Any std::exception from the converter counts as invalid input.
        AText.clear();
        return false;
    }
}
}  // namespace

// ---------------------------------------------------------------- QFComBuff

void QFComBuff::Assign(const std::string& AString, int AMode) {
    String = AString;
    Mode = AMode;
    // Zeroing drops bytes left from a longer earlier message.
    std::memset(Buffer, 0, sizeof Buffer);
    len = 0;
    if (AMode == 0) {
        len = static_cast<int>(std::min<size_t>(AString.size(), Capacity));
        std::memcpy(Buffer, AString.data(), static_cast<size_t>(len));
        return;
    }
    // Modes other than 0 read hexadecimal numbers separated by white space, keeping the low byte
    // of each. Example: "1B 40 0D" gives 0x1B, 0x40, 0x0D with len 3, and "1FF" gives 0xFF.
    const char* p = AString.c_str();
    while (len < Capacity) {
        char* end = nullptr;
        const unsigned long v = std::strtoul(p, &end, 16);
        // Parsing stops at the first token that is not a hexadecimal number: "1B zz 0D" gives only
        // 0x1B.
        if (end == p) break;
        Buffer[len++] = static_cast<char>(v & 0xFF);
        p = end;
    }
}

// ---------------------------------------------------------------- field

QVariableFComPort::QVariableFComPort(Renderable* AParent) : QVariableFieldsManager(AParent) {
    VariableFieldIsReadyToPrint = false;
    VF_FreqErrorLock = false;
    VF_FreqWarningLock = false;
    if (Parent != nullptr) {
        // The web editor enters the end character and the separator as codes.
        // assign(1, c), not = "1": g++ 12 warns falsely (-Wrestrict) on the literal.
        Parent->EditorData.Field3.assign(1, '1');
        Parent->EditorData.Field4.assign(1, '1');
    }
    if (DebugLevel > 101)
        lcout << "(Project Manager)QVariableFComPort::QVariableFComPort " << GetObjectIDString()
              << std::endl;
}

// The port is closed when the field goes, through the same path VF_Finish uses.
QVariableFComPort::~QVariableFComPort() { CloseComPort(); }

void QVariableFComPort::FormPortKind() {
    TypeOfInterface = 1;
    FullComPortPath = QDevicePrefs::SysRoot() + "/dev/ttyO2";
    const std::string& port = ComPortPath;
    // The tests run in this order, so a name holding both "Socket" and "Pipe" is a socket. A
    // "Bluetooth" name keeps interface 1 and changes only the path.
    if (Contains(port, "Socket")) {
        TypeOfInterface = 2;
        FullComPortPath = GlobalPrefs.TmpDir + port;
    } else if (Contains(port, "Bluetooth")) {
        // The device (or a link to it) lies in the data root; the name must not
        // lead out of it.
        const bool confined = !port.empty() && port[0] != '/' &&
                              ("/" + port + "/").find("/../") == std::string::npos;
        // A refused name leaves an empty path.
        FullComPortPath = confined ? GlobalPrefs.RootDir + port : std::string();
        if (!confined)
            lcout << GetObjectIDString() << "(Project Manager) ComPort ERROR: the port name '"
                  << port << "' leads out of the data root" << std::endl;
    } else if (Contains(port, "Pipe")) {
        TypeOfInterface = 3;
        FullComPortPath = GlobalPrefs.TmpDir + port;
    } else if (Contains(port, "TextFile")) {
        TypeOfInterface = 4;
        FullComPortPath = GlobalPrefs.TmpDir + port;
    }
}

int QVariableFComPort::XML_Load(xmlNodePtr ANode) {
    if (ANode == nullptr) return 0;
    std::u16string format;
    // The format is decoded before any member changes; a decoding failure is held in formatUtf8
    // and checked with the format below.
    const bool formatUtf8 = DecodeUtf8(xml2string(ANode, "FormattingString", "").c_str(), format);

    // The old port identity is kept so that, after loading, an open port is reopened only when its
    // device or line settings changed.
    const char oldType = TypeOfInterface;
    const std::string oldPath = FullComPortPath;
    const int oldBaud = Baud, oldBits = BitCount;

    ComPortPath = xml2string(ANode, "Port", "");
    Baud = xml2int(ANode, "Baud", 38400);
    BitCount = xml2int(ANode, "BitCount", 8);
    const int type = xml2int(ANode, "CommunicationType", 0);
    // Type 3 in the file is kept as type 2 with UseSeparatorChar; XML_Save writes 3 back for that
    // pair.
    UseSeparatorChar = type == 3;
    CommunicationType = type == 3 ? 2 : type;
    ReadyToPrintAfter = xml2int(ANode, "ReadyToPrintAfter", 0);
    // The count is clamped to 1..MaxSeparatedData, and names Object1 to Object(count − 1) are
    // read, one fewer than the count.
    NrOfSeparatedData = std::clamp(xml2int(ANode, "SeparatorDataCount", 1), 1, MaxSeparatedData);
    InputDataBuffering = xml2int(ANode, "DataBuffering", 1) != 0 ? 1 : 0;
    // Only the low byte is kept; the default 9 is the tab character.
    Separator = static_cast<char>(xml2int(ANode, "Separator", 9) & 0xFF);
    NameObjectForSeparatingData.clear();
    for (int i = 1; i < NrOfSeparatedData; ++i)
        NameObjectForSeparatingData.push_back(
            xml2string(ANode, ("Object" + std::to_string(i)).c_str(), ""));
    SendingMsgsFormat = xml2int(ANode, "SendingMsgsFormat", 0);
    // SendingMsgsFormat decides whether each message is stored as raw text (0) or as hexadecimal
    // bytes.
    BOnPrintStart.Assign(xml2string(ANode, "OnPrintStart", ""), SendingMsgsFormat);
    BOnPrintFinish.Assign(xml2string(ANode, "OnPrintFinish", ""), SendingMsgsFormat);
    BOnDataProcess.Assign(xml2string(ANode, "OnDataProcess", ""), SendingMsgsFormat);
    ProcFormattingString = xml2string(ANode, "ProcFormattingString", "");
    FormattingString = format;
    ScriptName = xml2string(ANode, "ScriptName", "");
    NoDataAction = xml2int(ANode, "NoDataAction", 0);
    MaxRepeatCount = xml2int(ANode, "MaxRepeatCount", 0);

    // ReadyToPrintAfter is read by type. Type 0 uses it as the pause in milliseconds (4..1000).
    // Type 1 uses it as the fixed message length (1..SlotCapacity). Type 2 uses its low byte as
    // the end character, so 13 ends each message at CR.
    switch (CommunicationType) {
        case 0:
            NextMessageReadDelay =
                std::clamp(ReadyToPrintAfter, MinMessageReadDelay, MaxMessageReadDelay);
            break;
        case 1:
            ReadDataLength = std::clamp(ReadyToPrintAfter, 1, SlotCapacity);
            break;
        case 2:
            ReadDataEndCharacter = static_cast<char>(ReadyToPrintAfter & 0xFF);
            break;
        default:
            break;
    }
    // The path is formed only after ComPortPath has been read.
    FormPortKind();

    FormatValid = formatUtf8 && FormattingStringIsValid(FormattingString);
    // ProcFormatBounded is replaced only when the format is valid; FormatFields tests
    // ProcFormatValid before using it.
    ProcFormatValid = ProcFormattingStringIsValid(ProcFormattingString, &ProcFormatBounded);
    if (!FormatValid)
        lcout << GetObjectIDString()
              << "(Project Manager) ComPort ERROR: FormattingString is not usable (text, \"%%\" "
                 "and up to five \"%s\"); the label text will be empty"
              << std::endl;
    if (!ProcFormatValid)
        lcout << GetObjectIDString()
              << "(Project Manager) ComPort ERROR: ProcFormattingString is not usable (text, "
                 "\"%%\", suppressed conversions and up to five \"%s\", \"%c\", \"%[...]\" "
                 "with a width of at most 1023); the label text will be empty"
              << std::endl;

    // A port that now names another device or line is opened afresh.
    if (ComPortDescriptor >= 0 && (oldType != TypeOfInterface || oldPath != FullComPortPath ||
                                   oldBaud != Baud || oldBits != BitCount)) {
        CloseComPort();
        ClosePort(true);
    }
    return 0;
}

int QVariableFComPort::XML_Save(xmlNodePtr ANode) {
    if (ANode == nullptr) return 0;
    xmlNodePtr node = xmlNewChild(ANode, nullptr, BAD_CAST "VariableFManager", nullptr);
    xmlWriteFormatAttribute(node, "VarFManType", "%s", "ComPort");
    xmlWriteFormatAttribute(node, "Port", "%s", ComPortPath.c_str());
    xmlWriteFormatAttribute(node, "Baud", "%d", Baud);
    xmlWriteFormatAttribute(node, "BitCount", "%d", BitCount);
    xmlWriteFormatAttribute(node, "CommunicationType", "%d",
                            CommunicationType == 2 && UseSeparatorChar ? 3 : CommunicationType);
    xmlWriteFormatAttribute(node, "ReadyToPrintAfter", "%d", ReadyToPrintAfter);
    xmlWriteFormatAttribute(node, "SeparatorDataCount", "%d", NrOfSeparatedData);
    xmlWriteFormatAttribute(node, "DataBuffering", "%d", InputDataBuffering);
    xmlWriteFormatAttribute(node, "Separator", "%d", static_cast<int>(Separator));
    for (int i = 1; i < NrOfSeparatedData; ++i) {
        const size_t k = static_cast<size_t>(i - 1);
        // Names missing from the list are saved as empty attributes, so the count and the ObjectN
        // attributes always agree.
        const std::string name =
            k < NameObjectForSeparatingData.size() ? NameObjectForSeparatingData[k] : "";
        xmlWriteFormatAttribute(node, ("Object" + std::to_string(i)).c_str(), "%s", name.c_str());
    }
    xmlWriteFormatAttribute(node, "SendingMsgsFormat", "%d", SendingMsgsFormat);
    xmlWriteFormatAttribute(node, "OnPrintStart", "%s", BOnPrintStart.GetString().c_str());
    xmlWriteFormatAttribute(node, "OnPrintFinish", "%s", BOnPrintFinish.GetString().c_str());
    xmlWriteFormatAttribute(node, "OnDataProcess", "%s", BOnDataProcess.GetString().c_str());
    xmlWriteFormatAttribute(node, "ProcFormattingString", "%s", ProcFormattingString.c_str());
    std::string format;
    try {
        format = UtfConverter::ToUtf8(FormattingString);
    } catch (const std::exception&) {
        // A text that cannot be converted is saved as an empty format, which makes the field's
        // label text empty after the next load.
        format.clear();
    }
    xmlWriteFormatAttribute(node, "FormattingString", "%s", format.c_str());
    xmlWriteFormatAttribute(node, "ScriptName", "%s", ScriptName.c_str());
    xmlWriteFormatAttribute(node, "NoDataAction", "%d", NoDataAction);
    xmlWriteFormatAttribute(node, "MaxRepeatCount", "%d", MaxRepeatCount);
    return 0;
}

int QVariableFComPort::XML_SaveShortInfo(xmlNodePtr ANode) {
    xmlWriteFormatAttribute(ANode, "VarFManType", "%s", "ComPort");
    return 0;
}

// ---------------------------------------------------------------- formats

bool QVariableFComPort::FormattingStringIsValid(const std::u16string& AFormat) {
    return WalkLabelFormat(AFormat, nullptr, nullptr, MaxFormattedChars);
}

std::u16string QVariableFComPort::FormatText(const std::u16string& AFormat,
                                             const std::vector<std::u16string>& ATexts) {
    std::u16string out;
    if (!WalkLabelFormat(AFormat, &ATexts, &out, MaxFormattedChars)) return std::u16string();
    return out;
}

bool QVariableFComPort::ProcFormattingStringIsValid(const std::string& f, std::string* ABounded) {
    // The bounded form gives each stored conversion without a width the
    // buffer's, so that no value can pass its end.
    std::string bounded;
    // Example: "%*d;%s" becomes "%*d;%Ns" with N = ProcBufSize − 1, and "%[a-z]" becomes
    // "%N[a-z]".
    int conversions = 0;
    for (size_t i = 0; i < f.size();) {
        if (f[i] != '%') {
            bounded += f[i++];
            continue;
        }
        bounded += f[i++];
        if (i < f.size() && f[i] == '%') {
            bounded += f[i++];
            continue;
        }
        const bool suppressed = i < f.size() && f[i] == '*';
        if (suppressed) bounded += f[i++];
        int width = 0;
        bool hasWidth = false;
        while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
            width = std::min(100000, width * 10 + (f[i] - '0'));
            hasWidth = true;
            bounded += f[i++];
        }
        // A format that ends after "%", "*" or a width is refused.
        if (i >= f.size()) return false;
        if (suppressed) {
            // Nothing is stored: any conversion but "%n" may be skipped.
            while (i < f.size() && std::strchr("hlLqjzt", f[i]) != nullptr) bounded += f[i++];
            if (i >= f.size() || std::strchr("diouxXaAeEfFgGscp[", f[i]) == nullptr) return false;
        } else {
            if (std::strchr("sc[", f[i]) == nullptr) return false;
            // A width of 0 or one that leaves no room for the terminator is refused.
            if (hasWidth && (width < 1 || width > ProcBufSize - 1)) return false;
            // "%c" without a width takes one character.
            if (!hasWidth && f[i] != 'c') bounded += std::to_string(ProcBufSize - 1);
            if (++conversions > MaxConversions) return false;
        }
        const size_t from = i;
        // A scanset is copied whole after the inserted width; an unclosed one refuses the format.
        if (f[i++] == '[' && !SkipScanset(f, i)) return false;
        bounded.append(f, from, i - from);
    }
    // ABounded is written only on success.
    if (ABounded) *ABounded = std::move(bounded);
    return true;
}

// ---------------------------------------------------------------- reports

bool QVariableFComPort::UsesPort() const { return GlobalPrefs.Mode == 0 && !ComPortPath.empty(); }

void QVariableFComPort::ReportNotOpen() {
    // Reports go through VF_ReportFrequentError, whose lock flags VF_First and CloseComPort reset.
    VF_ReportFrequentError(GetObjectIDString() + MessageLogLine(E11021));
}

void QVariableFComPort::ReportBadData() {
    VF_ReportFrequentError(GetObjectIDString() + MessageLogLine(E11023));
}

void QVariableFComPort::Send(const QFComBuff& ABuff) {
    // A message that was never set has length 0 and causes no write.
    if (ABuff.length() > 0) WriteData(ABuff.GetBufferPtr(), ABuff.length());
}

// ---------------------------------------------------------------- cycle

int QVariableFComPort::VF_First() {
    if (DebugLevel > 101)
        lcout << "(Project Manager)QVariableFComPort::VF_First " << GetObjectIDString() << std::endl;
    VF_FreqErrorLock = false;
    VF_FreqWarningLock = false;
    // Outside Mode 0 no port is opened and no message is sent.
    if (GlobalPrefs.Mode != 0) return 0;
    DoubleBuffering = false;

    // Pause mode reads the port itself at each label: nothing is watched.
    SetAsynchronusMode(CommunicationType != 0);
    const int r = OpenComPort(0);
    // Result 1 ends the start without error, the same result for which RenderingBefore shows the
    // object's name.
    if (r == 1) return 0;
    // A failed open is an error only while PortIsNotConnected also says so.
    if (r != 0 && PortIsNotConnected()) {
        ReportNotOpen();
        return -1;
    }
    DiscardPendingInput();

    // The queue and separator state start empty for each run.
    DataReady = 0;
    RecivedWhilePrinting = false;
    DataArrivedOnEmptyQueue = false;
    SkipToMessageEnd = false;
    IdexOfDataToPrint = 0;
    IndexOfDataInTempReadBuff = 0;
    TempReadBuffLen[0] = 0;
    LastClearedLenIndex = 0;
    LastSeparatorPosition = 0;
    NrOfSeparatorReceived = 0;
    IsPrintStarted = true;
    // Starting the counter at MaxRepeatCount means that, with a nonzero limit, NoDataAction 2
    // repeats nothing before the first message arrives.
    RepeatCounter = MaxRepeatCount;

    if (BOnPrintStart.length() > 0) {
        Send(BOnPrintStart);
        // Only pause mode waits, because only pause mode reads the port itself at each label.
        if (CommunicationType == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(PrintStartPauseMs));
    }
    return 0;
}

void QVariableFComPort::DropPartialMessage() {
    LastSeparatorPosition = 0;
    NrOfSeparatorReceived = 0;
    // Only the slot being written is emptied; queued complete messages stay.
    TempReadBuffLen[IndexOfDataInTempReadBuff] = 0;
}

int QVariableFComPort::VF_Next(int) {
    if (DebugLevel > 101)
        lcout << "(Project Manager)QVariableFComPort::VF_Next " << GetObjectIDString() << std::endl;
    // Like VF_Finish, this step does nothing outside Mode 0 or without a port name.
    if (!UsesPort()) return 0;
    if (PortIsNotConnected()) {
        ReportNotOpen();
        return -1;
    }
    // OnDataProcess is sent after every label, before the queue moves on.
    Send(BOnDataProcess);
    VF_FreqWarningLock = false;
    // Data that came while this label was printed on an empty queue is all
    // for the next label: nothing is taken or dropped.
    const bool forNextLabel = RecivedWhilePrinting && DataArrivedOnEmptyQueue;
    if (DataReady >= 1 && !forNextLabel) {
        --DataReady;
        if (!RecivedWhilePrinting) ChangeIndexOfData(IdexOfDataToPrint);
        // A fresh message resets the repeat count, so NoDataAction 2 may repeat it again.
        RepeatCounter = 0;
    } else if (!forNextLabel) {
        // With nothing taken, the partial message survives only while NoDataAction 2 is under its
        // limit, or while NoDataAction 1 has separators of a message that came during printing.
        // With MaxRepeatCount 0, repeating is false here.
        const bool repeating = NoDataAction == 2 && RepeatCounter < MaxRepeatCount;
        const bool printingPart =
            NoDataAction == 1 && NrOfSeparatorReceived != 0 && RecivedWhilePrinting;
        if (!repeating && !printingPart) DropPartialMessage();
    }
    // Without buffering, any partial message is dropped after every label.
    if (InputDataBuffering == 0) DropPartialMessage();
    // The flags are cleared so that they describe only what comes during the next label.
    RecivedWhilePrinting = false;
    DataArrivedOnEmptyQueue = false;
    if (DebugLevel == 90 || DebugLevel == 91)
        lcout << "QVariableFComPort::VF_Next w:" << IndexOfDataInTempReadBuff
              << " p:" << IdexOfDataToPrint << " DataReady:" << DataReady << std::endl;
    return 0;
}

int QVariableFComPort::VF_Finish() {
    if (DebugLevel > 101)
        lcout << "(Project Manager)QVariableFComPort::VF_Finish " << GetObjectIDString()
              << std::endl;
    if (!UsesPort()) return 0;
    if (PortIsNotConnected()) {
        ReportNotOpen();
        return -1;
    }
    // The finish message is sent before the port closes.
    Send(BOnPrintFinish);
    CloseComPort();
    IsPrintStarted = false;
    return 0;
}

int QVariableFComPort::CloseComPort() {
    VF_FreqErrorLock = false;
    VF_FreqWarningLock = false;
    // The locks are reset even when no port is open.
    if (ComPortDescriptor >= 0) ClosePort(false);
    return 0;
}

void QVariableFComPort::RenderingBefore() {
    if (Parent == nullptr) return;
    // Outside Mode 0 the object shows its own name; a name that is not valid UTF-8 shows as empty.
    if (GlobalPrefs.Mode != 0) {
        std::u16string name;
        DecodeUtf8(Parent->ObjectName.c_str(), name);
        VF_SetObjectText(name, false);
        return;
    }
    const int r = OpenComPort(0);
    if (r == 0) {
        VFText = CreateVFContent();
        // A new message is drawn again, also by a render of changed objects only.
        if (VF_SetObjectText(VFText, true)) Parent->Refresh = true;
    } else if (r == 1) {
        std::u16string name;
        DecodeUtf8(Parent->ObjectName.c_str(), name);
        VF_SetObjectText(name, false);
    } else if (ComPortDescriptor < 0) {
        VF_SetObjectText(std::u16string(), false);
        ReportNotOpen();
    }
}

void QVariableFComPort::RenderingAfter() {
    if (!ComPortPath.empty()) RecordPreviousDim();
}

// ---------------------------------------------------------------- label text

int QVariableFComPort::SeparateDataFromComPort() {
    // Only the fields in use are cleared. Example with a tab separator and 2 fields: "A\tB\r"
    // gives "A" and "B", dropping the CR, and returns 0. "A" alone finds 1 field and returns −1.
    for (int f = 0; f < NrOfSeparatedData && f < MaxSeparatedData; ++f)
        std::memset(SeparatedDataBuff[f], 0, SeparatedDataSize);
    int field = 0, pos = 0;
    // Reading stops at a zero byte, at the end of ReadBuff, or once MaxSeparatedData fields are
    // filled.
    for (int i = 0; i < ReadBuffSize && ReadBuff[i] != '\0' && field < MaxSeparatedData; ++i) {
        const char c = ReadBuff[i];
        if (c == Separator) {
            SeparatedDataBuff[field][pos] = '\0';
            ++field;
            pos = 0;
        } else if (c != '\r' && pos < SeparatedDataSize - 1) {
            SeparatedDataBuff[field][pos++] = c;
        }
    }
    // After a separator at the last field index, field equals MaxSeparatedData and nothing is
    // written.
    if (field < MaxSeparatedData) SeparatedDataBuff[field][pos] = '\0';
    const int found = std::min(field + 1, MaxSeparatedData);
    return found < NrOfSeparatedData ? -1 : 0;
}

std::u16string QVariableFComPort::FormatFields() {
    if (!FormatValid) return std::u16string();
    if (!ProcFormattingString.empty()) {
        // The ASCII test repeats at every label, although the format was checked at load.
        if (!IsPrintableAscii(ProcFormattingString) || !ProcFormatValid) return std::u16string();
        // The first stored conversion fills ProcBuf1. Every later one goes to ProcBuf2, so the
        // last match wins, and unmatched targets stay as CreateVFContent zeroed them. Example:
        // "%[^,],%s" on "12,ab" gives "12" and "ab", and "%s-%s" then gives "12-ab".
        std::sscanf(SeparatedDataBuff[0], ProcFormatBounded.c_str(), ProcBuf1, ProcBuf2,
                    ProcBuf2, ProcBuf2, ProcBuf2);
        std::u16string first, second;
        if (!DecodeUtf8(ProcBuf1, first) || !DecodeUtf8(ProcBuf2, second)) {
            ReportBadData();
            return std::u16string();
        }
        // Only the first separated field feeds the label text, with or without a scan format.
        return FormatText(FormattingString, {first, second, second, second, second});
    }
    std::u16string field;
    if (!DecodeUtf8(SeparatedDataBuff[0], field)) {
        ReportBadData();
        return std::u16string();
    }
    return FormatText(FormattingString, {field});
}

std::u16string QVariableFComPort::CreateVFContent() {
    NoData = false;
    // Zeroed buffers make a scan that matches nothing yield empty values.
    std::memset(ProcBuf1, 0, sizeof ProcBuf1);
    std::memset(ProcBuf2, 0, sizeof ProcBuf2);
    VariableFieldIsReadyToPrint = true;

    bool haveMessage = false;
    if (CommunicationType == 0) {
        // Pause mode: what is waiting after the pause is one message.
        std::this_thread::sleep_for(std::chrono::milliseconds(NextMessageReadDelay));
        if (ReadData() <= 0) {
            NoData = true;
            ReadBuff[0] = '\0';
        } else {
            RepeatCounter = 0;
            haveMessage = true;
        }
    } else if (CommunicationType == 1 || CommunicationType == 2) {
        if (DataReady == 0) NoData = true;
        if (InputDataBuffering == 0)
            IdexOfDataToPrint = SetIdexOfDataToPrint(IndexOfDataInTempReadBuff);
        // Otherwise ReadBuff keeps its earlier content; the copy is clamped to one slot's
        // capacity.
        if (NoDataAction == 1 || DataReady > 0 || InputDataBuffering == 0) {
            const int p = IdexOfDataToPrint;
            const int n = std::clamp(TempReadBuffLen[p], 0, SlotCapacity);
            std::memcpy(ReadBuff, TempReadBuff[p], static_cast<size_t>(n));
            ReadBuff[n] = '\0';
        }
        // A partial message copied for NoDataAction 1 does not count as a message.
        haveMessage = DataReady > 0;
    }

    bool toNoDataStep = false;
    // With no message, NoDataAction 1 with separators received still splits and prints the partial
    // message. Under its limit, NoDataAction 2 counts a repeat and skips formatting. Other actions
    // clear the fields, so the format gets empty values.
    if (!haveMessage && !(NoDataAction == 1 && NrOfSeparatorReceived > 0)) {
        if (NoDataAction == 2 && (MaxRepeatCount == 0 || RepeatCounter < MaxRepeatCount)) {
            ++RepeatCounter;
            toNoDataStep = true;
        } else if (NoDataAction != 2) {
            for (int f = 0; f < NrOfSeparatedData && f < MaxSeparatedData; ++f)
                std::memset(SeparatedDataBuff[f], 0, SeparatedDataSize);
        }
    } else {
        SeparateDataFromComPort();
    }

    std::u16string text;
    if (!toNoDataStep) {
        text = FormatFields();
        // A label with data returns its formatted text at once.
        if (!NoData) return text;
    }
    switch (NoDataAction) {
        case 1:
            return text;
        case 2:
            // VFText still holds the previous label's text, so that text is repeated. Example:
            // with limit 2 and counter 0, the first empty label raises the counter to 1 and
            // repeats; the next raises it to 2 and ends here.
            if (MaxRepeatCount == 0 || RepeatCounter < MaxRepeatCount) return VFText;
            VariableFieldIsReadyToPrint = false;
            return std::u16string();
        case 0:
            VariableFieldIsReadyToPrint = false;
            // Action 0 formats with no values, so only the literal text and padding remain, and
            // the field is marked not ready.
            return FormatValid ? FormatText(FormattingString, {}) : std::u16string();
        default:
            return std::u16string();
    }
}

#include "VFTextFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <ostream>
#include <stdexcept>

#include "Conversions.h"
#include "DebugLevel.h"
#include "Files.h"
#include "GlobalPrefs.h"
#include "LogSystem.h"
#include "MessageCodes.h"
#include "Renderable.h"
#include "XmlAccess.h"

QVariableFTxtFile::QVariableFTxtFile(Renderable* AParent) : QVariableFieldsManager(AParent) {
    VF_FreqErrorLock = false;
    RenameParentByDefault("Text file");
}

QVariableFTxtFile::~QVariableFTxtFile() {
    if (InFile.is_open()) {
        InFile.close();
        if (DebugLevel > 100 && InFile.fail())
            lcout << "(Project Manager)QVariableFTxtFile::~QVariableFTxtFile: close failed: "
                  << std::strerror(errno) << std::endl;
    }
}

int QVariableFTxtFile::XML_Load(xmlNodePtr ANode) {
    if (ANode == nullptr) return 0;
    StoreActive = false;
    FilePath = xml2string(ANode, "FilePath", "");
    FullFilePath = FilePath.empty() ? std::string() : GlobalPrefs.RootDir + FilePath;
    LoadIdentity(ANode);
    LineCount = xml2int(ANode, "LineCount", 1);
    LineMax = xml2int(ANode, "LineMax", 0);
    LineStep = xml2int(ANode, "LineStep", 0);
    LineStartVal = std::clamp(xml2int(ANode, "LineStartVal", 0), 0, MaxLinePos);
    StartMode = xml2int(ANode, "StartMode", 0);
    CurrentLineEnd = LineStartVal;
    CurrentLineStart = LineStartVal;
    return 0;
}

int QVariableFTxtFile::XML_Save(xmlNodePtr ANode) {
    if (ANode == nullptr) return 0;
    xmlNodePtr node = xmlNewChild(ANode, nullptr, BAD_CAST "VariableFManager", nullptr);
    xmlWriteFormatAttribute(node, "VarFManType", "%s", "TxtFile");
    xmlWriteFormatAttribute(node, "UniqeID", "%s", UniqeID.c_str());
    xmlWriteFormatAttribute(node, "FilePath", "%s", FilePath.c_str());
    xmlWriteFormatAttribute(node, "LineCount", "%d", LineCount);
    xmlWriteFormatAttribute(node, "LineMax", "%d", LineMax);
    xmlWriteFormatAttribute(node, "LineStep", "%d", LineStep);
    xmlWriteFormatAttribute(node, "LineStartVal", "%d", LineStartVal);
    xmlWriteFormatAttribute(node, "StartMode", "%d", StartMode);
    xmlWriteFormatAttribute(node, "LineLastVal", "%d", LineLastVal);
    return 0;
}

int QVariableFTxtFile::XML_SaveShortInfo(xmlNodePtr ANode) {
    xmlWriteFormatAttribute(ANode, "VarFManType", "%s", "TxtFile");
    return 0;
}

// The lines one label moves over.
struct QLineWindow {
    int Count;     // lines shown
    int Lines;     // lines moved over (at least Count)
    int Last;      // the last line used
    int StartVal;  // where the text starts again
};

namespace {

// Rewinds AIn and skips to line APos (0..1000000), which becomes ALineEnd;
// 0, or -52 when the file ends first.
int PositionLines(std::istream& AIn, int& ALineEnd, int APos) {
    const int pos = std::clamp(APos, 0, QVariableFTxtFile::MaxLinePos);
    ALineEnd = pos;
    const int skip = pos > 0 ? pos - 1 : 0;
    AIn.clear();
    AIn.seekg(0, std::ios::beg);
    for (int i = 0; i < skip; ++i) {
        AIn.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
        if (AIn.eof()) return -52;
    }
    return 0;
}

// Opens the text file AFilePath inside the data root ARoot for reading (a
// regular file; the stream reads the file that was opened, never the name
// again); 0, or -51.
int OpenLines(std::ifstream& AIn, const std::string& ARoot, const std::string& AFilePath) {
    const int fd = OpenConfined(ARoot, AFilePath, O_RDONLY | O_NONBLOCK);
    if (fd < 0) return -51;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -51;
    }
    AIn.clear();
    AIn.open(FdPath(fd), std::ios::in | std::ios::binary);
    close(fd);
    if (!AIn.is_open()) {
        AIn.clear();
        return -51;
    }
    return 0;
}

// Reads one label's window from AIn, which stands at line ALineEnd: AOnLine
// (index, line without its line end, line number) for each line shown. At
// Last or the end of the file the stream goes back to StartVal (AWrapped, when
// given, is set). 0, or -52 when it cannot.
template <typename F>
int ReadWindow(std::istream& AIn, int& ALineEnd, const QLineWindow& AWindow, F&& AOnLine,
               bool* AWrapped = nullptr) {
    std::string line;
    for (int i = 0; i < AWindow.Lines; ++i) {
        if (AIn.eof()) break;
        std::getline(AIn, line);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (i < AWindow.Count) AOnLine(i, line, ALineEnd);
        ++ALineEnd;
        if (ALineEnd > AWindow.Last) {
            if (AWrapped) *AWrapped = true;
            return PositionLines(AIn, ALineEnd, AWindow.StartVal);
        }
    }
    if (AIn.eof()) {
        if (DebugLevel > 100)
            lcout << "(Project Manager)QVariableFTxtFile: end of file, back to LineStartVal" << std::endl;
        if (AWrapped) *AWrapped = true;
        return PositionLines(AIn, ALineEnd, AWindow.StartVal);
    }
    return 0;
}

}  // namespace

int QVariableFTxtFile::PositionTxtFile(int ALinePos) {
    if (!InFile.is_open()) {
        CurrentLineEnd = std::clamp(ALinePos, 0, MaxLinePos);
        if (DebugLevel > 99)
            lcout << "(Project Manager)QVariableFTxtFile::PositionTxtFile: file is not open! "
                     "Aborting!!!"
                  << std::endl;
        return -51;
    }
    return PositionLines(InFile, CurrentLineEnd, ALinePos);
}

int QVariableFTxtFile::PassStart(int ALinePos) const {
    return StartMode == 1 ? std::max(ALinePos, 1) : ALinePos;
}

int QVariableFTxtFile::OpenTxtFile(int ALinePos) {
    if (FullFilePath.empty()) return 1;
    if (InFile.is_open()) {
        if (InFile.good()) return 0;
        InFile.clear();
        if (!InFile.good()) {
            lcout << "(Project Manager)QVariableFTxtFile::OpenTxtFile: rdstate:"
                  << static_cast<int>(InFile.rdstate()) << std::endl;
            return -10;
        }
        return 0;
    }
    if (OpenLines(InFile, GlobalPrefs.RootDir, FilePath) != 0) return -51;
    return PositionTxtFile(ALinePos);
}

std::u16string QVariableFTxtFile::CreateVFContent() {
    const int r = OpenTxtFile(CurrentLineEnd);
    if (r == 1) return std::u16string();
    if (r == -51) {
        VF_ReportFrequentError(GetObjectIDString() + MessageLogLine(E11010));
        return std::u16string();
    }
    if (r != 0) {
        VF_ReportFrequentError(GetObjectIDString() + MessageLogLine(E11011));
        lcout << "(Project Manager)QVariableFTxtFile::CreateVFContent: Error opening file. "
                 "OpenFileResult="
              << r << std::endl;
        return std::u16string();
    }

    std::u16string text;
    if (LineCount > MaxLineCount) LineCount = MaxLineCount;
    if (LineStep > MaxLineCount) LineStep = MaxLineCount;
    const QLineWindow window = Window();
    const int count = window.Count;
    const int read = ReadWindow(InFile, CurrentLineEnd, window, [&](int i, const std::string& line, int number) {
        try {
            text += UtfConverter::FromUtf8(line);
        } catch (const std::exception&) {
            // The line shows empty; the following lines are read as usual.
            VF_ReportFrequentError(GetObjectIDString() +
                                   "(Project Manager) Variable field 'Text File': line " +
                                   std::to_string(number) + " is not valid UTF-8");
        }
        if (i < count - 1) text += u'\n';
    });
    if (read != 0) {
        VF_ReportFrequentError(GetObjectIDString() + MessageLogLine(E11011));
        return std::u16string();
    }
    return text;
}

QLineWindow QVariableFTxtFile::Window() const {
    const int count = LineCount == 0 ? MaxLineCount : std::min(LineCount, MaxLineCount);
    return {count, std::max(count, std::min(LineStep, MaxLineCount)), LineMax == 0 ? MaxLinePos : LineMax,
            PassStart(LineStartVal)};
}

void QVariableFTxtFile::RenderingBefore() {
    if (!InFile.is_open()) VFText = CreateVFContent();
    const bool changed = VF_SetObjectText(VFText, false);
    if (Parent) Parent->Refresh = changed;
    CurrentLineStart_buffered = CurrentLineStart;
}

void QVariableFTxtFile::RenderingAfter() {
    RecordPreviousDim();
}

int QVariableFTxtFile::LoadStoredVal() {
    xmlNodePtr entry = StoreEntry(false);
    if (entry == nullptr) return 0;
    LineLastVal = xml2int(entry, "Val", LineStartVal);
    if (DebugLevel > 100)
        lcout << "(Project Manager)Saved TXT FILE last value:" << LineLastVal << std::endl;
    return 0;
}

int QVariableFTxtFile::VF_First() {
    VF_FreqErrorLock = false;
    if (InFile.is_open() || InFile.fail()) {
        if (InFile.is_open()) InFile.close();
    }
    InFile.clear();
    const int loaded = StoreXmlDocInit();
    LoadStoredVal();
    if (StartMode == 0)
        CurrentLineEnd = LineStartVal;
    else if (StartMode == 1)
        CurrentLineEnd = PassStart(LineLastVal);  // nothing stored yet: LineLastVal 0
    CurrentLineStart = CurrentLineEnd;
    return loaded;
}

int QVariableFTxtFile::VF_Next(int AMode) {
    CurrentLineStart = CurrentLineEnd;
    VFText = CreateVFContent();
    const bool changed = VF_SetObjectText(VFText, false);
    if (Parent) Parent->Refresh = changed;
    if (AMode == 1) VF_RecordLastLabel();
    return 0;
}

void QVariableFTxtFile::VF_RecordLastLabel() {
    LineLastVal = CurrentLineStart_buffered;
    StoreActive = true;
}

namespace {
// The field's lines counted on with a stream of its own: the same windows, the
// same returns to the first line, so the reservation lands where the field will.
//
// A power cut never takes the field back in its current pass through the file.
// A pass that the reservation can reach around (ALabels + 1 labels or fewer)
// would store a line anywhere in it, also behind what was printed: such a field
// stores the line a pass starts at instead, and the restart after a power cut
// begins the next pass. A longer pass stores the line ALabels labels on: the
// restart continues forward, a gap.
class QTxtFileAhead : public QStoreAhead {
public:
    // AOffset: where the field's stream stands, at line ALineEnd, the start
    // of the label after the one drawn last; -1: the field's file is closed
    // (the label drawn last has not read its lines, it starts at ALineEnd).
    QTxtFileAhead(std::string ARoot, std::string AFilePath, int ALineEnd, std::streamoff AOffset,
                  const QLineWindow& AWindow)
        : Root(std::move(ARoot)), FilePath(std::move(AFilePath)), LineEnd(ALineEnd), Offset(AOffset),
          Window(AWindow) {}
    void CountAhead(int ALabels) override {
        const int start = LineEnd;
        if (ALabels < 1 || FilePath.empty() || OpenLines(In, Root, FilePath) != 0) return;
        if (ShortPass(static_cast<int64_t>(ALabels) + 1)) return;
        // Where the field stands, by its offset: line numbers from position 0 name
        // the lines one lower.
        In.clear();
        if (Offset >= 0)
            In.seekg(Offset);
        else if (PositionLines(In, LineEnd, start) != 0)
            LineEnd = start;
        if (!In.good()) return;
        for (int n = Offset >= 0 ? 1 : 0; n < ALabels; ++n)
            if (ReadWindow(In, LineEnd, Window, [](int, const std::string&, int) {}) != 0) break;
    }
    void Put(xmlNodePtr AEntry) const override { xmlWriteFormatAttribute(AEntry, "Val", "%d", LineEnd); }

private:
    // Reads one pass from its first line: when it ends within ALimit labels,
    // LineEnd is the line a pass starts at and true is returned.
    bool ShortPass(int64_t ALimit) {
        int line = 0;
        if (PositionLines(In, line, Window.StartVal) != 0 || !In.good()) return false;
        for (int64_t n = 0; n < ALimit; ++n) {
            bool wrapped = false;
            if (ReadWindow(In, line, Window, [](int, const std::string&, int) {}, &wrapped) != 0) return false;
            if (wrapped) {
                LineEnd = line;
                return true;
            }
        }
        return false;
    }

    std::string Root;
    std::string FilePath;
    int LineEnd;
    std::streamoff Offset;
    QLineWindow Window;
    std::ifstream In;
};
}  // namespace

std::unique_ptr<QStoreAhead> QVariableFTxtFile::VF_Ahead() {
    const QLineWindow window = Window();
    // A closed file: no label has read its lines since VF_First, or the file
    // cannot be read (the ahead then cannot either, and stays too).
    const std::streamoff offset = InFile.is_open() && InFile.good() ? std::streamoff(InFile.tellg()) : -1;
    return std::make_unique<QTxtFileAhead>(GlobalPrefs.RootDir, FilePath, CurrentLineEnd, offset, window);
}

int QVariableFTxtFile::VF_Store() {
    if (StoreReserved) {
        // What is recorded replaces the reservation.
        StoreActive = true;
        StoreReserved = false;
    }
    if (!StoreActive) return 0;
    // Loaded here too, so that a reset after the project's store step is written.
    if (StoreXmlDocInit() != 0) return -1;  // still marked: a later store writes it
    xmlNodePtr entry = StoreEntry(true);
    if (entry == nullptr) return 0;
    xmlWriteFormatAttribute(entry, "Val", "%d", LineLastVal);
    if (StoreWriteDoc() != 0) return -1;  // still marked: the next store writes it
    StoreActive = false;
    if (DebugLevel > 100)
        lcout << "(Project Manager)TXT FILE line last value saved. LineLastVal:" << LineLastVal
              << std::endl;
    return 0;
}

void QVariableFTxtFile::StoreWriteFailed() {
    StoreActive = true;
}

int QVariableFTxtFile::VF_Reset() {
    LineLastVal = CurrentLineStart;
    StoreActive = true;
    const int stored = VF_Store();
    VF_First();
    return stored;
}

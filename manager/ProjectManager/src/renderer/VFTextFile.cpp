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

int QVariableFTxtFile::PositionTxtFile(int ALinePos) {
    const int pos = std::clamp(ALinePos, 0, MaxLinePos);
    CurrentLineEnd = pos;
    const int skip = pos > 0 ? pos - 1 : 0;
    if (!InFile.is_open()) {
        if (DebugLevel > 99)
            lcout << "(Project Manager)QVariableFTxtFile::PositionTxtFile: file is not open! "
                     "Aborting!!!"
                  << std::endl;
        return -51;
    }
    InFile.clear();
    InFile.seekg(0, std::ios::beg);
    for (int i = 0; i < skip; ++i) {
        InFile.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
        if (InFile.eof()) return -52;
    }
    return 0;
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
    // The file must lie inside the data root and be a regular file; the stream
    // reads the file that was opened, never the name again.
    const int fd = OpenConfined(GlobalPrefs.RootDir, FilePath, O_RDONLY | O_NONBLOCK);
    if (fd < 0) return -51;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -51;
    }
    InFile.clear();
    InFile.open(FdPath(fd), std::ios::in | std::ios::binary);
    close(fd);
    if (!InFile.is_open()) {
        InFile.clear();
        return -51;
    }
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

    if (LineCount > MaxLineCount) LineCount = MaxLineCount;
    if (LineStep > MaxLineCount) LineStep = MaxLineCount;
    const int count = LineCount == 0 ? MaxLineCount : LineCount;
    const int last = LineMax == 0 ? MaxLinePos : LineMax;
    const int n = std::max(count, LineStep);

    std::u16string text;
    std::string line;
    for (int i = 0; i < n; ++i) {
        if (InFile.eof()) break;
        std::getline(InFile, line);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (i < count) {
            try {
                text += UtfConverter::FromUtf8(line);
            } catch (const std::exception&) {
                // The line shows empty; the following lines are read as usual.
                VF_ReportFrequentError(GetObjectIDString() +
                                       "(Project Manager) Variable field 'Text File': line " +
                                       std::to_string(CurrentLineEnd) + " is not valid UTF-8");
            }
            if (i < count - 1) text += u'\n';
        }
        ++CurrentLineEnd;
        if (CurrentLineEnd > last) {
            if (PositionTxtFile(PassStart(LineStartVal)) != 0) {
                VF_ReportFrequentError(GetObjectIDString() + MessageLogLine(E11011));
                return std::u16string();
            }
            break;
        }
    }
    if (InFile.eof()) {
        if (DebugLevel > 100)
            lcout << "(Project Manager)QVariableFTxtFile::CreateVFContent: EOF, positioning file "
                     "to LineStartVal!"
                  << std::endl;
        if (PositionTxtFile(PassStart(LineStartVal)) != 0) {
            VF_ReportFrequentError(GetObjectIDString() + MessageLogLine(E11011));
            return std::u16string();
        }
    }
    return text;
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
    StoreXmlDocInit();
    LoadStoredVal();
    if (StartMode == 0)
        CurrentLineEnd = LineStartVal;
    else if (StartMode == 1)
        CurrentLineEnd = PassStart(LineLastVal);  // nothing stored yet: LineLastVal 0
    CurrentLineStart = CurrentLineEnd;
    return 0;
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

int QVariableFTxtFile::VF_Store() {
    if (!StoreActive) return 0;
    // Loaded here too, so that a reset after the project's store step is written.
    if (XMLStoreDoc == nullptr) StoreXmlDocInit();
    xmlNodePtr entry = StoreEntry(true);
    if (entry == nullptr) return 0;
    xmlWriteFormatAttribute(entry, "Val", "%d", LineLastVal);
    if (StoreWriteDoc() != 0) return 0;  // still marked: the next store writes it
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
    VF_Store();
    VF_First();
    return 0;
}

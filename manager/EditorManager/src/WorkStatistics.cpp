#include "WorkStatistics.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "DebugLevel.h"
#include "DriverFiles.h"
#include "Files.h"
#include "LogSystem.h"
#include "XmlAccess.h"

namespace
{

const char* const RootName = "TVQ_PrinterStatistics";
const char* const BasicName = "Basic_Statistics";
const char* const ExtraName = "Extra_Statistics";
const char* const ProjectName = "Project";
const char* const ItemName = "item";
const char* const TimeItem = "OperateTime";
const char* const PrintoutsItem = "MadePrintouts";
const char* const CrcItem = "CRC";
const char* const JournalName = "StatisticsSave.journal";
const char* const JournalHead = "TVQ statistics journal 1\n";
// Journal keys of the four files.
const char* const MainKey = "main";
const char* const BackupKey = "backup";
const char* const ServiceKey = "service";
const char* const UserKey = "user";
constexpr size_t JournalLimit = 4u << 20;

constexpr uint32_t CrcConstant = 0x04C11DB7;
// Folders made by the constructor: shared with the web server's group.
constexpr int FolderMode = 0770;

bool Tracing()
{
    return DebugLevel == 92;
}

// Numbers are stored as signed 32-bit decimals whatever their meaning.
uint32_t ReadWord(xmlNodePtr ANode, const char* AProp)
{
    return static_cast<uint32_t>(xml2long(ANode, AProp, 0));
}

void WriteWord(xmlNodePtr ANode, const char* AProp, uint32_t AValue)
{
    xmlWriteFormatAttribute(ANode, AProp, "%ld", static_cast<long>(static_cast<int32_t>(AValue)));
}

// Makes a rename in the file's folder durable.
void SyncFolderOf(const std::string& AFile)
{
    const int fd = open(RemovePathSection(AFile).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    fsync(fd);
    close(fd);
}

// Writes the file whole and makes it durable.
bool SaveText(const std::string& AFile, const std::string& AText)
{
    if (!WriteFileAtomic(AFile, AText))
        return false;
    SyncFolderOf(AFile);
    return true;
}

int SaveDocument(xmlDocPtr ADoc, const std::string& AFile)
{
    if (XML_SaveAtomic(ADoc, AFile) != 0)
        return -1;
    SyncFolderOf(AFile);
    return 0;
}

void Log(const char* AWhere, const char* AWhat)
{
    lcout << "> > (Printer Manager) QWorkStatistics::" << AWhere << " " << AWhat << std::endl;
}

// A failure that concerns one file, named after the text.
void Log(const char* AWhere, const char* AWhat, const std::string& AFile)
{
    lcout << "> > (Printer Manager) QWorkStatistics::" << AWhere << " " << AWhat << ": " << AFile << std::endl;
}

// True when the file's folder is there and writable: a file that is written
// after the commit must not fail for a reason that can be seen before it.
bool FolderWritable(const std::string& AFile)
{
    const std::string folder = RemovePathSection(AFile);
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    close(fd);
    return access(folder.c_str(), W_OK) == 0;
}

// Journal: the head line, then for each file a line "KEY LENGTH" followed by
// LENGTH bytes of content and a line feed, then "end CRC" over all before it.
std::string JournalText(const std::vector<std::pair<std::string, std::string>>& AFiles)
{
    std::string text = JournalHead;
    for (const auto& [key, content] : AFiles)
        text += key + " " + std::to_string(content.size()) + "\n" + content + "\n";
    const uint32_t crc = CRC32_BlockCalculate(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    return text + "end " + std::to_string(crc) + "\n";
}

bool ParseJournal(const std::string& AText, std::vector<std::pair<std::string, std::string>>& AFiles)
{
    const size_t head = std::strlen(JournalHead);
    if (AText.compare(0, head, JournalHead) != 0)
        return false;
    size_t pos = head;
    for (;;)
    {
        const size_t eol = AText.find('\n', pos);
        if (eol == std::string::npos)
            return false;
        const std::string line = AText.substr(pos, eol - pos);
        const size_t blank = line.find(' ');
        if (blank == std::string::npos)
            return false;
        const std::string key = line.substr(0, blank);
        const std::string number = line.substr(blank + 1);
        if (number.empty() || number.size() > 10 || number.find_first_not_of("0123456789") != std::string::npos)
            return false;
        const unsigned long long value = std::stoull(number);
        if (key == "end")
        {
            const uint32_t crc = CRC32_BlockCalculate(reinterpret_cast<const unsigned char*>(AText.data()), pos);
            return eol + 1 == AText.size() && value == crc;
        }
        pos = eol + 1;
        if (value > AText.size() - pos || AText.size() - pos - value < 1 || AText[pos + value] != '\n')
            return false;
        AFiles.emplace_back(key, AText.substr(pos, value));
        pos += value + 1;
    }
}

// A statistics file's document (a new one when the file is missing or cannot be
// parsed) with its root and one section taken or made.
struct QStatisticsDocument
{
    XmlDocOwner Doc;
    xmlNodePtr Root = nullptr;
    xmlNodePtr Section = nullptr;
    bool Damaged = false;  // the file is there but could not be parsed

    // 0, or -1 / -2 / -3 (logged for AWhere) when the document, the root or the
    // section cannot be had.
    int Open(const std::string& AFile, const char* AWhere, const char* ASection, const char* ASectionError)
    {
        const bool existed = FileExists(AFile);
        Doc.reset(xmlNewDocument_checking(AFile, "UTF-8"));
        // A parsed document always has a root element: a new one has none.
        Damaged = existed && Doc && !xmlDocGetRootElement(Doc.get());
        if (!Doc)
        {
            Log(AWhere, "Could not Open XML file");
            return -1;
        }
        Root = xmlCreateRootNode_checking(Doc.get(), RootName);
        if (!Root)
        {
            Log(AWhere, "Could not find root_node");
            return -2;
        }
        Section = xmlCreateNode_checking(Root, ASection, nullptr);
        if (!Section)
        {
            Log(AWhere, ASectionError);
            return -3;
        }
        return 0;
    }
};

} // namespace

uint32_t CRC32_Calculate(uint32_t AValue)
{
    for (int bit = 0; bit < 8; ++bit)
        AValue = (AValue & 1) ? (AValue >> 1) ^ CrcConstant : AValue >> 1;
    return AValue;
}

uint32_t CRC32_BlockCalculate(const unsigned char* ABuffer, size_t ACount)
{
    uint32_t crc = 0;
    for (size_t i = 0; i < ACount; ++i)
        crc = CRC32_Calculate((crc ^ ABuffer[i]) & 0xFF) ^ (crc >> 8);
    return crc;
}

QWorkStatistics::QWorkStatistics()
{
    const std::string sys = SysRoot();
    InfoPath = sys + "/media/iflash2/Info/";
    InfoPath_Backup = sys + "/media/iflash1/InfoBackUp/";
    UserInfoPath = sys + "/home/printer/StorageDiskVar/";
    Info_File = InfoPath + "InfoReport.xml";
    Info_BackupFile = InfoPath_Backup + "InfoReport.xml";
    ServiceInfo_File = InfoPath + "ServiceInfoReport.xml";
    UserInfo_File = UserInfoPath + "UserInfoReport.xml";
    Journal_File = InfoPath + JournalName;

    // A save that was committed but not written out comes first; a journal
    // that was never committed is dropped (its counts stayed with the driver).
    FinishSave();
    unlink((Journal_File + ".new").c_str());
    if (!FileExists(InfoPath))
    {
        mkdir_tree(InfoPath, FolderMode);
        SetDefault(Info_File);
        SetDefault(ServiceInfo_File);
    }
    if (!FileExists(InfoPath_Backup))
    {
        mkdir_tree(InfoPath_Backup, FolderMode);
        SetDefault(Info_BackupFile);
    }
    for (const std::string* file : {&Info_File, &ServiceInfo_File, &UserInfo_File, &Info_BackupFile})
        if (!FileExists(*file))
            SetDefault(*file);
    SaveProjectInfo("", 0);
}

void QWorkStatistics::SetDefault(const std::string& AFile)
{
    if (Tracing())
        lcout << "(Printer Manager) QWorkStatistics::SetDefault to File:" << AFile << std::endl;
    Time = 0;
    Printouts = 0;
    if (FinishSave() != 0)
    {
        Log("SetDefault", "Could not finish the last save; file not reset");
        return;
    }
    SaveBasicInfoToFile(AFile, true);
}

uint32_t QWorkStatistics::CalcCrc() const
{
    unsigned char bytes[8];
    for (int i = 0; i < 4; ++i)
    {
        bytes[i] = static_cast<unsigned char>(Time >> (8 * i));
        bytes[4 + i] = static_cast<unsigned char>(Printouts >> (8 * i));
    }
    return CRC32_BlockCalculate(bytes, sizeof bytes);
}

int QWorkStatistics::GetFromFile(const std::string& AFile)
{
    XmlDocOwner doc(XML_ReadFile(AFile, "UTF-8"));
    if (!doc)
    {
        Log("GetFromFile", "Could not parse XML file", AFile);
        return -1;
    }
    return ReadBasic(doc.get(), AFile);
}

int QWorkStatistics::ReadBasic(xmlDocPtr ADoc, const std::string& AFile)
{
    xmlNodePtr root = XML_FindNode(RootName, xmlDocGetRootElement(ADoc), true);
    if (!root)
    {
        Log("GetFromFile", "Could not find root_node", AFile);
        return -2;
    }
    xmlNodePtr basic = XML_FindNode(BasicName, root->children, false);
    if (!basic)
    {
        Log("GetFromFile", "Could not find node", AFile);
        return -3;
    }
    const struct
    {
        const char* Name;
        uint32_t& Value;
    } items[] = {{TimeItem, Time}, {PrintoutsItem, Printouts}, {CrcItem, CRC}};
    for (const auto& item : items)
        if (xmlNodePtr node = XML_FindPropertyNode(ItemName, basic->children, "name", item.Name))
            item.Value = ReadWord(node, "value");
    if (Tracing())
        lcout << "GET INFO: Time:" << Time << " Printouts:" << Printouts << " Crc:" << CRC << std::endl;
    return 0;
}

int QWorkStatistics::SaveBasicInfoToFile(const std::string& AFile, bool ACreateDefault)
{
    std::string text;
    if (const int r = BasicInfoText(AFile, ACreateDefault, text))
        return r;
    if (!SaveText(AFile, text))
    {
        Log("SaveBasicInfoToFile", "Could not Open XML file");
        return -1;
    }
    return 0;
}

int QWorkStatistics::BasicInfoText(const std::string& AFile, bool ACreateDefault, std::string& AText)
{
    QStatisticsDocument doc;
    if (const int r = doc.Open(AFile, "SaveBasicInfoToFile", BasicName, "Could not find or create a node"))
        return r;
    if (const int r = SetBasic(doc.Section, AFile, ACreateDefault))
        return r;
    if (!XML_Serialise(doc.Doc.get(), AText))
    {
        Log("SaveBasicInfoToFile", "Could not Open XML file");
        return -1;
    }
    return 0;
}

int QWorkStatistics::SetBasic(xmlNodePtr ABasic, const std::string& AFile, bool ACreateDefault)
{
    xmlNodePtr basic = ABasic;
    CRC = CalcCrc();
    if (Tracing())
    {
        lcout << "FILE_NAME:" << AFile << std::endl;
        lcout << "SAVE: TIME:" << Time << " PRINTOUTS:" << Printouts << std::endl;
        if (ACreateDefault)
            lcout << "Save default nodes to XML info files" << std::endl;
    }
    // Each item is set where it exists and made where it is missing, so that a
    // file rebuilt from the backup, or reset over a stale copy, holds all three.
    const struct
    {
        const char* Name;
        uint32_t Value;
    } items[] = {{TimeItem, Time}, {PrintoutsItem, Printouts}, {CrcItem, CRC}};
    for (const auto& item : items)
    {
        xmlNodePtr node = XML_FindPropertyNode(ItemName, basic->children, "name", item.Name);
        if (!node)
        {
            node = xmlNewChild(basic, nullptr, BAD_CAST ItemName, nullptr);
            if (!node)
            {
                Log("SaveBasicInfoToFile", "Could not find or create a node");
                return -3;
            }
            xmlSetProp(node, BAD_CAST "name", BAD_CAST item.Name);
        }
        WriteWord(node, "value", item.Value);
    }
    return 0;
}

int QWorkStatistics::UpdateInfo(const std::string& AFile, uint32_t ATime, uint32_t APrintouts)
{
    if (const int r = AddToInfo(AFile, nullptr, ATime, APrintouts))
        return r;
    return SaveBasicInfoToFile(AFile, false) == 0 ? 0 : -1;
}

int QWorkStatistics::AddToInfo(const std::string& AFile, xmlDocPtr ADoc, uint32_t ATime, uint32_t APrintouts)
{
    if (Tracing())
        lcout << "(Printer Manager) QWorkStatistics::UpdateInfo - Info - Time:" << ATime
              << " Printouts:" << APrintouts << " in File:" << AFile << std::endl;
    if ((ADoc ? ReadBasic(ADoc, AFile) : GetFromFile(AFile)) != 0)
        return -1;
    if (!CrcMatches())
        return -2;
    Time += ATime;
    Printouts += APrintouts;
    return 0;
}

int QWorkStatistics::UpdateBasicInfo(uint32_t& ATotal)
{
    bool fromBackup = false;
    if (const int r = AddToBasic(ATotal, fromBackup))
        return r;
    // The file the values came from is written last: when the other write fails,
    // it still holds the old values, and the caller, keeping its counts, adds
    // them once more to those.
    if (fromBackup)
    {
        if (SaveBasicInfoToFile(Info_File, false) != 0)
            return -4;
        return SaveBasicInfoToFile(Info_BackupFile, false) == 0 ? 0 : -5;
    }
    if (SaveBasicInfoToFile(Info_BackupFile, false) != 0)
        return -5;
    return SaveBasicInfoToFile(Info_File, false) == 0 ? 0 : -4;
}

int QWorkStatistics::AddToBasic(uint32_t& ATotal, bool& AFromBackup)
{
    const uint32_t addTime = Time;
    const uint32_t addPrintouts = Printouts;
    ATotal = 0;

    // The backup serves when the main file cannot be read or its CRC is wrong.
    const int mainRead = GetFromFile(Info_File);
    const bool fromBackup = mainRead != 0 || !CrcMatches();
    AFromBackup = fromBackup;
    if (fromBackup)
    {
        const bool backupRead = GetFromFile(Info_BackupFile) == 0;
        if (mainRead != 0 && (!backupRead || !CrcMatches()))
            return -1;
        if (!backupRead)
            return -2;
        if (!CrcMatches())
            return -3;
        if (Tracing())
            lcout << "Warning - Data was loaded from BackUp file !!!" << std::endl;
    }
    if (Tracing())
    {
        lcout << "==> Previous Value of Operate Time:" << Time << " Value to add:" << addTime << std::endl;
        lcout << "==> Previous Value of Made Printouts:" << Printouts << " Value to add:" << addPrintouts
              << std::endl;
    }
    Time += addTime;
    Printouts += addPrintouts;
    ATotal = Time;
    return 0;
}

int QWorkStatistics::SaveProjectInfo(const std::string& AProject, int AValue)
{
    if (Tracing())
        lcout << "PROJECT NAME TO SAVE:" << AProject << std::endl;
    if (FinishSave() != 0)
    {
        Log("SaveProjectInfo", "Could not finish the last save; nothing written");
        return -1;
    }
    QStatisticsDocument doc;
    if (const int r = doc.Open(UserInfo_File, "SaveProjectInfo", ExtraName, "Could not find or create a second node"))
        return r;
    xmlNodePtr root = doc.Root;
    xmlNodePtr extra = doc.Section;
    const uint32_t lastSaved = ReadWord(extra, "LastSaved");
    WriteWord(extra, "LastSaved", static_cast<uint32_t>(AValue));

    if (AValue != 0)
    {
        xmlNodePtr project = XML_FindPropertyNode(ProjectName, root->children, "Name", AProject.c_str());
        if (!project)
        {
            if (Tracing())
                lcout << "Can not find Node with this property:" << AProject << std::endl;
            project = xmlNewChild(root, nullptr, BAD_CAST ProjectName, nullptr);
            if (!project)
            {
                Log("SaveProjectInfo", "Could not find or create a node");
                return -3;
            }
        }
        const uint32_t made = ReadWord(project, "MadePrintouts");
        const uint32_t total = static_cast<uint32_t>(AValue) - lastSaved + made;
        if (Tracing())
        {
            lcout << "Made_Printouts:" << static_cast<int32_t>(made)
                  << " LastSaved:" << static_cast<int32_t>(lastSaved) << std::endl;
            lcout << "SAVED VALUES (TempVal):" << static_cast<int32_t>(made)
                  << " ValueToSave:" << static_cast<int32_t>(total) << " Value (New LastSaved):" << AValue
                  << " OldLastSaved:" << static_cast<int32_t>(lastSaved) << std::endl;
        }
        xmlSetProp(project, BAD_CAST "Name", BAD_CAST AProject.c_str());
        WriteWord(project, "MadePrintouts", total);
    }
    else if (Tracing())
        lcout << "Reset LastValue in UserInfo File!" << std::endl;

    if (SaveDocument(doc.Doc.get(), UserInfo_File) != 0)
    {
        Log("SaveProjectInfo", "Could not Open XML file");
        return -1;
    }
    return 0;
}

// ---------------------------------------------------------------- saving all four files at once

const std::string& QWorkStatistics::FileOfKey(const std::string& AKey) const
{
    static const std::string none;
    if (AKey == MainKey)
        return Info_File;
    if (AKey == BackupKey)
        return Info_BackupFile;
    if (AKey == ServiceKey)
        return ServiceInfo_File;
    if (AKey == UserKey)
        return UserInfo_File;
    return none;
}

int QWorkStatistics::PrepareSave(uint32_t ATime, uint32_t APrintouts, uint32_t& ATotal,
                                 std::vector<std::pair<std::string, std::string>>& AFiles)
{
    // The main file and its backup, as UpdateBasicInfo adds to them.
    Time = ATime;
    Printouts = APrintouts;
    bool fromBackup = false;
    if (const int r = AddToBasic(ATotal, fromBackup))
        return r;
    std::string text;
    if (!FolderWritable(Info_File) || BasicInfoText(Info_File, false, text) != 0)
        return -4;
    AFiles.emplace_back(MainKey, text);
    if (!FolderWritable(Info_BackupFile) || BasicInfoText(Info_BackupFile, false, text) != 0)
        return -5;
    AFiles.emplace_back(BackupKey, text);

    // The maintenance file, as UpdateInfo: only while it reads and its CRC holds.
    if (AddToInfo(ServiceInfo_File, nullptr, ATime, APrintouts) == 0 && FolderWritable(ServiceInfo_File) &&
        BasicInfoText(ServiceInfo_File, false, text) == 0)
        AFiles.emplace_back(ServiceKey, text);

    // The user file: the per-project base back to 0 (SaveProjectInfo with 0), then
    // the counts as UpdateInfo adds them. Its folder is not made: without it the
    // file is left out.
    if (!FolderWritable(UserInfo_File))
        return 0;
    QStatisticsDocument user;
    if (user.Open(UserInfo_File, "SaveProjectInfo", ExtraName, "Could not find or create a second node") != 0)
        return 0;
    WriteWord(user.Section, "LastSaved", 0);
    if (Tracing())
        lcout << "Reset LastValue in UserInfo File!" << std::endl;
    // A file that does not parse gets a new document: there are no counts to add to.
    if (user.Damaged)
        Log("GetFromFile", "Could not parse XML file", UserInfo_File);
    else if (AddToInfo(UserInfo_File, user.Doc.get(), ATime, APrintouts) == 0)
        if (xmlNodePtr basic = XML_FindNode(BasicName, user.Root->children, false))
            SetBasic(basic, UserInfo_File, false);
    if (XML_Serialise(user.Doc.get(), text))
        AFiles.emplace_back(UserKey, text);
    return 0;
}

int QWorkStatistics::SaveCounters(uint32_t ATime, uint32_t APrintouts, uint32_t& ATotal,
                                  const std::function<void()>& ATake)
{
    ATotal = 0;
    if (FinishSave() != 0)
        return -7;
    std::vector<std::pair<std::string, std::string>> files;
    if (const int r = PrepareSave(ATime, APrintouts, ATotal, files))
        return r;
    // The journal is written whole under a name of its own, and renamed into
    // place (committed) before the counts leave the driver's counters:
    // a kill up to the rename leaves them there for the next save, one after it
    // finds them in the journal, whose files the next start writes (the same
    // contents however often). No system call lies between the commit and the take.
    const std::string pending = Journal_File + ".new";
    if (!WriteFileAtomic(pending, JournalText(files)))
    {
        lcout << "> > (Printer Manager) QWorkStatistics::SaveCounters Could not write " << pending << ": "
              << std::strerror(errno) << std::endl;
        return -6;
    }
    if (rename(pending.c_str(), Journal_File.c_str()) != 0)
    {
        const int saved = errno;
        unlink(pending.c_str());
        lcout << "> > (Printer Manager) QWorkStatistics::SaveCounters Could not commit " << Journal_File << ": "
              << std::strerror(saved) << std::endl;
        return -6;
    }
    if (ATake)
        ATake();
    FinishSave();
    return 0;
}

int QWorkStatistics::FinishSave()
{
    std::string text;
    if (!ReadFileConfined(InfoPath, JournalName, text, JournalLimit))
    {
        if (errno == ENOENT)
            return 0;
        lcout << "> > (Printer Manager) QWorkStatistics::FinishSave Could not read " << Journal_File << ": "
              << std::strerror(errno) << std::endl;
        return -1;
    }
    std::vector<std::pair<std::string, std::string>> files;
    bool known = ParseJournal(text, files);
    for (const auto& file : files)
        known = known && !FileOfKey(file.first).empty();
    if (!known)
    {
        // Not a journal that was committed whole: kept aside, never applied.
        const std::string aside = Journal_File + ".bad";
        rename(Journal_File.c_str(), aside.c_str());
        SyncFolderOf(Journal_File);
        lcout << "> > (Printer Manager) QWorkStatistics::FinishSave Damaged journal kept as " << aside << std::endl;
        return 0;
    }
    // The commit is on the disk before any file changes.
    SyncFolderOf(Journal_File);
    bool written = true;
    for (const auto& [key, content] : files)
    {
        const std::string& file = FileOfKey(key);
        // The user file's folder is not made: without it the file is left out.
        if (key == UserKey && !FolderWritable(file))
            continue;
        if (!SaveText(file, content))
        {
            lcout << "> > (Printer Manager) QWorkStatistics::FinishSave Could not write " << file << ": "
                  << std::strerror(errno) << std::endl;
            written = false;
        }
    }
    if (!written)
        return -1;
    if (unlink(Journal_File.c_str()) != 0 && errno != ENOENT)
    {
        lcout << "> > (Printer Manager) QWorkStatistics::FinishSave Could not remove " << Journal_File << ": "
              << std::strerror(errno) << std::endl;
        return -1;
    }
    SyncFolderOf(Journal_File);
    return 0;
}

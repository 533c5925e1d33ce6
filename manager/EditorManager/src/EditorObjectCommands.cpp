#include "EditorObjectCommands.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>
#include <string_view>

#include "DevicePrefs.h"
#include "EditorProjectCommands.h"
#include "Files.h"
#include "LogSystem.h"
#include "MsgInterface.h"
#include "ObjectKinds.h"
#include "Process.h"
#include "Project.h"
#include "QBasicControl.h"
#include "QProjectInterface.h"
#include "Stopwatch.h"
#include "XmlAccess.h"

namespace
{

constexpr const char* NoObjectAnswer = "Error:No object";
constexpr int SystemCommandSeconds = 2;

// Allowed system command lines as the gateway sends them.
constexpr const char* HwClockLine = "hwclock -w";
constexpr const char* CalibrationLine = "/root/factory/lcd-calibration";
constexpr const char* ScreenGrabFile = "/tmp/tvq/editor/test.png";
constexpr const char* DatePrefix = "date ";
// Programs of the allowed actions (below TVQ_SYSROOT).
constexpr const char* DateProgram = "/bin/date";
constexpr const char* HwClockProgram = "/sbin/hwclock";
constexpr const char* ScreenGrabProgram = "/usr/bin/fbgrab";

// A flag or kind key: the first number after "=" ("Ctrl='1'" is 1), 0 when
// there is none.
int FlagOf(const QCmdParser& AParser, const char* AKey)
{
    int value = 0;
    AParser.GetMultipleInt(AKey, 1, &value);
    return value;
}

QProjectInterface& ProjectOf(QBasicControl& AControl)
{
    return *AControl.ProjectManager;
}

void ToggleSelected(std::vector<int>& ASelection, int AObjectID)
{
    auto it = std::find(ASelection.begin(), ASelection.end(), AObjectID);
    if (it != ASelection.end())
        ASelection.erase(it);
    else
        ASelection.push_back(AObjectID);
}

// Logs the time of each step at trace level 99 exactly (ED_CHANGE_OBJECT).
class StepTimer
{
public:
    StepTimer() : Timed(QBasicControl::DebugLevel == 99) {}
    void Start() const
    {
        if (Timed)
            QmsPerformanceTest(0);
    }
    void Step(const char* ALabel) const
    {
        if (Timed)
            lcout << ALabel << QmsPerformanceTest(1) << std::endl;
    }

private:
    const bool Timed;
};

// Picture and object file of the selection; the area variables receive the
// rectangle around it. The result of the picture.
int WriteSelectionFiles(QBasicControl& AControl, int x = 0, int y = 0, int w = 0, int h = 0,
                        const StepTimer* ATimer = nullptr)
{
    QProjectInterface& p = ProjectOf(AControl);
    if (ATimer)
        ATimer->Start();
    const int result = p.PNG_ObjectListSave(AControl.ObjGroupIdList, AControl.Prefs.EObjectImage.c_str(), x, y, w, h);
    if (ATimer)
    {
        ATimer->Step("(Editor Manager) ED_CHANGE_OBJECT - Object PNG save time[ms]:");
        ATimer->Start();
    }
    p.XML_ObjectListSave(AControl.ObjGroupIdList, AControl.Prefs.EObjectXml.c_str(), x, y, w, h);
    if (ATimer)
        ATimer->Step("(Editor Manager) ED_CHANGE_OBJECT - Object XML save time[ms]:");
    return result;
}

void WriteObjectFiles(QBasicControl& AControl, int AObjectID)
{
    QProjectInterface& p = ProjectOf(AControl);
    p.XML_ObjectSave(AObjectID, AControl.Prefs.EObjectXml.c_str());
    p.PNG_ObjectSave(AObjectID, AControl.Prefs.EObjectImage.c_str());
}

// Number of objects of the project; -1 when it cannot be told.
int ObjectCount(QProjectInterface& AProject)
{
    if (auto* project = dynamic_cast<QProject*>(&AProject))
        return static_cast<int>(project->objects.size());
    return -1;
}

struct DocFree
{
    void operator()(xmlDoc* ADoc) const { xmlFreeDoc(ADoc); }
};

// True unless the object file is stale: one of its objects names, in its
// ObjectIDinfo, an identifier that is not selected, or the identifiers stand in
// another order than in the selection (objects moved among each other since the
// file was written). The first such identifier goes to AStranger. A file that
// cannot be read is left to the loader, which reports it.
bool ObjectFileNamesSelection(const std::string& APath, const std::vector<int>& ASelection, int& AStranger)
{
    if (!FileExists(APath))
        return true;
    std::unique_ptr<xmlDoc, DocFree> doc(XML_ReadFile(APath));
    if (!doc)
        return true;
    xmlNodePtr root = XML_FindNode("TVQ_PrinterProjectObject", xmlDocGetRootElement(doc.get()), false);
    if (!root)
        return true;
    auto next = ASelection.begin();  // the file lists the selection in its order
    for (xmlNodePtr node = root->children; node; node = node->next)
    {
        if (node->type != XML_ELEMENT_NODE || xmlStrcmp(node->name, BAD_CAST "Object") != 0)
            continue;
        const int id = xml2int(node, "ObjectIDinfo", -1);
        const auto at = std::find(next, ASelection.end(), id);
        if (at == ASelection.end())
        {
            AStranger = id;
            return false;
        }
        next = at + 1;
    }
    return true;
}

// The value of the request's line "ObjectID" when it has one and it is a whole
// number; false otherwise (AID unchanged).
bool NamedObject(const QCmdParser& AParser, int& AID)
{
    for (const std::string& line : AParser.CommandList)
    {
        constexpr std::string_view key = "ObjectID=";
        if (line.compare(0, key.size(), key) != 0)
            continue;
        const char* first = line.data() + key.size();
        const char* last = line.data() + line.size();
        int value = 0;
        const auto [end, error] = std::from_chars(first, last, value);
        if (error != std::errc() || end != last || first == last)
            return false;
        AID = value;
        return true;
    }
    return false;
}

// The new object becomes the only selected one; the project is drawn and the
// object's and the project's work files are written.
void FinishCreation(QBasicControl& AControl)
{
    AControl.ObjGroupIdList.assign(1, AControl.RecentlyCreatedObjectID);
    ProjectOf(AControl).RenderProject(0);
    WriteObjectFiles(AControl, AControl.RecentlyCreatedObjectID);
    WriteProjectWorkFiles(AControl);
    AControl.ProjectSaved = false;
}

// Creates an object and finishes the command. An object that cannot be
// created (its kind is not available) is an error that changes nothing.
void CreateAndFinish(QBasicControl& AControl, QCmdParser& AAnswer, const char* AName, int AType, int Ax, int Ay,
                     int Bx, int By, int ASubType)
{
    const int id = ProjectOf(AControl).NewObject(AType, Ax, Ay, Bx, By, ASubType);
    if (id < 0)
    {
        lcout << "(Editor Manager) ERROR: " << AName << " - object type " << AType << " cannot be created"
              << std::endl;
        AAnswer.SetCmdValue("Status", "Error");
        return;
    }
    AControl.RecentlyCreatedObjectID = id;
    FinishCreation(AControl);
}

bool AllDigits(const std::string& AText)
{
    return !AText.empty() &&
           std::all_of(AText.begin(), AText.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

// MMDDhhmmYYYY.ss
bool IsDateArgument(const std::string& AText)
{
    return AText.size() == 15 && AText[12] == '.' && AllDigits(AText.substr(0, 12)) && AllDigits(AText.substr(13));
}

} // namespace

void SelectionAfterDelete(std::vector<int>& ASelection, int ADeleted)
{
    std::erase(ASelection, ADeleted);
    for (int& id : ASelection)
        if (id > ADeleted)
            --id;
}

void SelectionAfterMove(std::vector<int>& ASelection, int AFrom, int ATo)
{
    for (int& id : ASelection)
    {
        if (id == AFrom)
            id = ATo;
        else if (AFrom < ATo && id > AFrom && id <= ATo)
            --id;
        else if (ATo < AFrom && id >= ATo && id < AFrom)
            ++id;
    }
}

bool AllowedSystemAction(const std::string& ACommand, const std::string& ASysRoot, std::vector<std::string>& AArgv)
{
    const std::string datePrefix = DatePrefix;
    if (ACommand == HwClockLine)
        AArgv = {ASysRoot + HwClockProgram, "-w"};
    else if (ACommand == CalibrationLine)
        AArgv = {ASysRoot + CalibrationLine};
    else if (ACommand == std::string("fbgrab ") + ScreenGrabFile)
        AArgv = {ASysRoot + ScreenGrabProgram, ASysRoot + ScreenGrabFile};
    else if (ACommand.compare(0, datePrefix.size(), datePrefix) == 0 &&
             IsDateArgument(ACommand.substr(datePrefix.size())))
        AArgv = {ASysRoot + DateProgram, ACommand.substr(datePrefix.size())};
    else
        return false;
    return true;
}

// ---------------------------------------------------------------- selection

void CmdSelectObjectByID(QBasicControl& AControl, const QCmdParser& AParser, QCmdParser& AAnswer)
{
    const int id = AParser.GetInt("ObjectID");
    if (FlagOf(AParser, "Ctrl") == 0)
        AControl.ObjGroupIdList.clear();
    ToggleSelected(AControl.ObjGroupIdList, id);
    // An empty selection is an error too: the client would otherwise read a
    // stale object file.
    if (WriteSelectionFiles(AControl) != 0)
        AAnswer.SetCmdValue("Status", NoObjectAnswer);
}

void CmdSelectObjectByPos(QBasicControl& AControl, const QCmdParser& AParser, QCmdParser& AAnswer)
{
    const int ctrl = FlagOf(AParser, "Ctrl");
    const int current = AParser.GetInt("ObjectID");
    int x = 0, y = 0, x2 = 0, y2 = 0;
    AParser.GetMultipleInt("POS", 2, &x, &y);
    AParser.GetMultipleInt("POS2", 2, &x2, &y2);
    if (ctrl == 0)
        AControl.ObjGroupIdList.clear();

    QProjectInterface& p = ProjectOf(AControl);
    if (x2 < 0 && y2 < 0)
    {
        const int id = p.GetObjectFromPos(x, y, current);
        if (id >= 0)
            ToggleSelected(AControl.ObjGroupIdList, id);
    }
    else
    {
        p.GetObjectListFromArea(x, y, x2, y2, AControl.ObjGroupIdList);
    }

    // An empty selection writes nothing: the client must not frame a stale object file.
    if (AControl.ObjGroupIdList.empty())
    {
        AAnswer.SetCmdValue("Status", NoObjectAnswer);
        return;
    }
    WriteSelectionFiles(AControl, x, y, x2, y2);
    AAnswer.SetInt("ObjectID", AControl.ObjGroupIdList.back());
}

// ---------------------------------------------------------------- loading objects back

void CmdChangeObject(QBasicControl& AControl, const QCmdParser& AParser, QCmdParser& AAnswer)
{
    QProjectInterface& p = ProjectOf(AControl);
    const std::string& objectFile = AControl.Prefs.EObjectXml;

    // The object the request names (-1: the selection as it is) must still be
    // selected: a selection made since, for another page, would take the change.
    int named = -1;
    if (NamedObject(AParser, named) && named != -1 &&
        std::find(AControl.ObjGroupIdList.begin(), AControl.ObjGroupIdList.end(), named) ==
            AControl.ObjGroupIdList.end())
    {
        lcout << "(Editor Manager) ERROR: ED_CHANGE_OBJECT - object " << named
              << " is not selected; nothing loaded" << std::endl;
        AAnswer.SetCmdValue("Status", "Error");
        return;
    }

    // Identifiers shift when objects are deleted or moved: a file that names an
    // object outside the selection, or selected objects out of their order, is
    // stale and would change other objects.
    int stranger = -1;
    if (!ObjectFileNamesSelection(objectFile, AControl.ObjGroupIdList, stranger))
    {
        lcout << "(Editor Manager) ERROR: ED_CHANGE_OBJECT - the object file names object " << stranger
              << ", which is not selected (or not in this order); nothing loaded" << std::endl;
        AAnswer.SetCmdValue("Status", "Error");
        return;
    }

    const StepTimer timer;
    timer.Start();  // total
    timer.Start();
    // A file that cannot be loaded is an error; the project is drawn and its files
    // are written all the same, as objects loaded before the fault have changed.
    if (p.XML_ObjectListLoad(AControl.ObjGroupIdList, objectFile.c_str()) < 0)
    {
        lcout << "(Editor Manager) ERROR: ED_CHANGE_OBJECT - the object file could not be loaded" << std::endl;
        AAnswer.SetCmdValue("Status", "Error");
    }
    timer.Step("(Editor Manager) ED_CHANGE_OBJECT - XML Object load time[ms]:");
    timer.Start();
    p.VF_First();
    timer.Step("(Editor Manager) ED_CHANGE_OBJECT - VF_First() time[ms]:");
    timer.Start();
    p.RenderProject(0);
    timer.Step(">>>>>(Editor Manager) ED_CHANGE_OBJECT - RenderProject time[ms]:");
    p.XML_SaveShortProjectInfo(AControl.Prefs.EProjectShortInfoXml.c_str());
    WriteSelectionFiles(AControl, 0, 0, 0, 0, &timer);
    timer.Start();
    p.PNG_Save(AControl.Prefs.EProjectImage.c_str(), 0);
    timer.Step("(Editor Manager) ED_CHANGE_OBJECT - Project PNG save time[ms]:");
    timer.Step("(Editor Manager) ED_CHANGE_OBJECT - Total time[ms]:");
    AControl.ProjectSaved = false;
}

void CmdAppendObjects(QBasicControl& AControl, const QCmdParser& AParser, QCmdParser& AAnswer)
{
    QProjectInterface& p = ProjectOf(AControl);
    AControl.ObjGroupIdList.clear();

    // The file must lie inside the editor work folder; any other is treated as missing.
    // It is opened beneath that folder and read through the descriptor.
    const std::string file = AParser.GetCmdValue("FilePath");
    int result = -2;
    const int fd = OpenConfined(AControl.Prefs.EditorTmpDir, file, O_RDONLY | O_NONBLOCK);
    if (fd >= 0)
    {
        result = p.XML_ObjectsAppend(FdPath(fd).c_str(), AControl.ObjGroupIdList);
        close(fd);
    }
    else
    {
        lcout << "(Editor Manager) ERROR: ED_APPEND_OBJECTS - file refused: \"" << file << "\"" << std::endl;
    }

    p.VF_First();
    p.RenderProject(0);
    WriteProjectWorkFiles(AControl);
    WriteSelectionFiles(AControl);
    AAnswer.SetInt("ObjectID", result);
    if (result < 0)
        AAnswer.SetCmdValue("Status", "Error");
    AControl.ProjectSaved = false;
}

// ---------------------------------------------------------------- creation

void CmdCreateObject(QBasicControl& AControl, const QCmdParser& AParser, QCmdParser& AAnswer)
{
    const int type = AParser.GetInt("CMD");
    int x = 0, y = 0;
    AParser.GetMultipleInt("POS", 2, &x, &y);
    CreateAndFinish(AControl, AAnswer, "ED_CREATE_OBJECT", type, x, y, 0, 0, 0);
}

void CmdCreateShape(QBasicControl& AControl, const QCmdParser& AParser, QCmdParser& AAnswer)
{
    const int shape = FlagOf(AParser, "ShapeType");
    if (QBasicControl::DebugLevel == 94)
        lcout << "(Editor Manager) SUBTYPE:" << shape << std::endl;
    int x = 0, y = 0, x2 = 0, y2 = 0;
    AParser.GetMultipleInt("POS", 2, &x, &y);
    AParser.GetMultipleInt("POS2", 2, &x2, &y2);

    const int type = ObjectKindCode("ShapeObject", shape);
    if (type >= 0)
        CreateAndFinish(AControl, AAnswer, "ED_CREATE_OBJECT_SHAPE", type, x, y, x2, y2, shape);
    else
        FinishCreation(AControl);  // nothing new: the previously created object
}

void CmdCreateSpecial(QBasicControl& AControl, const QCmdParser& AParser, QCmdParser& AAnswer)
{
    const int kind = AParser.GetInt("ObjectType");
    int x = 0, y = 0;
    AParser.GetMultipleInt("POS", 2, &x, &y);

    const int type = ObjectKindCode("SpecialObject", kind);
    if (type >= 0)
        CreateAndFinish(AControl, AAnswer, "ED_CREATE_OBJECT_SPECIAL", type, x, y, 0, 0, kind);
    else
        FinishCreation(AControl);
}

// ---------------------------------------------------------------- variable fields

void CmdVFCreate(QBasicControl& AControl, const QCmdParser& AParser, QCmdParser& AAnswer)
{
    QProjectInterface& p = ProjectOf(AControl);
    int id = AParser.GetInt("ObjectID");
    if (id == -1 && AControl.RecentlyCreatedObjectID != -1)
        id = AControl.RecentlyCreatedObjectID;

    if (p.SetObjectVF(id, AParser.GetInt("VF_TYPE")) != 0)
    {
        AAnswer.SetCmdValue("Status", "Error");
        if (QBasicControl::DebugLevel >= 102)
            lcout << "(Editor Manager) Command: ED_VF_CREATE -> Answer ERROR" << std::endl;
    }
    p.RenderProject(0);
    WriteObjectFiles(AControl, id);
    WriteProjectWorkFiles(AControl);
    AControl.ProjectSaved = false;
}

void CmdVFReset(QBasicControl& AControl, const QCmdParser& AParser, QCmdParser& AAnswer)
{
    QProjectInterface& p = ProjectOf(AControl);
    const int id = AParser.GetInt("ObjectID");
    const char* objectFile = AControl.Prefs.EObjectXml.c_str();
    p.XML_ObjectLoad(id, objectFile);
    if (const int result = p.VF_Reset(id))
    {
        PostStoreFailure(result, AControl);
        AAnswer.SetCmdValue("Status", "Error");
    }
    p.XML_ObjectSave(id, objectFile);
    p.RenderProject(2);
    p.PNG_Save(AControl.Prefs.EProjectImage.c_str(), 0);
    // The reset wrote the field's start values into the variable-field store.
    SyncFileSystems(AControl);
}

void CmdVFGetPreview(QBasicControl& AControl, const QCmdParser& AParser, QCmdParser& AAnswer)
{
    AAnswer.SetCmdValue("Preview", ProjectOf(AControl).VF_GetPreview(AParser.GetInt("ObjectID")));
}

// ---------------------------------------------------------------- object order

// An identifier that names no object is an error that changes nothing: the
// project, its work files, the selection and the last created object stay.
void CmdDeleteObject(QBasicControl& AControl, const QCmdParser& AParser, QCmdParser& AAnswer)
{
    QProjectInterface& p = ProjectOf(AControl);
    const int id = AParser.GetInt("ObjectID");
    if (p.DeleteObject(id) != 0)
    {
        lcout << "(Editor Manager) ERROR: ED_DELETE_OBJECT_ID - no object " << id << std::endl;
        AAnswer.SetCmdValue("Status", NoObjectAnswer);
        return;
    }
    SelectionAfterDelete(AControl.ObjGroupIdList, id);
    p.RenderProject(0);
    WriteProjectWorkFiles(AControl);
    AControl.RecentlyCreatedObjectID = -1;
    AControl.ProjectSaved = false;
}

void CmdMoveObject(QBasicControl& AControl, const QCmdParser& AParser, QCmdParser& AAnswer)
{
    QProjectInterface& p = ProjectOf(AControl);
    const int from = AParser.GetInt("ObjectID");
    const int to = AParser.GetInt("ObjectID_New");
    if (p.ChangeObjectID(from, to) != 0)
    {
        lcout << "(Editor Manager) ERROR: ED_CHANGE_OBJECT_ID - no object " << from << " or no place " << to
              << std::endl;
        AAnswer.SetCmdValue("Status", NoObjectAnswer);
        return;
    }
    if (ObjectCount(p) < 0)
        AControl.ObjGroupIdList.clear();  // cannot follow the objects
    else
        SelectionAfterMove(AControl.ObjGroupIdList, from, to);
    p.RenderProject(0);
    WriteProjectWorkFiles(AControl);
    AControl.RecentlyCreatedObjectID = -1;
    AControl.ProjectSaved = false;
}

// ---------------------------------------------------------------- print previews

void CmdPrintoutFirst(QBasicControl& AControl, const QCmdParser&, QCmdParser&)
{
    QProjectInterface& p = ProjectOf(AControl);
    p.VF_First();
    p.RenderProject(0);
    p.PNG_Save(AControl.Prefs.EProjectPreviewImage.c_str(), 0);
}

void CmdPrintoutNext(QBasicControl& AControl, const QCmdParser&, QCmdParser&)
{
    QProjectInterface& p = ProjectOf(AControl);
    QmsPerformanceTest(0);
    p.VF_Next(0);
    p.RenderProject(2);
    lcout << "(Editor Manager) ED_PRINTOUT_NEXT - Total time[ms]:" << QmsPerformanceTest(1) << std::endl;
    p.PNG_Save(AControl.Prefs.EProjectPreviewImage.c_str(), 0);
}

// ---------------------------------------------------------------- messages

void CmdMsgConfirm(QBasicControl&, const QCmdParser& AParser, QCmdParser&)
{
    const int uid = AParser.GetInt("UID");
    if (uid < 1)
        lcout << "(Editor Manager) All messages were confirmed as read" << std::endl;
    else
        lcout << "(Editor Manager)" << Msg->Print(uid) << std::endl;
    Msg->Remove(uid);
}

void CmdMsgRemoveType(QBasicControl&, const QCmdParser& AParser, QCmdParser&)
{
    const int type = AParser.GetInt("Type");
    if (type >= 0)
        lcout << "(Printer Manager) Removed all messages type: " << type << std::endl;
    Msg->RemoveAll(static_cast<char>(type));
}

// ---------------------------------------------------------------- maintenance

void CmdSystemCommand(QBasicControl& AControl, const QCmdParser& AParser, QCmdParser& AAnswer)
{
    const std::string command = AParser.GetCmdValue("Command");
    std::vector<std::string> argv;
    if (!AllowedSystemAction(command, QDevicePrefs::SysRoot(), argv))
    {
        lcout << "(Editor Manager) ERROR: ED_SYSTEM_COMMAND - command not allowed: \"" << command << "\""
              << std::endl;
        AAnswer.SetCmdValue("Status", "Error");
        return;
    }

    AControl.ChangePermissions(0);
    int status = -1;
    const int result = QExecArgv(argv, SystemCommandSeconds, &status);
    AControl.ChangePermissions(1000);
    if (result == 0 && status == 0)
    {
        AAnswer.SetCmdValue("Status", "OK");
        return;
    }
    lcout << "(Editor Manager) ERROR: ED_SYSTEM_COMMAND - \"" << command << "\" failed ("
          << (result == -2 ? "time limit" : "exit status " + std::to_string(status)) << ")" << std::endl;
    AAnswer.SetCmdValue("Status", "Error");
}

void CmdLogMessage(QBasicControl&, const QCmdParser& AParser, QCmdParser&)
{
    lcout << AParser.GetCmdValue("Msg") << std::endl;
}

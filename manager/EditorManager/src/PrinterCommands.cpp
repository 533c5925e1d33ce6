// The printer command set: one table entry per command number.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <iostream>
#include <iterator>
#include <mutex>

#include "DriverFiles.h"
#include "EditorCommands.h"
#include "EditorProjectCommands.h"
#include "Files.h"
#include "LogSystem.h"
#include "MessageCodes.h"
#include "MsgInterface.h"
#include "PrintHeadDriver.h"
#include "PrinterControl.h"
#include "QProjectInterface.h"
#include "RequestFraming.h"
#include "Signals.h"

namespace
{

// When a command's name is traced.
enum class ETrace
{
    Normal,       // trace level 100 and more
    None,         // never
    Maintenance,  // 96, or 100 and more
    Settings,     // 67, or 100 and more
    Socket,       // 70 or 97
};

using TPrinterHandler = void (*)(QPrinterControl& AControl, const QCmdParser& AParser, QCmdParser& AAnswer);

// Each command has one row here. ProcessCommands finds the row by Number and traces Name according
// to Trace. When NeedsProject is set and no project is open, it answers without running the
// Handler. On a thrown failure it sets "Status=Error" only when HasStatus is set.
struct TPrinterCommand
{
    int Number;
    const char* Name;
    ETrace Trace;
    bool NeedsProject;  // without a project: "Status=Error", E1100, nothing else
    bool HasStatus;     // answers a Status (a failure then answers "Error")
    TPrinterHandler Handler;
};

int Level()
{
    return QBasicControl::DebugLevel;
}

// Example: level 96 traces Maintenance commands but not Normal ones. Level 100 traces every kind
// except Socket, which only levels 70 and 97 show.
bool Traced(ETrace ATrace)
{
    const int l = Level();
    switch (ATrace)
    {
    case ETrace::Normal:
        return l >= 100;
    case ETrace::None:
        return false;
    case ETrace::Maintenance:
        return l == 96 || l >= 100;
    case ETrace::Settings:
        return l == 67 || l >= 100;
    case ETrace::Socket:
        return l == 70 || l == 97;
    }
    // This is reached only with a value outside the enum.
    return false;
}

bool MaintenanceTrace()
{
    return Traced(ETrace::Maintenance);
}

bool ControlFile(const QPrinterControl& AControl)
{
    return DriverFileExists(AControl.Prefs.DriverControl);
}

void ControlLine(const QPrinterControl& AControl, const std::string& ALine)
{
    WriteDriverFile(AControl.Prefs.DriverControl, ALine);
}

void WriteParameters(QPrinterControl& AControl)
{
    // The serialized printing parameters of the open project go to the driver's parameter file
    // without one trailing newline.
    std::string text = AControl.ProjectManager->GetSerializedPrintingParams();
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    WriteDriverFile(AControl.Prefs.DriverParameters, text);
}

int OneInt(const QCmdParser& AParser, const char* AKey)
{
    // value starts at 0, and 0 is returned unless GetMultipleInt stores a value for AKey.
    int value = 0;
    AParser.GetMultipleInt(AKey, 1, &value);
    return value;
}

// The marker file at APath: whatever lies there is removed, then the marker is
// created exclusively, so a planted link is never followed.
void CreateMarker(const std::string& APath)
{
    // A failed unlink (no file there) is ignored. If something appears at the path in between,
    // O_EXCL makes the open fail, and that is logged instead of followed.
    unlink(APath.c_str());
    const int fd = open(APath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0660);
    if (fd >= 0)
        close(fd);
    else
        lcout << "(Printer Manager) ERROR: cannot create " << APath << ": " << std::strerror(errno) << std::endl;
}

// ---------------------------------------------------------------- printing

void CmdPrintStart(QPrinterControl& AControl, const QCmdParser&, QCmdParser&)
{
    // The result of the start action is not checked here; a stop's result is.
    AControl.ProcessCommands(QPrinterControl::ActionPrintStart);
}

void CmdPrintStop(QPrinterControl& AControl, const QCmdParser&, QCmdParser&)
{
    // A stop that could not store the counts throws. Because this row has HasStatus,
    // ProcessCommands then answers "Status=Error".
    if (!AControl.ProcessCommands(QPrinterControl::ActionPrintStop))
        throw std::runtime_error("the counts could not be stored");
}

void CmdServicePrint(QPrinterControl& AControl, const QCmdParser& AParser, QCmdParser& AAnswer)
{
    // The service-print line reaches the driver even without an open project. Only the print start
    // that follows needs one.
    ControlLine(AControl, "ServicePrint");
    if (MaintenanceTrace())
        lcout << "(Printer Manager) -> Driver:Service Print" << std::endl;
    if (!AControl.IsProjestOpened())
    {
        NoProjectAnswer(AAnswer, true);
        return;
    }
    CmdPrintStart(AControl, AParser, AAnswer);
}

void ControlCommand(QPrinterControl& AControl, const char* ALine, const char* ALog)
{
    // Without the driver's control file, a control command does nothing and logs nothing.
    if (!ControlFile(AControl))
        return;
    ControlLine(AControl, ALine);
    lcout << ALog << std::endl;
}

void CmdMeasureEncoder(QPrinterControl& AControl, const QCmdParser&, QCmdParser&)
{
    ControlCommand(AControl, "MEncoderConst", "(Printer Manager) Measure encoder constant");
}

void CmdMeasureSpeed(QPrinterControl& AControl, const QCmdParser&, QCmdParser&)
{
    ControlCommand(AControl, "MConveyorSpeed", "(Printer Manager) Measure encoder constant");
}

void CmdPurgeOn(QPrinterControl& AControl, const QCmdParser&, QCmdParser&)
{
    // The LED is switched before the driver line is written, and it is switched even when there is
    // no control file.
    AControl.AVR_Communication.LedOn("led_print", 2, 3);
    ControlCommand(AControl, "PurgeON", "(Printer Manager) PURGE ON");
}

void CmdPurgeOff(QPrinterControl& AControl, const QCmdParser&, QCmdParser&)
{
    AControl.AVR_Communication.LedOff("led_print");
    ControlCommand(AControl, "PurgeOFF", "(Printer Manager) PURGE OFF");
}

void CmdPurgeLongOn(QPrinterControl& AControl, const QCmdParser&, QCmdParser&)
{
    ControlCommand(AControl, "PurgeON_long", "(Printer Manager) PURGE ON (long)");
}

// ---------------------------------------------------------------- projects

void CmdOpenProject(QPrinterControl& AControl, const QCmdParser& AParser, QCmdParser& AAnswer)
{
    const std::string value = AParser.GetCmdValue("ProjectPath");
    // The requested path always gets the .prj extension. An empty ProjectPath stays empty, and
    // then the current ProjectPathPart is reopened below.
    const std::string requested = value.empty() ? std::string() : ReplaceFileExt(value, ".prj");
    if (Level() == 98)
        lcout << "(Printer Manager) PATH_PART:" << AControl.ProjectPathPart << " SIMPLE:"
              << AControl.SimpleProjectPath << " TEMP2:" << requested << std::endl;
    // When a start project is set and the same project is requested again, nothing is done, and
    // the answer carries no Status.
    if (!AControl.SimpleProjectPath.empty() && requested == AControl.ProjectPathPart)
    {
        if (Level() == 98)
            lcout << "(Printer Manager) Command: Comparing ELSE" << std::endl;
        return;
    }

    // The stop reports the printouts of the project that was printing. One that
    // could not store the counts is answered as the failed stop is, and the
    // project stays, so that a stop stores them once there is room.
    const QPrinterControl::EClose closed = AControl.EventProjectClose();
    // Any close result other than Closed answers Error. Kept also returns here. Other results go
    // on to load the new project with Error already set.
    if (closed != QPrinterControl::EClose::Closed)
        AAnswer.SetCmdValue("Status", "Error");
    if (closed == QPrinterControl::EClose::Kept)
        return;
    if (!requested.empty())
        AControl.ProjectPathPart = requested;
    // The new project is made before the path is checked. A missing file below leaves this new
    // project in place with no path.
    AControl.NewProjectForPrinting(AParser.GetCmdValue("Param1"), AParser.GetCmdValue("Param2"));

    try
    {
        AControl.ProjectPathFull = AControl.Prefs.RootPath + AControl.ProjectPathPart;
        lcout << "(Printer Manager) *** Loading project:\"" << AControl.ProjectPathPart << "\" ***" << std::endl;
        if (Level() >= 100)
            lcout << "(Printer Manager) Full project path:\"" << AControl.ProjectPathFull << "\"" << std::endl;

        // A path that leaves the data root is a missing file.
        const bool present = !AControl.ProjectPathPart.empty() &&
                             ProjectPathAllowed(AControl, AControl.ProjectPathPart) &&
                             FileExists(AControl.ProjectPathFull);
        if (!present)
        {
            LogAndPost(E1003);
            AAnswer.SetCmdValue("Status", "Error");
            // The path is cleared so that a later request for the same path is not taken as the
            // already open project.
            AControl.ProjectPathPart.clear();
            return;
        }
        AControl.ProcessCommands(QPrinterControl::ActionOpenFollowUp);
    }
    catch (...)
    {
        // Any exception while loading posts E1002 and puts an empty project in place of the one
        // that failed.
        LogAndPost(E1002);
        AAnswer.SetCmdValue("Status", "Error");
        AControl.ReplaceByEmptyProject();
    }
}

void CmdSelectStartProject(QPrinterControl& AControl, const QCmdParser& AParser, QCmdParser&)
{
    const std::string value = AParser.GetCmdValue("ProjectPath");
    // The value is only stored here. CmdOpenProject reads SimpleProjectPath when it decides
    // whether a request for the current path is skipped.
    if (!value.empty())
        AControl.SimpleProjectPath = ReplaceFileExt(value, ".prj");
}

void CmdSaveProject(QPrinterControl& AControl, const QCmdParser& AParser, QCmdParser& AAnswer)
{
    const std::string value = AParser.GetCmdValue("ProjectPath");
    std::string target = AControl.ProjectPathPart;
    // With no path given, the project is saved under its current name, or as UnnamedProjectFile
    // when it has none. A given path is saved with the .prj extension.
    if (value.empty())
    {
        if (target.empty())
            target = UnnamedProjectFile;
    }
    else
    {
        target = ReplaceFileExt(value, ".prj");
    }
    // The target is checked against the data root before anything is written.
    if (!ProjectPathAllowed(AControl, target))
    {
        lcout << "(Printer Manager) ERROR: Project not saved, the path leaves the data root:\"" << value << "\""
              << std::endl;
        AAnswer.SetCmdValue("Status", "Error");
        return;
    }
    const std::string file = AControl.Prefs.RootPath + target;
    // XML_Save returns 0 on success. Only then does the project take the new name and get a PNG
    // preview written beside the file.
    if (AControl.ProjectManager->XML_Save(file.c_str()) == 0)
    {
        AControl.ProjectPathPart = target;
        AControl.ProjectManager->PNG_Save(ProjectPreviewPath(file).c_str(), 0);
        lcout << "(Printer Manager) *** Project saved:\"" << target << "\" ***" << std::endl;
    }
    else
    {
        // The project keeps the name of the file, and the store, that hold it.
        AAnswer.SetCmdValue("Status", "Error");
    }
    // SyncUnlocked runs after a save that succeeded and after one that failed alike.
    AControl.SyncUnlocked();
}

void CmdChangeProject(QPrinterControl& AControl, const QCmdParser&, QCmdParser&)
{
    if (!ControlFile(AControl))
        return;
    const QDevicePrefs& p = AControl.Prefs;
    QProjectInterface& project = *AControl.ProjectManager;
    // A short-info file that does not load changes nothing.
    if (project.XML_Load(p.PProjectShortInfoXml.c_str(), 1) != 0)
        throw std::runtime_error("the short-info file cannot be loaded");
    // The old must-edit file is removed before the labels restart, and it is written again from
    // the loaded project afterwards.
    unlink(p.PProjectMustEditXml.c_str());
    // While printing the first label goes to the buffer the driver prints next.
    AControl.RestartLabels(1);
    project.XML_SaveShortProjectInfo(p.PProjectShortInfoXml.c_str());
    project.XML_SaveMustEdit(p.PProjectMustEditXml.c_str());
    WriteParameters(AControl);
    // "ParametersChanged" follows the parameter file's write, so the driver reads the new
    // parameters.
    ControlLine(AControl, "ParametersChanged");
    lcout << "(Printer Manager) PARAMETERS CHANGED" << std::endl;
}

void CmdChangeParam(QPrinterControl& AControl, const QCmdParser&, QCmdParser&)
{
    if (!ControlFile(AControl))
        return;
    const QDevicePrefs& p = AControl.Prefs;
    // CmdChangeParam does what CmdChangeProject does, except that it loads in mode 2 and neither
    // restarts the labels nor rewrites the short-info and must-edit files.
    if (AControl.ProjectManager->XML_Load(p.PProjectShortInfoXml.c_str(), 2) != 0)
        throw std::runtime_error("the short-info file cannot be loaded");
    unlink(p.PProjectMustEditXml.c_str());
    WriteParameters(AControl);
    ControlLine(AControl, "ParametersChanged");
    lcout << "(Printer Manager) PARAMETERS CHANGED" << std::endl;
}

void CmdVFReset(QPrinterControl& AControl, const QCmdParser& AParser, QCmdParser& AAnswer)
{
    if (AControl.IsPrintingON)
    {
        // The web start sends it before its start: while printing the fields
        // stay where they are, so that no number is printed again.
        lcout << "(Printer Manager) P_VF_RESET while printing: the fields stay" << std::endl;
        return;
    }
    // The reset takes over what the operator entered in the must-edit form: an
    // object without values in "MustEdit.tmp" keeps its field where it is (the
    // web sends the reset before every start; a counter that goes on from its
    // last value goes on).
    const int id = AParser.GetInt("ObjectID");
    // A nonzero result means no must-edit values for this object. The early return also skips
    // SyncUnlocked.
    if (AControl.ProjectManager->XML_LoadFromMustEdit(id, AControl.Prefs.PProjectMustEditXml.c_str()) != 0)
    {
        lcout << "(Printer Manager) P_VF_RESET: no must-edit values of object " << id << ", the field stays"
              << std::endl;
        return;
    }
    // A reset that could not be stored (or was refused: another process holds
    // the store for printing) is a failure: the web start does not go on.
    if (const int result = AControl.ProjectManager->VF_Reset(id))
    {
        // Busy here: the hold is the editor's, for the moment of its own reset.
        PostStoreFailure(result == QProjectInterface::VF_StoreBusy ? QProjectInterface::VF_StoreLocked : result,
                         AControl);
        AAnswer.SetCmdValue("Status", "Error");
    }
    // SyncUnlocked runs after a reset that was stored and after one that failed, but not after the
    // two early returns.
    AControl.SyncUnlocked();
}

// ---------------------------------------------------------------- messages

// The message commands touch no project: the message file's write (and its
// fsync) runs with the project lock let go.
void CmdMsgConfirm(QPrinterControl& AControl, const QCmdParser& AParser, QCmdParser&)
{
    QUnlockedScope unlocked(AControl.ProjectLock);
    const int uid = AParser.GetInt("UID");
    // The message text is read and logged before Remove, while the message still exists.
    if (uid > 0)
        lcout << "(Printer Manager)" << Msg->Print(uid) << std::endl;
    else
        lcout << "(Printer Manager) All messages were confirmed as read" << std::endl;
    AControl.SendMessageSignal();
    // A UID below 1 removes every message. The signal is sent before the removal.
    Msg->Remove(uid);
}

void CmdMsgRemoveType(QPrinterControl& AControl, const QCmdParser& AParser, QCmdParser&)
{
    QUnlockedScope unlocked(AControl.ProjectLock);
    const int type = AParser.GetInt("Type");
    // A negative type is not logged, but it is still passed to RemoveAll, cast to char.
    if (type >= 0)
        lcout << "(Printer Manager) Removed all messages type: " << type << std::endl;
    AControl.SendMessageSignal();
    Msg->RemoveAll(static_cast<char>(type));
}

void CmdWasteWarningClear(QPrinterControl& AControl, const QCmdParser& AParser, QCmdParser&)
{
    const std::string text = AParser.GetCmdValue("Msg");
    lcout << text << std::endl;
    // rfind with position 0 is a prefix test. Only a message that begins with "(W3000)" clears the
    // waste warning; any other message is only logged.
    if (text.rfind("(W3000)", 0) != 0)
        return;
    if (Level() == 96)
        lcout << "(Printer Manager) -> Waste WARNING - clear" << std::endl;
    QSharedData& page = *Driver->SharedData;
    // Only a Status of 1 is cleared. Any other value the driver has set stays.
    if (PageLoad(page.Status) == 1)
        PageStore(page.Status, 0u);
    const int value = AControl.IsPrintingON ? 4 : 5;
    ControlLine(AControl, "PMSignal=" + std::to_string(value));
    if (Level() == 96 || Level() >= 100)
        lcout << "(Printer Manager) -> Driver:PMSignal=" << value << " Status:" << PageLoad(page.Status) << std::endl;
}

// ---------------------------------------------------------------- system

void PowerCommand(QPrinterControl& AControl, QCmdParser& AAnswer, bool ARestart)
{
    // With no open project there is nothing to stop, so stopped is true.
    const bool stopped = !AControl.IsProjestOpened() || AControl.ProcessCommands(QPrinterControl::ActionPrintStop);
    // When ChangePermissions(0) fails, the command ends before any count is saved. E1004 is posted
    // for a restart and E1000 for a halt.
    if (AControl.ChangePermissions(0) == -1)
    {
        lcout << (ARestart ? "(Printer Manager) Cannot set root permissions to restart the system!"
                           : "(Printer Manager) Cannot set root permissions to halt the system!")
              << std::endl;
        Msg->Add(ARestart ? E1004 : E1000, "");
        AAnswer.SetCmdValue("Status", "Error");
        return;
    }
    // Counts that are not stored keep the device on: the operator is told, and
    // the same command stores them once the disk takes them.
    const bool counted = AControl.SaveStatistics();
    if (!counted)
    {
        lcout << MessageLogLine(E1005) << std::endl;
        Msg->Add(E1005, "");
    }
    // Only a stop that succeeded together with stored counts goes on. For example, a failed stop
    // with saved counts answers Error, writes no marker and leaves ProgramRunLevel unchanged.
    if (!counted || !stopped)
    {
        lcout << "(Printer Manager) ERROR: Counts not stored: the device stays on" << std::endl;
        AAnswer.SetCmdValue("Status", "Error");
        return;
    }
    AAnswer.SetCmdValue("Status", "OK");
    if (Level() == 100)
        lcout << (ARestart ? "(Printer Manager) **** RESTART DEVICE ****" : "(Printer Manager) **** TURN OFF DEVICE ****")
              << std::endl;
    if (ARestart)
    {
        AControl.AVR_Communication.LedOff("led_print");
        AControl.AVR_Communication.LedOff("led_wifi");
        AControl.AVR_Communication.LedOff("led_bt");
    }
    AControl.SyncUnlocked();
    // The marker is written only after the counts are stored and the project is synced. Any file
    // already at the path is replaced.
    CreateMarker(SysRoot() + (ARestart ? "/tmp/reboot" : "/tmp/halt"));
    ProgramRunLevel = ARestart ? PS_Restart : PS_Stop;
}

void CmdTurnOff(QPrinterControl& AControl, const QCmdParser&, QCmdParser& AAnswer)
{
    PowerCommand(AControl, AAnswer, false);
}

void CmdRestart(QPrinterControl& AControl, const QCmdParser&, QCmdParser& AAnswer)
{
    PowerCommand(AControl, AAnswer, true);
}

void CmdStatisticReport(QPrinterControl& AControl, const QCmdParser& AParser, QCmdParser&)
{
    // The mask is a bit set: 1 resets the user file, 2 resets the service file and 8 saves the
    // statistics again. For example, 9 resets the user file and then saves. Bit 4 does nothing
    // here.
    const int mask = OneInt(AParser, "ReportCmd");
    QUnlockedScope unlocked(AControl.ProjectLock);
    // The statistics lock is held while the files are removed and reset to defaults, with the
    // project lock let go.
    std::unique_lock<QPiMutex> hold(AControl.StatisticsLock);
    QWorkStatistics& stats = AControl.OperateStatistics;
    if (Level() == 92)
        lcout << "(Printer Manager) ReportCMD:" << mask << std::endl;
    if (mask & 1)
    {
        if (Level() == 92)
            lcout << "(Printer Manager) Remove User file" << std::endl;
        unlink(stats.UserInfo_File.c_str());
        stats.SetDefault(stats.UserInfo_File);
    }
    if (mask & 2)
    {
        if (Level() == 92)
            lcout << "(Printer Manager) Remove Service file" << std::endl;
        unlink(stats.ServiceInfo_File.c_str());
        stats.SetDefault(stats.ServiceInfo_File);
    }
    if (mask & 8)
    {
        if (Level() == 92)
            lcout << "(Printer Manager) STSTISTIC REFRESH" << std::endl;
        // The lock is released first, so SaveStatistics runs without this lock held.
        hold.unlock();
        AControl.SaveStatistics();
    }
}

void LogSettings(const QDeviceSettings& ASettings, const char* APrefix)
{
    const std::string p = APrefix;
    lcout << p << "Language:" << ASettings.Language << " " << p << "ReportLevel:" << ASettings.ReportLevel << " " << p
          << "Sound Options:" << ASettings.Drv_SoundOptions << " " << p << "Laser Options:" << ASettings.Drv_LaserOptions
          << " " << p << "DevicePortMode:" << static_cast<int>(ASettings.DevicePortUseMode) << std::endl;
}

void CmdChangeDeviceSettings(QPrinterControl& AControl, const QCmdParser& AParser, QCmdParser& AAnswer)
{
    const std::string name = AParser.GetCmdValue("Name");
    const int value = AParser.GetInt("Value");
    if (Level() == 67)
        lcout << "(Printer Manager) Param Name:" << name << " Value:" << value << std::endl;
    // Status depends only on the sign of Value. The settings are read again even when Status is
    // Error.
    AAnswer.SetCmdValue("Status", value < 0 ? "Error" : "OK");
    // The old settings are copied only to trace them next to the new ones.
    const QDeviceSettings old = AControl.Prefs.DeviceSettings;
    // GetDeviceSettings reads the settings again. The request's Name and Value are only logged,
    // never applied here.
    AControl.Prefs.GetDeviceSettings();
    if (Level() == 67)
    {
        LogSettings(old, "Old ");
        LogSettings(AControl.Prefs.DeviceSettings, "");
    }
    // The settings go to the driver only when its settings file already exists, without one
    // trailing newline.
    if (DriverFileExists(AControl.Prefs.DriverSettings))
    {
        std::string text = AControl.Prefs.GetSerializedSettings();
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        WriteDriverFile(AControl.Prefs.DriverSettings, text);
    }
}

// The handler is empty, so the command is answered with only the end line.
void CmdSocketToCF(QPrinterControl&, const QCmdParser&, QCmdParser&) {}

// ---------------------------------------------------------------- maintenance

void ServiceLine(QPrinterControl& AControl, const char* ALine)
{
    ControlLine(AControl, ALine);
    if (MaintenanceTrace())
        lcout << "(Printer Manager) -> Driver:" << ALine << std::endl;
}

void CmdServiceStart(QPrinterControl& AControl, const QCmdParser&, QCmdParser&)
{
    ServiceLine(AControl, "ServiceStart");
}

void CmdServiceStop(QPrinterControl& AControl, const QCmdParser&, QCmdParser&)
{
    ServiceLine(AControl, "ServiceStop");
}

// A maintenance value: "<key>=<n>" to the driver with its two trace lines.
void ServiceValue(QPrinterControl& AControl, const QCmdParser& AParser, const char* AKey, const char* ALine,
                  const char* ATrace)
{
    // A missing key sends the value 0 to the driver; for example, no SPEED gives "Speed=0".
    const int value = OneInt(AParser, AKey);
    const std::string line = std::string(ALine) + "=" + std::to_string(value);
    ControlLine(AControl, line);
    if (MaintenanceTrace())
    {
        lcout << "(Printer Manager) " << ATrace << value << std::endl;
        lcout << "(Printer Manager) -> Driver:" << line << std::endl;
    }
}

void CmdServiceDrop(QPrinterControl& AControl, const QCmdParser& AParser, QCmdParser&)
{
    AControl.AVR_Communication.LedOn("led_print", 1, 0);
    ServiceValue(AControl, AParser, "DROP", "Drop", "Nr Of Drop:");
}

void CmdServiceSpeed(QPrinterControl& AControl, const QCmdParser& AParser, QCmdParser&)
{
    ServiceValue(AControl, AParser, "SPEED", "Speed", "Service Mode Speed:");
}

void CmdServiceIntensity(QPrinterControl& AControl, const QCmdParser& AParser, QCmdParser&)
{
    ServiceValue(AControl, AParser, "INTENSITY", "Intensity", "Service Mode Intensity:");
}

void CmdServicePressure(QPrinterControl& AControl, const QCmdParser& AParser, QCmdParser&)
{
    ServiceValue(AControl, AParser, "PRESSURE", "Pressure", "Service Mode Pressure:");
}

// All 29 Numbers are distinct, so the first match found by FindPrinterCommand is the only one.
constexpr TPrinterCommand CommandTable[] = {
    {10000, "P_PRINT_START", ETrace::Normal, true, true, CmdPrintStart},
    {10001, "P_PRINT_STOP", ETrace::Normal, true, true, CmdPrintStop},
    {10002, "P_PRINT_ISTOP", ETrace::Normal, true, true, CmdPrintStop},
    {10050, "P_MEASURE_ENCODER", ETrace::Normal, false, false, CmdMeasureEncoder},
    {10051, "P_MEASURE_ENCODER", ETrace::Normal, false, false, CmdMeasureSpeed},
    {10060, "P_PURGE_ON", ETrace::Normal, false, false, CmdPurgeOn},
    {10061, "P_PURGE_OFF", ETrace::Normal, false, false, CmdPurgeOff},
    {10062, "P_PURGE_LONG_ON", ETrace::Normal, false, false, CmdPurgeLongOn},
    {11010, "P_OPEN_EXISTING_PROJECT", ETrace::Normal, false, true, CmdOpenProject},
    {11012, "P_SELECT_START_PROJECT", ETrace::None, false, false, CmdSelectStartProject},
    {11020, "P_SAVE_PROJECT", ETrace::Normal, true, true, CmdSaveProject},
    {12000, "P_CHANGE_PROJECT", ETrace::Normal, true, false, CmdChangeProject},
    {12005, "P_CHANGE_PARAM", ETrace::Normal, true, false, CmdChangeParam},
    {13100, "P_MSG_CONFIRM", ETrace::Normal, false, false, CmdMsgConfirm},
    {13101, "P_MSG_REMOVE_TYPE", ETrace::Normal, false, false, CmdMsgRemoveType},
    {15050, "P_VF_RESET", ETrace::Normal, true, true, CmdVFReset},
    {30000, "TURN_OFF_SYSTEM", ETrace::None, false, true, CmdTurnOff},
    {30001, "RESTART_SYSTEM", ETrace::None, false, true, CmdRestart},
    {30020, "WASTE_WARNING_CLEAR", ETrace::None, false, false, CmdWasteWarningClear},
    {30030, "STATISTIC_REPORT", ETrace::Normal, false, false, CmdStatisticReport},
    {30040, "CHANGE_DEVICE_SETTINGS", ETrace::Settings, false, true, CmdChangeDeviceSettings},
    {35000, "SOCKET_COMMAND_TO_CF", ETrace::Socket, false, false, CmdSocketToCF},
    {40000, "P_START_SERVICE_MOD", ETrace::Maintenance, false, false, CmdServiceStart},
    {40010, "P_STOP_SERVICE_MOD", ETrace::Maintenance, false, false, CmdServiceStop},
    {40050, "P_START_SERVICE_PRINTOUT", ETrace::Maintenance, false, true, CmdServicePrint},
    {40100, "P_SERVICE_MOD_DROP", ETrace::Maintenance, false, false, CmdServiceDrop},
    {40200, "P_SERVICE_MOD_SPEED", ETrace::Maintenance, false, false, CmdServiceSpeed},
    {40300, "P_SERVICE_MOD_INTENSITY", ETrace::Maintenance, false, false, CmdServiceIntensity},
    {40400, "P_SERVICE_MOD_PRESSURE", ETrace::Maintenance, false, false, CmdServicePressure},
};

// This is a linear search over the table. Null means the number is unknown.
const TPrinterCommand* FindPrinterCommand(int ANumber)
{
    for (const TPrinterCommand& c : CommandTable)
        if (c.Number == ANumber)
            return &c;
    return nullptr;
}

} // namespace

bool QPrinterControl::ProcessCommands(QCmdParser& AParser, QCmdParser& AAnswerCommands)
{
    // The CMD value decides the command. A value of 0 returns false before the answer is cleared.
    const int cmd = AParser.GetInt("CMD");
    if (Level() >= 102)
        lcout << "(Printer Manager) QBasicControl::ProcessCommands" << std::endl;
    if (Level() >= 101)
        lcout << "(Printer Manager) No of commands received:" << AParser.CommandCount() << std::endl;
    if (cmd == 0)
        return false;  // the previous answer is sent again

    AAnswerCommands.Clear();
    // The warnings are re-armed before any lock is taken.
    RearmWarnings();
    // Every command runs with the open project to itself; the print thread
    // waits for it (and lends it its priority) only while it holds the lock.
    // While printing, its file writes let the printout step in (not the
    // driver's start or stop: they wait for ActionLock).
    std::lock_guard<QPiRecursiveMutex> action(ActionLock);
    std::lock_guard<QPiRecursiveMutex> hold(ProjectLock);
    QWritesUnlocked writes(ProjectLock, &IsPrintingON);
    // An unknown number runs no handler. Its answer is only the end line, and the call still
    // returns true.
    if (const TPrinterCommand* command = FindPrinterCommand(cmd))
    {
        if (Traced(command->Trace))
            lcout << "(Printer Manager) Command: " << command->Name << std::endl;
        try
        {
            // Without a project, NoProjectAnswer answers "Status=Error" with E1100, and the
            // handler is not run.
            if (command->NeedsProject && !IsProjestOpened())
                NoProjectAnswer(AAnswerCommands, true);
            else
                command->Handler(*this, AParser, AAnswerCommands);
        }
        catch (const std::exception& e)
        {
            lcout << "(Printer Manager) ERROR: Command " << command->Name << " failed: " << e.what() << std::endl;
            // The answer is cleared so that values the handler set before failing are not sent.
            AAnswerCommands.Clear();
            if (command->HasStatus)
                AAnswerCommands.SetCmdValue("Status", "Error");
        }
        catch (...)
        {
            lcout << "(Printer Manager) ERROR: Command " << command->Name << " failed" << std::endl;
            AAnswerCommands.Clear();
            if (command->HasStatus)
                AAnswerCommands.SetCmdValue("Status", "Error");
        }
    }
    // The end line is added on every path, including unknown and failed commands.
    AAnswerCommands.SetCommand(RequestEndLine);
    return true;
}

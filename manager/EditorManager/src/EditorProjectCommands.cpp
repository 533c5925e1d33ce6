#include "EditorProjectCommands.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <iostream>
#include <memory>
#include <stdexcept>

#include "Files.h"
#include "LogFiles.h"
#include "LogSystem.h"
#include "MessageCodes.h"
#include "MsgInterface.h"
#include "Project.h"
#include "QBasicControl.h"
#include "QProjectInterface.h"
#include "XmlAccess.h"
#include "Stopwatch.h"

namespace
{

constexpr int NewProjectWidth = 128;
constexpr int NewProjectHeight = 128;

void AnswerError(QCmdParser& AAnswerCommands)
{
    AAnswerCommands.SetCmdValue("Status", "Error");
}

void RemoveFile(const std::string& APath)
{
    if (unlink(APath.c_str()) != 0 && errno != ENOENT)
        lcout << "(Editor Manager) ERROR: Cannot remove file:\"" << APath << "\" ***" << std::endl;
}

// The main-log entry of a name: text, the value in double quotes, " ***".
void NameEntry(const char* AText, const std::string& AValue)
{
    lcout << AText << '"' << LogValue(AValue) << '"' << " ***" << std::endl;
}

// True when a name of the path is longer than a file name can be.
bool HasOverlongName(const std::string& APath)
{
    std::size_t from = 0;
    while (from <= APath.size())
    {
        const std::size_t slash = std::min(APath.find('/', from), APath.size());
        if (slash - from > NAME_MAX)
            return true;
        from = slash + 1;
    }
    return false;
}

void LogRefusedPath(const std::string& APath)
{
    if (!XML_CanHold(APath))
        NameEntry("(Editor Manager) ERROR: Path refused, a project file cannot hold it:", APath);
    else if (HasOverlongName(APath))
        NameEntry("(Editor Manager) ERROR: Path refused, a name in it is longer than 255 bytes:", APath);
    else if (!APath.empty() && APath[0] == '/')
        NameEntry("(Editor Manager) ERROR: Path refused, it is absolute; a project path is relative to the data root "
                  "(\"projects/NAME.prj\"):",
                  APath);
    else
        NameEntry("(Editor Manager) ERROR: Path refused, it leaves the data root:", APath);
}

void PostWithLogLine(EMessageCode ACode)
{
    lcout << MessageLogLine(ACode) << std::endl;
    Msg->Add(ACode, "");
}

// A save target that leaves the data root: nothing is written.
void RefuseSavePath(const std::string& APath, QCmdParser& AAnswerCommands)
{
    LogRefusedPath(APath);
    PostWithLogLine(E10105);
    AnswerError(AAnswerCommands);
}

// Finishes the variable fields of the open project and deletes it. The selection
// belonged to it and goes with it.
void DeleteOpenProject(QBasicControl& AControl)
{
    if (AControl.ProjectManager)
    {
        AControl.ProjectManager->VF_Finish();
        delete AControl.ProjectManager;
        AControl.ProjectManager = nullptr;
    }
    AControl.ObjGroupIdList.clear();
}

// The quiet backup of the open project before it is replaced. When it fails the
// command answers the error and nothing changes: the unsaved edits stay open.
bool BackupBeforeReplace(QBasicControl& AControl, QCmdParser& AAnswerCommands)
{
    if (!AControl.ProjectManager || AControl.DoProjectBackup())
        return true;
    lcout << "(Editor Manager) ERROR: The open project could not be backed up; it stays open" << std::endl;
    AnswerError(AAnswerCommands);
    return false;
}

// A new empty project of the editor.
QProjectInterface* NewEditorProject(const QDevicePrefs& APrefs, TCustomMemMgr ACustomMemMgr)
{
    return Project::NewProject(APrefs.RootPath, APrefs.VFStorePath, APrefs.ESessionTmpDir, APrefs.SettingsPath,
                               APrefs.DeviceSettings.DevicePortUseMode, NewProjectWidth, NewProjectHeight, 1,
                               ACustomMemMgr);
}

// Closes the open project (backed up before by BackupBeforeReplace, if it is
// replaced) and opens `AProject`, which may be null, in its place; "Project.tmp"
// belonged to the old one.
void AdoptProject(QBasicControl& AControl, QProjectInterface* AProject)
{
    DeleteOpenProject(AControl);
    RemoveFile(AControl.Prefs.EProjectShortInfoXml);
    AControl.ProjectManager = AProject;
}

void SetCustomParams(QProjectInterface& AProject, const QCmdParser& AParser)
{
    AProject.CustomParam[0] = AParser.GetCmdValue("Param1");
    AProject.CustomParam[1] = AParser.GetCmdValue("Param2");
}

// Saves the project as `AFile` with its preview (palette 1). True when the
// project file was written.
bool SaveProject(QProjectInterface& AProject, const std::string& AFile)
{
    if (AProject.XML_Save(AFile.c_str()) != 0)
        return false;
    AProject.PNG_Save(ProjectPreviewPath(AFile).c_str(), 1);
    return true;
}

// Saves the open project as RootPath + ProjectPathPart with its preview.
bool SaveProjectFile(QBasicControl& AControl)
{
    return SaveProject(*AControl.ProjectManager, AControl.Prefs.RootPath + AControl.ProjectPathPart);
}

} // namespace

const char UnnamedProjectFile[] = "UnnamedProject.xml";
const char UnnamedBackupFolder[] = "projects/";

std::string ProjectPreviewPath(const std::string& AProjectFile)
{
    return ReplaceFileExt(AProjectFile, ".prv");
}

void PostStoreFailure(int AResult, const QBasicControl& AControl)
{
    if (AResult == QProjectInterface::VF_StoreRecordUnread && AControl.ProjectManager)
    {
        LogAndPost(E10107, AControl.ProjectManager->VF_UnreadableRecord());
        return;
    }
    LogAndPost(AResult == QProjectInterface::VF_StoreUnread ? E11050
               : AResult == QProjectInterface::VF_StoreBusy   ? E11052
               : AResult == QProjectInterface::VF_StoreLocked ? E11053
                                                             : E11051,
               AControl.ProjectPathPart);
}

bool ProjectPathAllowed(const QBasicControl& AControl, const std::string& APath)
{
    return ProjectPathAllowed(AControl.Prefs.RootPath, APath);
}

void WriteProjectWorkFiles(QBasicControl& AControl)
{
    AControl.ProjectManager->PNG_Save(AControl.Prefs.EProjectImage.c_str(), 0);
    AControl.ProjectManager->XML_SaveShortProjectInfo(AControl.Prefs.EProjectShortInfoXml.c_str());
}

void SyncFileSystems(const QBasicControl& AControl)
{
    const int fd = open(AControl.Prefs.RootPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
    {
        syncfs(fd);
        close(fd);
    }
    else
    {
        sync();
    }
}

void CmdCreateNewProject(QBasicControl& AControl, const QCmdParser& AParser, QCmdParser& AAnswerCommands)
{
    const std::string path = AParser.GetCmdValue("ProjectPath");
    std::string target;
    if (!path.empty())
    {
        target = ReplaceFileExt(path, AControl.Prefs.ProjectExt);
        if (!ProjectPathAllowed(AControl, target))
        {
            RefuseSavePath(path, AAnswerCommands);
            return;
        }
    }
    else
    {
        // Without a name the new project would take the open project's file.
        target = AControl.ProjectPathPart.empty() ? UnnamedProjectFile : AControl.ProjectPathPart;
        if (FileExists(AControl.Prefs.RootPath + target))
        {
            NameEntry("(Editor Manager) ERROR: New project not created, the file exists:", target);
            AnswerError(AAnswerCommands);
            return;
        }
    }

    // As for a project from a template: the new project replaces the open one once
    // it is saved; a save that fails leaves the open project, its name and mark.
    const std::string openPath = AControl.ProjectPathPart;
    const bool openSaved = AControl.ProjectSaved;
    if (!BackupBeforeReplace(AControl, AAnswerCommands))
        return;
    std::unique_ptr<QProjectInterface> made(NewEditorProject(AControl.Prefs, AControl.CustomMemMgr));
    SetCustomParams(*made, AParser);
    made->RenderProject(0);
    if (!SaveProject(*made, AControl.Prefs.RootPath + target))
    {
        lcout << "(Editor Manager) ERROR: New project not saved, the open project stays:\"" << target << "\" ***"
              << std::endl;
        AControl.ProjectPathPart = openPath;
        AControl.ProjectSaved = openSaved;
        AnswerError(AAnswerCommands);
        SyncFileSystems(AControl);
        return;
    }
    AdoptProject(AControl, made.release());
    AControl.ProjectPathPart = target;
    WriteProjectWorkFiles(AControl);
    AControl.ProjectSaved = true;
    AControl.RecentlyCreatedObjectID = -1;
    SyncFileSystems(AControl);
    lcout << "(Editor Manager) *** New project created*** " << std::endl;
}

void CmdCreateProjectFromTemplate(QBasicControl& AControl, const QCmdParser& AParser,
                                QCmdParser& AAnswerCommands)
{
    const std::string& ext = AControl.Prefs.ProjectExt;
    const std::string templatePath = ReplaceFileExt(AParser.GetCmdValue("ProjectTemplatePath"), ext);
    const std::string path = AParser.GetCmdValue("ProjectPath");
    if (!ProjectPathAllowed(AControl, templatePath))
    {
        LogRefusedPath(templatePath);
        Msg->Add(E1001, "");
        AnswerError(AAnswerCommands);
        return;
    }
    if (!path.empty() &&
        (!ProjectPathAllowed(AControl, path) || !ProjectPathAllowed(AControl, ReplaceFileExt(path, ext))))
    {
        RefuseSavePath(path, AAnswerCommands);
        return;
    }

    // The quiet backup may name and mark the open project; a save that fails puts both back.
    const std::string openPath = AControl.ProjectPathPart;
    const bool openSaved = AControl.ProjectSaved;
    if (!BackupBeforeReplace(AControl, AAnswerCommands))
        return;
    // The new project is made beside the open one, which it replaces once it is
    // saved (or, as before, once its template turns out missing or unreadable).
    std::unique_ptr<QProjectInterface> made(NewEditorProject(AControl.Prefs, AControl.CustomMemMgr));
    SetCustomParams(*made, AParser);
    auto replaceOpen = [&](const std::string& APathPart) {
        AdoptProject(AControl, made.release());
        AControl.ProjectPathPart = APathPart;
    };
    const std::string templateFile = AControl.Prefs.RootPath + templatePath;
    if (!FileExists(templateFile))
    {
        replaceOpen(path);
        AnswerError(AAnswerCommands);
        Msg->Add(E1001, "");
        return;
    }
    try
    {
        NameEntry("(Editor Manager) *** Loading template:", templatePath);
        if (QBasicControl::DebugLevel >= 100)
            lcout << "(Editor Manager) Full template path:" << '"' << templateFile << '"' << std::endl;
        if (made->XML_Load(templateFile.c_str(), 0) != 0)
            throw std::runtime_error("template not loaded");
    }
    catch (...)
    {
        // Nothing is saved over the project path from a template that did not load.
        lcout << "(Editor Manager) ERROR: Loading project failed!" << std::endl;
        Msg->Add(E1002, "");
        AAnswerCommands.Clear();
        AnswerError(AAnswerCommands);
        replaceOpen(path);
        return;
    }

    const std::string named = path.empty() ? UnnamedProjectFile : ReplaceFileExt(path, ext);
    bool saved = false;
    try
    {
        made->RenderProject(0);
        saved = SaveProject(*made, AControl.Prefs.RootPath + named);
    }
    catch (...)
    {
        Msg->Add(E1002, "");
    }
    if (!saved)
    {
        lcout << "(Editor Manager) ERROR: New project not saved, the open project stays:\"" << named
              << "\" ***" << std::endl;
        made.reset();
        AControl.ProjectPathPart = openPath;
        AControl.ProjectSaved = openSaved;
        AnswerError(AAnswerCommands);
        return;
    }
    replaceOpen(named);
    WriteProjectWorkFiles(AControl);
    AControl.ProjectSaved = true;
    AControl.RecentlyCreatedObjectID = -1;
    SyncFileSystems(AControl);
}

void CmdOpenProject(QBasicControl& AControl, const QCmdParser& AParser, QCmdParser& AAnswerCommands)
{
    const std::string path = AParser.GetCmdValue("ProjectPath");
    const std::string named = path.empty() ? std::string() : ReplaceFileExt(path, AControl.Prefs.ProjectExt);
    if (!path.empty() && !ProjectPathAllowed(AControl, named))
    {
        // Refused before anything changes: the open project stays.
        LogRefusedPath(path);
        PostWithLogLine(E1003);
        AnswerError(AAnswerCommands);
        return;
    }

    if (!BackupBeforeReplace(AControl, AAnswerCommands))
        return;
    AdoptProject(AControl, NewEditorProject(AControl.Prefs, AControl.CustomMemMgr));
    QProjectInterface* project = AControl.ProjectManager;
    try
    {
        SetCustomParams(*project, AParser);
        if (!path.empty())
            AControl.ProjectPathPart = named;
        NameEntry("(Editor Manager) *** Loading project:", AControl.ProjectPathPart);
        const std::string file = AControl.Prefs.RootPath + AControl.ProjectPathPart;
        if (QBasicControl::DebugLevel >= 100)
            lcout << "(Editor Manager) Full project path:" << '"' << file << '"' << std::endl;

        if (AControl.ProjectPathPart.empty() || !FileExists(file))
        {
            PostWithLogLine(E1003);
            AnswerError(AAnswerCommands);
            AControl.ProjectPathPart = "";
            return;
        }
        if (project->XML_Load(file.c_str(), 0) != 0)
        {
            // The empty project must not be saved over the file by a later save.
            PostWithLogLine(E1002);
            AnswerError(AAnswerCommands);
            AControl.ProjectPathPart = "";
            return;
        }

        project->VF_First();
        QmsPerformanceTest(0);
        project->RenderProject(0);
        lcout << "(Editor Manager) First Render time[ms]:" << QmsPerformanceTest(1) << std::endl;
        QmsPerformanceTest(0);
        project->RenderProject(0);
        lcout << "(Editor Manager) Second Render time[ms]:" << QmsPerformanceTest(1) << std::endl;
        WriteProjectWorkFiles(AControl);
        AControl.RecentlyCreatedObjectID = -1;
        AControl.ProjectSaved = true;
    }
    catch (...)
    {
        PostWithLogLine(E1002);
        AAnswerCommands.Clear();
        AnswerError(AAnswerCommands);
        AControl.ProjectPathPart = "";
    }
}

void CmdSaveProject(QBasicControl& AControl, const QCmdParser& AParser, QCmdParser& AAnswerCommands)
{
    const std::string path = AParser.GetCmdValue("ProjectPath");
    const std::string previous = AControl.ProjectPathPart;
    if (!path.empty())
    {
        const std::string named = ReplaceFileExt(path, AControl.Prefs.ProjectExt);
        if (!ProjectPathAllowed(AControl, named))
        {
            RefuseSavePath(path, AAnswerCommands);
            return;
        }
        AControl.ProjectPathPart = named;
    }
    else if (AControl.ProjectPathPart.empty())
    {
        AControl.ProjectPathPart = UnnamedProjectFile;
    }

    if (SaveProjectFile(AControl))
    {
        NameEntry("(Editor Manager) *** Project saved:", AControl.ProjectPathPart);
        AControl.ProjectSaved = true;
    }
    else
    {
        // The project keeps the name of the file that holds it (and its quiet backup).
        AControl.ProjectPathPart = previous;
        AnswerError(AAnswerCommands);
    }
    SyncFileSystems(AControl);
}

void CmdContinueEditing(QBasicControl& AControl, const QCmdParser& AParser, QCmdParser& AAnswerCommands)
{
    SetCustomParams(*AControl.ProjectManager, AParser);
    const std::string& part = AControl.ProjectPathPart;
    const std::size_t slash = part.find('/');
    AAnswerCommands.SetCmdValue("ProjectPath", slash == std::string::npos ? part : part.substr(slash + 1));
    AAnswerCommands.SetCmdValue("IsSaved", AControl.ProjectSaved ? "1" : "0");

    // Nothing else ran since the last 1030 (or the text is gone): the same text, when
    // it was made for this project with these parameters.
    QProjectInterface* project = AControl.ProjectManager;
    QBasicControl::QShortInfoKept kept = std::move(AControl.ShortInfoKept);
    AControl.ForgetShortInfo();
    if (kept.Project != project || kept.Params[0] != project->CustomParam[0] ||
        kept.Params[1] != project->CustomParam[1])
        kept.Text.clear();
    if (project->XML_SaveShortProjectInfoText(AControl.Prefs.EProjectShortInfoXml.c_str(), kept.Text) == 0 &&
        !kept.Text.empty())
        AControl.ShortInfoKept = {project, {project->CustomParam[0], project->CustomParam[1]}, std::move(kept.Text)};
}

void CmdCloseProject(QBasicControl& AControl, const QCmdParser&, QCmdParser&)
{
    if (!AControl.ProjectManager)
        return;
    AdoptProject(AControl, nullptr);
    NameEntry("(Editor Manager) *** Project closed:", AControl.ProjectPathPart);
    AControl.ProjectPathPart = "";
}

void CmdGetProjectData(QBasicControl& AControl, const QCmdParser&, QCmdParser& AAnswerCommands)
{
    if (AControl.ProjectManager->XML_SaveShortProjectInfo(AControl.Prefs.EProjectShortInfoXml.c_str()) != 0)
        AnswerError(AAnswerCommands);
}

void CmdChangeProject(QBasicControl& AControl, const QCmdParser&, QCmdParser& AAnswerCommands)
{
    QProjectInterface* project = AControl.ProjectManager;
    const std::string& shortInfo = AControl.Prefs.EProjectShortInfoXml;
    // A malformed file throws before the project changes; the dispatcher answers it.
    if (project->XML_Load(shortInfo.c_str(), 1) != 0)
    {
        NameEntry("(Editor Manager) ERROR: Loading project information failed:", shortInfo);
        AnswerError(AAnswerCommands);
        return;
    }
    project->RenderProject(1);
    WriteProjectWorkFiles(AControl);
    AControl.ProjectSaved = false;
}

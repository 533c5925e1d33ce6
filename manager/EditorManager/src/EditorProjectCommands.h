// Editor commands on the project as a whole: create, create from a template,
// open, save, continue, close, rewrite the short-info file and load it back.
#pragma once

#include <string>

#include "CmdParser.h"
#include "Files.h"  // ReplaceFileExt

class QBasicControl;

// Command handlers (the entries of the editor command table).
void CmdCreateNewProject(QBasicControl& AControl, const QCmdParser& AParser, QCmdParser& AAnswerCommands);
void CmdCreateProjectFromTemplate(QBasicControl& AControl, const QCmdParser& AParser,
                                QCmdParser& AAnswerCommands);
void CmdOpenProject(QBasicControl& AControl, const QCmdParser& AParser, QCmdParser& AAnswerCommands);
void CmdSaveProject(QBasicControl& AControl, const QCmdParser& AParser, QCmdParser& AAnswerCommands);
void CmdContinueEditing(QBasicControl& AControl, const QCmdParser& AParser, QCmdParser& AAnswerCommands);
void CmdCloseProject(QBasicControl& AControl, const QCmdParser& AParser, QCmdParser& AAnswerCommands);
void CmdGetProjectData(QBasicControl& AControl, const QCmdParser& AParser, QCmdParser& AAnswerCommands);
// 2000 and 2005.
void CmdChangeProject(QBasicControl& AControl, const QCmdParser& AParser, QCmdParser& AAnswerCommands);

// The project file of a project that was given no name, below the data root.
extern const char UnnamedProjectFile[];
// The folder below the data root of the quiet backups of a project without a name.
extern const char UnnamedBackupFolder[];


// The preview file of a project file: its extension replaced by ".prv".
std::string ProjectPreviewPath(const std::string& AProjectFile);

// ProjectPathAllowed of the common layer beneath the manager's data root.
bool ProjectPathAllowed(const QBasicControl& AControl, const std::string& APath);

// Logs and posts a variable-field step of the open project of AControl that
// answered AResult (not 0): E11050 when its store file cannot be read, E11052
// when a reset was refused (another process prints the project), E11053 when
// another process held the store's lock (the printing manager does not wait),
// E10107 naming the record of an unfinished save that cannot be read, else E11051.
void PostStoreFailure(int AResult, const QBasicControl& AControl);

// Writes the work preview "Project.prv" (palette 0) and the short-info file
// "Project.tmp" of the open project.
void WriteProjectWorkFiles(QBasicControl& AControl);

// Flushes the file system that holds the data root: waits for every program's
// writes there. Only a command that wrote a file holding the user's work or
// counts (a save, a quiet backup, the variable-field store, statistics) calls
// it; work files ("Project.tmp", "Object.tmp", previews) are made again by the
// next command and are not worth that wait.
void SyncFileSystems(const QBasicControl& AControl);

/*
 * Turns one editor request into an answer by looking up its CMD number in a constant command table
 * and running that entry's handler on the control object. Before the handler runs, RunCommand
 * writes the trace line and applies the entry's rule for when no project is open. ProcessCommands
 * clears the answer and snapshots the failed-write counter. It then catches any exception and, if
 * a file write failed during the command, rewrites the answer's status lines. Every handled
 * request ends with the request end line.
 */
#include "EditorCommands.h"

#include <algorithm>
#include <exception>
#include <iostream>
#include <iterator>

#include "EditorObjectCommands.h"
#include "EditorProjectCommands.h"
#include "Files.h"
#include "LogSystem.h"
#include "MessageCodes.h"
#include "MsgInterface.h"
#include "QBasicControl.h"
#include "RequestFraming.h"

namespace
{

// FindEditorCommand searches this table from the start, and the begin/end accessors promise number
// order, so new entries keep ascending numbers. Entries 1400, 1420 and 1440 share one handler,
// which reads the object type from CMD itself.
constexpr TEditorCommand CommandTable[] = {
    {1000, "ED_CREATE_NEW_PROJECT", "ED_CREATE_NEW_PROJECT", 0, ENoProject::Runs, CmdCreateNewProject},
    {1001, "ED_CREATE_NEW_PROJECT_TEMPLATE", "ED_CREATE_NEW_PROJECT_TEMPLATE", 0, ENoProject::Runs, CmdCreateProjectFromTemplate},
    {1010, "ED_OPEN_EXISTING_PROJECT", "ED_OPEN_EXISTING_PROJECT", 0, ENoProject::Runs, CmdOpenProject},
    {1020, "ED_SAVE_PROJECT", "ED_SAVE_PROJECT", 62, ENoProject::ErrorNoPost, CmdSaveProject},
    {1030, "ED_CONTINUE_EDITING", "ED_CONTINUE_EDITING", 0, ENoProject::ErrorNoPost, CmdContinueEditing},
    {1050, "ED_CLOSE_PROJECT", "ED_CLOSE_PROJECT", 0, ENoProject::Nothing, CmdCloseProject},
    {1100, "ED_GET_PROJECT_DATA", "ED_GET_PROJECT_DATA", 0, ENoProject::Error, CmdGetProjectData},
    {1200, "ED_GET_OBJECT_DATA_ID", "ED_GET_OBJECT_DATA_ID", 0, ENoProject::Error, CmdSelectObjectByID},
    {1210, "ED_GET_OBJECT_DATA_POS", "ED_GET_OBJECT_DATA_POS", 0, ENoProject::Error, CmdSelectObjectByPos},
    {1300, "ED_CHANGE_OBJECT", "ED_CHANGE_OBJECT", 0, ENoProject::Error, CmdChangeObject},
    {1310, "ED_APPEND_OBJECTS", "ED_APPEND_OBJECTS", 0, ENoProject::Error, CmdAppendObjects},
    {1400, "ED_CREATE_OBJECT_TEXT", "ED_CREATE_OBJECT_TEXT", 0, ENoProject::Error, CmdCreateObject},
    {1420, "ED_CREATE_OBJECT_IMAGE", "ED_CREATE_OBJECT_IMAGE", 0, ENoProject::Error, CmdCreateObject},
    {1440, "ED_CREATE_OBJECT_BARCODE", "ED_CREATE_OBJECT_BARCODE", 0, ENoProject::Error, CmdCreateObject},
    {1460, "ED_CREATE_OBJECT_SHAPE", "ED_CREATE_OBJECT_SHAPE", 94, ENoProject::Error, CmdCreateShape},
    {1480, "ED_CREATE_OBJECT_SPECIAL", "ED_CREATE_OBJECT_SPECIAL", 0, ENoProject::Error, CmdCreateSpecial},
    {1500, "ED_VF_CREATE", "ED_VF_CREATE", 0, ENoProject::Error, CmdVFCreate},
    {1505, "ED_VF_RESET", "ED_VF_RESET", 0, ENoProject::Error, CmdVFReset},
    {1510, "ED_VF_GET_PREVIEW", "ED_VF_GET_PREVIEW", 0, ENoProject::Error, CmdVFGetPreview},
    {1900, "ED_DELETE_OBJECT_ID", "ED_DELETE_OBJECT_ID", 0, ENoProject::Error, CmdDeleteObject},
    {1910, "ED_CHANGE_OBJECT_ID", "ED_CHANGE_OBJECT_ID", 0, ENoProject::Error, CmdMoveObject},
    {2000, "ED_CHANGE_PROJECT", "ED_CHANGE_PROJECT", 0, ENoProject::Error, CmdChangeProject},
    {2005, "ED_CHANGE_PARAM", "ED_CHANGE_PROJECT", 0, ENoProject::Error, CmdChangeProject},
    {3000, "ED_PRINTOUT_FIRST", "ED_PRINTOUT_FIRST", 0, ENoProject::Error, CmdPrintoutFirst},
    {3010, "ED_PRINTOUT_NEXT", "ED_PRINTOUT_NEXT", 0, ENoProject::Error, CmdPrintoutNext},
    {3100, "ED_MSG_CONFIRM", "ED_MSG_CONFIRM", 0, ENoProject::Runs, CmdMsgConfirm},
    {3101, "ED_MSG_REMOVE_TYPE", nullptr, 0, ENoProject::Runs, CmdMsgRemoveType},
    {30010, "ED_SYSTEM_COMMAND", nullptr, 0, ENoProject::Runs, CmdSystemCommand},
    {30020, "ED_LOG_MESSAGE", nullptr, 0, ENoProject::Runs, CmdLogMessage},
};

// The trace line comes first, then the no-project rule, then the handler. A command refused for
// lack of a project therefore never reaches its handler check.
void RunCommand(QBasicControl& AControl, const TEditorCommand& ACommand, const QCmdParser& AParser,
                QCmdParser& AAnswerCommands)
{
    const int level = QBasicControl::DebugLevel;
    // Entries with a null TraceName are never traced. With level 100 every other command is
    // traced. With level 62 only ED_SAVE_PROJECT is traced, through its exact level. With level 50
    // none is traced.
    if (ACommand.TraceName && (level >= 100 || (ACommand.ExactTraceLevel && level == ACommand.ExactTraceLevel)))
        lcout << "(Editor Manager) Command: " << ACommand.TraceName << std::endl;

    if (!AControl.IsProjestOpened())
    {
        switch (ACommand.WithoutProject)
        {
        case ENoProject::Error:
            NoProjectAnswer(AAnswerCommands, true);
            return;
        case ENoProject::ErrorNoPost:
            NoProjectAnswer(AAnswerCommands, false);
            return;
        case ENoProject::Nothing:
            return;
        case ENoProject::Runs:
            break;
        }
    }

    // A missing handler answers only Status=Error. The answer's closing line is still added by
    // ProcessCommands.
    if (!ACommand.Handler)
    {
        lcout << "(Editor Manager) Command not available: " << ACommand.Name << std::endl;
        AAnswerCommands.SetCmdValue("Status", "Error");
        return;
    }
    ACommand.Handler(AControl, AParser, AAnswerCommands);
}

// A file the command wrote (a work file the web side reads, a project file) is
// not on disk. A command that answered its own error changed nothing: the answer
// stays its error. One that did its change answers that the change is in the
// project and names the file not written (first, within what clients read of an
// answer); the message tells the user.
void AnswerFailedWrite(const QBasicControl& AControl, const TEditorCommand& ACommand, QCmdParser& AAnswerCommands)
{
    lcout << "(Editor Manager) ERROR: " << ACommand.Name << " - cannot write file:\"" << LastFailedWrite()
          << "\" ***" << std::endl;
    std::vector<std::string>& lines = AAnswerCommands.CommandList;
    // A handler that answered its own error left a line starting with "Status=Error". Every Status
    // line is then removed, and one status goes to the front. For example,
    // {"ObjectID=3","Status=Error"} becomes {"Status=Error","ObjectID=3"}.
    const bool refused =
        std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("Status=Error", 0) == 0; });
    std::erase_if(lines, [](const std::string& l) { return l.rfind("Status=", 0) == 0; });
    if (refused)
    {
        lines.insert(lines.begin(), "Status=Error");
        return;
    }
    // Only a command that did not refuse reaches here. Its answer starts with the not-written
    // status followed by the key naming the file, shown relative to the root path, and the same
    // file name goes into the posted E10108 message.
    const std::string file = PathShownUnder(AControl.Prefs.RootPath, LastFailedWrite());
    lines.insert(lines.begin(), {std::string("Status=") + NotWrittenStatus, std::string(NotWrittenKey) + "=" + file});
    Msg->Add(E10108, MessageCodeText(E10108) + " " + file);
}

} // namespace

// A linear scan that returns the first entry with the number. Any number not in the table,
// including negative ones, gives null.
const TEditorCommand* FindEditorCommand(int ANumber)
{
    for (const TEditorCommand& c : CommandTable)
        if (c.Number == ANumber)
            return &c;
    return nullptr;
}

const TEditorCommand* EditorCommandsBegin()
{
    return std::begin(CommandTable);
}

const TEditorCommand* EditorCommandsEnd()
{
    return std::end(CommandTable);
}

// Both cases set Status=Error and write the E1100 log line to lcout. APost decides whether E1100
// is posted as a message or the line is echoed to mcout instead.
void NoProjectAnswer(QCmdParser& AAnswerCommands, bool APost)
{
    AAnswerCommands.SetCmdValue("Status", "Error");
    const std::string line = MessageLogLine(E1100);
    lcout << line << std::endl;
    if (APost)
        Msg->Add(E1100, "");
    else
        mcout << line << std::endl;
}

bool QBasicControl::ProcessCommands(QCmdParser& AParser, QCmdParser& AAnswerCommands)
{
    // A zero CMD returns false before the answer is cleared, so the caller still holds the last
    // answer.
    const int cmd = AParser.GetInt("CMD");
    if (DebugLevel >= 102)
        lcout << "(Editor Manager) QBasicControl::ProcessCommands" << std::endl;
    if (DebugLevel >= 101 || DebugLevel == 97)
        lcout << "(Editor Manager) No of commands received:" << AParser.CommandCount() << std::endl;
    if (cmd == 0)
        return false;  // the previous answer is sent again

    // From here the function always returns true. An unknown number yields an answer holding only
    // the end line.
    AAnswerCommands.Clear();
    if (const TEditorCommand* command = FindEditorCommand(cmd))
    {
        // The counter is read before the handler so that only writes failing during this command
        // trigger the not-written answer.
        const unsigned long failedWrites = FailedWriteCount();
        // Only 1030 leaves the project as it was (its custom parameters are kept with the text).
        if (command->Handler != CmdContinueEditing)
            ForgetShortInfo();
        // If the handler throws, the answer becomes a single Status=Error and the failed-write
        // check is skipped, even if a write had already failed.
        try
        {
            RunCommand(*this, *command, AParser, AAnswerCommands);
            if (FailedWriteCount() != failedWrites)
                AnswerFailedWrite(*this, *command, AAnswerCommands);
        }
        catch (const std::exception& e)
        {
            lcout << "(Editor Manager) ERROR: Command " << command->Name << " failed: " << e.what() << std::endl;
            AAnswerCommands.Clear();
            AAnswerCommands.SetCmdValue("Status", "Error");
        }
        catch (...)
        {
            lcout << "(Editor Manager) ERROR: Command " << command->Name << " failed" << std::endl;
            AAnswerCommands.Clear();
            AAnswerCommands.SetCmdValue("Status", "Error");
        }
    }
    // The end line is appended after every handled request: success, refusal, exception or unknown
    // number.
    AAnswerCommands.SetCommand(RequestEndLine);
    return true;
}

// The editor command set: one table entry per command number, with the name
// used in trace lines and what the command does when no project is open.
#pragma once

#include "CmdParser.h"
#include "NotWritten.h"

class QBasicControl;

// What a command does when no project is open.
enum class ENoProject
{
    Runs,         // needs no project
    Error,        // "Status=Error", log line and E1100 posted
    ErrorNoPost,  // "Status=Error", log line on the main and console logs, nothing posted
    Nothing,      // nothing happens, no error
};

// Runs one command on the control object: reads the request, appends answer lines.
using TEditorHandler = void (*)(QBasicControl& AControl, const QCmdParser& AParser,
                                QCmdParser& AAnswerCommands);

struct TEditorCommand
{
    int Number;               // value of the request key CMD
    const char* Name;         // ED_...
    const char* TraceName;    // logged as "(Editor Manager) Command: " at level 100 and above; null: none
    int ExactTraceLevel;      // a further level (exactly) at which TraceName is logged; 0: none
    ENoProject WithoutProject;
    TEditorHandler Handler;   // null: the command is not available in this build
};

// The table entry of a command number; null for numbers that are not commands.
const TEditorCommand* FindEditorCommand(int ANumber);

// Every command, in number order.
const TEditorCommand* EditorCommandsBegin();
const TEditorCommand* EditorCommandsEnd();

// Answer and log lines of a command that needs a project when none is open.
void NoProjectAnswer(QCmdParser& AAnswerCommands, bool APost);

// Editor commands on single objects and the selection, variable fields, print
// previews, messages and the two maintenance commands. Each has the handler
// signature of the command table.
#pragma once

#include <string>
#include <vector>

#include "CmdParser.h"

class QBasicControl;

void CmdSelectObjectByID(QBasicControl& AControl, const QCmdParser& AParser, QCmdParser& AAnswer);     // 1200
void CmdSelectObjectByPos(QBasicControl& AControl, const QCmdParser& AParser, QCmdParser& AAnswer);    // 1210
void CmdChangeObject(QBasicControl& AControl, const QCmdParser& AParser, QCmdParser& AAnswer);         // 1300
void CmdAppendObjects(QBasicControl& AControl, const QCmdParser& AParser, QCmdParser& AAnswer);        // 1310
void CmdCreateObject(QBasicControl& AControl, const QCmdParser& AParser, QCmdParser& AAnswer);         // 1400, 1420, 1440
void CmdCreateShape(QBasicControl& AControl, const QCmdParser& AParser, QCmdParser& AAnswer);          // 1460
void CmdCreateSpecial(QBasicControl& AControl, const QCmdParser& AParser, QCmdParser& AAnswer);        // 1480
void CmdVFCreate(QBasicControl& AControl, const QCmdParser& AParser, QCmdParser& AAnswer);             // 1500
void CmdVFReset(QBasicControl& AControl, const QCmdParser& AParser, QCmdParser& AAnswer);              // 1505
void CmdVFGetPreview(QBasicControl& AControl, const QCmdParser& AParser, QCmdParser& AAnswer);         // 1510
void CmdDeleteObject(QBasicControl& AControl, const QCmdParser& AParser, QCmdParser& AAnswer);         // 1900
void CmdMoveObject(QBasicControl& AControl, const QCmdParser& AParser, QCmdParser& AAnswer);           // 1910
void CmdPrintoutFirst(QBasicControl& AControl, const QCmdParser& AParser, QCmdParser& AAnswer);        // 3000
void CmdPrintoutNext(QBasicControl& AControl, const QCmdParser& AParser, QCmdParser& AAnswer);         // 3010
void CmdMsgConfirm(QBasicControl& AControl, const QCmdParser& AParser, QCmdParser& AAnswer);           // 3100
void CmdMsgRemoveType(QBasicControl& AControl, const QCmdParser& AParser, QCmdParser& AAnswer);        // 3101
void CmdSystemCommand(QBasicControl& AControl, const QCmdParser& AParser, QCmdParser& AAnswer);        // 30010
void CmdLogMessage(QBasicControl& AControl, const QCmdParser& AParser, QCmdParser& AAnswer);           // 30020

// The selection after object ADeleted was removed from the list: the deleted
// identifier leaves it and the identifiers behind it move one place forward.
void SelectionAfterDelete(std::vector<int>& ASelection, int ADeleted);
// The selection after the object at AFrom was moved to position ATo.
void SelectionAfterMove(std::vector<int>& ASelection, int AFrom, int ATo);

// The allowed action for a system command line: the argument vector of its
// program (fixed paths under ASysRoot). False for any other line.
bool AllowedSystemAction(const std::string& ACommand, const std::string& ASysRoot,
                         std::vector<std::string>& AArgv);

/*
 * Maps web command numbers to table rows and runs a row's handler only after the caller passes the
 * access and level checks. ProcessCommand stores the link deadline, looks the number up and
 * identifies the caller; DispatchCommand then refuses, skips or runs the command. Commands that
 * leave the open project alone run straight away. Commands that read or change it first take the
 * exchange lock within the start window of their deadline. Changing commands are turned away while
 * a batch runs, and a project left open by an interrupted batch row is closed before the handler
 * runs. Each handled command ends with the not-written check and AnswerWhatWasDone.
 */
#include "CommandTable.h"

#include <algorithm>

#include "BatchRecord.h"
#include "CommandHandlers.h"
#include "ExchangeLock.h"
#include "JsonWriter.h"
#include "LinkPlan.h"
#include "SocketLink.h"

namespace {

// number, name, who may run it, handler (null until its module is linked in), what
// it does with the open project, its steps (QWebCommand::Steps).
const QWebCommand Commands[] = {
    {1000, "ED_CREATE_NEW_PROJECT", ECmdAccess::Change, Handle_ED_CREATE_NEW_PROJECT, EOpenProject::Changes, "E1000 F:tmp/editor/tvq_editor-www_openedProject"},
    {1001, "ED_CREATE_NEW_PROJECT_TEMPLATE", ECmdAccess::Change, Handle_ED_CREATE_NEW_PROJECT_TEMPLATE, EOpenProject::Changes, "E1001 F:tmp/editor/tvq_editor-www_openedProject"},
    {1010, "ED_OPEN_EXISTING_PROJECT", ECmdAccess::Change, Handle_ED_OPEN_EXISTING_PROJECT, EOpenProject::Changes, "E1050? E1010 F:tmp/editor/tvq_editor-www_openedProject"},
    {1020, "ED_SAVE_PROJECT", ECmdAccess::Change, Handle_ED_SAVE_PROJECT, EOpenProject::Changes, "E1020 F:tmp/editor/tvq_editor-www_openedProject?"},
    {1030, "ED_CONTINUE_EDITING", ECmdAccess::Change, Handle_ED_CONTINUE_EDITING, EOpenProject::Changes, "E1030 F:tmp/editor/tvq_editor-www_openedProject"},
    {1050, "ED_CLOSE_PROJECT", ECmdAccess::Change, Handle_ED_CLOSE_PROJECT, EOpenProject::Changes, "E1050 F:tmp/editor/tvq_editor-www_openedProject"},
    {1100, "ED_GET_PROJECT_DATA", ECmdAccess::Change, Handle_ED_GET_PROJECT_DATA, EOpenProject::Reads, "E1100"},
    {1200, "CMD_EDIT_OBJECT", ECmdAccess::Change, Handle_CMD_EDIT_OBJECT, EOpenProject::Changes, "E1200"},
    {1210, "ED_GET_OBJECT_DATA_POS", ECmdAccess::Change, Handle_ED_GET_OBJECT_DATA_POS, EOpenProject::Changes, "E1210"},
    {1300, "ED_CHANGE_OBJECT", ECmdAccess::Change, Handle_ED_CHANGE_OBJECT, EOpenProject::Changes, "E1? F:tmp/editor/Object.tmp? E1300 E1510?"},
    {1400, "ED_CREATE_OBJECT_TEXT", ECmdAccess::Change, Handle_ED_CREATE_OBJECT_TEXT, EOpenProject::Changes, "E1400 E1500?"},
    {1420, "ED_CREATE_OBJECT_IMAGE", ECmdAccess::Change, Handle_ED_CREATE_OBJECT_IMAGE, EOpenProject::Changes, "E1420"},
    {1440, "ED_CREATE_OBJECT_BARCODE", ECmdAccess::Change, Handle_ED_CREATE_OBJECT_TEXT, EOpenProject::Changes, "E1440 E1500?"},
    {1460, "ED_CREATE_OBJECT_SHAPE", ECmdAccess::Change, Handle_ED_CREATE_OBJECT_SHAPE, EOpenProject::Changes, "E1460 E1300"},
    {1480, "ED_CREATE_OBJECT_SPECIAL", ECmdAccess::Change, Handle_ED_CREATE_OBJECT_SPECIAL, EOpenProject::Changes, "E1480"},
    {1500, "ED_VF_CREATE", ECmdAccess::Change, Handle_ED_VF_CREATE, EOpenProject::Changes, "E1500 F:tmp/editor/Object.tmp"},
    {1505, "ED_VF_RESET", ECmdAccess::Change, Handle_ED_VF_RESET, EOpenProject::Changes, "E1 F:tmp/editor/Object.tmp E1505"},
    {1900, "ED_DELETE_OBJECT_ID", ECmdAccess::Change, Handle_ED_DELETE_OBJECT_ID, EOpenProject::Changes, "E1? F:tmp/editor/trash/*? E1900*"},
    {1910, "ED_CHANGE_OBJECT_ID", ECmdAccess::Change, Handle_ED_CHANGE_OBJECT_ID, EOpenProject::Changes, "E1910"},
    {2000, "ED_CHANGE_PROJECT", ECmdAccess::Change, Handle_ED_CHANGE_PROJECT, EOpenProject::Changes, "E1 F:tmp/editor/Project.tmp E2000"},
    {3000, "ED_PRINTOUT_FIRST", ECmdAccess::Change, Handle_ED_PRINTOUT_FIRST, EOpenProject::Changes, "E3000"},
    {3010, "ED_PRINTOUT_NEXT", ECmdAccess::Change, Handle_ED_PRINTOUT_FIRST, EOpenProject::Changes, "E3010"},
    {3100, "ED_MSG_CONFIRM", ECmdAccess::Change, Handle_ED_MSG_CONFIRM, EOpenProject::None, "E3100"},
    {3101, "ED_MSG_REMOVE_TYPE", ECmdAccess::Change, Handle_ED_MSG_REMOVE_TYPE, EOpenProject::None, "E3101 P13101"},
    {5000, "CMD_SET_PRINTER_PARAMS", ECmdAccess::Change, Handle_CMD_SET_PRINTER_PARAMS, EOpenProject::Changes, "E1? P1? F:tmp/editor/Project.tmp? F:tmp/printer/Project.tmp? F:projects/*.par? E2005? P12005?"},
    {10000, "PRINTER_START_PRINT", ECmdAccess::Change, Handle_PRINTER_START_PRINT, EOpenProject::None, "P15050 P10000"},
    {10002, "PRINTER_ISTOP_PRINT", ECmdAccess::Change, Handle_PRINTER_ISTOP_PRINT, EOpenProject::None, "P10002"},
    {10010, "PRINTER_CHECK_STATUS", ECmdAccess::Read, Handle_PRINTER_CHECK_STATUS, EOpenProject::None, ""},
    {10050, "P_MEASURE_ENCODER", ECmdAccess::Change, Handle_P_MEASURE_ENCODER, EOpenProject::None, "P10050"},
    {10051, "P_MEASURE_SPEED", ECmdAccess::Change, Handle_P_MEASURE_ENCODER, EOpenProject::None, "P10051"},
    {11010, "P_OPEN_EXISTING_PROJECT", ECmdAccess::Change, Handle_P_OPEN_EXISTING_PROJECT, EOpenProject::None, "P11010 F:StorageDiskVar/StartupSettings.xml"},
    {11020, "PRINTER_SAVE_PROJECT", ECmdAccess::Change, Handle_PRINTER_SAVE_PROJECT, EOpenProject::None, "P11020"},
    {13100, "P_MSG_CONFIRM", ECmdAccess::Change, Handle_P_MSG_CONFIRM, EOpenProject::None, "P13100"},
    {20000, "ED_SAVE_SETTINGS", ECmdAccess::Change, Handle_ED_SAVE_SETTINGS, EOpenProject::None, "F:etc/var/DeviceSettings.xml P30040"},
    {20005, "CMD_GET_SYSTEM_TIME", ECmdAccess::Read, Handle_CMD_GET_SYSTEM_TIME, EOpenProject::None, ""},
    {20006, "CMD_SET_SYSTEM_TIME", ECmdAccess::Change, Handle_CMD_SET_SYSTEM_TIME, EOpenProject::None, "E30010 E30010"},
    {20010, "ED_CHECK_OPERATION_STATUS", ECmdAccess::Read, Handle_ED_CHECK_OPERATION_STATUS, EOpenProject::None, ""},
    {20011, "ED_CONFIRM_OPERATION_STATUS", ECmdAccess::Change, Handle_ED_CONFIRM_OPERATION_STATUS, EOpenProject::None, "F:log/*.log F:tmp/editor/editor.msg F:tmp/printer/printer.msg"},
    {20014, "ED_CHECK_AUTOSTART_STATUS", ECmdAccess::Read, Handle_ED_CHECK_AUTOSTART_STATUS, EOpenProject::None, ""},
    {20015, "ED_CHECK_EDITOR_STATUS", ECmdAccess::Read, Handle_ED_CHECK_EDITOR_STATUS, EOpenProject::None, ""},
    {20016, "START_TOUCHSCREEN_CALIBRATION", ECmdAccess::Change, Handle_START_TOUCHSCREEN_CALIBRATION, EOpenProject::None, "E30010"},
    {20020, "ED_READ_EDITOR_LOG", ECmdAccess::Read, Handle_ED_READ_EDITOR_LOG, EOpenProject::None, ""},
    {20021, "ED_CLEAR_EDITOR_LOG", ECmdAccess::Change, Handle_ED_CLEAR_EDITOR_LOG, EOpenProject::None, "F:log/*.log"},
    {20030, "PROJECT_RECOVERY", ECmdAccess::Change, Handle_PROJECT_RECOVERY, EOpenProject::None, "F:projects/*"},
    {20050, "CREATE_PARAMS_FILE", ECmdAccess::Change, Handle_CREATE_PARAMS_FILE, EOpenProject::None, "F:projects/*.par"},
    {20051, "CMD_FILE_EXISTS", ECmdAccess::Read, Handle_CMD_FILE_EXISTS, EOpenProject::None, ""},
    {20060, "ED_IS_REPORT_READY", ECmdAccess::Read, Handle_ED_IS_REPORT_READY, EOpenProject::None, ""},
    {20080, "GET_OBJECT_SIZE", ECmdAccess::Read, Handle_GET_OBJECT_SIZE, EOpenProject::Reads, ""},
    {20081, "CANCEL_OBJECT_CHANGES", ECmdAccess::Change, Handle_CANCEL_OBJECT_CHANGES, EOpenProject::Changes, "E1 F:tmp/editor/Object.tmp E1300"},
    {20085, "CMD_ALIGN_OBJECT", ECmdAccess::Change, Handle_CMD_ALIGN_OBJECT, EOpenProject::Changes, "E1 F:tmp/editor/Object.tmp E1300"},
    {20090, "CMD_CLEAR_STATISTICS", ECmdAccess::Change, Handle_CMD_CLEAR_STATISTICS, EOpenProject::None, "P30030?"},
    {20100, "READ_CONVEYOR_PARAMETERS", ECmdAccess::Read, Handle_READ_CONVEYOR_PARAMETERS, EOpenProject::None, ""},
    {20103, "CMD_ADD_PRINTER", ECmdAccess::Change, Handle_CMD_ADD_PRINTER, EOpenProject::None, "F:etc/var/PrintersNetwork.xml"},
    {20104, "CMD_EDIT_PRINTER", ECmdAccess::Change, Handle_CMD_ADD_PRINTER, EOpenProject::None, "F:etc/var/PrintersNetwork.xml"},
    {20105, "CMD_DELETE_PRINTER", ECmdAccess::Change, Handle_CMD_DELETE_PRINTER, EOpenProject::None, "F:etc/var/PrintersNetwork.xml"},
    {20110, "PRINTER_NETWORK_CHECK_STATUS", ECmdAccess::Read, Handle_PRINTER_NETWORK_CHECK_STATUS, EOpenProject::None, "N"},
    {20111, "PRINTER_NETWORK_START_PRINT", ECmdAccess::Change, Handle_PRINTER_NETWORK_START_PRINT, EOpenProject::None, "N"},
    {20112, "PRINTER_NETWORK_ISTOP_PRINT", ECmdAccess::Change, Handle_PRINTER_NETWORK_ISTOP_PRINT, EOpenProject::None, "N"},
    {20113, "PRINTER_NETWORK_OPEN_PROJECT", ECmdAccess::Change, Handle_PRINTER_NETWORK_OPEN_PROJECT, EOpenProject::None, "N"},
    {20114, "PRINTER_NETWORK_CHECK_AUTOSTART_STATUS", ECmdAccess::Read, Handle_PRINTER_NETWORK_CHECK_AUTOSTART_STATUS, EOpenProject::None, "N"},
    {20115, "PRINTER_NETWORK_SCAN", ECmdAccess::Read, Handle_PRINTER_NETWORK_SCAN, EOpenProject::None, "N"},
    {20116, "PRINTER_NETWORK_SCAN_ADD_PRINTERS", ECmdAccess::Change, Handle_PRINTER_NETWORK_SCAN_ADD_PRINTERS, EOpenProject::None, "F:etc/var/PrintersNetwork.xml"},
    {20117, "PRINTER_NETWORK_SHUTDOWN", ECmdAccess::Change, Handle_PRINTER_NETWORK_SHUTDOWN, EOpenProject::None, "N"},
    {20118, "PRINTER_NETWORK_RESTART", ECmdAccess::Change, Handle_PRINTER_NETWORK_RESTART, EOpenProject::None, "N"},
    {20119, "PRINTER_NETWORK_TOOGLE_AUTOSTART", ECmdAccess::Change, Handle_PRINTER_NETWORK_TOOGLE_AUTOSTART, EOpenProject::None, "N"},
    {20120, "PRINTER_NETWORK_SAVE_PROJECT", ECmdAccess::Change, Handle_PRINTER_NETWORK_SAVE_PROJECT, EOpenProject::None, "N"},
    {20123, "ED_GET_LINE_DIVIDERS_LIST", ECmdAccess::Read, Handle_ED_GET_LINE_DIVIDERS_LIST, EOpenProject::Reads, ""},
    {20124, "GET_PROJECT_INFO", ECmdAccess::Read, Handle_GET_PROJECT_INFO, EOpenProject::None, ""},
    {20125, "SEND_EXPORT_FILE_TO_PRINTER", ECmdAccess::Change, Handle_SEND_EXPORT_FILE_TO_PRINTER, EOpenProject::None, "N F:etc/var/PrintersKnownHosts? F:tmp/*"},
    {20126, "IMPORT_PROJECT_ON_REMOTE_PRINTER", ECmdAccess::Change, Handle_IMPORT_PROJECT_ON_REMOTE_PRINTER, EOpenProject::None, "N"},
    {20130, "GET_TXTFILE_PREVIEW", ECmdAccess::Read, Handle_GET_TXTFILE_PREVIEW, EOpenProject::None, ""},
    {20140, "GET_PARAMS_FILE_PREVIEW", ECmdAccess::Read, Handle_GET_PARAMS_FILE_PREVIEW, EOpenProject::None, ""},
    {20141, "GET_PRINTING_PARAMS", ECmdAccess::Read, Handle_GET_PRINTING_PARAMS, EOpenProject::Reads, ""},
    {20142, "SET_PRINTING_PARAMS_TYPE", ECmdAccess::Change, Handle_SET_PRINTING_PARAMS_TYPE, EOpenProject::Changes, "E1 F:tmp/editor/Project.tmp E2000 E1020"},
    {20145, "SET_ENCODER_CONSTANT_VALUE", ECmdAccess::Change, Handle_SET_ENCODER_CONSTANT_VALUE, EOpenProject::None, "F:etc/var/DeviceSettings.xml"},
    {20200, "CMD_UNINSTALL_IMAGE", ECmdAccess::Change, Handle_CMD_UNINSTALL_IMAGE, EOpenProject::None, "F:*"},
    {20210, "CMD_UNINSTALL_FONT", ECmdAccess::Change, Handle_CMD_UNINSTALL_FONT, EOpenProject::None, "F:fonts/User/*"},
    {20215, "CMD_GET_FONT_LIST", ECmdAccess::Read, Handle_CMD_GET_FONT_LIST, EOpenProject::None, ""},
    {20220, "CMD_UNINSTALL_TXTFILE", ECmdAccess::Change, Handle_CMD_UNINSTALL_TXTFILE, EOpenProject::None, "F:UserPlacesDisk/CustomData/*"},
    {20300, "PRINTER_SEND_PURGE", ECmdAccess::Change, Handle_PRINTER_SEND_PURGE, EOpenProject::None, "P"},
    {20350, "TOOGLE_AUTOSTART", ECmdAccess::Change, Handle_TOOGLE_AUTOSTART, EOpenProject::None, "F:StorageDiskVar/StartupSettings.xml"},
    {20400, "CMD_ADD_USER", ECmdAccess::UserAdmin, Handle_CMD_ADD_USER, EOpenProject::None, "F:etc/var/Users.xml F:etc/static/Groups.xml?"},
    {20401, "CMD_EDIT_USER", ECmdAccess::UserAdmin, Handle_CMD_ADD_USER, EOpenProject::None, "F:etc/var/Users.xml F:etc/static/Groups.xml?"},
    {20402, "CMD_DELETE_USER", ECmdAccess::UserAdmin, Handle_CMD_DELETE_USER, EOpenProject::None, "F:etc/var/Users.xml"},
    {20403, "CMD_ADD_GROUP", ECmdAccess::UserAdmin, Handle_CMD_ADD_GROUP, EOpenProject::None, "F:etc/static/Groups.xml F:etc/var/Users.xml?"},
    {20404, "CMD_EDIT_GROUP", ECmdAccess::UserAdmin, Handle_CMD_ADD_GROUP, EOpenProject::None, "F:etc/static/Groups.xml F:etc/var/Users.xml?"},
    {20405, "CMD_DELETE_GROUP", ECmdAccess::UserAdmin, Handle_CMD_DELETE_GROUP, EOpenProject::None, "F:etc/static/Groups.xml F:etc/var/Users.xml?"},
    {20406, "CMD_UPDATE_USER", ECmdAccess::Change, Handle_CMD_UPDATE_USER, EOpenProject::None, "F:etc/var/Users.xml"},
    {20408, "CMD_GET_USER_INFORMATION", ECmdAccess::Read, Handle_CMD_GET_USER_INFORMATION, EOpenProject::None, ""},
    {20409, "CMD_CHANGE_AUTOLOGIN_INFO", ECmdAccess::Change, Handle_CMD_CHANGE_AUTOLOGIN_INFO, EOpenProject::None, "F:etc/var/DeviceSettings.xml"},
    {20450, "CMD_LOGIN", ECmdAccess::Login, Handle_CMD_LOGIN, EOpenProject::None, "F:tmp/tvq_editor.lock"},
    {20451, "CMD_LOGOUT", ECmdAccess::Login, Handle_CMD_LOGOUT, EOpenProject::None, "F:tmp/tvq_editor.lock F:tmp/tvq_editor.backup"},
    {20460, "CMD_CHECK_USER_LOGGED_STATUS", ECmdAccess::Login, Handle_CMD_CHECK_USER_LOGGED_STATUS, EOpenProject::None, "F:tmp/tvq_editor.lock? F:tmp/tvq_editor.backup?"},
    {20500, "CMD_REFRESH_PUI_PREVIEW", ECmdAccess::Change, Handle_CMD_REFRESH_PUI_PREVIEW, EOpenProject::None, "E30010"},
    {20501, "CMD_CLICK_PUI", ECmdAccess::Change, Handle_CMD_CLICK_PUI, EOpenProject::None, "S E30010"},
    {21000, "CMD_COPY_TO_CLIPBOARD", ECmdAccess::Change, Handle_CMD_COPY_TO_CLIPBOARD, EOpenProject::Reads, "F:tmp/editor/clipboard/*"},
    {21001, "CMD_CUT_TO_CLIPBOARD", ECmdAccess::Change, Handle_CMD_CUT_TO_CLIPBOARD, EOpenProject::Changes, "F:tmp/editor/clipboard/*"},
    {21002, "CMD_PASTE_FROM_CLIPBOARD", ECmdAccess::Change, Handle_CMD_PASTE_FROM_CLIPBOARD, EOpenProject::Changes, "E1 F:tmp/editor/Object.tmp E1310"},
    {21003, "CMD_REMOVE_FROM_CLIPBOARD", ECmdAccess::Change, Handle_CMD_REMOVE_FROM_CLIPBOARD, EOpenProject::None, "F:tmp/editor/clipboard/*"},
    {21004, "CMD_EMPTY_CLIPBOARD", ECmdAccess::Change, Handle_CMD_EMPTY_CLIPBOARD, EOpenProject::None, "F:tmp/editor/clipboard/*"},
    {21010, "CMD_REMOVE_FROM_TRASH", ECmdAccess::Change, Handle_CMD_REMOVE_FROM_TRASH, EOpenProject::None, "F:tmp/editor/trash/*"},
    {21011, "CMD_INSERT_FROM_TRASH", ECmdAccess::Change, Handle_CMD_INSERT_FROM_TRASH, EOpenProject::Changes, "E1 F:tmp/editor/Object.tmp E1310"},
    {21012, "CMD_EMPTY_TRASH", ECmdAccess::Change, Handle_CMD_EMPTY_TRASH, EOpenProject::None, "F:tmp/editor/trash/*"},
    {30000, "TURN_OFF_SYSTEM", ECmdAccess::Change, Handle_TURN_OFF_SYSTEM, EOpenProject::None, "P30000"},
    {30001, "RESTART_SYSTEM", ECmdAccess::Change, Handle_TURN_OFF_SYSTEM, EOpenProject::None, "P30001"},
    {30030, "ED_REPORT_CMD", ECmdAccess::Change, Handle_ED_REPORT_CMD, EOpenProject::None, "P30030"},
};

// A command the manager carried out without writing a file of it (a full disk):
// the last `Status` says so, whatever the handler made of the error.
void AddNotWrittenStatus() {
  std::string file;
  // When LinkNotWritten reports a file, a second Status is appended after whatever the handler
  // wrote, so the answer's last Status is NotWrittenStatus and NotWrittenKey names the file;
  // otherwise the handler's answer is left as it is.
  if (LinkNotWritten(&file)) jsonOutput.Add("Status", NotWrittenStatus).Add(NotWrittenKey, file);
}

}  // namespace

// The span covers the whole fixed table, and the table's ascending order is what FindWebCommand's
// binary search relies on.
std::span<const QWebCommand> WebCommands() { return Commands; }

const QWebCommand* FindWebCommand(int number) {
  const auto rows = WebCommands();
  // Binary search over rows kept in ascending Number order, so a row inserted out of order can
  // make rows unfindable. For 1005, lower_bound stops at the 1010 row, whose number differs, so
  // the result is null; for 1010 it is that row.
  const auto it = std::lower_bound(rows.begin(), rows.end(), number,
                                   [](const QWebCommand& row, int n) { return row.Number < n; });
  // Both the end iterator and a row with a larger number mean "no row". The pointer points into
  // the static table, so it stays valid for the whole process.
  return it != rows.end() && it->Number == number ? &*it : nullptr;
}

bool CallerMayRun(const QWebCommand& command, const QCaller& caller) {
  // Login and Read rows are open to every caller. UserAdmin rows need the login lock, or a system
  // with no users yet so that the first user can be created. Change rows need the login lock.
  switch (command.Access) {
    case ECmdAccess::Login:
    case ECmdAccess::Read:
      return true;
    case ECmdAccess::UserAdmin:
      return caller.HoldsLock || caller.NoUsers;
    case ECmdAccess::Change:
      return caller.HoldsLock;
  }
  // Reached only for an Access value outside the four cases, which is then refused.
  return false;
}

bool LevelAllows(const QWebCommand& command, const QCaller& caller) {
  // Only UserAdmin rows are level-checked: with no users every caller passes, otherwise the caller
  // must be Strongest. DispatchCommand calls this after CallerMayRun, so a caller without the lock
  // is answered NotLoggedIn before its level is looked at.
  return command.Access != ECmdAccess::UserAdmin || caller.NoUsers || caller.Strongest();
}

EDispatch DispatchCommand(int number, const QCaller& caller) {
  // Emptied first and on every path, so nothing from an earlier command stays in this one's
  // journal, even when it returns Unknown or Refused below.
  ClearCommandJournal();
  const QWebCommand* command = FindWebCommand(number);
  // An unknown number writes nothing, so the answer stays as it was.
  if (command == nullptr) return EDispatch::Unknown;
  // Access is checked before level, so a caller without the login lock sees NotLoggedIn rather
  // than PriorityTooLow.
  if (!CallerMayRun(*command, caller)) {
    jsonOutput.Add("Status", NotLoggedInStatus);
    return EDispatch::Refused;
  }
  if (!LevelAllows(*command, caller)) {
    jsonOutput.Add("Status", PriorityTooLowStatus);
    return EDispatch::Refused;
  }
  // Checked after the access checks, so an allowed caller gets the same empty answer as for an
  // unknown number, while a refused caller still gets its refusal.
  if (command->Handler == nullptr) return EDispatch::NoHandler;
  // Commands that do not use the open project neither wait for the exchange lock nor look at
  // batches, and always end as Handled here.
  if (command->Project == EOpenProject::None) {
    command->Handler(caller);
    // The not-written status is appended after the handler's own fields and before
    // AnswerWhatWasDone.
    AddNotWrittenStatus();
    AnswerWhatWasDone();
    return EDispatch::Handled;
  }
  // The lock's wait and the command's exchanges share the command's deadline.
  const auto deadline = std::min(LinkDeadline(), std::chrono::steady_clock::now() + WebCommandLimit);
  // Taken too late, it would send requests that it then gives up waiting for.
  const auto startBy = deadline - ProjectCommandReserve;
  // Waits for the exchange lock at most until startBy. `lock` lives until the function returns, so
  // the handler and everything after it run inside it.
  const QExchangeLock lock(startBy);
  if (!lock.Held()) {
    // A wait that ran out answers ProjectBusyStatus; any other failure to take the lock answers
    // plain Error.
    jsonOutput.Add("Status", lock.State() == QExchangeLock::EState::TimedOut ? ProjectBusyStatus : "Error");
    return EDispatch::Busy;
  }
  // Holding the lock is not enough. If it was taken after startBy, less than ProjectCommandReserve
  // remains for the exchanges, so the command is turned away as busy instead of being sent.
  if (std::chrono::steady_clock::now() > startBy) {
    jsonOutput.Add("Status", ProjectBusyStatus);
    return EDispatch::Busy;
  }
  const bool changes = command->Project == EOpenProject::Changes;
  // A running batch turns away only commands that change the project; Reads commands carry on
  // beside it.
  if (changes && lock.BatchRunning()) {
    jsonOutput.Add("Status", BatchRunningStatus);
    return EDispatch::Busy;
  }
  // A run that ended in the middle of a row left one of its projects open: it is
  // closed before the command acts on the open project, within what the command's
  // own exchanges leave of the time kept for them. The answer says that it was
  // closed, or that it may have been (and then the command is not sent).
  bool closedBatchProject = false;
  // A leftover batch record is handled for commands that change the project, and for readers only
  // when no batch is running. A reader that runs beside a live batch leaves the record alone.
  if (BatchRecordLeft() && (changes || !lock.BatchRunning())) {
    // closeBy is startBy plus LinkAnswerReserveMs. The close may therefore run a little past the
    // start window, using part of the reserve that the handler's exchanges would otherwise have.
    const auto closeBy = deadline - ProjectCommandReserve + std::chrono::milliseconds(LinkAnswerReserveMs);
    switch (CloseDeadBatchProject({closeBy})) {
      case EDeadBatchClose::Closed:
        closedBatchProject = true;
        break;
      case EDeadBatchClose::MayBeClosed:
        // The project may or may not have been closed, so the handler is not run and the answer
        // carries MayBeClosed.
        jsonOutput.Add("Status", answer).Add("MayBeClosed", 1);
        return EDispatch::Busy;
      case EDeadBatchClose::NotClosed:
        jsonOutput.Add("Status", answer);
        return EDispatch::Busy;
    }
  }
  // Reached only with the exchange lock held, no batch blocking a change, and any dead batch
  // project closed.
  command->Handler(caller);
  AddNotWrittenStatus();
  // Another command may have run beside this one once its lock file was gone.
  if (!lock.StillHeld()) {
    jsonOutput.Clear();
    jsonOutput.Add("Status", "Error");
  }
  // Added after the StillHeld check, so the Closed mark survives even when the rest of the answer
  // was replaced by Error.
  if (closedBatchProject) jsonOutput.Add("Closed", 1);
  AnswerWhatWasDone();
  return EDispatch::Handled;
}

EDispatch ProcessCommand(int number, std::chrono::steady_clock::time_point deadline) {
  // Stored before anything else, so that DispatchCommand's LinkDeadline() and every exchange the
  // handler makes measure against this deadline.
  SetLinkDeadline(deadline);
  // Looking the number up first means an unknown number never identifies the caller, so it reads
  // neither the login lock nor the user files; DispatchCommand looks it up again.
  if (FindWebCommand(number) == nullptr) return EDispatch::Unknown;
  return DispatchCommand(number, IdentifyCaller());
}

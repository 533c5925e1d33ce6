// The table of web commands and the dispatcher. Each row holds the command
// number, the name the web UI gives it, who may run it and its handler; the rule
// of who may run a command is applied here, once, before any handler runs.
#pragma once

#include <chrono>
#include <span>

#include "CommandHandlers.h"
#include "LoginLock.h"
#include "SocketLink.h"

enum class ECmdAccess {
  Login,      // logging in and out and the login check: open
  Read,       // only reads: open
  Change,     // changes something: only for the caller that holds the login lock
  UserAdmin,  // creates or changes users and groups: for the holder of the strongest level
              // any user has, and open while no user exists
};

// What a command does with the open project. Those that use it run whole under the
// open project's exchange lock (ExchangeLock.h): their exchanges with the editor
// manager and their reads of its work files are one step that no other command or
// batch row comes between.
enum class EOpenProject {
  None,     // does not use it
  Reads,    // reads it (through the manager or its work files)
  Changes,  // changes it or its selection: refused while a batch runs
};

struct QWebCommand {
  int Number;
  const char* Name;
  ECmdAccess Access;
  CmdHandler Handler;  // null: not built in, answers as an unknown number
  EOpenProject Project;
  // What the command does, in order, as blank-separated steps:
  //   E<n>      an exchange of editor command n with the editor manager
  //   P<n>      an exchange of printer command n with the printer manager ("P": one of several)
  //   S         a raw line to the printer's screen
  //   N         requests to printers on the network (no manager)
  //   F:<path>  a file written or removed, relative to the data root ("*": any name)
  // "?" after a step: only for some requests or states; "*" after an exchange: one
  // for each identifier of the request. E1 and P1 are the request a manager answers
  // without acting on it, sent before a command reads the work files that it then has
  // the manager load (QLinkPlan::BeginSettled). A command that talks to a manager more than
  // once, to both managers (or a manager and the screen), or writes a file and then
  // talks to a manager, goes through the one plan (LinkPlan.h).
  const char* Steps;
};

// Every row, in ascending order of number.
std::span<const QWebCommand> WebCommands();

// The row of a number; null for a number that no row has.
const QWebCommand* FindWebCommand(int number);

// True when the caller may run the command (the login; see LevelAllows).
bool CallerMayRun(const QWebCommand& command, const QCaller& caller);

// True unless a user command meets a holder weaker than the strongest user.
bool LevelAllows(const QWebCommand& command, const QCaller& caller);

enum class EDispatch {
  Unknown,    // no row: nothing done, the answer stays "{}"
  Refused,    // the caller may not run it: `Status` "Error:NotLoggedIn" (or, for user
              // administration by a weaker holder, "Error:UserPriorityIsTooLow"), nothing else done
  NoHandler,  // allowed, but its handler is not built in: "{}"
  Busy,       // the open project's exchange lock was not had in time (`Status`
              // "Error:ProjectBusy"; "Error" when it cannot be taken at all), or a
              // batch runs and the command would change the project ("Error:BatchRunning")
  Handled,
};

// The deadline of a web command, counted from its start: below the web server's
// Timeout (60 s) with room to answer. The wait for the open project's exchange
// lock and every exchange with a manager get what is left of it (SetLinkDeadline).
constexpr std::chrono::seconds WebCommandLimit{45};
// A command that uses the open project starts only while this much of its deadline
// is left, room for its exchanges with the manager: it waits for the exchange lock
// until then, and answers ProjectBusyStatus past it.
constexpr std::chrono::seconds ProjectCommandReserve{10};

// Runs the command's handler for this caller when the caller may run it.
EDispatch DispatchCommand(int number, const QCaller& caller);

// The dispatcher of the entry: identifies the caller (REMOTE_ADDR, the login
// lock, the users and groups files) when the number has a row, then dispatches
// within the command's deadline.
EDispatch ProcessCommand(int number, std::chrono::steady_clock::time_point deadline);

constexpr const char* NotLoggedInStatus = "Error:NotLoggedIn";
constexpr const char* PriorityTooLowStatus = "Error:UserPriorityIsTooLow";
constexpr const char* BatchRunningStatus = "Error:BatchRunning";

// The table of web commands and the dispatcher. Each row holds the command
// number, the name the web UI gives it, who may run it and its handler; the rule
// of who may run a command is applied here, once, before any handler runs.
#pragma once

#include <span>

#include "CommandHandlers.h"
#include "LoginLock.h"

enum class ECmdAccess {
  Login,      // logging in and out and the login check: open
  Read,       // only reads: open
  Change,     // changes something: only for the caller that holds the login lock
  UserAdmin,  // creates or changes users and groups: for the holder of the strongest level
              // any user has, and open while no user exists
};

struct QWebCommand {
  int Number;
  const char* Name;
  ECmdAccess Access;
  CmdHandler Handler;  // null: not built in, answers as an unknown number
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
  Handled,
};

// Runs the command's handler for this caller when the caller may run it.
EDispatch DispatchCommand(int number, const QCaller& caller);

// The dispatcher of the entry: identifies the caller (REMOTE_ADDR, the login
// lock, the users and groups files) when the number has a row, then dispatches.
EDispatch ProcessCommand(int number);

constexpr const char* NotLoggedInStatus = "Error:NotLoggedIn";
constexpr const char* PriorityTooLowStatus = "Error:UserPriorityIsTooLow";

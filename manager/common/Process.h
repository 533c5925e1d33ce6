// Child processes with a time limit. No shell is ever involved: programs are
// started with an argument vector, outside text is always one argument.
//
// Common results: 0 the child ended (whatever its exit status), -1 the child
// could not be created or waiting failed, -2 the time limit ran out, 1 for a
// missing program / empty argument vector.
//
// The child runs in its own process group with a cleared signal mask and default
// signal dispositions, and keeps no descriptor but its standard input, output and
// error. When it cannot be started it prints "child thread exiting"
// on its standard output and ends with status 127. The limit is measured on the
// monotonic clock, polling every 10 ms; on expiry the whole process group gets
// SIGTERM, after a short grace SIGKILL, and the child is always reaped.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Writes a zero-terminated text whole with write(2) alone, so that a child
// between fork and exec may use it. Errors are ignored.
void WriteTextSignalSafe(int fd, const char* text);

// Closes every descriptor from `lowest` up, whatever its close-on-exec flag, with
// async-signal-safe calls alone, so that a child between fork and exec passes
// nothing of its parent's on to the program it runs.
void CloseDescriptorsFrom(int lowest);

// Runs argv[0] (looked up in PATH when it has no "/") with the argument vector.
// `seconds` < 0 counts as 0. When `exitStatus` is given it receives the child's
// exit code, or 128 + signal number when a signal ended it (also after a time-out),
// or -1 when no status was obtained. `out` / `err`, when given, are files opened
// for writing (created, truncated) that receive the child's standard output / error.
int QExecArgv(const std::vector<std::string>& argv, int seconds, int* exitStatus = nullptr,
              const char* out = nullptr, const char* err = nullptr);

// Runs `program` (a path, run directly, never looked up) with the argument
// vector, whose argv[0] is the name the program sees. Standard input is read
// from `in` when given (for example "/dev/null"), standard output and errors
// both go to `outAndErr` when given. Results and `exitStatus` as QExecArgv.
int QExecProgram(const std::string& program, const std::vector<std::string>& argv, int seconds,
                 int* exitStatus, const char* in, const char* outAndErr);

// The same for the argument vector as the one parameter form callers use for
// scripts and allowed actions (the program is argv[0]).
int QExecCommand_wait(const std::vector<std::string>& argv, int seconds);

// Runs `program` directly with the null-terminated list `argv` (argv[0] included);
// `out` / `err` as for QExecArgv. 1 for a null program or list.
int QExecCommand_wait2(const char* program, char* const argv[], int seconds, const char* out,
                       const char* err);

// The start time of process `pid` ("/proc/PID/stat", in clock ticks after boot):
// with the pid it names one process for as long as the system runs. 0 when there
// is no such process, or it has ended and waits to be reaped.
unsigned long long ProcessStartTicks(pid_t pid);

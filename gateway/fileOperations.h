// File copying and running a program with its output collected.
#pragma once

#include <string>
#include <vector>

// Copies the source file byte for byte onto the target, which is replaced
// atomically (a reader sees the old or the new file whole). False when the
// source cannot be read or the target cannot be written; the callers ignore it.
bool CopyFile(const std::string& source, const std::string& target);

// The time a program started by `command` may run.
constexpr int CommandTimeoutSeconds = 10;

// The result of `command` on any failure.
constexpr int CommandFailed = -240;

// Runs `program` with the argument vector `argv` (argv[0] included) and an empty
// environment, its standard output and error output going into a pipe that is
// read in pieces of at most 79 bytes, each cut at its first zero byte: appended
// to `output`, or written to standard output when `output` is null. Returns the
// exit status (0 to 255), or CommandFailed when the program or the vector is
// missing, the pipe or the child cannot be made, the child ends by a signal (a
// program that cannot be started: the child prints "command :: Return not
// expected. Must be an execv error" and aborts), or it runs past the time limit
// (its process group is stopped and it is reaped).
int command(const std::string& program, const std::vector<std::string>& argv, std::string* output,
            int timeoutSeconds = CommandTimeoutSeconds);

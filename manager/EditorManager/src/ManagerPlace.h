// One manager per mode and data root: the start takes the mode's place before it
// touches any file, and a manager that cannot listen on its socket ends.
#pragma once

#include <string>

// Exit codes of a start that cannot serve its socket (1 and 2 are the message library's).
constexpr int ExitCannotListen = 3;   // the socket cannot be made, bound or listened on
constexpr int ExitAlreadyRunning = 4; // a manager of this mode already runs on the data root
constexpr int ExitNoDriver = 255;     // printer mode: the print-head driver cannot be opened (exit -1)

// Until the manager listens, a start that ends says why on the caller's standard
// error, also where the manager's own already goes to its work folder's files.
// KeepCallerStderr keeps a copy of the current one (before the redirection);
// ReleaseCallerStderr drops it once the start is over.
void KeepCallerStderr();
void ReleaseCallerStderr();
// Writes the line to standard error and to the caller's kept one.
void SayStartFailure(const std::string& ALine);

// True when the path fits the address of a Unix-domain socket with its terminating zero.
bool FitsSocketAddress(const std::string& APath);

// Takes the place of this mode's manager: an exclusive lock on "manager.lock" in
// `AWorkDir` (the folder of the socket), held until the process ends, and a socket
// at `ASocketPath` that no one answers. Returns 0, or the exit code with the reason
// in `AReason`: ExitAlreadyRunning when another manager holds the lock or answers
// on the socket, ExitCannotListen when the socket path does not fit an address or
// the lock file cannot be opened. Writes nothing but the (empty) lock file.
int TakeManagerPlace(const std::string& AWorkDir, const std::string& ASocketPath, std::string& AReason);

// TakeManagerPlace that makes and writes nothing, for a start that must refuse
// before it touches any file (the printer's driver files): a lock file that lies
// there is taken (and kept, as TakeManagerPlace does); without one only the
// socket is looked at, and the place is left for TakeManagerPlace to take.
int CheckManagerPlace(const std::string& AWorkDir, const std::string& ASocketPath, std::string& AReason);

// Writes the mode's process-id file `APath` whole ("PID" and a line feed; a link at
// the name is replaced, not followed) and has it removed as the process ends (a
// return from main, exit). False when it could not be written.
bool WritePidFile(const std::string& APath);

// Removes the file that WritePidFile wrote, when it still names this process (a
// child process that ends leaves its parent's file alone). At most once.
void RemovePidFile();

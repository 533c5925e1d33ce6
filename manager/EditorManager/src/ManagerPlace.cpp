#include "ManagerPlace.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "Files.h"

namespace
{

// The pid file to remove as the process ends: kept in a plain array, which an
// exit handler may still read while static objects are being destroyed.
char PidFilePath[PATH_MAX] = "";

void RemovePidFileAtExit()
{
    RemovePidFile();
}

// The lock descriptor: open (and the lock held) until the process ends. A child
// process does not inherit it, so a child left behind never holds the place.
int PlaceLockFd = -1;

// The caller's standard error while the manager's own is redirected; -1 otherwise.
int CallerStderrFd = -1;

// True when a listener takes connections at the path. A socket file left by a
// process that ended refuses them; a full backlog still means a listener.
bool SocketAnswers(const std::string& APath)
{
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, APath.data(), APath.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    const socklen_t len = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + APath.size());
    int result;
    do
        result = connect(fd, reinterpret_cast<const struct sockaddr*>(&addr), len);
    while (result != 0 && errno == EINTR);
    const bool answers = result == 0 || errno == EAGAIN || errno == EINPROGRESS;
    close(fd);
    return answers;
}

} // namespace

bool FitsSocketAddress(const std::string& APath)
{
    return !APath.empty() && APath.size() < sizeof(sockaddr_un::sun_path);
}

namespace
{

// Takes the place (TakeManagerPlace); with `ACreate` false nothing is made: a
// missing lock file (or work folder) is no other manager's, and leaves the place
// untaken (0, PlaceLockFd still -1) for a later call to take.
int TakePlace(const std::string& AWorkDir, const std::string& ASocketPath, bool ACreate, std::string& AReason)
{
    if (!FitsSocketAddress(ASocketPath))
    {
        AReason = "Socket path too long for a Unix-domain socket (" + std::to_string(ASocketPath.size()) +
                  " bytes, at most " + std::to_string(sizeof(sockaddr_un::sun_path) - 1) + "): " + ASocketPath;
        return ExitCannotListen;
    }
    if (PlaceLockFd >= 0)
        return 0;

    // Opened for reading only and never written: the first manager's lock file
    // stays as it is. No link is followed and a planted FIFO does not block.
    const std::string path = AWorkDir + "manager.lock";
    const int fd = open(path.c_str(), O_RDONLY | (ACreate ? O_CREAT : 0) | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0660);
    if (fd < 0 && !ACreate && errno == ENOENT)
    {
        // A listener that holds no lock (its lock file was removed) keeps its socket too.
        if (!SocketAnswers(ASocketPath))
            return 0;
        AReason = "Another manager answers on " + ASocketPath;
        return ExitAlreadyRunning;
    }
    struct stat st = {};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    {
        AReason = "The lock file cannot be opened: " + path + ": " +
                  (fd < 0 ? std::strerror(errno) : "not a regular file");
        if (fd >= 0)
            close(fd);
        return ExitCannotListen;
    }
    int locked;
    do
        locked = flock(fd, LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    if (locked != 0)
    {
        const int err = errno;
        close(fd);
        AReason = err == EWOULDBLOCK ? "Another manager runs on this data root (it holds " + path + ")"
                                     : "The lock file cannot be locked: " + path + ": " + std::strerror(err);
        return err == EWOULDBLOCK ? ExitAlreadyRunning : ExitCannotListen;
    }
    // A listener that holds no lock (its lock file was removed) keeps its socket too.
    if (SocketAnswers(ASocketPath))
    {
        close(fd);
        AReason = "Another manager answers on " + ASocketPath;
        return ExitAlreadyRunning;
    }
    PlaceLockFd = fd;
    return 0;
}

} // namespace

int CheckManagerPlace(const std::string& AWorkDir, const std::string& ASocketPath, std::string& AReason)
{
    return TakePlace(AWorkDir, ASocketPath, false, AReason);
}

int TakeManagerPlace(const std::string& AWorkDir, const std::string& ASocketPath, std::string& AReason)
{
    return TakePlace(AWorkDir, ASocketPath, true, AReason);
}

bool WritePidFile(const std::string& APath)
{
    static bool atExit = false;
    if (!WriteFileAtomic(APath, std::to_string(getpid()) + "\n"))
        return false;
    if (APath.size() < sizeof PidFilePath)
    {
        std::memcpy(PidFilePath, APath.c_str(), APath.size() + 1);
        if (!atExit)
            atExit = std::atexit(RemovePidFileAtExit) == 0;
    }
    return true;
}

void RemovePidFile()
{
    if (PidFilePath[0] == '\0')
        return;
    // Only this mode's manager writes the file, and it holds the mode's place
    // until it ends: no other process writes it between the look and the removal.
    std::string text;
    if (ReadFileAt(AT_FDCWD, PidFilePath, text, 64) && text == std::to_string(getpid()) + "\n")
        unlink(PidFilePath);
    PidFilePath[0] = '\0';
}

void KeepCallerStderr()
{
    if (CallerStderrFd < 0)
        CallerStderrFd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
}

void ReleaseCallerStderr()
{
    if (CallerStderrFd >= 0)
        close(CallerStderrFd);
    CallerStderrFd = -1;
}

void SayStartFailure(const std::string& ALine)
{
    std::cerr << ALine << std::endl;
    if (CallerStderrFd < 0)
        return;
    const std::string line = ALine + "\n";
    for (size_t done = 0; done < line.size();)
    {
        const ssize_t n = write(CallerStderrFd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
}

/*
 * Runs a named PHP script from the custom-data folder on one text and collects what it writes to a
 * result file. The result path is removed before the run, so any file found afterwards was written
 * during this run. That file is read up to a byte limit, and only a regular file counts as a
 * result.
 */
#include "ExternalScript.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ostream>
#include <vector>

#include "DebugLevel.h"
#include "DevicePrefs.h"
#include "LogSystem.h"
#include "Process.h"

bool IsPlainFileName(const std::string& AName) {
    // Rejects names that could leave the script folder, such as "..", a slash, or a NUL that would
    // cut the path short.
    return !AName.empty() && AName != "." && AName != ".." &&
           AName.find('/') == std::string::npos && AName.find('\0') == std::string::npos;
}

std::string ScriptResultPath(const char* AFileName) {
    return QDevicePrefs::SysRoot() + "/tmp/tvq/printer/" + AFileName;
}

namespace {
// The file's bytes, at most AMaxBytes, when it is a regular file (never waits
// on a pipe left in its place); false when there is none.
bool ReadResultFile(const std::string& APath, size_t AMaxBytes, std::string& AData) {
    // O_NONBLOCK keeps the open from waiting on a FIFO at that path, and fstat then rejects it
    // before any read.
    const int fd = ::open(APath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (regular) {
        char buffer[4096];
        // Reads in 4096-byte pieces until end of file or the limit: with a 65536 limit, a
        // 100000-byte file yields its first 65536 bytes.
        while (AData.size() < AMaxBytes) {
            const size_t want = std::min(sizeof buffer, AMaxBytes - AData.size());
            const ssize_t got = ::read(fd, buffer, want);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            AData.append(buffer, static_cast<size_t>(got));
        }
    }
    ::close(fd);
    return regular;
}
}  // namespace

QScriptRun RunCustomDataScript(const std::string& AScriptName, const std::string& AText,
                               const std::string& AResultPath, size_t AMaxBytes) {
    QScriptRun run;
    if (!IsPlainFileName(AScriptName)) {
        run.Result = EScriptResult::BadName;
        return run;
    }
    if (::unlink(AResultPath.c_str()) != 0 && errno != ENOENT) {
        run.Result = EScriptResult::NotRemovable;
        run.Detail = std::strerror(errno);
        return run;
    }
    const std::string sys = QDevicePrefs::SysRoot();
    // The text is one argument; "--" keeps a text that begins with "-" from
    // being read as an option of the interpreter.
    const std::vector<std::string> argv = {
        "php", "-c", sys + "/etc/php_restricted.ini", "-f",
        sys + "/media/StorageDisk/CustomData/" + AScriptName, "--", AText};
    if (DebugLevel == 90) {
        lcout << "### Full Command:";
        for (const std::string& a : argv) lcout << " " << a;
        lcout << std::endl;
    }
    // A wait result of -2 marks a run ended at its time limit; the result file is still read
    // afterwards.
    run.TimedOut = QExecCommand_wait(argv, ScriptTimeLimit) == -2;
    run.Result = ReadResultFile(AResultPath, AMaxBytes, run.Data) ? EScriptResult::Result
                                                                  : EScriptResult::NoResult;
    return run;
}

#pragma once
// Support of the printer-mode tests: a temporary TVQ_SYSROOT and the main log
// captured in a file of it.

#include <filesystem>
#include <string>
#include <vector>

#include "LogSystem.h"
#include "Process.h"
#include "TempDir.h"

namespace tvqtest
{

class SysRootDir
{
public:
    SysRootDir() : sysroot_("TVQ_SYSROOT", dir_.path().c_str())
    {
        lcout.LogToFile(dir_ / "main.log");
        lcout.Date = lcout.Time = lcout.ScreenOutput = false;
    }
    ~SysRootDir() { lcout.CloseLogFile(); }

    const std::string& Path() const { return dir_.path(); }
    std::string operator/(const std::string& name) const { return dir_ / name; }
    // Everything the main log received so far.
    std::string Log() const { return ReadFile(dir_ / "main.log"); }
    void ClearLog() const { WriteFile(dir_ / "main.log", ""); }

private:
    TempDir dir_{"tvq_printer"};
    ScopedEnv sysroot_;
};

// Runs one of this folder's Python checks; its exit status, its output in AOut.
inline int RunPython(const std::string& AScript, const std::vector<std::string>& AArgs,
                     std::string* AOut = nullptr)
{
    TempDir out("tvq_py");
    std::vector<std::string> argv = {"/usr/bin/python3", std::string(TVQ_TEST_DIR) + "/" + AScript};
    argv.insert(argv.end(), AArgs.begin(), AArgs.end());
    int status = -1;
    if (QExecArgv(argv, 60, &status, (out / "out").c_str(), nullptr) != 0)
        return -1;
    if (AOut)
        *AOut = ReadFile(out / "out");
    return status;
}

} // namespace tvqtest

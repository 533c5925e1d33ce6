// Support shared by the benchmarks that talk to a real manager process: a data
// root made by the run script's helper in a temporary folder, the manager started
// on it, connections to its editor socket, and a main that pins the benchmark and
// the manager to one CPU.
#pragma once

#include <benchmark/benchmark.h>

#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tvqbench
{

namespace fs = std::filesystem;

inline fs::path TempDir;
inline std::string SocketPath;
inline pid_t ManagerPid = -1;

// Starts a program with the environment of this process plus extraEnv.
inline pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> envStrings(extraEnv);
    for (char** e = environ; *e; ++e)
        envStrings.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : envStrings)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0)
        return -1;
    return pid;
}

// A connection to the editor socket, -1 when there is none.
inline int Connect()
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", SocketPath.c_str());
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
        return fd;
    if (fd >= 0)
        close(fd);
    return -1;
}

// Makes a data root, lets prepare add to it (given the data root), starts the
// manager on it and waits until its editor socket takes connections.
inline bool StartManager(const std::function<void(const fs::path&)>& prepare)
{
    char tmpl[] = "/tmp/tvq-bench-XXXXXX";
    if (!mkdtemp(tmpl))
        return false;
    TempDir = tmpl;
    const fs::path profile = TempDir / "profile";
    const fs::path sysroot = TempDir / "sysroot";
    fs::create_directories(profile);
    fs::create_directories(sysroot);

    pid_t mk = Spawn({"bash", std::string(TVQ_SCRIPTS_DIR) + "/make-dataroot.sh", profile.string(), TVQ_BIN_DIR}, {});
    int status = 0;
    if (mk < 0 || waitpid(mk, &status, 0) != mk || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return false;

    const fs::path root = profile / "TVQ" / "Editor";
    if (prepare)
        prepare(root);
    SocketPath = (root / "tmp" / "editor" / "socket_editor").string();
    ManagerPid = Spawn({(root / "bin" / "tvq-editor_manager").string()},
                       {"ALLUSERSPROFILE=" + profile.string(), "TVQ_SYSROOT=" + sysroot.string()});
    if (ManagerPid < 0)
        return false;
    for (int i = 0; i < 1000; ++i)
    {
        int fd = Connect();
        if (fd >= 0)
        {
            close(fd);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

inline void StopManager()
{
    if (ManagerPid > 0)
    {
        kill(ManagerPid, SIGTERM);
        waitpid(ManagerPid, nullptr, 0);
    }
    if (!TempDir.empty())
        fs::remove_all(TempDir);
}

// The body of main: one CPU for the benchmark and the manager it starts (the
// child inherits it), the manager started with prepare, the benchmarks run.
inline int RunWithManager(int argc, char** argv, const std::function<void(const fs::path&)>& prepare = {})
{
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu() >= 0 ? sched_getcpu() : 0, &one);
    sched_setaffinity(0, sizeof one, &one);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (!StartManager(prepare))
    {
        std::fprintf(stderr, "the manager could not be started from %s\n", TVQ_BIN_DIR);
        StopManager();
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    StopManager();
    return 0;
}

} // namespace tvqbench

// One request round trip on the editor socket of a real manager process: connect,
// send command 1050 with no project open, read the answer ("__END__" alone), close.
// The benchmark and the manager share one CPU.
#include <benchmark/benchmark.h>

#include <fcntl.h>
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
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace
{

fs::path TempDir;
std::string SocketPath;
pid_t ManagerPid = -1;

pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv)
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

int Connect()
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

bool StartManager()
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

void StopManager()
{
    if (ManagerPid > 0)
    {
        kill(ManagerPid, SIGTERM);
        waitpid(ManagerPid, nullptr, 0);
    }
    if (!TempDir.empty())
        fs::remove_all(TempDir);
}

void BM_EditorRoundTrip(benchmark::State& state)
{
    static const char request[] = "CMD=1050\n__END__\n";
    char buf[128];
    for (auto _ : state)
    {
        int fd = Connect();
        if (fd < 0)
        {
            state.SkipWithError("connect failed");
            break;
        }
        if (send(fd, request, sizeof request - 1, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof request - 1))
        {
            close(fd);
            state.SkipWithError("send failed");
            break;
        }
        std::size_t got = 0;
        while (got < 8 || std::memcmp(buf + got - 8, "__END__\n", 8) != 0)
        {
            ssize_t k = recv(fd, buf + got, sizeof buf - got, 0);
            if (k <= 0)
                break;
            got += static_cast<std::size_t>(k);
        }
        close(fd);
        if (got != 8)
        {
            state.SkipWithError("unexpected answer");
            break;
        }
    }
    state.counters["requests/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EditorRoundTrip)->UseRealTime()->MinTime(2.0);

} // namespace

int main(int argc, char** argv)
{
    // One core for the benchmark and the manager it starts (the child inherits it).
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu() >= 0 ? sched_getcpu() : 0, &one);
    sched_setaffinity(0, sizeof one, &one);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (!StartManager())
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

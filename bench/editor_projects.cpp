// Open (1010) and save (1020) of a reference project through the editor socket of a
// real manager process. The reference label is 1000 by 128 dots with 50 text objects
// (half in bitmap fonts, half in a TrueType font). One iteration is one round trip:
// the open and the save, each answered "__END__" alone. The benchmark and the
// manager share one CPU.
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
#include <filesystem>
#include <fstream>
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

// One request; the answer up to "__END__" and a line feed (empty on failure).
std::string Exchange(const std::string& request)
{
    int fd = Connect();
    if (fd < 0)
        return "";
    std::string answer;
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size()))
    {
        char buf[256];
        while (answer.size() < 8 || answer.compare(answer.size() - 8, 8, "__END__\n") != 0)
        {
            ssize_t k = recv(fd, buf, sizeof buf, 0);
            if (k <= 0)
                break;
            answer.append(buf, static_cast<std::size_t>(k));
        }
    }
    close(fd);
    return answer;
}

// The reference project: a grid of 10 by 5 text objects.
void WriteReferenceProject(const fs::path& file)
{
    std::ofstream out(file);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TVQ_PrinterProject>\n"
           "  <ProjectSettings DataFormat=\"10\" PrintHeadName=\"H\" FriendlyName=\"F\" w=\"1000\" h=\"128\"/>\n";
    for (int i = 0; i < 50; ++i)
    {
        const bool bitmap = i % 2 == 0;
        out << "  <Object ObjectType=\"TextObject\" ObjectName=\"Text " << i + 1 << "\" x=\"" << (i % 10) * 100
            << "\" y=\"" << (i / 10) * 25 << "\" w=\"90\" h=\"22\" AutoSize=\"1\" Transparent=\"1\" Text=\"Label "
            << i << "\" FontName=\""
            << (bitmap ? "fonts/Default/Font_16x10.xml\" FontSize=\"16\" FontSizeY=\"16\""
                       : "fonts/Default/FreeSans.ttf\" FontSize=\"18\" FontSizeY=\"18\"")
            << " LetterSpacing=\"1\" RowMultiply=\"1\"/>\n";
    }
    out << "</TVQ_PrinterProject>\n";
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
    WriteReferenceProject(root / "projects" / "reference.prj");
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

void BM_OpenAndSaveProject(benchmark::State& state)
{
    const std::string open = "CMD=1010\nProjectPath=projects/reference.prj\nParam1=www\nParam2=1000\n__END__\n";
    const std::string save = "CMD=1020\n__END__\n";
    for (auto _ : state)
    {
        if (Exchange(open) != "__END__\n" || Exchange(save) != "__END__\n")
        {
            state.SkipWithError("open or save failed");
            break;
        }
    }
    state.counters["round trips/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OpenAndSaveProject)->UseRealTime()->MinTime(2.0);

} // namespace

int main(int argc, char** argv)
{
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

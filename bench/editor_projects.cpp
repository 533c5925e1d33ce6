// Open (1010) and save (1020) of a reference project through the editor socket of a
// real manager process. The reference label is 1000 by 128 dots with 50 text objects
// (half in bitmap fonts, half in a TrueType font). One iteration is one round trip:
// the open and the save, each answered "__END__" alone. The benchmark and the
// manager share one CPU.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bench_support.h"

namespace fs = std::filesystem;

namespace
{

using tvqbench::Connect;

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
    return tvqbench::RunWithManager(argc, argv, [](const fs::path& root) {
        WriteReferenceProject(root / "projects" / "reference.prj");
    });
}

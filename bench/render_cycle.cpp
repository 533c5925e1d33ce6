// Full render against the partial redraw after one printout, on labels of real
// text objects loaded from a project file in printer mode (two print buffers).
// Every tenth object shows a counter field ("Lot %04d"), which steps at every
// printout; the others show fixed text. Two layouts:
//  - grid: the objects side by side, none overlapping: only the counters are
//    drawn again;
//  - chain: each object overlaps its neighbours, so the redraw spreads over
//    the whole label.
// A second series keeps the grid at 2,000 objects and varies the share of
// counters, which shows the partial redraw's cost per object drawn again.
//
// The full render is mode 0 (every object placed again from its cached
// drawing, the cheapest full render) and mode 1 (every object drawn anew, as
// at a print start); the partial redraw is mode 2. The renders run in turn on
// copies of the label, so that a busy machine weighs on each alike.

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "GlobalPrefs.h"
#include "Project.h"
#include "TextObject.h"

namespace fs = std::filesystem;

namespace {

constexpr int CellW = 56, CellH = 12;  // a grid cell; the chain advances by half of it

enum class Layout { Grid, Chain };

class DataRoot {
public:
    DataRoot()
    {
        char name[] = "/tmp/tvq-bench-render-XXXXXX";
        if (mkdtemp(name) == nullptr) return;
        dir = name;
        fs::create_directories(dir / "fonts/Default");
        fs::create_directories(dir / "projects");
        fs::create_directories(dir / "StorageDiskVar");
        fs::create_directories(dir / "tmp");
        fs::create_directories(dir / "etc");
        fs::copy_file(fs::path(TVQ_DATA_DIR) / "fonts/Default/Font_7x5.xml",
                      dir / "fonts/Default/Font_7x5.xml");
    }
    ~DataRoot()
    {
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
    }
    fs::path dir;
};

DataRoot& Root()
{
    static DataRoot root;
    return root;
}

// Writes the label and returns its file: `count` text objects, every
// `counterEvery`-th of them with a counter.
std::string WriteLabel(Layout layout, int count, int counterEvery)
{
    const int perRow = layout == Layout::Grid ? 40 : 79;
    const int cols = std::min(count, perRow);
    const int rows = (count + perRow - 1) / perRow;
    const int w = layout == Layout::Grid ? cols * CellW : (cols + 1) * CellW / 2;
    const int h = layout == Layout::Grid ? rows * CellH : rows * (CellH * 2 / 3) + CellH;
    const fs::path file = Root().dir / "projects" /
                          ((layout == Layout::Grid ? "grid-" : "chain-") + std::to_string(count) + "-" +
                           std::to_string(counterEvery) + ".prj");
    std::ofstream out(file);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TVQ_PrinterProject>\n"
           "  <ProjectSettings DataFormat=\"10\" PrintHeadName=\"H\" FriendlyName=\"F\" w=\""
        << w << "\" h=\"" << std::max(h, 7) << "\"/>\n"
        << "  <PrintingParams ExternParamsFile=\"\" UseExternParamsFile=\"0\" ImpulseGeneratorSource=\"0\""
           " TriggerType=\"0\" TriggerSignalMode=\"0\" PhotocellSource=\"0\" Resolution=\"1000\""
           " PrintDistance=\"0\" TxtRepetitions=\"0\" RepetitionDistance=\"0\" RowMultiply=\"0\""
           " UpsideDownPrint=\"0\" ReversePrint=\"0\" ShaftDirection=\"0\" TextHeight=\"0\""
           " CleaningRows=\"0\" Pressure=\"35\" DotSize=\"3\"/>\n";
    for (int i = 0; i < count; ++i) {
        const int x = layout == Layout::Grid ? (i % perRow) * CellW : (i % perRow) * CellW / 2;
        const int y = layout == Layout::Grid ? (i / perRow) * CellH : (i / perRow) * (CellH * 2 / 3);
        const bool counter = i % counterEvery == counterEvery - 1;
        out << "  <Object ObjectType=\"TextObject\" ObjectName=\"Text " << i + 1 << "\" x=\"" << x
            << "\" y=\"" << y << "\" w=\"" << CellW - 2 << "\" h=\"" << CellH - 2
            << "\" AutoSize=\"1\" Transparent=\"" << (i % 3 != 0) << "\" Text=\"Item " << i
            << "\" FontName=\"fonts/Default/Font_7x5.xml\" FontSize=\"7\" FontSizeY=\"7\""
               " LetterSpacing=\"1\" RowMultiply=\"1\"";
        if (counter)
            out << "><VariableFManager VarFManType=\"Counter\" UniqeID=\"VF" << i
                << "\" Min_1=\"0\" Max_1=\"9999\" StartVal_1=\"1\" Step_1=\"1\" StartMode_1=\"2\""
                   " Visible_1=\"1\" FormattingString_1=\"Lot %04d\"/></Object>\n";
        else
            out << "/>\n";
    }
    out << "</TVQ_PrinterProject>\n";
    return file.string();
}

struct Label {
    Label(Layout layout, int count, int counterEvery)
    {
        const std::string root = Root().dir.string() + "/";
        project.reset(static_cast<QProject*>(Project::NewProject(
            root, root + "StorageDiskVar/", root + "tmp/", root + "etc/", 0, 128, 128, 0, nullptr)));
        loaded = project->XML_Load(WriteLabel(layout, count, counterEvery).c_str(), 0) == 0 &&
                 static_cast<int>(project->objects.size()) == count;
        project->InitializeProjectBitmap(0);
    }
    std::unique_ptr<QProject> project;
    bool loaded = false;
};

// One printout: the next label into the buffer just printed.
void Step(QProject& p, int mode, int& printed)
{
    p.SwitchCurrentBitmap(printed);
    p.VF_Next(1);
    p.RenderProject(mode);
    printed ^= 1;
}

// The same label four times, rendered in turn in mode 0, 2, 1 and 3 (the
// update pass alone, which every mode runs first), one printout each per
// iteration, each timed on its own; the time of an iteration is the partial
// redraw's. The counters give each render's mean time, the partial redraw's
// share of the full render, and what the partial redraw costs beyond the
// update pass per object drawn again.
void PrintCycle(benchmark::State& state, Layout layout)
{
    const int count = static_cast<int>(state.range(0));
    const int counterEvery = static_cast<int>(state.range(1));
    const int modes[] = {0, 2, 1, 3};
    std::vector<std::unique_ptr<Label>> labels;
    for (int i = 0; i < 4; ++i) {
        labels.push_back(std::make_unique<Label>(layout, count, counterEvery));
        if (!labels.back()->loaded) {
            state.SkipWithError("the label did not load");
            return;
        }
    }
    int printed[4] = {0, 0, 0, 0};
    double total[4] = {0, 0, 0, 0};
    // A few printouts first: the partial redraw's flags have spread.
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 4; ++i) Step(*labels[i]->project, modes[i], printed[i]);
    using Clock = std::chrono::steady_clock;
    int first = 0;
    for (auto _ : state) {
        double partial = 0;
        // Each render goes first in turn: none always finds the caches as the
        // same other one left them.
        first = (first + 1) % 4;
        for (int k = 0; k < 4; ++k) {
            const int i = (first + k) % 4;
            const auto t0 = Clock::now();
            Step(*labels[i]->project, modes[i], printed[i]);
            const double s = std::chrono::duration<double>(Clock::now() - t0).count();
            total[i] += s;
            if (modes[i] == 2) partial = s;
        }
        state.SetIterationTime(partial);
    }
    const double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    int flagged = 0;
    for (const Renderable* o : labels[1]->project->objects) flagged += o->IntelligentRefreshFlag;
    state.counters["flagged"] = flagged;
    state.counters["full_us"] = total[0] / n * 1e6;
    state.counters["partial_us"] = total[1] / n * 1e6;
    state.counters["rebuild_us"] = total[2] / n * 1e6;
    state.counters["partial/full"] = total[0] > 0 ? total[1] / total[0] : 0;
    state.counters["update_us"] = total[3] / n * 1e6;
    state.counters["redraw_us/flagged"] = flagged > 0 ? (total[1] - total[3]) / n * 1e6 / flagged : 0;
}

void Register()
{
    struct Series {
        const char* name;
        Layout layout;
        std::vector<int> counts;
        std::vector<int> every;
    };
    const Series series[] = {
        {"BM_Grid", Layout::Grid, {10, 100, 1000, 2000}, {10}},
        {"BM_Chain", Layout::Chain, {10, 100, 1000, 2000}, {10}},
        {"BM_GridShare", Layout::Grid, {2000}, {100, 20, 10, 4, 2, 1}},
    };
    for (const Series& s : series) {
        const Layout layout = s.layout;
        auto* b = benchmark::RegisterBenchmark(
            s.name, [layout](benchmark::State& st) { PrintCycle(st, layout); });
        for (int n : s.counts)
            for (int every : s.every) b->Args({n, every});
        b->ArgNames({"objects", "every"})->UseManualTime()->Unit(benchmark::kMicrosecond);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    Register();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

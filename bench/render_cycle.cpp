// Full render against the partial redraw after one printout, on a reference
// label of 1000 by 128 dots in printer mode: a grid of twenty objects, one of
// which shows a variable field. Its text changes at every printout (second
// argument 1), so both renders rebuild that object's drawing, or stays (0),
// which leaves only the cost of placing the drawings on the label.

#include <benchmark/benchmark.h>

#include "../manager/ProjectManager/tests/project_test_support.h"

using namespace projecttest;

namespace {

struct ReferenceLabel {
    explicit ReferenceLabel(bool textChanges) : p(1000, 128, 0)
    {
        for (int i = 0; i < 20; ++i) {
            auto* o = p.Add(new TestObject("TextObject", 0, 0, 1, 1));
            o->autosize = 0;
            o->transparent = i % 3 != 0;
            o->xpos = (i % 10) * 100;
            o->ypos = (i / 10) * 64;
            o->width = 90;
            o->height = 56;
            o->Text = u"label text " + std::u16string(1, static_cast<char16_t>(u'A' + i));
        }
        changing = static_cast<TestObject*>(p.objects[13]);
        changing->VarFieldsManager = new FakeField(
            changing, textChanges ? std::vector<std::u16string>{u"0001", u"0002", u"0003", u"0004"}
                                  : std::vector<std::u16string>{u"0001"});
        p.InitializeProjectBitmap(0);
    }
    TestProject p;
    TestObject* changing = nullptr;
};

// One printout: the next label into the buffer just printed, in render mode
// 1 (full, every object drawn anew, as at a print start), 0 (full, cached
// drawings reused) or 2 (the partial redraw of the printer's cycle).
void PrintCycle(benchmark::State& state)
{
    const int mode = static_cast<int>(state.range(0));
    ReferenceLabel label(state.range(1) != 0);
    int printed = 0;
    for (auto _ : state) {
        label.p.SwitchCurrentBitmap(printed);
        label.p.VF_Next(1);
        label.p.RenderProject(mode);
        printed ^= 1;
    }
}

void BM_FullRender(benchmark::State& state) { PrintCycle(state); }
BENCHMARK(BM_FullRender)->Args({1, 1})->Args({0, 1})->Args({0, 0});

void BM_PartialRender(benchmark::State& state) { PrintCycle(state); }
BENCHMARK(BM_PartialRender)->Args({2, 1})->Args({2, 0});

}  // namespace

BENCHMARK_MAIN();

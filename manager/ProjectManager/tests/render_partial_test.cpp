// The partial redraw after each printout: on random scenes of overlapping
// objects whose fields change text and size at every step, the partially
// redrawn buffer equals a fresh full render of the same state, in both buffers.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Project.h"
#include "project_test_support.h"
#include "raster_test_support.h"

using namespace projecttest;

namespace {

// A port field whose message changes at every step, so that the objects it
// feeds change their text and size.
class StepPortField : public FakeComPortField {
public:
    StepPortField(Renderable* AParent, uint32_t ASeed) : FakeComPortField(AParent, 3), seed(ASeed)
    {
        Fill();
    }
    int VF_First() override
    {
        FakeComPortField::VF_First();
        Fill();
        return 0;
    }
    int VF_Next(int AMode) override
    {
        FakeComPortField::VF_Next(AMode);
        Fill();
        return 0;
    }
    void Fill()
    {
        for (int i = 1; i < NrOfSeparatedData; ++i) {
            FakeField text(nullptr, {}, seed + static_cast<uint32_t>(i));
            std::u16string t = text.TextAt(step);
            SetData(i, std::string(t.begin(), t.end()));
        }
    }
    uint32_t seed;
};

// Builds the same random scene for the same seed: field objects (autosized),
// linked texts, port fields with their targets and static objects, opaque or
// transparent, some hanging over the edges; with `extraStatic`, the scene takes
// the left half and that many static objects the right half, so that only a
// part of the label is drawn again.
void BuildScene(TestProject& p, uint32_t seed, bool copyAtStart, int extraStatic = 0)
{
    std::mt19937 rng(seed);
    auto pick = [&rng](int lo, int hi) {
        return lo + static_cast<int>(rng() % static_cast<uint32_t>(hi - lo + 1));
    };
    const int n = pick(8, 18);
    for (int i = 0; i < n; ++i) {
        auto* o = p.Add(new TestLinkedText(0, 0, 1, 1));
        o->ObjectName = "O" + std::to_string(i);
        o->xpos = pick(-8, (extraStatic > 0 ? p.CW() / 2 : p.CW()) - 4);
        o->ypos = pick(-6, p.CH() - 3);
        o->transparent = rng() % 2 == 0;
        o->width = pick(3, 40);
        o->height = pick(3, 20);
        const int kind = pick(0, 9);
        if (i == 0 || kind < 4) {
            auto* f = new FakeField(o, {}, rng());
            f->clearsDoubleBuffering = i == 0 && copyAtStart;
            o->VarFieldsManager = f;
        } else if (kind < 6) {
            o->IsLinked = true;
            o->LinkToObjName = "O" + std::to_string(pick(0, n - 1));
        } else if (kind == 6) {
            auto* f = new StepPortField(o, rng());
            f->NrOfSeparatedData = pick(2, 3);
            for (int t = 1; t < f->NrOfSeparatedData; ++t)
                f->NameObjectForSeparatingData.push_back("O" + std::to_string(pick(0, n - 1)));
            f->Fill();
            o->VarFieldsManager = f;
        } else {
            o->autosize = 0;
            o->Text = std::u16string(static_cast<size_t>(pick(1, 5)), static_cast<char16_t>(u'a' + i));
        }
    }
    for (int i = 0; i < extraStatic; ++i) {
        auto* o = p.Add(new TestObject("ImageObject", 0, 0, 1, 1));
        o->autosize = 0;
        o->xpos = pick(p.CW() / 2 - 8, p.CW() - 2);
        o->ypos = pick(-4, p.CH() - 2);
        o->width = pick(2, 12);
        o->height = pick(2, 8);
        o->transparent = rng() % 2 == 0;
        o->Text = std::u16string(static_cast<size_t>(pick(1, 5)), static_cast<char16_t>(u'A' + i % 26));
    }
}

void ExpectSame(const PrinterBitmap& got, const PrinterBitmap& want, uint32_t seed, int step)
{
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    int diff = 0;
    for (int x = 0; x < got.width; ++x)
        for (int y = 0; y < got.height; ++y)
            diff += got.image[x][y] != want.image[x][y];
    EXPECT_EQ(diff, 0) << "seed " << seed << " step " << step;
}

}  // namespace

TEST(RenderPartial, EqualsAFreshFullRenderInBothBuffers)
{
    int partialSteps = 0;  // steps that drew only some of the objects
    for (int extra : {0, 60}) {
        for (bool copyAtStart : {false, true}) {
            for (uint32_t seed = 1; seed <= 12; ++seed) {
                const int w = extra > 0 ? 320 : 160;
                TestProject a(w, 64, 0);   // printed with the partial redraw
                TestProject b(w, 64, 0);   // the reference: a full render of every label
                BuildScene(a, seed, copyAtStart, extra);
                BuildScene(b, seed, copyAtStart, extra);

                a.InitializeProjectBitmap(0);
                EXPECT_EQ(DoubleBuffering, !copyAtStart);
                b.SetCurrentBitmap(0);
                b.VF_First();
                b.RenderProject(1);
                ExpectSame(*a.Bitmap[0], *b.Bitmap[0], seed, -2);
                // A first label whose value does not fit is held: the second
                // buffer holds it again.
                if (copyAtStart || !a.UnfitField[0].empty()) {
                    ExpectSame(*a.Bitmap[1], *b.Bitmap[0], seed, -1);
                } else {
                    b.VF_Next(0);
                    b.RenderProject(1);
                    ExpectSame(*a.Bitmap[1], *b.Bitmap[0], seed, -1);
                }

                for (int step = 0; step < 30; ++step) {
                    a.SwitchCurrentBitmap(step % 2);   // the buffer just printed
                    a.VF_Next(1);
                    int draws = 0;
                    for (int i = 0; i < static_cast<int>(a.objects.size()); ++i) draws -= a.At(i)->draws;
                    a.RenderProject(2);
                    for (int i = 0; i < static_cast<int>(a.objects.size()); ++i) draws += a.At(i)->draws;
                    partialSteps += draws < static_cast<int>(a.objects.size());
                    b.VF_Next(1);
                    b.RenderProject(1);
                    ExpectSame(*a.CurrentBitmap, *b.Bitmap[0], seed, step);
                    EXPECT_EQ(a.ProjectIsReadyToPrint, b.ProjectIsReadyToPrint);
                }
                EXPECT_EQ(a.PrintingParams.DividerCount, b.PrintingParams.DividerCount);
            }
        }
    }
    EXPECT_GT(partialSteps, 100);
    DoubleBuffering = true;
}

TEST(RenderPartial, AnObjectThatGrowsWhileDrawnUnderALaterObjectIsCoveredAgain)
{
    // The field object grows only when it is drawn (its box follows its text),
    // under a static object that lies on top: that one must be drawn again.
    auto build = [](TestProject& p, std::u16string text, bool field) {
        auto* grow = p.Add(new TestObject("TextObject", 0, 0, 1, 1));
        grow->xpos = 2;
        grow->ypos = 2;
        grow->transparent = false;
        if (field)
            grow->VarFieldsManager = new FakeField(grow, {u"a", u"aaaaaaaaaa"});
        else
            grow->Text = text;
        auto* top = p.Add(new TestObject("ImageObject", 0, 0, 1, 1));
        top->autosize = 0;
        top->xpos = 30;
        top->width = 20;
        top->height = 30;
        top->transparent = false;
        top->Text = u"top";
        // Apart: they keep the redraw partial.
        for (int y : {0, 10, 20}) {
            auto* apart = p.Add(new TestObject("ImageObject", 0, 0, 1, 1));
            apart->autosize = 0;
            apart->xpos = 85;
            apart->ypos = y;
            apart->width = 10;
            apart->height = 5;
            apart->Text = u"apart";
        }
        return top;
    };
    TestProject p(100, 30, 0);
    TestObject* top = build(p, u"", true);
    p.SetCurrentBitmap(0);
    p.VF_First();
    p.RenderProject(0);   // "a"
    p.VF_Next(1);
    const int draws = top->draws;
    p.RenderProject(2);   // "aaaaaaaaaa": 60 wide, under the object at 30
    TestProject ref(100, 30, 1);
    build(ref, u"aaaaaaaaaa", false);
    ref.RenderProject(1);
    ExpectSame(*p.CurrentBitmap, *ref.Bitmap[0], 0, 1);
    EXPECT_EQ(top->draws, draws + 1);
    EXPECT_EQ(p.At(2)->draws, 1) << "drawn once, at the first render";
    // Drawn again, but the flag spreads from the boxes before drawing, which
    // did not meet; the next step starts from the grown box and flags it.
    EXPECT_FALSE(top->IntelligentRefreshFlag);
    p.VF_Next(1);
    p.RenderProject(2);
    EXPECT_TRUE(top->IntelligentRefreshFlag);
}

TEST(RenderPartial, ChainsOfOverlapsAreDrawnAgain)
{
    // A overlaps only B, B overlaps the field object C: clearing B (flagged
    // through C) erases part of A, which comes earlier and must be drawn again.
    auto build = [](TestProject& p, bool field) {
        const QBox boxes[] = {{0, 0, 20, 10}, {15, 0, 20, 10}, {30, 0, 10, 10}};
        for (int i = 0; i < 3; ++i) {
            auto* o = p.Add(new TestObject("TextObject", 0, 0, 1, 1));
            o->autosize = 0;
            o->transparent = false;
            o->xpos = boxes[i].x;
            o->ypos = boxes[i].y;
            o->width = boxes[i].w;
            o->height = boxes[i].h;
            o->Text = std::u16string(1, static_cast<char16_t>(u'A' + i));
        }
        if (field)
            p.objects[2]->VarFieldsManager = new FakeField(p.objects[2], {u"one", u"two"});
        else
            p.objects[2]->Text = u"two";
    };
    TestProject p(60, 10, 0);
    build(p, true);
    p.SetCurrentBitmap(0);
    p.VF_First();
    p.RenderProject(0);
    p.VF_Next(1);
    p.RenderProject(2);
    TestProject ref(60, 10, 1);
    build(ref, false);
    ref.RenderProject(1);
    ExpectSame(*p.CurrentBitmap, *ref.Bitmap[0], 0, 1);
    // A is drawn again but not flagged: B, flagged by the later C, spreads no
    // flag in that pass. The next pass starts with B flagged and takes A in.
    EXPECT_FALSE(p.objects[0]->IntelligentRefreshFlag);
    EXPECT_TRUE(p.objects[1]->IntelligentRefreshFlag);
    EXPECT_TRUE(p.objects[2]->IntelligentRefreshFlag);
    p.VF_Next(1);
    p.RenderProject(2);
    EXPECT_TRUE(p.objects[0]->IntelligentRefreshFlag);
}

TEST(RenderPartial, FlagsAsTheOnePassWalkOnRandomLayouts)
{
    // The walk as written: for each object A in drawing order whose flag is set,
    // every object B of the list whose flag is not set and that overlaps A gets
    // the flag.
    auto walk = [](const std::vector<Renderable*>& objects) {
        std::vector<bool> flag;
        for (const Renderable* o : objects) flag.push_back(o->IntelligentRefreshFlag);
        for (size_t a = 0; a < objects.size(); ++a) {
            if (!flag[a]) continue;
            for (size_t b = 0; b < objects.size(); ++b)
                if (!flag[b] && QProject::TestObjectsOverlap(objects[a], objects[b])) flag[b] = true;
        }
        return flag;
    };
    for (uint32_t seed = 1; seed <= 200; ++seed) {
        std::mt19937 rng(seed);
        auto pick = [&rng](int lo, int hi) {
            return lo + static_cast<int>(rng() % static_cast<uint32_t>(hi - lo + 1));
        };
        const int w = pick(20, 400), h = pick(10, 200);
        TestProject p(w, h, 0);
        p.SetCurrentBitmap(0);
        const int n = pick(1, seed % 10 == 0 ? 600 : 60);
        const int size = pick(1, 60);
        for (int i = 0; i < n; ++i) {
            auto* o = p.Add(new TestObject("ImageObject", 0, 0, 1, 1));
            o->autosize = 0;
            o->xpos = pick(-20, p.CW() + 10);
            o->ypos = pick(-20, p.CH() + 10);
            o->width = rng() % 25 == 0 ? pick(-3, 0) : pick(1, size);
            o->height = rng() % 25 == 0 ? pick(-3, 0) : pick(1, size);
            if (rng() % 40 == 0) {  // a wide band, or far outside the bitmap
                o->width = pick(w, 3 * w);
                o->xpos = rng() % 2 ? -w : 2 * w;
            }
            o->IntelligentRefreshFlag = rng() % 9 == 0;
        }
        if (seed % 2 == 0) {
            // Boxes drawn elsewhere before: they may widen the redraw, never the flags.
            p.RenderProject(0);
            for (Renderable* o : p.objects) {
                o->xpos += pick(-5, 5);
                o->IntelligentRefreshFlag = rng() % 9 == 0;
            }
        }
        const std::vector<bool> want = walk(p.objects);
        ASSERT_EQ(p.VF_IntelligentRenderProject(), 0);
        std::vector<bool> got;
        for (const Renderable* o : p.objects) got.push_back(o->IntelligentRefreshFlag);
        ASSERT_EQ(got, want) << "seed " << seed;
    }
}

TEST(RenderPartial, ThousandPrintCyclesOnDriverMemory)
{
    gAllocFailures = 0;
    {
        TestProject p(200, 100, 0, FakeAlloc);
        BuildScene(p, 77, false);
        ASSERT_EQ(p.Bitmap[0]->height_real, 128);
        ASSERT_EQ(gBlocks.size(), 2u);
        p.InitializeProjectBitmap(0);
        for (int i = 0; i < 1000; ++i) {
            p.SwitchCurrentBitmap(i % 2);
            p.VF_Next(1);
            p.RenderProject(2);
            ++p.Stat_PrintoutCount;
        }
        EXPECT_EQ(p.Stat_PrintoutCount, 1000);
        // Nothing was written into the spare rows of either buffer.
        for (PrinterBitmap* b : p.Bitmap)
            for (int x = 0; x < b->width; ++x)
                for (int y = b->height; y < b->height_real; ++y)
                    ASSERT_EQ(b->image[x][y], 0) << x << "," << y;
    }
    EXPECT_TRUE(gBlocks.empty());
    EXPECT_EQ(gAllocFailures, 0);
}

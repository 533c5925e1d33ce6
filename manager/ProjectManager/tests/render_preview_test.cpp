// Previews of the project, of one object and of a selection, checked with an
// outside PNG decoder.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "PNG_Bitmap.h"
#include "png_test_support.h"
#include "Project.h"
#include "project_test_support.h"
#include "raster_test_support.h"

using namespace projecttest;
namespace fs = std::filesystem;

namespace {

// Each char of text is widened to one char16_t, so only ASCII text keeps its meaning. The box is
// set after construction, which replaces the 1 by 1 box given to the constructor.
TestObject* AddObject(TestProject& p, QBox box, const char* text)
{
    auto* o = p.Add(new TestObject("TextObject", 0, 0, 1, 1));
    // With autosize at 0 the box stays as given. ObjectPreview shows that autosize 1 instead gives
    // a box sized from the text (30 by 12 becomes 30 by 20).
    o->autosize = 0;
    o->xpos = box.x;
    o->ypos = box.y;
    o->width = box.w;
    o->height = box.h;
    o->Text = std::u16string(text, text + std::strlen(text));
    return o;
}

}  // namespace

// Object "three" reaches past the right edge (100 + 40 > 120) and above the top (y -5), and "two"
// is opaque over "one". Even so, the decoded picture must be exactly the 120 by 40 project. Its
// black dots must equal the bitmap's dot count, and every other pixel must be opaque white.
TEST(RenderPreview, ProjectPreviewShowsThePixelCount)
{
    tvqtest::TempDir dir;
    TestProject p(120, 40, 1);
    AddObject(p, {5, 5, 50, 20}, "one");
    AddObject(p, {40, 10, 60, 25}, "two")->transparent = false;
    AddObject(p, {100, -5, 40, 20}, "three");
    // PNG_Save writes the bitmap this render leaves behind, so the render must come first.
    p.RenderProject(0);
    const std::string prv = dir / "Project.prv";
    ASSERT_EQ(p.PNG_Save(prv.c_str(), 0), 0);
    const pngtest::Decoded pic = pngtest::Decode(prv, dir);
    EXPECT_EQ(pic.width, 120);
    EXPECT_EQ(pic.height, 40);
    // Without this, an empty render would pass the two equalities below with zero black pixels.
    EXPECT_GT(p.CountPixels(0, 1), 0);
    EXPECT_EQ(pic.Count("000000FF"), p.CountPixels(0, 1));
    // 120 * 40 = 4800, so no pixel may be any colour other than opaque black or opaque white.
    EXPECT_EQ(pic.Count("000000FF") + pic.Count("FFFFFFFF"), 120 * 40);
}

// Each failure has its own result: -1 when the file cannot be written, and 1 (with a logged error)
// when there is no bitmap. Neither leaves a file behind.
TEST(RenderPreview, ProjectPreviewFailures)
{
    tvqtest::TempDir dir;
    TestProject p(120, 40, 1);
    AddObject(p, {5, 5, 50, 20}, "one");
    p.RenderProject(0);
    const std::string nowhere = dir / "missing/Project.prv";
    EXPECT_EQ(p.PNG_Save(nowhere.c_str(), 0), -1);   // the write failed: not reported as done
    EXPECT_FALSE(fs::exists(nowhere));

    // The log capture starts after FreeBitmap, so only the save's own message is searched.
    p.FreeBitmap();
    rastertest::LogCapture log;
    const std::string prv = dir / "Project.prv";
    EXPECT_EQ(p.PNG_Save(prv.c_str(), 0), 1);
    EXPECT_NE(log.Text().find("> > (Project Manager) ERROR: QProject::PNG_Save - bitmap is NULL!"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(prv));
}

// Object ids 0 to 2 exist, so 3 and -1 are out of range. Both give 1 and the logged error. Files
// are named by id + 1, so id -1 writes to Object0.prv.
TEST(RenderPreview, ObjectPreview)
{
    tvqtest::TempDir dir;
    TestProject p(120, 40, 1);
    AddObject(p, {5, 5, 30, 12}, "plain");
    auto* counted = AddObject(p, {50, 5, 10, 10}, "");
    counted->autosize = 1;
    auto* f = new FakeField(counted, {u"first", u"second"});
    f->step = 1;
    counted->VarFieldsManager = f;
    // A zero width must give -1 and no file rather than an empty picture.
    AddObject(p, {0, 0, 1, 1}, "")->width = 0;   // nothing to draw

    struct Case {
        int id, result, w, h;
    } cases[] = {
        {0, 0, 30, 12},
        {1, 0, 30, 20},    // the field's first value, "first": 5 characters
        {2, -1, 0, 0},     // no picture of an empty box
        {3, 1, 0, 0},
        {-1, 1, 0, 0},
    };
    // Every case gets a fresh log capture, so an error message cannot carry over from an earlier
    // case.
    for (const Case& c : cases) {
        const std::string file = dir / ("Object" + std::to_string(c.id + 1) + ".prv");
        rastertest::LogCapture log;
        EXPECT_EQ(p.PNG_ObjectSave(c.id, file.c_str()), c.result) << c.id;
        EXPECT_EQ(fs::exists(file), c.result == 0) << c.id;
        if (c.result == 1) {
            EXPECT_NE(log.Text().find("> > (Project Manager) ERROR: QProject::PNG_ObjectSave - "
                                      "Object ID beyond range!"),
                      std::string::npos);
        }
        if (c.result == 0) {
            const pngtest::Decoded pic = pngtest::Decode(file, dir);
            EXPECT_EQ(pic.width, c.w) << c.id;
            EXPECT_EQ(pic.height, c.h) << c.id;
        }
    }
    // Saving object 1 once must take the field's first value exactly once and leave it as the
    // text. The step of 1 never advances it to "second".
    EXPECT_EQ(f->firsts, 1);
    EXPECT_EQ(counted->Text, u"first");
}

// The reported box is the union of the listed boxes. For {1, 0}: x runs from -5 to max(15, 40) =
// 40 and y from 5 to max(30, 17) = 30, giving {-5, 5, 45, 25}. For {2, 0}: "xy" makes object 2 12
// by 11 at (60, 8), so x runs 10..72 and y runs 5..19, giving {10, 5, 62, 14}.
TEST(RenderPreview, SelectionPreview)
{
    tvqtest::TempDir dir;
    TestProject p(120, 40, 1);
    AddObject(p, {10, 5, 30, 12}, "a");
    AddObject(p, {-5, 20, 20, 10}, "b");
    auto* c = AddObject(p, {60, 8, 10, 10}, "");
    c->autosize = 1;
    auto* f = new FakeField(c, {u"xy", u"long text"});
    f->step = 1;
    c->VarFieldsManager = f;
    // An empty list, id 5 and id -1 all log this same message, though an empty list returns 1 and
    // a bad id returns -1.
    const std::string beyond =
        "> > (Project Manager) ERROR: QProject::PNG_ObjectListSave - Object ID beyond range!";

    struct Case {
        std::vector<int> ids;
        int result;
        QBox box;
    } cases[] = {
        {{}, 1, {}},
        {{0, 5}, -1, {}},
        {{0, -1}, -1, {}},
        {{0}, 0, {10, 5, 30, 12}},
        {{1, 0}, 0, {-5, 5, 45, 25}},
        {{2, 0}, 0, {10, 5, 62, 14}},   // the field's first value, "xy": 12 by 11
    };
    int n = 0;
    for (const Case& k : cases) {
        const std::string file = dir / ("Object" + std::to_string(++n) + ".prv");
        // The -99 starting values show whether the call really wrote its four outputs.
        int x = -99, y = -99, w = -99, h = -99;
        rastertest::LogCapture log;
        EXPECT_EQ(p.PNG_ObjectListSave(k.ids, file.c_str(), x, y, w, h), k.result) << n;
        EXPECT_EQ(fs::exists(file), k.result == 0) << n;
        if (k.result != 0) {
            EXPECT_NE(log.Text().find(beyond), std::string::npos) << n;
            continue;
        }
        EXPECT_EQ((QBox{x, y, w, h}), k.box) << n;
        // The picture: the listed objects' dots, black, on transparent white.
        PrinterBitmap expected(w, h);
        // Each listed object is rendered alone into its own bitmap. It is then copied at its
        // offset from the selection's corner (object 1: -5 - -5 = 0 across, 20 - 5 = 15 down).
        for (int id : k.ids) {
            Renderable* o = p.objects[static_cast<size_t>(id)];
            PrinterBitmap own(o->width, o->height);
            o->RenderObject(&own, 1);
            expected.CopyBitmap(&own, o->xpos - x, o->ypos - y, 0, 1, 1);
        }
        // Dots outside the project's bitmap are cut off by the canvas.
        for (int cx = 0; cx < w; ++cx)
            for (int cy = 0; cy < h; ++cy)
                if (cx + x < 0 || cy + y < 0 || cx + x >= 120 || cy + y >= 40)
                    expected.image[cx][cy] = 0;
        // The canvas cut removes object 1's five columns at x -5..-1, so the expected count
        // matches what the project bitmap could hold.
        const pngtest::Decoded pic = pngtest::Decode(file, dir);
        EXPECT_EQ(pic.width, w);
        EXPECT_EQ(pic.height, h);
        EXPECT_EQ(pic.Count("000000FF"), static_cast<int>(expected.PixelCounter(1))) << n;
        // Unlike the project preview's opaque white, the selection's background is transparent
        // white (alpha 00).
        EXPECT_EQ(pic.Count("000000FF") + pic.Count("FFFFFF00"), w * h) << n;
    }
    // Across all six selections the field's first value is taken only once.
    EXPECT_EQ(f->firsts, 1);

    const std::string nowhere = dir / "missing/Object.prv";
    int x = 0, y = 0, w = 0, h = 0;
    // A selection save reports an unwritable path as -2, where the project preview gave -1 for the
    // same failure.
    EXPECT_EQ(p.PNG_ObjectListSave({0}, nowhere.c_str(), x, y, w, h), -2);
    EXPECT_FALSE(fs::exists(nowhere));

    // With the bitmap gone the result is also -2, but a logged message tells this failure apart
    // from the write failure.
    p.FreeBitmap();
    const std::string file = dir / "NoBitmap.prv";
    rastertest::LogCapture log;
    EXPECT_EQ(p.PNG_ObjectListSave({0}, file.c_str(), x, y, w, h), -2);
    EXPECT_NE(log.Text().find("QProject::PNG_ObjectListSave - bitmap is NULL!"), std::string::npos);
    EXPECT_FALSE(fs::exists(file));
}

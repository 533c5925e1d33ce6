// The render cycle: print bitmap sizes, the update pass (markers, port data,
// links), the render modes, the double-buffered print start and the dispatch of
// the variable-field steps.

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "MessageCodes.h"
#include "Project.h"
#include "project_test_support.h"
#include "raster_test_support.h"

using namespace projecttest;

namespace {

// Makes a marker spanning the project height; the tests use type 0 for dividers and 1 for spacers.
// PozX keeps the signed position while xpos is clamped at 0, so a marker at -5 still sits at
// column 0.
TestMarker* AddMarker(TestProject& p, int type, int pozX, int space = 0)
{
    auto* m = p.Add(new TestMarker(0, 0, 5, p.CH(), type));
    m->PozX = pozX;
    m->xpos = std::max(0, pozX);
    m->space = space;
    return m;
}

// Adds an object of the given type string with the name and box applied over the 1 x 1 it is built
// with.
TestObject* AddObject(TestProject& p, const char* name, QBox box, const char* type = "ImageObject")
{
    auto* o = p.Add(new TestObject(type, 0, 0, 1, 1));
    o->ObjectName = name;
    o->xpos = box.x;
    o->ypos = box.y;
    o->width = box.w;
    o->height = box.h;
    return o;
}

// Copies all ListSize entries, not just DividerCount of them, so the tests also see what lies past
// the count.
std::vector<unsigned> Dividers(const QPrintingParams& pp)
{
    return std::vector<unsigned>(pp.DividerList, pp.DividerList + QPrintingParams::ListSize);
}

}  // namespace

// Each case gives the requested size, whether the driver allocator is used, the size the bitmap
// must get and the message codes logged. Products near 2,049,000 dots separate the cases:
// 2,049,000 and 2,048,046 are kept while 2,049,024 is cut in width; with the allocator, height is
// capped at 4096 and width cut as well.
TEST(RenderCycle, NewBitmapSizes)
{
    using C = std::vector<int>;
    struct Case {
        int w, h;
        bool allocator;
        int outW, outH;
        C codes;
    } cases[] = {
        {5, 3, false, 10, 7, {E01010, E01011}},
        {2000, 1025, false, 1998, 1025, {E01015}},
        {2001, 1024, false, 2000, 1024, {E01015}},   // 2,049,024 pixels
        {1000, 2049, false, 1000, 2049, {}},         // 2,049,000 kept
        {2002, 1023, false, 2002, 1023, {}},         // 2,048,046 kept
        {2003, 1023, false, 2001, 1023, {E01015}},
        {20, 3000000, false, 10, 204800, {E01015}},  // never width 0
        {INT_MAX, INT_MAX, false, 10, 204800, {E01015}},
        {INT_MIN, INT_MIN, false, 10, 7, {E01010, E01011}},
        {1000, 128, true, 1000, 128, {}},
        {300, 5000, true, 300, 4096, {E01015}},      // columns hold at most 4096 rows
        {1000, 5000, true, 500, 4096, {E01015}},
    };
    for (const Case& c : cases) {
        // Declared outside the project's scope so that the codes are still there after the project
        // is destroyed, when they are compared.
        rastertest::RecordingMsg msg;
        {
            // Allocator cases pass 0 and FakeAlloc, the others 1 and no allocator.
            TestProject p(c.w, c.h, c.allocator ? 0 : 1, c.allocator ? FakeAlloc : nullptr);
            ASSERT_NE(p.Bitmap[0], nullptr);
            EXPECT_EQ(p.Bitmap[0]->width, c.outW) << c.w << "x" << c.h;
            EXPECT_EQ(p.Bitmap[0]->height, c.outH) << c.w << "x" << c.h;
            EXPECT_TRUE(p.Bitmap[0]->HasStorage()) << c.w << "x" << c.h;
            EXPECT_GE(p.Bitmap[0]->height_real, p.Bitmap[0]->height);
            EXPECT_EQ(p.Bitmap[1] != nullptr, c.allocator);   // printer mode: two buffers
            EXPECT_EQ(p.CurrentBitmap, p.Bitmap[0]);
        }
        EXPECT_EQ(msg.codes, c.codes) << c.w << "x" << c.h;
    }
    // Once every project is gone, each block from FakeAlloc must have been returned and no
    // allocation may have failed.
    EXPECT_TRUE(gBlocks.empty());
    EXPECT_EQ(gAllocFailures, 0);
}

// An undersized and an oversized project each write their corrections to the log as full text,
// prefixed by the code.
TEST(RenderCycle, SizeMessagesGoToTheLog)
{
    rastertest::LogCapture log;
    TestProject small(5, 2, 1);
    TestProject large(2003, 1023, 1);
    const std::string text = log.Text();
    EXPECT_NE(text.find("(E01010) ERROR: Project width too small. Width has been automatically "
                        "corrected by printer to the available smallest value."),
              std::string::npos);
    EXPECT_NE(text.find("(E01011) ERROR: Project height too small. Height has been automatically "
                        "corrected by printer to the available smallest value."),
              std::string::npos);
    EXPECT_NE(text.find("(E01015) ERROR: Project size too large. Width has been automatically "
                        "corrected by printer to the maximum value."),
              std::string::npos);
}

// Dividers are added out of order; the list comes out sorted, each position raised by 2 (100
// becomes 102), framed by 0 and the width 500, so three markers give a count of 5 and zeros fill
// the rest.
TEST(RenderCycle, DividerListOfThreeDividers)
{
    TestProject p(500, 128, 1);
    AddMarker(p, 0, 300);
    AddMarker(p, 0, 100);
    AddMarker(p, 0, 200);
    EXPECT_EQ(p.RenderProject(0), 0);
    EXPECT_EQ(p.PrintingParams.DividerCount, 5u);
    EXPECT_EQ(Dividers(p.PrintingParams),
              (std::vector<unsigned>{0, 102, 202, 302, 500, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(p.PrintingParams.SpacerCount, 0u);
}

// 15 dividers and 16 spacers against limits of 13 and 14: the markers are added from the highest
// position down, and the ones added first are kept, then sorted. Dividers 150 down to 30 survive
// as 32 to 152; spacer i sits at 20*i with space i, so 320 down to 60 survive with spaces 16 down
// to 3.
TEST(RenderCycle, MarkerLimitsKeepTheListsWhole)
{
    TestProject p(500, 128, 1);
    for (int i = 15; i >= 1; --i)   // drawing order 150, 140, ... 10
        AddMarker(p, 0, 10 * i);
    for (int i = 16; i >= 1; --i)
        AddMarker(p, 1, 20 * i, i);
    rastertest::LogCapture log;
    EXPECT_EQ(p.RenderProject(0), 0);
    const QPrintingParams& pp = p.PrintingParams;
    EXPECT_EQ(pp.DividerCount, 15u);
    // The first 13 dividers in drawing order (150 down to 30), then the width.
    EXPECT_EQ(Dividers(pp), (std::vector<unsigned>{0, 32, 42, 52, 62, 72, 82, 92, 102, 112, 122,
                                                   132, 142, 152, 500}));
    EXPECT_EQ(pp.SpacerCount, 14u);
    for (unsigned i = 0; i < 14; ++i) {   // spacers 320 down to 60, sorted
        EXPECT_EQ(pp.SpacerList[i][0], 60 + 20 * i);
        EXPECT_EQ(pp.SpacerList[i][1], 3 + i);
    }
    EXPECT_EQ(pp.SpacerList[14][0], 0u);   // nothing beyond the count
    EXPECT_EQ(pp.SpacerList[14][1], 0u);
    const std::string text = log.Text();
    EXPECT_NE(text.find("2 line divider(s) beyond the limit of 13 ignored"), std::string::npos);
    EXPECT_NE(text.find("2 spacer(s) beyond the limit of 14 ignored"), std::string::npos);
}

// Positions are stored unsigned but ordered as signed values: -5 becomes -3 and sorts before the 0
// frame, while INT_MAX would overflow when raised by 2 and is dropped. Spacers are not raised, so
// -7 and 30 keep their values.
TEST(RenderCycle, DividerPositionsSortAsSignedValues)
{
    TestProject p(500, 128, 1);
    AddMarker(p, 0, 40);
    AddMarker(p, 0, -5);        // hangs over the left edge: -3 sorts first
    AddMarker(p, 0, INT_MAX);   // its position overflows: refused
    AddMarker(p, 1, 30, 4);
    AddMarker(p, 1, -7, 9);
    p.RenderProject(1);
    EXPECT_EQ(p.PrintingParams.DividerCount, 4u);
    EXPECT_EQ(static_cast<int>(p.PrintingParams.DividerList[0]), -3);
    EXPECT_EQ(p.PrintingParams.DividerList[1], 0u);
    EXPECT_EQ(p.PrintingParams.DividerList[2], 42u);
    EXPECT_EQ(p.PrintingParams.DividerList[3], 500u);
    EXPECT_EQ(static_cast<int>(p.PrintingParams.SpacerList[0][0]), -7);
    EXPECT_EQ(p.PrintingParams.SpacerList[0][1], 9u);
    EXPECT_EQ(p.PrintingParams.SpacerList[1][0], 30u);
}

// The lists from a mode 0 render are kept, then overwritten with 0xAB bytes and a count of 99
// before each later mode. Mode 2 must rebuild exactly the same lists; modes 3 and -1 must leave
// the overwritten count untouched.
TEST(RenderCycle, ModeTwoKeepsTheListsConsistentAndOtherModesLeaveThem)
{
    TestProject p(500, 128, 0);
    AddMarker(p, 0, 300);
    AddMarker(p, 1, 250, 40);
    AddMarker(p, 0, 100);
    auto* o = AddObject(p, "counter", {10, 10, 20, 20});
    o->VarFieldsManager = new FakeField(o);
    p.RenderProject(0);
    const QPrintingParams full = p.PrintingParams;
    for (int mode : {2, 3, -1}) {
        std::memset(p.PrintingParams.DividerList, 0xAB, sizeof p.PrintingParams.DividerList);
        p.PrintingParams.DividerCount = 99;
        if (mode == 2) {
            p.RenderProject(2);
            EXPECT_EQ(Dividers(p.PrintingParams), Dividers(full));
            EXPECT_EQ(p.PrintingParams.DividerCount, 4u);
            EXPECT_EQ(p.PrintingParams.SpacerCount, 1u);
            EXPECT_EQ(p.PrintingParams.SpacerList[0][0], 250u);
        } else {
            p.RenderProject(mode);   // the update pass only
            EXPECT_EQ(p.PrintingParams.DividerCount, 99u);
        }
    }
}

// Twelve port fields in editor mode: field i is coloured 3+i, with the colour held at 12 from the
// tenth field on. A port uses NrOfSeparatedData minus one of its names, and each named target
// takes the colour of its port.
TEST(RenderCycle, ComPortFieldsColourTheirObjectsInEditorMode)
{
    TestProject p(300, 100, 1);
    std::vector<TestObject*> fields;
    std::vector<FakeComPortField*> ports;
    for (int i = 0; i < 12; ++i) {
        auto* o = AddObject(p, ("F" + std::to_string(i)).c_str(), {i * 10, 0, 8, 8}, "TextObject");
        auto* f = new FakeComPortField(o, 100 + i);
        o->VarFieldsManager = f;
        fields.push_back(o);
        ports.push_back(f);
    }
    auto* t1 = AddObject(p, "T1", {0, 50, 8, 8});
    auto* t2 = AddObject(p, "T2", {20, 50, 8, 8});
    auto* plain = AddObject(p, "plain", {40, 50, 8, 8});
    plain->Color_Back = 9;
    ports[0]->NrOfSeparatedData = 2;
    ports[0]->NameObjectForSeparatingData = {"T1"};
    ports[1]->NrOfSeparatedData = 3;
    ports[1]->NameObjectForSeparatingData = {"T1", "T2", "F0"};   // third name not used

    p.RenderProject(0);
    // Colours 3 to 12, then 12 for the last two fields.
    const char expected[12] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 12, 12};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(fields[static_cast<size_t>(i)]->Color_Back, expected[i]) << i;
    EXPECT_EQ(t1->Color_Back, 4);   // named by two fields: the later one's colour
    EXPECT_EQ(t2->Color_Back, 4);
    EXPECT_EQ(plain->Color_Back, 0);
    EXPECT_TRUE(t1->IntelligentRefreshFlag);
    EXPECT_TRUE(t2->IntelligentRefreshFlag);
    EXPECT_FALSE(plain->IntelligentRefreshFlag);
    // The colour reaches the raster as the background of the object's box.
    EXPECT_EQ(p.Bitmap[0]->image[20][50] | 1, 5);
}

// Printer mode: received data goes into the target objects' text. Names 4 onward all point at T1,
// so T1 ends with the last value set, while the name with no matching object takes nothing.
TEST(RenderCycle, ComPortDataReachesItsTargetsInPrinterMode)
{
    TestProject p(300, 100, 0);
    auto* o = AddObject(p, "F", {0, 0, 8, 8}, "TextObject");
    auto* f = new FakeComPortField(o, 5);
    o->VarFieldsManager = f;
    auto* t1 = AddObject(p, "T1", {0, 50, 8, 8});
    auto* t2 = AddObject(p, "T2", {20, 50, 8, 8});
    t2->Text = u"old";
    f->NrOfSeparatedData = 14;   // more fields than a message holds
    f->NameObjectForSeparatingData = {"T1", "T2", "missing", "T1", "T1", "T1", "T1",
                                      "T1", "T1", "T1", "T1", "T1", "T1"};
    f->SetData(1, "Z\xC3\xBCrich");
    f->SetData(2, "\xFF\xFE");
    f->SetData(3, "ignored: no such object");
    for (int i = 4; i < QComPortFieldData::MaxSeparatedData; ++i)
        f->SetData(i, "last " + std::to_string(i));

    rastertest::LogCapture log;
    p.RenderProject(0);
    EXPECT_EQ(t1->Text, u"last 12");   // the thirteenth field is the last one
    EXPECT_EQ(t2->Text, u"");          // not UTF-8: shown empty, reported once
    const std::string bad =
        "[2](E11023) ERROR: Variable field 'COM PORT': Fatal error while processing of received data!";
    EXPECT_NE(log.Text().find(bad), std::string::npos);
    // Rendering again with the same data must not log the error a second time: the first and last
    // places it is found in the log are equal.
    p.RenderProject(0);
    EXPECT_EQ(log.Text().find(bad), log.Text().rfind(bad)) << "reported once until the lock is cleared";
    EXPECT_EQ(o->Color_Back, 0);   // no colours in printer mode
    EXPECT_EQ(t1->Color_Back, 0);
    EXPECT_TRUE(t1->IntelligentRefreshFlag);
}

// Two linked texts around their source in drawing order, and one linked to a name no object has.
// The text drawn before the source still shows its earlier value; the one after shows the field's
// new value; the next render brings the first one up to date.
TEST(RenderCycle, LinkedTextsTakeTheirSourceInDrawingOrder)
{
    TestProject p(300, 100, 1);
    auto* before = static_cast<TestLinkedText*>(p.At(p.NewObject(OBJECT_TYPE_TEXT, 0, 0, 0, 0, 0)));
    auto* source = AddObject(p, "S", {0, 50, 8, 8}, "TextObject");
    auto* after = static_cast<TestLinkedText*>(p.At(p.NewObject(OBJECT_TYPE_TEXT, 0, 0, 0, 0, 0)));
    auto* orphan = static_cast<TestLinkedText*>(p.At(p.NewObject(OBJECT_TYPE_TEXT, 0, 0, 0, 0, 0)));
    source->Text = u"loaded";
    source->VarFieldsManager = new FakeField(source, {u"updated"});
    // A link to a missing name leaves the own text and does not set the refresh flag.
    before->IsLinked = after->IsLinked = orphan->IsLinked = true;
    before->LinkToObjName = after->LinkToObjName = "S";
    orphan->LinkToObjName = "nobody";
    orphan->Text = u"own";
    after->LinkToObjName = "S";

    p.RenderProject(0);
    EXPECT_EQ(before->Text, u"loaded");
    EXPECT_EQ(after->Text, u"updated");
    EXPECT_EQ(orphan->Text, u"own");
    EXPECT_TRUE(before->IntelligentRefreshFlag);
    EXPECT_TRUE(after->IntelligentRefreshFlag);
    EXPECT_FALSE(orphan->IntelligentRefreshFlag);
    p.RenderProject(0);
    EXPECT_EQ(before->Text, u"updated");
}

// Readiness is taken from the field at each render: false after mode 1 with a not-ready field,
// true after mode 2 once it is ready. The render itself still returns 0.
TEST(RenderCycle, ReadinessFollowsTheFields)
{
    TestProject p(300, 100, 0);
    auto* o = AddObject(p, "F", {0, 0, 8, 8});
    auto* f = new FakeField(o);
    o->VarFieldsManager = f;
    f->readyAt = {false};
    EXPECT_EQ(p.RenderProject(1), 0);
    EXPECT_FALSE(p.ProjectIsReadyToPrint);
    f->readyAt = {true};
    p.RenderProject(2);
    EXPECT_TRUE(p.ProjectIsReadyToPrint);
}

// With no variable fields, a mode 2 render draws no object and the bitmap stays dot for dot as the
// earlier mode 0 render left it.
TEST(RenderCycle, ModeTwoWithoutFieldsDrawsNothing)
{
    TestProject p(300, 100, 0);
    std::vector<TestObject*> objs;
    for (int i = 0; i < 5; ++i) {
        objs.push_back(AddObject(p, "o", {i * 20, i * 5, 40, 30}));
        objs.back()->Text = std::u16string(static_cast<size_t>(i + 1), u'x');
    }
    p.RenderProject(0);
    PrinterBitmap before(300, 100);
    before.CopyBitmap(p.CurrentBitmap, 0);
    for (auto* o : objs)
        o->draws = 0;
    EXPECT_EQ(p.RenderProject(2), 0);
    for (auto* o : objs)
        EXPECT_EQ(o->draws, 0);
    EXPECT_TRUE(rastertest::SameDots(before, *p.CurrentBitmap));
}

// Mode 0 sets isPrintStart and reuses each object's cached drawing on a second call; mode 1 clears
// the flag and renders every object again.
TEST(RenderCycle, ModeOneRebuildsEveryObjectAndModeZeroMarksThePrintStart)
{
    TestProject p(300, 100, 1);
    auto* o = AddObject(p, "o", {0, 0, 10, 10});
    p.RenderProject(0);
    EXPECT_TRUE(isPrintStart);
    const int renders = o->renders;
    p.RenderProject(0);
    EXPECT_EQ(o->renders, renders);   // the cached drawing is reused
    p.RenderProject(1);
    EXPECT_FALSE(isPrintStart);
    EXPECT_EQ(o->renders, renders + 1);
}

// Each case gives the mode passed in, whether the field turns off double buffering, its readiness
// per label, the expected result, whether both buffers end equal, and the VF_First calls and
// VF_Next modes expected. Bit 0 of the result is the first label's readiness and bit 1 the
// second's: ready, not ready gives 1. Mode 1 replaces VF_First by a second VF_Next(0).
TEST(RenderCycle, InitializeProjectBitmapReadinessBits)
{
    struct Case {
        char mode;
        bool clearsDoubleBuffering;
        std::vector<bool> readyAt;
        int result;
        bool buffersEqual;
        int firsts;
        std::vector<int> nextModes;
    } cases[] = {
        {0, false, {true, true}, 3, false, 1, {0}},
        {0, false, {true, false}, 1, false, 1, {0}},
        {0, false, {false, true}, 2, false, 1, {0}},
        {0, false, {false, false}, 0, false, 1, {0}},
        {0, true, {true}, 3, true, 1, {}},    // one label copied into both buffers
        {0, true, {false}, 0, true, 1, {}},
        {1, false, {true}, 3, false, 0, {0, 0}},
    };
    for (const Case& c : cases) {
        TestProject p(120, 40, 0);
        auto* o = AddObject(p, "F", {2, 2, 30, 20});
        auto* f = new FakeField(o, {u"a", u"bbb", u"cc"});
        o->VarFieldsManager = f;
        f->clearsDoubleBuffering = c.clearsDoubleBuffering;
        f->readyAt = c.readyAt;
        AddObject(p, "plain", {10, 10, 50, 20})->transparent = false;

        EXPECT_EQ(p.InitializeProjectBitmap(c.mode), c.result);
        EXPECT_EQ(rastertest::SameDots(*p.Bitmap[0], *p.Bitmap[1]), c.buffersEqual);
        EXPECT_EQ(DoubleBuffering, !c.clearsDoubleBuffering);
        EXPECT_EQ(f->firsts, c.firsts);
        EXPECT_EQ(f->nextModes, c.nextModes);
        EXPECT_EQ(p.CurrentBitmap, p.Bitmap[0]);
        EXPECT_EQ(GlobalPrefs.BitmapIndex, 0);
        EXPECT_EQ(p.CurrentRenderBuffer, 1);
    }
    // The cases change this global; it is set back so that later tests start with double buffering
    // on.
    DoubleBuffering = true;
}

// Heights from 5 + (length % 7) * 3: five characters give 20, six give 23, three give 14, so "abc"
// at row 8 needs 22 rows and is cut.
TEST(RenderCycle, UnfitFieldNamesAValueCutAtTheRightOrBottomEdge)
{
    // A test object fitted to its text is 6 dots wide per character and
    // 5 + (length % 7) * 3 high; the bitmap is 30 x 20.
    struct Case {
        QBox at;
        std::u16string text;
        bool fits;
    } cases[] = {
        {{0, 0, 1, 1}, u"abcde", true},     // 30 x 20: exactly the bitmap
        {{0, 0, 1, 1}, u"abcdef", false},   // 36 wide
        {{7, 0, 1, 1}, u"abcd", false},     // 24 wide from column 7
        {{6, 0, 1, 1}, u"abcd", true},
        {{0, 6, 1, 1}, u"abc", true},       // 14 high from row 6
        {{0, 8, 1, 1}, u"abc", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()) + " at " + std::to_string(c.at.x) +
                     "," + std::to_string(c.at.y));
        TestProject p(30, 20, 0);
        auto* o = AddObject(p, "Counter", c.at);
        o->VarFieldsManager = new FakeField(o, {u"a", c.text});
        AddObject(p, "plain", {20, 10, 40, 40});   // no field: cut, never named
        p.RenderProject(1);
        // The first label shows "a", which fits everywhere, so no name is set.
        EXPECT_EQ(p.UnfitField[0], "");
        // The partial redraw of the next label, then of the one after it.
        p.VF_Next(1);
        p.RenderProject(2);
        EXPECT_EQ(p.UnfitField[0], c.fits ? "" : "Counter");
        EXPECT_EQ(p.UnfitField[1], "");
        p.VF_Next(1);
        p.RenderProject(2);
        EXPECT_EQ(p.UnfitField[0], "");
        // The full render says the same.
        p.VF_Next(1);
        p.RenderProject(1);
        EXPECT_EQ(p.UnfitField[0], c.fits ? "" : "Counter");
    }
}

// A linked text counts as showing its source field's value, so it is named when that value is cut;
// a value that arrives in a port's message is not held for, whether the text receives it or links
// to the port object.
TEST(RenderCycle, UnfitFieldNamesTextsThatShowAFieldsValue)
{
    TestProject p(30, 20, 0);
    auto* source = AddObject(p, "S", {0, 0, 8, 8});
    source->VarFieldsManager = new FakeField(source, {u"ab", u"abcdef"});
    auto* linked = p.Add(new TestLinkedText(20, 0, 6, 5));
    linked->ObjectName = "L";
    linked->IsLinked = true;
    linked->LinkToObjName = "S";
    p.RenderProject(1);
    EXPECT_EQ(p.UnfitField[0], "L");   // "ab" is 12 wide from column 20
    auto* port = AddObject(p, "P", {0, 0, 8, 8});
    auto* field = new FakeComPortField(port, 3);
    port->VarFieldsManager = field;
    field->NrOfSeparatedData = 2;
    field->NameObjectForSeparatingData = {"T"};
    field->SetData(1, "abcdefgh");
    AddObject(p, "T", {0, 10, 4, 4});
    linked->IsLinked = false;
    linked->Text = u"a";
    linked->Refresh = true;
    // L is now unlinked with the one-character text "a", which fits at column 20.
    p.RenderProject(1);
    // A port's message (here its second field, 48 wide) is not held for.
    EXPECT_EQ(p.UnfitField[0], "");
    port->xpos = 20;
    linked->LinkToObjName = "P";
    linked->IsLinked = true;
    p.RenderProject(1);
    EXPECT_EQ(p.UnfitField[0], "");
}

// Each case gives the field's texts, the VF_Next modes expected, whether the buffers end equal,
// and both UnfitField entries. The result is 3 in every case and double buffering stays on.
TEST(RenderCycle, InitializeProjectBitmapStopsAtALabelThatDoesNotFit)
{
    struct Case {
        std::vector<std::u16string> texts;
        std::vector<int> nextModes;
        bool buffersEqual;
        std::string unfit0, unfit1;
    } cases[] = {
        // The first does not fit: the second buffer holds it again, no number taken.
        {{u"abcdefgh", u"a"}, {}, true, "F", "F"},
        {{u"a", u"abcdefgh"}, {0}, false, "", "F"},
        {{u"a", u"b"}, {0}, false, "", ""},
    };
    for (const Case& c : cases) {
        TestProject p(30, 20, 0);
        auto* o = AddObject(p, "F", {0, 0, 4, 4});
        auto* f = new FakeField(o, c.texts);
        o->VarFieldsManager = f;
        // A stale value shows that the start writes both entries, clearing one when its label
        // fits.
        p.UnfitField[1] = "stale";
        EXPECT_EQ(p.InitializeProjectBitmap(0), 3);
        EXPECT_TRUE(DoubleBuffering);
        EXPECT_EQ(f->nextModes, c.nextModes);
        EXPECT_EQ(rastertest::SameDots(*p.Bitmap[0], *p.Bitmap[1]), c.buffersEqual);
        EXPECT_EQ(p.UnfitField[0], c.unfit0);
        EXPECT_EQ(p.UnfitField[1], c.unfit1);
    }
}

// With double buffering, 0 selects buffer 0 and any other printed count buffer 1; without it the
// choice flips: 0 selects buffer 1 and any other count buffer 0.
TEST(RenderCycle, SwitchCurrentBitmap)
{
    struct Case {
        bool doubleBuffering;
        int printed, index;
    } cases[] = {{true, 0, 0}, {true, 1, 1}, {true, 5, 1}, {false, 0, 1}, {false, 1, 0},
                 {false, 7, 0}};
    TestProject p(100, 20, 0);
    for (const Case& c : cases) {
        DoubleBuffering = c.doubleBuffering;
        p.SwitchCurrentBitmap(c.printed);
        EXPECT_EQ(p.CurrentRenderBuffer, c.index);
        EXPECT_EQ(p.CurrentBitmap, p.Bitmap[c.index]);
        EXPECT_EQ(GlobalPrefs.BitmapIndex, c.index);
    }
    DoubleBuffering = true;
}

// The bitmap is filled and readiness cleared first, to show that an empty project's render clears
// every dot, returns 1 and does not set readiness.
TEST(RenderCycle, EmptyProjectAndMissingBitmap)
{
    TestProject p(100, 20, 1);
    p.Bitmap[0]->FillRect(0, 0, 100, 20);
    p.ProjectIsReadyToPrint = false;
    {
        rastertest::LogCapture log;
        EXPECT_EQ(p.RenderProject(0), 1);
        EXPECT_EQ(p.VF_IntelligentRenderProject(), 1);
        EXPECT_NE(log.Text().find("> > INFO (RenderProject): The project is empty!"),
                  std::string::npos);
        EXPECT_NE(log.Text().find("> > INFO (IntelligentRenderProject): The project is empty!"),
                  std::string::npos);
    }
    EXPECT_EQ(p.CountPixels(0, 1), 0);
    EXPECT_FALSE(p.ProjectIsReadyToPrint);

    AddObject(p, "o", {0, 0, 10, 10});
    // Without a bitmap, every render mode, the partial render and the dot count return -1, and the
    // width reads as 0.
    p.FreeBitmap();
    rastertest::LogCapture log;
    for (int mode : {0, 1, 2})
        EXPECT_EQ(p.RenderProject(mode), -1);
    EXPECT_NE(log.Text().find("> > (Project Manager) ERROR: QProject::RenderProject - bitmap is "
                              "NULL!"),
              std::string::npos);
    EXPECT_EQ(p.VF_IntelligentRenderProject(), -1);
    EXPECT_EQ(p.CountPixels(0, 1), -1);
    EXPECT_EQ(p.GetProjectWidth(), 0);
}

// CountPixels(buffer, value) counts the dots equal to 1 or to 0; 3 x 4 filled dots give 12, and
// the rest of 100 x 20 are 0. An index for a bitmap the project does not have returns -1.
TEST(RenderCycle, CountPixelsNamesOnlyExistingBitmaps)
{
    TestProject editor(100, 20, 1);
    editor.Bitmap[0]->FillRect(0, 0, 3, 4);
    EXPECT_EQ(editor.CountPixels(0, 1), 12);
    EXPECT_EQ(editor.CountPixels(0, 0), 100 * 20 - 12);
    for (int bad : {1, -1, 2, INT_MIN})
        EXPECT_EQ(editor.CountPixels(bad, 1), -1) << bad;
    TestProject printer(100, 20, 0, FakeAlloc);
    EXPECT_EQ(printer.CountPixels(1, 0), 100 * 32);   // columns of 32 bytes
}

// The dot count of the current bitmap, as the short-info file carries it, is
// what a fresh count finds after every kind of render, in both print bitmaps.
TEST(RenderCycle, DrawnDotCountIsTheDotsOfTheLastRender)
{
    // After each kind of render, DrawnDotCount must equal a fresh count of the dots set in the
    // current render buffer, and that buffer must be the current bitmap.
    TestProject p(300, 100, 0);
    auto* o = AddObject(p, "F", {2, 2, 40, 20});
    o->VarFieldsManager = new FakeField(o, {u"a", u"bbbbbbb", u"cc"});
    AddObject(p, "plain", {100, 10, 60, 30})->Text = u"plain";
    auto* moved = AddObject(p, "moved", {200, 50, 30, 30});
    moved->Text = u"m";
    const auto fresh = [&p] { return static_cast<unsigned>(p.CountPixels(p.CurrentRenderBuffer, 1)); };
    const auto expectFresh = [&](const char* step) {
        ASSERT_EQ(p.CurrentBitmap, p.Bitmap[p.CurrentRenderBuffer]) << step;
        EXPECT_EQ(p.DrawnDotCount(), fresh()) << step;
    };
    p.CurrentRenderBuffer = 0;

    p.RenderProject(0);
    expectFresh("full render");
    // Kept with the render: drawing outside one does not count again.
    const unsigned drawn = p.DrawnDotCount();
    // Clearing the bitmap after a render leaves the kept count as it was.
    p.CurrentBitmap->ClearRect(0, 0, 300, 100);
    EXPECT_EQ(p.DrawnDotCount(), drawn);
    p.RenderProject(0);

    for (int step = 0; step < 3; ++step) {
        p.VF_Next(0);
        p.RenderProject(2);
        expectFresh("partial render");
    }
    moved->xpos = 10;
    p.RenderProject(1);
    expectFresh("refresh render");

    // Both print starts are tried; a field that copies one label into both buffers turns double
    // buffering off, so it is turned back on after each.
    for (bool copied : {false, true}) {
        static_cast<FakeField*>(o->VarFieldsManager)->clearsDoubleBuffering = copied;
        p.InitializeProjectBitmap(0);
        for (int b : {1, 0, 1}) {
            p.SwitchCurrentBitmap(b);   // double buffering: the buffer printed
            expectFresh(copied ? "print start, one label copied" : "print start");
        }
        DoubleBuffering = true;
    }
    // A render of one bitmap leaves the other's count.
    p.SwitchCurrentBitmap(1);
    p.VF_Next(0);
    p.RenderProject(2);
    expectFresh("partial render of buffer 1");
    p.SwitchCurrentBitmap(0);
    expectFresh("buffer 0 after buffer 1's render");

    // A new bitmap starts with a count of 0 before any render.
    p.NewBitmap(150, 40);
    p.CurrentRenderBuffer = 0;
    EXPECT_EQ(p.DrawnDotCount(), 0u);
    p.RenderProject(0);
    expectFresh("new bitmap");
    // With every object removed, the render of the empty project clears the filled dots and the
    // count goes back to 0.
    p.ClearProject();
    p.NewBitmap(150, 40);
    p.CurrentBitmap->FillRect(0, 0, 5, 5);
    p.RenderProject(0);
    EXPECT_EQ(p.DrawnDotCount(), 0u);   // the empty project's render clears
}

// Each reset id adds to running totals: 99 and 2 reach no field, 0 only the text field, 1 only the
// barcode field, -1 and INT_MIN both.
TEST(RenderCycle, VariableFieldDispatch)
{
    TestProject p(100, 40, 1);
    auto* text = AddObject(p, "t", {0, 0, 5, 5}, "TextObject");
    auto* code = AddObject(p, "b", {0, 0, 5, 5}, "BarcodeObject");
    AddObject(p, "plain", {0, 0, 5, 5});
    auto* tf = new FakeField(text);
    auto* bf = new FakeField(code);
    text->VarFieldsManager = tf;
    code->VarFieldsManager = bf;

    struct Case {
        int id;
        int textResets, codeResets;
    } resets[] = {{99, 0, 0}, {2, 0, 0}, {-1, 1, 1}, {1, 1, 2}, {0, 2, 2}, {INT_MIN, 3, 3}};
    for (const Case& c : resets) {
        EXPECT_EQ(p.VF_Reset(c.id), 0);
        EXPECT_EQ(tf->resets, c.textResets) << c.id;
        EXPECT_EQ(bf->resets, c.codeResets) << c.id;
    }

    EXPECT_EQ(p.VF_First(), 0);
    EXPECT_EQ(p.VF_Next(1), 0);
    EXPECT_EQ(p.VF_Finish(), 0);
    // The store step receives a document and releases it, leaving Doc null.
    p.VFStore.Doc = xmlNewDoc(BAD_CAST "1.0");
    EXPECT_EQ(p.VF_Store(), 0);
    EXPECT_EQ(p.VFStore.Doc, nullptr);   // released after the store step
    for (FakeField* f : {tf, bf}) {
        EXPECT_EQ(f->firsts, 1);
        EXPECT_EQ(f->nextModes, std::vector<int>{1});
        EXPECT_EQ(f->finishes, 1);
        EXPECT_EQ(f->stores, 1);
    }

    EXPECT_EQ(p.VF_GetPreview(0), "preview 1");
    EXPECT_EQ(p.VF_GetPreview(1), "");   // barcode fields give no preview here
    EXPECT_EQ(p.VF_GetPreview(2), "");
    EXPECT_EQ(p.VF_GetPreview(99), "");
    EXPECT_EQ(p.VF_GetPreview(-1), "");
}

// Three port fields, two on port 7 and one on port 8, plus an object with no field manager that
// must be skipped. A content request for port 7 reaches both of its fields with status 1; an
// accept for port 8 reaches only its field.
TEST(RenderCycle, PortEventsServeEveryMatchingField)
{
    TestProject p(100, 40, 0);
    std::vector<FakeComPortField*> ports;
    for (int d : {7, 8, 7}) {
        auto* o = AddObject(p, "f", {0, 0, 5, 5}, "TextObject");
        ports.push_back(new FakeComPortField(o, d));
        o->VarFieldsManager = ports.back();
    }
    AddObject(p, "plain", {0, 0, 5, 5})->VarFieldsManager = nullptr;
    EXPECT_EQ(p.VF_ComPortGetContent(7, 1), 0);
    EXPECT_EQ(p.VF_ComPortAccept(8), 0);
    EXPECT_EQ(ports[0]->statuses, std::vector<int>{1});
    EXPECT_TRUE(ports[1]->statuses.empty());
    EXPECT_EQ(ports[2]->statuses, std::vector<int>{1});
    EXPECT_EQ(ports[0]->accepts + ports[2]->accepts, 0);
    EXPECT_EQ(ports[1]->accepts, 1);
}

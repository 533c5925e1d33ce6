// The project container: creation, naming, identifiers, reordering, hit
// testing, deletion and the variable-field assignment.

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "DebugLevel.h"
#include "LogSystem.h"
#include "Project.h"
#include "project_test_support.h"
#include "raster_test_support.h"

using namespace projecttest;

namespace {

// Object names in list order, which is also ID order once the IDs have been renumbered.
std::vector<std::string> Names(const QProject& p)
{
    std::vector<std::string> r;
    for (const Renderable* o : p.objects)
        r.push_back(o->ObjectName);
    return r;
}

// Each operation that adds, removes or reorders objects must leave every ObjectID equal to the
// object's position in the list.
void ExpectIdsArePositions(const QProject& p)
{
    for (size_t i = 0; i < p.objects.size(); ++i)
        EXPECT_EQ(p.objects[i]->ObjectID, static_cast<int>(i));
}

// A project with objects named A, B, C ... at the given boxes.
struct Scene {
    // Boxes become TestObjects named A, B, C and so on, in the given order, on a 200x100 project
    // by default. Names are set by hand instead of through NewObject, so the name tables stay
    // empty.
    explicit Scene(std::vector<QBox> boxes, int w = 200, int h = 100) : p(w, h, 1)
    {
        char name = 'A';
        for (const QBox& b : boxes) {
            auto* o = p.Add(new TestObject("ImageObject", 0, 0, 1, 1));
            o->xpos = b.x;
            o->ypos = b.y;
            o->width = b.w;
            o->height = b.h;
            o->ObjectName = std::string(1, name++);
        }
    }
    // The one-letter names joined in list order, such as "BCA" after moving A to the end.
    std::string Order() const
    {
        std::string r;
        for (const Renderable* o : p.objects)
            r += o->ObjectName;
        return r;
    }
    TestProject p;
};

}  // namespace

TEST(ProjectContainer, NewProjectFillsGlobalPrefsAndMakesOneEditorBitmap)
{
    // Set beforehand to show that NewProject fills the directory and mode fields but leaves
    // ProjectPath as it was.
    GlobalPrefs.ProjectPath = "kept";
    QProjectInterface* pi = Project::NewProject("/root/", "/root/StorageDiskVar/", "/root/tmp/",
                                                "/root/etc/", 2, 128, 128, 1, nullptr);
    auto* p = dynamic_cast<QProject*>(pi);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(GlobalPrefs.RootDir, "/root/");
    EXPECT_EQ(GlobalPrefs.StorageVFDir, "/root/StorageDiskVar/");
    EXPECT_EQ(GlobalPrefs.TmpDir, "/root/tmp/");
    EXPECT_EQ(GlobalPrefs.SettingsDir, "/root/etc/");
    EXPECT_EQ(GlobalPrefs.DevicePortMode, 2);
    EXPECT_EQ(GlobalPrefs.Mode, 1);
    EXPECT_EQ(GlobalPrefs.BitmapIndex, 0);
    EXPECT_EQ(GlobalPrefs.ProjectPath, "kept");
    EXPECT_TRUE(p->objects.empty());
    // In mode 1 only Bitmap[0] is created, and it becomes the current bitmap.
    ASSERT_NE(p->Bitmap[0], nullptr);
    EXPECT_EQ(p->Bitmap[1], nullptr);
    EXPECT_EQ(p->CurrentBitmap, p->Bitmap[0]);
    EXPECT_EQ(p->GetProjectWidth(), 128);
    EXPECT_NE(p->renderer, nullptr);
    EXPECT_NE(p->InternalFont, nullptr);
    EXPECT_EQ(pi->Stat_PrintoutCount, 0);
    EXPECT_TRUE(pi->ProjectIsReadyToPrint);
    EXPECT_EQ(pi->CurrentRenderBuffer, 0);
    p->SetCurrentBitmap(1);   // editor mode: there is only bitmap 0
    EXPECT_EQ(p->CurrentBitmap, p->Bitmap[0]);
    delete pi;
}

TEST(ProjectContainer, SetDebugLevelAnnouncesTheLevel)
{
    rastertest::LogCapture log;
    // The second call sets DebugLevel, so the final level is 0. Each call logs its own level line,
    // labelled Printer Manager for a second argument of 0 and Editor Manager for 1, and the log
    // also holds the banner of 58 stars and 58 dashes.
    Project::SetDebugLevel(7, 0);
    Project::SetDebugLevel(0, 1);
    EXPECT_EQ(DebugLevel, 0);
    const std::string text = log.Text();
    EXPECT_NE(text.find(std::string(58, '*')), std::string::npos);
    EXPECT_NE(text.find("|             PROGRAM RUN IN DEBUGGING MODE              |"),
              std::string::npos);
    EXPECT_NE(text.find(std::string(58, '-')), std::string::npos);
    EXPECT_NE(text.find("(Printer Manager) Debug level: 7"), std::string::npos);
    EXPECT_NE(text.find("(Editor Manager) Debug level: 0"), std::string::npos);
}

TEST(ProjectContainer, NewObjectsTakeFamilyNumbersAndPositions)
{
    TestProject p(128, 128, 1);
    // NewObject returns the new object's position. Each type family counts its own names, so the
    // third object is "Text 2", not "Text 3".
    EXPECT_EQ(p.NewObject(OBJECT_TYPE_TEXT, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(p.NewObject(OBJECT_TYPE_BARCODE, 0, 0, 0, 0, 0), 1);
    EXPECT_EQ(p.NewObject(OBJECT_TYPE_TEXT, 0, 0, 0, 0, 0), 2);
    EXPECT_EQ(p.NewObject(OBJECT_TYPE_RECTANGLE, 0, 0, 0, 0, 0), 3);
    EXPECT_EQ(p.NewObject(OBJECT_TYPE_ELLIPSE, 0, 0, 0, 0, 1), 4);
    EXPECT_EQ(p.NewObject(OBJECT_TYPE_LINE, 0, 0, 0, 0, 2), 5);
    EXPECT_EQ(p.NewObject(OBJECT_TYPE_IMAGE, 0, 0, 0, 0, 0), 6);
    EXPECT_EQ(p.NewObject(OBJECT_TYPE_LINE_DIVIDER, 0, 0, 0, 0, 0), 7);
    EXPECT_EQ(p.NewObject(OBJECT_TYPE_SPACER, 0, 0, 0, 0, 1), 8);
    EXPECT_EQ(Names(p), (std::vector<std::string>{"Text 1", "Barcode 1", "Text 2", "Rectangle 1",
                                                  "Ellipse 1", "Line 1", "Image 1",
                                                  "LineDivider 1", "Spacer 1"}));
    ExpectIdsArePositions(p);
    // ParentBitmap holds the address of the project's CurrentBitmap pointer, not a bitmap itself.
    EXPECT_EQ(p.objects[0]->ParentBitmap, &p.CurrentBitmap);

    // An unknown type code returns -1 and adds nothing.
    EXPECT_EQ(p.NewObject(1999, 0, 0, 0, 0, 0), -1);
    EXPECT_EQ(p.objects.size(), 9u);
}

TEST(ProjectContainer, PlacementRules)
{
    // The first corner is the starting position. On each axis, the second corner's coordinate
    // replaces it only when it is smaller and above 0. A negative position may reach at most the
    // object's default size past the edge, for example x of -500 becomes -64 for a 64-wide text
    // and -200 for a 200-wide barcode.
    struct Case {
        int type, Ax, Ay, Bx, By;
        int x, y;   // expected position
    } cases[] = {
        {OBJECT_TYPE_TEXT, 30, 40, 10, 0, 10, 40},      // second corner's y of 0 not taken
        {OBJECT_TYPE_TEXT, 30, 40, 10, 20, 10, 20},     // the smaller corner
        {OBJECT_TYPE_TEXT, 30, 40, 50, 60, 30, 40},     // second corner larger: first taken
        {OBJECT_TYPE_TEXT, 30, 40, -5, -5, 30, 40},     // corners at 0 or less not taken
        {OBJECT_TYPE_TEXT, -500, 0, 0, 0, -64, 0},      // 64 wide: at most its width off
        {OBJECT_TYPE_TEXT, -10, -20, 0, 0, -10, -20},   // within its size: kept
        {OBJECT_TYPE_TEXT, 0, -500, 0, 0, 0, -64},
        {OBJECT_TYPE_BARCODE, -300, 5, 0, 0, -200, 5},  // 200 wide
    };
    for (const Case& c : cases) {
        TestProject p(128, 128, 1);
        const int id = p.NewObject(c.type, c.Ax, c.Ay, c.Bx, c.By, 0);
        ASSERT_EQ(id, 0);
        EXPECT_EQ(p.objects[0]->xpos, c.x) << c.Ax << "," << c.Ay << " " << c.Bx << "," << c.By;
        EXPECT_EQ(p.objects[0]->ypos, c.y) << c.Ax << "," << c.Ay << " " << c.Bx << "," << c.By;
    }
}

TEST(ProjectContainer, DefaultBoxesOfShapesAndMarkers)
{
    struct Case {
        int Ax, Ay, Bx, By, w, h, dir;
    } cases[] = {
        {50, 10, 20, 30, 30, 20, 1},
        {20, 10, 50, 30, 30, 20, 0},
        {50, 30, 20, 10, 30, 20, 0},
        {20, 30, 50, 10, 30, 20, 1},
        {7, 7, 7, 7, 1, 1, 0},
        {INT_MIN, 0, INT_MAX, 0, INT_MAX, 1, 0},
    };
    for (const Case& c : cases) {
        int w = 0, h = 0, dir = -1;
        // Width and height are the distances between the corners, at least 1. For example, (50,10)
        // to (20,30) gives 30x20. dir is 1 when x and y change in opposite directions and 0
        // otherwise. The INT_MIN to INT_MAX case shows that the width stops at INT_MAX instead of
        // wrapping.
        QProject::ShapeBoxFromCorners(c.Ax, c.Ay, c.Bx, c.By, w, h, dir);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        EXPECT_EQ(dir, c.dir);
    }
    // For the values shown, the width is 5 - Ax up to Ax = 2 and 5 from Ax = 3 on, so -3 gives 8
    // and 2 gives 3.
    for (auto [Ax, w] : std::vector<std::pair<int, int>>{{-3, 8}, {0, 5}, {2, 3}, {3, 5}, {400, 5}})
        EXPECT_EQ(QProject::SpecialObjectWidth(Ax), w) << Ax;
}

TEST(ProjectContainer, NameReservationResults)
{
    TestProject p(128, 128, 1);
    // op 1 reserves a name and op 0 frees it. The result is 0 when the state changes, the family's
    // type code when the name was already in that state, and -1 when a known family has a number
    // that is missing, zero, not all digits or followed by a second blank. Unknown or wrongly
    // cased family words return 0 and reserve nothing.
    struct Case {
        const char* name;
        int op;
        int result;
    } cases[] = {
        {"Text 3", 1, 0},
        {"Text 3", 1, OBJECT_TYPE_TEXT},   // already taken
        {"Text 3", 0, 0},
        {"Text 3", 0, OBJECT_TYPE_TEXT},   // already free
        {"Text3", 1, -1},                  // no blank
        {"Text 3a", 1, -1},                // letter among the digits
        {"Text 0", 1, -1},
        {"Text ", 1, -1},                  // empty number
        {"Text 3 4", 1, -1},               // second blank
        {"Foo 3", 1, 0},                   // no family: nothing reserved
        {"text 3", 1, 0},                  // words are case-sensitive
        {"Counter 100", 1, 0},
        {"Counter 101", 1, 0},             // beyond the table: reserved all the same
        {"Counter 101", 1, VF_TYPE_COUNTER},
        {"Counter 101", 0, 0},
        {"Counter 101", 0, VF_TYPE_COUNTER},
        {"Counter 2000000000", 1, 0},
        {"Text 99999999999", 1, -1},       // beyond any table, not an overflow
        {"Text 4294967297", 1, -1},        // would wrap to 1 in 32 bits
        {"Barcode 1", 1, 0},
        {"LineDivider 2", 1, 0},
        {"Spacer 2", 1, 0},
        {"ComPort 2", 1, 0},
        {"DataTime 2", 1, 0},
        {"TextFile 2", 1, 0},
        {"Rectangle 5", 1, 0},
        {"Rectangle 5", 1, OBJECT_TYPE_RECTANGLE},
        {"Ellipse 5", 1, 0},
        {"Line 5", 1, 0},
        {"Line 5", 1, OBJECT_TYPE_LINE},
        {"Image 5", 1, 0},
        {"Image 5", 1, OBJECT_TYPE_IMAGE},
        {"Spacer 2", 1, OBJECT_TYPE_SPACER},
        {"LineDivider 2", 1, OBJECT_TYPE_LINE_DIVIDER},
        {"ComPort 2", 1, VF_TYPE_COMPORT},
        {"DataTime 2", 1, VF_TYPE_DATE_TIME},
        {"TextFile 2", 1, VF_TYPE_TXTFILE},
        {"Counter 100", 1, VF_TYPE_COUNTER},
    };
    for (const Case& c : cases)
        EXPECT_EQ(p.SetNameRezervation(c.name, c.op), c.result) << c.name << " op " << c.op;
    // The Text table keeps its 100 false entries. Numbers start at 1, so "Counter 100" is entry
    // 99.
    EXPECT_EQ(p.Name.Text, std::vector<bool>(100, false));   // "Foo 3", "text 3" took nothing
    EXPECT_TRUE(p.Name.Counter[99]);
    // Numbers past the table, such as 101 and 2000000000, are still tracked, since reserving them
    // again returns the family code. Yet the table does not grow to reach them.
    EXPECT_EQ(p.Name.Counter.size(), 100u);   // a far number takes no entries
    EXPECT_TRUE(p.Name.Barcode[0]);
    // "Barcode 1" is reserved, so the next free barcode name is "Barcode 2".
    EXPECT_EQ(p.GiveObjectName(OBJECT_TYPE_BARCODE), "Barcode 2");
    EXPECT_EQ(p.GiveObjectName(VF_TYPE_COMPORT), "ComPort 1");
    EXPECT_EQ(p.GiveObjectName(12345), "Text 1");   // unknown codes name texts
}

TEST(ProjectContainer, FreedNumbersAreReusedLowestFirstAndTablesGrow)
{
    TestProject p(128, 128, 1);
    for (int i = 0; i < 3; ++i)
        p.NewObject(OBJECT_TYPE_TEXT, 0, 0, 0, 0, 0);
    // Deleting frees the number 2. The next text takes that lowest free number but is appended at
    // the end, at position 2.
    EXPECT_EQ(p.DeleteObject(1), 0);   // "Text 2"
    EXPECT_EQ(Names(p), (std::vector<std::string>{"Text 1", "Text 3"}));
    EXPECT_EQ(p.NewObject(OBJECT_TYPE_TEXT, 0, 0, 0, 0, 0), 2);
    EXPECT_EQ(p.objects[2]->ObjectName, "Text 2");

    TestProject q(128, 128, 1);
    // The 101st text grows the Text table to 101 entries, and LastIndex points at the new last
    // entry.
    for (int i = 0; i < 101; ++i)
        q.NewObject(OBJECT_TYPE_TEXT, 0, 0, 0, 0, 0);
    EXPECT_EQ(q.objects[100]->ObjectName, "Text 101");
    EXPECT_EQ(q.Name.Text.size(), 101u);
    EXPECT_EQ(q.Name.LastIndex, 100);
    EXPECT_EQ(q.SetNameRezervation("Text 101", 1), OBJECT_TYPE_TEXT);
}

TEST(ProjectContainer, DeleteObjectResultsAndLogLines)
{
    TestProject p(128, 128, 1);
    {
        rastertest::LogCapture log;
        // An empty project returns 1, not -1, and logs its own error line.
        EXPECT_EQ(p.DeleteObject(0), 1);
        EXPECT_NE(log.Text().find(
                      "> > (Project Manager) ERROR: QProject::DeleteObject - the project is empty!"),
                  std::string::npos);
    }
    for (int i = 0; i < 3; ++i)
        p.NewObject(OBJECT_TYPE_IMAGE, 0, 0, 0, 0, 0);
    // Any ID outside 0 to size - 1, including INT_MIN, returns -1 with the out-of-range error, and
    // nothing is removed.
    for (int bad : {3, -1, INT_MIN}) {
        rastertest::LogCapture log;
        EXPECT_EQ(p.DeleteObject(bad), -1);
        EXPECT_NE(log.Text().find("> > (Project Manager) ERROR: QProject::DeleteObject - object "
                                  "ID beyond range!"),
                  std::string::npos);
    }
    auto* field = new FakeField(p.objects[0]);
    p.objects[0]->VarFieldsManager = field;
    const int destroyed = FakeField::destroyed;
    // Deletion destroys the object's field, shifts the later objects down so their IDs match their
    // positions again, and frees "Image 1" in the Image table.
    EXPECT_EQ(p.DeleteObject(0), 0);   // "Image 1" with its field
    EXPECT_EQ(FakeField::destroyed, destroyed + 1);
    EXPECT_EQ(Names(p), (std::vector<std::string>{"Image 2", "Image 3"}));
    ExpectIdsArePositions(p);
    EXPECT_FALSE(p.Name.Image[0]);
}

TEST(ProjectContainer, ChangeObjectIDAndSwap)
{
    // ChangeObjectID moves one object to the target position and shifts the ones in between, so 0
    // to 2 turns ABC into BCA. An ID that names no object returns -1 and leaves the order as it
    // was.
    struct Case {
        int from, to;
        const char* order;
        int result;  // -1: an identifier names no object, and nothing moves
    } cases[] = {
        {0, 2, "BCA", 0}, {2, 0, "CAB", 0}, {1, 1, "ABC", 0}, {0, 1, "BAC", 0},
        {1, 0, "BAC", 0}, {0, 3, "ABC", -1}, {-1, 0, "ABC", -1}, {2, -1, "ABC", -1}, {42, 0, "ABC", -1},
    };
    for (const Case& c : cases) {
        Scene s({{0, 0, 1, 1}, {0, 0, 1, 1}, {0, 0, 1, 1}});
        EXPECT_EQ(s.p.ChangeObjectID(c.from, c.to), c.result) << c.from << "->" << c.to;
        EXPECT_EQ(s.Order(), c.order) << c.from << "->" << c.to;
        ExpectIdsArePositions(s.p);
    }
    Scene s({{0, 0, 1, 1}, {0, 0, 1, 1}, {0, 0, 1, 1}});
    // SwapObjects exchanges only the two objects. An out-of-range second index returns 0 but
    // changes nothing.
    EXPECT_EQ(s.p.SwapObjects(0, 2), 0);
    EXPECT_EQ(s.Order(), "CBA");
    EXPECT_EQ(s.p.SwapObjects(0, 7), 0);
    EXPECT_EQ(s.Order(), "CBA");
    ExpectIdsArePositions(s.p);
}

TEST(ProjectContainer, ClickCyclingOfGetObjectFromPos)
{
    // A and C cover (15, 15); B lies elsewhere; D covers it too with its last row.
    Scene s({{10, 10, 20, 20}, {50, 50, 5, 5}, {0, 0, 16, 16}, {15, 15, 1, 1}});
    // The search starts after object from and wraps around the list, returning the next object
    // whose box holds the point. A box covers x to x + w - 1, which is why (30,30) is outside A. A
    // start that is not a valid index returns -1.
    struct Case {
        int x, y, from, result;
    } cases[] = {
        {15, 15, 0, 2},  {15, 15, 2, 3},  {15, 15, 3, 0},   // cycles A, C, D
        {15, 15, 1, 2},                                     // uncovered start: next after it
        {52, 52, 1, 1},                                     // only B: found again
        {16, 16, 0, 0},                                     // only A (C ends at 15)
        {30, 30, 0, -1},                                    // right edge is outside
        {15, 15, -1, -1}, {15, 15, 4, -1},                  // start not in the list
    };
    for (const Case& c : cases)
        EXPECT_EQ(s.p.GetObjectFromPos(c.x, c.y, c.from), c.result)
            << c.x << "," << c.y << " from " << c.from;
}

TEST(ProjectContainer, AreaSelectionWithCornersInAnyOrder)
{
    Scene s({{10, 10, 20, 20}, {40, 10, 10, 10}, {5, 5, 100, 100}, {30, 30, 0, 0}});
    // The same rectangle given by each corner pair in all four orders. An object counts only when
    // its whole box lies inside, edges included, so C, at 100x100, is left out and the zero-size D
    // at (30,30) is kept.
    const std::vector<std::vector<int>> corners = {
        {10, 10, 50, 30}, {50, 30, 10, 10}, {10, 30, 50, 10}, {50, 10, 10, 30}};
    for (const auto& c : corners) {
        std::vector<int> list;
        EXPECT_EQ(s.p.GetObjectListFromArea(c[0], c[1], c[2], c[3], list), 3);
        EXPECT_EQ(list, (std::vector<int>{0, 1, 3}));   // B's right edge lies on x2
    }
    // Results are appended after what the list already holds, and the return value counts only the
    // new entries.
    std::vector<int> list = {1, 7};
    EXPECT_EQ(s.p.GetObjectListFromArea(10, 10, 50, 30, list), 2);
    EXPECT_EQ(list, (std::vector<int>{1, 7, 0, 3}));
    list.clear();
    EXPECT_EQ(s.p.GetObjectListFromArea(11, 10, 50, 30, list), 2);   // A starts left of x1
    EXPECT_EQ(list, (std::vector<int>{1, 3}));
}

TEST(ProjectContainer, SetConstraintsKeepsAQuarterOnTheBitmap)
{
    // Width and height are first kept between 1 and the bitmap's size. Then the position is moved
    // so that a quarter of the box stays on the bitmap, and the box is cut at the right and bottom
    // edges. For 195,95 with 40x20, the quarter 10 limits x to 200 - 10 = 190, so the width is cut
    // to 10. The quarter 5 keeps y at 95, and the height is cut to 5.
    struct Case {
        QBox in, out;
    } cases[] = {
        {{10, 10, 20, 20}, {10, 10, 20, 20}},
        {{0, 0, 500, 300}, {0, 0, 200, 100}},     // at most the bitmap
        {{0, 0, 0, -4}, {0, 0, 1, 1}},            // at least 1
        {{195, 95, 40, 20}, {190, 95, 10, 5}},    // a quarter stays: x moved, then cut
        {{150, 90, 80, 20}, {150, 90, 50, 10}},   // cut at the right and bottom
        {{-50, -30, 40, 20}, {-30, -15, 40, 20}}, // a quarter stays at the left and top
        {{-10, -5, 40, 20}, {-10, -5, 40, 20}},
        {{INT_MAX, INT_MIN, 40, 20}, {190, -15, 10, 20}},
    };
    for (const Case& c : cases) {
        TestProject p(200, 100, 1);
        auto* o = p.Add(new TestObject("ImageObject", 0, 0, 1, 1));
        o->xpos = c.in.x;
        o->ypos = c.in.y;
        o->width = c.in.w;
        o->height = c.in.h;
        o->SetConstraints();
        EXPECT_EQ(o->Box(), c.out) << c.in.x << "," << c.in.y << " " << c.in.w << "x" << c.in.h;
    }
    // Without a parent bitmap only the minimum size and the left and top rule hold.
    TestObject loose("ImageObject", 0, 0, 1, 1);
    loose.xpos = -50;
    loose.width = 0;
    loose.ypos = 500;
    loose.height = 40;
    // Width 0 becomes 1 and x is limited to -(1 - 0) = -1. With no bitmap to measure against, y of
    // 500 and height 40 are kept.
    loose.SetConstraints();
    EXPECT_EQ(loose.Box(), (QBox{-1, 500, 1, 40}));
}

TEST(ProjectContainer, RenderableBaseValues)
{
    testing::internal::CaptureStdout();
    // A negative coordinate prints the error to stdout and leaves the box all zero.
    TestObject bad("Renderable class", -1, 5, 10, 10);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "'Renderable class' Error: Invalid coordinates!\n");
    EXPECT_EQ(bad.Box(), (QBox{0, 0, 0, 0}));

    TestObject good("TextObject", 3, 4, 5, 6);
    EXPECT_EQ(good.Box(), (QBox{3, 4, 5, 6}));
    EXPECT_EQ(good.ObjectName, "Renderable class");   // the base's type, before the class's
    EXPECT_EQ(good.ObjectID, -1);
    EXPECT_EQ(good.GetObjectIDString(), "[-1]");
    EXPECT_EQ(good.autosize, 1);
    EXPECT_TRUE(good.transparent);
    EXPECT_TRUE(good.Printable);
    EXPECT_FALSE(good.Refresh || good.IntelligentRefreshFlag || good.MustEdit || good.Prepared);
    EXPECT_EQ(good.Color_Text, 1);
    EXPECT_EQ(good.Color_Back, 0);
    // The base object renders as an empty UTF-16 string.
    EXPECT_EQ(good.ToString(), u"");
}

TEST(ProjectContainer, SetObjectVFRenamesTextObjects)
{
    TestProject p(128, 128, 1);
    p.NewObject(OBJECT_TYPE_TEXT, 0, 0, 0, 0, 0);      // Text 1
    p.NewObject(OBJECT_TYPE_BARCODE, 0, 0, 0, 0, 0);   // Barcode 1
    p.NewObject(OBJECT_TYPE_RECTANGLE, 0, 0, 0, 0, 0); // Rectangle 1
    p.NewObject(OBJECT_TYPE_TEXT, 0, 0, 0, 0, 0);      // Text 2

    struct Case {
        int id, type, result;
        const char* name;
    } cases[] = {
        {0, VF_TYPE_COUNTER, 0, "Counter 1"},
        {3, VF_TYPE_COUNTER, 0, "Counter 2"},
        {0, VF_TYPE_DATE_TIME, 0, "DataTime 1"},    // releases Counter 1
        {3, VF_TYPE_COUNTER, 0, "Counter 1"},       // lowest free counter number
        {0, 0, 0, "Text 1"},                        // no field code: a text name again
        {1, VF_TYPE_COUNTER, 0, "Barcode 1"},       // barcodes keep their name
        {2, VF_TYPE_COUNTER, 2, "Rectangle 1"},
        {4, VF_TYPE_COUNTER, 1, nullptr},
        {-1, VF_TYPE_COUNTER, 1, nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(p.SetObjectVF(c.id, c.type), c.result) << c.id << " " << c.type;
        if (c.name) {
            EXPECT_EQ(p.objects[static_cast<size_t>(c.id)]->ObjectName, c.name);
        }
    }
    // Counter 2 was released when object 3 moved down to Counter 1.
    EXPECT_FALSE(p.Name.Counter[1]);   // Counter 2 went back
    EXPECT_TRUE(p.Name.Text[0]);
    EXPECT_FALSE(p.Name.Text[1]);      // Text 2 became a counter

    // The old field goes in every case, also when the object takes none.
    const int destroyed = FakeField::destroyed;
    p.objects[2]->VarFieldsManager = new FakeField(p.objects[2]);
    // A rectangle refuses the counter with result 2, yet its old field is still destroyed and the
    // pointer is cleared.
    EXPECT_EQ(p.SetObjectVF(2, VF_TYPE_COUNTER), 2);
    EXPECT_EQ(p.objects[2]->VarFieldsManager, nullptr);
    EXPECT_EQ(FakeField::destroyed, destroyed + 1);
}

TEST(ProjectContainer, ClearProjectDeletesObjectsAndBitmapsButKeepsNames)
{
    TestProject p(128, 128, 1);
    p.NewObject(OBJECT_TYPE_TEXT, 0, 0, 0, 0, 0);
    // Objects and the editor bitmap are released and the width reads 0, but name reservations
    // remain, so "Text 1" stays taken.
    p.ClearProject();
    EXPECT_TRUE(p.objects.empty());
    EXPECT_EQ(p.Bitmap[0], nullptr);
    EXPECT_EQ(p.CurrentBitmap, nullptr);
    EXPECT_EQ(p.GetProjectWidth(), 0);
    EXPECT_TRUE(p.Name.Text[0]);
}

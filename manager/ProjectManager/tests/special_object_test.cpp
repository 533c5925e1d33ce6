// Line dividers and spacers: loaded as 5 by 510 and fitted to the label, drawn
// as a bar of index 2 in editor mode only, their element, and the divider and
// spacer lists that a render of a project file collects from them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Project.h"
#include "SpecialObject.h"
#include "picture_test_support.h"

using namespace picturetest;

namespace {

class MarkerTest : public PictureRoot {
protected:
    void SetUp() override
    {
        PictureRoot::SetUp();
        // The 500 by 128 raster is the label that loaded markers are cut to.
        UseRaster(500, 128);
    }
    std::unique_ptr<SpecialObject> Marker(const std::string& attributes)
    {
        return Load<SpecialObject>(attributes, 0, 0, 1, 1, 0);
    }
    // Columns of the raster that hold value v in every one of the first rows.
    std::vector<int> BarColumns(int rows, char v = '2')
    {
        // BarColumns reads the raster as text rows, so v is the digit of a dot value.
        const auto art = Rows(*raster_);
        std::vector<int> columns;
        for (int x = 0; x < raster_->width; ++x) {
            bool all = true;
            for (int y = 0; y < rows; ++y) all = all && art[y][x] == v;
            if (all) columns.push_back(x);
        }
        return columns;
    }
};

// A marker's 5 by 510 box is cut to the label: y 60 leaves 128 - 60 = 68 rows, and x 498 leaves
// 500 - 498 = 2 columns. x -10 moves the box to -4 while PozX keeps -10. Space is kept only for
// Type 1, and saved w and h are ignored.
TEST_F(MarkerTest, LoadedMarkersAreFiveByFiveHundredTenCutToTheLabel)
{
    const struct {
        const char* attributes;
        QBox box;
        int pozX, space, type;
    } cases[] = {
        {"Type=\"1\" x=\"250\" y=\"0\" w=\"40\" h=\"3\" Space=\"40\"", {250, 0, 5, 128}, 250, 40, 1},
        {"Type=\"0\" x=\"100\" w=\"1\" h=\"1\" Space=\"40\"", {100, 0, 5, 128}, 100, 0, 0},
        {"Type=\"0\" x=\"10\" y=\"60\"", {10, 60, 5, 68}, 10, 0, 0},
        {"Type=\"0\" x=\"-1\"", {-1, 0, 5, 128}, -1, 0, 0},
        {"Type=\"0\" x=\"-10\"", {-4, 0, 5, 128}, -10, 0, 0},
        {"Type=\"1\" x=\"498\"", {498, 0, 2, 128}, 498, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attributes);
        auto o = Marker(c.attributes);
        EXPECT_EQ(o->Box(), c.box);
        EXPECT_EQ(o->PozX, c.pozX);
        EXPECT_EQ(o->space, c.space);
        EXPECT_EQ(o->Type, c.type);
    }
}

// The bar takes the two columns x+1 and x+2 (251 and 252 for x 250) and starts at row 0 even when
// y is 60. It is cut at the raster's edges: x 498 leaves only column 499, and x -10 leaves
// nothing.
TEST_F(MarkerTest, EditorModeDrawsABarFromTheTopRow)
{
    const struct {
        const char* attributes;
        int rows;
        std::vector<int> bar;
    } cases[] = {
        {"Type=\"1\" x=\"250\" Space=\"40\"", 128, {251, 252}},
        {"Type=\"0\" x=\"10\" y=\"60\"", 68, {11, 12}},   // 68 rows, from row 0
        {"Type=\"0\" x=\"-1\"", 128, {0, 1}},
        {"Type=\"0\" x=\"-10\"", 128, {}},
        {"Type=\"0\" x=\"498\"", 128, {499}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attributes);
        raster_->Clear();
        auto o = Marker(c.attributes);
        Draw(*o);
        EXPECT_EQ(BarColumns(c.rows), c.bar);
        // The value-2 count proves that the bar has no dots outside those columns and rows.
        EXPECT_EQ(raster_->PixelCounter(2), c.bar.size() * c.rows);
        if (c.rows < 128) {
            EXPECT_EQ(Rows(*raster_)[c.rows].find('2'), std::string::npos);
        }
    }
}

TEST_F(MarkerTest, BarOrsOverDotsAndPrinterModeDrawsNothing)
{
    raster_->FillRect(0, 0, 500, 10);
    auto o = Marker("Type=\"1\" x=\"250\" Space=\"40\"");
    Draw(*o);
    const auto rows = Rows(*raster_);
    // Value 2 ORed over dots of 1 gives 3 on the rows that already held dots.
    EXPECT_EQ(rows[5].substr(249, 5), "##33#");
    EXPECT_EQ(rows[50].substr(249, 5), "..22.");

    // Refilling the top rows and clearing the rest removes the earlier bar. The 5000 (500 by 10)
    // dots, with no 2s or 3s anywhere, then show that printer mode drew nothing.
    GlobalPrefs.Mode = 0;
    raster_->FillRect(0, 0, 500, 10);
    raster_->ClearRect(0, 10, 500, 118);
    Draw(*o);
    EXPECT_EQ(raster_->PixelCounter(1), 5000u);
    EXPECT_EQ(raster_->PixelCounter(0) + raster_->PixelCounter(1),
              static_cast<unsigned>(raster_->width * raster_->height_real));
}

// Space is saved only for a spacer. The full form puts ObjectIDinfo fourth and the short form puts
// it last.
TEST_F(MarkerTest, SaveLoadSaveKeepsTheElement)
{
    const struct {
        const char* attributes;
        std::vector<std::string> full, shortForm;
    } cases[] = {
        {"Type=\"1\" ObjectName=\"Spacer 4\" x=\"250\" y=\"9\" w=\"40\" h=\"3\" Space=\"40\"><EditorData Field3=\"7\"/",
         {"ObjectType", "Type", "ObjectName", "ObjectIDinfo", "x", "y", "w", "h", "Space"},
         {"ObjectType", "Type", "ObjectName", "x", "y", "w", "h", "Space", "ObjectIDinfo"}},
        {"Type=\"0\" ObjectName=\"LineDivider 2\" x=\"-10\" Space=\"40\"",
         {"ObjectType", "Type", "ObjectName", "ObjectIDinfo", "x", "y", "w", "h"},
         {"ObjectType", "Type", "ObjectName", "x", "y", "w", "h", "ObjectIDinfo"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attributes);
        auto o = Marker(c.attributes);
        const SavedElement first = Save(*o, true);
        EXPECT_EQ(Names(first.attrs), c.full);
        EXPECT_EQ(first.attrs[0].second, "SpecialObject");
        // Reloading a divider with a spacer's element must give back the spacer's name and space.
        auto again = Marker("Type=\"0\"");
        ASSERT_EQ(LoadElement(*again, first.text), 0);
        EXPECT_EQ(Save(*again, true).text, first.text);
        EXPECT_EQ(again->ObjectName, o->ObjectName);
        EXPECT_EQ(again->space, o->space);
        EXPECT_EQ(Names(Save(*again, false).attrs), c.shortForm);
    }
    auto spacer = Marker(cases[0].attributes);
    EXPECT_NE(Save(*spacer, true).text.find("Field3=\"7\""), std::string::npos);
    // EditorData appears only in the full form.
    EXPECT_EQ(Save(*spacer, false).text.find("<EditorData"), std::string::npos);
}

class MarkerProjectTest : public PictureRoot {
protected:
    // The project is 400 by 64. The mode passed here decides whether markers draw, so mode 1 gives
    // bars and mode 0 gives none.
    std::unique_ptr<QProject> Open(char mode, const std::string& objects)
    {
        const std::string file = root_ + "/markers.prj";
        tvqtest::WriteFile(file, "<TVQ_PrinterProject><ProjectSettings w=\"400\" h=\"64\"/><PrintingParams/>" +
                                     objects + "</TVQ_PrinterProject>");
        std::unique_ptr<QProject> p(static_cast<QProject*>(Project::NewProject(
            root_ + "/", root_ + "/StorageDiskVar/", root_ + "/tmp/", root_ + "/etc/", 0, 400, 64, mode, nullptr)));
        EXPECT_EQ(p->XML_Load(file.c_str(), 0), 0);
        return p;
    }
    static std::string Divider(int x) { return "<Object ObjectType=\"SpecialObject\" Type=\"0\" x=\"" + std::to_string(x) + "\"/>"; }
    static std::string Spacer(int x, int space)
    {
        return "<Object ObjectType=\"SpecialObject\" Type=\"1\" x=\"" + std::to_string(x) + "\" Space=\"" +
               std::to_string(space) + "\"/>";
    }
};

// DividerList starts at 0, ends at the label width 400 and holds each divider's x + 2 in sorted
// order: -1, 100 and 300 give 1, 102 and 302. Spacers are sorted by x and paired with their space.
TEST_F(MarkerProjectTest, RenderCollectsSortedDividerAndSpacerLists)
{
    for (char mode : {0, 1}) {
        SCOPED_TRACE(int(mode));
        auto p = Open(mode, Divider(300) + Spacer(200, 30) + Divider(-1) + Divider(100) + Spacer(50, 7) +
                                "<Object ObjectType=\"ShapeObject\" x=\"0\" w=\"10\" h=\"10\" ShapeType=\"0\" Filled=\"1\" LineWidth=\"1\"/>");
        ASSERT_EQ(p->objects.size(), 6u);
        // The divider at -1 keeps its loaded xpos in the project.
        EXPECT_EQ(p->objects[2]->xpos, -1);
        ASSERT_EQ(p->RenderProject(0), 0);
        const QPrintingParams& pp = p->PrintingParams;
        ASSERT_EQ(pp.DividerCount, 5u);
        EXPECT_EQ(std::vector<unsigned>(pp.DividerList, pp.DividerList + 5),
                  (std::vector<unsigned>{0, 1, 102, 302, 400}));
        ASSERT_EQ(pp.SpacerCount, 2u);
        EXPECT_EQ(pp.SpacerList[0][0], 50u);
        EXPECT_EQ(pp.SpacerList[0][1], 7u);
        EXPECT_EQ(pp.SpacerList[1][0], 200u);
        EXPECT_EQ(pp.SpacerList[1][1], 30u);
        // The lists go to the driver at a print start, not into the serialized parameters.
        const std::string serialized = p->GetSerializedPrintingParams();
        EXPECT_EQ(serialized.find("302"), std::string::npos) << serialized;
        // Five bars of two columns in editor mode; the rectangle drawn after them
        // covers the top 10 rows of the bar at x -1.
        EXPECT_EQ(p->CountPixels(0, 2), mode == 1 ? 5 * 2 * 64 - 2 * 10 : 0);
        // The 10 by 10 filled rectangle adds exactly 100 dots in both modes.
        EXPECT_EQ(p->CountPixels(0, 1), 100);
    }
}

// Created markers take their height from the label (64), with their top at y 5. The divider at x
// 30 gives 32 in DividerList, between the fixed 0 and 400, and names are counted per type from 1.
TEST_F(MarkerProjectTest, UnloadedMarkerPositionFollowsItsBox)
{
    auto p = Open(1, "");
    const int divider = p->NewObject(OBJECT_TYPE_LINE_DIVIDER, 30, 5, 0, 0, 0);
    const int spacer = p->NewObject(OBJECT_TYPE_SPACER, 1, 5, 0, 0, 1);
    ASSERT_EQ(divider, 0);
    ASSERT_EQ(spacer, 1);
    EXPECT_EQ(p->objects[0]->ObjectName, "LineDivider 1");
    EXPECT_EQ(p->objects[1]->ObjectName, "Spacer 1");
    EXPECT_EQ(p->objects[0]->Box(), (QBox{30, 5, 5, 64}));
    EXPECT_EQ(p->objects[1]->Box(), (QBox{1, 5, 4, 64}));
    ASSERT_EQ(p->RenderProject(1), 0);
    const QPrintingParams& pp = p->PrintingParams;
    EXPECT_EQ(std::vector<unsigned>(pp.DividerList, pp.DividerList + pp.DividerCount),
              (std::vector<unsigned>{0, 32, 400}));
    ASSERT_EQ(pp.SpacerCount, 1u);
    EXPECT_EQ(pp.SpacerList[0][0], 1u);
    EXPECT_EQ(p->CountPixels(0, 2), 0);   // no image until its file is loaded
}

}  // namespace

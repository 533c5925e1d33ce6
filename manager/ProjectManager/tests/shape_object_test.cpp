// The shape object: frames, ellipses and the line table drawn with gd, merged
// by copy, OR or XOR; its box rules (raised to LineWidth, exchanged when the
// rotation changes group) and its object element.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <gd.h>

#include "Project.h"
#include "ShapeObject.h"
#include "picture_test_support.h"

using namespace picturetest;
using rastertest::SetAll;

namespace {

class ShapeTest : public PictureRoot {
protected:
    // Every shape starts from the same constructor values; only the attribute string differs
    // between tests.
    std::unique_ptr<ShapeObject> Shape(const std::string& attributes)
    {
        return Load<ShapeObject>(attributes, 0, 0, 1, 1, 0, 0);
    }
};

// The trailing space lets further attributes be appended directly.
std::string Box(int w, int h) { return "w=\"" + std::to_string(w) + "\" h=\"" + std::to_string(h) + "\" "; }

// Rows of a w by h drawing made directly with gd: the model of one row of the
// shape's drawing table.
std::vector<std::string> GdRows(int w, int h, int thickness, const std::function<void(gdImagePtr)>& draw)
{
    // In a palette image the first colour allocated (white, index 0) becomes the background and
    // black gets index 1. So a pixel value of 1 is exactly a drawn dot.
    gdImagePtr im = gdImageCreate(w, h);
    gdImageColorAllocate(im, 255, 255, 255);
    gdImageColorAllocate(im, 0, 0, 0);
    // The thickness is set before the draw so that gd's lines and arcs use it.
    gdImageSetThickness(im, thickness);
    draw(im);
    std::vector<std::string> rows;
    for (int y = 0; y < h; ++y) {
        std::string row;
        for (int x = 0; x < w; ++x) row += gdImageGetPixel(im, x, y) == 1 ? '#' : '.';
        rows.push_back(row);
    }
    gdImageDestroy(im);
    return rows;
}

// A frame of width lw leaves a clear inside of (20 - 2lw) by (10 - 2lw). For lw 1 that is 200 - 18
// * 8 = 56 dots. A filled shape fills all 200 regardless of line width.
TEST_F(ShapeTest, RectangleFramesAreLineWidthDotsWide)
{
    const struct {
        int lineWidth, filled, dots;
    } cases[] = {
        {1, 0, 200 - 18 * 8}, {2, 0, 200 - 16 * 6}, {3, 0, 200 - 14 * 4}, {4, 0, 200 - 12 * 2},
        {0, 0, 0},   // the inner clear covers the whole box
        {0, 1, 200}, {2, 1, 200}, {5, 1, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.lineWidth) + (c.filled ? " filled" : ""));
        raster_->Clear();
        auto o = Shape("x=\"3\" y=\"4\" " + Box(20, 10) + "ShapeType=\"0\" LineWidth=\"" +
                       std::to_string(c.lineWidth) + "\" Filled=\"" + std::to_string(c.filled) + "\"");
        const auto rows = Draw(*o);
        EXPECT_EQ(o->Box(), (QBox{3, 4, 20, 10}));
        EXPECT_EQ(Count(rows, '#'), c.dots);
        // The same count inside the crop proves that no dot falls outside the box at (3, 4).
        EXPECT_EQ(Count(Crop(rows, 3, 4, 20, 10), '#'), c.dots);
        if (c.dots > 0) {
            EXPECT_EQ(rows[4][3], '#');
            EXPECT_EQ(rows[13][22], '#');
            // Row 8 is the box's middle row (4 + 4). Column 3 + lw is the first one inside an
            // lw-wide frame; a filled shape must have a dot there.
            const int lw = c.filled ? 5 : c.lineWidth;   // first dot-free column on the middle row
            if (lw < 10) {
                EXPECT_EQ(rows[8][3 + lw], c.filled ? '#' : '.');
            }
        }
    }
}

// A side shorter than LineWidth is raised to it: 3 by 3 with width 5 becomes 5 by 5, and only the
// 2 of 30 by 2 becomes 4. A huge width is cut to the canvas's longer side (200), and the box is
// then fitted to the 200 by 100 canvas.
TEST_F(ShapeTest, BoxIsRaisedToTheLineWidth)
{
    const struct {
        int w, h, lineWidth;
        QBox box;
    } cases[] = {
        {3, 3, 5, {0, 0, 5, 5}},
        {30, 2, 4, {0, 0, 30, 4}},
        {3, 3, 1, {0, 0, 3, 3}},
        {3, 3, 100000, {0, 0, 200, 100}},   // limited to the bitmap's longer side, then fitted
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lineWidth);
        raster_->Clear();
        auto o = Shape(Box(c.w, c.h) + "ShapeType=\"0\" Filled=\"1\" LineWidth=\"" + std::to_string(c.lineWidth) + "\"");
        EXPECT_EQ(o->Box(), c.box);
        EXPECT_LE(o->LineWidth, 200);
        EXPECT_EQ(Count(Draw(*o), '#'), c.box.w * c.box.h);
    }
}

// Widths 1 and 2 match a gd arc of (w-1) by (h-1) drawn at that thickness, and width 3 matches a
// (w-2) by (h-2) arc. From 4 up the outline is a ring: the full ellipse less one shrunk by the
// width (width 4: w-1-4 = w-5). A filled ellipse matches gd's filled ellipse.
TEST_F(ShapeTest, EllipsesAreArcsUpToThreeAndRingsFromFour)
{
    const int w = 41, h = 21, cx = 20, cy = 10;
    const struct {
        int lineWidth, filled;
        std::function<void(gdImagePtr)> model;
        int thickness;
    } cases[] = {
        {1, 0, [](gdImagePtr im) { gdImageArc(im, cx, cy, w - 1, h - 1, 0, 360, 1); }, 1},
        {2, 0, [](gdImagePtr im) { gdImageArc(im, cx, cy, w - 1, h - 1, 0, 360, 1); }, 2},
        {3, 0, [](gdImagePtr im) { gdImageArc(im, cx, cy, w - 2, h - 2, 0, 360, 1); }, 3},
        {4, 0, [](gdImagePtr im) {
             gdImageFilledEllipse(im, cx, cy, w - 1, h - 1, 1);
             gdImageFilledEllipse(im, cx, cy, w - 5, h - 5, 0);
         }, 4},
        {6, 0, [](gdImagePtr im) {
             gdImageFilledEllipse(im, cx, cy, w - 1, h - 1, 1);
             gdImageFilledEllipse(im, cx, cy, w - 7, h - 7, 0);
         }, 6},
        {3, 1, [](gdImagePtr im) { gdImageFilledEllipse(im, cx, cy, w - 1, h - 1, 1); }, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.lineWidth) + (c.filled ? " filled" : ""));
        raster_->Clear();
        auto o = Shape(Box(w, h) + "ShapeType=\"1\" LineWidth=\"" + std::to_string(c.lineWidth) +
                       "\" Filled=\"" + std::to_string(c.filled) + "\"");
        const auto rows = Crop(Draw(*o), 0, 0, w, h);
        EXPECT_EQ(rows, GdRows(w, h, c.thickness, c.model));
        // The centre stays clear unless filled, while column 1 of the middle row is set in every
        // case.
        EXPECT_EQ(rows[cy][cx], c.filled ? '#' : '.');
        EXPECT_EQ(rows[cy][1], '#');
    }
}

// The case names follow the table. If the height is no more than the line width, a solid bar is
// drawn even where a diagonal could apply. Downward diagonals aim one past the box at (w, h), an
// upward line joins (0, h-1) and (w-1, 0), and DravingDir 2 runs from (w-1, 0) to (0, h).
TEST_F(ShapeTest, LinesFollowTheFirstMatchingRowOfTheTable)
{
    const struct {
        const char* name;
        int w, h, lineWidth, dir;
        std::function<void(gdImagePtr)> model;
    } cases[] = {
        {"flat", 50, 1, 1, 0, [](gdImagePtr im) { gdImageLine(im, 0, 0, 50, 0, 1); }},
        {"bar before diagonal", 40, 3, 3, 0, [](gdImagePtr im) { gdImageFilledRectangle(im, 0, 0, 39, 2, 1); }},
        {"solid bar", 50, 4, 4, 1, [](gdImagePtr im) { gdImageFilledRectangle(im, 0, 0, 49, 3, 1); }},
        {"down", 40, 10, 1, 0, [](gdImagePtr im) { gdImageLine(im, 0, 0, 40, 10, 1); }},
        {"up", 40, 10, 1, 1, [](gdImagePtr im) { gdImageLine(im, 0, 9, 39, 0, 1); }},
        {"thick down", 40, 10, 3, 0, [](gdImagePtr im) { gdImageLine(im, 0, 0, 40, 10, 1); }},
        {"upright", 1, 50, 1, 0, [](gdImagePtr im) { gdImageLine(im, 0, 0, 0, 50, 1); }},
        {"upright bar", 4, 50, 4, 0, [](gdImagePtr im) { gdImageFilledRectangle(im, 0, 0, 3, 49, 1); }},
        {"steep down", 10, 40, 1, 0, [](gdImagePtr im) { gdImageLine(im, 0, 0, 9, 39, 1); }},
        {"steep up", 10, 40, 1, 2, [](gdImagePtr im) { gdImageLine(im, 9, 0, 0, 40, 1); }},
        {"square", 20, 20, 1, 0, [](gdImagePtr im) { gdImageLine(im, 0, 0, 19, 19, 1); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        raster_->Clear();
        auto o = Shape(Box(c.w, c.h) + "ShapeType=\"2\" LineWidth=\"" + std::to_string(c.lineWidth) +
                       "\" DravingDir=\"" + std::to_string(c.dir) + "\"");
        const auto rows = Draw(*o);
        EXPECT_EQ(Crop(rows, 0, 0, c.w, c.h), GdRows(c.w, c.h, c.lineWidth, c.model));
        // Counting over the whole raster, not just the crop, proves that no line dot lands outside
        // its box.
        EXPECT_EQ(Count(rows, '#'), Count(GdRows(c.w, c.h, c.lineWidth, c.model), '#'));
    }
    // The 40 by 10 line: downwards it aims at (40, 10), outside the canvas, so
    // its last columns stay empty; upwards it joins the two corners.
    raster_->Clear();
    auto down = Draw(*Shape(Box(40, 10) + "ShapeType=\"2\" LineWidth=\"1\" DravingDir=\"0\""));
    EXPECT_EQ(down[0][0], '#');
    // Columns 37..39 stay empty because a downward line aims at (40, 10), outside the canvas.
    EXPECT_EQ(Count(Crop(down, 37, 0, 3, 10), '#'), 0);
    raster_->Clear();
    auto up = Draw(*Shape(Box(40, 10) + "ShapeType=\"2\" LineWidth=\"1\" DravingDir=\"1\""));
    EXPECT_EQ(up[9][0], '#');
    EXPECT_EQ(up[0][39], '#');
}

// The shape covers columns 2..11 and the dots fill columns 0..5. Copying writes the whole box,
// including a frame's clear inside (columns 3..10) or a ShapeType 7 box with nothing drawn.
// Transparent ORs the shape in. Invert XORs it, so columns 2..5 are cleared whether or not
// Transparent is set.
TEST_F(ShapeTest, MergeCopiesOrsOrInverts)
{
    // The raster's left half holds dots; a filled 10 by 4 rectangle across the edge.
    const struct {
        const char* attributes;
        const char* row;   // raster row 1, columns 0..11
    } cases[] = {
        {"Transparent=\"0\" Invert=\"0\" ShapeType=\"0\" Filled=\"1\"", "############"},
        {"Transparent=\"1\" Invert=\"0\" ShapeType=\"0\" Filled=\"1\"", "############"},
        {"Transparent=\"1\" Invert=\"1\" ShapeType=\"0\" Filled=\"1\"", "##....######"},
        {"Transparent=\"0\" Invert=\"1\" ShapeType=\"0\" Filled=\"1\"", "##....######"},
        {"Transparent=\"0\" Invert=\"0\" ShapeType=\"0\" LineWidth=\"1\"", "###........#"},
        {"Transparent=\"1\" Invert=\"0\" ShapeType=\"0\" LineWidth=\"1\"", "######.....#"},
        {"Transparent=\"0\" Invert=\"0\" ShapeType=\"7\"", "##.........."},
        {"Transparent=\"1\" Invert=\"0\" ShapeType=\"7\"", "######......"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attributes);
        raster_->Clear();
        raster_->FillRect(0, 0, 6, 100);
        auto o = Shape(std::string("x=\"2\" y=\"0\" ") + Box(10, 4) + c.attributes);
        const auto rows = Draw(*o);
        EXPECT_EQ(rows[1].substr(0, 12), c.row);
        // Row 5 lies below the 4-row shape and must keep the raster's own dots unchanged.
        EXPECT_EQ(rows[5].substr(0, 12), "######......");   // below the shape
    }
}

// The box keeps x -10, y -2 through drawing and saving. Yet the full 20 by 5 rectangle is drawn
// from (0, 0) instead of being cut at the edges.
TEST_F(ShapeTest, NegativePositionDrawsFromColumnZeroAndIsKept)
{
    auto o = Shape("x=\"-10\" y=\"-2\" " + Box(20, 5) + "ShapeType=\"0\" Filled=\"1\"");
    EXPECT_EQ(o->Box(), (QBox{-10, -2, 20, 5}));
    const auto rows = Draw(*o);
    std::vector<std::string> want(5, "####################.");
    want.push_back(".....................");
    EXPECT_EQ(Crop(rows, 0, 0, 21, 6), want);
    EXPECT_EQ(o->Box(), (QBox{-10, -2, 20, 5}));
    // Attribute 3 is x, after ObjectType, ObjectName and ObjectIDinfo.
    EXPECT_EQ(Save(*o, true).attrs[3].second, "-10");
}

// The same object is reloaded step by step. Its box is exchanged only when ObjectRotate moves
// between {90, 270} and {0, 180}. Step 3 therefore turns 100 by 20 into 20 by 100, and step 5
// turns 20 by 100 back into 100 by 20. Going to or from 45, or loading with TransformMode 1, keeps
// the box as loaded.
TEST_F(ShapeTest, QuarterTurnExchangesTheBoxOnlyWhenTheRotationChangesGroup)
{
    const struct {
        int rotate, transformMode, w, h;
        QBox box;
    } steps[] = {
        {90, 0, 100, 20, {0, 0, 100, 20}},    // first load: the box as saved
        {90, 0, 100, 20, {0, 0, 100, 20}},    // saved and loaded again: kept
        {0, 0, 100, 20, {0, 0, 20, 100}},     // from {90, 270} to {0, 180}: exchanged once
        {180, 0, 20, 100, {0, 0, 20, 100}},   // same group
        {270, 0, 20, 100, {0, 0, 100, 20}},
        {45, 0, 100, 20, {0, 0, 100, 20}},    // neither group
        {90, 0, 100, 20, {0, 0, 100, 20}},
        {0, 1, 100, 20, {0, 0, 100, 20}},     // a box that does not follow the canvas
    };
    ShapeObject o(0, 0, 1, 1, 0, 0);
    o.ParentBitmap = &parent_;
    // The 300 by 300 raster is large enough that a 100-dot side is never fitted down.
    UseRaster(300, 300);
    for (const auto& s : steps) {
        SCOPED_TRACE(std::to_string(s.rotate) + " " + std::to_string(s.w) + "x" + std::to_string(s.h));
        texttest::ObjectXml xml(Box(s.w, s.h) + "ShapeType=\"0\" Filled=\"1\" LineWidth=\"1\" ObjectRotate=\"" +
                                std::to_string(s.rotate) + "\" TransformMode=\"" + std::to_string(s.transformMode) + "\">");
        ASSERT_EQ(o.XML_Load(xml.node()), 0);
        EXPECT_EQ(o.Box(), s.box);
        raster_->Clear();
        EXPECT_EQ(Count(Draw(o), '#'), s.box.w * s.box.h);   // drawn unturned in its box
    }
}

TEST_F(ShapeTest, SaveLoadSaveKeepsTheElement)
{
    auto o = Shape("ObjectName=\"Frame\" x=\"4\" y=\"5\" " + Box(3, 2) +
                   "Transparent=\"1\" ShapeType=\"2\" TransformMode=\"0\" LineWidth=\"6\" ObjectRotate=\"90\" "
                   "Filled=\"1\" Invert=\"1\" DravingDir=\"1\"><EditorData Field3=\"7\"/");
    const SavedElement first = Save(*o, true);
    EXPECT_EQ(Names(first.attrs),
              (std::vector<std::string>{"ObjectType", "ObjectName", "ObjectIDinfo", "x", "y", "w", "h",
                                        "Transparent", "ShapeType", "TransformMode", "LineWidth",
                                        "ObjectRotate", "Filled", "Invert", "DravingDir"}));
    // The saved 3 by 2 box is written as 6 by 6, since LineWidth 6 raises both sides.
    EXPECT_EQ(first.attrs[5].second, "6");   // raised to the line width
    EXPECT_EQ(first.attrs[6].second, "6");
    EXPECT_NE(first.text.find("Field3=\"7\""), std::string::npos);
    ShapeObject again(0, 0, 1, 1, 0, 0);
    again.ParentBitmap = &parent_;
    again.ObjectID = 7;
    ASSERT_EQ(LoadElement(again, first.text), 0);
    EXPECT_EQ(Save(again, true).text, first.text);
    // The short form holds fewer attributes, in another order, with ObjectIDinfo last.
    const SavedElement shortForm = Save(again, false);
    EXPECT_EQ(Names(shortForm.attrs), (std::vector<std::string>{"ObjectType", "ShapeType", "ObjectName", "x",
                                                                 "y", "w", "h", "ObjectIDinfo"}));
}

TEST_F(ShapeTest, TheProjectMakesShapesBetweenTwoCorners)
{
    std::unique_ptr<QProject> p(static_cast<QProject*>(Project::NewProject(
        root_ + "/", root_ + "/StorageDiskVar/", root_ + "/tmp/", root_ + "/etc/", 0, 128, 64, 1, nullptr)));
    const struct {
        int code, ax, ay, bx, by, sub;
        const char* name;
        QBox box;
        int dir;
    } cases[] = {
        {OBJECT_TYPE_RECTANGLE, 10, 5, 30, 25, 0, "Rectangle 1", {10, 5, 20, 20}, 0},
        {OBJECT_TYPE_ELLIPSE, 30, 5, 10, 25, 1, "Ellipse 1", {10, 5, 20, 20}, 1},
        {OBJECT_TYPE_LINE, 10, 25, 50, 15, 2, "Line 1", {10, 15, 40, 10}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int id = p->NewObject(c.code, c.ax, c.ay, c.bx, c.by, c.sub);
        auto* o = dynamic_cast<ShapeObject*>(p->objects.at(id));
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->ObjectName, c.name);
        EXPECT_EQ(o->Box(), c.box);
        EXPECT_EQ(o->ShapeType, c.sub);
        EXPECT_EQ(o->DravingDir, c.dir);
        EXPECT_EQ(o->Transformed_im, nullptr);   // drawn once its file is loaded
    }
    EXPECT_EQ(p->RenderProject(1), 0);
    // Although the render succeeds, the new shapes add no dots.
    EXPECT_EQ(p->CountPixels(0, 1), 0);
}

}  // namespace

/*
 * Draws a rectangle, ellipse or line into a palette canvas of the object's box and merges it into
 * the print raster. CreateShape raises the box to the line width, fits it and makes the blank
 * canvas. TransformImage then makes the canvas that RenderObject clears and draws into on every
 * render, so a load must come before anything is drawn. XML_Load reads the attributes, exchanges
 * the box's sides when the rotation changes by a quarter turn and calls CreateShape; XML_Save
 * writes the same attributes back.
 */
#include "ShapeObject.h"

#include <algorithm>
#include <cstring>
#include <ostream>
#include <utility>

#include "DebugLevel.h"
#include "LogSystem.h"
#include "PrinterBitmap.h"
#include "Stopwatch.h"
#include "XmlAccess.h"

namespace {

constexpr const char* LogPrefix = "> > > (Project Manager) ShapeObject";

// gd's filled rectangle of a palette index, row by row: gd sets each dot of a
// palette picture through a call of its own. The same dots: corners in any order,
// the rectangle cut to the picture's clip area.
void FillRect(gdImagePtr im, int x1, int y1, int x2, int y2, int colour) {
    // True-colour pictures and gd's negative special colours go to gd unchanged; only a palette
    // index is filled with memset.
    if (gdImageTrueColor(im) || colour < 0) {
        gdImageFilledRectangle(im, x1, y1, x2, y2, colour);
        return;
    }
    // Example: corners (5, 2) and (1, 0) become (1, 0) and (5, 2), and then each of rows 0 to 2
    // gets 5 bytes set from column 1.
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    // gd's clip bounds are inclusive, hence the +1 in the row length.
    x1 = std::max(x1, im->cx1);
    y1 = std::max(y1, im->cy1);
    x2 = std::min(x2, im->cx2);
    y2 = std::min(y2, im->cy2);
    // An empty column range returns here; an empty row range just runs the loop zero times.
    if (x1 > x2) return;
    for (int y = y1; y <= y2; ++y)
        std::memset(im->pixels[y] + x1, colour, static_cast<size_t>(x2 - x1) + 1);
}

}  // namespace

ShapeObject::ShapeObject(int x, int y, int w, int h, int SubType, int Dir)
    : Renderable(x, y, w, h) {
    ObjectType = "ShapeObject";
    ObjectName = "Shape X";
    ObjectRotate = 0;
    ShapeType = static_cast<char>(SubType);
    DravingDir = static_cast<char>(Dir);
    if (DebugLevel > 101) lcout << LogPrefix << " constructor" << GetObjectIDString() << std::endl;
}

ShapeObject::~ShapeObject() {
    if (DebugLevel > 101) lcout << LogPrefix << " destructor" << GetObjectIDString() << std::endl;
}

void ShapeObject::CreateShape() {
    if (DebugLevel == 94) lcout << LogPrefix << "::CreateShape" << GetObjectIDString() << std::endl;
    Original_im.reset();
    // A rectangle or bar of LineWidth needs at least that many dots on each side.
    width = std::max(width, LineWidth);
    height = std::max(height, LineWidth);
    // Fitted first, so that the canvas is never larger than the print bitmap.
    SetConstraints();
    // When the fitted box has a side below 1, NewCanvas gives null. TransformImage then leaves no
    // canvas, and RenderObject returns -1.
    Original_im = NewCanvas(width, height);
    TransformImage();
}

int ShapeObject::TransformImage() {
    // Reset before the check, so that a failed CreateShape leaves no canvas from the previous box
    // for RenderObject to draw.
    Transformed_im.reset();
    if (!Original_im) return -1;
    // The shape is never drawn turned and its blank canvas looks the same at
    // any angle: the rotation acts only on the box, at the load (XML_Load).
    Transformed_im = NewCanvas(width, height);
    AutoSizeObject();
    return 0;
}

void ShapeObject::AutoSizeObject() {
    // With autosize set, the box takes the canvas's size, which is already the box's size; either
    // way SetConstraints fits it.
    FollowCanvas(*this, autosize != 0 ? Transformed_im.get() : nullptr);
}

void ShapeObject::DrawLine(gdImagePtr im) const {
    const int w = width, h = height;
    // The longer side sets the direction. A short side of 1 gives a 1-dot line along the edge. A
    // short side equal to LineWidth gives a solid bar filling the box, for example 100 by 3 with
    // LineWidth 3. Anything else is a diagonal at the thickness RenderObject set, and DravingDir
    // picks which diagonal.
    if (w > h) {
        if (h == 1)
            gdImageLine(im, 0, 0, w, 0, 1);
        else if (h == LineWidth)
            FillRect(im, 0, 0, w - 1, h - 1, 1);
        else if (DravingDir == 0)
            gdImageLine(im, 0, 0, w, h, 1);
        else
            gdImageLine(im, 0, h - 1, w - 1, 0, 1);
    } else {
        if (w == 1)
            gdImageLine(im, 0, 0, 0, h, 1);
        else if (w == LineWidth)
            FillRect(im, 0, 0, w - 1, h - 1, 1);
        else if (DravingDir == 0)
            gdImageLine(im, 0, 0, w - 1, h - 1, 1);
        else
            gdImageLine(im, w - 1, 0, 0, h, 1);
    }
}

void ShapeObject::DrawShape(gdImagePtr im) const {
    const int w = width, h = height;
    const int cx = w / 2, cy = h / 2;
    // LineWidth halved and rounded up: 3 gives 2, 4 gives 2.
    const int halfThickness = LineWidth / 2 + (LineWidth % 2 != 0 ? 1 : 0);
    switch (ShapeType) {
        case Rectangle:
            // An outline is the whole box filled, then the inside cleared LineWidth dots in from
            // each edge. A 10 by 6 box with LineWidth 2 clears columns 2 to 7 of rows 2 and 3.
            FillRect(im, 0, 0, w - 1, h - 1, 1);
            if (!Filled)
                FillRect(im, LineWidth, LineWidth, w - LineWidth - 1,
                         h - LineWidth - 1, 0);
            break;
        case Ellipse:
            if (Filled) {
                gdImageFilledEllipse(im, cx, cy, w - 1, h - 1, 1);
            } else if (LineWidth <= 3) {
                gdImageArc(im, cx, cy, w - halfThickness, h - halfThickness, 0, 360, 1);
            } else {
                gdImageFilledEllipse(im, cx, cy, w - 1, h - 1, 1);
                gdImageFilledEllipse(im, cx, cy, w - LineWidth - 1, h - LineWidth - 1, 0);
            }
            break;
        case Line: DrawLine(im); break;
        default: break;   // an unknown kind leaves the cleared canvas
    }
}

int ShapeObject::RenderObject(PrinterBitmap* Abmp, char AMode) {
    if (DebugLevel == 94)
        lcout << LogPrefix << "::RenderObject" << GetObjectIDString() << std::endl;
    if (!Transformed_im) return -1;
    const bool timed = DebugLevel == 99;
    if (timed) QmsPerformanceTest(0);
    gdImagePtr im = Transformed_im.get();
    // Thickness is a setting of the gd picture, so it is set before DrawShape draws any line or
    // arc.
    gdImageSetThickness(im, LineWidth);
    // The canvas is reused from render to render, so it is cleared before each drawing.
    FillRect(im, 0, 0, width - 1, height - 1, 0);
    if (DebugLevel == 94)
        lcout << LogPrefix << " drawing kind " << static_cast<int>(ShapeType)
              << GetObjectIDString() << std::endl;
    DrawShape(im);
    // With AMode 0 the canvas goes to the object's position, with negative coordinates raised to
    // 0; any other AMode places it at the raster's origin.
    const int x = AMode != 0 ? 0 : std::max(xpos, 0);
    const int y = AMode != 0 ? 0 : std::max(ypos, 0);
    // Invert wins over transparent. XOR flips the raster dots under the shape, OR only adds dots,
    // and Copy replaces the whole box, blanks included.
    const EMerge mode = Invert ? EMerge::Xor : transparent ? EMerge::Or : EMerge::Copy;
    MergeCanvas(Abmp, im, x, y, width, height, mode);
    if (timed)
        lcout << "> > > (Project Manager)ShapeObject Render time[ms]:" << QmsPerformanceTest(1)
              << std::endl;
    return 0;
}

void ShapeObject::RenderIt(PrinterBitmap* Abmp) { RenderRefitted(Abmp); }

int ShapeObject::XML_Load(xmlNodePtr ANode) {
    if (DebugLevel == 94) lcout << LogPrefix << "::XML_Load" << GetObjectIDString() << std::endl;
    if (!XML_CheckObjectElement(ANode)) return -1;
    XML_LoadCommon(ANode);
    transparent = xml2int(ANode, "Transparent", 0) != 0;
    ShapeType = static_cast<char>(xml2int(ANode, "ShapeType", 0));
    TransformMode = static_cast<char>(xml2int(ANode, "TransformMode", 0));
    // The width sizes the canvas and the frame: at least 0, and a line wider
    // than the print bitmap's longer side draws nothing more.
    LineWidth = std::max(xml2int(ANode, "LineWidth", 0), 0);
    if (ParentBitmap != nullptr && *ParentBitmap != nullptr)
        LineWidth = std::min(LineWidth, std::max((*ParentBitmap)->width, (*ParentBitmap)->height));
    ObjectRotate = xml2int(ANode, "ObjectRotate", 0);
    Filled = xml2int(ANode, "Filled", 0) != 0;
    Invert = xml2int(ANode, "Invert", 0) != 0;
    DravingDir = static_cast<char>(xml2int(ANode, "DravingDir", 0));
    EditorData.XML_Load(ANode->children);
    if (DebugLevel == 94)
        lcout << "==> Loaded Param: LineWidth:" << LineWidth << GetObjectIDString() << std::endl;

    // A box that follows its canvas is exchanged when the rotation moves between
    // {0, 180} and {90, 270}; the first load takes the box as it was saved.
    if (TransformMode == 0 && Prev_Angle != -1 &&
        ((HalfGroup(Prev_Angle) && QuarterTurned(ObjectRotate)) ||
         (QuarterTurned(Prev_Angle) && HalfGroup(ObjectRotate))))
        std::swap(width, height);
    // Remembered so that the next load can tell whether the box must be exchanged.
    Prev_Angle = ObjectRotate;

    // Fitted here with the loaded box, and again inside CreateShape after the box is raised to
    // LineWidth.
    SetConstraints();
    CreateShape();
    Refresh = true;
    return 0;
}

int ShapeObject::XML_Save(xmlNodePtr ANode, int AObjectIDinfo) {
    if (DebugLevel == 94) lcout << LogPrefix << "::XML_Save" << GetObjectIDString() << std::endl;
    xmlNodePtr node = XML_NewObjectElement(ANode);
    if (node == nullptr) return -1;
    XML_SaveName(node, AObjectIDinfo);
    XML_SaveBox(node);
    XML_SaveInt(node, "Transparent", transparent ? 1 : 0);
    XML_SaveInt(node, "ShapeType", ShapeType);
    XML_SaveInt(node, "TransformMode", TransformMode);
    XML_SaveInt(node, "LineWidth", LineWidth);
    XML_SaveInt(node, "ObjectRotate", ObjectRotate);
    XML_SaveInt(node, "Filled", Filled ? 1 : 0);
    XML_SaveInt(node, "Invert", Invert ? 1 : 0);
    XML_SaveInt(node, "DravingDir", DravingDir);
    EditorData.XML_Save(node, 0);
    return 0;
}

// The short form carries only the kind, the name, the box and the id information.
int ShapeObject::XML_SaveShortInfo(xmlNodePtr ANode, int AObjectIDinfo) {
    xmlNodePtr node = XML_NewObjectElement(ANode);
    if (node == nullptr) return -1;
    XML_SaveInt(node, "ShapeType", ShapeType);
    XML_SaveName(node, -1);
    XML_SaveBox(node);
    XML_SaveIDInfo(node, AObjectIDinfo);
    return 0;
}

/*
 * Divider and spacer markers that hold a blank canvas of their box. XML_Load gives the box
 * LoadedWidth by LoadedHeight, fits it and calls CreateShape, which makes the blank canvas and a
 * copy of it. RenderObject draws the bar into that copy and ORs it into the raster, except when
 * GlobalPrefs.Mode is 0. PozX keeps the marker's x position: it follows xpos until the first load,
 * and after that each load sets it.
 */
#include "SpecialObject.h"

#include <algorithm>
#include <ostream>

#include "DebugLevel.h"
#include "GlobalPrefs.h"
#include "LogSystem.h"
#include "PrinterBitmap.h"
#include "Stopwatch.h"
#include "XmlAccess.h"

namespace {

constexpr const char* LogPrefix = "> > > (Project Manager)SpecialObject";
// Editor palette index of the marker's bar.
constexpr int BarColour = 2;

}  // namespace

SpecialObject::SpecialObject(int x, int y, int w, int h, int AType) : Renderable(x, y, w, h) {
    ObjectType = "SpecialObject";
    ObjectName = "Special X";
    ObjectRotate = 0;
    Type = AType;
    PozX = xpos;
    if (DebugLevel > 101) lcout << LogPrefix << " constructor" << GetObjectIDString() << std::endl;
}

SpecialObject::~SpecialObject() {
    if (DebugLevel > 101) lcout << LogPrefix << " destructor" << GetObjectIDString() << std::endl;
    Original_im.reset();
    Transformed_im.reset();
    if (DebugLevel > 101)
        lcout << LogPrefix << " destructor done" << GetObjectIDString() << std::endl;
}

int SpecialObject::CreateShape() {
    if (DebugLevel == 94) lcout << LogPrefix << "::CreateShape" << GetObjectIDString() << std::endl;
    Original_im = NewCanvas(width, height);
    return TransformImage();
}

int SpecialObject::TransformImage() {
    if (DebugLevel == 94)
        lcout << LogPrefix << "::TransformImage" << GetObjectIDString() << std::endl;
    Transformed_im.reset();
    // Without the blank canvas (a box side below 1) no copy is made, so RenderObject returns -1.
    if (!Original_im) return -1;
    Transformed_im = CopyCanvas(Original_im.get());
    AutoSizeObject();
    return 0;
}

void SpecialObject::AutoSizeObject() {
    FollowCanvas(*this, autosize != 0 ? Transformed_im.get() : nullptr);
}

void SpecialObject::RefreshIt() {
    // After a load, PozX changes only on the next load.
    if (!Loaded) PozX = xpos;
}

int SpecialObject::RenderObject(PrinterBitmap* Abmp, char) {
    if (DebugLevel == 94)
        lcout << LogPrefix << "::RenderObject" << GetObjectIDString() << std::endl;
    if (!Transformed_im) return -1;
    if (GlobalPrefs.Mode == 0) return 0;   // markers are never printed
    const bool timed = DebugLevel == 99;
    if (timed) QmsPerformanceTest(0);
    gdImagePtr im = Transformed_im.get();
    gdImageSetThickness(im, 1);
    // Drawn again on every render into the same copy: a bar two columns wide, at columns 1 and 2,
    // from the top row down.
    gdImageFilledRectangle(im, 2, 0, 1, height, BarColour);
    // Rows start at the label's top edge whatever ypos is.
    MergeCanvas(Abmp, im, xpos, 0, width, height, EMerge::Or);
    if (timed) lcout << LogPrefix << " Render time[ms]:" << QmsPerformanceTest(1) << std::endl;
    return 0;
}

void SpecialObject::RenderIt(PrinterBitmap* Abmp) { RenderRefitted(Abmp); }

int SpecialObject::XML_Load(xmlNodePtr ANode) {
    if (DebugLevel == 94) lcout << LogPrefix << "::XML_Load" << GetObjectIDString() << std::endl;
    if (!XML_CheckObjectElement(ANode)) return -1;
    Type = xml2int(ANode, "Type", 0);
    ObjectName = xml2string(ANode, "ObjectName", ObjectName);
    xpos = xml2int(ANode, "x", 0);
    ypos = xml2int(ANode, "y", 0);
    // The box is not read from the file; every load starts from LoadedWidth by LoadedHeight and
    // lets SetConstraints fit it.
    width = LoadedWidth;
    height = LoadedHeight;
    PozX = xpos;
    // Space is read and written only for Type 1, the spacer.
    if (Type == 1) space = xml2int(ANode, "Space", 0);
    EditorData.XML_Load(ANode->children);
    SetConstraints();
    CreateShape();
    // From here on, RefreshIt no longer moves PozX.
    Loaded = true;
    Refresh = true;
    return 0;
}

int SpecialObject::XML_Save(xmlNodePtr ANode, int AObjectIDinfo) {
    if (DebugLevel == 94) lcout << LogPrefix << "::XML_Save" << GetObjectIDString() << std::endl;
    xmlNodePtr node = XML_NewObjectElement(ANode);
    if (node == nullptr) return -1;
    XML_SaveInt(node, "Type", Type);
    XML_SaveName(node, AObjectIDinfo);
    XML_SaveBox(node);
    if (Type == 1) XML_SaveInt(node, "Space", space);
    EditorData.XML_Save(node, 0);
    return 0;
}

int SpecialObject::XML_SaveShortInfo(xmlNodePtr ANode, int AObjectIDinfo) {
    xmlNodePtr node = XML_NewObjectElement(ANode);
    if (node == nullptr) return -1;
    XML_SaveInt(node, "Type", Type);
    XML_SaveName(node, -1);
    XML_SaveBox(node);
    if (Type == 1) XML_SaveInt(node, "Space", space);
    XML_SaveIDInfo(node, AObjectIDinfo);
    return 0;
}

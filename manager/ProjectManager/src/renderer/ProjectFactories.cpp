// The table of object kinds and the project's object factories. Each label
// object class provides its factory here: construct with the default box,
// point at CurrentBitmap, set the identifier and, with a node, load the object
// from it. A new kind adds its code to Renderable.h and a row to Kinds.

#include "ObjectKinds.h"

#include <memory>
#include <string>
#include <utility>

#include "BarcodeObject.h"
#include "ImageObject.h"
#include "PrinterBitmap.h"
#include "Project.h"
#include "ShapeObject.h"
#include "SpecialObject.h"
#include "TextObject.h"

namespace {

Renderable* CreateText(QProject& p, xmlNodePtr node, int id, const QNewObjectArgs&) {
    return p.newTextObject(node, id);
}
Renderable* CreateImage(QProject& p, xmlNodePtr node, int id, const QNewObjectArgs&) {
    return p.newImageObject(node, id);
}
Renderable* CreateBarcode(QProject& p, xmlNodePtr node, int id, const QNewObjectArgs&) {
    return p.newBarcodeObject(node, id);
}
Renderable* CreateShape(QProject& p, xmlNodePtr node, int id, const QNewObjectArgs& a) {
    return p.newShapeObject(node, id, a.Ax, a.Ay, a.Bx, a.By, a.SubType);
}
Renderable* CreateSpecial(QProject& p, xmlNodePtr node, int id, const QNewObjectArgs& a) {
    return p.newSpecialObject(node, id, a.Ax, a.Ay, a.Bx, a.By, a.SubType);
}

// Points a new object at the project's current bitmap, gives it the identifier
// and, with a node, loads it: the object, or null when the load refused it.
template <class T>
Renderable* Attach(QProject& p, std::unique_ptr<T> o, xmlNodePtr node, int AObjectID) {
    o->ParentBitmap = &p.CurrentBitmap;
    o->VFStore = &p.VFStore;
    o->ObjectID = AObjectID;
    if (node != nullptr && o->XML_Load(node) != 0) return nullptr;
    return o.release();
}

constexpr QObjectKind Kinds[] = {
    {OBJECT_TYPE_TEXT, "TextObject", 0, CreateText},
    {OBJECT_TYPE_IMAGE, "ImageObject", 0, CreateImage},
    {OBJECT_TYPE_BARCODE, "BarcodeObject", 0, CreateBarcode},
    {OBJECT_TYPE_RECTANGLE, "ShapeObject", 0, CreateShape},
    {OBJECT_TYPE_ELLIPSE, "ShapeObject", 1, CreateShape},
    {OBJECT_TYPE_LINE, "ShapeObject", 2, CreateShape},
    {OBJECT_TYPE_SPACER, "SpecialObject", 1, CreateSpecial},
    {OBJECT_TYPE_LINE_DIVIDER, "SpecialObject", 0, CreateSpecial},
};

}  // namespace

std::span<const QObjectKind> ObjectKinds() { return Kinds; }

const QObjectKind* ObjectKindByCode(int ACode) {
    for (const QObjectKind& k : Kinds)
        if (k.code == ACode) return &k;
    return nullptr;
}

const QObjectKind* ObjectKindByTypeName(std::string_view ATypeName) {
    for (const QObjectKind& k : Kinds)
        if (ATypeName == k.typeName) return &k;
    return nullptr;
}

int ObjectKindCode(std::string_view ATypeName, int ASubType) {
    for (const QObjectKind& k : Kinds)
        if (ATypeName == k.typeName && k.subType == ASubType) return k.code;
    return -1;
}

// A text object whose element cannot be loaded (its text is not valid UTF-8)
// is not made: null.
Renderable* QProject::newTextObject(xmlNodePtr node, int AObjectID) {
    const int cw = CurrentBitmap ? CurrentBitmap->width : 0;
    const int ch = CurrentBitmap ? CurrentBitmap->height : 0;
    auto o = std::make_unique<TextObject>(0, 0, cw / 2, ch / 2, 0, 0, std::u16string(),
                                          std::string(), 30, 30, InternalFont, renderer);
    return Attach(*this, std::move(o), node, AObjectID);
}

// Half the current print bitmap at 0, 0, with no picture yet.
Renderable* QProject::newImageObject(xmlNodePtr node, int AObjectID) {
    const int cw = CurrentBitmap ? CurrentBitmap->width : 0;
    const int ch = CurrentBitmap ? CurrentBitmap->height : 0;
    auto o = std::make_unique<ImageObject>(0, 0, cw / 2, ch / 2, std::string());
    return Attach(*this, std::move(o), node, AObjectID);
}

// A barcode object whose element cannot be loaded is not made: null.
Renderable* QProject::newBarcodeObject(xmlNodePtr node, int AObjectID) {
    return Attach(*this, std::make_unique<QBarcodeObject>(0, 0, 200, 200), node, AObjectID);
}

// The box spanned by the two corners; a line runs along the other diagonal
// when exactly one corner coordinate lies before the first's.
Renderable* QProject::newShapeObject(xmlNodePtr node, int AObjectID, int Ax, int Ay, int Bx,
                                     int By, int SubType) {
    int w = 0, h = 0, dir = 0;
    ShapeBoxFromCorners(Ax, Ay, Bx, By, w, h, dir);
    auto o = std::make_unique<ShapeObject>(0, 0, w, h, SubType, dir);
    return Attach(*this, std::move(o), node, AObjectID);
}

// A bar over the bitmap's height.
Renderable* QProject::newSpecialObject(xmlNodePtr node, int AObjectID, int Ax, int, int, int,
                                       int Type) {
    const int ch = CurrentBitmap ? CurrentBitmap->height : 0;
    auto o = std::make_unique<SpecialObject>(0, 0, SpecialObjectWidth(Ax), ch, Type);
    return Attach(*this, std::move(o), node, AObjectID);
}

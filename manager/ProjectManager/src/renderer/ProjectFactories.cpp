// Object factories of the project. Each label object class provides its own
// here: construct with the default box, point at CurrentBitmap, set the
// identifier and, with a node, load the object from it.

#include "Project.h"

#include <memory>

#include "PrinterBitmap.h"
#include "TextObject.h"

// A text object whose element cannot be loaded (its text is not valid UTF-8)
// is not made: null.
Renderable* QProject::newTextObject(xmlNodePtr node, int AObjectID) {
    const int cw = CurrentBitmap ? CurrentBitmap->width : 0;
    const int ch = CurrentBitmap ? CurrentBitmap->height : 0;
    auto o = std::make_unique<TextObject>(0, 0, cw / 2, ch / 2, 0, 0, std::u16string(),
                                          std::string(), 30, 30, InternalFont, renderer);
    o->ParentBitmap = &CurrentBitmap;
    o->ObjectID = AObjectID;
    if (node != nullptr && o->XML_Load(node) != 0) return nullptr;
    return o.release();
}

Renderable* QProject::newImageObject(xmlNodePtr, int) {
    return nullptr;   // the image object class is not part of this build yet
}

Renderable* QProject::newBarcodeObject(xmlNodePtr, int) {
    return nullptr;   // the barcode object class is not part of this build yet
}

Renderable* QProject::newShapeObject(xmlNodePtr, int, int, int, int, int, int) {
    return nullptr;   // the shape object class is not part of this build yet
}

Renderable* QProject::newSpecialObject(xmlNodePtr, int, int, int, int, int, int) {
    return nullptr;   // the special object class is not part of this build yet
}

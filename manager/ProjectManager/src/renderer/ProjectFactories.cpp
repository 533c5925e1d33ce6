// Object factories of the project. Each label object class provides its own
// here: construct with the default box, point at CurrentBitmap, set the
// identifier and, with a node, load the object from it.

#include "Project.h"

Renderable* QProject::newTextObject(xmlNodePtr node, int AObjectID) {
    (void)node;
    (void)AObjectID;
    return nullptr;   // the text object class is not part of this build yet
}

Renderable* QProject::newImageObject(xmlNodePtr node, int AObjectID) {
    (void)node;
    (void)AObjectID;
    return nullptr;   // the image object class is not part of this build yet
}

Renderable* QProject::newBarcodeObject(xmlNodePtr node, int AObjectID) {
    (void)node;
    (void)AObjectID;
    return nullptr;   // the barcode object class is not part of this build yet
}

Renderable* QProject::newShapeObject(xmlNodePtr node, int AObjectID, int Ax, int Ay, int Bx,
                                     int By, int SubType) {
    (void)node;
    (void)AObjectID;
    (void)Ax;
    (void)Ay;
    (void)Bx;
    (void)By;
    (void)SubType;
    return nullptr;   // the shape object class is not part of this build yet
}

Renderable* QProject::newSpecialObject(xmlNodePtr node, int AObjectID, int Ax, int Ay, int Bx,
                                       int By, int Type) {
    (void)node;
    (void)AObjectID;
    (void)Ax;
    (void)Ay;
    (void)Bx;
    (void)By;
    (void)Type;
    return nullptr;   // the special object class is not part of this build yet
}

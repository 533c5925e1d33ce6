/*
 * Sets up the common base of label objects. The constructor turns an invalid box into zeros.
 * SetConstraints clamps the box one axis at a time against the parent bitmap through Constrain and
 * records whether it was cut. The XML helpers write and read the parts of the "Object" element
 * that each class's XML_Save and XML_Load put together. RenderRefitted refits the box only while
 * Refresh is set, then draws and clears the flag.
 */
#include "Renderable.h"

#include <algorithm>
#include <cstdint>
#include <iostream>

#include "LogSystem.h"
#include "MessageCodes.h"
#include "MsgInterface.h"
#include "PrinterBitmap.h"
#include "VariableFieldsManager.h"
#include "XmlAccess.h"

Renderable::Renderable(int Ax, int Ay, int Aw, int Ah) {
    // A negative corner or a size below 1 leaves a 0 by 0 box at the origin; SetConstraints later
    // raises each size to at least 1.
    if (Ax < 0 || Ay < 0 || Aw < 1 || Ah < 1) {
        DisplayRenderableError("Invalid coordinates!");
        Ax = Ay = Aw = Ah = 0;
    }
    // ObjectType still holds the base's default here, because a derived class's constructor body
    // runs only after this one.
    ObjectName = ObjectType;
    xpos = Ax;
    ypos = Ay;
    width = Aw;
    height = Ah;
}

Renderable::~Renderable() {
    delete VarFieldsManager;
    VarFieldsManager = nullptr;
    delete CasheBitmap;
    CasheBitmap = nullptr;
}

namespace {
// One axis of SetConstraints: position p and size s on a parent of size P
// (P < 0: no parent). 64-bit arithmetic, so positions from files cannot overflow.
// True when the size asked for reached past the parent's far edge (it is cut there).
bool Constrain(int& p, int& s, int P) {
    int64_t pos = p, size = s;
    const bool cut = P >= 0 && (size > P || pos + size > P);
    if (P >= 0) size = std::min<int64_t>(size, P);
    size = std::max<int64_t>(size, 1);
    if (P >= 0) {
        // Example: parent 100, size 40, position 95. Cut is true since 135 > 100. Position becomes
        // 100 − 10 = 90, then size becomes 100 − 90 = 10, so a quarter of the size stays on the
        // bitmap.
        if (pos + size / 4 > P) pos = P - size / 4;
        if (pos + size > P) size = P - pos;
    }
    // Example without parent: position −50, size 40 ends at −10, below 10, so the position becomes
    // 10 − 40 = −30 and 10 pixels show.
    if (pos < 0 && pos + size < size / 4) pos = size / 4 - size;
    p = static_cast<int>(pos);
    s = static_cast<int>(size);
    return cut;
}
}  // namespace

void Renderable::SetConstraints() {
    // ParentBitmap points at a slot, so the bitmap the slot holds at call time is used; a null
    // slot or a null bitmap gives −1, no parent.
    const PrinterBitmap* parent = (ParentBitmap != nullptr) ? *ParentBitmap : nullptr;
    const bool cutX = Constrain(xpos, width, parent ? parent->width : -1);
    const bool cutY = Constrain(ypos, height, parent ? parent->height : -1);
    CutByParent = cutX || cutY;
}

void Renderable::DisplayRenderableError(const std::string& AText) {
    std::cout << "'" << ObjectType << "' Error: " << AText << std::endl;
}

void Renderable::RenderRefitted(PrinterBitmap* Abmp) {
    // The box is refitted before drawing, so the drawing uses the new size.
    if (Refresh) AutoSizeObject();
    RenderObject(Abmp, 0);
    Refresh = false;
}

std::string Renderable::GetObjectIDString() const {
    // An object with no ID yet gives "[-1]".
    std::string id(1, '[');
    id += std::to_string(ObjectID);
    id += ']';
    return id;
}

// ---------------------------------------------------------------- object element

xmlNodePtr Renderable::XML_NewObjectElement(xmlNodePtr AParent) const {
    if (AParent == nullptr) return nullptr;
    xmlNodePtr node = xmlNewChild(AParent, nullptr, BAD_CAST "Object", nullptr);
    if (node != nullptr) xmlSetProp(node, BAD_CAST "ObjectType", BAD_CAST ObjectType);
    return node;
}

void Renderable::XML_SaveName(xmlNodePtr AObject, int AObjectIDinfo) const {
    if (AObject == nullptr) return;
    xmlSetProp(AObject, BAD_CAST "ObjectName", BAD_CAST ObjectName.c_str());
    XML_SaveIDInfo(AObject, AObjectIDinfo);
}

void Renderable::XML_SaveBox(xmlNodePtr AObject) const {
    xmlWriteFormatAttribute(AObject, "x", "%d", xpos);
    xmlWriteFormatAttribute(AObject, "y", "%d", ypos);
    xmlWriteFormatAttribute(AObject, "w", "%d", width);
    xmlWriteFormatAttribute(AObject, "h", "%d", height);
}

void Renderable::XML_SaveIDInfo(xmlNodePtr AObject, int AObjectIDinfo) {
    if (AObjectIDinfo >= 0) xmlWriteFormatAttribute(AObject, "ObjectIDinfo", "%d", AObjectIDinfo);
}

void Renderable::XML_SaveInt(xmlNodePtr AObject, const char* AName, int AValue) {
    xmlWriteFormatAttribute(AObject, AName, "%d", AValue);
}

bool Renderable::XML_CheckObjectElement(xmlNodePtr ANode, bool AViaMessageLog) {
    if (XML_FindNode("Object", ANode, false) != nullptr) return true;
    const std::string line = MessageLogLine(E10000, ObjectID);
    if (AViaMessageLog) {
        mcout << line << std::endl;
        // With AViaMessageLog the line goes to mcout first and mcout is then passed on to lcout.
        lcout << mcout << std::endl;
    } else {
        lcout << line << std::endl;
    }
    // The message is added in both cases, whichever log got the line.
    Msg->Add(E10000, ObjectID, "");
    return false;
}

void Renderable::XML_LoadCommon(xmlNodePtr ANode) {
    // The values are taken as stored, with no range check here; SetConstraints is what bounds
    // them.
    ObjectName = xml2string(ANode, "ObjectName", ObjectName);
    xpos = xml2int(ANode, "x", 0);
    ypos = xml2int(ANode, "y", 0);
    width = xml2int(ANode, "w", 0);
    height = xml2int(ANode, "h", 0);
}

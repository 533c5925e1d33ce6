#include "Renderable.h"

#include <algorithm>
#include <cstdint>
#include <iostream>

#include "PrinterBitmap.h"
#include "VariableFieldsManager.h"

Renderable::Renderable(int Ax, int Ay, int Aw, int Ah) {
    if (Ax < 0 || Ay < 0 || Aw < 1 || Ah < 1) {
        DisplayRenderableError("Invalid coordinates!");
        Ax = Ay = Aw = Ah = 0;
    }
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
void Constrain(int& p, int& s, int P) {
    int64_t pos = p, size = s;
    if (P >= 0) size = std::min<int64_t>(size, P);
    size = std::max<int64_t>(size, 1);
    if (P >= 0) {
        if (pos + size / 4 > P) pos = P - size / 4;
        if (pos + size > P) size = P - pos;
    }
    if (pos < 0 && pos + size < size / 4) pos = size / 4 - size;
    p = static_cast<int>(pos);
    s = static_cast<int>(size);
}
}  // namespace

void Renderable::SetConstraints() {
    const PrinterBitmap* parent = (ParentBitmap != nullptr) ? *ParentBitmap : nullptr;
    Constrain(xpos, width, parent ? parent->width : -1);
    Constrain(ypos, height, parent ? parent->height : -1);
}

void Renderable::DisplayRenderableError(const std::string& AText) {
    std::cout << "'" << ObjectType << "' Error: " << AText << std::endl;
}

std::string Renderable::GetObjectIDString() const {
    return "[" + std::to_string(ObjectID) + "]";
}

#pragma once
// The label object kinds in one table: the code of each kind (Renderable.h),
// the "ObjectType" of its "Object" element, the sub-type that its creation
// command passes, and its factory. The project's loaders and NewObject, and the
// editor's creation commands, all look kinds up here.

#include <span>
#include <string_view>

#include <libxml/tree.h>

class QProject;
class Renderable;

// What a factory gets besides the element and the identifier: the two corners
// of a new object (a shape's box spans them) and the caller's sub-type.
struct QNewObjectArgs {
    int Ax = 0, Ay = 0, Bx = 0, By = 0;
    int SubType = 0;
};

struct QObjectKind {
    int code;                 // OBJECT_TYPE_*
    const char* typeName;     // its "ObjectType"; several codes may share one class
    int subType;              // ShapeType or marker Type of this code (0 otherwise)
    // Constructs the object with the default box, points it at the project's
    // current bitmap, gives it AObjectID and, with a node, loads it. Null when
    // the object cannot be made.
    Renderable* (*create)(QProject& AProject, xmlNodePtr node, int AObjectID,
                          const QNewObjectArgs& AArgs);
};

// Every kind, in code order.
std::span<const QObjectKind> ObjectKinds();
// The kind of a code, or null.
const QObjectKind* ObjectKindByCode(int ACode);
// The first kind whose elements carry this "ObjectType", or null.
const QObjectKind* ObjectKindByTypeName(std::string_view ATypeName);
// The code of the kind with this "ObjectType" and sub-type, or -1.
int ObjectKindCode(std::string_view ATypeName, int ASubType);

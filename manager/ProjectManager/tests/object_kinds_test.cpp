// The table of object kinds: codes, element types and creation sub-types
// resolve to one row each, and the project creates through it.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "ObjectKinds.h"
#include "Renderable.h"

// Checks the object-kind table from both sides. Each listed code must resolve to a row whose type
// name, sub-type and creator match. That type name with its sub-type must map back to the same
// code, and the name alone must find a row of that name. A scan of ObjectKinds() then shows that
// no code and no (type name, sub-type) pair appears twice. The second test shows that unknown
// codes, names differing in case, empty names and out-of-range sub-types give null or -1.
TEST(ObjectKinds, EachCodeAndEachTypeWithSubTypeIsOneRow) {
    struct Case {
        int code;
        const char* type;
        int sub;
    };
    const Case cases[] = {
        {OBJECT_TYPE_TEXT, "TextObject", 0},       {OBJECT_TYPE_IMAGE, "ImageObject", 0},
        {OBJECT_TYPE_BARCODE, "BarcodeObject", 0}, {OBJECT_TYPE_RECTANGLE, "ShapeObject", 0},
        {OBJECT_TYPE_ELLIPSE, "ShapeObject", 1},   {OBJECT_TYPE_LINE, "ShapeObject", 2},
        {OBJECT_TYPE_LINE_DIVIDER, "SpecialObject", 0}, {OBJECT_TYPE_SPACER, "SpecialObject", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const QObjectKind* k = ObjectKindByCode(c.code);
        ASSERT_NE(k, nullptr);
        EXPECT_STREQ(k->typeName, c.type);
        EXPECT_EQ(k->subType, c.sub);
        EXPECT_NE(k->create, nullptr);
        EXPECT_EQ(ObjectKindCode(c.type, c.sub), c.code);
        // Several rows share ShapeObject or SpecialObject, so the name-only lookup is checked only
        // for returning a row of that name, not a particular sub-type.
        ASSERT_NE(ObjectKindByTypeName(c.type), nullptr);
        EXPECT_STREQ(ObjectKindByTypeName(c.type)->typeName, c.type);
    }
    std::set<int> codes;
    std::set<std::pair<std::string, int>> types;
    for (const QObjectKind& k : ObjectKinds()) {
        EXPECT_TRUE(codes.insert(k.code).second) << k.code;
        EXPECT_TRUE(types.insert({k.typeName, k.subType}).second) << k.typeName;
    }
}

// Code 0 and a code past the table find nothing, and the name match is case-sensitive. Sub-types
// outside a type's rows give -1 on both sides, below and above the range.
TEST(ObjectKinds, UnknownNamesAndSubTypesHaveNoKind) {
    EXPECT_EQ(ObjectKindByCode(1401), nullptr);
    EXPECT_EQ(ObjectKindByCode(0), nullptr);
    EXPECT_EQ(ObjectKindByTypeName("textobject"), nullptr);
    EXPECT_EQ(ObjectKindByTypeName(""), nullptr);
    EXPECT_EQ(ObjectKindCode("ShapeObject", 3), -1);
    EXPECT_EQ(ObjectKindCode("ShapeObject", -1), -1);
    EXPECT_EQ(ObjectKindCode("SpecialObject", 2), -1);
}

#pragma once
// The web editor's 15 texts of a label object: stored and copied, never interpreted.

#include <string>

#include <libxml/tree.h>

struct TEditorData {
    static constexpr int FieldCount = 15;

    std::string Field0, Field1, Field2, Field3, Field4, Field5, Field6, Field7, Field8, Field9,
        Field10, Field11, Field12, Field13, Field14;

    // Field i (0..14) by index.
    std::string& operator[](int i) { return this->*Members[i]; }
    const std::string& operator[](int i) const { return this->*Members[i]; }

    // Appends the child "EditorData" to ANode with Field0 to Field14 in index
    // order, each written (empty texts too). AUnused is not looked at. 0.
    int XML_Save(xmlNodePtr ANode, int AUnused) const;
    // ANode is the first child of an object element: finds the first
    // "EditorData" among it and its following siblings (not deeper). Without one
    // every text keeps its value; otherwise each field is set from its
    // attribute, a missing attribute giving the empty text. 0 loaded, -1 none.
    int XML_Load(xmlNodePtr ANode);

private:
    static constexpr std::string TEditorData::*Members[FieldCount] = {
        &TEditorData::Field0,  &TEditorData::Field1,  &TEditorData::Field2,
        &TEditorData::Field3,  &TEditorData::Field4,  &TEditorData::Field5,
        &TEditorData::Field6,  &TEditorData::Field7,  &TEditorData::Field8,
        &TEditorData::Field9,  &TEditorData::Field10, &TEditorData::Field11,
        &TEditorData::Field12, &TEditorData::Field13, &TEditorData::Field14};
};

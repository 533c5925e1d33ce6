/*
 * Writes the fifteen editor texts as attributes Field0 to Field14 of one EditorData element and
 * reads them back under the same names.
 */
#include "EditorData.h"

#include <string>

#include "XmlAccess.h"

namespace {
std::string FieldName(int i) { return "Field" + std::to_string(i); }
}  // namespace

int TEditorData::XML_Save(xmlNodePtr ANode, int AUnused) const {
    (void)AUnused;
    if (ANode == nullptr) return 0;
    xmlNodePtr node = xmlNewChild(ANode, nullptr, BAD_CAST "EditorData", nullptr);
    if (node == nullptr) return 0;
    for (int i = 0; i < FieldCount; ++i)
        xmlSetProp(node, BAD_CAST FieldName(i).c_str(), BAD_CAST (*this)[i].c_str());
    return 0;
}

int TEditorData::XML_Load(xmlNodePtr ANode) {
    xmlNodePtr node = XML_FindNode("EditorData", ANode, false);
    if (node == nullptr) return -1;
    // Every field is overwritten, and a missing attribute sets the empty text.
    for (int i = 0; i < FieldCount; ++i) (*this)[i] = xml2string(node, FieldName(i).c_str(), "");
    return 0;
}

/*
 * Builds the JSON group answer from the object file, adding rectangles taken from the short-info
 * project file. SendObjectGroupInfo reads the object file first and reads the project file only
 * when at least one object is listed. For each object it adds its own rectangle, the rectangle of
 * the object it links to, and, through ListLinkedObjects, the objects linked to it.
 * FindRootElement locates both roots, taking the named element either as the document root or as
 * one of its direct children.
 */
#include "ObjectGroupInfo.h"

#include <cstring>

#include "EditorPaths.h"
#include "XmlAccess.h"

namespace {

bool NameIs(xmlNodePtr node, const char* name) {
  return node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// Writes x, y, w and h in that order; `missing` stands for each attribute the element lacks: -1
// for the answer's own rectangles, 0 for linked ones.
void AddRect(QJsonNode& node, xmlNodePtr element, int missing) {
  node.Add("x", xml2int(element, "x", missing))
      .Add("y", xml2int(element, "y", missing))
      .Add("w", xml2int(element, "w", missing))
      .Add("h", xml2int(element, "h", missing));
}

// The first `Object` element among the children of `root`.
xmlNodePtr FirstObject(xmlNodePtr root) { return root ? XML_FindNode("Object", root->children, false) : nullptr; }

}  // namespace

xmlNodePtr FindRootElement(xmlDocPtr document, const char* name) {
  const xmlNodePtr root = document ? xmlDocGetRootElement(document) : nullptr;
  if (root == nullptr) return nullptr;
  // Only one level below the root is searched, so a matching grandchild is not found.
  if (NameIs(root, name)) return root;
  for (xmlNodePtr child = root->children; child; child = child->next)
    if (NameIs(child, name)) return child;
  return nullptr;
}

void ListLinkedObjects(QJsonNode& entry, const std::string& name, xmlNodePtr projectRoot) {
  QJsonNode& list = entry.AddArray("LinkedObjectsList");
  // The walk starts at the first `Object` but then visits every element sibling after it, whatever
  // its name.
  for (xmlNodePtr node = FirstObject(projectRoot); node; node = node->next) {
    if (node->type != XML_ELEMENT_NODE) continue;
    if (xml2string(node, "LinkedToObject", "") == name) AddRect(list.PushObject(), node, 0);
  }
}

void ListLinkedObjects(QJsonNode& entry, const std::string& name) {
  const XmlDocOwner project(XML_ReadFile(EDITOR_XML_PROJECT_FILE));
  ListLinkedObjects(entry, name, FindRootElement(project.get(), "TVQ_PrinterProject"));
}

void SendObjectGroupInfo() {
  const XmlDocOwner objects(XML_ReadFile(EDITOR_XML_OBJECT_FILE));
  if (!objects) {
    jsonOutput.Add("Status", "Could not parse XML file");
    return;
  }
  const xmlNodePtr root = FindRootElement(objects.get(), "TVQ_PrinterProjectObject");
  if (root == nullptr) return;
  const xmlNodePtr first = FirstObject(root);

  // Every entry carries its linked-objects list, so any entry needs the short-info file.
  XmlDocOwner project;
  xmlNodePtr projectRoot = nullptr;
  // Only a non-empty list needs the project file, so an object file without objects still answers
  // OK with an empty list even when the project file is absent.
  if (first != nullptr) {
    project.reset(XML_ReadFile(EDITOR_XML_PROJECT_FILE));
    projectRoot = FindRootElement(project.get(), "TVQ_PrinterProject");
    if (projectRoot == nullptr) {
      jsonOutput.Add("Status", "Error");
      return;
    }
  }

  jsonOutput.Add("Status", "OK");
  AddRect(jsonOutput.AddObject("Group"), XML_FindNode("Group", root->children, false), -1);
  QJsonNode& list = jsonOutput.AddArray("ObjectList");
  for (xmlNodePtr node = first; node; node = node->next) {
    if (node->type != XML_ELEMENT_NODE) continue;
    QJsonNode& entry = list.PushObject();
    const xmlNodePtr field = XML_FindNode("VariableFManager", node->children, false);
    entry.Add("Id", xml2int(node, "ObjectIDinfo", -1))
        .Add("Type", xml2string(node, "ObjectType", ""))
        .Add("VarFManType", xml2string(field, "VarFManType", "Normal"));
    AddRect(entry, node, -1);
    if (xml2int(node, "IsLinked", 0) != 0) {
      entry.Add("isLinked", 1);
      const std::string target = xml2string(node, "LinkedToObject", "");
      // projectRoot is set here because the loop runs only when `first` was found, and in that
      // case a missing project root has already returned.
      AddRect(entry.AddObject("ObjectLinkedInfo"),
              XML_FindPropertyNode("Object", projectRoot->children, "ObjectName", target.c_str()), 0);
    }
    ListLinkedObjects(entry, xml2string(node, "ObjectName", ""), projectRoot);
  }
}

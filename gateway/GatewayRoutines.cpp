/*
 * Holds the process-wide command number and current XML document, plus small helpers the handlers
 * share: reading the object and short-info files into that document, list lookup, the beeper write
 * and text checks. Every read goes through SetDoc, so each new document frees the previous one.
 */
#include "GatewayRoutines.h"

#include <cstring>

#include "DriverFiles.h"
#include "EditorPaths.h"
#include "JsonWriter.h"
#include "XmlAccess.h"

int CMD = 0;
xmlDocPtr doc = nullptr;

void SetDoc(xmlDocPtr newDoc) {
  // The identity test stops a document from being freed when the same one is installed again.
  if (doc != nullptr && doc != newDoc) xmlFreeDoc(doc);
  doc = newDoc;
}

namespace {

// The root element of `doc` when it has that name.
xmlNodePtr RootNamed(const char* name) {
  const xmlNodePtr root = doc ? xmlDocGetRootElement(doc) : nullptr;
  if (root == nullptr || std::strcmp(reinterpret_cast<const char*>(root->name), name) != 0) return nullptr;
  return root;
}

}  // namespace

xmlNodePtr GetObjectXMLNode(bool create) {
  if (create) {
    SetDoc(xmlNewDocument_checking(EDITOR_XML_OBJECT_FILE, "UTF-8"));
  } else {
    SetDoc(XML_ReadFile(EDITOR_XML_OBJECT_FILE));
    if (doc == nullptr) {
      jsonOutput.Add("Status", "Could not parse XML file");
      return nullptr;
    }
  }
  const xmlNodePtr root = RootNamed("TVQ_PrinterProjectObject");
  if (root == nullptr) {
    // A parsed object file without the expected root is dropped at once; a freshly created
    // document is kept.
    if (!create) SetDoc(nullptr);
    return nullptr;
  }
  return XML_FindNode("Object", root->children, false);
}

xmlNodePtr GetProjectXMLNode() {
  SetDoc(XML_ReadFile(EDITOR_XML_PROJECT_FILE));
  const xmlNodePtr root = RootNamed("TVQ_PrinterProject");
  return root ? XML_FindNode("ProjectSettings", root->children, false) : nullptr;
}

bool in_array(const std::string& text, std::span<const std::string> list) {
  for (const std::string& entry : list) {
    if (entry == text) return true;
    // An empty entry ends the search, so entries after it are never compared.
    if (entry.empty()) return false;
  }
  return false;
}

void Beeper(const std::string& text) { WriteDriverFile(PrinterDriverFile("beeper"), text); }

bool CheckExt(const std::string& name, const std::string& ext) {
  if (name.size() <= ext.size()) return false;
  const size_t at = name.find(ext);
  return at != std::string::npos && at + ext.size() == name.size();
}

void StringToWString(std::u16string& wide, const std::string& text) {
  wide.clear();
  // Each byte becomes one code unit of the same value, with no decoding: the UTF-8 bytes 0xC3 0xA9
  // give two units, U+00C3 and U+00A9.
  for (char c : text) wide += static_cast<char16_t>(static_cast<unsigned char>(c));
}

bool PlainText(const std::string& text) {
  for (const unsigned char c : text)
    if (c < 0x20) return false;
  return XML_CanHold(text);
}

#include "GatewayRoutines.h"

#include <cstring>

#include "DriverFiles.h"
#include "EditorPaths.h"
#include "JsonWriter.h"
#include "XmlAccess.h"

int CMD = 0;
xmlDocPtr doc = nullptr;

void SetDoc(xmlDocPtr newDoc) {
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
  for (char c : text) wide += static_cast<char16_t>(static_cast<unsigned char>(c));
}

bool PlainText(const std::string& text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      if (c < 0x20) return false;
      ++i;
      continue;
    }
    size_t length;
    char32_t code;
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
      code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      code = c & 0x07;
    } else {
      return false;
    }
    if (n - i < length) return false;
    for (size_t k = 1; k < length; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      code = (code << 6) | (s[i + k] & 0x3F);
    }
    const char32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE ||
        code == 0xFFFF)
      return false;
    i += length;
  }
  return true;
}

/*
 * Reads one attribute from the gateway's secrets file and falls back to the caller's default at
 * any missing step. Each call parses the file afresh and frees the document before returning.
 */
#include "GatewaySecrets.h"

#include <libxml/tree.h>

#include <cstring>

#include "EditorPaths.h"
#include "XmlAccess.h"

std::string GatewaySecretsFile() { return HOME_PATH + "/etc/var/GatewaySecrets.xml"; }

std::string GatewaySecret(const char* element, const char* attribute,
                          const std::string& fallback) {
  xmlDocPtr doc = XML_ReadFile(GatewaySecretsFile());
  if (doc == nullptr) return fallback;
  std::string value = fallback;
  xmlNodePtr root = xmlDocGetRootElement(doc);
  if (root != nullptr && std::strcmp(reinterpret_cast<const char*>(root->name),
                                     "TVQ_GatewaySecrets") == 0) {
    for (xmlNodePtr n = root->children; n != nullptr; n = n->next) {
      if (n->type != XML_ELEMENT_NODE ||
          std::strcmp(reinterpret_cast<const char*>(n->name), element) != 0)
        continue;
      if (xmlChar* v = xmlGetProp(n, reinterpret_cast<const xmlChar*>(attribute))) {
        value = reinterpret_cast<const char*>(v);
        xmlFree(v);
      }
      // Only the first element with the matching name is looked at. If it lacks the attribute, the
      // fallback stays, even when a later element has it.
      break;
    }
  }
  xmlFreeDoc(doc);
  return value;
}

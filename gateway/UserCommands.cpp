// User and group administration: the users file "Users.xml", the groups file
// "Groups.xml" and the automatic-login setting. Every change is one locked
// read-modify-write; a file that exists but does not parse is never written.
#include "UserCommands.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "CgiReaders.h"
#include "CommandHandlers.h"
#include "EditorPaths.h"
#include "Files.h"
#include "JsonWriter.h"
#include "LoginLock.h"
#include "SharedFiles.h"
#include "XmlAccess.h"

namespace {

constexpr const char* UsersRoot = "TVQ_EditorUsers";
constexpr const char* GroupsRoot = "TVQ_EditorGroups";
constexpr const char* DefaultImage = "nobody.png";

// The groups file as it is now (null when missing or unreadable: no group is found).
XmlDocOwner ReadGroups() { return XmlDocOwner(FileExists(EDITOR_GROUPS_FILE) ? XML_ReadFile(EDITOR_GROUPS_FILE) : nullptr); }

void SetProp(xmlNodePtr node, const char* name, const std::string& value) {
  xmlSetProp(node, BAD_CAST name, BAD_CAST value.c_str());
}

bool PropEquals(xmlNodePtr node, const char* name, const std::string& value) {
  xmlChar* prop = xmlGetProp(node, BAD_CAST name);
  const bool equal = prop != nullptr && value == reinterpret_cast<const char*>(prop);
  xmlFree(prop);
  return equal;
}

bool IsElement(xmlNodePtr node, const char* name) {
  return node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// The first element `name` under `root` whose attribute equals `value`, other than `except`.
xmlNodePtr FindOther(xmlNodePtr root, const char* name, const char* attribute, const std::string& value,
                     xmlNodePtr except = nullptr) {
  for (xmlNodePtr node = root->children; node != nullptr; node = node->next)
    if (node != except && IsElement(node, name) && PropEquals(node, attribute, value)) return node;
  return nullptr;
}

void RemoveNode(xmlNodePtr node) {
  xmlUnlinkNode(node);
  xmlFreeNode(node);
}

// The answer of a cycle on a file: an unreadable file or a failed write is an error.
bool EditFailed(EXmlEdit result) {
  return result == EXmlEdit::Unreadable || result == EXmlEdit::WriteFailed || result == EXmlEdit::NotLocked ||
         result == EXmlEdit::Missing;
}

// Answers `status` unless the file cycle failed.
void AnswerEdit(EXmlEdit result, const std::string& status) {
  jsonOutput.Add("Status", EditFailed(result) ? "Error" : status);
}

// Replaces an element's text (written escaped).
void SetElementText(xmlNodePtr node, const std::string& text) {
  while (node->children != nullptr) RemoveNode(node->children);
  xmlNodeAddContent(node, BAD_CAST text.c_str());
}

}  // namespace

std::string PasswordHash(const std::string& groupId, const std::string& password) {
  const std::string text = groupId + "_" + password;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr) != 1) return "";
  std::string hex;
  char pair[3];
  for (unsigned int i = 0; i < size; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    hex += pair;
  }
  return hex;
}

void Handle_CMD_ADD_USER(const QCaller&) {
  ReadCGIIntValue();
  const std::string id = ReadCGIStringValue();
  const std::string mode = ReadCGIStringValue();
  const std::string login = ReadCGIStringValue();
  const std::string passwd = ReadCGIStringValue();
  const std::string groups = ReadCGIStringValue();
  std::string image = ReadCGIStringValue();
  if (image.empty()) image = DefaultImage;
  if (!IsLoginName(login)) {
    jsonOutput.Add("Status", "Error");
    return;
  }

  std::string status = "OK";
  const XmlDocOwner groupsDoc = ReadGroups();
  const EXmlEdit result = EditXmlFile(EDITOR_USERS_FILE, UsersRoot, true, [&](xmlDocPtr, xmlNodePtr root) {
    xmlNodePtr user = nullptr;
    if (mode == "add") {
      if (FindOther(root, "User", "login", login) != nullptr) {
        status = "LoginAlreadyExists";
        return false;
      }
      user = xmlNewChild(root, nullptr, BAD_CAST "User", nullptr);
      SetProp(user, "id", id);
    } else if (mode == "edit") {
      user = FindOther(root, "User", "id", id);
      if (user == nullptr) {
        status = "NotFound";
        return false;
      }
      if (FindOther(root, "User", "login", login, user) != nullptr) {
        status = "LoginAlreadyExists";
        return false;
      }
      // The first `Group` child and every node after it.
      xmlNodePtr node = XML_FindNode("Group", user->children, false);
      while (node != nullptr) {
        const xmlNodePtr next = node->next;
        RemoveNode(node);
        node = next;
      }
    } else {
      return false;
    }
    SetProp(user, "login", login);
    SetProp(user, "image", image);
    for (const std::string& group : explode(groups, ','))
      SetProp(xmlNewChild(user, nullptr, BAD_CAST "Group", nullptr), "id", group);
    if (!passwd.empty()) SetProp(user, "passwd", PasswordHash(UserLevelOf(user, groupsDoc.get()).StrongestGroup, passwd));
    return true;
  });
  AnswerEdit(result, status);
}

void Handle_CMD_DELETE_USER(const QCaller&) {
  ReadCGIIntValue();
  const std::string id = ReadCGIStringValue();
  const EXmlEdit result = EditXmlFile(EDITOR_USERS_FILE, UsersRoot, true, [&](xmlDocPtr, xmlNodePtr root) {
    if (xmlNodePtr user = FindOther(root, "User", "id", id)) RemoveNode(user);
    return true;
  });
  AnswerEdit(result, "OK");
}

void Handle_CMD_ADD_GROUP(const QCaller&) {
  ReadCGIIntValue();
  const std::string id = ReadCGIStringValue();
  const std::string mode = ReadCGIStringValue();
  const std::string name = ReadCGIStringValue();
  std::string image = ReadCGIStringValue();
  if (image.empty()) image = DefaultImage;

  std::string status = "OK";
  const EXmlEdit result = EditXmlFile(EDITOR_GROUPS_FILE, GroupsRoot, true, [&](xmlDocPtr, xmlNodePtr root) {
    if (FindOther(root, "Group", "name", name) != nullptr) {
      status = "groupAlreadyExists";
      return false;
    }
    if (mode == "add") {
      for (xmlNodePtr group = root->children; group != nullptr; group = group->next)
        if (IsElement(group, "Group")) xmlWriteFormatAttribute(group, "priority", "%d", xml2int(group, "priority", 0) + 1);
      const xmlNodePtr group = xmlNewChild(root, nullptr, BAD_CAST "Group", nullptr);
      SetProp(group, "id", id);
      SetProp(group, "image", image);
      SetProp(group, "name", name);
      SetProp(group, "priority", "0");
    } else if (mode == "edit") {
      if (xmlNodePtr group = FindOther(root, "Group", "id", id)) {
        SetProp(group, "name", name);
        SetProp(group, "image", image);
      }
    }
    return true;
  });
  AnswerEdit(result, status);
}

void Handle_CMD_DELETE_GROUP(const QCaller&) {
  ReadCGIIntValue();
  const std::string id = ReadCGIStringValue();
  QSharedFileLock lock({EDITOR_GROUPS_FILE, EDITOR_USERS_FILE});
  xmlDocPtr groupsDoc = nullptr;
  xmlDocPtr usersDoc = nullptr;
  const EXmlLoad groupsLoad = LoadXmlForEdit(EDITOR_GROUPS_FILE, GroupsRoot, true, groupsDoc);
  const EXmlLoad usersLoad = LoadXmlForEdit(EDITOR_USERS_FILE, UsersRoot, false, usersDoc);
  const XmlDocOwner groupsOwner(groupsDoc), usersOwner(usersDoc);
  if (!lock.Held() || groupsLoad == EXmlLoad::Unreadable || usersLoad == EXmlLoad::Unreadable) {
    jsonOutput.Add("Status", "Error");
    return;
  }
  const xmlNodePtr groupsRoot = xmlDocGetRootElement(groupsDoc);
  if (xmlNodePtr group = FindOther(groupsRoot, "Group", "id", id)) RemoveNode(group);
  bool saved = XML_SaveAtomic(groupsDoc, EDITOR_GROUPS_FILE) == 0;
  if (saved && usersDoc != nullptr) {
    for (xmlNodePtr user = xmlDocGetRootElement(usersDoc)->children; user != nullptr; user = user->next)
      if (IsElement(user, "User"))
        if (xmlNodePtr entry = FindOther(user, "Group", "id", id)) RemoveNode(entry);
    saved = XML_SaveAtomic(usersDoc, EDITOR_USERS_FILE) == 0;
  }
  jsonOutput.Add("Status", saved ? "OK" : "Error");
}

void Handle_CMD_UPDATE_USER(const QCaller& caller) {
  ReadCGIIntValue();
  const std::string id = ReadCGIStringValue();
  const std::string login = ReadCGIStringValue();
  ReadCGIStringValue();  // UserLevel: not used
  const std::string oldPasswd = ReadCGIStringValue();
  const std::string newPasswd = ReadCGIStringValue();
  const std::string newPasswd2 = ReadCGIStringValue();
  const std::string image = ReadCGIStringValue();

  std::string status = "OK";
  const XmlDocOwner groupsDoc = ReadGroups();
  const EXmlEdit result = EditXmlFile(EDITOR_USERS_FILE, UsersRoot, true, [&](xmlDocPtr, xmlNodePtr root) {
    const xmlNodePtr user = FindOther(root, "User", "id", id);
    if (user == nullptr) {
      status = "NotFound";
      return false;
    }
    // Any holder may change its own account; another one only the strongest.
    if (!caller.Strongest() && !(caller.HoldsLock && PropEquals(user, "login", caller.Login))) {
      status = "Error:UserPriorityIsTooLow";
      return false;
    }
    if (!IsLoginName(login)) {
      status = "Error";
      return false;
    }
    if (FindOther(root, "User", "login", login, user) != nullptr) {
      status = "LoginAlreadyExists";
      return false;
    }
    const std::string group = UserLevelOf(user, groupsDoc.get()).StrongestGroup;
    // Two different new passwords are refused like a wrong old one.
    if (!PropEquals(user, "passwd", PasswordHash(group, oldPasswd)) || newPasswd != newPasswd2) {
      status = "BadPassword";
      return false;
    }
    SetProp(user, "login", login);
    SetProp(user, "image", image);
    if (!newPasswd.empty()) SetProp(user, "passwd", PasswordHash(group, newPasswd));
    return true;
  });
  AnswerEdit(result, status);
}

void Handle_CMD_GET_USER_INFORMATION(const QCaller&) {
  ReadCGIIntValue();
  const std::string id = ReadCGIStringValue();
  const XmlDocOwner usersDoc(FileExists(EDITOR_USERS_FILE) ? XML_ReadFile(EDITOR_USERS_FILE) : nullptr);
  const XmlDocOwner groupsDoc = ReadGroups();
  const xmlNodePtr user = FindUser(usersDoc.get(), "id", id);
  const xmlNodePtr groupsRoot = groupsDoc ? xmlDocGetRootElement(groupsDoc.get()) : nullptr;
  const bool groupsValid = groupsRoot != nullptr && IsElement(groupsRoot, GroupsRoot);
  jsonOutput.Add("Status", "OK").Add("LastLogin", xml2string(user, "LastLogin", ""));
  QJsonNode& names = jsonOutput.AddArray("1");
  for (xmlNodePtr entry = user ? user->children : nullptr; entry != nullptr; entry = entry->next) {
    if (!IsElement(entry, "Group")) continue;
    const xmlNodePtr group =
        groupsValid ? FindOther(groupsRoot, "Group", "id", xml2string(entry, "id", "")) : nullptr;
    names.Push(xml2string(group, "name", ""));
  }
}

void Handle_CMD_CHANGE_AUTOLOGIN_INFO(const QCaller&) {
  ReadCGIIntValue();
  const std::string enabled = ReadCGIStringValue();
  const std::string username = ReadCGIStringValue();
  if (!username.empty() && !IsLoginName(username)) {
    jsonOutput.Add("Status", "Error");
    return;
  }
  const EXmlEdit result =
      EditXmlFile(XML_DEVICE_SETTINGS_FILE, "TVQ_DeviceSettings", false, [&](xmlDocPtr, xmlNodePtr root) {
        if (xmlNodePtr node = XML_FindNode("AutoLoginEnabled", root->children, false)) SetElementText(node, enabled);
        if (xmlNodePtr node = XML_FindNode("AutoLoginUsername", root->children, false)) SetElementText(node, username);
        return true;
      });
  AnswerEdit(result, "OK");
}

// User and group administration: the users file "Users.xml", the groups file
// "Groups.xml" and the automatic-login setting. Every change is one locked
// read-modify-write that takes the caller's rights from the files it reads; a
// file that exists but does not parse is never written.
#include "UserCommands.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "CgiReaders.h"
#include "CommandHandlers.h"
#include "CommandTable.h"
#include "EditorPaths.h"
#include "Files.h"
#include "JsonWriter.h"
#include "LoginLock.h"
#include "SharedFiles.h"
#include "UserFiles.h"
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

// What a cycle on the users and groups files changed.
enum EUserFiles : unsigned { UsersChanged = 1, GroupsChanged = 2 };

// Who may run a cycle: a holder of the strongest level (or anyone while no user
// exists), or any holder of the login lock.
enum class EUserRight { Strongest, Holder };

// The change of a cycle: both files as read (a missing one as an empty document)
// and the caller as they make it. Sets `status` on a refusal and answers which
// files it changed (0: nothing is written).
using UserFilesEdit =
    std::function<unsigned(const QXmlRead& users, const QXmlRead& groups, const QCaller& caller, std::string& status)>;

xmlNodePtr RootOf(const QXmlRead& read) { return xmlDocGetRootElement(read.Doc.get()); }

// One read-modify-write of the users and groups files, holding their locks and
// the login lock's: the caller's rights come from the lock and both files as read
// now, never from an earlier look. A file that a writer taking no lock (a hand
// edit) changed meanwhile is read again and the change made anew on it. Answers
// the status.
void EditUserFiles(const QCaller& dispatched, EUserRight right, const UserFilesEdit& edit) {
  const QSharedFileLock lock({EDITOR_GROUPS_FILE, EDITOR_USERS_FILE, LoginLockPath()});
  if (!lock.Held() || !SettleUserFilesLocked()) {
    jsonOutput.Add("Status", "Error");
    return;
  }
  for (int attempt = 0; attempt < XmlEditAttempts; ++attempt) {
    const QXmlRead users = ReadXmlForEdit(EDITOR_USERS_FILE, UsersRoot, true);
    const QXmlRead groups = ReadXmlForEdit(EDITOR_GROUPS_FILE, GroupsRoot, true);
    const QCaller caller =
        CallerOf(dispatched.Address, ReadLoginLockText(LoginLockPath()),
                 users.Load == EXmlLoad::Loaded ? users.Doc.get() : nullptr,
                 groups.Load == EXmlLoad::Loaded ? groups.Doc.get() : nullptr);
    const bool open = right == EUserRight::Strongest && caller.NoUsers;
    if (!caller.HoldsLock && !open) {
      jsonOutput.Add("Status", NotLoggedInStatus);
      return;
    }
    if (right == EUserRight::Strongest && !open && !caller.Strongest()) {
      jsonOutput.Add("Status", PriorityTooLowStatus);
      return;
    }
    // A holder's change of an account needs the groups file only for a password
    // hash (HashFor), and is refused for its rights first.
    if (users.Load == EXmlLoad::Unreadable ||
        (groups.Load == EXmlLoad::Unreadable && right == EUserRight::Strongest)) {
      jsonOutput.Add("Status", "Error");
      return;
    }
    std::string status = "OK";
    const unsigned changed = edit(users, groups, caller, status);
    // Both files change as one: a cycle cut off part-way is put back.
    std::vector<QFileChange> changes(2);
    EWriteIf written = EWriteIf::Written;
    if (((changed & GroupsChanged) && !XmlFileChange(EDITOR_GROUPS_FILE, groups, changes[0])) ||
        ((changed & UsersChanged) && !XmlFileChange(EDITOR_USERS_FILE, users, changes[1])))
      written = EWriteIf::Failed;
    std::erase_if(changes, [](const QFileChange& change) { return change.Path.empty(); });
    if (written == EWriteIf::Written && !changes.empty()) written = CommitUserFiles(changes);
    if (written == EWriteIf::Changed) continue;
    jsonOutput.Add("Status", written == EWriteIf::Written ? status : "Error");
    return;
  }
  jsonOutput.Add("Status", "Error");
}

// The hash of a password for `user`, keyed on its strongest group. False without
// a groups file that was read: the group is not known, and no hash is made.
bool HashFor(xmlNodePtr user, const QXmlRead& groups, const std::string& password, std::string& hash) {
  if (groups.Load != EXmlLoad::Loaded) return false;
  hash = PasswordHash(UserLevelOf(user, groups.Doc.get()).StrongestGroup, password);
  return true;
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

void Handle_CMD_ADD_USER(const QCaller& caller) {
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

  EditUserFiles(caller, EUserRight::Strongest,
                [&](const QXmlRead& users, const QXmlRead& groupsFile, const QCaller&, std::string& status) -> unsigned {
    const xmlNodePtr root = RootOf(users);
    xmlNodePtr user = nullptr;
    if (mode == "add") {
      if (FindOther(root, "User", "login", login) != nullptr) {
        status = "LoginAlreadyExists";
        return 0;
      }
      user = xmlNewChild(root, nullptr, BAD_CAST "User", nullptr);
      SetProp(user, "id", id);
    } else if (mode == "edit") {
      user = FindOther(root, "User", "id", id);
      if (user == nullptr) {
        status = "NotFound";
        return 0;
      }
      if (FindOther(root, "User", "login", login, user) != nullptr) {
        status = "LoginAlreadyExists";
        return 0;
      }
      // The first `Group` child and every node after it.
      xmlNodePtr node = XML_FindNode("Group", user->children, false);
      while (node != nullptr) {
        const xmlNodePtr next = node->next;
        RemoveNode(node);
        node = next;
      }
    } else {
      return 0;
    }
    SetProp(user, "login", login);
    SetProp(user, "image", image);
    for (const std::string& group : explode(groups, ','))
      SetProp(xmlNewChild(user, nullptr, BAD_CAST "Group", nullptr), "id", group);
    if (!passwd.empty()) {
      std::string hash;
      if (!HashFor(user, groupsFile, passwd, hash)) {
        status = "Error";
        return 0;
      }
      SetProp(user, "passwd", hash);
    }
    return UsersChanged;
  });
}

void Handle_CMD_DELETE_USER(const QCaller& caller) {
  ReadCGIIntValue();
  const std::string id = ReadCGIStringValue();
  EditUserFiles(caller, EUserRight::Strongest,
                [&](const QXmlRead& users, const QXmlRead&, const QCaller&, std::string&) -> unsigned {
    const xmlNodePtr user = FindOther(RootOf(users), "User", "id", id);
    if (user == nullptr) return 0;
    RemoveNode(user);
    return UsersChanged;
  });
}

void Handle_CMD_ADD_GROUP(const QCaller& caller) {
  ReadCGIIntValue();
  const std::string id = ReadCGIStringValue();
  const std::string mode = ReadCGIStringValue();
  const std::string name = ReadCGIStringValue();
  std::string image = ReadCGIStringValue();
  if (image.empty()) image = DefaultImage;

  EditUserFiles(caller, EUserRight::Strongest,
                [&](const QXmlRead&, const QXmlRead& groups, const QCaller&, std::string& status) -> unsigned {
    const xmlNodePtr root = RootOf(groups);
    if (FindOther(root, "Group", "name", name) != nullptr) {
      status = "groupAlreadyExists";
      return 0;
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
    return GroupsChanged;
  });
}

void Handle_CMD_DELETE_GROUP(const QCaller& caller) {
  ReadCGIIntValue();
  const std::string id = ReadCGIStringValue();
  EditUserFiles(caller, EUserRight::Strongest,
                [&](const QXmlRead& users, const QXmlRead& groups, const QCaller&, std::string&) -> unsigned {
    if (xmlNodePtr group = FindOther(RootOf(groups), "Group", "id", id)) RemoveNode(group);
    // A users file that is missing stays missing.
    if (users.Load != EXmlLoad::Loaded) return GroupsChanged;
    for (xmlNodePtr user = RootOf(users)->children; user != nullptr; user = user->next)
      if (IsElement(user, "User"))
        if (xmlNodePtr entry = FindOther(user, "Group", "id", id)) RemoveNode(entry);
    return GroupsChanged | UsersChanged;
  });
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

  EditUserFiles(caller, EUserRight::Holder,
                [&](const QXmlRead& users, const QXmlRead& groups, const QCaller& now, std::string& status) -> unsigned {
    const xmlNodePtr root = RootOf(users);
    const xmlNodePtr user = FindOther(root, "User", "id", id);
    if (user == nullptr) {
      status = "NotFound";
      return 0;
    }
    // Any holder may change its own account; another one only the strongest.
    if (!now.Strongest() && !PropEquals(user, "login", now.Login)) {
      status = "Error:UserPriorityIsTooLow";
      return 0;
    }
    if (!IsLoginName(login)) {
      status = "Error";
      return 0;
    }
    if (FindOther(root, "User", "login", login, user) != nullptr) {
      status = "LoginAlreadyExists";
      return 0;
    }
    std::string oldHash, newHash;
    if (!HashFor(user, groups, oldPasswd, oldHash) || !HashFor(user, groups, newPasswd, newHash)) {
      status = "Error";
      return 0;
    }
    // Two different new passwords are refused like a wrong old one.
    if (!PropEquals(user, "passwd", oldHash) || newPasswd != newPasswd2) {
      status = "BadPassword";
      return 0;
    }
    SetProp(user, "login", login);
    SetProp(user, "image", image);
    if (!newPasswd.empty()) SetProp(user, "passwd", newHash);
    return UsersChanged;
  });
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

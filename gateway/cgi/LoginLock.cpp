/*
 * Works out who the caller of a web command is from REMOTE_ADDR, the login lock's text and the
 * users and groups XML documents. IdentifyCaller reads these and hands them to CallerOf. CallerOf
 * parses the lock, finds the `User` it names, takes that user's level from its `Group` entries and
 * compares it with the strongest level over all users. RootNamed guards every document read: a
 * null document or a root of another name yields no nodes.
 */
#include "LoginLock.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "Conversions.h"
#include "EditorPaths.h"
#include "Files.h"
#include "UserFiles.h"
#include "XmlAccess.h"

namespace {

// Frees the parsed document when the scope ends, so both documents of IdentifyCaller are released
// on return; copying is deleted so that no two owners free one document.
struct QDocOwner {
  xmlDocPtr doc;
  explicit QDocOwner(xmlDocPtr d) : doc(d) {}
  ~QDocOwner() {
    if (doc) xmlFreeDoc(doc);
  }
  QDocOwner(const QDocOwner&) = delete;
  QDocOwner& operator=(const QDocOwner&) = delete;
};

// The root element when it has that name, else null.
xmlNodePtr RootNamed(xmlDocPtr doc, const char* name) {
  const xmlNodePtr root = doc ? xmlDocGetRootElement(doc) : nullptr;
  if (root == nullptr || std::strcmp(reinterpret_cast<const char*>(root->name), name) != 0) return nullptr;
  return root;
}

}  // namespace

std::string LoginLockPath() { return TMP_PATH + "/tvq_editor.lock"; }
std::string LoginBackupPath() { return TMP_PATH + "/tvq_editor.backup"; }

bool IsLoginName(const std::string& login) {
  size_t i = 0;
  char32_t cp = 0;
  // A malformed UTF-8 sequence or a control character rejects the name at once; an empty string
  // skips the loop and fails on the return.
  while (i < login.size())
    if (!NextUtf8Char(login, i, cp) || IsControlChar(cp)) return false;
  return !login.empty();
}

QLoginLock ParseLoginLock(const std::string& text) {
  QLoginLock lock;
  std::istringstream in(text);
  std::getline(in, lock.Address);
  std::getline(in, lock.Login);
  std::string level;
  std::getline(in, level);
  // atoi reads an empty or non-numeric line as 0.
  lock.Level = std::atoi(level.c_str());
  const std::string form = FormatLoginLock(lock);
  lock.WellFormed = IsLoginName(lock.Login) && (text == form || text == form + "\n");
  return lock;
}

std::string ReadLoginLockText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

QLoginLock ReadLoginLock(const std::string& path) { return ParseLoginLock(ReadLoginLockText(path)); }

std::string FormatLoginLock(const QLoginLock& lock) {
  return lock.Address + "\n" + lock.Login + "\n" + std::to_string(lock.Level);
}

QUserLevel UserLevelOf(xmlNodePtr user, xmlDocPtr groups) {
  QUserLevel result;
  if (user == nullptr) return result;
  const xmlNodePtr groupsRoot = RootNamed(groups, "TVQ_EditorGroups");
  const xmlNodePtr firstGroup = groupsRoot ? groupsRoot->children : nullptr;
  for (xmlNodePtr entry = XML_FindNode("Group", user->children, false); entry != nullptr;
       entry = XML_FindNode("Group", entry->next, false)) {
    const std::string id = xml2string(entry, "id", "");
    const xmlNodePtr group = XML_FindPropertyNode("Group", firstGroup, "id", id.c_str());
    const int priority = xml2int(group, "priority", WeakestUserLevel);
    // A group missing from the groups file reads as 1000 and is skipped. The strict "<" keeps the
    // first entry on a tie: groups a (5), b (5) and c (missing) give level 5 and group "a".
    if (priority < WeakestUserLevel && priority < result.Level) {
      result.Level = priority;
      result.StrongestGroup = id;
    }
  }
  return result;
}

xmlNodePtr FindUser(xmlDocPtr users, const char* attribute, const std::string& value) {
  const xmlNodePtr root = RootNamed(users, "TVQ_EditorUsers");
  return root ? XML_FindPropertyNode("User", root->children, attribute, value.c_str()) : nullptr;
}

bool LoginIsUnique(xmlNodePtr user) {
  const std::string login = xml2string(user, "login", "");
  // `user` must have a parent, which is dereferenced here.
  const xmlNodePtr first = XML_FindPropertyNode("User", user->parent->children, "login", login.c_str());
  return first == user && XML_FindPropertyNode("User", user->next, "login", login.c_str()) == nullptr;
}

int StrongestUserLevel(xmlDocPtr users, xmlDocPtr groups) {
  int strongest = WeakestUserLevel;
  const xmlNodePtr root = RootNamed(users, "TVQ_EditorUsers");
  for (xmlNodePtr user = root ? XML_FindNode("User", root->children, false) : nullptr; user != nullptr;
       user = XML_FindNode("User", user->next, false))
    strongest = std::min(strongest, UserLevelOf(user, groups).Level);
  return strongest;
}

bool IsGroupsDocument(xmlDocPtr groups) { return RootNamed(groups, "TVQ_EditorGroups") != nullptr; }

QCaller CallerOf(const std::string& address, const std::string& lockText, xmlDocPtr users, xmlDocPtr groups) {
  QCaller caller;
  caller.Address = address;
  // A missing users file is not an empty one: user administration stays closed.
  const xmlNodePtr usersRoot = RootNamed(users, "TVQ_EditorUsers");
  if (usersRoot != nullptr) caller.NoUsers = XML_FindNode("User", usersRoot->children, false) == nullptr;
  caller.GroupsRead = IsGroupsDocument(groups);

  if (caller.Address.empty()) return caller;
  const QLoginLock lock = ParseLoginLock(lockText);
  // A malformed lock, or one for another address, leaves the caller as not holding it, with level
  // 1000.
  if (!lock.WellFormed || lock.Address != caller.Address) return caller;
  const xmlNodePtr user = FindUser(users, "login", lock.Login);
  if (user == nullptr) return caller;

  const QUserLevel level = UserLevelOf(user, groups);
  caller.HoldsLock = true;
  caller.Login = lock.Login;
  caller.Level = level.Level;
  caller.StrongestGroup = level.StrongestGroup;
  // Only a lock holder gets the strongest level computed; other callers keep 1000.
  caller.StrongestLevel = StrongestUserLevel(users, groups);
  return caller;
}

QCaller IdentifyCaller() {
  const char* addr = std::getenv("REMOTE_ADDR");
  SettleUserFiles();
  QDocOwner users(FileExists(EDITOR_USERS_FILE) ? XML_ReadFile(EDITOR_USERS_FILE) : nullptr);
  QDocOwner groups(FileExists(EDITOR_GROUPS_FILE) ? XML_ReadFile(EDITOR_GROUPS_FILE) : nullptr);
  // The lock file is read only when there is an address, since CallerOf returns before parsing it
  // otherwise.
  const std::string lockText = addr != nullptr && *addr != '\0' ? ReadLoginLockText(LoginLockPath()) : "";
  return CallerOf(addr ? addr : "", lockText, users.doc, groups.doc);
}

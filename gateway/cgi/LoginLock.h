// Who the caller of a web command is: the web server's REMOTE_ADDR, the login
// lock "tvq_editor.lock" and the users and groups files. A caller holds the lock
// when the lock names its address and a login that a `User` of the users file has.
#pragma once

#include <libxml/tree.h>

#include <string>

// The lock's three lines ("%s\n%s\n%d"): holder address, holder login, holder
// level. Missing lines read as empty, the level as 0; no file reads all empty.
struct QLoginLock {
  std::string Address;
  std::string Login;
  int Level = 0;
  // The text is the lock's own form (what FormatLoginLock writes, a line feed after
  // the level allowed) and its login is a name: only such a lock names a holder.
  bool WellFormed = false;
};

// A login is a name: not empty, well-formed UTF-8 with no control character (C0,
// DEL, C1), so that the lock's login line gives it back unchanged.
bool IsLoginName(const std::string& login);

std::string LoginLockPath();   // TMP_PATH + "/tvq_editor.lock"
std::string LoginBackupPath(); // TMP_PATH + "/tvq_editor.backup"

QLoginLock ParseLoginLock(const std::string& text);
// The lock file's text ("" when it cannot be read).
std::string ReadLoginLockText(const std::string& path);
QLoginLock ReadLoginLock(const std::string& path);
// The file text of a lock.
std::string FormatLoginLock(const QLoginLock& lock);

// Level 1000 is the weakest, the default.
constexpr int WeakestUserLevel = 1000;

// A user's level and strongest group: over its `Group` entries in order, each
// group's `priority` in the groups file (1000 when the group or the attribute is
// missing); the level is the lowest priority below 1000, the strongest group the
// first entry with it. Without such a group: 1000 and "".
struct QUserLevel {
  int Level = WeakestUserLevel;
  std::string StrongestGroup;
};
QUserLevel UserLevelOf(xmlNodePtr user, xmlDocPtr groups);

// The first `User` of a users document with that attribute value (null: none).
xmlNodePtr FindUser(xmlDocPtr users, const char* attribute, const std::string& value);
// True when `user` is the only `User` of its document with its login: the lock
// names a login, so only a unique one can stand for one user.
bool LoginIsUnique(xmlNodePtr user);

struct QCaller {
  std::string Address;       // REMOTE_ADDR; empty: no caller known
  bool HoldsLock = false;    // the well-formed lock names this address and a stored login
  std::string Login;         // the holder's login when HoldsLock
  int Level = WeakestUserLevel;  // its level from the users and groups files
  std::string StrongestGroup;
  bool NoUsers = false;      // the users file parses and has no `User`
  // The groups file parses (root `TVQ_EditorGroups`): without it no level is known.
  bool GroupsRead = false;
  // The strongest (lowest) level any user of the users file has.
  int StrongestLevel = WeakestUserLevel;
  // True when the caller holds the lock with the strongest level (ties allowed),
  // as a groups file that was read tells.
  bool Strongest() const { return HoldsLock && GroupsRead && Level <= StrongestLevel; }
};

// The strongest level over every `User` of the users document (1000 without users).
int StrongestUserLevel(xmlDocPtr users, xmlDocPtr groups);

// True when `groups` is a groups document (root `TVQ_EditorGroups`).
bool IsGroupsDocument(xmlDocPtr groups);

// The caller at `address` as the login lock's text and the users and groups
// documents (null: missing or unreadable) make it.
QCaller CallerOf(const std::string& address, const std::string& lockText, xmlDocPtr users, xmlDocPtr groups);

// Reads REMOTE_ADDR, the lock and the users and groups files of SetEditorPaths
// (CallerOf): the dispatcher's first look, which commands that change the users
// and groups files make again under their locks.
QCaller IdentifyCaller();

// The web editor's single-user login: log in, log out and the login check. The
// lock "tvq_editor.lock" names the address, login and level of the holder; a
// logout keeps it as "tvq_editor.backup", which the next check deletes or, asked
// to, restores. Each read-check-write holds the lock file's flock.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "CgiReaders.h"
#include "CommandHandlers.h"
#include "EditorPaths.h"
#include "Files.h"
#include "JsonWriter.h"
#include "LogFiles.h"
#include "LoginLock.h"
#include "SharedFiles.h"
#include "UserCommands.h"
#include "UserFiles.h"
#include "XmlAccess.h"
#include "fileOperations.h"

namespace {

constexpr const char* RestoreBackup = "KRAGU";

XmlDocOwner ReadIfExists(const std::string& path) {
  return XmlDocOwner(FileExists(path) ? XML_ReadFile(path) : nullptr);
}

bool LockIsFree(const QLoginLock& lock) { return lock.Address.empty() && lock.Login.empty(); }

}  // namespace

void Handle_CMD_LOGIN(const QCaller& caller) {
  ReadCGIIntValue();
  const std::string id = ReadCGIStringValue();
  const std::string password = ReadCGIStringValue();
  const int forceLogin = ReadCGIIntValue();
  ReadCGIStringValue();  // RemoteAddr: the web server's address is used

  // The lock, the users file and the groups file as they are now, under their
  // locks: the caller's level and the holder's come from the same files.
  QSharedFileLock flock({LoginLockPath(), EDITOR_USERS_FILE, EDITOR_GROUPS_FILE});
  if (!flock.Held() || !SettleUserFilesLocked()) {
    jsonOutput.Add("Status", "Error");
    return;
  }
  const XmlDocOwner users = ReadIfExists(EDITOR_USERS_FILE);
  const xmlNodePtr user = FindUser(users.get(), "id", id);
  // A user stored with a login that is no name never holds the lock.
  if (user == nullptr || !IsLoginName(xml2string(user, "login", ""))) {
    jsonOutput.Add("Status", "NotFound");
    return;
  }
  // The lock names the login: one that two users share (a file edited by hand)
  // would let the other user's level be taken for the caller's.
  if (!LoginIsUnique(user)) {
    jsonOutput.Add("Status", "Error");
    return;
  }
  const XmlDocOwner groups = ReadIfExists(EDITOR_GROUPS_FILE);
  const QUserLevel level = UserLevelOf(user, groups.get());
  if (xml2string(user, "passwd", "") != PasswordHash(level.StrongestGroup, password)) {
    jsonOutput.Add("Status", "Error:Bad data");
    return;
  }
  const std::string login = xml2string(user, "login", "");

  const QLoginLock holder = ParseLoginLock(ReadLoginLockText(LoginLockPath()));
  const bool ownLock = holder.Login == login && holder.Address == caller.Address;
  // A lock in its own form held by another user stands for that user's level in
  // the files now (the level it stored may be stale); without a groups file no
  // level is known, and such a lock is not taken. The holder itself logging in
  // again from its address is never too weak for its own lock.
  const xmlNodePtr holderUser =
      holder.WellFormed && holder.Login != login ? FindUser(users.get(), "login", holder.Login) : nullptr;
  if (!(ownLock && !caller.Address.empty()) && holderUser != nullptr &&
      (!IsGroupsDocument(groups.get()) || level.Level > UserLevelOf(holderUser, groups.get()).Level)) {
    jsonOutput.Add("Status", "Error:UserPriorityIsTooLow").Add("LoggedUserName", holder.Login);
    return;
  }
  const bool otherHolder = (!holder.Address.empty() && holder.Address != caller.Address) ||
                           (!holder.Login.empty() && holder.Login != login);
  if (otherHolder && forceLogin == 0) {
    jsonOutput.Add("Status", "Error:SomeoneLoggedIn")
        .Add("LoggedUserName", holder.Login)
        .Add("LoggedUserIP", holder.Address);
    return;
  }
  if (!(ownLock || LockIsFree(holder) || forceLogin == 1)) return;
  // Success only with the lock written.
  if (!WriteFileAtomic(LoginLockPath(), FormatLoginLock({caller.Address, login, level.Level}))) {
    jsonOutput.Add("Status", "Error");
    return;
  }
  jsonOutput.Add("Status", "OK")
      .Add("LoggedUserName", login)
      .Add("LoggedUserIP", caller.Address)
      .Add("LoggedUserID", xml2string(user, "id", ""))
      .Add("UserLevel", level.Level);
}

void Handle_CMD_LOGOUT(const QCaller& caller) {
  ReadCGIIntValue();
  const std::string userLogin = ReadCGIStringValue();
  const std::string logoutDate = ReadCGIStringValue();
  const int forceLogout = ReadCGIIntValue();
  if (forceLogout == 0) {
    QSharedFileLock flock(LoginLockPath());
    // Without its lock nothing is changed, and the logout is not done.
    if (!flock.Held()) {
      jsonOutput.Add("Status", "Error");
      return;
    }
    // Only the caller's own lock is kept aside and released.
    if (FileExists(LoginLockPath()) && ReadLoginLock(LoginLockPath()).Address == caller.Address &&
        !caller.Address.empty()) {
      CopyFile(LoginLockPath(), LoginBackupPath());
      unlink(LoginLockPath().c_str());
    }
  }
  // Nothing is answered differently when the log cannot be written.
  AppendToLog(EDITOR_LOG_FILE, "----------- User " + LogValue(userLogin) + " logged out at " + LogValue(logoutDate) +
                                   " ------------\n");
  jsonOutput.Add("Status", "OK");
}

void Handle_CMD_CHECK_USER_LOGGED_STATUS(const QCaller& caller) {
  ReadCGIIntValue();
  const std::string userLogin = ReadCGIStringValue();
  ReadCGIStringValue();  // UserIP: the web server's address is used
  const std::string third = ReadCGIStringValue();

  QLoginLock lock;
  {
    QSharedFileLock flock(LoginLockPath());
    // A missing backup reads back with no address.
    const QLoginLock backup = caller.Address.empty() ? QLoginLock{} : ReadLoginLock(LoginBackupPath());
    const bool ownBackup = !caller.Address.empty() && backup.Address == caller.Address;
    lock = ReadLoginLock(LoginLockPath());
    if (flock.Held() && ownBackup) {
      // Only a backup in the lock's own form becomes the lock again; any other goes.
      if (third != RestoreBackup || !backup.WellFormed) {
        unlink(LoginBackupPath().c_str());
      } else if (LockIsFree(lock) || lock.Address == caller.Address) {
        if (rename(LoginBackupPath().c_str(), LoginLockPath().c_str()) == 0) lock = ReadLoginLock(LoginLockPath());
      }
    }
  }
  if ((lock.WellFormed && userLogin == lock.Login && caller.Address == lock.Address) || LockIsFree(lock)) {
    jsonOutput.Add("isEditFromLCD", FileExists(EDITOR_XML_PROJECT_FILE) ? 1 : 0).Add("Status", "OK");
    return;
  }
  jsonOutput.Add("Status", "Logout");
}

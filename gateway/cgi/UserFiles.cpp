/*
 * Commits the groups and users files as one change through an intent record beside the users file,
 * and settles a record left pending: SettleUserFiles first takes a shared lock on both files,
 * SettleUserFilesLocked takes none.
 */
#include "UserFiles.h"

#include "EditorPaths.h"
#include "Files.h"

namespace {

std::vector<std::string> UserFiles() { return {EDITOR_GROUPS_FILE, EDITOR_USERS_FILE}; }

}  // namespace

// Beside the users file: a flush of its folder covers both.
std::string UserFilesIntentPath() { return RemovePathSection(EDITOR_USERS_FILE) + "/UsersGroups.intent"; }

EWriteIf CommitUserFiles(const std::vector<QFileChange>& changes) {
  return CommitFilesAsOne(UserFilesIntentPath(), changes);
}

void SettleUserFiles() {
  if (!IntentRecordPending(UserFilesIntentPath())) return;
  const QSharedFileLock lock(UserFiles());
  // When the lock is not held, settling is skipped and the record stays pending.
  if (lock.Held()) SettleIntent(UserFilesIntentPath(), UserFiles());
}

bool SettleUserFilesLocked() {
  // True when nothing is pending; otherwise SettleIntent's result.
  return !IntentRecordPending(UserFilesIntentPath()) || SettleIntent(UserFilesIntentPath(), UserFiles());
}

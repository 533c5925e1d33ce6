// The users file "Users.xml" and the groups file "Groups.xml" change as one: a
// cycle that changes them writes through a record of its intent, and whatever
// reads them first puts back a change that a killed cycle left half done.
#pragma once

#include <string>
#include <vector>

#include "SharedFiles.h"

// The record of a change of the users and groups files in progress.
std::string UserFilesIntentPath();

// Writes the changes of the users and groups files as one (CommitFilesAsOne);
// the caller holds their locks and has settled them (SettleUserFilesLocked).
EWriteIf CommitUserFiles(const std::vector<QFileChange>& changes);

// Puts back a change of the users and groups files that a killed cycle left, and
// removes what its writes left, under their locks; costs one look at the record's
// status when there is none. Before the files are read.
void SettleUserFiles();
// The same for a caller that holds their locks; false when a change is left
// that could not be put back (nothing may be written then).
bool SettleUserFilesLocked();

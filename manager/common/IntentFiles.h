// Changes that span several files (a project file and its store; the users and
// groups files), made as one across a kill or a power cut at any step.
//
// Before the first file is written, a record of the change's intent is written
// whole, then given its own name and flushed with its folder: each file, in the order the
// change writes them, with the bytes it held before (or that there was none) and
// the bytes the change writes. The record goes, durably, once the last file is in
// place and every folder the change put a file into is flushed (a writer writes
// each file as EFileKind::Committed). A record that a process left behind is
// settled by its own outcome: when every file holds the bytes the change was
// writing, the change is kept (their folders flushed first);
// otherwise every file that holds them gets its old bytes back (one that had none
// goes), and a file holding anything else (another writer's since) is left as it
// is. A kill or a power cut leaves a whole record at its name or none, so
// anything else there (cut, emptied, changed by hand) is damage: a record that
// cannot be read, or that is not whole in a form this system writes, is never
// acted on and stays where it is: it stops every settle of it, and so every load
// and save of its files, until the user deals with it.
//
// The records of older builds are read and settled by their own rules: "TVQ-Intent
// 1" (the users and groups files) is always put back, and one cut short is dropped
// (those builds wrote it in place, before any file); "TVQ store intent 1" keeps
// its store when the project file was replaced since the record (with the bytes
// the save was writing, when it names them), else puts the store back.
//
// A record holds what its files hold: it is as secret as they are, and lives
// only as long as the change.
#pragma once

#include <functional>
#include <string>
#include <vector>

// One file of a change.
struct QIntentFile {
  std::string Path;    // the file
  std::string Folder;  // when set: Path lies below it and is opened beneath it only
  bool HadFile = false;
  std::string Before;  // its bytes before the change (HadFile)
  std::string After;   // the bytes the change writes
};

// How a record names a file: the normal form of its path (LockPathNormalForm),
// relative to the data root `root` when it lies there (else with its leading "/").
// Empty when the path has no normal form.
std::string IntentFileKey(const std::string& root, const std::string& path);

// Writes the record `intent` (which must not exist; its folder must) of the change
// of `files`, named by their keys below `root`, with the writer's pid: whole and
// flushed before it has its name, and that name flushed with its folder before it
// returns. False (errno set; EEXIST: a record lies there) when it cannot be: no
// record of this call is left then.
bool WriteIntentRecord(const std::string& intent, const std::string& root, const std::vector<QIntentFile>& files);

// Removes the record once the change is whole or put back, durably: a record
// that came back after a power cut would be settled again against later files.
bool RemoveIntentRecord(const std::string& intent);

// True when something lies at `intent` (one look at its status).
bool IntentRecordPending(const std::string& intent);

// The keys of the files that the record at `intent` names, in its order; empty
// when it cannot be read or is not whole in a form this system writes.
std::vector<std::string> IntentRecordKeys(const std::string& intent, const std::string& root);

// Where a settle finds a recorded file: from its key, the file to read and write
// (Path, and Folder when it is to be opened beneath a folder). False when the
// record may not touch that file: the record is then damaged (the older users and
// groups form leaves such a file alone instead).
using IntentPlace = std::function<bool(const std::string& key, QIntentFile& file)>;

enum class EIntentSettled {
  None,     // no record
  Dropped,  // an older build's users and groups record ("TVQ-Intent 1"), written in
            // place, cut short by a kill before any file was touched
  Kept,     // every file holds its change
  PutBack,  // every file is back as it was (or as another writer left it)
  Damaged,  // not a record this system writes whole: never acted on, and left where it is
            // (removed when it holds secrets)
  Failed,   // a file could not be read or put back, or the record not removed: it stays
};

struct QIntentSettle {
  EIntentSettled Result = EIntentSettled::None;
  std::string Pid;                // the process that wrote the record, as recorded
  std::vector<std::string> Keys;  // the files it names
  std::string Cause;              // Damaged, Failed: what went wrong
  bool Settled() const { return Result != EIntentSettled::Damaged && Result != EIntentSettled::Failed; }
};

// Settles the record at `intent` left by a process that ended (the caller holds
// the locks of every file the record may name, and the writer held them from its
// record to its removal). The record goes unless the result is Damaged (left
// where it is, or removed when `holdsSecrets`: no copy of such a file outlives
// its write) or Failed.
QIntentSettle SettleIntentRecord(const std::string& intent, const std::string& root, const IntentPlace& place,
                                 bool holdsSecrets = false);

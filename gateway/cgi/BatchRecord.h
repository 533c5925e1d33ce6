// The record of a batch run ("tmp/editor/tvq_editor-batch_openedProject"): written
// by a run under the open project's exchange lock before its first change of the
// open project, naming the run's process and, after a run cut while a row's save was
// still with the manager, that row's project (not there when the run ended). Only
// the run that wrote it removes it, once the open project holds nothing of a row
// that was not saved.
//
// A record whose process has ended was left by a run that died or was cut in the
// middle of a row: the manager still holds one of the run's projects, possibly with
// the next row's values in it, and may still carry out what the run sent last.
// Whoever takes the exchange lock next settles it before acting: it closes that
// project without saving, and once the manager has answered (it answers in turn, so
// every earlier request of the run has been carried out or dropped) it removes the
// run's first project and the named row's project, if that came into being after
// all, and then the record. Nothing the user sends next lands in a project of the
// run, and no project under a row's name is there without its row.
#pragma once

#include <string>

#include "SocketLink.h"

std::string BatchRecordPath();

// Where a run's first command makes its first project from the template, relative
// to the data root: a name of its own in the editor work folder, so that a project
// under a row's name comes into being only with its row.
extern const char* const BatchFirstProjectPath;

// Writes the record naming this process and, when given, the project of a row whose
// save the manager may still carry out. False when it cannot be written.
bool WriteBatchRecord(const std::string& unsavedRow = std::string());

// Removes the record.
void RemoveBatchRecord();

// True when a record lies there (one stat).
bool BatchRecordLeft();

// True when a record lies there and names a process that still runs: its run goes
// on, whatever became of its mark (QBatchMark).
bool BatchRecordOfLiveRun();

// Removes a run's first project and its preview.
void RemoveBatchFirstProject();

enum class EDeadBatchClose {
  Closed,       // the manager closed the run's project; what the run left and the record are gone
  NotClosed,    // not sent, or refused: nothing changed; the link's failure or the reply in `answer`
  MayBeClosed,  // sent and not answered in time: it may have been closed; the record stays
};

// For the holder of the exchange lock, when no run is going on: closes the open
// project without saving (editor command 1050) within `bound`, then removes what
// the dead run left (above) and the record. The record stays for the next one
// unless the manager took the close. The opened-project marker goes with a close
// that was or may have been done: no project of the web editor's is open then.
EDeadBatchClose CloseDeadBatchProject(const QLinkBound& bound);

// The record of a batch run ("tmp/editor/tvq_editor-batch_openedProject"): written
// under the open project's exchange lock before the run's first change of the open
// project, naming the run's first project, and removed by the run only when
// the open project holds nothing of a row that was not saved. A record found while
// no run holds its mark (QBatchMark) is left by a run that died or was cut in the
// middle of a row: the manager still holds one of the run's projects, possibly with
// the next row's values in it. Whoever takes the exchange lock next closes that
// project without saving before acting, so that nothing the user sends next lands
// in a project of the run.
#pragma once

#include <string>

#include "SocketLink.h"

std::string BatchRecordPath();

// Writes the record naming `project`; false when it cannot be written.
bool WriteBatchRecord(const std::string& project);

// Removes the record.
void RemoveBatchRecord();

// True when a record lies there (one stat).
bool BatchRecordLeft();

// For the holder of the exchange lock, when no run holds the mark: closes the open
// project without saving (editor command 1050) within `bound` and removes the
// record. False, with the link's failure in `answer`, when the manager did not
// take the close; the record then stays for the next one.
bool CloseDeadBatchProject(const QLinkBound& bound);

#include "BatchRecord.h"

#include <sys/stat.h>
#include <unistd.h>

#include "EditorPaths.h"
#include "Files.h"

std::string BatchRecordPath() { return TMP_PATH + "/editor/tvq_editor-batch_openedProject"; }

bool WriteBatchRecord(const std::string& project) {
  return WriteFileAtomic(BatchRecordPath(), project + "\n", EFileKind::Work);
}

void RemoveBatchRecord() { unlink(BatchRecordPath().c_str()); }

bool BatchRecordLeft() {
  struct stat st;
  return lstat(BatchRecordPath().c_str(), &st) == 0;
}

bool CloseDeadBatchProject(const QLinkBound& bound) {
  std::string block;
  BuildRequestBlock(1050, {}, block);
  if (SocketExchange(SOCKET_EDITOR, block, LinkTimeoutMs, bound) != ELinkResult::Answered || AnswerHasError())
    return false;
  RemoveBatchRecord();
  return true;
}

/*
 * Ties the trash to its object store names and handles three trash commands. Each handler reads
 * and discards one integer, reads an entry id where needed, and answers through the store.
 */
#include "trash.h"

#include "CgiReaders.h"
#include "CommandHandlers.h"

namespace {

const QStoreNames TrashNames = {"trash/", "trash.tmp", "TVQ_PrinterTrash", "Trash_info", "Trash_content"};

}  // namespace

Trash::Trash() : QObjectStore(TrashNames) {}

void Handle_CMD_REMOVE_FROM_TRASH(const QCaller&) {
  ReadCGIIntValue();
  const int id = ReadCGIIntValue();
  Trash trash;
  AnswerStoreCount(trash, trash.RemoveFromTrash(id));
}

void Handle_CMD_INSERT_FROM_TRASH(const QCaller&) {
  ReadCGIIntValue();
  const int id = ReadCGIIntValue();
  Trash().InsertFromTrash(id);
}

void Handle_CMD_EMPTY_TRASH(const QCaller&) {
  ReadCGIIntValue();
  Trash trash;
  AnswerStoreCount(trash, trash.EmptyTrash());
}

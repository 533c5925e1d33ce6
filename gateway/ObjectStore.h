// A small store of object groups beside the open project (the trash and the
// clipboard): an index file and, per entry, a copy of the selection's object file
// and of its preview picture. Every change of the index holds its flock for the
// whole cycle and writes the index atomically; an index that exists but does not
// parse, or lacks its information or content element, is never overwritten.
#pragma once

#include <libxml/tree.h>

#include <optional>
#include <string>
#include <vector>

#include "SharedFiles.h"

// The names that tell one store from the other.
struct QStoreNames {
  const char* folder;     // below the editor work folder, with a trailing "/"
  const char* indexFile;
  const char* root;
  const char* info;
  const char* content;
};

class QObjectStore {
public:
  explicit QObjectStore(const QStoreNames& names);
  ~QObjectStore();
  QObjectStore(const QObjectStore&) = delete;
  QObjectStore& operator=(const QObjectStore&) = delete;

  // Adds the current selection (`Object.tmp` and `Object.prv`) as the newest
  // entry, dropping the oldest while the store is full. The number of entries
  // now held; after a failure (Failed()) the number held before, or -1 when the
  // index cannot be read.
  int Add();
  // Takes the entry out of the index (its files stay). The number now held; an
  // unknown id changes nothing. -1 when the index cannot be read.
  int Remove(int id);
  // Removes the oldest entry and deletes its two files.
  void RemoveFirst();
  // Removes every entry and its files: 0, or -1 when the index cannot be read.
  int Empty();
  // Writes the entry's object file over `Object.tmp` (a paste moves every object
  // 10 dots to the right and clears the identity of its field) and has the
  // manager append it. False, with nothing sent, when the id is unknown or the
  // entry cannot be read; false also when the manager refuses it.
  bool PutBack(int id, bool asPaste);

  // True when the last operation failed.
  bool Failed() const { return failed_; }

  std::string IndexPath() const { return storeDir + "/" + indexFileName; }

protected:
  xmlDocPtr indexDoc = nullptr;
  int maxElements = 5;
  std::string storeDir;
  std::string indexFileName;
  std::string objectFile;
  std::string previewFile;

private:
  enum class EIndexOpen { Missing, Read, Failed };
  // Takes the index's lock and reads an existing index (Failed: failed_ set).
  EIndexOpen OpenIndex(std::optional<QSharedFileLock>& lock);
  // Loads the index into indexDoc under the held lock. False (failed_ set) when it
  // exists and cannot be used; a missing index gives a new empty one when
  // `createMissing`, else false with failed_ clear.
  bool ReadIndex(bool createMissing);
  bool SaveIndex();
  void FreeIndex();
  // Takes the oldest entry out of indexDoc; its id (-1 when it has none valid) is
  // appended to `removedIds`. False when there is none.
  bool TakeFirst(std::vector<int>& removedIds);
  void DeleteEntryFiles(int id) const;

  QStoreNames names_;
  xmlNodePtr info_ = nullptr;
  xmlNodePtr content_ = nullptr;
  int count_ = 0;
  bool failed_ = false;
};

// An identifier or count written by the store: a decimal integer from 0 to
// 999999999; -1 for anything else.
int StoreNumber(const std::string& text);

// The answer of the count commands: `Status` "OK" ("Error" after a failure) and
// `ElementsCount` when the count is known.
void AnswerStoreCount(const QObjectStore& store, int count);

// The trash: the groups of objects deleted with the option to keep them.
#pragma once

#include "ObjectStore.h"

class Trash : public QObjectStore {
public:
  Trash();
  // Adds the current selection; the number of entries now held.
  int MoveToTrash() { return Add(); }
  int RemoveFromTrash(int id) { return Remove(id); }
  void RemoveFirstObjectFromTrash() { RemoveFirst(); }
  int EmptyTrash() { return Empty(); }
  // Has the manager append the entry; answers `Status` "Error" when it did not.
  void InsertFromTrash(int id) { PutBack(id, false); }
};

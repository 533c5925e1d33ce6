// The clipboard: the groups of objects copied or cut.
#pragma once

#include "ObjectStore.h"

class Clipboard : public QObjectStore {
public:
  Clipboard();
  // Adds the current selection; the number of entries now held.
  int CopyToClipboard() { return Add(); }
  // The page deletes the selection itself afterwards.
  int CutToClipboard() { return Add(); }
  int RemoveFromClipboard(int id) { return Remove(id); }
  void RemoveFirstObjectFromClipboard() { RemoveFirst(); }
  int EmptyClipboard() { return Empty(); }
  // Has the manager append a copy of the entry and answers the group of the
  // pasted objects, or `Status` "Error".
  void PasteFromClipboard(int id);
};

/*
 * Keeps a numbered store of saved objects in a folder of the editor's work directory; each entry
 * is a copy of the object file plus its preview image, listed in an XML index. Every public
 * operation locks the index, reads it into indexDoc with ReadIndex, changes the content element
 * and count_, saves with SaveIndex and releases it with FreeIndex before returning. Entry files of
 * removed entries are deleted only after the index was saved. PutBack copies an entry back into
 * the object file and asks the manager to append it, and failed_ records for AnswerStoreCount
 * whether the last operation went wrong.
 */
#include "ObjectStore.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include "Files.h"
#include "JsonWriter.h"
#include "LinkPlan.h"
#include "ObjectGroupInfo.h"
#include "SharedFiles.h"
#include "SocketLink.h"
#include "XmlAccess.h"

namespace {

constexpr int StoreNumberLimit = 999999999;
constexpr int PasteOffset = 10;

std::string DataRoot() {
  const char* profile = std::getenv("ALLUSERSPROFILE");
  return std::string(profile ? profile : "") + "/TVQ/Editor";
}

std::string EntryObjectFile(int id) { return std::to_string(id) + "_Object.tmp"; }
std::string EntryImageFile(int id) { return std::to_string(id) + "_Object.png"; }

// The whole file; false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string& data) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return false;
  data = s.str();
  return true;
}

// A file name without any folder part.
bool PlainName(const std::string& name) {
  // Applied to the index's `file` attribute so that the entry read is a file directly inside
  // storeDir.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

bool IsEntry(xmlNodePtr node) {
  return node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(node->name), "Object") == 0;
}

xmlNodePtr ChildNamed(xmlNodePtr parent, const char* name) {
  return parent ? XML_FindNode(name, parent->children, false) : nullptr;
}

}  // namespace

int StoreNumber(const std::string& text) {
  // Accepts one to nine decimal digits only: "0123" gives 123, while "", "-1", "12a" or the ten
  // digits "1234567890" give -1, so the value never exceeds the limit.
  if (text.empty() || text.size() > 9) return -1;
  for (char c : text)
    if (c < '0' || c > '9') return -1;
  const int value = std::atoi(text.c_str());
  return value <= StoreNumberLimit ? value : -1;
}

QObjectStore::QObjectStore(const QStoreNames& names) : names_(names) {
  const std::string work = DataRoot() + "/tmp" + "/editor/";
  storeDir = work + names.folder;
  indexFileName = names.indexFile;
  objectFile = work + "Object.tmp";
  previewFile = work + "Object.prv";
}

QObjectStore::~QObjectStore() { FreeIndex(); }

void QObjectStore::FreeIndex() {
  if (indexDoc) xmlFreeDoc(indexDoc);
  indexDoc = nullptr;
  info_ = content_ = nullptr;
  count_ = 0;
}

bool QObjectStore::ReadIndex(bool createMissing) {
  FreeIndex();
  const EXmlLoad loaded = LoadXmlForEdit(IndexPath(), names_.root, createMissing, indexDoc);
  if (loaded == EXmlLoad::Unreadable) {
    failed_ = true;
    return false;
  }
  // A missing index that was not to be created returns false without setting failed_.
  if (indexDoc == nullptr) return false;  // missing
  const xmlNodePtr root = xmlDocGetRootElement(indexDoc);
  // A newly created index gets an info element with a zero count and an empty content element.
  if (loaded == EXmlLoad::Missing) {
    xmlWriteFormatAttribute(xmlCreateNode_checking(root, names_.info, nullptr), "ElementsCount", "0");
    xmlCreateNode_checking(root, names_.content, nullptr);
  }
  info_ = ChildNamed(root, names_.info);
  content_ = ChildNamed(root, names_.content);
  if (info_ == nullptr || content_ == nullptr) {
    FreeIndex();
    failed_ = true;
    return false;
  }
  // The count is kept by counting; one that is out of range or disagrees with
  // the entries (an index changed by hand) is taken from the entries.
  int entries = 0;
  for (xmlNodePtr node = content_->children; node; node = node->next)
    if (IsEntry(node)) ++entries;
  count_ = StoreNumber(xml2string(info_, "ElementsCount", "0"));
  if (count_ != entries) count_ = entries;
  return true;
}

QObjectStore::EIndexOpen QObjectStore::OpenIndex(std::optional<QSharedFileLock>& lock) {
  failed_ = false;
  if (!FileExists(IndexPath())) return EIndexOpen::Missing;
  // The lock lives in the caller's optional, so it stays held through the caller's save and
  // FreeIndex until the caller returns.
  lock.emplace(IndexPath());
  if (!lock->Held() || !ReadIndex(false)) {
    failed_ = true;
    return EIndexOpen::Failed;
  }
  return EIndexOpen::Read;
}

bool QObjectStore::SaveIndex() {
  // The count is written into the document just before saving, so count_ is the only value callers
  // need to keep current.
  xmlWriteFormatAttribute(info_, "ElementsCount", "%d", count_);
  if (XML_SaveAtomic(indexDoc, IndexPath()) != 0) {
    failed_ = true;
    return false;
  }
  return true;
}

bool QObjectStore::TakeFirst(std::vector<int>& removedIds) {
  const xmlNodePtr first = ChildNamed(content_, "Object");
  if (first == nullptr) return false;
  // An entry whose id does not read as a store number records -1, which DeleteEntryFiles ignores.
  removedIds.push_back(StoreNumber(xml2string(first, "id", "")));
  xmlUnlinkNode(first);
  xmlFreeNode(first);
  --count_;
  return true;
}

void QObjectStore::DeleteEntryFiles(int id) const {
  if (id < 0) return;
  unlink((storeDir + EntryObjectFile(id)).c_str());
  unlink((storeDir + EntryImageFile(id)).c_str());
}

int QObjectStore::Add() {
  failed_ = false;
  if (mkdir_tree(storeDir, 0770) != 0) {
    failed_ = true;
    return -1;
  }
  QSharedFileLock lock(IndexPath());
  if (!lock.Held() || !ReadIndex(true)) {
    failed_ = true;
    return -1;
  }
  const int before = count_;
  std::string object, preview;
  // The object file is copied byte for byte: only one that reads back.
  if (!ReadWholeFile(objectFile, object) || !XML_ReadsBack(object) || !ReadWholeFile(previewFile, preview)) {
    failed_ = true;
    FreeIndex();
    // On this failure the count read before the add is returned, with failed_ set.
    return before;
  }

  std::vector<int> removed;
  // Evicts the oldest entries until there is room; these removals exist only in the loaded
  // document, so any failure before SaveIndex leaves the stored index as it was.
  while (count_ >= maxElements && TakeFirst(removed)) {
  }
  xmlNodePtr last = nullptr;
  for (xmlNodePtr node = content_->children; node; node = node->next)
    if (IsEntry(node)) last = node;
  const int lastId = last ? StoreNumber(xml2string(last, "id", "")) : -1;
  // The new id follows the last entry's: a last id of 41 gives 42 and the files "42_Object.tmp"
  // and "42_Object.png"; an empty content, or a last id that does not read, gives 0.
  const int id = lastId + 1;
  if (id > StoreNumberLimit || !WriteFileAtomic(storeDir + EntryObjectFile(id), object) ||
      !WriteFileAtomic(storeDir + EntryImageFile(id), preview)) {
    failed_ = true;
    FreeIndex();
    return before;
  }

  const xmlNodePtr entry = xmlNewChild(content_, nullptr, BAD_CAST "Object", nullptr);
  xmlWriteFormatAttribute(entry, "id", "%d", id);
  xmlWriteFormatAttribute(entry, "file", "%s", EntryObjectFile(id).c_str());
  xmlWriteFormatAttribute(entry, "image", "%s", EntryImageFile(id).c_str());
  ++count_;
  if (!SaveIndex()) {
    FreeIndex();
    return before;
  }
  const int now = count_;
  FreeIndex();
  // An evicted entry with the new id is kept: with maxElements 1 and a single entry 0, that entry
  // is evicted and the new one is again 0, so deleting the old files would delete the new ones.
  for (int old : removed)
    if (old != id) DeleteEntryFiles(old);
  return now;
}

int QObjectStore::Remove(int id) {
  std::optional<QSharedFileLock> lock;
  const EIndexOpen opened = OpenIndex(lock);
  // No index means an empty store and gives 0; an index that could not be locked or read gives -1.
  if (opened != EIndexOpen::Read) return opened == EIndexOpen::Missing ? 0 : -1;
  const std::string key = std::to_string(id);
  const xmlNodePtr entry = XML_FindPropertyNode("Object", content_->children, "id", key.c_str());
  // An unknown id changes nothing and returns the current count without saving.
  if (entry != nullptr) {
    xmlUnlinkNode(entry);
    xmlFreeNode(entry);
    --count_;
    if (!SaveIndex()) {
      FreeIndex();
      return -1;
    }
  }
  const int now = count_;
  FreeIndex();
  return now;
}

void QObjectStore::RemoveFirst() {
  std::optional<QSharedFileLock> lock;
  if (OpenIndex(lock) != EIndexOpen::Read) return;
  std::vector<int> removed;
  if (count_ > 0 && TakeFirst(removed) && SaveIndex())
    for (int old : removed) DeleteEntryFiles(old);
  FreeIndex();
}

int QObjectStore::Empty() {
  std::optional<QSharedFileLock> lock;
  const EIndexOpen opened = OpenIndex(lock);
  if (opened != EIndexOpen::Read) return opened == EIndexOpen::Missing ? 0 : -1;
  std::vector<int> removed;
  while (TakeFirst(removed)) {
  }
  const bool changed = !removed.empty() || count_ != 0;
  count_ = 0;
  // Saving is skipped when the store was already empty.
  if (changed && !SaveIndex()) {
    FreeIndex();
    return -1;
  }
  FreeIndex();
  for (int old : removed) DeleteEntryFiles(old);
  return 0;
}

bool QObjectStore::PutBack(int id, bool asPaste) {
  std::string entryData;
  {
    // The index lock is held only inside this block and is released before waiting for the
    // manager.
    std::optional<QSharedFileLock> lock;
    if (OpenIndex(lock) != EIndexOpen::Read) {
      failed_ = true;
      jsonOutput.Add("Status", "Error");
      return false;
    }
    // failed_ stays set on every early return and is cleared only once the manager has answered
    // without error.
    failed_ = true;
    const std::string key = std::to_string(id);
    const xmlNodePtr entry = XML_FindPropertyNode("Object", content_->children, "id", key.c_str());
    const std::string file = xml2string(entry, "file", "");
    const bool read = entry != nullptr && PlainName(file) && ReadWholeFile(storeDir + file, entryData);
    FreeIndex();
    if (!read) {
      jsonOutput.Add("Status", "Error");
      return false;
    }
  }

  QLinkPlan plan(1);  // the object file and the append: time for the append, or no file
  if (!plan.BeginSettled(ELinkPeer::Editor)) return false;
  if (asPaste) {
    // The copy lands 10 dots to the right and gets a new identity from the manager.
    const XmlDocOwner objects(XML_ReadMemory(entryData));
    const xmlNodePtr root = FindRootElement(objects.get(), "TVQ_PrinterProjectObject");
    if (root == nullptr) {
      jsonOutput.Add("Status", "Error");
      return false;
    }
    for (xmlNodePtr node = XML_FindNode("Object", root->children, false); node; node = node->next) {
      if (node->type != XML_ELEMENT_NODE) continue;
      // The sum is formed in long long so a value near the int limit does not overflow; y is
      // rewritten as read, defaulting to 0, and each field's `UniqeID` is emptied.
      const long long x = static_cast<long long>(xml2int(node, "x", 0)) + PasteOffset;
      xmlWriteFormatAttribute(node, "x", "%lld", x);
      xmlWriteFormatAttribute(node, "y", "%d", xml2int(node, "y", 0));
      const xmlNodePtr field = XML_FindNode("VariableFManager", node->children, false);
      if (field) xmlWriteFormatAttribute(field, "UniqeID", "%s", "");
    }
    if (XML_SaveAtomic(objects.get(), objectFile, EFileKind::Work) != 0) {
      jsonOutput.Add("Status", "Error");
      return false;
    }
  } else if (!XML_ReadsBack(entryData) || !WriteFileAtomic(objectFile, entryData, EFileKind::Work)) {
    jsonOutput.Add("Status", "Error");
    return false;
  }

  // The manager appends the file's objects and makes them the selection.
  if (plan.Send(ELinkPeer::Editor, 1310, {{"FilePath", "Object.tmp"}}) != ELinkResult::Answered) return false;
  if (AnswerHasError()) {
    jsonOutput.Add("Status", "Error");
    return false;
  }
  failed_ = false;
  return true;
}

void AnswerStoreCount(const QObjectStore& store, int count) {
  // Error follows failed_; ElementsCount is added only for a non-negative count, so a failed Add,
  // which returns the earlier count, still reports that count beside Error.
  jsonOutput.Add("Status", store.Failed() ? "Error" : "OK");
  if (count >= 0) jsonOutput.Add("ElementsCount", count);
}

#include "SharedFiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Files.h"
#include "XmlAccess.h"

std::string SharedLockPath(const std::string& file) { return file + ".flock"; }

QSharedFileLock::QSharedFileLock(std::vector<std::string> files) {
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());
  for (const std::string& file : files) {
    const std::string path = SharedLockPath(file);
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0660);
    if (fd < 0) {
      held_ = false;
      return;
    }
    fds_.push_back(fd);
    int rc;
    do {
      rc = flock(fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      held_ = false;
      return;
    }
  }
}

QSharedFileLock::~QSharedFileLock() {
  // Closing releases the locks, in reverse order of taking.
  for (auto it = fds_.rbegin(); it != fds_.rend(); ++it) close(*it);
}

EXmlLoad LoadXmlForEdit(const std::string& path, const char* rootName, bool createRoot,
                        xmlDocPtr& doc) {
  doc = nullptr;
  if (!FileExists(path)) {
    if (createRoot) {
      doc = xmlNewDoc(BAD_CAST "1.0");
      xmlCreateRootNode_checking(doc, rootName);
    }
    return EXmlLoad::Missing;
  }
  doc = XML_ReadFile(path);
  const xmlNodePtr root = doc ? xmlDocGetRootElement(doc) : nullptr;
  if (root == nullptr || std::strcmp(reinterpret_cast<const char*>(root->name), rootName) != 0) {
    if (doc) xmlFreeDoc(doc);
    doc = nullptr;
    return EXmlLoad::Unreadable;
  }
  return EXmlLoad::Loaded;
}

EXmlEdit EditXmlFile(const std::string& path, const char* rootName, bool createMissing,
                     const std::function<bool(xmlDocPtr doc, xmlNodePtr root)>& edit) {
  QSharedFileLock lock(path);
  if (!lock.Held()) return EXmlEdit::NotLocked;
  xmlDocPtr doc = nullptr;
  const EXmlLoad loaded = LoadXmlForEdit(path, rootName, createMissing, doc);
  if (loaded == EXmlLoad::Unreadable) return EXmlEdit::Unreadable;
  if (doc == nullptr) return EXmlEdit::Missing;
  EXmlEdit result = EXmlEdit::Unchanged;
  if (edit(doc, xmlDocGetRootElement(doc)))
    result = XML_SaveAtomic(doc, path) == 0 ? EXmlEdit::Saved : EXmlEdit::WriteFailed;
  xmlFreeDoc(doc);
  return result;
}

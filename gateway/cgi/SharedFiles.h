// Read-modify-write of the files that gateway processes, the batch generator and
// the web pages share. Each cycle holds an exclusive flock on "<file>.flock" beside
// every file it touches (taken in path order, so two cycles never wait on each
// other crosswise), and writes whole files atomically. A file that exists but
// does not parse is never overwritten.
#pragma once

#include <libxml/tree.h>

#include <functional>
#include <string>
#include <vector>

// Exclusive flocks on "<file>.flock" (mode 0660) for the files given, held for
// the life of the object. Waits for other holders.
class QSharedFileLock {
public:
  explicit QSharedFileLock(std::vector<std::string> files);
  explicit QSharedFileLock(const std::string& file) : QSharedFileLock(std::vector<std::string>{file}) {}
  ~QSharedFileLock();
  QSharedFileLock(const QSharedFileLock&) = delete;
  QSharedFileLock& operator=(const QSharedFileLock&) = delete;

  // False when a lock file could not be opened or locked (nothing may be written then).
  bool Held() const { return held_; }

private:
  std::vector<int> fds_;
  bool held_ = true;
};

// The lock file beside a shared file.
std::string SharedLockPath(const std::string& file);

enum class EXmlLoad { Loaded, Missing, Unreadable };

// Loads an XML file for a change. Loaded: `doc` is the file (its root may still
// lack the name the caller wants). Missing: with `createRoot` set `doc` is a new
// document with that root element, else null. Unreadable: the file exists but
// does not parse (or has another root than `rootName`); `doc` is null.
EXmlLoad LoadXmlForEdit(const std::string& path, const char* rootName, bool createRoot,
                        xmlDocPtr& doc);

enum class EXmlEdit { Saved, Unchanged, Missing, Unreadable, WriteFailed, NotLocked };

// One locked cycle on one XML file: load (as LoadXmlForEdit), run `edit` on the
// document's root, save atomically when `edit` returns true. The document is freed.
EXmlEdit EditXmlFile(const std::string& path, const char* rootName, bool createMissing,
                     const std::function<bool(xmlDocPtr doc, xmlNodePtr root)>& edit);

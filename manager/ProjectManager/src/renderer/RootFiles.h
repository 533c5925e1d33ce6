// Files of the project library. A path that lies under the data root
// (GlobalPrefs.RootDir) is opened beneath it with the confined open, so that no
// link or swapped folder leads out of it; any other path (the printer's work
// files, fonts of the system) is opened as it is. Reads and writes go through
// the descriptor, never through the name again.
#pragma once

#include <libxml/tree.h>

#include <string>

#include "Files.h"

// The open file (flags of open(2)), or -1 with errno set.
int OpenProjectFile(const std::string& APath, int AFlags);

// The parsed document; null when the file is missing, refused or malformed.
xmlDocPtr ReadProjectXml(const std::string& APath);

// Writes the file whole (atomically; AKind: see EFileKind; ACheck: see
// WriteCheck). 0 on success; -1 when its folder cannot be opened (or, with
// AMakeFolders, made); -2 when the write failed or was refused.
int WriteProjectFile(const std::string& APath, const std::string& AData, bool AMakeFolders = false,
                     EFileKind AKind = EFileKind::Durable, const WriteCheck& ACheck = {});
// WriteProjectFile over the file that still holds ARead, the bytes the caller
// read from it (null: there was no file), as WriteFileIfUnchanged does it;
// ProjectFileChanged, with nothing written, when another writer replaced or
// made it since.
constexpr int ProjectFileChanged = -3;
int WriteProjectFileIfUnchanged(const std::string& APath, const std::string& AData, const std::string* ARead,
                                bool AMakeFolders = false, EFileKind AKind = EFileKind::Durable,
                                const WriteCheck& ACheck = {});
// The document checked and written (XML_TextToWrite): a work file that already
// holds its text is left alone unchecked. 0, -1 or -2 as WriteProjectFile.
int SaveProjectXml(xmlDocPtr ADoc, const std::string& APath, bool AMakeFolders = false,
                   EFileKind AKind = EFileKind::Durable);

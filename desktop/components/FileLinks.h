#pragma once
// Links (junctions and symbolic links) in a tree the programs write or clean:
// found at every level and removed as links, never followed.

#include <windows.h>

#include <string>

// Whether path is a link (a junction or a symbolic link): by its reparse-point
// attribute, or because the file the system opens for it is not the entry of
// that name in its folder (wine shows links to files without the attribute).
bool IsLink(const std::u16string& path);
// Removes a link itself, never what it points to: only through a handle that
// is the link's own entry. False when it stays (wine opens only the target).
bool RemoveLink(const std::u16string& path);
// The first link among top and the folders below it down to path, path
// included; empty when there is none. Both are full paths, path inside top.
std::u16string FirstLink(const std::u16string& top, const std::u16string& path);
// Removes every link from top down to path; false when one stays, and then
// nothing may be written at path.
bool ClearLinks(const std::u16string& top, const std::u16string& path);

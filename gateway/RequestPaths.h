// Paths from web requests, taken beneath the folder they belong to: no "..", no
// absolute path once the leading "/" the pages write is dropped, no link leading out.
#pragma once

#include <string>

// True when `path` (leading "/" dropped, into `relative`) names something inside
// `folder`; a missing tail is allowed.
bool BeneathFolder(const std::string& folder, const std::string& path, std::string& relative);

enum class EEntryKind { Refused, Missing, File, Other };

// What the path names beneath `folder` (links inside followed): a regular file,
// something else (a folder ...), nothing, or a path that leaves the folder.
EEntryKind EntryBeneath(const std::string& folder, const std::string& path);

enum class ERemove { Removed, Missing, Failed, Refused };

// Removes the entry the path names beneath `folder` (a link itself, never what it
// points to). Failed: it exists and is a folder, is not a regular file while
// `regularOnly` is set, or cannot be removed.
ERemove RemoveBeneath(const std::string& folder, const std::string& path, bool regularOnly);

// True when no component of the path beneath `folder` (the last one included) is
// a link; the walk ends at the first missing component.
bool LinkFreeBeneath(const std::string& folder, const std::string& path);

// True for a file name without a folder: not empty, no "/", not "." or "..".
bool IsPlainName(const std::string& name);

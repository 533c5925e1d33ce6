// File tests, path cutting, folder trees, atomic whole-file writes and path confinement.
#pragma once

#include <sys/types.h>

#include <string>

// The umask of every program of the system: the data root is shared with the web
// server's group, others get nothing (folders 0770, files 0660).
constexpr mode_t SharedUmask = 007;

// True when the status of the path can be read (file, folder or anything else).
bool FileExists(const std::string& path);

// Size in bytes (low 32 bits); -1 when the status cannot be read.
int FileSize(const std::string& path);

// Leading blanks removed, then exactly one trailing "/" removed ("/" alone gives "").
std::string NormalizePath(const std::string& path);

// Number of components of the normalised path, at most `max`; 0 for "" or max <= 0.
int GetPathDepth(const std::string& path, int max);

// The normalised path up to and including its n-th separating "/" (a leading "/"
// is not counted), or the whole normalised path when it has fewer; "" for n <= 0.
std::string GetPathPart(const std::string& path, int n);

// Text before the last "." anywhere in the text; unchanged without ".".
std::string RemoveFileExt(const std::string& path);

// The path with the extension of its last component replaced by `ext`: the text
// from the last "." of the last component is cut off ("projects/v1.2/a" ->
// "projects/v1.2/a.prj"; a dot in a folder name is kept).
std::string ReplaceFileExt(const std::string& path, const std::string& ext);

// Text before the last "/"; unchanged without "/".
std::string RemovePathSection(const std::string& path);

// Creates every missing folder of the path (at most 20 levels) with the mode.
// 0 on success (errno cleared), -1 at the first folder that cannot be created
// (errno of the failed creation kept).
int mkdir_tree(const std::string& path, int mode);

// Writes `data` to a new temporary file in the target's folder (created
// exclusively, never through a link), fsyncs it and renames it over `path`. The
// new file gets the mode of the regular file it replaces, else 0660 under the
// umask (the data root is shared with the web server's group). On any failure the temporary file is removed, the old
// file stays as it was and the result is false.
bool WriteFileAtomic(const std::string& path, const std::string& data);

// True when `relativePath` names something inside `folder` (an existing folder):
// absolute paths, any ".." component and paths whose existing components resolve
// (links followed) outside the folder are refused, as is a link that cannot be
// resolved. Missing trailing components are allowed (files to be created).
// "." components and repeated "/" are ignored. An empty relative path (or one of
// only "." and "/") names no entry of the folder and is refused.
bool PathIsConfined(const std::string& folder, const std::string& relativePath);

// As PathIsConfined; on success `resolved` receives the resolved absolute path
// (existing part resolved by realpath, missing tail appended). On failure
// `resolved` is left unchanged.
bool ResolveConfinedPath(const std::string& folder, const std::string& relativePath,
                         std::string& resolved);

#pragma once
// Windows routines of the Installer: its own resources, folders, shell
// folders and links, the uninstall registry entry and the system's taskkill.

#include <windows.h>

#include <memory>
#include <string>

#include "Classes.h"

// A copy of the program's RT_RCDATA resource with that identifier, at
// position 0; none when the program carries no such resource.
std::unique_ptr<TMemoryStream> LoadRCDataStream(int identifier);

bool IsDirectory(const AnsiString& path);
// Creates every missing level of path ("\" and "/" both separate levels);
// true when all of them exist at the end.
bool ForceDirectoryPath(const AnsiString& path);
// The file-system path of a shell special folder; empty when it has none.
AnsiString GetSpecialFolderPath(int folder);
// Saves a shell link to target at linkPath, working in the target's folder.
bool CreateShortcut(const AnsiString& description, const AnsiString& linkPath, const AnsiString& target,
                    const AnsiString& arguments);

// Runs the system folder's taskkill.exe with "/IM exeName", without a
// console window, and waits for it.
void RunTaskkill(const AnsiString& exeName);
// Starts program with a quoted command line, shown normally; false when it
// cannot be started.
bool StartProgram(const AnsiString& program);

// Writes the uninstall entry (DisplayIcon, DisplayName, the quoted
// UninstallString) under root; false when any step fails.
bool WriteUninstallEntry(HKEY root, const AnsiString& iconPath, const AnsiString& uninstallPath);
// Opens (creates) a registry key for writing; tests may replace it.
extern LONG (*RegistryCreateKey)(HKEY root, const char* path, HKEY* key);
extern const char* const kUninstallKey;

// Whether path, or a folder between root and it, is a junction or a
// symbolic link (root itself is not looked at).
bool LinkBelow(const AnsiString& root, const AnsiString& path);

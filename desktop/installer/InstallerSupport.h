#pragma once
// Windows routines of the Installer: its own resources, folders, shell
// folders and links, the uninstall registry entry and the system's taskkill.

#include <windows.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Classes.h"
#include "FileLinks.h"

// A copy of the program's RT_RCDATA resource with that identifier, at
// position 0; none when the program carries no such resource.
std::unique_ptr<TMemoryStream> LoadRCDataStream(int identifier);

bool IsDirectory(const AnsiString& path);
// Creates every missing level of path ("\" and "/" both separate levels);
// true when all of them exist at the end. On failure the levels it made are
// removed again.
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

// The path of ANSI text as the file system names it.
std::filesystem::path WidePath(const AnsiString& path);

// The full form of a folder typed or recorded (ANSI code page), with its
// drive letter; empty when it has none (a UNC or device path, a name Windows
// does not accept, a character the code page lacks). Without a trailing
// backslash unless it is a drive's root.
AnsiString FullDrivePath(const AnsiString& path);

// The link routines on ANSI paths.
std::u16string FirstLink(const AnsiString& top, const AnsiString& path);
bool ClearLinks(const AnsiString& top, const AnsiString& path);

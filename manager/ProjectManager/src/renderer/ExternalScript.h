#pragma once
// The users' processing scripts: php files in the custom-data folder that
// take one text and leave their result in a file of the printer work folder.
// Shared by text objects and COM-port fields. The script runs without a
// shell, under the restricted php settings, with a time limit.

#include <cstddef>
#include <string>

enum class EScriptResult {
    Result,        // the result file was there; its bytes are in Data
    NoResult,      // the script left no result file (or not a regular file)
    BadName,       // the script name is no plain file name; nothing was run
    NotRemovable,  // an old result file could not be removed; nothing was run
};

struct QScriptRun {
    EScriptResult Result = EScriptResult::NoResult;
    bool TimedOut = false;   // the script ran past its limit and was ended
    std::string Data;
    std::string Detail;      // the system's error text (NotRemovable)
};

constexpr int ScriptTimeLimit = 5;   // seconds

// A name without a folder: not empty, no "/", not "." or "..", no NUL.
bool IsPlainFileName(const std::string& AName);

// The result file AFileName in the printer work folder (under TVQ_SYSROOT).
std::string ScriptResultPath(const char* AFileName);

// Removes the result file, runs
//   php -c <sys>/etc/php_restricted.ini -f <sys>/media/StorageDisk/CustomData/<AScriptName> -- <AText>
// and reads the result file (at most AMaxBytes of it).
QScriptRun RunCustomDataScript(const std::string& AScriptName, const std::string& AText,
                               const std::string& AResultPath, size_t AMaxBytes);

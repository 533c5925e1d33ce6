#pragma once
// Process-wide state of the project library.

#include <string>

struct QGlobalPrefs {
    std::string RootDir;        // data root; file names in objects are relative to it
    std::string TmpDir;         // the project's temporary folder
    std::string SettingsDir;    // settings folder
    std::string StorageVFDir;   // folder of the variable-field store files
    char Mode = 0;              // 1 editor mode, 0 printer mode
    std::string ProjectPath;    // project file last loaded
    char BitmapIndex = 0;       // print bitmap currently drawn into (0 or 1)
    char DevicePortMode = 0;    // device port mode of the device settings
};

extern QGlobalPrefs GlobalPrefs;

// The two print buffers hold different labels. Set at every print start; a text
// object that runs its external script and a COM-port field that opens its port
// clear it, so that the second buffer receives a copy of the first label.
extern volatile bool DoubleBuffering;
// Set by a render in mode 0 (the render that starts printing), cleared by mode 1.
extern bool isPrintStart;

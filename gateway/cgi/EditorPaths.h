// The paths of the web gateway and the batch generator, set once per process by
// SetEditorPaths from ALLUSERSPROFILE. Joined as plain text with "/"; nothing is
// normalised and no folder is created.
#pragma once

#include <string>

extern std::string HOME_PATH;                     // data root
extern std::string TMP_PATH;                      // work folder shared with the manager
extern std::string SOCKET_EDITOR;
extern std::string SOCKET_PRINTER;
extern std::string SOCKET_PUI;
extern std::string PRINTER_HEADS_FILE;
extern std::string BARCODES_XML_FILE;
extern std::string EDITOR_MSG_FILE;
extern std::string PRINTER_MSG_FILE;
extern std::string EDITOR_LOG_FILE;
extern std::string PRINTER_LOG_FILE;
extern std::string EDITOR_XML_OBJECT_FILE;
extern std::string EDITOR_XML_OBJECT_FILE_BKP;
extern std::string EDITOR_XML_PROJECT_FILE;
extern std::string PRINTER_XML_PROJECT_FILE;
extern std::string MUST_EDIT_XML_FILE;
extern std::string SERVICE_REPORT_COMPLETE_FILE;
extern std::string SERVICE_REPORT_ERROR_FILE;
extern std::string XML_DEVICE_SETTINGS_FILE;
extern std::string XML_LANGUAGE_FILE;
extern std::string STARTUP_SETTINGS_FILE;
extern std::string PRINTERS_NETWORK_FILE;
extern std::string EDITOR_USERS_FILE;
extern std::string EDITOR_GROUPS_FILE;
extern const std::string PROJECTS_ROOT_PATH;      // relative to HOME_PATH
extern const std::string FONTS_ROOT_PATH;         // relative to HOME_PATH
extern const std::string USER_PLACES_ROOT_PATH;   // relative to HOME_PATH

// Sets the paths from ALLUSERSPROFILE. False (paths below "/TVQ/Editor") when the
// variable is missing or empty: the callers then serve nothing.
bool SetEditorPaths();

// The web editor's opened-project marker in the editor work folder: the project
// the page reopens after a reload.
std::string OpenedProjectMarkerPath();

// Removes that marker: no project it names is known to be open.
void RemoveOpenedProjectMarker();

// Printer files outside the data root, under the TVQ_SYSROOT prefix.
std::string WebVersionFile();      // "/var/www/version.txt"
std::string PrinterDriverFile(const std::string& name);  // "/sys/devices/tvq-printer/<name>"

/*
 * Fills the process-wide path strings from ALLUSERSPROFILE and builds a few more paths on demand.
 * SetEditorPaths must run before anything reads these globals, since until then each holds an
 * empty string. The marker and driver paths are built afresh on each call from TMP_PATH or
 * SysRoot().
 */
#include "EditorPaths.h"

#include <cstdlib>

#include <unistd.h>

#include "DriverFiles.h"

std::string HOME_PATH;
std::string TMP_PATH;
std::string SOCKET_EDITOR;
std::string SOCKET_PRINTER;
std::string SOCKET_PUI;
std::string PRINTER_HEADS_FILE;
std::string BARCODES_XML_FILE;
std::string EDITOR_MSG_FILE;
std::string PRINTER_MSG_FILE;
std::string EDITOR_LOG_FILE;
std::string PRINTER_LOG_FILE;
std::string EDITOR_XML_OBJECT_FILE;
std::string EDITOR_XML_OBJECT_FILE_BKP;
std::string EDITOR_XML_PROJECT_FILE;
std::string PRINTER_XML_PROJECT_FILE;
std::string MUST_EDIT_XML_FILE;
std::string SERVICE_REPORT_COMPLETE_FILE;
std::string SERVICE_REPORT_ERROR_FILE;
std::string XML_DEVICE_SETTINGS_FILE;
std::string XML_LANGUAGE_FILE;
std::string STARTUP_SETTINGS_FILE;
std::string PRINTERS_NETWORK_FILE;
std::string EDITOR_USERS_FILE;
std::string EDITOR_GROUPS_FILE;
const std::string PROJECTS_ROOT_PATH = "projects";
const std::string FONTS_ROOT_PATH = "fonts";
const std::string USER_PLACES_ROOT_PATH = "UserPlacesDisk/CustomData";

bool SetEditorPaths() {
  const char* profile = std::getenv("ALLUSERSPROFILE");
  const bool valid = profile != nullptr && *profile != '\0';
  // A missing or empty variable still sets every path, rooted at "/TVQ/Editor"; with
  // ALLUSERSPROFILE "/data" the root is "/data/TVQ/Editor" and TMP_PATH is "/data/TVQ/Editor/tmp".
  HOME_PATH = std::string(valid ? profile : "") + "/TVQ/Editor";
  TMP_PATH = HOME_PATH + "/tmp";
  // Every path below is built from HOME_PATH or TMP_PATH, so those two must be set first.
  SOCKET_EDITOR = TMP_PATH + "/editor/socket_editor";
  SOCKET_PRINTER = TMP_PATH + "/printer/socket_printer";
  SOCKET_PUI = TMP_PATH + "/printer/socket_pui";
  PRINTER_HEADS_FILE = HOME_PATH + "/etc/static/PrintHeads.xml";
  BARCODES_XML_FILE = HOME_PATH + "/etc/static/Barcode-config.xml";
  EDITOR_MSG_FILE = TMP_PATH + "/editor/editor.msg";
  PRINTER_MSG_FILE = TMP_PATH + "/printer/printer.msg";
  EDITOR_LOG_FILE = HOME_PATH + "/log/editor.log";
  PRINTER_LOG_FILE = HOME_PATH + "/log/printer.log";
  EDITOR_XML_OBJECT_FILE = TMP_PATH + "/editor/Object.tmp";
  EDITOR_XML_OBJECT_FILE_BKP = TMP_PATH + "/editor/ObjectBackup.tmp";
  EDITOR_XML_PROJECT_FILE = TMP_PATH + "/editor/Project.tmp";
  PRINTER_XML_PROJECT_FILE = TMP_PATH + "/printer/Project.tmp";
  MUST_EDIT_XML_FILE = TMP_PATH + "/printer/MustEdit.tmp";
  SERVICE_REPORT_COMPLETE_FILE = TMP_PATH + "/serviceReport/complete";
  SERVICE_REPORT_ERROR_FILE = TMP_PATH + "/serviceReport/error";
  XML_DEVICE_SETTINGS_FILE = HOME_PATH + "/etc/var/DeviceSettings.xml";
  XML_LANGUAGE_FILE = HOME_PATH + "/language/language.xml";
  STARTUP_SETTINGS_FILE = HOME_PATH + "/StorageDiskVar/StartupSettings.xml";
  PRINTERS_NETWORK_FILE = HOME_PATH + "/etc/var/PrintersNetwork.xml";
  EDITOR_USERS_FILE = HOME_PATH + "/etc/var/Users.xml";
  EDITOR_GROUPS_FILE = HOME_PATH + "/etc/static/Groups.xml";
  return valid;
}

// Read from TMP_PATH at each call, so it reflects the last SetEditorPaths.
std::string OpenedProjectMarkerPath() { return TMP_PATH + "/editor/tvq_editor-www_openedProject"; }

// The result of unlink is not checked: a marker already gone is no error to the caller.
void RemoveOpenedProjectMarker() { unlink(OpenedProjectMarkerPath().c_str()); }

std::string WebVersionFile() { return SysRoot() + "/var/www/version.txt"; }

// The name is joined as given, so "status" gives SysRoot() + "/sys/devices/tvq-printer/status".
std::string PrinterDriverFile(const std::string& name) {
  return SysRoot() + "/sys/devices/tvq-printer/" + name;
}

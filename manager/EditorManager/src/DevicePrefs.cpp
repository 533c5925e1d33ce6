/*
 * Builds every path the manager uses and loads the device settings. The fixed printer and driver
 * paths are always set from the system root. The data-root paths, the tmp, tmp/editor and log
 * folders, and the settings read follow only when ALLUSERSPROFILE gives a root. GetDeviceSettings
 * then replaces DeviceSettings with values from the settings file when it parses.
 */
#include "DevicePrefs.h"

#include <sys/stat.h>

#include <cstdlib>

#include "DriverFiles.h"
#include "LogSystem.h"
#include "XmlAccess.h"

namespace {

// Folders are created group-accessible only; the umask may narrow this further.
constexpr mode_t FolderMode = 0770;

// mkdir creates one level only, so each parent folder has to be made before its child.
void MakeFolder(const std::string& path) {
  // A failure (such as an existing folder) is ignored; later file operations report it.
  (void)::mkdir(path.c_str(), FolderMode);
}

}  // namespace

// These defaults equal the fallbacks GetDeviceSettings passes for absent elements.
QDeviceSettings::QDeviceSettings()
    : Language("english"), ReportLevel(0), Drv_SoundOptions(0), Drv_LaserOptions(0), DevicePortUseMode(0) {}

std::string QDevicePrefs::SysRoot() { return ::SysRoot(); }

bool QDevicePrefs::DataRootFromEnv(std::string& Root) {
  const char* value = std::getenv("ALLUSERSPROFILE");
  if (value == nullptr || *value == '\0') return false;
  // For example ALLUSERSPROFILE=/data gives /data/TVQ/Editor/.
  Root = std::string(value) + "/TVQ/" + "Editor/";
  return true;
}

QDevicePrefs::QDevicePrefs() {
  const std::string sys = SysRoot();
  // With TVQ_SYSROOT unset this is /tmp/tvq/printer/.
  const std::string printerDir = sys + "/tmp" + "/tvq/printer/";

  PrinterTmpDir = printerDir;
  RunTempDir = sys + "/tmp" + "/tvq/run/";
  DriverParameters = sys + "/sys/devices/tvq-printer/parameters";
  DriverControl = sys + "/sys/devices/tvq-printer/control";
  DriverSettings = sys + "/sys/devices/tvq-printer/settings";
  DriverBeeper = sys + "/sys/devices/tvq-printer/beeper";
  DriverRTC_ConfigTime = sys + "/sys/devices/platform/omap/omap_i2c.3/i2c-3/3-0051/rtc/rtc0/config";
  DriverRTC_RamMem = sys + "/sys/devices/platform/omap/omap_i2c.3/i2c-3/3-0051/rtc/rtc0/ram_mem";
  ProjectExt = ".prj";

  // Printer-side members do not depend on the data root.
  PSessionTmpDir = printerDir + "tmp/";
  SocketPrinter = printerDir + "socket_printer";
  PrinterMsg = printerDir + "printer.msg";
  PrinterInternalMsg = printerDir + "internal.msg";
  PProjectShortInfoXml = printerDir + "Project.tmp";
  PProjectImage = printerDir + "Project.prv";
  PProjectMustEditXml = printerDir + "MustEdit.tmp";
  PrinterInkMsg = printerDir + "waste_bottle_overflow";

  // Without a data root the remaining members stay empty and Valid() is false.
  if (!DataRootFromEnv(RootPath)) return;

  TmpDir = RootPath + "tmp/";
  MakeFolder(TmpDir);
  // Made after TmpDir, its parent; the data root itself is not created here.
  EditorTmpDir = TmpDir + "editor/";
  MakeFolder(EditorTmpDir);

  ESessionTmpDir = EditorTmpDir + "tmp/";
  SettingsPath = RootPath + "etc/";
  VFStorePath = RootPath + "StorageDiskVar/";

  const std::string logDir = RootPath + "log/";
  MakeFolder(logDir);
  EditorLog = logDir + "editor.log";
  EditorMsg = EditorTmpDir + "editor.msg";
  PrinterLog = logDir + "printer.log";
  SocketEditor = EditorTmpDir + "socket_editor";

  EProjectImage = EditorTmpDir + "Project.prv";
  EProjectPreviewImage = EditorTmpDir + "Preview.prv";
  EObjectImage = EditorTmpDir + "Object.prv";
  EObjectXml = EditorTmpDir + "Object.tmp";
  EProjectShortInfoXml = EditorTmpDir + "Project.tmp";

  DeviceSettings = QDeviceSettings();
  GetDeviceSettings();
}

int QDevicePrefs::GetDeviceSettings() {
  xmlDocPtr doc = nullptr;
  // Without a data root SettingsPath is empty and the path would be relative, so no read is tried
  // and -1 is returned.
  if (Valid()) doc = XML_ReadFile(SettingsPath + "var/DeviceSettings.xml", "UTF-8");
  if (doc == nullptr) {
    lcout << "> > > > (Device Preferences) GetDeviceSettings Could not parse (DeviceSettings) XML file" << std::endl;
    return -1;
  }

  // When no TVQ_DeviceSettings node is found the call still returns 0 and the current settings
  // stay.
  xmlNodePtr root = XML_FindNode("TVQ_DeviceSettings", xmlDocGetRootElement(doc), false);
  if (root != nullptr) {
    xmlNodePtr first = root->children;
    // Reading into a fresh object makes an element missing from the file fall back to its default
    // rather than keep the previous value.
    QDeviceSettings read;
    read.Language = xml2string_nodeval(XML_FindNode("Language", first, false), "english");
    read.ReportLevel = xml2int_nodeval(XML_FindNode("ReportLevel", first, false), 0);
    read.Drv_SoundOptions = xml2int_nodeval(XML_FindNode("SoundOptions", first, false), 0);
    read.Drv_LaserOptions = xml2int_nodeval(XML_FindNode("LaserOptions", first, false), 0);
    // Only the low eight bits are kept.
    read.DevicePortUseMode =
        static_cast<char>(xml2int_nodeval(XML_FindNode("DevicePortMode", first, false), 0) & 0xFF);
    DeviceSettings = read;
  }
  // The document is freed on both the found and the not-found path.
  xmlFreeDoc(doc);
  return 0;
}

std::string QDevicePrefs::GetSerializedSettings() {
  // For example sound 3 and laser 0 give SoundOptions=3, a line feed, LaserOptions=0 and a line
  // feed.
  return "SoundOptions=" + std::to_string(DeviceSettings.Drv_SoundOptions) + "\n" + "LaserOptions=" +
         std::to_string(DeviceSettings.Drv_LaserOptions) + "\n";
}

void QDevicePrefs::DisplaySettings() {
  // Paths are logged as they are, including empty ones when no data root was formed.
  lcout << "EditorTmpDir: " << EditorTmpDir << std::endl;
  lcout << "PrinterTmpDir: " << PrinterTmpDir << std::endl;
  lcout << "Socket_Editor:" << SocketEditor << std::endl;
  lcout << "Socket_Printer:" << SocketPrinter << std::endl;
  lcout << "ProjectImage: " << EProjectImage << std::endl;
  lcout << "ObjectImage: " << EObjectImage << std::endl;
  lcout << "ObjectXml: " << EObjectXml << std::endl;
  lcout << "EditorLog: " << EditorLog << std::endl;
  lcout << "EditorMsg: " << EditorMsg << std::endl;
  lcout << "PrinterLog: " << PrinterLog << std::endl;
  lcout << "PrinterMsg: " << PrinterMsg << std::endl;
  lcout << "PrinterInternalMsg:" << PrinterInternalMsg << std::endl;
}

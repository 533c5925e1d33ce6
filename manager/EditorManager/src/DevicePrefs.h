#pragma once
// Paths of the manager and the device settings read from "DeviceSettings.xml".

#include <string>

class QDeviceSettings {
public:
  std::string Language;
  int ReportLevel;
  int Drv_SoundOptions;
  int Drv_LaserOptions;
  char DevicePortUseMode;

  QDeviceSettings();
};

// Every folder value ends with "/". Data-root paths derive from ALLUSERSPROFILE
// + "/TVQ/Editor/"; fixed paths outside it are prefixed with TVQ_SYSROOT
// (empty by default). When ALLUSERSPROFILE is unset or empty no data root is
// formed: the data-root members stay empty, nothing is created or read, and
// Valid() is false, so the caller reports the error and stops.
class QDevicePrefs {
public:
  std::string TmpDir;
  std::string EditorTmpDir;
  std::string PrinterTmpDir;
  std::string RunTempDir;
  std::string ESessionTmpDir;
  std::string PSessionTmpDir;
  std::string SocketEditor;
  std::string SocketPrinter;
  std::string RootPath;
  std::string SettingsPath;
  std::string VFStorePath;
  std::string ProjectExt;
  std::string EProjectImage;
  std::string EProjectPreviewImage;
  std::string EObjectImage;
  std::string EObjectXml;
  std::string EProjectShortInfoXml;
  std::string PProjectShortInfoXml;
  std::string PProjectImage;
  std::string PProjectMustEditXml;
  std::string EditorLog;
  std::string EditorMsg;
  std::string PrinterLog;
  std::string PrinterMsg;
  std::string PrinterInkMsg;
  std::string PrinterInternalMsg;
  std::string DriverParameters;
  std::string DriverControl;
  std::string DriverSettings;
  std::string DriverBeeper;
  std::string DriverRTC_ConfigTime;
  std::string DriverRTC_RamMem;
  QDeviceSettings DeviceSettings;

  QDevicePrefs();

  // True when the data root was formed (ALLUSERSPROFILE set and not empty).
  bool Valid() const { return !RootPath.empty(); }

  // Reads "var/DeviceSettings.xml" of SettingsPath: 0 when read, -1 otherwise
  // (the settings then keep their values).
  int GetDeviceSettings();
  // "SoundOptions=<n>\nLaserOptions=<n>\n" for the driver's settings file.
  std::string GetSerializedSettings();
  // Writes the main paths to the main log.
  void DisplaySettings();

  // Value of TVQ_SYSROOT ("" when unset): prefix of every fixed path outside the data root.
  static std::string SysRoot();
  // Data root (ALLUSERSPROFILE + "/TVQ/Editor/") into Root; false when the variable is unset or empty.
  static bool DataRootFromEnv(std::string& Root);
};

// Printing parameters of the open projects, of parameters files (".par" below
// "projects") and of the device, the print-head defaults and the parameter units
// of the chosen language.
#pragma once

#include <libxml/tree.h>

#include <array>
#include <string>

#include "XmlAccess.h"

// The first child element of that name (null for a null parent); the root if it
// has that name.
xmlNodePtr ChildElement(xmlNodePtr parent, const char* name);
xmlNodePtr RootNamed(xmlDocPtr doc, const char* name);

// The sixteen print parameters in the order the settings command reads them.
extern const std::array<const char*, 16> SetParamNames;
// The seventeen print-head defaults, in the order they are written.
extern const std::array<const char*, 17> DefaultParamNames;

// The path stored in a project for a parameters file: "projects/" and the name,
// ".par" appended unless the name already ends with it (case matters).
std::string StoredParamsPath(const std::string& externParamsFile);

// The printer's print head: the text after the first "PrintHeadName:" up to the
// line feed in the driver's info file, else the head of the editor's project.
// False when neither can be read.
bool PrinterPrintHeadName(std::string& name);

// The `PrintingParams` of the head's entry in the print-head table, copied into
// `defaults` (a new element of no document, owned by the caller). False when the
// table or the entry cannot be read.
bool PrintHeadDefaults(const std::string& head, std::array<std::string, 17>& defaults);

// The parameter units of the language chosen in the device settings.
class QParamUnits {
public:
  // False when the device settings, the language file or its units are missing
  // (or the language index names a file outside "language/").
  bool Load();
  // The unit text of the parameter; "" when the language file has none.
  std::string Unit(const std::string& param) const;

private:
  XmlDocOwner doc_;
  xmlNodePtr units_ = nullptr;
};

// Unit forms of a parameter's value.
std::string PlainForm(const std::string& value, const std::string& unit);
// The item numbered `index` of a "[a/b/...]" list; "" out of range or for a short unit.
std::string ChoiceForm(const std::string& unit, int index);
// The choice of the trigger type's list in "[...]|[...]", then of the signal mode.
std::string TriggerSignalForm(const std::string& unit, int triggerType, int signalMode);
// The list of the trigger type in "[...]|[...]" without its brackets.
std::string TriggerSignalUnit(const std::string& unit, int triggerType);

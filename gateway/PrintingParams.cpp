// Web commands of the printing-parameters window, the parameters files and the
// encoder constant.
#include "PrintingParams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "CgiReaders.h"
#include "CommandHandlers.h"
#include "EditorPaths.h"
#include "Files.h"
#include "GatewayRoutines.h"
#include "JsonWriter.h"
#include "LinkPlan.h"
#include "RequestPaths.h"
#include "SharedFiles.h"
#include "SocketLink.h"

// The sixteen values of a set command, in the order they are read from the request.
// StorePrinterParams writes values[i] under SetParamNames[i], so the two orders must agree.
const std::array<const char*, 16> SetParamNames = {
    "TriggerType",    "TriggerSignalMode", "PhotocellSource", "Resolution",
    "PrintDistance",  "TxtRepetitions",    "RepetitionDistance", "CleaningRows",
    "DotSize",        "Pressure",          "TextHeight",      "ReversePrint",
    "UpsideDownPrint", "ShaftDirection",   "RowMultiply",     "ImpulseGeneratorSource"};

// The seventeen attributes of a print head's defaults. PrintHeadDefaults fills defaults[i] from
// DefaultParamNames[i], and new params files and the default reset write them back in the same
// order.
const std::array<const char*, 17> DefaultParamNames = {
    "EncoderConstant", "ConveyorSpeed", "ImpulseGeneratorSource", "TriggerType",
    "TriggerSignalMode", "Resolution",  "PrintDistance",          "TxtRepetitions",
    "RepetitionDistance", "RowMultiply", "UpsideDownPrint",       "ReversePrint",
    "ShaftDirection",  "CleaningRows",  "TextHeight",             "Pressure",
    "DotSize"};

namespace {

constexpr const char* ProjectRoot = "TVQ_PrinterProject";
constexpr const char* ParamsElement = "PrintingParams";
constexpr size_t InfoFileLimit = 4096;
// Passed to usleep between ED_CHANGE_PROJECT and ED_SAVE_PROJECT, so the pause is 500
// microseconds.
constexpr useconds_t SaveAfterChangeMicroseconds = 500;

// Plain appends the unit to the value; Choice picks the value-th "/" item of a "[...]" unit;
// TriggerSignal first picks the TriggerType-th "|" section of the unit.
enum class EUnitForm { Plain, Choice, TriggerSignal };

// The members of the parameters file preview, in order, with their form.
const struct {
  const char* name;
  EUnitForm form;
} PreviewParams[] = {
    {"EncoderConstant", EUnitForm::Plain},       {"ConveyorSpeed", EUnitForm::Plain},
    {"TriggerType", EUnitForm::Choice},          {"TriggerSignalMode", EUnitForm::TriggerSignal},
    {"ImpulseGeneratorSource", EUnitForm::Choice}, {"Resolution", EUnitForm::Plain},
    {"PrintDistance", EUnitForm::Plain},         {"TxtRepetitions", EUnitForm::Plain},
    {"RepetitionDistance", EUnitForm::Plain},    {"RowMultiply", EUnitForm::Plain},
    {"UpsideDownPrint", EUnitForm::Choice},      {"ReversePrint", EUnitForm::Choice},
    {"TextHeight", EUnitForm::Plain},            {"CleaningRows", EUnitForm::Plain},
    {"Pressure", EUnitForm::Plain},              {"DotSize", EUnitForm::Plain},
};

// The members of the printing parameters answer, in order.
const char* const ReadParams[] = {
    "EncoderConstant", "ConveyorSpeed", "TriggerType",     "TriggerSignalMode", "ImpulseGeneratorSource",
    "Resolution",      "PrintDistance", "TxtRepetitions",  "RepetitionDistance", "RowMultiply",
    "UpsideDownPrint", "ReversePrint",  "TextHeight",      "CleaningRows",      "Pressure",
    "DotSize"};

// Gives nullptr for a null parent, so chained lookups on a missing root end in nullptr.
xmlNodePtr Child(xmlNodePtr parent, const char* name) { return ChildElement(parent, name); }

void SetAttribute(xmlNodePtr node, const char* name, const std::string& value) {
  xmlSetProp(node, BAD_CAST name, BAD_CAST value.c_str());
}

// Gives "" when the attribute is absent.
std::string Attribute(xmlNodePtr node, const char* name) { return xml2string(node, name, ""); }

// A value taken as an item number: a leading decimal number, else 0.
int ItemNumber(const std::string& text) {
  // strtol reads the leading number and the result is clamped to the int range. Example: "12abc"
  // gives 12, "abc" gives 0, and a number above INT_MAX gives INT_MAX.
  const long value = std::strtol(text.c_str(), nullptr, 10);
  return value < INT_MIN ? INT_MIN : value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

// "[...]" without its first and last character; "" when shorter.
std::string Inner(const std::string& unit) {
  // Example: "[a/b]" gives "a/b"; a one-character text gives "".
  return unit.size() < 2 ? std::string() : unit.substr(1, unit.size() - 2);
}

std::string Item(const std::string& text, char separator, int index) {
  const std::vector<std::string> items = explode(text, separator);
  // A negative index or one past the last item gives "". Example: ("a/b/c", '/', 1) gives "b".
  return index < 0 || static_cast<size_t>(index) >= items.size() ? std::string() : items[index];
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string ProjectsFolder() { return HOME_PATH + "/" + PROJECTS_ROOT_PATH; }

void AnswerError() { jsonOutput.Add("Status", "Error"); }

// The print head of the editor's open project ("" when its settings name none).
bool EditorPrintHeadName(std::string& name) {
  // A missing file or one with another root leads through nullptr lookups to false. XmlDocOwner
  // frees the document on each return.
  XmlDocOwner doc(XML_ReadFile(EDITOR_XML_PROJECT_FILE));
  const xmlNodePtr settings = Child(RootNamed(doc.get(), ProjectRoot), "ProjectSettings");
  if (settings == nullptr) return false;
  // An absent attribute still returns true, with name "".
  name = Attribute(settings, "PrintHeadName");
  return true;
}

// The exchange file's PrintingParams gets the parameters file's path and flag;
// the sixteen values go into the parameters file (created when missing) or, with
// the flag 0, into the exchange file. Both files are checked before either is written.
bool StorePrinterParams(const std::string& exchange, const std::string& stored, const std::string& relative,
                        int useExtern, const std::array<std::string, 16>& values) {
  // stored already begins with PROJECTS_ROOT_PATH, so this path lies under HOME_PATH's projects
  // folder.
  const std::string paramsPath = HOME_PATH + "/" + stored;
  std::vector<std::string> files{exchange};
  if (useExtern != 0) files.push_back(paramsPath);
  // Both files are locked together before either is read, so the whole read-modify-write of both
  // happens under one lock. The params file is only locked when it is used.
  QSharedFileLock lock(files);
  if (!lock.Held()) return false;

  xmlDocPtr loaded = nullptr;
  // The exchange file must already exist with root ProjectRoot; only Loaded goes on.
  if (LoadXmlForEdit(exchange, ProjectRoot, false, loaded) != EXmlLoad::Loaded) return false;
  XmlDocOwner exchangeDoc(loaded);
  const xmlNodePtr exchangeParams = Child(xmlDocGetRootElement(loaded), ParamsElement);
  if (exchangeParams == nullptr) return false;

  XmlDocOwner paramsDoc;
  xmlNodePtr target = exchangeParams;
  if (useExtern != 0) {
    // The params file may be missing and is then created as a new document. An unreadable one
    // stops the handler before any write.
    const EXmlLoad state = LoadXmlForEdit(paramsPath, ProjectRoot, true, loaded);
    if (state == EXmlLoad::Unreadable) return false;
    paramsDoc.reset(loaded);
    const xmlNodePtr root = xmlDocGetRootElement(loaded);
    target = Child(root, ParamsElement);
    // PrintingParams is added only to a newly created document; an existing params file without it
    // is refused.
    if (target == nullptr && state == EXmlLoad::Missing)
      target = xmlNewChild(root, nullptr, BAD_CAST ParamsElement, nullptr);
    if (target == nullptr) return false;
  }

  // These changes are made in memory only; nothing is written until every check above has passed.
  SetAttribute(exchangeParams, "ExternParamsFile", stored);
  SetAttribute(exchangeParams, "UseExternParamsFile", std::to_string(useExtern));
  // With useExtern 0, target is still the exchange file's PrintingParams, so the values land
  // there.
  for (size_t i = 0; i < values.size(); ++i) SetAttribute(target, SetParamNames[i], values[i]);

  // The params file is saved first; if that fails, the exchange file is not saved. If the exchange
  // save fails afterwards, the params file stays written.
  if (paramsDoc && XML_SaveConfined(paramsDoc.get(), ProjectsFolder(), relative) != 0) return false;
  return XML_SaveAtomic(exchangeDoc.get(), exchange) == 0;
}

// A value that the settings file can keep: text an attribute can hold, without DEL.
bool IsStorableText(const std::string& text) {
  // DEL is refused in addition to whatever PlainText rejects.
  return PlainText(text) && text.find('\x7F') == std::string::npos;
}

}  // namespace

xmlNodePtr ChildElement(xmlNodePtr parent, const char* name) {
  return parent ? XML_FindNode(name, parent->children, false) : nullptr;
}

xmlNodePtr RootNamed(xmlDocPtr doc, const char* name) {
  const xmlNodePtr root = doc ? xmlDocGetRootElement(doc) : nullptr;
  // Gives nullptr for a null document or a root with another name.
  return root && std::strcmp(reinterpret_cast<const char*>(root->name), name) == 0 ? root : nullptr;
}

std::string StoredParamsPath(const std::string& externParamsFile) {
  // Example: "line1" gives PROJECTS_ROOT_PATH + "/line1.par", while "a.par" keeps its single
  // suffix.
  std::string stored = PROJECTS_ROOT_PATH + "/" + externParamsFile;
  if (!EndsWith(stored, ".par")) stored += ".par";
  return stored;
}

bool PrinterPrintHeadName(std::string& name) {
  const std::string info = PrinterDriverFile("info");
  // Without the driver's info file, the head named by the editor's open project is used instead.
  if (!FileExists(info)) return EditorPrintHeadName(name);
  const int fd = open(info.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string text(InfoFileLimit, '\0');
  size_t length = 0;
  while (length < text.size()) {
    const ssize_t n = read(fd, text.data() + length, text.size() - length);
    if (n < 0 && errno == EINTR) continue;
    // A read error ends the loop like end of file, and the search uses whatever was read.
    if (n <= 0) break;
    length += static_cast<size_t>(n);
  }
  close(fd);
  text.resize(length);
  static const std::string key = "PrintHeadName:";
  const size_t start = text.find(key);
  // Uses only the first occurrence; the rest of its line is taken untrimmed, as TextAfterMark
  // does.
  if (start == std::string::npos) return false;
  const size_t from = start + key.size();
  const size_t end = text.find('\n', from);
  name = text.substr(from, end == std::string::npos ? std::string::npos : end - from);
  return true;
}

bool PrintHeadDefaults(const std::string& head, std::array<std::string, 17>& defaults) {
  XmlDocOwner table(XML_ReadFile(PRINTER_HEADS_FILE));
  const xmlNodePtr root = RootNamed(table.get(), "TVQ_PrintHeads");
  if (root == nullptr) return false;
  // The first PrintHeadDescription whose PrintHeadName equals head. An unknown head gives nullptr
  // and then false.
  const xmlNodePtr entry =
      XML_FindPropertyNode("PrintHeadDescription", root->children, "PrintHeadName", head.c_str());
  const xmlNodePtr params = Child(entry, ParamsElement);
  if (params == nullptr) return false;
  // Missing attributes become "".
  for (size_t i = 0; i < defaults.size(); ++i) defaults[i] = Attribute(params, DefaultParamNames[i]);
  return true;
}

bool QParamUnits::Load() {
  // Cleared first, so after a failed Load Unit answers "".
  units_ = nullptr;
  XmlDocOwner settings(XML_ReadFile(XML_DEVICE_SETTINGS_FILE));
  const xmlNodePtr settingsRoot = RootNamed(settings.get(), "TVQ_DeviceSettings");
  if (settingsRoot == nullptr) return false;
  const std::string language = xml2string_nodeval(Child(settingsRoot, "Language"), "");

  // The fallback when the index is missing, has no entry for the language, or the entry has no
  // FileName.
  std::string fileName = "english.xml";
  XmlDocOwner index(XML_ReadFile(XML_LANGUAGE_FILE));
  if (const xmlNodePtr indexRoot = RootNamed(index.get(), "TVQ_LanguageDescription")) {
    const xmlNodePtr lang = XML_FindPropertyNode("lang", indexRoot->children, "value", language.c_str());
    if (lang && xmlHasProp(lang, BAD_CAST "FileName")) fileName = Attribute(lang, "FileName");
  }
  // A name that IsPlainName rejects makes Load fail before any path is built from it.
  if (!IsPlainName(fileName)) return false;
  // doc_ must outlive units_, which points into this document.
  doc_.reset(XML_ReadConfined(HOME_PATH + "/language", fileName));
  units_ = Child(RootNamed(doc_.get(), "TVQ_LanguageFile"), "TVQ_ParametersUnitsLanguage");
  return units_ != nullptr;
}

std::string QParamUnits::Unit(const std::string& param) const {
  if (units_ == nullptr) return "";
  const std::string name = param + "_Unit";
  // Example: "Pressure" looks up the param whose name is "Pressure_Unit" and returns its value.
  return Attribute(XML_FindPropertyNode("param", units_->children, "name", name.c_str()), "value");
}

// Example: ("40", "mm") gives "40 mm"; an empty unit leaves a trailing blank.
std::string PlainForm(const std::string& value, const std::string& unit) { return value + " " + unit; }

// Example: unit "[No/Yes]" with index 1 gives "Yes".
std::string ChoiceForm(const std::string& unit, int index) { return Item(Inner(unit), '/', index); }

std::string TriggerSignalForm(const std::string& unit, int triggerType, int signalMode) {
  // Example: unit "[A/B]|[C/D]" with TriggerType 1 and mode 0 gives "C".
  return ChoiceForm(Item(unit, '|', triggerType), signalMode);
}

std::string TriggerSignalUnit(const std::string& unit, int triggerType) {
  // Example: unit "[A/B]|[C/D]" with TriggerType 1 gives "C/D".
  return Inner(Item(unit, '|', triggerType));
}

// ---------------------------------------------------------------- handlers

void Handle_CMD_SET_PRINTER_PARAMS(const QCaller&) {
  ReadCGIIntValue();
  const std::string mode = ReadCGIStringValue();
  const std::string externParamsFile = ReadCGIStringValue();
  const int useExtern = ReadCGIIntValue();
  std::array<std::string, 16> values;
  for (std::string& value : values) value = ReadCGIStringValue();

  const std::string stored = StoredParamsPath(externParamsFile);
  std::string relative;
  // Strips PROJECTS_ROOT_PATH and "/" from stored. The remainder must lie beneath the projects
  // folder, and relative receives the path later used for the save.
  if (!BeneathFolder(ProjectsFolder(), stored.substr(PROJECTS_ROOT_PATH.size() + 1), relative)) {
    AnswerError();
    return;
  }
  // Only "editor" selects the editor's project; any other mode writes the printer's project.
  const bool editor = mode == "editor";
  const std::string& exchange = editor ? EDITOR_XML_PROJECT_FILE : PRINTER_XML_PROJECT_FILE;
  QLinkPlan plan(1);  // the files and the manager's reload: time for the reload, or no file
  if (!plan.BeginSettled(editor ? ELinkPeer::Editor : ELinkPeer::Printer)) return;
  if (!StorePrinterParams(exchange, stored, relative, useExtern, values)) {
    AnswerError();
    return;
  }
  // Only a params file that was really written is reported to the plan.
  if (useExtern != 0) plan.Wrote(HOME_PATH + "/" + stored);
  if (editor)
    plan.Send(ELinkPeer::Editor, 2005);  // ED_CHANGE_PARAM
  else
    plan.Send(ELinkPeer::Printer, 12005);  // P_CHANGE_PARAM
  // After a refused reload the files stay written and no OK is answered.
  if (AnswerHasError()) return;
  if (mode == "printer") Beeper("20");
  jsonOutput.Add("Status", "OK");
}

void Handle_CREATE_PARAMS_FILE(const QCaller&) {
  ReadCGIIntValue();
  // ".par" is always appended, so "x.par" becomes "x.par.par", unlike StoredParamsPath.
  const std::string name = ReadCGIStringValue() + ".par";
  std::string relative;
  if (!BeneathFolder(ProjectsFolder(), name, relative)) {
    AnswerError();
    return;
  }
  // The lock is taken before the existence check. An existing file answers FileExists even when
  // the lock is not held; otherwise a lock that is not held answers Error.
  QSharedFileLock lock(ProjectsFolder() + "/" + name);
  const EEntryKind existing = EntryBeneath(ProjectsFolder(), name);
  if (existing == EEntryKind::File) {
    jsonOutput.Add("Status", "FileExists");
    return;
  }
  std::string head;
  std::array<std::string, 17> defaults;
  if (!lock.Held() || existing == EEntryKind::Refused || !PrinterPrintHeadName(head) ||
      !PrintHeadDefaults(head, defaults)) {
    AnswerError();
    return;
  }
  // A fresh document whose root holds one PrintingParams element with the seventeen head defaults.
  XmlDocOwner doc(xmlNewDoc(BAD_CAST "1.0"));
  const xmlNodePtr root = xmlNewDocNode(doc.get(), nullptr, BAD_CAST ProjectRoot, nullptr);
  xmlDocSetRootElement(doc.get(), root);
  const xmlNodePtr params = xmlNewChild(root, nullptr, BAD_CAST ParamsElement, nullptr);
  for (size_t i = 0; i < defaults.size(); ++i) SetAttribute(params, DefaultParamNames[i], defaults[i]);
  if (XML_SaveConfined(doc.get(), ProjectsFolder(), relative) != 0) {
    AnswerError();
    return;
  }
  jsonOutput.Add("Status", "OK");
}

void Handle_GET_PARAMS_FILE_PREVIEW(const QCaller&) {
  ReadCGIIntValue();
  const std::string filePath = ReadCGIStringValue();
  std::string relative;
  QParamUnits units;
  XmlDocOwner doc;
  // The file is read only when its path is beneath the projects folder and the units load;
  // otherwise doc stays empty and the answer is Error.
  if (BeneathFolder(ProjectsFolder(), filePath, relative) && units.Load())
    doc.reset(XML_ReadConfined(ProjectsFolder(), relative));
  const xmlNodePtr params = Child(RootNamed(doc.get(), ProjectRoot), ParamsElement);
  if (params == nullptr) {
    AnswerError();
    return;
  }
  jsonOutput.Add("Status", "OK");
  const auto number = [&](const char* name) { return ItemNumber(Attribute(params, name)); };
  for (const auto& p : PreviewParams) {
    const std::string value = Attribute(params, p.name);
    const std::string unit = units.Unit(p.name);
    switch (p.form) {
      case EUnitForm::Plain: jsonOutput.Add(p.name, PlainForm(value, unit)); break;
      case EUnitForm::Choice: jsonOutput.Add(p.name, ChoiceForm(unit, ItemNumber(value))); break;
      case EUnitForm::TriggerSignal:
        // The section is chosen by this file's own TriggerType value.
        jsonOutput.Add(p.name, TriggerSignalForm(unit, number("TriggerType"), ItemNumber(value)));
        break;
    }
  }
}

void Handle_GET_PRINTING_PARAMS(const QCaller&) {
  ReadCGIIntValue();
  const std::string mode = ReadCGIStringValue();
  const std::string useExtern = ReadCGIStringValue();
  const std::string externParamsFile = ReadCGIStringValue();

  XmlDocOwner source;
  // Only the exact text "1" reads the external file.
  if (useExtern == "1") {
    std::string relative;
    // The entry must be a file and the path must lie beneath the projects folder; otherwise
    // ExternalParamsFileNotFound is answered.
    if (EntryBeneath(ProjectsFolder(), externParamsFile) != EEntryKind::File ||
        !BeneathFolder(ProjectsFolder(), externParamsFile, relative)) {
      jsonOutput.Add("Status", "ExternalParamsFileNotFound");
      return;
    }
    source.reset(XML_ReadConfined(ProjectsFolder(), relative));
  } else {
    source.reset(XML_ReadFile(mode == "editor" ? EDITOR_XML_PROJECT_FILE : PRINTER_XML_PROJECT_FILE));
  }
  const xmlNodePtr params = Child(RootNamed(source.get(), ProjectRoot), ParamsElement);
  QParamUnits units;
  // The units must load even here, because the TriggerSignalMode unit is answered.
  if (params == nullptr || !units.Load()) {
    AnswerError();
    return;
  }
  jsonOutput.Add("Status", "OK");
  jsonOutput.Add("TriggerSignalMode_Unit",
                 TriggerSignalUnit(units.Unit("TriggerSignalMode"), ItemNumber(Attribute(params, "TriggerType"))));
  // The values are answered as stored, without units.
  for (const char* name : ReadParams) jsonOutput.Add(name, Attribute(params, name));
}

void Handle_SET_PRINTING_PARAMS_TYPE(const QCaller&) {
  ReadCGIIntValue();
  // Only "default" restores the head's defaults; any other text just clears UseExternParamsFile.
  const bool toDefaults = ReadCGIStringValue() == "default";
  // The short-info file, the manager's reload and its save: time for both
  // exchanges, or the file is not written.
  QLinkPlan plan(2);
  if (!plan.BeginSettled(ELinkPeer::Editor)) return;
  bool complete = true;
  const EXmlEdit edit = EditXmlFile(EDITOR_XML_PROJECT_FILE, ProjectRoot, false, [&](xmlDocPtr, xmlNodePtr root) {
    const xmlNodePtr params = Child(root, ParamsElement);
    std::array<std::string, 17> defaults;
    if (params == nullptr ||
        (toDefaults && !PrintHeadDefaults(Attribute(Child(root, "ProjectSettings"), "PrintHeadName"), defaults))) {
      complete = false;
      return false;
    }
    SetAttribute(params, "UseExternParamsFile", "0");
    if (toDefaults)
      for (size_t i = 0; i < defaults.size(); ++i) SetAttribute(params, DefaultParamNames[i], defaults[i]);
    return true;
  }, EFileKind::Work);
  // complete tells a refusal in the callback apart from other results. Any result but Saved,
  // Unchanged included, answers Error.
  if (!complete || edit != EXmlEdit::Saved) {
    AnswerError();
    return;
  }
  // The project is saved once the manager has taken the change, or may have: the
  // save is sent after a reload whose answer came too late, not after a refusal.
  const ELinkResult changed = plan.Send(ELinkPeer::Editor, 2000);  // ED_CHANGE_PROJECT
  // Any other result returns here without a Status from this handler.
  if (changed != ELinkResult::Answered && changed != ELinkResult::Unanswered) return;
  if (changed == ELinkResult::Answered && AnswerHasError()) {
    AnswerError();
    return;
  }
  usleep(SaveAfterChangeMicroseconds);
  const ELinkResult saved = plan.Send(ELinkPeer::Editor, 1020);  // ED_SAVE_PROJECT
  if (saved == ELinkResult::Answered && AnswerHasError()) AnswerError();
  // OK only when both exchanges were answered and the last answer holds no error. An unanswered
  // exchange leaves no Status.
  if (changed == ELinkResult::Answered && saved == ELinkResult::Answered && !AnswerHasError())
    jsonOutput.Add("Status", "OK");
}

void Handle_SET_ENCODER_CONSTANT_VALUE(const QCaller&) {
  ReadCGIIntValue();
  const std::string encoderConstant = ReadCGIStringValue();
  const std::string conveyorSpeed = ReadCGIStringValue();
  const std::string pressure = ReadCGIStringValue();
  // Stored as sent; only what would break the file is refused.
  if (!IsStorableText(encoderConstant) || !IsStorableText(conveyorSpeed) || !IsStorableText(pressure)) {
    AnswerError();
    return;
  }
  // A file without PrintingParams is left as it is and answered as written.
  const EXmlEdit edit =
      EditXmlFile(XML_DEVICE_SETTINGS_FILE, "TVQ_DeviceSettings", false, [&](xmlDocPtr, xmlNodePtr root) {
        const xmlNodePtr params = Child(root, ParamsElement);
        if (params == nullptr) return false;
        SetAttribute(params, "EncoderConstant", encoderConstant);
        SetAttribute(params, "ConveyorSpeed", conveyorSpeed);
        SetAttribute(params, "Pressure", pressure);
        return true;
      });
  // Unchanged is answered as OK, as Saved is.
  jsonOutput.Add("Status", edit == EXmlEdit::Saved || edit == EXmlEdit::Unchanged ? "OK" : "Error");
}

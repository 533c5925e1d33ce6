/*
 * Handles the object-change command: reads the command's leading values, checks that the object
 * file still holds the named selection, then changes and saves that file by mode and tells the
 * editor peer to load it back. In "Params" mode, table rows drive the whole edit. The read rows
 * pull request values in a fixed order, and their conditions test values that earlier rows have
 * already set. The write rows then turn those values into attributes on the object, its EditorData
 * and its VariableFManager. The tables are built once on first use. The code works through the
 * shared `doc`, `jsonOutput`, `answer` and `instream` globals.
 */
#include "ChangeObject.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <sstream>

#include "CgiReaders.h"
#include "CommandHandlers.h"
#include "EditorPaths.h"
#include "Files.h"
#include "GatewayRoutines.h"
#include "JsonWriter.h"
#include "LinkPlan.h"
#include "ObjectGroupInfo.h"
#include "SocketLink.h"
#include "XmlAccess.h"

// A name never set reads as 0, so a write row whose source was never read stores "0".
int QChangeRequest::Int(const std::string& name) const {
  const auto it = ints_.find(name);
  return it == ints_.end() ? 0 : it->second;
}

// The empty string is static so that a reference can still be returned for an absent name.
const std::string& QChangeRequest::Text(const std::string& name) const {
  static const std::string none;
  const auto it = texts_.find(name);
  return it == texts_.end() ? none : it->second;
}

// A name set as text wins over any integer. For example, an image's unread FontName was set to ""
// by ReadChangeValues, so Value gives "", while "x" was set with SetInt and gives its decimal
// form.
std::string QChangeRequest::Value(const std::string& name) const {
  return HasText(name) ? Text(name) : std::to_string(Int(name));
}

namespace {

// Bounds both the separatorObjectN rows read and the ObjectN attributes written.
constexpr int MaxSeparatorObjects = 12;
// Counters are numbered 1 to 3 and their values carry the suffixes "_1" to "_3".
constexpr int CounterCount = 3;

// Type() is the first value read, so every condition below can rely on it while later rows are
// still being read.
bool Is(const QChangeRequest& r, const char* type) { return r.Type() == type; }

bool Always(const QChangeRequest&) { return true; }
bool IsText(const QChangeRequest& r) { return Is(r, "TextObject"); }
bool IsImage(const QChangeRequest& r) { return Is(r, "ImageObject"); }
bool IsShape(const QChangeRequest& r) { return Is(r, "ShapeObject"); }
bool IsSpecial(const QChangeRequest& r) { return Is(r, "SpecialObject"); }
bool IsBarcode(const QChangeRequest& r) { return Is(r, "BarcodeObject"); }
bool NotShape(const QChangeRequest& r) { return !IsShape(r); }
// Objects that carry a font: all but images and shapes.
bool HasFont(const QChangeRequest& r) { return !IsImage(r) && !IsShape(r); }
bool TextWithFont(const QChangeRequest& r) { return HasFont(r) && IsText(r); }
// The field types whose objects carry a MustEdit value; FieldType is the second value read.
bool MayMustEdit(const QChangeRequest& r) {
  const std::string& f = r.FieldType();
  return f == "Normal" || f == "Counter" || f == "UnivDateTime" || f == "TxtFile";
}
// Images are excluded from reading MustEdit but not from writing it, so an image with such a field
// gets MustEdit written as 0.
bool ReadsMustEdit(const QChangeRequest& r) { return HasFont(r) && MayMustEdit(r); }
bool WritesMustEdit(const QChangeRequest& r) { return NotShape(r) && MayMustEdit(r); }
bool PlainText(const QChangeRequest& r) { return IsText(r) && r.FieldType() == "Normal"; }
// The ShapeType value that makes a shape count as a line for the LineType and Filled rows.
constexpr int ShapeLine = 2;
// ShapeType is read before LineType and Filled, so these conditions already see it while the table
// is being read.
bool ShapeIsLine(const QChangeRequest& r) { return IsShape(r) && r.Int("ShapeType") == ShapeLine; }
bool ShapeNotLine(const QChangeRequest& r) { return IsShape(r) && r.Int("ShapeType") != ShapeLine; }

// With ConstrainProportions set, FontSizeY copies FontSize. For example, FontSize 12, FontSizeY 20
// and ConstrainProportions 1 give "12".
std::string FontSizeY(const QChangeRequest& r) {
  return std::to_string(r.Int("ConstrainProportions") != 0 ? r.Int("FontSize") : r.Int("FontSizeY"));
}
// Printable is always written as "1".
std::string One(const QChangeRequest&) { return "1"; }
// AutoSize 2 gives "1"; every other value gives "0".
std::string TransformMode(const QChangeRequest& r) { return r.Int("AutoSize") == 2 ? "1" : "0"; }
// A filled shape stores line width 0. For example, Filled 1 with LineWidth 3 gives "0".
std::string ShapeLineWidth(const QChangeRequest& r) {
  return std::to_string(r.Int("Filled") == 1 ? 0 : r.Int("LineWidth"));
}
// The value is widened before subtracting, so INT_MIN cannot overflow. For example, 1 becomes "0"
// and an unread 0 becomes "-1".
std::string SubType(const QChangeRequest& r) { return std::to_string(static_cast<long long>(r.Int("SubType")) - 1); }

QChangeTable MakeObjectTable() {
  using K = EValueKind;
  using T = EWriteTarget;
  QChangeTable t;
  // These rows must follow the order in which the request sends its values, because each carried
  // row takes the next reader value. A row whose condition fails takes none.
  t.Reads = {
      {"SelectedObjectType", K::Text, Always},
      {"SelectedObjectVFType", K::Text, Always},
      {"ObjectName", K::Text, Always},
      {"ObjectSize", K::Text, Always},
      {"ObjectPosition", K::Text, Always},
      {"Space", K::Int, IsSpecial},
      {"RowMultiply", K::Int, HasFont},
      {"LetterSpacing", K::Int, HasFont},
      {"FontSize", K::Int, HasFont},
      {"FontSizeY", K::Int, HasFont},
      {"ConstrainProportions", K::Int, HasFont},
      {"FontName", K::Text, HasFont},
      {"LineSpacing", K::Int, TextWithFont},
      {"MustEdit", K::Int, ReadsMustEdit},
      {"ExternalScript", K::Text, IsText},
      {"AutoSize", K::Int, NotShape},
      {"ObjectRotate", K::Int, NotShape},
      {"Transparent", K::Int, Always},
      {"ObjectText", K::Text, PlainText},
      {"IsLinked", K::Int, PlainText},
      {"LinkedToObject", K::Text, PlainText},
      {"ImagePath", K::Text, IsImage},
      {"LineWidth", K::Int, IsShape},
      {"ShapeType", K::Int, IsShape},
      {"LineType", K::Int, ShapeIsLine},
      {"Filled", K::Int, ShapeNotLine},
      {"Invert", K::Int, IsShape},
      {"BarcodeType", K::Text, IsBarcode},
      {"AutoAdjustText", K::Int, IsBarcode},
      {"Signature", K::Int, IsBarcode},
      {"Text", K::Text, IsBarcode},
      {"BorderSize", K::Int, IsBarcode},
      {"BorderType", K::Int, IsBarcode},
      {"SubType", K::Int, IsBarcode},
  };
  // Values an image or shape does not carry read as 0 and "", which is what the
  // file gets for them (FontName "fonts/", Field14 0, MustEdit 0 for images ...).
  t.Writes = {
      {T::Object, "ObjectName", Always, "ObjectName"},
      {T::Object, "RowMultiply", Always, "RowMultiply"},
      {T::Object, "LetterSpacing", Always, "LetterSpacing"},
      {T::Object, "FontSize", Always, "FontSize"},
      {T::Object, "FontName", Always, "FontName", FONTS_ROOT_PATH + "/"},
      {T::EditorData, "Field14", Always, "ConstrainProportions"},
      {T::Object, "Transparent", Always, "Transparent"},
      {T::Object, "x", Always, "x"},
      {T::Object, "y", Always, "y"},
      {T::Object, "w", Always, "w"},
      {T::Object, "h", Always, "h"},
      {T::Object, "Printable", Always, "", "", One},
      {T::Object, "LineSpacing", IsText, "LineSpacing"},
      {T::Object, "ExternalScript", IsText, "ExternalScript"},
      {T::Object, "FontSizeY", Always, "", "", FontSizeY},
      {T::Object, "Space", IsSpecial, "Space"},
      {T::Object, "MustEdit", WritesMustEdit, "MustEdit"},
      {T::Object, "AutoSize", NotShape, "AutoSize"},
      {T::Object, "ObjectRotate", NotShape, "ObjectRotate"},
      {T::Object, "Text", PlainText, "ObjectText"},
      {T::Object, "IsLinked", PlainText, "IsLinked"},
      {T::Object, "LinkedToObject", PlainText, "LinkedToObject"},
      {T::Object, "TransformMode", IsImage, "", "", TransformMode},
      {T::Object, "ImagePath", IsImage, "ImagePath"},
      {T::Object, "Filled", IsShape, "Filled"},
      {T::Object, "LineWidth", IsShape, "", "", ShapeLineWidth},
      {T::Object, "Invert", IsShape, "Invert"},
      {T::Object, "LineType", IsShape, "LineType"},
      {T::Object, "BarcodeName", IsBarcode, "BarcodeName"},
      {T::Object, "BarcodeID", IsBarcode, "BarcodeType"},
      {T::Object, "Cmd", IsBarcode, "Cmd"},
      {T::Object, "Text", IsBarcode, "Text"},
      {T::Object, "Signature", IsBarcode, "Signature"},
      {T::Object, "AutoAdjustText", IsBarcode, "AutoAdjustText"},
      {T::Object, "BorderType", IsBarcode, "BorderType"},
      {T::Object, "BorderSize", IsBarcode, "BorderSize"},
      {T::Object, "SubType", IsBarcode, "", "", SubType},
  };
  return t;
}

QChangeTable MakeDateTimeTable() {
  using K = EValueKind;
  using T = EWriteTarget;
  QChangeTable t;
  // Every date-time value is always read, in this order.
  t.Reads = {
      {"DateEnabled", K::Int, Always},      {"DateSeparator", K::Text, Always},
      {"DateFormat", K::Text, Always},      {"DateOffset", K::Int, Always},
      {"TimeOffset", K::Int, Always},       {"TimeEnabled", K::Int, Always},
      {"TimeSeparator", K::Text, Always},   {"TimeFormat", K::Text, Always},
      {"DateTimeVFOrder", K::Int, Always},  {"FormattingString", K::Text, Always},
      {"AdvancedFormattingString", K::Int, Always}, {"AdvancedSettings", K::Int, Always},
  };
  // The formatting values go to VariableFManager and the form settings go to EditorData Field0 to
  // Field7 and Field13.
  t.Writes = {
      {T::Field, "FormattingString", Always, "FormattingString"},
      {T::Field, "DateOffset", Always, "DateOffset"},
      {T::Field, "TimeOffset", Always, "TimeOffset"},
      {T::EditorData, "Field0", Always, "DateEnabled"},
      {T::EditorData, "Field1", Always, "TimeEnabled"},
      {T::EditorData, "Field2", Always, "DateTimeVFOrder"},
      {T::EditorData, "Field3", Always, "DateSeparator"},
      {T::EditorData, "Field4", Always, "DateFormat"},
      {T::EditorData, "Field5", Always, "TimeSeparator"},
      {T::EditorData, "Field6", Always, "TimeFormat"},
      {T::EditorData, "Field7", Always, "AdvancedFormattingString"},
      {T::EditorData, "Field13", Always, "AdvancedSettings"},
  };
  return t;
}

// For example, 4 gives "Field4".
std::string EditorField(int number) { return "Field" + std::to_string(number); }

// Three chained counters of eleven values each, then AdvancedSettings and CascadeDir.
QChangeTable MakeCounterTable() {
  using K = EValueKind;
  using T = EWriteTarget;
  QChangeTable t;
  // Each pass appends the eleven values of one counter, so counter 2's values follow all of
  // counter 1's.
  for (int k = 1; k <= CounterCount; ++k) {
    const std::string n = "_" + std::to_string(k);
    t.Reads.insert(t.Reads.end(), {
        {"Visible" + n, K::Int, Always},  {"Min" + n, K::Int, Always},
        {"Max" + n, K::Int, Always},      {"StartVal" + n, K::Int, Always},
        {"Step" + n, K::Int, Always},     {"Length" + n, K::Int, Always},
        {"Suffix" + n, K::Text, Always},  {"StartMode" + n, K::Int, Always},
        {"FillIn" + n, K::Int, Always},   {"Event" + n, K::Int, Always},
        {"FormattingString" + n, K::Text, Always},
    });
    // Counter 1 uses Field0 to Field2, counter 2 uses Field3 to Field5 and counter 3 uses Field6
    // to Field8, which leaves Field13 for AdvancedSettings.
    const int field = 3 * (k - 1);
    // The counter's FormattingString is stored with "%" put before it.
    t.Writes.insert(t.Writes.end(), {
        {T::Field, "Visible" + n, Always, "Visible" + n},
        {T::Field, "Min" + n, Always, "Min" + n},
        {T::Field, "Max" + n, Always, "Max" + n},
        {T::Field, "StartVal" + n, Always, "StartVal" + n},
        {T::Field, "Step" + n, Always, "Step" + n},
        {T::Field, "Event" + n, Always, "Event" + n},
        {T::Field, "StartMode" + n, Always, "StartMode" + n},
        {T::Field, "FormattingString" + n, Always, "FormattingString" + n, "%"},
        {T::EditorData, EditorField(field), Always, "Length" + n},
        {T::EditorData, EditorField(field + 1), Always, "Suffix" + n},
        {T::EditorData, EditorField(field + 2), Always, "FillIn" + n},
    });
  }
  // These two values come after all three counters' values in the request.
  t.Reads.push_back({"AdvancedSettings", K::Int, Always});
  t.Reads.push_back({"CascadeDir", K::Int, Always});
  t.Writes.push_back({T::Field, "CascadeDir", Always, "CascadeDir"});
  t.Writes.push_back({T::EditorData, "Field13", Always, "AdvancedSettings"});
  return t;
}

// The stored form is the decimal text of the clamped or converted value.
std::string ReadyToPrintAfterText(const QChangeRequest& r) { return std::to_string(ReadyToPrintAfterValue(r)); }
// When SeparatorASCIICode is nonzero, the typed separator text is stored as it is. Otherwise the
// first byte's signed value is stored, and an empty separator gives "0".
std::string SeparatorText(const QChangeRequest& r) {
  return r.Int("SeparatorASCIICode") != 0 ? r.Text("Separator") : std::to_string(SeparatorValue(r));
}

// The target objects (separatorObject1 ...) follow the table's rows; they are
// written by WriteFieldValues after their check.
QChangeTable MakeComPortTable() {
  using K = EValueKind;
  using T = EWriteTarget;
  QChangeTable t;
  t.Reads = {
      {"Port", K::Text, Always},
      {"Baud", K::Text, Always},
      {"BitCount", K::Int, Always},
      {"OnPrintStart", K::Text, Always},
      {"OnDataProcess", K::Text, Always},
      {"OnPrintFinish", K::Text, Always},
      {"Prefix", K::Text, Always},
      {"Suffix", K::Text, Always},
      {"SendingMsgsFormat", K::Int, Always},
      {"DataBuffering", K::Int, Always},
      {"NoDataAction", K::Int, Always},
      {"MaxRepeatCount", K::Int, Always},
      {"ScriptName", K::Text, Always},
      {"FormattingString", K::Text, Always},
      {"AdvancedSettings", K::Int, Always},
      {"CommunicationType", K::Int, Always},
      {"ASCIICode", K::Int, Always},
      {"ReadyToPrintAfter", K::Text, Always},  // a number or a typed character
      {"Separator", K::Text, Always},
      {"SeparatorASCIICode", K::Int, Always},
      {"separatorDataCount", K::Int, Always},
  };
  // All twelve separatorObject values are always read, so the request carries twelve names however
  // many are used.
  for (int i = 1; i <= MaxSeparatorObjects; ++i)
    t.Reads.push_back({"separatorObject" + std::to_string(i), K::Text, Always});
  // The ReadyToPrintAfter and Separator attributes are computed from several request values; the
  // separator objects are written separately.
  t.Writes = {
      {T::Field, "Port", Always, "Port"},
      {T::Field, "Baud", Always, "Baud"},
      {T::Field, "BitCount", Always, "BitCount"},
      {T::Field, "OnPrintStart", Always, "OnPrintStart"},
      {T::Field, "OnDataProcess", Always, "OnDataProcess"},
      {T::Field, "OnPrintFinish", Always, "OnPrintFinish"},
      {T::Field, "SendingMsgsFormat", Always, "SendingMsgsFormat"},
      {T::Field, "DataBuffering", Always, "DataBuffering"},
      {T::Field, "NoDataAction", Always, "NoDataAction"},
      {T::Field, "MaxRepeatCount", Always, "MaxRepeatCount"},
      {T::Field, "ScriptName", Always, "ScriptName"},
      {T::Field, "FormattingString", Always, "FormattingString"},
      {T::Field, "SeparatorDataCount", Always, "separatorDataCount"},
      {T::Field, "CommunicationType", Always, "CommunicationType"},
      {T::Field, "ReadyToPrintAfter", Always, "", "", ReadyToPrintAfterText},
      {T::Field, "Separator", Always, "", "", SeparatorText},
      {T::EditorData, "Field1", Always, "Prefix"},
      {T::EditorData, "Field2", Always, "Suffix"},
      {T::EditorData, "Field3", Always, "ASCIICode"},
      {T::EditorData, "Field4", Always, "SeparatorASCIICode"},
      {T::EditorData, "Field13", Always, "AdvancedSettings"},
  };
  return t;
}

// An empty path stays empty. Otherwise the user-places folder is put before it, so "a.txt" becomes
// USER_PLACES_ROOT_PATH + "/a.txt".
std::string TextFilePath(const QChangeRequest& r) {
  const std::string& path = r.Text("FilePath");
  return path.empty() ? std::string() : USER_PLACES_ROOT_PATH + "/" + path;
}

QChangeTable MakeTextFileTable() {
  using K = EValueKind;
  using T = EWriteTarget;
  QChangeTable t;
  t.Reads = {
      {"FilePath", K::Text, Always},  {"LineCount", K::Int, Always},
      {"LineStep", K::Int, Always},   {"LineMax", K::Int, Always},
      {"LineStartValue", K::Int, Always}, {"StartMode", K::Int, Always},
  };
  t.Writes = {
      {T::Field, "FilePath", Always, "", "", TextFilePath},
      {T::Field, "LineCount", Always, "LineCount"},
      {T::Field, "LineMax", Always, "LineMax"},
      {T::Field, "LineStep", Always, "LineStep"},
      {T::Field, "LineStartVal", Always, "LineStartValue"},
      {T::Field, "StartMode", Always, "StartMode"},
  };
  return t;
}

// The text-file path must name something inside the user's text folder.
bool TextFilePathConfined(const std::string& path) {
  // An empty path is accepted and is written as an empty FilePath.
  if (path.empty()) return true;
  const std::string folder = HOME_PATH + "/" + USER_PLACES_ROOT_PATH;
  // When the folder exists under HOME_PATH, the path is checked against it by PathIsConfined.
  if (access(folder.c_str(), F_OK) == 0) return PathIsConfined(folder, path);
  // Without the folder nothing in it can be read; still refuse a path that leaves it.
  return PathIsConfined(HOME_PATH, USER_PLACES_ROOT_PATH + "/" + path);
}

// Bytes above 127 become negative through signed char; an empty text gives 0.
int SignedByte(const std::string& text) {
  return text.empty() ? 0 : static_cast<int>(static_cast<signed char>(text[0]));
}

// A text read by the request's integer rule (-1 when it is not a number).
int IntByReaderRule(const std::string& text) {
  // The text is given the form "=value" so that the request stream reads it like any other request
  // value.
  QCgiStream stream;
  stream.Assign("=" + text);
  return stream.ReadInt();
}

// The leading '+' is stripped because from_chars refuses it. For example, "+12" gives 12, while
// "12a", "+" and "++1" fail because the whole text must be consumed and be non-empty; a value out
// of int range also fails.
bool ParseInt(std::string_view text, int& value) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, value);
  return !text.empty() && error == std::errc() && at == end;
}

void SetAttribute(xmlNodePtr node, const std::string& name, const std::string& value) {
  // A null node is how a missing EditorData or VariableFManager has its writes skipped.
  if (node == nullptr) return;
  xmlSetProp(node, reinterpret_cast<const xmlChar*>(name.c_str()),
             reinterpret_cast<const xmlChar*>(value.c_str()));
}

// Returns "" when the attribute or its text is absent. Otherwise the pointer points into the
// document, so callers copy it before the document is freed.
const char* AttributeText(xmlNodePtr node, const char* name) {
  const xmlAttr* a = xmlHasProp(node, reinterpret_cast<const xmlChar*>(name));
  return a && a->children && a->children->content ? reinterpret_cast<const char*>(a->children->content) : "";
}

}  // namespace

const QChangeTable& ObjectChangeTable() {
  // Built once on the first call; the C++ static initialisation runs it a single time.
  static const QChangeTable table = MakeObjectTable();
  return table;
}

// Each field table is built once. Any field type not listed, including an empty one, gets null and
// so has no field values.
const QChangeTable* FieldChangeTable(const std::string& fieldType) {
  static const QChangeTable dateTime = MakeDateTimeTable(), counter = MakeCounterTable(),
                            comPort = MakeComPortTable(), textFile = MakeTextFileTable();
  if (fieldType == "UnivDateTime") return &dateTime;
  if (fieldType == "Counter") return &counter;
  if (fieldType == "ComPort") return &comPort;
  if (fieldType == "TxtFile") return &textFile;
  return nullptr;
}

// Every row leaves a value of its kind, so after the call every row name is set, as 0 or "" when
// not carried. Conditions see the values of earlier rows.
void ReadChangeValues(const std::vector<QReadRow>& rows, QChangeRequest& request) {
  for (const QReadRow& row : rows) {
    const bool carried = row.When(request);
    if (row.Kind == EValueKind::Int)
      request.SetInt(row.Name, carried ? ReadCGIIntValue() : 0);
    else
      request.SetText(row.Name, carried ? ReadCGIStringValue() : std::string());
  }
}

// A null object leaves all three targets null, so every write is skipped.
QChangeTargets ChangeTargetsOf(xmlNodePtr object) {
  QChangeTargets t;
  t.Object = object;
  if (object != nullptr) {
    t.EditorData = XML_FindNode("EditorData", object->children, true);
    t.Field = XML_FindNode("VariableFManager", object->children, false);
  }
  return t;
}

// Rows are applied in order, so a later row for the same attribute would replace an earlier one.
// The two "Text" rows of the object table never both hold, because plain text and barcode types
// differ.
void WriteChangeValues(const std::vector<QWriteRow>& rows, const QChangeRequest& request,
                       const QChangeTargets& targets) {
  for (const QWriteRow& row : rows) {
    if (!row.When(request)) continue;
    const xmlNodePtr node = row.Target == EWriteTarget::Object       ? targets.Object
                            : row.Target == EWriteTarget::EditorData ? targets.EditorData
                                                                     : targets.Field;
    // Compute takes precedence and Prefix applies only to a source value. For example, FontName
    // "X" is stored as FONTS_ROOT_PATH + "/X".
    SetAttribute(node, row.Attribute, row.Compute ? row.Compute(request) : row.Prefix + request.Value(row.Source));
  }
}

// Communication type 0 counts a length, 1 a time and 2 an end character. For example, length "2"
// gives 4, time "500" gives 100, and an empty text gives 0 before clamping, so the length type
// gets 4.
int ReadyToPrintAfterValue(const QChangeRequest& r) {
  constexpr int LengthType = 0, TimeType = 1, EndCharacterType = 2;
  const std::string& text = r.Text("ReadyToPrintAfter");
  const int type = r.Int("CommunicationType");
  int value = 0;
  if (!text.empty())
    value = r.Int("ASCIICode") == 0 && type == EndCharacterType ? SignedByte(text) : IntByReaderRule(text);
  if (type == LengthType) return std::clamp(value, 4, 1000);
  if (type == TimeType) return std::clamp(value, 1, 100);
  // The end-character type and any other type return the value unclamped.
  return value;
}

int SeparatorValue(const QChangeRequest& r) { return SignedByte(r.Text("Separator")); }

bool SeparatorObjectNames(const QChangeRequest& r, std::vector<std::string>& names) {
  names.clear();
  // A count of 1 or less yields no names and succeeds. For example, separatorDataCount 4 takes the
  // names 1 to 3, and 20 is capped at 12.
  const int count = std::min(r.Int("separatorDataCount") - 1, MaxSeparatorObjects);
  for (int i = 1; i <= count; ++i) {
    const std::string& name = r.Text("separatorObject" + std::to_string(i));
    // The first name may be empty. For example, "A","B" passes, while "A","A" or "A","" fails.
    if (i > 1 && (name.empty() || std::find(names.begin(), names.end(), name) != names.end())) return false;
    names.push_back(name);
  }
  return true;
}

// Both checks run before any field write, so a failure leaves the field attributes untouched. An
// object with no field table counts as Written.
EFieldWrite WriteFieldValues(const QChangeRequest& request, const QChangeTargets& targets) {
  const QChangeTable* table = FieldChangeTable(request.FieldType());
  if (table == nullptr) return EFieldWrite::Written;
  std::vector<std::string> names;
  const bool comPort = request.FieldType() == "ComPort";
  if (comPort && !SeparatorObjectNames(request, names)) return EFieldWrite::SeparatorClash;
  if (request.FieldType() == "TxtFile" && !TextFilePathConfined(request.Text("FilePath")))
    return EFieldWrite::BadFilePath;
  WriteChangeValues(table->Writes, request, targets);
  // The names become Object1, Object2 and so on on VariableFManager, after the table's rows.
  for (size_t i = 0; i < names.size(); ++i) SetAttribute(targets.Field, "Object" + std::to_string(i + 1), names[i]);
  return EFieldWrite::Written;
}

// Splits at the first 'x'. For example, "640x480" gives 640 and 480, while "640x" and "1x2x3" fail
// because the second part is empty or is not a number.
bool SplitDimensions(const std::string& text, int& first, int& second) {
  const size_t x = text.find('x');
  if (x == std::string::npos) return false;
  const std::string_view view(text);
  return ParseInt(view.substr(0, x), first) && ParseInt(view.substr(x + 1), second);
}

// Exactly eight words must come first, with keys in this order and matched as prefixes; any words
// after h are ignored. Mode only has to be non-empty. For example, "CMD=1300 SendCmdOnly=0
// ObjectID=5 Mode=Coords x=10 y=20 w=30 h=40" gives 10, 20, 30 and 40.
bool ParseCoordsLine(const std::string& line, int& x, int& y, int& w, int& h) {
  static const char* const keys[] = {"CMD", "SendCmdOnly", "ObjectID", "Mode", "x", "y", "w", "h"};
  std::istringstream words(line);
  int values[8] = {};
  for (int i = 0; i < 8; ++i) {
    std::string word;
    if (!(words >> word)) return false;
    const std::string key = std::string(keys[i]) + "=";
    if (word.compare(0, key.size(), key) != 0) return false;
    const std::string_view value = std::string_view(word).substr(key.size());
    if (i == 3 ? value.empty() : !ParseInt(value, values[i])) return false;
  }
  x = values[4];
  y = values[5];
  w = values[6];
  h = values[7];
  return true;
}

ENameCheck CheckObjectName(xmlDocPtr project, const std::string& name, int objectId) {
  const xmlNodePtr root = FindRootElement(project, "TVQ_PrinterProject");
  if (root == nullptr) return ENameCheck::NoProject;
  const xmlNodePtr start = root->children;
  xmlNodePtr found = XML_FindPropertyNode("Object", start, "ObjectName", name.c_str());
  // A negative objectId never counts as the object itself, so any match is then Taken.
  if (found != nullptr && xml2int(found, "ObjectIDinfo", 0) == objectId && objectId >= 0) {
    // The edited object itself: look on behind it (the list is in identifier order).
    found = XML_FindPropertyNode("Object", start, "ObjectName", name.c_str(), objectId + 1);
    // A match that is again the edited object is not counted as taken.
    if (found != nullptr && xml2int(found, "ObjectIDinfo", 0) == objectId) found = nullptr;
  }
  return found == nullptr ? ENameCheck::Free : ENameCheck::Taken;
}

// The outputs are cleared first, so a missing document, root or row leaves both empty.
void BarcodeConfigRow(xmlDocPtr config, const std::string& barcodeId, std::string& name, std::string& cmd) {
  name.clear();
  cmd.clear();
  const xmlNodePtr root = FindRootElement(config, "TVQ_Barcodes");
  if (root == nullptr) return;
  const xmlNodePtr row = XML_FindPropertyNode("Barcode", root->children, "BarcodeID", barcodeId.c_str());
  if (row == nullptr) return;
  name = AttributeText(row, "Name");
  cmd = AttributeText(row, "Cmd");
}

namespace {

void AnswerStatus(const char* status) { jsonOutput.Add("Status", status); }

// A change whose object has a date-time or counter field answers its new preview
// (1510 after 1300).
bool TakesPreview(int sendCmdOnly, const QChangeRequest& request) {
  return sendCmdOnly == 0 && (request.FieldType() == "UnivDateTime" || request.FieldType() == "Counter");
}

// Saves `doc` over the object file (the change's plan is begun before it).
bool SaveObjectFile() {
  if (XML_SaveAtomic(doc, EDITOR_XML_OBJECT_FILE, EFileKind::Work) == 0) return true;
  AnswerStatus("Error");
  return false;
}

// Mode "Params": the form of one object. False when the command stops here.
bool ChangeProperties(xmlNodePtr object, int objectId, QChangeRequest& request) {
  const QChangeTable& table = ObjectChangeTable();
  // The object table is read first: it sets FieldType, which chooses the field table read next.
  ReadChangeValues(table.Reads, request);
  if (const QChangeTable* field = FieldChangeTable(request.FieldType())) ReadChangeValues(field->Reads, request);

  int w = 0, h = 0, x = 0, y = 0;
  // A missing object or malformed size or position stops before any write.
  if (object == nullptr || !SplitDimensions(request.Text("ObjectSize"), w, h) ||
      !SplitDimensions(request.Text("ObjectPosition"), x, y)) {
    AnswerStatus("Error");
    return false;
  }
  // Stored as integers so that the Always rows "x", "y", "w" and "h" find them.
  request.SetInt("x", x);
  request.SetInt("y", y);
  request.SetInt("w", w);
  request.SetInt("h", h);

  // XmlDocOwner frees the project at scope end; a file that cannot be read gives NoProject through
  // a null document.
  const XmlDocOwner project(XML_ReadFile(EDITOR_XML_PROJECT_FILE));
  switch (CheckObjectName(project.get(), request.Text("ObjectName"), objectId)) {
  case ENameCheck::Free:
    break;
  case ENameCheck::Taken:
    AnswerStatus("NameError");
    return false;
  case ENameCheck::NoProject:
    AnswerStatus("Error");
    return false;
  }

  // A barcode type not in the configuration stores empty BarcodeName and Cmd.
  if (request.Type() == "BarcodeObject") {
    const XmlDocOwner config(XML_ReadFile(BARCODES_XML_FILE));
    std::string name, cmd;
    BarcodeConfigRow(config.get(), request.Text("BarcodeType"), name, cmd);
    request.SetText("BarcodeName", name);
    request.SetText("Cmd", cmd);
  }

  const QChangeTargets targets = ChangeTargetsOf(object);
  // Object attributes are written before the field checks. On a field failure the function returns
  // before SaveObjectFile, so the file on disk is not changed.
  WriteChangeValues(table.Writes, request, targets);
  switch (WriteFieldValues(request, targets)) {
  case EFieldWrite::Written:
    break;
  case EFieldWrite::SeparatorClash:
    AnswerStatus("SeparatorObjectsError");
    return false;
  case EFieldWrite::BadFilePath:
    AnswerStatus("Error");
    return false;
  }
  return SaveObjectFile();
}

// Mode "Coords": the selection moved and resized by the group's change.
bool ChangeGeometry() {
  int x = 0, y = 0, w = 0, h = 0;
  // The whole request line is parsed before the object file is loaded.
  if (!ParseCoordsLine(instream.Text(), x, y, w, h)) {
    AnswerStatus("Error");
    return false;
  }
  // Reloads `doc` from the object file, replacing whatever was in it.
  SetDoc(XML_ReadFile(EDITOR_XML_OBJECT_FILE));
  if (doc == nullptr) {
    AnswerStatus("Could not parse XML file");
    return false;
  }
  const xmlNodePtr root = xmlDocGetRootElement(doc);
  if (root == nullptr || std::strcmp(reinterpret_cast<const char*>(root->name), "TVQ_PrinterProjectObject") != 0)
    return false;
  static const char* const keys[] = {"x", "y", "w", "h"};
  const int wanted[] = {x, y, w, h};
  const xmlNodePtr group = XML_FindNode("Group", root->children, false);
  long long change[4];
  // Each change is the wanted group value minus the group's current one, with -1 when the
  // attribute is absent. For example, group x 100 and wanted 120 move every object's x by 20. long
  // long keeps the subtraction from overflowing.
  for (int i = 0; i < 4; ++i) change[i] = static_cast<long long>(wanted[i]) - xml2int(group, keys[i], -1);
  // Every element sibling from the first Object on gets the same four shifts.
  for (xmlNodePtr n = XML_FindNode("Object", root->children, false); n != nullptr; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    for (int i = 0; i < 4; ++i) {
      const long long value = xml2int(n, keys[i], -1) + change[i];
      if (value < INT_MIN || value > INT_MAX) {  // nothing saved: the file on disk stays as it was
        AnswerStatus("Error");
        return false;
      }
      SetAttribute(n, keys[i], std::to_string(value));
    }
  }
  return SaveObjectFile();
}

// Any other mode: the object file is saved as it is (one that cannot be read is left alone).
bool SaveUnchanged() {
  // Answers success without saving when there is no document or no root.
  if (doc == nullptr || xmlDocGetRootElement(doc) == nullptr) return true;
  return SaveObjectFile();
}

// Pause in microseconds between the 1300 load and the 1510 preview request.
constexpr useconds_t PreviewPauseUs = 600;

// The manager loads the object file back; the answer describes the new state. With
// a preview to read after it, the change was planned with time for both.
void ObjectChangeTail(int sendCmdOnly, int objectId, const QChangeRequest& request, QLinkPlan& plan) {
  const QLinkValues body = {{"ObjectID", std::to_string(objectId)}};
  // Decided before the sends, from the request alone. Modes other than "Params" leave FieldType
  // empty, so they never take a preview.
  const bool preview = TakesPreview(sendCmdOnly, request);
  if (plan.Send(ELinkPeer::Editor, 1300, body) != ELinkResult::Answered) return;  // the link's failure is the answer
  if (AnswerHasError()) {
    AnswerStatus("Error");
    return;
  }
  // Group info is added whether or not only the command was sent.
  SendObjectGroupInfo();
  if (sendCmdOnly != 0) return;

  if (preview) {
    usleep(PreviewPauseUs);
    if (plan.Send(ELinkPeer::Editor, 1510, body) == ELinkResult::Answered) {
      static const std::string key = "Preview=";
      // The value runs from "Preview=" to the next newline, or to the end when none follows. For
      // example, "A=1\nPreview=abc\nB=2" gives "abc".
      const size_t at = answer.find(key);
      if (at != std::string::npos) {
        const size_t from = at + key.size();
        jsonOutput.Add("Preview", answer.substr(from, answer.find('\n', from) - from));
      }
    }
  }
  // The object is looked up again for these sizes, with 1 for an absent attribute; an empty Type
  // from other modes also answers them.
  if (request.Type() != "ImageObject") {
    const xmlNodePtr object = GetObjectXMLNode(false);
    jsonOutput.Add("FontSize", xml2int(object, "FontSize", 1));
    jsonOutput.Add("FontSizeY", xml2int(object, "FontSizeY", 1));
  }
}

// True when the object file is the selection of the object the request names:
// "Params" edits the first object, so it must be that one; the other modes load
// the whole selection back, which must hold it. -1 names the selection as it is.
bool NamesSelection(xmlNodePtr first, int objectId, bool firstOnly) {
  // With -1 no check is made, so the change applies to whatever is selected.
  if (objectId == -1) return true;
  for (xmlNodePtr n = first; n != nullptr; n = n->next) {
    if (n->type != XML_ELEMENT_NODE || std::strcmp(reinterpret_cast<const char*>(n->name), "Object") != 0)
      continue;
    if (xml2int(n, "ObjectIDinfo", -1) == objectId) return true;
    // With firstOnly, only the first Object element is compared. For example, objectId 7 with a
    // first Object of id 5 fails even if 7 comes later.
    if (firstOnly) return false;
  }
  return false;
}

}  // namespace

void Handle_ED_CHANGE_OBJECT(const QCaller&) {
  // The first value is read and discarded. The order of these four reads follows the request; the
  // mode's own values follow them.
  ReadCGIIntValue();
  const int sendCmdOnly = ReadCGIIntValue();
  const int objectId = ReadCGIIntValue();
  const std::string mode = ReadCGIStringValue();
  // The object file (unless only sent), the load, and with a field's form its
  // preview: the file is read once the manager is done with earlier requests.
  QLinkPlan plan(sendCmdOnly == 0 && mode == "Params" ? 2 : 1);
  // With sendCmdOnly set, no link is begun here and the file is not touched.
  if (sendCmdOnly == 0 && !plan.BeginSettled(ELinkPeer::Editor)) return;
  const xmlNodePtr object = GetObjectXMLNode(true);
  // Another page may have selected another object since this one's selection:
  // the change would land on that object.
  if (!NamesSelection(object, objectId, sendCmdOnly == 0 && mode == "Params")) {
    AnswerStatus("Error");
    return;
  }

  QChangeRequest request;
  // With sendCmdOnly set, all file work is skipped and the request stays empty for the tail.
  if (sendCmdOnly == 0) {
    bool goOn = true;
    if (mode == "Coords")
      goOn = ChangeGeometry();
    else if (mode == "Params")
      goOn = ChangeProperties(object, objectId, request);
    else
      goOn = SaveUnchanged();
    // A mode that fails has already added its Status, except for a wrong root in ChangeGeometry.
    if (!goOn) return;
  }
  ObjectChangeTail(sendCmdOnly, objectId, request, plan);
}

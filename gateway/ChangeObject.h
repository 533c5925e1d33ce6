// Property editing of the selected objects (web command 1300): the values a
// "Params" request carries for each object type and field type, the attributes
// they become in the object file, the name check and the "Coords" geometry line.
#pragma once

#include <libxml/tree.h>

#include <map>
#include <string>
#include <vector>

// The values of one "Params" request by name. Values the request did not carry
// for this object read as 0 / "", which is what the object file gets for them.
class QChangeRequest {
public:
  void SetInt(const std::string& name, int value) { ints_[name] = value; }
  void SetText(const std::string& name, std::string value) { texts_[name] = std::move(value); }
  int Int(const std::string& name) const;
  const std::string& Text(const std::string& name) const;
  bool HasText(const std::string& name) const { return texts_.count(name) != 0; }
  // The value as the object file stores it: an integer in decimal, else the text.
  std::string Value(const std::string& name) const;

  const std::string& Type() const { return Text("SelectedObjectType"); }
  const std::string& FieldType() const { return Text("SelectedObjectVFType"); }

private:
  std::map<std::string, int> ints_;
  std::map<std::string, std::string> texts_;
};

using QChangeCondition = bool (*)(const QChangeRequest&);
using QChangeCompute = std::string (*)(const QChangeRequest&);

enum class EValueKind { Int, Text };

// One value of the request, read in table order when its condition holds.
struct QReadRow {
  std::string Name;
  EValueKind Kind;
  QChangeCondition When;
};

// Where an attribute goes: the object element, its `EditorData` or its
// `VariableFManager`.
enum class EWriteTarget { Object, EditorData, Field };

// One attribute written when its condition holds: Prefix + the request value
// `Source`, or the computed text when Compute is set.
struct QWriteRow {
  EWriteTarget Target;
  std::string Attribute;
  QChangeCondition When;
  std::string Source;
  std::string Prefix = {};
  QChangeCompute Compute = nullptr;
};

struct QChangeTable {
  std::vector<QReadRow> Reads;
  std::vector<QWriteRow> Writes;
};

// The object's own values and attributes (all object types), then those of each
// field type ("UnivDateTime", "Counter", "ComPort", "TxtFile"); other field types
// have none.
const QChangeTable& ObjectChangeTable();
const QChangeTable* FieldChangeTable(const std::string& fieldType);

// Reads the rows whose condition holds, in order, with the request readers; the
// others get 0 or "" by their kind.
void ReadChangeValues(const std::vector<QReadRow>& rows, QChangeRequest& request);

// The elements an edit writes into; a null one has its writes skipped.
struct QChangeTargets {
  xmlNodePtr Object = nullptr;
  xmlNodePtr EditorData = nullptr;
  xmlNodePtr Field = nullptr;
};
QChangeTargets ChangeTargetsOf(xmlNodePtr object);
void WriteChangeValues(const std::vector<QWriteRow>& rows, const QChangeRequest& request,
                       const QChangeTargets& targets);

// The COM-port field's ReadyToPrintAfter and Separator as stored.
int ReadyToPrintAfterValue(const QChangeRequest& request);
int SeparatorValue(const QChangeRequest& request);

// The target objects Object1 ... of a COM-port field: the first separatorDataCount - 1
// names (at most 12). False when a name from the second on is empty or repeats an
// earlier one.
bool SeparatorObjectNames(const QChangeRequest& request, std::vector<std::string>& names);

enum class EFieldWrite { Written, SeparatorClash, BadFilePath };
// Writes the field type's attributes (and the COM-port target objects). Nothing is
// written for a separator clash or a text-file path outside the user's text folder.
EFieldWrite WriteFieldValues(const QChangeRequest& request, const QChangeTargets& targets);

// Width and height (or x and y) from "<int>x<int>".
bool SplitDimensions(const std::string& text, int& first, int& second);

// The geometry line of mode "Coords": "CMD=.. SendCmdOnly=.. ObjectID=.. Mode=.. x=.. y=.. w=.. h=..".
bool ParseCoordsLine(const std::string& line, int& x, int& y, int& w, int& h);

enum class ENameCheck { Free, Taken, NoProject };
// Whether `name` is free for object `objectId` in the short-info document (null:
// NoProject). Objects are listed in identifier order.
ENameCheck CheckObjectName(xmlDocPtr project, const std::string& name, int objectId);

// `Name` and `Cmd` of the configuration's barcode with that id; empty when none.
void BarcodeConfigRow(xmlDocPtr config, const std::string& barcodeId, std::string& name,
                      std::string& cmd);

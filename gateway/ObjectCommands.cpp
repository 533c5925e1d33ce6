// Web commands that select, create, delete, reorder and align objects of the open
// project, attach or reset their variable fields and cancel the changes of the
// object being edited.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "CgiReaders.h"
#include "CommandHandlers.h"
#include "EditorPaths.h"
#include "Files.h"
#include "GatewayRoutines.h"
#include "JsonWriter.h"
#include "LinkPlan.h"
#include "LogFiles.h"
#include "ObjectGroupInfo.h"
#include "SocketLink.h"
#include "XmlAccess.h"
#include "fileOperations.h"
#include "trash.h"

namespace {

constexpr useconds_t FieldCommandDelayUs = 500;

std::string Num(int value) { return std::to_string(value); }

std::string Position(const char* format, int x, int y) {
  char text[48];
  std::snprintf(text, sizeof text, format, x, y);
  return text;
}

// True when the last exchange was answered and the reply holds no "Error". A
// failed link has already appended its `Status`.
bool CommandSucceeded(ELinkResult result) { return result == ELinkResult::Answered && !AnswerHasError(); }

// After a command whose reply reported an error, the objects file was not taken
// by the project: the answer says so instead of describing it.
void AnswerCommandError(ELinkResult result) {
  if (result == ELinkResult::Answered) jsonOutput.Add("Status", "Error");
}

// The first `Object` of the object file, read into `doc`. A file that exists and
// cannot be parsed appends `Status` "Could not parse XML file"; a missing file, a
// missing root or no `Object` append `Status` "Error".
xmlNodePtr FirstObject() {
  if (!FileExists(EDITOR_XML_OBJECT_FILE)) {
    jsonOutput.Add("Status", "Error");
    return nullptr;
  }
  const size_t members = jsonOutput.Size();
  const xmlNodePtr object = GetObjectXMLNode(false);
  if (object == nullptr && jsonOutput.Size() == members) jsonOutput.Add("Status", "Error");
  return object;
}

// Saves `doc` over the object file; a failed write appends `Status` "Error".
bool SaveObjectFile() {
  if (XML_SaveAtomic(doc, EDITOR_XML_OBJECT_FILE, EFileKind::Work) == 0) return true;
  jsonOutput.Add("Status", "Error");
  return false;
}

std::string FieldType(xmlNodePtr object, const std::string& missing) {
  return xml2string(XML_FindNode("VariableFManager", object->children, false), "VarFManType", missing);
}

// The selection commands: "No object" when the selection ended empty, the group
// answer when the manager took it.
void AnswerSelection(ELinkResult result) {
  if (result != ELinkResult::Answered) return;
  if (answer.find("Error:No object") != std::string::npos)
    jsonOutput.Add("Status", "No object");
  else if (AnswerHasError())
    jsonOutput.Add("Status", "Error");
  else
    SendObjectGroupInfo();
}

// Decimal identifiers of a "," separated list, without duplicates, ascending.
// Empty pieces are skipped; false for a piece that is not a decimal number.
bool ParseIdList(const std::string& text, std::vector<int>& ids) {
  ids.clear();
  for (const std::string& piece : explode(text, ',')) {
    if (piece.empty()) continue;
    if (piece.size() > 9 || !std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    ids.push_back(std::stoi(piece));
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return true;
}

// Number of objects of the open project as its short-info file lists them; -1
// when the file cannot be read.
int ShortInfoObjectCount() {
  const XmlDocOwner project(XML_ReadFile(EDITOR_XML_PROJECT_FILE));
  const xmlNodePtr root = FindRootElement(project.get(), "TVQ_PrinterProject");
  if (root == nullptr) return -1;
  int count = 0;
  for (xmlNodePtr node = root->children; node; node = node->next)
    if (node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, BAD_CAST "Object") == 0) ++count;
  return count;
}

}  // namespace

// ---------------------------------------------------------------- selection

void Handle_CMD_EDIT_OBJECT(const QCaller&) {
  ReadCGIIntValue();
  const int id = ReadCGIIntValue();
  const int ctrl = ReadCGIIntValue();
  AnswerSelection(SendCommand(CMD, {{"ObjectID", Num(id)}, {"Ctrl", Num(ctrl)}}));
}

void Handle_ED_GET_OBJECT_DATA_POS(const QCaller&) {
  ReadCGIIntValue();
  const int x = ReadCGIIntValue();
  const int y = ReadCGIIntValue();
  const int x2 = ReadCGIIntValue();
  const int y2 = ReadCGIIntValue();
  const int ctrl = ReadCGIIntValue();
  const int current = ReadCGIIntValue();
  QLinkValues values = {{"POS", Position("\"%d %d\"", x, y)}, {"POS2", Position("\"%d %d\"", x2, y2)},
                        {"Ctrl", Num(ctrl)}};
  if (current != -1) values.emplace_back("ObjectID", Num(current));
  AnswerSelection(SendCommand(CMD, values));
}

// ---------------------------------------------------------------- creation

void Handle_ED_CREATE_OBJECT_TEXT(const QCaller&) {
  ReadCGIIntValue();
  const int x = ReadCGIIntValue();
  const int y = ReadCGIIntValue();
  const int fieldType = ReadCGIIntValue();
  // With a field, the creation is sent only when there is time for both.
  QLinkPlan plan(fieldType > 0 ? 2 : 1);
  if (!plan.Begin()) return;
  ELinkResult result = plan.Send(ELinkPeer::Editor, CMD, {{"POS", Position("'%d %d'", x, y)}});
  // A creation that failed, or whose answer came too late, may have left the
  // manager's last created object as it was: the field is attached only to the new
  // one (also to one whose files were not written).
  if (LinkCarriedOut(result) && fieldType > 0) {
    usleep(FieldCommandDelayUs);
    result = plan.Send(ELinkPeer::Editor, 1500, {{"ObjectID", "-1"}, {"VF_TYPE", Num(fieldType)}});
  }
  if (!CommandSucceeded(result)) return;
  const xmlNodePtr object = FirstObject();
  if (object == nullptr) return;
  jsonOutput.Add("Status", "OK")
      .Add("ObjectIDinfo", xml2int(object, "ObjectIDinfo", -1))
      .Add("VarFManType", FieldType(object, ""));
}

void Handle_ED_CREATE_OBJECT_IMAGE(const QCaller&) {
  ReadCGIIntValue();
  const int x = ReadCGIIntValue();
  const int y = ReadCGIIntValue();
  if (!CommandSucceeded(SendCommand(CMD, {{"POS", Position("'%d %d'", x, y)}}))) return;
  const xmlNodePtr object = FirstObject();
  if (object == nullptr) return;
  jsonOutput.Add("Status", "OK").Add("ObjectIDinfo", xml2int(object, "ObjectIDinfo", -1));
}

void Handle_ED_CREATE_OBJECT_SHAPE(const QCaller&) {
  ReadCGIIntValue();
  const int shape = ReadCGIIntValue();
  const int x = ReadCGIIntValue();
  const int y = ReadCGIIntValue();
  const int x2 = ReadCGIIntValue();
  const int y2 = ReadCGIIntValue();
  if (shape < 0 || shape > 2) return;  // rectangle, ellipse or line: nothing else is made
  QLinkPlan plan(2);  // the creation and the drawing: time for both, or neither is sent
  if (!plan.Begin()) return;
  if (!CommandSucceeded(plan.Send(ELinkPeer::Editor, CMD,
                                  {{"POS", Position("'%d %d'", x, y)},
                                   {"POS2", Position("'%d %d'", x2, y2)},
                                   {"ShapeType", Num(shape)}})))
    return;
  const xmlNodePtr object = FirstObject();
  if (object == nullptr) return;
  const int id = xml2int(object, "ObjectIDinfo", -1);
  // The manager loads the new shape back from the object file and draws it.
  if (!CommandSucceeded(plan.Send(ELinkPeer::Editor, 1300, {{"ObjectID", Num(id)}}))) return;
  jsonOutput.Add("Status", "OK").Add("ObjectIDinfo", id);
}

void Handle_ED_CREATE_OBJECT_SPECIAL(const QCaller&) {
  ReadCGIIntValue();
  const int kind = ReadCGIIntValue();
  const int x = ReadCGIIntValue();
  ReadCGIIntValue();  // PosY: a special object always starts at the top edge
  if (kind != 0 && kind != 1) return;  // line divider or spacer
  if (!CommandSucceeded(SendCommand(CMD, {{"POS", Position("'%d %d'", x, 0)}, {"ObjectType", Num(kind)}})))
    return;
  const xmlNodePtr object = FirstObject();
  if (object == nullptr) return;
  jsonOutput.Add("Status", "OK").Add("ObjectIDinfo", xml2int(object, "ObjectIDinfo", -1));
}

// ---------------------------------------------------------------- variable fields

void Handle_ED_VF_CREATE(const QCaller&) {
  ReadCGIIntValue();
  const int id = ReadCGIIntValue();
  const int fieldType = ReadCGIIntValue();
  QLinkValues values = {{"ObjectID", Num(id)}};
  if (fieldType > 0) values.emplace_back("VF_TYPE", Num(fieldType));
  if (!CommandSucceeded(SendCommand(CMD, values))) return;
  const xmlNodePtr object = FirstObject();
  if (object == nullptr) return;
  // A new field (or none) ends the text link and the page's settings of the old field.
  xmlWriteFormatAttribute(object, "IsLinked", "%s", "");
  xmlWriteFormatAttribute(object, "LinkedToObject", "%s", "");
  const xmlNodePtr editorData = xmlCreateNode_checking(object, "EditorData", nullptr);
  for (int i = 0; i <= 9; ++i) xmlWriteFormatAttribute(editorData, ("Field" + Num(i)).c_str(), "%s", "");
  if (!SaveObjectFile()) return;
  jsonOutput.Add("Status", "OK").Add("VarFManType", FieldType(object, ""));
}

void Handle_ED_VF_RESET(const QCaller&) {
  ReadCGIIntValue();
  const int id = ReadCGIIntValue();
  const int selector = ReadCGIIntValue();
  QLinkPlan plan(1);  // the file and the reset
  if (!plan.BeginSettled(ELinkPeer::Editor)) return;
  const xmlNodePtr object = FirstObject();
  if (object == nullptr) return;
  const xmlNodePtr field = XML_FindNode("VariableFManager", object->children, false);
  if (selector == 10) {  // counter
    for (const char* name : {"StartVal_1", "StartVal_2", "StartVal_3"})
      xmlWriteFormatAttribute(field, name, "%d", ReadCGIIntValue());
  } else if (selector == 20) {  // text file
    xmlWriteFormatAttribute(field, "LineStartVal", "%d", ReadCGIIntValue());
  }
  if (!SaveObjectFile()) return;
  plan.Send(ELinkPeer::Editor, CMD, {{"ObjectID", Num(id)}});
}

// ---------------------------------------------------------------- object order

void Handle_ED_DELETE_OBJECT_ID(const QCaller&) {
  ReadCGIIntValue();
  const std::string list = ReadCGIStringValue();
  const int moveToTrash = ReadCGIIntValue();
  std::vector<int> ids;
  if (!ParseIdList(list, ids)) {
    jsonOutput.Add("Status", "Error");
    return;
  }
  if (ids.empty()) return;
  // The first deletion is sent only when the command's time holds them all: a
  // share for the first and one for all the others, however many.
  QLinkPlan plan(1, true);
  // The trash takes the selection from the work files: read once the manager is done.
  if (!(moveToTrash != 0 ? plan.BeginSettled(ELinkPeer::Editor) : plan.Begin())) return;
  if (moveToTrash != 0) {
    // A list that names a missing object deletes nothing, and puts nothing into the
    // trash; the answer stays "{}", the log says why (as the manager's does when it
    // refuses a deletion).
    const int count = ShortInfoObjectCount();
    if (count >= 0 && ids.back() >= count) {
      AppendToLog(EDITOR_LOG_FILE, "(WWW Manager) ERROR: ED_DELETE_OBJECT_ID - no object " + Num(ids.back()) +
                                       ": nothing deleted or put into the trash\n");
      return;
    }
    // The trash entry holds the whole selection, taken before anything is deleted.
    Trash trash;
    trash.MoveToTrash();
    if (trash.Failed()) {
      AppendToLog(EDITOR_LOG_FILE, "(WWW Manager) ERROR: ED_DELETE_OBJECT_ID - the selection could not be put into "
                                   "the trash: nothing deleted\n");
      return;
    }
    plan.Wrote(TMP_PATH + "/editor/trash");
  }
  // From the back: each deletion shifts only the objects behind it. The largest
  // identifier goes first, so one that names no object is refused before anything
  // is deleted; the command stops at the first refusal or a manager not reached. A
  // deletion whose answer came too late may have been done: the others go on.
  std::vector<int> deleted, mayBeDeleted;
  for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
    const ELinkResult result = plan.Send(ELinkPeer::Editor, CMD, {{"ObjectID", Num(*it)}}, Num(*it));
    // Deleted also when its work files could not be written (the dispatcher says so).
    if (LinkCarriedOut(result)) {
      deleted.push_back(*it);
    } else if (result == ELinkResult::Unanswered) {
      mayBeDeleted.push_back(*it);
    } else {
      break;
    }
  }
  if (deleted.size() == ids.size()) {
    jsonOutput.Add("Status", "OK");
    return;
  }
  // None done: the refusal or the link's failure tells; one that may have been done
  // is named, beside the link's text, in a member of its own.
  if (!deleted.empty()) {
    jsonOutput.Add("Status", NotAllDeletedStatus);
    QJsonNode& done = jsonOutput.AddArray("Deleted");
    for (const int id : deleted) done.Push(id);
  }
  if (!mayBeDeleted.empty()) {
    QJsonNode& maybe = jsonOutput.AddArray("MayBeDeleted");
    for (const int id : mayBeDeleted) maybe.Push(id);
  }
}

void Handle_ED_CHANGE_OBJECT_ID(const QCaller&) {
  ReadCGIIntValue();
  const int id = ReadCGIIntValue();
  const int newId = ReadCGIIntValue();
  if (CommandSucceeded(SendCommand(CMD, {{"ObjectID", Num(id)}, {"ObjectID_New", Num(newId)}})))
    jsonOutput.Add("Status", "OK");
}

// ---------------------------------------------------------------- object file

void Handle_GET_OBJECT_SIZE(const QCaller&) {
  const xmlNodePtr object = FirstObject();
  if (object == nullptr) return;
  jsonOutput.Add("Status", "OK").Add("w", xml2int(object, "w", 0)).Add("h", xml2int(object, "h", 0));
}

void Handle_CANCEL_OBJECT_CHANGES(const QCaller&) {
  ReadCGIIntValue();
  const int id = ReadCGIIntValue();
  if (!FileExists(EDITOR_XML_OBJECT_FILE_BKP)) return;
  QLinkPlan plan(1);  // the copy and the load: time for the load, or no copy
  if (!plan.BeginSettled(ELinkPeer::Editor)) return;
  // The manager and the gateway share the file through their group.
  if (!CopyFile(EDITOR_XML_OBJECT_FILE_BKP, EDITOR_XML_OBJECT_FILE) ||
      chmod(EDITOR_XML_OBJECT_FILE.c_str(), 0660) != 0) {
    jsonOutput.Add("Status", "Error");
    return;
  }
  const ELinkResult result = plan.Send(ELinkPeer::Editor, 1300, {{"ObjectID", Num(id)}});
  if (CommandSucceeded(result))
    SendObjectGroupInfo();
  else
    AnswerCommandError(result);
}

void Handle_CMD_ALIGN_OBJECT(const QCaller&) {
  ReadCGIIntValue();
  const std::string mode = ReadCGIStringValue();
  QLinkPlan plan(1);  // the file and the load
  if (!plan.BeginSettled(ELinkPeer::Editor)) return;
  const int width = xml2int(GetProjectXMLNode(), "w", 0);
  SetDoc(XML_ReadFile(EDITOR_XML_OBJECT_FILE));
  if (doc == nullptr) {
    jsonOutput.Add("Status", "Could not parse XML file");
    return;
  }
  const xmlNodePtr root = FindRootElement(doc, "TVQ_PrinterProjectObject");
  if (root == nullptr) return;
  // Each object is aligned on its own against the project's edges.
  for (xmlNodePtr node = XML_FindNode("Object", root->children, false); node; node = node->next) {
    if (node->type != XML_ELEMENT_NODE) continue;
    const long long w = xml2int(node, "w", -1);
    long long x = (width - w) / 2;
    if (mode == "left")
      x = 0;
    else if (mode == "right")
      x = width - w;
    xmlWriteFormatAttribute(node, "x", "%lld", x);
  }
  if (!SaveObjectFile()) return;
  const ELinkResult result = plan.Send(ELinkPeer::Editor, 1300, {{"ObjectID", "-1"}});
  if (CommandSucceeded(result))
    SendObjectGroupInfo();
  else
    AnswerCommandError(result);
}

void Handle_ED_GET_LINE_DIVIDERS_LIST(const QCaller&) {
  SetDoc(XML_ReadFile(EDITOR_XML_PROJECT_FILE));
  const xmlNodePtr root = FindRootElement(doc, "TVQ_PrinterProject");
  const int height = xml2int(root ? XML_FindNode("ProjectSettings", root->children, false) : nullptr, "h", 0);
  jsonOutput.Add("Status", "OK");
  QJsonNode& list = jsonOutput.AddArray("LineDividers");
  for (xmlNodePtr node = root ? XML_FindNode("Object", root->children, false) : nullptr; node; node = node->next) {
    if (node->type != XML_ELEMENT_NODE || xml2string(node, "ObjectType", "") != "SpecialObject") continue;
    list.PushObject().Add("x", xml2int(node, "x", 0)).Add("h", height);
  }
}

// The project commands: create, open, save, resume and close the manager's
// project, list its objects, change its width, tell whether the printer's screen
// holds it, read a project file's information and recover a quiet backup.
#include <sys/stat.h>
#include <errno.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include "CgiReaders.h"
#include "CommandHandlers.h"
#include "EditorPaths.h"
#include "Files.h"
#include "GatewayRoutines.h"
#include "JsonWriter.h"
#include "LinkPlan.h"
#include "LogFiles.h"
#include "ProjectCommands.h"
#include "SharedFiles.h"
#include "SocketLink.h"
#include "XmlAccess.h"

namespace {

constexpr const char* ProjectExt = ".prj";
constexpr const char* OpenedByWeb = "www";

std::string ProjectsFolder() { return HOME_PATH + "/" + PROJECTS_ROOT_PATH; }

// The manager's path of a project file: below the data root.
std::string ManagerProjectPath(const std::string& path) { return PROJECTS_ROOT_PATH + "/" + path; }

// The opened-project marker names the project the manager has open, or none: the
// page reopens it after a reload, closing what is open then. One that cannot be
// written (a full disk) goes, rather than name the project before.
void WriteMarker(const std::string& path) {
  if (!WriteFileAtomic(OpenedProjectMarkerPath(), path)) RemoveOpenedProjectMarker();
}

// A command that opens or names a project was sent and its answer came too late:
// the project `path` may be open now, and which one is, is not known here. The
// marker goes; a page without it asks the manager (1030).
void AnswerMayBeOpen(const std::string& path) {
  RemoveOpenedProjectMarker();
  jsonOutput.Add("MayBeOpen", path);
}

// The answer of a command that opens or makes the project `path` in one exchange:
// "OK" and the marker when the manager carried it out, MayBeOpen when its answer
// came too late.
void AnswerOpened(ELinkResult result, const std::string& path) {
  if (result == ELinkResult::Unanswered) AnswerMayBeOpen(path);
  if (!LinkCarriedOut(result)) return;
  WriteMarker(path);
  jsonOutput.Add("Status", "OK");
}

enum class EHolderCheck { Free, Refused, Forced };

// Who holds the open project (short-info file): the web editor or nobody is free.
// For commands that open a project, a printer-screen holder with a stronger
// level refuses, one with an equal or weaker level refuses unless forced.
EHolderCheck CheckHolderForOpen(int callerLevel, int forceOpen) {
  const QProjectHolder holder = ReadProjectHolder();
  if (!holder.Screen) return EHolderCheck::Free;
  if (holder.Level < callerLevel) {
    jsonOutput.Add("Status", "Error:PriorityTooLow");
    return EHolderCheck::Refused;
  }
  if (forceOpen != 1) {
    jsonOutput.Add("Status", "Error:ProjectOpenedFromLCD");
    return EHolderCheck::Refused;
  }
  return EHolderCheck::Forced;
}

// One line on standard error (the web server's error log) for an open refused
// before the manager is asked.
void NoteOpenRefused(const char* why, const std::string& path) {
  std::fprintf(stderr, "%s: project not opened: %s: \"%s\"\n", program_invocation_short_name, why,
               LogValue(path).c_str());
  std::fflush(stderr);
}

bool ProjectFileExists(const std::string& path) {
  return FileExists(ProjectsFolder() + "/" + ReplaceFileExt(path, ProjectExt));
}

}  // namespace

// ---------------------------------------------------------------- shared helpers

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  if (in) text << in.rdbuf();
  return text.str();
}

bool ProjectPathAllowed(const std::string& path) {
  const size_t start = path.find_first_not_of('/');
  if (start == std::string::npos) return false;
  return PathIsConfined(ProjectsFolder(), path.substr(start));
}

QProjectHolder ReadProjectHolder() {
  QProjectHolder holder;
  if (!FileExists(EDITOR_XML_PROJECT_FILE)) return holder;
  const xmlNodePtr settings = GetProjectXMLNode();
  if (settings == nullptr) return holder;
  holder.Text = xml2string(settings, "CustomParam_0", OpenedByWeb);
  holder.Level = xml2int(settings, "CustomParam_1", WeakestUserLevel);
  holder.Screen = !holder.Text.empty() && holder.Text != OpenedByWeb;
  return holder;
}

xmlNodePtr FindProjectRoot(xmlDocPtr project) {
  if (project == nullptr) return nullptr;
  for (xmlNodePtr top = project->children; top != nullptr; top = top->next) {
    if (top->type != XML_ELEMENT_NODE) continue;
    if (xmlStrcmp(top->name, BAD_CAST "TVQ_PrinterProject") == 0) return top;
    if (xmlNodePtr inner = XML_FindNode("TVQ_PrinterProject", top->children, false)) return inner;
  }
  return nullptr;
}

std::string PrinterPrintHead() {
  static const std::string key = "PrintHeadName:";
  const std::string info = ReadWholeFile(PrinterDriverFile("info"));
  const size_t at = info.find(key);
  if (at == std::string::npos) return "";
  const size_t start = at + key.size();
  return info.substr(start, info.find('\n', start) - start);
}

QContinueReply ParseContinueReply(const std::string& reply) {
  QContinueReply parsed;
  static const std::string pathKey = "ProjectPath=";
  static const std::string savedKey = "IsSaved=";
  if (reply.compare(0, pathKey.size(), pathKey) != 0) return parsed;
  const size_t end = reply.find('\n', pathKey.size());
  parsed.ProjectPath = reply.substr(pathKey.size(), end == std::string::npos ? std::string::npos : end - pathKey.size());
  if (end == std::string::npos || reply.compare(end + 1, savedKey.size(), savedKey) != 0) return parsed;
  parsed.Complete = true;
  // As a scan of "ProjectPath=%[^\n]\nIsSaved=%d": an empty path stops it.
  if (!parsed.ProjectPath.empty()) std::sscanf(reply.c_str() + end + 1 + savedKey.size(), "%d", &parsed.IsSaved);
  return parsed;
}

std::string FormatModificationTime(time_t when) {
  struct tm local {};
  localtime_r(&when, &local);
  char text[64];
  std::strftime(text, sizeof text, "%d/%m/%Y %H:%M:%S", &local);
  return text;
}

// ---------------------------------------------------------------- handlers

void Handle_ED_CREATE_NEW_PROJECT(const QCaller&) {
  ReadCGIIntValue();
  const std::string name = ReadCGIStringValue();
  const int overwrite = ReadCGIIntValue();
  ReadCGIIntValue();
  if (name.empty() || !ProjectPathAllowed(name)) return;
  if (ProjectFileExists(name) && overwrite != 1) {
    jsonOutput.Add("Status", "File exists");
    return;
  }
  const ELinkResult result = SendCommand(1000, {{"ProjectPath", ManagerProjectPath(name)}});
  AnswerOpened(result, name);
}

void Handle_ED_CREATE_NEW_PROJECT_TEMPLATE(const QCaller& caller) {
  ReadCGIIntValue();
  const std::string directory = ReadCGIStringValue();
  std::string filename = ReadCGIStringValue();
  const int overwrite = ReadCGIIntValue();
  const int forceOpen = ReadCGIIntValue();
  const int createProjectDir = ReadCGIIntValue();
  const std::string templateName = ReadCGIStringValue();
  ReadCGIIntValue();  // UserLevel: the caller's own level is used

  const std::string templatePath = "ProjectTemplates/" + templateName + ProjectExt;
  if (filename.empty()) {
    jsonOutput.Add("Status", "NoFilename");
    return;
  }
  if (createProjectDir != 0) filename += "/" + filename;
  filename += ProjectExt;
  const std::string relative = directory + "/" + filename;
  if (relative[0] != '/' || !ProjectPathAllowed(relative) ||
      !PathIsConfined(HOME_PATH + "/ProjectTemplates", templateName + ProjectExt))
    return;
  if (FileExists(ProjectsFolder() + relative) && overwrite != 1) {
    jsonOutput.Add("Status", "File exists");
    return;
  }
  if (CheckHolderForOpen(caller.Level, forceOpen) == EHolderCheck::Refused) return;
  const ELinkResult result =
      SendCommand(1001, {{"ProjectPath", PROJECTS_ROOT_PATH + relative}, {"ProjectTemplatePath", templatePath}});
  AnswerOpened(result, relative);
}

void Handle_ED_OPEN_EXISTING_PROJECT(const QCaller& caller) {
  ReadCGIIntValue();
  const int differentHeadOpen = ReadCGIIntValue();
  const int forceOpen = ReadCGIIntValue();
  const std::string path = ReadCGIStringValue();
  ReadCGIIntValue();  // UserLevel: the caller's own level is used

  // Refused before the manager is asked: the answer stays "{}", the reason goes to
  // the web server's error log.
  if (!ProjectPathAllowed(path)) {
    NoteOpenRefused("not a path inside projects/", path);
    return;
  }
  const std::string file = ProjectsFolder() + "/" + path;
  SetDoc(XML_ReadFile(file));
  const xmlNodePtr root = FindProjectRoot(doc);
  const xmlNodePtr settings = root ? XML_FindNode("ProjectSettings", root->children, false) : nullptr;
  if (settings == nullptr) {
    NoteOpenRefused(FileExists(file) ? "not a project file" : "no such project", path);
    return;
  }
  const std::string projectHead = xml2string(settings, "PrintHeadName", "");

  if (FileExists(file + ".bkp") && forceOpen != 1) {
    jsonOutput.Add("Status", "Error:BackupExists");
    return;
  }
  if (CheckHolderForOpen(caller.Level, forceOpen) == EHolderCheck::Refused) return;
  const std::string printerHead = PrinterPrintHead();
  if (projectHead.empty()) {
    jsonOutput.Add("Status", "UndefinedPrintHeadType");
    return;
  }
  if (projectHead != printerHead && differentHeadOpen == 0 && !printerHead.empty()) {
    jsonOutput.Add("Status", "DifferentPrintHeadType");
    return;
  }
  const QLinkValues open = {
      {"ProjectPath", ManagerProjectPath(path)}, {"Param1", OpenedByWeb}, {"Param2", std::to_string(caller.Level)}};
  std::string block;
  // A forced open replaces the project in one exchange (the manager backs it up); a
  // request that cannot be sent is refused before the close.
  if (forceOpen == 1 || !BuildRequestBlock(1010, open, block)) {
    QLinkPlan plan(1);
    const ELinkResult result = plan.Send(ELinkPeer::Editor, 1010, open);
    AnswerOpened(result, path);
    return;
  }
  // The close and the open: both are sent, or neither.
  QLinkPlan plan(2);
  if (!plan.Begin()) return;
  const ELinkResult closed = plan.Send(ELinkPeer::Editor, 1050);
  if (closed != ELinkResult::Answered && closed != ELinkResult::Unanswered) return;  // not sent: nothing done
  const ELinkResult opened = plan.Send(ELinkPeer::Editor, 1010, open);
  if (LinkCarriedOut(opened)) {
    // Opened: a close that came too late for its answer changed nothing more.
    jsonOutput.Clear();
    ClearCommandJournal();
    WriteMarker(path);
    jsonOutput.Add("Status", "OK");
    return;
  }
  // Not opened, or not known to be: the project before was closed, or may have
  // been, and the one asked for may be open only when its answer came too late.
  RemoveOpenedProjectMarker();
  if (opened == ELinkResult::Unanswered) jsonOutput.Add("MayBeOpen", path);
  if (closed == ELinkResult::Unanswered) {
    jsonOutput.Add("MayBeClosed", 1);
    return;  // the link's text tells
  }
  // The close was done and the open was refused (the messages say why), not had, or
  // may have been done.
  if (opened != ELinkResult::Unanswered) jsonOutput.Add("Status", ProjectClosedStatus);
  jsonOutput.Add("Closed", 1);
}

void Handle_ED_SAVE_PROJECT(const QCaller&) {
  ReadCGIIntValue();
  const int overwrite = ReadCGIIntValue();
  const std::string filename = ReadCGIStringValue();
  ELinkResult result;
  if (filename.empty()) {
    result = SendCommand(1020);
  } else {
    if (!ProjectPathAllowed(filename)) return;
    if (ProjectFileExists(filename) && overwrite != 1) {
      jsonOutput.Add("Status", "File exists");
      return;
    }
    result = SendCommand(1020, {{"ProjectPath", ManagerProjectPath(filename)}});
    // Saved under the new name or not: the open project's name is not known.
    if (result == ELinkResult::Unanswered) AnswerMayBeOpen(filename);
  }
  if (!LinkCarriedOut(result)) return;
  if (!filename.empty()) WriteMarker(filename);
  jsonOutput.Add("Status", "OK");
}

void Handle_ED_CONTINUE_EDITING(const QCaller& caller) {
  ReadCGIIntValue();
  ReadCGIIntValue();  // UserLevel: the caller's own level is used
  const ELinkResult result = SendCommand(1030, {{"Param1", OpenedByWeb}, {"Param2", std::to_string(caller.Level)}});
  if (AnswerHasError()) {
    // The manager's error: no project is open (one whose file was not written is).
    if (result == ELinkResult::Answered && !AnswerNotWritten()) RemoveOpenedProjectMarker();
    return;
  }
  const QContinueReply reply = ParseContinueReply(answer);
  // A path cut short by the reply's size limit is not a path to reopen: the marker
  // then names none.
  if (reply.Complete)
    WriteMarker(reply.ProjectPath);
  else
    RemoveOpenedProjectMarker();
  jsonOutput.Add("ProjectPath", reply.ProjectPath).Add("isSaved", reply.IsSaved).Add("Status", "OK");
}

void Handle_ED_CLOSE_PROJECT(const QCaller&) {
  if (ReadProjectHolder().Screen) {
    jsonOutput.Add("Status", "Error:ProjectOpenedFromLCD");
    return;
  }
  const ELinkResult result = SendCommand(1050);
  if (result == ELinkResult::Unanswered) {
    RemoveOpenedProjectMarker();
    jsonOutput.Add("MayBeClosed", 1);
  }
  if (AnswerHasError()) return;
  RemoveOpenedProjectMarker();
  jsonOutput.Add("Status", "OK");
}

void Handle_ED_GET_PROJECT_DATA(const QCaller&) {
  SendCommand(1100);
  if (AnswerHasError()) return;
  QJsonNode& list = jsonOutput.AddArray("ObjectsList");
  SetDoc(XML_ReadFile(EDITOR_XML_PROJECT_FILE));
  const xmlNodePtr root = doc ? xmlDocGetRootElement(doc) : nullptr;
  for (xmlNodePtr node = root ? XML_FindNode("Object", root->children, false) : nullptr; node != nullptr;
       node = node->next) {
    if (node->type != XML_ELEMENT_NODE) continue;
    list.PushObject()
        .Add("Id", xml2int(node, "ObjectIDinfo", 0))
        .Add("ObjectName", xml2string(node, "ObjectName", ""))
        .Add("x", xml2int(node, "x", 0))
        .Add("y", xml2int(node, "y", 0))
        .Add("w", xml2int(node, "w", 0))
        .Add("h", xml2int(node, "h", 0));
  }
  jsonOutput.Add("Status", "OK");
}

void Handle_ED_CHANGE_PROJECT(const QCaller&) {
  ReadCGIIntValue();
  const int width = ReadCGIIntValue();
  QLinkPlan plan(1);  // the short-info file and the manager's reload: time for the reload, or no file
  if (!plan.BeginSettled(ELinkPeer::Editor)) return;
  const EXmlEdit edited = EditXmlFile(
      EDITOR_XML_PROJECT_FILE, "TVQ_PrinterProject", false,
      [&](xmlDocPtr, xmlNodePtr root) {
        const xmlNodePtr settings = XML_FindNode("ProjectSettings", root->children, false);
        return settings != nullptr && xmlWriteFormatAttribute(settings, "w", "%d", width) == 1;
      },
      EFileKind::Work);
  // A width that could not be written (a full disk) is not asked of the manager,
  // which would take the file as it was.
  if (edited == EXmlEdit::WriteFailed) {
    jsonOutput.Add("Status", "Error");
    return;
  }
  plan.Send(ELinkPeer::Editor, 2000);
  const xmlNodePtr settings = GetProjectXMLNode();
  const int newWidth = xml2int(settings, "w", -1);
  if (AnswerHasError()) {
    jsonOutput.Add("Status", "Error");
    return;
  }
  jsonOutput.Add("Status", "OK").Add("ProjectWidth", newWidth);
}

void Handle_ED_CHECK_EDITOR_STATUS(const QCaller&) {
  jsonOutput.Add("Status", ReadProjectHolder().Screen ? "Close" : "OK");
}

void Handle_PROJECT_RECOVERY(const QCaller&) {
  ReadCGIIntValue();
  const std::string project = ReadCGIStringValue();
  const int type = ReadCGIIntValue();
  const int overwrite = ReadCGIIntValue();
  const std::string newName = ReadCGIStringValue();
  if (type != 0 && type != 1) {
    jsonOutput.Add("Status", "OK");
    return;
  }
  if (!ProjectPathAllowed(project)) {
    jsonOutput.Add("Status", "Error");
    return;
  }
  const std::string file = ProjectsFolder() + "/" + project;
  const std::string backup = file + ".bkp";
  const std::string previewBackup = ReplaceFileExt(file, ".prv") + ".bkp";
  if (type == 0) {
    unlink(backup.c_str());
    unlink(previewBackup.c_str());
    jsonOutput.Add("ProjectToOpen", project).Add("Status", "OK");
    return;
  }
  const std::string target = CheckExt(newName, ProjectExt) ? newName : newName + ProjectExt;
  if (!ProjectPathAllowed(target)) {
    jsonOutput.Add("Status", "Error");
    return;
  }
  const std::string targetFile = ProjectsFolder() + "/" + target;
  if (FileExists(targetFile) && overwrite != 1) {
    jsonOutput.Add("Status", "File exists");
    return;
  }
  if (rename(backup.c_str(), targetFile.c_str()) != 0) {
    jsonOutput.Add("Status", "Error");
    return;
  }
  rename(previewBackup.c_str(), ReplaceFileExt(targetFile, ".prv").c_str());
  jsonOutput.Add("ProjectToOpen", target).Add("Status", "OK");
}

void Handle_GET_PROJECT_INFO(const QCaller&) {
  ReadCGIIntValue();
  const std::string path = ReadCGIStringValue();
  const std::string file = ProjectsFolder() + path;
  struct stat st {};
  const bool allowed = !path.empty() && path[0] == '/' && ProjectPathAllowed(path);
  const time_t modified = allowed && stat(file.c_str(), &st) == 0 ? st.st_mtime : 0;
  jsonOutput.Add("Status", "OK").Add("ModificationTime", FormatModificationTime(modified));
  if (!allowed) return;
  SetDoc(XML_ReadFile(file));
  if (const xmlNodePtr root = FindProjectRoot(doc)) {
    const xmlNodePtr settings = XML_FindNode("ProjectSettings", root->children, false);
    jsonOutput.Add("PrintHeadName", xml2string(settings, "PrintHeadName", ""));
  }
}

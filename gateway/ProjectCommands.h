// The pieces of the project commands that their tests look at on their own.
#pragma once

#include <libxml/tree.h>

#include <ctime>
#include <string>

#include "LoginLock.h"

// The text of a file, "" when it cannot be read.
std::string ReadWholeFile(const std::string& path);

// True when a path from a request names something inside the projects folder
// (leading "/" ignored).
bool ProjectPathAllowed(const std::string& path);

// The holder of the open project, from the short-info file: "www" or empty is the
// web editor or nobody; any other text is the printer's screen, with its user's level.
struct QProjectHolder {
  std::string Text;
  int Level = WeakestUserLevel;
  bool Screen = false;
};
QProjectHolder ReadProjectHolder();

// The `TVQ_PrinterProject` element among the top-level nodes or their children.
xmlNodePtr FindProjectRoot(xmlDocPtr project);

// The printer's print head: the text after the first "PrintHeadName:" up to the
// line feed in the driver's "info" file; "" without one.
std::string PrinterPrintHead();

// The manager's reply to "continue editing": "ProjectPath=<path>\nIsSaved=<n>".
// Complete when the path's line ended and "IsSaved=" followed (the reply is cut
// at its first 100 bytes).
struct QContinueReply {
  std::string ProjectPath;
  int IsSaved = 0;
  bool Complete = false;
};
QContinueReply ParseContinueReply(const std::string& reply);

// A modification time as the web UI shows it: "%d/%m/%Y %H:%M:%S", local time.
std::string FormatModificationTime(time_t when);

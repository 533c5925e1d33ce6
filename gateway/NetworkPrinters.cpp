// Web commands for printers on the network: the printers list, network commands
// to one listed printer or to all of them, the SCP upload of the export archive
// and the printer's remote import.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <libxml/tree.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "CgiReaders.h"
#include "CommandHandlers.h"
#include "EditorPaths.h"
#include "Files.h"
#include "GatewayRoutines.h"
#include "GatewaySecrets.h"
#include "JsonWriter.h"
#include "NetworkPrinters.h"
#include "SharedFiles.h"
#include "broadcast.h"
#include "ssh.h"

namespace {

// The root element the printers list must have; a missing list is created with it, and every
// lookup here reads only its direct children.
constexpr const char* ListRoot = "TVQ_PrintersNetwork";
// Where the SCP upload puts the export archive on the printer.
constexpr const char* RemoteArchive = "/tmp/tvq/editor/tmp/import.zip";
constexpr const char* SshUser = "www-data";
constexpr const char* DefaultSshPassword = "kel-fob-sintarok";

// An absent attribute reads as empty, the same as one set to an empty value; FindPrinter checks
// xmlHasProp first to tell the two apart.
std::string Prop(xmlNodePtr node, const char* name) {
  xmlChar* value = xmlGetProp(node, BAD_CAST name);
  if (!value) return "";
  std::string text(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return text;
}

// Only element nodes named Printer count, so text, comments and other elements in the list are
// skipped by every lookup and by the id scan.
bool IsPrinter(xmlNodePtr node) {
  return node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, BAD_CAST "Printer") == 0;
}

// Returns the first direct child Printer whose attribute is present and equal to value, or
// nullptr; later matches are never reached.
xmlNodePtr FindPrinter(xmlNodePtr root, const char* attribute, const std::string& value) {
  for (xmlNodePtr n = root->children; n; n = n->next)
    if (IsPrinter(n) && xmlHasProp(n, BAD_CAST attribute) && Prop(n, attribute) == value) return n;
  return nullptr;
}

// Drops the blank text between the root's children, so that the saved list is
// indented evenly whatever was appended.
void DropBlankText(xmlNodePtr root) {
  // next is read before n is unlinked and freed, because n's sibling pointers cannot be used after
  // xmlFreeNode.
  for (xmlNodePtr n = root->children; n;) {
    xmlNodePtr next = n->next;
    if (n->type == XML_TEXT_NODE && xmlIsBlankNode(n)) {
      xmlUnlinkNode(n);
      xmlFreeNode(n);
    }
    n = next;
  }
}

// xmlNewChild places the element after the existing children, and attributes are saved in the
// order given.
xmlNodePtr AppendPrinter(xmlNodePtr root, std::initializer_list<std::pair<const char*, std::string>> attributes) {
  xmlNodePtr printer = xmlNewChild(root, nullptr, BAD_CAST "Printer", nullptr);
  for (const auto& [name, value] : attributes) xmlNewProp(printer, BAD_CAST name, BAD_CAST value.c_str());
  return printer;
}

bool IsIPv4(const std::string& text) {
  in_addr a{};
  return text.find('\0') == std::string::npos && inet_pton(AF_INET, text.c_str(), &a) == 1;
}

// Values written into the list must be text an attribute can hold; otherwise
// `Status` "Error" and nothing is written.
bool ValuesWritable(std::initializer_list<const std::string*> values) {
  // Stops at the first value PlainText rejects; the Error answer is set here, so callers only
  // return.
  for (const std::string* value : values)
    if (!PlainText(*value)) {
      jsonOutput.Add("Status", "Error");
      return false;
    }
  return true;
}

// One locked read-modify-write of the printers list; a missing list starts as
// the root alone, one that does not parse is left as it is.
EXmlEdit EditPrintersList(const std::function<bool(xmlNodePtr root)>& edit) {
  // An edit that returns false is passed on as false without DropBlankText; ADD_PRINTER uses this
  // to stop when the address is taken.
  return EditXmlFile(PRINTERS_NETWORK_FILE, ListRoot, true, [&](xmlDocPtr, xmlNodePtr root) {
    if (!edit(root)) return false;
    DropBlankText(root);
    return true;
  });
}

void AnswerListWrite(EXmlEdit result) {
  jsonOutput.Add("Status", result == EXmlEdit::Saved ? "OK" : "Error");
}

// The address of a network command: empty (every printer, when `emptyAllowed`)
// or a listed printer. Otherwise answers "Error:PrinterNotListed".
bool AddressAccepted(const std::string& ip, bool emptyAllowed) {
  // An empty ip is decided by emptyAllowed alone; any other ip must be in the list, so a
  // well-formed address that is not listed is refused.
  if (ip.empty() ? emptyAllowed : PrinterListed(ip)) return true;
  jsonOutput.Add("Status", "Error:PrinterNotListed");
  return false;
}

// 20110, 20112-20114, 20117, 20118, 20120: the IP, then the operation.
void NetworkCommand() {
  // The web command number itself selects the operation and is passed unchanged to
  // SendBroadcastCmd.
  const int webCmd = ReadCGIIntValue();
  const std::string ip = ReadCGIStringValue();
  if (!AddressAccepted(ip, true)) return;
  BroadcastComm comm(ip, "255.255.255.255");
  comm.skipAuthorizedList = false;
  comm.SendBroadcastCmd(webCmd);
}

// 20111, 20119: the IP and an integer, then the operation.
void NetworkCommandWithValue(void (*operation)(BroadcastComm& comm, int value)) {
  // The command number is read and dropped, since the operation comes from the function pointer.
  ReadCGIIntValue();
  const std::string ip = ReadCGIStringValue();
  const int value = ReadCGIIntValue();
  if (!AddressAccepted(ip, true)) return;
  BroadcastComm comm(ip, "255.255.255.255");
  operation(comm, value);
}

// The archive that SEND_EXPORT_FILE_TO_PRINTER uploads; its marker beside it holds the IP it was
// last sent to.
std::string ExportArchivePath() { return TMP_PATH + "/editor/tmp/TVQ-exportFile.exp"; }

}  // namespace

// Written by SEND_EXPORT_FILE_TO_PRINTER after an upload and read, then deleted, by
// IMPORT_PROJECT_ON_REMOTE_PRINTER.
std::string ExportSentMarkerPath() { return TMP_PATH + "/editor/tmp/TVQ-exportFile.sent"; }

// libcurl write callback: returning 0 instead of size*count makes curl_easy_perform fail. Example:
// with 1000 bytes kept, a 200-byte chunk ends the transfer when ImportBodyLimit is below 1200.
size_t curlWriter(char* bytes, size_t size, size_t count, std::string* target) {
  if (!target) return 0;
  const size_t n = size * count;
  if (target->size() + n > ImportBodyLimit) return 0;  // aborts the transfer
  target->append(bytes, n);
  return n;
}

void Handle_CMD_ADD_PRINTER(const QCaller&) {
  ReadCGIIntValue();
  const std::string id = ReadCGIStringValue();
  const std::string mode = ReadCGIStringValue();
  const std::string printerName = ReadCGIStringValue();
  const std::string printerIP = ReadCGIStringValue();
  const std::string printerModel = ReadCGIStringValue();
  // All four values become attributes, so each is checked before the list is touched; mode is only
  // compared.
  if (!ValuesWritable({&id, &printerName, &printerIP, &printerModel})) return;
  bool taken = false;
  const EXmlEdit result = EditPrintersList([&](xmlNodePtr root) {
    // An address held by a printer with another id stops both add and edit; a printer keeping its
    // own address during an edit passes.
    if (xmlNodePtr same = FindPrinter(root, "ip", printerIP); same && Prop(same, "id") != id) {
      taken = true;
      return false;
    }
    // An edit for an id that is not listed, or a mode other than these two, changes nothing yet
    // still returns true.
    if (mode == "add") {
      AppendPrinter(root, {{"id", id}, {"name", printerName}, {"ip", printerIP}, {"model", printerModel}});
    } else if (mode == "edit") {
      if (xmlNodePtr printer = FindPrinter(root, "id", id)) {
        xmlSetProp(printer, BAD_CAST "name", BAD_CAST printerName.c_str());
        xmlSetProp(printer, BAD_CAST "ip", BAD_CAST printerIP.c_str());
        xmlSetProp(printer, BAD_CAST "model", BAD_CAST printerModel.c_str());
      }
    }
    return true;
  });
  if (taken) jsonOutput.Add("Status", "IPAlreadyExists");
  else AnswerListWrite(result);
}

void Handle_CMD_DELETE_PRINTER(const QCaller&) {
  ReadCGIIntValue();
  const std::string printerID = ReadCGIStringValue();
  AnswerListWrite(EditPrintersList([&](xmlNodePtr root) {
    // Only the first printer with this id is removed; an unknown id changes nothing and still
    // returns true.
    if (xmlNodePtr printer = FindPrinter(root, "id", printerID)) {
      xmlUnlinkNode(printer);
      xmlFreeNode(printer);
    }
    return true;
  }));
}

void Handle_PRINTER_NETWORK_SCAN_ADD_PRINTERS(const QCaller&) {
  ReadCGIIntValue();
  const std::vector<std::string> ips = explode(ReadCGIStringValue(), ',');
  const std::vector<std::string> models = explode(ReadCGIStringValue(), ',');
  for (const std::vector<std::string>* values : {&ips, &models})
    for (const std::string& value : *values)
      if (!ValuesWritable({&value})) return;
  // More models than addresses: one held ",", and the pairs no longer hold.
  if (models.size() > ips.size()) {
    jsonOutput.Add("Status", "Error");
    return;
  }
  AnswerListWrite(EditPrintersList([&](xmlNodePtr root) {
    // New ids continue from the largest id that is wholly a number below 0x7fffffff; other ids are
    // ignored, and with none found the first new id is 0. Example: ids "3", "7" and "x" give
    // lastId 7, so new printers get 8, 9 and so on.
    long lastId = -1;
    for (xmlNodePtr n = root->children; n; n = n->next) {
      if (!IsPrinter(n)) continue;
      const std::string id = Prop(n, "id");
      char* end = nullptr;
      errno = 0;
      const long value = std::strtol(id.c_str(), &end, 10);
      if (!id.empty() && *end == '\0' && errno == 0 && value > lastId && value < 0x7fffffff) lastId = value;
    }
    // Walks from the last pair to the first, so the last address scanned gets the lowest new id;
    // an address repeated in the request is caught by FindPrinter once its first copy is appended.
    for (size_t i = ips.size(); i-- > 0;) {
      const std::string& ip = ips[i];
      // With fewer models than addresses, the trailing addresses have no model and are skipped.
      const std::string model = i < models.size() ? models[i] : "";
      if (!IsIPv4(ip) || model.empty() || FindPrinter(root, "ip", ip)) continue;
      ++lastId;
      AppendPrinter(root, {{"id", std::to_string(lastId)}, {"name", model}, {"model", model}, {"ip", ip}});
    }
    return true;
  }));
}

void Handle_PRINTER_NETWORK_CHECK_STATUS(const QCaller&) { NetworkCommand(); }
void Handle_PRINTER_NETWORK_ISTOP_PRINT(const QCaller&) { NetworkCommand(); }
void Handle_PRINTER_NETWORK_OPEN_PROJECT(const QCaller&) { NetworkCommand(); }
void Handle_PRINTER_NETWORK_CHECK_AUTOSTART_STATUS(const QCaller&) { NetworkCommand(); }
void Handle_PRINTER_NETWORK_SHUTDOWN(const QCaller&) { NetworkCommand(); }
void Handle_PRINTER_NETWORK_RESTART(const QCaller&) { NetworkCommand(); }
void Handle_PRINTER_NETWORK_SAVE_PROJECT(const QCaller&) { NetworkCommand(); }

void Handle_PRINTER_NETWORK_START_PRINT(const QCaller&) {
  NetworkCommandWithValue([](BroadcastComm& comm, int forcePrint) { comm.PrintStart(forcePrint); });
}

void Handle_PRINTER_NETWORK_TOOGLE_AUTOSTART(const QCaller&) {
  NetworkCommandWithValue([](BroadcastComm& comm, int value) { comm.ToogleAutostartStatus(value); });
}

void Handle_PRINTER_NETWORK_SCAN(const QCaller&) {
  // Found printers are written into the PrintersInRange array; Status is OK however many are
  // found.
  QScanList found(jsonOutput.AddArray("PrintersInRange"));
  BroadcastComm::ScanNetworks(found);
  jsonOutput.Add("Status", "OK");
}

void Handle_SEND_EXPORT_FILE_TO_PRINTER(const QCaller&) {
  ReadCGIIntValue();
  const std::string printerIP = ReadCGIStringValue();
  if (!AddressAccepted(printerIP, false)) return;
  // The deadline is fixed before the marker is removed and is handed to SSHComm.
  const auto deadline = std::chrono::steady_clock::now() + UploadLimit;
  const std::string marker = ExportSentMarkerPath();
  // The old marker is removed first, so a failed upload leaves no marker naming this printer;
  // ENOENT means there was none.
  if (unlink(marker.c_str()) != 0 && errno != ENOENT) {
    jsonOutput.Add("Status", "Error");
    return;
  }
  SSHComm ssh(printerIP, PrinterSshPort, deadline);
  if (!ssh.Ready()) {
    jsonOutput.Add("Status", "Error");
    return;
  }
  // Only a changed host key gets its own status; any other failed login answers Error.
  switch (ssh.Authentication(SshUser, GatewaySecret("PrinterSSH", "Password", DefaultSshPassword))) {
    case ESshAuth::OK:
      break;
    case ESshAuth::HostKeyChanged:
      jsonOutput.Add("Status", "Error:HostKeyChanged");
      return;
    case ESshAuth::Failed:
      jsonOutput.Add("Status", "Error");
      return;
  }
  const bool sent = ssh.SendFile(ExportArchivePath(), RemoteArchive) == 0;
  // The marker is written only after SendFile returned 0; if the marker cannot be written, the
  // answer is Error even though the file reached the printer.
  jsonOutput.Add("Status", sent && WriteFileAtomic(marker, printerIP) ? "OK" : "Error");
}

void Handle_IMPORT_PROJECT_ON_REMOTE_PRINTER(const QCaller&) {
  ReadCGIIntValue();
  const std::string printerIP = ReadCGIStringValue();
  if (!AddressAccepted(printerIP, false)) return;
  const std::string marker = ExportSentMarkerPath();
  // A missing marker reads as empty, and an empty address is already refused above, so the two
  // never match.
  std::ifstream in(marker, std::ios::binary);
  const std::string sentTo((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (sentTo != printerIP) {
    std::fprintf(stderr, "No archive was uploaded to %s\n", printerIP.c_str());
    return;
  }
  CURL* curl = curl_easy_init();
  if (!curl) return;
  const std::string url = "http://" + printerIP + "//remoteImport.php";
  std::string body;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Only http is allowed, with no redirects and no proxy. Timeouts do not use signals. The
  // connection must be made within 3 s and the whole request must end within 10 s.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 3000L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 10000L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, curlWriter);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  const CURLcode result = curl_easy_perform(curl);
  if (result != CURLE_OK) std::fprintf(stderr, "curl_easy_perform() failed: %s\n", curl_easy_strerror(result));
  long httpStatus = 0;
  // httpStatus stays 0 unless the transfer succeeded and the response code could be read.
  if (result == CURLE_OK && curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &httpStatus) != CURLE_OK) httpStatus = 0;
  curl_easy_cleanup(curl);
  // The marker is removed after any attempt, so each upload allows a single import call.
  unlink(marker.c_str());
  if (result != CURLE_OK) return;
  // Only a page that answered in full ("200") has imported.
  if (body == "OK" && httpStatus != 200)
    std::fprintf(stderr, "The import page of %s answered HTTP %ld.\n", printerIP.c_str(), httpStatus);
  // A body of "OK" counts only with HTTP 200, and any other code answers Error. A body other than
  // the two known ones leaves Status unset.
  if (body == "OK") jsonOutput.Add("Status", httpStatus == 200 ? "OK" : "Error");
  else if (body == "Error:File not found!") jsonOutput.Add("Status", "Error:File not found!");
}

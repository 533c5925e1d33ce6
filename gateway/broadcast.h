// The gateway's link to marking printers on the local network: one compact JSON
// object per command, by TCP to port 3121 of one printer or by UDP to a broadcast
// address; replies are JSON objects whose members are relayed to the page as texts.
#pragma once

#include <netinet/in.h>
#include <sys/time.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "JsonWriter.h"

constexpr int NET_CMD_SCAN = 10;
constexpr int NET_CMD_CHECK_STATUS = 20;
constexpr int NET_CMD_CHECK_AUTOSTART = 21;
constexpr int NET_CMD_TOOGLE_AUTOSTART = 22;
constexpr int NET_CMD_PRINT_START = 30;
constexpr int NET_CMD_PRINT_STOP = 31;
constexpr int NET_CMD_OPEN_PROJECT = 11010;
constexpr int NET_CMD_SAVE_PROJECT = 11020;
constexpr int NET_CMD_SHUTDOWN = 30000;
constexpr int NET_CMD_RESTART = 30001;

constexpr int PrinterNetPort = 3121;
// A reply is read until it is a whole object, the peer closes, 64 KiB arrived or
// the receive time-out (counted from the send) ran out.
constexpr size_t ReplyLimit = 64 * 1024;

// The message being built (cleared by every operation).
extern QJsonNode jsonCommand;

// The members of one reply, each as text: a string as its text, a number or a
// boolean as written (also one beyond the range of a double). Of a repeated
// name the last member counts; one with an object or array value reads as missing.
class QPrinterReply {
public:
  // Parses `text`; anything but one JSON object gives no members.
  explicit QPrinterReply(const std::string& text);
  // The member's text, or "null" when the reply lacks it.
  std::string Member(const std::string& name) const;
  size_t Size() const { return members_.size(); }

private:
  std::map<std::string, std::string> members_;
};

// True once `text` holds one whole JSON object (or can no longer become one: its
// first non-blank byte is not "{"), so reading may stop.
bool ReplyComplete(const std::string& text);

// The printers a scan found, over every network scanned: one entry (`IP`,
// `PrinterModel`) per answering address, the first reply that counts; at most
// ScanEntryLimit entries and ScanTextLimit bytes of addresses and models.
constexpr size_t ScanEntryLimit = 1024;
constexpr size_t ScanTextLimit = 256 * 1024;

class QScanList {
public:
  explicit QScanList(QJsonNode& result) : result_(result) {}
  // Lists the printer unless its address is listed already or the list is full;
  // each "," of the model is listed as ";".
  void Take(const std::string& address, std::string model);
  bool Listed(const std::string& address) const { return addresses_.count(address) != 0; }
  bool Full() const { return full_; }

private:
  QJsonNode& result_;
  std::set<std::string> addresses_;
  size_t bytes_ = 0;
  bool full_ = false;
};

class BroadcastComm {
public:
  // An empty printer address: a UDP socket allowed to broadcast, aimed at the
  // broadcast address; otherwise a TCP socket aimed at the printer. Port 3121.
  BroadcastComm(const std::string& printerAddress, const std::string& broadcastAddress);
  ~BroadcastComm();
  BroadcastComm(const BroadcastComm&) = delete;
  BroadcastComm& operator=(const BroadcastComm&) = delete;

  std::string printerIp;
  bool skipAuthorizedList = false;
  sockaddr_in printerAddr{};
  int sockFd = -1;
  int bufferSize = 1024;
  timeval recvTimeout{8, 0};

  // Appends `AuthorizedPrinters` to jsonCommand unless skipAuthorizedList is set.
  std::string GetAuthorizedPrinters();
  // Connects (3 s at most) and sends jsonCommand: 0, or a negative step code
  // (-1/-2 socket flags, -3 pending error, -4 time-out, -5 connect, -6 write).
  int SendMessage();

  // Scans this socket's network: the scan message to the broadcast address, then
  // the replies (recv_timeout, 4 s).
  void ScanNetwork(QScanList& found);
  // Scans every local network at once: the scan message on each network's socket,
  // then the replies to all of them within one receive limit.
  static void ScanNetworks(QScanList& found);
  void CheckStatus();
  void CheckAutostartStatus();
  void ToogleAutostartStatus(int autostart);
  void PrintStart(int forcePrint);
  void PrintStop();
  void OpenProject();
  void SavePrinterProject();
  void ShutdownAllPrinters();
  void RestartPrinter();

  // Web command number -> operation (20110, 20112-20115, 20117, 20118, 20120).
  void SendBroadcastCmd(int webCmd);
  void SendBroadcastCmd(int webCmd, QJsonNode& result);

  // The broadcast address (address | ~mask) of every up, non-loopback IPv4
  // interface, in the system's order, without repeats.
  static std::vector<std::string> GetBroadcastAddressesList();

private:
  std::string TargetAddress() const;
  // Sends the scan message to the broadcast address; false (said on standard
  // error) when it could not be sent.
  bool SendScan();
  void StartCommand(int netCmd, long recvMicroseconds);
  // The reply within recvTimeout of the send, parsed.
  QPrinterReply ReadReply();
  // A command without a reply: sent, or `Status` "Error".
  void SendWithoutReply();

  long long sentAtMs_ = 0;
};

// The broadcast address of `address` with the net mask `mask` (both dotted);
// "" when either is not a dotted IPv4 address.
std::string BroadcastAddressOf(const std::string& address, const std::string& mask);

// Collects scan replies on the sockets into `found` (models containing "TVQ-"):
// stops `timeout` seconds after the last datagram on any of them once one arrived,
// 2 * `timeout` seconds after the start in any case, and once the list is full.
// Returns the bytes received.
int recv_timeout(const std::vector<int>& socks, QScanList& found, float timeout);

// The `ip` attributes of the printers list's `Printer` elements, in order.
std::vector<std::string> ListedPrinterAddresses();
// True when `address` is a dotted IPv4 address that the printers list holds.
bool PrinterListed(const std::string& address);

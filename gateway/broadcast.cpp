/*
 * Talks to marking printers over the network and turns their replies into output for the page.
 * Each operation clears the shared `jsonCommand`, adds `CMD` and its own members, then either
 * connects by TCP and sends (`SendMessage`), or sends by UDP broadcast (`SendScan`). Replies are
 * read until a whole object, the peer closes, `ReplyLimit` or the deadline, and are parsed into
 * `QPrinterReply`. Before parsing, every number's text is kept aside, so a value too large for a
 * double still comes back as it was written. Scans gather datagrams from one or more sockets into
 * a `QScanList`, which drops repeated addresses and stops once full.
 */
#include "broadcast.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>

#include "EditorPaths.h"
#include "XmlAccess.h"

// One message shared by every `BroadcastComm`, so two operations must not build commands at the
// same time.
QJsonNode jsonCommand;

namespace {

// Uses the steady clock, so deadlines built from it do not move when the wall clock is set.
long long NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

double NowSeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// `INET_ADDRSTRLEN` fits the longest dotted quad and its terminator.
std::string Dotted(const in_addr& address) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

// True when `token` is a number as JSON writes one.
bool JsonNumber(const std::string& token) {
  // Walks the token through the JSON grammar: an optional "-", then "0" or a digit run, then an
  // optional fraction, then an optional exponent. It is true only when nothing is left, so "01"
  // and "1." are false while "-0.5e+3" is true.
  size_t i = 0;
  const auto digits = [&] {
    const size_t from = i;
    while (i < token.size() && token[i] >= '0' && token[i] <= '9') ++i;
    return i > from;
  };
  if (i < token.size() && token[i] == '-') ++i;
  // A leading "0" takes no further digits, so in "012" the "12" is left over and the final check
  // fails.
  if (i < token.size() && token[i] == '0') ++i;
  else if (!digits()) return false;
  // The comma expression steps past the "." before requiring digits.
  if (i < token.size() && token[i] == '.' && (++i, !digits())) return false;
  if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == token.size();
}

// The text of every number of `text` outside strings, in order, as written. The
// parser refuses a number beyond the range of a double, so `parsed` is `text`
// with each of those written as 0.
std::vector<std::string> NumberTexts(const std::string& text, std::string& parsed) {
  std::vector<std::string> numbers;
  parsed.clear();
  parsed.reserve(text.size());
  bool inString = false, escaped = false;
  // Example: for `{"a":1e400,"b":2}` the result is ["1e400","2"] and `parsed` becomes
  // `{"a":0,"b":2}`. The k-th number the parser reports is then matched to the k-th text.
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    // Inside a string nothing is a number, and a backslash hides the next byte, so an escaped
    // quote does not end the string.
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
      parsed += c;
      ++i;
      continue;
    }
    if (c == '"') inString = true;
    if (c != '-' && (c < '0' || c > '9')) {
      parsed += c;
      ++i;
      continue;
    }
    size_t end = i;
    while (end < text.size() && text[end] != '\0' && std::strchr("0123456789+-.eE", text[end])) ++end;
    const std::string token = text.substr(i, end - i);
    numbers.push_back(token);
    errno = 0;
    const double value = std::strtod(token.c_str(), nullptr);
    // Only a token that is a valid JSON number and overflows to infinity is replaced. Malformed
    // tokens pass through unchanged, so the parser still rejects them.
    const bool overflows = JsonNumber(token) && errno == ERANGE && std::isinf(value);
    parsed += overflows ? "0" : token;
    i = end;
  }
  return numbers;
}

// Takes the top-level members of one JSON object; numbers keep the text they
// were written with.
class QReplySax {
public:
  using json = nlohmann::json;
  // `members` is the reply's map and is filled in place; `numbers` are the written texts from
  // `NumberTexts`, in order.
  QReplySax(std::map<std::string, std::string>& members, std::vector<std::string> numbers)
      : members_(members), numbers_(std::move(numbers)) {}

  bool null() { return Value("null"); }
  bool boolean(bool value) { return Value(value ? "true" : "false"); }
  // `std::to_string` is used only when no written text is left for this number; normally `Number`
  // returns the stored text.
  bool number_integer(json::number_integer_t value) { return Number(std::to_string(value)); }
  bool number_unsigned(json::number_unsigned_t value) { return Number(std::to_string(value)); }
  bool number_float(json::number_float_t, const json::string_t& text) { return Number(text); }
  bool string(json::string_t& value) { return Value(value); }
  bool binary(json::binary_t&) { return Value(""); }
  // `depth_` counts open containers; 1 means inside the root object. A second object at depth 0
  // returns false, which stops the parse.
  bool start_object(std::size_t) {
    if (depth_ == 0 && !seenRoot_) seenRoot_ = true;
    else if (depth_ == 0) return false;
    // A container opening at depth 2 is the value of a root member, so that member is dropped.
    if (++depth_ > 1) Container();
    return true;
  }
  bool end_object() {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) {
    if (depth_ == 0) return false;  // not an object
    ++depth_;
    Container();
    return true;
  }
  bool end_array() {
    --depth_;
    return true;
  }
  // Only root-level keys are remembered. Keys of nested objects do not touch the member being
  // collected.
  bool key(json::string_t& name) {
    if (depth_ == 1) {
      key_ = name;
      hasKey_ = true;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    failed_ = true;
    return false;
  }
  // A reply that ended inside the root, or never opened one, counts as failed even when the parser
  // itself accepted it.
  bool Failed() const { return failed_ || !seenRoot_ || depth_ != 0; }

private:
  bool Number(const std::string& parsedText) {
    // Every number counts, at any depth, so the index stays aligned with the order of
    // `NumberTexts`.
    const size_t k = numberIndex_++;
    return Value(k < numbers_.size() ? numbers_[k] : parsedText);
  }
  bool Value(const std::string& text) {
    if (depth_ == 0) return false;  // a bare value is not an object
    // Values below the root are ignored. A repeated root key overwrites, so the last one counts.
    if (depth_ == 1 && hasKey_) members_[key_] = text;
    hasKey_ = false;
    return true;
  }
  // An object or array value: the member reads as missing, whatever came before.
  void Container() {
    // Called after `depth_` is raised, so 2 means the container is a root member's value. Erasing
    // the key also removes an earlier scalar under the same name.
    if (depth_ == 2 && hasKey_) members_.erase(key_);
    hasKey_ = false;
  }

  std::map<std::string, std::string>& members_;
  std::vector<std::string> numbers_;
  size_t numberIndex_ = 0;
  std::string key_;
  bool hasKey_ = false;
  bool seenRoot_ = false;
  bool failed_ = false;
  int depth_ = 0;
};

}  // namespace

QPrinterReply::QPrinterReply(const std::string& text) {
  std::string parsed;
  // Parses `parsed`, the text with overflowing numbers written as 0, while the SAX handler puts
  // back the original number texts.
  std::vector<std::string> numbers = NumberTexts(text, parsed);
  QReplySax sax(members_, std::move(numbers));
  bool ok = false;
  try {
    // Not strict: what follows the first object is not looked at.
    ok = nlohmann::json::sax_parse(parsed, &sax, nlohmann::json::input_format_t::json, false);
  } catch (const nlohmann::json::exception&) {
    ok = false;
  }
  // Any failure leaves no members, so every `Member` call then gives "null".
  if (!ok || sax.Failed()) members_.clear();
}

std::string QPrinterReply::Member(const std::string& name) const {
  const auto it = members_.find(name);
  // A missing member and an unparsable reply both read as the text "null", the same as a JSON null
  // member.
  return it == members_.end() ? "null" : it->second;
}

bool ReplyComplete(const std::string& text) {
  // Counts braces and brackets together, outside strings. For example `{"a":[1]}` goes 1, 2, 1, 0
  // and is complete at the last "}".
  int depth = 0;
  bool inString = false, escaped = false, started = false;
  for (const char c : text) {
    if (!started) {
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
      // A reply not opening with "{" could never parse as an object, so waiting for more bytes
      // would only run out the time-out.
      if (c != '{') return true;  // can never be an object
      started = true;
    }
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') inString = true;
    else if (c == '{' || c == '[') ++depth;
    else if ((c == '}' || c == ']') && --depth == 0) return true;
  }
  return false;
}

std::string BroadcastAddressOf(const std::string& address, const std::string& mask) {
  in_addr a{}, m{};
  if (inet_pton(AF_INET, address.c_str(), &a) != 1 || inet_pton(AF_INET, mask.c_str(), &m) != 1)
    return "";
  in_addr b{};
  b.s_addr = a.s_addr | ~m.s_addr;
  return Dotted(b);
}

std::vector<std::string> ListedPrinterAddresses() {
  std::vector<std::string> list;
  xmlDocPtr list_doc = XML_ReadFile(PRINTERS_NETWORK_FILE);
  if (!list_doc) return list;
  xmlNodePtr root = xmlDocGetRootElement(list_doc);
  // A file whose root element has another name lists nothing.
  if (root && xmlStrcmp(root->name, BAD_CAST "TVQ_PrintersNetwork") == 0) {
    for (xmlNodePtr n = root->children; n; n = n->next) {
      if (n->type != XML_ELEMENT_NODE || xmlStrcmp(n->name, BAD_CAST "Printer") != 0) continue;
      if (xmlChar* ip = xmlGetProp(n, BAD_CAST "ip")) {
        list.emplace_back(reinterpret_cast<const char*>(ip));
        xmlFree(ip);
      }
    }
  }
  xmlFreeDoc(list_doc);
  return list;
}

bool PrinterListed(const std::string& address) {
  in_addr wanted{};
  // `c_str` would cut the text at an embedded NUL, and the part before it could still parse as a
  // listed address.
  if (address.find('\0') != std::string::npos) return false;
  if (inet_pton(AF_INET, address.c_str(), &wanted) != 1) return false;
  for (const std::string& ip : ListedPrinterAddresses()) {
    in_addr listed{};
    // Compares 32-bit values rather than texts. Listed entries that do not parse never match.
    if (inet_pton(AF_INET, ip.c_str(), &listed) == 1 && listed.s_addr == wanted.s_addr) return true;
  }
  return false;
}

BroadcastComm::BroadcastComm(const std::string& printerAddress, const std::string& broadcastAddress)
    : printerIp(printerAddress) {
  printerAddr.sin_family = AF_INET;
  // An empty printer address selects broadcast mode: a datagram socket with `SO_BROADCAST`, aimed
  // at the given broadcast address.
  if (printerIp.empty()) {
    sockFd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sockFd < 0) {
      std::fputs("Error: Socket dont created\n", stderr);
      return;
    }
    const int on = 1;
    if (setsockopt(sockFd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) < 0) {
      std::fputs("Error: Socket dont configured\n", stderr);
      return;
    }
    inet_pton(AF_INET, broadcastAddress.c_str(), &printerAddr.sin_addr);
  } else {
    sockFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sockFd < 0) {
      std::fputs("Error: Socket dont created\n", stderr);
      return;
    }
    inet_pton(AF_INET, printerIp.c_str(), &printerAddr.sin_addr);
  }
  printerAddr.sin_port = htons(PrinterNetPort);
}

BroadcastComm::~BroadcastComm() {
  if (sockFd >= 0) close(sockFd);
}

// The dotted form of the target: the printer for TCP, the broadcast address for UDP.
std::string BroadcastComm::TargetAddress() const { return Dotted(printerAddr.sin_addr); }

std::string BroadcastComm::GetAuthorizedPrinters() {
  // Always returns ""; its effect is the `AuthorizedPrinters` member it adds to `jsonCommand`.
  if (skipAuthorizedList) return "";
  std::string list;
  if (!printerIp.empty()) {
    // A single-printer link authorizes only that printer. Broadcast mode sends every listed
    // address joined with ",", or "" when the list is empty or unreadable.
    list = printerIp;
  } else {
    for (const std::string& ip : ListedPrinterAddresses()) {
      if (!list.empty()) list += ",";
      list += ip;
    }
  }
  jsonCommand.Add("AuthorizedPrinters", list);
  return "";
}

int BroadcastComm::SendMessage() {
  // Must come after `StartCommand` and after the operation's own members, because it appends to
  // the message that is about to be serialized.
  GetAuthorizedPrinters();
  const int flags = fcntl(sockFd, F_GETFL);
  if (flags < 0) return -1;
  // A non-blocking connect lets `poll` bound the wait to 3 s instead of the system's connect
  // time-out.
  if (fcntl(sockFd, F_SETFL, flags | O_NONBLOCK) < 0) return -2;
  if (connect(sockFd, reinterpret_cast<const sockaddr*>(&printerAddr), sizeof printerAddr) < 0) {
    if (errno != EINPROGRESS) return -5;
    pollfd p{sockFd, POLLOUT, 0};
    int r;
    do r = poll(&p, 1, 3000);
    while (r < 0 && errno == EINTR);
    if (r <= 0) return -4;
    int error = 0;
    socklen_t len = sizeof error;
    // Once the socket is writable, `SO_ERROR` tells whether the connect actually succeeded.
    if (getsockopt(sockFd, SOL_SOCKET, SO_ERROR, &error, &len) < 0 || error != 0) return -3;
  }
  // Blocking mode comes back, so the send loop below waits for buffer space instead of failing
  // with `EAGAIN`.
  if (fcntl(sockFd, F_SETFL, flags) < 0) return -2;
  const std::string message = jsonCommand.Serialize();
  size_t done = 0;
  while (done < message.size()) {
    // `MSG_NOSIGNAL` turns a peer that closed into an error return instead of `SIGPIPE`. Partial
    // sends continue from `done`.
    const ssize_t n = send(sockFd, message.data() + done, message.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -6;
    done += static_cast<size_t>(n);
  }
  // `ReadReply` measures its deadline from this moment, not from when reading starts.
  sentAtMs_ = NowMs();
  setsockopt(sockFd, SOL_SOCKET, SO_RCVTIMEO, &recvTimeout, sizeof recvTimeout);
  return 0;
}

QPrinterReply BroadcastComm::ReadReply() {
  // Example: a 1 000 000 µs time-out gives a deadline 1000 ms after the send.
  const long long deadline = sentAtMs_ + recvTimeout.tv_sec * 1000LL + recvTimeout.tv_usec / 1000;
  std::string text;
  // Each `recv` is also capped by what `ReplyLimit` still allows, so `text` never grows past it.
  std::vector<char> piece(static_cast<size_t>(bufferSize));
  while (text.size() < ReplyLimit) {
    const long long left = deadline - NowMs();
    if (left <= 0) break;
    pollfd p{sockFd, POLLIN, 0};
    const int r = poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    const ssize_t n = recv(sockFd, piece.data(), std::min(piece.size(), ReplyLimit - text.size()), 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;  // closed or failed
    // A NUL byte ends the reply; it and anything after it in this read are dropped.
    const char* end = static_cast<const char*>(std::memchr(piece.data(), 0, static_cast<size_t>(n)));
    text.append(piece.data(), end ? static_cast<size_t>(end - piece.data()) : static_cast<size_t>(n));
    if (end || ReplyComplete(text)) break;
  }
  return QPrinterReply(text);
}

void BroadcastComm::StartCommand(int netCmd, long recvMicroseconds) {
  // Splits microseconds into `timeval` fields; for example 500 gives 0 s and 500 µs.
  recvTimeout.tv_sec = recvMicroseconds / 1000000;
  recvTimeout.tv_usec = recvMicroseconds % 1000000;
  // Starts the shared message afresh, so members of an earlier operation never leak into this one.
  jsonCommand.Clear();
  jsonCommand.Add("CMD", netCmd);
}

void BroadcastComm::CheckStatus() {
  StartCommand(NET_CMD_CHECK_STATUS, 1000000);
  if (SendMessage() != 0) {
    jsonOutput.Add("RequestAddr", TargetAddress()).Add("Status", "Error");
    return;
  }
  const QPrinterReply reply = ReadReply();
  // Each status field is copied as the reply's text, or "null" when the reply lacks it or did not
  // parse. A reply that never came still yields `Status` "OK" with all fields "null".
  QJsonNode& entry = jsonOutput.AddArray("PrintersStatus").PushObject();
  entry.Add("Printer", TargetAddress());
  QJsonNode& status = entry.AddObject("Status");
  for (const char* name : {"IsPrinting", "StatusCode", "CurrentProject", "BatteryCapacity",
                           "BatteryStatus", "InkStatus", "InkLevel", "InkColor"})
    status.Add(name, reply.Member(name));
  jsonOutput.Add("RequestAddr", TargetAddress()).Add("Status", "OK");
}

void BroadcastComm::CheckAutostartStatus() {
  StartCommand(NET_CMD_CHECK_AUTOSTART, 1000000);
  if (SendMessage() != 0) {
    jsonOutput.Add("RequestAddr", TargetAddress()).Add("Status", "Error");
    return;
  }
  const QPrinterReply reply = ReadReply();
  jsonOutput.Add("Autostart", reply.Member("Autostart"));
  jsonOutput.Add("RequestAddr", TargetAddress()).Add("Status", "OK");
}

void BroadcastComm::ToogleAutostartStatus(int autostart) {
  StartCommand(NET_CMD_TOOGLE_AUTOSTART, 1000000);
  // Added after `StartCommand`, which would otherwise clear it.
  jsonCommand.Add("Autostart", autostart);
  if (SendMessage() != 0) {
    jsonOutput.Add("RequestAddr", TargetAddress()).Add("Status", "Error");
    return;
  }
  const QPrinterReply reply = ReadReply();
  jsonOutput.Add("ProjectPath", reply.Member("ProjectPath"));
  jsonOutput.Add("RequestAddr", TargetAddress()).Add("Status", "OK");
}

void BroadcastComm::PrintStart(int forcePrint) {
  StartCommand(NET_CMD_PRINT_START, 1000000);
  jsonCommand.Add("ForcePrint", forcePrint);
  if (SendMessage() != 0) {
    jsonOutput.Add("Status", "Error");
    return;
  }
  // The page gets the printer's own `Status` text, or "null" when nothing usable came back.
  jsonOutput.Add("Status", ReadReply().Member("Status"));
}

void BroadcastComm::SendWithoutReply() {
  if (SendMessage() != 0) jsonOutput.Add("Status", "Error");
}

void BroadcastComm::PrintStop() {
  StartCommand(NET_CMD_PRINT_STOP, 1000000);
  SendWithoutReply();
}

void BroadcastComm::OpenProject() {
  StartCommand(NET_CMD_OPEN_PROJECT, 1000000);
  jsonCommand.Add("ProjectPath", PROJECTS_ROOT_PATH + "/TVQ.prj");
  SendWithoutReply();
}

void BroadcastComm::SavePrinterProject() {
  // This operation waits for no reply, so the short receive time-out is never used for reading.
  StartCommand(NET_CMD_SAVE_PROJECT, 500);
  SendWithoutReply();
}

void BroadcastComm::ShutdownAllPrinters() {
  StartCommand(NET_CMD_SHUTDOWN, 1000000);
  SendWithoutReply();
}

void BroadcastComm::RestartPrinter() {
  StartCommand(NET_CMD_RESTART, 1000000);
  SendWithoutReply();
}

void QScanList::Take(const std::string& address, std::string model) {
  // Once full, the list stays full, and later calls do nothing.
  if (full_ || Listed(address)) return;
  // The page sends the chosen models back joined with ",", split at "," again.
  std::replace(model.begin(), model.end(), ',', ';');
  // The limits are checked with the model after the comma replacement. Reaching either limit marks
  // the list full without adding this entry.
  if (addresses_.size() >= ScanEntryLimit || bytes_ + address.size() + model.size() > ScanTextLimit) {
    full_ = true;
    return;
  }
  addresses_.insert(address);
  bytes_ += address.size() + model.size();
  result_.PushObject().Add("IP", address).Add("PrinterModel", model);
}

bool BroadcastComm::SendScan() {
  StartCommand(NET_CMD_SCAN, 1000000);
  const std::string message = jsonCommand.Serialize();
  // A broadcast datagram carries the scan message without `AuthorizedPrinters`, because
  // `SendMessage` is not used here.
  if (sendto(sockFd, message.data(), message.size(), MSG_NOSIGNAL,
             reinterpret_cast<const sockaddr*>(&printerAddr), sizeof printerAddr) < 0) {
    std::fprintf(stderr, "sendto: %s\n", std::strerror(errno));
    return false;
  }
  setsockopt(sockFd, SOL_SOCKET, SO_RCVTIMEO, &recvTimeout, sizeof recvTimeout);
  return true;
}

void BroadcastComm::ScanNetwork(QScanList& found) {
  if (SendScan()) recv_timeout({sockFd}, found, 4);
}

void BroadcastComm::ScanNetworks(QScanList& found) {
  // The objects own the sockets, so every socket stays open until `recv_timeout` returns; they all
  // close when the function ends.
  std::vector<std::unique_ptr<BroadcastComm>> networks;
  std::vector<int> socks;
  for (const std::string& broadcast : GetBroadcastAddressesList()) {
    networks.push_back(std::make_unique<BroadcastComm>("", broadcast));
    BroadcastComm& comm = *networks.back();
    comm.skipAuthorizedList = true;
    // Networks whose socket could not be made, or whose send failed, are left out of the receive
    // set.
    if (comm.sockFd >= 0 && comm.SendScan()) socks.push_back(comm.sockFd);
  }
  if (!socks.empty()) recv_timeout(socks, found, 4);
}

void BroadcastComm::SendBroadcastCmd(int webCmd) {
  // The scan results of this overload are gathered into a local array and dropped.
  QJsonNode discarded(QJsonNode::EKind::Array);
  SendBroadcastCmd(webCmd, discarded);
}

void BroadcastComm::SendBroadcastCmd(int webCmd, QJsonNode& result) {
  QScanList found(result);
  // Numbers not listed do nothing. Only the scan uses `found`.
  switch (webCmd) {
    case 20110: CheckStatus(); break;
    case 20112: PrintStop(); break;
    case 20113: OpenProject(); break;
    case 20114: CheckAutostartStatus(); break;
    case 20115: ScanNetwork(found); break;
    case 20117: ShutdownAllPrinters(); break;
    case 20118: RestartPrinter(); break;
    case 20120: SavePrinterProject(); break;
    default: break;
  }
}

std::vector<std::string> BroadcastComm::GetBroadcastAddressesList() {
  std::vector<std::string> list;
  ifaddrs* all = nullptr;
  if (getifaddrs(&all) != 0) return list;
  for (const ifaddrs* i = all; i; i = i->ifa_next) {
    // Interfaces without an IPv4 address or netmask, and those down or loopback, give no address.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !i->ifa_netmask) continue;
    if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
    const std::string b =
        BroadcastAddressOf(Dotted(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr),
                           Dotted(reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr));
    // Two interfaces on the same subnet share one broadcast address and give a single entry.
    if (!b.empty() && std::find(list.begin(), list.end(), b) == list.end()) list.push_back(b);
  }
  freeifaddrs(all);
  return list;
}

int recv_timeout(const std::vector<int>& socks, QScanList& found, float timeout) {
  std::vector<pollfd> polls;
  for (const int sock : socks) {
    const int flags = fcntl(sock, F_GETFL);
    // `recvfrom` below then never blocks, even if a datagram reported by `poll` is gone.
    if (flags >= 0) fcntl(sock, F_SETFL, flags | O_NONBLOCK);
    polls.push_back({sock, POLLIN, 0});
  }
  const double begin = NowSeconds();
  double start = begin;
  int total = 0;
  char data[1024];
  for (;;) {
    const double now = NowSeconds();
    // After the first datagram, `timeout` seconds of quiet end the scan. With 4 s, replies at 1 s
    // and 3 s end it at about 7 s, and steady traffic still ends it at 8 s.
    if (total > 0 && now - start > timeout) break;
    if (now - begin > 2 * timeout) break;  // a chatty host cannot hold the scan open
    double wait = 2 * timeout - (now - begin);
    if (total > 0) wait = std::min(wait, timeout - (now - start));
    // Waits until the nearer limit plus 1 ms, at least 1 ms, so `poll` does not return just before
    // a limit and spin.
    const int r = poll(polls.data(), polls.size(), std::max(1, static_cast<int>(wait * 1000) + 1));
    if (r < 0 && errno != EINTR) break;
    if (r <= 0) continue;
    for (const pollfd& p : polls) {
      if (!(p.revents & POLLIN)) continue;
      sockaddr_in from{};
      socklen_t fromLen = sizeof from;
      // A datagram longer than `data` is cut to 1024 bytes before parsing.
      const ssize_t n = recvfrom(p.fd, data, sizeof data, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
      if (n < 0) continue;
      const std::string address = Dotted(from.sin_addr);
      // Replies from an address already listed are not parsed again, but they still count toward
      // `total` and reset the quiet timer.
      if (!found.Listed(address)) {
        const std::string model = QPrinterReply(std::string(data, static_cast<size_t>(n))).Member("PrinterModel");
        if (model.find("TVQ-") != std::string::npos) found.Take(address, model);
        if (found.Full()) return total + static_cast<int>(n);
      }
      start = NowSeconds();
      total += static_cast<int>(n);
    }
  }
  return total;
}

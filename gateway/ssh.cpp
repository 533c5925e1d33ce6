#include "ssh.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "EditorPaths.h"
#include "Files.h"
#include "SharedFiles.h"

namespace {

constexpr int ConnectLimitMs = 3000;
constexpr long StallLimitMs = 10000;

using Clock = std::chrono::steady_clock;

long long MsUntil(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
}

// The bytes the socket has not yet had acknowledged by the peer; -1 when unknown.
int Unacknowledged(int sock) {
  int queued = 0;
  return ioctl(sock, SIOCOUTQ, &queued) == 0 ? queued : -1;
}

// The session runs non-blocking: each call is repeated while the library asks
// for it, waiting on the socket in the direction it names. The wait goes on while
// the peer takes what was sent, and ends 10 s after it last did, or at the deadline.
class QSshCall {
public:
  QSshCall(LIBSSH2_SESSION* session, int sock, Clock::time_point deadline)
      : session_(session), sock_(sock), deadline_(deadline), progress_(Clock::now()),
        queued_(Unacknowledged(sock)) {}

  // False once the peer stalled or the deadline passed; otherwise waits for the socket.
  bool Wait() {
    const int queued = Unacknowledged(sock_);
    if (queued >= 0 && queued < queued_) progress_ = Clock::now();
    queued_ = queued;
    const long long stallLeft = StallLimitMs - std::chrono::duration_cast<std::chrono::milliseconds>(
                                                   Clock::now() - progress_).count();
    const long long left = std::min(stallLeft, MsUntil(deadline_));
    if (left <= 0) {
      if (stallLeft <= 0) std::fprintf(stderr, "The printer took nothing for %ld s.\n", StallLimitMs / 1000);
      else std::fprintf(stderr, "The upload did not end within %lld s.\n",
                        static_cast<long long>(UploadLimit.count()));
      return false;
    }
    pollfd p{sock_, 0, 0};
    const int dir = libssh2_session_block_directions(session_);
    if (dir & LIBSSH2_SESSION_BLOCK_INBOUND) p.events |= POLLIN;
    if (dir & LIBSSH2_SESSION_BLOCK_OUTBOUND) p.events |= POLLOUT;
    // Nothing named: look again shortly. Otherwise look at the peer's progress each second.
    poll(&p, 1, p.events ? static_cast<int>(std::min<long long>(left, 1000)) : 10);
    return true;
  }

private:
  LIBSSH2_SESSION* session_;
  int sock_;
  Clock::time_point deadline_;
  Clock::time_point progress_;
  int queued_;
};

// The known-hosts key type of a session host key type; 0 when unknown.
int KnownHostKeyType(int hostKeyType) {
  switch (hostKeyType) {
    case LIBSSH2_HOSTKEY_TYPE_RSA: return LIBSSH2_KNOWNHOST_KEY_SSHRSA;
    case LIBSSH2_HOSTKEY_TYPE_DSS: return LIBSSH2_KNOWNHOST_KEY_SSHDSS;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_256: return LIBSSH2_KNOWNHOST_KEY_ECDSA_256;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_384: return LIBSSH2_KNOWNHOST_KEY_ECDSA_384;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_521: return LIBSSH2_KNOWNHOST_KEY_ECDSA_521;
    case LIBSSH2_HOSTKEY_TYPE_ED25519: return LIBSSH2_KNOWNHOST_KEY_ED25519;
    default: return 0;
  }
}

// The host-key methods that present a key of the known-hosts key type.
std::vector<std::string> HostKeyMethods(int knownType) {
  switch (knownType) {
    case LIBSSH2_KNOWNHOST_KEY_SSHRSA: return {"rsa-sha2-512", "rsa-sha2-256", "ssh-rsa"};
    case LIBSSH2_KNOWNHOST_KEY_SSHDSS: return {"ssh-dss"};
    case LIBSSH2_KNOWNHOST_KEY_ECDSA_256: return {"ecdsa-sha2-nistp256"};
    case LIBSSH2_KNOWNHOST_KEY_ECDSA_384: return {"ecdsa-sha2-nistp384"};
    case LIBSSH2_KNOWNHOST_KEY_ECDSA_521: return {"ecdsa-sha2-nistp521"};
    case LIBSSH2_KNOWNHOST_KEY_ED25519: return {"ssh-ed25519"};
    default: return {};
  }
}

constexpr int PinnableKeyTypes[] = {LIBSSH2_KNOWNHOST_KEY_ED25519, LIBSSH2_KNOWNHOST_KEY_ECDSA_256,
                                    LIBSSH2_KNOWNHOST_KEY_ECDSA_384, LIBSSH2_KNOWNHOST_KEY_ECDSA_521,
                                    LIBSSH2_KNOWNHOST_KEY_SSHRSA, LIBSSH2_KNOWNHOST_KEY_SSHDSS};

// Reads the known-hosts file into `hosts`: true when it is read or does not exist.
bool ReadKnownHosts(LIBSSH2_KNOWNHOSTS* hosts, const std::string& file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return !ec;
  return libssh2_knownhost_readfile(hosts, file.c_str(), LIBSSH2_KNOWNHOST_FILE_OPENSSH) >= 0;
}

// The key types pinned for the host, as the library matches host names
// ("[address]:port" or the bare address). Asked with a key that equals no stored
// one, the check answers "mismatch" exactly for the types that the host has.
std::vector<int> PinnedKeyTypes(LIBSSH2_KNOWNHOSTS* hosts, const std::string& address, int port) {
  std::vector<int> types;
  for (const int type : PinnableKeyTypes) {
    const int mask = LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_BASE64 | type;
    if (libssh2_knownhost_checkp(hosts, address.c_str(), port, "-", 1, mask, nullptr) ==
        LIBSSH2_KNOWNHOST_CHECK_MISMATCH)
      types.push_back(type);
  }
  return types;
}

// Every entry of the collection in OpenSSH form; false when one can't be written.
bool KnownHostsText(LIBSSH2_KNOWNHOSTS* hosts, std::string& text) {
  libssh2_knownhost* node = nullptr;
  libssh2_knownhost* prev = nullptr;
  char line[16384];
  while (libssh2_knownhost_get(hosts, &node, prev) == 0) {
    size_t length = 0;
    if (libssh2_knownhost_writeline(hosts, node, line, sizeof line, &length,
                                    LIBSSH2_KNOWNHOST_FILE_OPENSSH) != 0)
      return false;
    text.append(line, length);
    prev = node;
  }
  return true;
}

}  // namespace

std::string PrintersKnownHostsFile() { return HOME_PATH + "/etc/var/PrintersKnownHosts"; }

SSHComm::SSHComm(const std::string& printerAddress, int port, Clock::time_point deadline)
    : address_(printerAddress), port_(port), deadline_(deadline) {
  rc = libssh2_init(0);
  if (rc != 0) {
    std::fprintf(stderr, "libssh2 initialization failed (%d)\n", rc);
    return;
  }
  libraryStarted_ = true;
  sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) {
    std::fputs("failed to create socket!\n", stderr);
    return;
  }
  sin.sin_family = AF_INET;
  sin.sin_port = htons(static_cast<uint16_t>(port));
  bool connected = inet_pton(AF_INET, printerAddress.c_str(), &sin.sin_addr) == 1;
  const int flags = fcntl(sock, F_GETFL);
  if (connected && flags >= 0 && fcntl(sock, F_SETFL, flags | O_NONBLOCK) == 0) {
    if (connect(sock, reinterpret_cast<const sockaddr*>(&sin), sizeof sin) != 0) {
      connected = false;
      if (errno == EINPROGRESS) {
        pollfd p{sock, POLLOUT, 0};
        int r;
        do r = poll(&p, 1, static_cast<int>(std::clamp<long long>(MsUntil(deadline_), 0, ConnectLimitMs)));
        while (r < 0 && errno == EINTR);
        int error = 0;
        socklen_t len = sizeof error;
        connected = r > 0 && getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
      }
    }
    if (fcntl(sock, F_SETFL, flags) != 0) connected = false;
  } else {
    connected = false;
  }
  if (!connected) {
    std::fputs("failed to connect!\n", stderr);
    return;
  }
  session = libssh2_session_init();
  if (!session) {
    std::fputs("Failure establishing SSH session: -1\n", stderr);
    return;
  }
  PreferPinnedKeyTypes();
  libssh2_session_set_blocking(session, 0);
  rc = Call([&] { return libssh2_session_handshake(session, sock); });
  if (rc != 0) {
    std::fprintf(stderr, "Failure establishing SSH session: %d\n", rc);
    return;
  }
  ready_ = true;
}

SSHComm::~SSHComm() {
  // After a failure the peer is not waited for.
  if (!ready_) Abort();
  FreeChannel();
  if (session) {
    if (ready_) Call([&] { return libssh2_session_disconnect(session, "Normal Shutdown"); });
    // Freeing closes what channels are left, which may wait on the peer.
    if (libssh2_session_free(session) != 0) {
      Abort();
      libssh2_session_free(session);
    }
  }
  if (sock >= 0) close(sock);
  if (libraryStarted_) libssh2_exit();
}

template <class F>
auto SSHComm::Call(F call) -> decltype(call()) {
  QSshCall limit(session, sock, deadline_);
  for (;;) {
    const auto result = call();
    if (result != LIBSSH2_ERROR_EAGAIN) return result;
    if (!limit.Wait()) return LIBSSH2_ERROR_TIMEOUT;
  }
}

template <class F>
auto SSHComm::Open(F call) -> decltype(call()) {
  QSshCall limit(session, sock, deadline_);
  for (;;) {
    const auto result = call();
    if (result || libssh2_session_last_errno(session) != LIBSSH2_ERROR_EAGAIN || !limit.Wait()) return result;
  }
}

bool SSHComm::TimeUp() const { return MsUntil(deadline_) <= 0; }

void SSHComm::Abort() {
  if (sock < 0 || aborted_) return;
  aborted_ = true;
  // Closed with a reset: the data still queued is dropped, not sent.
  const linger reset{1, 0};
  setsockopt(sock, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  shutdown(sock, SHUT_RDWR);
}

void SSHComm::FreeChannel() {
  if (!channel) return;
  if (!ready_) Abort();
  if (Call([&] { return libssh2_channel_free(channel); }) != 0) {
    Abort();
    libssh2_channel_free(channel);
  }
  channel = nullptr;
}

void SSHComm::PreferPinnedKeyTypes() {
  LIBSSH2_KNOWNHOSTS* hosts = libssh2_knownhost_init(session);
  if (!hosts) return;
  std::vector<int> pinned;
  if (ReadKnownHosts(hosts, PrintersKnownHostsFile())) pinned = PinnedKeyTypes(hosts, address_, port_);
  libssh2_knownhost_free(hosts);
  if (pinned.empty()) return;
  const char** supported = nullptr;
  const int count = libssh2_session_supported_algs(session, LIBSSH2_METHOD_HOSTKEY, &supported);
  if (count <= 0 || !supported) return;
  std::vector<std::string> order;
  const auto take = [&](const std::string& method) {
    if (std::find(order.begin(), order.end(), method) != order.end()) return;
    for (int i = 0; i < count; ++i)
      if (method == supported[i]) order.push_back(method);
  };
  for (const int type : pinned)
    for (const std::string& method : HostKeyMethods(type)) take(method);
  for (int i = 0; i < count; ++i) take(supported[i]);
  libssh2_free(session, supported);
  std::string prefs;
  for (const std::string& method : order) prefs += (prefs.empty() ? "" : ",") + method;
  // A refusal leaves the library's own order: a key of another type is then refused below.
  if (libssh2_session_method_pref(session, LIBSSH2_METHOD_HOSTKEY, prefs.c_str()) != 0)
    std::fputs("Host key types could not be preferred.\n", stderr);
}

int SSHComm::CheckHostKey() {
  size_t keyLength = 0;
  int keyType = 0;
  const char* key = libssh2_session_hostkey(session, &keyLength, &keyType);
  const int knownType = KnownHostKeyType(keyType);
  if (!key || knownType == 0) return -1;
  const std::string file = PrintersKnownHostsFile();
  QSharedFileLock lock(file);
  if (!lock.Held()) return -1;
  LIBSSH2_KNOWNHOSTS* hosts = libssh2_knownhost_init(session);
  if (!hosts) return -1;
  int result = -1;
  if (ReadKnownHosts(hosts, file)) {
    const int mask = LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW | knownType;
    int check = libssh2_knownhost_checkp(hosts, address_.c_str(), port_, key, keyLength, mask, nullptr);
    // Once any key is pinned for the host, a key of another type is a change too.
    if (check == LIBSSH2_KNOWNHOST_CHECK_NOTFOUND && !PinnedKeyTypes(hosts, address_, port_).empty())
      check = LIBSSH2_KNOWNHOST_CHECK_MISMATCH;
    switch (check) {
      case LIBSSH2_KNOWNHOST_CHECK_MATCH:
        result = 0;
        break;
      case LIBSSH2_KNOWNHOST_CHECK_MISMATCH:
        result = 1;
        break;
      case LIBSSH2_KNOWNHOST_CHECK_NOTFOUND: {
        const std::string host = "[" + address_ + "]:" + std::to_string(port_);
        std::string text;
        if (libssh2_knownhost_addc(hosts, host.c_str(), nullptr, key, keyLength, nullptr, 0, mask,
                                   nullptr) == 0 &&
            KnownHostsText(hosts, text) && WriteFileAtomic(file, text))
          result = 0;
        break;
      }
      default:
        break;
    }
  }
  libssh2_knownhost_free(hosts);
  return result;
}

ESshAuth SSHComm::Authentication(const std::string& user, const std::string& password) {
  if (!ready_) return ESshAuth::Failed;
  if (const char* hash = libssh2_hostkey_hash(session, LIBSSH2_HOSTKEY_HASH_SHA1))
    fingerprint.assign(hash, 20);
  const int known = CheckHostKey();
  if (known != 0) {
    ready_ = false;
    if (known > 0) {
      std::fputs("Host key changed: not authenticated.\n", stderr);
      return ESshAuth::HostKeyChanged;
    }
    std::fputs("Host key could not be checked.\n", stderr);
    return ESshAuth::Failed;
  }
  rc = Call([&] { return libssh2_userauth_password(session, user.c_str(), password.c_str()); });
  if (rc != 0) {
    std::fputs("Authentication by password failed.\n", stderr);
    ready_ = false;
    return ESshAuth::Failed;
  }
  return ESshAuth::OK;
}

namespace {

// A name beside `path` that no other upload takes: `path`, a random part, ".part".
std::string PartName(const std::string& path) {
  unsigned char random[8] = {};
  if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
    std::fill(std::begin(random), std::end(random), static_cast<unsigned char>(getpid()));
  std::string name = path + ".";
  char hex[3];
  for (const unsigned char byte : random) {
    std::snprintf(hex, sizeof hex, "%02x", byte);
    name += hex;
  }
  return name + ".part";
}

}  // namespace

int SSHComm::SendFile(const std::string& localPath, const std::string& remotePath) {
  FILE* local = std::fopen(localPath.c_str(), "rb");
  if (!local) {
    std::fprintf(stderr, "Can't open local file %s\n", localPath.c_str());
    return 1;
  }
  if (!ready_ || fstat(fileno(local), &fileinfo) != 0) {
    std::fclose(local);
    return -1;
  }
  // A transfer that does not finish leaves only the part, never `remotePath`.
  const std::string part = PartName(remotePath);
  channel = Open([&] {
    return libssh2_scp_send64(session, part.c_str(), fileinfo.st_mode & 0777,
                              static_cast<libssh2_int64_t>(fileinfo.st_size), 0, 0);
  });
  if (!channel) {
    char* message = nullptr;
    int length = 0;
    const int error = libssh2_session_last_error(session, &message, &length, 0);
    std::fprintf(stderr, "Unable to open a session: (%d) %s\n", error, message ? message : "");
    std::fclose(local);
    ready_ = false;
    return -1;
  }
  bool ok = true;
  while (ok) {
    nread = std::fread(mem, 1, sizeof mem, local);
    if (nread == 0) {
      ok = !std::ferror(local);
      break;
    }
    ptr = mem;
    while (nread > 0) {
      const ssize_t written = Call([&] { return libssh2_channel_write(channel, ptr, nread); });
      if (written < 0) {
        std::fprintf(stderr, "ERROR %d\n", static_cast<int>(written));
        ok = false;
        break;
      }
      ptr += written;
      nread -= static_cast<size_t>(written);
    }
  }
  std::fclose(local);
  // The end of the file's data: without it the remote copy ends as a lost connection.
  if (ok) ok = Call([&] { return libssh2_channel_write(channel, "", 1); }) == 1;
  if (ok) ok = Call([&] { return libssh2_channel_send_eof(channel); }) == 0;
  if (ok) ok = Call([&] { return libssh2_channel_wait_eof(channel); }) == 0;
  if (ok) ok = Call([&] { return libssh2_channel_wait_closed(channel); }) == 0;
  if (ok) ok = libssh2_channel_get_exit_status(channel) == 0;
  if (!ok) ready_ = false;
  FreeChannel();
  if (ok) ok = MoveRemote(part, remotePath);
  if (!ok) ready_ = false;
  return ok ? 0 : -1;
}

bool SSHComm::MoveRemote(const std::string& from, const std::string& to) {
  const EMove moved = MoveBySftp(from, to);
  if (moved == EMove::Moved) return true;
  if (moved == EMove::Failed || TimeUp()) {
    std::fprintf(stderr, "The upload could not be renamed to %s.\n", to.c_str());
    return false;
  }
  return MoveByCommand(from, to);
}

namespace {

// SFTP version 3 packets (draft-ietf-secsh-filexfer-02) and OpenSSH's rename extension.
constexpr unsigned char FxpInit = 1;
constexpr unsigned char FxpVersion = 2;
constexpr unsigned char FxpLstat = 7;
constexpr unsigned char FxpRemove = 13;
constexpr unsigned char FxpStatus = 101;
constexpr unsigned char FxpAttrs = 105;
constexpr unsigned char FxpExtended = 200;
constexpr uint32_t FxOk = 0;
constexpr uint32_t FxNoSuchFile = 2;
constexpr uint32_t AttrSize = 0x1;
constexpr uint32_t AttrUidGid = 0x2;
constexpr uint32_t AttrPermissions = 0x4;
constexpr const char* PosixRename = "posix-rename@openssh.com";
constexpr uint32_t SftpPacketLimit = 256 * 1024;

void PutU32(std::string& s, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xff);
}

void PutString(std::string& s, const std::string& v) {
  PutU32(s, static_cast<uint32_t>(v.size()));
  s += v;
}

// Reads the fields of a packet body in order; false once one runs past its end.
class QSftpReader {
public:
  explicit QSftpReader(const std::string& s) : s_(s) {}
  bool U32(uint32_t& v) {
    if (s_.size() - at_ < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(s_[at_++]);
    return true;
  }
  bool String(std::string& v) {
    uint32_t n = 0;
    if (!U32(n) || s_.size() - at_ < n) return false;
    v = s_.substr(at_, n);
    at_ += n;
    return true;
  }
  bool Skip(size_t n) {
    if (s_.size() - at_ < n) return false;
    at_ += n;
    return true;
  }
  bool AtEnd() const { return at_ == s_.size(); }

private:
  const std::string& s_;
  size_t at_ = 0;
};

// The status code of a STATUS reply; false for any other reply.
bool StatusCode(unsigned char type, const std::string& reply, uint32_t& code) {
  return type == FxpStatus && QSftpReader(reply).U32(code);
}

}  // namespace

bool SSHComm::ChannelWrite(const std::string& data) {
  for (size_t at = 0; at < data.size();) {
    const ssize_t written = Call([&] { return libssh2_channel_write(channel, data.data() + at, data.size() - at); });
    if (written <= 0) return false;
    at += static_cast<size_t>(written);
  }
  return true;
}

bool SSHComm::ChannelRead(size_t count, std::string& data) {
  data.assign(count, '\0');
  for (size_t at = 0; at < count;) {
    // A read of nothing: the peer closed the channel.
    const ssize_t got = Call([&] { return libssh2_channel_read(channel, data.data() + at, count - at); });
    if (got <= 0) return false;
    at += static_cast<size_t>(got);
  }
  return true;
}

bool SSHComm::SftpPacket(unsigned char& type, std::string& body) {
  std::string head;
  if (!ChannelRead(4, head)) return false;
  uint32_t length = 0;
  QSftpReader(head).U32(length);
  if (length < 1 || length > SftpPacketLimit || !ChannelRead(length, body)) return false;
  type = static_cast<unsigned char>(body[0]);
  body.erase(0, 1);
  return true;
}

bool SSHComm::SftpRequest(unsigned char type, const std::string& fields, unsigned char& replyType,
                          std::string& reply) {
  const uint32_t id = ++sftpId_;
  std::string packet;
  PutU32(packet, static_cast<uint32_t>(fields.size() + 5));
  packet += static_cast<char>(type);
  PutU32(packet, id);
  packet += fields;
  if (!ChannelWrite(packet) || !SftpPacket(replyType, reply)) return false;
  uint32_t replyId = 0;
  if (!QSftpReader(reply).U32(replyId) || replyId != id) return false;
  reply.erase(0, 4);
  return true;
}

SSHComm::EMove SSHComm::MoveBySftp(const std::string& from, const std::string& to) {
  channel = Open([&] { return libssh2_channel_open_session(session); });
  if (!channel) return EMove::Failed;
  const int started = Call([&] { return libssh2_channel_subsystem(channel, "sftp"); });
  if (started != 0) {
    FreeChannel();
    return started == LIBSSH2_ERROR_CHANNEL_REQUEST_DENIED && !TimeUp() ? EMove::NotOffered : EMove::Failed;
  }
  EMove result = EMove::Failed;
  bool answering = false;  // the server speaks SFTP: the part can be removed on failure
  std::string init;
  PutU32(init, 5);
  init += static_cast<char>(FxpInit);
  PutU32(init, 3);
  unsigned char type = 0;
  std::string reply;
  bool renames = false;  // offers the rename that replaces the target
  if (ChannelWrite(init) && SftpPacket(type, reply) && type == FxpVersion) {
    answering = true;
    QSftpReader version(reply);
    uint32_t number = 0;
    version.U32(number);
    std::string name, data;
    while (!version.AtEnd() && version.String(name) && version.String(data))
      if (name == PosixRename && data == "1") renames = true;
  }
  // The rename of SFTP version 3 refuses an existing target: without the
  // extension the target would have to be removed first, so the printer's `mv` does it.
  if (answering && !renames) result = EMove::NotOffered;
  if (answering && renames) {
    // Only a plain file (or nothing) at the target is replaced: not a folder, nor a
    // link, whose target would take the upload's name.
    std::string fields;
    PutString(fields, to);
    uint32_t code = 0;
    bool replaceable = false;
    if (SftpRequest(FxpLstat, fields, type, reply)) {
      QSftpReader attrs(reply);
      uint32_t flags = 0, permissions = 0;
      if (type == FxpAttrs && attrs.U32(flags) && (flags & AttrPermissions) &&
          (!(flags & AttrSize) || attrs.Skip(8)) && (!(flags & AttrUidGid) || attrs.Skip(8)) &&
          attrs.U32(permissions)) {
        replaceable = S_ISREG(permissions);
        if (!replaceable) std::fprintf(stderr, "%s is not a plain file on the printer.\n", to.c_str());
      } else {
        replaceable = StatusCode(type, reply, code) && code == FxNoSuchFile;
      }
    }
    fields.clear();
    PutString(fields, PosixRename);
    PutString(fields, from);
    PutString(fields, to);
    if (replaceable && SftpRequest(FxpExtended, fields, type, reply) && StatusCode(type, reply, code) &&
        code == FxOk)
      result = EMove::Moved;
  }
  // A part that can't take the name goes, unless the printer no longer answers.
  if (result == EMove::Failed && answering && !TimeUp()) {
    std::string fields;
    PutString(fields, from);
    SftpRequest(FxpRemove, fields, type, reply);
  }
  if (Call([&] { return libssh2_channel_send_eof(channel); }) != 0) Abort();
  FreeChannel();
  if (result == EMove::Failed) ready_ = false;
  return result;
}

bool SSHComm::MoveByCommand(const std::string& from, const std::string& to) {
  // Both names are the gateway's own: no quote in them. A folder or a link at the
  // target refuses the upload (`mv` would put it into the folder, or into the
  // link's target); -T keeps a folder made meanwhile from taking it. A part that
  // is not renamed goes.
  const std::string command = "to='" + to + "' part='" + from +
                              "'; if [ ! -L \"$to\" ] && [ ! -d \"$to\" ] && mv -fT -- \"$part\" \"$to\"; then exit 0; "
                              "fi; rm -f -- \"$part\"; exit 1";
  channel = Open([&] { return libssh2_channel_open_session(session); });
  bool ok = channel != nullptr;
  if (ok) ok = Call([&] { return libssh2_channel_exec(channel, command.c_str()); }) == 0;
  if (ok) ok = Call([&] { return libssh2_channel_send_eof(channel); }) == 0;
  if (ok) ok = Call([&] { return libssh2_channel_wait_eof(channel); }) == 0;
  if (ok) ok = Call([&] { return libssh2_channel_wait_closed(channel); }) == 0;
  if (ok) ok = libssh2_channel_get_exit_status(channel) == 0;
  if (!ok) std::fprintf(stderr, "The upload could not be renamed to %s.\n", to.c_str());
  if (!ok) ready_ = false;
  FreeChannel();
  return ok;
}

#include "ssh.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "EditorPaths.h"
#include "Files.h"
#include "SharedFiles.h"

namespace {

constexpr int ConnectLimitMs = 3000;
constexpr long CallLimitMs = 10000;

// The session runs non-blocking: each call is repeated while the library asks
// for it, waiting on the socket in the direction it names, for 10 s at most.
class QSshCall {
public:
  QSshCall(LIBSSH2_SESSION* session, int sock)
      : session_(session), sock_(sock), start_(std::chrono::steady_clock::now()) {}

  // False once the call's time is up; otherwise waits for the socket.
  bool Wait() const {
    const auto used = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start_).count();
    if (used >= CallLimitMs) return false;
    pollfd p{sock_, 0, 0};
    const int dir = libssh2_session_block_directions(session_);
    if (dir & LIBSSH2_SESSION_BLOCK_INBOUND) p.events |= POLLIN;
    if (dir & LIBSSH2_SESSION_BLOCK_OUTBOUND) p.events |= POLLOUT;
    // Nothing named: look again shortly.
    poll(&p, 1, p.events ? static_cast<int>(std::min<long long>(CallLimitMs - used, 1000)) : 10);
    return true;
  }

private:
  LIBSSH2_SESSION* session_;
  int sock_;
  std::chrono::steady_clock::time_point start_;
};

// Runs `call` until it no longer answers "again" or its time is up (then
// LIBSSH2_ERROR_TIMEOUT).
template <class F>
auto Repeat(LIBSSH2_SESSION* session, int sock, F call) -> decltype(call()) {
  QSshCall limit(session, sock);
  for (;;) {
    const auto result = call();
    if (result != LIBSSH2_ERROR_EAGAIN) return result;
    if (!limit.Wait()) return LIBSSH2_ERROR_TIMEOUT;
  }
}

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

SSHComm::SSHComm(const std::string& printerAddress, int port) : address_(printerAddress), port_(port) {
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
        do r = poll(&p, 1, ConnectLimitMs);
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
  rc = Repeat(session, sock, [&] { return libssh2_session_handshake(session, sock); });
  if (rc != 0) {
    std::fprintf(stderr, "Failure establishing SSH session: %d\n", rc);
    return;
  }
  ready_ = true;
}

SSHComm::~SSHComm() {
  if (channel) Repeat(session, sock, [&] { return libssh2_channel_free(channel); });
  if (session) {
    if (ready_) Repeat(session, sock, [&] { return libssh2_session_disconnect(session, "Normal Shutdown"); });
    libssh2_session_free(session);
  }
  if (sock >= 0) close(sock);
  if (libraryStarted_) libssh2_exit();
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
  rc = Repeat(session, sock, [&] { return libssh2_userauth_password(session, user.c_str(), password.c_str()); });
  if (rc != 0) {
    std::fputs("Authentication by password failed.\n", stderr);
    ready_ = false;
    return ESshAuth::Failed;
  }
  return ESshAuth::OK;
}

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
  const QSshCall limit(session, sock);
  do channel = libssh2_scp_send64(session, remotePath.c_str(), fileinfo.st_mode & 0777,
                                  static_cast<libssh2_int64_t>(fileinfo.st_size), 0, 0);
  while (!channel && libssh2_session_last_errno(session) == LIBSSH2_ERROR_EAGAIN && limit.Wait());
  if (!channel) {
    char* message = nullptr;
    int length = 0;
    const int error = libssh2_session_last_error(session, &message, &length, 0);
    std::fprintf(stderr, "Unable to open a session: (%d) %s\n", error, message ? message : "");
    std::fclose(local);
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
      const ssize_t written = Repeat(session, sock, [&] { return libssh2_channel_write(channel, ptr, nread); });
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
  if (ok) ok = Repeat(session, sock, [&] { return libssh2_channel_write(channel, "", 1); }) == 1;
  if (ok) ok = Repeat(session, sock, [&] { return libssh2_channel_send_eof(channel); }) == 0;
  if (ok) ok = Repeat(session, sock, [&] { return libssh2_channel_wait_eof(channel); }) == 0;
  if (ok) ok = Repeat(session, sock, [&] { return libssh2_channel_wait_closed(channel); }) == 0;
  if (ok) ok = libssh2_channel_get_exit_status(channel) == 0;
  Repeat(session, sock, [&] { return libssh2_channel_free(channel); });
  channel = nullptr;
  if (!ok) ready_ = false;
  return ok ? 0 : -1;
}

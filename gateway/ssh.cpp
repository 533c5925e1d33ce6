#include "ssh.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "EditorPaths.h"
#include "Files.h"
#include "SharedFiles.h"

namespace {

constexpr int ConnectLimitMs = 3000;
constexpr long CallLimitMs = 10000;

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
  libssh2_session_set_timeout(session, CallLimitMs);
  rc = libssh2_session_handshake(session, sock);
  if (rc != 0) {
    std::fprintf(stderr, "Failure establishing SSH session: %d\n", rc);
    return;
  }
  ready_ = true;
}

SSHComm::~SSHComm() {
  if (channel) libssh2_channel_free(channel);
  if (session) {
    if (ready_) libssh2_session_disconnect(session, "Normal Shutdown");
    libssh2_session_free(session);
  }
  if (sock >= 0) close(sock);
  if (libraryStarted_) libssh2_exit();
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
  std::error_code ec;
  const bool exists = std::filesystem::exists(file, ec);
  if (!exists || libssh2_knownhost_readfile(hosts, file.c_str(), LIBSSH2_KNOWNHOST_FILE_OPENSSH) >= 0) {
    const int mask = LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW | knownType;
    switch (libssh2_knownhost_checkp(hosts, address_.c_str(), port_, key, keyLength, mask, nullptr)) {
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
  rc = libssh2_userauth_password(session, user.c_str(), password.c_str());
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
  channel = libssh2_scp_send64(session, remotePath.c_str(), fileinfo.st_mode & 0777,
                               static_cast<libssh2_int64_t>(fileinfo.st_size), 0, 0);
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
      const ssize_t written = libssh2_channel_write(channel, ptr, nread);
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
  if (ok) ok = libssh2_channel_send_eof(channel) == 0;
  if (ok) ok = libssh2_channel_wait_eof(channel) == 0;
  if (ok) ok = libssh2_channel_wait_closed(channel) == 0;
  if (ok) ok = libssh2_channel_get_exit_status(channel) == 0;
  libssh2_channel_free(channel);
  channel = nullptr;
  if (!ok) ready_ = false;
  return ok ? 0 : -1;
}

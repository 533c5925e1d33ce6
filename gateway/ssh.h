// SCP upload to a network printer over SSH (libssh2). The printer's host key is
// pinned on first use in the known-hosts file of the data root; a key that
// matches none pinned for the printer stops the transfer before authentication.
// Each step stops at the first failure; the step's message goes to standard error.
#pragma once

#include <libssh2.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <string>

constexpr int PrinterSshPort = 2013;

// "etc/var/PrintersKnownHosts" of the data root (OpenSSH known_hosts format).
std::string PrintersKnownHostsFile();

enum class ESshAuth { OK, Failed, HostKeyChanged };

class SSHComm {
public:
  // Starts the library, connects (3 s at most) and performs the SSH handshake.
  SSHComm(const std::string& printerAddress, int port);
  ~SSHComm();
  SSHComm(const SSHComm&) = delete;
  SSHComm& operator=(const SSHComm&) = delete;

  // True while no step has failed.
  bool Ready() const { return ready_; }

  // Checks (or pins) the host key, then authenticates with the password.
  ESshAuth Authentication(const std::string& user, const std::string& password);

  // Sends the local file by SCP with its permission bits: 0 once the remote end
  // confirmed the end of file and closed the channel, 1 when the local file
  // can't be opened, -1 on any other failure.
  int SendFile(const std::string& localPath, const std::string& remotePath);

private:
  // Before the handshake: the key types pinned for the printer go first in the
  // host-key methods asked for, so that a printer holding several keys shows a
  // pinned one.
  void PreferPinnedKeyTypes();
  // 0: the key matches a pinned one or was pinned now (no key was pinned for the
  // printer); 1: changed (matches none of the pinned keys, of any type); -1: error.
  int CheckHostKey();

  LIBSSH2_SESSION* session = nullptr;
  LIBSSH2_CHANNEL* channel = nullptr;
  int rc = 0;
  int sock = -1;
  sockaddr_in sin{};
  std::string fingerprint;  // SHA-1 of the host key, raw bytes
  struct stat fileinfo {};
  char mem[32768];  // one SSH packet of data
  size_t nread = 0;
  char* ptr = nullptr;

  std::string address_;
  int port_ = 0;
  bool libraryStarted_ = false;
  bool ready_ = false;
};

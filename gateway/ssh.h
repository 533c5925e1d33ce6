// SCP upload to a network printer over SSH (libssh2). The printer's host key is
// pinned on first use in the known-hosts file of the data root; a key that
// matches none pinned for the printer stops the transfer before authentication.
// Each step stops at the first failure; the step's message goes to standard error.
// Every step ends by the session's deadline; a step also fails once the peer has
// neither taken data nor answered for 10 s.
#pragma once

#include <libssh2.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <chrono>
#include <string>

constexpr int PrinterSshPort = 2013;

// The whole upload (connection, handshake, transfer, rename) ends within this time,
// below the web server's Timeout of 60 s.
constexpr std::chrono::seconds UploadLimit{50};

// "etc/var/PrintersKnownHosts" of the data root (OpenSSH known_hosts format).
std::string PrintersKnownHostsFile();

enum class ESshAuth { OK, Failed, HostKeyChanged };

class SSHComm {
public:
  // Starts the library, connects (3 s at most) and performs the SSH handshake.
  // Nothing of the session waits past `deadline`.
  SSHComm(const std::string& printerAddress, int port, std::chrono::steady_clock::time_point deadline);
  ~SSHComm();
  SSHComm(const SSHComm&) = delete;
  SSHComm& operator=(const SSHComm&) = delete;

  // True while no step has failed.
  bool Ready() const { return ready_; }

  // Checks (or pins) the host key, then authenticates with the password.
  ESshAuth Authentication(const std::string& user, const std::string& password);

  // Sends the local file by SCP with its permission bits under a temporary name
  // beside `remotePath`, then renames it to `remotePath` once the remote end has
  // confirmed the end of file: 0 when it is there whole, 1 when the local file
  // can't be opened, -1 on any other failure (`remotePath` then is not made).
  int SendFile(const std::string& localPath, const std::string& remotePath);

private:
  // True once the deadline has passed.
  bool TimeUp() const;
  // Runs a library call until it no longer answers "again", the peer stalls or the
  // deadline passes (then LIBSSH2_ERROR_TIMEOUT).
  template <class F>
  auto Call(F call) -> decltype(call());
  // The same for a call that answers a pointer (null while it is not done).
  template <class F>
  auto Open(F call) -> decltype(call());
  // Replaces `to` on the printer by `from` in one step (an earlier `to` stays
  // whole until then): an SFTP rename that replaces, or `mv` where the printer
  // offers none. A folder or a link at `to` refuses it; a part not renamed is removed.
  bool MoveRemote(const std::string& from, const std::string& to);
  enum class EMove { Moved, Failed, NotOffered };
  // NotOffered: the printer refused the SFTP subsystem, or offers no rename that
  // replaces ("posix-rename@openssh.com"). The SFTP requests are made here on a
  // channel of the session: the library's SFTP renames by version 3 only, which
  // refuses an existing target and so would need the target removed first.
  EMove MoveBySftp(const std::string& from, const std::string& to);
  bool MoveByCommand(const std::string& from, const std::string& to);
  // The SFTP exchange on `channel`: whole writes and reads, a packet (its type and
  // the rest), a request and its reply (the fields after the request id).
  bool ChannelWrite(const std::string& data);
  bool ChannelRead(size_t count, std::string& data);
  bool SftpPacket(unsigned char& type, std::string& body);
  bool SftpRequest(unsigned char type, const std::string& fields, unsigned char& replyType, std::string& reply);
  // Ends the connection at once (what the printer has not taken is dropped), so
  // that freeing the channel and the session never waits on the peer.
  void Abort();
  void FreeChannel();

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
  std::chrono::steady_clock::time_point deadline_;
  uint32_t sftpId_ = 0;
  bool aborted_ = false;
  bool libraryStarted_ = false;
  bool ready_ = false;
};

#pragma once
// A shared library opened by its soname at the first call into it.
//
// The gateway starts once per web command. Only the network-printer commands use
// libcurl and libssh2, and only the login and user commands compute a password hash
// with libcrypto; linked normally, every start would pay for loading them (libcurl
// alone brings some thirty more). LazyLibraries.cpp defines the few functions the
// gateway calls, each forwarding to the library loaded here on first use.
#include <mutex>
#include <string>

class QLazyLibrary {
 public:
  explicit QLazyLibrary(const char* soname) : soname_(soname) {}
  QLazyLibrary(const QLazyLibrary&) = delete;
  QLazyLibrary& operator=(const QLazyLibrary&) = delete;

  // The symbol's address, or nullptr when the library or the symbol is missing;
  // the first failure is written to standard error (the web server's log).
  void* Symbol(const char* name);
  // Why the library or the last symbol could not be had; empty when all went well.
  std::string Error();

 private:
  void Open();

  const char* soname_;
  std::once_flag opened_;
  void* handle_ = nullptr;
  std::mutex errorLock_;
  std::string error_;
};

// The libcurl, libssh2 and libcrypto functions the gateway calls, loaded at first use
// (see LazyLibrary.h). Each definition repeats the library header's declaration, so
// the compiler checks every signature; a library or symbol that is missing makes the
// call fail the way the library itself reports a failure.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>
#include <libssh2.h>
#include <openssl/evp.h>

#include <cstdarg>
#include <cstdio>

#include "LazyLibrary.h"

// Runs once per library, through Symbol's call_once. A failed load is logged to stderr and kept in
// error_, and handle_ stays null, so every later lookup fails without the load being tried again.
void QLazyLibrary::Open() {
  // RTLD_NOW resolves all of the library's references at load time, so a broken install fails here
  // rather than inside a later call. RTLD_LOCAL keeps its symbols from being used to resolve
  // libraries loaded later.
  handle_ = dlopen(soname_, RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    // dlerror is read at once because it holds only the most recent error, and a later dl call can
    // replace it; it may also return null.
    const char* why = dlerror();
    // error_ can be written by lookups while Error() reads it, so every access takes errorLock_.
    std::lock_guard<std::mutex> lock(errorLock_);
    error_ = std::string(soname_) + " could not be loaded: " + (why ? why : "unknown error");
    std::fprintf(stderr, "%s\n", error_.c_str());
  }
}

void* QLazyLibrary::Symbol(const char* name) {
  // call_once makes concurrent first callers wait for a single Open; after that, handle_ is only
  // read.
  std::call_once(opened_, [this] { Open(); });
  // A library that did not load gives null for every name without touching error_ again, so
  // Error() keeps the load message.
  if (handle_ == nullptr) return nullptr;
  // dlsym with this handle searches the loaded library and its dependencies. It therefore finds
  // the library's own function, not the same-named forwarder this program defines below.
  void* address = dlsym(handle_, name);
  if (address == nullptr) {
    std::lock_guard<std::mutex> lock(errorLock_);
    // A missing symbol replaces any earlier message, and the null return makes the forwarder give
    // its failure value.
    error_ = std::string(soname_) + " has no " + name;
    std::fprintf(stderr, "%s\n", error_.c_str());
  }
  return address;
}

// Returns a copy taken under the lock; it is empty as long as every load and lookup has succeeded.
std::string QLazyLibrary::Error() {
  std::lock_guard<std::mutex> lock(errorLock_);
  return error_;
}

namespace {

// Each library object is a function-local static, built on its first call with thread-safe
// initialisation. Nothing is loaded until its first Symbol lookup.
QLazyLibrary& Curl() {
  static QLazyLibrary library("libcurl.so.4");
  return library;
}
QLazyLibrary& Ssh2() {
  static QLazyLibrary library("libssh2.so.1");
  return library;
}
QLazyLibrary& Crypto() {
  static QLazyLibrary library("libcrypto.so.3");
  return library;
}

}  // namespace

// Defines NAME with the parameter list PARAMS, forwarding ARGS to the library's own
// NAME; FAIL is what the call returns when that cannot be had.
#define TVQ_FORWARD(LIBRARY, RET, NAME, PARAMS, ARGS, FAIL)                       \
  extern "C" RET NAME PARAMS {                                                   \
    using Function = RET(*) PARAMS;                                              \
    static const Function function = reinterpret_cast<Function>(LIBRARY().Symbol(#NAME)); \
    if (function == nullptr) return FAIL;                                        \
    return function ARGS;                                                        \
  }

// ---- libcrypto: the MD5 password hash
TVQ_FORWARD(Crypto, const EVP_MD*, EVP_md5, (void), (), nullptr)
TVQ_FORWARD(Crypto, int, EVP_Digest,
            (const void* data, size_t count, unsigned char* md, unsigned int* size, const EVP_MD* type,
             ENGINE* impl),
            (data, count, md, size, type, impl), 0)

// ---- libcurl: the remote import request
TVQ_FORWARD(Curl, CURL*, curl_easy_init, (void), (), nullptr)
TVQ_FORWARD(Curl, CURLcode, curl_easy_perform, (CURL * curl), (curl), CURLE_FAILED_INIT)
TVQ_FORWARD(Curl, void, curl_easy_cleanup, (CURL * curl), (curl), )
TVQ_FORWARD(Curl, const char*, curl_easy_strerror, (CURLcode code), (code),
            "libcurl could not be loaded")

// Every item's one argument is a pointer to where its value goes.
extern "C" CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
  using Function = CURLcode (*)(CURL*, CURLINFO, ...);
  // The pointer is resolved on the first call and kept, null included, so a missing symbol is
  // never looked up again and every call returns CURLE_FAILED_INIT.
  static const Function function = reinterpret_cast<Function>(Curl().Symbol("curl_easy_getinfo"));
  if (function == nullptr) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, info);
  // Only one variadic argument is read, as void*. Every getinfo item takes a single pointer to
  // where its result goes, so handing it on as void* keeps the call's shape.
  void* target = va_arg(args, void*);
  va_end(args);
  // Passed back as the one variadic argument, which is how the library reads it.
  return function(curl, info, target);
}

// The option's number range tells the type of its one argument.
extern "C" CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
  using Function = CURLcode (*)(CURL*, CURLoption, ...);
  // Resolved once and cached, null included, the same way as in curl_easy_getinfo.
  static const Function function = reinterpret_cast<Function>(Curl().Symbol("curl_easy_setopt"));
  if (function == nullptr) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, option);
  CURLcode result;
  // The option number gives its argument type by range. Below 10000 it is a long (CURLOPT_TIMEOUT
  // is 13); from 10000 an object pointer (CURLOPT_URL is 10002); from 20000 a callback
  // (CURLOPT_WRITEFUNCTION is 20011); from 30000 a curl_off_t (CURLOPT_POSTFIELDSIZE_LARGE is
  // 30120); from 40000 a blob pointer. Reading the va_list with the wrong type would pass a wrong
  // value, so the range picks the va_arg type.
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    result = function(curl, option, va_arg(args, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    result = function(curl, option, va_arg(args, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    using Callback = void (*)();
    // A function pointer is read with a function-pointer type, because passing it through a void*
    // va_arg is not portable C++. The library reads it back as the callback the option expects.
    result = function(curl, option, va_arg(args, Callback));
  } else if (option < CURLOPTTYPE_BLOB) {
    // curl_off_t can be wider than long, for example on 32-bit builds, so it gets its own read.
    result = function(curl, option, va_arg(args, curl_off_t));
  } else {
    // Options at CURLOPTTYPE_BLOB and above take a pointer to a struct curl_blob.
    result = function(curl, option, va_arg(args, void*));
  }
  // Every branch reaches va_end before the result is returned.
  va_end(args);
  return result;
}

// ---- libssh2: the SCP upload and the host-key pin
TVQ_FORWARD(Ssh2, int, libssh2_init, (int flags), (flags), LIBSSH2_ERROR_ALLOC)
TVQ_FORWARD(Ssh2, void, libssh2_exit, (void), (), )
TVQ_FORWARD(Ssh2, LIBSSH2_SESSION*, libssh2_session_init_ex,
            (LIBSSH2_ALLOC_FUNC((*my_alloc)), LIBSSH2_FREE_FUNC((*my_free)),
             LIBSSH2_REALLOC_FUNC((*my_realloc)), void* abstract),
            (my_alloc, my_free, my_realloc, abstract), nullptr)
TVQ_FORWARD(Ssh2, int, libssh2_session_handshake, (LIBSSH2_SESSION * session, libssh2_socket_t sock),
            (session, sock), LIBSSH2_ERROR_SOCKET_NONE)
TVQ_FORWARD(Ssh2, int, libssh2_session_disconnect_ex,
            (LIBSSH2_SESSION * session, int reason, const char* description, const char* lang),
            (session, reason, description, lang), LIBSSH2_ERROR_SOCKET_NONE)
TVQ_FORWARD(Ssh2, int, libssh2_session_free, (LIBSSH2_SESSION * session), (session),
            LIBSSH2_ERROR_SOCKET_NONE)
TVQ_FORWARD(Ssh2, const char*, libssh2_hostkey_hash, (LIBSSH2_SESSION * session, int hash_type),
            (session, hash_type), nullptr)
TVQ_FORWARD(Ssh2, const char*, libssh2_session_hostkey, (LIBSSH2_SESSION * session, size_t* len, int* type),
            (session, len, type), nullptr)
TVQ_FORWARD(Ssh2, int, libssh2_session_method_pref,
            (LIBSSH2_SESSION * session, int method_type, const char* prefs), (session, method_type, prefs),
            LIBSSH2_ERROR_METHOD_NOT_SUPPORTED)
TVQ_FORWARD(Ssh2, int, libssh2_session_supported_algs,
            (LIBSSH2_SESSION * session, int method_type, const char*** algs), (session, method_type, algs),
            LIBSSH2_ERROR_METHOD_NOT_SUPPORTED)
TVQ_FORWARD(Ssh2, int, libssh2_session_last_error,
            (LIBSSH2_SESSION * session, char** errmsg, int* errmsg_len, int want_buf),
            (session, errmsg, errmsg_len, want_buf), LIBSSH2_ERROR_SOCKET_NONE)
TVQ_FORWARD(Ssh2, int, libssh2_session_last_errno, (LIBSSH2_SESSION * session), (session),
            LIBSSH2_ERROR_SOCKET_NONE)
TVQ_FORWARD(Ssh2, int, libssh2_session_block_directions, (LIBSSH2_SESSION * session), (session), 0)
TVQ_FORWARD(Ssh2, void, libssh2_session_set_blocking, (LIBSSH2_SESSION * session, int blocking),
            (session, blocking), )
TVQ_FORWARD(Ssh2, int, libssh2_userauth_password_ex,
            (LIBSSH2_SESSION * session, const char* username, unsigned int username_len, const char* password,
             unsigned int password_len, LIBSSH2_PASSWD_CHANGEREQ_FUNC((*passwd_change_cb))),
            (session, username, username_len, password, password_len, passwd_change_cb),
            LIBSSH2_ERROR_SOCKET_NONE)
TVQ_FORWARD(Ssh2, LIBSSH2_CHANNEL*, libssh2_scp_send64,
            (LIBSSH2_SESSION * session, const char* path, int mode, libssh2_int64_t size, time_t mtime,
             time_t atime),
            (session, path, mode, size, mtime, atime), nullptr)
TVQ_FORWARD(Ssh2, ssize_t, libssh2_channel_write_ex,
            (LIBSSH2_CHANNEL * channel, int stream_id, const char* buf, size_t buflen),
            (channel, stream_id, buf, buflen), LIBSSH2_ERROR_SOCKET_NONE)
TVQ_FORWARD(Ssh2, int, libssh2_channel_send_eof, (LIBSSH2_CHANNEL * channel), (channel),
            LIBSSH2_ERROR_SOCKET_NONE)
TVQ_FORWARD(Ssh2, int, libssh2_channel_wait_eof, (LIBSSH2_CHANNEL * channel), (channel),
            LIBSSH2_ERROR_SOCKET_NONE)
TVQ_FORWARD(Ssh2, int, libssh2_channel_wait_closed, (LIBSSH2_CHANNEL * channel), (channel),
            LIBSSH2_ERROR_SOCKET_NONE)
TVQ_FORWARD(Ssh2, int, libssh2_channel_get_exit_status, (LIBSSH2_CHANNEL * channel), (channel), -1)
TVQ_FORWARD(Ssh2, int, libssh2_channel_free, (LIBSSH2_CHANNEL * channel), (channel),
            LIBSSH2_ERROR_SOCKET_NONE)
TVQ_FORWARD(Ssh2, LIBSSH2_CHANNEL*, libssh2_channel_open_ex,
            (LIBSSH2_SESSION * session, const char* channel_type, unsigned int channel_type_len,
             unsigned int window_size, unsigned int packet_size, const char* message, unsigned int message_len),
            (session, channel_type, channel_type_len, window_size, packet_size, message, message_len), nullptr)
TVQ_FORWARD(Ssh2, int, libssh2_channel_process_startup,
            (LIBSSH2_CHANNEL * channel, const char* request, unsigned int request_len, const char* message,
             unsigned int message_len),
            (channel, request, request_len, message, message_len), LIBSSH2_ERROR_SOCKET_NONE)
TVQ_FORWARD(Ssh2, ssize_t, libssh2_channel_read_ex,
            (LIBSSH2_CHANNEL * channel, int stream_id, char* buf, size_t buflen), (channel, stream_id, buf, buflen),
            LIBSSH2_ERROR_SOCKET_NONE)
TVQ_FORWARD(Ssh2, LIBSSH2_KNOWNHOSTS*, libssh2_knownhost_init, (LIBSSH2_SESSION * session), (session),
            nullptr)
TVQ_FORWARD(Ssh2, void, libssh2_knownhost_free, (LIBSSH2_KNOWNHOSTS * hosts), (hosts), )
TVQ_FORWARD(Ssh2, int, libssh2_knownhost_readfile,
            (LIBSSH2_KNOWNHOSTS * hosts, const char* filename, int type), (hosts, filename, type),
            LIBSSH2_ERROR_FILE)
TVQ_FORWARD(Ssh2, int, libssh2_knownhost_readline,
            (LIBSSH2_KNOWNHOSTS * hosts, const char* line, size_t len, int type), (hosts, line, len, type),
            LIBSSH2_ERROR_FILE)
TVQ_FORWARD(Ssh2, int, libssh2_knownhost_writeline,
            (LIBSSH2_KNOWNHOSTS * hosts, struct libssh2_knownhost* known, char* buffer, size_t buflen,
             size_t* outlen, int type),
            (hosts, known, buffer, buflen, outlen, type), LIBSSH2_ERROR_FILE)
TVQ_FORWARD(Ssh2, int, libssh2_knownhost_get,
            (LIBSSH2_KNOWNHOSTS * hosts, struct libssh2_knownhost** store, struct libssh2_knownhost* prev),
            (hosts, store, prev), -1)
TVQ_FORWARD(Ssh2, int, libssh2_knownhost_addc,
            (LIBSSH2_KNOWNHOSTS * hosts, const char* host, const char* salt, const char* key, size_t keylen,
             const char* comment, size_t commentlen, int typemask, struct libssh2_knownhost** store),
            (hosts, host, salt, key, keylen, comment, commentlen, typemask, store), LIBSSH2_ERROR_ALLOC)
TVQ_FORWARD(Ssh2, int, libssh2_knownhost_checkp,
            (LIBSSH2_KNOWNHOSTS * hosts, const char* host, int port, const char* key, size_t keylen,
             int typemask, struct libssh2_knownhost** knownhost),
            (hosts, host, port, key, keylen, typemask, knownhost), LIBSSH2_KNOWNHOST_CHECK_FAILURE)
TVQ_FORWARD(Ssh2, int, libssh2_knownhost_del, (LIBSSH2_KNOWNHOSTS * hosts, struct libssh2_knownhost* entry),
            (hosts, entry), LIBSSH2_ERROR_FILE)
TVQ_FORWARD(Ssh2, void, libssh2_free, (LIBSSH2_SESSION * session, void* ptr), (session, ptr), )

// Test tool: posts one message through the message library, as the manager does,
// the data root given (the file's lock where MessageLockPlace says; a post waits for
// it as long as the library does by default); with an empty data root, as a program that knows
// only create_object, Add and destroy_object (the library finds the lock itself).
//   notix_post <library> <data root> <message file> <code> [object [count]]
// Prints the (last) message's UID; exits 1 when one could not be posted. With a
// count the message is posted that many times.
#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "MsgInterface.h"

int main(int argc, char** argv) {
  if (argc < 5 || argc > 7) {
    std::fprintf(stderr, "usage: %s <library> <data root> <message file> <code> [object [count]]\n", argv[0]);
    return 2;
  }
  umask(007);  // the manager's: files and lock files its group (the gateway's user) may open
  void* library = dlopen(argv[1], RTLD_NOW);
  if (library == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  auto create = reinterpret_cast<create_object_t>(dlsym(library, "create_object"));
  auto destroy = reinterpret_cast<destroy_object_t>(dlsym(library, "destroy_object"));
  auto lockRoot = reinterpret_cast<void (*)(const char*, int)>(dlsym(library, "set_lock_root"));
  const bool root = *argv[2] != '\0';
  if (create == nullptr || destroy == nullptr || (root && lockRoot == nullptr)) return 1;
  if (root) lockRoot(argv[2], 10000);
  QMsgClass* messages = create(argv[3]);
  if (messages == nullptr) return 1;
  const int code = std::atoi(argv[4]);
  const int count = argc == 7 ? std::atoi(argv[6]) : 1;
  int uid = 0;
  for (int i = 0; i < count && uid >= 0; ++i)
    uid = argc >= 6 ? messages->Add(code, std::atoi(argv[5]), "") : messages->Add(code, "");
  destroy(messages);
  dlclose(library);
  std::printf("%d\n", uid);
  return uid > 0 ? 0 : 1;
}

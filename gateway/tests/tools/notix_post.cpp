// Test tool: posts one message through the message library, as the manager does.
//   notix_post <library> <message file> <code> [object [count]]
// Prints the (last) message's UID; exits 1 when one could not be posted. With a
// count the message is posted that many times.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "MsgInterface.h"

int main(int argc, char** argv) {
  if (argc < 4 || argc > 6) {
    std::fprintf(stderr, "usage: %s <library> <message file> <code> [object [count]]\n", argv[0]);
    return 2;
  }
  void* library = dlopen(argv[1], RTLD_NOW);
  if (library == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  auto create = reinterpret_cast<create_object_t>(dlsym(library, "create_object"));
  auto destroy = reinterpret_cast<destroy_object_t>(dlsym(library, "destroy_object"));
  if (create == nullptr || destroy == nullptr) return 1;
  QMsgClass* messages = create(argv[2]);
  const int code = std::atoi(argv[3]);
  const int count = argc == 6 ? std::atoi(argv[5]) : 1;
  int uid = 0;
  for (int i = 0; i < count && uid >= 0; ++i)
    uid = argc >= 5 ? messages->Add(code, std::atoi(argv[4]), "") : messages->Add(code, "");
  destroy(messages);
  dlclose(library);
  std::printf("%d\n", uid);
  return uid > 0 ? 0 : 1;
}

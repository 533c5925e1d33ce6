// Test tool: a child process of the manager that reports what it was started
// with. Lists its open descriptors as {"N": "what it names", ...} into the file
// named after its own program file plus ".json". A compiled program, so that it
// reports within the manager's time limits on a loaded machine.
#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

std::string JsonText(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      static const char hex[] = "0123456789abcdef";
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string LinkTarget(const std::string& path) {
  char buf[PATH_MAX];
  const ssize_t n = readlink(path.c_str(), buf, sizeof buf);
  return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
}

}  // namespace

int main() {
  const std::string self = LinkTarget("/proc/self/exe");
  if (self.empty()) return 1;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return 1;
  const int listing = dirfd(dir);
  std::string json = "{";
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || std::atoi(name.c_str()) == listing) continue;
    if (json.size() > 1) json += ", ";
    json += JsonText(name) + ": " + JsonText(LinkTarget("/proc/self/fd/" + name));
  }
  closedir(dir);
  json += "}\n";
  std::ofstream(self + ".json") << json;
  return 0;
}

// batch_floor: the reference client of bench/batchgen.sh, the least work a client can
// do for the projects `batchgen -d CSV Folder 0` makes. It sends the manager the same
// frames per row (2000, 1300, 2000, 1020, each on its own connection, read to the end
// of its answer) and makes the same exchange-file edits (project width 2000; the
// row's text, font and place; the object's size read back; the project width), done
// as plain text replacements written in place: no lock, no XML parser, no atomic
// write, no results file. Only well-formed rows are handled; any refusal ends the run.
// Usage: batch_floor SOCKET CSV FOLDER DATAROOT
#include "Batch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "socket_exchange.h"

namespace {

std::string socketPath;
std::string projectTmp;
std::string objectTmp;

[[noreturn]] void Die(const std::string& message) {
  std::fprintf(stderr, "batch_floor: %s\n", message.c_str());
  std::exit(1);
}

void Send(int command, const std::vector<std::string>& lines = {}) {
  std::string frame = "CMD=" + std::to_string(command) + "\n";
  for (const std::string& line : lines) frame += line + "\n";
  frame += "__END__\n";

  std::string answer, error;
  if (!benchclient::Exchange(socketPath, frame, answer, error)) Die(std::to_string(command) + ": " + error);
  if (answer.find("Error") != std::string::npos) Die(std::to_string(command) + " refused: " + answer);
}

std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\t': out += "&#9;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string ReadAll(int fd) {
  std::string text;
  char buf[65536];
  ssize_t k;
  while ((k = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(k));
  if (k < 0) Die("read failed");
  return text;
}

// The start of the first `element` tag in `text`, or npos.
size_t FindTag(const std::string& text, const std::string& element) {
  const std::string open = "<" + element;
  size_t at = text.find(open);
  while (at != std::string::npos && std::string_view(" \t\r\n/>").find(text[at + open.size()]) == std::string_view::npos)
    at = text.find(open, at + 1);
  return at;
}

// Where the value of attribute `name` starts in text[from, to), or npos.
size_t FindValue(const std::string& text, size_t from, size_t to, const char* name) {
  const std::string key = std::string(name) + "=\"";
  for (size_t at = text.find(key, from); at != std::string::npos && at + key.size() <= to;
       at = text.find(key, at + 1))
    if (std::string_view(" \t\r\n").find(text[at - 1]) != std::string_view::npos) return at + key.size();
  return std::string::npos;
}

// Sets attributes of the first `element` tag of the file at `path`, in place.
void Edit(const std::string& path, const char* element,
          const std::vector<std::pair<const char*, std::string>>& attributes) {
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) Die("cannot open " + path);
  std::string text = ReadAll(fd);
  const size_t start = FindTag(text, element);
  const size_t close = start == std::string::npos ? start : text.find('>', start);
  if (close == std::string::npos) Die(std::string("no ") + element + " in " + path);
  size_t end = text[close - 1] == '/' ? close - 1 : close;  // before "/>" or ">"
  for (const auto& [name, value] : attributes) {
    const std::string quoted = Escape(value);
    const size_t from = FindValue(text, start, end, name);
    if (from != std::string::npos) {
      const size_t to = text.find('"', from);
      text.replace(from, to - from, quoted);
      end += quoted.size() - (to - from);
    } else {
      const std::string added = std::string(" ") + name + "=\"" + quoted + "\"";
      text.insert(end, added);
      end += added.size();
    }
  }
  if (pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()) ||
      ftruncate(fd, static_cast<off_t>(text.size())) != 0)
    Die("cannot write " + path);
  ::close(fd);
}

int Attribute(const std::string& text, size_t from, size_t to, const char* name) {
  const size_t at = FindValue(text, from, to, name);
  if (at == std::string::npos) Die(std::string("no ") + name + " in the object");
  return std::atoi(text.c_str() + at);
}

void ObjectSize(int& w, int& h) {
  const int fd = open(objectTmp.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Die("cannot open " + objectTmp);
  const std::string text = ReadAll(fd);
  close(fd);
  const size_t start = FindTag(text, "Object");
  const size_t end = start == std::string::npos ? start : text.find('>', start);
  if (end == std::string::npos) Die("no Object in " + objectTmp);
  w = Attribute(text, start, end, "w");
  h = Attribute(text, start, end, "h");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s SOCKET CSV FOLDER DATAROOT\n", argv[0]);
    return 2;
  }
  socketPath = argv[1];
  const std::string folder = argv[3], root = argv[4];
  projectTmp = root + "/tmp/editor/Project.tmp";
  objectTmp = root + "/tmp/editor/Object.tmp";

  const int csv = open(argv[2], O_RDONLY | O_CLOEXEC);
  if (csv < 0) Die(std::string("cannot open ") + argv[2]);
  const std::string text = ReadAll(csv);
  close(csv);
  struct Row {
    std::string name, text;
    int height;
  };
  std::vector<Row> rows;
  for (size_t at = 0; at < text.size();) {
    size_t eol = text.find('\n', at);
    if (eol == std::string::npos) eol = text.size();
    const std::string line = text.substr(at, eol - at);
    const size_t a = line.find(';'), b = a == std::string::npos ? a : line.find(';', a + 1);
    if (b == std::string::npos) Die("bad row: " + line);
    rows.push_back({line.substr(0, a), line.substr(a + 1, b - a - 1), std::atoi(line.c_str() + b + 1)});
    at = eol + 1;
  }
  if (rows.empty()) Die("no rows");
  const size_t width = std::to_string(rows.size()).size();
  auto path = [&](std::string name) {
    if (name.size() < width) name.insert(0, width - name.size(), '0');
    return "ProjectPath=projects/" + folder + "/" + name + ".prj";
  };

  Send(1001, {path(rows[0].name), "ProjectTemplatePath=ProjectTemplates/TVQ-Electromagnetic-32 nozzles.prj"});
  Send(1400, {"POS='0 0'"});
  Send(1200, {"ObjectID=0", "Ctrl=0"});
  for (const Row& row : rows) {
    Edit(projectTmp, "ProjectSettings", {{"w", "2000"}});
    Send(2000);
    Edit(objectTmp, "Object", {{"y", "0"}, {"Text", row.text}, {"FontName", GetFontName(row.height)}});
    Send(1300, {"ObjectID=-1"});
    int w, h;
    ObjectSize(w, h);
    Edit(projectTmp, "ProjectSettings", {{"w", std::to_string(w)}});
    Send(2000);
    Send(1020, {path(row.name)});
  }
  return 0;
}

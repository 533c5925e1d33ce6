// The cost of one message post through the message library at 10, 100 and
// 1,000 stored messages, beside an append of a line of the same size to a plain
// file (opened, written, flushed with fdatasync and closed, as a post does) and
// beside a whole rewrite of the file (temporary file, fsync, rename: what every
// post cost before). The file lies in the system's temporary folder (TMPDIR).
//
// At 10 and 100 the file is set back to its count every 50 posts (untimed, with
// one untimed post that reads it anew); at 1,000 it stays full, so that the
// figure is the steady state of a full file: appends, and a rewrite that drops
// the oldest tenth every 100 posts.
//
// PostAlone is the same post by a program that knows only create_object, Add and
// destroy_object (no data root given: the lock lies beside the file). It runs
// first: the library stays loaded once opened, and keeps the data root that Post
// gives it. TVQ_NOTIX names another build's library to measure.
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Files.h"
#include "MessageCodes.h"
#include "MsgInterface.h"

namespace {

namespace fs = std::filesystem;

const std::string Line =
    "  <Msg Type=\"E\" ID=\"E1003\" Priority=\"1\" Time=\"1765843200\" Text=\"Project file not found\" "
    "UID=\"100000\"/>\n";

std::string FileOf(long count) {
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TVQ_Messages>\n";
  for (long i = 0; i < count; ++i) text += Line;
  return text + "</TVQ_Messages>\n";
}

struct Folder {
  fs::path path;
  Folder() {
    std::string tmpl = (fs::temp_directory_path() / "tvq-msgbench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path = tmpl;
  }
  ~Folder() { fs::remove_all(path); }
};

void WriteFile(const fs::path& path, const std::string& text) {
  if (!WriteFileAtomic(path.string(), text)) std::abort();
}

std::string LibraryPath() {
  const char* other = std::getenv("TVQ_NOTIX");
  return other != nullptr && *other != '\0' ? other : TVQ_BIN_DIR "/Notix.dll";
}

// Posts to the file holding `stored` messages as the benchmark goes.
void Posts(benchmark::State& state, QMsgClass* messages, const fs::path& file) {
  const long stored = state.range(0);
  const bool full = stored >= 1000;
  long sinceReset = 0;
  WriteFile(file, FileOf(stored));
  messages->Add(E1003, "");
  for (auto _ : state) {
    if (!full && ++sinceReset == 50) {
      state.PauseTiming();
      WriteFile(file, FileOf(stored));
      messages->Add(E1003, "");
      sinceReset = 0;
      state.ResumeTiming();
    }
    if (messages->Add(E1003, "") <= 0) {
      state.SkipWithError("post failed");
      break;
    }
  }
}

void Post(benchmark::State& state) {
  Folder dir;
  const fs::path file = dir.path / "printer.msg";
  QMsgLibrary lib;
  if (lib.Load(LibraryPath()) != EMsgLibResult::Ok || lib.Bind(file.string(), dir.path.string()) == nullptr) {
    state.SkipWithError("Notix.dll cannot be loaded");
    return;
  }
  Posts(state, Msg, file);
  lib.Unload();
}

void PostAlone(benchmark::State& state) {
  Folder dir;
  const fs::path file = dir.path / "editor.msg";
  void* library = ::dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
  auto create = library ? reinterpret_cast<create_object_t>(::dlsym(library, "create_object")) : nullptr;
  auto destroy = library ? reinterpret_cast<destroy_object_t>(::dlsym(library, "destroy_object")) : nullptr;
  QMsgClass* messages = create && destroy ? create(file.string()) : nullptr;
  if (messages == nullptr) {
    state.SkipWithError("Notix.dll cannot be loaded");
  } else {
    Posts(state, messages, file);
    destroy(messages);
  }
  if (library) ::dlclose(library);
}

void AppendLine(benchmark::State& state) {
  Folder dir;
  const fs::path file = dir.path / "plain.log";
  WriteFile(file, FileOf(state.range(0)));
  for (auto _ : state) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0 || !WriteAll(fd, Line) || ::fdatasync(fd) != 0) state.SkipWithError("append failed");
    if (fd >= 0) ::close(fd);
  }
}

void RewriteWhole(benchmark::State& state) {
  Folder dir;
  const fs::path file = dir.path / "whole.msg";
  const std::string text = FileOf(state.range(0));
  for (auto _ : state) WriteFile(file, text);
}

}  // namespace

BENCHMARK(PostAlone)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(Post)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(AppendLine)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(RewriteWhole)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();

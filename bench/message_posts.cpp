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
#include <benchmark/benchmark.h>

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

void Post(benchmark::State& state) {
  const long stored = state.range(0);
  Folder dir;
  const fs::path file = dir.path / "printer.msg";
  QMsgLibrary lib;
  if (lib.Load(TVQ_BIN_DIR "/Notix.dll") != EMsgLibResult::Ok || lib.Bind(file.string(), dir.path.string()) == nullptr) {
    state.SkipWithError("Notix.dll cannot be loaded");
    return;
  }
  const bool full = stored >= 1000;
  long sinceReset = 0;
  WriteFile(file, FileOf(stored));
  Msg->Add(E1003, "");
  for (auto _ : state) {
    if (!full && ++sinceReset == 50) {
      state.PauseTiming();
      WriteFile(file, FileOf(stored));
      Msg->Add(E1003, "");
      sinceReset = 0;
      state.ResumeTiming();
    }
    if (Msg->Add(E1003, "") < 0) state.SkipWithError("post failed");
  }
  lib.Unload();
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

BENCHMARK(Post)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(AppendLine)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(RewriteWhole)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();

// libFuzzer target: the web gateway's positional request readers, the splitter and
// the JSON answer writer (whose output must always parse as JSON).
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "CgiReaders.h"
#include "JsonWriter.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

bool ValidUtf8(const std::string& s) {
  try {
    (void)nlohmann::json(s).dump();  // throws on invalid UTF-8
    return true;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  // Readers: the position only moves forward; once failed, every read fails.
  instream.Assign(text);
  instream.ReadCommandNumber();
  Check(instream.Position() == 0 && !instream.Failed());
  size_t last = 0;
  for (size_t i = 0; i < 64; ++i) {
    const bool failedBefore = instream.Failed();
    if (i < size && (data[i] & 1)) {
      const std::string v = ReadCGIStringValue();
      if (failedBefore) Check(v.empty());
    } else {
      const int v = ReadCGIIntValue();
      if (failedBefore) Check(v == -1);
    }
    Check(instream.Position() >= last && instream.Position() <= text.size());
    last = instream.Position();
  }

  // explode keeps every character but the separators, in order.
  std::string joined, expected;
  for (const std::string& piece : explode(text, ';')) {
    Check(piece.find(';') == std::string::npos);
    joined += piece;
  }
  for (char c : text)
    if (c != ';') expected += c;
  Check(joined == expected);

  // The writer's output always parses; valid UTF-8 comes back unchanged.
  QJsonNode root;
  root.Add(text, text).Add("n", static_cast<long long>(size) - 7);
  root.AddArray("a").Push(text).PushObject().Add(text, 1);
  const nlohmann::json parsed = nlohmann::json::parse(root.Serialize());
  Check(parsed.is_object());
  if (ValidUtf8(text) && text != "n" && text != "a") Check(parsed.at(text) == text);
  Check(parsed.at("n") == static_cast<long long>(size) - 7);
  return 0;
}

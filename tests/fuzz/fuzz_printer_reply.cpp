// libFuzzer target: the reader of network printers' replies. Any bytes give a
// reply whose members are texts ("null" when missing); a reply that is one JSON
// object relays its string members unchanged and is complete.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "broadcast.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const QPrinterReply reply(text);
  Check(reply.Member("\x01not a member") == "null");
  const bool complete = ReplyComplete(text);

  nlohmann::json parsed;
  try {
    parsed = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception&) {
    return 0;
  }
  if (!parsed.is_object()) {
    Check(reply.Size() == 0);
    return 0;
  }
  Check(complete);
  for (const auto& [name, value] : parsed.items()) {
    if (value.is_string()) Check(reply.Member(name) == value.get<std::string>());
    else if (value.is_boolean()) Check(reply.Member(name) == (value.get<bool>() ? "true" : "false"));
    else if (value.is_null()) Check(reply.Member(name) == "null");
    else if (value.is_number()) Check(nlohmann::json::parse(reply.Member(name)) == value);  // as written
  }
  return 0;
}

/*
 * Checks the JSON writer by serializing QJsonNode trees and reading the text back through
 * nlohmann-json's SAX parser. Events are compared one by one, so key order, repeated keys and
 * nesting are checked exactly, where a parsed map would merge duplicates. The escaping cases send
 * each string through the writer and the parser and require the same bytes to come back. The UTF-8
 * cases require ill-formed input to come out as replacement characters that still parse.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "JsonWriter.h"

namespace {

// Records every SAX event of nlohmann-json's parser, so that order and repeated
// names are seen as written.
struct EventLog : nlohmann::json_sax<nlohmann::json> {
  // One entry per event, in parse order. Signed and unsigned integers share the "int " prefix, so
  // expectations need not know which callback fired.
  std::vector<std::string> events;
  bool null() override { return add("null"); }
  bool boolean(bool v) override { return add(v ? "true" : "false"); }
  bool number_integer(number_integer_t v) override { return add("int " + std::to_string(v)); }
  bool number_unsigned(number_unsigned_t v) override { return add("int " + std::to_string(v)); }
  // Floats are logged by their source text, not by the parsed double, so the digits as written are
  // what gets compared.
  bool number_float(number_float_t, const string_t& s) override { return add("float " + s); }
  bool string(string_t& v) override { return add("text " + v); }
  bool binary(binary_t&) override { return add("binary"); }
  bool start_object(std::size_t) override { return add("{"); }
  bool key(string_t& v) override { return add("key " + v); }
  bool end_object() override { return add("}"); }
  bool start_array(std::size_t) override { return add("["); }
  bool end_array() override { return add("]"); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    // Returning false stops sax_parse, which then returns false, and Events reports that through
    // EXPECT_TRUE.
    return add(std::string("error ") + e.what()), false;
  }
  bool add(const std::string& e) {
    events.push_back(e);
    return true;
  }
};

// Parses text with the logging handler and returns the events. A parse error fails the test, but
// the events seen up to it are still returned.
std::vector<std::string> Events(const std::string& text) {
  EventLog log;
  EXPECT_TRUE(nlohmann::json::sax_parse(text, &log)) << text;
  return log.events;
}

TEST(JsonWriter, OrderRepeatedNamesNesting) {
  QJsonNode root;
  // Add returns the node itself, so calls chain. Adding "Status" twice must keep both members, in
  // the order they were added.
  root.Add("Status", "OK").Add("n", -12).Add("Status", "Error:x");
  // AddObject and AddArray return a reference to the new child. The child is then filled in place,
  // after the parent already holds it.
  QJsonNode& group = root.AddObject("Group");
  group.Add("x", 1).Add("y", 0);
  QJsonNode& list = root.AddArray("ObjectList");
  list.PushObject().Add("id", 3);
  list.Push("t").Push(4);
  list.PushArray();
  root.AddObject("empty");
  const std::string text = root.Serialize();
  EXPECT_EQ(text,
            R"({"Status":"OK","n":-12,"Status":"Error:x","Group":{"x":1,"y":0},)"
            R"("ObjectList":[{"id":3},"t",4,[]],"empty":{}})");
  const std::vector<std::string> expected = {
      "{", "key Status", "text OK", "key n", "int -12", "key Status", "text Error:x",
      "key Group", "{", "key x", "int 1", "key y", "int 0", "}",
      "key ObjectList", "[", "{", "key id", "int 3", "}", "text t", "int 4", "[", "]", "]",
      "key empty", "{", "}", "}"};
  EXPECT_EQ(Events(text), expected);
  // A node with no members serializes as an empty object.
  EXPECT_EQ(QJsonNode().Serialize(), "{}");
}

TEST(JsonWriter, EscapesReadBackExactly) {
  std::string all;
  // Every ASCII byte except NUL, so all control characters and the delete byte pass through the
  // escaper in one string.
  for (int c = 1; c < 0x80; ++c) all += static_cast<char>(c);
  const struct {
    std::string text;
    std::string written;
  } cases[] = {
      {"a\"b\\c/", R"("a\"b\\c/")"},
      {"line1\nline2\r\t", R"("line1\nline2\r\t")"},
      {"\b\f", R"("\b\f")"},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
      {std::string("nul\0end", 7), R"("nul\u0000end")"},
      {"Grüße € 𝄞", "\"Grüße € 𝄞\""},
      {all, ""},
  };
  for (const auto& c : cases) {
    QJsonNode root;
    // The same string is used as key and as value, so escaping is checked in both positions.
    root.Add(c.text, c.text);
    const std::string text = root.Serialize();
    // An empty expected text marks a case that is checked only by the round trip, such as the
    // all-ASCII string.
    if (!c.written.empty()) {
      EXPECT_EQ(text, "{" + c.written + ":" + c.written + "}");
    }
    const std::vector<std::string> events = Events(text);
    // Exactly four events: object start, key, text, object end. Any other count means the string
    // broke the structure.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[1], "key " + c.text);
    EXPECT_EQ(events[2], "text " + c.text);
  }
}

// Ill-formed UTF-8 becomes U+FFFD per maximal subpart (the Unicode Standard's
// example of its recommended practice), so the answer always parses.
TEST(JsonWriter, IllFormedUtf8BecomesReplacementCharacters) {
  // R is the replacement sequence the writer emits for each maximal ill-formed subpart.
  const std::string R = "\xEF\xBF\xBD";
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a" + R + R + R + "b" + R + "c" + R + R + "d"},
      {"\xC0\xAF", R + R},                  // overlong
      {"\xED\xA0\x80", R + R + R},          // encoded surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
      {"\xE2\x82", R},                      // truncated at the end
      {"\xFF", R},
      {"ok\xC3\xA9", "ok\xC3\xA9"},
  };
  for (const auto& c : cases) {
    QJsonNode root;
    root.Add("t", c.in);
    const std::string text = root.Serialize();
    EXPECT_EQ(text, "{\"t\":\"" + c.out + "\"}");
    // The parser must accept the output and see the replaced text.
    EXPECT_EQ(Events(text)[2], "text " + c.out);
  }
}

}  // namespace

/*
 * Tests the network printer helpers. QPrinterReply reads one top-level member of a printer's JSON
 * reply as text. QScanList collects scan results into a JSON array within an entry bound and a
 * text bound. ReplyComplete tells whether a reply still being received can be read yet. The
 * broadcast address is computed from an address and a mask, and the curl write callback keeps an
 * import body within ImportBodyLimit.
 */
#include <gtest/gtest.h>

#include <string>

#include "NetworkPrinters.h"
#include "broadcast.h"

namespace {

TEST(PrinterReply, MembersAsText) {
  // A 401-digit integer, far beyond any double, which must still come back digit for digit.
  const std::string big = "1" + std::string(400, '0');
  const std::string bigReply = "{\"a\":" + big + "}";
  const struct {
    const char* name;
    const char* text;
    const char* member;
    const char* value;
  } cases[] = {
      {"string", R"({"InkColor":"Black"})", "InkColor", "Black"},
      {"missing member", R"({"InkLevel":5})", "InkColor", "null"},
      {"decimal as written", R"({"StatusCode":1.50})", "StatusCode", "1.50"},
      {"exponent as written", R"({"InkLevel":1e3})", "InkLevel", "1e3"},
      {"negative integer", R"({"InkLevel":-7})", "InkLevel", "-7"},
      {"large unsigned", R"({"n":18446744073709551615})", "n", "18446744073709551615"},
      {"true", R"({"IsPrinting":true})", "IsPrinting", "true"},
      {"false", R"({"IsPrinting":false})", "IsPrinting", "false"},
      {"null value", R"({"IsPrinting":null})", "IsPrinting", "null"},
      {"object value not taken", R"({"a":{"b":1},"c":"d"})", "a", "null"},
      {"member after an object value", R"({"a":{"b":1},"c":"d"})", "c", "d"},
      {"nested member is not a top member", R"({"a":{"b":1}})", "b", "null"},
      {"array value not taken", R"({"a":[1,"x"],"b":2})", "a", "null"},
      {"member after an array value", R"({"a":[1,{"b":3}],"b":2})", "b", "2"},
      {"escaped text", R"({"p":"a\"b\\c\u00e9"})", "p", "a\"b\\c\xc3\xa9"},
      {"the last of a repeated name", R"({"a":1,"a":2})", "a", "2"},
      {"blanks around", " \n{ \"a\" : 1 }\n", "a", "1"},
      {"text after the object is not read", R"({"a":1}garbage)", "a", "1"},
      {"not JSON", "OK, printing", "a", "null"},
      {"cut short", R"({"a":1,"b":)", "a", "null"},
      {"an array", R"([{"a":1}])", "a", "null"},
      {"a bare value", "5", "a", "null"},
      {"empty", "", "a", "null"},
      {"invalid UTF-8 in a text", "{\"a\":\"\xff\"}", "a", "null"},
      {"beyond a double", R"({"a":1e999999,"b":"x"})", "a", "1e999999"},
      {"member after a number beyond a double", R"({"a":1e999999,"b":"x"})", "b", "x"},
      {"negative beyond a double", R"({"a":-1E+999999})", "a", "-1E+999999"},
      {"integer beyond a double", bigReply.c_str(), "a", big.c_str()},
      {"nested number beyond a double", R"({"a":[1e999999],"b":2e999999})", "b", "2e999999"},
      {"below a double's range", R"({"a":1e-999999})", "a", "1e-999999"},
      {"negative zero as written", R"({"a":-0})", "a", "-0"},
      {"exponent with sign as written", R"({"a":10E+2})", "a", "10E+2"},
      {"number text in a string untouched", R"({"a":"1e999999 \" 5","b":7})", "a", "1e999999 \" 5"},
      {"number after such a string", R"({"a":"1e999999 \" 5","b":7})", "b", "7"},
      {"leading zero beyond a double is not JSON", R"({"a":01e999999})", "a", "null"},
      {"bare point beyond a double is not JSON", R"({"a":1.e999999})", "a", "null"},
      {"repeated: object after a text", R"({"a":"x","a":{"b":1}})", "a", "null"},
      {"repeated: array after a number", R"({"a":1,"a":[2]})", "a", "null"},
      {"repeated: a text after an object", R"({"a":{"b":1},"a":"y"})", "a", "y"},
      {"repeated: null after a text", R"({"a":"x","a":null})", "a", "null"},
      {"repeated: the last of three", R"({"a":"x","b":1,"a":"z","a":"w"})", "a", "w"},
  };
  // As the cases show, Member returns a scalar as its source text and uses the last value of a
  // repeated name. It returns "null" when that last value is an object or array, the member is
  // missing, or the reply up to the end of its first object is not a valid JSON object. Text after
  // the object is ignored.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(QPrinterReply(c.text).Member(c.member), c.value);
  }
}

// Take keeps the first model seen for each address. It stops adding at ScanEntryLimit entries or
// at ScanTextLimit bytes of text, and Full() then reports true.
TEST(ScanList, OneEntryPerAddressWithinTheBounds) {
  {
    QJsonNode result(QJsonNode::EKind::Array);
    QScanList found(result);
    for (int i = 0; i < 1000; ++i) found.Take("10.0.0.1", "TVQ-" + std::to_string(i));
    found.Take("10.0.0.2", "TVQ-B");
    EXPECT_EQ(result.Serialize(),
              R"([{"IP":"10.0.0.1","PrinterModel":"TVQ-0"},{"IP":"10.0.0.2","PrinterModel":"TVQ-B"}])");
    EXPECT_FALSE(found.Full());
  }
  {
    QJsonNode result(QJsonNode::EKind::Array);
    QScanList found(result);
    for (size_t i = 0; i < 2 * ScanEntryLimit; ++i)
      found.Take("10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256), "TVQ-A");
    EXPECT_EQ(result.Size(), ScanEntryLimit);
    EXPECT_TRUE(found.Full());
  }
  {
    QJsonNode result(QJsonNode::EKind::Array);
    QScanList found(result);
    const std::string model = "TVQ-" + std::string(1000, 'x');
    for (int i = 0; i < 1000; ++i) found.Take("10.2." + std::to_string(i / 256) + "." + std::to_string(i % 256), model);
    EXPECT_TRUE(found.Full());
    // The longest address this loop writes, used for an upper bound on the text of one entry.
    const size_t perEntry = model.size() + std::string("10.2.3.255").size();  // at most
    // The models alone must fit the bound, and one more entry must not have fit, so the list
    // stopped at the text bound and not earlier.
    EXPECT_LE(result.Size() * model.size(), ScanTextLimit);
    EXPECT_GT(result.Size() * perEntry, ScanTextLimit - perEntry);  // filled up to the bound
  }
}

// As the cases show, text counts as complete once the first object closes, with braces counted
// only outside strings and escaped quotes skipped. It also counts as complete once it cannot start
// an object. Blank or partial text is incomplete.
TEST(PrinterReply, Completeness) {
  const struct {
    const char* text;
    bool complete;
  } cases[] = {
      {"", false},
      {"  ", false},
      {"{", false},
      {R"({"a":1)", false},
      {R"({"a":"}")", false},
      {R"({"a":"\"}")", false},
      {R"({"a":{"b":1})", false},
      {R"({"a":1})", true},
      {R"( {"a":"}"})", true},
      {R"({"a":{"b":[1,2]}})", true},
      {"x", true},  // can never become an object
      {"[1]", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ReplyComplete(c.text), c.complete);
  }
}

TEST(BroadcastAddress, AddressAndMask) {
  const struct {
    const char* address;
    const char* mask;
    const char* broadcast;
  } cases[] = {
      {"192.168.5.17", "255.255.255.0", "192.168.5.255"},
      {"10.1.2.3", "255.255.255.0", "10.1.2.255"},
      {"172.23.0.1", "255.255.0.0", "172.23.255.255"},
      {"10.1.2.3", "255.0.0.0", "10.255.255.255"},
      {"192.168.5.130", "255.255.255.128", "192.168.5.255"},
      {"192.168.5.17", "255.255.255.128", "192.168.5.127"},
      {"192.168.4.17", "255.255.252.0", "192.168.7.255"},
      {"10.0.0.1", "255.255.255.252", "10.0.0.3"},
      {"10.0.0.1", "255.255.255.255", "10.0.0.1"},
      {"10.0.0.1", "0.0.0.0", "255.255.255.255"},
      {"10.0.0", "255.255.255.0", ""},
      {"10.0.0.1", "mask", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.address) + "/" + c.mask);
    EXPECT_EQ(BroadcastAddressOf(c.address, c.mask), c.broadcast);
  }
}

// Reads the host's real interfaces, so only properties are checked: no loopback address and no
// repeated address.
TEST(BroadcastAddress, ListSkipsLoopbackAndRepeats) {
  const auto list = BroadcastComm::GetBroadcastAddressesList();
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_NE(list[i].rfind("127.", 0), 0u) << list[i];
    for (size_t j = i + 1; j < list.size(); ++j) EXPECT_NE(list[i], list[j]);
  }
}

// curlWriter returns the bytes it took, size times count. For a null body or a piece that would
// pass ImportBodyLimit it returns a different count, which makes curl abort the transfer.
TEST(ImportBody, CurlWriterKeepsTheBodyUpToTheLimit) {
  std::string body;
  char piece[1000] = {};
  EXPECT_EQ(curlWriter(piece, 1, 2, &body), 2u);
  EXPECT_EQ(curlWriter(piece, 2, 0, &body), 0u);
  EXPECT_EQ(curlWriter(piece, 1, 2, nullptr), 0u);
  while (body.size() + sizeof piece <= ImportBodyLimit) EXPECT_EQ(curlWriter(piece, 1, sizeof piece, &body), sizeof piece);
  EXPECT_EQ(curlWriter(piece, 1, sizeof piece, &body), 0u);  // aborts past the limit
  // The body stays within the limit after the refused piece.
  EXPECT_LE(body.size(), ImportBodyLimit);
}

}  // namespace

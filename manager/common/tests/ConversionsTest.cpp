/*
 * Checks the text and Unicode helpers against fixed tables and against a reference codec run in a
 * separate Python process. `itoa` and `reverse` are tested on caller-owned buffers. `UtfConverter`
 * is tested in both directions: on well-formed text, on an embedded NUL, and on ill-formed input.
 * Ill-formed input must throw `std::runtime_error` with one fixed message. `NextCodePoint` is
 * stepped through UTF-16 text and, unlike `ToUtf8`, must pass unpaired surrogates through as
 * single values.
 */
#include "Conversions.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <stdexcept>

#include "Process.h"
#include "TempDir.h"

using tvqtest::TempDir;

namespace {

TEST(Itoa, Table) {
  const struct {
    int value;
    const char* text;
  } cases[] = {{0, "0"},     {-45, "-45"},       {7, "7"},
               {-1, "-1"},   {1000, "1000"},     {INT_MAX, "2147483647"},
               {INT_MIN, "-2147483648"}};
  for (const auto& c : cases) {
    // Twelve bytes hold the longest text, "-2147483648" (11 characters), plus its NUL; filling
    // with 'x' makes the test fail unless `itoa` writes the terminator itself.
    char buf[12];
    memset(buf, 'x', sizeof buf);
    itoa(c.value, buf);
    EXPECT_STREQ(buf, c.text);
  }
}

TEST(Reverse, Table) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"", ""}, {"a", "a"}, {"ab", "ba"}, {"abc", "cba"}, {"-54", "45-"}};
  for (const auto& c : cases) {
    std::string s = c.in;
    // `reverse` works in place on the string's own buffer, so the empty case checks that a
    // zero-length text is left untouched.
    reverse(s.data());
    EXPECT_EQ(s, c.out);
  }
}

TEST(UtfConverter, KnownValues) {
  const struct {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"\xC3\xA4", u"\u00E4"},
      {"\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
      {"A\xE2\x82\xAC", u"A\u20AC"},
      {"\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
      {"", u""},
  };
  // Each pair is checked both ways, so every case is a round trip.
  for (const auto& c : cases) {
    EXPECT_EQ(UtfConverter::FromUtf8(c.utf8), c.utf16);
    EXPECT_EQ(UtfConverter::ToUtf8(c.utf16), c.utf8);
  }
}

TEST(UtfConverter, EndsAtFirstNul) {
  // The inputs are built with explicit lengths so the NUL stays inside the string; the output must
  // stop there.
  EXPECT_EQ(UtfConverter::FromUtf8(std::string("ab\0cd", 5)), u"ab");
  EXPECT_EQ(UtfConverter::ToUtf8(std::u16string(u"ab\0cd", 5)), "ab");
  EXPECT_EQ(UtfConverter::FromUtf8(std::string("\0", 1)), u"");
}

// Passes only if `f` throws `std::runtime_error` with the converter's message. Any other exception
// type is not caught here and escapes the helper.
void ExpectError(const std::function<void()>& f, const std::string& what) {
  try {
    f();
    ADD_FAILURE() << "no error for " << what;
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "UTF Converter error!") << what;
  }
}

TEST(UtfConverter, IllFormedUtf8Throws) {
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"truncated 2-byte", "\xC3"},
      {"truncated at end", "a\xE2\x82"},
      {"truncated 4-byte", "\xF0\x9F\x98"},
      {"overlong NUL", std::string("\xC0\x80", 2)},
      {"overlong 2-byte", "\xC1\xBF"},
      {"overlong 3-byte", "\xE0\x80\xAF"},
      {"overlong 4-byte", "\xF0\x8F\xBF\xBF"},
      {"encoded high surrogate", "\xED\xA0\x80"},
      {"encoded low surrogate", "\xED\xBF\xBF"},
      {"above U+10FFFF", "\xF4\x90\x80\x80"},
      {"lead F5", "\xF5\x80\x80\x80"},
      {"5-byte form", "\xF8\x88\x80\x80\x80"},
      {"lone continuation", "\x80"},
      {"bad continuation", "\xC3\x28"},
      {"byte FF", "\xFF"},
      {"error after NUL", std::string("a\0\xC3", 3)},
  };
  // Includes "error after NUL": the bytes after a NUL are still checked, even though the output
  // stops at the NUL.
  for (const auto& c : cases) ExpectError([&] { UtfConverter::FromUtf8(c.bytes); }, c.what);
}

TEST(UtfConverter, IllFormedUtf16Throws) {
  const struct {
    const char* what;
    std::u16string units;
  } cases[] = {
      {"lone high", u"\xD800"},
      {"lone low", u"\xDC00"},
      {"high then letter", u"\xD800\x0041"},
      {"letter then low", u"\x0041\xDFFF"},
      {"high at end", u"ab\xDBFF"},
      {"two highs", u"\xD800\xD800\xDC00"},
  };
  for (const auto& c : cases) ExpectError([&] { UtfConverter::ToUtf8(c.units); }, c.what);
}

// Turns each pair of hex digits into one byte, for example "0a" to byte 10. A trailing odd digit
// is dropped, and "-" gives an empty string.
std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Reads four hex digits per UTF-16 unit, for example "d83dde00" gives the units 0xD83D and 0xDE00;
// "-" gives no units.
std::u16string UnitsFromHex(const std::string& hex) {
  std::u16string out;
  for (size_t i = 0; i + 3 < hex.size(); i += 4)
    out.push_back(static_cast<char16_t>(std::stoi(hex.substr(i, 4), nullptr, 16)));
  return out;
}

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  // An empty result is written as "-" because `operator>>` cannot read an empty token, so every
  // line of the case file keeps three fields.
  return out.empty() ? "-" : out;
}

std::string Hex(const std::u16string& units) {
  char buf[8];
  std::string out;
  for (char16_t u : units) {
    // Each unit becomes exactly four lowercase digits, and `buf` has room for them plus the NUL.
    snprintf(buf, sizeof buf, "%04x", static_cast<unsigned>(u));
    out += buf;
  }
  return out.empty() ? "-" : out;
}

// Random valid texts, random byte strings and random code unit sequences, checked
// against Python's strict codecs.
TEST(UtfConverter, AgreesWithStrictReferenceCodec) {
  TempDir dir;
  const std::string cases = dir / "cases.txt";
  int status = -1;
  ASSERT_EQ(QExecArgv({"python3", std::string(TVQ_TEST_DIR) + "/utf_reference.py", "20240611",
                       "1500", cases},
                      60, &status),
            0);
  // A nonzero exit status of the script fails the test before the case file is read.
  ASSERT_EQ(status, 0);

  std::ifstream in(cases);
  std::string kind, input, expected;
  int checked = 0, errors = 0;
  // Each line holds a kind ("8" for UTF-8 bytes in, anything else for UTF-16 units in), the input
  // as hex, and the expected hex or "ERR". Reading stops at the first line that does not parse.
  while (in >> kind >> input >> expected) {
    std::string got;
    try {
      got = kind == "8" ? Hex(UtfConverter::FromUtf8(FromHex(input)))
                        : Hex(UtfConverter::ToUtf8(UnitsFromHex(input)));
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "UTF Converter error!");
      got = "ERR";
    }
    EXPECT_EQ(got, expected) << kind << " " << input;
    if (expected == "ERR") ++errors;
    ++checked;
  }
  // The exact count makes a truncated or short case file fail.
  EXPECT_EQ(checked, 6000);
  EXPECT_GT(errors, 500);  // the random inputs reach the error paths too
}

}  // namespace

TEST(NextCodePoint, JoinsPairsAndPassesLoneSurrogates) {
  struct Case {
    std::u16string text;
    std::vector<char32_t> codes;
  };
  const Case cases[] = {
      {u"a\u00e4", {U'a', 0xE4}},
      {std::u16string{0xD83D, 0xDE00, u'x'}, {0x1F600, U'x'}},
      {std::u16string{0xD83D}, {0xD83D}},                 // high surrogate at the end
      {std::u16string{0xD83D, u'x'}, {0xD83D, U'x'}},     // high surrogate without its pair
      {std::u16string{0xDE00, 0xD83D}, {0xDE00, 0xD83D}}, // low before high
  };
  for (const Case& c : cases) {
    std::vector<char32_t> got;
    // `NextCodePoint` must advance `i` by one or two units; if it ever left `i` unchanged, this
    // loop would not end.
    for (size_t i = 0; i < c.text.size();) got.push_back(NextCodePoint(c.text, i));
    EXPECT_EQ(got, c.codes);
  }
}

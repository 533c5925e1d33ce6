/*
 * Converts integers to decimal text and converts text between UTF-8 and UTF-16, rejecting
 * ill-formed input. itoa writes the digits backwards and flips them with reverse. FromUtf8 decodes
 * each character with NextUtf8Char and splits codes above U+FFFF into surrogate pairs. ToUtf8
 * joins pairs and encodes each code in one to four bytes. Both converters throw through Fail and
 * cut their result at its first NUL. NextCodePoint reads UTF-16 leniently and never throws.
 */
#include "Conversions.h"

#include <cstring>
#include <stdexcept>

void reverse(char* text) {
  if (!text) return;
  size_t i = 0;
  size_t j = strlen(text);
  // Swaps from both ends toward the middle; a text of zero or one character is left as it is.
  while (j > i + 1) {
    --j;
    const char c = text[i];
    text[i] = text[j];
    text[j] = c;
    ++i;
  }
}

void itoa(int value, char* buffer) {
  // Work on the magnitude as unsigned so that INT_MIN has a representation.
  unsigned int n = value < 0 ? 0u - static_cast<unsigned int>(value) : static_cast<unsigned int>(value);
  size_t i = 0;
  // A do-while, so zero still yields one digit, "0".
  do {
    buffer[i++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  // Example: -45 gives n = 45, the digits "54", then "54-", which reverse turns into "-45".
  if (value < 0) buffer[i++] = '-';
  buffer[i] = '\0';
  reverse(buffer);
}

bool NextUtf8Char(const std::string& text, size_t& i, char32_t& cp) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  if (i >= n) return false;
  const unsigned char b0 = s[i];
  size_t len;
  if (b0 < 0x80) {
    cp = b0;
    len = 1;
  } else if (b0 >= 0xC2 && b0 <= 0xDF) {
    cp = b0 & 0x1F;
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    cp = b0 & 0x0F;
    len = 3;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    cp = b0 & 0x07;
    len = 4;
  } else {
    return false;  // continuation byte, overlong lead (C0, C1) or lead beyond U+10FFFF
  }
  // Rejects a sequence cut off by the end of the text before i moves.
  if (n - i < len) return false;
  for (size_t k = 1; k < len; ++k) {
    const unsigned char b = s[i + k];
    if ((b & 0xC0) != 0x80) return false;
    // Example: E2 82 AC starts with cp = 2, becomes 0x82, then 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  // Two-byte overlongs are already excluded by the C2 lower bound on the lead byte.
  if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return false;  // overlong
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  i += len;
  return true;
}

namespace UtfConverter {

namespace {

[[noreturn]] void Fail() { throw std::runtime_error("UTF Converter error!"); }

}  // namespace

std::u16string FromUtf8(const std::string& utf8) {
  std::u16string out;
  // Each UTF-8 byte yields at most one UTF-16 unit, so this reservation is never exceeded.
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    char32_t cp;
    if (!NextUtf8Char(utf8, i, cp)) Fail();
    // Example: U+1F600 leaves 0xF600 after the subtraction, giving the pair D83D DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  // The whole text is checked; the result ends at its first U+0000.
  const size_t nul = out.find(u'\0');
  if (nul != std::u16string::npos) out.resize(nul);
  return out;
}

std::string ToUtf8(const std::u16string& utf16) {
  std::string out;
  // One unit gives at most three bytes, and a pair of units gives four, so the reservation holds.
  out.reserve(utf16.size() * 3);
  const size_t n = utf16.size();
  for (size_t i = 0; i < n; ++i) {
    char32_t cp = utf16[i];
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 1 >= n) Fail();
      const char32_t lo = utf16[i + 1];
      if (lo < 0xDC00 || lo > 0xDFFF) Fail();
      cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
      ++i;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      Fail();
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  const size_t nul = out.find('\0');
  if (nul != std::string::npos) out.resize(nul);
  return out;
}

}  // namespace UtfConverter

char32_t NextCodePoint(const std::u16string& s, size_t& i) {
  const char32_t c = s[i++];
  // A high surrogate not followed by a low one, or at the end, falls through and is returned
  // alone.
  if (c >= 0xD800 && c <= 0xDBFF && i < s.size() && s[i] >= 0xDC00 && s[i] <= 0xDFFF) {
    const char32_t lo = s[i++];
    return 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
  }
  return c;
}

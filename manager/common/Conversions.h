// Integer to text and strict UTF-8 <-> UTF-16 conversion.
#pragma once

#include <string>

// Writes the decimal text of `value` and a terminating NUL (at most 12 bytes).
void itoa(int value, char* buffer);

// Reverses a NUL-terminated text in place.
void reverse(char* text);

// The well-formed UTF-8 character at text[i], as strict as FromUtf8: its code in
// `cp` and i advanced past it. False (i unchanged) for an ill-formed or truncated
// sequence or i at the end.
bool NextUtf8Char(const std::string& text, size_t& i, char32_t& cp);

// C0 controls, DEL and the C1 controls U+0080-U+009F.
constexpr bool IsControlChar(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

namespace UtfConverter {
// Strict conversions: ill-formed or truncated input (overlong forms, encoded or
// unpaired surrogates, values above U+10FFFF) throws
// std::runtime_error("UTF Converter error!"). The result ends before the first
// U+0000 of the text.
std::u16string FromUtf8(const std::string& utf8);
std::string ToUtf8(const std::u16string& utf16);
}  // namespace UtfConverter

// The character at s[i] (i < s.size()), a surrogate pair joined into one code;
// advances i past it. A lone surrogate is returned as it stands.
char32_t NextCodePoint(const std::u16string& s, size_t& i);

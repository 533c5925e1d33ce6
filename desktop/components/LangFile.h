#pragma once
// The language-file text: UTF-16LE with the mark FF FE, name=value lines at
// the head, then entries "source\translation\IDnnnn" between double quotes.

#include <optional>
#include <string>
#include <string_view>

namespace langfile {

enum class ReadResult { Loaded, NoByteOrderMark, OddLength };

// Checks the whole file's bytes and, when they are a language file, sets
// text to the units after the mark.
ReadResult Decode(std::string_view bytes, std::u16string& text);

// The translation of key; none when no entry begins with key and a
// backslash, or when the first such entry has no closing backslash after a
// non-empty translation.
std::optional<std::u16string> LookUp(std::u16string_view text, std::u16string_view key);

// The value of the first complete line (one followed by a line break and
// more text) holding name and "=".
std::optional<std::u16string> Param(std::u16string_view text, std::u16string_view name);

// One line per entry, in file order: identifier, tab, source, tab,
// translation, CR LF.
std::u16string ManualList(std::u16string_view text);

}  // namespace langfile

// Device settings, system time, logs and the user's files below the data root.
#pragma once

#include <string>

// The argument of "date" (MMDDhhmmYYYY.ss) from the page's fields: day, month,
// hours, minutes and seconds of one or two digits in range (one digit gets a
// leading "0"), the year of four digits. False when a field is not.
bool SystemDateArgument(const std::string& day, const std::string& month, const std::string& year,
                        const std::string& hours, const std::string& minutes, const std::string& seconds,
                        std::string& argument);

// A log's text with the data root `root` left out of every path below it
// ("<root>/tmp/editor/Project.tmp" -> "tmp/editor/Project.tmp"; the root itself
// -> "."). Only whole paths count: the root within a longer path or name stays.
std::string LogWithoutDataRoot(const std::string& text, const std::string& root);

// HTML of a text file: each line (up to a line feed, which is dropped; the text
// after the last line feed counts as a line too) HTML-escaped and followed by
// "<br/>", carriage returns shown as blanks.
std::string TextFilePreview(const std::string& text);

// True when the last component of the path ends in a picture extension: ".png",
// ".jpg", ".jpeg", ".gif" or ".bmp", in any case.
bool IsPictureName(const std::string& path);

// A font list entry for `name` in the folder of that kind ("Default", "User"):
// label, path below "fonts" and kind, joined by commas.
std::string FontListEntry(const std::string& name, const std::string& kind);

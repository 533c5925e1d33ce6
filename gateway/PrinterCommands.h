// Printer control, message and report commands of the web gateway: the text
// routines their handlers share, kept apart so that they can be tested alone.
#pragma once

#include <string>

// Appends `Status` "Error" when the last exchange failed (its answer says
// "Error"), otherwise "OK".
void AppendJudgedStatus();

// Reads at most `limit` bytes of a file, up to its first zero byte; false when
// it cannot be opened or read.
bool ReadTextFile(const std::string& path, std::string& text, size_t limit);

// The driver status text: the five characters after the first fifteen (what is
// there of them; "" for a shorter text).
std::string StatusCodeOf(const std::string& control);

// The characters after the first `mark` in `text` up to the next line feed (or
// the end); "" when `mark` does not occur.
std::string TextAfterMark(const std::string& text, const std::string& mark);

// `line` without its first `count` characters; "" when it is not longer.
std::string SkipChars(const std::string& line, size_t count);

// The value of a parameters line holding "MConveyorParam=": the text after it,
// leading blanks skipped. False for a line without it.
bool ConveyorParamOf(const std::string& line, std::string& value);

// The first line of a text (without its line feed).
std::string FirstLine(const std::string& text);

// `ObjectIDinfo` of a printer message: the value of its `ID` attribute's leading
// digits (0 when there are none or the number leaves the int range).
int ObjectIdInfo(const std::string& id);

// The `ReportCmd` mask of a statistics clear: 1 for the user statistics, 2 for
// the maintenance statistics; 0 clears nothing.
int StatisticsClearMask(int clearUserInfo, int clearServiceInfo);

// The log block of confirmed messages: the 80-character header line, each line of
// the message file as a log line (LogValue, at most 1024 bytes, ended by a line
// feed), a line of 80 hyphens.
std::string ConfirmedMessagesBlock(const std::string& messages);

// The report name of the completion marker's text: one trailing line feed dropped.
std::string ReportNameOf(const std::string& marker);

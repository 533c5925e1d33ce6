// Writes to the print-head driver's text files and the test for them.
//
// Every line the system writes into a driver file goes through WriteDriverFile.
// On the printer these are sysfs files: each write is one command or block,
// the file is never created and nothing is read back. When the driver node is
// a folder (the file-backed driver stand-in), each line that reached a file is
// also appended to "<file>.journal" beside it, so that every line stays visible.
#pragma once

#include <string>

// Prefix of every fixed path outside the data root: $TVQ_SYSROOT ("" when unset).
std::string SysRoot();

// The print-head driver's device node: SysRoot() + "/dev/tvq_phead0".
std::string DriverDeviceNode();

// True when the device node is a folder: the file-backed driver stand-in.
bool DriverStandIn();

// True when the driver file exists (a test of the path, no open).
bool DriverFileExists(const std::string& path);

// Opens the existing file for writing with truncation (never creating it),
// writes `text` and a line feed, and closes it. A file that is missing or
// cannot be opened is skipped silently. True when the whole line was written.
bool WriteDriverFile(const std::string& path, const std::string& text);

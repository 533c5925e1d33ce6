// Web commands for printers on the network (handlers in CommandHandlers.h).
#pragma once

#include <cstddef>
#include <string>

// The import page's answer is short: a longer body aborts the request.
constexpr size_t ImportBodyLimit = 4096;

// Written after a whole upload of the export archive, naming the printer that
// received it; the import request goes only to that printer.
std::string ExportSentMarkerPath();

// Write callback of the import request: appends the bytes to `target`; 0 (which
// aborts the transfer) without a target or past ImportBodyLimit.
size_t curlWriter(char* bytes, size_t size, size_t count, std::string* target);

#pragma once

// The editor manager's answer of a command that did its change but could not write
// a file it writes (a work file, a preview: a full disk): the line "Status=" and
// NotWrittenStatus, then NotWrittenKey, "=" and the file, relative to the data
// root. Still an error for clients that look for "Error"; the change is in the
// open project. The manager writes it, the gateway reads it.
constexpr const char* NotWrittenStatus = "Error:NotWritten";
constexpr const char* NotWrittenKey = "NotWritten";

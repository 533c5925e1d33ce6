// Framing of the command sockets' requests, apart from any socket.
//
// A request is one block of 9 to 1023 bytes whose text (the bytes up to the
// first NUL) ends with "__END__" and a line feed; its non-empty lines, without
// their line feeds, form the request list.
#pragma once

#include <cstddef>

#include "CmdParser.h"

// Size of the receive buffer: a block of this size or more is never dispatched.
constexpr std::size_t RequestBufferSize = 1024;

// The line that ends every request and every answer.
extern const char RequestEndLine[];  // "__END__"

// True when reading can stop: the bytes end with "__END__" and a line feed, or
// fill the receive buffer.
bool RequestReadComplete(const char* data, std::size_t n);

// Frames one received block of n bytes (n < 0: a failed receive). Returns true
// when the block is to be dispatched, with its lines appended to AParser;
// otherwise AParser is left as it was.
bool FrameRequest(const char* data, long n, QCmdParser& AParser);

// The answer text: each line followed by a line feed.
std::string AnswerText(const QCmdParser& AAnswer);

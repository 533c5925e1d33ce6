// The positional reader of a web request. A request body is one line of
// blank-separated pairs "key=value"; values are taken in their order and keys are
// never compared. Every reader consumes the request from its current position.
#pragma once

#include <string>
#include <vector>

// The request line with a read position that only moves forward (until Rewind).
// Once the end of the line is reached before a value, every further read fails.
class QCgiStream {
public:
  // Replaces the text and puts the position at its start (failure cleared).
  void Assign(std::string text);
  void Rewind();
  const std::string& Text() const { return text_; }
  size_t Position() const { return pos_; }
  bool Failed() const { return failed_; }

  // The next value as text, percent-decoded; "" for an empty or missing value.
  std::string ReadString();
  // The next value as an integer (optionally signed decimal, not decoded); -1 for
  // an empty value, one that is not a number or out of the int range, or the end.
  int ReadInt();
  // The command number: the first value read as a decimal integer, 0 when there
  // is none; no empty-value test. The position returns to the start afterwards.
  int ReadCommandNumber();

private:
  // Moves past the next "=" looking at most `limit` characters; false at the end.
  bool SkipPastEquals(size_t limit);
  bool SkipWhiteSpace();
  // Reads [sign]digits into `value`; false (position after what was looked at)
  // when there are no digits or the number leaves the int range.
  bool ReadDecimal(int& value);

  std::string text_;
  size_t pos_ = 0;
  bool failed_ = false;
};

// True when the program runs as a CGI program of the web server (GATEWAY_INTERFACE
// or REQUEST_METHOD set): its arguments then come from a query string and are
// never taken as options.
bool UnderWebServer();

// The request of this process.
extern QCgiStream instream;

// Largest body read; a longer CONTENT_LENGTH is refused.
constexpr long CgiBodyLimit = 65535;

// How long a request body may take to arrive: the web server's rule
// (RequestReadTimeout body=10-60,MinRate=500), counted from the program's start,
// which comes after the server's own start of the body. A client that keeps
// sending is read for as long as the server lets it send; one that sends less
// than it announced and goes quiet never holds the program past the bound.
struct QBodyTime {
  int Seconds = 10;     // the first bound
  int MinRate = 500;    // each this many bytes received moves the bound by a second
  int MaxSeconds = 60;  // the bound never moves past this
};

enum class ECgiBody { Read, NoLength, TooLong, Short };

// Reads CONTENT_LENGTH (decimal digits, anything after them ignored) and one line
// of at most that many bytes from the descriptor `in` into instream; what follows
// the line, up to the length, is read and dropped, as is a whole body without
// CONTENT_LENGTH (the web server sends a chunked one so), so that the server never
// finds unread input when the program ends and its answer reaches the client.
// Reading stops at the bound of `time`.
// NoLength: the variable is missing or does not begin with a digit. TooLong: the
// length is over CgiBodyLimit (the body is dropped). Short: the body ended, or
// stalled past the time limit, before the length and before a line end
// (instream is then empty).
ECgiBody ReadCGIBody(int in, const QBodyTime& time = {});

// 1 when the body was read into instream, -1 when CONTENT_LENGTH is missing or
// not a number, -2 when it is over CgiBodyLimit, -3 when it came short.
int ReadCGIPostData();
std::string ReadCGIStringValue();
int ReadCGIIntValue();

// "%" followed by two hexadecimal digits becomes that byte; everything else,
// "+" included, passes unchanged.
std::string PercentDecode(const std::string& word);

// Cuts `text` at each `separator`. Empty pieces between separators are dropped;
// the last piece is kept even when empty ("a;b;" -> a, b, ""; "" -> "").
std::vector<std::string> explode(const std::string& text, char separator);

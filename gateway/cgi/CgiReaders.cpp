/*
 * Reads a CGI request body into the global instream and hands out its values in order. ReadCGIBody
 * checks CONTENT_LENGTH and reads at most that many bytes under a deadline that moves on with each
 * byte. It keeps only the text before the first newline and drains the rest; ReadCGIPostData maps
 * its outcome to integers. The QCgiStream readers each skip to the next "=" and take the
 * blank-delimited word after it, so callers must read values in the request's order. Running off
 * the end sets a failure flag that makes later reads fail until Assign or Rewind.
 */
#include "CgiReaders.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>

QCgiStream instream;

bool UnderWebServer() {
  return std::getenv("GATEWAY_INTERFACE") != nullptr || std::getenv("REQUEST_METHOD") != nullptr;
}

namespace {

// Skip limits of the readers: the command number and integers look at most 1000
// characters for their "=", texts 2000.
constexpr size_t IntSkipLimit = 1000;
constexpr size_t TextSkipLimit = 2000;

// A body over the limit, or one without a length, is drained up to this many
// bytes, then left.
constexpr long DrainLimit = 64L * 1024 * 1024;

using Clock = std::chrono::steady_clock;

bool IsWhite(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void QCgiStream::Assign(std::string text) {
  text_ = std::move(text);
  Rewind();
}

void QCgiStream::Rewind() {
  pos_ = 0;
  failed_ = false;
}

// The window ends pos_+limit characters on, clipped to the text end; comparing the remaining size
// first keeps pos_+limit from overflowing. With pos_ 10, limit 1000 and a size of 50, end is 50.
bool QCgiStream::SkipPastEquals(size_t limit) {
  if (failed_) return false;
  const size_t end = text_.size() - pos_ > limit ? pos_ + limit : text_.size();
  const size_t eq = text_.find('=', pos_);
  if (eq != std::string::npos && eq < end) {
    pos_ = eq + 1;
    return true;
  }
  // With no "=" in the window the position still moves to the window's end, so the next read
  // searches beyond it; only reaching the text end is a failure.
  pos_ = end;
  if (pos_ >= text_.size()) failed_ = true;
  return !failed_;
}

bool QCgiStream::SkipWhiteSpace() {
  while (pos_ < text_.size() && IsWhite(text_[pos_])) ++pos_;
  if (pos_ >= text_.size()) failed_ = true;
  return !failed_;
}

bool QCgiStream::ReadDecimal(int& value) {
  size_t p = pos_;
  bool negative = false;
  if (p < text_.size() && (text_[p] == '-' || text_[p] == '+')) {
    negative = text_[p] == '-';
    ++p;
  }
  const size_t digits = p;
  long long v = 0;
  bool inRange = true;
  while (p < text_.size() && std::isdigit(static_cast<unsigned char>(text_[p]))) {
    if (inRange) {
      v = v * 10 + (text_[p] - '0');
      // Accumulation stops past INT_MAX+1 so v cannot overflow, yet the digits are still consumed;
      // INT_MAX+1 itself is let through so that "-2147483648" passes the range check after
      // negation.
      if (v > static_cast<long long>(INT_MAX) + 1) inRange = false;
    }
    ++p;
  }
  pos_ = p;
  if (p == digits) return false;
  if (negative) v = -v;
  if (!inRange || v < INT_MIN || v > INT_MAX) return false;
  value = static_cast<int>(v);
  return true;
}

std::string QCgiStream::ReadString() {
  if (!SkipPastEquals(TextSkipLimit)) return std::string();
  if (pos_ >= text_.size()) {
    failed_ = true;
    return std::string();
  }
  // A blank right after "=" is an empty value; the position stays on that blank, where the next
  // search for "=" starts.
  if (text_[pos_] == ' ') return std::string();  // empty value; the blank stays
  if (!SkipWhiteSpace()) return std::string();
  const size_t start = pos_;
  while (pos_ < text_.size() && !IsWhite(text_[pos_])) ++pos_;
  // The word runs to the next blank or the text end; only string values are percent-decoded,
  // integers are not.
  return PercentDecode(text_.substr(start, pos_ - start));
}

int QCgiStream::ReadInt() {
  if (!SkipPastEquals(IntSkipLimit)) return -1;
  if (pos_ >= text_.size()) {
    failed_ = true;
    return -1;
  }
  if (text_[pos_] == ' ') return -1;
  if (!SkipWhiteSpace()) return -1;
  int value = -1;
  // Digits need not fill the word: "12ab" reads as 12 and leaves the position on "a".
  return ReadDecimal(value) ? value : -1;
}

int QCgiStream::ReadCommandNumber() {
  int value = 0;
  // Any failure leaves 0; Rewind then resets the failure and the position, so later readers start
  // again at the first pair, the command's own included.
  if (SkipPastEquals(IntSkipLimit) && SkipWhiteSpace() && !ReadDecimal(value)) value = 0;
  Rewind();
  return value;
}

std::string PercentDecode(const std::string& word) {
  std::string out;
  out.reserve(word.size());
  for (size_t i = 0; i < word.size(); ++i) {
    // Only a "%" with two hex digits after it is decoded: "%41b" gives "Ab", while a trailing "%4"
    // or a "%zz" is copied unchanged.
    if (word[i] == '%' && i + 2 < word.size() && HexDigit(word[i + 1]) >= 0 &&
        HexDigit(word[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(word[i + 1]) * 16 + HexDigit(word[i + 2]));
      i += 2;
    } else {
      out += word[i];
    }
  }
  return out;
}

std::vector<std::string> explode(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  std::string current;
  for (char c : text) {
    if (c != separator) {
      current += c;
      continue;
    }
    // A separator closes the current piece, which is kept only when non-empty, so "a;;b" gives a,
    // b.
    if (!current.empty()) pieces.push_back(current);
    current.clear();
  }
  pieces.push_back(current);
  return pieces;
}

namespace {

// The time a body may take (QBodyTime): a deadline that moves on with every
// byte received, up to its last bound.
class QBodyDeadline {
public:
  // A MinRate below 1 becomes 1 so Received never divides by zero; negative seconds become 0, a
  // bound already reached at start.
  explicit QBodyDeadline(const QBodyTime& time) : rate_(std::max(time.MinRate, 1)) {
    const Clock::time_point start = Clock::now();
    at_ = start + std::chrono::seconds(std::max(time.Seconds, 0));
    last_ = start + std::chrono::seconds(std::max(time.MaxSeconds, 0));
  }

  Clock::time_point At() const { return std::min(at_, last_); }
  void Received(long bytes) {
    // Each byte adds 1/rate seconds: at rate 500, 1000 bytes push at_ on by 2 seconds, while At
    // still caps the result at last_.
    if (bytes > 0) at_ += std::chrono::microseconds(bytes * 1000000LL / rate_);
  }

private:
  Clock::time_point at_, last_;
  long rate_;
};

// Up to `want` bytes of `in` that arrive before the deadline, which they move on.
// 0 at the end of the input, -1 on an error or once the deadline has passed.
long ReadBefore(int in, char* buffer, size_t want, QBodyDeadline& deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline.At() - Clock::now()).count();
    if (left <= 0) return -1;
    struct pollfd p = {in, POLLIN, 0};
    // A remaining time under one millisecond truncates to 0 and has already ended the read above;
    // the poll timeout is clamped to int, and an interrupted poll is retried.
    const int ready = poll(&p, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return -1;
    const ssize_t n = read(in, buffer, want);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return -1;
    deadline.Received(static_cast<long>(n));
    return static_cast<long>(n);
  }
}

// Reads and drops up to `limit` bytes, stopping at the end or the deadline.
void Drain(int in, long limit, QBodyDeadline& deadline) {
  char sink[4096];
  while (limit > 0) {
    const long n = ReadBefore(in, sink, static_cast<size_t>(std::min<long>(limit, sizeof sink)), deadline);
    if (n <= 0) return;
    limit -= n;
  }
}

}  // namespace

ECgiBody ReadCGIBody(int in, const QBodyTime& time) {
  QBodyDeadline deadline(time);
  instream.Assign(std::string());
  const char* value = std::getenv("CONTENT_LENGTH");
  if (value == nullptr || !std::isdigit(static_cast<unsigned char>(value[0]))) {
    if (!isatty(in)) Drain(in, DrainLimit, deadline);
    return ECgiBody::NoLength;
  }
  long length = 0;
  // Parsing stops at the first non-digit, and once past DrainLimit so length cannot overflow:
  // "123abc" gives 123.
  for (const char* p = value; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
    length = length * 10 + (*p - '0');
    if (length > DrainLimit) break;
  }
  if (length > CgiBodyLimit) {
    Drain(in, std::min(length, DrainLimit), deadline);
    return ECgiBody::TooLong;
  }
  std::string line;
  line.reserve(static_cast<size_t>(length));
  long taken = 0;
  bool lineEnd = false;
  char buffer[4096];
  while (taken < length && !lineEnd) {
    const long n = ReadBefore(in, buffer, static_cast<size_t>(std::min<long>(length - taken, sizeof buffer)), deadline);
    if (n <= 0) break;
    taken += n;
    const char* end = static_cast<const char*>(std::memchr(buffer, '\n', static_cast<size_t>(n)));
    lineEnd = end != nullptr;
    // Bytes after the newline in the same chunk are counted in taken but not kept, so the Drain
    // below does not wait for them again.
    line.append(buffer, lineEnd ? static_cast<size_t>(end - buffer) : static_cast<size_t>(n));
  }
  // A newline completes the line even when the body is short; without one, a body ending before
  // its length is Short and instream stays empty from the Assign above.
  if (!lineEnd && taken < length) return ECgiBody::Short;
  // Drops the rest of the announced length: a body "a=1\nb=2" of length 7 keeps "a=1", and here
  // nothing is left to drain.
  Drain(in, length - taken, deadline);
  instream.Assign(std::move(line));
  return ECgiBody::Read;
}

int ReadCGIPostData() {
  switch (ReadCGIBody(STDIN_FILENO)) {
    case ECgiBody::Read: return 1;
    case ECgiBody::TooLong: return -2;
    case ECgiBody::Short: return -3;
    case ECgiBody::NoLength: break;
  }
  return -1;
}

std::string ReadCGIStringValue() { return instream.ReadString(); }

int ReadCGIIntValue() { return instream.ReadInt(); }

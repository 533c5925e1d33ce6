/*
 * Splits a comma-separated command line into key=value lines, appends new lines, looks values up
 * by key and joins the lines back. The constructors fill CommandList from CommandString through
 * GetList. The setters only append to CommandList, so CommandString reflects them only after
 * CreateCommandLine runs. Lookups take the first line containing the key and fall back to
 * EmptyString.
 */
#include "CmdParser.h"

#include <cstdarg>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "Conversions.h"

const std::string EmptyString;

namespace {

// Decimal conversion as atoi does it (leading white space, optional sign,
// digits up to the first non-digit, 0 when there are none), without atoi's
// undefined behaviour on overflow.
int AtoI(const char* s) {
  // Values beyond the int range saturate instead of wrapping.
  const long long v = std::strtoll(s, nullptr, 10);
  // For example "99999999999" gives INT_MAX and "-99999999999" gives INT_MIN.
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

bool AllBlanks(const std::string& s) { return s.find_first_not_of(' ') == std::string::npos; }

std::string TrimBlanks(const std::string& s) {
  // An empty or all-blank piece is returned as is, because first would be npos; only spaces are
  // trimmed, not tabs.
  if (AllBlanks(s)) return s;
  const auto first = s.find_first_not_of(' ');
  const auto last = s.find_last_not_of(' ');
  return s.substr(first, last - first + 1);
}

std::string IntText(int Value) {
  char buf[16];
  itoa(Value, buf);
  return buf;
}

}  // namespace

QCmdParser::QCmdParser() = default;

QCmdParser::QCmdParser(const std::string& CommandLinePar) : CommandString(CommandLinePar) {
  CommandList = GetList();
}

QCmdParser::QCmdParser(const char* CommandLinePar) : CommandString(CommandLinePar ? CommandLinePar : "") {
  CommandList = GetList();
}

// Trace for a=1, b='x,y',c: the first piece ends at the comma after 1. The second has a quote
// before its next comma, so it runs to the comma after the closing quote and trims to b='x,y'. The
// rest gives c. A trailing comma adds no piece, two commas in a row add an empty one, and a quote
// with no closing "'," takes the rest of the text.
std::vector<std::string> QCmdParser::GetList() const {
  std::vector<std::string> result;
  const std::string& s = CommandString;
  const std::size_t n = s.size();
  std::size_t start = 0;
  while (start < n) {
    std::size_t end = s.find(',', start);
    const std::size_t quote = s.find('\'', start);
    if (quote != std::string::npos && (end == std::string::npos || quote < end)) {
      // A quoted value runs to the first "'," after its opening quote.
      const std::size_t pair = s.find("',", quote + 1);
      end = pair == std::string::npos ? std::string::npos : pair + 1;
    }
    std::size_t next;
    std::string piece;
    if (end == std::string::npos) {
      piece = s.substr(start);
      next = n;
    } else {
      piece = s.substr(start, end - start);
      next = end + 1;
    }
    result.push_back(TrimBlanks(piece));
    start = next;
  }
  return result;
}

int QCmdParser::CommandCount() const { return static_cast<int>(CommandList.size()); }

const std::string& QCmdParser::operator[](int i) const {
  if (i < 0 || i >= CommandCount()) return EmptyString;
  return CommandList[static_cast<std::size_t>(i)];
}

void QCmdParser::Clear() {
  CommandString.clear();
  CommandList.clear();
}

int QCmdParser::AddCommand(const char* Command) {
  if (Command == nullptr || *Command == '\0') return 0;
  CommandList.emplace_back(Command);
  return 1;
}

void QCmdParser::SetCommand(const char* Command) { CommandList.emplace_back(Command ? Command : ""); }

// Keys are not checked for duplicates; after a second line with the same key, lookups still return
// the first.
void QCmdParser::SetInt(const char* CommandPar, int Value) {
  std::string line = CommandPar ? CommandPar : "";
  line += '=';
  line += IntText(Value);
  CommandList.push_back(std::move(line));
}

// For example SetMultipleInt("pos", 2, 3, -4) appends pos=3 -4; every variadic value must be an
// int.
void QCmdParser::SetMultipleInt(const char* CommandPar, int VarCount, ...) {
  std::string line = CommandPar ? CommandPar : "";
  line += '=';
  va_list args;
  va_start(args, VarCount);
  for (int k = 0; k < VarCount; ++k) {
    if (k > 0) line += ' ';
    line += IntText(va_arg(args, int));
  }
  va_end(args);
  CommandList.push_back(std::move(line));
}

void QCmdParser::SetCmdValue(const char* CommandPar, const char* Value) {
  std::string line = CommandPar ? CommandPar : "";
  line += '=';
  if (Value) line += Value;
  CommandList.push_back(std::move(line));
}

void QCmdParser::SetCmdValue(std::string CommandPar, std::string Value) {
  SetCmdValue(CommandPar.c_str(), Value.c_str());
}

unsigned QCmdParser::CommandIndex(const char* CommandPar) const {
  if (CommandPar == nullptr) return static_cast<unsigned>(-1);
  // The key matches as a substring anywhere in the line, so key id also matches a line gid=5
  // placed before id=7; an empty key matches the first line.
  for (std::size_t i = 0; i < CommandList.size(); ++i)
    if (CommandList[i].find(CommandPar) != std::string::npos) return static_cast<unsigned>(i);
  return static_cast<unsigned>(-1);
}

const std::string& QCmdParser::FindCommand(const char* CommandPar) const {
  const unsigned i = CommandIndex(CommandPar);
  if (i == static_cast<unsigned>(-1)) return EmptyString;
  return CommandList[i];
}

int QCmdParser::GetInt(const char* CommandPar) const {
  const std::string& line = FindCommand(CommandPar);
  const std::size_t eq = line.find('=');
  const std::size_t start = eq == std::string::npos ? 0 : eq + 1;
  // A line without '=' is parsed from its start, and a missing key or an empty value gives 0.
  if (start >= line.size()) return 0;
  return AtoI(line.c_str() + start);
}

int QCmdParser::GetMultipleInt(const char* CommandPar, int VarCount, ...) const {
  const std::string& line = FindCommand(CommandPar);
  std::size_t pos = line.find('=');
  if (pos == std::string::npos || VarCount <= 0) return 0;
  va_list args;
  va_start(args, VarCount);
  int count = 0;
  while (count < VarCount) {
    // For pos=3 -4 with two variables, the search starts at '=', finds 3, moves to the blank, then
    // finds -4, so 2 is returned; a variable pointer is consumed only when a number is found.
    const std::size_t num = line.find_first_of("-0123456789", pos);
    if (num == std::string::npos) break;
    int* var = va_arg(args, int*);
    if (var) *var = AtoI(line.c_str() + num);
    ++count;
    // The next number is searched only after the next blank or comma.
    pos = line.find_first_of(" ,", num);
    if (pos == std::string::npos) break;
  }
  va_end(args);
  return count;
}

std::string QCmdParser::GetCmdValue(const char* CommandPar) const {
  const unsigned i = CommandIndex(CommandPar);
  if (i == static_cast<unsigned>(-1)) return EmptyString;
  return (*this)(static_cast<int>(i), 1);
}

std::string QCmdParser::operator()(int i, char Mode) const {
  if (i < 0 || i >= CommandCount()) return std::string();
  const std::string& line = CommandList[static_cast<std::size_t>(i)];
  const std::size_t eq = line.find('=');
  if (eq == std::string::npos) return line;
  if (Mode == 0) return line.substr(0, eq);
  if (Mode != 1) return std::string();
  std::string value = line.substr(eq + 1);
  // Leading blanks go first and then one pair of enclosing quotes, so name= 'a,b' gives a,b; a
  // value with trailing blanks keeps its quotes, and a lone quote is kept.
  if (!AllBlanks(value)) value.erase(0, value.find_first_not_of(' '));
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') value = value.substr(1, value.size() - 2);
  return value;
}

int QCmdParser::CreateCommandLine() {
  // An empty list leaves CommandString as it was; values are joined without added quotes.
  if (!CommandList.empty()) {
    std::string line = CommandList.front();
    for (std::size_t i = 1; i < CommandList.size(); ++i) {
      line += ',';
      line += CommandList[i];
    }
    CommandString = std::move(line);
  }
  return CommandCount();
}

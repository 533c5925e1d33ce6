#pragma once
// Ordered key=value line list of the command sockets (requests and answers).

#include <string>
#include <vector>

// Returned (by reference or copy) by every lookup that finds nothing; never modified.
extern const std::string EmptyString;

class QCmdParser {
public:
  std::string CommandString;             // comma-separated command line (not used by the socket path)
  std::vector<std::string> CommandList;  // the lines, in insertion order, without line feeds

  QCmdParser();
  explicit QCmdParser(const std::string& CommandLinePar);
  explicit QCmdParser(const char* CommandLinePar);

  // Splits CommandString into pieces at commas, keeping quoted values whole.
  std::vector<std::string> GetList() const;
  int CommandCount() const;
  // Line i, or EmptyString when i is out of range.
  const std::string& operator[](int i) const;
  void Clear();

  // Appends a non-empty text; 1 when appended, 0 when empty (or null).
  int AddCommand(const char* Command);
  // Appends the text unchanged, also when empty.
  void SetCommand(const char* Command);
  void SetInt(const char* CommandPar, int Value);
  // Appends key "=" and VarCount int values separated by single blanks.
  void SetMultipleInt(const char* CommandPar, int VarCount, ...);
  void SetCmdValue(const char* CommandPar, const char* Value);
  void SetCmdValue(std::string CommandPar, std::string Value);

  // Index of the first line containing the key anywhere; all bits set when none.
  unsigned CommandIndex(const char* CommandPar) const;
  const std::string& FindCommand(const char* CommandPar) const;
  int GetInt(const char* CommandPar) const;
  // Reads up to VarCount ints into the given int* arguments; returns how many were stored.
  int GetMultipleInt(const char* CommandPar, int VarCount, ...) const;
  std::string GetCmdValue(const char* CommandPar) const;
  // Mode 0: key part of line i; mode 1: value part (see GetCmdValue); other modes: empty.
  std::string operator()(int i, char Mode) const;
  // Rebuilds CommandString from the lines; returns the line count.
  int CreateCommandLine();
};

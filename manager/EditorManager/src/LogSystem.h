#pragma once
// Log stream: entries are built with operator<< and written when a stream
// manipulator (std::endl, std::flush, ...) ends them. The thread that made the
// log builds its entries in Content; every other thread (printer mode's print
// thread) in an entry of its own, and entries are written one at a time. A
// thread that hands its work on (HandOff.h) never writes: its ended entries
// are queued for the command loop.

#include <fstream>
#include <ios>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>

#include "PiMutex.h"

class QLogSystem {
public:
  int OutputFd = -1;           // open log file (-1 when closed or the log has no file)
  std::string LogFilePath;     // empty: entries go to the standard output
  std::stringstream Content;   // entry being built (by the thread that made the log)
  std::string ContentTmp;      // text of the last entry ended on this log
  bool ScreenOutput;           // echo file entries to the standard output
  bool Date;                   // prefix file entries with the date
  bool Time;                   // prefix file entries with the time

  QLogSystem();
  explicit QLogSystem(std::string Path);
  ~QLogSystem();
  QLogSystem(const QLogSystem&) = delete;
  QLogSystem& operator=(const QLogSystem&) = delete;

  void LogToFile(std::string Path);
  void CloseLogFile();
  void ClearLogFile();

  // Values (and width, fill and base manipulators) are appended to the entry.
  template <class T>
  QLogSystem& operator<<(const T& Value) {
    Entry() << Value;
    return *this;
  }
  QLogSystem& operator<<(std::ios_base& (*Manip)(std::ios_base&)) {
    Manip(Entry());
    return *this;
  }
  // An ostream manipulator ends the entry and writes it; a null one ends it unchanged.
  QLogSystem& operator<<(std::ostream& (*Manip)(std::ostream&));
  // Appends the other log's last entry to this entry (does not end it).
  QLogSystem& operator<<(const QLogSystem& Other);

  void ProcessContent();
  // Writes one ended entry now (the command loop, for the print thread's entries).
  void WriteEntry(const std::string& AText);

private:
  std::thread::id Maker = std::this_thread::get_id();
  QPiMutex WriteLock;

  // The entry the calling thread builds.
  std::stringstream& Entry() { return std::this_thread::get_id() == Maker ? Content : OtherEntry(); }
  std::stringstream& OtherEntry();
  bool WriteFailed = false;     // the last write failed: reopen before the next entry
  bool RefusalReported = false;  // the console was told once that the file was refused
  bool RenameFailReported = false;  // the console was told once that the rotation failed
  void Write(const std::string& AText);
  void OpenAppend();
  void CloseFile();
};

// Concatenation helper: a followed by b.
std::string operator<<(std::string a, std::string b);

extern QLogSystem lcout;  // main log
extern QLogSystem mcout;  // message log (standard output only)
extern QLogSystem icout;  // internal-message log

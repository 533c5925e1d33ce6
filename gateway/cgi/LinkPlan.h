// The one plan of a web command that talks to a manager more than once, to both
// managers (or to a manager and the printer's screen), or writes a file and then
// talks to a manager. The command begins its plan before its first step that
// changes anything (a file written, a request sent); the plan says then whether
// what is left of the command's deadline holds all of its exchanges. The time it
// asks for is a bound on the whole command, whatever the request holds: each
// exchange of its own gets LinkAnswerReserveMs, and a list of exchanges of one
// kind (one per identifier the user chose) gets one share for its first exchange
// and one more for all the others together.
//
// Each exchange waits for its answer until the deadline less the shares of those
// after it, so that an answer that comes in its time leaves the next exchange its
// share; one given up on says that the command may have been carried out, and the
// next is still sent in its share (a step that builds on the one before it is the
// handler's to leave out).
//
// Every exchange of a web command, planned or not, and every file of the user's that
// a plan's step wrote go into the command's journal. AnswerWhatWasDone names them in
// the answer, in members of their own, when the command did not simply succeed.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "SocketLink.h"

enum class ELinkPeer { Editor, Printer };

// A request that a manager answers without acting on it: no command has this number.
constexpr int SettleCommand = 1;

class QLinkPlan {
public:
  // `exchanges`: the exchanges the command sends, in order; with `list`, the last of
  // them is the first of a list of exchanges of one kind, of any length.
  explicit QLinkPlan(int exchanges, bool list = false) : exchanges_(exchanges), list_(list) {}

  // The time the plan needs (ms): it does not grow with a list.
  int NeededMs() const;

  // Before the command's first change. False, with `Status` ProjectBusyStatus in the
  // answer, when what is left of the deadline is less than NeededMs(): the command
  // then changes nothing and sends nothing.
  bool Begin();

  // Begin for a command that reads and writes the manager's work files (Object.tmp,
  // Project.tmp) and then has the manager load them: before it reads them, the
  // manager at `peer` answers a request that it does not act on (one more share of
  // the plan). A request of another command that was given up on and is still under
  // way has then written the work files, and does not replace this one's edit before
  // the manager loads it. False, with `Status` ProjectBusyStatus, when that answer does
  // not come in its share: nothing read, written or sent.
  bool BeginSettled(ELinkPeer peer);

  // The next exchange of the plan, a framed command to the peer (as SendCommand or
  // P_SendCommand; a failure appends its `Status`). `label` says what the exchange
  // acts on, for the journal (the identifier of a list's exchange). A plan that was
  // not begun begins here.
  ELinkResult Send(ELinkPeer peer, int command, const QLinkValues& values = {}, const std::string& label = "");
  // The next exchange of the plan, a raw line to the printer's screen (as SendSocketData).
  ELinkResult SendLine(const std::string& line);

  // A file of the user's (settings, a parameters file, the trash) written as one of
  // the command's steps (its path), for the journal. Work files that the manager
  // writes again at its next command (Object.tmp, Project.tmp) are not named.
  void Wrote(const std::string& path);

private:
  // Nothing is sent: `Status` ProjectBusyStatus, and the reason on standard error.
  void Refuse(const char* why);
  // The end of the next exchange's wait: the deadline less the shares after it.
  std::chrono::steady_clock::time_point NextWaitEnd() const;

  int exchanges_;
  bool list_;
  bool settles_ = false;  // one share more, for the request that settles the manager
  bool begun_ = false;
  bool refused_ = false;  // too little time: nothing is sent
  int sent_ = 0;
};

// What became of one step of the command under way.
enum class EStepOutcome {
  Done,       // answered without "Error", or a file written
  Failed,     // answered with "Error": the manager refused it
  NotSent,    // not sent (too late, peer not reached, bad request)
  MayBeDone,  // sent and not answered in time: it may have been carried out
};

struct QStepRecord {
  std::string What;  // "editor 1900 3", "printer 13101", "screen MOVE", "file etc/var/DeviceSettings.xml"
  EStepOutcome Outcome;
  bool Planned;  // an exchange sent through a QLinkPlan (files: always)
};

// The steps of the command under way, in order.
const std::vector<QStepRecord>& CommandJournal();
// Starts a new command: forgets the last one's steps and its answer of a file not written.
void ClearCommandJournal();

// Notes an exchange with the peer at `socketPath`: `what` is the command (and what
// it acts on), `result` its outcome as the link tells it.
void NoteExchange(const std::string& socketPath, const std::string& what, ELinkResult result, bool planned);

// The answer members that say what the command did, in members of their own, so
// that a JSON reader that keeps only the last `Status` still learns it: `Done`, the
// steps carried out, and `MayBeDone`, those sent whose answer came too late, each an
// array of the journal's texts. Appended when a step was done and the command did
// not do all it was asked (another step failed, was not sent or came too late, or
// the answer's last `Status` is an error), and when a step may have been done that
// the last `Status` does not tell of (it is not the one late answer's own text). A
// command that did all it was asked, or nothing, answers as before.
void AnswerWhatWasDone();

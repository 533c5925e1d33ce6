#include "LinkPlan.h"

#include <cerrno>
#include <cstdio>

#include "EditorPaths.h"
#include "JsonWriter.h"

namespace {

const std::string& PeerSocket(ELinkPeer peer) { return peer == ELinkPeer::Editor ? SOCKET_EDITOR : SOCKET_PRINTER; }

using Clock = std::chrono::steady_clock;

std::vector<QStepRecord> journal;

// A path below the data root as the answer names it: relative to the data root.
std::string RootRelative(const std::string& path) {
  const std::string prefix = HOME_PATH + "/";
  return path.compare(0, prefix.size(), prefix) == 0 ? path.substr(prefix.size()) : path;
}

}  // namespace

int QLinkPlan::NeededMs() const {
  return (exchanges_ + (list_ ? 1 : 0) + (settles_ ? 1 : 0)) * LinkAnswerReserveMs;
}

bool QLinkPlan::Begin() {
  if (begun_) return !refused_;
  begun_ = true;
  if (LinkDeadline() - Clock::now() >= std::chrono::milliseconds(NeededMs())) return true;
  Refuse("too little of the command's time left for its exchanges");
  return false;
}

void QLinkPlan::Refuse(const char* why) {
  std::fprintf(stderr, "%s: nothing sent: %s\n", program_invocation_short_name, why);
  std::fflush(stderr);
  answer = ProjectBusyStatus;
  jsonOutput.Add("Status", ProjectBusyStatus);
  refused_ = true;
}

bool QLinkPlan::BeginSettled(ELinkPeer peer) {
  if (begun_) return !refused_;
  settles_ = true;
  if (!Begin()) return false;
  // The manager answers its requests one at a time, in the order they came: once it
  // has answered this one, every request before it is done.
  const std::string& socket = PeerSocket(peer);
  const std::string block = "CMD=" + std::to_string(SettleCommand) + "\n__END__\n";
  // Its answer is waited for until the plan's own exchanges' shares are left.
  const Clock::time_point deadline = LinkDeadline();
  const std::chrono::milliseconds kept(NeededMs() - LinkAnswerReserveMs);
  const Clock::time_point waitEnd = deadline == Clock::time_point::max() ? deadline : deadline - kept;
  // A manager not reached is the next exchange's to report, as ever.
  if (SocketExchange(socket, block, LinkTimeoutMs, {waitEnd}) != ELinkResult::NoAnswer) return true;
  Refuse("the manager did not answer in time: an earlier request may be under way");
  return false;
}

Clock::time_point QLinkPlan::NextWaitEnd() const {
  const Clock::time_point deadline = LinkDeadline();
  // The shares of the exchanges after this one: the plan's own, and the rest of a
  // list while its first is still to come.
  int after = 0;
  if (sent_ < exchanges_) after = exchanges_ - 1 - sent_ + (list_ ? 1 : 0);
  if (deadline == Clock::time_point::max()) return deadline;
  return deadline - std::chrono::milliseconds(after * LinkAnswerReserveMs);
}

ELinkResult QLinkPlan::Send(ELinkPeer peer, int command, const QLinkValues& values, const std::string& label) {
  const std::string& socket = PeerSocket(peer);
  if (!Begin()) {
    NoteExchange(socket, std::to_string(command) + (label.empty() ? "" : " " + label), ELinkResult::TooLate, true);
    return ELinkResult::TooLate;
  }
  const Clock::time_point waitEnd = NextWaitEnd();
  ++sent_;
  return SendPlannedCommand(socket, command, values, waitEnd, label);
}

ELinkResult QLinkPlan::SendLine(const std::string& line) {
  if (!Begin()) {
    NoteExchange(SOCKET_PUI, LineWord(line), ELinkResult::TooLate, true);
    return ELinkResult::TooLate;
  }
  const Clock::time_point waitEnd = NextWaitEnd();
  ++sent_;
  return SendPlannedLine(SOCKET_PUI, line, waitEnd);
}

void QLinkPlan::Wrote(const std::string& path) {
  journal.push_back({"file " + RootRelative(path), EStepOutcome::Done, true});
}

const std::vector<QStepRecord>& CommandJournal() { return journal; }

void ClearCommandJournal() {
  journal.clear();
  ForgetLinkNotWritten();
}

void NoteExchange(const std::string& socketPath, const std::string& what, ELinkResult result, bool planned) {
  EStepOutcome outcome = EStepOutcome::NotSent;
  if (result == ELinkResult::Answered)
    // A change carried out whose file could not be written was done.
    outcome = LinkCarriedOut(result) ? EStepOutcome::Done : EStepOutcome::Failed;
  else if (result == ELinkResult::Unanswered)
    outcome = EStepOutcome::MayBeDone;
  journal.push_back({LinkPeerWord(socketPath) + " " + what, outcome, planned});
}

void AnswerWhatWasDone() {
  bool done = false, failed = false;
  int maybe = 0;
  for (const QStepRecord& step : journal) {
    done = done || step.Outcome == EStepOutcome::Done;
    maybe += step.Outcome == EStepOutcome::MayBeDone ? 1 : 0;
    failed = failed || step.Outcome == EStepOutcome::Failed || step.Outcome == EStepOutcome::NotSent;
  }
  const QJsonNode* last = jsonOutput.FindLast("Status");
  const std::string lastStatus = last != nullptr ? last->TextValue() : std::string();
  const bool errorAnswer = lastStatus.compare(0, 5, "Error") == 0;
  const bool lateLast = lastStatus.find(LateAnswerText) != std::string::npos;
  // A single late exchange whose text is the last Status tells of itself.
  const bool named = done && (failed || maybe > 0 || errorAnswer);
  if (!named && maybe <= (lateLast ? 1 : 0)) return;
  for (const auto& [name, outcome] : {std::pair{"Done", EStepOutcome::Done}, {"MayBeDone", EStepOutcome::MayBeDone}}) {
    bool any = false;
    for (const QStepRecord& step : journal) any = any || step.Outcome == outcome;
    if (!any) continue;
    QJsonNode& list = jsonOutput.AddArray(name);
    for (const QStepRecord& step : journal)
      if (step.Outcome == outcome) list.Push(step.What);
  }
}

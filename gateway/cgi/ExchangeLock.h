// The open project's exchange lock. The editor manager answers one command at a
// time, and the work files it writes ("tmp/editor/Project.tmp", "Object.tmp") hold
// the state of the last one: a web command holds the lock across its exchanges with
// the manager and its reads and edits of those files, batchgen across each row, so
// that no one reads or changes what another is in the middle of.
//
// The lock files lie in the data root's "tmp/locks/" and stay there; they are
// taken through the system's lock routine (LockFiles.h). A free lock with no
// waiter is taken at once (one open, one flock). A taker that finds it taken, or
// a waiter marked on it, marks itself as waiting, takes its turn
// ("editor-exchange-turn.lock"), then blocks on the lock itself
// ("editor-exchange.lock") until its deadline, and lets the turn go: a holder that
// takes the lock again and again (a batch, row after row) sees the waiter's mark
// and queues for the turn, so the waiters come in when the current hold ends.
#pragma once

#include <chrono>
#include <csignal>
#include <memory>

#include "LockFiles.h"

class QLockFolder;

class QExchangeLock {
public:
  enum class EState {
    Held,
    TimedOut,  // another holder kept it until the deadline (or the stop flag was set)
    Failed,    // the lock files cannot be opened or locked
  };

  // Waits for the lock until `deadline`, and while `*stop` (when given) stays 0.
  explicit QExchangeLock(std::chrono::steady_clock::time_point deadline,
                         const volatile std::sig_atomic_t* stop = nullptr);
  // The same, with the lock files in `folder` (open for many holds in a row).
  QExchangeLock(std::chrono::steady_clock::time_point deadline, const volatile std::sig_atomic_t* stop,
                const QLockFolder& folder);
  ~QExchangeLock();
  QExchangeLock(const QExchangeLock&) = delete;
  QExchangeLock& operator=(const QExchangeLock&) = delete;

  EState State() const { return state_; }
  bool Held() const { return state_ == EState::Held; }
  // True while held on the lock file that is still at its name (see
  // QLockFile::AtItsName): a command whose lock went meanwhile answers its error.
  bool StillHeld() const { return Held() && lock_.AtItsName(); }

  // True while a batch run holds its mark (QBatchMark), or while the run that the
  // batch record names still runs (its mark may have gone with the lock folder).
  // Looked at by the holder: the mark is taken only under this lock, so the answer
  // holds while it is held.
  bool BatchRunning() const;

private:
  friend class QBatchMark;
  void Take(std::chrono::steady_clock::time_point deadline, const volatile std::sig_atomic_t* stop);

  std::unique_ptr<QLockDir> ownDir_;  // the folder opened for this hold alone
  QLockDir* dir_ = nullptr;
  QLockFile lock_;
  EState state_ = EState::Failed;
};

// The mark of a batch run ("editor-batch.lock"): taken under the exchange lock when
// the run starts, held until it ends. While it is held, web commands that change the
// open project or its selection are refused: the batch's rows rely on the project
// and the selection they made.
class QBatchMark {
public:
  explicit QBatchMark(const QExchangeLock& lock);
  ~QBatchMark();
  QBatchMark(const QBatchMark&) = delete;
  QBatchMark& operator=(const QBatchMark&) = delete;

  // False when the mark could not be taken (the lock was not held, or its file
  // cannot be opened).
  bool Held() const { return mark_.Held(); }
  // True while held on the mark file still at its name: a mark whose file or folder
  // was removed no longer tells web commands that the run goes on.
  bool AtItsName() const { return mark_.AtItsName(); }

private:
  QLockFile mark_;
};

// The open project's exchange lock. The editor manager answers one command at a
// time, and the work files it writes ("tmp/editor/Project.tmp", "Object.tmp") hold
// the state of the last one: a web command holds the lock across its exchanges with
// the manager and its reads and edits of those files, batchgen across each row, so
// that no one reads or changes what another is in the middle of.
//
// The lock files lie in the data root's "tmp/locks/" and stay there. A waiter
// first takes its turn ("editor-exchange-turn.lock"), then the lock itself
// ("editor-exchange.lock"), and lets the turn go: a holder that takes the lock
// again and again (a batch, row after row) cannot take it back while a waiter
// holds the turn, so the waiter with the turn comes in when the current hold ends.
#pragma once

#include <chrono>
#include <csignal>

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

  // True while a batch run holds its mark (QBatchMark). Looked at by the holder:
  // the mark is taken only under this lock, so the answer holds while it is held.
  bool BatchRunning() const;

private:
  friend class QBatchMark;
  void Take(std::chrono::steady_clock::time_point deadline, const volatile std::sig_atomic_t* stop);

  int folderFd_ = -1;
  bool ownsFolder_ = true;
  int fd_ = -1;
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
  bool Held() const { return fd_ >= 0; }

private:
  int fd_ = -1;
};

/*
 * Takes the exchange lock through QLockFile, turns its outcome into a QExchangeLock state, and
 * takes or probes the batch mark in the same lock folder. The mark is only touched while the
 * exchange lock is held.
 */
#include "ExchangeLock.h"

#include "BatchRecord.h"
#include "EditorPaths.h"
#include "SharedFiles.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* TurnLockName = "editor-exchange-turn.lock";
constexpr const char* ExchangeLockName = "editor-exchange.lock";
constexpr const char* BatchMarkName = "editor-batch.lock";

}  // namespace

QExchangeLock::QExchangeLock(Clock::time_point deadline, const volatile std::sig_atomic_t* stop) {
  // The folder is opened for this lock alone and owned by ownDir_; with TMP_PATH empty it is given
  // an empty path.
  ownDir_ = std::make_unique<QLockDir>(TMP_PATH.empty() ? std::string() : SharedLockFolder());
  dir_ = ownDir_.get();
  Take(deadline, stop);
}

QExchangeLock::QExchangeLock(Clock::time_point deadline, const volatile std::sig_atomic_t* stop,
                             const QLockFolder& folder)
    : dir_(&folder.Dir()) {
  Take(deadline, stop);
}

void QExchangeLock::Take(Clock::time_point deadline, const volatile std::sig_atomic_t* stop) {
  switch (lock_.Take(*dir_, ExchangeLockName, QLockWait::Until(deadline, stop), TurnLockName)) {
    case ELock::Held:
      state_ = EState::Held;
      break;
    // Busy is reported as TimedOut: both mean another holder kept the lock.
    case ELock::Busy:
    case ELock::TimedOut:
      state_ = EState::TimedOut;
      break;
    case ELock::Failed:
      state_ = EState::Failed;
      break;
  }
}

QExchangeLock::~QExchangeLock() = default;

bool QExchangeLock::BatchRunning() const {
  if (!Held()) return false;
  // Looked at by trying it: a mark that was free is let go at once.
  QLockFile mark;
  return mark.Take(*dir_, BatchMarkName, QLockWait::None()) == ELock::Busy || BatchRecordOfLiveRun();
}

QBatchMark::QBatchMark(const QExchangeLock& lock) {
  if (!lock.Held()) return;
  // Taken without waiting; any result but Held ends in Release.
  if (mark_.Take(*lock.dir_, BatchMarkName, QLockWait::None()) != ELock::Held) mark_.Release();
}

QBatchMark::~QBatchMark() = default;

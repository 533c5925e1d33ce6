#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "BatchRecord.h"
#include "CommandTable.h"
#include "EditorPaths.h"
#include "ExchangeLock.h"
#include "GatewayDataRoot.h"
#include "JsonWriter.h"
#include "SharedFiles.h"
#include "SocketLink.h"
#include "TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto Long = std::chrono::seconds(60);  // a wait that a working lock never reaches

// True while another holder has the lock file (flock locks of separate opens meet
// within one process too).
bool Taken(const std::string& name) {
  const int fd = open((SharedLockFolder() + "/" + name).c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  const bool taken = flock(fd, LOCK_EX | LOCK_NB) != 0;
  close(fd);
  return taken;
}

TEST(QExchangeLock, OneHolderAtATimeAndABoundedWait) {
  tvqtest::GatewayDataRoot root("tvq_exchange");
  std::optional<QExchangeLock> first(std::in_place, Clock::now() + Long);
  ASSERT_TRUE(first->Held());
  {
    const QExchangeLock second(Clock::now() + std::chrono::milliseconds(50));
    EXPECT_EQ(second.State(), QExchangeLock::EState::TimedOut);
  }
  volatile std::sig_atomic_t stop = 1;  // a stop flag ends the wait as the deadline does
  EXPECT_EQ(QExchangeLock(Clock::time_point::max(), &stop).State(), QExchangeLock::EState::TimedOut);
  first.reset();
  EXPECT_TRUE(QExchangeLock(Clock::now() + Long).Held());
}

// A holder that takes the lock again at once (a batch, row after row) comes in only
// after a command that was waiting when it let go.
TEST(QExchangeLock, AWaiterComesInBeforeTheHolderAgain) {
  tvqtest::GatewayDataRoot root("tvq_exchange");
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    std::atomic<int> order{0};
    int waiterAt = -1, holderAt = -1;
    std::optional<QExchangeLock> holder(std::in_place, Clock::now() + Long);
    ASSERT_TRUE(holder->Held());
    std::thread waiter([&] {
      const QExchangeLock lock(Clock::now() + Long);
      if (lock.Held()) waiterAt = order++;
      std::this_thread::sleep_for(std::chrono::milliseconds(round % 3));
    });
    // The waiter holds its turn once it waits for the lock itself.
    while (!Taken("editor-exchange-turn.lock")) std::this_thread::yield();
    holder.reset();
    {
      const QExchangeLock again(Clock::now() + Long);
      if (again.Held()) holderAt = order++;
    }
    waiter.join();
    EXPECT_EQ(waiterAt, 0);
    EXPECT_EQ(holderAt, 1);
  }
}

TEST(QExchangeLock, FailsWithoutItsFolder) {
  tvqtest::GatewayDataRoot root("tvq_exchange");
  tvqtest::WriteFile(SharedLockFolder(), "not a folder");
  const QExchangeLock lock(Clock::now() + Long);
  EXPECT_EQ(lock.State(), QExchangeLock::EState::Failed);
  EXPECT_FALSE(lock.BatchRunning());
  EXPECT_FALSE(QBatchMark(lock).Held());
}

TEST(QBatchMark, SeenByLaterHoldersUntilTheRunEnds) {
  tvqtest::GatewayDataRoot root("tvq_exchange");
  std::optional<QBatchMark> mark;
  {
    const QExchangeLock lock(Clock::now() + Long);
    EXPECT_FALSE(lock.BatchRunning());
    mark.emplace(lock);
    ASSERT_TRUE(mark->Held());
  }
  for (int i = 0; i < 2; ++i) {  // looking does not take it
    const QExchangeLock lock(Clock::now() + Long);
    EXPECT_TRUE(lock.BatchRunning());
  }
  mark.reset();
  const QExchangeLock lock(Clock::now() + Long);
  EXPECT_FALSE(lock.BatchRunning());
  // A mark is taken only under the lock.
  const QExchangeLock late(Clock::now() + std::chrono::milliseconds(10));
  ASSERT_FALSE(late.Held());
  EXPECT_FALSE(QBatchMark(late).Held());
}

// A run whose mark went with the lock folder is still seen through its record, for
// as long as the process it names runs; a record of a process that has ended, or of
// another form, names no run.
TEST(QBatchMark, ARunOutlivesItsLockFolderThroughItsRecord) {
  tvqtest::GatewayDataRoot root("tvq_exchange");
  std::optional<QBatchMark> mark;
  {
    const QExchangeLock lock(Clock::now() + Long);
    mark.emplace(lock);
    ASSERT_TRUE(WriteBatchRecord());
  }
  std::filesystem::remove_all(SharedLockFolder());
  EXPECT_FALSE(mark->AtItsName());
  {
    const QExchangeLock lock(Clock::now() + Long);
    ASSERT_TRUE(lock.Held());
    EXPECT_TRUE(lock.BatchRunning());
  }
  const pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  for (const std::string& text : {"Run=" + std::to_string(child) + " 1\n", std::string("projects/D/1.prj\n"),
                                  "Run=" + std::to_string(getpid()) + " 0\n"}) {
    SCOPED_TRACE(text);
    tvqtest::WriteFile(BatchRecordPath(), text);
    const QExchangeLock lock(Clock::now() + Long);
    EXPECT_FALSE(lock.BatchRunning());
  }
  RemoveBatchRecord();
  const QExchangeLock lock(Clock::now() + Long);
  EXPECT_FALSE(lock.BatchRunning());
}

// While a batch runs, the commands that change the open project or its selection are
// refused before their handler runs; those that read it, and those that do not use
// it, run.
TEST(CommandTable, ChangesOfTheOpenProjectWaitForTheBatch) {
  tvqtest::GatewayDataRoot root("tvq_exchange");
  QCaller holder;
  holder.HoldsLock = true;
  std::optional<QBatchMark> mark;
  {
    const QExchangeLock lock(Clock::now() + Long);
    mark.emplace(lock);
  }
  for (const int n : {1000, 1050, 1200, 1300, 1400, 1440, 1500, 2000}) {
    SCOPED_TRACE(n);
    jsonOutput.Clear();
    EXPECT_EQ(DispatchCommand(n, holder), EDispatch::Busy);
    EXPECT_EQ(jsonOutput.Serialize(), "{\"Status\":\"Error:BatchRunning\"}");
  }
  jsonOutput.Clear();
  EXPECT_EQ(DispatchCommand(20080, holder), EDispatch::Handled);  // reads: no object file here
  EXPECT_EQ(jsonOutput.Serialize(), "{\"Status\":\"Error\"}");
  mark.reset();
  // Commands that do not use the open project never wait for its lock.
  const QExchangeLock held(Clock::now() + Long);
  jsonOutput.Clear();
  EXPECT_EQ(DispatchCommand(20015, holder), EDispatch::Handled);
  jsonOutput.Clear();
}

// A command that uses the open project starts only with room for its exchanges
// left of its deadline: later, it answers busy before its handler sends anything.
TEST(CommandTable, TooLateForItsExchangesAnswersBusyBeforeItsHandler) {
  tvqtest::GatewayDataRoot root("tvq_exchange");
  QCaller holder;
  holder.HoldsLock = true;
  const struct {
    const char* name;
    Clock::duration left;
    const char* answer;
  } cases[] = {
      {"past its start", ProjectCommandReserve - std::chrono::seconds(1), "{\"Status\":\"Error:ProjectBusy\"}"},
      // In time: the handler runs and meets no manager.
      {"in time", ProjectCommandReserve + std::chrono::seconds(20),
       "{\"Status\":\"Error:(SendCommand) Connect not established: editor manager not reached\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    jsonOutput.Clear();
    SetLinkDeadline(Clock::now() + c.left);
    testing::internal::CaptureStderr();
    DispatchCommand(1050, holder);
    testing::internal::GetCapturedStderr();
    SetLinkDeadline(Clock::time_point::max());
    EXPECT_EQ(jsonOutput.Serialize(), c.answer);
  }
  jsonOutput.Clear();
}

}  // namespace

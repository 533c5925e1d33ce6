/*
 * Tests TThread. A thread is created suspended and runs Execute only after Start; WaitFor on the
 * main thread serves the Synchronize calls made meanwhile, running them there in order instead of
 * blocking them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "Threads.h"

namespace {

class Worker : public TThread {
public:
    Worker(std::vector<int>& log, DWORD guiThread) : TThread(true), log_(log), gui_(guiThread) {}
    // Starts true and is cleared by any Synchronize callback running on another thread than the
    // one given.
    std::atomic<bool> ranOnGui{true};

protected:
    void Execute() override
    {
        for (int i = 0; i < 5; ++i)
            Synchronize([this, i] {
                log_.push_back(i);
                if (GetCurrentThreadId() != gui_)
                    ranOnGui = false;
            });
    }

private:
    std::vector<int>& log_;
    DWORD gui_;
};

class Idle : public TThread {
public:
    explicit Idle(bool& ran) : TThread(true), ran_(ran) {}

protected:
    void Execute() override { ran_ = true; }

private:
    bool& ran_;
};

}  // namespace

TEST(Thread, WaitForServesSynchronizeOnTheGuiThread)
{
    // Marks the calling thread as the one Synchronize must run on.
    TThread::SetMainThread();
    std::vector<int> log;
    Worker worker(log, GetCurrentThreadId());
    EXPECT_FALSE(worker.Finished()) << "created suspended";
    // Leaves time for a thread started by mistake to show up in the log.
    Sleep(50);
    EXPECT_TRUE(log.empty()) << "nothing runs before Start";
    worker.Start();
    worker.WaitFor();
    EXPECT_TRUE(worker.Finished());
    EXPECT_EQ(log, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(worker.ranOnGui);
}

TEST(Thread, NeverStartedThreadEndsWithoutRunning)
{
    bool ran = false;
    // Deleting a suspended thread must end it without calling Execute.
    delete new Idle(ran);
    EXPECT_FALSE(ran);
}

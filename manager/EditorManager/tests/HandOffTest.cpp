#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "HandOff.h"
#include "LogSystem.h"
#include "MsgInterface.h"
#include "TempDir.h"

using tvqtest::ReadFile;
using tvqtest::TempDir;

namespace
{

// Records the posts that reach the message object.
class RecordingMsg final : public QMsgClass
{
public:
    std::vector<std::string> Posts;
    int Add(int code, std::string text) override
    {
        Posts.push_back(std::to_string(code) + ":" + text);
        return 1;
    }
    int Add(int code, int object, std::string text) override
    {
        Posts.push_back(std::to_string(code) + "@" + std::to_string(object) + ":" + text);
        return 1;
    }
    int Remove(int) override { return 0; }
    int RemoveAll(char) override { return 0; }
    std::string Print(int) override { return ""; }
    std::string PrintVersion() override { return ""; }
    int InsertAtribute(int, std::string, int) override { return 0; }
};

int Wakes = 0;

class HandOffTest : public testing::Test
{
protected:
    void SetUp() override
    {
        RunHandedOff();  // nothing left over
        log.LogToFile(path);
        saved = Msg;
        Msg = &msg;
        Wakes = 0;
        SetHandOffWake([] { ++Wakes; });
    }
    void TearDown() override
    {
        SetHandOffWake(nullptr);
        Msg = saved;
    }

    // Runs AWork on a thread that hands its work on.
    template <typename F>
    void OnHandingThread(F&& AWork)
    {
        std::thread t([&] {
            HandOffThisThread();
            AWork();
        });
        t.join();
    }

    TempDir dir;
    std::string path = dir / "hand.log";
    QLogSystem log;
    RecordingMsg msg;
    QMsgClass* saved = nullptr;
};

} // namespace

// The handing thread writes nothing itself: its log lines, posts and actions
// run on the loop's thread, in the order they were handed on.
TEST_F(HandOffTest, LogLinesPostsAndActionsRunOnTheLoopInOrder)
{
    std::vector<std::string> order;
    OnHandingThread([&] {
        EXPECT_TRUE(HandsOff());
        log << "first " << 1 << std::endl;
        EXPECT_TRUE(HandOffPost(42, 0, false, "a"));
        HandOffAction([&] { order.push_back("action:" + ReadFile(path)); });
        EXPECT_TRUE(HandOffPost(43, 7, true, "b"));
        log << "second" << std::endl;
    });
    EXPECT_FALSE(HandsOff());
    EXPECT_EQ(ReadFile(path), "");
    EXPECT_TRUE(msg.Posts.empty());
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(Wakes, 5);

    RunHandedOff();
    EXPECT_EQ(ReadFile(path), "first 1\nsecond\n");
    EXPECT_EQ(msg.Posts, (std::vector<std::string>{"42:a", "43@7:b"}));
    EXPECT_EQ(order, (std::vector<std::string>{"action:first 1\n"}));

    // Off a handing thread nothing is queued.
    EXPECT_FALSE(HandOffPost(44, 0, false, "c"));
    log << "direct" << std::endl;
    EXPECT_EQ(ReadFile(path), "first 1\nsecond\ndirect\n");
}

// Log lines and posts beyond the bound are counted and reported in one log
// line; actions are never dropped.
TEST_F(HandOffTest, OverflowIsCountedActionsAreKept)
{
    const std::string lcoutPath = dir / "main.log";
    lcout.LogToFile(lcoutPath);
    int actions = 0;
    OnHandingThread([&] {
        for (size_t i = 0; i < HandOffCapacity + 5; ++i)
            HandOffPost(1, 0, false, std::to_string(i));
        for (int i = 0; i < 3; ++i)
            HandOffAction([&] { ++actions; });
    });
    RunHandedOff();
    lcout.CloseLogFile();
    EXPECT_EQ(msg.Posts.size(), HandOffCapacity);
    EXPECT_EQ(msg.Posts.back(), "1:" + std::to_string(HandOffCapacity - 1));
    EXPECT_EQ(actions, 3);
    EXPECT_NE(ReadFile(lcoutPath).find("5 log lines and messages of the print thread dropped (queue full)"),
              std::string::npos)
        << ReadFile(lcoutPath);
}

// The command loop runs handed-on work a slice at a time: the first item always,
// then more until the slice has passed; the rest keeps its order, and the loop is
// woken again so that it comes back after serving a request.
TEST_F(HandOffTest, ASliceLeavesTheRestInOrderAndWakesTheLoop)
{
    std::vector<int> ran;
    OnHandingThread([&] {
        for (int i = 0; i < 4; ++i)
            HandOffAction([&ran, i] { ran.push_back(i); });
        HandOffPost(7, 0, false, "after");
    });
    Wakes = 0;

    EXPECT_FALSE(RunHandedOffFor(std::chrono::steady_clock::duration::zero()));
    EXPECT_EQ(ran, (std::vector<int>{0}));
    EXPECT_EQ(Wakes, 1);

    EXPECT_FALSE(RunHandedOffFor(std::chrono::milliseconds(0)));
    EXPECT_EQ(ran, (std::vector<int>{0, 1}));
    EXPECT_EQ(Wakes, 2);

    EXPECT_TRUE(RunHandedOffFor(std::chrono::seconds(60)));
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(msg.Posts, (std::vector<std::string>{"7:after"}));
    EXPECT_EQ(Wakes, 2);

    // Slow work: one 30 ms action ends a 10 ms slice; what follows waits.
    OnHandingThread([&] {
        HandOffAction([] { std::this_thread::sleep_for(std::chrono::milliseconds(30)); });
        HandOffAction([&ran] { ran.push_back(4); });
    });
    Wakes = 0;
    EXPECT_FALSE(RunHandedOffFor(std::chrono::milliseconds(10)));
    EXPECT_EQ(ran.size(), 4u);
    EXPECT_EQ(Wakes, 1);
    EXPECT_TRUE(RunHandedOffFor(std::chrono::seconds(60)));
    EXPECT_EQ(ran.back(), 4);
    EXPECT_TRUE(RunHandedOffFor(std::chrono::milliseconds(0)));  // nothing left: no wake
    EXPECT_EQ(Wakes, 1);
}

// An urgent action (the store's reservation) runs before every post and action
// queued ahead of it, also when the queue holds more than one slice of work.
TEST_F(HandOffTest, UrgentActionsRunBeforeQueuedWork)
{
    std::vector<std::string> order;
    OnHandingThread([&] {
        for (int i = 0; i < 200; ++i)
            HandOffPost(1, 0, false, std::to_string(i));
        HandOffAction([&] { order.push_back("action"); });
        HandOffUrgent([&] { order.push_back("urgent " + std::to_string(msg.Posts.size())); });
        HandOffUrgent([&] { order.push_back("urgent2 " + std::to_string(msg.Posts.size())); });
    });
    EXPECT_FALSE(RunHandedOffFor(std::chrono::nanoseconds(0)));  // one item at least: the urgent one
    EXPECT_EQ(order, std::vector<std::string>{"urgent 0"});
    RunHandedOff();
    EXPECT_EQ(order, (std::vector<std::string>{"urgent 0", "urgent2 0", "action"}));
    EXPECT_EQ(msg.Posts.size(), 200u);
}

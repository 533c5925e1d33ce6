/*
 * Threads marked by HandOffThisThread queue their log entries and posts into one shared deque, and
 * the command loop drains it with RunHandedOffFor. PushBounded admits only log entries and posts.
 * It counts them in Bounded and, at HandOffCapacity, counts each further one in Dropped instead of
 * queueing it. Actions skip that bound, and urgent ones wait in their own deque, which is taken
 * before Queue. Every push releases QueueLock before it calls the wake function stored by
 * SetHandOffWake. The drain takes one item per lock hold and runs it after releasing the lock.
 */
#include "HandOff.h"

#include <atomic>
#include <deque>
#include <exception>
#include <iostream>
#include <mutex>
#include <variant>

#include "LogSystem.h"
#include "MsgInterface.h"
#include "PiMutex.h"

namespace
{

struct QLogItem
{
    QLogSystem* Log;
    std::string Text;
};

struct QPostItem
{
    int Code;
    int Object;
    bool HasObject;
    std::string Text;
};

using QItem = std::variant<QLogItem, QPostItem, std::function<void()>>;

// Only ever set, never cleared. On such a thread RunHandedOffFor returns at once, so a handing
// thread never drains the queue.
thread_local bool HandingThread = false;
std::atomic<void (*)()> WakeLoop{nullptr};
QPiMutex QueueLock;
std::deque<QItem> Queue;  // under QueueLock
std::deque<std::function<void()>> Urgent;  // under QueueLock; runs first
size_t Bounded = 0;       // log entries and posts in Queue
size_t Dropped = 0;       // not queued since the last report

void Wake()
{
    if (void (*wake)() = WakeLoop.load())
        wake();
}

// Returns true even when the item is dropped, so the calling writer treats it as handled and does
// not write it directly.
bool PushBounded(QItem AItem)
{
    {
        std::lock_guard<QPiMutex> hold(QueueLock);
        if (Bounded >= HandOffCapacity)
        {
            ++Dropped;
            return true;
        }
        ++Bounded;
        Queue.push_back(std::move(AItem));
    }
    // Called outside the lock, so the wake function never runs while QueueLock is held.
    Wake();
    return true;
}

} // namespace

void HandOffThisThread()
{
    HandingThread = true;
}

bool HandsOff()
{
    return HandingThread;
}

void SetHandOffWake(void (*AWake)())
{
    WakeLoop.store(AWake);
}

bool HandOffLog(QLogSystem& ALog, const std::string& AText)
{
    return HandingThread && PushBounded(QLogItem{&ALog, AText});
}

bool HandOffPost(int ACode, int AObject, bool AHasObject, const std::string& AText)
{
    return HandingThread && PushBounded(QPostItem{ACode, AObject, AHasObject, AText});
}

void HandOffAction(std::function<void()> AAction)
{
    {
        std::lock_guard<QPiMutex> hold(QueueLock);
        Queue.push_back(std::move(AAction));
    }
    Wake();
}

void HandOffUrgent(std::function<void()> AAction)
{
    {
        std::lock_guard<QPiMutex> hold(QueueLock);
        Urgent.push_back(std::move(AAction));
    }
    Wake();
}

void RunHandedOff()
{
    RunHandedOffFor(std::chrono::steady_clock::duration::max());
}

bool RunHandedOffFor(std::chrono::steady_clock::duration AFor)
{
    if (HandingThread)
        return true;
    const auto start = std::chrono::steady_clock::now();
    for (bool first = true;; first = false)
    {
        QItem item;
        bool have = false;
        bool later = false;
        size_t dropped = 0;
        {
            std::lock_guard<QPiMutex> hold(QueueLock);
            // The first round never stops early, so even a zero AFor handles one item. For
            // example, with AFor of 20 ms and items left after 25 ms, it wakes the loop and
            // returns false.
            later = !first && (!Queue.empty() || !Urgent.empty()) &&
                    std::chrono::steady_clock::now() - start >= AFor;
            if (!later)
            {
                dropped = Dropped;
                Dropped = 0;
                if (Queue.empty() && Urgent.empty() && dropped == 0)
                    return true;
                if (!Urgent.empty())
                {
                    item = std::move(Urgent.front());
                    Urgent.pop_front();
                    have = true;
                }
                else if (!Queue.empty())
                {
                    item = std::move(Queue.front());
                    Queue.pop_front();
                    have = true;
                    if (!std::holds_alternative<std::function<void()>>(item))
                        --Bounded;
                }
            }
        }
        if (later)
        {
            Wake();  // the rest waits for the next round of the loop
            return false;
        }
        // With a dropped count but both deques empty, this round only logs it; have is false, so
        // the next round finds nothing and returns true.
        if (dropped)
            lcout << "(Printer Manager) ERROR: " << dropped
                  << " log lines and messages of the print thread dropped (queue full)" << std::endl;
        if (!have)
            continue;
        if (auto* log = std::get_if<QLogItem>(&item))
            log->Log->WriteEntry(log->Text);
        else if (auto* post = std::get_if<QPostItem>(&item))
        {
            if (post->HasObject)
                Msg->Add(post->Code, post->Object, post->Text);
            else
                Msg->Add(post->Code, post->Text);
        }
        else if (auto* action = std::get_if<std::function<void()>>(&item); action && *action)
        {
            // The action runs with QueueLock released, so it may itself queue further items
            // without deadlocking.
            try
            {
                (*action)();
            }
            catch (const std::exception& e)
            {
                lcout << "(Printer Manager) ERROR: driver event failed: " << e.what() << std::endl;
            }
            catch (...)
            {
                lcout << "(Printer Manager) ERROR: driver event failed" << std::endl;
            }
        }
    }
}

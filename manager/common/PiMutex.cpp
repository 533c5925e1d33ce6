/*
 * Builds QPiMutex on a pthread mutex with priority inheritance, and QPiRecursiveMutex on top of it
 * with an owner id and a hold count. Owner is stored only by the thread holding M, and is cleared
 * before M is let go. Release hands back the whole count, and Reacquire restores it. For example,
 * three nested holds give Release a result of 3, and Reacquire(3) takes M once with Depth back at
 * 3.
 */
#include "PiMutex.h"

#include <cstdlib>

QPiMutex::QPiMutex()
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // Where the system has no priority inheritance the lock is a plain one.
    pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT);
    if (pthread_mutex_init(&M, &attr) != 0)
    {
        pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_NONE);
        if (pthread_mutex_init(&M, &attr) != 0)
            std::abort();
    }
    pthread_mutexattr_destroy(&attr);
}

QPiMutex::~QPiMutex()
{
    pthread_mutex_destroy(&M);
}

void QPiMutex::lock()
{
    pthread_mutex_lock(&M);
}

void QPiMutex::unlock()
{
    pthread_mutex_unlock(&M);
}

void QPiRecursiveMutex::lock()
{
    const std::thread::id self = std::this_thread::get_id();
    // Only the holder of M writes Owner, so a thread reads its own id here only while it holds M;
    // relaxed order is enough for this test.
    if (Owner.load(std::memory_order_relaxed) != self)
    {
        M.lock();
        Owner.store(self, std::memory_order_relaxed);
    }
    ++Depth;
}

void QPiRecursiveMutex::unlock()
{
    // Only the owner may call this; the last of its holds clears Owner first, so the next taker
    // never sees a stale id.
    if (--Depth == 0)
    {
        Owner.store(std::thread::id(), std::memory_order_relaxed);
        M.unlock();
    }
}

int QPiRecursiveMutex::Release()
{
    // A thread that holds nothing gets 0, and Reacquire(0) then takes nothing.
    if (Owner.load(std::memory_order_relaxed) != std::this_thread::get_id())
        return 0;
    const int depth = Depth;
    Depth = 0;
    Owner.store(std::thread::id(), std::memory_order_relaxed);
    M.unlock();
    return depth;
}

void QPiRecursiveMutex::Reacquire(int ADepth)
{
    if (ADepth > 0)
    {
        M.lock();
        Owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
        Depth = ADepth;
    }
}
